#include "platform/machine/cpu.h"

#include <sched.h>

#include "platform/machine/machine.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"
#include "platform/machine/regsref.h"

namespace pc
{

bool interruptFlag = true;

namespace
{

isr_t g_vectors[256];
IntService g_services[256];

// What a BIOS leaves on an IRQ nobody hooked: acknowledge and return.
void defaultIrqMaster()
{
    outp(0x20, 0x20);
}
void defaultIrqSlave()
{
    outp(0xA0, 0x20);
    outp(0x20, 0x20);
}

} // namespace

bool interruptsEnabled()
{
    return interruptFlag;
}

void setInterruptsEnabled(bool on)
{
    interruptFlag = on;
    if (on && irqPending)
        serviceSlow();
}

void resetCpu()
{
    interruptFlag = true;
    for (auto& v : g_vectors)
        v = nullptr;
    for (int v = 0x08; v <= 0x0F; v++)
        g_vectors[v] = defaultIrqMaster;
    for (int v = 0x70; v <= 0x77; v++)
        g_vectors[v] = defaultIrqSlave;
}

// Runs the handlers of every deliverable request while the flag is set. The
// handler runs with the flag clear, as after an interrupt gate; its return
// restores the flag, as IRET does.
void deliverInterrupts()
{
    while (interruptFlag && irqPending) { // the controllers keep it as picHasRequest()
        int vector = picAcknowledge();
        if (vector < 0)
            break;
        isr_t h = g_vectors[vector];
        interruptFlag = false;
        if (h)
            h();
        interruptFlag = true;
    }
}

} // namespace pc

isr_t getvect(int vector)
{
    return pc::g_vectors[vector & 0xFF];
}
void setvect(int vector, isr_t handler)
{
    pc::g_vectors[vector & 0xFF] = handler;
}

void pc::setIntService(int intno, IntService handler)
{
    g_services[intno & 0xFF] = handler;
}

int pc::int86Call(int intno, const REGS* in, REGS* out)
{
    pc::machineMoves++;
    REGS r = *in;
    pc::RegsRef ref{r};
    if (unsigned(intno) < 256 && pc::g_services[intno])
        pc::g_services[intno](ref);
    *out = r;
    return r.x.ax;
}

void cpu_os2_idle()
{
    enable();
    pc::notePoll();
    sched_yield();
}
