// The driver's register accesses, access by access, on the recording bus.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/machine/pic.h"
#include "tests/serial/line_support.h"

namespace
{

using linetest::boot;

// An expected access: a read (any value) or a write of `value`.
struct Acc {
    uint16_t port;
    bool write;
    // An int rather than a byte, so that -1 cannot be confused with a written 0xFF.
    int value; // -1: a read, value not checked
};
Acc R(uint16_t p)
{
    return {p, false, -1};
}
Acc W(uint16_t p, int v)
{
    return {p, true, v};
}

void expectAccesses(const std::vector<pc::PortAccess>& got, const std::vector<Acc>& want)
{
    // Fatal, because the loop indexes got by the length of want and would run past a shorter log.
    ASSERT_EQ(got.size(), want.size()) << "number of accesses";
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("access " + std::to_string(i));
        EXPECT_EQ(got[i].port, want[i].port);
        EXPECT_EQ(got[i].write, want[i].write);
        if (want[i].write) {
            EXPECT_EQ(got[i].value, want[i].value);
        }
    }
}

// Only what f does is logged, so set-up accesses made before the call stay out of the expected
// list.
template <class F> std::vector<pc::PortAccess> record(F f)
{
    pc::busRecordStart();
    f();
    return pc::busRecordStop();
}

// vector and mask follow from the IRQ: 0 to 7 sit at 0x08 up on the controller at 0x20, 8 to 15 at
// 0x70 up on the one at 0xA0. IRQ 10 is therefore vector 0x72 and mask bit 1 << 2 = 0x04.
struct OpenCase {
    int port;
    int16_t nonStandardIrq;
    uint16_t base;
    int vector;
    uint16_t pic;
    uint8_t mask;
};

// Lets googletest print a failing parameter readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& o, const OpenCase& c)
{
    return o << "port " << c.port << " irq " << c.nonStandardIrq;
}

class CommOpen : public ::testing::TestWithParam<OpenCase>
{
};

TEST_P(CommOpen, HooksTheVectorAndUnmasksTheIrqInOrder)
{
    const OpenCase& c = GetParam();
    boot();
    TDNonStandardIRQ = c.nonStandardIrq;
    isr_t before = getvect(c.vector);
    // Read before the open, since the expected mask write is this value with just the port's own
    // bit cleared.
    uint8_t masterMask = pc::picMask(false), slaveMask = pc::picMask(true);
    uint8_t picMaskBefore = c.pic == 0x20 ? masterMask : slaveMask;

    auto log = record([&] { TDCommOpen(c.port); });

    // Three reads come first: receive buffer, interrupt identification and modem control. 0x0B
    // then raises DTR, RTS and OUT2, 0x01 enables the receive interrupt, the controller is
    // unmasked, and 0xC1 turns the FIFO on with a trigger level of 14.
    expectAccesses(log, {R(c.base), R(c.base + 2), R(c.base + 4), W(c.base + 4, 0x0B), W(c.base + 1, 0x01),
                         R(c.pic + 1), W(c.pic + 1, picMaskBefore & ~c.mask), W(c.base + 2, 0xC1)});
    EXPECT_EQ(port_open, 1);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(irq, c.vector);
    EXPECT_EQ(pic_address, c.pic);
    EXPECT_EQ(pic_mask, c.mask);
    EXPECT_EQ(ATIRQ, c.pic == 0xA0);
    EXPECT_EQ(getvect(c.vector), &handler);
    EXPECT_EQ(oldvect, before);
    // Only the serving controller's mask changes; the cascade stays as it was.
    if (c.pic == 0xA0) {
        EXPECT_EQ(pc::picMask(false), masterMask);
    } else {
        EXPECT_EQ(pc::picMask(true), slaveMask);
    }
    TDCommClose();
}

// A nonStandardIrq of 0 selects the port's usual line, shared by ports 1 and 3 and by 2 and 4. The
// last three rows override it, two of them with lines on the second controller.
INSTANTIATE_TEST_SUITE_P(
    Ports, CommOpen,
    ::testing::Values(OpenCase{1, 0, 0x3F8, 0x0C, 0x20, 0x10}, OpenCase{2, 0, 0x2F8, 0x0B, 0x20, 0x08},
                      OpenCase{3, 0, 0x3E8, 0x0C, 0x20, 0x10}, OpenCase{4, 0, 0x2E8, 0x0B, 0x20, 0x08},
                      OpenCase{2, 5, 0x2F8, 0x0D, 0x20, 0x20}, OpenCase{1, 10, 0x3F8, 0x72, 0xA0, 0x04},
                      OpenCase{4, 15, 0x2E8, 0x77, 0xA0, 0x80}));

