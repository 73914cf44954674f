/*
 * Asks the caller's terminal what it supports, and hangs up the line. A probe empties the input,
 * sends its query, judges only the first byte of the answer and discards the rest. A rate of zero
 * means a local run, so nothing is sent: ANSI is then taken as present, RIPscrip as absent.
 */
#include "serial/probes.h"

#include <cstdlib>

#include "platform/pc.h"
#include "serial/comm.h"
#include "serial/doorline.h"

namespace
{

// Each "\b \b" rubs out one cell on a terminal that prints the query instead: four here, three in
// RIP_PROBE.
const char ANSI_PROBE[] = "\x1b[6n\b \b\b \b\b \b\b \b";
const char RIP_PROBE[] = "\x1b[!\b \b\b \b\b \b";
const char HANGUP_COMMAND[] = "~~~+++~~~ATH0^M";
const double TICKS_PER_SECOND = 18.2;
const float HANGUP_LIMIT = 10.0f;

double secondsSince(long start)
{
    return double(dos_clock() - start) / TICKS_PER_SECOND;
}

// Drops what the caller typed before a probe.
void discardInput()
{
    while (TDCommIsCarrier() && TDCommKeyPressed())
        TDCommGetch();
}

// Reads and drops the rest of an answer, up to one second of silence.
void swallowAnswer()
{
    while (TDCommIsCarrier() && TDCommWaitByte(1) != -1) {
    }
}

void waitCarrierGone()
{
    long start = dos_clock();
    while (TDCommIsCarrier() && secondsSince(start) < HANGUP_LIMIT) {
    }
}

int firstAnswerByte()
{
    return TDCommWaitByte(TDBaudRate >= 2400 ? 3 : 6);
}

} // namespace

void TDCommModemString(const char* s)
{
    if (TDBaudRate == 0)
        return;
    for (; *s; s++) {
        if (*s == '~') {
            delay(500);
            continue;
        }
        if (*s == '^') {
            if (s[1]) {
                s++;
                // "^M" sends 77 - 64 = 13, a carriage return.
                TDCommPutch((unsigned char)*s - 64);
            }
            delay(50);
            continue;
        }
        TDCommPutch((unsigned char)*s);
        delay(50);
    }
}

int TDCommWaitByte(int seconds)
{
    long start = dos_clock();
    for (;;) {
        // Losing the carrier ends the whole program here, so callers never see it as a return
        // value.
        if (!TDCommIsCarrier())
            std::exit(0);
        if (TDCommKeyPressed())
            return TDCommGetch();
        if (secondsSince(start) >= seconds)
            return -1;
    }
}

int TDDetectANSI()
{
    if (TDBaudRate == 0)
        return 1;
    discardInput();
    TDCommPuts(ANSI_PROBE);
    if (firstAnswerByte() != 0x1B)
        return 0;
    swallowAnswer();
    return 1;
}

int TDDetectRIPScrip()
{
    if (TDBaudRate == 0)
        return 0;
    discardInput();
    TDCommPuts(RIP_PROBE);
    if (firstAnswerByte() != 'R')
        return 0;
    swallowAnswer();
    return 1;
}

void TDHangUp()
{
    if (TDBaudRate == 0 || !TDCommIsCarrier())
        return;
    // Dropping DTR comes first; the modem command follows only if the carrier outlasts the
    // ten-second wait.
    TDCommSetDTR(0);
    waitCarrierGone();
    TDCommSetDTR(1);
    if (!TDCommIsCarrier())
        return;
    TDCommModemString(HANGUP_COMMAND);
    waitCarrierGone();
}
