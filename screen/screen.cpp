#include "screen/screen.h"

#include <cstring>

#include "platform/pc.h"

int16_t UIDirect = 1;
uint16_t UIDisplaySeg = 0xB800;
uint16_t UIDisplayOff = 0;
int16_t UIFore = 7;
int16_t UIBack = 0;
int16_t UICursorStart = -1;
int16_t UICursorEnd = -1;

namespace
{

constexpr int ROWS = 25, COLUMNS = 80, ROW_BYTES = 160;
constexpr unsigned CGA_STATUS = 0x3DA, CGA_MODE = 0x3D8;
constexpr uint8_t CGA_HRETRACE = 0x01, CGA_VRETRACE = 0x08;
constexpr uint8_t CGA_BLANK = 0x25; // 80-column text, no colour burst, video off, blink

int UICellOffset(int row, int col)
{
    return (row - 1) * ROW_BYTES + (col - 1) * 2;
}

uint8_t* cellAt(int offset)
{
    return MK_FP(UIDisplaySeg, uint16_t(UIDisplayOff + offset));
}

// A rectangle cut down to the part that lies on the screen; empty when
// nothing of it does (or when it is given upside down).
struct Rect {
    int row1, col1, row2, col2;
    bool empty() const { return row2 < row1 || col2 < col1; }
    int cells() const { return col2 - col1 + 1; }
};

int maxOf(int a, int b)
{
    return a > b ? a : b;
}
int minOf(int a, int b)
{
    return a < b ? a : b;
}

Rect clip(int row1, int col1, int row2, int col2)
{
    return {maxOf(row1, 1), maxOf(col1, 1), minOf(row2, ROWS), minOf(col2, COLUMNS)};
}

// Block transfers on a CGA switch the display off for their length instead
// of waiting for a retrace per cell.
void UIBlankDisplay()
{
    if (UIDirect)
        return;
    while (!(inp(CGA_STATUS) & CGA_VRETRACE)) {
    }
    outp(CGA_MODE, CGA_BLANK);
}

void UIUnblankDisplay()
{
    if (UIDirect)
        return;
    outp(CGA_MODE, peekb(pc::BDA_SEG, pc::BDA_CGA_MODE));
}

// On a CGA a single write waits for the start of a horizontal retrace, with
// interrupts off so the write lands inside it; the caller enables them again.
void waitRetrace()
{
    disable();
    while (inp(CGA_STATUS) & CGA_HRETRACE) {
    }
    while (!(inp(CGA_STATUS) & CGA_HRETRACE)) {
    }
}

void videoBios(REGS& r)
{
    int86(0x10, &r, &r);
}

void readCursor(REGS& r)
{
    r = REGS{};
    r.h.ah = 0x03;
    r.h.bh = 0;
    videoBios(r);
}

void UIRememberCursorShape()
{
    if (UICursorStart != -1 || UICursorEnd != -1)
        return;
    REGS r;
    readCursor(r);
    UICursorStart = r.h.ch;
    UICursorEnd = r.h.cl;
}

void setCursorShape(int start, int end)
{
    REGS r{};
    r.h.ah = 0x01;
    r.h.ch = uint8_t(start);
    r.h.cl = uint8_t(end);
    videoBios(r);
}

} // namespace

void UIResetGlobals()
{
    pc::bottomRowWrites++;
    UIDirect = 1;
    UIDisplaySeg = 0xB800;
    UIDisplayOff = 0;
    UIFore = 7;
    UIBack = 0;
    UICursorStart = -1;
    UICursorEnd = -1;
}

void UIInitialize()
{
    REGS r{};
    r.h.ah = 0x0F;
    videoBios(r);
    int mode = r.h.al;
    if (mode != 2 && mode != 3 && mode != 7) {
        r = REGS{};
        r.h.ah = 0x00;
        r.h.al = 0x03;
        videoBios(r);
        mode = 3;
    }

    r = REGS{};
    r.h.ah = 0x05;
    r.h.al = 0;
    videoBios(r);

    r = REGS{};
    r.h.ah = 0x12;
    r.h.bl = 0x10;
    videoBios(r);
    bool egaVga = r.h.bl != 0x10;

    pc::bottomRowWrites++; // another page or segment, maybe
    if (mode == 7)
        UIDisplaySeg = 0xB000;
    if (!egaVga && mode != 7)
        UIDirect = 0;
}

