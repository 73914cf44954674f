// How the door ends: the idle limit, missing files, the caller hanging up,
// the sysop's F9 on the console (under tmux), and what each leaves in the
// caller log and DOORS.TMP.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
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
using testsupport::hostFileExists;
using testsupport::SELECTION_FIELD;

// What a door run under tmux left in its status file (empty when it has
// not ended within 10 s).
std::string exitStatus(const std::string& rcFile)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!hostFileExists(rcFile) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // written whole
    return testsupport::readHostFile(rcFile);
}

// No key at the menu: after 3 to 4 minutes (a minute is 100 ms here) the
// door logs its closing and ends without the closing text.
TEST(Ends, IdleLimitAtTheMenu)
{
    BbsTree tree;
    DoorOptions o;
    o.clockScale = 600;
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    EXPECT_EQ(door.wait(10000), 0) << door.err();
    std::string seen = door.caller().received();
    EXPECT_EQ(seen.find("Call again soon!"), std::string::npos);
    EXPECT_EQ(seen.find("Returning to"), std::string::npos);
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 2u) << tree.callersLog();
    EXPECT_EQ(log[1].rfind("    Quarv! door closed at ", 0), 0u);
    // The exit handler still ran, and took the download list with it.
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV1.TMP"));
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
    EXPECT_EQ(door.err(),
              "Could not open quarv.cfg file\n" + tree.doorDir() +
                  "/quarv.cfg does not exist: the door starts in its folder, which holds quarv.cfg "
                  "(man quarv, FILES).\n");
    EXPECT_EQ(tree.doorsTmpBytes(), doors);
    EXPECT_FALSE(hostFileExists(tree.homeDir() + "/NWORK/callers.log"));
}

