// The driver over each real transport: every byte value both ways, telnet and
// utf8 conversions, carrier, hang-up, back-pressure and the hand-over of the
// line to a child.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>

#include "platform/line/serialline.h"
#include "platform/machine/cp437.h"
#include "tests/serial/line_support.h"
#include "tests/support/caller.h"

namespace
{

using namespace linetest;
using namespace std::string_literals;

std::string allBytes()
{
    std::string s;
    for (int i = 0; i < 256; i++)
        s += char(i);
    return s;
}

void sendFromDoor(const std::string& bytes)
{
    for (unsigned char c : bytes)
        ASSERT_EQ(TDCommPutch(c), c);
}

class Line : public ::testing::Test
{
  protected:
    int peer = -1;
    void TearDown() override
    {
        TDCommClose();
        pc::pcShutdown();
        if (peer >= 0)
            ::close(peer);
    }
    void openDoor(const std::string& com1)
    {
        boot(com1);
        TDCommOpen(1);
        TDCommSetPort(38400, 8, 0, 1);
        tx_xon = 0; // every byte value is data here
    }
    void openTcp(const std::string& options = "")
    {
        auto pair = testsupport::makeTcpPair();
        peer = pair.callerFd;
        openDoor("fd:" + std::to_string(pair.doorFd) + options);
    }
    void roundTrip(const std::string& wireIn, const std::string& expectRing, const std::string& doorOut,
                   const std::string& expectWire)
    {
        writePeer(peer, wireIn);
        EXPECT_EQ(readRing(expectRing.size()), expectRing);
        sendFromDoor(doorOut);
        EXPECT_EQ(readPeer(peer, expectWire.size()), expectWire);
    }
};

TEST_F(Line, TcpCarriesEveryByteValueBothWays)
{
    openTcp();
    EXPECT_EQ(TDCommIsCarrier(), 1);
    roundTrip(allBytes(), allBytes(), allBytes(), allBytes());
}

TEST_F(Line, PtyCarriesEveryByteValueBothWays)
{
    Pty pty;
    openDoor("tty:" + pty.slave);
    peer = dup(pty.master);
    EXPECT_EQ(TDCommIsCarrier(), 1);
    roundTrip(allBytes(), allBytes(), allBytes(), allBytes());
}

TEST_F(Line, TheDivisorSetsTheTtysSpeed)
{
    // (A pty keeps 8 bits without parity whatever it is told, so only the
    // speed shows here.)
    Pty pty;
    openDoor("tty:" + pty.slave);
    for (auto [rate, speed] :
         {std::pair{19200, B19200}, {2400, B2400}, {115200, B115200}, {300, B300}, {14400, B9600}}) {
        SCOPED_TRACE(rate);
        TDCommSetPort(rate, 8, 0, 1);
        termios t{};
        ASSERT_EQ(tcgetattr(pty.master, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG)) << "raw";
    }
}

TEST_F(Line, TcpListenAcceptsItsCallerWhenTheDoorOpensThePort)
{
    boot("tcp-listen:127.0.0.1:0");
    int port = pc::lineListenPort(1);
    ASSERT_GT(port, 0);
    EXPECT_FALSE(pc::lineConnected(1));
    peer = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(peer, (sockaddr*)&a, sizeof a), 0); // waits in the backlog
    TDCommOpen(1);
    EXPECT_TRUE(pc::lineConnected(1));
    EXPECT_EQ(TDCommIsCarrier(), 1);
    roundTrip("hi", "hi", "ho", "ho");
}

// tcp connects at start, tcp-listen waits for its caller. A host given by
// name is found as the system's resolver finds it (the door, linked
// statically, asks getent), a numeric one as written; either way the line
// listens or connects on the first address that takes it.
TEST_F(Line, TcpLinesTakeTheirHostAsANumberOrAName)
{
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        int ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(ls, (sockaddr*)&a, sizeof a), 0);
        listen(ls, 1);
        getsockname(ls, (sockaddr*)&a, &len);
        openDoor(std::string("tcp:") + host + ":" + std::to_string(ntohs(a.sin_port)));
        peer = accept(ls, nullptr, nullptr);
        ::close(ls);
        ASSERT_GE(peer, 0);
        roundTrip(allBytes(), allBytes(), allBytes(), allBytes());
        ::close(peer);
        peer = -1;
        pc::pcShutdown();

        // tcp-listen: the caller reaches it by the same name.
        boot(std::string("tcp-listen:") + host + ":0");
        int port = pc::lineListenPort(1);
        ASSERT_GT(port, 0);
        addrinfo hints{}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        ASSERT_EQ(getaddrinfo(host, std::to_string(port).c_str(), &hints, &res), 0);
        for (addrinfo* r = res; r && peer < 0; r = r->ai_next) {
            peer = socket(r->ai_family, SOCK_STREAM, 0);
            if (connect(peer, r->ai_addr, r->ai_addrlen) != 0) {
                ::close(peer);
                peer = -1;
            }
        }
        freeaddrinfo(res);
        ASSERT_GE(peer, 0);
        TDCommOpen(1);
        EXPECT_TRUE(pc::lineConnected(1));
        roundTrip("hi", "hi", "ho", "ho");
        ::close(peer);
        peer = -1;
        pc::pcShutdown();
    }
}