void UIFill(int row1, int col1, int row2, int col2, int ch, int attr)
{
    Rect c = clip(row1, col1, row2, col2);
    if (c.empty())
        return;
    uint8_t row[ROW_BYTES];
    for (int i = 0; i < c.cells(); i++) {
        row[2 * i] = uint8_t(ch);
        row[2 * i + 1] = uint8_t(attr);
    }
    size_t bytes = size_t(c.cells()) * 2;
    int off = UICellOffset(c.row1, c.col1);
    pc::bottomRowWrites++;
    UIBlankDisplay();
    for (int r = c.row1; r <= c.row2; r++, off += ROW_BYTES)
        std::memcpy(cellAt(off), row, bytes);
    UIUnblankDisplay();
}

void UIFillOne(int row, int col, int ch, int attr)
{
    if (row < 1 || row > ROWS || col < 1 || col > COLUMNS)
        return;
    uint8_t* cell = cellAt(UICellOffset(row, col));
    pc::bottomRowWrites++;
    if (UIDirect) {
        cell[0] = uint8_t(ch);
        cell[1] = uint8_t(attr);
        return;
    }
    waitRetrace();
    cell[0] = uint8_t(ch);
    cell[1] = uint8_t(attr);
    enable();
}

// Save and restore keep the buffer's layout of the whole rectangle as given,
// so a rectangle partly off the screen still finds its cells in place.
void UISave(int row1, int col1, int row2, int col2, uint8_t* buffer)
{
    Rect c = clip(row1, col1, row2, col2);
    if (c.empty())
        return;
    size_t stride = size_t(col2 - col1 + 1) * 2;
    size_t bytes = size_t(c.cells()) * 2;
    uint8_t* dst = buffer + size_t(c.row1 - row1) * stride + size_t(c.col1 - col1) * 2;
    int off = UICellOffset(c.row1, c.col1);
    UIBlankDisplay();
    for (int r = c.row1; r <= c.row2; r++, off += ROW_BYTES, dst += stride)
        std::memcpy(dst, cellAt(off), bytes);
    UIUnblankDisplay();
}

void UIRestore(int row1, int col1, int row2, int col2, const uint8_t* buffer)
{
    Rect c = clip(row1, col1, row2, col2);
    if (c.empty())
        return;
    size_t stride = size_t(col2 - col1 + 1) * 2;
    size_t bytes = size_t(c.cells()) * 2;
    const uint8_t* src = buffer + size_t(c.row1 - row1) * stride + size_t(c.col1 - col1) * 2;
    int off = UICellOffset(c.row1, c.col1);
    pc::bottomRowWrites++;
    UIBlankDisplay();
    for (int r = c.row1; r <= c.row2; r++, off += ROW_BYTES, src += stride)
        std::memcpy(cellAt(off), src, bytes);
    UIUnblankDisplay();
}

void UIMove(int row1, int col1, int row2, int col2, int destRow, int destCol)
{
    // Only cells whose source and destination both lie on the screen move.
    int dr = destRow - row1, dc = destCol - col1;
    Rect c = clip(row1, col1, row2, col2);
    c.row1 = maxOf(c.row1, 1 - dr);
    c.row2 = minOf(c.row2, ROWS - dr);
    c.col1 = maxOf(c.col1, 1 - dc);
    c.col2 = minOf(c.col2, COLUMNS - dc);
    if (c.empty())
        return;
    size_t bytes = size_t(c.cells()) * 2;
    int src = UICellOffset(c.row1, c.col1);
    int dst = UICellOffset(c.row1 + dr, c.col1 + dc);
    int rows = c.row2 - c.row1 + 1;
    pc::bottomRowWrites++;
    UIBlankDisplay();
    if (bytes == ROW_BYTES && UIDisplaySeg <= 0xF000 &&
        UIDisplayOff + maxOf(src, dst) + rows * ROW_BYTES <= 0x10000) {
        // Whole rows lie one after the other in memory: one move (a scroll
        // of the caller's window at every line end).
        std::memmove(cellAt(dst), cellAt(src), bytes * size_t(rows));
    } else if (dst > src) {
        // Moving down (or right on the same row): bottom row first, so no
        // source row is overwritten before it is copied.
        int step = (rows - 1) * ROW_BYTES;
        for (int r = rows - 1; r >= 0; r--, step -= ROW_BYTES)
            std::memmove(cellAt(dst + step), cellAt(src + step), bytes);
    } else {
        for (int r = 0; r < rows; r++)
            std::memmove(cellAt(dst + r * ROW_BYTES), cellAt(src + r * ROW_BYTES), bytes);
    }
    UIUnblankDisplay();
}

