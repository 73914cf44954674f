// The manual's text in one place: the options, settings, files and exit
// statuses, each a term and a paragraph. --help wraps the paragraphs for a
// terminal; the man page hands them to man's own filling.
#include "door/manual.h"

#include <cstddef>

namespace
{

// Turns one set of texts into two forms, the --help screen and the man page. usageText lays the
// tables out through list and wrap; manPage escapes them through roff and manList. The texts are
// therefore stored plain, without roff markup. An Item's text ends without a full stop, since the
// man page adds one, while the paragraphs that stand alone carry their own punctuation. A row
// added to a table is picked up by count, except that the help screen takes just the first two
// rows of WHO.
struct Item {
    const char* term;
    const char* text;
};

const char* const SYNOPSIS[] = {
    "quarv [OPTIONS] DOOR.CFG [LOCAL | IRQ]",
    "quarv --check [OPTIONS] DOOR.CFG [LOCAL | IRQ]",
    "quarv --replay",
    "quarv who [--watch] [--json] [OPTIONS] [FOLDER | DOOR.CFG]...",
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

// --help prints just the terms of these, run together in one sentence; the texts reach the man
// page alone.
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
    {"QUARV_LOG",
     "the door's own log (LOG below): a file, made when missing, or a folder to hold quarv.log; a "
     "relative path is taken from the door's folder. Default quarv.log in the door's folder. quarv --check "
     "says whether it can be written"},
    {"QUARV_SZ_OPTIONS", "more options for lrzsz's sz, which the protocol drivers run (-e escapes every "
                         "control character, for a host that rewrites line ends)"},
};

// For the man page only. HOME in a term is explained by the sentence manPage adds after the list.
// A doubled backslash here is a single one in the text, which roff then escapes for man.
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
    {"QUARVn.WHO", "in the door's folder while node n's door runs: what it is doing, for quarv who"},
    {"quarv.log", "in the door's folder (or where QUARV_LOG says): the door's own log"},
    {"JOURNAL/*.qj",
     "in the QUARV_JOURNAL folder: what the tree could not take while it could not be reached, "
     "one entry a file, until it is applied"},
    {"FILE.qj",
     "beside the caller log, SYSDAT1.DAT and DISPLAY\\1.bbs while a replay of the journal is under "
     "way (or was cut short): which entries reached the file; removed once every one is settled"},
};

// Both forms print this table whole; the statuses of --replay stand with that option instead.
const Item EXITS[] = {
    {"0", "the door ended: the caller left, a time limit, a hang-up, the sysop's F9; --check: the door would "
          "run"},
    {"1", "the set-up is wrong (a file that cannot be read or written, a missing setting): the message names "
          "the file and the fix; --check: a problem was found"},
    {"2", "a bad option or setting, or a caller's line that cannot be had"},
};

// The order counts: usageText prints the first two rows, so --watch and --json must stay on top,
// while manPage prints them all.
const Item WHO[] = {
    {"--watch", "shows the table again every second, as watch(1) does, until Ctrl-C"},
    {"--json", "one JSON object a line for each node, for scripts and web pages: node, caller, since, left, "
               "doing, and for a download file, bytes, size, rate (bytes a second) and eta (seconds; -1 when "
               "not known); host, pid and state (\"in use\" or \"ended without clean-up\")"},
    {"FOLDER, DOOR.CFG",
     "the door's folder, or its DOOR.CFG (a host path, or a DOS path through --drive); several for nodes "
     "with a folder each; without one, the folder it is run in. The door's options (--drive, --drop, "
     "--line, --node) are taken, so that the host's command line can be given with who before it"},
};

const char WHO_TEXT[] =
    "quarv who lists every node in use on the tree: node, caller, on since, minutes left, the machine that "
    "runs it and what the caller is doing: intro (the intro screen), menu, descriptions, message, chat, "
    "shell, or a download with its file, bytes of bytes, rate and time left to go. Each door keeps its "
    "node's state in QUARVn.WHO in the door's folder, written whole at each change (during a transfer once "
    "a second at most) and removed when the door ends, so nodes on every machine that shares the folder "
    "are listed. A node whose door died without removing it (its download list no longer locked) is shown "
    "as ended without clean-up, and its file is removed. quarv who takes no lock a door waits for.";

// Takes the place of WHO_TEXT on the help screen, and ends in a colon because the first rows of
// WHO follow it.
const char WHO_SHORT[] = "quarv who lists the nodes in use on every machine sharing the door's folder; "
                         "the door logs each call's events in quarv.log (man quarv, QUARV WHO and LOG):";

