// Input from the sysop's keyboard and the caller's line, with the caller's
// time limit, the inactivity limit, carrier loss and the sysop's hot keys.
#pragma once

// Key codes: 0-255 a character, 256 + scan code an extended local key.
constexpr int KEY_ALT_D = 0x120, KEY_F6 = 0x140, KEY_F7 = 0x141, KEY_F9 = 0x143, KEY_F10 = 0x144,
              KEY_HOME = 0x147;

int TDGetch();
int TDKeyPressed();
char* TDGets(char* s, int size); // size: room including the NUL
void TDBeepRemote();
int TDSysopKey(); // one local key: 0 when it was a hot key, else its code
