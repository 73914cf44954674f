// Paged display of text files: a "more" prompt every 22 lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>

#include "tests/framework/fixture.h"

using namespace fwtest;

namespace
{

const char* PROMPT = "<N>onstop or <ENTER> for more? ";
const char* BREAK_PROMPT = "<S>top, <N>onstop or <ENTER> for more? ";

std::string numberedLines(int n)
{
    std::string s;
    for (int i = 1; i <= n; i++) {
        char line[24];
        std::snprintf(line, sizeof line, "Line %02d\r\n", i);
        s += line;
    }
    return s;
}

class PagedDisplay : public FrameworkTest
{
  protected:
    std::deque<int> script; // keys typed, one each time a prompt waits
    int typed = 0;

    // Types the next key of the script whenever the program waits at a
    // prompt on the cursor's row.
    void answerPrompts(const char* prompt)
    {
        std::string p = prompt;
        pc::setIdleHook([this, p] {
            if (pc::keyAvailable() || screenText(UICursorRow(), 1, p.size()) != p)
                return;
            int k = 13; // a prompt the script did not expect is answered, and counted
            if (!script.empty()) {
                k = script.front();
                script.pop_front();
            }
            key(k);
            typed++;
        });
    }
};

TEST_F(PagedDisplay, PromptsEvery22Lines)
{
    const struct {
        const char* what;
        int lines;
        std::deque<int> keys;
        int typed;   // keys taken at prompts
        int lastRow; // row of the file's last line at the end
    } cases[] = {
        {"21 lines, no prompt", 21, {}, 0, 21},
        {"22 lines: a prompt after the last one, erased to an empty row", 22, {13}, 1, 22},
        {"50 lines, Enter at each prompt", 50, {13, 13}, 2, 22},
        {"n goes on without prompts", 50, {'n'}, 1, 22},
        {"other keys are ignored at the prompt", 30, {'x', 'q', 0x13B, 13}, 4, 22},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        startMachine(machineConfig(dir.path()));
        dir.write("intro.bbs", numberedLines(t.lines));
        script = t.keys;
        typed = 0;
        answerPrompts(PROMPT);
        TDDisplayFile("C:\\INTRO.BBS");
        EXPECT_EQ(typed, t.typed);
        EXPECT_TRUE(script.empty());
        char last[16];
        std::snprintf(last, sizeof last, "Line %02d ", t.lines);
        EXPECT_EQ(screenText(t.lastRow, 1, 8), last);
        EXPECT_EQ(screenRow(t.lastRow + 1), std::string(80, ' ')); // the prompt is gone
        EXPECT_EQ(UICursorRow(), t.lastRow + 1);
        EXPECT_EQ(UICursorColumn(), 1);
    }
}

TEST_F(PagedDisplay, ColourSequencesInTheFileTakeEffect)
{
    dir.write("colour.ans", "\x1b[1;32mGreen\x1b[0m grey\r\n");
    TDDisplayFile("C:\\colour.ans");
    EXPECT_EQ(screenText(1, 1, 10), "Green grey");
    EXPECT_EQ(cellAttr(1, 1), 0x0A);
    EXPECT_EQ(cellAttr(1, 7), 0x07);
}

TEST_F(PagedDisplay, AMissingFileShowsNothing)
{
    UICursorMove(5, 7);
    std::string before = screenAll();
    TDDisplayFile("C:\\NONE.BBS");
    TDDisplayBreakableFile("C:\\NONE.BBS");
    EXPECT_EQ(screenAll(), before);
    EXPECT_EQ(UICursorRow(), 5);
    EXPECT_EQ(UICursorColumn(), 7);
}

TEST_F(PagedDisplay, TheBreakableFormStopsAtABlankOrS)
{
    dir.write("long.bbs", numberedLines(40));

    // S at the prompt stops there.
    script = {'s'};
    answerPrompts(BREAK_PROMPT);
    TDDisplayBreakableFile("C:\\LONG.BBS");
    EXPECT_EQ(typed, 1);
    EXPECT_EQ(screenText(22, 1, 8), "Line 22 ");
    EXPECT_EQ(screenRow(23), std::string(80, ' '));
    EXPECT_EQ(screenRow(1).substr(0, 8), "Line 01 ");

    // A blank while it runs stops it with a new line, other keys are passed over.
    startMachine(machineConfig(dir.path()));
    pc::setIdleHook(nullptr);
    UIFore = 12;
    keys("x ");
    TDDisplayBreakableFile("C:\\LONG.BBS");
    EXPECT_EQ(screenText(1, 1, 3), "Li ");
    EXPECT_EQ(UICursorRow(), 2);
    EXPECT_EQ(UIFore, 7); // colours back to grey
    EXPECT_FALSE(pc::keyAvailable());
}

} // namespace
