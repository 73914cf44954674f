// The host hangs up with a signal: SIGHUP and SIGTERM end the door as a lost
// carrier does (exit 0, DOORS.TMP handed back) on every kind of line; a
// transfer under way is ended with its whole process group and counts for
// nothing; no transfer program outlives the door, not even a killed door.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "tests/support/bbsdoor.h"
#include "tests/support/holder.h"
#include "tests/support/shell.h"
#include "tests/support/tmuxpane.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::Handover;
using testsupport::secondsSince;
using testsupport::SELECTION_FIELD;
using testsupport::TempDir;

using Clock = std::chrono::steady_clock;

std::vector<std::string> names(const std::vector<pid_t>& pids)
{
    std::vector<std::string> out;
    for (pid_t p : pids)
        out.push_back(testsupport::processName(p));
    return out;
}

size_t countNamed(const BbsTree& tree, const std::string& name)
{
    size_t n = 0;
    for (const auto& s : names(testsupport::treeProcesses(tree)))
        n += s == name;
    return n;
}

// What a hang-up leaves: the door's exit work done, nothing counted, nothing
// of the door still running.
void expectEndedAsOnCarrierLoss(const BbsTree& tree)
{
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    EXPECT_EQ(tree.downloadsToday(), 5);
    EXPECT_FALSE(tree.logHas("Downloaded file")) << tree.callersLog();
    EXPECT_FALSE(tree.logHas("File downloaded")) << tree.callersLog();
    EXPECT_FALSE(tree.logHas("door closed at")) << tree.callersLog();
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
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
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

// Every signal that ends the door and can be caught leaves no download
// list; SIGHUP and SIGTERM end it through its exit work, the others by the
// signal itself.
TEST(Hangup, NoSignalLeavesTheDownloadList)
{
    struct Case {
        const char* name;
        int sig;
        int status; // what the door ends with
    } cases[] = {
        {"SIGHUP", SIGHUP, 0},
        {"SIGTERM", SIGTERM, 0},
        {"SIGINT", SIGINT, 128 + SIGINT},
        {"SIGQUIT", SIGQUIT, 128 + SIGQUIT},
        {"SIGABRT", SIGABRT, 128 + SIGABRT},
        {"SIGUSR1", SIGUSR1, 128 + SIGUSR1},
        {"SIGALRM", SIGALRM, 128 + SIGALRM}, // the door sets no timer: a stray one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BbsTree tree;
        DoorOptions o;
        o.clockScale = 1;
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
        ASSERT_TRUE(testsupport::hostFileExists(tree.doorDir() + "/QUARV1.TMP"));
        ASSERT_EQ(kill(door.pid(), c.sig), 0);
        EXPECT_EQ(door.wait(20000), c.status) << door.err();
        EXPECT_FALSE(testsupport::hostFileExists(tree.doorDir() + "/QUARV1.TMP"));
    }
}

// A local logon has no line, yet the host's hang-up signals end it through
// its exit work as well: DOORS.TMP handed back, no download list.
TEST(Hangup, SignalsEndALocalSessionWithItsExitWork)
{
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig == SIGHUP ? "SIGHUP" : "SIGTERM");
        BbsTree tree;
        DoorOptions o;
        o.line = false;
        o.args = {"DOOR.CFG", "LOCAL"};
        o.clockScale = 1;
        o.input = "Sam Sysop\n";
        o.inputOpen = true; // its end would be a hang-up of its own
        DoorRun door(tree, o);
        ASSERT_TRUE(testsupport::waitUntil([&] { return tree.logLines().size() == 1; }, 20000)) << door.err();
        auto start = Clock::now();
        ASSERT_EQ(kill(door.pid(), sig), 0);
        EXPECT_EQ(door.wait(20000), 0) << door.err();
        EXPECT_LT(secondsSince(start), 5.0) << "the closing pauses are cut short";
        EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
        EXPECT_FALSE(testsupport::hostFileExists(tree.doorDir() + "/QUARV1.TMP"));
        EXPECT_FALSE(tree.logHas("door closed at")) << tree.callersLog();
    }
}

