#include "platform/machine/clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/machine/config.h"
#include "platform/machine/hangup.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory.h"

namespace pc
{

uint32_t ticksHeld = 0;
int64_t ticksHeldUntilNs = 0;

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

// Machine time = base + (monotonic - monoBase) * scale + stepped.
int64_t g_base = 0, g_monoBase = 0, g_stepped = 0;
double g_scale = 1.0;
int64_t g_programStart = 0;
bool g_initialised = false;

constexpr int64_t DAY_US = int64_t(86400) * 1000000;
// The time of day is read to the second; however fast the clock runs,
// reading it wakes an idle machine no more than five times a second.
constexpr int64_t TIME_OF_DAY_WAKE_US = 200000;

// The earliest moment still to come at which something the program read
// could read differently: monotonic microseconds, or machine microseconds
// on the stepped clock. At or before "now" means nothing is due.
int64_t g_quietUntil = 0;

// The tick counter as last worked out, good while the coarse monotonic
// clock is below g_tickUntilNs (the stepped clock: until it is moved; 0:
// not worked out), and the moment the next tick is due on the axis of
// g_quietUntil.
uint32_t g_ticks = 0;
int64_t g_tickUntilNs = 0, g_tickDue = 0;
int64_t g_coarseUs = 4000; // how far the coarse clock may lag

void ensure()
{
    if (!g_initialised)
        clockInit();
}

void forgetNotes()
{
    g_quietUntil = 0;
    g_tickUntilNs = 0;
    ticksHeldUntilNs = 0;
}

int64_t machineAt(int64_t mono)
{
    return g_base + int64_t(double(mono - g_monoBase) * g_scale) + g_stepped;
}

// Real microseconds until machine time has moved on by `machineUs`.
int64_t realFor(int64_t machineUs)
{
    return g_scale == 0 ? machineUs : int64_t(double(machineUs) / g_scale) + 1;
}

void note(int64_t due, int64_t now)
{
    if (g_quietUntil <= now || due < g_quietUntil) {
        g_quietUntil = due;
        if (due != g_tickDue)
            ticksHeldUntilNs = 0; // the next read of the counter notes its tick again
    }
}

// The program read the clock at `machine` (monotonic `mono`); what it read
// changes at `machineNext`, and it need not be woken sooner than `minUs`.
void noteRead(int64_t mono, int64_t machine, int64_t machineNext, int64_t minUs)
{
    int64_t wait = std::max(realFor(machineNext - machine), minUs);
    if (g_scale == 0)
        note(machine + wait, machine);
    else
        note(mono + wait, mono);
}

// The time of day for the program: noted as read to the second.
int64_t timeOfDayMicros()
{
    ensure();
    int64_t mono = g_scale == 0 ? 0 : monoMicros();
    int64_t machine = g_scale == 0 ? g_base + g_stepped : machineAt(mono);
    noteRead(mono, machine, (machine / 1000000 + 1) * 1000000, TIME_OF_DAY_WAKE_US);
    return machine;
}

long ticksSinceStart()
{
    ensure();
    int64_t mono = g_scale == 0 ? 0 : monoMicros();
    int64_t machine = g_scale == 0 ? g_base + g_stepped : machineAt(mono);
    long n = long(double(machine - g_programStart) * TICKS_PER_SECOND / 1e6);
    int64_t next = g_programStart + int64_t(double(n + 1) * 1e6 / TICKS_PER_SECOND) + 1;
    noteRead(mono, machine, next, 0);
    return n;
}

} // namespace

int64_t machineMicros(clockid_t id)
{
    ensure();
    if (g_scale == 0)
        return g_base + g_stepped;
    return machineAt(monoMicros(id));
}

int64_t nowMicros()
{
    return machineMicros(CLOCK_MONOTONIC);
}

void clockSet(int64_t startLocalSeconds, double scale)
{
    g_base = startLocalSeconds * 1000000;
    g_monoBase = monoMicros();
    g_stepped = 0;
    g_scale = scale;
    g_programStart = g_base;
    g_initialised = true;
    forgetNotes();
}

