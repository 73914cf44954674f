// The caller's line around a transfer: a transfer that moves nothing towards
// the caller, or outlives the caller's time, is ended and counts for nothing;
// what the caller's receiver sent before the driver started is the driver's;
// what it sends after a transfer is not read as keys.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bbsdoor.h"
#include "tests/support/shell.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::QuarvCfg;
using testsupport::secondsSince;
using testsupport::SELECTION_FIELD;
using testsupport::TempDir;

using Clock = std::chrono::steady_clock;

#define NEED_LRZSZ()                                                                                         \
    if (!testsupport::haveLrzsz())                                                                           \
    GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)"

// The caller stops reading in the middle of a Zmodem download and keeps the
// connection: two minutes without a byte moved (a second here, but five at
// the least in real time) end the transfer with sz; the door goes on as
// after a failed transfer, and its own output limit then hangs the silent
// caller up.
TEST(TransferLine, ACallerWhoStopsReadingEndsTheTransfer)
{
    NEED_LRZSZ();
    for (const char* options : {"", ",telnet"}) {
        SCOPED_TRACE(*options ? options : "raw");
        BbsTree tree;
        TempDir recv;
        DoorOptions o;
        o.clockScale = 120;
        o.lineOptions = options;
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
        testsupport::HeldReceive rz(door.caller(), {"rz", "-q"}, recv.path(), "a\r", 4096);
        ASSERT_TRUE(rz.waitHeld(20000));
        auto start = Clock::now();
        EXPECT_EQ(door.wait(60000), 0) << door.err();
        EXPECT_LT(secondsSince(start), 30.0);
        EXPECT_TRUE(tree.logHas("    File download unsuccessful")) << tree.callersLog();
        EXPECT_FALSE(tree.logHas("Downloaded file")) << tree.callersLog();
        EXPECT_EQ(tree.downloadsToday(), 5);
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::treeProcesses(tree).empty(); }, 5000));
    }
}

// A transfer that keeps moving bytes but outlives the caller's time (one
// minute, three seconds here) is ended; the door goes on to the menu, whose
// next key read ends it on the time limit.
TEST(TransferLine, ATransferEndsWithTheCallersTime)
{
    BbsTree tree;
    TempDir bin;
    testsupport::writeScript(bin / "ttprot", "while :; do printf x; sleep 0.05; done\n");
    testsupport::DropFile drop;
    drop.minutes = 1;
    tree.writeDrop(drop);
    DoorOptions o;
    o.extraPath = bin.path();
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    door.caller().send("a\r");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2, 30000)) << door.caller().received();
    EXPECT_NE(door.caller().received().find("xxx"), std::string::npos) << "the transfer ran";
    door.caller().send("b");
    EXPECT_EQ(door.wait(30000), 0) << door.err();
    EXPECT_NE(door.caller().received().find("Sorry, your time has expired!"), std::string::npos);
    EXPECT_TRUE(tree.logHas("    File download unsuccessful")) << tree.callersLog();
    EXPECT_EQ(tree.downloadsToday(), 5);
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::treeProcesses(tree).empty(); }, 5000));
}

// An Xmodem receiver started as the protocol key goes: its first request
// reaches the driver, so the transfer starts at once instead of after the
// receiver's ten-second retry.
TEST(TransferLine, AReceiverStartedWithTheKeyIsAnsweredAtOnce)
{
    NEED_LRZSZ();
    BbsTree tree;
    QuarvCfg cfg;
    cfg.protocol = 'U';
    tree.writeCfg(cfg);
    TempDir recv;
    DoorOptions o;
    o.clockScale = 1; // the door's pause after the key: the request is in its ring
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor("Please select a protocol", 20000)) << door.caller().received();
    door.caller().send("x");
    // The key's echo first (the receiver would take it for a block); then
    // the receiver's request reaches the door during its pause.
    ASSERT_TRUE(door.caller().waitFor("\xB2\bX", 20000)) << door.caller().received();
    auto start = Clock::now();
    EXPECT_EQ(door.receive({"rz", "--xmodem", "-q", "ALPHA.BIN"}, recv.path()), 0);
    EXPECT_LT(secondsSince(start), 8.0) << "the receiver had to ask again";
    EXPECT_TRUE(recv.read("ALPHA.BIN").compare(0, tree.alpha.size(), tree.alpha) == 0);
    EXPECT_EQ(door.wait(20000), 0) << door.err();
    EXPECT_TRUE(tree.logHas("Downloaded file")) << tree.callersLog();
}

