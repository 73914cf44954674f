// Chat mode (F10) and the sysop's drop to DOS (ALT+D). Both save the local
// screen first and rebuild the caller's screen from that copy afterwards:
// the caller's terminal keeps no copy the door could ask for.
#pragma once

// Chat until the sysop presses ESC: split-screen chat for an ANSI terminal
// (the sysop in rows 1-10, the caller in rows 12-21), line chat otherwise.
void TDChat();
// ALT+D: the sysop's command interpreter (or TDDropToDOS) while the caller
// waits; the screens, colours, cursor, drive and directory come back after.
void TDDropToShell();

// Line chat: one character with word wrap at column 80.
void TDChatWrapPutch(int c);
// Split-screen chat: moves the last four rows of a side's half to its top
// (15: the sysop's upper half, anything else: the caller's lower half); the
// cursor is left at column 1 of the half's fifth row.
void TDChatScroll(int color);
// Split-screen chat: takes the unfinished last word off a full row. `line`
// holds columns 1-79 of the row, `carry` (81 bytes) receives the word and c
// to continue with on the next row; empty when c is a blank.
void TDChatWrapWord(char* line, char* carry, int c);

void TDChatReset(); // chat state back to its initial values (tests)
