// The caller's line end to end, with the real door: a utf8 caller sending
// UTF-8 cut short, a form feed on a utf8 line, telnet callers that flood
// negotiations and never read (at the menu and during a transfer), and the
// sysop's screen while a tcp-listen line waits for its caller (under tmux).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

#include "tests/support/bbsdoor.h"
#include "tests/support/tmuxpane.h"

namespace
{

using namespace std::string_literals;
using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;

using testsupport::hostFileExists;
const std::string& FIELD = testsupport::SELECTION_FIELD;

// A utf8 caller sends sequences cut short at every position a read of the
// line can end, each followed by 16 backspaces, so the selection stays
// empty; Enter then ends the door as an empty selection does.
TEST(CallerLine, Utf8CutShortAtTheMenu)
{
    BbsTree tree;
    DoorOptions o;
    o.lineOptions = ",utf8";
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(FIELD)) << door.caller().received();
    std::string burst;
    const char* leads[] = {"\xC3", "\xE2", "\xE2\x95", "\xF0", "\xF0\x9F", "\xF0\x9F\x98"};
    for (const char* lead : leads)
        for (int shift = 0; shift < 2; shift++) {
            burst += std::string(size_t(shift), '\b');
            for (int i = 0; i < 16; i++)
                burst += lead + std::string(16, '\b');
        }
    door.caller().send(burst);
    door.caller().send("\r");
    EXPECT_TRUE(door.caller().waitFor("Call again soon!", 20000)) << door.err();
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(door.err().find("Sanitizer"), std::string::npos) << door.err();
    EXPECT_EQ(door.err().find("runtime error"), std::string::npos) << door.err();
    EXPECT_EQ(tree.logLines().size(), 2u) << "nothing was selected: " << tree.callersLog();
}

// A caller without ANSI gets a form feed for a clear screen; on a utf8 line,
// whose terminals ignore it, it goes as ESC [2J and a home.
TEST(CallerLine, NoBareFormFeedOnAUtf8Line)
{
    BbsTree tree;
    testsupport::DropFile drop;
    drop.ansi = false;
    tree.writeDrop(drop);
    DoorOptions o;
    o.lineOptions = ",utf8";
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(FIELD)) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    std::string seen = door.caller().received();
    EXPECT_NE(seen.find("A)  ALPHA"), std::string::npos) << seen;
    EXPECT_EQ(seen.find('\f'), std::string::npos) << seen;
    EXPECT_GE(testsupport::occurrences(seen, "\x1b[2J\x1b[H"), 2u) << "the menu's clear and the closing one";
}

long vmHwmKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Sends `ask` over and over on a caller's connection that is never read,
// up to `limit` bytes, watching the door's peak memory.
struct FloodResult {
    size_t sent = 0;
    bool hungUp = false; // the door closed the connection
    long growthKb = 0;   // peak memory beyond what it had when the flood began
};

FloodResult flood(int fd, pid_t door, const std::string& ask, size_t limit)
{
    std::string chunk;
    while (chunk.size() < 60000)
        chunk += ask;
    FloodResult r;
    long base = vmHwmKb(door), peak = base;
    size_t sampled = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    // The stream is whole requests: a request cut short would take the
    // caller's next key as its option byte.
    while (r.sent < limit || r.sent % ask.size() != 0) {
        size_t at = r.sent % chunk.size();
        ssize_t n = ::send(fd, chunk.data() + at, chunk.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            r.sent += size_t(n);
            lastProgress = std::chrono::steady_clock::now();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            r.hungUp = true;
            break;
        } else {
            if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(60))
                break; // the door neither reads nor hangs up
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
        if (r.sent - sampled >= (256u << 10)) {
            sampled = r.sent;
            peak = std::max(peak, vmHwmKb(door));
        }
    }
    peak = std::max(peak, vmHwmKb(door));
    r.growthKb = peak - base;
    return r;
}

struct FloodCase {
    const char* what;
    std::string ask;
    bool gone; // the door must treat the caller as gone
};

const FloodCase FLOODS[] = {
    // A refused option, asked again and again: refused once.
    {"DO 99 and WILL 99 repeated", "\xFF\xFD\x63\xFF\xFB\x63", false},
    // Echo off and on: each a change, each answered, none read.
    {"DONT ECHO and DO ECHO repeated", "\xFF\xFE\x01\xFF\xFD\x01", true},
};

constexpr long GROWTH_LIMIT_KB = 8 << 10;

