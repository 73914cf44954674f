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

} // namespace
