// Description mode and the sysop message with its display file.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbsdata/journal.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"
#include "platform/pc.h"
#include "serial/comm.h"

namespace
{

std::string msgproblem; // why the last message was not stored

// One message, built whole before any of it reaches the file.
struct Box {
    char s[1024];
    size_t n = 0;
    bool fits = true;
};

void add(Box& b, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(Box& b, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int k = std::vsnprintf(b.s + b.n, sizeof b.s - b.n, format, ap);
    va_end(ap);
    if (k < 0 || size_t(k) >= sizeof b.s - b.n)
        b.fits = false;
    else
        b.n += size_t(k);
}

void repeat(Box& b, int c, int n)
{
    char run[80];
    if (n > int(sizeof run) - 1)
        n = int(sizeof run) - 1;
    std::memset(run, c, size_t(n));
    run[n] = 0;
    add(b, "%s", run);
}

// One input of the message screen: its prompt, then the line in red.
void ask(const char* prompt, char* s, int size)
{
    if (TDAnsiColor) {
        TDSetColor(1, 7);
        TDPrintf("%s", prompt);
        TDSetColor(4, 7);
    } else {
        TDPrintf("%s", prompt);
    }
    TDGets(s, size);
}

bool blank(const char* s)
{
    for (; *s; s++)
        if (*s != ' ')
            return false;
    return true;
}

} // namespace

void description()
{
    if (TDAnsiColor)
        TDGotoXY(17, 23);
    else
        TDPrintf("%17s", "");
    TDPrintf("Describe which file? (?=Return to select mode)\n");
    nodedoing(Doing::Descriptions);
    timer = int16_t(TDTimeOn());
    for (;;) {
        // The limit counts from entering the mode, keys or not.
        waitlimits();
        if (TDKeyPressed() != 1)
            continue;
        int k = TDGetch();
        if (k > 255)
            continue;
        char c = char(k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k);
        if (c >= 'A' && c < maxletter) {
            if (TDAnsiColor)
                TDGotoXY(5, 24);
            else
                TDPrintf("%5s", "");
            TDSetColor(10, 0);
            TDPrintf("%c ", c);
            TDSetColor(2, 0);
            TDPrintf(">> ");
            TDSetColor(12, 0);
            TDPrintf("%-70s\r", desc[c - 'A']);
        } else if (c == '?') {
            TDPrintf("%60s", "");
            return;
        }
    }
}

void message()
{
    nodedoing(Doing::Message);
    if (TDAnsiColor) {
        TDGotoXY(1, 1);
        TDSetColor(1, 7);
        TDPrintf("%77s\n%77s\n%77s\n%77s", "", "", "", "");
        TDGotoXY(1, 1);
        ask("Message to Sysop from: ", from, sizeof from);
        ask("1> ", line1, sizeof line1);
        ask("2> ", line2, sizeof line2);
        ask("3> ", line3, sizeof line3);
        TDGotoXY(1, 1);
        header();
    } else {
        TDClrScr();
        ask("Message to Sysop from: ", from, sizeof from);
        ask(" 1> ", line1, sizeof line1);
        ask(" 2> ", line2, sizeof line2);
        ask(" 3> ", line3, sizeof line3);
    }
    // What the caller typed goes into the log and a display file: no
    // control character may forge a line or plant an escape sequence there.
    stripcontrol(from);
    stripcontrol(line1);
    stripcontrol(line2);
    stripcontrol(line3);
    std::memmove(letters, letters + 1, std::strlen(letters));
    // Nothing typed on any line (a receiver's stray bytes, Enter pressed
    // through): no message, nothing logged.
    if (blank(from) && blank(line1) && blank(line2) && blank(line3))
        return;
    createfile();
    if (msgstored) {
        logline("    %s left a message to the Sysop\n", from);
        doorlog(LOG_INFO, "message-stored", logfield("from", from));
    } else {
        logline("    Message to the Sysop from %s could not be stored\n", from);
        doorlog(LOG_ERR, "message-not-stored", logfield("from", from) + logfield("reason", msgproblem));
        TDPrintf("\nSorry, your message could not be stored.\n");
        TDPause(2000);
    }
}

void createfile()
{
    msgstored = 0;
    dos_gettime(&t);
    dos_getdate(&d);
    char path[sizeof homedir + 16];
    textcpy(path, homedir);
    textcat(path, "display\\1.bbs");

    Box b;
    add(b, "@CLS@");
    add(b, " @X04\xDA");
    repeat(b, 0xC4, 24);
    add(b, "[   Quarv! Message   ]");
    repeat(b, 0xC4, 27);
    add(b, "\xBF\n");
    add(b, " \xB3  @X0E To: @X03Sysop%41s@X0E Date:@X03 ", "");
    add(b, "%02d/%02d/%2d  @X04 \xB3\n", d.da_mon, d.da_day, d.da_year);
    add(b, " \xB3 @X0EFrom:@X03 %-41s      @X0ETime: @X03%02d:%02d        @X04\xB3\n", from, t.ti_hour,
        t.ti_min);
    add(b, " \xC3");
    repeat(b, 0xC4, 73);
    add(b, "\xB4\n");
    for (const char* line : {line1, line2, line3})
        add(b, " \xB3 @X03%-71s@X04 \xB3\n", line);
    add(b, " \xC0");
    repeat(b, 0xC4, 22);
    add(b, "[ %s ]", QUARV_NOTICE);
    repeat(b, 0xC4, 25);
    add(b, "\xD9\n\x1b[0m");
    add(b, "@MORE@");
    msgproblem = "the message does not fit its box";
    if (!b.fits)
        return;

    // Other nodes append to the file too, on other machines as well: the box
    // goes in whole under a lock of the whole file, beside theirs, or not at
    // all (the host never shows half a box); while the tree cannot be
    // reached, into this machine's journal, to go in once it answers.
    std::string host = treepath(path);
    msgproblem = "the message file " + std::string(path) + " is on no drive";
    if (host.empty())
        return;
    std::string text; // as text mode writes it: CR LF line ends
    for (size_t i = 0; i < b.n; i++) {
        if (b.s[i] == '\n')
            text += '\r';
        text += b.s[i];
    }
    msgstored = int16_t(jrRecordAppend(host, text, nullptr));
    std::string why = jrLastError(); // " (PATH: reason)"
    msgproblem = why.size() > 3 ? why.substr(2, why.size() - 3) : why;
    if (!msgstored)
        dos_report(("Quarv!: a message to the sysop could not be stored" + why).c_str());
}
