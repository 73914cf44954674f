// The set-up check: what the door needs until the caller leaves (the host
// records and files it writes at the end, the protocol drivers, the files on
// offer), checked before a caller sees anything or a record is changed, so
// that a set-up mistake costs no caller's session. quarv --check prints the
// same checks without a caller.
#include <algorithm>
#include <cctype>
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
#include "platform/line/linesetting.h"
#include "platform/machine/text.h"
#include "platform/pc.h"

// How many lines of quarv.cfg could be read; ten means the file is complete. Below ten the value
// doubles as an index into CFGLINES, where it picks the description of the first missing line, so
// it must not be negative.
int16_t cfglines = 10;
// The paths of QUARV.LST entries that failed the set-up check, spelled as in the list. setupstart
// fills it and isunavailable searches it when the menu drops letters from a selection.
std::vector<std::string> unavailable;

// Compares the text of the path without regard to case, as DOS names ignore it. Nothing is looked
// up on disk here: the answer is the one found at start-up.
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

// The host path alone, or "" when no drive holds the DOS path. Callers use the empty result as a
// test as well as a text.
std::string hostof(const std::string& dos)
{
    std::string host;
    return dos_hostpath(dos.c_str(), host) ? host : "";
}

// A drive letter's folder as the machine maps it ("" for none).
std::string driveroot(char letter)
{
    return hostof(std::string(1, char(letter & ~0x20)) + ":\\");
}

// The host folder that would make a DOS path that leads nowhere lead
// somewhere, as its drive: the nearest folder above the one the door was
// started in that holds the path's folders. The door starts in its folder
// inside the BBS's tree, so a drive left unmapped (C: is / then) is found
// above it. "" when there is none.
std::string drivefor(const std::string& dos)
{
    if (dos.size() < 4 || dos[1] != ':' || dos[2] != '\\')
        return "";
    std::string rest = dos.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string root = driveroot(dos[0]);
    for (std::string dir = dos_hostcwd(); dir.size() > 1;
         dir = dir.substr(0, std::max<size_t>(dir.rfind('/'), 1))) {
        std::string kind = dos_hostfilekind((dir + "/" + rest).c_str());
        if (dir != root && (kind.empty() || kind == "a directory"))
            return dir;
    }
    return "";
}

