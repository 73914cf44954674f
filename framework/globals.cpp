/*
 * Holds the state the drop-file readers fill in and chat shares, and derives the caller's time
 * from it. Time left is the granted minutes less the whole minutes since the start time in
 * timeonh, timeonm and timeons, so those must be set before the time is asked for.
 */
#include "framework/globals.h"

#include <cstring>
#include <initializer_list>

#include "framework/dropfile.h"
#include "platform/machine/clock.h"

char TDUserName[81], TDUserFirstName[81], TDAlias[81], TDCityState[81], TDPhoneNumber[81];
char TDBBSName[81], TDSysopName[81], TDDoorName[81], doorfilepath[81];
int16_t TDAnsiColor = 1, TDSecurityLevel = 0, TDMinutesLeft = 60, TDNode = 1, TDErrorCorrecting = 0;
int16_t TDSerialPort = 0;
int32_t TDLockedBaudRate = 0;
int32_t TDCommHandle = -1;
void (*TDDropToDOS)() = nullptr;

int16_t statusline = 1, help = 0, chat = 0, crow = 1, ccol = 1;
int16_t timeonh, timeonm, timeons;
FILE* gfile;
char gline[256], gfilename[256];
// Two bytes a cell, character then colour: 25 rows of 80 take 4000 bytes, the four rows a chat
// scroll keeps take 640.
uint8_t videobuffer[4000], chatbuffer[4000], scrollbuffer[640];
char buffer[255];
int16_t esccount = 0;

void TDResetGlobals()
{
    for (char* s : {TDUserName, TDUserFirstName, TDAlias, TDCityState, TDPhoneNumber, TDBBSName, TDSysopName,
                    TDDoorName, doorfilepath})
        std::memset(s, 0, 81);
    // These defaults repeat the initialisers above; change both together.
    TDAnsiColor = 1;
    TDSecurityLevel = 0;
    TDMinutesLeft = 60;
    TDNode = 1;
    TDErrorCorrecting = 0;
    TDSerialPort = 0;
    TDNonStandardIRQ = 0;
    TDBaudRate = 0;
    TDLockedBaudRate = 0;
    TDCommHandle = -1;
    TDSetDropFile(nullptr);
    TDDropToDOS = nullptr;
    statusline = 1;
    help = 0;
    chat = 0;
    crow = 1;
    ccol = 1;
    timeonh = timeonm = timeons = 0;
    gfile = nullptr;
    std::memset(gline, 0, sizeof gline);
    std::memset(gfilename, 0, sizeof gfilename);
    std::memset(buffer, 0, sizeof buffer);
    esccount = 0;
}

int32_t TDSecondsOn()
{
    dostime t;
    dos_gettime(&t);
    return TDSecondsOnAt(int32_t(t.ti_hour) * 3600 + int32_t(t.ti_min) * 60 + t.ti_sec);
}

int32_t TDSecondsOnAt(int32_t now)
{
    int32_t start = int32_t(timeonh) * 3600 + int32_t(timeonm) * 60 + timeons;
    // Start 23:50:00 is 85800 and now 00:10:00 is 600: 87000 - 85800 gives 1200 seconds.
    if (now < start)
        now += 86400; // crossed midnight
    return now - start;
}

int TDTimeOn()
{
    return int(TDSecondsOn() / 60);
}

int TDTimeLeft()
{
    // Goes negative once the caller has overstayed.
    return TDMinutesLeft - TDTimeOn();
}
