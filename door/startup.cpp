// Start-up after TDInitialize: quarv.cfg, the host records, the exit handler,
// the intro screen, the paths and driver arguments, the caller log.
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/bbsdata.h"
#include "bbsdata/journal.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"
#include "platform/pc.h"

// A host file failed. The caller hears that the BBS has a problem (the why
// is for the sysop), the log gets the message while it can still be
// written, and the sysop reads it as the library's own routine would print
// it (and in the system log); the door's exit handler then removes the
// download list and writes what it can. A failure inside that exit work
// ends the program there: exit is never called twice.
void hostfailure(const char* format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    static bool told = false;
    TDEnding(TDEnd::HostFileError);
    if (!told) {
        told = true;
        TDPrintf("\n\nSorry, the BBS has a problem with its files. Please call again later.\n");
        logline("    Host file error: %s\n", text);
        doorlog(LOG_ERR, "host-file-error", logfield("text", text));
    }
    // As the library's own routine would, but as a line of its own where a
    // host keeps the door's standard error, and in the system log.
    dos_report(text);
    if (dos_exiting())
        doorlogend(); // the exit work ends here, before the log's own turn
    pc::pcExit(1);
}

namespace
{

// One text line of quarv.cfg, its line break dropped. False at the end of
// the file; `whole` false when the line did not fit and was cut.
bool cfgline(char* s, size_t size, bool& whole)
{
    size_t n = 0;
    int c;
    whole = true;
    while ((c = getc_unlocked(cfg)) != EOF && c != '\n') { // one thread: no lock a byte
        if (n + 1 < size)
            s[n++] = char(c);
        else
            whole = false;
    }
    s[n] = 0;
    return c != EOF || n > 0 || !whole;
}

[[noreturn]] void cfgfailed(const char* message)
{
    TDClrScr();
    TDSetupFailed(1, message);
}

// A host file that cannot be reached (an I/O error, a lost mount) is the
// host's failure, not a file that is not there.
void unreachable(const char* message, int error)
{
    if (fsunreachable(error))
        TBFileError(message);
}

// The intro file, when it can be opened; the probe is closed again at once.
bool introfile(const char* name, const char* message)
{
    intro = fsopen(name, "r", SH_DENYNO);
    if (!intro) {
        unreachable(message, errno);
        return false;
    }
    std::fclose(intro);
    intro = nullptr;
    return true;
}

} // namespace

int readcfg()
{
    // Lines 1 to 6 are read whole: line 2 is a path, and a long path must
    // neither be cut nor spill into the next setting.
    static char line[DOORPATH + 8];
    bool whole;
    for (int n = 1; n <= 6; n++) {
        if (!cfgline(line, sizeof line, whole))
            return n - 1; // the missing settings keep their defaults
        if (n == 2) {
            if (!whole || !textfits(line, DOORPATH))
                cfgfailed("The home directory in quarv.cfg is too long\n");
            textcpy(homedir, line);
        } else if (n == 6) {
            textcpy(cts, line);
        }
    }
    int c = std::getc(cfg);
    if (c == EOF)
        return 6;
    extprot = char(c);
    std::getc(cfg);
    int v;
    if (std::fscanf(cfg, "%d", &v) != 1)
        return 7;
    maxdl = int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
    std::getc(cfg);
    if ((c = std::getc(cfg)) == EOF)
        return 8;
    logoff = char(c);
    std::getc(cfg);
    if ((c = std::getc(cfg)) == EOF)
        return 9;
    keeptime = char(c);
    return 10;
}

void listfile()
{
    // Nodes of one host often share the door's folder, so each has its own
    // list; every 16-bit node gets a name of its own that fits 8.3.
    int node = TDNode;
    if (node >= 0 && node <= 999)
        std::snprintf(listname, sizeof listname, "QUARV%d.TMP", node);
    else if (node > 999)
        std::snprintf(listname, sizeof listname, "Q%d.TMP", node);
    else
        std::snprintf(listname, sizeof listname, "QM%d.TMP", -node);
}

namespace
{

FILE* listguard = nullptr;
int listerror = 0;     // why no list could be claimed
std::string listnotes; // names the door would not take, for the log

// The download list is this door's alone for the whole session: a lock on
// it tells a second door on the same node (a host that gives both the same
// node number) that it is in use, and that door takes a name of its own
// (QUARVn.T01 to .T99) instead of sharing it. A list a killed door left
// holds no lock and is taken over. Others may create files in the folder:
// a name that is a link, or a name of some other file too, is no list of
// the door's and is passed over, so nothing the door writes lands there.
void claimlist()
{
    char stem[sizeof listname];
    textcpy(stem, listname);
    if (char* dot = std::strchr(stem, '.'))
        *dot = 0;
    listerror = 0;
    listnotes.clear();
    for (int k = 0; k < 100; k++) {
        if (k)
            std::snprintf(listname, sizeof listname, "%.8s.T%02d", stem, k);
        FILE* f = dos_fopenown(listname, "ab", SH_DENYNO);
        if (!f) {
            int e = errno;
            if (e == ELOOP || e == EMLINK || e == ENXIO || e == EISDIR) {
                std::string host;
                dos_hostpath(listname, host);
                listnotes += std::string(listnotes.empty() ? "" : "; ") + host + " is " +
                             (e == ELOOP    ? "a symbolic link"
                              : e == EMLINK ? "a file of several names"
                              : e == EISDIR ? "a directory"
                                            : "no regular file") +
                             ", not a download list of the door's: passed over";
                continue;
            }
            if (k == 0) {
                listerror = e; // no list can be written here: a selection says so
                return;
            }
            continue;
        }
        if (dos_lock(dos_fileno(f), LISTLOCK, 1) == 0) {
            listguard = f;
            return;
        }
        std::fclose(f);
    }
    const char* busy = "\xFE Every download list of this node is in use by another door!\a\a\n";
    dos_puts(busy);
    listname[0] = 0; // none of them is ours to remove
    TDEnding(TDEnd::SetupRefused);
    TDTell(TDEvent::Refused, busy);
    std::exit(1);
}

} // namespace