TEST(CallerLine, TelnetNegotiationFloodAtTheMenu)
{
    for (const FloodCase& c : FLOODS) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        DoorOptions o;
        o.lineOptions = ",telnet";
        o.lineBuffer = 4096;
        o.clockScale = 5; // the menu's idle limit, 36 s, is far off
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(FIELD)) << door.caller().received();
        int fd = door.caller().pause();
        FloodResult r = flood(fd, door.pid(), c.ask, c.gone ? 64u << 20 : 8u << 20);
        EXPECT_LT(r.growthKb, GROWTH_LIMIT_KB) << "sent " << r.sent;
        EXPECT_EQ(r.hungUp, c.gone) << "sent " << r.sent;
        door.caller().resume();
        if (c.gone) {
            EXPECT_EQ(door.wait(10000), 0) << door.err();
            continue;
        }
        door.caller().send("\r");
        EXPECT_TRUE(door.caller().waitFor("Call again soon!", 20000));
        EXPECT_EQ(door.wait(), 0) << door.err();
        std::string seen = door.caller().received();
        EXPECT_EQ(testsupport::occurrences(seen, "\xFF\xFC\x63"), 1u);
        EXPECT_EQ(testsupport::occurrences(seen, "\xFF\xFE\x63"), 1u);
    }
}

// During a transfer the telnet line runs through the relay; the driver here
// only announces itself and reads its input to the end.
TEST(CallerLine, TelnetNegotiationFloodDuringATransfer)
{
    for (const FloodCase& c : FLOODS) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        tree.root.write("fake/.keep", "");
        testsupport::writeScript(tree.root / "fake/ttprot",
                                 "printf 'TRANSFER-START\\r\\n'\nexec cat > /dev/null\n");
        DoorOptions o;
        o.lineOptions = ",telnet";
        o.lineBuffer = 4096;
        o.extraPath = tree.root / "fake";
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(FIELD)) << door.caller().received();
        door.caller().send("a\r");
        ASSERT_TRUE(door.caller().waitFor("TRANSFER-START", 20000)) << door.caller().received();
        int fd = door.caller().pause();
        FloodResult r = flood(fd, door.pid(), c.ask, 32u << 20);
        EXPECT_LT(r.growthKb, GROWTH_LIMIT_KB) << "sent " << r.sent;
        EXPECT_EQ(r.hungUp, c.gone) << "sent " << r.sent;
        door.caller().resume();
        if (!c.gone)
            door.caller().close(); // the transfer ends with the caller
        EXPECT_EQ(door.wait(20000), 0) << door.err();
    }
}

// While tcp-listen waits, the sysop sees where; a caller ends the wait, and
// F9 or Ctrl-C gives up: the door ends at once with status 0, no caller, no
// log line, DOORS.TMP as the host left it.
TEST(CallerLine, WaitingForACallerOnTheConsole)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    for (const char* how : {"caller", "F9", "C-c"}) {
        SCOPED_TRACE(how);
        BbsTree tree;
        std::string doors = tree.doorsTmpBytes();
        std::string rc = tree.root / "rc";
        testsupport::TmuxPane pane(
            testsupport::doorCommand(tree, DoorOptions{}, "tcp-listen:127.0.0.1:0", rc));
        const std::string waiting = "Waiting for a caller on 127.0.0.1:";
        ASSERT_TRUE(pane.waitText(waiting)) << pane.text();
        EXPECT_TRUE(pane.waitText("Press F9 or Ctrl-C to give up")) << pane.text();
        std::string text = pane.text();
        int port = std::atoi(text.c_str() + text.find(waiting) + waiting.size());
        ASSERT_GT(port, 0) << text;
        if (std::string(how) == "caller") {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof a), 0);
            testsupport::Caller caller(fd);
            ASSERT_TRUE(caller.waitFor(FIELD)) << caller.received();
            ASSERT_TRUE(pane.waitText("A)  ALPHA")) << pane.text();
            EXPECT_EQ(pane.text().find(waiting), std::string::npos) << "the screen is the door's again";
            caller.send("\r");
            EXPECT_TRUE(caller.waitClosed(20000));
        } else {
            pane.keys(how);
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!hostFileExists(rc) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(tree.root.read("rc"), "0\n");
        if (std::string(how) != "caller") {
            // Said in the shell once the door has ended.
            EXPECT_NE(pane.history().find("No caller came on 127.0.0.1:" + std::to_string(port) +
                                          ": the sysop gave up waiting."),
                      std::string::npos)
                << pane.history();
            EXPECT_FALSE(hostFileExists(tree.homeDir() + "/NWORK/callers.log"));
            EXPECT_EQ(tree.doorsTmpBytes(), doors);
        }
    }
}

} // namespace
