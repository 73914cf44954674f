// The sysop's console: what a real terminal (tmux) shows of video RAM, the
// keys it turns into BIOS keystrokes, and the terminal left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/console/console.h"
#include "platform/pc.h"
#include "tests/support/shell.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::waitUntil;

using Clock = std::chrono::steady_clock;

// Splits at line feeds. A closing line feed adds no empty element but blank rows in between are
// kept: "a\n\nb\n" gives "a", "", "b". Tests count screen rows and index them by this rule. Empty
// text gives an empty vector, so callers check the size before they index.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

bool haveTmux()
{
    // Without tmux the shell's complaint goes to /dev/null and the output is empty; compare() then
    // cuts the range to what is there and reports a difference, so this is false and nothing
    // throws.
    return runCommand("tmux -V 2>/dev/null").compare(0, 4, "tmux") == 0;
}

// One cell of a pane as tmux reports it with -e: the glyph and the colours
// as terminal colour numbers (-1 the terminal's default).
struct Cell {
    std::string glyph;
    int fg = -1, bg = -1;
    bool blink = false;
    bool underline = false;
};

// Reads capture-pane -e output. The colour state carries over from line to
// line, as tmux writes it.
std::vector<std::vector<Cell>> parseCells(const std::string& text)
{
    // Starts with one row, so rows.back() is valid before the first line feed. Text that ends in a
    // line feed leaves an empty row at the end, which is why callers test for at least 25 rows and
    // not for exactly 25.
    std::vector<std::vector<Cell>> rows(1);
    Cell pen;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            rows.emplace_back();
            i++;
        } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            // Steps over parameter bytes to the final byte, 0x40 to 0x7E, that ends a control
            // sequence. Sequences that end in another letter than m carry no colour and are
            // dropped whole.
            size_t j = i + 2;
            while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E))
                j++;
            if (j < text.size() && text[j] == 'm') {
                // An omitted parameter counts as 0, as terminals read it: "0;;5" gives 0, 0, 5.
                std::vector<int> ps;
                std::stringstream s(text.substr(i + 2, j - i - 2));
                std::string p;
                while (std::getline(s, p, ';'))
                    ps.push_back(p.empty() ? 0 : std::stoi(p));
                // ESC [ m has no parameters, so getline yields nothing; the 0 added here makes it
                // the full reset it stands for.
                if (ps.empty())
                    ps.push_back(0);
                for (size_t k = 0; k < ps.size(); k++) {
                    int v = ps[k];
                    // A reset puts back the terminal's defaults, -1 for both colours, which is
                    // different from colour 0.
                    if (v == 0)
                        pen = Cell{};
                    else if (v == 5)
                        pen.blink = true;
                    else if (v == 25)
                        pen.blink = false;
                    else if (v == 4)
                        pen.underline = true;
                    else if (v == 24)
                        pen.underline = false;
                    else if (v >= 30 && v <= 37)
                        pen.fg = v - 30;
                    else if (v >= 90 && v <= 97)
                        pen.fg = v - 90 + 8;
                    else if (v == 39)
                        pen.fg = -1;
                    else if (v >= 40 && v <= 47)
                        pen.bg = v - 40;
                    else if (v >= 100 && v <= 107)
                        pen.bg = v - 100 + 8;
                    else if (v == 49)
                        pen.bg = -1;
                    else if ((v == 38 || v == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
                        (v == 38 ? pen.fg : pen.bg) = ps[k + 2];
                        // Skips the 5 and the colour number, which would otherwise be read as
                        // attributes of their own: in 38;5;4 the 5 would turn on blink and the 4
                        // underline.
                        k += 2;
                    }
                }
            }
            // Goes on behind the final byte. If the text ends inside a sequence, j is the text's
            // size and the outer loop ends here.
            i = j + 1;
        } else {
            // The lead byte gives the length of the UTF-8 character: 0x41 is one byte, 0xC3 starts
            // two, 0xE2 three (▓ is E2 96 93). This expects whole characters, as tmux prints them.
            // One character makes one cell, so a cell's index is its column as long as the glyphs
            // are one column wide.
            size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // A copy, so the cell keeps the colours in force now while the pen goes on changing;
            // the pen's own glyph stays empty.
            Cell cell = pen;
            cell.glyph = text.substr(i, len);
            rows.back().push_back(cell);
            i += len;
        }
    }
    return rows;
}