bool listintact()
{
    return !listguard || dos_samefile(listname, listguard);
}

FILE* listopen()
{
    if (!listguard || !listintact()) {
        errno = 0;
        return nullptr;
    }
    return dos_reopen(listguard, "w");
}

std::string listwhy(int error)
{
    std::string host;
    if (!dos_hostpath(listname, host))
        host = listname;
    if (listguard && !listintact())
        return host + ": another file or a link has been put in its place";
    if (!error)
        error = listerror;
    return host + ": " + (error ? std::strerror(error) : "it could not be made");
}

int listclaimerror()
{
    return listguard ? 0 : listerror;
}

void listremove()
{
    if (listguard && listname[0])
        dos_removeown(listname, listguard);
    if (listguard)
        std::fclose(listguard);
    listguard = nullptr;
}

void startup()
{
    textcpy(TDDoorName, QUARV_NAME);
    listfile();
    doorlogstart();

    cfg = dos_fopen("quarv.cfg", "r");
    if (!cfg) {
        int e = errno;
        std::string host, kind = dos_filekind("quarv.cfg");
        dos_hostpath("quarv.cfg", host);
        static std::string message;
        std::string cd = cdadvice();
        message = "Could not open quarv.cfg file\n" + host + " " +
                  (kind.empty()             ? "cannot be read (" + std::string(std::strerror(e)) + ")"
                   : kind == "no such file" ? "does not exist"
                                            : "is " + kind) +
                  ": the door starts in its folder, which holds quarv.cfg" +
                  (cd.empty() ? std::string(" (man quarv, FILES)") : ": " + cd) + ".\n";
        cfgfailed(message.c_str());
    }
    cfglines = int16_t(readcfg());
    std::fclose(cfg);
    cfg = nullptr;
    // Before any caller sees anything or any record changes.
    std::vector<std::string> notes = setupstart();

    TBErrorRoutine = hostfailure;
    TBReadSYSDAT2DAT();
    // The record's field may fill all its bytes; take no byte past it.
    char maindir[sizeof SysDat2Data.Node1sMainDirectory + 1];
    std::memcpy(maindir, SysDat2Data.Node1sMainDirectory, sizeof SysDat2Data.Node1sMainDirectory);
    maindir[sizeof maindir - 1] = 0;
    textcpy(Node1sMainDirectory, maindir);
    TBInitialize();
    TBReadSYSDAT1DAT();

    dos_gettime(&t);
    dos_atexit(exit_fnct2);
    claimlist();
    // A signal that ends the door before its exit work leaves no list.
    if (listguard)
        dos_remove_at_signal(listname, listguard);
    if (listguard)
        nodebegin();

    if (introfile("quarv.ans", "Unable to open: QUARV.ANS") && TDAnsiColor) {
        TDDisplayFile("quarv.ans");
        TDGetch();
    } else if (introfile("quarv.bbs", "Unable to open: QUARV.BBS")) {
        TDDisplayFile("quarv.bbs");
        TDGetch();
    }

    if (!dos_getcwd(cwd, sizeof cwd)) {
        dos_puts("Could not read the current directory\n");
        TDEnding(TDEnd::HostFileError);
        doorlog(LOG_ERR, "host-file-error", logfield("text", "Could not read the current directory"));
        std::exit(1);
    }
    textcpy(fullpath, cwd);
    textcat(fullpath, "\\");
    textcat(fullpath, listname);

    std::snprintf(port, sizeof port, "%d", TDSerialPort);
    std::snprintf(p, sizeof p, "%d", TDSerialPort);
    textcpy(hsport, "-p");
    textcat(hsport, p);
    std::snprintf(baud, sizeof baud, "%ld", long(TDBaudRate));

    // What an earlier session on this machine could not write to the tree
    // goes there first, in its order.
    jrReplay();
    treepaths();
    textcpy(nworkdir, homedir);
    textcat(nworkdir, "nwork\\callers.log");
    char first[64];
    std::snprintf(first, sizeof first, "    Quarv! door activated at %02d:%02d:%02d\n", t.ti_hour, t.ti_min,
                  t.ti_sec);
    if (!logopen(nworkdir, first)) {
        dos_puts("Could not open CALLERS.LOG file for output.\n");
        // Why, for the sysop: " (PATH: reason)" as a line of its own.
        const std::string& why = jrLastError();
        if (why.size() > 3)
            dos_puts((why.substr(2, why.size() - 3) + "\n").c_str());
    }
    for (const std::string& n : notes) {
        logline("    Set-up: %s\n", n.c_str());
        doorlog(LOG_WARNING, "setup-warning", logfield("text", n));
    }
    if (!listnotes.empty()) {
        logline("    Set-up: %s\n", listnotes.c_str());
        doorlog(LOG_WARNING, "setup-warning", logfield("text", listnotes));
    }
}
