/*
 * Derives the program's date, time of day, tick count and delays from one machine timeline, held
 * as microseconds of local time. It starts at the host's local time or a configured start and then
 * follows the monotonic clock at a scale, so later changes to the host's clock do not move it. At
 * scale 0 it stands still until clockAdvanceMs steps it, which delay does instead of waiting. The
 * first reader sets it up through ensure, unless clockSet or clockInit already has.
 */
#include "platform/clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/config.h"
#include "platform/hangup.h"
#include "platform/machine.h"

namespace pc {

namespace {

int64_t monoMicros(clockid_t id = CLOCK_MONOTONIC)
{
    timespec ts;
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The local fields go through timegm as if they were UTC, so plain division and gmtime_r give
// local time back: 14:00 at UTC+2 is kept as 14:00, not 12:00.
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

void ensure()
{
    if (!g_initialised)
        clockInit();
}

} // namespace

int64_t machineMicros(clockid_t id)
{
    ensure();
    if (g_scale == 0)
        return g_base + g_stepped;
    // At scale 2, 3 s of monotonic time move the machine 6 s; steps are added unscaled.
    return g_base + int64_t(double(monoMicros(id) - g_monoBase) * g_scale) + g_stepped;
}

int64_t nowMicros() { return machineMicros(CLOCK_MONOTONIC); }

void clockSet(int64_t startLocalSeconds, double scale)
{
    g_base = startLocalSeconds * 1000000;
    g_monoBase = monoMicros();
    g_stepped = 0;
    g_scale = scale;
    g_programStart = g_base;
    g_initialised = true;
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
}

void clockAdvanceMs(int64_t ms)
{
    ensure();
    g_stepped += ms * 1000;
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

uint32_t ticksSinceMidnight()
{
    // A tick is 55 ms: the coarse clock (same timeline, a few ms behind at
    // most) is plenty and costs far less, and the driver reads the counter
    // for every byte it sends.
    int64_t us = machineMicros(CLOCK_MONOTONIC_COARSE) % (int64_t(86400) * 1000000);
    return uint32_t(double(us) * TICKS_PER_SECOND / 1e6);
}

bool parseClockStart(const char* text, int64_t& localSeconds)
{
    int y, mo, d, h, mi, s;
    char tail;
    tm t{};
    // The trailing %c catches leftover text: it would raise the count to 7 and fail the match. A
    // bare time stops at its first colon and falls to the next form, which takes today's date.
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
    int64_t us = pc::nowMicros() % (int64_t(86400) * 1000000);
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
    time_t secs = time_t(pc::nowMicros() / 1000000);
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
    // g_programStart must be set before the subtraction, whose operands may be evaluated in either
    // order.
    pc::ensure();
    return long(double(pc::nowMicros() - pc::g_programStart) * pc::TICKS_PER_SECOND / 1e6);
}

void delay(unsigned ms)
{
    pc::service();
    pc::flushAll();
    // Devices are serviced on both sides of the step, so they run at the old time and at the new.
    if (pc::clockStepped()) {
        pc::serviceDevices();
        pc::clockAdvanceMs(ms);
        pc::serviceDevices();
        return;
    }
    int64_t target = pc::nowMicros() + int64_t(ms) * 1000;
    for (;;) {
        int64_t left = target - pc::nowMicros();
        // A pause is for the caller to read; once the host hung up nobody does.
        if (left <= 0 || pc::hungUp())
            break;
        // Machine time left becomes host milliseconds, rounded up and held to 1 to 10 so that
        // hangUp is rechecked often: 25 ms at scale 2 is 12.5, asked for as 10.
        double real = double(left) / pc::clockScale() / 1000.0;
        pc::idleWait(int(std::clamp(real + 0.999, 1.0, 10.0)));
    }
    pc::serviceDevices();
}