TEST_F(Line, CarrierDropsWhenTheCallerHangsUpAfterItsLastBytes)
{
    openTcp();
    writePeer(peer, "bye");
    ::close(peer);
    peer = -1;
    // What the caller sent before hanging up still arrives.
    EXPECT_EQ(readRing(3), "bye");
    EXPECT_TRUE(pump([] { return TDCommIsCarrier() == 0; }));
    EXPECT_FALSE(pc::lineConnected(1));
    // Output to a line without carrier is lost, never a stall.
    EXPECT_EQ(TDCommPutch('x'), 'x');
}

TEST_F(Line, CarrierDropsWhenThePtyMasterCloses)
{
    Pty pty;
    openDoor("tty:" + pty.slave);
    pty.close();
    EXPECT_TRUE(pump([] { return TDCommIsCarrier() == 0; }));
}

TEST_F(Line, DroppingDtrHangsUpASocket)
{
    openTcp();
    sendFromDoor("last words");
    TDCommSetDTR(0);
    EXPECT_EQ(TDCommIsCarrier(), 0);
    // The caller gets what was sent before the hang-up, then the end.
    EXPECT_EQ(readPeer(peer, 100, 2000), "last words");
}

TEST_F(Line, TelnetNegotiatesStripsCommandsAndDoublesIac)
{
    openTcp(",telnet");
    const std::string IAC = "\xFF";
    // Offered at open: WILL BINARY, DO BINARY, WILL ECHO, WILL SGA.
    EXPECT_EQ(readPeer(peer, 12), "\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x01\xFF\xFB\x03"s);
    std::string in = "A" + IAC + IAC + "B" + IAC + "\xF1" + "C"  // doubled 0xFF, NOP
                     + IAC + "\xFD\x01"                          // DO ECHO: as offered, no answer
                     + IAC + "\xFD\x06"                          // DO TIMING-MARK: refused
                     + IAC + "\xFA\x18\x01" + IAC + "\xF0" + "D" // a subnegotiation
                     + "\r" + std::string(1, '\0') + "E\r\nF";   // CR NUL is CR
    writePeer(peer, in);
    EXPECT_EQ(readRing(10), "A\xFF"
                            "BCD\rE\r\nF");
    EXPECT_EQ(readPeer(peer, 3), "\xFF\xFC\x06");
    sendFromDoor("x\xFFy");
    EXPECT_EQ(readPeer(peer, 4), "x\xFF\xFFy");
}

TEST_F(Line, TelnetCarriesEveryByteValueBothWays)
{
    openTcp(",telnet");
    readPeer(peer, 12);
    std::string wire;
    for (char c : allBytes()) {
        wire += c;
        if (c == '\xFF')
            wire += c;
    }
    roundTrip(wire, allBytes(), allBytes(), wire);
}

TEST_F(Line, TelnetCommandSplitAcrossPacketsIsStillStripped)
{
    openTcp(",telnet");
    readPeer(peer, 12);
    writePeer(peer, "a\xFF");
    EXPECT_EQ(readRing(1), "a");
    writePeer(peer, "\xFF"
                    "b\xFF\xFB");
    EXPECT_EQ(readRing(2), "\xFF"
                           "b");
    writePeer(peer, "\x18" // WILL TERMINAL-TYPE: refused
                    "c");
    EXPECT_EQ(readRing(1), "c");
    EXPECT_EQ(readPeer(peer, 3), "\xFF\xFE\x18");
}

