#include "framework/input.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/chat.h"
#include "framework/events.h"
#include "framework/globals.h"
#include "framework/output.h"
#include "framework/status.h"
#include "platform/dos/process.h"
#include "platform/machine/clock.h"
#include "platform/machine/hangup.h"
#include "platform/machine/memory.h"
#include "screen/screen.h"
#include "serial/comm.h"
#include "slice/slice.h"

namespace
{

constexpr int32_t IDLE_TICK_SECONDS = 60, IDLE_TICKS = 3;

int32_t g_heard = -1;    // time of day of the caller's last key; -1: none yet
int g_ringSeen = -1;     // the receive ring's write index at the last look
uint16_t g_flowSeen = 0; // the driver's count of XON and XOFF at the last look

int32_t secondsOfDay()
{
    dostime t;
    dos_gettime(&t);
    return int32_t(t.ti_hour) * 3600 + int32_t(t.ti_min) * 60 + t.ti_sec;
}

bool remote()
{
    return TDBaudRate != 0;
}

// TDCallerGone and TDKeyPressed, inline: a key wait asks both on every pass.
[[gnu::always_inline]] inline bool callerGone()
{
    return remote() ? !TDCommIsCarrier() : pc::hungUp();
}

[[gnu::always_inline]] inline bool keyPressed()
{
    return UIKeyPressed() || (remote() && TDCommKeyPressed());
}

[[gnu::always_inline]] inline void endIfNoCarrier()
{
    if (callerGone()) [[unlikely]]
        TDEndCallerGone();
}

int32_t since(int32_t from, int32_t now)
{
    return now < from ? now + 86400 - from : now - from;
}

[[noreturn]] void expire(TDEnd why, const char* message)
{
    TDEnding(why);
    TDSetColor(14, 0);
    TDPrintf("%s", message);
    TDPause(1000);
    std::exit(0);
}

} // namespace

// The ticks an XOFF may hold the next byte: what is left of the inactivity
// limit since the caller's last key, or of the time limit when that ends
// first; at least one.
uint16_t TDXoffLimit()
{
    int32_t now = secondsOfDay();
    // Bytes received since the last look (chat reads them past TDGetch),
    // and XON or XOFF, which the driver takes before the ring.
    if (eibuff != g_ringSeen) {
        if (g_ringSeen >= 0)
            g_heard = now;
        g_ringSeen = eibuff;
    }
    if (tx_flowcount != g_flowSeen) {
        g_heard = now;
        g_flowSeen = tx_flowcount;
    }
    int32_t start = int32_t(timeonh) * 3600 + int32_t(timeonm) * 60 + timeons;
    // An XOFF that comes while this byte waits is the caller's activity as
    // well: without one pending, the pause is counted from now.
    int32_t from = tx_xonoff == 0 ? now : g_heard < 0 ? start : g_heard;
    int32_t quiet = IDLE_TICKS * IDLE_TICK_SECONDS - since(from, now);
    int32_t left = int32_t(TDMinutesLeft) * 60 - since(start, now);
    double ticks = double(quiet < left ? quiet : left) * 18.2065;
    return ticks < 1 ? 1 : ticks > 65535 ? 65535 : uint16_t(ticks);
}

int TDCallerGone()
{
    return callerGone();
}

void TDPause(unsigned ms)
{
    // Slices short enough that a hang-up ends it in a tenth of a second.
    constexpr unsigned SLICE_MS = 100;
    for (unsigned done = 0; done < ms && !TDCallerGone(); done += SLICE_MS)
        delay(ms - done < SLICE_MS ? ms - done : SLICE_MS);
}

int TDKeyPressed()
{
    return keyPressed();
}

int TDSysopKey()
{
    int k = UIGetKey();
    switch (k) {
    case KEY_ALT_D: TDDropToShell(); return 0;
    case KEY_F6:
        TDMinutesLeft = int16_t(TDMinutesLeft - 5);
        TDStatusLine();
        TDTell(TDEvent::TimeChanged);
        return 0;
    case KEY_F7:
        TDMinutesLeft = int16_t(TDMinutesLeft + 5);
        TDStatusLine();
        TDTell(TDEvent::TimeChanged);
        return 0;
    case KEY_F9: TDEnding(TDEnd::SysopQuit); std::exit(0);
    case KEY_F10:
        if (!chat)
            TDChat();
        return 0;
    case KEY_HOME:
        help = int16_t(!help);
        TDStatusLine();
        return 0;
    default: return k;
    }
}

int TDGetch()
{
    for (;;) {
        int32_t last = secondsOfDay();
        TDStatusLine();
        endIfNoCarrier();
        int ticks = 0;
        uint16_t flow = tx_flowcount;
        // The limits only move with the second or the minutes left: a pass
        // in the same second as the last has nothing to look at.
        int32_t looked = -1;
        int16_t lookedMinutes = 0;
        for (pc::Pass pass = pc::passStart(); !keyPressed(); pass = pc::passStart()) {
            endIfNoCarrier();
            int32_t now = secondsOfDay();
            bool same = true; // this pass found what the last one did
            if (tx_flowcount != flow) {
                // XON or XOFF: the caller is there, only no key came.
                flow = tx_flowcount;
                g_heard = now;
                ticks = 0;
                last = now;
                same = false;
            }
            if (now != looked || TDMinutesLeft != lookedMinutes) {
                same = false;
                looked = now;
                lookedMinutes = TDMinutesLeft;
                int32_t elapsed = (now < last ? now + 86400 : now) - last;
                if (elapsed > IDLE_TICK_SECONDS) {
                    TDStatusLine();
                    last = now;
                    if (++ticks == IDLE_TICKS)
                        expire(TDEnd::Inactivity, "\nKeyboard input time has expired!\n");
                }
                // TDTimeLeft() at the time this pass read
                if (TDMinutesLeft - TDSecondsOnAt(now) / 60 < 1)
                    expire(TDEnd::TimeLimit, "\nSorry, your time has expired!\n");
            }
            timeslice();
            // The passes after it would find the same until the machine acts.
            if (same)
                pc::passRepeat(pass);
        }
        // The sysop's key goes first; a handled hot key starts the wait again.
        if (UIKeyPressed()) {
            int k = TDSysopKey();
            if (k != 0)
                return k;
            continue;
        }
        g_heard = secondsOfDay();
        return TDCommGetch();
    }
}

void TDHandOverLine()
{
    unsigned char got[1024];
    size_t n = 0;
    if (TDBaudRate)
        for (int c; n < sizeof got && (c = TDCommGetch()) >= 0;)
            got[n++] = (unsigned char)c;
    pc::childInputFirst(got, n);
    // The time limit ends the door once TDTimeOn reaches TDMinutesLeft.
    pc::childTimeLimit(TDBaudRate ? long(TDMinutesLeft) * 60 - TDSecondsOn() : -1);
}

char* TDGets(char* s, int size)
{
    if (size < 1)
        return s;
    int len = 0;
    s[0] = 0;
    for (;;) {
        int c = TDGetch();
        // DEL is Backspace from Linux terminals.
        if (c == 8 || c == 127) {
            if (len > 0) {
                s[--len] = 0;
                TDPrintf("\b \b");
            }
        } else if (c == 13) {
            TDPutch(10);
            return s;
        } else if (len < size - 1) {
            s[len++] = char(c & 0xFF);
            s[len] = 0;
            TDPutch(c & 0xFF);
        }
    }
}

void TDBeepRemote()
{
    if (remote())
        TDRemotePutch(7);
}

void TDInputReset()
{
    g_heard = -1;
    g_ringSeen = -1;
    g_flowSeen = 0;
}
