// The menu loop: the file list as a lettered menu, the selection and its
// dispatch, the lettered download, the idle limit and the closing.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbsdata/bbsdata.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"
#include "platform/pc.h"
#include "serial/comm.h"

int listerrno = 0;

namespace
{

bool blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A word of the list as "%s" reads one: blanks and line breaks before it
// skipped (and counted in `line`). 0 at the end of the file, -1 on a read
// error. The word is read whole; `s` keeps its first LISTKEEP characters,
// `fits` is false when it was longer than `room` or holds a NUL (`nul`),
// where its text would end early.
int listword(FILE* f, std::string& s, size_t room, bool& fits, bool& nul, int& line)
{
    // The door has one thread: its lists are read a byte at a time without
    // taking the stream's lock for each.
    int c;
    while ((c = getc_unlocked(f)) != EOF && blank(c))
        line += c == '\n';
    if (c == EOF)
        return std::ferror(f) ? -1 : 0;
    s.clear();
    size_t n = 0;
    fits = true;
    nul = false;
    do {
        if (c == 0)
            nul = true;
        if (++n > room)
            fits = false;
        if (s.size() < LISTKEEP)
            s += char(c);
    } while ((c = getc_unlocked(f)) != EOF && !blank(c));
    if (c != EOF)
        std::ungetc(c, f);
    else if (std::ferror(f))
        return -1;
    fits = fits && !nul;
    return 1;
}

// The description: the rest of the line with room for 60 characters and its
// line break, the last character read dropped. A longer line keeps its first
// 59 characters (`cut`); the rest is dropped with it rather than read as an
// entry. 0 when the end of the file came first, -1 on a read error.
int listdesc(FILE* f, std::string& s, bool& cut, int& line)
{
    char buf[61];
    size_t n = 0;
    int c = 0;
    cut = false;
    while (n < 60 && (c = getc_unlocked(f)) != EOF) {
        buf[n++] = char(c);
        if (c == '\n')
            break;
    }
    if (c == EOF)
        return std::ferror(f) ? -1 : 0;
    line++;
    if (n == 60 && buf[59] != '\n') {
        cut = true;
        while ((c = getc_unlocked(f)) != EOF && c != '\n') {
        }
        if (c == EOF)
            return std::ferror(f) ? -1 : 0;
    }
    s.assign(buf, n - 1);
    // The row keeps what a NUL leaves of it, as a C string would.
    s.resize(std::strlen(s.c_str()));
    return 1;
}

void showentry(int i)
{
    if (TDAnsiColor) {
        if (i < 13)
            TDGotoXY(15, 5 + i);
        else
            TDGotoXY(45, i - 8);
        TDSetColor(14, 0);
        TDPrintf("%c)", 'A' + i);
        TDSetColor(3, 0);
        TDPrintf("  %s", magic[i]);
    } else if (i % 2) {
        TDPrintf("\t\t%c)  %-21s\n", 'A' + i, magic[i]);
    } else {
        TDPrintf("\t%c)  %-21s", 'A' + i, magic[i]);
    }
}

// Reads QUARV.LST into the tables and shows each entry taken: as many as
// the menu offers, and no line more. An entry that does not fit its rows is
// not offered (the set-up check names it); a read error is the host's.
void readlist()
{
    count = 0;
    std::rewind(filelist);
    int line = 1;
    ListEntry e;
    while (count < 26) {
        int r = listentry(filelist, e, line);
        if (r < 0) {
            fsnotefailure(filelist, errno);
            TBFileError("Disk read error: QUARV.LST");
            return;
        }
        if (r == 0)
            break;
        if (!e.unfit.empty())
            continue;
        textcpy(magic[count], e.magic.c_str());
        textcpy(filename[count], e.path.c_str());
        textcpy(desc[count], e.desc.c_str());
        showentry(count);
        count++;
    }
}

bool listed(char c)
{
    return c >= 'A' && c < maxletter;
}

// How many characters of the selection are examined.
int examined()
{
    int n = int(std::strlen(letters));
    if (maxdl != 0 && maxdl < n)
        n = maxdl < 0 ? 0 : maxdl;
    return n;
}

// A file on the menu that is not there (the set-up check named it at
// start-up) stays on the menu: a caller who picks it is told, and the rest of
// the selection goes on without it.
void dropunavailable()
{
    int n = examined(), out = 0;
    bool told = false;
    for (int i = 0; i < n; i++) {
        char c = letters[i];
        if (listed(c) && isunavailable(filename[c - 'A'])) {
            TDGotoXY(17, 23);
            TDPrintf("%s is not available!", magic[c - 'A']);
            logline("    Not available: %s\n", filename[c - 'A']);
            doorlog(LOG_WARNING, "not-available",
                    logfield("file", filename[c - 'A']) + logfield("reason", "the file is not there"));
            told = true;
            continue;
        }
        letters[out++] = c;
    }
    letters[out] = 0;
    if (told)
        TDPause(2000);
}

} // namespace

