// The CPU as the program sees it: the interrupt flag, the vector table and
// software interrupts into the emulated BIOS and DOS. Those services take
// their vectors themselves (setIntService), so the CPU knows none of them.
#pragma once

#include <cstdint>

#include "platform/machine/bios.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory.h"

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

// The handler behind a software interrupt: the BIOS takes 10h and 16h, DOS
// 15h, 21h and 2Fh. A vector nobody took leaves the registers as they were.
struct RegsRef;
using IntService = void (*)(RegsRef& r);
void setIntService(int intno, IntService handler);
} // namespace pc

// Issues software interrupt `intno` with the registers of `in`; the results
// land in `out` (which may be `in`). Returns AX. The cursor calls (int 10h
// 01h, 02h, 03h) come with every character the local screen shows and the
// keystroke test (int 16h 01h) with every pass of a key wait, so they go
// straight to the BIOS data area, inline.
inline int int86(int intno, const REGS* in, REGS* out)
{
    uint8_t ah = in->h.ah;
    if (intno == 0x10 && ah >= 0x01 && ah <= 0x03) {
        REGS r = *in;
        if (ah == 0x01)
            pc::biosSetCursorShape(r.h.ch, r.h.cl);
        else if (ah == 0x02)
            pc::biosSetCursor(r.h.bh, r.h.dh, r.h.dl);
        else
            pc::biosCursor(r.h.bh, r.h.dh, r.h.dl, r.h.ch, r.h.cl);
        *out = r;
        pc::service(); // a request that came meanwhile is taken as the call ends
        return r.x.ax;
    }
    if (intno == 0x16 && (ah == 0x01 || ah == 0x11)) {
        REGS r = *in;
        pc::service(); // the console's keys come in here
        uint16_t key;
        if (pc::biosKeystroke(key)) {
            r.x.ax = key;
            r.x.flags &= uint16_t(~FLAG_ZERO);
        } else {
            r.x.flags |= FLAG_ZERO;
            pc::notePoll();
        }
        *out = r;
        return r.x.ax;
    }
    pc::service();
    return pc::int86Call(intno, in, out);
}

// The OS/2 idle call: with AX = 1 and DX = 0, STI, HLT, then the bytes 35h CAh.
void cpu_os2_idle();