// A hang-up while a tcp-listen line still waits for its caller ends the
// door as F9 does there: nobody came, so nothing is logged or written.
TEST(Hangup, DuringTheWaitForACallerNothingIsWritten)
{
    BbsTree tree;
    DoorOptions o;
    o.line = false;
    o.args = {"--line", "tcp-listen:127.0.0.1:0", "DOOR.CFG"};
    o.clockScale = 1;
    std::string before = tree.doorsTmpBytes();
    DoorRun door(tree, o);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return door.err().find("Waiting for a caller") != std::string::npos; }, 20000))
        << door.err();
    ASSERT_EQ(kill(door.pid(), SIGHUP), 0);
    EXPECT_EQ(door.wait(20000), 0) << door.err();
    EXPECT_NE(door.err().find("the host hung up"), std::string::npos) << door.err();
    EXPECT_TRUE(tree.logLines().empty()) << tree.callersLog();
    EXPECT_EQ(tree.doorsTmpBytes(), before);
}

// Another node holds DOORS.TMP locked when the host hangs up: the host
// files' retries keep their schedule after the signal (a second apart), so
// the record is written once the lock goes, as after a carrier loss; a lock
// that never goes ends the door with the host file's message and status 1,
// the rest of the exit work skipped and the record left as it was.
TEST(Hangup, DoorsTmpLockedByAnotherNode)
{
    struct Case {
        const char* what;
        double clockScale;
        int holdMs; // real time the lock is held after the signal; -1: to the end
        int status;
    } cases[] = {
        {"held 3 s", 1, 3000, 0},
        {"held for good (a minute of retries at 600 times the speed)", 600, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        DoorOptions o;
        o.clockScale = c.clockScale;
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
        std::string before = tree.doorsTmpBytes();
        std::string path = tree.homeDir() + "/NWORK/DOORS.TMP";
        testsupport::Holder lock([&] {
            int fd = ::open(path.c_str(), O_RDWR);
            struct flock l {
            };
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            l.l_len = 256;
            return fd >= 0 && fcntl(fd, F_OFD_SETLK, &l) == 0;
        });
        ASSERT_TRUE(lock.ready());
        auto start = Clock::now();
        ASSERT_EQ(kill(door.pid(), SIGHUP), 0);
        if (c.holdMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
            lock.release();
        }
        EXPECT_EQ(door.wait(30000), c.status) << door.err();
        lock.release();
        if (c.status == 0) {
            EXPECT_GE(secondsSince(start), c.holdMs / 1000.0);
            expectEndedAsOnCarrierLoss(tree);
        } else {
            EXPECT_NE(door.err().find("Disk read error: DOORS.TMP"), std::string::npos) << door.err();
            EXPECT_EQ(tree.doorsTmpBytes(), before) << "nothing written that was not read";
        }
        EXPECT_EQ(door.err().find("Sanitizer"), std::string::npos) << door.err();
        EXPECT_EQ(door.err().find("runtime error"), std::string::npos) << door.err();
    }
}

// A real Zmodem transfer held in its middle (sz blocked on a full line):
// SIGHUP ends sz and ttprot, the transfer fails, and the door ends.
TEST(Hangup, SighupInTheMiddleOfAZmodemTransfer)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    std::string big(2 << 20, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i * 131 + (i >> 9));
    tree.root.write("TRIBBS/FILES/BIG.BIN", big);
    tree.writeList("BIG C:\\TRIBBS\\FILES\\BIG.BIN Two megabytes\n");
    TempDir recv;
    DoorOptions o;
    o.clockScale = 1;
    o.lineBuffer = 4096;
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    testsupport::HeldReceive rz(door.caller(), {"rz", "-q", "-y"}, recv.path(), "a\r", 64 * 1024);
    ASSERT_TRUE(rz.waitHeld(20000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return countNamed(tree, "sz") == 1; }, 20000))
        << "sz is not running";
    auto start = Clock::now();
    ASSERT_EQ(kill(door.pid(), SIGHUP), 0);
    EXPECT_EQ(door.wait(20000), 0) << door.err();
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_TRUE(tree.logHas("    File download unsuccessful")) << tree.callersLog();
    expectEndedAsOnCarrierLoss(tree);
}

