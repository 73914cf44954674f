// The test terminal itself: the screens the other tests compare against must
// be right.
#include <gtest/gtest.h>

#include "tests/support/vtscreen.h"

namespace
{

TEST(VtScreen, RendersCp437GlyphsColoursAndAnsiSysClears)
{
    testsupport::VtScreen s;
    s.feed("junk\x0c");
    EXPECT_EQ(s.ch(1, 1), ' ') << "form feed clears";
    s.feed("\x1b[0;1;31;44mA\xB2\xC4\x1b[0;5;32;40mB");
    EXPECT_EQ(s.ch(1, 1), 'A');
    EXPECT_EQ(s.ch(1, 2), 0xB2);
    EXPECT_EQ(s.ch(1, 3), 0xC4);
    EXPECT_EQ(s.fg(1, 1), 12);
    EXPECT_EQ(s.bg(1, 1), 1);
    EXPECT_EQ(s.attr(1, 4), 0x82);
    s.feed("\x1b[5;10Hx\x1b[2J");
    EXPECT_EQ(s.cursorRow(), 1);
    EXPECT_EQ(s.cursorCol(), 1);
    EXPECT_EQ(s.ch(5, 10), ' ');
    s.feed("\x1b[3;4H\x1b[6n");
    EXPECT_EQ(s.takeReplies(), "\x1b[3;4R");
}

} // namespace