const char LOG_TEXT[] =
    "The door keeps a log of its own beside the host's caller log, whose lines stay as the host writes "
    "them: one line an event, written whole under the file's lock, also by nodes on other machines, into "
    "the journal while the tree cannot be reached (see --replay). Each line is the date and time, the "
    "node, the caller's name in double quotes, the event and its fields as name=value; a value with a "
    "blank, a quote or a control character is in double quotes, inside which \\\" is a quote, \\\\ a "
    "backslash and \\xNN a byte. So grep finds a node's or a caller's lines and awk reads the fields, "
    "e.g. 2027-01-03 09:19:34 node 1 \"Jane Caller\" start host=bbs1 bbs=\"Quarv BBS\" "
    "drop=/srv/bbs/node1/door.sys line=\"COM1 --line fd:3\" rate=38400 minutes=60 pid=4711. The same "
    "lines, without the time, go to the system log (tag quarv).";

// The terms are the event names handed to doorlog and the texts list their fields, so a new event
// or field needs its entry here. Reasons such as "the receiver skipped the file" repeat the
// wording in whyfailed and have to follow it.
const Item EVENTS[] = {
    {"start", "host (the machine), bbs, drop (the drop file), line (the port and how the host handed it "
              "over), rate, minutes (the caller's time), pid"},
    {"setup-warning",
     "text: a problem the set-up check found that the door runs with, as quarv --check says it"},
    {"refused", "text: the set-up problem the call was refused for"},
    {"download-begin", "file, bytes, protocol: one line a file the transfer offers"},
    {"download-end",
     "file, sent (bytes that went towards the caller), confirmed (what the receiver said it holds), of "
     "(the size), seconds, rate (bytes a second), protocol, result (ok or failed) and reason: completed, "
     "the caller hung up, the receiver cancelled, the receiver skipped the file, the caller's time ran out, "
     "the line stalled, the transfer program could not start or failed, the file changed while it was sent"},
    {"not-available", "file or reason: what the caller picked could not be sent"},
    {"message-stored, message-not-stored", "from, and why it was not stored"},
    {"chat-begin, chat-end, shell-begin, shell-end", "the sysop's chat and drop to the shell"},
    {"time", "left: the sysop took or gave minutes"},
    {"host-file-error", "text: the host file that failed, and why"},
    {"end",
     "reason (normal, hang-up signal, carrier lost, time limit, inactivity, XOFF limit, the caller stopped "
     "reading, the sysop ended it, set-up refused, host file error) and minutes (in the door)"},
};

const char ROTATE_TEXT[] =
    "The door opens the log for each line and closes it again, so logrotate needs neither copytruncate "
    "nor a signal: a log rotated away is made anew by the next line. For example, in "
    "/etc/logrotate.d/quarv:";

// Kept as separate lines because manPage prints them unfilled; the blanks at the start are the
// sample's own indentation.
const char* const ROTATE[] = {
    "/srv/bbs/doors/quarv/quarv.log {",
    "    weekly",
    "    rotate 8",
    "    compress",
    "    delaycompress",
    "    missingok",
    "    notifempty",
    "}",
};

// For --help only. The two escaped bytes are the UTF-8 form of the one-half sign; wrap counts
// bytes, so it reckons the sign as two columns.
const char MORE[] = "man quarv and README.md say more; docs/hosts.md (in share/doc/quarv when installed) "
                    "sets the door up under Synchronet, ENiGMA\xC2\xBD, Mystic, Envy and WWIV.";

// The paragraph as lines of at most `width` columns after `indent` blanks.
std::string wrap(const char* text, size_t indent, size_t width)
{
    // Fills greedily: words join the current line until the next one would pass width, which
    // includes the indent. Every finished line ends with a line feed, and a text without words
    // gives an empty string.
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
        // Blanks at the end of the text leave no word; going on would add a stray blank to the
        // last line.
        if (word.empty())
            break;
        // The 1 is the blank between words. With indent 18 and width 78, a line of 50 characters
        // still takes a word of 9 (18 + 50 + 1 + 9 = 78), while one of 10 starts a new line. A
        // word too long for any line stands alone, uncut, as an empty line is never flushed.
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
        // A term shares the first line when at least two blanks remain before the text, so it may
        // have 14 characters after its own two blanks. It replaces as many of the body's leading
        // blanks as it is long: --check fills 9 columns and leaves 9 of the 18. Each row needs a
        // text, because substr would throw on an empty body.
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
    // Only the first character is tested, as each text goes out as one line with no line feed
    // inside. \& has no width, so .qj becomes \&.qj and still prints as .qj.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

// Writes the two lines that .TP expects, the term as the tag and the text as the indented
// paragraph, so neither may contain a line feed.
std::string manList(const char* title, const Item* items, size_t n, bool bold)
{
    std::string out = std::string(".SH ") + title + "\n";
    for (size_t i = 0; i < n; i++)
        out += std::string(".TP\n") + (bold ? ".B " : "") + roff(items[i].term) + "\n" + roff(items[i].text) +
               ".\n";
    return out;
}

// The number of rows comes from the array's type at compile time; a pointer does not match, so a
// table that has lost its size is refused by the compiler.
template <size_t N> constexpr size_t count(const Item (&)[N])
{
    return N;
}

} // namespace

