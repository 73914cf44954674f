// 1 MiB of conventional memory. Far addresses are segment:offset into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/machine/machine.h"

namespace pc
{
extern uint8_t memory[0x100000];
inline uint32_t linear(uint16_t seg, uint16_t off)
{
    return ((uint32_t(seg) << 4) + off) & 0xFFFFF;
}
void refreshTickCounter(bool seen = false); // brings 0040:006C up to date with the clock
} // namespace pc

// A far pointer into emulated memory.
inline uint8_t* MK_FP(uint16_t seg, uint16_t off)
{
    return pc::memory + pc::linear(seg, off);
}

namespace pc
{
constexpr uint32_t TICKS_LINEAR = 0x46C; // 0040:006C
// The counter as the program last read it, good while the coarse monotonic
// clock is below ticksHeldUntilNs (0: work it out again; clock.cpp keeps
// these). The driver reads it for every byte it sends, so the usual case
// is a look at the coarse clock, inline.
extern uint32_t ticksHeld;
extern int64_t ticksHeldUntilNs;
void ticksRead(); // the counter brought up to date and its next change noted
inline void ticksReadFast()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    if (int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec >= ticksHeldUntilNs) [[unlikely]]
        return ticksRead();
    std::memcpy(memory + TICKS_LINEAR, &ticksHeld, 4);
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
