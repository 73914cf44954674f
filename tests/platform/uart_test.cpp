// The 16550 model and its settings: PC_COMn parsing, the registers as a
// driver other than ours might use them, the IRQ wiring, and the stdio line
// of a program run by a BBS host on a pipe or a pty.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/line/serialline.h"
#include "platform/line/transport.h"
#include "platform/line/uart.h"
#include "platform/machine/pic.h"
#include "platform/pc.h"
#include "tests/support/caller.h"
#include "tests/support/tempdir.h"

// Drives a serial port from both ends: the tests read and write UART registers with inp and outp
// while they hold the far end of a socket, pipe or pty themselves. The Uart fixture gives one
// socket end to the machine and keeps the other; SecondDriver adds a small send buffer and loops
// bounded by lack of progress. Waiting loops keep reading status registers, which gives the model
// its chance to move bytes and deliver interrupts. The interrupt handlers are plain functions, so
// they share g_ globals with the tests, which reset counters and positions before enabling
// interrupts. The stdio tests instead run serial_echo as a child and judge it by its echo and exit
// status.
extern char** environ;

namespace
{

// Clears every slot before filling the first two, so a line already present in the configuration
// cannot take part in a test. An empty string leaves its slot without a line.
pc::Config machine(const std::string& com1 = "", const std::string& com2 = "")
{
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    for (auto& s : c.com)
        s.clear();
    c.com[0] = com1;
    c.com[1] = com2;
    return c;
}

// One row of text and expected result. hostOrDevice and portOrFd are compared with whichever field
// the kind uses, and irq 0 stands for a value without an irq option.
struct SettingCase {
    const char* text;
    pc::LineKind kind;
    const char* hostOrDevice;
    int portOrFd;
    bool telnet, utf8;
    int irq;
};

TEST(UartSettings, GoodValuesParse)
{
    using K = pc::LineKind;
    const SettingCase cases[] = {
        {"", K::None, "", 0, false, false, 0},
        {"tcp-listen:0.0.0.0:2323", K::TcpListen, "0.0.0.0", 2323, false, false, 0},
        {"tcp-listen:[::1]:0,telnet", K::TcpListen, "::1", 0, true, false, 0},
        {"tcp:localhost:23,utf8,telnet", K::TcpConnect, "localhost", 23, true, true, 0},
        {"fd:5,irq=10", K::Fd, "", 5, false, false, 10},
        {"tty:/dev/ttyS0,IRQ=5", K::Tty, "/dev/ttyS0", 0, false, false, 5},
        {"STDIO,Telnet", K::Stdio, "", 0, true, false, 0},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.text);
        pc::LineSetting s;
        EXPECT_EQ(pc::parseLineSetting(c.text, s), "");
        EXPECT_EQ(s.kind, c.kind);
        // Only a tty row is checked against device and only an fd row against fd. The tty row
        // therefore also requires port to stay 0.
        EXPECT_EQ(c.kind == K::Tty ? s.device : s.host, c.hostOrDevice);
        EXPECT_EQ(c.kind == K::Fd ? s.fd : s.port, c.portOrFd);
        EXPECT_EQ(s.telnet, c.telnet);
        EXPECT_EQ(s.utf8, c.utf8);
        EXPECT_EQ(s.irq, c.irq);
    }
}

TEST(UartSettings, MalformedValuesAreRefused)
{
    // Several of these sit just past a limit: port 65536 is one above the 16-bit range, and irq 0
    // and 16 lie on either side of 1 to 15. Port 0 is refused for tcp although tcp-listen accepts
    // it.
    for (const char* bad : {"tcp-listen:2323", "tcp-listen:host:", "tcp-listen:host:65536", "tcp:host:0",
                            "tcp:host:x", "fd:", "fd:-1", "fd:3x", "tty:", "stdio:x", "serial:1",
                            "fd:3,irq=0", "fd:3,irq=16", "fd:3,irq=", "fd:3,fast", "fd:3,", "telnet"}) {
        pc::LineSetting s;
        EXPECT_NE(pc::parseLineSetting(bad, s), "") << bad;
    }
}