// The fix for a DOS path whose drive leads elsewhere, when a folder above
// the door's holds it: "; drive C: is /, and DIR holds TRIBBS: give
// --drive C=DIR (or PC_DRIVE_C=DIR)", else "".
std::string driveadvice(const std::string& dos)
{
    std::string dir = drivefor(dos);
    if (dir.empty())
        return "";
    std::string l(1, char(dos[0] & ~0x20));
    std::string root = driveroot(dos[0]);
    std::string held = dos.substr(3);
    while (!held.empty() && held.back() == '\\')
        held.pop_back();
    return "; drive " + l + ": is " + (root.empty() ? "not mapped" : root) + ", and " + dir + " holds " +
           held + ": give --drive " + l + "=" + dir + " (or PC_DRIVE_" + l + "=" + dir + ")";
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
               " (or --drive " + std::string(1, char(dos[0] & ~0x20)) + "=DIR) to the folder that holds it" +
               driveadvice(dos);
    if (kind == "no such file") {
        if (!create)
            return host + " does not exist" + driveadvice(dos);
        // Made at the first line: the folder must take it.
        std::string folder = dos.substr(0, dos.find_last_of('\\'));
        if (dos_filekind(folder.c_str()) != "a directory") {
            std::string drive = driveadvice(folder);
            return "the folder " + hostof(folder) +
                   " does not exist: " + (drive.empty() ? "make it" : drive.substr(2));
        }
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

// The host's menu file and its protocols, read as the protocol menu reads
// them (its first 15 lines, each through lineparse): letter, text, command,
// and whether the menu shows it to this caller.
struct MenuProtocol {
    char letter;
    std::string text, command;
    bool offered;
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
    for (int n = 0; n < int(sizeof hotstring) - 1; n++) {
        // One line, as much of it as protstring holds.
        std::string line;
        int c;
        bool any = false;
        while ((c = getc_unlocked(f)) != EOF && c != '\n') { // one thread: no lock a byte
            any = true;
            if (line.size() + 1 < sizeof protstring)
                line += char(c);
        }
        if (!any && c == EOF)
            break;
        textcpy(protstring, line.c_str());
        lineparse();
        if (!protok)
            continue;
        MenuProtocol p;
        p.letter = char(line[0] >= 'a' && line[0] <= 'z' ? line[0] - 32 : line[0]);
        p.text = prottext;
        p.command = sendbat;
        p.offered = iserrcorr == 'N' || (iserrcorr == 'Y' && TDErrorCorrecting);
        out.push_back(p);
    }
    std::fclose(f);
    return out;
}

// The first word of a menu command, the program /bin/sh will look for.
std::string firstword(const std::string& command)
{
    // A command of blanks only has no first word, and substr would throw on npos, so it is
    // answered before. With "  prog -s" the word starts at 2 and the next blank is at 6, giving
    // four characters; without a later blank the length is huge and substr stops at the end.
    size_t s = command.find_first_not_of(' ');
    if (s == std::string::npos)
        return "";
    return command.substr(s, command.find(' ', s) - s);
}

std::string pathnote()
{
    // getenv returns null for an unset variable, and a std::string must not be built from null.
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
    // Some systems install the program as sz, others as lsz, so either name will do. The problem
    // is reported only when both are absent.
    if (!dos_findprogram("sz").empty() || !dos_findprogram("lsz").empty())
        return "";
    return std::string("lrzsz's sz is not on PATH") + pathnote() +
           ": the drivers send through it; install lrzsz (apt-get install lrzsz)";
}

// Five letters share ttprot, so several protocols can need the same program. Null means that the
// letter has no built-in driver; only capitals are recognized.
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

// `format` may hold one or two %s and nothing else. When it holds one, `b` is passed all the same,
// and printf ignores surplus arguments.
void print(const char* format, const std::string& a, const std::string& b = "")
{
    std::printf(format, a.c_str(), b.c_str());
}

} // namespace

// The check of setupcheck for a single letter, with "" for no problem. A letter without a built-in
// driver is looked up in the menu file, where its first entry decides; a letter found in neither
// place gives "" too.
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
    // Only a driver that was itself found is asked about sz, so one problem is named at a time.
    // hslink is left out because it does not send through sz.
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
                      std::string(1, char(home[0] & ~0x20)) + " (or --drive) to the folder that holds it" +
                      driveadvice(home);
    else if (home.size() > 3 && kind != "a directory") {
        // Line 2 may be right and its drive what is missing.
        std::string drive = kind == "no such file" ? driveadvice(home) : "";
        homeproblem =
            "quarv.cfg line 2 names " + home + ", but " + hostof(home.substr(0, home.size() - 1)) +
            (kind.empty() ? " is a file" : " " + (kind == "no such file" ? "does not exist" : "is " + kind)) +
            (drive.empty()
                 ? ": set line 2 to the host's home directory with its closing backslash (e.g. C:\\TRIBBS\\)"
                 : drive);
    }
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

    // The protocols on offer, and what each runs: with none that can send,
    // no caller could download, and the door would not run.
    const bool choose = extprot == 'U';
    const bool local = TDBaudRate == 0;
    size_t firstprotocol = items.size();
    bool sends = false; // a protocol on offer can send
    std::vector<std::string> needed;
    auto need = [&](const std::string& program) {
        for (const std::string& n : needed)
            if (n == program)
                return false;
        needed.push_back(program);
        return true;
    };
    std::string szfound = dos_findprogram("sz");
    if (szfound.empty())
        szfound = dos_findprogram("lsz");
    const char* fixed = choose ? "ttprot" : driverof(extprot);
    // Ymodem-G is sent only on an error-correcting line: a remote caller
    // without one is sent nothing, a local logon tells nothing of callers.
    const bool nogline = !choose && extprot == 'G' && !TDErrorCorrecting;
    if (nogline)
        items.push_back(item("protocol (quarv.cfg line 7)", "",
                             std::string("quarv.cfg line 7 is G (Ymodem-G), which needs an error-correcting "
                                         "connection") +
                                 (local ? ": a caller without one cannot download"
                                        : ", and this caller has none: nothing can be sent") +
                                 "; set Z, or U to let the caller choose",
                             !local));
    if (nogline && !local) {
        // No driver runs.
    } else if (fixed) {
        std::string found = dos_findprogram(fixed), p = programproblem(fixed);
        need(fixed);
        bool hslink = std::strcmp(fixed, "hslink") == 0;
        if (hslink && !p.empty())
            p = "quarv.cfg line 7 is H, but hslink is not provided: every transfer fails; pick Z, X, K, Y or "
                "U";
        std::string letters = choose ? std::string("protocols Z, X, K, Y") + (TDErrorCorrecting ? ", G" : "")
                                     : "protocol " + std::string(1, extprot);
        items.push_back(item(std::string(fixed) + " (" + letters + ")", found, p, true));
        sends = p.empty() && (hslink || !szfound.empty());
        if (!hslink)
            items.push_back(item("sz (lrzsz)", szfound, szproblem(), true));
    } else {
        // A letter of the menu file, or none: only the protocol menu runs
        // the menu file's commands, so nothing is ever sent.
        const MenuProtocol* line = nullptr;
        std::vector<MenuProtocol> menu = homeok ? menuprotocols() : std::vector<MenuProtocol>{};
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
                 "transfer fails; set a built-in letter (Z, X, K, Y, G) or U";
        items.push_back(item("protocol (quarv.cfg line 7)", "", p, true));
    }
    // The menu file's commands run from the protocol menu alone.
    if (choose) {
        if (homeok)
            for (const MenuProtocol& m : menuprotocols()) {
                std::string w = firstword(m.command);
                if (!m.offered || w.empty())
                    continue;
                std::string found = dos_findprogram(w.c_str());
                sends = sends || !found.empty();
                if (!need(w))
                    continue;
                std::string p = found.empty() ? w + " (extprot.mnu's command for " + m.text +
                                                    ") is not on PATH" + pathnote()
                                              : "";
                items.push_back(item(w + " (protocol " + std::string(1, m.letter) + ")", found, p, true));
            }
        // The caller picks among them: one that cannot send is told, while
        // another can.
        for (size_t i = firstprotocol; i < items.size(); i++)
            items[i].fatal = items[i].fatal && !sends;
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
        dos_warn(("Quarv! set-up: " + n + ".\n").c_str());
    return notes;
}

bool hostplaceholders(const std::string& value)
{
    return filledin(value) != value;
}

std::string filledin(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); i++) {
        size_t close = value[i] == '{' ? value.find('}', i) : std::string::npos;
        if (close != std::string::npos && close > i + 1 &&
            std::all_of(value.begin() + std::ptrdiff_t(i) + 1, value.begin() + std::ptrdiff_t(close),
                        [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; })) {
            out += '1';
            i = close;
        } else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] != ' ') {
            out += '1';
            i++;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string cdadvice()
{
    const std::string& cfg = TDConfigHostPath();
    size_t slash = cfg.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "";
    std::string folder = cfg.substr(0, slash);
    if (folder == dos_hostcwd() || dos_hostfilekind((folder + "/quarv.cfg").c_str()) != "")
        return "";
    return "cd " + folder + " first (the folder of DOOR.CFG, which holds quarv.cfg)";
}

namespace
{

// A start-up message as a report line shows it: plain, without its mark,
// bells and line break.
std::string plain(const std::string& message)
{
    std::string p = dos_plain_message(message.c_str());
    p.pop_back();
    return p.rfind("ERROR: ", 0) == 0 ? p.substr(7) : p;
}

// A path of the drop file or DOOR.CFG as the report shows it: a host path
// as it is, a DOS path with the host path it leads to.
std::string shownpath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char dir[DOORPATH];
    if (path.find(':') == std::string::npos && path[0] != '\\' && dos_getcwd(dir, sizeof dir))
        return where(std::string(dir) + (dir[std::strlen(dir) - 1] == '\\' ? "" : "\\") + path);
    return where(path);
}

// How the door takes the caller's line that `setting` names (placeholders
// said as the host fills them in).
std::string howtaken(const std::string& setting)
{
    pc::LineSetting s;
    std::string filled = filledin(setting);
    if (!pc::parseLineSetting(filled, s).empty())
        return "";
    // The part of the setting before its options, placeholders kept.
    std::string head = setting.substr(0, setting.find(','));
    std::string value = head.substr(head.find(':') + 1);
    auto filledby = [&](const std::string& what, const std::string& text) {
        return hostplaceholders(text)
                   ? what + " the host puts in place of " + text.substr(text.find_first_of("{%"))
                   : "";
    };
    std::string how;
    switch (s.kind) {
    case pc::LineKind::Fd: {
        std::string by = filledby("the descriptor", value);
        how = by.empty() ? "the descriptor " + value + " the host hands over" : by;
        break;
    }
    case pc::LineKind::TcpConnect: {
        std::string port = value.substr(value.rfind(':') + 1), by = filledby("the port", port);
        how = "the door connects to " + value.substr(0, value.rfind(':')) +
              (by.empty() ? " at port " + port : " at " + by);
        break;
    }
    case pc::LineKind::TcpListen: how = "the door waits for a caller on " + value; break;
    case pc::LineKind::Tty: how = "the serial device " + s.device; break;
    case pc::LineKind::Stdio: how = "the door's standard input and output"; break;
    case pc::LineKind::None: return "";
    }
    if (s.telnet)
        how += ", speaking telnet with the caller";
    if (s.utf8)
        how += ", in UTF-8 for the caller's terminal";
    return how;
}

// A socket handle taken raw: right where the host speaks telnet with the
// caller itself and passes the door plain bytes; the caller's own telnet
// connection needs ,telnet. A handle open here that is no TCP socket (a
// pty, a host's local socket) cannot be one.
std::string rawsocket(const std::string& named, const std::string& descriptor)
{
    int fd = std::atoi(descriptor.c_str());
    bool unknown = hostplaceholders(descriptor) || pc::notALine(fd) == "not open";
    if (!unknown && !pc::isTcpSocket(fd))
        return "";
    return named +
           " is taken raw, as plain bytes: right where the host speaks telnet with the caller "
           "itself (Synchronet's sockets); where it is the caller's own telnet connection (Mystic's "
           "and WWIV's), give --line fd:" +
           descriptor +
           ",telnet, or the caller's telnet client doubles every byte 0xFF of a transfer and "
           "downloads fail";
}

// The caller's line as the door would take it, from what the drop file
// says and the lines given.
void lineitems(std::vector<SetupItem>& out, const CheckGiven& given)
{
    const int type = TDDoor32CommType();
    std::string drop = type >= 0 ? "DOOR32.SYS comm type " + std::to_string(type) : "";
    if (TDSerialPort < 1 || TDSerialPort > 4 || TDBaudRate == 0) {
        out.push_back(item("caller's line",
                           "none: a local session (" +
                               (drop.empty() ? std::string("the drop file names no port or no rate")
                                             : drop + ", and no line given") +
                               ")",
                           "", false));
        return;
    }
    const int n = TDSerialPort;
    const pc::Config& c = given.config;
    std::string source, setting;
    if (!c.callerLine.empty()) {
        source = "--line " + c.callerLine;
        setting = c.callerLine;
    } else if (!c.com[n - 1].empty()) {
        source = "PC_COM" + std::to_string(n) + "=" + c.com[n - 1];
        setting = c.com[n - 1];
    } else if (n == 1 && TDCommHandle >= 0) {
        source = "the handle " + std::to_string(TDCommHandle) + " DOOR32.SYS names";
        setting = "fd:" + std::to_string(TDCommHandle);
    } else {
        out.push_back(item("caller's line", "",
                           "the drop file puts the caller on COM" + std::to_string(n) +
                               ", which leads nowhere: give --line or set PC_COM" + std::to_string(n) +
                               " to the caller's line",
                           true));
        return;
    }
    std::string how = howtaken(setting);
    if (how.empty()) {
        pc::LineSetting s;
        out.push_back(item("caller's line", "", source + ": " + pc::parseLineSetting(setting, s), true));
        return;
    }
    const std::string rate = std::to_string(TDBaudRate);
    std::string on = type == 2   ? "a telnet or socket connection (" + drop + ") at " + rate
                     : type == 1 ? "a serial line (" + drop + "), COM1 at " + rate
                     : type == 0 ? "at " + rate + ": " + drop +
                                       " is a local session, but with a line given the caller is served on it"
                                 : "COM" + std::to_string(n) + " at " + rate;
    out.push_back(
        item("caller's line", source + ": " + how + ", " + on + " (not opened by --check)", "", false));
    pc::LineSetting s;
    pc::parseLineSetting(filledin(setting), s);
    if (s.kind == pc::LineKind::Fd && !s.telnet) {
        std::string head = setting.substr(0, setting.find(','));
        std::string w = rawsocket(source, head.substr(3));
        if (!w.empty())
            out.push_back(item("caller's line", "", w, false));
    }
}

// With no drop file read, the lines given, as the door would take them for
// the port the drop file names.
template <typename Report> void givenlines(const CheckGiven& given, Report report)
{
    const pc::Config& c = given.config;
    for (int n = 0; n <= 4; n++) {
        const std::string& setting = n == 0 ? c.callerLine : c.com[n - 1];
        if (setting.empty())
            continue;
        std::string source = n == 0 ? "--line " + setting : "PC_COM" + std::to_string(n) + "=" + setting;
        std::string how = howtaken(setting);
        pc::LineSetting s;
        report(how.empty()
                   ? item("caller's line", "", source + ": " + pc::parseLineSetting(setting, s), true)
                   : item("caller's line", source + ": " + how + " (not opened by --check)", "", false));
    }
}

} // namespace