// A caller who types during the start of a Zmodem send and then hangs up:
// sz, given the end of its input, would spin on it until the two-minute
// stall; the transfer's group is ended once its input has ended a moment,
// so the node is free within seconds, and nothing is counted.
TEST(Hangup, ACallerWhoTypesAsTheSendStartsAndHangsUpFreesTheNode)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    std::string toggles;
    for (int i = 0; i < 20; i++)
        toggles += i % 2 ? "\xff\xfe\x01" : "\xff\xfd\x01"; // DONT / DO ECHO
    std::string nops;
    for (int i = 0; i < 50; i++)
        nops += "\xff\xf1";
    struct Case {
        const char* name;
        const char* lineOptions;
        std::string typed;
    } cases[] = {
        {"raw, 10 bytes", "", "hello\r\nyes"},
        {"raw, 100 bytes", "", std::string(100, 'x')},
        {"telnet, 40 bytes", ",telnet", std::string(40, 'q')},
        {"telnet, IAC NOP", ",telnet", nops},
        {"telnet, option toggles", ",telnet", toggles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BbsTree tree;
        DoorOptions o;
        o.lineOptions = c.lineOptions;
        o.clockScale = 1; // the stall limit is two minutes of real time
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
        door.caller().send("a\r");
        ASSERT_TRUE(testsupport::waitUntil([&] { return countNamed(tree, "sz") == 1; }, 20000))
            << "sz is not running";
        door.caller().send(c.typed);
        auto start = Clock::now();
        door.caller().close();
        EXPECT_EQ(door.wait(60000), 0) << door.err();
        EXPECT_LT(secondsSince(start), 6.0);
        expectEndedAsOnCarrierLoss(tree);
    }
}

// Transfer programs that do not simply die of SIGTERM: a driver that ignores
// it (and a program it started) is killed after a short grace; a menu-file
// command that exits 0 on it still counts as a failed transfer.
TEST(Hangup, StubbornTransferProgramsAreEndedAndCountForNothing)
{
    struct Case {
        const char* name;
        bool menuFile;
        int sig;
        const char* body;
    } cases[] = {
        {"driver ignoring SIGTERM", false, SIGTERM, "trap '' TERM HUP INT\nsleep 600 &\nsleep 600\n"},
        {"menu command exiting 0 on SIGHUP", true, SIGHUP,
         "trap 'exit 0' TERM\nsleep 600 &\nsleep 600 &\nwait\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BbsTree tree;
        TempDir bin;
        testsupport::writeScript(bin / (c.menuFile ? "MCMD" : "ttprot"), c.body);
        if (c.menuFile)
            tree.offerMenuProtocols("M,Held transfer,MCMD,NONE,Y,N\r\n");
        DoorOptions o;
        o.clockScale = 1;
        o.extraPath = bin.path();
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
        door.caller().send("a\r");
        if (c.menuFile) {
            ASSERT_TRUE(door.caller().waitFor("Please select a protocol", 20000)) << door.caller().received();
            door.caller().send("m");
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return countNamed(tree, "sleep") == 2; }, 20000))
            << "the transfer program did not start";
        auto start = Clock::now();
        ASSERT_EQ(kill(door.pid(), c.sig), 0);
        EXPECT_EQ(door.wait(20000), 0) << door.err();
        EXPECT_LT(secondsSince(start), 5.0);
        EXPECT_TRUE(tree.logHas("    File download unsuccessful")) << tree.callersLog();
        expectEndedAsOnCarrierLoss(tree);
    }
}

