// Door globals and framework state, and elapsed time since the door started.
#pragma once

#include <cstdint>
#include <cstdio>

#include "serial/doorline.h" // TDBaudRate, TDNonStandardIRQ

extern char TDUserName[81], TDUserFirstName[81], TDAlias[81], TDCityState[81], TDPhoneNumber[81];
extern char TDBBSName[81], TDSysopName[81], TDDoorName[81], doorfilepath[81];
extern int16_t TDAnsiColor, TDSecurityLevel, TDMinutesLeft, TDNode, TDErrorCorrecting;
extern int16_t TDSerialPort;
extern int32_t TDLockedBaudRate;
// The caller's line as a descriptor that the drop file names (DOOR32.SYS
// line 2); -1 when it names none.
extern int32_t TDCommHandle;
extern void (*TDDropToDOS)();

extern int16_t statusline, help, chat, crow, ccol;
extern int16_t timeonh, timeonm, timeons;
extern FILE* gfile; // the stream the drop-file line reader reads
extern char gline[256], gfilename[256];
extern uint8_t videobuffer[4000], chatbuffer[4000], scrollbuffer[640];
extern char buffer[255];
extern int16_t esccount;

int TDTimeOn();
int TDTimeLeft();
int32_t TDSecondsOn(); // seconds since the door started (TDTimeOn's count)
// The same at `secondsOfDay` (the time of day read already, in seconds).
int32_t TDSecondsOnAt(int32_t secondsOfDay);

void TDResetGlobals(); // every global of this module back to its initial value (tests)
