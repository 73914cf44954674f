/*
 * Runs the text-screen layer on an emulated PC and checks what it leaves in video memory, the BIOS
 * data area and the I/O ports. The usual test paints a pattern, takes a snapshot, performs one
 * operation and compares the page with an expected copy worked out separately, while guard bytes
 * around the page catch stray writes. The fixtures start a fresh machine and then call
 * UIInitialize, in that order, because the layer picks its segment and its direct or
 * retrace-synchronised access from the adapter it finds. The CGA tests also record or script port
 * traffic, since there the timing of the writes matters as much as their result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc.h"
#include "screen/screen.h"
#include "tests/screen/screen_fixture.h"

using namespace screentest;

namespace
{

// --- adapter detection -----------------------------------------------------

struct AdapterCase {
    const char* name;
    pc::Adapter adapter;
    int startMode;
    // The mode after UIInitialize: the 80-column text modes 2, 3 and 7 in the table stay as they
    // are, while 40-column mode 1 and graphics mode 4 become mode 3.
    int modeAfter;
    uint16_t segment;
    // Expected UIDirect: 1 where cells may be written at any time, 0 on the CGA, where writes have
    // to wait for a retrace.
    int direct;
};

const AdapterCase ADAPTERS[] = {
    {"MDA mode 7", pc::Adapter::MDA, 7, 7, 0xB000, 1},
    {"EGA mode 7", pc::Adapter::EGA, 7, 7, 0xB000, 1},
    {"VGA mode 7", pc::Adapter::VGA, 7, 7, 0xB000, 1},
    {"CGA mode 3", pc::Adapter::CGA, 3, 3, 0xB800, 0},
    {"CGA mode 2", pc::Adapter::CGA, 2, 2, 0xB800, 0},
    {"EGA mode 3", pc::Adapter::EGA, 3, 3, 0xB800, 1},
    {"VGA mode 3", pc::Adapter::VGA, 3, 3, 0xB800, 1},
    {"VGA 40 columns mode 1", pc::Adapter::VGA, 1, 3, 0xB800, 1},
    {"CGA 40 columns mode 1", pc::Adapter::CGA, 1, 3, 0xB800, 0},
    {"VGA graphics mode 4", pc::Adapter::VGA, 4, 3, 0xB800, 1},
};

TEST(ScreenInit, AdapterAndModeTable)
{
    for (const AdapterCase& t : ADAPTERS) {
        SCOPED_TRACE(t.name);
        startMachine(t.adapter, t.startMode);
        // A page other than 0 left selected by whoever ran before.
        REGS r{};
        // BIOS video function 05h selects the display page. Without this step the page check below
        // would pass even if UIInitialize never selected page 0.
        r.h.ah = 0x05;
        r.h.al = 1;
        int86(0x10, &r, &r);
        UIInitialize();
        EXPECT_EQ(pc::videoMode(), t.modeAfter);
        EXPECT_EQ(UIDisplaySeg, t.segment);
        EXPECT_EQ(UIDirect, t.direct);
        EXPECT_EQ(UIDisplayOff, 0);
        EXPECT_EQ(peekb(pc::BDA_SEG, pc::BDA_PAGE), 0) << "page 0 selected";
        EXPECT_EQ(pc::videoSegment(), t.segment) << "writes land where the adapter shows them";
    }
}

TEST(ScreenInit, IsColorFollowsTheBiosMode)
{
    // Modes 0 and 2 are the CGA text modes without colour, so the answer has to come from the mode
    // and not from the adapter. UIInitialize is left out here because it would turn modes 0 and 1
    // into something else before the question is asked.
    const std::pair<int, int> modes[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {7, 0}};
    for (auto [mode, color] : modes) {
        startMachine(mode == 7 ? pc::Adapter::MDA : pc::Adapter::CGA, mode);
        EXPECT_EQ(UIIsColor(), color) << "mode " << mode;
    }
}

TEST_F(Screen, ResetPutsTheGlobalsBack)
{
    // Moves the globals away from their defaults first, so that the checks below can't pass on
    // values left by the fixture.
    UIDirect = 0;
    UIDisplaySeg = 0xB000;
    UIFore = 14;
    UIBack = 1;
    UICursorSet(1, 2);
    UIResetGlobals();
    EXPECT_EQ(UIDirect, 1);
    EXPECT_EQ(UIDisplaySeg, 0xB800);
    EXPECT_EQ(UIDisplayOff, 0);
    EXPECT_EQ(UIFore, 7);
    EXPECT_EQ(UIBack, 0);
    // -1 stands for no cursor shape noted yet; the next cursor call then has to take the shape
    // from the BIOS.
    EXPECT_EQ(UICursorStart, -1);
    EXPECT_EQ(UICursorEnd, -1);
}

// --- teletype output -------------------------------------------------------

TEST_F(Screen, PutcAtTheLastCellOfRow23ScrollsTheCallerWindowOnly)
{
    fillPattern();
    std::vector<uint8_t> before = snapshot();
    UIFore = 14;
    UIBack = 1;
    // The last cell of the caller's window. The X is written at (23, 80), the cursor wraps past
    // row 23, and the scroll carries the X up to (22, 80).
    UICursorMove(23, 80);
    EXPECT_EQ(UIPutc('X'), 'X');

    std::vector<uint8_t> after = snapshot();
    // Rows 1-22 hold the old rows 2-23, with the X now at (22, 80).
    for (int r = 1; r <= 22; r++)
        for (int c = 1; c <= 80; c++) {
            if (r == 22 && c == 80)
                continue;
            // Row r counts from 1 but the buffer from 0, so r * 160 is the start of the old row r
            // + 1: for r = 1 it is byte 160, row 2.
            size_t from = size_t(r * 160 + (c - 1) * 2);
            ASSERT_EQ(ch(r, c), before[from]) << r << "," << c;
            ASSERT_EQ(attr(r, c), before[from + 1]) << r << "," << c;
        }
    EXPECT_EQ(ch(22, 80), 'X');
    EXPECT_EQ(attr(22, 80), 0x1E);
    for (int c = 1; c <= 80; c++) {
        ASSERT_EQ(ch(23, c), ' ');
        // The new row is blank in 0x07, not in the current colours, which would give 0x1E.
        ASSERT_EQ(attr(23, c), 0x07);
    }
    EXPECT_TRUE(std::equal(before.begin() + 23 * 160, before.end(), after.begin() + 23 * 160))
        << "the status line rows do not scroll";
    EXPECT_EQ(biosCursor(), std::make_pair(23, 1));
}

struct CursorCase {
    const char* name;
    int row, col, ch;
    int toRow, toCol;
    bool writes; // the character lands in the cell
};

// Line feeds on rows 24 and 25 show that only row 23 scrolls; the test above covers that case. A
// line feed keeps the column, so callers need a carriage return as well to reach column 1.
const CursorCase CURSOR_CASES[] = {
    {"backspace at the home cell does nothing", 1, 1, 8, 1, 1, false},
    {"backspace at a row start goes to the row above", 5, 1, 8, 4, 80, false},
    {"backspace inside a row", 5, 10, 8, 5, 9, false},
    {"line feed on row 12 moves down only", 12, 7, 10, 13, 7, false},
    {"line feed on row 24", 24, 3, 10, 25, 3, false},
    {"line feed on row 25 stays on the screen", 25, 3, 10, 25, 3, false},
    {"carriage return", 7, 30, 13, 7, 1, false},
    {"letter", 5, 10, 'q', 5, 11, true},
    {"bell is a glyph", 5, 10, 7, 5, 11, true},
    {"letter at column 80 wraps to the next row", 12, 80, 'w', 13, 1, true},
    {"letter at (25, 80) keeps the cursor on the screen", 25, 80, 'z', 25, 1, true},
};

TEST_F(Screen, PutcMovesTheCursorAndWritesOnlyPrintables)
{
    for (const CursorCase& t : CURSOR_CASES) {
        SCOPED_TRACE(t.name);
        fillPattern();
        UIFore = 12;
        UIBack = 2;
        std::vector<uint8_t> before = snapshot();
        UICursorMove(t.row, t.col);
        EXPECT_EQ(UIPutc(t.ch), t.ch);
        EXPECT_EQ(biosCursor(), std::make_pair(t.toRow, t.toCol));
        std::vector<uint8_t> expected = before;
        if (t.writes) {
            size_t at = size_t((t.row - 1) * 160 + (t.col - 1) * 2);
            expected[at] = uint8_t(t.ch);
            // Background 2 in the high four bits and foreground 12 in the low four give 0x2C.
            expected[at + 1] = 0x2C;
        }
        EXPECT_EQ(snapshot(), expected) << "only the cell under the cursor may change";
    }
}

// --- rectangles --------------------------------------------------------------

// Rectangle moves against a cell-by-cell model of what they must give.
struct MoveCase {
    const char* name;
    int row1, col1, row2, col2, destRow, destCol;
};

// The overlapping moves go both ways because a copy in the wrong direction would read cells it has
// already overwritten. The last three clip: rows 20-25 moved to row 22 land on 22-27, so only
// source rows 20-23 arrive.
const MoveCase MOVES[] = {
    {"rows 1-22 down by one", 1, 1, 22, 80, 2, 1},
    {"rows 2-23 up by one", 2, 1, 23, 80, 1, 1},
    {"right by five, overlapping", 3, 1, 6, 70, 3, 6},
    {"left by five, overlapping", 3, 6, 6, 75, 3, 1},
    {"down and left, overlapping", 4, 10, 12, 50, 6, 4},
    {"up and right, overlapping", 6, 4, 14, 44, 4, 10},
    {"apart", 1, 1, 3, 10, 20, 60},
    {"one cell", 9, 9, 9, 9, 25, 80},
    {"partly below the screen", 20, 1, 25, 80, 22, 1},
    {"partly right of the screen", 1, 70, 5, 80, 2, 75},
    {"wholly off the screen", 1, 1, 5, 5, 30, 1},
};

// Reads only from the old picture and writes only to the copy, so overlap can't affect the model.
// A cell is skipped when either its source or its destination is off the screen, which also keeps
// both offsets inside the 4000 bytes.
std::vector<uint8_t> modelMove(const std::vector<uint8_t>& before, const MoveCase& m)
{
    std::vector<uint8_t> out = before;
    for (int r = m.row1; r <= m.row2; r++)
        for (int c = m.col1; c <= m.col2; c++) {
            int dr = m.destRow + (r - m.row1), dc = m.destCol + (c - m.col1);
            if (r < 1 || r > 25 || c < 1 || c > 80 || dr < 1 || dr > 25 || dc < 1 || dc > 80)
                continue;
            size_t from = size_t((r - 1) * 160 + (c - 1) * 2), to = size_t((dr - 1) * 160 + (dc - 1) * 2);
            out[to] = before[from];
            out[to + 1] = before[from + 1];
        }
    return out;
}

// Video memory around the visible page, which no rectangle may touch.
struct Guard {
    // Copies of the 256 bytes before the page and the 4096 bytes after its 4000. Create the guard
    // before the operation under test, as the constructor overwrites both areas.
    std::vector<uint8_t> below, above;
    Guard()
    {
        uint8_t* p = MK_FP(UIDisplaySeg, 0);
        std::memset(p - 256, 0xA5, 256);
        std::memset(p + 4000, 0x5A, 4096);
        below.assign(p - 256, p);
        above.assign(p + 4000, p + 4000 + 4096);
    }
    bool intact() const
    {
        uint8_t* p = MK_FP(UIDisplaySeg, 0);
        return std::equal(below.begin(), below.end(), p - 256) &&
               std::equal(above.begin(), above.end(), p + 4000);
    }
};

TEST_F(Screen, MoveCopiesOverlappingRectanglesEitherWay)
{
    for (const MoveCase& m : MOVES) {
        SCOPED_TRACE(m.name);
        fillPattern();
        Guard guard;
        std::vector<uint8_t> before = snapshot();
        UIMove(m.row1, m.col1, m.row2, m.col2, m.destRow, m.destCol);
        EXPECT_EQ(snapshot(), modelMove(before, m));
        EXPECT_TRUE(guard.intact());
    }
}

TEST_F(Screen, FillCoversTheRectangleAndClipsAtTheEdges)
{
    // Clipping examples: {0, -5, 2, 3} fills rows 1-2, columns 1-3, and {24, 78, 40, 200} fills
    // rows 24-25, columns 78-80. Reversed corners such as {5, 5, 4, 10} fill nothing; they are not
    // swapped.
    struct {
        int row1, col1, row2, col2;
    } const cases[] = {{1, 1, 25, 80},    {3, 4, 3, 4},  {10, 70, 12, 80}, {0, -5, 2, 3},
                       {24, 78, 40, 200}, {5, 5, 4, 10}, {5, 10, 6, 9},    {30, 1, 31, 80}};
    for (auto& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.row1 << "," << t.col1 << " - " << t.row2 << "," << t.col2);
        fillPattern();
        Guard guard;
        std::vector<uint8_t> expected = snapshot();
        for (int r = std::max(t.row1, 1); r <= std::min(t.row2, 25); r++)
            for (int c = std::max(t.col1, 1); c <= std::min(t.col2, 80); c++) {
                expected[size_t((r - 1) * 160 + (c - 1) * 2)] = 0xB1;
                expected[size_t((r - 1) * 160 + (c - 1) * 2 + 1)] = 0x4F;
            }
        UIFill(t.row1, t.col1, t.row2, t.col2, 0x3B1, 0x14F); // only the low bytes count
        EXPECT_EQ(snapshot(), expected);
        EXPECT_TRUE(guard.intact());
    }
}

TEST_F(Screen, SaveAndRestoreRoundTripExactly)
{
    fillPattern();
    std::vector<uint8_t> before = snapshot();

    std::vector<uint8_t> whole(4000); // the whole screen needs exactly this
    UISave(1, 1, 25, 80, whole.data());
    EXPECT_EQ(whole, before);
    UIFill(1, 1, 25, 80, ' ', 0x07);
    UIRestore(1, 1, 25, 80, whole.data());
    EXPECT_EQ(snapshot(), before);

    // A part of the screen: its cells row after row, no gaps.
    std::vector<uint8_t> part(3 * 4 * 2);
    // Three rows of four cells: cell (r, c) of the part starts at byte (r * 4 + c) * 2, so the
    // second row begins at byte 8 whatever the screen width.
    UISave(10, 20, 12, 23, part.data());
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) {
            ASSERT_EQ(part[size_t((r * 4 + c) * 2)], ch(10 + r, 20 + c));
            ASSERT_EQ(part[size_t((r * 4 + c) * 2 + 1)], attr(10 + r, 20 + c));
        }
    UIFill(10, 20, 12, 23, 'x', 0x70);
    UIRestore(10, 20, 12, 23, part.data());
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Screen, SaveAndRestorePartlyOffTheScreenKeepTheBufferLayout)
{
    fillPattern();
    Guard guard;
    std::vector<uint8_t> before = snapshot();
    // Rows 24-26, columns 79-81: 9 cells, of which (24..25, 79..80) are real.
    std::vector<uint8_t> buf(9 * 2, 0xEE);
    // Cells off the screen keep their place in the buffer but are not written. With three cells a
    // row, row 25 starts at byte 6; packing only the real cells would put it at byte 4.
    UISave(24, 79, 26, 81, buf.data());
    EXPECT_EQ(buf[0], ch(24, 79));
    EXPECT_EQ(buf[2], ch(24, 80));
    EXPECT_EQ(buf[4], 0xEE) << "column 81 does not exist";
    EXPECT_EQ(buf[6], ch(25, 79));
    EXPECT_EQ(buf[16], 0xEE) << "row 26 does not exist";
    UIFill(24, 79, 25, 80, ' ', 0x07);
    // The 0xEE cells must be skipped here too. Unclipped, column 81 of row 24 would fall on (25,
    // 1), and the snapshot comparison would show it.
    UIRestore(24, 79, 26, 81, buf.data());
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(guard.intact());
}

// --- strings -----------------------------------------------------------------

TEST_F(Screen, OutStrKeepsAttributesAndRunsOnIntoTheNextRow)
{
    fillPattern();
    std::vector<uint8_t> before = snapshot();
    UIOutStr(3, 78, "abcde");
    const char* want = "abcde";
    const std::pair<int, int> at[] = {{3, 78}, {3, 79}, {3, 80}, {4, 1}, {4, 2}};
    for (int i = 0; i < 5; i++) {
        auto [r, c] = at[i];
        EXPECT_EQ(ch(r, c), want[i]);
        EXPECT_EQ(attr(r, c), before[size_t((r - 1) * 160 + (c - 1) * 2 + 1)]) << "attribute kept";
    }
    // The cell after the string, at (3 * 160) + 4, is unchanged: the terminating NUL is not
    // written.
    EXPECT_EQ(ch(4, 3), before[3 * 160 + 4]);
}

TEST_F(Screen, OutStrStopsAtTheEndOfTheScreen)
{
    Guard guard;
    UIOutStr(25, 79, "0123456789");
    EXPECT_EQ(ch(25, 79), '0');
    EXPECT_EQ(ch(25, 80), '1');
    EXPECT_TRUE(guard.intact());
    // In linear memory (0, 80) is byte -2, so the a would fall into the guarded area below the
    // page and the b at byte 0.
    UIOutStr(0, 80, "ab"); // (0, 80) is just before the screen: only the b lands, in (1, 1)
    EXPECT_EQ(ch(1, 1), 'b');
    EXPECT_TRUE(guard.intact());
}

TEST_F(Screen, CenterPutsTheMiddleOfTheStringOnTheColumn)
{
    // The start column is the column less half the length: 40 - 10 / 2 = 35, so ten characters
    // fill columns 35-44.
    UICenter(5, 40, "0123456789");
    EXPECT_EQ(ch(5, 34), ' ');
    EXPECT_EQ(ch(5, 35), '0');
    EXPECT_EQ(ch(5, 44), '9');
    UICenter(6, 40, "abc"); // 3 / 2 = 1
    EXPECT_EQ(ch(6, 39), 'a');
}

TEST_F(Screen, FillOneWritesOneCellOnlyOnTheScreen)
{
    fillPattern();
    Guard guard;
    std::vector<uint8_t> expected = snapshot();
    UIFillOne(7, 9, 0x1DB, 0x21E);
    expected[6 * 160 + 16] = 0xDB;
    expected[6 * 160 + 17] = 0x1E;
    // Positions outside are dropped, not wrapped or moved to the edge: (1, 81) taken as a plain
    // offset would hit (2, 1), and (26, 1) the first byte after the page.
    const std::pair<int, int> outside[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-3, -3}};
    for (auto [r, c] : outside)
        UIFillOne(r, c, '#', 0x70);
    EXPECT_EQ(snapshot(), expected);
    EXPECT_TRUE(guard.intact());
}

// --- keyboard ----------------------------------------------------------------

TEST_F(Screen, GetKeyGivesCharactersAndExtendedCodes)
{
    // A keystroke holds the scan code in the high byte and the character in the low one. A zero
    // character gives 0x100 plus the scan code, so 0x3B00 becomes 0x13B; otherwise the character
    // alone is returned, even with scan code 0.
    const std::pair<uint16_t, int> keys[] = {
        {0x1E61, 0x61},  // a
        {0x1C0D, 0x0D},  // Enter
        {0x3B00, 0x13B}, // F1
        {0x4800, 0x148}, // cursor up
        {0x2000, 0x120}, // Alt-D
        {0x4700, 0x147}, // Home
        {0x0082, 0x82},  // a code-page-437 letter typed with Alt and the keypad
    };
    for (auto [stroke, code] : keys) {
        ASSERT_EQ(UIKeyPressed(), 0);
        ASSERT_TRUE(pc::keyPush(stroke));
        EXPECT_EQ(UIKeyPressed(), 1);
        EXPECT_EQ(UIKeyPressed(), 1) << "asking does not take the key";
        EXPECT_EQ(UIGetKey(), code) << std::hex << stroke;
    }
    EXPECT_EQ(UIKeyPressed(), 0);
}

TEST_F(Screen, GetKeyWaitsForAKeyThatArrivesLater)
{
    int idles = 0;
    // The hook holds a reference to the local idles, so it has to be removed before the test
    // returns. The checks in between use EXPECT, which does not leave the test early.
    pc::setIdleHook([&] {
        if (++idles == 3)
            pc::keyPush(0x4400); // F10
    });
    EXPECT_EQ(UIGetKey(), 0x144);
    EXPECT_EQ(idles, 3);
    pc::setIdleHook(nullptr);
}

// --- cursor ------------------------------------------------------------------

TEST_F(Screen, CursorPositionIsOneBased)
{
    UICursorMove(10, 20);
    EXPECT_EQ(biosCursor(), std::make_pair(10, 20));
    EXPECT_EQ(UICursorRow(), 10);
    EXPECT_EQ(UICursorColumn(), 20);
    UICursorMove(25, 80);
    EXPECT_EQ(UICursorRow(), 25);
    EXPECT_EQ(UICursorColumn(), 80);
}

TEST_F(Screen, CursorShapeInForceAtTheFirstCallIsTheOneRestored)
{
    // BIOS video function 01h sets the cursor's first and last scan line. It runs after the
    // fixture's UIInitialize, so getting 3 and 9 back shows that the shape is not noted at
    // start-up.
    REGS r{};
    r.h.ah = 0x01;
    r.h.ch = 3;
    r.h.cl = 9;
    int86(0x10, &r, &r);
    EXPECT_EQ(UIIsCursorOn(), 1);
    UICursorOff();
    EXPECT_EQ(UIIsCursorOn(), 0);
    // Start value 0x20 is the BIOS way to hide the cursor.
    EXPECT_EQ(peekb(pc::BDA_SEG, pc::BDA_CURSOR_START), 0x20);
    EXPECT_EQ(peekb(pc::BDA_SEG, pc::BDA_CURSOR_END), 0);
    UICursorOn();
    EXPECT_EQ(UIIsCursorOn(), 1);
    EXPECT_EQ(peekb(pc::BDA_SEG, pc::BDA_CURSOR_START), 3);
    EXPECT_EQ(peekb(pc::BDA_SEG, pc::BDA_CURSOR_END), 9);

    // An explicit shape replaces the one noted earlier: the next off and on brings back 0-7, not
    // 3-9.
    UICursorSet(0, 7); // a block from now on
    EXPECT_EQ(UIIsCursorOn(), 1);
    UICursorOff();
    UICursorOn();
    EXPECT_EQ(peekb(pc::BDA_SEG, pc::BDA_CURSOR_START), 0);
    EXPECT_EQ(peekb(pc::BDA_SEG, pc::BDA_CURSOR_END), 7);
}

TEST_F(Screen, CursorOnBeforeAnyOffKeepsTheBiosShape)
{
    // Nothing has been noted yet, so both globals are still -1; the call has to fetch the BIOS
    // shape 6-7 before it can set one.
    UICursorOn();
    EXPECT_EQ(UICursorStart, 6);
    EXPECT_EQ(UICursorEnd, 7);
    EXPECT_EQ(UIIsCursorOn(), 1);
}

// --- CGA snow avoidance ------------------------------------------------------

struct CgaScreen : ::testing::Test {
    void SetUp() override
    {
        startMachine(pc::Adapter::CGA, 3);
        UIInitialize();
        // The port tests below mean nothing if the layer writes directly, so the set-up fails at
        // once in that case.
        ASSERT_EQ(UIDirect, 0);
    }
};

std::vector<pc::PortAccess> writesTo(const std::vector<pc::PortAccess>& log, uint16_t port)
{
    std::vector<pc::PortAccess> w;
    for (const auto& a : log)
        if (a.write && a.port == port)
            w.push_back(a);
    return w;
}

TEST_F(CgaScreen, BlockTransfersBlankTheDisplayInVerticalRetraceAndRestoreTheBiosMode)
{
    // Differs from the 0x29 that mode 3 normally has, as the scroll test below shows, so a restore
    // from a fixed value would fail here.
    pokeb(pc::BDA_SEG, pc::BDA_CGA_MODE, 0x2D); // what the BIOS believes is set
    std::vector<uint8_t> buf(4000);
    // The order counts for the checks at the end: the fill colours rows 2-5, save and restore
    // leave the picture as it was, and the move shifts it down by one row.
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"fill", [] { UIFill(2, 2, 5, 5, 'x', 0x1F); }},
        {"save", [&] { UISave(1, 1, 25, 80, buf.data()); }},
        {"restore", [&] { UIRestore(1, 1, 25, 80, buf.data()); }},
        {"move", [] { UIMove(1, 1, 10, 80, 2, 1); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        pc::busRecordStart();
        op();
        std::vector<pc::PortAccess> log = pc::busRecordStop();
        std::vector<pc::PortAccess> w = writesTo(log, 0x3D8);
        ASSERT_EQ(w.size(), 2u);
        // 0x25 is 0x2D without bit 3, the video enable bit of the CGA mode register.
        EXPECT_EQ(w[0].value, 0x25);
        EXPECT_EQ(w[1].value, 0x2D);
        // Up to the blanking only status reads, the last of them in vertical retrace.
        size_t blank = 0;
        // The search can't run off the log, because the two writes to 0x3D8 have just been
        // asserted.
        while (!(log[blank].write && log[blank].port == 0x3D8))
            blank++;
        ASSERT_GT(blank, 0u);
        for (size_t i = 0; i < blank; i++)
            EXPECT_TRUE(!log[i].write && log[i].port == 0x3DA);
        // Bit 3 of the status port is set during vertical retrace, when switching the picture off
        // does not show as a flash in mid-frame.
        EXPECT_TRUE(log[blank - 1].value & 0x08);
        EXPECT_EQ(log.back(), (pc::PortAccess{0x3D8, 0x2D, true})) << "the restore is the last access";
    }
    EXPECT_EQ(ch(2, 2), ' ') << "row 1 moved down a row";
    EXPECT_EQ(ch(6, 2), 'x') << "the filled rows 2-5 moved down a row";
}

TEST_F(CgaScreen, PutcScrollBlanksForEachBlockOperation)
{
    UICursorMove(23, 1);
    pc::busRecordStart();
    UIPutc('\n');
    std::vector<pc::PortAccess> w = writesTo(pc::busRecordStop(), 0x3D8);
    // Each block operation blanks and restores on its own, so the values come in two pairs.
    ASSERT_EQ(w.size(), 4u); // the move and the fill of row 23
    EXPECT_EQ(w[0].value, 0x25);
    EXPECT_EQ(w[1].value, 0x29);
    EXPECT_EQ(w[2].value, 0x25);
    EXPECT_EQ(w[3].value, 0x29);
}

// A status port that plays a fixed retrace pattern and notes, at every read,
// what the program has written so far and whether interrupts are on.
struct ScriptedStatus : pc::PortDevice {
    // Must hold at least one value, since in() takes the read count modulo its size. The watch
    // pointers must also be set before the first read, which dereferences both.
    std::vector<uint8_t> pattern;
    size_t reads = 0;
    struct Seen {
        uint8_t first, second;
        bool interrupts;
    };
    std::vector<Seen> seen;
    uint8_t* watch1 = nullptr;
    uint8_t* watch2 = nullptr;
    uint8_t in(uint16_t) override
    {
        seen.push_back({watch1[0], watch2[0], pc::interruptsEnabled()});
        return pattern[reads++ % pattern.size()];
    }
    void out(uint16_t, uint8_t) override {}
};

TEST_F(CgaScreen, SingleCellWritesWaitForTheNextHorizontalRetraceWithInterruptsOff)
{
    ScriptedStatus status;
    // In a retrace, out of it, still out, the next retrace begins.
    status.pattern = {0x01, 0x00, 0x00, 0x01};
    pc::busAttach(0x3DA, 0x3DA, &status);
    // Detaches the port on every way out, including a failed ASSERT. Declared after status, it is
    // destroyed first, so the bus never keeps a pointer to a dead device.
    struct Detach {
        pc::PortDevice* d;
        ~Detach() { pc::busDetach(d); }
    } detach{&status};
    std::memset(cell(5, 5), 0, 4);
    cell(5, 5)[1] = 0x1E;
    cell(5, 6)[1] = 0x2F;
    status.watch1 = cell(5, 5);
    status.watch2 = cell(5, 6);

    UIOutStr(5, 5, "ab");
    ASSERT_EQ(status.seen.size(), 8u) << "four status reads per character";
    for (size_t i = 0; i < 8; i++) {
        EXPECT_FALSE(status.seen[i].interrupts) << i;
        // Reads 0-3 belong to the a and come before it is written; reads 4-7 belong to the b and
        // already see the a on the screen.
        EXPECT_EQ(status.seen[i].first, i < 4 ? 0 : 'a') << i;
        EXPECT_EQ(status.seen[i].second, 0) << i;
    }
    EXPECT_EQ(ch(5, 5), 'a');
    EXPECT_EQ(ch(5, 6), 'b');
    EXPECT_EQ(attr(5, 5), 0x1E);
    EXPECT_EQ(attr(5, 6), 0x2F);
    EXPECT_TRUE(pc::interruptsEnabled());

    status.seen.clear();
    status.reads = 0;
    UIFillOne(5, 6, 'c', 0x4E);
    // Four reads for character and attribute together: both bytes go out in one retrace.
    ASSERT_EQ(status.seen.size(), 4u);
    for (const auto& s : status.seen) {
        EXPECT_FALSE(s.interrupts);
        EXPECT_EQ(s.second, 'b');
    }
    EXPECT_EQ(ch(5, 6), 'c');
    EXPECT_EQ(attr(5, 6), 0x4E);
    EXPECT_TRUE(pc::interruptsEnabled());
}

TEST(ScreenDirect, EgaAndVgaNeverTouchTheCgaPorts)
{
    for (pc::Adapter a : {pc::Adapter::EGA, pc::Adapter::VGA, pc::Adapter::MDA}) {
        startMachine(a, a == pc::Adapter::MDA ? 7 : 3);
        UIInitialize();
        std::vector<uint8_t> buf(4000);
        // Recording starts after UIInitialize, so only the drawing calls count. The cell checks
        // after the log show that they really drew.
        pc::busRecordStart();
        UIFill(1, 1, 25, 80, 'x', 0x07);
        UISave(1, 1, 25, 80, buf.data());
        UIRestore(1, 1, 25, 80, buf.data());
        UIMove(1, 1, 10, 10, 2, 2);
        UIFillOne(3, 3, 'y', 0x70);
        UIOutStr(4, 4, "zz");
        EXPECT_TRUE(pc::busRecordStop().empty());
        EXPECT_EQ(ch(3, 3), 'y');
        EXPECT_EQ(ch(4, 5), 'z');
    }
}

} // namespace
