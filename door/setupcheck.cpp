// The set-up check: what the door needs until the caller leaves (the host
// records and files it writes at the end, the protocol drivers, the files on
// offer), checked before a caller sees anything or a record is changed, so
// that a set-up mistake costs no caller's session. quarv --check prints the
// same checks without a caller.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "bbsdata/bbsdata.h"
#include "bbsdata/journal.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"
#include "platform/pc.h"

int16_t cfglines = 10;
std::vector<std::string> unavailable;

bool isunavailable(const char* file)
{
    for (const std::string& u : unavailable)
        if (strcasecmp(u.c_str(), file) == 0)
            return true;
    return false;
}

namespace
{

const char* const CFGLINES[10] = {
    "unused",
    "the host's home directory",
    "unused",
    "unused",
    "unused",
    "ttprot's CTS argument",
    "the protocol letter",
    "the selection limit",
    "Y/N: log the caller off after the door",
    "Y/N: take the door's minutes from DOORS.TMP",
};

// "C:\X (/host/x)", or the DOS path alone when no drive holds it.
std::string where(const std::string& dos)
{
    std::string host;
    return dos_hostpath(dos.c_str(), host) ? dos + " (" + host + ")" : dos;
}

std::string hostof(const std::string& dos)
{
    std::string host;
    return dos_hostpath(dos.c_str(), host) ? host : "";
}

std::string hostcwd()
{
    std::string h = hostof(".");
    return h.empty() ? dos_hostcwd() : h;
}

// What dos_filekind says when it could not look at all (an I/O error, a
// lost mount): the system's reason rather than a kind of file.
bool lookfailed(const std::string& kind)
{
    for (const char* k : {"", "no such file", "a symbolic link to nothing", "a directory", "a FIFO",
                          "a character device", "a block device", "a socket", "not a file", "on no drive"})
        if (kind == k)
            return false;
    return true;
}

// What is wrong with a file the door reads (and writes, with `write`), or
// ""; `system` is set when the file could not be looked at.
std::string fileproblem(const std::string& dos, bool write, bool create, bool* system = nullptr)
{
    std::string kind = dos_filekind(dos.c_str());
    std::string host = hostof(dos);
    if (system)
        *system = lookfailed(kind);
    if (lookfailed(kind))
        return host + " cannot be reached: " + kind;
    if (kind == "on no drive")
        return dos + " is on no drive: set PC_DRIVE_" + std::string(1, char(dos[0] & ~0x20)) +
               " (or --drive " + std::string(1, char(dos[0] & ~0x20)) + "=DIR) to the folder that holds it";
    if (kind == "no such file") {
        if (!create)
            return host + " does not exist";
        // Made at the first line: the folder must take it.
        std::string folder = dos.substr(0, dos.find_last_of('\\'));
        if (dos_filekind(folder.c_str()) != "a directory")
            return "the folder " + hostof(folder) + " does not exist: make it";
        if (dos_access(folder.c_str(), 2) != 0)
            return "the door's user cannot write the folder " + hostof(folder) +
                   ": give it write access (or run the door as the user that owns it)";
        return "";
    }
    if (!kind.empty())
        return host + " is " + kind + ", not a file: put the file there";
    if (dos_access(dos.c_str(), write ? 6 : 4) != 0)
        return "the door's user cannot " + std::string(write ? "write" : "read") + " " + host + ": give it " +
               (write ? "read and write" : "read") + " access (or run the door as the user that owns it)";
    return "";
}

SetupItem item(const std::string& what, const std::string& detail, const std::string& problem, bool fatal,
               bool system = false)
{
    SetupItem i;
    i.what = what;
    i.detail = detail;
    i.problem = problem;
    i.fatal = fatal && !problem.empty();
    i.system = system && !problem.empty();
    return i;
}

// A host record read as the door reads it, its 256 bytes at the start of
// the file: "" when they are there, else the host path and the reason;
// `system` when the file could not be reached rather than being wrong.
std::string recordproblem(const std::string& dos, void* record, bool& system)
{
    system = false;
    std::string host = hostof(dos);
    FILE* f = fsopen(dos.c_str(), "rb", SH_DENYNO);
    if (!f) {
        int e = errno;
        system = fsunreachable(e) || fsfailure().fault == FS_FAULT_HELD;
        return host + " cannot be read: " +
               (fsfailure().fault == FS_FAULT_HELD ? "locked by another program" : std::strerror(e));
    }
    size_t n = std::fread(record, 256, 1, f);
    int e = errno;
    bool failed = std::ferror(f);
    long length = dos_filelength(dos_fileno(f));
    std::fclose(f);
    if (n == 1)
        return "";
    if (failed) {
        system = fsunreachable(e);
        return host + " cannot be read: " + std::strerror(e);
    }
    return host + " is " + std::to_string(length) + (length == 1 ? " byte" : " bytes") +
           ", shorter than its record of 256 bytes";
}

// The host's menu file and its protocols that are offered: letter and command.
struct MenuProtocol {
    char letter;
    std::string text, command;
};

std::string menupath()
{
    return std::string(homedir) + "\\nwork\\extprot.mnu";
}

std::vector<MenuProtocol> menuprotocols()
{
    std::vector<MenuProtocol> out;
    FILE* f = dos_fopen(menupath().c_str(), "r");
    if (!f)
        return out;
    char buf[256];
    while (out.size() < sizeof hotstring - 1 && std::fgets(buf, sizeof buf, f)) {
        buf[std::strcspn(buf, "\r\n")] = 0;
        // K,Menu text,SENDCMD,RECVCMD,...
        const char* a = std::strchr(buf, ',');
        const char* b = a ? std::strchr(a + 1, ',') : nullptr;
        const char* c = b ? std::strchr(b + 1, ',') : nullptr;
        if (!c || buf[0] == 0 || b + 1 == c)
            continue;
        MenuProtocol p;
        p.letter = char(buf[0] >= 'a' && buf[0] <= 'z' ? buf[0] - 32 : buf[0]);
        p.text = std::string(a + 1, b);
        p.command = std::string(b + 1, c);
        out.push_back(p);
    }
    std::fclose(f);
    return out;
}

// The first word of a menu command, the program /bin/sh will look for.
std::string firstword(const std::string& command)
{
    size_t s = command.find_first_not_of(' ');
    if (s == std::string::npos)
        return "";
    return command.substr(s, command.find(' ', s) - s);
}

std::string pathnote()
{
    const char* path = std::getenv("PATH");
    return std::string(" (PATH is ") + (path ? path : "unset") + ")";
}

std::string programproblem(const std::string& name)
{
    if (!dos_findprogram(name.c_str()).empty())
        return "";
    return name + " is not on PATH" + pathnote() +
           ": put the folder that holds ttprot, dsz and gsz on the PATH the host gives the door "
           "(make install puts them into /usr/local/bin)";
}

std::string szproblem()
{
    if (!dos_findprogram("sz").empty() || !dos_findprogram("lsz").empty())
        return "";
    return std::string("lrzsz's sz is not on PATH") + pathnote() +
           ": the drivers send through it; install lrzsz (apt-get install lrzsz)";
}

const char* driverof(char letter)
{
    switch (letter) {
    case 'Z':
    case 'X':
    case 'K':
    case 'Y':
    case 'G': return "ttprot";
    case 'D': return "dsz";
    case 'S': return "gsz";
    case 'H': return "hslink";
    default: return nullptr;
    }
}

// QUARV.LST as the menu pass reads it, up to the first entry past the 26
// it offers: no further, however long the list.
struct ListRead {
    bool opened = false;
    int error = 0;     // the open's or a read's errno
    bool held = false; // another program held it for the whole wait
    std::vector<ListEntry> entries;
    int offered = 0;
};

ListRead readlistentries()
{
    ListRead r;
    FILE* f = fsopen("quarv.lst", "r", SH_DENYNO);
    if (!f) {
        r.error = errno;
        r.held = fsfailure().fault == FS_FAULT_HELD;
        return r;
    }
    r.opened = true;
    int line = 1;
    ListEntry e;
    while (r.offered <= 26) {
        int got = listentry(f, e, line);
        if (got < 0)
            r.error = errno;
        if (got <= 0)
            break;
        r.entries.push_back(e);
        if (e.unfit.empty())
            r.offered++;
    }
    std::fclose(f);
    return r;
}

void print(const char* format, const std::string& a, const std::string& b = "")
{
    std::printf(format, a.c_str(), b.c_str());
}

} // namespace

