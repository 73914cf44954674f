// Downloads end to end: the real quarv in a temporary BBS tree, the caller on
// loopback TCP, lrzsz's rz receiving what the protocol driver sends, and the
// host's log and records checked afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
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
using testsupport::hostFileExists;
using testsupport::QuarvCfg;
using testsupport::SELECTION_FIELD;
using testsupport::TempDir;

#define NEED_LRZSZ()                                                                                         \
    if (!testsupport::haveLrzsz())                                                                           \
    GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)"

std::vector<std::string> transferLines(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.rfind("    Quarv! door ", 0) != 0)
            out.push_back(l);
    return out;
}

// The time of day at the end of a log line ("... at HH:MM:SS") in seconds.
int secondsOfDay(const std::string& line)
{
    std::string t = line.substr(line.size() - 8);
    return std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 + std::stoi(t.substr(6, 2));
}

void useProtocol(const BbsTree& tree, char protocol)
{
    QuarvCfg cfg;
    cfg.protocol = protocol;
    tree.writeCfg(cfg);
}

TEST(Download, ZmodemBatchOfTwoLetters)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir recv;
    std::string doorsBefore = tree.doorsTmpBytes();
    auto start = std::chrono::steady_clock::now();
    // A fast clock, so that the door runs whole minutes; the caller types
    // ahead, so that no idle limit can end it first. rz gets the menu and
    // then the transfer.
    DoorOptions o;
    o.clockScale = 3000;
    DoorRun door(tree, o);
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), "ac\r"), 0) << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("ALPHA.BIN") == tree.alpha);
    EXPECT_TRUE(recv.read("GAMMA.TXT") == tree.gamma);
    EXPECT_FALSE(hostFileExists(recv / "BETA.BIN"));
    EXPECT_TRUE(door.caller().waitFor("Thanks for using Quarv BBS's Quarv! door.  Call again soon!"))
        << door.caller().received();
    EXPECT_EQ(door.wait(), 0) << door.err();
    double realMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 4u) << tree.callersLog();
    EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
    EXPECT_EQ(log[1], "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN");
    EXPECT_EQ(log[2], "    Downloaded file: C:\\TRIBBS\\FILES\\GAMMA.TXT");
    EXPECT_EQ(log[3].rfind("    Quarv! door closed at ", 0), 0u);
    EXPECT_EQ(tree.downloadsToday(), 7);
    EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV1.TMP"));

    // DOORS.TMP: the caller logged off, the door's minutes taken from the
    // time in DOOR.SYS; every other byte as it was. The door ran at least
    // from its activation to its closing line on its own clock, and at most
    // as long as the test took at the clock's speed.
    std::string doors = tree.doorsTmpBytes();
    ASSERT_EQ(doors.size(), 256u);
    DOORSTMPDATA dt = tree.doorsTmp();
    EXPECT_EQ(int(dt.GoodbyeFromDoorFlag), 1);
    int minutes = 60 - dt.TimeInDOORSYS;
    int logged = (secondsOfDay(log[3]) - secondsOfDay(log[0]) + 86400) % 86400;
    EXPECT_GE(minutes, logged / 60) << log[0] << " to " << log[3];
    EXPECT_LE(minutes, int(realMs * 3000 / 60000) + 1);
    for (size_t i = 0; i < 256; i++) {
        if (i != 34 && i != 35 && i != 46 && i != 47) {
            EXPECT_EQ(doors[i], doorsBefore[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(door.err().find("Sanitizer"), std::string::npos) << door.err();
}

TEST(Download, XmodemSendsTheOneFile)
{
    NEED_LRZSZ();
    BbsTree tree;
    useProtocol(tree, 'X');
    TempDir recv;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-X", "got.bin"}, recv.path(), "b\r"), 0) << tree.root.read("rz.err");
    // Xmodem pads the last block; the file's bytes come first.
    std::string got = recv.read("got.bin");
    ASSERT_GE(got.size(), tree.beta.size());
    EXPECT_TRUE(got.substr(0, tree.beta.size()) == tree.beta);
    EXPECT_TRUE(door.caller().waitFor("Call again soon!"));
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV1.TMP"));
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    EXPECT_EQ(transferLines(tree.logLines()),
              std::vector<std::string>{"    Downloaded file: C:\\TRIBBS\\FILES\\BETA.BIN"});
    EXPECT_EQ(tree.downloadsToday(), 6);
}

// Xmodem carries one file: of the letters BCA only B's file goes, and only
// that file is logged and counted.
TEST(Download, SingleFileProtocolLogsAndCountsOnlyTheFileSent)
{
    NEED_LRZSZ();
    BbsTree tree;
    useProtocol(tree, 'K');
    TempDir recv;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-X", "got.bin"}, recv.path(), "bca\r"), 0)
        << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("got.bin").substr(0, tree.beta.size()) == tree.beta);
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(transferLines(tree.logLines()),
              std::vector<std::string>{"    Downloaded file: C:\\TRIBBS\\FILES\\BETA.BIN"});
    EXPECT_EQ(tree.downloadsToday(), 6);
}

TEST(Download, YmodemBatchOfTwo)
{
    NEED_LRZSZ();
    BbsTree tree;
    useProtocol(tree, 'Y');
    TempDir recv;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-u", "--ymodem"}, recv.path(), "BA\r"), 0)
        << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("ALPHA.BIN") == tree.alpha);
    EXPECT_TRUE(recv.read("BETA.BIN") == tree.beta);
    EXPECT_TRUE(door.caller().waitFor("Call again soon!"));
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(transferLines(tree.logLines()),
              (std::vector<std::string>{"    Downloaded file: C:\\TRIBBS\\FILES\\BETA.BIN",
                                        "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN"}));
    EXPECT_EQ(tree.downloadsToday(), 7);
}

TEST(Download, MagicNameInAnyCase)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir recv;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), "!gAmMa\r"), 0) << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("GAMMA.TXT") == tree.gamma);
    EXPECT_EQ(door.wait(), 0) << door.err();
    // The path as the list writes it.
    EXPECT_EQ(transferLines(tree.logLines()),
              std::vector<std::string>{"    File downloaded: C:\\TRIBBS\\FILES\\GAMMA.TXT"});
    EXPECT_EQ(tree.downloadsToday(), 6);
}

