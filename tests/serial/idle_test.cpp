// The idle machine on the stepped clock, each wait as long as the real one
// would be: a program that polls the keyboard and the line sleeps until the
// next moment something it reads could differ, and still sees a key, a byte
// from the caller, a hang-up and a time limit in the wait where they happen.
#include <sys/socket.h>

#include <vector>

#include "tests/serial/line_support.h"

namespace
{

using namespace linetest;

enum class Seen { Key, Byte, HangUp, Limit };

const char* name(Seen s)
{
    switch (s) {
    case Seen::Key: return "key";
    case Seen::Byte: return "byte";
    case Seen::HangUp: return "hang-up";
    default: return "limit";
    }
}

int32_t secondsOfDay()
{
    dostime t;
    dos_gettime(&t);
    return int32_t(t.ti_hour) * 3600 + t.ti_min * 60 + t.ti_sec;
}

bool keyWaiting()
{
    REGS r{};
    r.h.ah = 0x01;
    int86(0x16, &r, &r);
    return !(r.x.flags & FLAG_ZERO);
}

// A key wait as the framework's: the keyboard, the receive ring, the
// carrier and the time of day, round and round.
Seen waitForKey(int32_t limit)
{
    for (;;) {
        if (keyWaiting())
            return Seen::Key;
        if (TDCommKeyPressed())
            return Seen::Byte;
        if (!TDCommIsCarrier())
            return Seen::HangUp;
        if (secondsOfDay() >= limit)
            return Seen::Limit;
    }
}

class IdleMachine : public ::testing::Test
{
  protected:
    int peer = -1;
    std::vector<int64_t> starts; // machine time at the start of each wait
    void SetUp() override
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        peer = sv[1];
        boot("fd:" + std::to_string(sv[0]), 0); // waits as long as planned
        TDCommOpen(1);
        TDCommSetPort(38400, 8, 0, 1);
    }
    void TearDown() override
    {
        pc::setIdleHook(nullptr);
        TDCommClose();
        pc::pcShutdown();
        if (peer >= 0)
            ::close(peer);
    }
    // Counts the waits; `at` runs at the start of each with its number (1 up).
    void watch(std::function<void(int)> at = nullptr)
    {
        starts.clear();
        pc::setIdleHook([this, at] {
            starts.push_back(machineMs());
            if (at)
                at(int(starts.size()));
        });
    }
    std::vector<int64_t> lengths() const
    {
        std::vector<int64_t> l;
        for (size_t i = 0; i < starts.size(); i++)
            l.push_back((i + 1 < starts.size() ? starts[i + 1] : machineMs()) - starts[i]);
        return l;
    }
};

