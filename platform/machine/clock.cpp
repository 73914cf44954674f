#include "platform/machine/clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/machine/config.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory.h"

namespace pc
{

HeldTick heldTick{0, 0};
HeldTime heldTime{{}, 0};
clockid_t holdClock = CLOCK_MONOTONIC_COARSE;

int64_t monoMicros(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace
{

int64_t realLocalMicros()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    tm local;
    localtime_r(&secs, &local);
    return int64_t(timegm(&local)) * 1000000 + ts.tv_nsec / 1000;
}

constexpr int64_t DAY_US = int64_t(86400) * 1000000;
// The time of day is read to the second; reading it wakes an idle machine
// no more than five times a second of real time, yet at least once a
// second of machine time, so that no second passes unseen.
constexpr int64_t TIME_OF_DAY_WAKE_US = 200000;
// A noted moment that is already due, whatever the host clock says.
constexpr int64_t DUE_NOW = INT64_MIN;
// The most a held answer may lag the machine's time: a hundredth, what
// dos_gettime reads to.
constexpr double HOLD_LAG_MAX_US = 10000;

struct Clock {
    bool initialised = false;
    bool stepped = false;
    double scale = 1.0;        // machine microseconds per host microsecond (1 when stepped)
    int64_t base = 0;          // machine time at hostBase
    int64_t hostBase = 0;      // host clock
    int64_t offset = 0;        // machine time a test moved the real clock on by
    int64_t steppedUs = 0;     // the stepped clock's host clock
    int64_t coarseLag = 0;     // the stepped clock's hold clock lag, microseconds
    int64_t programStart = 0;  // machine time
    int64_t due = NOTHING_DUE; // host clock: the earliest noted moment
    HeldTick held{0, 0};       // hold clock, nanoseconds
    // The count as the devices last worked it out (each device pass puts it
    // at 0040:006C), held as `held` is but noting nothing.
    HeldTick devices{0, 0};
    // The time of day as dos_gettime last worked it out, held as the tick
    // count is, until its next hundredth (hold clock, nanoseconds): a key
    // wait reads it a few dozen times a key.
    dostime heldTime{};
    int64_t heldTimeUntilNs = 0;
};
Clock g;

void ensure()
{
    if (!g.initialised)
        clockInit();
}

int64_t hostNow()
{
    return g.stepped ? g.steppedUs : monoMicros();
}

int64_t holdNowNs()
{
    if (g.stepped)
        return std::max<int64_t>(g.steppedUs - g.coarseLag, 0) * 1000;
    timespec ts;
    clock_gettime(holdClock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The coarse clock while its lag, at the machine's speed, stays within a
// hundredth of machine time; it lags by up to about twice its resolution.
clockid_t holdClockFor(double scale)
{
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0)
        return CLOCK_MONOTONIC;
    double lagUs = 2 * (double(res.tv_sec) * 1e6 + double(res.tv_nsec) / 1e3);
    return lagUs * scale <= HOLD_LAG_MAX_US ? CLOCK_MONOTONIC_COARSE : CLOCK_MONOTONIC;
}

int64_t machineAt(int64_t host)
{
    return g.base + int64_t(double(host - g.hostBase) * g.scale) + g.offset;
}

// Host microseconds until machine time has moved on by at least `machineUs`.
int64_t hostFor(int64_t machineUs)
{
    return g.scale == 1 ? machineUs : int64_t(double(machineUs) / g.scale) + 1;
}

void forgetHeld()
{
    machineMoves++;
    g.held.untilNs = 0;
    g.devices.untilNs = 0;
    heldTick.untilNs = 0;
    g.heldTimeUntilNs = 0;
    heldTime.untilNs = 0;
}

void start(int64_t machineStart, double scale)
{
    g.initialised = true;
    g.stepped = scale == 0;
    g.scale = g.stepped ? 1.0 : scale;
    holdClock = holdClockFor(g.scale);
    g.steppedUs = 0;
    g.coarseLag = 0;
    g.hostBase = hostNow();
    g.base = machineStart;
    g.offset = 0;
    g.programStart = machineStart;
    g.due = NOTHING_DUE;
    forgetHeld();
}

void note(int64_t hostDue)
{
    machineMoves++; // a read worked out again
    g.due = std::min(g.due, hostDue);
}

// The program read machine time `machine` at host time `host`; what it read
// changes at machine time `next`, and it need not be woken sooner than
// `minHostUs` from now.
void noteRead(int64_t host, int64_t machine, int64_t next, int64_t minHostUs)
{
    note(host + std::max(hostFor(next - machine), minHostUs));
}

// The time of day read at `host`, `machine`: noted as read to the second.
void noteTimeOfDay(int64_t host, int64_t machine)
{
    int64_t least = std::min(TIME_OF_DAY_WAKE_US, hostFor(1000000));
    noteRead(host, machine, (machine / 1000000 + 1) * 1000000, least);
}

// The time of day for the program.
int64_t timeOfDayMicros()
{
    ensure();
    int64_t host = hostNow(), machine = machineAt(host);
    noteTimeOfDay(host, machine);
    return machine;
}

// dos_gettime's answer: worked out and noted as timeOfDayMicros does, or
// the one held; a held answer is never early, at most a few milliseconds
// late (the hold clock's lag).
// Out of line: the held answer, the usual one, then needs no registers saved.
[[gnu::noinline]] static void timeOfDayWorkOut(dostime& t);

} // namespace

void timeOfDayRead(dostime& t)
{
    ensure();
    if (holdNowNs() < g.heldTimeUntilNs) {
        t = g.heldTime; // its next second is noted already: nothing since has forgotten it
        return;
    }
    timeOfDayWorkOut(t);
}

namespace
{

static void timeOfDayWorkOut(dostime& t)
{
    int64_t host = hostNow(), machine = machineAt(host);
    noteTimeOfDay(host, machine);
    int64_t us = machine % DAY_US;
    int64_t secs = us / 1000000;
    t.ti_hour = uint8_t(secs / 3600);
    t.ti_min = uint8_t(secs / 60 % 60);
    t.ti_sec = uint8_t(secs % 60);
    t.ti_hund = uint8_t(us / 10000 % 100);
    g.heldTime = t;
    g.heldTimeUntilNs = (host + hostFor((machine / 10000 + 1) * 10000 - machine)) * 1000;
    // The inline read looks at the host's hold clock, not the stepped one.
    heldTime = {t, g.stepped ? 0 : g.heldTimeUntilNs};
}

long ticksSinceStart()
{
    ensure();
    int64_t host = hostNow(), machine = machineAt(host);
    long n = long(double(machine - g.programStart) * TICKS_PER_SECOND / 1e6);
    int64_t next = g.programStart + int64_t(double(n + 1) * 1e6 / TICKS_PER_SECOND) + 1;
    noteRead(host, machine, next, 0);
    return n;
}

// The tick count at a machine time, and the machine time it next changes.
struct TickAt {
    uint32_t count;
    int64_t next;
};
TickAt tickAt(int64_t machine)
{
    int64_t us = machine % DAY_US, midnight = machine - us;
    // As the BIOS counts: 0x1800B0 ticks a day, 0 again at midnight.
    constexpr uint32_t LAST = 0x1800AF;
    uint32_t t = std::min(uint32_t(double(us) * TICKS_PER_SECOND / 1e6), LAST);
    int64_t next = t == LAST ? DAY_US : int64_t(double(t + 1) * 1e6 / TICKS_PER_SECOND) + 1;
    return {t, midnight + std::min(next, DAY_US)};
}

} // namespace

int64_t nowMicros()
{
    ensure();
    return machineAt(hostNow());
}

uint32_t tickCount()
{
    ensure();
    int64_t now = holdNowNs();
    if (now < g.held.untilNs)
        return g.held.count;
    if (now < g.devices.untilNs)
        return g.devices.count;
    int64_t host = hostNow(), machine = machineAt(host);
    TickAt t = tickAt(machine);
    g.devices = {t.count, (host + hostFor(t.next - machine)) * 1000};
    return t.count;
}

uint32_t tickRead()
{
    ensure();
    // Held, its next change is noted already: nothing since has forgotten it.
    if (holdNowNs() < g.held.untilNs)
        return g.held.count;
    int64_t host = hostNow(), machine = machineAt(host);
    TickAt t = tickAt(machine);
    int64_t until = host + hostFor(t.next - machine);
    note(until);
    g.held = {t.count, until * 1000};
    // The inline read looks at the host's hold clock, not the stepped one.
    heldTick = g.stepped ? HeldTick{t.count, 0} : g.held;
    return t.count;
}

int64_t clockDueUs()
{
    ensure();
    if (g.due == NOTHING_DUE)
        return NOTHING_DUE;
    return g.due == DUE_NOW ? 0 : std::max<int64_t>(g.due - hostNow(), 0);
}

void clockWoke(int64_t realUs)
{
    // Woken by the clock: what was read changes now, and the hold clock may
    // not show it yet. Woken before (a key), what is held holds.
    if (g.due != NOTHING_DUE && (g.due == DUE_NOW || g.due <= (g.stepped ? g.steppedUs : realUs))) {
        g.due = NOTHING_DUE;
        forgetHeld();
    }
}

void clockSet(int64_t startLocalSeconds, double scale)
{
    start(startLocalSeconds * 1000000, scale);
}

void clockInit()
{
    const Config& c = config();
    start(c.clockStartSet ? c.clockStart * 1000000 : realLocalMicros(), c.clockScale);
}

void clockAdvanceMs(int64_t ms)
{
    ensure();
    if (g.stepped) {
        g.steppedUs += ms * 1000; // what was noted comes due as it would have
        return;
    }
    // The machine jumps on; what the program read may have changed by now.
    g.offset += ms * 1000;
    g.due = DUE_NOW;
    forgetHeld();
}

void clockSetCoarseLagUs(int64_t us)
{
    ensure();
    g.coarseLag = us;
    forgetHeld();
}

bool clockStepped()
{
    ensure();
    return g.stepped;
}

double clockScale()
{
    ensure();
    return g.stepped ? 0 : g.scale;
}

bool parseClockStart(const char* text, int64_t& localSeconds)
{
    int y, mo, d, h, mi, s;
    char tail;
    tm t{};
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) == 6) {
        static const int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // DOS dates run from 1980 to 2099.
        if (y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > DAYS[mo - 1])
            return false;
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        if (mo == 2 && d == 29 && !leap)
            return false;
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
    } else if (std::sscanf(text, "%2d:%2d:%2d%c", &h, &mi, &s, &tail) == 3) {
        time_t now = time(nullptr);
        tm local;
        localtime_r(&now, &local);
        t.tm_year = local.tm_year;
        t.tm_mon = local.tm_mon;
        t.tm_mday = local.tm_mday;
    } else {
        return false;
    }
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return false;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    localSeconds = int64_t(timegm(&t));
    return true;
}

} // namespace pc

void dos_getdate(dosdate* d)
{
    pc::service();
    pc::notePoll();
    time_t secs = time_t(pc::timeOfDayMicros() / 1000000);
    tm t;
    gmtime_r(&secs, &t);
    d->da_year = int16_t(t.tm_year + 1900);
    d->da_mon = int8_t(t.tm_mon + 1);
    d->da_day = int8_t(t.tm_mday);
}

long dos_clock()
{
    pc::service();
    pc::notePoll();
    return pc::ticksSinceStart();
}

void delay(unsigned ms)
{
    pc::service();
    pc::flushAll();
    if (pc::clockStepped()) {
        pc::serviceDevices();
        pc::clockAdvanceMs(ms);
        pc::serviceDevices();
        return;
    }
    // Devices and the console still wake the wait; it sleeps on until the end.
    int64_t target = pc::nowMicros() + int64_t(ms) * 1000;
    for (;;) {
        int64_t left = target - pc::nowMicros();
        if (left <= 0)
            break;
        pc::idleWaitUs(pc::hostFor(left));
    }
    pc::serviceDevices();
}