TEST_F(Line, Utf8SpeaksUnicodeToTheCallerAndCodePage437ToTheDoor)
{
    openTcp(",utf8");
    // Output: upper half as Unicode; controls and escape sequences unchanged.
    sendFromDoor("\x1b[1m\xC9\xCD\xBB\r\n\xB0\x01\x7F");
    const std::string shown = "\x1b[1m╔═╗\r\n░\x01\x7F";
    EXPECT_EQ(readPeer(peer, shown.size()), shown);
    // Input: characters of the code page become its bytes; others "?". A
    // glyph of a control byte (☺ is 0x01 on screen) must not become one.
    writePeer(peer, "é€☺x\xC3");
    EXPECT_EQ(readRing(4), "\x82??x");
    writePeer(peer, "\xA9"
                    "\xFF"
                    "\xE2\x95"
                    "y");
    EXPECT_EQ(readRing(4), "\x82??y") << "a character split across packets, a stray byte, a cut sequence";
}

TEST_F(Line, Utf8ClearHomesTheCursorAsBbsTerminalsDo)
{
    openTcp(",utf8");
    sendFromDoor("x\x1b[2J\x1b[2K\x1b\x1b[2Jy");
    const std::string shown = "x\x1b[2J\x1b[H\x1b[2K\x1b\x1b[2J\x1b[Hy";
    EXPECT_EQ(readPeer(peer, shown.size()), shown);
}

TEST_F(Line, Utf8RoundTripOfTheUpperHalf)
{
    openTcp(",utf8,telnet");
    readPeer(peer, 12);
    std::string upper = allBytes().substr(0x80), wire;
    for (unsigned char c : upper) {
        char u[4];
        wire.append(u, size_t(pc::utf8Encode(pc::cp437ToUnicode[c], u)));
    }
    sendFromDoor(upper);
    EXPECT_EQ(readPeer(peer, wire.size()), wire);
    writePeer(peer, wire);
    EXPECT_EQ(readRing(128), upper);
}

TEST_F(Line, AFullSocketIsABusyTransmitterAndNothingIsLost)
{
    auto pair = testsupport::makeTcpPair();
    int small = 4096;
    setsockopt(pair.doorFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    peer = pair.callerFd;
    openDoor("fd:" + std::to_string(pair.doorFd));
    // Write straight to THR while the transmitter says it is empty.
    std::string sent;
    for (int i = 0; i < 8 << 20 && (inp(0x3FD) & 0x20); i++) {
        sent += char(i * 13 % 256);
        outp(0x3F8, sent.back());
    }
    ASSERT_LT(sent.size(), size_t(8 << 20)) << "the transmitter never got busy";
    EXPECT_EQ(inp(0x3FD) & 0x60, 0x00);
    std::string got = readPeer(peer, sent.size(), 10000);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_TRUE(pump([] { return (inp(0x3FD) & 0x60) == 0x60; }));
}

TEST_F(Line, OutputLeavesBeforeTheProgramWaits)
{
    openTcp();
    sendFromDoor("prompt: ");
    delay(1); // a wait flushes
    EXPECT_EQ(drainPeer(peer), "prompt: ");
}

// The driver's usual byte is answered by the bus itself, with no call to the
// UART until THR, yet counts as every access it makes: as many platform calls
// as on the recording bus (where each access reaches the device), and its MSR
// and LSR reads as polls, so that the one that makes the eighth in a row
// sends what was written before it.
TEST_F(Line, TheUsualByteCountsAsEveryAccessItMakes)
{
    openTcp();
    for (bool recorded : {false, true}) {
        for (int before = 0; before < pc::IDLE_POLLS_FLUSH; before++) {
            SCOPED_TRACE((recorded ? "recorded, " : "") + std::to_string(before) + " polls before");
            sendFromDoor("ab");
            pc::noteActivity();
            for (int i = 0; i < before; i++)
                pc::notePoll();
            pc::serviceCountdown = 40;
            if (recorded)
                pc::busRecordStart();
            ASSERT_EQ(TDCommPutch('x'), 'x');
            if (recorded) {
                EXPECT_EQ(pc::busRecordStop().size(), 5u);
            }
            // MCR read and written, MSR, LSR, THR, interrupts back on
            EXPECT_EQ(pc::serviceCountdown, 40 - 6);
            pollfd p{peer, POLLIN, 0};
            bool flushed = poll(&p, 1, before >= 6 ? 5000 : 50) > 0;
            EXPECT_EQ(flushed, before >= 6) << "MSR and LSR are polls 7 and 8 from 6 before";
            EXPECT_EQ(readPeer(peer, 3), "abx");
        }
    }
}

// A byte the bus puts into the line itself (THR's sink) leaves LSR as the
// register's own write does: the line has a byte to send (bit 6 off) until
// it has gone, however often LSR was read empty before.
TEST_F(Line, LsrShowsEveryByteTheBusPutsIntoTheLine)
{
    openTcp(",telnet");
    readPeer(peer, 12); // the telnet offer
    for (bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "recorded" : "on the bus");
        delay(1); // sends what waits
        pc::serviceCountdown = 200;
        pc::noteActivity();
        if (recorded)
            pc::busRecordStart();
        EXPECT_EQ(inp(0x3FD) & 0x60, 0x60);
        EXPECT_EQ(inp(0x3FD) & 0x60, 0x60);
        outp(0x3F8, 'x');
        EXPECT_EQ(inp(0x3FD) & 0x60, 0x20);
        EXPECT_EQ(TDCommPutch(0xFF), 0xFF); // doubled by the line, not put as it is
        EXPECT_EQ(TDCommPutch('y'), 'y');
        EXPECT_EQ(inp(0x3FD) & 0x60, 0x20);
        if (recorded)
            pc::busRecordStop();
        delay(1);
        EXPECT_EQ(inp(0x3FD) & 0x60, 0x60);
        EXPECT_EQ(readPeer(peer, 4), "x\xFF\xFFy");
    }
}