TEST(UartSettings, AMalformedOrUnusableLineStopsTheMachineWithStatus2)
{
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
    // matches the message against standard error. The bad value is in the second slot, hence
    // PC_COM2.
    EXPECT_EXIT(pc::pcInit(machine("", "tcp:nowhere")), ::testing::ExitedWithCode(2),
                "PC_COM2=tcp:nowhere: tcp needs HOST:PORT");
    EXPECT_EXIT(pc::pcInit(machine("fd:987")), ::testing::ExitedWithCode(2),
                "PC_COM1=fd:987: descriptor 987");
    EXPECT_EXIT(pc::pcInit(machine("tty:/nonexistent/tty")), ::testing::ExitedWithCode(2),
                "PC_COM1=tty:/nonexistent/tty: cannot open");
}

class Uart : public ::testing::Test
{
  protected:
    testsupport::TcpPair pair;
    void SetUp() override
    {
        pair = testsupport::makeTcpPair();
        pc::pcInit(machine("fd:" + std::to_string(pair.doorFd)));
    }
    void TearDown() override
    {
        pc::pcShutdown();
        ::close(pair.callerFd);
    }
    // A short write counts as a failure. ASSERT_EQ returns from this helper only, so the calling
    // test goes on after it.
    void send(const std::string& s)
    {
        ASSERT_EQ(::write(pair.callerFd, s.data(), s.size()), ssize_t(s.size()));
    }
    // Polls LSR until data is ready; bounded by time, not by a count of
    // reads, which a fast build gets through before the socket's bytes land.
    bool waitData()
    {
        return pollUntil([] { return (inp(0x3FD) & 0x01) != 0; });
    }
    // Tries the condition before looking at the clock, so one that already holds succeeds at once.
    // The condition runs many times, and any register it reads is cleared or consumed each time as
    // the chip does it.
    template <class Ready> static bool pollUntil(Ready ready)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready())
            if (std::chrono::steady_clock::now() > end)
                return false;
        return true;
    }
};

TEST_F(Uart, IirNamesTheCauseTriggerLevelOrCharacterTimeout)
{
    outp(0x3FA, 0x81); // FIFO on, trigger 8
    outp(0x3F9, 0x01);
    // The top two bits say the FIFOs are on and bit 0 says no interrupt is pending, which makes
    // 0xC1.
    EXPECT_EQ(inp(0x3FA), 0xC1) << "nothing pending";
    send("abc");
    ASSERT_TRUE(waitData());
    EXPECT_EQ(inp(0x3FA), 0xCC) << "fewer than the trigger level: character time-out";
    EXPECT_EQ(inp(0x3F8), 'a');
    // Two bytes are still waiting, so these ten can bring the FIFO to twelve, past the trigger of
    // 8.
    send("0123456789");
    // The result is not used because the next check fails by itself if the cause never turns up.
    pollUntil([] { return (inp(0x3FA) & 0x0F) == 0x04; });
    EXPECT_EQ(inp(0x3FA), 0xC4) << "at the trigger level";
    std::string got;
    while (inp(0x3FD) & 0x01)
        got += char(inp(0x3F8));
    // The cause changes at eight bytes, when later digits may still be on their way. Only the two
    // bytes known to be in front are compared.
    EXPECT_EQ(got.substr(0, 2), "bc");
    outp(0x3FA, 0x00);
    EXPECT_EQ(inp(0x3FA) & 0xC0, 0x00) << "FIFO off";
}

TEST_F(Uart, DivisorLatchScratchAndLineControlReadBack)
{
    // Bit 7 opens the divisor latch, so the next two ports hold its low and high bytes: 0x30 and
    // 0x01 make 0x0130, or 304. With the bit clear again, the second port is IER, which this test
    // never wrote.
    outp(0x3FB, 0x83);
    outp(0x3F8, 0x30);
    outp(0x3F9, 0x01);
    EXPECT_EQ(inp(0x3F8), 0x30);
    EXPECT_EQ(inp(0x3F9), 0x01);
    outp(0x3FB, 0x03);
    EXPECT_EQ(inp(0x3FB), 0x03);
    EXPECT_EQ(inp(0x3F9), 0x00) << "IER again once the latch is closed";
    outp(0x3FF, 0x5A);
    EXPECT_EQ(inp(0x3FF), 0x5A);
}

