// The CPU as the program sees it: the interrupt flag, the vector table and
// software interrupts into the emulated BIOS and DOS.
#pragma once

#include <cstdint>

using isr_t = void (*)();

void disable();
void enable();
isr_t getvect(int vector);
void setvect(int vector, isr_t handler);

struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};
constexpr uint16_t FLAG_CARRY = 0x0001;
constexpr uint16_t FLAG_ZERO = 0x0040;

// Issues software interrupt `intno` with the registers of `in`; the results
// land in `out` (which may be `in`). Returns AX.
int int86(int intno, const REGS* in, REGS* out);

// The OS/2 idle call: with AX = 1 and DX = 0, STI, HLT, then the bytes 35h CAh.
void cpu_os2_idle();

namespace pc {
bool interruptsEnabled();
void setInterruptsEnabled(bool on);
void resetCpu(); // vectors back to the BIOS defaults, interrupts enabled
} // namespace pc
