// Internal: the register set a software interrupt works on.
#pragma once

#include "platform/machine/cpu.h"

namespace pc
{
struct RegsRef {
    REGS& r;
    uint16_t& ax() { return r.x.ax; }
    uint8_t& al() { return r.h.al; }
    uint8_t& ah() { return r.h.ah; }
    void setZero(bool z) { r.x.flags = z ? (r.x.flags | FLAG_ZERO) : (r.x.flags & ~FLAG_ZERO); }
    void setCarry(bool c)
    {
        r.x.cflag = c;
        r.x.flags = c ? (r.x.flags | FLAG_CARRY) : (r.x.flags & ~FLAG_CARRY);
    }
};
} // namespace pc
