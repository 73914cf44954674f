// The one time source of the machine: time of day, date, BIOS ticks, delay and
// the processor clock. Real by default; a start time and a speed can be set,
// and tests can step it by hand.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/machine/machine.h"

struct dostime {
    uint8_t ti_min, ti_hour, ti_hund, ti_sec;
};
struct dosdate {
    int16_t da_year;
    int8_t da_day;
    int8_t da_mon;
};

void dos_gettime(dostime* t); // below
void dos_getdate(dosdate* d);
// Ticks (18.2 a second) since the program started, as the C run-time's clock().
long dos_clock();
constexpr double CLK_TCK = 18.2;
// Waits the given milliseconds of machine time; devices are serviced meanwhile.
// The machine never cuts it short: a pause that is only for a caller who may
// have gone is ended by the program when it sees the carrier gone.
void delay(unsigned ms);

namespace pc
{
// The host's monotonic clock in microseconds: real time, whatever the
// machine's clock does, for time-outs and pacing.
int64_t monoMicros(clockid_t id = CLOCK_MONOTONIC);

constexpr double TICKS_PER_SECOND = 1193180.0 / 65536.0; // 18.2065

// The clocks, and what each may be compared with:
// - machine time (nowMicros): the local time the program sees, microseconds
//   since 1970-01-01 00:00; it runs at the configured speed from the
//   configured start. Compared only with machine time.
// - the host clock: the host's CLOCK_MONOTONIC, or on the stepped clock a
//   count that only the waits move. Machine time is worked out from it, and
//   every moment the idle wait is to wake at is a moment of it, compared
//   only with it.
// - the hold clock: the clock an answer worked out before (a tick count, the
//   time of day) is held on, read inline by the program's reads. It is
//   CLOCK_MONOTONIC_COARSE, cheap to read, never ahead of the host clock and
//   up to a few milliseconds behind it, while that lag at the machine's
//   speed is less than a hundredth of machine time; at a faster clock it is
//   the host clock itself (holdClock), so a held answer is never more than
//   a hundredth behind the machine's time at any speed. On the stepped
//   clock it is the stepped count less a lag a test may set. It can make a
//   tick appear a little late, never early; it never says when to wake.
extern clockid_t holdClock;
int64_t nowMicros();

// The BIOS tick counter: ticks since midnight, 18.2 a second of machine
// time, 0 again at midnight. tickCount is the count as a device or the
// timer interrupt sees it; tickRead is the count as the program reads it,
// and notes its next change for the idle wait.
uint32_t tickCount();
uint32_t tickRead();
// The count tickRead last worked out, good while the hold clock is below
// untilNs (0: ask tickRead). Read inline by memory.h; a wake of the idle
// wait at a moment the program's reads noted clears it, so the first read
// after it is worked out on the host clock.
struct HeldTick {
    uint32_t count;
    int64_t untilNs;
};
extern HeldTick heldTick;

// What the program has seen of the clock, for the idle wait: every read of
// the time of day, the tick counter or dos_clock notes the moment (on the
// host clock) its answer could next differ, and the earliest noted moment
// is kept. clockDueUs is the real time until then: 0 once it has come (look
// again now), NOTHING_DUE when nothing is noted. clockWoke, after every idle
// wait, forgets a moment that has come (the program looked; what it reads
// again is noted again) and then the held answers; a wake before it (a
// key) keeps them.
constexpr int64_t NOTHING_DUE = INT64_MAX;
int64_t clockDueUs();
// `realUs` is the host's monotonic clock at the wake (monoMicros()).
void clockWoke(int64_t realUs);

// Test controls. Scale 0 is the stepped clock: it moves only when the program
// waits (a delay by its length, an idle wait by the configured quantum) or
// when a test advances it.
void clockSet(int64_t startLocalSeconds, double scale);
void clockAdvanceMs(int64_t ms);
// How far the stepped clock's hold clock lags its host clock (as the
// host's coarse clock may), in microseconds; 0 at every clockSet and
// clockInit.
void clockSetCoarseLagUs(int64_t us);
bool clockStepped();
double clockScale();
void clockInit(); // from the configuration
// Parses "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" (today); false when malformed
// or outside what the machine's date can hold (1980 to 2099).
bool parseClockStart(const char* text, int64_t& localSeconds);
// Speeds the clock can run at: 0 (stepped) or from MIN to MAX.
constexpr double CLOCK_SCALE_MIN = 0.001, CLOCK_SCALE_MAX = 10000;

// dos_gettime's last answer, good while the hold clock is below untilNs (0:
// work it out), as HeldTick; read inline by dos_gettime, which a key wait
// calls on every pass.
struct HeldTime {
    dostime time;
    int64_t untilNs;
};
extern HeldTime heldTime;
void timeOfDayRead(dostime& t); // held on the machine's own clock, or worked out
} // namespace pc

inline void dos_gettime(dostime* t)
{
    pc::service();
    pc::notePoll();
    // A program that reads the clock is between outputs (a key wait looks
    // at its limits): what it wrote, an echo say, goes out now, once (every
    // write to a line asks for it again); what the line had no room for
    // goes at the next device pass.
    pc::flushLinesOnce();
    timespec ts;
    clock_gettime(pc::holdClock, &ts);
    if (int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec < pc::heldTime.untilNs) [[likely]] {
        *t = pc::heldTime.time; // its next second is noted already
        return;
    }
    pc::timeOfDayRead(*t);
}