// Linux terminals send DEL for Backspace: it takes back a character of
// the name as Backspace does.
TEST(Download, MagicNameEditedWithDel)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir recv;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(),
                           "!gammx\x7f"
                           "a\r"),
              0)
        << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("GAMMA.TXT") == tree.gamma);
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(transferLines(tree.logLines()),
              std::vector<std::string>{"    File downloaded: C:\\TRIBBS\\FILES\\GAMMA.TXT"});
}

// An unknown name is reported and nothing is sent; the next lettered
// download sends its list, not a file of the failed name search.
TEST(Download, UnknownMagicNameThenALetter)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir recv;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    door.caller().send("!\r"); // no name finds nothing
    ASSERT_TRUE(door.caller().waitFor("\x1b[23;17H not found!")) << door.caller().received();
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2)) << door.caller().received();
    door.caller().send("!nothing\r");
    ASSERT_TRUE(door.caller().waitFor("\x1b[23;17HNOTHING not found!")) << door.caller().received();
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 3)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), "b\r"), 0) << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("BETA.BIN") == tree.beta);
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(transferLines(tree.logLines()),
              std::vector<std::string>{"    Downloaded file: C:\\TRIBBS\\FILES\\BETA.BIN"});
}

// A fixed letter that names no driver, or Ymodem-G for a caller whose line
// is not error-correcting, would send nothing to anyone: the door stops
// before the menu, tells the caller so in one sentence and the sysop why,
// and writes nothing.
TEST(Download, AFixedLetterThatSendsNothingStopsTheDoor)
{
    BbsTree tree;
    for (char letter : {'Q', 'z', 'G'}) {
        SCOPED_TRACE(letter);
        tree.root.write("TRIBBS/NWORK/callers.log", "");
        useProtocol(tree, letter);
        DoorRun door(tree);
        EXPECT_EQ(door.wait(), 1) << door.err();
        EXPECT_NE(door.err().find(std::string("ERROR: quarv.cfg line 7 is ") + letter), std::string::npos)
            << door.err();
        EXPECT_NE(door.caller().received().find("This door is not set up right; the sysop has been told."),
                  std::string::npos)
            << door.caller().received();
        EXPECT_EQ(door.caller().received().find(SELECTION_FIELD), std::string::npos);
        EXPECT_EQ(tree.callersLog(), "");
        EXPECT_EQ(tree.downloadsToday(), 5);
    }
}

