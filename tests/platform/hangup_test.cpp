// Hang-up signals on the emulated PC: with a line configured, SIGHUP and
// SIGTERM drop the carrier of every line whatever its kind, end the wait for
// a tcp-listen caller, and leave pauses as long as they are; without a line, or when the
// program was started with the signal ignored, they keep their old meaning.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/dos/process.h"
#include "platform/machine/hangup.h"
#include "platform/pc.h"
#include "tests/support/caller.h"
#include "tests/support/child.h"

namespace
{

const int BASE[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

pc::Config machine(const std::vector<std::string>& com, double scale = 0)
{
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.clockScale = scale;
    for (auto& s : c.com)
        s.clear();
    for (size_t i = 0; i < com.size() && i < 4; i++)
        c.com[i] = com[i];
    return c;
}

// The program opens port n (DTR, RTS, OUT2) and reads the carrier in MSR.
void openPort(int n)
{
    outp(BASE[n - 1] + 4, 0x0B);
}
bool carrier(int n)
{
    pc::serviceDevices();
    return inp(BASE[n - 1] + 6) & 0x80;
}

TEST(HangupSignals, EveryKindOfLineLosesItsCarrier)
{
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig == SIGHUP ? "SIGHUP" : "SIGTERM");
        testsupport::TcpPair socket = testsupport::makeTcpPair();
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        testsupport::Listener listener;
        ASSERT_GT(listener.port, 0);
        pc::pcInit(machine({"fd:" + std::to_string(socket.doorFd), "fd:" + std::to_string(slave),
                            "tcp:127.0.0.1:" + std::to_string(listener.port) + ",telnet"}));
        int called = listener.accept(5000);
        ASSERT_GE(called, 0);
        for (int n = 1; n <= 3; n++) {
            openPort(n);
            EXPECT_TRUE(carrier(n)) << "COM" << n;
        }
        EXPECT_EQ(pc::hangupCount(), 0);
        raise(sig);
        EXPECT_EQ(pc::hangupCount(), 1);
        for (int n = 1; n <= 3; n++)
            EXPECT_FALSE(carrier(n)) << "COM" << n;
        pc::pcShutdown();
        for (int fd : {socket.callerFd, master, called})
            ::close(fd);
    }
}

// tcp-listen waits for its caller when the program opens the port; a
// hang-up, before or while it waits, ends the wait with no carrier.
TEST(HangupSignals, TheWaitForACallerEnds)
{
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "signal before the wait" : "signal during the wait");
        testsupport::ChildResult r = testsupport::runChild(
            [before] {
                pc::pcInit(machine({"tcp-listen:127.0.0.1:0"}));
                if (before)
                    raise(SIGHUP);
                std::thread later;
                if (!before)
                    later = std::thread([] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        kill(getpid(), SIGTERM);
                    });
                openPort(1);
                bool up = carrier(1);
                if (later.joinable())
                    later.join();
                std::exit(up ? 1 : 0);
            },
            "", 20000);
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.code, 0) << r.err;
    }
}

// The machine never cuts a pause short: the host files' retries pause
// through delay and keep their schedule after a hang-up (the door's own
// pauses for the caller end because it sees the carrier gone).
TEST(HangupSignals, PausesKeepTheirLength)
{
    testsupport::TcpPair socket = testsupport::makeTcpPair();
    pc::pcInit(machine({"fd:" + std::to_string(socket.doorFd)}));
    openPort(1);
    raise(SIGHUP);
    EXPECT_FALSE(carrier(1));
    int64_t from = pc::nowMicros();
    delay(60000);
    EXPECT_EQ(pc::nowMicros() - from, int64_t(60000) * 1000);
    pc::pcShutdown();
    ::close(socket.callerFd);
}

// A caller's line whose peer goes is the same hang-up as the host's
// signal, but not a signal: every line drops, nothing more starts for the
// caller, and a wait of the platform's own sees it once.
TEST(HangupSignals, ALostLineIsTheSameHangUp)
{
    testsupport::TcpPair first = testsupport::makeTcpPair();
    testsupport::TcpPair second = testsupport::makeTcpPair();
    pc::pcInit(machine({"fd:" + std::to_string(first.doorFd), "fd:" + std::to_string(second.doorFd)}));
    openPort(1);
    openPort(2);
    ASSERT_TRUE(carrier(1) && carrier(2));
    pc::HangupWatch watch;
    EXPECT_FALSE(watch.changed());
    ::close(first.callerFd);
    EXPECT_FALSE(carrier(1));
    EXPECT_TRUE(pc::hungUp());
    EXPECT_EQ(pc::hangupCount(), 0);
    EXPECT_FALSE(carrier(2));
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.changed());
    EXPECT_EQ(dos_system("true"), -1);
    pc::pcShutdown();
    ::close(second.callerFd);
    testsupport::TcpPair third = testsupport::makeTcpPair();
    pc::pcInit(machine({"fd:" + std::to_string(third.doorFd)}));
    EXPECT_FALSE(pc::hungUp()) << "a new machine starts with its caller";
    pc::pcShutdown();
    ::close(third.callerFd);
}

// A wait of the platform's own ends at the signal, whatever it waits for.
TEST(HangupSignals, APlatformWaitEndsAtTheSignal)
{
    testsupport::TcpPair socket = testsupport::makeTcpPair();
    pc::pcInit(machine({"fd:" + std::to_string(socket.doorFd)}));
    int never[2];
    ASSERT_EQ(pipe(never), 0);
    pc::HangupWatch watch;
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGHUP);
    });
    pollfd p = {never[0], POLLIN, 0};
    auto from = std::chrono::steady_clock::now();
    EXPECT_EQ(pc::hangupPoll(&p, 1, 60000, watch), 0);
    later.join();
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(30));
    EXPECT_TRUE(pc::hungUp());
    EXPECT_EQ(pc::hangupCount(), 1);
    EXPECT_EQ(pc::hangupPoll(&p, 1, 0, watch), 0) << "nothing more came";
    pc::pcShutdown();
    for (int fd : {never[0], never[1], socket.callerFd})
        ::close(fd);
}

TEST(HangupSignals, WithoutALineOrWhenIgnoredTheyKeepTheirMeaning)
{
    testsupport::ChildResult noLine = testsupport::runChild([] {
        pc::pcInit(machine({}));
        raise(SIGTERM);
        std::exit(3);
    });
    EXPECT_FALSE(noLine.exited) << "ended by the signal";

    testsupport::ChildResult ignored = testsupport::runChild([] {
        signal(SIGHUP, SIG_IGN); // nohup
        testsupport::TcpPair socket = testsupport::makeTcpPair();
        pc::pcInit(machine({"fd:" + std::to_string(socket.doorFd)}));
        openPort(1);
        raise(SIGHUP);
        std::exit(carrier(1) && pc::hangupCount() == 0 ? 0 : 1);
    });
    EXPECT_TRUE(ignored.exited);
    EXPECT_EQ(ignored.code, 0);
}

} // namespace
