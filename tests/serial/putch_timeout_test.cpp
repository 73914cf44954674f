// TDCommPutch's time budget: about 118.6 seconds of BIOS ticks per byte,
// shared by the CTS and transmitter waits, passed on the stepped clock; the
// ticks that passed count, however seldom the driver looks.
#include <ostream>

#include "tests/serial/line_support.h"

namespace
{

using namespace linetest;

struct Stall {
    const char* name;
    int ctsLowReads;      // status reads with CTS low before it rises; -1 forever
    bool thrBusy;         // the transmitter never empties
    int msPerStatus = 55; // a little over one tick per look
};

std::ostream& operator<<(std::ostream& o, const Stall& s)
{
    return o << s.name;
}

class PutchTimeout : public ::testing::TestWithParam<Stall>
{
};

TEST_P(PutchTimeout, GivesUpAfter2160TicksWithoutSending)
{
    const Stall& s = GetParam();
    boot();
    HandUart uart;
    uart.attach();
    uart.msPerStatus = s.msPerStatus;
    uart.lsr = s.thrBusy ? 0x00 : 0x60;
    uart.msr = s.ctsLowReads ? 0x80 : 0x90;
    uart.onStatus = [&](int n) {
        if (s.ctsLowReads > 0 && n == s.ctsLowReads)
            uart.msr = 0x90;
    };
    base = 0x3F8;
    int64_t t0 = machineMs();
    EXPECT_EQ(TDCommPutch('A'), 0);
    double seconds = double(machineMs() - t0) / 1000;
    EXPECT_EQ(uart.sent, "");
    EXPECT_GT(seconds, 118.0);
    EXPECT_LT(seconds, 120.0);
    EXPECT_EQ(tx_gaveup, 1) << "the give-up is told to the layer above";
    // The next byte starts with a fresh budget.
    uart.msr = 0x90;
    uart.lsr = 0x60;
    EXPECT_EQ(TDCommPutch('B'), 'B');
    EXPECT_EQ(uart.sent, "B");
}

INSTANTIATE_TEST_SUITE_P(Stalls, PutchTimeout,
                         ::testing::Values(Stall{"CtsHeldLow", -1, false},
                                           Stall{"TransmitterNeverEmpties", 0, true},
                                           Stall{"CtsLateThenTransmitterBusy", 1000, true},
                                           // a busy machine or a fast clock: ten ticks between looks
                                           Stall{"TransmitterLookedAtEveryTenTicks", 0, true, 550}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Putch, ASlowButWorkingLineSendsTheByte)
{
    boot();
    HandUart uart;
    uart.attach();
    uart.msPerStatus = 55;
    uart.msr = 0x80;
    uart.onStatus = [&](int n) {
        if (n == 2000) // about 110 s of CTS low
            uart.msr = 0x90;
    };
    base = 0x3F8;
    EXPECT_EQ(TDCommPutch('A'), 'A');
    EXPECT_EQ(uart.sent, "A");
    EXPECT_EQ(uart.mcrWrites, "\x0B") << "DTR, RTS and OUT2 asserted before the byte";
    EXPECT_EQ(tx_gaveup, 0);
}

} // namespace