// A local logon has no caller's line: a transfer picked there, lettered or
// by its magic name, with a fixed protocol or the caller's choice, says why
// nothing is sent, logs the reason and counts nothing; the menu comes back.
TEST(Download, ALocalLogonSaysTransfersNeedARemoteCaller)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    const struct {
        char protocol;
        const char* selection;
    } cases[] = {{'Z', "a"}, {'U', "!beta"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        BbsTree tree;
        useProtocol(tree, c.protocol);
        DoorOptions o;
        o.args = {"DOOR.CFG", "LOCAL"};
        testsupport::TmuxPane pane(testsupport::doorCommand(tree, o, "", tree.root / "rc"));
        ASSERT_TRUE(pane.waitText("Please enter your name:")) << pane.history();
        pane.keys("-l 'Sam Sysop'");
        pane.keys("Enter");
        ASSERT_TRUE(pane.waitText("Maximum of")) << pane.history();
        pane.keys(std::string("-l ") + c.selection);
        pane.keys("Enter");
        ASSERT_TRUE(pane.waitText("Transfers need a remote caller.")) << pane.text();
        EXPECT_EQ(pane.text().find("Please select a protocol"), std::string::npos) << pane.text();
        // The menu again; an empty selection ends the door.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return pane.text().find("Transfers need") == std::string::npos; }, 20000))
            << pane.text();
        ASSERT_TRUE(pane.waitText("Maximum of")) << pane.text();
        pane.keys("Enter");
        ASSERT_TRUE(testsupport::waitUntil([&] { return tree.root.read("rc") == "0\n"; }, 20000))
            << pane.history();
        EXPECT_EQ(
            transferLines(tree.logLines()),
            (std::vector<std::string>{"    Transfer not available: a local session has no caller's line",
                                      "    File download unsuccessful"}));
        EXPECT_EQ(tree.downloadsToday(), 5);
    }
}

// Twenty nodes of one host download at the same time: every node's count
// reaches SYSDAT1.DAT.
TEST(Counters, TwentyNodesDownloadingAtOnce)
{
    NEED_LRZSZ();
    BbsTree tree;
    const int nodes = 20;
    for (int n = 2; n <= nodes; n++)
        tree.addNode(n);
    std::vector<std::unique_ptr<TempDir>> recv;
    std::vector<std::unique_ptr<DoorRun>> doors;
    std::vector<pid_t> rz;
    for (int n = 1; n <= nodes; n++) {
        DoorOptions o;
        o.node = n;
        recv.push_back(std::make_unique<TempDir>());
        doors.push_back(std::make_unique<DoorRun>(tree, o));
    }
    for (int n = 0; n < nodes; n++)
        rz.push_back(
            doors[n]->receiveStart({"rz", "-q", "-u"}, recv[n]->path(), std::string(1, "abc"[n % 3]) + "\r"));
    for (int n = 0; n < nodes; n++) {
        EXPECT_EQ(doors[n]->receiveEnd(rz[n]), 0) << "node " << n + 1;
        EXPECT_EQ(doors[n]->wait(), 0) << doors[n]->err();
        const char* name = n % 3 == 0 ? "ALPHA.BIN" : n % 3 == 1 ? "BETA.BIN" : "GAMMA.TXT";
        EXPECT_TRUE(hostFileExists(recv[n]->path() + "/" + name)) << "node " << n + 1;
        EXPECT_EQ(transferLines(tree.logLines(n + 1)).size(), 1u) << tree.callersLog(n + 1);
    }
    EXPECT_EQ(tree.downloadsToday(), 5 + nodes);
}