// A private tmux server with one session that runs a shell command.
class Tmux
{
  public:
    Tmux(const std::string& command, int width = 80, int height = 25)
    {
        // The file is in place before the server starts, so it applies to the first pane as well.
        // remain-on-exit keeps a pane readable after its command ends, status off leaves the full
        // height to the pane, and monitor-bell raises the window flag that shows a bell was rung.
        dir_.write("tmux.conf", "set -g remain-on-exit on\n"
                                "set -g default-terminal xterm-256color\n"
                                "set -g status off\n"
                                "set -g monitor-bell on\n"
                                "set -g history-limit 200\n");
        // The socket in the test's own folder keeps this server apart from any other on the host.
        // The closing blank matters: the callers append the tmux command directly.
        base_ =
            "tmux -u -S " + shellQuote(dir_ / "tmux.sock") + " -f " + shellQuote(dir_ / "tmux.conf") + " ";
        // Takes these settings out of the environment the tests were started in, so that a test's
        // own prefix in the command decides them.
        std::string env = "env -u PC_CONSOLE -u PC_COM1 -u PC_COM2 -u PC_COM3 -u PC_COM4 ";
        // The command is quoted twice: once for the inner sh -c, then with the whole line for the
        // shell that starts tmux. The cd comes first because the scripts write their notes
        // ("before", "rc", "keys") under relative names, which dir() then reads.
        runCommand(
            base_ + "new-session -d -s probe -x " + std::to_string(width) + " -y " + std::to_string(height) +
            " " +
            shellQuote("cd " + shellQuote(dir_.path()) + " && " + env + "sh -c " + shellQuote(command)) +
            " 2>&1");
        // atoi gives 0 when tmux did not start and the answer is empty; the destructor takes 0 as
        // no pane to stop.
        panePid_ = std::atoi(format("#{pane_pid}").c_str());
    }
    // A negative number signals the whole process group that the pane's first process leads. The
    // test for more than 0 is needed because kill(0) would hit the group of the tests themselves.
    // The wait also ends if the server is gone, since an empty answer is not "0" either.
    ~Tmux()
    {
        // The pane's processes go first, so none writes into the folder
        // while it is removed.
        if (panePid_ > 0 && kill(-panePid_, SIGKILL) == 0)
            waitUntil([&] { return format("#{pane_dead}") != "0"; }, 3000);
        // remain-on-exit keeps the session alive after its command has died, so the server has to
        // be ended explicitly. This comes before the folder with its socket goes, as members are
        // destroyed after the destructor's body.
        runCommand(base_ + "kill-server 2>/dev/null");
    }

