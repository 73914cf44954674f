/*
 * Answers the video and keyboard BIOS calls from state kept in emulated memory, so a program that
 * reads or pokes the BIOS data area sees the same mode, cursor and key buffer as one that calls
 * interrupts. biosReset() has to run first: it lays out that area and hooks both interrupts.
 * Output goes through teletype(), which writes the text buffer, scrolls and stores the cursor.
 * Keys enter by keyPush() and leave by keyPop() through a ring whose head and tail are in the data
 * area too; only the bell flag is held outside it.
 */
#include "platform/machine/bios.h"

#include <cstring>

#include "platform/machine/config.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory.h"
#include "platform/machine/regsref.h"

namespace pc
{

uint32_t bottomRowWrites = 0;

namespace
{

bool g_bell = false;

uint8_t& bda(uint16_t off)
{
    return *bdaAt(off);
}
uint16_t bdaWord(uint16_t off)
{
    return uint16_t(bda(off) | (bda(off + 1) << 8));
}
void setBdaWord(uint16_t off, uint16_t v)
{
    bda(off) = uint8_t(v);
    bda(off + 1) = uint8_t(v >> 8);
}

int columnsOf(int mode)
{
    return mode == 0 || mode == 1 ? 40 : 80;
}

uint8_t cgaModeByte(int mode)
{
    switch (mode) {
    case 0: return 0x2C;
    case 1: return 0x28;
    case 2: return 0x2D;
    default: return 0x29;
    }
}

// Blanks 0x4000 bytes, 8192 cells, which is more than the 4000 bytes one 80 by 25 screen shows.
void clearVideo(int mode)
{
    bottomRowWrites++;
    uint8_t* v = memory + linear(mode == 7 ? 0xB000 : 0xB800, 0);
    for (int i = 0; i < 0x4000; i += 2) {
        v[i] = ' ';
        v[i + 1] = 0x07;
    }
}

void setMode(int mode, bool clear)
{
    bda(BDA_VIDEO_MODE) = uint8_t(mode);
    setBdaWord(BDA_COLUMNS, uint16_t(columnsOf(mode)));
    bda(BDA_CGA_MODE) = cgaModeByte(mode);
    bda(BDA_PAGE) = 0;
    for (int p = 0; p < 8; p++)
        setBdaWord(uint16_t(BDA_CURSOR_POS + 2 * p), 0);
    bool mono = mode == 7;
    bda(BDA_CURSOR_START) = mono ? 11 : 6;
    bda(BDA_CURSOR_END) = mono ? 12 : 7;
    if (clear)
        clearVideo(mode);
}

uint8_t* cell(int row, int col)
{
    // Two bytes a cell, character then attribute: row 24, column 0 in 80 columns is offset 3840.
    return memory + linear(videoSegment(), uint16_t((row * columnsOf(videoMode()) + col) * 2));
}

void scrollUp()
{
    bottomRowWrites++;
    int cols = columnsOf(videoMode());
    uint8_t* base = cell(0, 0);
    std::memmove(base, base + cols * 2, size_t(24 * cols * 2));
    // The move leaves row 24 as it was, so the blank row takes the old bottom row's first
    // attribute.
    uint8_t attr = cell(24, 0)[1];
    for (int c = 0; c < cols; c++) {
        cell(24, c)[0] = ' ';
        cell(24, c)[1] = attr;
    }
}

} // namespace

void biosReset()
{
    // The wipe covers the data area at 0x400, so it must come before the settings below.
    std::memset(memory, 0, 0x500);
    setBdaWord(BDA_KBD_HEAD, BDA_KBD_START);
    setBdaWord(BDA_KBD_TAIL, BDA_KBD_START);
    setBdaWord(0x80, BDA_KBD_START); // buffer start and end, as AT BIOSes keep them
    setBdaWord(0x82, BDA_KBD_END);
    const Config& c = config();
    int mode = c.videoMode;
    if (c.adapter == Adapter::MDA)
        mode = 7;
    setMode(mode, true);
    // setMode() cleared only the colour buffer here, so the monochrome one is blanked as well.
    if (mode != 7)
        clearVideo(7);
    g_bell = false;
    refreshTickCounter();
    setIntService(0x10, biosInt10);
    setIntService(0x16, biosInt16);
}

uint16_t videoSegment()
{
    return bda(BDA_VIDEO_MODE) == 7 ? 0xB000 : 0xB800;
}
int videoMode()
{
    return bda(BDA_VIDEO_MODE);
}

void cursorPos(int& row, int& col)
{
    uint16_t p = bdaWord(uint16_t(BDA_CURSOR_POS + 2 * bda(BDA_PAGE)));
    col = p & 0xFF;
    row = p >> 8;
}

bool cursorVisible()
{
    return (bda(BDA_CURSOR_START) & 0x20) == 0;
}

bool takeBell()
{
    bool b = g_bell;
    // Reading clears the flag, so several BELs between two calls count as one.
    g_bell = false;
    return b;
}

void teletype(uint8_t c)
{
    int row, col;
    cursorPos(row, col);
    int cols = columnsOf(videoMode());
    switch (c) {
    // Returns before the cursor is stored, as a BEL moves nothing.
    case 7: g_bell = true; return;
    case 8:
        if (col > 0)
            col--;
        break;
    case 10: row++; break;
    case 13: col = 0; break;
    default:
        bottomRowWrites++;
        // Only the character changes; the cell keeps its attribute.
        cell(row, col)[0] = c;
        if (++col >= cols) {
            col = 0;
            row++;
        }
        break;
    }
    // A character at row 24, column 79 wraps to row 25, which scrolls and puts the cursor back at
    // row 24, column 0.
    if (row > 24) {
        scrollUp();
        row = 24;
    }
    setBdaWord(uint16_t(BDA_CURSOR_POS + 2 * bda(BDA_PAGE)), uint16_t(row << 8 | col));
}

void biosInt10(RegsRef& r)
{
    REGS& g = r.r;
    const Config& c = config();
    switch (g.h.ah) {
    case 0x00: {
        int mode = g.h.al & 0x7F;
        if (c.adapter == Adapter::MDA)
            mode = 7; // a monochrome card knows one text mode
        // Bit 7 of AL keeps the screen: 0x83 sets mode 3 without clearing.
        setMode(mode, !(g.h.al & 0x80));
        noteActivity();
        break;
    }
    case 0x01: biosSetCursorShape(g.h.ch, g.h.cl); break;
    case 0x02: biosSetCursor(g.h.bh, g.h.dh, g.h.dl); break;
    case 0x03: biosCursor(g.h.bh, g.h.dh, g.h.dl, g.h.ch, g.h.cl); break;
    case 0x05: bda(BDA_PAGE) = g.h.al & 7; break;
    case 0x0E: teletype(g.h.al); break;
    case 0x0F:
        g.h.al = bda(BDA_VIDEO_MODE);
        g.h.ah = uint8_t(columnsOf(g.h.al));
        g.h.bh = bda(BDA_PAGE);
        break;
    case 0x12:
        // On other adapters the registers come back unchanged.
        if (g.h.bl == 0x10 && (c.adapter == Adapter::EGA || c.adapter == Adapter::VGA)) {
            g.h.bh = videoMode() == 7 ? 1 : 0; // colour or mono addressing
            g.h.bl = 3;                        // 256 KiB
            g.h.ch = 0;
            g.h.cl = 9;
        }
        break;
    default: break;
    }
}

bool keyAvailable()
{
    return bdaWord(BDA_KBD_HEAD) != bdaWord(BDA_KBD_TAIL);
}

uint16_t keyPeek()
{
    // The head is itself an offset into the data area, hence the double read.
    return keyAvailable() ? bdaWord(bdaWord(BDA_KBD_HEAD)) : 0;
}

uint16_t keyPop()
{
    if (!keyAvailable())
        return 0;
    uint16_t head = bdaWord(BDA_KBD_HEAD);
    uint16_t k = bdaWord(head);
    head = uint16_t(head + 2);
    if (head >= BDA_KBD_END)
        head = BDA_KBD_START;
    setBdaWord(BDA_KBD_HEAD, head);
    return k;
}

bool keyPush(uint16_t keystroke)
{
    uint16_t tail = bdaWord(BDA_KBD_TAIL);
    uint16_t next = uint16_t(tail + 2);
    if (next >= BDA_KBD_END)
        next = BDA_KBD_START;
    // Equal pointers mean empty, so one of the 16 slots stays free and 15 keys fit. With the tail
    // at 0x3C, next wraps from 0x3E to 0x1E.
    if (next == bdaWord(BDA_KBD_HEAD))
        return false; // full: a real BIOS beeps and drops the key
    setBdaWord(tail, keystroke);
    setBdaWord(BDA_KBD_TAIL, next);
    return true;
}

void keyClear()
{
    // Empties the ring by moving the tail; the head stays put.
    setBdaWord(BDA_KBD_TAIL, bdaWord(BDA_KBD_HEAD));
}

void biosInt16(RegsRef& r)
{
    REGS& g = r.r;
    switch (g.h.ah) {
    case 0x00:
    case 0x10:
        // Nothing in the loop itself adds a key, so the wait relies on what service() brings in.
        while (!keyAvailable()) {
            notePoll();
            service();
        }
        g.x.ax = keyPop();
        noteActivity();
        break;
    case 0x01:
    case 0x11: {
        uint16_t key;
        // The key stays in the buffer for a later read; with none waiting, AX is left alone and
        // only the zero flag tells.
        if (biosKeystroke(key)) {
            g.x.ax = key;
            r.setZero(false);
        } else {
            r.setZero(true);
            notePoll();
        }
        break;
    }
    case 0x02: g.h.al = 0; break;
    default: break;
    }
}

} // namespace pc
