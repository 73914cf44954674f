#include "platform/machine/pic.h"

#include "platform/machine/machine.h"
#include "platform/machine/ports.h"

namespace pc
{

namespace
{

struct Pic8259 : PortDevice {
    uint16_t base;
    uint8_t imr = 0xFF, isr = 0, lines = 0, vectorBase = 0;
    int initStep = 0; // expected ICW: 0 none, 2..4
    bool needIcw4 = false;
    bool readIsr = false;
    Pic8259* slave = nullptr; // the master's cascade partner on line 2

    // Highest-priority request not blocked by one in service, or -1. Line 0
    // goes first: the lowest bit set among the requests and the lines in
    // service decides, and a line in service blocks it and all below.
    static int firstDeliverable(uint8_t requests, uint8_t inService)
    {
        unsigned first = unsigned(requests | inService);
        if (!first)
            return -1;
        int n = __builtin_ctz(first);
        return (inService >> n) & 1 ? -1 : n;
    }
    // The slave (which has none of its own) asks on line 2.
    uint8_t requests() const
    {
        uint8_t r = lines;
        if (slave && firstDeliverable(slave->lines & uint8_t(~slave->imr), slave->isr) >= 0)
            r |= 0x04;
        return r & uint8_t(~imr);
    }
    int highestDeliverable() const { return firstDeliverable(requests(), isr); }
    void eoi() { isr &= uint8_t(isr - 1); } // the highest in service ends
    uint8_t in(uint16_t port) override
    {
        if (port == base + 1)
            return imr;
        return readIsr ? isr : lines;
    }
    void out(uint16_t port, uint8_t v) override
    {
        if (port == base) {
            if (v & 0x10) { // ICW1
                initStep = 2;
                needIcw4 = v & 1;
                imr = 0;
                isr = 0;
            } else if ((v & 0x18) == 0x08) { // OCW3
                if (v & 0x02)
                    readIsr = v & 0x01;
            } else if ((v & 0xE0) == 0x20) { // non-specific EOI
                eoi();
            } else if ((v & 0xE0) == 0x60) { // specific EOI
                isr &= uint8_t(~(1 << (v & 7)));
            }
        } else if (initStep == 2) {
            vectorBase = v & 0xF8;
            initStep = 3;
        } else if (initStep == 3) {
            initStep = needIcw4 ? 4 : 0;
        } else if (initStep == 4) {
            initStep = 0;
        } else {
            imr = v;
        }
        setIrqPending(picHasRequest());
    }
};

Pic8259 g_master, g_slave;

} // namespace

void picReset()
{
    g_master = Pic8259{};
    g_slave = Pic8259{};
    g_master.base = 0x20;
    g_master.vectorBase = 0x08;
    g_master.slave = &g_slave;
    g_slave.base = 0xA0;
    g_slave.vectorBase = 0x70;
    // As a PC BIOS leaves them: timer, keyboard and the cascade open.
    g_master.imr = 0xB8;
    g_slave.imr = 0xFF;
    busAttach(0x20, 0x21, &g_master);
    busAttach(0xA0, 0xA1, &g_slave);
    setIrqPending(false);
}

void picSetLine(int irq, bool up)
{
    Pic8259& p = irq < 8 ? g_master : g_slave;
    uint8_t bit = uint8_t(1 << (irq & 7));
    p.lines = up ? (p.lines | bit) : (p.lines & uint8_t(~bit));
    setIrqPending(picHasRequest());
}

bool picHasRequest()
{
    return g_master.highestDeliverable() >= 0;
}

int picAcknowledge()
{
    int n = g_master.highestDeliverable();
    if (n < 0)
        return -1;
    g_master.isr |= uint8_t(1 << n);
    int vector = g_master.vectorBase + n;
    if (n == 2) { // the cascade: the slave names the vector
        int m = g_slave.highestDeliverable();
        if (m >= 0) {
            g_slave.isr |= uint8_t(1 << m);
            vector = g_slave.vectorBase + m;
        }
    }
    // The request taken was the first of all those asking and in service:
    // now in service, it blocks itself and every one after it.
    setIrqPending(false);
    return vector;
}

uint8_t picMask(bool slave)
{
    return slave ? g_slave.imr : g_master.imr;
}

} // namespace pc
