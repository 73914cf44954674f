/*
 * Checks which multitasker is detected on simulated DOS machines and whether time slices are
 * released under it. A test describes a machine, start() hands it to the platform as its
 * configuration, and detect_multitasker() runs on the result. The detected type also stays in the
 * global multitasker_type across a change of machine, so slice_reset() is called where an earlier
 * result must not carry over.
 */
#include <gtest/gtest.h>

#include "platform/pc.h"
#include "slice/slice.h"

namespace
{

struct Machine {
    const char* name;
    bool desqview;
    int windowsAL;
    int dosMajor, dosMinor;
};

void start(const Machine& m)
{
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    c.desqview = m.desqview;
    c.windowsAL = m.windowsAL;
    c.dosMajor = m.dosMajor;
    c.dosMinor = m.dosMinor;
    pc::pcInit(c);
}

struct DetectCase {
    Machine machine;
    int type;
};

// The rows fix the precedence: DESQview wins over a Windows answer and over DOS 20.10, and Windows
// AL 3 or 4 wins over the OS/2 version. With major 20, minor 0 and 9 give type 3, while 10, 30 and
// 40 give type 4.
const DetectCase DETECT[] = {
    {{"plain DOS 6.22", false, 0, 6, 22}, 0},
    {{"plain DOS 3.30", false, 0, 3, 30}, 0},
    {{"DESQview", true, 0, 6, 22}, 1},
    {{"DESQview with Windows answering too", true, 3, 6, 22}, 1},
    {{"DESQview inside an OS/2 box", true, 0, 20, 10}, 1},
    {{"Windows AL 03h", false, 3, 6, 22}, 2},
    {{"Windows AL 04h", false, 4, 6, 22}, 2},
    {{"Windows AL 00h", false, 0x00, 6, 22}, 0},
    {{"Windows AL 01h", false, 0x01, 6, 22}, 0},
    {{"Windows AL 02h", false, 0x02, 6, 22}, 0},
    {{"Windows AL 80h", false, 0x80, 6, 22}, 0},
    {{"Windows AL FFh", false, 0xFF, 6, 22}, 0},
    {{"Windows before OS/2", false, 3, 20, 10}, 2},
    {{"OS/2 2.0 (DOS 20.00)", false, 0, 20, 0}, 3},
    {{"OS/2 2.0 (DOS 20.09)", false, 0, 20, 9}, 3},
    {{"OS/2 2.1 (DOS 20.10)", false, 0, 20, 10}, 4},
    {{"OS/2 2.11 (DOS 20.30)", false, 0, 20, 30}, 4},
    {{"OS/2 Warp (DOS 20.40)", false, 0, 20, 40}, 4},
    {{"OS/2 1.x (DOS 10.00)", false, 0, 10, 0}, 0},
    {{"OS/2 1.3 (DOS 10.30)", false, 0, 10, 30}, 0},
    {{"DOS 19.99", false, 0, 19, 99}, 0},
};

TEST(Multitasker, DetectionTable)
{
    for (const DetectCase& t : DETECT) {
        SCOPED_TRACE(t.machine.name);
        start(t.machine);
        slice_reset();
        EXPECT_EQ(detect_multitasker(), t.type);
        EXPECT_EQ(multitasker_type, t.type);
    }
}

TEST(Multitasker, ASecondDetectionThatFindsNothingKeepsTheFirst)
{
    // The one reset before the first detection is enough; another between the two machines would
    // erase the 1 that has to survive.
    slice_reset();
    start({"DESQview", true, 0, 6, 22});
    EXPECT_EQ(detect_multitasker(), 1);
    start({"plain DOS", false, 0, 6, 22});
    EXPECT_EQ(detect_multitasker(), 0);
    EXPECT_EQ(multitasker_type, 1);
    slice_reset();
    EXPECT_EQ(multitasker_type, 0);
}

// Each release hands the slice to the host once; the platform then counts
// one idle poll, and 64 polls in a row make one idle wait.
int idleWaitsAfter(int calls)
{
    int waits = 0;
    pc::setIdleHook([&] { waits++; });
    for (int i = 0; i < calls; i++)
        timeslice();
    // The hook refers to the local counter, so it must be gone before this function returns.
    pc::setIdleHook(nullptr);
    return waits;
}

TEST(Multitasker, TimesliceReleasesOncePerCallUnderEachMultitasker)
{
    const Machine machines[] = {
        {"DESQview", true, 0, 6, 22},
        {"Windows", false, 3, 6, 22},
        {"OS/2 2.0", false, 0, 20, 0},
        {"OS/2 2.1", false, 0, 20, 10},
    };
    int type = 1;
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        start(m);
        slice_reset();
        ASSERT_EQ(detect_multitasker(), type++);
        // The poll count carries over between these calls: 63 releases make no wait, and the one
        // release of the next call is the 64th.
        EXPECT_EQ(idleWaitsAfter(63), 0);
        EXPECT_EQ(idleWaitsAfter(1), 1);
        EXPECT_TRUE(pc::interruptsEnabled());
    }
}

TEST(Multitasker, TimesliceDoesNothingWithoutAMultitasker)
{
    start({"plain DOS", false, 0, 6, 22});
    slice_reset();
    ASSERT_EQ(detect_multitasker(), 0);
    // At 64 polls a wait, 500 releases would show up as 7 waits.
    EXPECT_EQ(idleWaitsAfter(500), 0);

    // Before detection even a multitasking host gets nothing back.
    start({"DESQview", true, 0, 6, 22});
    slice_reset();
    EXPECT_EQ(idleWaitsAfter(500), 0);
}

} // namespace
