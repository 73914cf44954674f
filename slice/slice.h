// Multitasker detection and release of idle time slices.
#pragma once

#include <cstdint>

extern int16_t multitasker_type; // 0 none, 1 DESQview, 2 Windows, 3 OS/2 2.0, 4 OS/2 2.1+

int detect_multitasker();
void timeslice();
void slice_reset(); // multitasker_type back to 0 (tests)