int offerlist(const char** files, bool menu)
{
    if (ismagic) {
        files[0] = filename[cnt];
        return 1;
    }
    // A single-file protocol sends the first letter's file only.
    bool single = !menu && (extprot == 'X' || extprot == 'K');
    int n = examined(), offers = 0;
    for (int i = 0; i < n && offers < 26 && !(single && offers == 1); i++)
        if (listed(letters[i]))
            files[offers++] = filename[letters[i] - 'A'];
    return offers;
}

int listentry(FILE* f, ListEntry& e, int& line)
{
    bool magicfits, pathfits, magicnul, pathnul;
    int r;
    e.unfit.clear();
    if ((r = listword(f, e.magic, sizeof magic[0] - 1, magicfits, magicnul, line)) <= 0)
        return r;
    e.line = line;
    if ((r = listword(f, e.path, sizeof filename[0] - 1, pathfits, pathnul, line)) <= 0)
        return r;
    int c = std::getc(f); // the separator after the path
    if (c == EOF && std::ferror(f))
        return -1;
    line += c == '\n';
    if ((r = listdesc(f, e.desc, e.cut, line)) <= 0)
        return r;
    if (magicnul)
        e.unfit = "its magic name holds a NUL byte";
    else if (!magicfits)
        e.unfit = "its magic name is longer than " + std::to_string(sizeof magic[0] - 1) + " characters";
    else if (pathnul)
        e.unfit = "its path holds a NUL byte";
    else if (!pathfits) // a cut path would name another file
        e.unfit = "its path is longer than " + std::to_string(sizeof filename[0] - 1) + " characters";
    return 1;
}

void stripcontrol(char* s)
{
    char* out = s;
    for (; *s; s++) {
        if (uint8_t(*s) < 0x20 || uint8_t(*s) == 0x7F)
            continue;
        // '@' starts the host's display codes (@CLS@, @MORE@, @X0E...):
        // the caller's one reads as the ordinal sign beside it instead.
        *out++ = *s == '@' ? '\xA6' : *s;
    }
    *out = 0;
}

void upcase(char* s)
{
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z')
            *s = char(*s - 'a' + 'A');
}

void header()
{
    TDSetColor(12, 0);
    TDPrintf(
        "                                   Quarv!\n                           The File Transfer Door\n");
    TDSetColor(2, 0);
    TDPrintf("            %s\n", QUARV_NOTICE);
    TDSetColor(8, 0);
    char rule[12 + 15 + 23 + 15 + 2];
    std::memset(rule, ' ', 12);
    std::memset(rule + 12, 0xC4, 15);
    std::memset(rule + 27, 0xCD, 23);
    std::memset(rule + 50, 0xC4, 15);
    rule[65] = '\n';
    rule[66] = 0;
    TDPrintf("%s", rule);
}

void idle_exit()
{
    TDEnding(TDEnd::Inactivity);
    dos_gettime(&t);
    logline("    Quarv! door closed at %02d:%02d:%02d\n", t.ti_hour, t.ti_min, t.ti_sec);
    // The download list's claim stays for the exit work, which removes the
    // list; the library closes what is left after it.
    for (FILE** f : {&dllist, &filelist, &protfile}) {
        if (*f)
            std::fclose(*f);
        *f = nullptr;
    }
    std::exit(0);
}

void waitlimits()
{
    if (TDTimeOn() > timer + 3)
        idle_exit();
    // The wait sees a hang-up too, not only the next TDGetch.
    if (TDCallerGone())
        TDEndCallerGone();
}

void keywait()
{
    timer = int16_t(TDTimeOn());
    for (;;) {
        waitlimits();
        if (TDKeyPressed() == 1)
            return;
    }
}

void closing()
{
    TDEnding(TDEnd::Normal);
    TDSetColor(13, 0);
    TDGotoXY(1, 23);
    if (logoff == 'Y' || logoff == 'y')
        TDPrintf("    Thanks for using %s's Quarv! door.  Call again soon!", TDBBSName);
    else
        TDPrintf("                  Returning to %s", TDBBSName);
    TDPause(2000);
    dos_gettime(&t);
    logline("    Quarv! door closed at %02d:%02d:%02d\n", t.ti_hour, t.ti_min, t.ti_sec);
    if (dllist)
        std::fclose(dllist);
    dllist = nullptr;
    listremove();
    TDClrScr();
    std::exit(0);
}