bool anyRowHas(const std::vector<std::string>& rows, const std::string& text)
{
    for (const auto& r : rows)
        if (r.find(text) != std::string::npos)
            return true;
    return false;
}

// The sysop's view of a transfer (tmux): sz's progress in a window over the
// frozen menu while it runs, the status line below it untouched, and the
// menu whole again afterwards. ttprot starts only once the frozen screen is
// noted, the transfer is held in its middle while the window is looked at,
// and the clock runs slowly, so that the closing line stays.
TEST(Download, ProgressShowsOnTheConsole)
{
    NEED_LRZSZ();
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    TempDir recv, bin;
    testsupport::writeScript(bin / "ttprot", "while [ ! -e " + testsupport::shellQuote(bin / "go") +
                                                 " ]; do sleep 0.02; done\nexec " +
                                                 testsupport::shellQuote(testsupport::binDir() + "/ttprot") +
                                                 " \"$@\"\n");
    testsupport::Listener l;
    ASSERT_GT(l.port, 0);
    DoorOptions o;
    o.clockScale = 0.05;
    o.extraPath = bin.path();
    testsupport::TmuxPane pane(
        testsupport::doorCommand(tree, o, "tcp:127.0.0.1:" + std::to_string(l.port), tree.root / "rc"));
    int fd = l.accept(20000);
    ASSERT_GE(fd, 0) << "the door did not call";
    testsupport::Caller caller(fd);
    ASSERT_TRUE(caller.waitFor(SELECTION_FIELD, 20000)) << caller.received();
    ASSERT_TRUE(pane.waitText("A)  ALPHA"));
    ASSERT_TRUE(pane.waitText("Jane Doe"));
    caller.send("a\r");
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (pid_t p : testsupport::treeProcesses(tree))
                if (testsupport::processName(p) == "sleep")
                    return true;
            return false;
        },
        20000));
    std::vector<std::string> before = pane.screen(); // the menu as the transfer finds it
    ASSERT_EQ(before.size(), 25u);
    {
        testsupport::HeldReceive rz(caller, {"rz", "-q", "-y"}, recv.path(), "", 8192);
        bin.write("go", "");
        ASSERT_TRUE(rz.waitHeld(20000));
        ASSERT_TRUE(pane.waitText("Bytes Sent:", 20000)) << pane.text();
        std::vector<std::string> during = pane.screen();
        ASSERT_EQ(during.size(), 25u);
        EXPECT_NE(during[7].find("\u2554"), std::string::npos) << pane.text(); // the window's corner, row 8
        EXPECT_NE(during[7].find(" ttprot "), std::string::npos) << pane.text();
        EXPECT_TRUE(anyRowHas(during, "Sending: ")) << pane.text();
        EXPECT_TRUE(anyRowHas(during, "ALPHA.BIN")) << pane.text();
        EXPECT_TRUE(anyRowHas(during, "BPS:")) << pane.text();
        EXPECT_EQ(during[0], before[0]) << "the menu outside the window stays";
        EXPECT_EQ(during[23], before[23]) << "the status line stays";
        EXPECT_EQ(during[24], before[24]) << "the status line stays";
        rz.release();
        EXPECT_EQ(rz.end(), 0);
    }
    EXPECT_TRUE(recv.read("ALPHA.BIN") == tree.alpha);
    ASSERT_TRUE(pane.waitText("Call again soon!", 20000)) << pane.text();
    std::vector<std::string> after = pane.screen();
    ASSERT_EQ(after.size(), 25u);
    EXPECT_FALSE(anyRowHas(after, "\u2554")) << pane.text();
    EXPECT_FALSE(anyRowHas(after, "Bytes Sent")) << pane.text();
    for (int r = 0; r < 22; r++)
        EXPECT_EQ(after[r], before[r]) << "row " << r + 1 << " of the menu";
    EXPECT_EQ(after[23], before[23]);
    EXPECT_EQ(after[24], before[24]);
    EXPECT_NE(tree.callersLog().find("    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN"), std::string::npos)
        << tree.callersLog();
}

