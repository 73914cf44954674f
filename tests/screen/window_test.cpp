/*
 * Checks text windows and boxes cell by cell against screen memory. Where restoring matters, a
 * test fills the screen with a pattern, takes a snapshot, opens a window, looks at cells through
 * ch() and attr(), closes it and compares a second snapshot with the first. Cursor position and
 * visibility are followed the same way, because a window takes over both while it is open.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "tests/screen/screen_fixture.h"

using namespace screentest;

namespace
{

enum class Border { None, Single, Double };

struct WindowCase {
    int attr, style;
    Border border;
};

// Style 0 is double and 1 single; 2 and 6 give no border, while 3 and 5 are drawn like 1.
const WindowCase WINDOWS[] = {
    {0x1F, 0, Border::Double}, {0x1F, 1, Border::Single}, {0x1F, 2, Border::None},
    {0x4E, 3, Border::Single}, {0x4E, 5, Border::Single}, {0x4E, 6, Border::None},
};

// The box the window must show: corners, edges and a blank inside, all in attr.
void expectDrawn(int row1, int col1, int row2, int col2, int want, Border border)
{
    const uint8_t single[] = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
    const uint8_t dbl[] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
    // Border::None also lands on the single set, but the glyph lookup below is skipped for it.
    const uint8_t* b = border == Border::Double ? dbl : single;
    for (int r = row1; r <= row2; r++)
        for (int c = col1; c <= col2; c++) {
            uint8_t glyph = ' ';
            if (border != Border::None) {
                bool top = r == row1, bottom = r == row2, left = c == col1, right = c == col2;
                // Corners come before edges because a corner cell is also on an edge: with the
                // edge test first, (row1, col1) would expect b[4] instead of b[0].
                if (top && left)
                    glyph = b[0];
                else if (top && right)
                    glyph = b[1];
                else if (bottom && left)
                    glyph = b[2];
                else if (bottom && right)
                    glyph = b[3];
                else if (top || bottom)
                    glyph = b[4];
                else if (left || right)
                    glyph = b[5];
            }
            // ASSERT stops at the first wrong cell but returns only from this helper, so the
            // caller needs ASSERT_NO_FATAL_FAILURE to stop too.
            ASSERT_EQ(ch(r, c), glyph) << r << "," << c;
            ASSERT_EQ(attr(r, c), want) << r << "," << c;
        }
}

TEST_F(Screen, WindowDrawsItsStyleAndCloseRestoresTheAreaExactly)
{
    for (const WindowCase& t : WINDOWS) {
        SCOPED_TRACE(::testing::Message() << "attr " << t.attr << " style " << t.style);
        fillPattern();
        // A spot outside the window and different from its corner, so the check after the close
        // passes only if the position was really put back.
        UICursorMove(17, 33);
        std::vector<uint8_t> before = snapshot();

        UIWINDOW* w = UIWinOpen(5, 10, 12, 40, t.attr, t.style);
        ASSERT_NE(w, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectDrawn(5, 10, 12, 40, t.attr, t.border));
        // The snapshot holds 160 bytes a row, two a cell, while rows and columns count from 1: (4,
        // 10) is at 3 * 160 + 9 * 2 = 498.
        EXPECT_EQ(ch(4, 10), before[3 * 160 + 18]) << "nothing outside the window";
        EXPECT_EQ(ch(13, 41), before[12 * 160 + 80]);
        EXPECT_EQ(biosCursor(), std::make_pair(5, 10));
        EXPECT_EQ(UIIsCursorOn(), 0) << "hidden while the window is open";

        EXPECT_EQ(UIWinClose(w), nullptr);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(biosCursor(), std::make_pair(17, 33));
        EXPECT_EQ(UIIsCursorOn(), 1);
    }
}

TEST_F(Screen, WindowWithAttributeZeroSavesAndParksTheCursorButDrawsNothing)
{
    fillPattern();
    UICursorMove(2, 2);
    std::vector<uint8_t> before = snapshot();
    UIWINDOW* w = UIWinOpen(3, 3, 20, 70, 0, 1); // the style is ignored
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(biosCursor(), std::make_pair(3, 3));
    EXPECT_EQ(w->attr, 0);
    EXPECT_EQ(w->style, 0);
    // What the caller draws in the window goes away with it.
    UIFill(3, 3, 20, 70, '*', 0x70);
    UIOutStr(10, 10, "inside");
    w = UIWinClose(w);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(biosCursor(), std::make_pair(2, 2));
}

TEST_F(Screen, NestedWindowsCloseInReverseOrder)
{
    fillPattern();
    std::vector<uint8_t> before = snapshot();
    UIWINDOW* outer = UIWinOpen(1, 1, 25, 80, 0x07, 0);
    // The inner window must give back the outer one's cells, not the pattern. Closing in the other
    // order would leave the inner's saved piece of the outer window on the screen.
    std::vector<uint8_t> withOuter = snapshot();
    UIWINDOW* inner = UIWinOpen(10, 30, 14, 50, 0x70, 1);
    UIWinClose(inner);
    EXPECT_EQ(snapshot(), withOuter);
    UIWinClose(outer);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Screen, HiddenCursorStaysHiddenAfterClose)
{
    UICursorOff();
    UIWINDOW* w = UIWinOpen(2, 2, 4, 4, 0x1F, 0);
    EXPECT_EQ(w->cursorWasOn, 0);
    UIWinClose(w);
    EXPECT_EQ(UIIsCursorOn(), 0);
}

TEST_F(Screen, CloseOfNoWindowDoesNothing)
{
    fillPattern();
    std::vector<uint8_t> before = snapshot();
    EXPECT_EQ(UIWinClose(nullptr), nullptr);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Screen, WindowPartlyOffTheScreenRestoresWhatIsOnIt)
{
    fillPattern();
    std::vector<uint8_t> before = snapshot();
    // Only rows 20 to 25 and columns 70 to 80 are on the screen, so (25, 80) is an inside cell and
    // blank, not a corner.
    UIWINDOW* w = UIWinOpen(20, 70, 30, 90, 0x1F, 0);
    EXPECT_EQ(ch(20, 70), 0xC9);
    EXPECT_EQ(ch(25, 80), ' ') << "its far corner is off the screen";
    UIWinClose(w);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Screen, DrawBoxUsesTheStyleAsSingleOrDouble)
{
    // 7 shows that a nonzero style other than 1 is also drawn single.
    for (int style : {0, 1, 7}) {
        fillPattern();
        UIDrawBox(3, 3, 5, 6, style, 0x2A);
        EXPECT_EQ(ch(3, 3), style ? 0xDA : 0xC9);
        EXPECT_EQ(ch(3, 5), style ? 0xC4 : 0xCD);
        EXPECT_EQ(ch(4, 6), style ? 0xB3 : 0xBA);
        EXPECT_EQ(ch(5, 6), style ? 0xD9 : 0xBC);
        EXPECT_EQ(attr(5, 6), 0x2A);
        // This relies on the pattern having something other than a space at (4, 4).
        EXPECT_NE(ch(4, 4), ' ') << "the inside is left as it was";
    }
}

} // namespace