std::string driverproblem(char letter)
{
    const char* driver = driverof(letter);
    if (!driver) {
        for (const MenuProtocol& p : menuprotocols())
            if (p.letter == letter) {
                std::string w = firstword(p.command);
                if (!w.empty() && dos_findprogram(w.c_str()).empty())
                    return w + " (extprot.mnu's command for " + std::string(1, letter) + ") is not on PATH";
                return "";
            }
        return "";
    }
    std::string p = programproblem(driver);
    if (p.empty() && std::strcmp(driver, "hslink") != 0)
        p = szproblem();
    return p;
}

std::vector<SetupItem> setupcheck()
{
    std::vector<SetupItem> items;

    // quarv.cfg, already read.
    std::string cfgpath = where("quarv.cfg");
    if (cfglines < 10)
        items.push_back(item("quarv.cfg", cfgpath,
                             "quarv.cfg (" + hostof("quarv.cfg") + ") has " + std::to_string(cfglines) +
                                 " line" + (cfglines == 1 ? "" : "s") + "; the door reads ten: line " +
                                 std::to_string(cfglines + 1) + " (" + CFGLINES[cfglines] +
                                 ") and those after it are missing; add them (man quarv, FILES)",
                             true));
    else
        items.push_back(item("quarv.cfg", cfgpath + ", ten lines", "", false));

    std::string home = homedir;
    std::string homeproblem;
    if (home.empty() || home.back() != '\\')
        homeproblem = "quarv.cfg line 2 must end in a backslash (" + home + "\\)";
    else if (std::string kind = dos_filekind(home.substr(0, home.size() - 1).c_str()); kind == "on no drive")
        homeproblem = "quarv.cfg line 2 names " + home + ", which is on no drive: set PC_DRIVE_" +
                      std::string(1, char(home[0] & ~0x20)) + " (or --drive) to the folder that holds it";
    else if (home.size() > 3 && kind != "a directory")
        homeproblem =
            "quarv.cfg line 2 names " + home + ", but " + hostof(home.substr(0, home.size() - 1)) +
            (kind.empty() ? " is a file" : " " + (kind == "no such file" ? "does not exist" : "is " + kind)) +
            ": set line 2 to the host's home directory with its closing backslash (e.g. C:\\TRIBBS\\)";
    items.push_back(item("home directory (quarv.cfg line 2)", where(home), homeproblem, true));
    bool homeok = homeproblem.empty();

    // The host's records, read as the door reads them: SYSDAT2.DAT here
    // names the main directory.
    std::string maindir;
    bool system = false;
    SYSDAT2DATA rec2;
    std::string s2 = fileproblem("SYSDAT2.DAT", true, false, &system);
    if (s2.empty()) {
        s2 = recordproblem("SYSDAT2.DAT", &rec2, system);
        char dir[sizeof rec2.Node1sMainDirectory + 1];
        std::memcpy(dir, rec2.Node1sMainDirectory, sizeof rec2.Node1sMainDirectory);
        dir[sizeof dir - 1] = 0;
        maindir = dir;
    }
    if (!s2.empty() && !system)
        s2 += " (SYSDAT2.DAT belongs in the door's folder; mkhost --node-dir writes one)";
    items.push_back(item("SYSDAT2.DAT", where("SYSDAT2.DAT"), s2, true, system));

    if (s2.empty()) {
        std::string s1 = maindir + (maindir.empty() || maindir.back() == '\\' ? "" : "\\") + "SYSDAT1.DAT";
        SYSDAT1DATA rec1;
        std::string p = fileproblem(s1, true, false, &system);
        if (p.empty())
            p = recordproblem(s1, &rec1, system);
        if (!p.empty())
            p = "SYSDAT1.DAT in the host's main directory, which SYSDAT2.DAT names as " + maindir + ": " + p;
        items.push_back(item("SYSDAT1.DAT", where(s1), p, true, system));
    }

    if (homeok) {
        std::string log = home + "nwork\\callers.log";
        std::string p = fileproblem(log, true, true, &system);
        if (!p.empty())
            p = "the caller log " + log + ": " + p;
        items.push_back(item("caller log", where(log), p, true, system));
        std::string doors = home + "nwork\\DOORS.TMP";
        DOORSTMPDATA recd;
        p = fileproblem(doors, true, false, &system);
        if (p.empty())
            p = recordproblem(doors, &recd, system);
        if (!p.empty())
            p = "the door record " + doors + ", written when the door ends: " + p +
                (system ? "" : " (mkhost --doors-dir writes one)");
        items.push_back(item("DOORS.TMP", where(doors), p, true, system));
        // The door runs without it: a caller's message is then not stored
        // (and the caller is told).
        std::string box = home + "display\\1.bbs";
        p = fileproblem(box, true, true, &system);
        if (!p.empty())
            p = "the sysop message file " + box + ": " + p +
                "; until then a caller's message to the sysop is not stored";
        items.push_back(item("sysop messages", where(box), p, false, system));

        std::string menu = menupath(), kind = dos_filekind(menu.c_str());
        if (!kind.empty() && kind != "no such file")
            items.push_back(
                item("extprot.mnu", where(menu),
                     where(menu) + " is " + kind + ", not a file: only the built-in protocols are offered",
                     false));
    }

    // The protocols on offer, and what each runs.
    std::vector<char> letters;
    bool choose = extprot == 'U';
    if (choose) {
        letters = {'Z', 'X', 'K', 'Y'};
        if (TDErrorCorrecting)
            letters.push_back('G');
    } else {
        letters = {extprot};
    }
    std::vector<std::string> needed;
    auto need = [&](const std::string& program) {
        for (const std::string& n : needed)
            if (n == program)
                return false;
        needed.push_back(program);
        return true;
    };
    for (char l : letters) {
        const char* d = driverof(l);
        if (d && need(d)) {
            std::string p = programproblem(d);
            std::string found = dos_findprogram(d);
            bool hslink = std::strcmp(d, "hslink") == 0;
            if (hslink && !p.empty())
                p = "quarv.cfg line 7 is H, but hslink is not provided: every transfer fails; pick Z, X, K, "
                    "Y or U";
            items.push_back(
                item(std::string(d) + " (protocol " + std::string(1, l) + ")", found, p, !choose && !hslink));
        }
    }
    // A fixed letter runs only a built-in driver: the menu file's commands
    // run from the protocol menu alone.
    if (homeok && choose)
        for (const MenuProtocol& m : menuprotocols()) {
            std::string w = firstword(m.command);
            if (w.empty() || !need(w))
                continue;
            std::string found = dos_findprogram(w.c_str());
            std::string p =
                found.empty() ? w + " (extprot.mnu's command for " + m.text + ") is not on PATH" + pathnote()
                              : "";
            items.push_back(item(w + " (protocol " + std::string(1, m.letter) + ")", found, p, !choose));
        }
    bool szneeded = false;
    for (const std::string& n : needed)
        szneeded = szneeded || n == "ttprot" || n == "dsz" || n == "gsz";
    if (szneeded) {
        std::string found = dos_findprogram("sz");
        if (found.empty())
            found = dos_findprogram("lsz");
        items.push_back(item("sz (lrzsz)", found, szproblem(), !choose));
    }
    if (!choose && !driverof(extprot) && homeok) {
        const MenuProtocol* line = nullptr;
        std::vector<MenuProtocol> menu = menuprotocols();
        for (const MenuProtocol& m : menu)
            if (!line && m.letter == extprot)
                line = &m;
        std::string p = std::string("quarv.cfg line 7 is ") + extprot;
        if (line)
            p +=
                ", a protocol of extprot.mnu (" + line->text +
                "), which only the protocol menu runs: every transfer fails; set a built-in letter (Z, X, K, "
                "Y, G) or U";
        else
            p += ", which is neither a built-in protocol (Z, X, K, Y, G) nor in extprot.mnu, nor U: every "
                 "transfer fails";
        items.push_back(item("protocol (quarv.cfg line 7)", "", p, false));
    }

    // The files on offer, read as the menu reads them.
    ListRead list = readlistentries();
    std::string listhost = hostof("QUARV.LST");
    std::string listnamed = "QUARV.LST " + (listhost.empty() ? std::string("") : "(" + listhost + ") ");
    if (!list.opened && (list.held || fsunreachable(list.error))) {
        items.push_back(item("QUARV.LST", where("QUARV.LST"),
                             listnamed + "cannot be opened: " +
                                 (list.held ? "locked by another program" : std::strerror(list.error)),
                             true, true));
    } else if (!list.opened) {
        std::string kind = dos_filekind("QUARV.LST");
        items.push_back(
            item("QUARV.LST", where("QUARV.LST"),
                 listnamed + (kind == "no such file" || kind.empty() ? "cannot be read" : "is " + kind) +
                     ": put the list of files on offer in the door's folder, one a line: MAGICNAME DOSPATH "
                     "description",
                 true));
    } else if (list.error) {
        items.push_back(item("QUARV.LST", where("QUARV.LST"),
                             listnamed + "cannot be read: " + std::strerror(list.error), true, true));
    } else {
        size_t first = items.size();
        int offered = 0;
        const ListEntry* past = nullptr; // the first entry past the 26
        for (const ListEntry& l : list.entries) {
            std::string at = "QUARV.LST line " + std::to_string(l.line);
            std::string named = at + " (" + l.magic + ")";
            if (!l.unfit.empty()) {
                items.push_back(
                    item(at, "",
                         named + ": " + l.unfit +
                             ", so the menu leaves it out (the entries after it move up a letter)",
                         false));
                continue;
            }
            if (offered == 26) {
                past = &l;
                break;
            }
            char letter = char('A' + offered++);
            if (l.cut)
                items.push_back(item(at, "",
                                     named + ": its description is longer than 59 characters; the "
                                             "menu shows the first 59",
                                     false));
            std::string kind = dos_filekind(l.path.c_str());
            if (kind.empty())
                continue;
            std::string found = kind == "no such file"  ? "names " + where(l.path) + ", which does not exist"
                                : kind == "on no drive" ? "names " + l.path + ", which is on no drive"
                                                        : "names " + where(l.path) + ", which is " + kind;
            items.push_back(item(at, "",
                                 named + " " + found + ": it stays on the menu as " + std::string(1, letter) +
                                     ", and a caller who picks it is told it is not available",
                                 false));
            items.back().file = l.path;
        }
        items.insert(
            items.begin() + std::ptrdiff_t(first),
            item("QUARV.LST", where("QUARV.LST") + ", " + std::to_string(offered) + " files", "", false));
        if (past)
            items.push_back(item("QUARV.LST entries", "",
                                 "QUARV.LST has more than 26 files; the menu offers the first 26: line " +
                                     std::to_string(past->line) + " (" + past->magic +
                                     ") and those after it are not offered",
                                 false));
    }
    std::string lp = doorlogproblem();
    items.push_back(item("door log", doorlogpath(),
                         lp.empty() ? "" : lp + "; meanwhile the door's events go only to the system log",
                         false));
    std::string jp = jrFolderProblem();
    items.push_back(
        item("journal folder", jrFolder(),
             jp.empty() ? "" : jp + ": what the tree cannot take while it cannot be reached is lost", false));
    return items;
}

