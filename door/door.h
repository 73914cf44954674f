// Quarv!, the file-request door: its globals and routines. Everything but
// main lives in the door library, so tests can drive the routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/machine/clock.h"

// A Linux path in DOS form with its terminator: the door's path buffers are
// sized from it so that no path is ever cut.
constexpr size_t DOORPATH = 4096;

// The texts of the door: its name and version, and the maker's notice of
// the banner, the message box and the closing banner (22 characters, the
// width the message box leaves between its brackets).
extern const char QUARV_NAME[];
extern const char QUARV_NOTICE[];

// Start-up (startup.cpp).
extern FILE* cfg;
extern char homedir[DOORPATH + 8]; // room for the "nwork" the exit handler appends
extern char cts[41];
extern char extprot;
extern int16_t maxdl;
extern char logoff, keeptime;
extern dostime t;
extern FILE* intro;
extern char cwd[DOORPATH + 8];
extern char fullpath[DOORPATH + 24];
extern char listname[13]; // the download list, named after the node: QUARV1.TMP
extern char port[8], p[8], hsport[10], baud[12];
extern char nworkdir[DOORPATH + 32];
extern FILE* logfile; // the caller log; `log` would clash with the maths library

// File list and selection (menu.cpp).
extern char magic[27][21];
extern char filename[27][81];
extern char desc[27][71];
extern FILE* filelist;
extern int16_t count;
extern char maxletter;
extern char letters[27];
extern FILE* dllist;
extern int16_t timer;
extern int16_t loop;
extern int16_t success;

// Protocols (transfer.cpp).
extern int16_t userselect, alreadysent, ismagic, cnt;
extern char protdir[DOORPATH + 32];
extern FILE* protfile;
extern char protstring[81];
extern char hotstring[16];
extern char hotkey;
extern char prottext[41];
extern char sendbat[13], recbat[13];
extern char isbatch, iserrcorr;
extern int16_t protok; // lineparse found the three commas and a command that fits
extern char portparm[4 * (DOORPATH + 24) + 64];

// Descriptions and the sysop message (message.cpp).
extern char from[41];
extern char line1[70], line2[70], line3[70];
extern dosdate d;
extern int16_t msgstored; // createfile stored the whole message

// Takes the BBS host's options (--line, --drop, --drive, --node, --help) off
// the command line and starts the machine with them; a bad option ends the
// program with status 2.
void startmachine(int& argc, char** argv);

// main's two halves after TDInitialize: start-up (never fails quietly) and
// the menu loop, which ends the program.
void startup();
[[noreturn]] void menuloop();
void readcfg();  // quarv.cfg, already open as cfg
void listfile(); // names the download list after TDNode

void header();
void menupass();   // one pass of the menu loop
void selectscan(); // a lettered selection: queue, send, log, count
[[noreturn]] void idle_exit();
[[noreturn]] void closing();
void keywait(); // the key wait with the idle limit
// The idle limit (from `timer`) and a hang-up end the door while it waits.
void waitlimits();

void sendfile();
void getprot();
void lineparse();
void magic_dl();

void description();
void message();
void createfile();

void exit_fnct2();

// One line of the caller log (nothing when the log is not open).
void logline(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Takes out control characters (below 0x20, and 0x7F) from caller text.
void stripcontrol(char* s);
void upcase(char* s);

// Every global of the door back to its initial value (tests).
void doorReset();