// LSR and MSR read again and again settle (their answer stays on the bus);
// every change the program makes shows in the very next read all the same.
TEST_F(Uart, SettledStatusGivesWayToEveryChange)
{
    // Repeats the reads so that each following change is made against a settled answer. Reading
    // MSR also clears its low four change bits, which is why the checks here mask with 0xF0.
    auto settle = [] {
        for (int i = 0; i < 3; i++) {
            inp(0x3FD);
            inp(0x3FE);
        }
    };
    outp(0x3FC, 0x0B);
    settle();
    EXPECT_EQ(inp(0x3FE) & 0xF0, 0xB0) << "the line: CTS, DSR, carrier";
    // Bit 5 is set because the transmitter is empty, and bit 0 is clear because nothing was
    // received.
    EXPECT_EQ(inp(0x3FD) & 0x21, 0x20);

    outp(0x3FC, 0x1B); // loopback: MSR from the MCR's own outputs
    settle();
    EXPECT_EQ(inp(0x3FE) & 0xF0, 0xB0) << "RTS as CTS, DTR as DSR, OUT2 as DCD";
    // Keeps loopback (0x10) and OUT2 (0x08), so carrier at 0x80 is the only input left on.
    outp(0x3FC, 0x18);
    EXPECT_EQ(inp(0x3FC), 0x18) << "MCR reads back what was written";
    EXPECT_EQ(inp(0x3FE) & 0xF0, 0x80) << "DTR and RTS off";
    outp(0x3FC, 0xF8); // the same bits and three that MCR does not have
    EXPECT_EQ(inp(0x3FC), 0x18);
    settle();
    // Adds OUT1 (0x04) to loopback and OUT2, so ring at 0x40 joins carrier at 0x80 and gives 0xC0.
    outp(0x3FC, 0x1C);
    EXPECT_EQ(inp(0x3FE) & 0xF0, 0xC0) << "OUT1 as RI";
    settle();
    outp(0x3F8, 'q'); // the transmitter feeds the receiver
    EXPECT_EQ(inp(0x3FD) & 0x01, 0x01) << "the byte is there at once";
    EXPECT_EQ(inp(0x3F8), 'q');
    EXPECT_EQ(inp(0x3FD) & 0x01, 0x00);
    settle();
    outp(0x3F8, 'r');
    outp(0x3F8, 's'); // no FIFO: the second is an overrun
    EXPECT_EQ(inp(0x3FD) & 0x03, 0x03);
    EXPECT_EQ(inp(0x3FD) & 0x02, 0x00) << "reading LSR clears the overrun";
    // The byte already waiting survives the overrun; the second one is lost.
    EXPECT_EQ(inp(0x3F8), 'r');

    outp(0x3FC, 0x0B);
    settle();
    EXPECT_EQ(inp(0x3FE) & 0xF0, 0xB0) << "the line's again";
}

// setvect takes a plain function, so the handler cannot capture a test's locals. g_isrBase tells
// it which port's registers to read.
int g_hits = 0;
uint8_t g_lastIir = 0, g_lastMsr = 0;
uint16_t g_isrBase = 0x3F8;
void countingIsr()
{
    g_hits++;
    // Read once and kept, because reading IIR clears a transmitter-empty cause and a second read
    // would no longer show it.
    g_lastIir = uint8_t(inp(g_isrBase + 2));
    if ((g_lastIir & 0x0F) == 0x00)
        g_lastMsr = uint8_t(inp(g_isrBase + 6)); // reading MSR ends the modem-status cause
    // Ends the interrupt at the interrupt controller; without it, further interrupts on this line
    // would be held back.
    outp(0x20, 0x20);
}