bool listready(bool queued, int error)
{
    // The driver reads the list by its name: that must still be the list.
    if (queued && listintact())
        return true;
    if (queued)
        error = 0;
    std::string why = listwhy(error);
    if (fsunreachable(error ? error : listclaimerror()))
        hostfailure("Disk write error: %s", why.c_str());
    TDGotoXY(17, 23);
    TDPrintf("Sorry, the download list could not be written.");
    logline("    Download list not written: %s\n", why.c_str());
    TDPause(2000);
    return false;
}

void selectscan()
{
    dropunavailable();
    bool queued = dllist != nullptr;
    int error = dllist ? 0 : listerrno;
    int n = examined();
    for (count = 0; count < n; count++)
        if (listed(letters[count]) && dllist && queued &&
            std::fprintf(dllist, "%s\n", filename[letters[count] - 'A']) < 0) {
            queued = false;
            error = errno;
        }
    if (dllist && std::fclose(dllist) != 0 && queued) {
        queued = false;
        error = errno;
    }
    dllist = nullptr;
    if (count == 0 || !listed(letters[0]))
        return;
    if (listready(queued, error))
        sendfile();
    else
        success = -1;

    // What the transfer offered; of it, exactly the files the caller has
    // are logged and counted.
    const char* offered[26];
    int offers = offerlist(offered, alreadysent);
    tally(offered, offers);
    downloadend(offered, offers);
    int sent = 0;
    for (int k = 0; k < offers; k++) {
        if (!gotfile[k])
            continue;
        char path[sizeof filename[0]];
        textcpy(path, offered[k]);
        upcase(path);
        logline("    Downloaded file: %s\n", path);
        sent++;
    }
    if (sent > 0)
        countdownloads(sent);
    if (success != 0) {
        logline("    File download unsuccessful\n");
        alreadysent = 0;
        if (userselect)
            extprot = 'U';
        return;
    }
    loop = 1;
}

void menupass()
{
    filelist = fsopen("quarv.lst", "r", SH_DENYNO);
    if (!filelist) {
        // Not there is the sysop's to mend; a list that cannot be reached
        // (a lost mount, an I/O error) or stays held is the host's failure.
        if (fsunreachable(errno) || fsfailure().fault == FS_FAULT_HELD)
            TBFileError("Unable to open: QUARV.LST");
        TDEnding(TDEnd::HostFileError);
        doorlog(LOG_ERR, "host-file-error", logfield("text", "QUARV.LST cannot be read"));
        TDPrintf(
            "Could not find QUARV.LST.\n\nThis file contains a list of all the files that you want to have\n"
            "available for download through the Quarv! door program.  It must\nexist for the program to "
            "operate.\n");
        TDPause(6000);
        TDClrScr();
        std::exit(1);
    }
    // Said before the caller sees the prompt.
    nodedoing(Doing::Menu);
    TDClrScr();
    header();
    readlist();
    std::fclose(filelist);
    filelist = nullptr;
    maxletter = char('A' + count);

    TDGotoXY(1, 19);
    TDSetColor(11, 0);
    if (!TDAnsiColor)
        TDPrintf("\n");
    TDPrintf(
        "\tEnter the letter preceding the file(s) you wish to download,\n\t?=Descriptions, *=Sysop message, "
        "!=Specific file, <ENTER>=Log off\n\t(Ex. ACEF, *ab, !file_name, *!file_name, ?) Maximum of %d "
        "files. \n\n\t\t",
        maxdl ? maxdl : count);

    if (dllist)
        std::fclose(dllist);
    // Emptied through the door's own claim, never opened by its name again.
    dllist = listopen();
    listerrno = dllist ? 0 : errno;

    TDGotoXY(17, 23);
    TDSetColor(4, 7);
    TDPrintf("%42s", "");
    for (int i = 0; i < 42; i++)
        TDPutch('\b');

    keywait();
    TDGets(letters, sizeof letters);
    TDSetColor(15, 0);
    upcase(letters);

    if (letters[0] == '?') {
        description();
        return;
    }
    if (letters[0] == '*')
        message();
    if (letters[0] == '!')
        magic_dl();
    else if (letters[0] == 0)
        loop = 1;
    else
        selectscan();
}

void menuloop()
{
    while (!loop)
        menupass();
    closing();
}