void checkcommand(int argc, char** argv, const CheckGiven& given)
{
    const bool local = argc > 2 && strcasecmp(argv[2], "LOCAL") == 0;
    int problems = 0;
    auto report = [&](const SetupItem& i) {
        if (i.problem.empty())
            print("  ok       %s: %s\n", i.what, i.detail);
        else if (i.fatal) {
            print("  PROBLEM  %s\n", i.problem);
            problems++;
        } else
            print("  warning  %s\n", i.problem);
    };
    std::string cwd = dos_hostcwd(), cwddos;
    std::printf("Quarv! set-up check, in %s%s\n", cwd.c_str(),
                dos_dospath(cwd.c_str(), cwddos) ? (" (" + cwddos + ")").c_str() : ", which is on no drive");

    // DOOR.CFG and the drop file, read as the door reads them; a problem
    // there is named and the rest is checked all the same.
    TDSetupTrial(true);
    TDSetGivenLines(given.config.com, given.config.callerLine);
    const bool dropfilled = !local && hostplaceholders(given.drop);
    if (local || dropfilled)
        TDSetLocalName("(local logon)");
    // Only DOOR.CFG when the host names the drop file.
    char localword[] = "LOCAL";
    char* args[] = {argv[0], argc > 1 ? argv[1] : nullptr, localword, nullptr};
    TDSetCommandLine(dropfilled ? 3 : argc, dropfilled ? args : argv);
    std::string stop;
    try {
        TDReadConfig();
    } catch (const TDSetupStop& s) {
        stop = plain(s.message);
    }
    const bool cfgfailed = argc < 2 || (!stop.empty() && std::strcmp(gfilename, argv[1]) == 0);
    if (cfgfailed) {
        report(item("DOOR.CFG", "", stop, true));
    } else {
        report(item("DOOR.CFG", shownpath(argv[1]), "", false));
        if (local) {
            report(item("local logon", "the name is asked at start", "", false));
        } else if (dropfilled || !stop.empty()) {
            // A host writes the drop file for each call; some delete it as
            // soon as the door ends (ENiGMA½).
            const std::string saved =
                "run the check with LOCAL, or with --drop naming a copy of one saved during a "
                "call";
            if (dropfilled)
                report(item(
                    "drop file", "",
                    "--drop " + given.drop +
                        " names the drop file the host writes for each call, which the check cannot fill "
                        "in: " +
                        saved,
                    true));
            else
                report(item(
                    "drop file", "",
                    stop + (stop.find("not found") != std::string::npos
                                ? " A host writes the drop file for each call, and some delete it when the "
                                  "door ends (ENiGMA\xC2\xBD): " +
                                      saved
                                : ""),
                    true));
            givenlines(given, report);
        } else {
            report(item("drop file " + shownpath(gfilename),
                        std::string(TDUserName) + ", node " + std::to_string(TDNode) + ", " +
                            std::to_string(TDMinutesLeft) + " minutes left, ANSI " +
                            (TDAnsiColor ? "yes" : "no") + (TDErrorCorrecting ? ", error-correcting" : ""),
                        "", false));
            std::vector<SetupItem> line;
            lineitems(line, given);
            for (const SetupItem& i : line)
                report(i);
        }
    }
    if (!given.node.empty())
        report(
            item("node",
                 "--node " + given.node + ": the node the host puts there, for a drop file that names none",
                 "", false));
    TDSetupTrial(false);

    cfg = dos_fopen("quarv.cfg", "r");
    if (!cfg) {
        std::string kind = dos_filekind("quarv.cfg"), cd = cdadvice();
        report(item(
            "quarv.cfg", "",
            "quarv.cfg " +
                (kind.empty() ? std::string("cannot be read") : "at " + hostof("quarv.cfg") + ": " + kind) +
                ": " + (cd.empty() ? "put the door's ten settings in the door's folder" : cd),
            true));
    } else {
        cfglines = int16_t(readcfg());
        std::fclose(cfg);
        cfg = nullptr;
        for (const SetupItem& i : setupcheck())
            report(i);
    }

    std::printf("Where the DOS paths lead:\n");
    auto marked = [](const std::string& host) {
        std::string kind = dos_hostfilekind(host.c_str());
        return host + (kind == "a directory" ? "" : kind.empty() ? ", a file" : ", which does not exist");
    };
    for (int d = 0; d < 26; d++) {
        std::string root = std::string(1, char('A' + d)) + ":\\";
        std::string host = hostof(root);
        if (!host.empty())
            print("  drive %s is %s\n", root, marked(host));
    }
    if (dos_dospath(cwd.c_str(), cwddos))
        print("  the door's folder %s (%s)\n", cwddos, cwd);
    else
        print("  the door's folder %s, on no drive\n", cwd);
    std::string home = homedir, homehost;
    if (!home.empty()) {
        if (dos_hostpath(home.c_str(), homehost))
            print("  the home directory %s (%s)\n", home, marked(homehost));
        else
            print("  the home directory %s, on no drive\n", home);
    }
    if (problems) {
        std::printf("The door would not run: %d problem%s above.\n", problems, problems == 1 ? "" : "s");
        std::exit(1);
    }
    std::printf("The door would run.\n");
    std::exit(0);
}