TEST_F(Uart, TransmitterEmptyAndModemStatusInterrupts)
{
    g_hits = 0;
    g_isrBase = 0x3F8;
    // IRQ 4 arrives at vector 8 + 4 = 0x0C, and its mask bit is 1 << 4 = 0x10. The handler is
    // installed before the line is unmasked.
    setvect(0x0C, countingIsr);
    outp(0x21, inp(0x21) & ~0x10);
    outp(0x3FC, 0x0B);
    outp(0x3F9, 0x02); // THRE
    // Reads a port outside the UART, so the handler gets its chance to run without the test itself
    // disturbing IIR or LSR.
    inp(0x80);
    EXPECT_GE(g_hits, 1);
    EXPECT_EQ(g_lastIir & 0x0F, 0x02);
    int before = g_hits;
    inp(0x80);
    EXPECT_EQ(g_hits, before) << "reading IIR cleared the cause";
    outp(0x3F9, 0x08); // modem status
    // Carrier has to be seen up first, or losing it later would not be a change.
    EXPECT_EQ(inp(0x3FE) & 0x80, 0x80);
    ::close(pair.callerFd);
    // TearDown closes this field again; -1 keeps it from closing an unrelated descriptor that has
    // since been given the same number.
    pair.callerFd = -1;
    pollUntil([&] {
        // Polls LSR rather than MSR, because reading MSR here could use up the change before the
        // handler records it.
        inp(0x3FD);
        return g_hits != before;
    });
    EXPECT_EQ(g_hits, before + 1);
    EXPECT_EQ(g_lastIir & 0x0F, 0x00);
    // 0x80 is the carrier itself and 0x08 the note that it changed, so 0x08 alone means it has
    // just gone.
    EXPECT_EQ(g_lastMsr & 0x88, 0x08) << "carrier off, its change noted";
    EXPECT_EQ(inp(0x3FE) & 0x88, 0x00) << "the change is read once";
}

