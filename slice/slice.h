// Multitasker detection and release of idle time slices.
#pragma once

#include <cstdint>

extern int16_t multitasker_type; // 0 none, 1 DESQview, 2 Windows, 3 OS/2 2.0, 4 OS/2 2.1+

int detect_multitasker();
// Hands the rest of the time slice to the multitasker found; nothing without
// one (a key wait calls it on every pass: inline).
void timesliceRelease();
inline void timeslice()
{
    if (multitasker_type != 0)
        timesliceRelease();
}
void slice_reset(); // multitasker_type back to 0 (tests)