// ---- A download counts when, and only when, the caller has the whole file.

// sz's options for one test, unset again after it.
struct SzOptions {
    explicit SzOptions(const char* v) { setenv("QUARV_SZ_OPTIONS", v, 1); }
    ~SzOptions() { unsetenv("QUARV_SZ_OPTIONS"); }
};

struct Line {
    const char* name;
    testsupport::Handover handover;
    bool telnet;
};

void PrintTo(const Line& l, std::ostream* os)
{
    *os << l.name;
}

DoorOptions on(const Line& l)
{
    DoorOptions o;
    o.handover = l.handover;
    if (l.telnet) {
        o.lineOptions = ",telnet";
        o.callerTelnet = true;
    }
    return o;
}

std::vector<std::string> downloads(const BbsTree& tree)
{
    std::vector<std::string> out;
    for (const auto& l : transferLines(tree.logLines()))
        if (l.rfind("    Downloaded file: ", 0) == 0 || l == "    File download unsuccessful")
            out.push_back(l);
    return out;
}

class Delivery : public ::testing::TestWithParam<Line>
{
};

// sz with -e and a receiver that starts after it, as a terminal's
// auto-download does: sz ends saying it skipped the file, the receiver has
// every byte, and the door counts what the receiver confirmed.
TEST_P(Delivery, EscapedSendToALateReceiverIsCounted)
{
    NEED_LRZSZ();
    SzOptions e("-e");
    BbsTree tree;
    TempDir recv;
    DoorRun door(tree, on(GetParam()));
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-b", "-y", "--delay-startup", "2"}, recv.path(), "ac\r"), 0)
        << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("ALPHA.BIN") == tree.alpha);
    EXPECT_TRUE(recv.read("GAMMA.TXT") == tree.gamma);
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(downloads(tree),
              (std::vector<std::string>{"    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN",
                                        "    Downloaded file: C:\\TRIBBS\\FILES\\GAMMA.TXT"}));
    EXPECT_EQ(tree.downloadsToday(), 7);
}

// A receiver that has a file already (rz without -y) skips it: of the two
// files only the one it took is logged and counted, and the transfer is
// unsuccessful, so the menu comes again.
TEST_P(Delivery, AFileTheReceiverSkipsIsNotCounted)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir recv;
    recv.write("ALPHA.BIN", "the caller's own older copy");
    DoorRun door(tree, on(GetParam()));
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-b"}, recv.path(), "ac\r"), 0) << tree.root.read("rz.err");
    EXPECT_EQ(recv.read("ALPHA.BIN"), "the caller's own older copy");
    EXPECT_TRUE(recv.read("GAMMA.TXT") == tree.gamma);
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2, 20000)) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(downloads(tree), (std::vector<std::string>{"    Downloaded file: C:\\TRIBBS\\FILES\\GAMMA.TXT",
                                                         "    File download unsuccessful"}));
    EXPECT_EQ(tree.downloadsToday(), 6);
}

// The receiver cancels in the middle of the file: nothing is counted.
TEST_P(Delivery, AReceiverThatCancelsHasNothingCounted)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir recv;
    DoorRun door(tree, on(GetParam()));
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    {
        testsupport::HeldReceive rz(door.caller(), {"rz", "-q", "-b", "-y"}, recv.path(), "a\r", 8000);
        ASSERT_TRUE(rz.waitHeld(20000));
        kill(rz.rz(), SIGINT); // rz answers with its cancel, then ends
        rz.release();
        rz.end();
    }
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2, 20000)) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(downloads(tree), std::vector<std::string>{"    File download unsuccessful"});
    EXPECT_EQ(tree.downloadsToday(), 5);
    EXPECT_NE(door.err().find("the receiver cancelled"), std::string::npos) << door.err();
}