TEST(CommOpenClose, PortsOutsideOneToFourAndASecondOpenDoNothing)
{
    boot();
    for (int port : {0, 5, -1}) {
        auto log = record([&] {
            TDCommOpen(port);
            TDCommSetPort(19200, 8, 0, 1);
        });
        EXPECT_TRUE(log.empty()) << "port " << port;
        EXPECT_EQ(port_open, 0);
    }
    TDCommOpen(1);
    // The second open must not move base to port 2, or the close would work on the wrong
    // registers.
    auto log = record([] { TDCommOpen(2); });
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(base, 0x3F8);
    TDCommClose();
}

TEST(CommOpenClose, CloseUndoesOpenLeavesDtrUpAndASecondCloseDoesNothing)
{
    boot();
    isr_t before = getvect(0x0C);
    TDCommOpen(1);
    auto log = record([] { TDCommClose(); });
    // FIFO off, IRQ masked (0xA8 | 0x10 = 0xB8), UART interrupts off, then modem control in two
    // steps: 0x0B loses OUT2 to give 0x03, then RTS to give 0x01, which leaves DTR.
    expectAccesses(log, {W(0x3FA, 0x00), R(0x21), W(0x21, 0xB8), W(0x3F9, 0x00), R(0x3FC), W(0x3FC, 0x03),
                         R(0x3FC), W(0x3FC, 0x01)});
    EXPECT_EQ(port_open, 0);
    EXPECT_EQ(getvect(0x0C), before);
    EXPECT_EQ(inp(0x3FC) & 0x01, 0x01) << "DTR stays up";
    log = record([] { TDCommClose(); });
    EXPECT_TRUE(log.empty());
}

TEST(CommOpenClose, SlaveIrqIsMaskedAgainOnClose)
{
    boot();
    TDNonStandardIRQ = 10;
    TDCommOpen(1);
    auto log = record([] { TDCommClose(); });
    // The open cleared bit 0x04 to give 0xFB, and the close sets it again for 0xFF. The first
    // controller's mask at 0x21 is not touched.
    expectAccesses(log, {W(0x3FA, 0x00), R(0xA1), W(0xA1, 0xFF), W(0x3F9, 0x00), R(0x3FC), W(0x3FC, 0x03),
                         R(0x3FC), W(0x3FC, 0x01)});
}

struct RateCase {
    int32_t rate;
    uint8_t dll, dlm;
};

TEST(CommRate, DivisorGoesThroughTheLatchAndLcrIsRestored)
{
    boot();
    TDCommOpen(1);
    TDCommSetDataFormat(7, 1, 1); // LCR 0x1A, so that "restored" means something
    // The divisor is 115200 / rate, split into low and high byte: 300 gives 384 = 0x180, so 0x80
    // and 0x01.
    for (RateCase c : {RateCase{19200, 0x06, 0x00}, RateCase{2400, 48, 0}, RateCase{300, 0x80, 0x01},
                       RateCase{38400, 3, 0}, RateCase{115200, 1, 0}}) {
        SCOPED_TRACE(c.rate);
        auto log = record([&] { TDCommSetBaudRate(c.rate); });
        // Bit 0x80 of the LCR turns the first two registers into the divisor latch, hence 0x1A |
        // 0x80 = 0x9A. Until it is cleared again, data and interrupt-enable accesses would hit the
        // latch.
        expectAccesses(log, {R(0x3FB), W(0x3FB, 0x9A), W(0x3F8, c.dll), W(0x3F9, c.dlm), W(0x3FB, 0x1A)});
        EXPECT_EQ(inp(0x3FB), 0x1A);
    }
    auto log = record([] { TDCommSetBaudRate(0); });
    EXPECT_TRUE(log.empty()) << "rate 0 leaves the port alone";
    TDCommClose();
}

TEST(CommFormat, LcrByteForEachFormatAndNothingForBadArguments)
{
    struct Case {
        int data, parity, stop;
        int lcr; // -1: nothing written
    };
    // The LCR byte is data - 5, plus 0x04 for two stop bits, plus 0x18 for parity 1 (even) or 0x08
    // for parity 2 (odd): 7,2,2 gives 2 + 4 + 8 = 0x0E.
    const Case cases[] = {{8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {7, 2, 2, 0x0E}, {5, 0, 2, 0x04},
                          {6, 2, 1, 0x09}, {9, 0, 1, -1},   {4, 0, 1, -1},   {8, 3, 1, -1},
                          {8, -1, 1, -1},  {8, 0, 0, -1},   {8, 0, 3, -1}};
    boot();
    TDCommOpen(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.data) + "," + std::to_string(c.parity) + "," + std::to_string(c.stop));
        auto log = record([&] { TDCommSetDataFormat(c.data, c.parity, c.stop); });
        if (c.lcr < 0) {
            EXPECT_TRUE(log.empty());
        } else {
            expectAccesses(log, {W(0x3FB, c.lcr)});
        }
    }
    TDCommClose();
}

