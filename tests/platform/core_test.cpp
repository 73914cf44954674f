#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "platform/dos/dosfile.h"
#include "platform/machine/pic.h"
#include "platform/pc.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace
{

pc::Config headless()
{
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    c.clockStartSet = true;
    pc::parseClockStart("1995-03-07 14:05:30", c.clockStart);
    return c;
}

TEST(Clock, SteppedClockGivesTimeDateAndTicks)
{
    pc::pcInit(headless());
    dostime t;
    dos_gettime(&t);
    EXPECT_EQ(t.ti_hour, 14);
    EXPECT_EQ(t.ti_min, 5);
    EXPECT_EQ(t.ti_sec, 30);
    dosdate d;
    dos_getdate(&d);
    EXPECT_EQ(d.da_year, 1995);
    EXPECT_EQ(d.da_mon, 3);
    EXPECT_EQ(d.da_day, 7);
    long c0 = dos_clock();
    delay(1000);
    EXPECT_EQ(dos_clock() - c0, 18);
    dos_gettime(&t);
    EXPECT_EQ(t.ti_sec, 31);
    uint32_t ticks = peek(0x40, 0x6C) | uint32_t(peek(0x40, 0x6E)) << 16;
    EXPECT_EQ(ticks, uint32_t((14 * 3600 + 5 * 60 + 31) * pc::TICKS_PER_SECOND));
}

// dos_gettime holds its answer until the next hundredth: a new hundredth or
// second shows at the first read after it, never before it; a coarse clock
// that lags (as the host's may) can only make it show a little late.
TEST(Clock, TimeOfDayIsHeldUntilItsNextHundredth)
{
    pc::pcInit(headless());
    auto read = [] {
        dostime t;
        dos_gettime(&t);
        return ((t.ti_hour * 60 + t.ti_min) * 60 + t.ti_sec) * 100 + t.ti_hund;
    };
    const int start = (14 * 3600 + 5 * 60 + 30) * 100;
    EXPECT_EQ(read(), start);
    pc::clockAdvanceMs(9);
    EXPECT_EQ(read(), start) << "9 ms: the same hundredth";
    pc::clockAdvanceMs(1);
    EXPECT_EQ(read(), start + 1);
    pc::clockAdvanceMs(990);
    EXPECT_EQ(read(), start + 100) << "the next second";

    pc::clockSetCoarseLagUs(4000);
    EXPECT_EQ(read(), start + 100);
    pc::clockAdvanceMs(10);
    int late = read();
    EXPECT_TRUE(late == start + 100 || late == start + 101) << late;
    pc::clockAdvanceMs(4);
    EXPECT_EQ(read(), start + 101) << "late by the lag at most";
}

// On the real clock the answer is held, read inline, until its next
// hundredth on the host's coarse clock: never ahead of the machine's time,
// and behind it by less than a hundredth and the coarse clock's lag.
TEST(Clock, TheHeldTimeOfDayOnTheRealClockIsNeverEarlyNorStale)
{
    pc::Config c = headless();
    c.clockScale = 1;
    pc::pcInit(c);
    constexpr int64_t DAY_US = int64_t(86400) * 1000000, LAG_US = 20000;
    auto micros = [](const dostime& t) {
        return ((int64_t(t.ti_hour) * 60 + t.ti_min) * 60 + t.ti_sec) * 1000000 + int64_t(t.ti_hund) * 10000;
    };
    int reads = 0;
    for (int64_t end = pc::monoMicros() + 100000; pc::monoMicros() < end; reads++) {
        pc::noteActivity(); // a program at work between its reads: no idle wait
        int64_t before = pc::nowMicros() % DAY_US;
        dostime t;
        dos_gettime(&t);
        int64_t got = micros(t), after = pc::nowMicros() % DAY_US;
        ASSERT_LE(got, after) << "read " << reads;
        ASSERT_GT(got, before - 10000 - LAG_US) << "read " << reads;
    }
    EXPECT_GT(reads, 100);
}

// At a fast clock the held answers are kept on a clock that is not late:
// the time of day is never more than a hundredth behind the machine's
// time, and the tick count is the machine's (within the microsecond a
// moment is rounded to, which a fast clock makes a few hundred machine
// microseconds), at 60 and 600 times the real clock. The coarse clock's few
// milliseconds would make them up to seconds late there.
TEST(Clock, HeldAnswersKeepUpWithAFastClock)
{
    constexpr int64_t DAY_US = int64_t(86400) * 1000000;
    auto micros = [](const dostime& t) {
        return ((int64_t(t.ti_hour) * 60 + t.ti_min) * 60 + t.ti_sec) * 1000000 + int64_t(t.ti_hund) * 10000;
    };
    auto ticks = [](int64_t us) { return int64_t(double(us % DAY_US) * pc::TICKS_PER_SECOND / 1e6); };
    for (double scale : {60.0, 600.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        pc::Config c = headless();
        c.clockScale = scale;
        pc::parseClockStart("1995-03-07 09:00:00", c.clockStart); // no midnight in the run
        pc::pcInit(c);
        const int64_t rounding = int64_t(2 * scale); // machine microseconds
        int reads = 0;
        int64_t firstTick = -1, lastTick = -1;
        // Until the reads span enough of the machine's time for the ticks
        // to show it, however the test is scheduled (10 s at the most).
        const int64_t span = int64_t(0.06 * scale * 1e6);
        int64_t firstAfter = -1, lastBefore = -1;
        for (int64_t end = pc::monoMicros() + 10000000;
             (reads <= 100 || lastBefore - firstAfter < span) && pc::monoMicros() < end; reads++) {
            pc::noteActivity(); // a program at work between its reads: no idle wait
            int64_t before = pc::nowMicros();
            dostime t;
            dos_gettime(&t);
            int64_t tick = peek(0x40, 0x6C) | int64_t(peek(0x40, 0x6E)) << 16;
            int64_t after = pc::nowMicros();
            ASSERT_LE(micros(t), after % DAY_US) << "read " << reads;
            ASSERT_GT(micros(t), before % DAY_US - 10000 - rounding) << "read " << reads;
            ASSERT_LE(tick, ticks(after)) << "read " << reads;
            ASSERT_GE(tick, ticks(before - rounding)) << "read " << reads;
            if (firstTick < 0) {
                firstTick = tick;
                firstAfter = after;
            }
            lastTick = tick;
            lastBefore = before;
        }
        EXPECT_GT(reads, 100);
        EXPECT_GT(lastTick - firstTick, int64_t(0.05 * scale * pc::TICKS_PER_SECOND)) << "the ticks moved on";
    }
}

TEST(Clock, MidnightCrossesIntoTheNextDay)
{
    pc::Config c = headless();
    pc::parseClockStart("1999-12-31 23:59:59", c.clockStart);
    pc::pcInit(c);
    delay(2000);
    dostime t;
    dos_gettime(&t);
    dosdate d;
    dos_getdate(&d);
    EXPECT_EQ(t.ti_hour, 0);
    EXPECT_EQ(t.ti_sec, 1);
    EXPECT_EQ(d.da_year, 2000);
    EXPECT_EQ(d.da_mon, 1);
    EXPECT_EQ(d.da_day, 1);
}

int g_hits;
void countingHandler()
{
    g_hits++;
    pc::picSetLine(10, false); // the device is served
    outp(0xA0, 0x20);
    outp(0x20, 0x20);
}

TEST(Pic, SlaveIrqReachesItsVectorOnlyWhileUnmaskedAndEnabled)
{
    pc::pcInit(headless());
    g_hits = 0;
    setvect(0x72, countingHandler); // IRQ 10
    pc::picSetLine(10, true);
    inp(0x80);
    EXPECT_EQ(g_hits, 0) << "masked";
    outp(0xA1, inp(0xA1) & ~0x04);
    EXPECT_EQ(g_hits, 1);
    disable();
    pc::picSetLine(10, true);
    inp(0x80);
    EXPECT_EQ(g_hits, 1) << "interrupts disabled";
    enable();
    EXPECT_EQ(g_hits, 2);
}

// Fixed priority, line 0 first, through the cascade on master line 2: each
// step raises lines, acknowledges or ends the one in service, and the next
// acknowledge names the vector the chips give (-1: none deliverable).
TEST(Pic, PriorityInServiceAndEndOfInterrupt)
{
    struct Step {
        const char* what;
        std::vector<int> raise; // lines put up before the acknowledge
        int eoiPort;            // 0: none, else a non-specific EOI there first
        int vector;             // what picAcknowledge gives
    };
    const std::vector<Step> steps = {
        {"two requests: the lower line first", {4, 3}, 0, 0x0B},
        {"IRQ 3 in service blocks IRQ 4", {}, 0, -1},
        {"its EOI lets IRQ 4 through", {}, 0x20, 0x0C},
        {"IRQ 1 goes ahead of IRQ 4 in service", {1}, 0, 0x09},
        {"EOI ends IRQ 1, IRQ 4 still in service", {}, 0x20, -1},
        {"a slave line comes in at master priority 2, ahead of 4", {10}, 0, 0x72},
        {"master line 0 preempts the cascade in service", {0}, 0, 0x08},
    };
    pc::pcInit(headless());
    disable(); // acknowledged by hand
    outp(0x21, 0x00);
    outp(0xA1, 0x00);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.eoiPort)
            outp(s.eoiPort, 0x20);
        for (int irq : s.raise)
            pc::picSetLine(irq, true);
        int v = pc::picAcknowledge();
        EXPECT_EQ(v, s.vector);
        if (v >= 0x08 && v < 0x10)
            pc::picSetLine(v - 0x08, false); // the device is served
        if (v >= 0x70)
            pc::picSetLine(v - 0x70 + 8, false);
    }
    enable();
}

