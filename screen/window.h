// Line boxes and pop-up windows that save and restore the screen beneath.
#pragma once

#include <cstdint>

struct UIWINDOW {
    int16_t row1, col1, row2, col2;
    int16_t attr;  // 0: the window is not drawn
    int16_t style; // set only when attr is nonzero
    uint8_t* saved;
    int16_t cursorRow, cursorCol, cursorWasOn;
};

void UIDrawBox(int row1, int col1, int row2, int col2, int style, int attr);
void UIWinDraw(int row1, int col1, int row2, int col2, int attr, int style);
// The style is read only when attr is nonzero.
UIWINDOW* UIWinOpen(int row1, int col1, int row2, int col2, int attr, int style = 0);
UIWINDOW* UIWinClose(UIWINDOW* w);