TEST(CommSetPort, RateThenFormatOnlyWhileOpen)
{
    boot();
    auto log = record([] { TDCommSetPort(2400, 8, 0, 1); });
    EXPECT_TRUE(log.empty());
    TDCommOpen(2);
    log = record([] { TDCommSetPort(2400, 8, 0, 1); });
    // The rate step puts back the LCR it found, here 0x00, and only then does the format step
    // write 0x03.
    expectAccesses(log,
                   {R(0x2FB), W(0x2FB, 0x80), W(0x2F8, 48), W(0x2F9, 0), W(0x2FB, 0x00), W(0x2FB, 0x03)});
    TDCommClose();
}

TEST(CommFifo, LevelsGiveTheirFcrByte)
{
    boot();
    // Set by hand with no open: the FIFO call needs only the base address.
    base = 0x3F8;
    // The top two bits choose the trigger level and bit 0 enables the FIFO; a level other than 1,
    // 4, 8 or 14 writes 0, which turns it off.
    for (auto [level, fcr] :
         {std::pair{1, 0x01}, {4, 0x41}, {8, 0x81}, {14, 0xC1}, {0, 0x00}, {2, 0x00}, {16, 0}}) {
        // The init-capture is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        auto log = record([&, level = level] { TDCommSetFIFO(level); });
        expectAccesses(log, {W(0x3FA, fcr)});
    }
}

TEST(CommDtr, SetDtrChangesBitZeroOnly)
{
    boot();
    TDCommOpen(1);
    auto log = record([] { TDCommSetDTR(0); });
    // RTS and OUT2 stay set in 0x0A, so dropping DTR does not cut off the receive interrupt.
    expectAccesses(log, {R(0x3FC), W(0x3FC, 0x0A)});
    log = record([] { TDCommSetDTR(1); });
    expectAccesses(log, {R(0x3FC), W(0x3FC, 0x0B)});
    TDCommClose();
}

TEST(CommPutch, OneByteIsMcrCtsLshThenThrWithInterruptsOff)
{
    boot();
    TDCommOpen(1);
    // Each status register is read just once because the line is ready at the first look; a wait
    // would add more reads to the log.
    auto log = record([] { EXPECT_EQ(TDCommPutch(0x141), 0x141); });
    // Only the low 8 bits go out; the result is the argument as passed.
    expectAccesses(log, {R(0x3FC), W(0x3FC, 0x0B), R(0x3FE), R(0x3FD), W(0x3F8, 0x41)});
    TDCommClose();
}

} // namespace

