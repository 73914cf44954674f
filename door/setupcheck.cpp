// The set-up check: what the door needs until the caller leaves (the host
// records and files it writes at the end, the protocol drivers, the files on
// offer), checked before a caller sees anything or a record is changed, so
// that a set-up mistake costs no caller's session. quarv --check prints the
// same checks without a caller.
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

// What is wrong with a file the door reads (and writes, with `write`), or "".
std::string fileproblem(const std::string& dos, bool write, bool create)
{
    std::string kind = dos_filekind(dos.c_str());
    std::string host = hostof(dos);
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

SetupItem item(const std::string& what, const std::string& detail, const std::string& problem, bool fatal)
{
    SetupItem i;
    i.what = what;
    i.detail = detail;
    i.problem = problem;
    i.fatal = fatal && !problem.empty();
    return i;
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

// One line of QUARV.LST: its first two words.
struct ListLine {
    int number;
    std::string magic, path;
};

bool readlistlines(std::vector<ListLine>& out)
{
    FILE* f = dos_fopen("quarv.lst", "r");
    if (!f)
        return false;
    char buf[512];
    int n = 0;
    while (std::fgets(buf, sizeof buf, f)) {
        n++;
        bool whole = std::strchr(buf, '\n') != nullptr;
        char magic[256] = "", path[256] = "";
        if (std::sscanf(buf, "%255s %255s", magic, path) >= 1)
            out.push_back({n, magic, path});
        while (!whole && std::fgets(buf, sizeof buf, f)) // the rest of a long line
            whole = std::strchr(buf, '\n') != nullptr;
    }
    std::fclose(f);
    return true;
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

    // The host's records: SYSDAT2.DAT here names the main directory.
    std::string maindir;
    std::string s2 = fileproblem("SYSDAT2.DAT", true, false);
    if (s2.empty()) {
        FILE* f = dos_fopen("SYSDAT2.DAT", "rb");
        SYSDAT2DATA rec;
        if (!f || std::fread(&rec, sizeof rec, 1, f) != 1)
            s2 = hostof("SYSDAT2.DAT") + " is shorter than its record of 256 bytes";
        else {
            char dir[sizeof rec.Node1sMainDirectory + 1];
            std::memcpy(dir, rec.Node1sMainDirectory, sizeof rec.Node1sMainDirectory);
            dir[sizeof dir - 1] = 0;
            maindir = dir;
        }
        if (f)
            std::fclose(f);
    }
    if (!s2.empty())
        s2 += " (SYSDAT2.DAT belongs in the door's folder; mkhost --node-dir writes one)";
    items.push_back(item("SYSDAT2.DAT", where("SYSDAT2.DAT"), s2, true));

    if (s2.empty()) {
        std::string s1 = maindir + (maindir.empty() || maindir.back() == '\\' ? "" : "\\") + "SYSDAT1.DAT";
        std::string p = fileproblem(s1, true, false);
        if (!p.empty())
            p = "SYSDAT1.DAT in the host's main directory, which SYSDAT2.DAT names as " + maindir + ": " + p;
        items.push_back(item("SYSDAT1.DAT", where(s1), p, true));
    }

    if (homeok) {
        std::string log = home + "nwork\\callers.log";
        std::string p = fileproblem(log, true, true);
        if (!p.empty())
            p = "the caller log " + log + ": " + p;
        items.push_back(item("caller log", where(log), p, true));
        std::string doors = home + "nwork\\DOORS.TMP";
        p = fileproblem(doors, true, false);
        if (!p.empty())
            p = "the door record " + doors + ", written when the door ends: " + p +
                " (mkhost --doors-dir writes one)";
        items.push_back(item("DOORS.TMP", where(doors), p, true));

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

    // The files on offer.
    std::vector<ListLine> list;
    if (!readlistlines(list)) {
        std::string kind = dos_filekind("QUARV.LST");
        items.push_back(
            item("QUARV.LST", where("QUARV.LST"),
                 "QUARV.LST " +
                     (hostof("QUARV.LST").empty() ? std::string("") : "(" + hostof("QUARV.LST") + ") ") +
                     (kind == "no such file" || kind.empty() ? "cannot be read" : "is " + kind) +
                     ": put the list of files on offer in the door's folder, one a line: MAGICNAME DOSPATH "
                     "description",
                 true));
    } else {
        items.push_back(
            item("QUARV.LST", where("QUARV.LST") + ", " + std::to_string(list.size()) + " files", "", false));
        for (size_t i = 0; i < list.size() && i < 26; i++) {
            const ListLine& l = list[i];
            std::string kind = l.path.empty() ? "missing" : dos_filekind(l.path.c_str());
            if (kind.empty())
                continue;
            std::string found = kind == "missing"        ? "names no file"
                                : kind == "no such file" ? "names " + where(l.path) + ", which does not exist"
                                : kind == "on no drive"  ? "names " + l.path + ", which is on no drive"
                                                         : "names " + where(l.path) + ", which is " + kind;
            items.push_back(item("QUARV.LST line " + std::to_string(l.number), "",
                                 "QUARV.LST line " + std::to_string(l.number) + " (" + l.magic + ") " +
                                     found + ": it stays on the menu as " + std::string(1, char('A' + i)) +
                                     ", and a caller who picks it is told it is not available",
                                 false));
            items.back().file = l.path;
        }
        if (list.size() > 26) {
            std::string names;
            for (size_t i = 26; i < list.size(); i++)
                names += (names.empty() ? "" : ", ") + list[i].magic;
            items.push_back(item("QUARV.LST entries", "",
                                 "QUARV.LST has " + std::to_string(list.size()) +
                                     " files; the menu offers the first 26: lines " +
                                     std::to_string(list[26].number) + " to " +
                                     std::to_string(list.back().number) + " (" + names + ") are not offered",
                                 false));
        }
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