std::vector<std::string> setupstart()
{
    std::vector<std::string> notes;
    unavailable.clear();
    for (const SetupItem& i : setupcheck()) {
        // The system's failure is the door's to meet, with the log open.
        if (i.system)
            continue;
        if (i.fatal)
            TDSetupFailed(1, "\xFE ERROR: " + i.problem + ".\a\a\n");
        if (!i.problem.empty())
            notes.push_back(i.problem);
        if (!i.file.empty())
            unavailable.push_back(i.file);
    }
    for (const std::string& n : notes)
        dos_puts(("Quarv! set-up: " + n + ".\n").c_str());
    return notes;
}

void checkcommand(int argc, char** argv, const pc::Config& given)
{
    bool local = argc > 2 && strcasecmp(argv[2], "LOCAL") == 0;
    if (local)
        TDSetLocalName("(local logon)");
    std::printf("Quarv! set-up check, in %s\n", hostcwd().c_str());
    // DOOR.CFG and the drop file: a problem there ends here with its message.
    TDSetCommandLine(argc, argv);
    TDReadConfig();
    print("  ok       DOOR.CFG: %s\n", where(gfilename));
    if (local)
        std::printf("  ok       local logon: the name is asked at start\n");
    else {
        std::printf("  ok       drop file %s: %s, node %d, %d minutes left, ANSI %s, ",
                    where(gfilename).c_str(), TDUserName, TDNode, TDMinutesLeft, TDAnsiColor ? "yes" : "no");
        if (TDSerialPort < 1 || TDSerialPort > 4 || TDBaudRate == 0)
            std::printf("a local session (no line)\n");
        else {
            std::string line =
                !given.callerLine.empty() ? "--line " + given.callerLine
                : !given.com[TDSerialPort - 1].empty()
                    ? "PC_COM" + std::to_string(TDSerialPort) + "=" + given.com[TDSerialPort - 1]
                : TDCommHandle >= 0 ? "the handle " + std::to_string(TDCommHandle) + " DOOR32.SYS names"
                                    : "";
            std::printf("COM%d at %ld", TDSerialPort, long(TDBaudRate));
            if (line.empty())
                std::printf(
                    "\n  PROBLEM  COM%d leads nowhere: give --line or set PC_COM%d to the caller's line\n",
                    TDSerialPort, TDSerialPort);
            else
                std::printf(", line %s (not opened by --check)\n", line.c_str());
        }
    }

    cfg = dos_fopen("quarv.cfg", "r");
    int problems = 0;
    if (!cfg) {
        std::string kind = dos_filekind("quarv.cfg");
        std::printf("  PROBLEM  quarv.cfg %s: put the door's ten settings in the door's folder\n",
                    (kind.empty() ? "cannot be read" : "at " + hostof("quarv.cfg") + ": " + kind).c_str());
        std::printf("The door would not run.\n");
        std::exit(1);
    }
    cfglines = int16_t(readcfg());
    std::fclose(cfg);
    cfg = nullptr;
    for (const SetupItem& i : setupcheck()) {
        if (i.problem.empty())
            print("  ok       %s: %s\n", i.what, i.detail);
        else if (i.fatal) {
            print("  PROBLEM  %s\n", i.problem);
            problems++;
        } else
            print("  warning  %s\n", i.problem);
    }
    if (TDSerialPort >= 1 && TDSerialPort <= 4 && TDBaudRate != 0 && given.callerLine.empty() &&
        given.com[TDSerialPort - 1].empty() && TDCommHandle < 0)
        problems++;

    std::printf("Where the DOS paths lead:\n");
    for (int d = 0; d < 26; d++) {
        std::string root = std::string(1, char('A' + d)) + ":\\";
        std::string host = hostof(root);
        if (!host.empty())
            print("  drive %s is %s\n", root, host);
    }
    char dir[DOORPATH];
    if (dos_getcwd(dir, sizeof dir))
        print("  the door's folder %s\n", where(dir));
    print("  the home directory %s\n", where(homedir));
    if (problems) {
        std::printf("The door would not run: %d problem%s above.\n", problems, problems == 1 ? "" : "s");
        std::exit(1);
    }
    std::printf("The door would run.\n");
    std::exit(0);
}