// A second driver, written as FIFO drivers are: up to 16 bytes a THRE
// interrupt, the FIFOs reset at start. The caller's side reads only when
// told to, and the door's socket buffer is small, so back-pressure comes
// soon.
class SecondDriver : public Uart
{
  protected:
    void SetUp() override
    {
        Uart::SetUp();
        int small = 4096;
        // Set on the door's end, since that is the socket the UART sends into.
        setsockopt(pair.doorFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        outp(0x3FA, 0xC7); // FIFOs on and reset, trigger 14
        outp(0x3FC, 0x0B);
    }
    // Runs the machine until `done` or `ms` of real time without progress.
    template <class F, class P> bool run(F done, P progress, int ms = 5000)
    {
        auto last = progress();
        auto stall = std::chrono::steady_clock::now();
        while (!done()) {
            // Nothing uses the value; the port access is what keeps the machine running while the
            // test waits.
            inp(0x3FE);
            auto now = progress();
            if (now != last) {
                last = now;
                stall = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - stall > std::chrono::milliseconds(ms)) {
                return false;
            }
        }
        return true;
    }
    // What the caller has received, without waiting.
    std::string drain()
    {
        std::string got;
        char buf[65536];
        for (;;) {
            pollfd p{pair.callerFd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                break;
            ssize_t k = ::read(pair.callerFd, buf, sizeof buf);
            if (k <= 0)
                break;
            got.append(buf, size_t(k));
        }
        return got;
    }
    // Gives up when the count stalls and returns what it has, so callers check the size. It can
    // also return more than n bytes if they arrive together.
    std::string readAll(size_t n)
    {
        std::string got;
        run([&] { return (got += drain()).size() >= n; }, [&] { return got.size(); });
        return got;
    }
    // Writes 16 bytes each time LSR shows room, until it stays busy for a
    // while (the host takes nothing more); what it wrote.
    std::string fillUntilBusy()
    {
        std::string sent;
        auto busySince = std::chrono::steady_clock::now();
        for (;;) {
            // Bit 5 means the transmit FIFO is empty, so sixteen writes fit without looking again.
            if (inp(0x3FD) & 0x20) {
                for (int i = 0; i < 16; i++) {
                    // The letter follows from the position, byte 26 being 'a' again, so a missing
                    // or swapped byte shows in a comparison.
                    sent += char('a' + sent.size() % 26);
                    outp(0x3F8, uint8_t(sent.back()));
                }
                busySince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - busySince > std::chrono::milliseconds(100)) {
                return sent;
            }
        }
    }
};

TEST_F(SecondDriver, ThrWrittenWithNoRoomIsLostAndCounted)
{
    std::string sent = fillUntilBusy();
    EXPECT_EQ(pc::uartTxLost(1), 0u) << "16 bytes each time bit 5 is set all fit";
    for (int i = 0; i < 64; i++)
        outp(0x3F8, '!');
    uint64_t lost = pc::uartTxLost(1);
    EXPECT_GE(lost, 1u) << "the FIFO holds 16 at most (more only if the host took some meanwhile)";
    EXPECT_LE(lost, 64u);
    // Whatever was not counted as lost must follow the letters: with 60 lost, four exclamation
    // marks are expected.
    std::string want = sent + std::string(64 - lost, '!');
    std::string got = readAll(want.size());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "what had room arrives, in order";
}

std::string g_toSend;
size_t g_sentPos = 0;
// Refills the FIFO at each transmitter-empty interrupt. Once the data runs out it writes nothing,
// so the read of IIR leaves no new cause behind.
void thrIsr()
{
    uint8_t iir = uint8_t(inp(0x3FA));
    if ((iir & 0x0F) == 0x02)
        for (int i = 0; i < 16 && g_sentPos < g_toSend.size(); i++)
            outp(0x3F8, uint8_t(g_toSend[g_sentPos++]));
    outp(0x20, 0x20);
}

TEST_F(SecondDriver, TransmitterEmptyInterruptComesBackWhenRoomReturns)
{
    g_toSend.clear();
    // The pattern repeats every 251 bytes, which does not line up with 16-byte bursts, so a lost
    // or doubled burst shifts the data visibly.
    for (int i = 0; i < 1024 * 1024; i++)
        g_toSend += char(i * 7 % 251);
    g_sentPos = 0;
    setvect(0x0C, thrIsr);
    outp(0x21, inp(0x21) & ~0x10);
    // The transmitter is empty, so enabling its interrupt raises the first one at once; the test
    // itself writes no data byte.
    outp(0x3F9, 0x02); // the interrupt-driven transmitter starts
    // Nobody reads: the transmitter stops for back-pressure.
    EXPECT_FALSE(run([] { return g_sentPos == g_toSend.size(); }, [] { return g_sentPos; }, 200));
    EXPECT_LT(g_sentPos, g_toSend.size());
    // The caller reads: room returns, and so do the interrupts.
    std::string got;
    EXPECT_TRUE(run(
        [&] {
            got += drain();
            return got.size() >= g_toSend.size();
        },
        [&] { return got.size(); }))
        << "stalled after " << got.size() << " bytes";
    EXPECT_TRUE(got == g_toSend);
    outp(0x3F9, 0x00);
}

TEST_F(SecondDriver, LoopbackStaysInsideTheChip)
{
    outp(0x3F9, 0x00);
    EXPECT_EQ(inp(0x3FE) & 0xF0, 0xB0) << "the line: CTS, DSR, carrier";
    outp(0x3FC, 0x1F); // loopback, every output on
    EXPECT_EQ(inp(0x3FE) & 0xF0, 0xF0) << "DTR as DSR, RTS as CTS, OUT1 as RI, OUT2 as DCD";
    send("from the caller");
    outp(0x3F8, 'X');
    ASSERT_TRUE(waitData());
    EXPECT_EQ(inp(0x3F8), 'X');
    bool read = false;
    // Keeps reading LSR long enough for the caller's waiting text to show up, if loopback let it
    // in.
    for (int i = 0; i < 2000; i++)
        read = read || (inp(0x3FD) & 0x01);
    EXPECT_FALSE(read) << "the line is not read in loopback";
    outp(0x3FC, 0x1A); // loopback with RTS and OUT2, as probes use
    // Depends on the reads before it having cleared the change bits. CTS and DCD stay on (0x90),
    // DSR fell (0x02) and RI ended (0x04), which add up to 0x96.
    EXPECT_EQ(inp(0x3FE), 0x96) << "CTS and DCD; DSR changed, RI ended";
    outp(0x3FC, 0x10); // every output off: on the line this would hang up
    // CTS and DCD have now fallen too, leaving only their change bits: 0x01 + 0x08 = 0x09.
    EXPECT_EQ(inp(0x3FE), 0x09);
    outp(0x3FC, 0x0B);
    EXPECT_EQ(inp(0x3FE) & 0xF0, 0xB0) << "the call still stands";
    EXPECT_TRUE(pc::lineConnected(1));
    outp(0x3F8, 'Y');
    EXPECT_EQ(readAll(1), "Y") << "the test byte never went out";
    std::string got;
    EXPECT_TRUE(run(
        [&] {
            while (inp(0x3FD) & 0x01)
                got += char(inp(0x3F8));
            // Fifteen is the length of "from the caller", which waited in the socket during
            // loopback.
            return got.size() >= 15;
        },
        [&] { return got.size(); }));
    EXPECT_EQ(got, "from the caller");
}

TEST_F(SecondDriver, SwitchingTheFifosClearsBoth)
{
    outp(0x3FA, 0x41); // trigger 4
    outp(0x3F9, 0x01);
    send("abcd");
    pollUntil([] { return (inp(0x3FA) & 0x0F) == 0x04; });
    ASSERT_EQ(inp(0x3FA), 0xC4) << "all four in the FIFO";
    outp(0x3FA, 0x00);
    EXPECT_EQ(inp(0x3FD) & 0x01, 0) << "the receive FIFO was cleared";
    send("e");
    ASSERT_TRUE(waitData());
    EXPECT_EQ(inp(0x3F8), 'e');
    outp(0x3F9, 0x00);

    outp(0x3FA, 0x01);
    std::string sent = fillUntilBusy();
    outp(0x3FA, 0x00);
    EXPECT_EQ(inp(0x3FD) & 0x20, 0x20) << "the transmit FIFO was cleared";
    // No letter from fillUntilBusy matches this mark, so its arrival shows that everything sent
    // before it has been received.
    outp(0x3F8, '!');
    std::string got;
    ASSERT_TRUE(run(
        [&] {
            got += drain();
            return !got.empty() && got.back() == '!';
        },
        [&] { return got.size(); }));
    got.pop_back();
    EXPECT_LT(got.size(), sent.size());
    // At most one full FIFO may be missing: of 1600 bytes written, between 1584 and 1599 arrive.
    EXPECT_GE(got.size(), sent.size() - 16);
    EXPECT_TRUE(sent.compare(0, got.size(), got) == 0) << "what had left arrives; the FIFO's bytes do not";
}

TEST(UartIrq, IrqOptionWiresTheSlotToThatLine)
{
    auto pair = testsupport::makeTcpPair();
    pc::pcInit(machine("", "fd:" + std::to_string(pair.doorFd) + ",irq=5"));
    g_hits = 0;
    g_isrBase = 0x2F8;
    // IRQ 5 uses vector 8 + 5 = 0x0D and mask bit 0x20. The second port would normally use IRQ 3,
    // so a hit here proves the option was followed.
    setvect(0x0D, countingIsr);
    outp(0x21, inp(0x21) & ~0x20);
    // OUT2 connects the UART's interrupt output to the controller on a PC, so it must be on before
    // an interrupt can arrive.
    outp(0x2FC, 0x08);
    outp(0x2F9, 0x02);
    inp(0x80);
    EXPECT_EQ(g_hits, 1);
    EXPECT_EQ(g_lastIir & 0x0F, 0x02);
    pc::pcShutdown();
    ::close(pair.callerFd);
}

// The stdio line of a program a BBS host runs on its standard input and
// output: serial_echo echoes and exits 3 when the carrier goes.
struct Child {
    pid_t pid = -1;
    int status = -1;
    // Checks about once a millisecond, and on success has reaped the child and filled in status.
    // False means it was still running or could not be waited for.
    bool wait(int ms)
    {
        for (int i = 0; i < ms; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return true;
            usleep(1000);
        }
        return false;
    }
    // Cleans up when a failed assertion leaves a test early. waitpid returns 0 only for a child
    // still running, so one already reaped by wait is not signalled.
    ~Child()
    {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
};

// The time limit applies to each wait, not to the whole call. End of file, an error or a timeout
// returns what was read so far.
std::string readFor(int fd, size_t n, int ms)
{
    std::string got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            break;
        char buf[256];
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k <= 0)
            break;
        got.append(buf, size_t(k));
    }
    return got;
}

TEST(UartStdio, EndOfInputDropsTheCarrier)
{
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the write end; holding its own copy, it would
    // never see its input end. The copies made on descriptors 0 and 1 do not carry the flag.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string prog = testsupport::binDir() + "/serial_echo";
    char* argv[] = {prog.data(), nullptr};
    // This is the child's whole environment, so no PC_ setting from the test run reaches it.
    std::vector<std::string> env = {"PC_COM1=stdio", "PC_CONSOLE=none"};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    Child child;
    ASSERT_EQ(posix_spawn(&child.pid, prog.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // The explicit length carries the final NUL, which would end a C string. 0xFF is the telnet
    // command byte and must come back unchanged, as telnet is not switched on.
    ASSERT_EQ(::write(in[1], "hello\xFF\0", 7), 7);
    EXPECT_EQ(readFor(out[0], 7, 5000), std::string("hello\xFF\0", 7));
    ::close(in[1]);
    ASSERT_TRUE(child.wait(5000));
    EXPECT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 3);
    ::close(out[0]);
}

TEST(UartStdio, HangUpOfThePtyDropsTheCarrier)
{
    enum How { Signal, MasterClosed, DoorDropsDtr };
    for (How how : {Signal, MasterClosed, DoorDropsDtr}) {
        SCOPED_TRACE(how == Signal ? "SIGHUP" : how == MasterClosed ? "master closed" : "DTR dropped");
        // The child must not keep the master across exec, or closing it here would not hang up the
        // terminal.
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        // ptsname returns a buffer it may reuse, so the name is copied, and before the fork.
        std::string slave = ptsname(master);
        std::string prog = testsupport::binDir() + "/serial_echo";
        Child child;
        child.pid = fork();
        if (child.pid == 0) {
            // Only a session leader without a terminal can gain one by opening it, so this must
            // come before the open.
            setsid();
            int s = ::open(slave.c_str(), O_RDWR); // becomes the controlling terminal
            dup2(s, 0);
            dup2(s, 1);
            // When the door drops DTR, standard error is on the pty as well, and the host sees the
            // close only after every descriptor on it is gone.
            int err = how == DoorDropsDtr ? s : ::open("/dev/null", O_WRONLY);
            dup2(err, 2);
            if (s > 2)
                ::close(s);
            setenv("PC_COM1", "stdio", 1);
            setenv("PC_CONSOLE", "none", 1);
            execl(prog.c_str(), prog.c_str(), (char*)nullptr);
            // Reached only if exec fails; _exit stops the copied test program from carrying on in
            // the child.
            _exit(127);
        }
        // Wait for the program to take the line (the pty goes raw).
        termios t{};
        for (int i = 0; i < 5000; i++) {
            tcgetattr(master, &t);
            if (!(t.c_lflag & ICANON))
                break;
            usleep(1000);
        }
        ASSERT_FALSE(t.c_lflag & ICANON);
        // In a terminal's usual mode, 0x03 would raise SIGINT and 0x11 would be taken as flow
        // control. Waiting for raw mode first lets both arrive as data.
        ASSERT_EQ(::write(master, "\x03\x11x", 3), 3);
        EXPECT_EQ(readFor(master, 3, 5000), "\x03\x11x") << "raw mode: no echo, signals or flow control";
        if (how == Signal)
            kill(child.pid, SIGHUP);
        else if (how == MasterClosed)
            ::close(master);
        else
            ASSERT_EQ(::write(master, "\x1d", 1), 1);
        if (how == DoorDropsDtr) {
            // The host sees its pty closed by the door (standard error too).
            char c;
            pollfd p{master, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1);
            EXPECT_EQ(::read(master, &c, 1), -1);
            // On Linux, reading a master whose other side has been closed everywhere fails with
            // EIO rather than returning end of file.
            EXPECT_EQ(errno, EIO);
        }
        ASSERT_TRUE(child.wait(5000));
        EXPECT_TRUE(WIFEXITED(child.status));
        EXPECT_EQ(WEXITSTATUS(child.status), 3);
        if (how != MasterClosed)
            ::close(master);
    }
}

} // namespace
