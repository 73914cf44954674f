// Chat mode and the drop to DOS in-process: the sysop types on a scripted
// local keyboard, the caller over a real loopback line whose screen libvterm
// renders; both screens are checked during chat and after it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/dos/dosfile.h"
#include "tests/framework/fixture.h"
#include "tests/support/child.h"

using namespace fwtest;
using testsupport::Caller;
using testsupport::VtScreen;

namespace
{

constexpr int ESC = 27;

std::string rtrim(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The world around the door while it chats. Each step waits until its
// condition holds (the door has taken what came before), then acts; steps
// run from the idle hook, so the door is waiting whenever one runs. The
// sysop's keys go into the keyboard buffer as it has room. A script that
// stalls ends chat with the sysop's ESC after some seconds and says so.
class Script
{
  public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };

    Script& keys(std::vector<int> k)
    {
        steps_.push_back({nullptr, [this, k] { keys_.insert(keys_.end(), k.begin(), k.end()); }});
        return *this;
    }
    Script& type(const std::string& s)
    {
        std::vector<int> k;
        for (unsigned char c : s)
            k.push_back(c);
        return keys(k);
    }
    // Waits until the sysop's keys are all taken and the condition holds.
    Script& until(std::function<bool()> ready, std::function<void()> act = nullptr)
    {
        steps_.push_back({std::move(ready), act ? std::move(act) : [] {}});
        return *this;
    }
    Script& then(std::function<void()> act)
    {
        steps_.push_back({nullptr, std::move(act)});
        return *this;
    }

    void start()
    {
        started_ = std::chrono::steady_clock::now();
        pc::setIdleHook([this] { run(); });
    }
    bool finished() const { return next_ == steps_.size() && keys_.empty() && !stalled_; }
    bool stalled() const { return stalled_; }
    size_t at() const { return next_; }

  private:
    std::vector<Step> steps_;
    std::deque<int> keys_;
    size_t next_ = 0;
    bool stalled_ = false;
    std::chrono::steady_clock::time_point started_;

    void run()
    {
        while (!keys_.empty()) {
            int k = keys_.front();
            uint16_t stroke = k >= 256 ? uint16_t((k - 256) << 8) : uint16_t(k);
            if (!pc::keyPush(stroke))
                return;
            keys_.pop_front();
        }
        if (next_ < steps_.size() && !pc::keyAvailable()) {
            Step& s = steps_[next_];
            if (!s.ready || s.ready()) {
                next_++;
                s.act();
                return;
            }
        }
        if (!stalled_ && std::chrono::steady_clock::now() - started_ > std::chrono::seconds(15)) {
            // End chat and the TDGetch around it.
            stalled_ = true;
            next_ = steps_.size();
            keys_.clear();
            pc::keyClear();
            pc::keyPush(ESC);
            pc::keyPush('q');
        }
    }
};

// Both screens' text, colours and cursor at a moment.
struct Snapshot {
    std::vector<std::string> local, remote;
    std::vector<std::vector<int>> localAttr, remoteAttr;
    int localRow = 0, localCol = 0, remoteRow = 0, remoteCol = 0;
};

Snapshot snap(Caller& caller)
{
    Snapshot s;
    for (int r = 1; r <= 23; r++) {
        s.local.push_back(screenRow(r));
        std::vector<int> a;
        for (int c = 1; c <= 80; c++)
            a.push_back(cellAttr(r, c));
        s.localAttr.push_back(a);
    }
    s.localRow = UICursorRow();
    s.localCol = UICursorColumn();
    caller.withScreen([&](VtScreen& vt) {
        for (int r = 1; r <= 23; r++) {
            s.remote.push_back(vt.row(r));
            std::vector<int> a;
            for (int c = 1; c <= 80; c++)
                a.push_back(vt.attr(r, c));
            s.remoteAttr.push_back(a);
        }
        s.remoteRow = vt.cursorRow();
        s.remoteCol = vt.cursorCol();
    });
    return s;
}

bool callerRowIs(Caller& caller, int row, const std::string& text)
{
    bool ok = false;
    caller.withScreen([&](VtScreen& vt) { ok = rtrim(vt.row(row)) == text; });
    return ok;
}

bool localRowIs(int row, const std::string& text)
{
    return rtrim(screenRow(row)) == text;
}

// Sends a mark the caller's terminal does not show (a window title) and
// waits until everything before it has arrived.
void settle(Caller& caller)
{
    static int n = 0;
    std::string mark = "settle-" + std::to_string(++n);
    TDCommPuts(("\x1b]0;" + mark + "\a").c_str());
    pc::flushAll();
    ASSERT_TRUE(caller.waitFor(mark + "\a")) << caller.received();
}

// A screen in several colours with the cursor in the middle of a prompt;
// row 1 starts with black on black, which only a repaint that sends the
// first cell's colour gets right.
void drawDoorScreen()
{
    TDClrScr();
    TDSetColor(0, 0);
    TDPuts("k");
    TDSetColor(14, 1);
    TDPuts(" Quarv! File Request ");
    TDSetColor(7, 0);
    TDPuts("\n\n");
    const char* names[] = {"QUARV.ZIP", "TOOLS.ARJ", "NEWS.TXT"};
    for (int i = 0; i < 3; i++) {
        TDGotoXY(15, 5 + i);
        TDSetColor(14, 0);
        TDPrintf("%c)", 'A' + i);
        TDSetColor(3, 0);
        TDPrintf("  %s", names[i]);
    }
    TDGotoXY(1, 20);
    TDSetColor(12, 4);
    TDPuts("Blinking? ");
    TDSetColor(10, 10);
    TDPuts("yes");
    TDGotoXY(1, 22);
    TDSetColor(15, 0);
    std::string full = "Row 22 runs to the last column";
    full.resize(80, '.');
    TDPuts(full.c_str());
    TDGotoXY(1, 23);
    TDSetColor(9, 0);
    TDPuts("Row 23 stops short");
    TDGotoXY(1, 18);
    TDSetColor(11, 0);
    TDPuts("Your choice: ");
}

// Rows 1-23 of the saved screen on both sides, with their colours (where a
// cell shows a character), and the cursor where it was. Row 23 is repainted
// up to column 78 only.
void expectRestored(const Snapshot& saved, const Snapshot& now, bool colours = true)
{
    for (int r = 1; r <= 23; r++) {
        size_t width = r == 23 ? 78 : 80;
        EXPECT_EQ(now.local[r - 1].substr(0, width), saved.local[r - 1].substr(0, width))
            << "local row " << r;
        EXPECT_EQ(now.remote[r - 1].substr(0, width), saved.local[r - 1].substr(0, width))
            << "caller's row " << r;
        if (!colours)
            continue;
        for (size_t c = 0; c < width; c++) {
            int want = saved.localAttr[r - 1][c];
            int local = now.localAttr[r - 1][c], remote = now.remoteAttr[r - 1][c];
            if (saved.local[r - 1][c] == ' ') {
                want &= 0xF0;
                local &= 0xF0;
                remote &= 0xF0;
            }
            EXPECT_EQ(local, want) << "local row " << r << " column " << c + 1;
            EXPECT_EQ(remote, want) << "caller's row " << r << " column " << c + 1;
        }
    }
    EXPECT_EQ(now.localRow, saved.localRow);
    EXPECT_EQ(now.localCol, saved.localCol);
    EXPECT_EQ(now.remoteRow, saved.localRow);
    EXPECT_EQ(now.remoteCol, saved.localCol);
}

class Chat : public FrameworkTest
{
  protected:
    std::unique_ptr<Caller> caller;
    void connect(bool answersAnsi = true)
    {
        caller = std::make_unique<Caller>(startRemote(machineConfig(dir.path())), answersAnsi);
    }
    void TearDown() override
    {
        pc::setIdleHook(nullptr);
        caller.reset();
        FrameworkTest::TearDown();
    }
    // F10 through TDGetch, the script, and the key after chat that
    // TDGetch returns.
    void chatWith(Script& script)
    {
        script.then([] { fwtest::key(ESC); }).then([] { fwtest::key('q'); });
        fwtest::key(KEY_F10);
        script.start();
        EXPECT_EQ(TDGetch(), 'q');
        EXPECT_FALSE(script.stalled()) << "the script stalled at step " << script.at();
        EXPECT_EQ(chat, 0);
    }
};

std::string repeat(char c, int n)
{
    return std::string(size_t(n), c);
}

// --- split-screen chat ------------------------------------------------------

TEST_F(Chat, SplitScreenDividerHalvesAndTheScreenAfterwards)
{
    connect();
    drawDoorScreen();
    settle(*caller);
    Snapshot saved = snap(*caller);
    int fore = UIFore, back = UIBack;

    Snapshot during;
    int chatDuring = -1;
    Script s;
    s.type("Hi there")
        .until([] { return localRowIs(1, "Hi there"); }, [&] { caller->send("Hello, sysop"); })
        .until([] { return localRowIs(12, "Hello, sysop"); })
        .keys({KEY_F10, '!'}) // F10 during chat does nothing
        .until(
            [&] {
                return localRowIs(1, "Hi there!") && callerRowIs(*caller, 1, "Hi there!") &&
                       callerRowIs(*caller, 12, "Hello, sysop");
            },
            [&] {
                during = snap(*caller);
                chatDuring = chat;
            });
    chatWith(s);
    settle(*caller);

    ASSERT_EQ(during.local.size(), 23u);
    EXPECT_EQ(chatDuring, 1);
    std::string divider = repeat('\xCD', 32) + "[ Chat Mode ]" + repeat('\xCD', 35);
    for (const auto* rows : {&during.local, &during.remote}) {
        EXPECT_EQ((*rows)[10], divider);
        EXPECT_EQ(rtrim((*rows)[0]), "Hi there!");
        EXPECT_EQ(rtrim((*rows)[11]), "Hello, sysop");
        for (int r : {2, 3, 10, 13, 21, 23})
            EXPECT_EQ(rtrim((*rows)[size_t(r - 1)]), "") << "row " << r;
    }
    for (const auto* attrs : {&during.localAttr, &during.remoteAttr}) {
        EXPECT_EQ((*attrs)[10][0], 14);
        EXPECT_EQ((*attrs)[10][32], 14); // "["
        EXPECT_EQ((*attrs)[10][33], 10); // " Chat Mode "
        EXPECT_EQ((*attrs)[10][43], 10);
        EXPECT_EQ((*attrs)[10][44], 14); // "]"
        EXPECT_EQ((*attrs)[10][79], 14);
        EXPECT_EQ((*attrs)[0][0], 15);
        EXPECT_EQ((*attrs)[11][0], 11);
    }
    // The sysop typed last: the cursor is at the end of the sysop's text.
    EXPECT_EQ(during.remoteRow, 1);
    EXPECT_EQ(during.remoteCol, 10);

    expectRestored(saved, snap(*caller));
    EXPECT_EQ(UIFore, fore);
    EXPECT_EQ(UIBack, back);
    EXPECT_EQ(screenText(25, 33, 15), "[HOME] For Help"); // the status line is back
}

TEST_F(Chat, EleventhLineScrollsEachHalf)
{
    connect();
    drawDoorScreen();
    settle(*caller);
    Snapshot saved = snap(*caller);

    std::string sysop, callers;
    for (int i = 1; i <= 11; i++) {
        char line[8];
        std::snprintf(line, sizeof line, "S%02d", i);
        sysop += line + std::string(i < 11 ? "\r" : "");
        std::snprintf(line, sizeof line, "C%02d", i);
        callers += line + std::string(i < 11 ? "\r" : "");
    }
    Snapshot during;
    Script s;
    s.type(sysop)
        .until([] { return localRowIs(5, "S11"); }, [&] { caller->send(callers); })
        .until([&] { return localRowIs(16, "C11") && callerRowIs(*caller, 16, "C11"); },
               [&] { during = snap(*caller); });
    chatWith(s);
    settle(*caller);

    ASSERT_EQ(during.local.size(), 23u);
    const char* want[23] = {"S07", "S08", "S09", "S10", "S11", "", "", "", "", "", nullptr, "C07",
                            "C08", "C09", "C10", "C11", "",    "", "", "", "", "", ""};
    for (int r = 1; r <= 23; r++) {
        if (!want[r - 1])
            continue;
        EXPECT_EQ(rtrim(during.local[size_t(r - 1)]), want[r - 1]) << "local row " << r;
        EXPECT_EQ(rtrim(during.remote[size_t(r - 1)]), want[r - 1]) << "caller's row " << r;
    }
    EXPECT_EQ(during.local[10].substr(32, 13), "[ Chat Mode ]");
    EXPECT_EQ(during.remote[10].substr(32, 13), "[ Chat Mode ]");
    // The moved rows keep their side's colour.
    EXPECT_EQ(during.localAttr[0][0], 15);
    EXPECT_EQ(during.remoteAttr[0][0], 15);
    EXPECT_EQ(during.localAttr[11][0], 11);
    EXPECT_EQ(during.remoteAttr[11][0], 11);
    EXPECT_EQ(during.remoteRow, 16);
    EXPECT_EQ(during.remoteCol, 4);

    expectRestored(saved, snap(*caller));
}

TEST_F(Chat, SplitScreenWordWrap)
{
    const std::string x70 = repeat('x', 70);
    const struct {
        const char* what;
        bool byCaller;
        std::string typed;
        std::vector<std::pair<int, std::string>> rows; // row of the chat screen, its text
        int row, col;                                  // where the side types next
    } cases[] = {
        {"a word across column 80 moves down with the character that wrapped it",
         false,
         x70 + " abcdefghij",
         {{1, x70}, {2, "abcdefghij"}},
         2,
         11},
        {"the caller's half wraps the same way",
         true,
         x70 + " abcdefghij",
         {{12, x70}, {13, "abcdefghij"}},
         13,
         11},
        {"a row without a blank continues on the next row",
         false,
         repeat('y', 79) + "zw",
         {{1, repeat('y', 79)}, {2, "zw"}},
         2,
         3},
        {"a blank at column 79 starts a new row",
         false,
         repeat('y', 78) + " zw",
         {{1, repeat('y', 78)}, {2, "zw"}},
         2,
         3},
        {"a blank at column 80 starts a new row and is dropped",
         false,
         repeat('y', 79) + " zw",
         {{1, repeat('y', 79)}, {2, "zw"}},
         2,
         3},
        {"backspace takes back a character but not past column 1",
         false,
         "ab\b\b\bcd\bx",
         {{1, "cx"}, {2, ""}},
         1,
         3},
        {"the caller's DEL is backspace",
         true,
         "ab\x7f\x7f\x7f"
         "cd\x7fx",
         {{12, "cx"}, {13, ""}},
         12,
         3},
        {"the sysop's DEL is backspace",
         false,
         "ab\x7f"
         "cd",
         {{1, "acd"}},
         1,
         4},
        {"a wrap on the half's last row scrolls it first",
         false,
         "1\r2\r3\r4\r5\r6\r7\r8\r9\r" + x70 + " abcdefghij",
         {{1, "7"}, {2, "8"}, {3, "9"}, {4, x70}, {5, "abcdefghij"}, {6, ""}, {10, ""}},
         5,
         11},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        connect();
        Snapshot during;
        // A marker typed after the case shows where the side types next.
        Script s;
        if (t.byCaller)
            s.then([&] { caller->send(t.typed + "#"); });
        else
            s.type(t.typed + "#");
        s.until(
            [&] {
                std::string row = rtrim(screenRow(t.row));
                return !row.empty() && row.back() == '#' && callerRowIs(*caller, t.row, row);
            },
            [&] { during = snap(*caller); });
        chatWith(s);
        ASSERT_EQ(during.local.size(), 23u);
        for (auto& [row, text] : t.rows) {
            std::string want = text;
            if (row == t.row)
                want = text.substr(0, size_t(t.col - 1)) + "#";
            EXPECT_EQ(rtrim(during.local[size_t(row - 1)]), want) << "local row " << row;
            EXPECT_EQ(rtrim(during.remote[size_t(row - 1)]), want) << "caller's row " << row;
        }
        EXPECT_EQ(during.remoteRow, t.row);
        EXPECT_EQ(during.remoteCol, t.col + 1);
        EXPECT_EQ(during.localRow, t.row);
        EXPECT_EQ(during.localCol, t.col + 1);
        caller.reset();
    }
}

TEST_F(Chat, OnlyTheSysopsEscEndsChat)
{
    connect();
    bool sawText = false;
    Script s;
    s.then([&] { caller->send("ab\x1b"); })
        .until([] { return localRowIs(12, "ab") && esccount == 1; }) // the ESC is taken
        .type("ok")
        .until([] { return localRowIs(1, "ok"); }, [&] { caller->send("z"); })
        .until([] { return rtrim(screenRow(12)).size() == 4; })
        .type("!")
        .until([&] { return localRowIs(1, "ok!"); }, [&] { sawText = rtrim(screenRow(12)) == "ab\x1bz"; });
    chatWith(s);
    EXPECT_TRUE(sawText) << "the caller's ESC is shown and chat goes on";
}

// A hot key during chat is handled, and the next key is still its own
// side's; another extended key (an arrow) types nothing.
TEST_F(Chat, HotKeyDuringChatLeavesTheSidesApart)
{
    connect();
    TDMinutesLeft = 60;
    std::string upper, lower;
    Script s;
    s.keys({KEY_F7, 0x148})
        .until([] { return TDMinutesLeft == 65; }, [&] { caller->send("from caller"); })
        .until([] { return localRowIs(12, "from caller"); })
        .type("sysop")
        .until([] { return localRowIs(1, "sysop"); },
               [&] {
                   upper = rtrim(screenRow(1));
                   lower = rtrim(screenRow(12));
               });
    chatWith(s);
    EXPECT_EQ(upper, "sysop");
    EXPECT_EQ(lower, "from caller");
}

// A terminal that answers the probe gets the split screen although the
// caller's setting says no ANSI; the setting is back afterwards.
TEST_F(Chat, AnsiTerminalWithoutTheSettingGetsTheSplitScreen)
{
    connect(true);
    TDAnsiColor = 0;
    TDPuts("Plain menu\nChoice: ");
    settle(*caller);
    Snapshot saved = snap(*caller);
    Snapshot during;
    Script s;
    // Keys wait until the probe is over: on the stepped clock no time passes
    // while a key is waiting.
    s.until([] { return screenText(11, 33, 13) == "[ Chat Mode ]"; })
        .type("hello")
        .until([&] { return callerRowIs(*caller, 1, "hello"); }, [&] { during = snap(*caller); });
    chatWith(s);
    settle(*caller);
    EXPECT_EQ(TDAnsiColor, 0);
    ASSERT_EQ(during.local.size(), 23u);
    EXPECT_EQ(during.remote[10].substr(32, 13), "[ Chat Mode ]");
    EXPECT_EQ(during.local[10].substr(32, 13), "[ Chat Mode ]");
    EXPECT_EQ(during.remoteAttr[0][0], 15);
    expectRestored(saved, snap(*caller));
}

// --- line chat --------------------------------------------------------------

TEST_F(Chat, LineChatWithACallerWithoutAnsi)
{
    connect(false);
    TDAnsiColor = 0;
    TDPuts("Menu line 1\nChoice: ");
    settle(*caller);
    Snapshot saved = snap(*caller);

    const std::string c70 = repeat('c', 70);
    Snapshot during;
    Script s;
    s.until([&] { return caller->received().find("Chat mode entered") != std::string::npos; })
        .type("Hellpp\b\x7fo there\r") // Backspace, and DEL as Linux terminals send it
        .until([] { return localRowIs(4, "Hello there") && UICursorRow() == 6; },
               // a blank in column 79, then a word; a word across column 80
               [&] { caller->send(c70 + " wrapped end\r" + c70 + " abcdefghijk"); })
        .until([&] { return localRowIs(10, "abcdefghijk") && callerRowIs(*caller, 10, "abcdefghijk"); },
               [&] { during = snap(*caller); });
    chatWith(s);
    settle(*caller);

    std::string got = caller->received();
    size_t probe = got.find("\x1b[6n\b \b\b \b\b \b\b \b");
    size_t entered = got.find("\n\rChat mode entered..........\n\r");
    ASSERT_NE(entered, std::string::npos);
    EXPECT_LT(probe, entered) << "the terminal is asked first";
    EXPECT_NE(got.find("Hellpp\b \b\b \bo"), std::string::npos);
    size_t end = got.find("\n\rChat mode ended..........\n\r\f");
    EXPECT_NE(end, std::string::npos);
    EXPECT_EQ(got.find("\x1b["), got.rfind("\x1b[6n")) << "no colours or cursor moves for this caller";

    ASSERT_EQ(during.local.size(), 23u);
    // A blank in column 79 and then a word: the word starts the next row.
    // A word across column 80 moves down whole.
    std::vector<std::string> rows = {"Menu line 1", "Choice:", "Chat mode entered..........",
                                     "Hello there", "",        c70 + " wrapped",
                                     "end",         "",        c70,
                                     "abcdefghijk", ""};
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rtrim(during.local[i]), rows[i]) << "local row " << i + 1;
        // The probe's backspaces took the end of row 2 off a terminal that
        // read the request and did not answer.
        if (i != 1) {
            EXPECT_EQ(rtrim(during.remote[i]), rows[i]) << "caller's row " << i + 1;
        }
    }
    EXPECT_EQ(during.remoteRow, 10);
    EXPECT_EQ(during.remoteCol, 12);

    // Afterwards: the saved screen without colours, up to the cursor.
    expectRestored(saved, snap(*caller), false);
}

