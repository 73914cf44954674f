// 1 MiB of conventional memory. Far addresses are segment:offset into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace pc
{
extern uint8_t memory[0x100000];
inline uint32_t linear(uint16_t seg, uint16_t off)
{
    return ((uint32_t(seg) << 4) + off) & 0xFFFFF;
}
// Brings 0040:006C up to date, as the timer interrupt keeps it (nothing is
// noted for the idle wait: the program has not read it).
void refreshTickCounter();
} // namespace pc

// A far pointer into emulated memory.
inline uint8_t* MK_FP(uint16_t seg, uint16_t off)
{
    return pc::memory + pc::linear(seg, off);
}

namespace pc
{
constexpr uint32_t TICKS_LINEAR = 0x46C; // 0040:006C
// The program reads the counter: 0040:006C brought up to date through
// tickRead (clock.h). The driver reads it in its waits, so the usual case,
// a count still held, is a look at the hold clock, inline.
void ticksRead();
inline void ticksReadFast()
{
    timespec ts;
    clock_gettime(holdClock, &ts);
    if (int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec >= heldTick.untilNs) [[unlikely]]
        return ticksRead();
    std::memcpy(memory + TICKS_LINEAR, &heldTick.count, 4);
    notePoll();
}
} // namespace pc

// Byte and word access; reading the BIOS tick counter refreshes it first.
// The driver reads the counter for every byte it sends: inline.
inline uint8_t peekb(uint16_t seg, uint16_t off)
{
    pc::service();
    uint32_t a = pc::linear(seg, off);
    if (a - pc::TICKS_LINEAR < 4)
        pc::ticksReadFast();
    return pc::memory[a];
}
inline uint16_t peek(uint16_t seg, uint16_t off)
{
    pc::service();
    uint32_t a = pc::linear(seg, off);
    if (a + 1 - pc::TICKS_LINEAR < 5)
        pc::ticksReadFast();
    return uint16_t(pc::memory[a] | (pc::memory[pc::linear(seg, uint16_t(off + 1))] << 8));
}
void pokeb(uint16_t seg, uint16_t off, uint8_t value);
void poke(uint16_t seg, uint16_t off, uint16_t value);
