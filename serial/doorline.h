// The two door globals the serial layer reads: the caller's rate (0 = a local
// run) and the non-standard IRQ. The framework fills them; they live here so
// that the driver needs nothing above it.
#pragma once

#include <cstdint>

extern int32_t TDBaudRate;
extern int16_t TDNonStandardIRQ;