TEST(Bus, EmptyPortReadsFFAndRecordingKeepsOrder)
{
    pc::pcInit(headless());
    pc::busRecordStart();
    EXPECT_EQ(inp(0x300), 0xFF);
    outp(0x21, 0xB8);
    auto log = pc::busRecordStop();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (pc::PortAccess{0x300, 0xFF, false}));
    EXPECT_EQ(log[1], (pc::PortAccess{0x21, 0xB8, true}));
}

// A device that answers with a value of its own and keeps what it is given.
struct Latch final : pc::PortDevice {
    uint8_t value = 0;
    uint8_t in(uint16_t) override { return value; }
    void out(uint16_t, uint8_t v) override { value = v; }
};

// The bus numbers its devices in a small table: a device replaced on every
// port it had, or detached, gives its number back, so attaching goes on for
// ever; a device keeps one number for all its ports, and a port given to
// another device leaves the first one's other ports alone.
TEST(Bus, DevicesReplacedOrDetachedGiveTheirNumberBack)
{
    pc::pcInit(headless());
    std::vector<Latch> many(3 * pc::BUS_DEVICES);
    for (size_t i = 0; i < many.size(); i++) {
        many[i].value = uint8_t(i);
        pc::busAttach(0x310, 0x313, &many[i]); // replaces the one before on all four ports
        ASSERT_EQ(inp(0x313), int(uint8_t(i)));
    }
    std::vector<Latch> detached(3 * pc::BUS_DEVICES);
    for (Latch& d : detached) {
        pc::busAttach(0x320, 0x320, &d);
        pc::busDetach(&d);
        ASSERT_EQ(inp(0x320), 0xFF);
    }

    Latch a, b;
    a.value = 0xA0;
    b.value = 0xB0;
    pc::busAttach(0x330, 0x333, &a);
    pc::busAttach(0x332, 0x332, &b);
    EXPECT_EQ(inp(0x331), 0xA0);
    EXPECT_EQ(inp(0x332), 0xB0);
    EXPECT_EQ(inp(0x333), 0xA0);
    outp(0x330, 0x11);
    EXPECT_EQ(a.value, 0x11);
    pc::busAttach(0x332, 0x332, nullptr);
    EXPECT_EQ(inp(0x332), 0xFF);
    pc::busDetach(&a);
    EXPECT_EQ(inp(0x330), 0xFF);
    EXPECT_EQ(inp(0x333), 0xFF);
    pc::busAttach(0x310, 0x313, nullptr);
}

