// The door's records on the shared tree: the caller log's lines, the
// download count, each written whole with the file opened and closed around
// it, into this machine's journal when the tree cannot be reached; the
// journal applied at start-up and by quarv --replay.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bbsdata/bbsdata.h"
#include "bbsdata/journal.h"
#include "door/door.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/hostfile.h"

namespace
{

// The log's text mode: CR LF line ends.
std::string crlf(const char* text)
{
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == '\n')
            out += '\r';
        out += *p;
    }
    return out;
}

// A text for the library's error routine, which takes it as a format.
std::string literal(const std::string& s)
{
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

// Host paths found while the tree answered: a tree that is gone can no
// longer say how its names are written, and an entry must name the file
// as it is.
std::map<std::string, std::string> g_paths;

// A line that neither the tree nor the journal took is lost: the sysop
// reads why (no descriptor left, a full disk), once a session.
void lostline()
{
    static bool told = false;
    if (told)
        return;
    told = true;
    dos_report(("Quarv!: a line of the caller log is lost" + jrLastError()).c_str());
}

} // namespace

std::string treepath(const char* dosPath)
{
    auto known = g_paths.find(dosPath);
    if (known != g_paths.end())
        return known->second;
    std::string host;
    if (!dos_hostpath(dosPath, host))
        return "";
    if (pc::hostAccess(host, 0) == 0) // every name found as it is written
        g_paths[dosPath] = host;
    return host;
}

void treepathsReset()
{
    g_paths.clear();
}

void treepaths()
{
    g_paths.clear();
    char dos[sizeof Node1sMainDirectory + 16];
    if (TBMakePathName(dos, Node1sMainDirectory, "SYSDAT1.DAT")[0])
        treepath(dos);
    std::string box = std::string(homedir) + "display\\1.bbs";
    treepath(box.c_str());
}

bool logopen(const char* dosPath, const char* first)
{
    callerlog.clear();
    std::string host = treepath(dosPath);
    if (host.empty())
        return false;
    // The first line tries the file: one that cannot be opened takes no line
    // this session; one that cannot be reached takes them in the journal.
    std::string line = crlf(first);
    JrResult r = jrAppend(host, line, "\r\n");
    if (r == JR_NOOPEN)
        return false;
    callerlog = host;
    if (r == JR_UNREACHABLE && !jrRecordAppend(host, line, "\r\n"))
        lostline();
    return true;
}

void logline(const char* format, ...)
{
    if (callerlog.empty())
        return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n <= 0)
        return;
    // Other nodes append to the same log, on other machines too: each line
    // goes in whole under the file's lock, on a line of its own, with the
    // file open only meanwhile (a file held open keeps the network file
    // system's lock on this machine, and the others wait it out).
    if (!jrRecordAppend(callerlog, crlf(text), "\r\n"))
        lostline();
}

void countdownloads(int n)
{
    char dos[sizeof Node1sMainDirectory + 16];
    std::string host;
    if (!TBMakePathName(dos, Node1sMainDirectory, "SYSDAT1.DAT")[0] || (host = treepath(dos)).empty()) {
        TBErrorRoutine("Unable to open: SYSDAT1.DAT");
        return;
    }
    SYSDAT1DATA fresh;
    switch (jrAddDownloads(host, n, &fresh)) {
    case JR_DONE: SysDat1Data = fresh; return;
    case JR_UNREACHABLE:
        // The caller has the files: the count waits on this machine's disk.
        if (jrJournalDownloads(host, n)) {
            dos_report(("Quarv!: the tree cannot be reached; the download count waits in the journal" +
                        jrLastError())
                           .c_str());
            return;
        }
        TBErrorRoutine(literal("Disk write error: SYSDAT1.DAT" + jrLastError()).c_str());
        return;
    case JR_NOOPEN: TBErrorRoutine(literal("Unable to open: SYSDAT1.DAT" + jrLastError()).c_str()); return;
    default: TBErrorRoutine(literal("Disk write error: SYSDAT1.DAT" + jrLastError()).c_str()); return;
    }
}

int replaycommand()
{
    JrReplay r = jrReplay();
    std::string dir = jrFolder();
    if (r.busy) {
        std::printf("quarv --replay: %s: another replay is running\n", dir.c_str());
        return 0;
    }
    if (r.left == 0 && !r.problem.empty()) {
        std::printf("quarv --replay: %s\n", r.problem.c_str());
        return 1;
    }
    std::printf("quarv --replay: %s: %d applied, %d already on the tree, %d left%s%s\n", dir.c_str(),
                r.applied, r.known, r.left, r.problem.empty() ? "" : ": ", r.problem.c_str());
    return r.left ? 1 : 0;
}
