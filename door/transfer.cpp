// Transfers: the protocol menu and the host's extprot.mnu, the built-in
// drivers and their command lines, the download by magic name.
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "bbsdata/bbsdata.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/process.h"
#include "platform/dos/transfer.h"
#include "platform/machine/text.h"
#include "platform/pc.h"

namespace
{

// The menu file holds at most this many protocols; lines after them are
// not read.
constexpr int MAXPROT = int(sizeof hotstring) - 1;

// Exit status of the menu-file command getprot ran for this transfer: a
// command that failed sent nothing, so it must not count as a download.
int menustatus = 0;

// The last sendfile ran a program (a built-in driver: `bydriver`), whose
// outcome the platform holds until tally has told it.
bool ran = false, bydriver = false;

char upper(int c)
{
    return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// The next line of the menu file into protstring, its line break dropped
// (a last line without one counts as a line too). A longer line keeps what
// fits; its rest is dropped, never read as a line of its own. False at the
// end of the file.
bool protline()
{
    size_t n = 0;
    int c;
    bool any = false;
    while ((c = getc_unlocked(protfile)) != EOF) { // one thread: no lock a byte
        any = true;
        if (c == '\n')
            break;
        if (n + 1 < sizeof protstring)
            protstring[n++] = char(c);
    }
    protstring[n] = 0;
    return any;
}

// Copies protstring from `at` up to the next comma into `field`; the
// position after the comma, or -1 when there is none. `fits` turns false
// when the field is longer than its array.
int field(int at, char* out, size_t size, bool& fits)
{
    size_t n = 0;
    for (; protstring[at] && protstring[at] != ','; at++) {
        if (n + 1 < size)
            out[n++] = protstring[at];
        else
            fits = false;
    }
    out[n] = 0;
    return protstring[at] == ',' ? at + 1 : -1;
}

// A sysop who has sz escape every control character (-e, --escape or a
// cluster such as -8e in QUARV_SZ_OPTIONS) runs the door on a line that
// does not carry them as they are, such as a host that turns every LF into
// CR LF. Of the built-in protocols only Zmodem escapes them: the others
// would fail every time, so they are not offered. The one setting that
// lets Zmodem through such a host is the one that takes them off the menu.
bool escapesonly()
{
    const char* v = std::getenv("QUARV_SZ_OPTIONS");
    if (!v)
        return false;
    for (const char* p = v; *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            p++;
        const char* w = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n')
            p++;
        size_t n = size_t(p - w);
        if (n == 8 && std::strncmp(w, "--escape", 8) == 0)
            return true;
        if (n < 2 || w[0] != '-' || w[1] == '-')
            continue;
        // Short options up to the first that takes a value (-w1024).
        for (size_t i = 1; i < n && ((w[i] >= 'a' && w[i] <= 'z') || (w[i] >= 'A' && w[i] <= 'Z')); i++) {
            if (w[i] == 'e')
                return true;
            if (std::strchr("wlLt", w[i]))
                break;
        }
    }
    return false;
}

bool builtinshown(char letter)
{
    if (escapesonly() && letter != 'Z')
        return false;
    return std::strchr(hotstring, letter) == nullptr;
}

bool accepted(int key)
{
    if (key > 255)
        return false;
    char k = upper(key);
    if (escapesonly() && k != 'Z')
        return k != 0 && std::strchr(hotstring, k) != nullptr;
    if (k == 'X' || k == 'K' || k == 'Y' || k == 'Z' || k == 'H')
        return true;
    if (k == 'G' && TDErrorCorrecting)
        return true;
    return k != 0 && std::strchr(hotstring, k) != nullptr;
}

// The built-in protocols by their letters, for the sysop's log.
const char* protocolof(char letter)
{
    switch (letter) {
    case 'Z': return "Zmodem";
    case 'X': return "Xmodem";
    case 'K': return "Xmodem-1K";
    case 'Y': return "Ymodem";
    case 'G': return "Ymodem-G";
    case 'D': return "Zmodem (dsz)";
    case 'S': return "Zmodem (gsz)";
    case 'H': return "HS/Link";
    default: return "?";
    }
}

// Runs a built-in driver: its exit status, -1 when it cannot be run.
int run(const char* prog, const char* a1, const char* a2, const char* a3, const char* a4, const char* a5)
{
    const char* argv[] = {prog, a1, a2, a3, a4, a5, nullptr};
    downloadbegin(false, protocolof(extprot));
    TDHandOverLine();
    ran = bydriver = true;
    return dos_spawnvp(prog, argv);
}

// The host's menu file into protfile; false when it cannot be opened.
bool openmenu()
{
    textcpy(protdir, homedir);
    textcat(protdir, "\\");
    textcat(protdir, "nwork\\extprot.mnu");
    protfile = dos_fopen(protdir, "r");
    return protfile != nullptr;
}

// Runs the command of the first menu line whose hot key is extprot, read
// from protfile's current position: the line is logged, alreadysent set.
void menurun()
{
    for (int n = 0; n < MAXPROT && protline(); n++) {
        if (upper(uint8_t(protstring[0])) != extprot)
            continue;
        hotkey = protstring[0];
        lineparse();
        if (!protok)
            continue;
        logline("    Selected Protocol: %s\n", prottext);
        // The list path reaches the command as one word whatever it holds.
        char quoted[4 * sizeof fullpath + 4];
        if (!dos_shell_quote(fullpath, quoted))
            return;
        std::snprintf(portparm, sizeof portparm, "%s %d %ld %s", sendbat, TDSerialPort, long(TDBaudRate),
                      quoted);
        downloadbegin(true, prottext);
        TDHandOverLine();
        ran = true;
        menustatus = dos_system(portparm);
        alreadysent = 1;
        return;
    }
}

bool builtin(char letter)
{
    return std::strchr("ZXKYDSH", letter) != nullptr || (letter == 'G' && TDErrorCorrecting);
}

} // namespace

void lineparse()
{
    bool fits = true, textfits = true, recfits = true;
    protok = 0;
    prottext[0] = sendbat[0] = recbat[0] = 0;
    isbatch = iserrcorr = 0;
    if (std::strlen(protstring) < 2)
        return;
    int at = field(2, prottext, sizeof prottext, textfits);
    if (at < 0)
        return;
    at = field(at, sendbat, sizeof sendbat, fits);
    if (at < 0)
        return;
    at = field(at, recbat, sizeof recbat, recfits);
    if (at < 0)
        return;
    isbatch = protstring[at];
    if (isbatch && protstring[at + 1])
        iserrcorr = protstring[at + 2];
    // A command cut to its width would run another program.
    protok = int16_t(fits && sendbat[0] != 0);
}

void getprot()
{
    openmenu();

    hotstring[0] = 0;
    if (protfile) {
        for (int n = 0; n < MAXPROT && protline(); n++) {
            lineparse();
            if (!protok)
                continue;
            char k[2] = {upper(uint8_t(protstring[0])), 0};
            textcat(hotstring, k);
        }
    }

    TDClrScr();
    header();
    TDSetColor(11, 0);
    TDPrintf("\n");
    if (builtinshown('X'))
        TDPrintf("\t\t\t<X> Xmodem\n");
    if (builtinshown('K'))
        TDPrintf("\t\t\t<K> Xmodem-1K\n");
    if (builtinshown('Y'))
        TDPrintf("\t\t\t<Y> Ymodem\n");
    if (builtinshown('G') && TDErrorCorrecting)
        TDPrintf("\t\t\t<G> Ymodem-G\n");
    if (builtinshown('Z'))
        TDPrintf("\t\t\t<Z> Zmodem\n");

    if (protfile) {
        std::rewind(protfile);
        for (int n = 0; n < MAXPROT && protline(); n++) {
            hotkey = protstring[0];
            lineparse();
            if (protok && (iserrcorr == 'N' || (iserrcorr == 'Y' && TDErrorCorrecting)))
                TDPrintf("\t\t\t<%c> %s\n", hotkey, prottext);
        }
        std::rewind(protfile);
    }
    TDPrintf("\n\t\t    Please select a protocol: \xB2\b");

    int key;
    do
        key = TDGetch();
    while (!accepted(key));
    extprot = upper(key);
    TDPrintf("%c", extprot);

    if (protfile)
        menurun();
    TDPause(2000);
    if (protfile)
        std::fclose(protfile);
    protfile = nullptr;
}

void sendfile()
{
    // A local session has no caller's line to send anything down.
    if (TDBaudRate == 0) {
        TDGotoXY(17, 23);
        TDPrintf("Transfers need a remote caller.");
        logline("    Transfer not available: a local session has no caller's line\n");
        doorlog(LOG_WARNING, "not-available", logfield("reason", "a local session has no caller's line"));
        TDPause(2000);
        success = -1;
        return;
    }

    char list[sizeof fullpath + 1];
    textcpy(list, "@");
    textcat(list, fullpath);

    ran = bydriver = false;
    if (extprot == 'U') {
        userselect = 1;
        getprot();
    }
    if (alreadysent == 1) {
        success = int16_t(menustatus);
        return;
    }

    // A driver the set-up check found missing: the caller is told, the log
    // says why, and nothing is counted.
    if (builtin(extprot)) {
        std::string why = driverproblem(extprot);
        if (!why.empty()) {
            TDPrintf("\n\n\t\t    That transfer is not available; the sysop has been told.");
            logline("    Transfer not available: %s\n", why.substr(0, why.find(':')).c_str());
            doorlog(LOG_WARNING, "not-available", logfield("reason", why));
            TDPause(2000);
            success = -1;
            return;
        }
    }

    const char* f = ismagic ? filename[cnt] : list;
    const char* s = ismagic                                  ? filename[cnt]
                    : letters[0] >= 'A' && letters[0] <= 'Z' ? filename[letters[0] - 'A']
                                                             : "";
    switch (extprot) {
    case 'Z': success = int16_t(run("ttprot", port, baud, cts, "ZU", f)); break;
    case 'X': success = int16_t(run("ttprot", port, baud, cts, "XU", s)); break;
    case 'K': success = int16_t(run("ttprot", port, baud, cts, "1U", s)); break;
    case 'Y': success = int16_t(run("ttprot", port, baud, cts, "YU", f)); break;
    case 'G':
        if (TDErrorCorrecting) {
            success = int16_t(run("ttprot", port, baud, cts, "GU", f));
            break;
        }
        success = -1;
        break;
    case 'D': success = int16_t(run("dsz", port, "sz", "-m", f, nullptr)); break;
    case 'S': success = int16_t(run("gsz", port, "sz", "-m", f, nullptr)); break;
    case 'H': success = int16_t(run("hslink", "-NU", hsport, f, nullptr, nullptr)); break;
    // A letter that names no driver sent nothing: a failed transfer.
    default: success = -1; break;
    }
}

// A download counts when, and only when, the caller has the whole file:
// the receiver confirmed it as the relay saw the protocol go by. Only what
// the relay could not follow (a protocol it does not know) is taken on the
// program's word, its exit status.
void tally(const char* const* files, int n)
{
    bool got[26] = {};
    n = n < 26 ? n : 26;
    if (ran)
        pc::transferReceived(files, size_t(n), got);
    // A built-in driver says a file changed while it was sent: what the
    // caller holds may be neither the old file nor the new.
    if (ran && bydriver && pc::lastTransfer().status == pc::DRIVER_FILE_CHANGED)
        for (int i = 0; i < n; i++)
            got[i] = false;
    // A program the system would not start (no descriptor or process
    // left): the sysop and the log are told why, not just that it failed.
    if (ran && pc::lastTransfer().end == pc::TransferEnd::NotStarted && pc::lastTransfer().error) {
        std::string what =
            bydriver ? std::string("the protocol driver for ") + extprot : "extprot.mnu's command";
        std::string why = what + " could not be run: " + std::strerror(pc::lastTransfer().error);
        logline("    Transfer not started: %s\n", why.c_str());
        dos_warn(("Quarv!: a transfer was not started (" + why + ").\n").c_str());
    }
    bool all = true;
    for (int i = 0; i < 26; i++) {
        gotfile[i] = int16_t(i < n && got[i]);
        all = all && (i >= n || got[i]);
    }
    if (all && n > 0)
        success = 0;
    else if (success == 0)
        success = 1;
    ran = bydriver = false; // told once
}

void magic_dl()
{
    ismagic = 1;
    const char* name = letters + 1;
    int entries = maxletter - 'A';
    for (cnt = 0; cnt < entries; cnt++)
        if (strcasecmp(name, magic[cnt]) == 0)
            break;
    if (cnt == entries) {
        TDGotoXY(17, 23);
        TDPrintf("%s not found!", name);
        TDPause(2000);
        // Nothing was sent: the next transfer is no magic one.
        ismagic = 0;
        return;
    }

    if (isunavailable(filename[cnt])) {
        TDGotoXY(17, 23);
        TDPrintf("%s is not available!", name);
        logline("    Not available: %s\n", filename[cnt]);
        doorlog(LOG_WARNING, "not-available",
                logfield("file", filename[cnt]) + logfield("reason", "the file is not there"));
        TDPause(2000);
        ismagic = 0;
        return;
    }

    bool queued = dllist && std::fprintf(dllist, "%s\n", filename[cnt]) >= 0;
    int error = !dllist ? listerrno : queued ? 0 : errno;
    if (dllist && std::fclose(dllist) != 0 && queued) {
        queued = false;
        error = errno;
    }
    dllist = nullptr;
    if (listready(queued, error))
        sendfile();
    else
        success = -1;
    const char* file = filename[cnt];
    tally(&file, 1);
    downloadend(&file, 1);

    if (success == 0) {
        logline("    File downloaded: %s\n", filename[cnt]);
        countdownloads(1);
        loop = 1;
        return;
    }
    logline("    File download unsuccessful\n");
    alreadysent = 0;
    ismagic = 0;
    // A failed menu-file line asks for a protocol again, as its command is
    // run only from the protocol menu; a built-in driver is used again.
    if (userselect && !builtin(extprot))
        extprot = 'U';
}