// An answer a device leaves on the bus is what a read returns, counted as a
// poll, until the device takes it back; the recording bus still sees every
// access, with the value the device would give.
TEST(Bus, AQuietAnswerIsAPollUntilTakenBack)
{
    pc::pcInit(headless());
    Latch d;
    d.value = 0x60;
    pc::busAttach(0x340, 0x340, &d);
    d.quiet = true;
    d.answer = 0x60;
    pc::noteActivity();
    EXPECT_EQ(inp(0x340), 0x60);
    EXPECT_EQ(inp(0x340), 0x60);
    EXPECT_EQ(pc::idlePollCount(), 2);
    d.quiet = false;
    d.value = 0x61;
    EXPECT_EQ(inp(0x340), 0x61);
    d.quiet = true;
    d.answer = 0x61;
    pc::busRecordStart();
    EXPECT_EQ(inp(0x340), 0x61);
    auto log = pc::busRecordStop();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (pc::PortAccess{0x340, 0x61, false}));
    pc::busDetach(&d);
}

// Every numeric setting is checked for its range: finite, and within what
// the machine can count (the clock's speed and date, the video mode, the
// DOS version, the Windows answer); anything else is refused, and from the
// environment ends the program with status 2.
// The interval timers' signals: a handler another part of the process set
// for them (libFuzzer's time-out watchdog, a profiler) is left in place;
// without one, a stray timer signal ends the machine as any fatal signal
// does, taking the files of its exit work along.
volatile sig_atomic_t g_timerSeen = 0;
void countTimer(int)
{
    g_timerSeen = g_timerSeen + 1;
}

