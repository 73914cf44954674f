// Quarv!, the file-request door: its globals and routines. Everything but
// main lives in the door library, so tests can drive the routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <string>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/config.h"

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
extern std::string callerlog; // the caller log's host path; "" when it takes no line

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
int readcfg();   // quarv.cfg, already open as cfg: the number of lines read
void listfile(); // names the download list after TDNode

// One entry of QUARV.LST as the menu pass reads it (menu.cpp): the one
// reader of the menu and of the set-up check, so both see the same entries
// under the same letters. Words are read whole and kept to LISTKEEP
// characters (for messages); an entry whose magic name or path does not
// fit its row (20 and 80 characters, no NUL) is not offered, and `unfit`
// says why; a description past its 59 characters is cut there (`cut`).
constexpr size_t LISTKEEP = 255;
struct ListEntry {
    int line = 0; // the line of QUARV.LST its magic name is on
    std::string magic, path, desc;
    std::string unfit;
    bool cut = false;
};
// The next entry of `f`: 1, or 0 at the end of the file (an entry whose
// description meets the end is not taken), -1 on a read error (errno as
// the read left it). `line` counts the lines read, from 1.
int listentry(FILE* f, ListEntry& e, int& line);

void header();
void menupass();   // one pass of the menu loop
void selectscan(); // a lettered selection: queue, send, log, count
[[noreturn]] void idle_exit();
[[noreturn]] void closing();
void keywait(); // the key wait with the idle limit
// The idle limit (from `timer`) and a hang-up end the door while it waits.
void waitlimits();

// The set-up check (setupcheck.cpp): everything the door will need until
// the caller leaves, checked before a caller sees anything. Each item is ok
// (`problem` empty; `detail` says where it was found), or a problem with its
// fix; a fatal one means no caller could be served.
struct SetupItem {
    std::string what;
    std::string detail;
    std::string problem;
    bool fatal = false;
    std::string file; // a file QUARV.LST offers that is not there
    // The problem is the system's, not the set-up's (a read error, a lost
    // mount): quarv --check names it, and at start-up the door meets it at
    // its own access, where the caller is told the BBS has a problem.
    bool system = false;
};
extern int16_t cfglines; // lines of quarv.cfg read
// The files on the menu that setupstart found missing: a caller who picks
// one is told it is not available.
extern std::vector<std::string> unavailable;
bool isunavailable(const char* file);
std::vector<SetupItem> setupcheck();
// At start-up: ends the door (exit 1, nothing written) on the first fatal
// problem; names the others to the sysop, and returns them for the log.
std::vector<std::string> setupstart();
// What the host's command line gave quarv --check: the machine's settings
// as given (the lines not opened, --line as written, a host's placeholders
// and all), and --drop and a --node that holds a placeholder as written.
struct CheckGiven {
    pc::Config config;
    std::string drop, node;
};
// quarv --check: the report, and exit 0 when the door would run, 1 when not.
[[noreturn]] void checkcommand(int argc, char** argv, const CheckGiven& given);
// A host's placeholders in a value of its command line: {srvPort}, {node}
// (ENiGMA½), %H, %# (Synchronet, Mystic, WWIV); and the value with each
// replaced by 1, to see whether the rest of it is good.
bool hostplaceholders(const std::string& value);
std::string filledin(const std::string& value);
// Where the door started outside its folder and DOOR.CFG was named with
// its folder, which holds quarv.cfg: "cd FOLDER" advice, else "".
std::string cdadvice();
// The program a protocol letter runs and what it needs (ttprot and sz for
// Z); "" when it is there, else why it is not: for a caller's pick.
std::string driverproblem(char letter);

void sendfile();
// After sendfile: which of the files it offered (in the download list's
// order) the caller has whole, into gotfile; success is 0 only when the
// caller has them all.
void tally(const char* const* files, int n);
extern int16_t gotfile[26];
void getprot();
void lineparse();
void magic_dl();

void description();
void message();
void createfile();

void exit_fnct2();

// The files a transfer offers, in the download list's order (a single-file
// protocol sends only the first letter's; a menu-file command `menu` all of
// them): their DOS paths into files[], how many. A magic download offers
// its one file.
int offerlist(const char** files, bool menu);

