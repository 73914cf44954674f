/*
 * Holds the emulated memory and the byte and word accesses to it, each of which calls the
 * machine's service step first. A read that overlaps the tick counter refreshes it before the
 * bytes are taken and notes a poll, so a program looping on the time counts as waiting.
 */
#include "platform/memory.h"

#include <cstring>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/machine.h"

namespace pc {

uint8_t memory[0x100000];

void refreshTickCounter(bool seen)
{
    uint32_t t = seen ? ticksSeen() : ticksSinceMidnight();
    std::memcpy(memory + linear(BDA_SEG, BDA_TICKS), &t, 4);
}

namespace {
// Whether [seg:off, seg:off+len) touches the tick counter.
bool touchesTicks(uint16_t seg, uint16_t off, int len)
{
    uint32_t a = linear(seg, off), t = linear(BDA_SEG, BDA_TICKS);
    // A word read at linear 0x46B overlaps: 0x46B + 2 is past 0x46C, and 0x46B is below 0x470.
    return a + len > t && a < t + 4;
}
} // namespace

} // namespace pc

uint8_t peekb(uint16_t seg, uint16_t off)
{
    pc::service();
    if (pc::touchesTicks(seg, off, 1)) {
        pc::refreshTickCounter(true);
        pc::notePoll();
    }
    return pc::memory[pc::linear(seg, off)];
}

uint16_t peek(uint16_t seg, uint16_t off)
{
    pc::service();
    if (pc::touchesTicks(seg, off, 2)) {
        pc::refreshTickCounter(true);
        pc::notePoll();
    }
    return uint16_t(pc::memory[pc::linear(seg, off)] | (pc::memory[pc::linear(seg, off + 1)] << 8));
}

void pokeb(uint16_t seg, uint16_t off, uint8_t value)
{
    pc::service();
    pc::memory[pc::linear(seg, off)] = value;
}

void poke(uint16_t seg, uint16_t off, uint16_t value)
{
    pc::service();
    pc::memory[pc::linear(seg, off)] = uint8_t(value);
    pc::memory[pc::linear(seg, off + 1)] = uint8_t(value >> 8);
}
