// The one time source of the machine: time of day, date, BIOS ticks, delay and
// the processor clock. Real by default; a start time and a speed can be set,
// and tests can step it by hand.
#pragma once

#include <cstdint>
#include <ctime>

struct dostime {
    uint8_t ti_min, ti_hour, ti_hund, ti_sec;
};
struct dosdate {
    int16_t da_year;
    int8_t da_day;
    int8_t da_mon;
};

void dos_gettime(dostime* t);
void dos_getdate(dosdate* d);
// Ticks (18.2 a second) since the program started, as the C run-time's clock().
long dos_clock();
constexpr double CLK_TCK = 18.2;
// Waits the given milliseconds of machine time; devices are serviced meanwhile.
// After a hang-up signal (hangup.h) it returns at once.
void delay(unsigned ms);

namespace pc
{
// The host's monotonic clock in microseconds: real time, whatever the
// machine's clock does, for time-outs and pacing.
int64_t monoMicros(clockid_t id = CLOCK_MONOTONIC);

constexpr double TICKS_PER_SECOND = 1193180.0 / 65536.0; // 18.2065

int64_t nowMicros(); // local time, microseconds since 1970-01-01 00:00
uint32_t ticksSinceMidnight();
uint32_t ticksSeen(); // the same, read by the program (noted below)

// What the program has seen of the clock, for the idle waits: every time
// read notes the moment its answer could next differ (the next second of
// the time of day, the next BIOS tick, the end of a delay). The machine
// sleeps no longer than until the earliest moment still to come.
// Real microseconds from now until then; -1 when nothing the program has
// seen will change.
int64_t clockQuietUs();

// Test controls. Scale 0 is the stepped clock: it moves only when the program
// waits (a delay by its length, an idle wait by the configured quantum) or
// when a test advances it.
void clockSet(int64_t startLocalSeconds, double scale);
void clockAdvanceMs(int64_t ms);
bool clockStepped();
double clockScale();
void clockInit(); // from the configuration
// Parses "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" (today); false when malformed.
bool parseClockStart(const char* text, int64_t& localSeconds);
} // namespace pc
