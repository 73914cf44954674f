/*
 * Checks the minutes a door has run and has left, on a clock that moves only when a test advances
 * it. startDoorAt comes first: it sets the time of day, resets the globals and notes the start in
 * timeonh, timeonm and timeons. TDTimeOn and TDTimeLeft are then read after each step of the
 * clock.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "framework/globals.h"
#include "platform/pc.h"

namespace
{

// A door that starts at the given time of day on the stepped clock.
void startDoorAt(const char* when)
{
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    c.clockStartSet = true;
    // A failed ASSERT leaves only this function, so the calling test would go on without a new
    // start.
    ASSERT_TRUE(pc::parseClockStart(when, c.clockStart));
    pc::pcInit(c);
    TDResetGlobals();
    dostime t;
    dos_gettime(&t);
    timeonh = t.ti_hour;
    timeonm = t.ti_min;
    timeons = t.ti_sec;
}

constexpr int64_t SECOND = 1000, MINUTE = 60 * SECOND, HOUR = 60 * MINUTE;

// Seconds count from the start, not from the full minute: 10:00:30 plus 119.999 seconds is still
// 1.
TEST(ElapsedTime, TimeOnCountsWholeMinutesWithinOneDay)
{
    const struct {
        const char* start;
        int64_t after;
        int minutes;
    } cases[] = {
        {"1996-05-14 10:00:00", 0, 0},
        {"1996-05-14 10:00:00", 59 * SECOND, 0},
        {"1996-05-14 10:00:00", 60 * SECOND, 1},
        {"1996-05-14 10:00:30", 119 * SECOND + 999, 1},
        {"1996-05-14 10:00:30", 2 * MINUTE, 2},
        {"1996-05-14 23:59:00", 2 * MINUTE, 2}, // past midnight
        {"1996-05-14 23:59:59", 1 * SECOND, 0},
        {"1996-05-14 23:59:30", 90 * SECOND, 1},
        {"1996-05-14 12:00:00", 24 * HOUR + 5 * MINUTE, 5}, // a whole day is not counted
        {"1996-05-14 10:00:00", 23 * HOUR + 59 * MINUTE, 1439},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.start << " + " << t.after << " ms");
        startDoorAt(t.start);
        pc::clockAdvanceMs(t.after);
        EXPECT_EQ(TDTimeOn(), t.minutes);
    }
}

TEST(ElapsedTime, TimeLeftFollowsTheSysopsChangesAtOnce)
{
    startDoorAt("1996-05-14 21:15:10");
    EXPECT_EQ(TDMinutesLeft, 60);
    EXPECT_EQ(TDTimeLeft(), 60);
    pc::clockAdvanceMs(7 * MINUTE);
    EXPECT_EQ(TDTimeLeft(), 53);
    for (int press = 0; press < 12; press++) // F6 takes five minutes a press
        TDMinutesLeft -= 5;
    // 60 minutes less 12 times 5 leaves 0, and 7 have passed. The result goes below zero instead
    // of stopping there.
    EXPECT_EQ(TDTimeLeft(), -7);
    TDMinutesLeft += 5; // F7
    EXPECT_EQ(TDTimeLeft(), -2);
}

} // namespace
