// The receive ring, XON/XOFF and the interrupt wiring, with bytes from a real
// loopback TCP caller handed to the machine as PC_COM1=fd:N.
#include <netinet/in.h>
#include <sys/socket.h>

#include <ostream>

#include "platform/machine/pic.h"
#include "tests/serial/line_support.h"
#include "tests/support/caller.h"

namespace
{

using namespace linetest;

class Ring : public ::testing::Test
{
  protected:
    int peer = -1, doorFd = -1;
    void SetUp() override { open(""); }
    void open(const std::string& options, int port = 1)
    {
        auto pair = testsupport::makeTcpPair();
        peer = pair.callerFd;
        doorFd = pair.doorFd;
        boot("fd:" + std::to_string(doorFd) + options);
        TDCommOpen(port);
        TDCommSetPort(38400, 8, 0, 1);
    }
    void TearDown() override
    {
        pc::setIdleHook(nullptr);
        TDCommClose();
        pc::pcShutdown(); // closes the door's end
        if (peer >= 0)
            ::close(peer);
    }
    // Waits until the kernel and the UART hold nothing more for the driver.
    void settle()
    {
        pump([&] {
            int queued = 0;
            ioctl(doorFd, FIONREAD, &queued);
            return queued == 0 && !(inp(base + 5) & 0x01);
        });
    }
};

TEST_F(Ring, EmptyRingGivesMinusOneAndNoKey)
{
    EXPECT_EQ(TDCommKeyPressed(), 0);
    EXPECT_EQ(TDCommGetch(), -1);
    writePeer(peer, "x");
    EXPECT_TRUE(pump([] { return TDCommKeyPressed() == 1; }));
    EXPECT_EQ(TDCommGetch(), 'x');
    EXPECT_EQ(TDCommGetch(), -1);
}

TEST_F(Ring, ReadingContinuesInOrderAcrossTheWrap)
{
    sibuff = 1020;
    eibuff = 1020;
    writePeer(peer, "abcdefghij");
    EXPECT_EQ(readRing(10), "abcdefghij");
    EXPECT_EQ(eibuff, 6);
    EXPECT_EQ(sibuff, 6);
}

TEST_F(Ring, KeyPressedAloneLetsBytesIn)
{
    // A loop on the ring alone, as a door waiting for a key might write it.
    writePeer(peer, "k");
    int64_t end = realMs() + 5000;
    while (!TDCommKeyPressed() && realMs() < end) {
    }
    EXPECT_EQ(TDCommGetch(), 'k');
}

TEST_F(Ring, XonAndXoffAreNeverStored)
{
    writePeer(peer, "a\x13"
                    "b\x11"
                    "c\x13\x13"
                    "d");
    EXPECT_EQ(readRing(4), "abcd");
    settle();
    EXPECT_EQ(ringCount(), 0);
    EXPECT_EQ(tx_xonoff, 0) << "the last byte, an ordinary one, ended the pause";
    writePeer(peer, "\x13");
    EXPECT_TRUE(pump([] { return tx_xonoff == 1; }));
    EXPECT_EQ(ringCount(), 0);
}

TEST_F(Ring, WithXonXoffOffTheyAreOrdinaryBytes)
{
    tx_xon = 0;
    writePeer(peer, "\x11\x13");
    EXPECT_EQ(readRing(2), "\x11\x13");
    EXPECT_EQ(tx_xonoff, 0);
}

// What ends an XOFF pause: the test's caller acts at the first idle wait of
// the paused TDCommPutch.
struct Resume {
    const char* name;
    const char* send; // nullptr: the caller hangs up
    bool delivered;   // the byte reaches the caller
};

std::ostream& operator<<(std::ostream& o, const Resume& r)
{
    return o << r.name;
}

class XoffPause : public Ring, public ::testing::WithParamInterface<Resume>
{
};

TEST_P(XoffPause, OutputWaitsUntilItEnds)
{
    const Resume& r = GetParam();
    writePeer(peer, "\x13");
    ASSERT_TRUE(pump([] { return tx_xonoff == 1; }));
    int hooks = 0;
    std::string beforeResume = "unset";
    pc::setIdleHook([&] {
        if (hooks++ > 0)
            return;
        beforeResume = drainPeer(peer);
        if (r.send) {
            writePeer(peer, r.send);
        } else {
            ::close(peer);
            peer = -1;
        }
    });
    EXPECT_EQ(TDCommPutch('A'), 'A');
    EXPECT_GE(hooks, 1) << "TDCommPutch did not wait";
    EXPECT_EQ(beforeResume, "") << "nothing was sent during the pause";
    pc::setIdleHook(nullptr);
    if (r.delivered) {
        EXPECT_EQ(tx_xonoff, 0);
        EXPECT_EQ(readPeer(peer, 1), "A");
    } else {
        EXPECT_EQ(TDCommIsCarrier(), 0);
        EXPECT_EQ(tx_xonoff, 1) << "only the interrupt routine clears the pause";
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, XoffPause,
                         ::testing::Values(Resume{"Xon", "\x11", true}, Resume{"AnyOtherByte", "z", true},
                                           Resume{"CarrierLoss", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a limit set from above, a pause that outlasts it gives the byte up
// and says so; the line stays as it was.
TEST_F(Ring, XoffPausePastItsLimitGivesTheByteUp)
{
    writePeer(peer, "\x13");
    ASSERT_TRUE(pump([] { return tx_xonoff == 1; }));
    tx_xofflimit = 182; // 10 s
    int64_t t0 = machineMs();
    EXPECT_EQ(TDCommPutch('A'), 0);
    double seconds = double(machineMs() - t0) / 1000;
    EXPECT_GT(seconds, 9.9);
    EXPECT_LT(seconds, 10.2);
    EXPECT_EQ(tx_gaveup, 1);
    EXPECT_EQ(tx_xonoff, 1);
    EXPECT_EQ(TDCommIsCarrier(), 1);
    writePeer(peer, "\x11");
    ASSERT_TRUE(pump([] { return tx_xonoff == 0; }));
    EXPECT_EQ(TDCommPutch('B'), 'B');
    EXPECT_EQ(readPeer(peer, 1), "B") << "the given-up byte was never sent";
    EXPECT_EQ(tx_gaveup, 1) << "the driver never clears it";
}

TEST_F(Ring, TheOrdinaryByteThatEndsAnXoffPauseIsStored)
{
    writePeer(peer, "\x13");
    ASSERT_TRUE(pump([] { return tx_xonoff == 1; }));
    writePeer(peer, "z");
    EXPECT_EQ(readRing(1), "z");
    EXPECT_EQ(tx_xonoff, 0);
}

TEST_F(Ring, OverflowKeepsTheOldest1023Bytes)
{
    tx_xon = 0;
    std::string sent;
    for (int i = 0; i < 1100; i++)
        sent += char(i * 7 % 256);
    writePeer(peer, sent);
    settle();
    EXPECT_EQ(ringCount(), 1023);
    EXPECT_EQ(ringText(), sent.substr(0, 1023));
    // The ring is usable again afterwards, and what was dropped stays dropped.
    writePeer(peer, "next");
    EXPECT_EQ(readRing(4), "next");
    EXPECT_EQ(TDCommGetch(), -1);
}

TEST_F(Ring, ABurstLargerThanTheRingArrivesWhole)
{
    // Nothing is lost between the kernel and the ring while the door reads.
    tx_xon = 0;
    std::string sent;
    for (int i = 0; i < 20000; i++)
        sent += char(i * 31 % 256);
    writePeer(peer, sent);
    EXPECT_EQ(readRing(sent.size(), 20000), sent);
}

class Wiring : public Ring
{
  protected:
    void SetUp() override {}
};

TEST_F(Wiring, SlaveIrqEndsWithEoiToBothControllers)
{
    auto pair = testsupport::makeTcpPair();
    peer = pair.callerFd;
    doorFd = pair.doorFd;
    boot("fd:" + std::to_string(doorFd) + ",irq=10");
    TDNonStandardIRQ = 10;
    TDCommOpen(1);
    writePeer(peer, "q");
    pc::busRecordStart();
    bool got = pump([] { return TDCommKeyPressed() == 1; });
    auto log = pc::busRecordStop();
    ASSERT_TRUE(got);
    EXPECT_EQ(TDCommGetch(), 'q');
    // The handler: IIR, RBR, LSR, then the two end-of-interrupt writes.
    size_t i = 0;
    while (i < log.size() && !(log[i].port == 0x3FA && !log[i].write && (log[i].value & 7) == 4))
        i++;
    ASSERT_LT(i + 4, log.size());
    EXPECT_EQ(log[i + 1], (pc::PortAccess{0x3F8, 'q', false}));
    EXPECT_EQ(log[i + 2].port, 0x3FD);
    EXPECT_EQ(log[i + 3], (pc::PortAccess{0xA0, 0x20, true}));
    EXPECT_EQ(log[i + 4], (pc::PortAccess{0x20, 0x20, true}));
}

TEST_F(Wiring, ADoorToldAnotherIrqHearsNothingFromAStandardSlot)
{
    auto pair = testsupport::makeTcpPair();
    peer = pair.callerFd;
    doorFd = pair.doorFd;
    boot("fd:" + std::to_string(doorFd)); // wired to IRQ 4
    TDNonStandardIRQ = 5;
    TDCommOpen(1);
    writePeer(peer, "q");
    EXPECT_FALSE(pump([] { return TDCommKeyPressed() == 1; }, 300));
    EXPECT_EQ(inp(0x3FD) & 0x01, 0x01) << "the byte waits in the UART";
}

TEST_F(Wiring, NoInterruptReachesThePicWhileOut2IsOff)
{
    auto pair = testsupport::makeTcpPair();
    peer = pair.callerFd;
    doorFd = pair.doorFd;
    boot("fd:" + std::to_string(doorFd));
    TDCommOpen(1);
    outp(0x3FC, 0x03); // OUT2 off
    writePeer(peer, "q");
    EXPECT_FALSE(pump([] { return TDCommKeyPressed() == 1; }, 300));
    outp(0x3FC, 0x0B);
    EXPECT_TRUE(pump([] { return TDCommKeyPressed() == 1; }));
}

} // namespace
