// Input: keys from both sides, the line editor, the sysop's hot keys, and
// the limits that end the door (on the stepped clock, in child processes).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/line/serialline.h"
#include "tests/framework/fixture.h"
#include "tests/support/child.h"

using namespace fwtest;
using testsupport::runChild;

namespace
{

constexpr int KEY_UP = 0x148;

class Input : public FrameworkTest
{
};

TEST_F(Input, GetsEditsALine)
{
    const struct {
        const char* what;
        int size;
        std::vector<int> typed;
        const char* line;
        const char* shown; // row 1 afterwards
    } cases[] = {
        {"size 1 takes only Enter", 1, {'a', 'b', 13}, "", ""},
        {"a full line ignores more keys", 4, {'a', 'b', 'c', 'd', 'e', 13}, "abc", "abc"},
        {"backspace on an empty line does nothing", 8, {8, 8, 'a', 'b', 8, 13}, "a", "a"},
        {"backspace makes room again", 3, {'a', 'b', 'c', 8, 'z', 13}, "az", "az"},
        {"DEL is backspace too", 3, {127, 'a', 'b', 'c', 127, 'z', 13}, "az", "az"},
        {"an extended key is its low byte", 8, {KEY_UP, 13}, "H", "H"},
        {"control characters are taken as typed", 8, {'x', 27, 'y', 13}, "x\x1by", "x\x1by"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        startMachine(machineConfig(dir.path()));
        for (int k : t.typed)
            key(k);
        char line[16];
        memset(line, 'Q', sizeof line);
        EXPECT_EQ(TDGets(line, t.size), line);
        EXPECT_STREQ(line, t.line);
        std::string row = screenRow(1);
        row.erase(row.find_last_not_of(' ') + 1);
        EXPECT_EQ(row, t.shown);
        EXPECT_EQ(UICursorRow(), 2); // Enter is a new line
        EXPECT_EQ(UICursorColumn(), 1);
    }
}

TEST_F(Input, HotKeysAreHandledAndNotReturned)
{
    TDMinutesLeft = 60;
    TDDropToDOS = [] {}; // no shell here; ESC ends the chat F10 starts
    for (int k : {KEY_F6, KEY_F6, KEY_F7, KEY_HOME, KEY_F10, 27, KEY_ALT_D})
        key(k);
    key('a');
    EXPECT_EQ(TDGetch(), 'a');
    EXPECT_EQ(TDMinutesLeft, 55);
    EXPECT_EQ(help, 1);
    EXPECT_EQ(screenText(24, 2, 19), "[F6] Take 5 Minutes");

    key(KEY_HOME);
    key(KEY_UP); // not a hot key: returned as it is
    EXPECT_EQ(TDGetch(), KEY_UP);
    EXPECT_EQ(help, 0);
    EXPECT_EQ(screenText(25, 33, 15), "[HOME] For Help");
}

TEST_F(Input, F7InTheLastMinuteKeepsTheDoorGoing)
{
    TDMinutesLeft = 1;
    pc::clockAdvanceMs(30000);
    key(KEY_F7);
    pc::Config c = pc::config();
    c.steppedIdleMs = 1000;
    pc::setConfig(c);
    pc::setIdleHook([] {
        if (elapsedSeconds() >= 150 && !pc::keyAvailable())
            key('k');
    });
    EXPECT_EQ(TDGetch(), 'k'); // past the original minute, within the new five
    EXPECT_EQ(TDMinutesLeft, 6);
    EXPECT_GE(elapsedSeconds(), 150);
}

TEST_F(Input, KeyPressedLooksWithoutTaking)
{
    EXPECT_EQ(TDKeyPressed(), 0);
    key('q');
    EXPECT_EQ(TDKeyPressed(), 1);
    EXPECT_EQ(TDKeyPressed(), 1);
    EXPECT_EQ(TDGetch(), 'q');
    EXPECT_EQ(TDKeyPressed(), 0);
}

// A key wait makes only the passes in which the machine has something to
// do; those between, which would find and change nothing, are counted as
// made. So before each idle wait the machine has counted the same platform
// calls and polls, and it waits as long, as when every pass is made (as it
// is on the recording bus), in a local and a remote session alike, and the
// key the wait ends with (the sysop's, or the caller's through the driver's
// interrupt routine) leaves the same counts.
TEST_F(Input, AKeyWaitCountsThePassesBetweenTheMachinesActionsAsMade)
{
    struct Seen {
        int countdown, polls;
        uint8_t state;
        std::string time;
        bool operator==(const Seen&) const = default;
    };
    enum Session { Local, SysopKey, CallerKey };
    auto wait = [&](Session session, int countdown, bool recorded) {
        std::unique_ptr<testsupport::Caller> caller;
        if (session == Local)
            startMachine(machineConfig(dir.path()));
        else
            caller = std::make_unique<testsupport::Caller>(startRemote(machineConfig(dir.path())));
        std::vector<Seen> seen;
        pc::setIdleHook([&] {
            dostime t;
            dos_gettime(&t);
            seen.push_back({pc::serviceCountdown, pc::idlePollCount(), pc::idleState,
                            std::to_string(t.ti_min) + ":" + std::to_string(t.ti_sec) + "." +
                                std::to_string(t.ti_hund)});
            if (seen.size() != 3)
                return;
            if (session != CallerKey) {
                key('k');
                return;
            }
            caller->send("k"); // there before this wait looks
            pollfd p{pc::lineInputFd(1), POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1);
        });
        pc::serviceCountdown = countdown;
        pc::noteActivity();
        if (recorded)
            pc::busRecordStart();
        EXPECT_EQ(TDGetch(), 'k');
        if (recorded)
            pc::busRecordStop();
        pc::setIdleHook(nullptr);
        seen.push_back({pc::serviceCountdown, pc::idlePollCount(), pc::idleState, screenAll(24, 25)});
        return seen;
    };
    const char* const names[] = {"local", "remote, the sysop's key", "remote, the caller's key"};
    // A device pass due at a wait, and one due in the middle of the passes.
    for (int countdown : {200, 90}) {
        for (Session session : {Local, SysopKey, CallerKey}) {
            SCOPED_TRACE(std::string(names[session]) + ", a device pass due in " + std::to_string(countdown) +
                         " calls");
            std::vector<Seen> made = wait(session, countdown, false), every = wait(session, countdown, true);
            EXPECT_EQ(made.size(), 4u);
            EXPECT_TRUE(made == every) << "the machine counted otherwise";
        }
    }
}

TEST_F(Input, ALocalRunNeverTouchesTheSerialPort)
{
    key('a');
    pc::busRecordStart();
    EXPECT_EQ(TDKeyPressed(), 1);
    EXPECT_EQ(TDGetch(), 'a');
    TDPutch('x');
    TDBeepRemote();
    for (const pc::PortAccess& a : pc::busRecordStop())
        EXPECT_FALSE(a.port >= 0x2E8 && a.port <= 0x3FF && a.port != 0x3DA && a.port != 0x3D8)
            << "port " << std::hex << a.port;
}

TEST_F(Input, ALocalKeyGoesBeforeAReceivedByte)
{
    testsupport::Caller caller(startRemote(machineConfig(dir.path())));
    caller.send("rs");
    for (int i = 0; i < 2000 && !TDCommKeyPressed(); i++)
        usleep(1000);
    ASSERT_EQ(TDCommKeyPressed(), 1);
    key('L');
    EXPECT_EQ(TDKeyPressed(), 1);
    EXPECT_EQ(TDGetch(), 'L');
    EXPECT_EQ(TDGetch(), 'r');
    char line[8];
    caller.send("\r");
    EXPECT_STREQ(TDGets(line, sizeof line), "s");
    pc::flushAll();
    EXPECT_TRUE(caller.waitFor("s\n\r"));
    EXPECT_EQ(caller.received(), "s\n\r"); // the sysop's key is not echoed by TDGetch
}

TEST_F(Input, BeepRemoteSendsBellOnly)
{
    testsupport::Caller caller(startRemote(machineConfig(dir.path())));
    TDBeepRemote();
    TDPuts("end");
    pc::flushAll();
    ASSERT_TRUE(caller.waitFor("end"));
    EXPECT_EQ(caller.received(), "\aend");
    EXPECT_EQ(cellChar(1, 1), 'e'); // nothing drawn for the bell
}

// An XOFF holds output no longer than the caller may stay silent: what is
// left of three minutes since the caller last sent something (the XOFF
// itself is something: a silent chat's Ctrl-S holds output three minutes
// too), or of the time limit. Then the caller is gone: the line is hung up,
// and nothing more is sent or waited for.
TEST_F(Input, XoffHoldsOutputNoLongerThanTheCallerMayBeSilent)
{
    const struct {
        const char* what;
        int16_t minutes;
        std::function<void(testsupport::Caller&)> before; // at the start
        int pause;                                        // seconds the XOFF holds the byte
    } cases[] = {
        {"a key read 4.5 minutes before, as in a silent chat", 60,
         [](testsupport::Caller& c) {
             c.send("k");
             EXPECT_EQ(TDGetch(), 'k');
             pc::clockAdvanceMs(270000);
         },
         180},
        {"bytes received, not yet read, 150 s in", 60,
         [](testsupport::Caller& c) {
             TDPutch('.');
             pc::flushAll();
             pc::clockAdvanceMs(150000);
             c.send("hi");
             ASSERT_TRUE(c.waitFor("."));
             while (TDCommKeyPressed() == 0)
                 usleep(1000);
         },
         180},
        {"the last minute of the caller's time", 1, [](testsupport::Caller&) {}, 60},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        testsupport::Caller caller(startRemote(machineConfig(dir.path())));
        pc::Config c = pc::config();
        c.steppedIdleMs = 1000;
        pc::setConfig(c);
        TDMinutesLeft = t.minutes;
        t.before(caller);
        caller.send("\x13");
        for (int i = 0; i < 5000 && tx_xonoff == 0; i++) {
            usleep(1000);
            pc::serviceDevices();
        }
        ASSERT_EQ(tx_xonoff, 1);
        int t0 = elapsedSeconds();
        // A pause without end would hold the test: XON after ten minutes.
        pc::setIdleHook([&] {
            if (elapsedSeconds() - t0 == 600)
                caller.send("\x11");
        });
        TDPutch('x');
        pc::setIdleHook(nullptr);
        EXPECT_NEAR(elapsedSeconds() - t0, t.pause, 2);
        EXPECT_EQ(TDCommIsCarrier(), 0) << "hung up";
        t0 = elapsedSeconds();
        TDPuts("more");
        EXPECT_EQ(elapsedSeconds(), t0) << "nothing more waits";
        EXPECT_TRUE(caller.waitClosed());
        EXPECT_EQ(caller.received().find('x'), std::string::npos);
    }
}

// The limits end the program, so each runs in a child.
struct LimitCase {
    const char* what;
    std::function<void(const std::string&)> body; // gets the temp dir
    std::vector<std::string> expect;              // each in the child's standard error
    const char* absent;                           // must not be there ("" for none)
};

void idleSeconds(int ms)
{
    pc::Config c = pc::config();
    c.steppedIdleMs = ms;
    pc::setConfig(c);
}

// Types 'a' once, two minutes into the wait.
void typeAfterTwoMinutes()
{
    pc::setIdleHook([] {
        static bool typed = false;
        if (!typed && elapsedSeconds() >= 120) {
            typed = true;
            key('a');
        }
    });
}

int g_callerFd = -1;

const std::string blankWindow = "[screen]\n" + std::string(23, '\n');

class Limits : public ::testing::Test
{
  protected:
    testsupport::TempDir dir;
};

TEST_F(Limits, EndTheDoorWithExitCode0)
{
    const LimitCase cases[] = {
        {"three idle ticks of more than a minute",
         [](const std::string& d) {
             startMachine(machineConfig(d));
             idleSeconds(1000);
             dumpScreenAtExit();
             TDGetch();
         },
         {"[screen]\n\nKeyboard input time has expired!\n", "[elapsed 184 s]"},
         "Sorry"},
        {"a key after two minutes starts the count again",
         [](const std::string& d) {
             startMachine(machineConfig(d));
             idleSeconds(1000);
             dumpScreenAtExit();
             typeAfterTwoMinutes();
             int k = TDGetch();
             std::fprintf(stderr, "got %d at %d s\n", k, elapsedSeconds());
             TDGetch();
         },
         {"got 97 at 120 s\n", "Keyboard input time has expired!"},
         ""},
        {"the next wait is a full three minutes",
         [](const std::string& d) {
             startMachine(machineConfig(d));
             idleSeconds(1000);
             dumpScreenAtExit();
             typeAfterTwoMinutes();
             TDGetch();
             TDGetch();
         },
         {"Keyboard input time has expired!\n", "[elapsed 304 s]"},
         ""},
        {"F6 past the allowance ends the time at the next wait",
         [](const std::string& d) {
             startMachine(machineConfig(d));
             dumpScreenAtExit();
             TDMinutesLeft = 3;
             key(KEY_F6);
             TDGetch();
         },
         {"[screen]\n\nSorry, your time has expired!\n", "[elapsed 1 s]"},
         "Keyboard"},
        {"F9 quits at once through the exit handlers",
         [](const std::string& d) {
             startMachine(machineConfig(d));
             std::atexit([] { std::fprintf(stderr, "door handler ran\n"); });
             key(KEY_F9);
             key('a');
             std::fprintf(stderr, "returned %d\n", TDGetch());
         },
         {"door handler ran"},
         "returned"},
        {"carrier lost before the call",
         [](const std::string& d) {
             int callerFd = startRemote(machineConfig(d));
             dumpScreenAtExit();
             close(callerFd);
             for (int i = 0; i < 2000 && TDCommIsCarrier(); i++) {
                 usleep(1000);
                 pc::serviceDevices();
             }
             std::fprintf(stderr, "carrier %d\n", TDCommIsCarrier());
             key('a');
             std::fprintf(stderr, "returned %d\n", TDGetch());
         },
         {"carrier 0\n" + blankWindow + "[elapsed 0 s]"},
         "returned"},
        {"carrier lost while waiting",
         [](const std::string& d) {
             g_callerFd = startRemote(machineConfig(d));
             idleSeconds(1000);
             dumpScreenAtExit();
             pc::setIdleHook([] {
                 if (elapsedSeconds() >= 30 && g_callerFd >= 0) {
                     close(g_callerFd);
                     g_callerFd = -1;
                 }
             });
             std::fprintf(stderr, "returned %d\n", TDGetch());
         },
         {blankWindow + "[elapsed 3"},
         "returned"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        testsupport::ChildResult r = runChild([&] { t.body(dir.path()); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
        for (const std::string& e : t.expect)
            EXPECT_NE(r.err.find(e), std::string::npos) << e << " in:\n" << r.err;
        if (*t.absent) {
            EXPECT_EQ(r.err.find(t.absent), std::string::npos) << r.err;
        }
    }
}

TEST_F(Limits, TheCallerSeesTheMessageInYellow)
{
    testsupport::TcpPair pair = testsupport::makeTcpPair();
    testsupport::ChildResult r = runChild([&] {
        pc::Config c = machineConfig(dir.path());
        c.com[0] = "fd:" + std::to_string(pair.doorFd);
        startMachine(c);
        TDBaudRate = 2400;
        TDSerialPort = 1;
        TDCommOpen(1);
        TDCommSetPort(2400, 8, 0, 1);
        idleSeconds(1000);
        TDGetch();
    });
    close(pair.doorFd);
    // The caller reads only after the fork: a thread alive across fork can leave
    // the child waiting on a lock forever. What the door sent waits in the socket.
    testsupport::Caller caller(pair.callerFd);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(caller.waitFor("\x1b[0;1;33;40m\n\rKeyboard input time has expired!\n\r"))
        << caller.received();
    caller.withScreen([](testsupport::VtScreen& s) {
        EXPECT_EQ(s.row(2).substr(0, 32), "Keyboard input time has expired!");
        EXPECT_EQ(s.fg(2, 1), 14);
    });
}

} // namespace
