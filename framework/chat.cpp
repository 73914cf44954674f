#include "framework/chat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/events.h"
#include "framework/globals.h"
#include "framework/input.h"
#include "framework/output.h"
#include "framework/status.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/process.h"
#include "platform/machine/clock.h"
#include "screen/color.h"
#include "screen/screen.h"
#include "serial/comm.h"
#include "serial/probes.h"

namespace
{

constexpr int ESC = 27, BS = 8, CR = 13, FF = 12, DEL = 127;
constexpr int SYSOP_COLOR = 15, CALLER_COLOR = 11;
constexpr int COLUMNS = 80, TEXT_ROWS = 23;

// One half of the split screen: its colour names it.
struct Side {
    int color;
    int firstRow; // top of the half
    int endRow;   // the row below it: reaching it scrolls the half
    int col, row; // where this side types next
};

const Side SYSOP_START = {SYSOP_COLOR, 1, 11, 1, 1};
const Side CALLER_START = {CALLER_COLOR, 12, 22, 1, 12};

Side g_sysop = SYSOP_START, g_caller = CALLER_START;
int g_writer = 0; // colour of the side that wrote last; 0 for none

bool remote()
{
    return TDBaudRate != 0;
}

void endIfNoCarrier()
{
    if (TDCallerGone())
        TDEndCallerGone();
}

// What TDGetch does for a key that is already waiting, but taken from the
// side that has it: after a hot key TDGetch would wait for the next key of
// either side, and a caller's key would pass for the sysop's.
int sideKey(bool local)
{
    TDStatusLine();
    endIfNoCarrier();
    return local ? TDSysopKey() : TDCommGetch();
}

// Keys that type nothing in chat: a handled hot key (0), form feed, and the
// sysop's other extended keys, which are no characters.
bool ignored(int c)
{
    return c <= 0 || c == FF || c > 255;
}

const uint8_t* cell(const uint8_t* screen, int row, int col)
{
    return screen + ((row - 1) * COLUMNS + (col - 1)) * 2;
}

// Rebuilds rows 1-23 of a saved local screen on both screens. Row 23 stops
// at column 78 so that the caller's screen does not scroll. Without ANSI
// there are no colours and no cursor moves: the repaint stops right after
// the cell under the remembered cursor and erases it, so the cursor is left
// where it was.
void repaint(const uint8_t* screen, int row, int col)
{
    int last = -1; // the first cell always sends its colour
    for (int r = 1; r <= TEXT_ROWS; r++) {
        int lastCol = r == TEXT_ROWS ? COLUMNS - 2 : COLUMNS;
        for (int c = 1; c <= lastCol; c++) {
            const uint8_t* p = cell(screen, r, c);
            if (TDAnsiColor && p[1] != last) {
                char seq[16];
                TDPuts(ibmtoansi(p[1], seq));
                last = p[1];
            }
            // An empty cell goes as a blank: a NUL would not move the caller's cursor.
            TDPutch(p[0] ? p[0] : ' ');
            if (!TDAnsiColor && r == row && c == col) {
                TDPuts("\b \b");
                return;
            }
        }
    }
}

// --- split-screen chat -------------------------------------------------------

void goToSide(const Side& s)
{
    TDGotoXY(s.col, s.row);
}

void takeTurn(Side& s)
{
    if (g_writer == s.color)
        return;
    g_writer = s.color;
    TDSetColor(s.color, 0);
    goToSide(s);
}

void newRow(Side& s)
{
    s.row++;
    s.col = 1;
    if (s.row >= s.endRow) {
        TDChatScroll(s.color);
        s.row = s.firstRow + 4;
    }
    goToSide(s);
}

// The side has filled columns 1-79: its unfinished word moves down.
void wrapRow(Side& s, int c)
{
    UISave(s.row, 1, s.row, COLUMNS, scrollbuffer);
    char line[COLUMNS];
    for (int i = 0; i < COLUMNS - 1; i++)
        line[i] = scrollbuffer[i * 2] ? char(scrollbuffer[i * 2]) : ' ';
    line[COLUMNS - 1] = 0;
    char carry[COLUMNS + 1];
    TDChatWrapWord(line, carry, c);
    newRow(s);
    TDPuts(carry);
    s.col = int(std::strlen(carry)) + 1;
}

void typed(Side& s, int c)
{
    if (c == CR || (c == ' ' && s.col == COLUMNS - 1)) {
        newRow(s);
    } else if (c == BS || c == DEL) { // Linux terminals send DEL for Backspace
        if (s.col != 1) {
            TDPuts("\b \b");
            s.col--;
        }
    } else if (s.col < COLUMNS) {
        TDPutch(c);
        s.col++;
    } else {
        wrapRow(s, c);
    }
}

void splitScreenChat(int fore, int back, int col, int row)
{
    TDPutch(FF);
    TDGotoXY(1, 11);
    TDSetColor(14, 0);
    for (int i = 0; i < COLUMNS; i++)
        TDPutch(205);
    TDGotoXY(33, 11);
    TDPuts("[");
    TDSetColor(10, 0);
    TDPuts(" Chat Mode ");
    TDSetColor(14, 0);
    TDPuts("]");
    TDGotoXY(1, 1);
    TDSetColor(SYSOP_COLOR, 0);

    for (;;) {
        // Nobody to chat with once the caller has hung up.
        endIfNoCarrier();
        if (UIKeyPressed()) {
            int c = sideKey(true);
            if (ignored(c))
                continue;
            takeTurn(g_sysop);
            if (c == ESC)
                break;
            typed(g_sysop, c);
        } else if (remote() && TDCommKeyPressed()) {
            int c = sideKey(false);
            if (ignored(c))
                continue;
            takeTurn(g_caller);
            typed(g_caller, c); // the caller's ESC is a character like any other
        }
    }

    chat = 0;
    TDSetColor(fore, back);
    TDClrScr();
    repaint(chatbuffer, row, col);
    TDSetColor(fore, back);
    TDPuts(" \b");
    TDGotoXY(col, row);
}

// --- line chat ---------------------------------------------------------------

void lineTyped(int c)
{
    if (c == BS || c == DEL)
        TDPuts("\b \b");
    else if (c == CR)
        TDPrintf("\n\n");
    else if (c <= 0 || c > 255)
        return;
    else if (c == ' ')
        TDPutch(c);
    else
        TDChatWrapPutch(c);
}

void lineChat(int col, int row)
{
    TDSetColor(13, 0);
    TDPrintf("\nChat mode entered..........\n");
    for (;;) {
        endIfNoCarrier();
        if (UIKeyPressed()) {
            TDSetColor(SYSOP_COLOR, 0);
            int c = sideKey(true);
            if (c == ESC)
                break;
            lineTyped(c);
        } else if (remote() && TDCommKeyPressed()) {
            TDSetColor(CALLER_COLOR, 0);
            lineTyped(sideKey(false));
        }
    }
    chat = 0;
    TDPrintf("\nChat mode ended..........\n");
    TDPause(1000);
    TDClrScr();
    repaint(chatbuffer, row, col);
}

} // namespace