// In either chat the door notices the hang-up while nobody types.
TEST_F(Chat, CarrierLossEndsTheDoor)
{
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split screen" : "line chat");
        testsupport::ChildResult r = testsupport::runChild(
            [&] {
                auto c = std::make_unique<Caller>(startRemote(machineConfig(dir.path())), false);
                TDAnsiColor = split;
                const char* entered = split ? " Chat Mode " : "Chat mode entered";
                pc::setIdleHook([&] {
                    if (c->received().find(entered) != std::string::npos)
                        c->close();
                });
                TDChat();
                _exit(3); // chat went on without the caller
            },
            "", 30000);
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.code, 0) << r.err;
    }
}

// --- the drop to DOS --------------------------------------------------------

class Drop : public Chat
{
  protected:
    // The door works in C:\SUB.
    void connect(bool answersAnsi = true)
    {
        Chat::connect(answersAnsi);
        ::mkdir((dir / "SUB").c_str(), 0755);
        ::mkdir((dir / "OTHER").c_str(), 0755);
        ASSERT_EQ(dos_chdir("C:\\SUB"), 0);
    }
    void TearDown() override
    {
        unsetenv("SHELL");
        Chat::TearDown();
    }
    void writeShell(const std::string& body)
    {
        dir.write("shell.sh", "#!/bin/sh\n" + body);
        ::chmod((dir / "shell.sh").c_str(), 0755);
        setenv("SHELL", (dir / "shell.sh").c_str(), 1);
    }
};

