// Drop files: the host BBS's description of the caller and the line, in
// the formats of eight BBS families, read into the door globals.
#pragma once

#include <cstdio>
#include <string>

// One line without its newline; null at the end. A line is everything up
// to the newline: NUL bytes in it are dropped, and what does not fit in s is
// passed over, so neither can make one line into two.
char* TDReadLine(FILE* stream, char* s, int n);
// The next line of gfile in gline; a missing line ends the program.
char* TDReadDropLine();
int TDFileExists(const char* path);
void TDTrimBlanks(char* s);

void TDReadDOORSYS();     // GAP
void TDReadPCBOARDSYS();  // PCB (with USERS)
void TDReadSFDOORSDAT();  // SF
void TDReadDORINFO1DEF(); // RBBS
void TDReadCALLINFOBBS(); // WC
void TDReadTRIBBSSYS();   // TRIBBS
void TDReadCHAINTXT();    // WWIV
void TDReadDOOR32SYS();   // DOOR32

// The drop file to read instead of the fixed name in doorfilepath: a DOS path
// (C:\BBS\NODE3\DOOR.SYS, door32.sys) or a host path (/srv/bbs/node3/door32.sys),
// read wherever it is, inside a drive or not. PCBOARD.SYS's user file is
// looked for next to it. Null or "" goes back to the fixed name.
void TDSetDropFile(const char* path);
// Line 1 of the last DOOR32.SYS read: 0 local, 1 serial, 2 telnet (a
// socket); -1 when none was read.
int TDDoor32CommType();
// A name as a message shows it: control characters as \xNN, so that a name
// cannot work the terminal it is shown on.
std::string TDShownName(const char* name);