void TDChatWrapWord(char* line, char* carry, int c)
{
    carry[0] = 0;
    if (c == ' ')
        return; // the blank only moves the side to a new row
    int len = int(strnlen(line, COLUMNS - 1));
    int k = 0;
    for (int i = len; i >= 1; i--) {
        if (line[i - 1] == ' ') {
            k = i;
            break;
        }
    }
    int n = 0;
    if (k == 0) {
        TDPrintf("\n");
    } else {
        // Erases the word and the blank before it, from column 79 back to k.
        for (int col = k + 1; col <= COLUMNS; col++) {
            TDPuts("\b \b");
            if (col <= len)
                carry[n++] = line[col - 1];
        }
    }
    carry[n++] = char(c);
    carry[n] = 0;
}

void TDChatScroll(int color)
{
    bool upper = color == SYSOP_COLOR;
    int from = upper ? 7 : 18, top = upper ? 1 : 12;
    UISave(from, 1, from + 3, COLUMNS, scrollbuffer);
    TDGotoXY(1, top);
    for (int i = 0; i < 10; i++)
        TDPuts("\x1b[K\n");
    TDGotoXY(1, top);
    TDSetColor(color, 0);
    for (int i = 0; i < 4 * COLUMNS; i++)
        TDPutch(scrollbuffer[i * 2]);
}