int g_hookCalls;
std::string g_hookScreen;
int g_hookRow, g_hookCol;

// In place of COMMAND.COM: notes what the sysop sees and goes elsewhere.
void hook()
{
    g_hookCalls++;
    g_hookScreen = screenAll(1, 25);
    g_hookRow = UICursorRow();
    g_hookCol = UICursorColumn();
    dos_chdir("C:\\OTHER");
}

TEST_F(Drop, HookRunsInsteadAndEverythingComesBack)
{
    connect();
    drawDoorScreen();
    settle(*caller);
    Snapshot saved = snap(*caller);
    int fore = UIFore, back = UIBack;
    g_hookCalls = 0;
    TDDropToDOS = hook;
    fwtest::key(KEY_ALT_D);
    fwtest::key('q');
    EXPECT_EQ(TDGetch(), 'q');
    settle(*caller);

    EXPECT_EQ(g_hookCalls, 1);
    std::string blank;
    for (int r = 0; r < 25; r++)
        blank += std::string(80, ' ') + "\n";
    EXPECT_EQ(g_hookScreen, blank) << "the sysop works on a blank screen";
    EXPECT_EQ(g_hookRow, 1);
    EXPECT_EQ(g_hookCol, 1);
    char cwd[81];
    ASSERT_NE(dos_getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "C:\\SUB");
    EXPECT_NE(caller->received().find("\x1b[0;1;33;40m\n\rYour sysop has dropped to DOS.....\n\r"),
              std::string::npos);
    expectRestored(saved, snap(*caller));
    EXPECT_EQ(UIFore, fore);
    EXPECT_EQ(UIBack, back);
}