// LSR and MSR answered by the bus stay answered through a device pass that
// changes nothing they show, and show what a pass changed at the next read:
// the line's buffer sent (bit 6), a byte received (bit 0), the caller gone
// (MSR bit 7).
TEST_F(Line, ADevicePassShowsInLsrAndMsrWhatItChanged)
{
    openTcp();
    auto lsr = [] { return inp(0x3FD) & 0x61; };
    auto msr = [] { return inp(0x3FE) & 0xB0; };
    pc::serviceDevices();
    EXPECT_EQ(lsr(), 0x60);
    EXPECT_EQ(msr(), 0xB0);
    pc::serviceDevices(); // nothing changed
    EXPECT_EQ(lsr(), 0x60);
    EXPECT_EQ(msr(), 0xB0);

    sendFromDoor("x");
    EXPECT_EQ(lsr(), 0x20) << "a byte waits in the line";
    EXPECT_EQ(lsr(), 0x20);
    pc::serviceDevices();
    EXPECT_EQ(lsr(), 0x60) << "and was sent";
    EXPECT_EQ(readPeer(peer, 1), "x");

    writePeer(peer, "k");
    pollfd p{pc::lineInputFd(1), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    disable(); // the byte stays in the FIFO
    pc::serviceDevices();
    EXPECT_EQ(lsr(), 0x61) << "a byte received";
    enable();
    EXPECT_EQ(readRing(1), "k");
    EXPECT_EQ(lsr(), 0x60);

    ::close(peer);
    peer = -1;
    pollfd q{pc::lineInputFd(1), POLLIN, 0};
    ASSERT_EQ(poll(&q, 1, 5000), 1);
    pc::serviceDevices();
    EXPECT_EQ(msr() & 0x80, 0) << "the caller is gone";
}

TEST_F(Line, SuspendedLineBelongsToTheChildUntilResumed)
{
    openTcp();
    sendFromDoor("before");
    ASSERT_TRUE(pc::lineConnected(1));
    EXPECT_FALSE(pc::lineNeedsRelay(1));
    pc::lineSuspend(1);
    EXPECT_EQ(drainPeer(peer), "before") << "door output goes first";
    int fd = pc::lineInputFd(1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pc::lineOutputFd(1), fd);
    writePeer(peer, "for the child");
    EXPECT_FALSE(pump([] { return TDCommKeyPressed() == 1; }, 200));
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf); // blocking, as a child reads
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "for the child");
    EXPECT_EQ(::write(fd, "from child", 10), 10);
    EXPECT_EQ(readPeer(peer, 10), "from child");
    sendFromDoor("held");
    pc::lineResume(1);
    EXPECT_EQ(readPeer(peer, 4), "held");
    writePeer(peer, "back");
    EXPECT_EQ(readRing(4), "back");
}

TEST_F(Line, TelnetRelayKeepsTheLinesNegotiationState)
{
    openTcp(",telnet");
    readPeer(peer, 12);
    EXPECT_TRUE(pc::lineNeedsRelay(1));
    pc::lineSuspend(1);
    const uint8_t in[] = {'z', 0xFF, 0xFF, 0xFF, 0xFD, 0x06, 'y'};
    uint8_t out[16];
    std::string replies;
    size_t n = pc::lineRelayDecode(1, in, sizeof in, out, replies);
    EXPECT_EQ(std::string((char*)out, n), "z\xFFy");
    EXPECT_EQ(replies, "\xFF\xFC\x06");
    const uint8_t data[] = {0xFF, 'a'};
    uint8_t wire[4];
    EXPECT_EQ(pc::lineRelayEncode(1, data, 2, wire), 3u);
    pc::lineResume(1);
}

} // namespace
