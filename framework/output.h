// Output to the caller and the local screen: every character goes through
// TDPutch, which sends it down the line and draws it with the local renderer,
// a small ANSI terminal on rows 1-23 so the sysop sees what the caller sees.
#pragma once

void TDPutch(int c);
int TDPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TDPuts(const char* s);
void TDSetColor(int fore, int back);
int TDGetForeground();
int TDGetBackground();
void TDClrScr();
void TDGotoXY(int x, int y); // column, then row

// One byte to the caller through the driver; TDPutch sends everything
// through it. An XOFF may hold a byte as long as the caller may stay
// silent (TDXoffLimit). A byte the driver gives up on means the caller is
// gone: the line is hung up and nothing more is sent, so the next carrier
// test ends the door as on any hang-up.
void TDRemotePutch(int c);

// The local renderer alone (nothing is sent to the caller).
void TDLocalPutch(int c);
void TDLocalPuts(const char* s);
void TDLocalSetColor(int fore, int back);

// Reads decimal digits at p into value (16-bit arithmetic); returns the
// first character after them.
char* TDParseNumber(char* p, int* value);

void TDOutputReset(); // the caller's side back to the initial state (tests)
