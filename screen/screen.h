// Direct video text screen: rectangles, strings and teletype output written
// straight into video memory, the cursor through the video BIOS, the local
// keyboard through the keyboard BIOS. Rows 1-25, columns 1-80. Rectangles and
// cells outside the screen are clipped to it.
#pragma once

#include <cstdint>

#include "platform/machine/bios.h"

extern int16_t UIDirect;      // nonzero: write video memory at any time; 0: wait for the CGA retrace
extern uint16_t UIDisplaySeg; // segment of the text buffer (0xB800, 0xB000 on a monochrome screen)
extern uint16_t UIDisplayOff; // offset of the displayed page
extern int16_t UIFore;        // colour UIPutc writes with
extern int16_t UIBack;
extern int16_t UICursorStart; // remembered cursor shape; -1 until captured
extern int16_t UICursorEnd;

void UIInitialize();
void UIFill(int row1, int col1, int row2, int col2, int ch, int attr);
void UIFillOne(int row, int col, int ch, int attr);
void UISave(int row1, int col1, int row2, int col2, uint8_t* buffer);
void UIRestore(int row1, int col1, int row2, int col2, const uint8_t* buffer);
void UIMove(int row1, int col1, int row2, int col2, int destRow, int destCol);
void UIOutStr(int row, int col, const char* s);
// A character as the BIOS teletype shows it, in the colour of UIFore and
// UIBack; rows 24 and 25 stay as they are when row 23 scrolls.
int UIPutcSlow(int ch);
// Page 0's cursor as int 10h 03h and 02h keep it, read and moved in the
// data area itself: this runs for every character shown, so the usual one,
// a character with room after it on its row of rows 1 to 23 (the last two
// are the status line's: pc::bottomRowWrites) of a screen written at any
// time, goes straight into its cell, inline.
inline int UIPutc(int ch)
{
    uint8_t* pos = pc::bdaAt(pc::BDA_CURSOR_POS);
    if ((ch > 13 || (ch != 8 && ch != 10 && ch != 13)) && pos[0] < 79 && pos[1] < 23 && UIDirect) [[likely]] {
        uint8_t* cell = MK_FP(UIDisplaySeg, uint16_t(UIDisplayOff + pos[1] * 160 + pos[0] * 2));
        cell[0] = uint8_t(ch);
        cell[1] = uint8_t((UIBack << 4) | UIFore);
        pos[0]++;
        pc::service(); // as the BIOS call would
        return ch;
    }
    return UIPutcSlow(ch);
}
// int 16h 01h as int86 answers it, without the registers: a key wait asks
// on every pass, so inline.
inline int UIKeyPressed()
{
    pc::service(); // the console's keys come in here
    uint16_t key;
    if (pc::biosKeystroke(key))
        return 1;
    pc::notePoll();
    return 0;
}
int UIGetKey();
void UICursorOff();
void UICursorOn();
void UICursorMove(int row, int col);
void UICursorSet(int start, int end);
// Page 0's cursor, as int 10h 03h reads it; the renderer looks at it for
// every character, so inline.
inline int UICursorRow()
{
    return pc::bdaAt(pc::BDA_CURSOR_POS)[1] + 1;
}
inline int UICursorColumn()
{
    return pc::bdaAt(pc::BDA_CURSOR_POS)[0] + 1;
}
int UIIsCursorOn();
// The cursor has the shape UICursorOn gives it (the one remembered).
bool UICursorShown();
void UICenter(int row, int col, const char* s);
int UIIsColor();

// Puts the globals back to their initial values (tests).
void UIResetGlobals();