// The caller hangs up with 99 % of the file received: not counted, and the
// node is free within seconds.
TEST_P(Delivery, AHangUpAt99PercentIsNotCounted)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir recv;
    tree.root.write("TRIBBS/FILES/ALPHA.BIN", std::string(20000, 'Q')); // nothing in it is escaped
    DoorRun door(tree, on(GetParam()));
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    testsupport::HeldReceive rz(door.caller(), {"rz", "-q", "-b", "-y"}, recv.path(), "a\r", 19950);
    ASSERT_TRUE(rz.waitHeld(20000));
    auto start = std::chrono::steady_clock::now();
    door.caller().close();
    EXPECT_EQ(door.wait(20000), 0) << door.err();
    EXPECT_LT(testsupport::secondsSince(start), 10.0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::treeProcesses(tree).empty(); }, 5000));
    EXPECT_TRUE(downloads(tree).empty() ||
                downloads(tree) == std::vector<std::string>{"    File download unsuccessful"})
        << tree.callersLog();
    EXPECT_EQ(tree.downloadsToday(), 5);
}

INSTANTIATE_TEST_SUITE_P(Lines, Delivery,
                         ::testing::Values(Line{"Raw", testsupport::Handover::Fd, false},
                                           Line{"Telnet", testsupport::Handover::Fd, true},
                                           Line{"Pty", testsupport::Handover::StdioPty, false}),
                         [](const ::testing::TestParamInfo<Line>& i) { return std::string(i.param.name); });

} // namespace

namespace
{

// A file that changed while it was sent (touched as sz ends): the receiver
// holds every byte it was sent, but the driver says the file changed, and
// nothing of the transfer counts.
TEST(Download, AFileThatChangedWhileItWasSentIsNotCounted)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir recv, bin;
    testsupport::writeScript(bin / "sz", "/usr/bin/sz \"$@\"; st=$?\ntouch -d 2001-01-01 " +
                                             testsupport::shellQuote(tree.host("TRIBBS/FILES/ALPHA.BIN")) +
                                             "\nexit $st\n");
    DoorOptions o;
    o.extraPath = bin.path();
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-b", "-y"}, recv.path(), "ac\r"), 0) << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("ALPHA.BIN") == tree.alpha);
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2, 20000)) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_NE(door.err().find("ALPHA.BIN: changed while it was sent"), std::string::npos) << door.err();
    EXPECT_EQ(downloads(tree), std::vector<std::string>{"    File download unsuccessful"});
    EXPECT_EQ(tree.downloadsToday(), 5);
}

// One long download: 100 MB of random bytes, CR NUL and 0xFF runs in it,
// arrives whole and counts; a long transfer's retries and sz's closing
// words (which once made it "nothing sent") decide nothing.
TEST(Download, AHundredMegabytes)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir recv;
    size_t size = size_t(100) << 20;
    std::string big(size, '\0');
    std::mt19937_64 rng(5);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = rng();
        std::memcpy(&big[i], &v, 8);
    }
    for (size_t at = 0; at + 4096 <= size; at += 1 << 20) {
        for (size_t k = 0; k < 2048; k += 2)
            big.replace(at + k, 2, std::string("\r\0", 2));
        big.replace(at + 2048, 2048, std::string(2048, '\xff'));
    }
    tree.root.write("TRIBBS/FILES/BIG.BIN", big);
    tree.writeList("BIG C:\\TRIBBS\\FILES\\BIG.BIN A hundred megabytes\n");
    DoorOptions o;
    o.clockScale = 1;
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-b", "-y"}, recv.path(), "a\r", 600000), 0)
        << tree.root.read("rz.err");
    EXPECT_EQ(door.wait(60000), 0) << door.err();
    EXPECT_TRUE(recv.read("BIG.BIN") == big);
    EXPECT_EQ(transferLines(tree.logLines()),
              std::vector<std::string>{"    Downloaded file: C:\\TRIBBS\\FILES\\BIG.BIN"});
    EXPECT_EQ(tree.downloadsToday(), 6);
}

} // namespace
