// The display adapter's status and mode control ports (0x3DA/0x3D8, or
// 0x3BA/0x3B8 on a monochrome adapter).
#pragma once

#include <cstdint>

namespace pc
{
void cgaReset();
uint8_t cgaModeRegister(); // the last value written to the mode port
} // namespace pc
