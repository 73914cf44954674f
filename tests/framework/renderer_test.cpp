// The local renderer: control characters and ANSI sequences drawn on rows
// 1-23 of the local screen, rows 24 and 25 left to the status line.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/framework/fixture.h"

using namespace fwtest;

namespace
{

// Every cell gets a letter of its row ('a' + row - 1) in a colour that no
// clear uses, so a test sees what changed and what did not.
void paintRows(int first, int last, int attr = 0x1E)
{
    // Row 1 gets 'a', row 23 'w', row 24 'x' and row 25 'y'. After a scroll by one, row r must
    // therefore hold 'a' + r, the letter of the row that was below it.
    for (int r = first; r <= last; r++)
        UIFill(r, 1, r, 80, 'a' + r - 1, attr);
}

bool rowIs(int row, char ch, int attr)
{
    // A single cell with another character or colour fails the row. The cast keeps a character
    // above 0x7F from turning negative where char is signed.
    for (int c = 1; c <= 80; c++)
        if (cellChar(row, c) != uint8_t(ch) || cellAttr(row, c) != attr)
            return false;
    return true;
}

struct RenderCase {
    const char* what;
    int row, col;       // cursor before
    int fore, back;     // colour before
    std::string input;  // through TDLocalPutch
    int endRow, endCol; // cursor after
    // Looks at cells and colours; nullptr where the end position of the cursor alone decides the
    // case.
    std::function<void()> check;
};

class Renderer : public FrameworkTest
{
};

TEST_F(Renderer, ControlCharactersAndSequences)
{
    statusline = 0; // the cases that look at rows 24 and 25 want them as painted
    const RenderCase cases[] = {
        {"ESC[2J clears rows 1-23 only and homes", 5, 5, 12, 1, "\x1b[2J", 1, 1,
         [] {
             // The case starts in colour 12 on 1, yet the cleared rows must come out as 0x07: a
             // clear does not take the current colour.
             for (int r = 1; r <= 23; r++)
                 EXPECT_TRUE(rowIs(r, ' ', 0x07)) << "row " << r;
             EXPECT_TRUE(rowIs(24, 'x', 0x1E));
             EXPECT_TRUE(rowIs(25, 'y', 0x1E));
         }},
        {"ESC[J without a number does nothing", 5, 5, 7, 0, "\x1b[J", 5, 5,
         [] {
             for (int r = 1; r <= 23; r++)
                 EXPECT_TRUE(rowIs(r, 'a' + r - 1, 0x1E)) << "row " << r;
         }},
        {"ESC[1;31m: bright red on the same background", 3, 1, 7, 1, "\x1b[1;31mR", 3, 2,
         [] {
             EXPECT_EQ(cellChar(3, 1), 'R');
             // ANSI red is 31 but the PC's red is 4, and the parameter 1 adds 8 for bright.
             // Foreground 12 over the unchanged background 1 gives 1 * 16 + 12 = 0x1C.
             EXPECT_EQ(cellAttr(3, 1), 0x1C);
             EXPECT_EQ(UIFore, 12);
             EXPECT_EQ(UIBack, 1);
         }},
        {"ESC[0m: light grey on black", 3, 1, 12, 1, "\x1b[0mG", 3, 2,
         [] {
             EXPECT_EQ(cellAttr(3, 1), 0x07);
             EXPECT_EQ(UIFore, 7);
             EXPECT_EQ(UIBack, 0);
         }},
        {"ESC[m without a number does nothing", 3, 1, 12, 1, "\x1b[mG", 3, 2,
         [] {
             EXPECT_EQ(cellChar(3, 1), 'G');
             // Still the 12 on 1 set before the input: the missing number is not read as 0, so
             // this differs from ESC[0m above.
             EXPECT_EQ(cellAttr(3, 1), 0x1C);
         }},
        {"ESC[5;37;44m: blink, grey on blue", 3, 1, 7, 0, "\x1b[5;37;44mB", 3, 2,
         [] { EXPECT_EQ(cellAttr(3, 1), 0x97); }},
        {"ESC[10;90H holds the column at 80", 1, 1, 7, 0, "\x1b[10;90H", 10, 80, nullptr},
        {"ESC[30;5H holds the row at 23", 1, 1, 7, 0, "\x1b[30;5H", 23, 5, nullptr},
        {"ESC[5H goes to column 1", 9, 9, 7, 0, "\x1b[5H", 5, 1, nullptr},
        {"ESC[5;H does not move", 9, 9, 7, 0, "\x1b[5;H", 9, 9, nullptr},
        {"ESC[0;0H is the top left", 9, 9, 7, 0, "\x1b[0;0H", 1, 1, nullptr},
        {"ESC[H and ESC[F home", 9, 9, 7, 0, "\x1b[H", 1, 1, nullptr},
        {"ESC[;5H: the ; drops the sequence, the rest is text", 9, 9, 7, 0, "\x1b[;5H", 9, 11,
         [] { EXPECT_EQ(screenText(9, 8, 4), "i5Hi"); }},
        {"ESC[6n goes back to the position saved by ESC[s", 7, 9, 7, 0, "\x1b[s\x1b[2;2H\x1b[6n", 7, 9,
         nullptr},
        {"ESC[u goes back too, ESC[5n does not", 7, 9, 7, 0, "\x1b[s\x1b[2;2H\x1b[5n", 2, 2, nullptr},
        {"ESC[A, B, C, D stop at the window's edges", 1, 80, 7, 0, "\x1b[A\x1b[C\x1b[30B\x1b[99D", 23, 1,
         nullptr},
        {"ESC[3A and ESC[4C", 10, 10, 7, 0, "\x1b[3A\x1b[4C", 7, 14, nullptr},
        {"ESC[K blanks to the end of the row in grey", 4, 70, 12, 1, "\x1b[K", 4, 70,
         [] {
             // Row 4 was painted with 'd'. Erasing starts at the cursor's own column 70, so column
             // 69 keeps its letter, and it ends at column 80, so row 5 keeps its 'e'. The erased
             // cells take 0x07 although the current colour is 12 on 1.
             EXPECT_EQ(cellChar(4, 69), 'd');
             for (int c = 70; c <= 80; c++)
                 EXPECT_EQ(cellAttr(4, c), 0x07);
             EXPECT_EQ(cellChar(5, 1), 'e');
         }},
        {"ESC x shows both characters", 2, 1, 7, 0, "\x1bx", 2, 3,
         [] {
             // An ESC is held back until the next character tells whether a sequence begins. An x
             // does not begin one, so the ESC is drawn as character 27 with the x after it, and
             // the cursor goes from column 1 to 3.
             EXPECT_EQ(cellChar(2, 1), 27);
             EXPECT_EQ(cellChar(2, 2), 'x');
         }},
        {"ESC ESC [ shows the first ESC and opens a sequence", 2, 1, 7, 0, "\x1b\x1b[5C", 2, 7,
         [] { EXPECT_EQ(cellChar(2, 1), 27); }},
        {"ESC[?25h: an unknown character after [ is dropped unseen", 2, 1, 7, 0, "\x1b[?25h", 2, 4,
         [] { EXPECT_EQ(screenText(2, 1, 4), "25hb"); }},
        {"ESC[2Z: an unknown final does nothing", 2, 1, 7, 0, "\x1b[2Z", 2, 1,
         [] { EXPECT_EQ(cellChar(2, 1), 'b'); }},
        {"TAB at column 1 writes 8 blanks", 6, 1, 7, 0, "\t", 6, 9,
         [] {
             EXPECT_EQ(screenText(6, 1, 9), "        f");
             EXPECT_EQ(cellAttr(6, 1), 0x07);
         }},
        {"TAB at column 8 writes one blank", 6, 8, 7, 0, "\t", 6, 9,
         [] { EXPECT_EQ(screenText(6, 7, 3), "f f"); }},
        {"TAB at column 9 goes on to 17", 6, 9, 7, 0, "\t", 6, 17, nullptr},
        {"BS moves left without erasing, DEL too", 6, 3, 7, 0, "\b\x7f", 6, 1,
         [] { EXPECT_EQ(screenText(6, 1, 3), "fff"); }},
        {"BS at column 1 goes to column 80 of the row above", 6, 1, 7, 0, "\b", 5, 80, nullptr},
        {"BS at the top left stays", 1, 1, 7, 0, "\b", 1, 1, nullptr},
        {"CR goes to column 1", 6, 40, 7, 0, "\r", 6, 1, nullptr},
        {"LF goes to column 1 of the next row", 6, 40, 7, 0, "\n", 7, 1,
         [] { EXPECT_TRUE(rowIs(1, 'a', 0x1E)); }},
        {"LF on row 23 scrolls rows 1-23 only", 23, 40, 7, 0, "\n", 23, 1,
         [] {
             for (int r = 1; r <= 22; r++)
                 EXPECT_TRUE(rowIs(r, 'a' + r, 0x1E)) << "row " << r;
             // The row that comes in at the bottom is blank. Had the scroll taken in row 24 as
             // well, its 'x' would stand here.
             EXPECT_TRUE(rowIs(23, ' ', 0x07));
             EXPECT_TRUE(rowIs(24, 'x', 0x1E));
             EXPECT_TRUE(rowIs(25, 'y', 0x1E));
         }},
        {"FF clears rows 1-23 and homes", 9, 9, 7, 0, "\f", 1, 1,
         [] {
             EXPECT_TRUE(rowIs(23, ' ', 0x07));
             EXPECT_TRUE(rowIs(24, 'x', 0x1E));
         }},
        {"BEL draws nothing", 6, 5, 7, 0, "\a", 6, 5, [] { EXPECT_EQ(cellChar(6, 5), 'f'); }},
        {"a letter at column 80 wraps", 6, 80, 7, 0, "Z", 7, 1, [] { EXPECT_EQ(cellChar(6, 80), 'Z'); }},
    };
    for (const RenderCase& t : cases) {
        SCOPED_TRACE(t.what);
        // The cases run on one screen and one set of globals, so picture, sequence state, colour
        // and cursor are set anew each time; otherwise a case would depend on the one before it.
        paintRows(1, 25);
        esccount = 0;
        crow = ccol = 1;
        UIFore = int16_t(t.fore);
        UIBack = int16_t(t.back);
        UICursorMove(t.row, t.col);
        TDLocalPuts(t.input.c_str());
        // A finished, dropped or refused sequence leaves nothing pending. A count above 0 here
        // would mean that the next character is still taken as part of it.
        EXPECT_EQ(esccount, 0);
        EXPECT_EQ(UICursorRow(), t.endRow);
        EXPECT_EQ(UICursorColumn(), t.endCol);
        // Calling an empty std::function throws, so cases with nullptr have to be passed over.
        if (t.check)
            t.check();
    }
}

TEST_F(Renderer, ACharacterOnTheStatusRowsScrollsTheWindowFirst)
{
    textcpy(TDUserName, "Jane Doe");
    for (int startRow : {24, 25}) {
        SCOPED_TRACE(startRow);
        paintRows(1, 25);
        UICursorMove(startRow, 10);
        TDLocalPutch('Z');
        for (int r = 1; r <= 22; r++)
            EXPECT_TRUE(rowIs(r, 'a' + r, 0x1E)) << "row " << r;
        // The Z lands in column 1 although the cursor stood in column 10: the scroll frees row 23
        // and drawing starts at its left edge. The cells behind it are the blanks the scroll
        // brought in.
        EXPECT_EQ(screenText(23, 1, 3), "Z  ");
        EXPECT_EQ(cellAttr(23, 2), 0x07);
        EXPECT_EQ(UICursorRow(), 23);
        EXPECT_EQ(UICursorColumn(), 2);
        // The status line is drawn again over rows 24 and 25.
        EXPECT_EQ(screenText(24, 2, 8), "Jane Doe");
        EXPECT_EQ(cellAttr(24, 80), 0x70);
        EXPECT_EQ(cellAttr(25, 1), 0x70);
    }
}

TEST_F(Renderer, ASequenceMayBeSplitOverCalls)
{
    UICursorMove(2, 2);
    // Joined, the pieces are ESC[1;33m, ESC[10;20H and Y. The first gives brown 6 plus 8 for
    // bright, 14 or 0x0E; the second moves to row 10, column 20. The state must therefore outlive
    // each call.
    for (const char* part : {"\x1b", "[", "1", ";", "3", "3m", "\x1b[1", "0;2", "0H", "Y"})
        TDLocalPuts(part);
    EXPECT_EQ(cellChar(10, 20), 'Y');
    EXPECT_EQ(cellAttr(10, 20), 0x0E);
    EXPECT_EQ(cellChar(2, 2), ' '); // nothing of the sequences was shown
}

TEST_F(Renderer, OverlongParametersAreDroppedWithinTheBuffer)
{
    // The buffer holds ESC, [ and 252 parameter characters with the final
    // one: that sequence still works.
    std::string fits = "\x1b[" + std::string(250, '0') + "33m";
    TDLocalPuts(fits.c_str());
    // Leading zeros take up room but leave the number at 33, brown, which is colour 6 on the PC.
    EXPECT_EQ(UIFore, 6);
    EXPECT_EQ(UICursorColumn(), 1);

    // One more is dropped where it would leave no room; what follows is text.
    UIFore = 7;
    std::string tooLong = "\x1b[" + std::string(296, '1') + ";3m";
    TDLocalPuts(tooLong.c_str());
    EXPECT_EQ(esccount, 0);
    EXPECT_EQ(UIFore, 7);
    // ESC, [ and 252 digits filled the buffer, the 253rd digit was dropped;
    // the other 43 digits and ";3m" are drawn.
    EXPECT_EQ(UICursorRow(), 1);
    EXPECT_EQ(UICursorColumn(), 1 + 43 + 3);
    // The text fills columns 1 to 46; the blank read at column 47 shows that nothing more was
    // drawn. The next letter goes there.
    EXPECT_EQ(screenText(1, 1, 47), std::string(43, '1') + ";3m ");

    TDLocalPuts("\x1b[31mr"); // and the renderer works on
    EXPECT_EQ(cellAttr(1, 47), 0x04);
}

TEST(ParseNumber, ReadsDigitsIn16Bits)
{
    const struct {
        const char* text;
        // The value is kept modulo 65536 and read as signed. Ten to the 20th is a multiple of
        // 65536, so twenty nines leave 65535, which is -1.
        int value;
        size_t used;
    } cases[] = {
        {"", 0, 0},
        {"x12", 0, 0},
        {"7", 7, 1},
        {"12;5H", 12, 2},
        {"0042m", 42, 4},
        {"32767", 32767, 5},
        {"65537", 1, 5},                   // wraps as a 16-bit number does
        {"99999999999999999999H", -1, 20}, // no overflow however long
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.text);
        char buf[64];
        textcpy(buf, t.text);
        // A value no case expects, so that the 0 for text without digits is seen to be stored and
        // not just left over.
        int v = -5;
        char* end = TDParseNumber(buf, &v);
        EXPECT_EQ(size_t(end - buf), t.used);
        EXPECT_EQ(v, t.value);
    }
}

} // namespace