// A door killed outright (SIGKILL: no handler runs), alone or with its
// whole process group, takes its transfer program along: sz behind ttprot,
// and what a menu-file command started (also in a session of its own).
TEST(Hangup, ATransferProgramDiesWithAKilledDoor)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    for (bool group : {false, true})
        for (bool menuFile : {false, true}) {
            SCOPED_TRACE(std::string(menuFile ? "menu command" : "ttprot and sz") +
                         (group ? ", the door's group killed" : ", the door killed"));
            BbsTree tree;
            TempDir bin, recv;
            testsupport::writeScript(bin / "MCMD", "setsid sleep 600 &\nsleep 600\n");
            if (menuFile)
                tree.offerMenuProtocols("M,Held transfer,MCMD,NONE,Y,N\r\n");
            DoorOptions o;
            o.extraPath = bin.path();
            o.ownGroup = group;
            DoorRun door(tree, o);
            ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
            std::unique_ptr<testsupport::HeldReceive> rz;
            if (menuFile) {
                door.caller().send("a\r");
                ASSERT_TRUE(door.caller().waitFor("Please select a protocol", 20000))
                    << door.caller().received();
                door.caller().send("m");
                ASSERT_TRUE(testsupport::waitUntil([&] { return countNamed(tree, "sleep") == 2; }, 20000));
            } else {
                rz = std::make_unique<testsupport::HeldReceive>(
                    door.caller(), std::vector<std::string>{"rz", "-q"}, recv.path(), "a\r", 4096);
                ASSERT_TRUE(testsupport::waitUntil(
                    [&] { return countNamed(tree, "sz") == 1 && countNamed(tree, "ttprot") == 1; }, 20000));
            }
            ASSERT_EQ(kill(group ? -door.pid() : door.pid(), SIGKILL), 0);
            EXPECT_EQ(door.wait(20000), 128 + SIGKILL);
            EXPECT_TRUE(
                testsupport::waitUntil([&] { return testsupport::treeProcesses(tree).empty(); }, 2000))
                << testing::PrintToString(names(testsupport::treeProcesses(tree)));
            EXPECT_EQ(tree.downloadsToday(), 5);
        }
}

// The keeper of a transfer killed alone: the transfer ends with it (sz
// included) before the door goes on, as after a failed transfer.
TEST(Hangup, AKilledKeeperTakesTheTransferAlong)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    TempDir recv;
    DoorOptions o;
    o.clockScale = 1;
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    testsupport::HeldReceive rz(door.caller(), {"rz", "-q"}, recv.path(), "a\r", 4096);
    pid_t ttprot = -1;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (pid_t p : testsupport::treeProcesses(tree))
                if (testsupport::processName(p) == "ttprot")
                    ttprot = p;
            return ttprot > 0 && countNamed(tree, "sz") == 1;
        },
        20000));
    std::string stat = testsupport::readHostFile("/proc/" + std::to_string(ttprot) + "/stat");
    pid_t keeper = pid_t(std::atol(stat.c_str() + stat.rfind(')') + 4)); // the field after the state
    ASSERT_NE(keeper, door.pid());
    ASSERT_EQ(kill(keeper, SIGKILL), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return tree.logHas("    File download unsuccessful"); }, 20000))
        << tree.callersLog();
    EXPECT_EQ(countNamed(tree, "sz") + countNamed(tree, "ttprot"), 0u)
        << testing::PrintToString(names(testsupport::treeProcesses(tree)));
    rz.release();
    rz.end(5000);
    door.caller().close();
    EXPECT_EQ(door.wait(20000), 0) << door.err();
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::treeProcesses(tree).empty(); }, 2000));
    EXPECT_EQ(tree.downloadsToday(), 5);
}

// The door on the sysop's console in a tmux pane, calling its caller on a
// loopback line; started once both show the menu.
struct ConsoleDoor {
    testsupport::Listener listener;
    std::unique_ptr<testsupport::TmuxPane> pane;
    std::unique_ptr<testsupport::Caller> caller;
    pid_t pid = -1;
};

