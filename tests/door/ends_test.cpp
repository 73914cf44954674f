// How the door ends: the idle limit, missing files, the caller hanging up,
// the sysop's F9 on the console (under tmux), and what each leaves in the
// caller log and DOORS.TMP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/bbsdoor.h"
#include "tests/support/tmuxpane.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;

const std::string FIELD(42, '\b'); // the end of the selection prompt

bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// No key at the menu: after 3 to 4 minutes (a minute is 100 ms here) the
// door logs its closing and ends without the closing text.
TEST(Ends, IdleLimitAtTheMenu)
{
    BbsTree tree;
    DoorOptions o;
    o.clockScale = 600;
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(FIELD)) << door.caller().received();
    EXPECT_EQ(door.wait(10000), 0) << door.err();
    std::string seen = door.caller().received();
    EXPECT_EQ(seen.find("Call again soon!"), std::string::npos);
    EXPECT_EQ(seen.find("Returning to"), std::string::npos);
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 2u) << tree.callersLog();
    EXPECT_EQ(log[1].rfind("    Quarv! door closed at ", 0), 0u);
    // The exit handler still ran, and took the download list with it.
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    EXPECT_FALSE(exists(tree.doorDir() + "/QUARV1.TMP"));
    // The closing banner: the door's name between its blocks, centred.
    EXPECT_NE(seen.find("\x1b[0;37;44m" + std::string(31, ' ') + "\xB2\xB2 Quarv! v1.3\xE1 \xB2\xB2"),
              std::string::npos);
}

TEST(Ends, MissingQuarvCfg)
{
    BbsTree tree;
    std::remove((tree.doorDir() + "/quarv.cfg").c_str());
    std::string doors = tree.doorsTmpBytes();
    DoorRun door(tree);
    EXPECT_EQ(door.wait(), 1);
    EXPECT_EQ(door.err(), "Could not open quarv.cfg file\n");
    EXPECT_EQ(tree.doorsTmpBytes(), doors);
    EXPECT_FALSE(exists(tree.homeDir() + "/NWORK/callers.log"));
}

TEST(Ends, MissingQuarvLst)
{
    BbsTree tree;
    std::remove((tree.doorDir() + "/QUARV.LST").c_str());
    DoorRun door(tree);
    EXPECT_EQ(door.wait(), 1) << door.err();
    EXPECT_NE(
        door.caller().received().find(
            "Could not find QUARV.LST.\n\r\n\rThis file contains a list of all the files that you want to "
            "have\n\ravailable for download through the Quarv! door program.  It must\n\rexist for the "
            "program to operate.\n\r"),
        std::string::npos)
        << door.caller().received();
    DOORSTMPDATA dt = tree.doorsTmp();
    EXPECT_EQ(int(dt.GoodbyeFromDoorFlag), 1);
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 1u) << tree.callersLog();
    EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
}

// logoff and keeptime N: DOORS.TMP written back as it was.
TEST(Ends, WithoutLogoffAndKeeptime)
{
    BbsTree tree;
    testsupport::QuarvCfg cfg;
    cfg.logoff = 'N';
    cfg.keeptime = 'n';
    tree.writeCfg(cfg);
    std::string doors = tree.doorsTmpBytes();
    DoorOptions o;
    o.clockScale = 3000; // minutes pass, yet none is taken
    DoorRun door(tree, o);
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_NE(door.caller().received().find("\x1b[23;1H                  Returning to Quarv BBS"),
              std::string::npos);
    EXPECT_EQ(tree.doorsTmpBytes(), doors);
}

// A caller log that cannot be opened: said on the console, and the door
// runs without writing any line.
TEST(Ends, CallerLogCannotBeOpened)
{
    BbsTree tree;
    std::filesystem::create_directories(tree.homeDir() + "/NWORK/callers.log");
    DoorRun door(tree);
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(door.err(), "Could not open CALLERS.LOG file for output.\n");
    EXPECT_TRUE(door.caller().received().find("Call again soon!") != std::string::npos);
}

TEST(Ends, CallerHangsUpAtTheMenu)
{
    BbsTree tree;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(FIELD)) << door.caller().received();
    auto start = std::chrono::steady_clock::now();
    door.caller().close();
    EXPECT_EQ(door.wait(), 0) << door.err();
    // Long before the idle limit (3 minutes are 9 s at this clock).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 1u) << tree.callersLog();
    EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
}

TEST(Ends, CallerHangsUpInDescriptionMode)
{
    BbsTree tree;
    DoorRun door(tree);
    door.caller().send("?\r");
    ASSERT_TRUE(door.caller().waitFor("Describe which file?")) << door.caller().received();
    door.caller().close();
    EXPECT_EQ(door.wait(5000), 0) << door.err();
    EXPECT_EQ(tree.logLines().size(), 1u) << tree.callersLog();
}

// The sysop's F9 on the console ends the door: exit status 0, DOORS.TMP
// updated, no closing line in the log.
TEST(Ends, SysopF9OnTheConsole)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    testsupport::Listener l;
    ASSERT_GT(l.port, 0);
    std::string rc = tree.root / "rc";
    testsupport::TmuxPane pane(
        testsupport::doorCommand(tree, DoorOptions{}, "tcp:127.0.0.1:" + std::to_string(l.port), rc));
    int fd = l.accept(10000);
    ASSERT_GE(fd, 0) << "the door did not call";
    testsupport::Caller caller(fd);
    ASSERT_TRUE(caller.waitFor(FIELD)) << caller.received();
    // The sysop sees the caller's menu and the status line.
    ASSERT_TRUE(pane.waitText("A)  ALPHA"));
    EXPECT_TRUE(pane.waitText("Jane Doe"));
    pane.keys("F9");
    EXPECT_TRUE(caller.waitClosed(10000));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!exists(rc) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tree.root.read("rc"), "0\n");
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    EXPECT_FALSE(exists(tree.doorDir() + "/QUARV1.TMP"));
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 1u) << tree.callersLog();
    EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
}

// A local logon: the name typed on the console, no line; the door runs and
// ends as for a caller.
TEST(Ends, LocalLogon)
{
    BbsTree tree;
    DoorOptions o;
    o.line = false;
    o.args = {"DOOR.CFG", "LOCAL"};
    o.clockScale = 600;
    o.input = "Sam Sysop\n";
    DoorRun door(tree, o);
    // No key comes: the idle limit ends it.
    EXPECT_EQ(door.wait(10000), 0) << door.err();
    EXPECT_EQ(door.err(), "\xFE Local Logon\n\xFE Please enter your name: ");
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 2u) << tree.callersLog();
    EXPECT_EQ(log[1].rfind("    Quarv! door closed at ", 0), 0u);
}

} // namespace