// COMMAND.COM is the sysop's shell; what the caller types meanwhile waits
// for the door.
TEST_F(Drop, ShellRunsAndTheCallersKeysWait)
{
    connect();
    writeShell("pwd -P > \"$0.ran\"\n"
               "while [ ! -e \"$0.sent\" ]; do sleep 0.01; done\n"
               "exit 7\n");
    drawDoorScreen();
    settle(*caller);
    Snapshot saved = snap(*caller);
    std::thread typist([&] {
        if (caller->waitFor("Your sysop has dropped to DOS.....", 10000))
            caller->send("xy");
        dir.write("shell.sh.sent", "");
    });
    fwtest::key(KEY_ALT_D);
    EXPECT_EQ(TDGetch(), 'x');
    typist.join();
    EXPECT_EQ(TDGetch(), 'y');
    settle(*caller);

    char* sub = realpath((dir / "SUB").c_str(), nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(dir.read("shell.sh.ran"), std::string(sub) + "\n")
        << "the shell starts in the door's directory";
    free(sub);
    expectRestored(saved, snap(*caller));
}

TEST_F(Drop, AShellThatCannotStartIsNotReported)
{
    connect();
    setenv("SHELL", (dir / "no-such-shell").c_str(), 1);
    drawDoorScreen();
    settle(*caller);
    Snapshot saved = snap(*caller);
    fwtest::key(KEY_ALT_D);
    fwtest::key('q');
    EXPECT_EQ(TDGetch(), 'q');
    settle(*caller);

    std::string got = caller->received();
    std::string message = "Your sysop has dropped to DOS.....\n\r";
    size_t at = got.find(message);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(got.substr(at + message.size(), 4), "\x1b[2J") << "nothing between the message and the repaint";
    expectRestored(saved, snap(*caller));
}

// Without ANSI there is no cursor move: the repaint stops at the cursor.
TEST_F(Drop, CallerWithoutAnsiGetsTheCursorBack)
{
    connect(false);
    TDAnsiColor = 0;
    TDPuts("Menu line 1\nMenu line 2\n\nChoice: ");
    settle(*caller);
    Snapshot saved = snap(*caller);
    TDDropToDOS = [] {};
    fwtest::key(KEY_ALT_D);
    fwtest::key('q');
    EXPECT_EQ(TDGetch(), 'q');
    settle(*caller);
    expectRestored(saved, snap(*caller), false);
    EXPECT_EQ(caller->received().find("\x1b["), std::string::npos) << "no ANSI sent";
}

} // namespace