// `before` and `after` run in the pane's shell around the door, whose exit
// status goes to the tree's file rc.
void startOnConsole(const BbsTree& tree, const std::string& before, const std::string& after, ConsoleDoor& d)
{
    ASSERT_GT(d.listener.port, 0);
    DoorOptions o;
    o.clockScale = 1;
    d.pane = std::make_unique<testsupport::TmuxPane>(
        before + "; " +
        testsupport::doorCommand(tree, o, "tcp:127.0.0.1:" + std::to_string(d.listener.port),
                                 tree.root / "rc") +
        "; " + after);
    int fd = d.listener.accept(20000);
    ASSERT_GE(fd, 0) << "the door did not call";
    d.caller = std::make_unique<testsupport::Caller>(fd);
    ASSERT_TRUE(d.caller->waitFor(SELECTION_FIELD, 20000)) << d.caller->received();
    ASSERT_TRUE(d.pane->waitText("A)  ALPHA")) << d.pane->text();
    for (pid_t p : testsupport::treeProcesses(tree))
        if (testsupport::processName(p) == "quarv")
            d.pid = p;
    ASSERT_GT(d.pid, 0);
}

// SIGTERM with the sysop's console drawn: the door ends as on carrier loss
// and the sysop's terminal is given back as it was.
TEST(Hangup, SigtermWithTheConsoleDrawn)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    std::string before = tree.root / "stty.before", after = tree.root / "stty.after";
    ConsoleDoor d;
    ASSERT_NO_FATAL_FAILURE(
        startOnConsole(tree, "stty -g > " + testsupport::shellQuote(before),
                       "stty -g > " + testsupport::shellQuote(after) + "; echo SHELL-BACK; read x", d));
    testsupport::TmuxPane& pane = *d.pane;
    testsupport::Caller& caller = *d.caller;
    pid_t pid = d.pid;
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

// SIGHUP while the sysop is in the shell (ALT+D): the shell is the sysop's
// and runs on, the sysop is told at once, and the door ends as on carrier
// loss as soon as the shell exits.
TEST(Hangup, DuringTheSysopsShellTheDoorEndsWhenTheShellDoes)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    ConsoleDoor d;
    ASSERT_NO_FATAL_FAILURE(
        startOnConsole(tree, "export SHELL=/bin/sh PS1='SYSOP-SHELL$ '", "echo SHELL-BACK; read x", d));
    testsupport::TmuxPane& pane = *d.pane;
    testsupport::Caller& caller = *d.caller;
    pid_t pid = d.pid;

    pane.keys("M-d");
    ASSERT_TRUE(caller.waitFor("Your sysop has dropped to DOS", 20000)) << caller.received();
    ASSERT_TRUE(pane.waitText("SYSOP-SHELL$", 20000)) << pane.text();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_TRUE(pane.waitText("The caller hung up; the door ends when you leave the shell.", 20000))
        << pane.text();

    // The shell is still the sysop's.
    std::string mark = tree.root / "shell-mark";
    pane.keys("-l " + testsupport::shellQuote("echo here > " + testsupport::shellQuote(mark)));
    pane.keys("Enter");
    ASSERT_TRUE(testsupport::waitUntil([&] { return tree.root.read("shell-mark") == "here\n"; }, 20000))
        << pane.text();
    EXPECT_EQ(tree.root.read("rc"), "") << "the door ended while the shell ran";

    pane.keys("-l exit");
    pane.keys("Enter");
    auto start = Clock::now();
    ASSERT_TRUE(pane.waitText("SHELL-BACK", 20000)) << pane.text();
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_TRUE(caller.waitClosed(5000));
    EXPECT_EQ(tree.root.read("rc"), "0\n");
    expectEndedAsOnCarrierLoss(tree);
}

} // namespace