void UIOutStr(int row, int col, const char* s)
{
    // Past column 80 the string runs on into the next row; it stops at the
    // end of the screen.
    int cell = (row - 1) * COLUMNS + (col - 1);
    pc::bottomRowWrites++;
    for (; *s && cell < ROWS * COLUMNS; s++, cell++) {
        if (cell < 0)
            continue;
        uint8_t* p = cellAt(cell * 2);
        if (UIDirect) {
            p[0] = uint8_t(*s);
            continue;
        }
        waitRetrace();
        p[0] = uint8_t(*s);
        enable();
    }
}

int UIPutcSlow(int ch)
{
    uint8_t* pos = pc::bdaAt(pc::BDA_CURSOR_POS);
    int row = pos[1] + 1, col = pos[0] + 1;
    switch (ch) {
    case 8:
        if (col != 1)
            UICursorMove(row, col - 1);
        else if (row != 1)
            UICursorMove(row - 1, COLUMNS);
        break;
    case 10:
        if (row == 23) {
            // Rows 24 and 25 are the status line; only the caller's window scrolls.
            UIMove(2, 1, 23, COLUMNS, 1, 1);
            UIFill(23, 1, 23, COLUMNS, ' ', 7);
        } else if (row < ROWS) {
            UICursorMove(row + 1, col);
        }
        break;
    case 13: UICursorMove(row, 1); break;
    default:
        UIFillOne(row, col, ch, (UIBack << 4) | UIFore);
        if (col == COLUMNS) {
            UIPutc(13);
            UIPutc(10);
        } else {
            pos[0] = uint8_t(col); // the next column, 0-based
            pc::service();         // as the BIOS call would
        }
        break;
    }
    return ch;
}

int UIGetKey()
{
    while (!UIKeyPressed()) {
    }
    REGS r{};
    r.h.ah = 0x00;
    int86(0x16, &r, &r);
    if (r.h.al != 0)
        return r.h.al;
    return 256 + r.h.ah;
}

void UICursorOff()
{
    UIRememberCursorShape();
    setCursorShape(0x20, 0);
}

void UICursorOn()
{
    UIRememberCursorShape();
    setCursorShape(UICursorStart, UICursorEnd);
}

bool UICursorShown()
{
    if (UICursorStart == -1 && UICursorEnd == -1)
        return false; // none remembered yet
    REGS r;
    readCursor(r);
    return r.h.ch == uint8_t(UICursorStart) && r.h.cl == uint8_t(UICursorEnd);
}

void UICursorMove(int row, int col)
{
    REGS r{};
    r.h.ah = 0x02;
    r.h.bh = 0;
    r.h.dh = uint8_t(row - 1);
    r.h.dl = uint8_t(col - 1);
    videoBios(r);
}

void UICursorSet(int start, int end)
{
    UICursorStart = int16_t(start);
    UICursorEnd = int16_t(end);
    setCursorShape(start, end);
}

int UIIsCursorOn()
{
    REGS r;
    readCursor(r);
    return r.h.ch < 0x20 ? 1 : 0;
}

void UICenter(int row, int col, const char* s)
{
    UIOutStr(row, col - int(std::strlen(s) / 2), s);
}

int UIIsColor()
{
    REGS r{};
    r.h.ah = 0x0F;
    videoBios(r);
    return (r.h.al == 0 || r.h.al == 2 || r.h.al == 7) ? 0 : 1;
}