// The door's own log (doorlog.cpp), for the sysop: quarv.log in the door's
// folder, or where QUARV_LOG says. One whole line an event, written under
// the file's lock with the file open only meanwhile (into this machine's
// journal when the tree cannot be reached), and the same to the system log:
//   2027-01-03 09:19:34 node 1 "Jane Caller" start host=m1 ...
std::string doorlogpath();    // its host path
std::string doorlogproblem(); // "" when it can be written, else why not and the fix
// From the machine's start on: the framework's events go to the log (and to
// the node's state), and the call's end is logged however it ends.
void doorlogbegin();
// The end and why, once: the program's exit work runs it last, and a
// failure that ends the program inside that work runs it itself.
void doorlogend();
void doorlogReset(); // logs nothing until doorlogbegin (tests)
// `fields` as logfield makes them, blank-separated. priority: LOG_INFO,
// LOG_WARNING or LOG_ERR of syslog(3).
void doorlog(int priority, const char* event, const std::string& fields = "");
// The door's clock as the log writes it: 2027-01-03 09:19:34.
std::string doortime();
// " name=value", the value quoted where it holds a blank, a quote or a
// control character (inside the quotes \" \\ and \xNN); caller text is
// taken as UTF-8 when it is that, else as code page 437.
std::string logfield(const char* name, const std::string& value);
std::string logfield(const char* name, long long value);
std::string logquoted(const std::string& value); // always in quotes
// The start line: the machine, the BBS, the drop file, the line, minutes.
void doorlogstart();
// A transfer is about to run (`menu`: a menu-file command): its files
// logged and shown as the node's download.
void downloadbegin(bool menu, const char* protocol);
// After tally: each file the transfer offered, how far it got and why it
// ended; the node back at the menu. Nothing when no download began.
void downloadend(const char* const* files, int n);

// The node's state for quarv who (who.cpp): a small file beside the
// download list (QUARVn.WHO for QUARVn.TMP), rewritten whole at each change
// and removed at the end. The list's lock says the door still runs. Intro:
// the intro screen waits for the caller's key.
enum class Doing : uint8_t { Intro, Menu, Descriptions, Message, Download, Chat, Shell };
void nodebegin(); // once the download list is claimed
void nodedoing(Doing what);
void nodeaside(Doing what); // chat or the shell, from whatever the node was doing
void nodeback();            // back to it
// A download under way (the node's state from now): the file as the
// receiver gets it, the bytes so far, its size (-1: not known), bytes a
// second.
void nodedownload(const std::string& file, long long bytes, long long size, double rate);
void noderewrite(); // the time left changed
void nodeend();     // the state removed (before the list is)
void nodeReset();
// quarv who: the nodes in use in the door folders `folders` (host paths:
// nodes that share one, or one folder a node), once or every second;
// `json`: one object a line. Ends the program.
[[noreturn]] void whocommand(const std::vector<std::string>& folders, bool watch, bool json);
// The lock on the download list, far past its text: it says who has it.
constexpr long LISTLOCK = 0xFFFFFFF0L;

// The door's error routine for host files (startup.cpp): the caller is told
// the BBS has a problem, the log and the sysop get the message, and the
// door ends once, also from inside its exit work.
[[noreturn]] void hostfailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The node's download list, claimed and locked at start-up (startup.cpp)
// and only ever written through that claim: a stream that empties it for
// the next selection, or null when there is none to write (listwhy()).
FILE* listopen();
// The list's name still names the list the door claimed: no link or other
// file has been put in its place (true too when no list was claimed).
bool listintact();
// Why the download list cannot be written: its host path and the reason,
// `error` (an errno) when a write or the emptying failed, else what kept
// the claim from being made or the list's place taken.
std::string listwhy(int error);
// The errno that kept the list from being claimed at start-up (0: claimed).
int listclaimerror();
// The list removed at the end, only while its name still names it.
void listremove();
// Why the menu pass could not empty the list for the next selection (an
// errno; 0 when it did).
extern int listerrno;
// Before a transfer: the list holds the selection (`queued`: every line
// went in and it was closed, else `error` says why) and its name still
// names it. Else no driver may run, since it would send what an earlier
// list named: the caller reads "Sorry, the download list could not be
// written.", the log gets the host path and the reason, and a list the
// host's files cannot reach is the host's failure.
bool listready(bool queued, int error);

// The caller log (journal.cpp): `logopen` names it and writes its first
// line, false when it cannot be opened (the session then logs nothing);
// `logline` appends one line (nothing when the log takes none).
bool logopen(const char* dosPath, const char* first);
void logline(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The host path of a file on the tree, as found while it answered:
// `treepaths` notes SYSDAT1.DAT's and the message file's at start-up.
std::string treepath(const char* dosPath);
void treepaths();
void treepathsReset(); // none noted (tests)
// Raises the host's DownloadsToday by n, into the journal when the tree
// cannot be reached; any other failure goes to the library's error routine.
void countdownloads(int n);
// quarv --replay: the journal applied to the tree; the exit status.
int replaycommand();
// Caller text bound for the log or a display file: control characters
// (below 0x20, and 0x7F) taken out, and every '@', which starts the host's
// display codes, turned into 0xA6 (the ordinal sign 'ª').
void stripcontrol(char* s);
void upcase(char* s);

// Every global of the door back to its initial value (tests).
void doorReset();
