// A burst of the sysop's keys (a paste, keys typed while the door is busy)
// far beyond the BIOS keyboard buffer's 15 arrives whole and in order, at
// the local logon's name prompt and in chat.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bbsdoor.h"
#include "tests/support/caller.h"
#include "tests/support/shell.h"
#include "tests/support/tmuxpane.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;

// 200 keys: twenty words of seven letters and two digits, each with a
// blank after it.
std::string burst()
{
    std::string s;
    for (int w = 0; w < 20; w++) {
        for (int i = 0; i < 7; i++)
            s += char('a' + (w * 3 + i) % 26);
        s += char('0' + w / 10);
        s += char('0' + w % 10);
        s += ' ';
    }
    return s;
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string without(std::string s, const std::string& drop)
{
    std::string out;
    for (char c : s)
        if (drop.find(c) == std::string::npos)
            out += c;
    return out;
}

TEST(KeyBurst, AtTheNamePrompt)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    std::string rc = tree.root / "rc";
    DoorOptions o;
    o.args = {"DOOR.CFG", "LOCAL"};
    testsupport::TmuxPane pane(testsupport::doorCommand(tree, o, "", rc));
    ASSERT_TRUE(pane.waitText("Please enter your name:")) << pane.history();
    const std::string keys = burst();
    ASSERT_EQ(keys.size(), 200u);
    pane.keys("-l " + testsupport::shellQuote(keys));
    pane.keys("Enter");
    ASSERT_TRUE(pane.waitText("Maximum of")) << pane.history();
    pane.keys("Enter");
    ASSERT_TRUE(testsupport::waitUntil([&] { return tree.root.read("rc") == "0\n"; }, 20000))
        << pane.history();
    // The name as it was echoed, read back from the shell's screen after
    // the door: every key, in order (rows joined where they wrapped).
    EXPECT_NE(without(pane.history(), "\n").find(keys.substr(0, keys.size() - 1)), std::string::npos)
        << pane.history();
}

TEST(KeyBurst, InChat)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    testsupport::Listener listener;
    ASSERT_GT(listener.port, 0);
    std::string rc = tree.root / "rc";
    testsupport::TmuxPane pane(
        testsupport::doorCommand(tree, DoorOptions{}, "tcp:127.0.0.1:" + std::to_string(listener.port), rc));
    int fd = listener.accept(30000);
    ASSERT_GE(fd, 0) << pane.history();
    testsupport::Caller caller(fd);
    ASSERT_TRUE(caller.waitFor(testsupport::SELECTION_FIELD)) << caller.received();
    pane.keys("F10");
    ASSERT_TRUE(testsupport::waitUntil([&] { return pane.text().find("Chat") != std::string::npos; }))
        << pane.text();
    const std::string keys = burst();
    pane.keys("-l " + testsupport::shellQuote(keys));
    // The caller's screen shows the twenty words, in order.
    const std::vector<std::string> want = words(keys);
    std::vector<std::string> shown;
    testsupport::waitUntil(
        [&] {
            std::string text;
            caller.withScreen([&](testsupport::VtScreen& s) { text = s.text(); });
            shown.clear();
            for (const std::string& w : words(text))
                if (std::find(want.begin(), want.end(), w) != want.end())
                    shown.push_back(w);
            return shown.size() >= want.size();
        },
        20000);
    EXPECT_EQ(shown, want);
    pane.keys("Escape");
    pane.keys("F9");
    EXPECT_TRUE(testsupport::waitUntil([&] { return tree.root.read("rc") == "0\n"; }, 20000))
        << pane.history();
}

} // namespace