void TDChatWrapPutch(int c)
{
    if (UICursorColumn() == COLUMNS) {
        int row = UICursorRow();
        UISave(row, 1, row, COLUMNS, scrollbuffer);
        int k = 0;
        for (int col = COLUMNS - 1; col >= 2; col--) {
            if (scrollbuffer[(col - 1) * 2] == ' ') {
                k = col;
                break;
            }
        }
        if (k) {
            for (int i = 0; i < COLUMNS - 1 - k; i++)
                TDPuts("\b \b");
            // With the blank in column 79 nothing is erased and the cursor
            // still stands in column 80: a blank there would wrap the local
            // screen one row further than the caller's.
            TDPrintf(k == COLUMNS - 1 ? "\n" : " \n");
            for (int col = k + 1; col <= COLUMNS - 1; col++)
                TDPutch(scrollbuffer[(col - 1) * 2]);
        }
    }
    TDPutch(c);
}

void TDChat()
{
    chat = 1;
    TDTell(TDEvent::ChatBegin);
    int col = UICursorColumn(), row = UICursorRow();
    int fore = TDGetForeground(), back = TDGetBackground();
    UISave(1, 1, 25, COLUMNS, chatbuffer);
    g_sysop = SYSOP_START;
    g_caller = CALLER_START;
    g_writer = 0;
    if (TDAnsiColor) {
        splitScreenChat(fore, back, col, row);
    } else if (TDDetectANSI()) {
        // The terminal knows ANSI although the caller's setting says no:
        // the split screen needs cursor moves and colours, so chat (and the
        // repaint after it) speaks ANSI; the setting comes back afterwards.
        TDAnsiColor = 1;
        splitScreenChat(fore, back, col, row);
        TDAnsiColor = 0;
    } else {
        lineChat(col, row);
    }
    TDTell(TDEvent::ChatEnd);
}

void TDDropToShell()
{
    int fore = UIFore, back = UIBack;
    int col = UICursorColumn(), row = UICursorRow();
    UISave(1, 1, 25, COLUMNS, videobuffer);
    TDSetColor(14, 0);
    TDPrintf("\nYour sysop has dropped to DOS.....\n");

    // Room for more than DOS's 80 characters: a directory that does not fit
    // is not restored rather than restored cut short.
    int drive = dos_getdisk();
    char dir[256];
    bool haveDir = dos_getcwd(dir, sizeof dir) != nullptr;

    UIFill(1, 1, 25, COLUMNS, ' ', 7);
    UICursorMove(1, 1);
    dos_puts("Type EXIT to return to the door.....\n");
    TDTell(TDEvent::ShellBegin);
    if (TDDropToDOS)
        TDDropToDOS();
    else
        dos_spawnlp("COMMAND.COM", "COMMAND.COM", nullptr); // a shell that cannot start is not reported
    TDTell(TDEvent::ShellEnd);

    dos_setdisk(drive);
    if (haveDir)
        dos_chdir(dir);
    endIfNoCarrier(); // the host hung up while the sysop was away
    UIRestore(1, 1, 25, COLUMNS, videobuffer);
    UICursorMove(row, col);
    TDClrScr();
    repaint(videobuffer, row, col);
    TDSetColor(fore, back);
    TDPrintf(" \b");
    TDGotoXY(col, row);
}

void TDChatReset()
{
    g_sysop = SYSOP_START;
    g_caller = CALLER_START;
    g_writer = 0;
}
