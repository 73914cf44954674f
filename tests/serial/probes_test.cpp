// The modem and terminal probes: what goes to the line, what comes back, and
// how long they wait, on the stepped clock. The caller's terminal is scripted
// at the machine's idle waits, so its answers arrive while a probe waits.
#include <ostream>

#include "serial/probes.h"
#include "tests/serial/line_support.h"
#include "tests/support/caller.h"

namespace
{

using namespace linetest;

// The request is four bytes long and is followed by four backspace-space-backspace triples, one
// per byte, so a terminal that prints the request instead of obeying it has the text wiped out
// again. RIP_PROBE pairs three bytes with three triples in the same way.
const std::string ANSI_PROBE = "\x1b[6n\b \b\b \b\b \b\b \b";
const std::string RIP_PROBE = "\x1b[!\b \b\b \b\b \b";

class Probe : public ::testing::Test
{
  protected:
    int peer = -1;
    std::string heard; // what the caller's terminal received
    void SetUp() override
    {
        auto pair = testsupport::makeTcpPair();
        peer = pair.callerFd;
        boot("fd:" + std::to_string(pair.doorFd));
        TDCommOpen(1);
        TDCommSetPort(38400, 8, 0, 1);
    }
    void TearDown() override
    {
        // The hook captures the fixture and uses `peer`, so it has to go before the teardown can
        // reach another idle wait.
        pc::setIdleHook(nullptr);
        TDCommClose();
        pc::pcShutdown();
        if (peer >= 0)
            ::close(peer);
    }
    // Once the terminal has seen `request`, it answers `reply` (once).
    void terminalAnswers(const std::string& request, const std::string& reply)
    {
        // The search covers all of `heard`, not just the latest drain, so a request that arrives
        // in pieces is still found. It also means that a request left over from an earlier probe
        // would trigger the reply at once.
        pc::setIdleHook([this, request, reply, done = false]() mutable {
            heard += drainPeer(peer);
            if (!done && heard.find(request) != std::string::npos) {
                done = true;
                writePeer(peer, reply);
            }
        });
    }
    double timed(const std::function<void()>& f)
    {
        int64_t t0 = machineMs();
        f();
        return double(machineMs() - t0) / 1000;
    }
};

TEST(ProbeLocal, LocalLogonSendsNothingAndDoesNotWait)
{
    boot();
    // Must follow boot(), which sets 38400. Here a rate of zero stands for a local logon.
    TDBaudRate = 0;
    TDCommOpen(1);
    int64_t t0 = machineMs();
    // Recording starts after the port is opened, so only accesses made by the probes and modem
    // calls would show up.
    pc::busRecordStart();
    EXPECT_EQ(TDDetectANSI(), 1);
    EXPECT_EQ(TDDetectRIPScrip(), 0);
    TDCommModemString("ATZ~^M");
    TDHangUp();
    EXPECT_TRUE(pc::busRecordStop().empty());
    EXPECT_EQ(machineMs(), t0);
    TDCommClose();
}

TEST_F(Probe, AnsiTerminalAnswerGivesOneAndLeavesNothingBehind)
{
    writePeer(peer, "typed ahead");
    ASSERT_EQ(readRing(11), "typed ahead");
    writePeer(peer, "more");
    // Waits on the count without reading, so that four unread bytes are in the ring when the probe
    // starts. Were they kept, "m" would be taken for the first byte of the answer.
    ASSERT_TRUE(pump([] { return ringCount() == 4; }));
    terminalAnswers("\x1b[6n", "\x1b[24;80R");
    double s = timed([] { EXPECT_EQ(TDDetectANSI(), 1); });
    heard += drainPeer(peer);
    EXPECT_EQ(heard, ANSI_PROBE) << "the probe, once, after the typed-ahead bytes were dropped";
    EXPECT_EQ(TDCommKeyPressed(), 0);
    EXPECT_GE(s, 1.0) << "one second of silence ends the answer";
    EXPECT_LT(s, 1.5);
}

TEST(ProbeTerminal, ARealTerminalEmulatorCountsAsAnsi)
{
    // libvterm answering the cursor position request, in real time.
    auto pair = testsupport::makeTcpPair();
    // boot() is not used because it fixes the clock scale at 0. The emulator answers in real time,
    // so the machine clock has to run with it.
    pc::Config c = machine("fd:" + std::to_string(pair.doorFd));
    c.clockScale = 1;
    pc::pcInit(c);
    TDCommResetGlobals();
    TDBaudRate = 38400;
    TDCommOpen(1);
    {
        testsupport::Caller caller(pair.callerFd);
        EXPECT_EQ(TDDetectANSI(), 1);
        EXPECT_EQ(TDCommKeyPressed(), 0);
        TDCommClose();
    }
    pc::pcShutdown();
}

TEST_F(Probe, AnyOtherFirstByteIsNotAnsiAndIsConsumed)
{
    terminalAnswers("\x1b[6n", "x");
    EXPECT_EQ(TDDetectANSI(), 0);
    EXPECT_EQ(TDCommKeyPressed(), 0);
}

struct Silence {
    int32_t rate;
    double seconds;
};

// GoogleTest prints the parameter through this operator when it names a failing case; without it
// the struct would appear as raw bytes.
std::ostream& operator<<(std::ostream& o, const Silence& s)
{
    return o << s.rate << " bps";
}

class ProbeSilence : public Probe, public ::testing::WithParamInterface<Silence>
{
};

TEST_P(ProbeSilence, NoAnswerGivesZeroAfterTheWait)
{
    // Changes only the rate the probes look at; the port itself stays at the 38400 given in SetUp.
    TDBaudRate = GetParam().rate;
    double s = timed([] { EXPECT_EQ(TDDetectANSI(), 0); });
    EXPECT_GE(s, GetParam().seconds);
    EXPECT_LT(s, GetParam().seconds + 0.2);
    s = timed([] { EXPECT_EQ(TDDetectRIPScrip(), 0); });
    EXPECT_GE(s, GetParam().seconds);
    EXPECT_LT(s, GetParam().seconds + 0.2);
    EXPECT_EQ(readPeer(peer, ANSI_PROBE.size() + RIP_PROBE.size()), ANSI_PROBE + RIP_PROBE);
}

// 2399 and 2400 lie on either side of the step from six seconds to three.
INSTANTIATE_TEST_SUITE_P(Rates, ProbeSilence,
                         ::testing::Values(Silence{1200, 6}, Silence{2399, 6}, Silence{2400, 3},
                                           Silence{38400, 3}));

TEST_F(Probe, RipTerminalAnswersWithR)
{
    terminalAnswers("\x1b[!", "RIPSCRIP015400");
    EXPECT_EQ(TDDetectRIPScrip(), 1);
    EXPECT_EQ(TDCommKeyPressed(), 0);
    heard += drainPeer(peer);
    EXPECT_EQ(heard, RIP_PROBE);
    terminalAnswers("\x1b[!", "\x1b[0R"); // an ANSI answer is not RIPscrip
    // Has to happen before the next wait: the first probe is still in `heard` and would set off
    // the new reply before the second request was seen.
    heard.clear();
    EXPECT_EQ(TDDetectRIPScrip(), 0);
}

struct ModemCase {
    const char* command;
    std::string sent;
    int ms;
};

std::ostream& operator<<(std::ostream& o, const ModemCase& c)
{
    return o << c.command;
}

class ModemString : public Probe, public ::testing::WithParamInterface<ModemCase>
{
};

TEST_P(ModemString, TildesPauseCaretsAreControlCharacters)
{
    const ModemCase& c = GetParam();
    double s = timed([&] { TDCommModemString(c.command); });
    // Adding 0.5 before truncating turns the seconds back into the exact millisecond count.
    EXPECT_EQ(int(s * 1000 + 0.5), c.ms);
    // Asks for one byte more than expected, so a surplus byte fails the comparison. When the
    // output is right, the read runs for its full 300 ms.
    EXPECT_EQ(readPeer(peer, c.sent.size() + 1, 300), c.sent);
}

// A tilde costs 500 ms and each character sent 50 ms, a caret pair counting as one: the last case
// is 6 * 500 + 8 * 50 = 3400. A caret at the end sends nothing but still takes 50 ms, giving "AB^"
// 150. The explicit length 3 keeps the NUL from ending the expected string.
INSTANTIATE_TEST_SUITE_P(Commands, ModemString,
                         ::testing::Values(ModemCase{"ATZ^M", "ATZ\r", 200}, ModemCase{"~", "", 500},
                                           ModemCase{"AB^", "AB", 150},
                                           ModemCase{"^[^@x", std::string("\x1b\0x", 3), 150},
                                           ModemCase{"~~~+++~~~ATH0^M", "+++ATH0\r", 3400}));

TEST_F(Probe, WaitByteEndsTheProgramOnCarrierLoss)
{
    ::close(peer);
    peer = -1;
    // The statement runs in a child process, so its exit leaves this test and its teardown
    // running.
    EXPECT_EXIT(TDCommWaitByte(3), ::testing::ExitedWithCode(0), "");
}

TEST(HangUp, PtyWhoseCarrierDropsWithDtrGetsNoModemCommand)
{
    // The pty named as a device, and handed over open by a host.
    for (bool inherited : {false, true}) {
        SCOPED_TRACE(inherited ? "fd:N" : "tty:DEVICE");
        Pty pty;
        if (inherited) {
            int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(slave, 0);
            boot("fd:" + std::to_string(slave));
        } else {
            boot("tty:" + pty.slave);
        }
        TDCommOpen(1);
        ASSERT_EQ(TDCommIsCarrier(), 1);
        int64_t t0 = machineMs();
        TDHangUp();
        EXPECT_LT(machineMs() - t0, 10000);
        EXPECT_EQ(TDCommIsCarrier(), 0);
        EXPECT_EQ(inp(0x3FC) & 0x01, 0x01) << "DTR raised again";
        // The host's side sees the hang-up, and no "+++" came before it.
        char buf[64];
        // On Linux the master reads EIO once no slave descriptor is open, but bytes written
        // earlier would be returned first. A result of -1 therefore shows both the hang-up and the
        // silence before it.
        ssize_t n = ::read(pty.master, buf, sizeof buf);
        EXPECT_EQ(n, -1) << std::string(buf, size_t(std::max<ssize_t>(n, 0)));
        EXPECT_EQ(errno, EIO);
        TDCommClose();
        pc::pcShutdown();
    }
}

TEST(HangUp, SocketPeerSeesTheEndAndNoModemCommand)
{
    auto pair = testsupport::makeTcpPair();
    boot("fd:" + std::to_string(pair.doorFd));
    TDCommOpen(1);
    TDHangUp();
    EXPECT_EQ(TDCommIsCarrier(), 0);
    EXPECT_EQ(readPeer(pair.callerFd, 1, 1000), "");
    char c;
    // readPeer gives an empty string on a timeout as well as at the end of the stream; only a read
    // of 0 proves that the connection was closed.
    EXPECT_EQ(::read(pair.callerFd, &c, 1), 0);
    ::close(pair.callerFd);
    TDCommClose();
    pc::pcShutdown();
}

struct Modem {
    const char* name;
    bool dropsOnCommand; // the carrier goes once "ATH0\r" arrives
    double seconds;
};

std::ostream& operator<<(std::ostream& o, const Modem& m)
{
    return o << m.name;
}

class HangUpModem : public ::testing::TestWithParam<Modem>
{
};

TEST_P(HangUpModem, ACarrierThatSurvivesDtrGetsTheCommand)
{
    const Modem& m = GetParam();
    boot("", 100);
    HandUart modem;
    modem.attach();
    // This is the driver's global, not the HandUart member of the same name. It is set by hand
    // because TDCommOpen is not called here.
    base = 0x3F8;
    bool sawDtrLow = false;
    // Runs before the status is returned, so a carrier dropped here (0xB0 becomes 0x30, without
    // DCD) is seen by that same read.
    modem.onStatus = [&](int) {
        sawDtrLow |= !(modem.mcr & 0x01);
        if (m.dropsOnCommand && modem.sent.find("ATH0\r") != std::string::npos)
            modem.msr = 0x30;
    };
    // DTR starts raised; with the default of 0 the first status read would set `sawDtrLow` without
    // any drop.
    modem.mcr = 0x0B;
    int64_t t0 = machineMs();
    TDHangUp();
    double s = double(machineMs() - t0) / 1000;
    EXPECT_TRUE(sawDtrLow);
    EXPECT_EQ(modem.mcr & 0x01, 0x01);
    EXPECT_EQ(modem.sent, "+++ATH0\r");
    EXPECT_GE(s, m.seconds);
    EXPECT_LT(s, m.seconds + 0.5);
}

// Sending these bytes takes 3.4 s in the ModemString cases, so 13.4 leaves ten seconds for the DTR
// drop to work, and a carrier that stays up after the command costs ten more.
INSTANTIATE_TEST_SUITE_P(Modems, HangUpModem,
                         ::testing::Values(Modem{"HangsUpOnAth0", true, 13.4},
                                           Modem{"NeverHangsUp", false, 23.4}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