namespace
{

// One register of a UART worked by hand: what the bus answers for it
// without a call (quiet, holds, a sink), and the accesses that reach it.
struct Reg : pc::PortDevice {
    uint8_t value = 0;
    int reads = 0;
    std::string written;
    uint8_t in(uint16_t) override
    {
        reads++;
        return value;
    }
    void out(uint16_t, uint8_t v) override { written += char(v); }
};

// COM1's registers each a device of its own, as the usual byte finds them:
// MCR holding DTR, RTS and OUT2, MSR (CTS, DSR, DCD) and LSR (THR empty)
// quiet.
struct HandRegisters {
    Reg thr, mcr, lsr, msr;
    HandRegisters()
    {
        mcr.holds = true;
        mcr.answer = mcr.value = 0x0B;
        mcr.holdMask = 0x1F;
        msr.quiet = true;
        msr.answer = msr.value = 0xB0;
        lsr.quiet = true;
        lsr.answer = lsr.value = 0x60;
        pc::busAttach(0x3F8, 0x3F8, &thr);
        pc::busAttach(0x3FC, 0x3FC, &mcr);
        pc::busAttach(0x3FD, 0x3FD, &lsr);
        pc::busAttach(0x3FE, 0x3FE, &msr);
    }
    ~HandRegisters()
    {
        for (Reg* r : {&thr, &mcr, &lsr, &msr})
            pc::busDetach(r);
    }
    int reads() const { return thr.reads + mcr.reads + lsr.reads + msr.reads; }
};

// The usual byte is answered by the bus: no access reaches a device but
// THR's write. Whatever changes what the bus answers between two bytes (a
// register that no longer answers itself, another device on a port, the
// recording bus) is seen by the next: its accesses reach the devices as
// each one now answers, in the order of the full routine.
TEST(CommPutch, TheUsualByteSeesEveryChangeOfWhatTheBusAnswers)
{
    struct Case {
        const char* what;
        std::function<void(HandRegisters&)> change;
        int mcrReads, msrReads, lsrReads; // of the second byte
        std::string mcrWrites;
    };
    const Case cases[] = {
        {"nothing changes", [](HandRegisters&) {}, 0, 0, 0, ""},
        {"MSR no longer quiet", [](HandRegisters& h) { h.msr.quiet = false; }, 0, 1, 0, ""},
        {"LSR no longer quiet", [](HandRegisters& h) { h.lsr.quiet = false; }, 0, 0, 1, ""},
        {"MCR no longer holding", [](HandRegisters& h) { h.mcr.holds = false; }, 1, 0, 0, "\x0B"},
        {"MCR holding without RTS", [](HandRegisters& h) { h.mcr.answer = h.mcr.value = 0x09; }, 0, 0, 0,
         "\x0B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        TDCommOpen(1);
        HandRegisters h;
        pc::serviceCountdown = 200;
        pc::noteActivity();
        ASSERT_EQ(TDCommPutch('a'), 'a');
        EXPECT_EQ(h.reads(), 0) << "the bus answered the first byte";
        EXPECT_EQ(pc::serviceCountdown, 200 - 6);
        c.change(h);
        ASSERT_EQ(TDCommPutch('b'), 'b');
        EXPECT_EQ(h.mcr.reads, c.mcrReads);
        EXPECT_EQ(h.msr.reads, c.msrReads);
        EXPECT_EQ(h.lsr.reads, c.lsrReads);
        EXPECT_EQ(h.mcr.written, c.mcrWrites);
        EXPECT_EQ(h.thr.written, "ab");
        EXPECT_EQ(pc::serviceCountdown, 200 - 12);
    }

    // Another device on THR's port, then the recording bus.
    boot();
    TDCommOpen(1);
    HandRegisters h;
    pc::serviceCountdown = 200;
    pc::noteActivity(); // no poll that acts in the four bytes
    ASSERT_EQ(TDCommPutch('a'), 'a');
    Reg other;
    pc::busAttach(0x3F8, 0x3F8, &other);
    ASSERT_EQ(TDCommPutch('b'), 'b');
    EXPECT_EQ(h.thr.written, "a");
    EXPECT_EQ(other.written, "b");
    auto log = record([] { EXPECT_EQ(TDCommPutch('c'), 'c'); });
    expectAccesses(log, {R(0x3FC), W(0x3FC, 0x0B), R(0x3FE), R(0x3FD), W(0x3F8, 'c')});
    EXPECT_EQ(h.reads(), 3) << "recorded, every access reached its device";
    ASSERT_EQ(TDCommPutch('d'), 'd');
    EXPECT_EQ(h.reads(), 3) << "after recording the bus answers again";
    EXPECT_EQ(other.written, "bcd");
    pc::busDetach(&other);
}

// A register with a sink takes a write of a byte it can hold into it, as
// line output (the next poll is the first of eight again), and hands any
// other to its device: from outp() and from the usual byte alike.
TEST(CommPutch, ASinkTakesTheBytesItCanHoldAndTheDeviceTheRest)
{
    boot();
    TDCommOpen(1);
    HandRegisters h;
    uint8_t buf[4];
    size_t len = 0;
    h.thr.sink = buf;
    h.thr.sinkLen = &len;
    h.thr.sinkRoom = 3;
    h.thr.sinkBelow = 0xFF;
    for (int i = 0; i < 5; i++)
        pc::notePoll();
    ASSERT_EQ(TDCommPutch('a'), 'a');
    EXPECT_EQ(pc::idlePollCount(), 0) << "line output";
    outp(0x3F8, 'b');
    ASSERT_EQ(TDCommPutch(0xFF), 0xFF);
    ASSERT_EQ(TDCommPutch('c'), 'c');
    ASSERT_EQ(TDCommPutch('d'), 'd');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "abc");
    EXPECT_EQ(h.thr.written, "\xFF"
                             "d")
        << "a byte it does not take, and one past its room";
    h.thr.sinkLen = nullptr;
    outp(0x3F8, 'e');
    EXPECT_EQ(h.thr.written, "\xFF"
                             "de");
}

} // namespace
