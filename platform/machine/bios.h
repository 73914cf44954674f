// The emulated BIOS: video (int 10h), keyboard (int 16h), the BIOS data area
// and teletype output.
#pragma once

#include <cstdint>

namespace pc
{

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