    const testsupport::TempDir& dir() const { return dir_; }
    std::string tmux(const std::string& args) const { return runCommand(base_ + args + " 2>/dev/null"); }
    // The visible rows as text.
    std::vector<std::string> screen() const { return lines(tmux("capture-pane -p -t probe")); }
    // Everything, with the lines that scrolled away.
    std::string history() const { return tmux("capture-pane -p -S - -t probe"); }
    std::vector<std::vector<Cell>> cells() const { return parseCells(tmux("capture-pane -p -e -t probe")); }
    // Has tmux expand a format such as #{cursor_x} for the pane. The line feeds at the end are cut
    // so that callers can compare the answer directly with "1" or "10,5,1".
    std::string format(const std::string& f) const
    {
        std::string out = tmux("display-message -p -t probe " + shellQuote(f));
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // The arguments are not quoted, so the shell splits them: "hello Enter" types hello and then
    // presses Enter, and "-l é" passes the option for literal text.
    void keys(const std::string& args) const { tmux("send-keys -t probe " + args); }
    bool waitText(const std::string& text, int ms = 8000) const
    {
        return waitUntil([&] { return history().find(text) != std::string::npos; }, ms);
    }

  private:
    testsupport::TempDir dir_;
    std::string base_;
    pid_t panePid_ = 0;
};

std::string probe()
{
    return shellQuote(testsupport::binDir() + "/console_probe");
}

// The probe's whole screen is on the pane: READY, then the bottom row.
bool drawn(const Tmux& t)
{
    // Polls, because the probe draws in its own time. The test for an empty screen has to come
    // first: a failed capture gives no rows, and back() on them would be undefined.
    return waitUntil([&] {
        std::vector<std::string> s = t.screen();
        return !s.empty() && s.back().compare(0, 8, "STATUS25") == 0 &&
               t.history().find("READY") != std::string::npos;
    });
}

// The probe in a shell that notes the terminal settings before and after.
std::string probeDraw(int count, const std::string& env = "")
{
    // The env text stands before the probe alone, so a setting there does not reach stty.
    // SHELL-BACK is printed after rc and after are written, so a test that has seen it can read
    // both. The last read keeps the shell alive, and with it the terminal state the tests then ask
    // for.
    return "stty -g > before; " + env + " " + probe() + " draw keys " + std::to_string(count) +
           "; echo rc=$? > rc; stty -g > after; echo SHELL-BACK; read x";
}

// PC colour number to the terminal's colour number.
int ansi(int pc)
{
    // The PC counts blue as 1 and red as 4, terminals the other way round, so bits 0 and 2 change
    // places; bit 3, the intensity, is carried over. Yellow, 14, is base[6] + 8 = 11.
    static const int base[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return base[pc & 7] + (pc & 8);
}

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself; in a
// helper the test would go on without tmux.
#define NEED_TMUX()                                                                                          \
    if (!haveTmux())                                                                                         \
    GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)"

TEST(ConsoleTmux, DrawsVideoRamWithGlyphsColoursCursorAndBell)
{
    NEED_TMUX();
    Tmux t(probeDraw(0));
    ASSERT_TRUE(drawn(t)) << t.history();
    std::vector<std::string> s = t.screen();
    ASSERT_GE(s.size(), 25u);
    EXPECT_NE(s[0].find("ROW01"), std::string::npos);
    // Lengths here are in bytes, and ▓, ─ and ☺ take three each; the length therefore comes from
    // the expected string and not from a count of columns.
    EXPECT_EQ(s[2].substr(0, std::string("▓─RYWK☺ GLYPHS").size()), "▓─RYWK☺ GLYPHS");
    EXPECT_EQ(s[23].substr(0, 8), "STATUS24");
    EXPECT_EQ(s[24].substr(0, 8), "STATUS25");

    auto cells = t.cells();
    ASSERT_GE(cells.size(), 25u);
    ASSERT_GE(cells[2].size(), 8u);
    struct Expect {
        int col;
        const char* glyph;
        int attr;
    } expected[] = {
        {0, "▓", 0x07}, {1, "─", 0x07}, {2, "R", 0x14}, {3, "Y", 0x0E}, {4, "W", 0x0F}, {5, "K", 0x8A},
    };
    for (const Expect& e : expected) {
        const Cell& c = cells[2][size_t(e.col)];
        SCOPED_TRACE(e.glyph);
        EXPECT_EQ(c.glyph, e.glyph);
        // In the attribute byte bits 0 to 3 are the foreground, 4 to 6 the background and bit 7 is
        // blink. For K, 0x8A gives foreground 10, background 0 and blinking.
        EXPECT_EQ(c.fg, ansi(e.attr & 15));
        EXPECT_EQ(c.bg, ansi((e.attr >> 4) & 7));
        EXPECT_EQ(c.blink, (e.attr & 0x80) != 0);
    }
    const Cell& status = cells[24][0];
    EXPECT_EQ(status.fg, ansi(15));
    EXPECT_EQ(status.bg, ansi(1));
    const Cell& inverse = cells[23][0];
    EXPECT_EQ(inverse.fg, ansi(0));
    EXPECT_EQ(inverse.bg, ansi(7));

    // The probe put the BIOS cursor on row 6, column 11; its start message
    // rang the bell.
    EXPECT_TRUE(waitUntil([&] { return t.format("#{cursor_x},#{cursor_y},#{cursor_flag}") == "10,5,1"; }))
        << t.format("#{cursor_x},#{cursor_y},#{cursor_flag}");
    // The picture is on the alternate screen; the shell's own screen is kept beside it and can
    // come back at exit.
    EXPECT_EQ(t.format("#{alternate_on}"), "1");
    EXPECT_TRUE(waitUntil([&] { return t.format("#{window_bell_flag}") == "1"; }, 3000));
}

TEST(ConsoleTmux, MonochromeAdapterShowsIntensityReverseUnderlineAndHidden)
{
    NEED_TMUX();
    Tmux t(probeDraw(0, "PC_VIDEO=mda"));
    ASSERT_TRUE(drawn(t)) << t.history();
    auto cells = t.cells();
    ASSERT_GE(cells.size(), 25u);
    ASSERT_GE(cells[4].size(), 3u);
    // The colours are PC numbers and go through ansi() below. On this adapter the attribute's
    // colour bits do not select colours: 0x14 comes out as plain 7 on 0, and 0x1F as 15 on 0.
    struct Expect {
        int row, col;
        const char* glyph;
        int fg, bg;
        bool underline;
    } expected[] = {
        {2, 2, "R", 7, 0, false},   // 0x14: plain
        {2, 3, "Y", 15, 0, false},  // 0x0E: intense
        {23, 0, "S", 0, 7, false},  // 0x70: reverse
        {24, 0, "S", 15, 0, false}, // 0x1F: intense
        {4, 0, "U", 7, 0, true},    // 0x01: underline
        {4, 1, " ", 0, 0, false},   // 0x00: hidden
        {4, 2, "I", 15, 0, true},   // 0x09: intense underline
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(std::to_string(e.row) + "," + std::to_string(e.col));
        const Cell& c = cells[size_t(e.row)][size_t(e.col)];
        EXPECT_EQ(c.glyph, e.glyph);
        // A hidden cell reaches the pane as a blank, whose foreground cannot be seen, so just its
        // background and underline are compared.
        if (*e.glyph != ' ') {
            EXPECT_EQ(c.fg, ansi(e.fg));
        }
        EXPECT_EQ(c.bg, ansi(e.bg));
        EXPECT_EQ(c.underline, e.underline);
    }
}

TEST(ConsoleTmux, KeysArriveAsBiosKeystrokes)
{
    NEED_TMUX();
    // The high byte is the scan code and the low byte the character: a is scan 0x1E with 0x61. F1
    // has no character, so its low byte is 0. A character typed as é has scan code 0 and its code
    // page 437 byte, 0x82.
    struct Key {
        const char* send; // send-keys arguments
        uint16_t code;    // AX of int 16h AH=0
    } keys[] = {
        {"F1", 0x3B00},     {"F6", 0x4000},     {"F10", 0x4400},   {"F12", 0x8600},    {"S-F1", 0x5400},
        {"M-d", 0x2000},    {"M-x", 0x2D00},    {"M-1", 0x7800},   {"Home", 0x4700},   {"End", 0x4F00},
        {"Up", 0x4800},     {"Down", 0x5000},   {"Left", 0x4B00},  {"Right", 0x4D00},  {"PPage", 0x4900},
        {"NPage", 0x5100},  {"IC", 0x5200},     {"DC", 0x5300},    {"C-Left", 0x7300}, {"a", 0x1E61},
        {"Z", 0x2C5A},      {"5", 0x0635},      {"Space", 0x3920}, {"/", 0x352F},      {"Enter", 0x1C0D},
        {"Escape", 0x011B}, {"BSpace", 0x0E08}, {"Tab", 0x0F09},   {"BTab", 0x0F00},   {"C-a", 0x1E01},
        {"C-c", 0x2E03},    {"-l é", 0x0082},   {"-l ü", 0x0081},  {"-l ▓", 0x00B2},
    };
    const int count = int(sizeof keys / sizeof keys[0]);
    Tmux t(probeDraw(count));
    ASSERT_TRUE(t.waitText("READY")) << t.history();
    std::vector<std::string> want, got;
    for (int i = 0; i < count; i++) {
        // Room for the longest result, FFFF and its null: five bytes.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", keys[i].code);
        // The key's name goes in front of the code in both lists, so a mismatch names the key that
        // went wrong.
        want.push_back(std::string(keys[i].send) + " " + hex);
        t.keys(keys[i].send);
        // One key at a time: Esc and a letter typed together would be Alt.
        bool arrived = waitUntil([&] { return int(lines(t.dir().read("keys")).size()) > i; }, 3000);
        // After a key that did not arrive, later codes could no longer be matched to their keys by
        // position. Stopping leaves got shorter than want, so the comparison below fails and shows
        // where it ended.
        if (!arrived)
            break;
    }
    std::vector<std::string> codes = lines(t.dir().read("keys"));
    // Bounded by both lengths: a key that produced two codes would make the file longer than the
    // table.
    for (size_t i = 0; i < codes.size() && i < size_t(count); i++)
        got.push_back(std::string(keys[i].send) + " " + codes[i]);
    EXPECT_EQ(got, want);
}

TEST(ConsoleTmux, ExitLeavesStdoutReadableAndTheTerminalAsItWas)
{
    NEED_TMUX();
    // One key is asked for, so the q below ends the probe by its normal way out.
    Tmux t(probeDraw(1));
    ASSERT_TRUE(t.waitText("READY")) << t.history();
    t.keys("q");
    ASSERT_TRUE(t.waitText("SHELL-BACK")) << t.history();
    std::string h = t.history();
    // The messages the program wrote to DOS standard output, in code page
    // 437 glyphs, in order, in the shell's own screen.
    size_t started = h.find("■ probe started"), finished = h.find("■ probe finished ▓");
    EXPECT_NE(started, std::string::npos) << h;
    EXPECT_NE(finished, std::string::npos) << h;
    // A text that is missing has the position npos, the largest value, so this would pass with
    // finished absent; the two checks above rule that out.
    EXPECT_LT(started, finished);
    EXPECT_EQ(h.find("ROW01"), std::string::npos) << "the drawn screen is gone";
    EXPECT_EQ(t.dir().read("rc"), "rc=0\n");
    // stty -g prints the settings as one coded line, so equal text means equal settings.
    EXPECT_EQ(t.dir().read("after"), t.dir().read("before"));
    // In order: the alternate screen is left, the cursor is visible and the cursor keys are back
    // in normal mode.
    EXPECT_EQ(t.format("#{alternate_on},#{cursor_flag},#{keypad_cursor_flag}"), "0,1,0");
}

TEST(ConsoleTmux, SigtermRestoresTheTerminal)
{
    NEED_TMUX();
    Tmux t(probeDraw(0));
    ASSERT_TRUE(t.waitText("READY")) << t.history();
    // The signal goes to the probe's own process and not to its group, so the shell around it
    // lives on to note the exit status and the settings.
    pid_t pid = std::stoi(t.dir().read("keys.pid"));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(t.waitText("SHELL-BACK")) << t.history();
    // The shell reports a death by signal as 128 plus its number: 128 + 15 = 143.
    EXPECT_EQ(t.dir().read("rc"), "rc=143\n"); // died of the signal
    EXPECT_EQ(t.dir().read("after"), t.dir().read("before"));
    EXPECT_EQ(t.format("#{alternate_on},#{cursor_flag},#{keypad_cursor_flag}"), "0,1,0");
    EXPECT_NE(t.history().find("■ probe started"), std::string::npos) << t.history();
}

TEST(ConsoleTmux, ShortPaneKeepsTheStatusRowsAndFollowsResizes)
{
    NEED_TMUX();
    Tmux t(probeDraw(0), 80, 24);
    ASSERT_TRUE(t.waitText("READY")) << t.history();
    auto cursorIs = [&](const char* where) {
        return waitUntil([&] { return t.format("#{cursor_x},#{cursor_y},#{cursor_flag}") == where; });
    };
    // The status rows are looked for at the bottom of whatever height the pane has. The size is
    // compared first, so the indexes after it are valid.
    auto rowsAre = [&](size_t height, const char* first) {
        std::vector<std::string> s = t.screen();
        return s.size() == height && s[0].find(first) != std::string::npos &&
               s[height - 2].compare(0, 8, "STATUS24") == 0 && s[height - 1].compare(0, 8, "STATUS25") == 0;
    };
    // 24 lines: row 1 of the PC screen is the one left out.
    EXPECT_TRUE(waitUntil([&] { return rowsAre(24, "ROW02"); })) << t.history();
    // PC row 6 is row 5 counted from 0. With one row left out at the top the cursor is on 5 - 1 =
    // 4.
    EXPECT_TRUE(cursorIs("10,4,1"));

    t.tmux("resize-window -t probe -x 80 -y 25");
    EXPECT_TRUE(waitUntil([&] { return rowsAre(25, "ROW01"); })) << t.history();
    EXPECT_TRUE(cursorIs("10,5,1"));

    // 20 lines lose rows 1 to 5; 76 columns cut the right edge.
    t.tmux("resize-window -t probe -x 76 -y 20");
    EXPECT_TRUE(waitUntil([&] { return rowsAre(20, "ROW06"); })) << t.history();
    // Five rows are left out, so the cursor's row is now the top one: 5 - 5 = 0. The column stays
    // 10 because the cut is on the right.
    EXPECT_TRUE(cursorIs("10,0,1"));
}

TEST(ConsoleTmux, SuspendHandsTheTerminalToAShellAndResumeRedraws)
{
    NEED_TMUX();
    // Two keys are asked for: the z that brings up the shell and the x typed after the return.
    Tmux t(probeDraw(2));
    ASSERT_TRUE(t.waitText("READY")) << t.history();
    t.keys("z");
    ASSERT_TRUE(waitUntil([&] {
        std::vector<std::string> s = t.screen();
        return !s.empty() && t.format("#{alternate_on}") == "0" &&
               t.history().find("SHELL-HAS-TERMINAL") != std::string::npos;
    })) << t.history();
    // Waits for content and not just for the file, which the shell creates before stty has written
    // into it.
    ASSERT_TRUE(waitUntil([&] { return !t.dir().read("keys.stty").empty(); }));
    // The shell gets the terminal as it was before the program started.
    EXPECT_EQ(t.dir().read("keys.stty"), t.dir().read("before"));
    // This line is for the shell, and Enter lets it finish so that the program takes the screen
    // back.
    t.keys("hello Enter");
    EXPECT_TRUE(waitUntil([&] {
        std::vector<std::string> s = t.screen();
        return s.size() == 25 && s[0].find("ROW01") != std::string::npos &&
               s[24].compare(0, 8, "STATUS25") == 0 && t.format("#{alternate_on}") == "1";
    })) << t.history();
    t.keys("x");
    ASSERT_TRUE(t.waitText("SHELL-BACK")) << t.history();
    // Just z (scan 0x2C, 0x7A) and x (scan 0x2D, 0x78): nothing of the hello typed to the shell in
    // between may reach the program as keystrokes.
    EXPECT_EQ(lines(t.dir().read("keys")), (std::vector<std::string>{"2C7A", "2D78"}));
    EXPECT_EQ(t.dir().read("after"), t.dir().read("before"));
}

TEST(ConsoleTmux, HeadlessWithoutAUsableTerminalOrWhenTheCallerIsOnIt)
{
    NEED_TMUX();
    struct Case {
        // Also the ending of the file the probe writes its state to, so names must differ; "piped"
        // further selects the redirection below.
        const char* name;
        const char* prefix; // environment and redirections around the probe
        const char* want;
    } cases[] = {
        {"plain", "", "active=1 fd=1"},
        {"none", "PC_CONSOLE=none", "active=0 fd=0 tty="},
        {"tty", "PC_CONSOLE=tty", "active=1 fd=1"},
        {"dumb", "TERM=dumb", "active=0 fd=0 tty="},
        {"noterm", "env -u TERM", "active=0 fd=0 tty="},
        {"unknown", "TERM=no-such-terminal", "active=0 fd=0 tty="},
        {"stdio", "PC_COM1=stdio", "active=0 fd=0 tty="},
        {"stdio2", "PC_COM2=stdio,telnet", "active=0 fd=0 tty="},
        {"fd0", "PC_COM1=fd:0", "active=0 fd=0 tty="},
        {"tcp", "PC_COM1=tcp-listen:127.0.0.1:0", "active=1 fd=1"},
        // stdio leads elsewhere: the terminal is still the sysop's
        {"piped", "PC_COM1=stdio", "active=1 fd=1"},
    };
    // The cases run one after another in a single pane, so they share one terminal and its name is
    // asked for once.
    std::string script;
    for (const Case& c : cases) {
        // The same setting as the "stdio" case, but with standard input and output moved off the
        // terminal; the expected answer turns from headless to active.
        std::string redirect = std::string(c.name) == "piped" ? " </dev/null >/dev/null" : "";
        script += std::string(c.prefix) + " " + probe() + " state out." + c.name + redirect + "; ";
    }
    script += "echo ALL-DONE; read x";
    Tmux t(script);
    // A longer wait than the default, since the probe is started once for each case before this
    // text appears.
    ASSERT_TRUE(t.waitText("ALL-DONE", 15000)) << t.history();
    std::string paneTty = t.format("#{pane_tty}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = t.dir().read(std::string("out.") + c.name);
        // The terminal's name is known only at run time, so it is added here for the active cases.
        // The headless ones end in "tty=" with nothing behind it.
        std::string want = c.want;
        if (want == "active=1 fd=1")
            want += " tty=" + paneTty;
        EXPECT_EQ(got, want + "\n");
    }
    // Without its first letter the word matches both "Error" and "error".
    EXPECT_EQ(t.history().find("rror"), std::string::npos) << t.history();
}

TEST(Console, HeadlessWithoutAControllingTerminal)
{
    // The body runs in a child process, so giving up the terminal does not affect the test runner.
    // The console is asked before stop(), which could otherwise hide that it had started. The exit
    // status brings the answer back: 0 if there was no console, no descriptor and no terminal
    // name.
    EXPECT_EXIT(
        {
            setsid(); // no controlling terminal: /dev/tty cannot be opened
            pc::Config c = pc::config();
            c.console = pc::ConsoleMode::Tty;
            pc::console::start(c);
            bool drawn = pc::console::active() || pc::console::fd() >= 0 || !pc::console::ttyPath().empty();
            pc::console::stop();
            std::_Exit(drawn ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Bytes as terminals send them, turned into keystrokes without a terminal.
class ConsoleInput : public ::testing::Test
{
  protected:
    // With the console set to None no terminal is opened, and the bytes come in through takeInput
    // alone.
    void SetUp() override
    {
        pc::Config c = pc::config();
        c.console = pc::ConsoleMode::None;
        c.clockScale = 0;
        pc::pcInit(c);
    }
    void TearDown() override { pc::console::reset(); }
    // Empties the key queue, so what one step leaves behind cannot be counted in the next. The
    // order of the codes is the order of the keystrokes.
    static std::vector<uint16_t> drain()
    {
        std::vector<uint16_t> out;
        while (pc::keyAvailable())
            out.push_back(pc::keyPop());
        return out;
    }
    static std::vector<uint16_t> keysOf(const std::string& bytes)
    {
        // The final true says that nothing more follows, so a sequence still unfinished is settled
        // at once: a lone ESC comes out as 0x011B. With false it would be held for the next call.
        pc::console::takeInput(bytes.data(), bytes.size(), true);
        return drain();
    }
};

TEST_F(ConsoleInput, SequencesOfCommonTerminalsBecomePcKeys)
{
    // Some literals are split because a hex escape takes in every hex digit after it: "\x1bd"
    // would be one escape and not ESC and d. The bytes end at the first null, so a null byte
    // cannot be tested here.
    struct Case {
        const char* bytes;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"a", {0x1E61}},
        {"A", {0x1E41}},
        {"\r", {0x1C0D}},
        {"\x7f", {0x0E08}},
        {"\b", {0x0E08}},
        {"\t", {0x0F09}},
        {"\x1b", {0x011B}},
        {"\x01\x1a", {0x1E01, 0x2C1A}},
        {"\x1b"
         "d",
         {0x2000}},
        {"\x1b"
         "D",
         {0x2000}},
        {"\x1b"
         "0",
         {0x8100}},
        {"\x1b[A\x1bOB\x1b[C\x1bOD", {0x4800, 0x5000, 0x4D00, 0x4B00}},
        {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {0x4700, 0x4700, 0x4700, 0x4700}},
        {"\x1b[F\x1bOF\x1b[4~\x1b[8~", {0x4F00, 0x4F00, 0x4F00, 0x4F00}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
        {"\x1bOP\x1b[11~\x1b[[A", {0x3B00, 0x3B00, 0x3B00}}, // xterm, rxvt, Linux console
        {"\x1b[17~\x1b[21~\x1b[[E", {0x4000, 0x4400, 0x3F00}},
        {"\x1b[1;2P\x1b[1;5P\x1b[21;3~", {0x5400, 0x5E00, 0x7100}},
        {"\x1b[200~x", {0x2D78}},         // an unknown sequence is skipped whole
        {"\x1b\x1b[A", {0x011B, 0x4800}}, // Esc, then Up
        {"\x1b[", {0x011B, 0x1A5B}},      // cut short and nothing follows
        {"\xc3\xa9\xc3\xbc", {0x0082, 0x0081}},
        {"\xe2\x96\x93\xe2\x94\x80", {0x00B2, 0x00C4}},
        {"\xe2\x82\xac"
         "b",
         {0x3062}}, // the euro sign has no CP437 byte
        {"\xe9"
         "a",
         {0x0082, 0x1E61}},  // not UTF-8: taken as Latin-1
        {"\xc3(", {0x0A28}}, // a broken pair: Latin-1 Ã has no CP437 byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        std::vector<uint16_t> got = keysOf(c.bytes);
        EXPECT_EQ(got, c.keys);
    }
}

TEST_F(ConsoleInput, ASequenceCutBetweenReadsWaitsForItsRest)
{
    // The three calls together bring ESC [ 1 7 ~, which is F6. Each cut falls where a key given
    // too early would show up as Esc or a plain character.
    pc::console::takeInput("\x1b[", 2, false);
    EXPECT_TRUE(drain().empty());
    pc::console::takeInput("1", 1, false);
    EXPECT_TRUE(drain().empty());
    pc::console::takeInput("7~", 2, false);
    EXPECT_EQ(drain(), std::vector<uint16_t>{0x4000});

    // The same for a UTF-8 character: E2 96 alone is held, and 93 completes ▓, code page 437 byte
    // 0xB2.
    pc::console::takeInput("\xe2\x96", 2, false);
    EXPECT_TRUE(drain().empty());
    pc::console::takeInput("\x93", 1, false);
    EXPECT_EQ(drain(), std::vector<uint16_t>{0x00B2});

    // A lone ESC is the Esc key once nothing more comes.
    pc::console::takeInput("\x1b", 1, false);
    EXPECT_TRUE(drain().empty());
    // No bytes, just the word that input has paused; this is what releases the ESC held since the
    // call before.
    pc::console::takeInput(nullptr, 0, true);
    EXPECT_EQ(drain(), std::vector<uint16_t>{0x011B});
}

TEST_F(ConsoleInput, ASequenceAcrossTheReadBufferIsKept)
{
    // 255 bytes that give no key (the euro sign has no CP437 byte), then F6
    // across the 256-byte cut.
    std::string burst;
    // 85 times 3 bytes is 255, so the ESC is byte 256 and "[17~" falls behind the cut. If the end
    // of a buffer were taken for the end of input, this would give Esc and four plain characters
    // instead of F6.
    for (int i = 0; i < 85; i++)
        burst += "\xe2\x82\xac";
    burst += "\x1b[17~";
    pc::console::takeInput(burst.data(), burst.size(), true);
    EXPECT_EQ(drain(), std::vector<uint16_t>{0x4000});
}

// A child's standard error as its window keeps it (eight rows of seventy
// columns): sz's progress returns to the line's start and overwrites it,
// control bytes and escape sequences leave nothing, UTF-8 becomes CP437.
TEST(ConsoleChildText, CarriageReturnsLineFeedsAndControlBytes)
{
    struct Case {
        const char* name;
        // A std::string and not a plain pointer, because one case holds a null byte; its length,
        // 6, is given there so that the z behind the null is kept.
        std::string in;
        // For "ab\bc\td" the backspace returns to column 1, c replaces b, the tab moves from
        // column 2 to 8 and d lands there: "ac", six blanks, "d". The 75 x fill one row of 70 and
        // leave 5 for the next.
        std::vector<std::string> rows; // the rows with text, trailing blanks cut
    } cases[] = {
        {"sz progress",
         "Sending: ALPHA.BIN\n\rBytes Sent:   1024/  20000   BPS:2245147  ETA 00:00  "
         "\rBytes Sent:  20000   BPS:39883711                        \r\nTransfer complete\n",
         {"Sending: ALPHA.BIN", "Bytes Sent:  20000   BPS:39883711", "Transfer complete"}},
        {"a shorter line over a longer one keeps the rest", "abcdef\rXY", {"XYcdef"}},
        {"backspace and tab", "ab\bc\td", {"ac      d"}},
        {"controls dropped", std::string("a\x01\x07\x7f\x00z", 6), {"az"}},
        {"escape sequences dropped", "\x1b[1;31mred\x1b[0m \x1b(Bx", {"red x"}},
        {"UTF-8 to CP437, the rest as ?", "caf\xc3\xa9 \xe2\x82\xac \xff \xc3z", {"caf\x82 ? ? ?z"}},
        {"a long line wraps", std::string(75, 'x'), {std::string(70, 'x'), "xxxxx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::console::childTextBegin("ttprot");
        pc::console::childText(c.in.data(), c.in.size());
        std::vector<std::string> rows = lines(pc::console::childTextShown());
        ASSERT_EQ(rows.size(), 8u);
        // The window comes back as eight rows however little it holds, so the blank ones at the
        // bottom are cut before the comparison.
        while (!rows.empty() && rows.back().empty())
            rows.pop_back();
        EXPECT_EQ(rows, c.rows);
        // Ends the window within the loop, so that each case starts with an empty one.
        pc::console::childTextEnd();
        EXPECT_EQ(pc::console::childTextShown(), "");
    }
}

TEST(ConsoleChildText, OpensWithTextScrollsAndIsGoneAtTheEnd)
{
    pc::console::childTextBegin("sh");
    // A carriage return alone moves the position and puts no text in the window, so the window
    // stays closed.
    pc::console::childText("\r", 1);
    EXPECT_EQ(pc::console::childTextShown(), "") << "nothing to show yet";
    std::string text;
    for (int i = 1; i <= 10; i++)
        text += "line " + std::to_string(i) + "\n";
    pc::console::childText(text.data(), text.size());
    std::vector<std::string> rows = lines(pc::console::childTextShown());
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows.front(), "line 4");
    EXPECT_EQ(rows[6], "line 10");
    EXPECT_EQ(rows[7], "");
    pc::console::childTextEnd();
    // Text that comes in after the end is dropped and does not open the window again.
    pc::console::childText("late", 4);
    EXPECT_EQ(pc::console::childTextShown(), "") << "no child runs";
}

} // namespace