// Found by the set-up check before the caller sees a menu: nothing is
// logged or written, and the caller is told in one line.
TEST(Ends, MissingQuarvLst)
{
    BbsTree tree;
    std::remove((tree.doorDir() + "/QUARV.LST").c_str());
    std::string doors = tree.doorsTmpBytes();
    DoorRun door(tree);
    EXPECT_EQ(door.wait(), 1) << door.err();
    EXPECT_NE(door.err().find("QUARV.LST (" + tree.doorDir() + "/QUARV.LST) cannot be read: put the list"),
              std::string::npos)
        << door.err();
    EXPECT_TRUE(waitCount(door.caller(), "This door is not set up right; the sysop has been told.", 1));
    EXPECT_EQ(door.caller().received().find("Quarv!"), std::string::npos) << door.caller().received();
    EXPECT_EQ(tree.doorsTmpBytes(), doors);
    EXPECT_FALSE(hostFileExists(tree.homeDir() + "/NWORK/callers.log"));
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

// A caller log that cannot be written would lose the session's lines at
// the end: the set-up check stops the door first, with nothing written.
TEST(Ends, CallerLogCannotBeOpened)
{
    BbsTree tree;
    std::filesystem::create_directories(tree.homeDir() + "/NWORK/callers.log");
    std::string doors = tree.doorsTmpBytes();
    DoorRun door(tree);
    EXPECT_EQ(door.wait(), 1) << door.err();
    EXPECT_EQ(door.err(), "ERROR: the caller log C:\\TRIBBS\\nwork\\callers.log: " + tree.homeDir() +
                              "/NWORK/callers.log is a directory, not a file: put the file there.\n");
    EXPECT_EQ(tree.doorsTmpBytes(), doors);
}

// A read-only caller log, the same; on the stepped clock no wait is made
// for it either.
TEST(Ends, ReadOnlyCallerLog)
{
    BbsTree tree;
    tree.root.write("TRIBBS/NWORK/callers.log", "    an earlier line\r\n");
    ASSERT_EQ(::chmod((tree.homeDir() + "/NWORK/callers.log").c_str(), 0444), 0);
    DoorOptions o;
    o.clockScale = 0;
    DoorRun door(tree, o);
    EXPECT_EQ(door.wait(), 1) << door.err();
    EXPECT_NE(door.err().find("cannot write " + tree.homeDir() + "/NWORK/callers.log"), std::string::npos)
        << door.err();
    EXPECT_EQ(tree.callersLog(), "    an earlier line\r\n");
    EXPECT_EQ(int(tree.doorsTmp().TimeInDOORSYS), 60);
}

// A caller log already past the file-size limit: its writes fail as a
// full disk's would, and the door runs and ends as usual.
TEST(Ends, FileSizeLimit)
{
    BbsTree tree;
    std::string earlier;
    while (earlier.size() < 8192)
        earlier += "    Quarv! door activated at 09:00:00\r\n";
    tree.root.write("TRIBBS/NWORK/callers.log", earlier);
    DoorOptions o;
    o.fileSizeLimit = 4096;
    DoorRun door(tree, o);
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_NE(door.caller().received().find("Call again soon!"), std::string::npos);
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    EXPECT_TRUE(tree.callersLog() == earlier) << "nothing half-written";
}

// A host file that fails for good after the download (SYSDAT1.DAT on a
// device that takes no data, as a full or lost disk): no minute of waiting,
// the caller is told the BBS has a problem, the message names the host file
// and the reason on the sysop's screen and in the log, the door ends with
// status 1 and its exit handler still does what it can.
TEST(Ends, HostFileFailingForGood)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    testsupport::TempDir recv;
    DoorOptions o;
    o.clockScale = 0; // a wait would take the door's minute; none is taken
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
    std::string sysdat1 = tree.root / "TRIBBS/SYSDAT1.DAT";
    ASSERT_EQ(std::remove(sysdat1.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", sysdat1.c_str()), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), "a\r"), 0);
    EXPECT_EQ(door.wait(), 1) << door.err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A device in place of a host file is never opened.
    std::string message = "Unable to open: SYSDAT1.DAT (" + sysdat1 + ": " + std::strerror(ENXIO) + ")";
    EXPECT_NE(door.err().find(message), std::string::npos) << door.err();
    EXPECT_NE(door.caller().received().find(
                  "Sorry, the BBS has a problem with its files. Please call again later."),
              std::string::npos);
    auto lines = tree.logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    Host file error: " + message), lines.end())
        << tree.callersLog();
    EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV1.TMP")) << "the download list is removed";
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1) << "DOORS.TMP is still written";
}

// The door under a shim (tests/shim) preloaded with its settings.
DoorOptions preloaded(const std::string& shim, const std::vector<std::string>& settings)
{
    DoorOptions o;
    o.wrapper = {"/usr/bin/env", "LD_PRELOAD=" + testsupport::binDir() + "/" + shim,
                 // The sanitizer build's run-time then comes after the shim.
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    o.wrapper.insert(o.wrapper.end(), settings.begin(), settings.end());
    return o;
}

// DOORS.TMP made a directory while the caller is on: however the door then
// ends, its exit work meets the failure and ends the program there, with
// one call of exit() in all (tests/shim/exitcount.cpp counts them) and
// status 1. The failure is named with the host path and the reason, on the
// sysop's screen and in the caller log, which is still open for it.
TEST(Ends, AHostFileFailingInTheExitWorkEndsTheDoorOnce)
{
    using End = std::function<void(DoorRun&, testsupport::TempDir&)>;
    const struct {
        const char* what;
        double clockScale;
        End end;
        bool callerThere; // still on the line to be told
    } cases[] = {
        {"an empty selection", 20, [](DoorRun& d, testsupport::TempDir&) { d.caller().send("\r"); }, true},
        {"a download", 20,
         [](DoorRun& d, testsupport::TempDir& recv) {
             if (testsupport::haveLrzsz())
                 EXPECT_EQ(d.receive({"rz", "-q", "-u"}, recv.path(), "a\r"), 0);
             else
                 d.caller().send("\r");
         },
         true},
        {"the idle limit", 600, [](DoorRun&, testsupport::TempDir&) {}, true},
        {"the caller hanging up", 20, [](DoorRun& d, testsupport::TempDir&) { d.caller().close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        testsupport::TempDir recv;
        std::string exits = tree.root / "exits";
        DoorOptions o = preloaded("exitcount.so", {"EXITCOUNT_FILE=" + exits});
        o.clockScale = c.clockScale;
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
        std::string doors = tree.homeDir() + "/NWORK/DOORS.TMP";
        std::filesystem::remove(doors);
        std::filesystem::create_directory(doors);
        c.end(door, recv);
        EXPECT_EQ(door.wait(), 1) << door.err();

        // One "PID STATUS" line per exit() call, of the door and its children.
        int calls = 0;
        std::string noted = testsupport::readHostFile(exits), mine = std::to_string(door.pid()) + " ";
        for (size_t at = 0; at < noted.size(); at = noted.find('\n', at) + 1)
            calls += noted.compare(at, mine.size(), mine) == 0;
        EXPECT_EQ(calls, 1) << testsupport::readHostFile(exits);
        std::string message = "Unable to open: DOORS.TMP (" + doors + ": " + std::strerror(EISDIR) + ")";
        EXPECT_NE(door.err().find(message), std::string::npos) << door.err();
        std::vector<std::string> log = tree.logLines();
        EXPECT_NE(std::find(log.begin(), log.end(), "    Host file error: " + message), log.end())
            << tree.callersLog();
        if (c.callerThere) {
            EXPECT_NE(door.caller().received().find("Sorry, the BBS has a problem with its files."),
                      std::string::npos);
        }
        EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV1.TMP")) << "the download list went first";
        // The door's own log ends with the failure and the end it made.
        std::string own = tree.root.read("TRIBBS/QUARV/quarv.log");
        size_t failed = own.find("\" host-file-error text=\"" + message + "\"\n");
        EXPECT_NE(failed, std::string::npos) << own;
        std::string last = own.substr(own.find('\n', failed) + 1);
        EXPECT_NE(last.find(" \"Jane Doe\" end reason=\"host file error\" minutes="), std::string::npos)
            << own;
        EXPECT_EQ(last.find('\n'), last.size() - 1) << "the last line" << own;
    }
}

// No descriptor left (EMFILE, as under a small ulimit -n) at the open of a
// file the door needs: the message says so with the host path, never a
// guess such as "permission", nor nothing. A caller-log line that neither
// the tree nor the journal (here a folder that cannot be made) takes is
// lost, and the sysop is told why; the door goes on.
TEST(Ends, NoDescriptorLeftIsNamedAsSuch)
{
    const struct {
        const char* name; // the file whose opens fail, as on disk
        std::string (*host)(const BbsTree&);
        std::string message; // before " (HOST: reason)", or the text around it
        bool menu;           // the caller gets to the menu first
        int status;
    } cases[] = {
        {"DOOR.CFG", [](const BbsTree& t) { return t.doorDir() + "/DOOR.CFG"; },
         "ERROR: Unable to open file: DOOR.CFG! @ cannot be read (#).", false, 1},
        {"quarv.cfg", [](const BbsTree& t) { return t.doorDir() + "/quarv.cfg"; },
         "Could not open quarv.cfg file\n@ cannot be read (#)", false, 1},
        {"SYSDAT1.DAT", [](const BbsTree& t) { return t.root / "TRIBBS/SYSDAT1.DAT"; },
         "Unable to open: SYSDAT1.DAT (@: #)", false, 1},
        {"DOORS.TMP", [](const BbsTree& t) { return t.homeDir() + "/NWORK/DOORS.TMP"; },
         "Unable to open: DOORS.TMP (@: #)", true, 1},
        {"callers.log", [](const BbsTree& t) { return t.homeDir() + "/NWORK/callers.log"; },
         "Quarv!: a line of the caller log is lost (@: #)", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BbsTree tree;
        tree.root.write("TRIBBS/NWORK/callers.log", "");
        tree.root.write("afile", "");
        std::string message = c.message;
        message.replace(message.find('@'), 1, c.host(tree));
        message.replace(message.find('#'), 1, std::strerror(EMFILE));
        DoorRun door(tree, preloaded("readfail.so", {"READFAIL_NAME=" + std::string(c.name),
                                                     "READFAIL_OPEN=" + std::to_string(EMFILE),
                                                     "QUARV_JOURNAL=" + (tree.root / "afile/journal")}));
        if (c.menu) {
            ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
            door.caller().send("\r");
        }
        EXPECT_EQ(door.wait(), c.status) << door.err();
        EXPECT_NE(door.err().find(message), std::string::npos) << door.err();
        EXPECT_EQ(door.err().find("permission"), std::string::npos) << door.err();
    }
}

// A download that cannot start says why, lettered or by its magic name:
// a download list the door cannot write (here no right to make it) sends
// nothing, the caller reads that it could not be written and the log has
// its host path and the reason; a driver the system will not start (no
// descriptor left for its pipes) is named to the sysop and in the log with
// the system's reason. Nothing is counted, and the menu comes again.
TEST(Ends, ADownloadThatCannotStartSaysWhy)
{
    const struct {
        const char* what;
        const char* pick;
        bool noList; // else no descriptor left at the transfer
    } cases[] = {
        {"no download list, lettered", "a\r", true},
        {"no download list, by magic name", "!alpha\r", true},
        {"no descriptor for the driver, lettered", "a\r", false},
        {"no descriptor for the driver, by magic name", "!alpha\r", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        // sz is never run: a stand-in keeps the set-up check content.
        testsupport::TempDir bin;
        testsupport::writeScript(bin / "sz", "exit 1\n");
        std::string flag = tree.root / "no-descriptors";
        DoorOptions o =
            c.noList ? preloaded("readfail.so",
                                 {"READFAIL_NAME=QUARV1.TMP", "READFAIL_OPEN=" + std::to_string(EACCES)})
                     : preloaded("readfail.so",
                                 {"READFAIL_PIPE=" + std::to_string(EMFILE), "READFAIL_PIPE_WHILE=" + flag});
        o.extraPath = bin.path();
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
        tree.root.write("no-descriptors", "");
        door.caller().send(c.pick);
        ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2)) << door.caller().received();
        std::filesystem::remove(flag);
        door.caller().send("\r");
        EXPECT_EQ(door.wait(), 0) << door.err();
        std::vector<std::string> log = tree.logLines();
        std::string line, told = "Sorry, the download list could not be written.";
        if (c.noList) {
            line =
                "    Download list not written: " + tree.doorDir() + "/QUARV1.TMP: " + std::strerror(EACCES);
        } else {
            line = std::string("    Transfer not started: the protocol driver for Z could not be run: ") +
                   std::strerror(EMFILE);
            std::string sysop = "Quarv!: a transfer was not started (" + line.substr(26) + ").";
            EXPECT_NE(door.err().find(sysop), std::string::npos) << sysop << "\n" << door.err();
        }
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line << "\n" << tree.callersLog();
        EXPECT_NE(std::find(log.begin(), log.end(), "    File download unsuccessful"), log.end());
        EXPECT_EQ(door.caller().received().find(told) != std::string::npos, c.noList)
            << door.caller().received();
        EXPECT_EQ(tree.downloadsToday(), 5);
    }
}

// An XOFF at the menu, and nothing after it: the idle limit closes the
// door, and the XOFF holds its closing no longer than the caller's silence
// allows, which has run out by then.
TEST(Ends, XoffAtTheMenu)
{
    BbsTree tree;
    DoorOptions o;
    o.clockScale = 600;
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    door.caller().send("\x13");
    EXPECT_EQ(door.wait(30000), 0) << door.err();
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 2u) << tree.callersLog();
    EXPECT_EQ(log[1].rfind("    Quarv! door closed at ", 0), 0u);
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    EXPECT_EQ(door.caller().received().find("\xB2\xB2 Quarv!"), std::string::npos) << "no banner was sent";
}

// A caller who stops reading while still typing (description mode shows a
// line for every key): once the driver has spent one byte's budget the
// caller is gone, and the door ends as on a hang-up, long before the
// mode's own limit. On the stepped clock only the door's waits take time
// (so the byte's two minutes take some seconds).
// At the menu, the caller enters description mode and types on without
// reading what comes back.
void typeWithoutReading(DoorRun& door)
{
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    int fd = door.caller().pause();
    std::string keys = "?\r" + std::string(1500, 'a');
    ASSERT_EQ(::write(fd, keys.data(), keys.size()), ssize_t(keys.size()));
}

TEST(Ends, CallerWhoStopsReadingInDescriptionMode)
{
    BbsTree tree;
    DoorOptions o;
    o.clockScale = 0;
    o.lineBuffer = 4096;
    DoorRun door(tree, o);
    ASSERT_NO_FATAL_FAILURE(typeWithoutReading(door));
    EXPECT_EQ(door.wait(60000), 0) << door.err();
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 1u) << tree.callersLog();
    EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
    DOORSTMPDATA dt = tree.doorsTmp();
    EXPECT_EQ(int(dt.GoodbyeFromDoorFlag), 1);
    int minutes = 60 - dt.TimeInDOORSYS;
    EXPECT_GE(minutes, 1) << "a byte's budget is about two minutes";
    EXPECT_LE(minutes, 3);
    // The door's own log says why the call ended.
    std::string own = tree.root.read("TRIBBS/QUARV/quarv.log");
    EXPECT_NE(own.find("\" end reason=\"the caller stopped reading\" minutes="), std::string::npos) << own;
}

// The same on the real clock at sixty times its speed: the byte's budget is
// about two seconds of real time there, and the door ends within a bound
// far from it (a tick counter starved by the idle wait held it in the
// transmit wait for ever).
TEST(Ends, CallerWhoStopsReadingOnAFastRealClock)
{
    BbsTree tree;
    DoorOptions o;
    o.clockScale = 60;
    o.lineBuffer = 4096;
    DoorRun door(tree, o);
    ASSERT_NO_FATAL_FAILURE(typeWithoutReading(door));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(door.wait(60000), 0) << door.err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Ended by the budget, or on a busy machine that wakes late for ticks
    // 0.9 ms apart (they are counted as seen) by the mode's idle limit.
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
}

TEST(Ends, CallerHangsUpAtTheMenu)
{
    BbsTree tree;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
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

// The door with the sysop's console under tmux and its caller at the menu.
struct ConsoleDoor {
    BbsTree tree;
    testsupport::Listener listener;
    std::string rc = tree.root / "rc";
    std::unique_ptr<testsupport::TmuxPane> pane;
    std::unique_ptr<testsupport::Caller> caller;
    void start()
    {
        ASSERT_GT(listener.port, 0);
        pane = std::make_unique<testsupport::TmuxPane>(testsupport::doorCommand(
            tree, DoorOptions{}, "tcp:127.0.0.1:" + std::to_string(listener.port), rc));
        int fd = listener.accept(10000);
        ASSERT_GE(fd, 0) << "the door did not call";
        caller = std::make_unique<testsupport::Caller>(fd);
        ASSERT_TRUE(caller->waitFor(SELECTION_FIELD)) << caller->received();
        ASSERT_TRUE(pane->waitText("A)  ALPHA"));
    }
    // Exit status 0, DOORS.TMP updated, no closing line in the log.
    void expectEndedAsOnAHangUp()
    {
        EXPECT_EQ(exitStatus(rc), "0\n") << pane->text();
        EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
        EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV1.TMP"));
        std::vector<std::string> log = tree.logLines();
        ASSERT_EQ(log.size(), 1u) << tree.callersLog();
        EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
    }
};

// The sysop's F9 on the console ends the door as a hang-up does.
TEST(Ends, SysopF9OnTheConsole)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    ConsoleDoor door;
    ASSERT_NO_FATAL_FAILURE(door.start());
    EXPECT_TRUE(door.pane->waitText("Jane Doe")) << "the sysop sees the status line";
    door.pane->keys("F9");
    EXPECT_TRUE(door.caller->waitClosed(10000));
    door.expectEndedAsOnAHangUp();
}

// The caller hangs up while the sysop has the split-screen chat open and
// types nothing: the door ends as on any hang-up.
TEST(Ends, CallerHangsUpInSplitScreenChat)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    ConsoleDoor door;
    ASSERT_NO_FATAL_FAILURE(door.start());
    door.pane->keys("F10");
    ASSERT_TRUE(door.caller->waitFor(" Chat Mode ")) << door.caller->received();
    ASSERT_TRUE(door.pane->waitText("[ Chat Mode ]"));
    door.caller->close();
    door.expectEndedAsOnAHangUp();
}

// A local logon: the name typed on the console, no line; the door runs and
// ends as for a caller. Headless, standard input is the only keyboard: while
// it stays open the idle limit ends the door, and when it ends the door ends
// at once as on a hang-up (on the real clock, where the idle limit is three
// minutes away).
TEST(Ends, LocalLogon)
{
    const struct {
        const char* what;
        bool inputOpen;
        double clockScale;
        std::vector<std::string> log;
    } cases[] = {
        {"no key comes: the idle limit",
         true,
         600,
         {"    Quarv! door activated at ", "    Quarv! door closed at "}},
        {"standard input ends: a hang-up", false, 1, {"    Quarv! door activated at "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        DoorOptions o;
        o.line = false;
        o.args = {"DOOR.CFG", "LOCAL"};
        o.clockScale = c.clockScale;
        o.input = "Sam Sysop\n";
        o.inputOpen = c.inputOpen;
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(10000), 0) << door.err();
        EXPECT_EQ(door.err(), "\xFE Local Logon\n\xFE Please enter your name: ");
        std::vector<std::string> log = tree.logLines();
        ASSERT_EQ(log.size(), c.log.size()) << tree.callersLog();
        for (size_t i = 0; i < log.size(); i++)
            EXPECT_EQ(log[i].rfind(c.log[i], 0), 0u) << log[i];
        EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1) << "DOORS.TMP handed back";
        EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV1.TMP"));
    }
}

} // namespace