TEST_F(IdleMachine, SleepsToTheNextSecondAndSeesEveryChangeInTheWaitItHappens)
{
    struct Case {
        const char* what;
        int64_t offsetMs;                 // into the second when the wait begins
        std::function<void(int)> inWait5; // what happens at the start of wait 5
        Seen seen;
        std::vector<int64_t> waits; // each wait's length, ms
    };
    const std::vector<int64_t> thirty(30, 1000);
    const Case cases[] = {
        {"nothing happens: a second a wait, the limit the moment it is due", 0, nullptr, Seen::Limit, thirty},
        {"the sysop types a key", 0, [](int) { pc::keyPush('k'); }, Seen::Key, {1000, 1000, 1000, 1000, 0}},
        {"the caller sends a byte",
         0,
         [this](int) { writePeer(peer, "x"); },
         Seen::Byte,
         {1000, 1000, 1000, 1000, 0}},
        {"the caller hangs up",
         0,
         [this](int) {
             ::close(peer);
             peer = -1;
         },
         Seen::HangUp,
         {1000, 1000, 1000, 1000, 0}},
        // The next second is 100 ms away; five wake-ups a second at most.
        {"a wait begun late in a second", 900, nullptr, Seen::Limit, {200, 900, 1000, 1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        pc::clockAdvanceMs(c.offsetMs);
        int32_t start = secondsOfDay();
        int32_t limit = start + int32_t(c.waits.size() > 5 ? c.waits.size() : 5);
        watch([&](int n) {
            if (n == 5 && c.inWait5)
                c.inWait5(n);
        });
        Seen seen = waitForKey(limit);
        EXPECT_STREQ(name(seen), name(c.seen));
        EXPECT_EQ(lengths(), c.waits);
        if (c.seen == Seen::Limit) {
            // Seen at the second it is due, not a moment later.
            EXPECT_EQ(machineMs() % 1000, 0);
            EXPECT_EQ(secondsOfDay(), limit);
        }
    }
}

TEST_F(IdleMachine, EachWaitLastsUntilWhatTheProgramReadCouldChange)
{
    // A program that reads no time at all sleeps the longest wait, a
    // second, until the caller's byte comes in the third.
    watch([this](int n) {
        if (n == 3)
            writePeer(peer, "y");
    });
    while (!TDCommKeyPressed()) {
    }
    EXPECT_EQ(lengths(), (std::vector<int64_t>{1000, 1000, 0}));
    EXPECT_EQ(TDCommGetch(), 'y');

    // One counting BIOS ticks sleeps a tick at a time.
    watch();
    uint16_t first = peek(0x40, 0x6C), t = first;
    int64_t from = machineMs();
    while (uint16_t(t - first) < 10) {
        uint16_t now = peek(0x40, 0x6C);
        EXPECT_TRUE(now == t || now == uint16_t(t + 1)) << "a tick went by unseen";
        t = now;
    }
    EXPECT_EQ(starts.size(), 10u) << "one wait a tick";
    for (int64_t l : lengths())
        EXPECT_TRUE(l >= 1 && l <= 56) << l << " ms: not to the next tick";
    EXPECT_NEAR(double(machineMs() - from), 10 / pc::TICKS_PER_SECOND * 1000, 56);
}

// The idle wait changes nothing the program sees but timing: a program that
// reads the tick word in a loop sees 18.2 changes a second of machine time
// in every wait, and a byte's 2160-tick budget lasts its 118.6 seconds, also
// when the coarse clock the held count is kept on lags the host clock (as
// the host's does by some milliseconds) and a wake lands on the very moment
// the next tick is due.
TEST(IdleTicks, EveryTickIsSeenInEveryWaitThatReadsIt)
{
    enum class Wait { Transmit, Delay, Probe };
    struct Case {
        const char* what;
        Wait wait;
        int64_t lagUs; // coarse clock behind the host clock
    };
    const Case cases[] = {
        {"transmit wait (LSR, then the tick word)", Wait::Transmit, 0},
        {"transmit wait, coarse clock 4 ms behind", Wait::Transmit, 4000},
        {"transmit wait, coarse clock 6.7 ms behind", Wait::Transmit, 6700},
        {"delay(10) between reads", Wait::Delay, 0},
        {"delay(10) between reads, coarse clock 6.7 ms behind", Wait::Delay, 6700},
        {"a probe loop (MSR and the tick word)", Wait::Probe, 6700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot("", 0); // each idle wait as long as planned
        pc::clockSetCoarseLagUs(c.lagUs);
        HandUart uart;
        uart.lsr = 0x00; // the transmitter never empties
        uart.attach();
        int64_t from = machineMs();
        uint16_t last = peek(0x40, 0x6C);
        int changes = 0;
        for (;;) {
            if (c.wait == Wait::Transmit)
                inp(0x3FD);
            else if (c.wait == Wait::Delay)
                delay(10);
            else
                inp(0x3FE);
            uint16_t now = peek(0x40, 0x6C);
            if (machineMs() - from > 2000)
                break;
            if (now != last)
                changes++;
            last = now;
        }
        EXPECT_GE(changes, 36);
        EXPECT_LE(changes, 37);
        pc::pcShutdown();
    }
}

// The budget lasts its two minutes of machine time on the stepped clock,
// also when the coarse clock lags, and on the real clock at 60 and 600
// times its speed (a tick is 0.9 ms and 91 us of real time there): the
// transmit wait keeps up with the ticks, and ticks it looked at too late
// for still count.
TEST(IdleTicks, TheTransmitBudgetLastsItsTwoMinutes)
{
    struct Case {
        const char* what;
        double scale; // 0: the stepped clock
        int64_t lagUs;
    } cases[] = {
        {"stepped clock", 0, 0},
        {"stepped clock, coarse clock 6.7 ms behind", 0, 6700},
        {"real clock at 600x", 600, 0},
        {"real clock at 60x", 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::Config m = machine("", 0);
        m.clockScale = c.scale;
        pc::pcInit(m);
        TDCommResetGlobals();
        TDBaudRate = 38400;
        TDNonStandardIRQ = 0;
        pc::clockSetCoarseLagUs(c.lagUs);
        HandUart uart;
        uart.lsr = 0x00;
        uart.attach();
        base = 0x3F8;
        int64_t from = machineMs();
        EXPECT_EQ(TDCommPutch('A'), 0);
        double seconds = double(machineMs() - from) / 1000;
        EXPECT_GT(seconds, 118.0);
        EXPECT_LT(seconds, 121.0);
        pc::pcShutdown();
    }
}

// Across midnight the counter starts again at 0: the limits counted in
// ticks count the changes, so neither the budget nor the XOFF limit is
// spent at once there, and both last as long as at noon.
TEST(IdleTicks, LimitsInTicksLastAsLongAcrossMidnight)
{
    struct Case {
        const char* what;
        const char* start;
        bool xoff; // paused by the caller's XOFF, else a transmitter that never empties
        uint16_t limit;
        double lo, hi; // machine seconds until the byte is given up
    };
    const Case cases[] = {
        {"budget at noon", "1995-03-07 12:00:00", false, 0, 118.0, 120.0},
        {"budget from 23:59:50", "1995-03-07 23:59:50", false, 0, 118.0, 120.0},
        {"XOFF limit at noon", "1995-03-07 12:00:00", true, 1092, 59.0, 61.0},
        {"XOFF limit from 23:59:52", "1995-03-07 23:59:52", true, 1092, 59.0, 61.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::Config m = machine("", 0);
        ASSERT_TRUE(pc::parseClockStart(c.start, m.clockStart));
        pc::pcInit(m);
        TDCommResetGlobals();
        TDBaudRate = 38400;
        HandUart uart;
        uart.lsr = c.xoff ? 0x60 : 0x00;
        uart.attach();
        base = 0x3F8;
        tx_xonoff = c.xoff ? 1 : 0;
        tx_xofflimit = c.limit;
        int64_t from = machineMs();
        EXPECT_EQ(TDCommPutch('A'), 0);
        double seconds = double(machineMs() - from) / 1000;
        EXPECT_GT(seconds, c.lo);
        EXPECT_LT(seconds, c.hi);
        EXPECT_EQ(uart.sent, "");
        pc::pcShutdown();
    }
}

} // namespace