void clockInit()
{
    const Config& c = config();
    g_initialised = true;
    g_monoBase = monoMicros();
    g_stepped = 0;
    g_scale = c.clockScale;
    g_base = c.clockStartSet ? c.clockStart * 1000000 : realLocalMicros();
    g_programStart = g_base;
    timespec res;
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0)
        g_coarseUs = int64_t(res.tv_sec) * 1000000 + res.tv_nsec / 1000 + 1;
    forgetNotes();
}

void clockAdvanceMs(int64_t ms)
{
    ensure();
    g_stepped += ms * 1000;
    g_tickUntilNs = 0;
    ticksHeldUntilNs = 0;
    if (g_scale != 0)
        g_quietUntil = 0; // noted on the monotonic clock, which did not move
}

bool clockStepped()
{
    ensure();
    return g_scale == 0;
}

double clockScale()
{
    ensure();
    return g_scale;
}

int64_t clockQuietUs()
{
    ensure();
    int64_t now = g_scale == 0 ? g_base + g_stepped : monoMicros();
    return g_quietUntil <= now ? -1 : g_quietUntil - now;
}

uint32_t ticksSinceMidnight()
{
    // The driver reads the counter for every byte it sends: the answer is
    // kept until the next tick is due on the coarse clock (a tick is 55 ms,
    // the coarse clock a few ms behind at most, and far cheaper to read).
    ensure();
    int64_t mono = 0;
    if (g_scale != 0) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        int64_t ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        if (ns < g_tickUntilNs)
            return g_ticks;
        mono = ns / 1000;
    } else if (g_tickUntilNs) {
        return g_ticks; // the stepped clock has not moved since
    }
    int64_t machine = g_scale == 0 ? g_base + g_stepped : machineAt(mono);
    int64_t us = machine % DAY_US;
    uint32_t t = uint32_t(double(us) * TICKS_PER_SECOND / 1e6);
    int64_t next = machine - us + int64_t(double(t + 1) * 1e6 / TICKS_PER_SECOND) + 1;
    next = std::min(next, machine - us + DAY_US); // at midnight the count starts again
    g_ticks = t;
    if (g_scale == 0) {
        g_tickUntilNs = 1;
        g_tickDue = next;
    } else {
        int64_t until = mono + realFor(next - machine);
        g_tickUntilNs = until * 1000;
        // By then the coarse clock may not have got there yet.
        g_tickDue = until + g_coarseUs;
    }
    return t;
}

uint32_t ticksSeen()
{
    uint32_t t = ticksSinceMidnight();
    note(g_tickDue, g_scale == 0 ? g_base + g_stepped : monoMicros(CLOCK_MONOTONIC_COARSE));
    // Until the next tick, or until something else is noted first, the
    // inline read in memory.h needs nothing more.
    ticksHeld = t;
    ticksHeldUntilNs = g_scale != 0 && g_quietUntil == g_tickDue ? g_tickUntilNs : 0;
    return t;
}

bool parseClockStart(const char* text, int64_t& localSeconds)
{
    int y, mo, d, h, mi, s;
    char tail;
    tm t{};
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail) == 6) {
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        if (y < 1980 || mo < 1 || mo > 12 || d < 1 || d > 31)
            return false;
    } else if (std::sscanf(text, "%d:%d:%d%c", &h, &mi, &s, &tail) == 3) {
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

void dos_gettime(dostime* t)
{
    pc::service();
    pc::notePoll();
    // A program that reads the clock is between outputs (a key wait looks
    // at its limits): what it wrote, an echo say, goes out now.
    pc::flushLines();
    int64_t us = pc::timeOfDayMicros() % pc::DAY_US;
    int64_t secs = us / 1000000;
    t->ti_hour = uint8_t(secs / 3600);
    t->ti_min = uint8_t(secs / 60 % 60);
    t->ti_sec = uint8_t(secs % 60);
    t->ti_hund = uint8_t(us / 10000 % 100);
}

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
        // A pause is for the caller to read; once the host hung up nobody does.
        if (left <= 0 || pc::hungUp())
            break;
        pc::idleWaitUs(pc::realFor(left));
    }
    pc::serviceDevices();
}
