// Description mode and the sysop message with its display file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/door.h"
#include "framework/framework.h"
#include "platform/dosfile.h"
#include "platform/pc.h"
#include "platform/text.h"
#include "serial/comm.h"

namespace
{

void repeat(FILE* f, int c, int n)
{
    while (n-- > 0)
        std::fputc(c, f);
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

} // namespace

void description()
{
    if (TDAnsiColor)
        TDGotoXY(17, 23);
    else
        TDPrintf("%17s", "");
    TDPrintf("Describe which file? (?=Return to select mode)\n");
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
    createfile();
    logline("    %s left a message to the Sysop\n", from);
    std::memmove(letters, letters + 1, std::strlen(letters));
}

void createfile()
{
    dos_gettime(&t);
    dos_getdate(&d);
    char path[sizeof homedir + 16];
    textcpy(path, homedir);
    textcat(path, "display\\1.bbs");
    FILE* f = dos_fopen(path, "a");
    if (!f)
        return;

    std::fputs("@CLS@", f);
    std::fputs(" @X04\xDA", f);
    repeat(f, 0xC4, 24);
    std::fputs("[   Quarv! Message   ]", f);
    repeat(f, 0xC4, 27);
    std::fputs("\xBF\n", f);
    std::fprintf(f, " \xB3  @X0E To: @X03Sysop%41s@X0E Date:@X03 ", "");
    std::fprintf(f, "%02d/%02d/%2d  @X04 \xB3\n", d.da_mon, d.da_day, d.da_year);
    std::fprintf(f, " \xB3 @X0EFrom:@X03 %-41s      @X0ETime: @X03%02d:%02d        @X04\xB3\n", from,
                 t.ti_hour, t.ti_min);
    std::fputs(" \xC3", f);
    repeat(f, 0xC4, 73);
    std::fputs("\xB4\n", f);
    for (const char* line : {line1, line2, line3})
        std::fprintf(f, " \xB3 @X03%-71s@X04 \xB3\n", line);
    std::fputs(" \xC0", f);
    repeat(f, 0xC4, 22);
    std::fprintf(f, "[ %s ]", QUARV_NOTICE);
    repeat(f, 0xC4, 25);
    std::fputs("\xD9\n\x1b[0m", f);
    std::fputs("@MORE@", f);
    std::fclose(f);
}
