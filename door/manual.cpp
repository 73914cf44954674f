// The manual's text in one place: the options, settings, files and exit
// statuses, each a term and a paragraph. --help wraps the paragraphs for a
// terminal; the man page hands them to man's own filling.
#include "door/manual.h"

#include <cstddef>

namespace
{

struct Item {
    const char* term;
    const char* text;
};

const char* const SYNOPSIS[] = {
    "quarv [OPTIONS] DOOR.CFG [LOCAL | IRQ]",
    "quarv --check [OPTIONS] DOOR.CFG [LOCAL | IRQ]",
    "quarv --replay",
};

const char DESCRIPTION[] =
    "Quarv!, the file-request door, for one caller. DOOR.CFG is the door configuration file: BBS type "
    "(GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV, DOOR32), drop-file folder, BBS name, sysop name, locked rate. "
    "LOCAL is a local logon; a number is the caller's non-standard IRQ (1 to 15). The door is started in "
    "its own folder, which holds DOOR.CFG, quarv.cfg, QUARV.LST and SYSDAT2.DAT.";

const Item OPTIONS[] = {
    {"--line SPEC", "the caller's line, for the port the drop file names, as PC_COMn takes it: fd:N, stdio, "
                    "tcp:HOST:PORT, tcp-listen:HOST:PORT, tty:DEVICE, then ,telnet ,utf8 ,irq=N"},
    {"--drop FILE", "the drop file to read (a host path, wherever it is, or a DOS path) instead of the fixed "
                    "name in the drop-file folder"},
    {"--drive X=DIR", "drive X: is the host folder DIR, as PC_DRIVE_X"},
    {"--node N", "the node, when the drop file names none"},
    {"--check", "checks the set-up without a caller and prints each item, ok or the problem and its fix, "
                "and goes on after a problem; give it the options of the host's command line, and LOCAL or "
                "--drop with a copy of a drop file the host wrote (its placeholders for a line or a node may "
                "stay). Exit status 0 when the door would run, 1 when not, also when no protocol on offer "
                "can send"},
    {"--replay",
     "applies the journal to the tree: what doors on this machine could not write there while "
     "it could not be reached (download counts, caller-log lines, sysop messages), each once; for "
     "cron or a systemd timer on every machine of a shared tree. Exit status 0 when the journal is "
     "empty, 1 when entries are left (the tree still cannot be reached)"},
    {"-h, --help", "this text"},
    {"--version", "the door's name and version, and the package's version"},
};

const Item SETTINGS[] = {
    {"PC_DRIVE_A .. PC_DRIVE_Z", "the host folder a drive letter names (C: is / unless set)"},
    {"PC_COM1 .. PC_COM4", "the port's line: fd:N, stdio, tcp:HOST:PORT, tcp-listen:HOST:PORT, tty:DEVICE, "
                           "then ,telnet ,utf8 ,irq=N"},
    {"PC_CONSOLE", "tty draws the sysop's screen on the terminal, none runs headless"},
    {"PC_CLOCK_START", "the date and time at start, YYYY-MM-DD HH:MM:SS or HH:MM:SS"},
    {"PC_CLOCK_SCALE", "the clock's speed (60: a minute a second)"},
    {"PC_VIDEO", "the display adapter: vga, ega, cga or mda, optionally :MODE"},
    {"PC_DOS_VERSION", "the DOS version reported, MAJOR.MINOR"},
    {"PC_MULTITASKER", "none, desqview, windows, os2 or os2-2.0, joined with +"},
    {"QUARV_JOURNAL",
     "the journal folder, on this machine's own disk, of this user alone (default "
     "/var/spool/quarv for root, else $XDG_STATE_HOME/quarv or ~/.local/state/quarv); made when "
     "first needed. The next door started on the machine and quarv --replay apply it"},
    {"QUARV_SZ_OPTIONS", "more options for lrzsz's sz, which the protocol drivers run (-e escapes every "
                         "control character, for a host that rewrites line ends)"},
};

const Item FILES[] = {
    {"DOOR.CFG", "five lines: BBS type, drop-file folder, BBS name, sysop name, locked rate (0: none)"},
    {"quarv.cfg", "ten lines, by position: 1 unused; 2 the host's home directory with its closing "
                  "backslash (C:\\TRIBBS\\); 3 to 5 unused; 6 ttprot's CTS argument; 7 the protocol letter "
                  "(U lets the caller choose); 8 the selection limit (0: none); 9 Y logs the caller off "
                  "after the door; 10 Y takes the door's minutes from DOORS.TMP"},
    {"QUARV.LST", "the files on offer, one a line, at most 26: MAGICNAME DOSPATH description"},
    {"quarv.ans, quarv.bbs", "an intro screen, shown before the menu (quarv.ans to ANSI callers)"},
    {"SYSDAT2.DAT", "in the door's folder: the host's main directory, which holds SYSDAT1.DAT"},
    {"NODE.DAT", "in the door's folder: the node's record"},
    {"HOME\\NWORK\\extprot.mnu", "the host's external protocols, K,Menu text,SENDCMD,RECVCMD,batch,errcorr"},
    {"HOME\\NWORK\\callers.log", "the caller log the door writes to"},
    {"HOME\\NWORK\\DOORS.TMP", "the door record written back when the door ends"},
    {"HOME\\DISPLAY\\1.bbs", "the sysop messages callers leave"},
    {"QUARVn.TMP", "the download list of node n, in the door's folder while a transfer runs"},
    {"JOURNAL/*.qj",
     "in the QUARV_JOURNAL folder: what the tree could not take while it could not be reached, "
     "one entry a file, until it is applied"},
    {"FILE.qj",
     "beside the caller log, SYSDAT1.DAT and DISPLAY\\1.bbs while a replay of the journal is under "
     "way (or was cut short): which entries reached the file; removed once every one is settled"},
};

const Item EXITS[] = {
    {"0", "the door ended: the caller left, a time limit, a hang-up, the sysop's F9; --check: the door would "
          "run"},
    {"1", "the set-up is wrong (a file that cannot be read or written, a missing setting): the message names "
          "the file and the fix; --check: a problem was found"},
    {"2", "a bad option or setting, or a caller's line that cannot be had"},
};

const char MORE[] = "man quarv and README.md say more; docs/hosts.md (in share/doc/quarv when installed) "
                    "sets the door up under Synchronet, ENiGMA\xC2\xBD, Mystic, Envy and WWIV.";

// The paragraph as lines of at most `width` columns after `indent` blanks.
std::string wrap(const char* text, size_t indent, size_t width)
{
    std::string out, line;
    const char* p = text;
    auto flush = [&] {
        out += std::string(indent, ' ') + line + "\n";
        line.clear();
    };
    while (*p) {
        while (*p == ' ')
            p++;
        const char* e = p;
        while (*e && *e != ' ')
            e++;
        std::string word(p, e);
        p = e;
        if (word.empty())
            break;
        if (!line.empty() && indent + line.size() + 1 + word.size() > width)
            flush();
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        flush();
    return out;
}

// Terms in a two-column list: a long term gets a line of its own.
std::string list(const Item* items, size_t n)
{
    constexpr size_t COLUMN = 18;
    std::string out;
    for (size_t i = 0; i < n; i++) {
        std::string body = wrap(items[i].text, COLUMN, 78);
        std::string term = std::string("  ") + items[i].term;
        if (term.size() + 1 < COLUMN)
            out += term + body.substr(term.size());
        else
            out += term + "\n" + body;
    }
    return out;
}

// Text for man(7): backslashes doubled as \e, a line start that roff would
// take for a request kept as text, dashes as minus signs.
std::string roff(const char* text)
{
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == '\\')
            out += "\\e";
        else if (*p == '-')
            out += "\\-";
        else
            out += *p;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string manList(const char* title, const Item* items, size_t n, bool bold)
{
    std::string out = std::string(".SH ") + title + "\n";
    for (size_t i = 0; i < n; i++)
        out += std::string(".TP\n") + (bold ? ".B " : "") + roff(items[i].term) + "\n" + roff(items[i].text) +
               ".\n";
    return out;
}

template <size_t N> constexpr size_t count(const Item (&)[N])
{
    return N;
}

} // namespace

const char* packageVersion()
{
    return QUARV_VERSION;
}

std::string usageLines()
{
    std::string out;
    for (const char* s : SYNOPSIS)
        out += std::string(out.empty() ? "Usage: " : "       ") + s + "\n";
    return out;
}

std::string usageText()
{
    std::string settings = "Settings (environment):";
    for (size_t i = 0; i < count(SETTINGS); i++)
        settings += std::string(" ") + SETTINGS[i].term + (i + 1 < count(SETTINGS) ? "," : ".");
    return usageLines() + "\n" + wrap(DESCRIPTION, 0, 78) + "\nOptions, before DOOR.CFG:\n" +
           list(OPTIONS, count(OPTIONS)) + "\n" + wrap(settings.c_str(), 0, 78) + "\nExit status:\n" +
           list(EXITS, count(EXITS)) + "\n" + wrap(MORE, 0, 78);
}

std::string manPage()
{
    std::string out = std::string(".TH QUARV 1 \"\" \"quarv ") + packageVersion() + "\" \"User Commands\"\n" +
                      ".SH NAME\nquarv \\- the Quarv! file-request door for BBS hosts\n"
                      ".SH SYNOPSIS\n";
    for (const char* s : SYNOPSIS)
        out += ".B " + roff(s) + "\n.br\n";
    out += ".SH DESCRIPTION\n" + roff(DESCRIPTION) + "\n";
    out += manList("OPTIONS", OPTIONS, count(OPTIONS), true);
    out += ".PP\nOptions go before DOOR.CFG, as \\-\\-name VALUE or \\-\\-name=VALUE.\n";
    out += manList("ENVIRONMENT", SETTINGS, count(SETTINGS), true);
    out += manList("FILES", FILES, count(FILES), true);
    out += ".PP\nHOME is the home directory of quarv.cfg line 2; DOS paths resolve through the drives.\n";
    out += manList("EXIT STATUS", EXITS, count(EXITS), true);
    out += ".SH SEE ALSO\n.BR mkhost (1),\n.BR sz (1).\nThe guides README.md and docs/hosts.md in "
           "share/doc/quarv "
           "and a sample door folder in share/quarv/sample, under the prefix the door is installed in "
           "(/usr/local, "
           "or /usr for the Debian package). quarv \\-\\-check checks a set-up before the first caller.\n";
    return out;
}
