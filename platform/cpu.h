// The CPU as the program sees it: the interrupt flag, the vector table and
// software interrupts into the emulated BIOS and DOS.
#pragma once

#include <cstdint>

#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/memory.h"

using isr_t = void (*)();

namespace pc
{
extern bool interruptFlag;
bool interruptsEnabled();
void setInterruptsEnabled(bool on);
void resetCpu(); // vectors back to the BIOS defaults, interrupts enabled
} // namespace pc

inline void disable()
{
    pc::interruptFlag = false;
}
inline void enable()
{
    pc::service();
    pc::interruptFlag = true;
    if (pc::irqPending) [[unlikely]]
        pc::serviceSlow();
}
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

namespace pc
{
int int86Call(int intno, const REGS* in, REGS* out);
}

// Issues software interrupt `intno` with the registers of `in`; the results
// land in `out` (which may be `in`). Returns AX. Reading and setting the
// cursor (int 10h, 02h and 03h) come with every character the local screen
// shows, so they go straight to the BIOS data area, inline.
inline int int86(int intno, const REGS* in, REGS* out)
{
    if (intno == 0x10 && (in->h.ah == 0x02 || in->h.ah == 0x03)) {
        REGS r = *in;
        uint8_t* pos = MK_FP(pc::BDA_SEG, uint16_t(pc::BDA_CURSOR_POS + 2 * (r.h.bh & 7)));
        if (r.h.ah == 0x02) {
            pos[0] = r.h.dl;
            pos[1] = r.h.dh;
        } else {
            r.h.dl = pos[0];
            r.h.dh = pos[1];
            r.h.ch = *MK_FP(pc::BDA_SEG, pc::BDA_CURSOR_START);
            r.h.cl = *MK_FP(pc::BDA_SEG, pc::BDA_CURSOR_END);
        }
        *out = r;
        pc::service(); // a request that came meanwhile is taken as the call ends
        return r.x.ax;
    }
    pc::service();
    return pc::int86Call(intno, in, out);
}

// The OS/2 idle call: with AX = 1 and DX = 0, STI, HLT, then the bytes 35h CAh.
void cpu_os2_idle();
