// The sysop's status line on rows 24 and 25.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/framework/fixture.h"

using namespace fwtest;

namespace
{

class StatusLine : public FrameworkTest
{
};

TEST_F(StatusLine, FieldsStandInTheirColumns)
{
    // The door name starts at column 40 less half its length, rounded down: 10 and 11 characters
    // both give 35, an empty name 40. Time left is minutesLeft less minutesIn, so 3 and 7 give -4.
    const struct {
        const char* doorName;
        int32_t rate;
        int16_t minutesLeft;
        int minutesIn;
        int doorCol;
        const char* rateText;
        const char* timeOn;
        const char* timeLeft;
    } cases[] = {
        {"Quarv! 1.0", 2400, 60, 7, 35, "(2400)", "Time On  :   7", "Time Left:  53"},
        {"Quarv! 1.00", 0, 60, 0, 35, "(LOCAL)", "Time On  :   0", "Time Left:  60"},
        {"", 19200, 3, 7, 40, "(19200)", "Time On  :   7", "Time Left:  -4"}, // after F6: negative
        {"A", 115200, 125, 100, 40, "(115200)", "Time On  : 100", "Time Left:  25"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.doorName);
        startMachine(machineConfig(dir.path()));
        textcpy(TDUserName, "Jane Doe");
        textcpy(TDDoorName, t.doorName);
        TDBaudRate = t.rate;
        TDMinutesLeft = t.minutesLeft;
        TDSecurityLevel = 110;
        // The extra 30 seconds check that part of a minute is dropped: 7.5 minutes in must show 7
        // on and 53 of 60 left.
        pc::clockAdvanceMs(int64_t(t.minutesIn) * 60000 + 30000);
        UICursorMove(12, 34);
        TDStatusLine();

        EXPECT_EQ(screenText(24, 1, 9), " Jane Doe");
        EXPECT_EQ(screenText(24, t.doorCol, strlen(t.doorName)), t.doorName);
        if (t.doorCol > 1) {
            EXPECT_EQ(cellChar(24, t.doorCol - 1), ' ');
        }
        EXPECT_EQ(screenText(24, 66, 14), t.timeOn);
        EXPECT_EQ(screenText(25, 1, 20), " Security Level: 110");
        EXPECT_EQ(screenText(25, 33, 15), "[HOME] For Help");
        // The same halving around column 55: "(2400)" and "(LOCAL)" start at 52, "(115200)" at 51.
        int rateCol = 55 - int(strlen(t.rateText)) / 2;
        // The comparison starts one column early, so a rate text that began too far left would
        // fail.
        EXPECT_EQ(screenText(25, rateCol - 1, strlen(t.rateText) + 1), std::string(" ") + t.rateText);
        EXPECT_EQ(screenText(25, 66, 14), t.timeLeft);
        // Both rows must carry 0x70, black on light grey, over their full width, gaps between the
        // fields included.
        for (int r = 24; r <= 25; r++)
            for (int c = 1; c <= 80; c++)
                ASSERT_EQ(cellAttr(r, c), 0x70) << r << "," << c;
        EXPECT_EQ(UICursorRow(), 12); // the cursor is back where it was, and shown
        EXPECT_EQ(UICursorColumn(), 34);
        EXPECT_TRUE(UIIsCursorOn());
    }
}

TEST_F(StatusLine, RateAndLocalStartAtColumn52)
{
    TDBaudRate = 2400;
    TDStatusLine();
    EXPECT_EQ(screenText(25, 52, 6), "(2400)");
    // The rate changes on a line already drawn, so the second call must notice the new value and
    // replace the old text.
    TDBaudRate = 0;
    TDStatusLine();
    EXPECT_EQ(screenText(25, 52, 7), "(LOCAL)");
}

TEST_F(StatusLine, HelpShowsTheHotKeys)
{
    textcpy(TDUserName, "Jane Doe");
    help = 1;
    TDStatusLine();
    // Builds the full 80-column row expected on the screen. Columns count from 1, hence the minus
    // 1, and each replacement keeps the length, so later fields do not shift.
    auto at = [](std::initializer_list<std::pair<int, const char*>> fields) {
        std::string row(80, ' ');
        for (auto& f : fields)
            row.replace(f.first - 1, strlen(f.second), f.second);
        return row;
    };
    // Whole rows are compared, so anything left over from the normal status line, such as the user
    // name, would show up.
    EXPECT_EQ(screenRow(24),
              at({{2, "[F6] Take 5 Minutes"}, {30, "[ALT]+[D] Drop To DOS"}, {65, "[F9] Quit Door"}}));
    EXPECT_EQ(screenRow(25), at({{2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}}));
    help = 0;
    TDStatusLine();
    EXPECT_EQ(screenText(24, 2, 8), "Jane Doe");
}

TEST_F(StatusLine, OffLeavesRows24And25AsTheyAre)
{
    UIFill(24, 1, 25, 80, 'q', 0x1F);
    statusline = 0;
    TDStatusLine();
    // Clearing the door's screen must spare rows 24 and 25 too, even with the status line turned
    // off.
    TDClrScr();
    for (int r = 24; r <= 25; r++)
        for (int c = 1; c <= 80; c++) {
            ASSERT_EQ(cellChar(r, c), 'q');
            ASSERT_EQ(cellAttr(r, c), 0x1F);
        }
}

TEST_F(StatusLine, AnOverlongDoorNameStaysOnTheStatusRows)
{
    // Centring 80 characters would start them at column 0, which in screen memory is the last cell
    // of row 23. The marker there shows whether the name spilled over.
    UIFill(23, 1, 23, 80, 'w', 0x07);
    std::string name(80, 'N');
    textcpy(TDDoorName, name.c_str());
    TDStatusLine();
    EXPECT_EQ(cellChar(23, 80), 'w');
    // The name is visible up to column 65; the time field starts at 66.
    EXPECT_EQ(screenText(24, 1, 65), name.substr(0, 65));
}

// The line is drawn again once anything wrote over it: each routine of the
// local screen and of the video BIOS that writes into rows 24 and 25, and
// none of them is missed however often the line was drawn unchanged before.
TEST_F(StatusLine, IsDrawnAgainOverWhateverWroteIntoItsRows)
{
    // Calls the video BIOS with the function in AH. Rows and columns count from 0 here, unlike in
    // the UI routines: row 23, column 4 is the cell they call 24, 5.
    auto bios = [](uint8_t ah, uint8_t al, uint8_t row = 0, uint8_t col = 0) {
        REGS r{};
        r.h.ah = ah;
        r.h.al = al;
        r.h.dh = row;
        r.h.dl = col;
        int86(0x10, &r, &r);
    };
    const struct {
        const char* what;
        std::function<void()> write;
    } writers[] = {
        {"UIPutc", [] { UICursorMove(24, 10), UIPutc('X'); }},
        {"UIPutc in the last column", [] { UICursorMove(25, 80), UIPutc('X'); }},
        {"UIFillOne", [] { UIFillOne(25, 3, 'X', 0x07); }},
        {"UIFill", [] { UIFill(24, 1, 24, 5, 'X', 0x07); }},
        {"UIOutStr from row 23 on", [] { UIOutStr(23, 78, "XXXXX"); }},
        {"UIMove", [] { UIFill(1, 1, 1, 80, 'X', 0x07), UIMove(1, 1, 1, 80, 25, 1); }},
        {"UIRestore",
         [] {
             // Two cells, each a character followed by its attribute.
             const uint8_t cells[] = {'X', 0x07, 'X', 0x07};
             UIRestore(24, 40, 24, 41, cells);
         }},
        {"int 10h teletype", [&] { bios(0x02, 0, 23, 4), bios(0x0E, 'X'); }},
        {"int 10h mode set", [&] { bios(0x00, 0x03); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        // Every writer gets a fresh machine, so what one left on the screen cannot help or hinder
        // the next.
        startMachine(machineConfig(dir.path()));
        textcpy(TDUserName, "Jane Doe");
        TDBaudRate = 2400;
        TDStatusLine();
        const std::string drawn = screenAll(24, 25);
        TDStatusLine();
        TDStatusLine();
        w.write();
        // Without this check, a writer that missed the two rows would let the final comparison
        // pass with nothing drawn again.
        ASSERT_NE(screenAll(24, 25), drawn) << "the writer wrote over the line";
        TDStatusLine();
        EXPECT_EQ(screenAll(24, 25), drawn);
    }
}

} // namespace
