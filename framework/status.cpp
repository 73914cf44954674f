#include "framework/status.h"

#include <cstring>

#include "framework/globals.h"
#include "platform/machine/memory.h"
#include "screen/screen.h"

namespace
{

// gline = text, then value right-aligned in width (as "%*ld"), then tail.
// The status line is drawn at every key wait: no formatter for it.
char* labelled(const char* text, long value, int width, const char* tail = "")
{
    char digits[24];
    int n = 0;
    unsigned long long u = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
    do
        digits[n++] = char('0' + u % 10);
    while (u /= 10);
    if (value < 0)
        digits[n++] = '-';
    char* p = gline;
    while (*text)
        *p++ = *text++;
    for (int pad = width - n; pad > 0; pad--)
        *p++ = ' ';
    while (n)
        *p++ = digits[--n];
    while (*tail)
        *p++ = *tail++;
    *p = 0;
    return gline;
}

// Centred on a column, but never to the left of column 1: the cells before
// row 24 belong to the caller's window.
void centred(int row, int col, const char* s)
{
    int start = col - int(std::strlen(s) / 2);
    UIOutStr(row, start < 1 ? 1 : start, s);
}

// TDGetch redraws the line on every call, once a key: what the last redraw
// drew from, and the cells it left. A redraw that would draw the same from
// the same, over cells still as it left them and with the cursor shown, has
// nothing to change and is skipped. The cells are compared only when
// something may have written them since (pc::bottomRowWrites moved on).
constexpr int STATUS_BYTES = 2 * 80 * 2;
struct Drawn {
    bool valid = false;
    int16_t help = 0, level = 0, minutes = 0;
    int on = 0;
    int32_t baud = 0;
    char user[sizeof TDUserName]{}, door[sizeof TDDoorName]{};
    uint32_t writes = 0; // pc::bottomRowWrites when the cells were last seen as left
    uint8_t cells[STATUS_BYTES]{};
};
Drawn g_drawn;

const uint8_t* statusCells()
{
    return MK_FP(UIDisplaySeg, uint16_t(UIDisplayOff + 23 * 160));
}

// The cells as the last redraw left them.
bool cellsAsLeft()
{
    Drawn& d = g_drawn;
    if (d.writes == pc::bottomRowWrites)
        return true;
    if (std::memcmp(d.cells, statusCells(), STATUS_BYTES) != 0)
        return false;
    d.writes = pc::bottomRowWrites;
    return true;
}

bool drawnFrom(int on)
{
    const Drawn& d = g_drawn;
    return d.valid && d.help == help && d.on == on && d.level == TDSecurityLevel &&
           d.minutes == TDMinutesLeft && d.baud == int32_t(TDBaudRate) &&
           std::strcmp(d.user, TDUserName) == 0 && std::strcmp(d.door, TDDoorName) == 0 && cellsAsLeft() &&
           UICursorShown();
}

void noteDrawn(int on)
{
    Drawn& d = g_drawn;
    d.valid = true;
    d.help = help;
    d.on = on;
    d.level = TDSecurityLevel;
    d.minutes = TDMinutesLeft;
    d.baud = int32_t(TDBaudRate);
    std::memcpy(d.user, TDUserName, sizeof d.user);
    std::memcpy(d.door, TDDoorName, sizeof d.door);
    std::memcpy(d.cells, statusCells(), STATUS_BYTES);
    d.writes = pc::bottomRowWrites;
}

} // namespace

void TDStatusLineReset()
{
    g_drawn = Drawn{};
}

void TDStatusLine()
{
    if (!statusline)
        return;
    int on = help ? 0 : TDTimeOn();
    if (drawnFrom(on))
        return;
    UICursorOff();
    int row = UICursorRow(), col = UICursorColumn();
    UIFill(24, 1, 25, 80, ' ', 0x70);
    if (!help) {
        UIOutStr(24, 2, TDUserName);
        centred(24, 40, TDDoorName);
        UIOutStr(24, 66, labelled("Time On  : ", on, 3));
        UIOutStr(25, 2, labelled("Security Level: ", TDSecurityLevel, 0));
        UIOutStr(25, 33, "[HOME] For Help");
        if (TDBaudRate)
            centred(25, 55, labelled("(", long(TDBaudRate), 0, ")"));
        else
            centred(25, 55, "(LOCAL)");
        UIOutStr(25, 66, labelled("Time Left: ", long(TDMinutesLeft) - on, 3));
    } else {
        UIOutStr(24, 2, "[F6] Take 5 Minutes");
        UIOutStr(24, 30, "[ALT]+[D] Drop To DOS");
        UIOutStr(24, 65, "[F9] Quit Door");
        UIOutStr(25, 2, "[F7] Give 5 Minutes");
        UIOutStr(25, 30, "[F10] Chat Mode");
    }
    UICursorMove(row, col);
    UICursorOn();
    noteDrawn(on);
}
