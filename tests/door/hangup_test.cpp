// The host hangs up with a signal: SIGHUP and SIGTERM end the door as a lost
// carrier does (exit 0, DOORS.TMP handed back) on every kind of line; a
// transfer under way is ended with its whole process group and counts for
// nothing; no transfer program outlives the door, not even a killed door.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/bbsdoor.h"
#include "tests/support/shell.h"
#include "tests/support/tmuxpane.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::Handover;
using testsupport::QuarvCfg;
using testsupport::TempDir;

const std::string FIELD(42, '\b'); // the end of the selection prompt

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool logHas(const BbsTree& tree, const std::string& text)
{
    return tree.callersLog().find(text) != std::string::npos;
}

// What a hang-up leaves: the door's exit work done, nothing counted, nothing
// of the door still running.
void expectEndedAsOnCarrierLoss(const BbsTree& tree)
{
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    EXPECT_EQ(tree.downloadsToday(), 5);
    EXPECT_FALSE(logHas(tree, "Downloaded file")) << tree.callersLog();
    EXPECT_FALSE(logHas(tree, "File downloaded")) << tree.callersLog();
    EXPECT_FALSE(logHas(tree, "door closed at")) << tree.callersLog();
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::treeProcesses(tree).empty(); }, 5000))
        << testsupport::treeProcesses(tree).size() << " processes left";
}

// At the menu, on every line a host hands over: the signal ends the door
// at once (the clock runs in real time, so the exit's own pauses would take
// three seconds).
TEST(Hangup, SignalsAtTheMenuEndTheDoorAsCarrierLoss)
{
    struct Case {
        const char* name;
        Handover handover;
        int sig;
    } cases[] = {
        {"socket, SIGHUP", Handover::Fd, SIGHUP},
        {"socket, SIGTERM", Handover::Fd, SIGTERM},
        {"tcp, SIGHUP", Handover::Tcp, SIGHUP},
        {"tcp, SIGTERM", Handover::Tcp, SIGTERM},
        {"stdio pty, SIGHUP", Handover::StdioPty, SIGHUP},
        {"stdio pty, SIGTERM", Handover::StdioPty, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BbsTree tree;
        DoorOptions o;
        o.handover = c.handover;
        o.clockScale = 1;
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(FIELD, 20000)) << door.caller().received();
        auto start = Clock::now();
        ASSERT_EQ(kill(door.pid(), c.sig), 0);
        EXPECT_EQ(door.wait(20000), 0) << door.err();
        EXPECT_LT(secondsSince(start), 5.0);
        std::vector<std::string> log = tree.logLines();
        ASSERT_EQ(log.size(), 1u) << tree.callersLog();
        EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
        expectEndedAsOnCarrierLoss(tree);
        EXPECT_EQ(door.err().find("Sanitizer"), std::string::npos) << door.err();
    }
}

// SIGTERM with the sysop's console drawn: the door ends as on carrier loss
// and the sysop's terminal is given back as it was.
TEST(Hangup, SigtermWithTheConsoleDrawn)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    testsupport::Listener l;
    ASSERT_GT(l.port, 0);
    std::string rc = tree.root / "rc";
    DoorOptions o;
    o.clockScale = 1;
    std::string before = tree.root / "stty.before", after = tree.root / "stty.after";
    testsupport::TmuxPane pane(
        "stty -g > " + testsupport::shellQuote(before) + "; " +
        testsupport::doorCommand(tree, o, "tcp:127.0.0.1:" + std::to_string(l.port), rc) + "; stty -g > " +
        testsupport::shellQuote(after) + "; echo SHELL-BACK; read x");
    int fd = l.accept(20000);
    ASSERT_GE(fd, 0) << "the door did not call";
    testsupport::Caller caller(fd);
    ASSERT_TRUE(caller.waitFor(FIELD, 20000)) << caller.received();
    ASSERT_TRUE(pane.waitText("A)  ALPHA"));
    pid_t pid = -1;
    for (pid_t p : testsupport::treeProcesses(tree))
        if (testsupport::processName(p) == "quarv")
            pid = p;
    ASSERT_GT(pid, 0);
    auto start = Clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(pane.waitText("SHELL-BACK", 20000)) << pane.text();
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_TRUE(caller.waitClosed(5000));
    EXPECT_EQ(tree.root.read("rc"), "0\n");
    EXPECT_EQ(pane.format("#{alternate_on},#{cursor_flag},#{keypad_cursor_flag}"), "0,1,0");
    EXPECT_EQ(tree.root.read("stty.after"), tree.root.read("stty.before"));
    EXPECT_FALSE(tree.root.read("stty.before").empty());
    expectEndedAsOnCarrierLoss(tree);
}

} // namespace
