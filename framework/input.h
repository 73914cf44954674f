// Input from the sysop's keyboard and the caller's line, with the caller's
// time limit, the inactivity limit, carrier loss and the sysop's hot keys.
#pragma once

#include <cstdint>

// Key codes: 0-255 a character, 256 + scan code an extended local key.
constexpr int KEY_ALT_D = 0x120, KEY_F6 = 0x140, KEY_F7 = 0x141, KEY_F9 = 0x143, KEY_F10 = 0x144,
              KEY_HOME = 0x147;

int TDGetch();
int TDKeyPressed();
char* TDGets(char* s, int size); // size: room including the NUL
void TDBeepRemote();
int TDSysopKey(); // one local key: 0 when it was a hot key, else its code

// 1 once the caller is gone: the carrier lost on a remote line, the host
// hung up (SIGHUP, SIGTERM) on a local session; every end for carrier loss
// looks here.
int TDCallerGone();
// A pause for the caller to read a message: `ms` of machine time, over at
// once when the caller is gone (delay itself always keeps its length, so
// waits that are not for the caller, such as the host files' retries, do).
void TDPause(unsigned ms);

// The ticks an XOFF may hold the caller's next byte (TDRemotePutch): what is
// left of the inactivity limit since the caller's last activity, or of the
// time limit when that ends first; at least one.
uint16_t TDXoffLimit();

// Before a transfer program gets the caller's line: what the caller has
// sent and the door not read (a receiver's first request, sent as the
// protocol key went) is the program's, and the program may not outlast the
// caller's time.
void TDHandOverLine();

void TDInputReset(); // back to the initial state (tests)