// After a failed transfer the caller's receiver still sends its Zmodem
// header: it is dropped, so its "*" opens no sysop message and nothing of
// it reaches the menu.
TEST(TransferLine, AReceiversLateHeaderDoesNotReachTheMenu)
{
    BbsTree tree;
    TempDir bin;
    testsupport::writeScript(bin / "ttprot", "printf READY\nexit 1\n");
    DoorOptions o;
    o.clockScale = 1;
    o.extraPath = bin.path();
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor("READY", 20000)) << door.caller().received();
    door.caller().send(std::string("**\x18"
                                   "B0100000023be50\r\x8a\x11",
                                   21));
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2, 20000)) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(20000), 0) << door.err();
    std::string seen = door.caller().received();
    EXPECT_EQ(seen.find("Message to Sysop"), std::string::npos) << seen;
    EXPECT_EQ(tree.message(), "");
    EXPECT_FALSE(tree.logHas("left a message")) << tree.callersLog();
    EXPECT_TRUE(tree.logHas("    File download unsuccessful")) << tree.callersLog();
}

// A receiver that keeps sending after the transfer, longer than the drain's
// three seconds (a hex ZRPOS every 50 ms): none of it reaches the menu, and
// the caller's first key after it does. On a socket line that key may come
// right behind the last header; on a pty (which cannot be looked at without
// taking what is read) after a pause.
TEST(TransferLine, AReceiverThatKeepsSendingDoesNotFeedTheMenu)
{
    const std::string zrpos("**\x18"
                            "B0900000000a87c\r\x8a\x11",
                            21);
    struct Case {
        const char* name;
        testsupport::Handover handover;
        const char* lineOptions;
        bool keyRightBehind;
    } cases[] = {
        {"raw", testsupport::Handover::Fd, "", true},
        {"telnet", testsupport::Handover::Fd, ",telnet", true},
        {"pty", testsupport::Handover::StdioPty, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BbsTree tree;
        TempDir bin;
        testsupport::writeScript(bin / "ttprot", "printf READY\nsleep 0.2\nexit 1\n");
        DoorOptions o;
        o.clockScale = 10; // the drain's three seconds are 0.3 s
        o.extraPath = bin.path();
        o.handover = c.handover;
        o.lineOptions = c.lineOptions;
        o.callerTelnet = *c.lineOptions != 0;
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
        door.caller().send("a\r");
        ASSERT_TRUE(door.caller().waitFor("READY", 20000)) << door.caller().received();
        auto start = Clock::now();
        while (secondsSince(start) < 1.5) {
            door.caller().send(zrpos);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (c.keyRightBehind) {
            door.caller().send(zrpos + "\r");
        } else {
            door.caller().send(zrpos);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            door.caller().send("\r");
        }
        EXPECT_EQ(door.wait(20000), 0) << door.err();
        EXPECT_EQ(door.caller().received().find("Message to Sysop"), std::string::npos);
        EXPECT_FALSE(tree.logHas("left a message")) << tree.callersLog();
        EXPECT_EQ(tree.message(), "");
        EXPECT_TRUE(tree.logHas("    File download unsuccessful")) << tree.callersLog();
        EXPECT_TRUE(tree.logHas("door closed at")) << "the Enter ended the door: " << tree.callersLog();
    }
}

// A download cut short by a read error (sz ends with 0 all the same, and
// the receiver closes what it got) is a failed transfer: the receiver never
// confirmed the whole file, so it is not logged as downloaded, not counted.
TEST(TransferLine, AShortSendIsNotCounted)
{
    NEED_LRZSZ();
    BbsTree tree;
    TempDir bin, recv;
    testsupport::writeScript(
        bin / "sz", "READFAIL_NAME=ALPHA.BIN READFAIL_AFTER=4096 LD_PRELOAD=" + testsupport::binDir() +
                        "/readfail.so exec " + testsupport::pathProgram("sz") + " \"$@\"\n");
    DoorOptions o;
    o.extraPath = bin.path();
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    door.receive({"rz", "-q"}, recv.path(), "a\r");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2, 20000)) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(20000), 0) << door.err();
    EXPECT_TRUE(tree.logHas("    File download unsuccessful")) << tree.callersLog();
    EXPECT_FALSE(tree.logHas("Downloaded file")) << tree.callersLog();
    EXPECT_EQ(tree.downloadsToday(), 5);
}

// A menu-file command that leaves a daemon behind (a session of its own,
// holding the line it was given): the daemon ends with the transfer, and
// nothing of the door is left once it has ended.
TEST(TransferLine, NothingAMenuCommandStartsOutlivesIt)
{
    BbsTree tree;
    TempDir bin;
    testsupport::writeScript(bin / "MCMD", "setsid sleep 600 &\nsetsid -f sleep 600\nexit 0\n");
    tree.offerMenuProtocols("M,Daemon,MCMD,NONE,Y,N\r\n");
    DoorOptions o;
    o.extraPath = bin.path();
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor("Please select a protocol", 20000)) << door.caller().received();
    door.caller().send("m");
    EXPECT_EQ(door.wait(20000), 0) << door.err();
    EXPECT_TRUE(tree.logHas("Downloaded file")) << tree.callersLog();
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::treeProcesses(tree).empty(); }, 2000))
        << testsupport::treeProcesses(tree).size() << " processes left";
}

} // namespace
