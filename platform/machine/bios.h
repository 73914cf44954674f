// The emulated BIOS: video (int 10h), keyboard (int 16h), the BIOS data area
// and teletype output.
#pragma once

#include <cstdint>

#include "platform/machine/memory.h"

namespace pc
{

// Moves on with every write into the last two rows of the text buffer,
// where a door keeps its status line, by the video BIOS or the local
// screen's routines (screen/); a write elsewhere may move it on too. While it
// stands still, those rows hold what they held.
extern uint32_t bottomRowWrites;

// BIOS data area offsets in segment 0x40.
constexpr uint16_t BDA_SEG = 0x40;
constexpr uint16_t BDA_KBD_HEAD = 0x1A, BDA_KBD_TAIL = 0x1C;
constexpr uint16_t BDA_KBD_START = 0x1E, BDA_KBD_END = 0x3E;
constexpr uint16_t BDA_VIDEO_MODE = 0x49, BDA_COLUMNS = 0x4A;
constexpr uint16_t BDA_CURSOR_POS = 0x50; // page 0: column, then row
constexpr uint16_t BDA_CURSOR_END = 0x60, BDA_CURSOR_START = 0x61;
constexpr uint16_t BDA_PAGE = 0x62;
constexpr uint16_t BDA_CGA_MODE = 0x65;
constexpr uint16_t BDA_TICKS = 0x6C;

// The calls made most often, inline (int86 in cpu.h answers them without a
// call, the BIOS's own int 10h and 16h with the same code): the local screen
// sets and reads the cursor (10h 01h-03h) for every character it shows, a
// key wait tests for a keystroke (16h 01h) on every pass.
inline uint8_t* bdaAt(uint16_t off)
{
    return memory + linear(BDA_SEG, off);
}
inline void biosSetCursorShape(uint8_t start, uint8_t end)
{
    *bdaAt(BDA_CURSOR_START) = start;
    *bdaAt(BDA_CURSOR_END) = end;
}
inline void biosSetCursor(uint8_t page, uint8_t row, uint8_t col)
{
    uint8_t* pos = bdaAt(uint16_t(BDA_CURSOR_POS + 2 * (page & 7)));
    pos[0] = col;
    pos[1] = row;
}
inline void biosCursor(uint8_t page, uint8_t& row, uint8_t& col, uint8_t& start, uint8_t& end)
{
    const uint8_t* pos = bdaAt(uint16_t(BDA_CURSOR_POS + 2 * (page & 7)));
    col = pos[0];
    row = pos[1];
    start = *bdaAt(BDA_CURSOR_START);
    end = *bdaAt(BDA_CURSOR_END);
}
// The keystroke at the head of the buffer, left there; false when none waits.
inline bool biosKeystroke(uint16_t& key)
{
    const uint8_t* area = bdaAt(0);
    uint16_t head = uint16_t(area[BDA_KBD_HEAD] | area[BDA_KBD_HEAD + 1] << 8);
    uint16_t tail = uint16_t(area[BDA_KBD_TAIL] | area[BDA_KBD_TAIL + 1] << 8);
    if (head == tail)
        return false;
    key = uint16_t(area[head] | area[uint16_t(head + 1)] << 8);
    return true;
}

void biosReset(); // data area and video as the configured machine starts
void biosInt10(struct RegsRef& r);
void biosInt16(struct RegsRef& r);

// Keyboard buffer: a keystroke is (scan code << 8) | character.
bool keyPush(uint16_t keystroke); // false when the buffer is full
bool keyAvailable();
uint16_t keyPeek();
uint16_t keyPop();
void keyClear();

// Video state as the console needs it.
uint16_t videoSegment(); // 0xB800, or 0xB000 in mode 7
int videoMode();
void cursorPos(int& row, int& col); // 0-based
bool cursorVisible();
void teletype(uint8_t c); // int 10h 0Eh on page 0
bool takeBell();          // a BEL was written since the last call

} // namespace pc
