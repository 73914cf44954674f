/*
 * Draws framed boxes and manages pop-up windows on the text screen. Opening a window copies the
 * cells beneath it and the cursor state into a heap record, then draws; closing plays both back
 * and frees the record. Overlapping windows must therefore close in reverse order, or a restore
 * brings back stale cells.
 */
#include "screen/window.h"

#include <cstdlib>

#include "platform/pc.h"
#include "screen/screen.h"

namespace
{

struct BoxChars {
    uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};
constexpr BoxChars SINGLE_LINE = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr BoxChars DOUBLE_LINE = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

[[noreturn]] void outOfMemory()
{
    dos_puts("Not enough memory to open window\n");
    std::exit(1);
}

} // namespace

void UIDrawBox(int row1, int col1, int row2, int col2, int style, int attr)
{
    const BoxChars& b = style ? SINGLE_LINE : DOUBLE_LINE;
    UIFillOne(row1, col1, b.topLeft, attr);
    UIFill(row1, col1 + 1, row1, col2 - 1, b.horizontal, attr);
    UIFillOne(row1, col2, b.topRight, attr);
    UIFill(row1 + 1, col1, row2 - 1, col1, b.vertical, attr);
    UIFill(row1 + 1, col2, row2 - 1, col2, b.vertical, attr);
    UIFillOne(row2, col1, b.bottomLeft, attr);
    UIFill(row2, col1 + 1, row2, col2 - 1, b.horizontal, attr);
    UIFillOne(row2, col2, b.bottomRight, attr);
}

void UIWinDraw(int row1, int col1, int row2, int col2, int attr, int style)
{
    UIFill(row1, col1, row2, col2, ' ', attr);
    // Low two bits of the style: 0 gives a double frame, 1 or 3 a single one, 2 only the filled
    // background.
    if ((style & 3) != 2)
        UIDrawBox(row1, col1, row2, col2, style & 3, attr);
}

UIWINDOW* UIWinOpen(int row1, int col1, int row2, int col2, int attr, int style)
{
    auto* w = static_cast<UIWINDOW*>(std::malloc(sizeof(UIWINDOW)));
    if (!w)
        outOfMemory();
    w->row1 = int16_t(row1);
    w->col1 = int16_t(col1);
    w->row2 = int16_t(row2);
    w->col2 = int16_t(col2);
    w->attr = int16_t(attr);
    w->style = 0;
    if (attr)
        w->style = int16_t(style);

    // An upside-down rectangle saves nothing; one byte keeps malloc from
    // answering null for a request of zero.
    size_t rows = row2 >= row1 ? size_t(row2 - row1 + 1) : 0;
    size_t cols = col2 >= col1 ? size_t(col2 - col1 + 1) : 0;
    // Sized for the whole rectangle, even parts off the screen, because UISave keeps that layout:
    // 5 rows of 10 columns take 100 bytes.
    size_t bytes = cols * 2 * rows;
    w->saved = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!w->saved) {
        std::free(w);
        outOfMemory();
    }
    // Must come before UIWinDraw, which overwrites these cells.
    UISave(row1, col1, row2, col2, w->saved);

    if (attr)
        UIWinDraw(row1, col1, row2, col2, attr, style);

    // Position and visibility are read before the cursor is hidden and moved, so that closing can
    // put them back.
    w->cursorRow = int16_t(UICursorRow());
    w->cursorCol = int16_t(UICursorColumn());
    w->cursorWasOn = int16_t(UIIsCursorOn());
    if (w->cursorWasOn)
        UICursorOff();
    UICursorMove(row1, col1);
    return w;
}

UIWINDOW* UIWinClose(UIWINDOW* w)
{
    if (!w)
        return nullptr;
    UIRestore(w->row1, w->col1, w->row2, w->col2, w->saved);
    UICursorMove(w->cursorRow, w->cursorCol);
    if (w->cursorWasOn)
        UICursorOn();
    std::free(w->saved);
    std::free(w);
    // Null on both paths, so a caller can assign the result to its pointer and drop the freed one.
    return nullptr;
}
