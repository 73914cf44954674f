/*
 * Keeps the emulated megabyte and copies the clock's tick count into it, noting an idle poll only
 * when the program itself reads the counter.
 */
#include "platform/machine/memory.h"

#include <cstring>

#include "platform/machine/bios.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace pc
{

uint8_t memory[0x100000];

void refreshTickCounter()
{
    uint32_t t = tickCount();
    std::memcpy(memory + linear(BDA_SEG, BDA_TICKS), &t, 4);
}

void ticksRead()
{
    uint32_t t = tickRead();
    std::memcpy(memory + linear(BDA_SEG, BDA_TICKS), &t, 4);
    notePoll();
}

} // namespace pc

void pokeb(uint16_t seg, uint16_t off, uint8_t value)
{
    pc::service();
    pc::memory[pc::linear(seg, off)] = value;
}

void poke(uint16_t seg, uint16_t off, uint16_t value)
{
    pc::service();
    pc::memory[pc::linear(seg, off)] = uint8_t(value);
    // Offset 0xFFFF plus one wraps to 0 within the same segment.
    pc::memory[pc::linear(seg, off + 1)] = uint8_t(value >> 8);
}