const char* packageVersion()
{
    return QUARV_VERSION;
}

// The first form follows the word Usage, the others seven blanks of the same width, so that they
// line up; an empty out marks the first.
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
    // The terms become one sentence for wrap to break: a comma after each but the last, which gets
    // the full stop.
    for (size_t i = 0; i < count(SETTINGS); i++)
        settings += std::string(" ") + SETTINGS[i].term + (i + 1 < count(SETTINGS) ? "," : ".");
    // wrap and list end their output with a line feed, so each further one leaves an empty line
    // between sections.
    return usageLines() + "\n" + wrap(DESCRIPTION, 0, 78) + "\nOptions, before DOOR.CFG:\n" +
           list(OPTIONS, count(OPTIONS)) + "\n" + wrap(WHO_SHORT, 0, 78) + list(WHO, 2) + "\n" +
           wrap(settings.c_str(), 0, 78) + "\nExit status:\n" + list(EXITS, count(EXITS)) + "\n" +
           wrap(MORE, 0, 78);
}

// Text from the tables goes through roff, while the sentences written out here are roff source
// already and carry their own escapes, as \- for a dash. A sentence added here has to be escaped
// by hand.
std::string manPage()
{
    std::string out = std::string(".TH QUARV 1 \"\" \"quarv ") + packageVersion() + "\" \"User Commands\"\n" +
                      ".SH NAME\nquarv \\- the Quarv! file-request door for BBS hosts\n"
                      ".SH SYNOPSIS\n";
    // Without .br man would fill the forms into one paragraph.
    for (const char* s : SYNOPSIS)
        out += ".B " + roff(s) + "\n.br\n";
    out += ".SH DESCRIPTION\n" + roff(DESCRIPTION) + "\n";
    out += manList("OPTIONS", OPTIONS, count(OPTIONS), true);
    // .PP ends the indentation of the list above, so the sentence starts at the margin again.
    out += ".PP\nOptions go before DOOR.CFG, as \\-\\-name VALUE or \\-\\-name=VALUE.\n";
    out += manList("ENVIRONMENT", SETTINGS, count(SETTINGS), true);
    out += manList("FILES", FILES, count(FILES), true);
    out += ".PP\nHOME is the home directory of quarv.cfg line 2; DOS paths resolve through the drives.\n";
    out += ".SH QUARV WHO\n" + roff(WHO_TEXT) + "\n";
    // Written out here because manList would open a new section with its own .SH, and this list
    // belongs under the heading already given.
    for (size_t i = 0; i < count(WHO); i++)
        out += std::string(".TP\n.B ") + roff(WHO[i].term) + "\n" + roff(WHO[i].text) + ".\n";
    out += ".SH LOG\n" + roff(LOG_TEXT) + "\n.PP\nThe events and their fields:\n";
    for (size_t i = 0; i < count(EVENTS); i++)
        out += std::string(".TP\n.B ") + roff(EVENTS[i].term) + "\n" + roff(EVENTS[i].text) + ".\n";
    // .nf turns filling off, so the sample keeps its line breaks; .fi after the loop has to turn
    // it on again for the sections that follow.
    out += ".PP\n" + roff(ROTATE_TEXT) + "\n.PP\n.nf\n";
    for (const char* line : ROTATE)
        out += roff(line) + "\n";
    out += ".fi\n";
    out += manList("EXIT STATUS", EXITS, count(EXITS), true);
    out += ".SH SEE ALSO\n.BR mkhost (1),\n.BR sz (1).\nThe guides README.md and docs/hosts.md in "
           "share/doc/quarv "
           "and a sample door folder in share/quarv/sample, under the prefix the door is installed in "
           "(/usr/local, "
           "or /usr for the Debian package). quarv \\-\\-check checks a set-up before the first caller.\n";
    return out;
}
