// Drop files: the host BBS's description of the caller and the line, in
// the formats of seven BBS families, read into the door globals.
#pragma once

#include <cstdio>

// One line without its newline, as fgets reads it; null at the end.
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
