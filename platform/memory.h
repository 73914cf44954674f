// 1 MiB of conventional memory. Far addresses are segment:offset into it.
#pragma once

#include <cstdint>

namespace pc {
extern uint8_t memory[0x100000];
inline uint32_t linear(uint16_t seg, uint16_t off) { return ((uint32_t(seg) << 4) + off) & 0xFFFFF; }
void refreshTickCounter(bool seen = false); // brings 0040:006C up to date with the clock
} // namespace pc

// A far pointer into emulated memory.
inline uint8_t* MK_FP(uint16_t seg, uint16_t off) { return pc::memory + pc::linear(seg, off); }

// Byte and word access; reading the BIOS tick counter refreshes it first.
uint8_t peekb(uint16_t seg, uint16_t off);
uint16_t peek(uint16_t seg, uint16_t off);
void pokeb(uint16_t seg, uint16_t off, uint8_t value);
void poke(uint16_t seg, uint16_t off, uint16_t value);