TEST(Signals, TimerHandlersOfOthersAreKept)
{
    for (int sig : {SIGALRM, SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(strsignal(sig));
        testsupport::ChildResult kept = testsupport::runChild([sig] {
            signal(sig, countTimer);
            pc::pcInit(headless());
            raise(sig);
            pc::pcShutdown();
            std::exit(g_timerSeen == 1 ? 0 : 3);
        });
        EXPECT_TRUE(kept.exited) << kept.err;
        EXPECT_EQ(kept.code, 0) << "the handler was replaced";

        testsupport::TempDir dir;
        dir.write("list.tmp", "x");
        pid_t pid = fork();
        if (pid == 0) {
            pc::Config c = headless();
            c.drive['C' - 'A'] = dir.path();
            pc::pcInit(c);
            dos_remove_at_signal("C:\\LIST.TMP");
            raise(sig);
            _exit(0);
        }
        EXPECT_EQ(testsupport::reapChild(pid), 128 + sig);
        EXPECT_NE(::access((dir / "list.tmp").c_str(), F_OK), 0) << "the exit work's file stayed";
    }
}

TEST(Settings, NumbersOutsideTheirRangeAreRefused)
{
    const struct {
        const char* name;
        const char* value;
        bool good;
    } cases[] = {
        {"PC_CLOCK_SCALE", "1", true},
        {"PC_CLOCK_SCALE", "0", true},
        {"PC_CLOCK_SCALE", "60", true},
        {"PC_CLOCK_SCALE", "0.001", true},
        {"PC_CLOCK_SCALE", "10000", true},
        {"PC_CLOCK_SCALE", "nan", false},
        {"PC_CLOCK_SCALE", "inf", false},
        {"PC_CLOCK_SCALE", "-inf", false},
        {"PC_CLOCK_SCALE", "1e300", false},
        {"PC_CLOCK_SCALE", "1e-300", false},
        {"PC_CLOCK_SCALE", "-1", false},
        {"PC_CLOCK_SCALE", "0.0001", false},
        {"PC_CLOCK_SCALE", "10001", false},
        {"PC_CLOCK_SCALE", "", false},
        {"PC_CLOCK_SCALE", " 1", false},
        {"PC_CLOCK_SCALE", "1x", false},
        {"PC_CLOCK_START", "1995-03-07 14:05:30", true},
        {"PC_CLOCK_START", "1980-01-01 00:00:00", true},
        {"PC_CLOCK_START", "2099-12-31 23:59:59", true},
        {"PC_CLOCK_START", "2000-02-29 12:00:00", true},
        {"PC_CLOCK_START", "23:59:50", true},
        {"PC_CLOCK_START", "1979-12-31 23:59:59", false},
        {"PC_CLOCK_START", "2100-01-01 00:00:00", false},
        {"PC_CLOCK_START", "99999999999-01-01 00:00:00", false},
        {"PC_CLOCK_START", "1995-02-30 12:00:00", false},
        {"PC_CLOCK_START", "1995-02-29 12:00:00", false},
        {"PC_CLOCK_START", "1995-13-01 12:00:00", false},
        {"PC_CLOCK_START", "24:00:00", false},
        {"PC_CLOCK_START", "4294967308:00:00", false},
        {"PC_VIDEO", "vga:3", true},
        {"PC_VIDEO", "vga:19", true},
        {"PC_VIDEO", "vga:20", false},
        {"PC_VIDEO", "vga:-1", false},
        {"PC_VIDEO", "vga:4294967299", false},
        {"PC_VIDEO", "vga:99999999999999999999", false},
        {"PC_DOS_VERSION", "6.22", true},
        {"PC_DOS_VERSION", "255.255", true},
        {"PC_DOS_VERSION", "256.0", false},
        {"PC_DOS_VERSION", "4294967302.22", false},
        {"PC_DOS_VERSION", "6.-1", false},
        {"PC_DOS_VERSION", "6.22x", false},
        {"PC_MULTITASKER", "windows:255", true},
        {"PC_MULTITASKER", "windows:256", false},
        {"PC_MULTITASKER", "windows:4294967299", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        pc::Config config = headless();
        EXPECT_EQ(pc::applySetting(config, c.name, c.value).empty(), c.good);
    }
    testsupport::ChildResult r = testsupport::runChild([] {
        setenv("PC_CLOCK_SCALE", "nan", 1);
        pc::configFromEnv();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("PC_CLOCK_SCALE=nan: expected 0 or a number from 0.001 to 10000"), std::string::npos)
        << r.err;
}

} // namespace
