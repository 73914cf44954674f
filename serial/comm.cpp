#include "serial/comm.h"

#include <cstring>

#include "platform/pc.h"
#include "serial/doorline.h"

int16_t base = 0, irq = 0, pic_address = 0, pic_mask = 0, ATIRQ = 0, port_open = 0;
isr_t oldvect = nullptr;
uint8_t inbuff[1024];
volatile int16_t eibuff = 0;
volatile int16_t sibuff = 0;
int16_t tx_rts = 1, tx_xon = 1;
volatile int16_t tx_xonoff = 0;
volatile uint16_t tx_flowcount = 0;
uint16_t tx_xofflimit = 0;
uint16_t (*tx_xofflimitfn)() = nullptr;
int16_t tx_gaveup = 0;

namespace
{
const int16_t PORT_BASE[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const int16_t PORT_IRQ[4] = {4, 3, 4, 3};
constexpr uint16_t TX_BUDGET_TICKS = 2160; // about 118.6 seconds
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

// The whole tick counter: its low word read (which brings it up to date),
// then both words as they stand.
uint32_t ticksToday()
{
    peek(0x40, 0x6C);
    uint32_t t;
    std::memcpy(&t, MK_FP(0x40, 0x6C), 4);
    return t;
}
} // namespace

void TDCommResetGlobals()
{
    base = irq = pic_address = pic_mask = ATIRQ = port_open = 0;
    oldvect = nullptr;
    eibuff = 0;
    sibuff = 0;
    tx_rts = tx_xon = 1;
    tx_xonoff = 0;
    tx_flowcount = 0;
    tx_xofflimit = 0;
    tx_xofflimitfn = nullptr;
    tx_gaveup = 0;
}

int TDCommIrqLine(int port)
{
    return TDNonStandardIRQ ? TDNonStandardIRQ : PORT_IRQ[port - 1];
}

void TDCommOpen(int port)
{
    if (port_open || port < 1 || port > 4)
        return;
    ATIRQ = TDNonStandardIRQ > 7;
    pic_address = ATIRQ ? 0xA0 : 0x20;
    base = PORT_BASE[port - 1];
    int line = TDCommIrqLine(port);
    irq = int16_t(line < 8 ? line + 8 : line + 0x68);
    pic_mask = int16_t(1 << (line % 8));
    inp(base);     // a byte left pending
    inp(base + 2); // and an interrupt cause
    disable();
    oldvect = getvect(irq);
    setvect(irq, handler);
    eibuff = 0;
    sibuff = 0;
    outp(base + 4, inp(base + 4) | 0x0B);
    outp(base + 1, 0x01);
    outp(pic_address + 1, inp(pic_address + 1) & ~pic_mask);
    enable();
    TDCommSetFIFO(14);
    port_open = 1;
}

void TDCommClose()
{
    if (!port_open)
        return;
    port_open = 0;
    TDCommSetFIFO(0);
    disable();
    outp(pic_address + 1, inp(pic_address + 1) | pic_mask);
    outp(base + 1, 0x00);
    outp(base + 4, inp(base + 4) & 0xF7);
    setvect(irq, oldvect);
    enable();
    // DTR stays up, so the modem keeps the call for the BBS.
    outp(base + 4, inp(base + 4) & 0xFD);
}

void TDCommSetFIFO(int level)
{
    int fcr;
    switch (level) {
    case 1: fcr = 0x01; break;
    case 4: fcr = 0x41; break;
    case 8: fcr = 0x81; break;
    case 14: fcr = 0xC1; break;
    default: fcr = 0x00; break;
    }
    outp(base + 2, fcr);
}

void TDCommSetBaudRate(int32_t rate)
{
    if (rate == 0)
        return;
    int32_t divisor = 115200L / rate;
    disable();
    int lcr = inp(base + 3);
    outp(base + 3, lcr | 0x80);
    outp(base, divisor & 0xFF);
    outp(base + 1, (divisor >> 8) & 0xFF);
    outp(base + 3, lcr);
    enable();
}

void TDCommSetDataFormat(int dataBits, int parity, int stopBits)
{
    if (dataBits < 5 || dataBits > 8 || parity < 0 || parity > 2 || stopBits < 1 || stopBits > 2)
        return;
    int lcr = dataBits - 5;
    if (stopBits == 2)
        lcr |= 0x04;
    if (parity == 1)
        lcr |= 0x18;
    else if (parity == 2)
        lcr |= 0x08;
    disable();
    outp(base + 3, lcr);
    enable();
}

void TDCommSetPort(int32_t rate, int dataBits, int parity, int stopBits)
{
    if (port_open != 1)
        return;
    TDCommSetBaudRate(rate);
    TDCommSetDataFormat(dataBits, parity, stopBits);
}

int TDCommGetch()
{
    if (sibuff == eibuff) {
        pc::service();
        pc::notePoll();
        if (sibuff == eibuff)
            return -1;
    }
    int c = inbuff[sibuff];
    sibuff = int16_t(sibuff == 1023 ? 0 : sibuff + 1);
    return c;
}

namespace
{

// Ticks from `from` to `to` on the whole counter, which starts again at 0
// at midnight.
uint32_t ticksFrom(uint32_t from, uint32_t to)
{
    return to >= from ? to - from : to + TICKS_PER_DAY - from;
}

// Where a byte that has to wait goes on: the modem lines, XOFF or the
// transmitter. `seen` is the tick count when the byte came.
enum class Wait { Cts, Xoff, Transmitter };

// The waits, out of line: a byte that goes at once needs no registers saved.
[[gnu::noinline]] int putchWaiting(int c, uint32_t seen, Wait from)
{
    uint32_t budget = TX_BUDGET_TICKS;
    // Every tick that has passed since the last look costs one from the
    // budget, also the ticks of a look that came late (a busy machine, a
    // fast clock).
    auto spent = [&] {
        uint32_t now = ticksToday();
        uint32_t passed = ticksFrom(seen, now);
        seen = now;
        if (passed >= budget)
            return true;
        budget -= passed;
        return false;
    };
    if (from == Wait::Cts) {
        // The first look found CTS low.
        do
            if (spent()) {
                tx_gaveup = 1;
                return 0;
            }
        while (!(inp(base + 6) & 0x10));
        from = Wait::Xoff;
    }
    if (from == Wait::Xoff) {
        if (tx_xon == 1) {
            if (tx_xonoff == 1 && tx_xofflimitfn)
                tx_xofflimit = tx_xofflimitfn();
            // The pause is timed only when a limit is set, from its first pass,
            // on the whole counter: at midnight it starts again at 0.
            bool timed = false;
            uint32_t last = 0, paused = 0;
            while (tx_xonoff == 1 && (inp(base + 6) & 0x80)) {
                if (tx_xofflimit == 0)
                    continue;
                uint32_t now = ticksToday();
                if (timed)
                    paused += ticksFrom(last, now);
                timed = true;
                last = now;
                if (paused >= tx_xofflimit) {
                    tx_gaveup = 1;
                    return 0;
                }
            }
        }
        while (!(inp(base + 5) & 0x20))
            if (spent()) {
                tx_gaveup = 1;
                return 0;
            }
    } else {
        // The first look found the transmitter busy.
        do
            if (spent()) {
                tx_gaveup = 1;
                return 0;
            }
        while (!(inp(base + 5) & 0x20));
    }
    disable();
    outp(base, c & 0xFF);
    enable();
    return c;
}

} // namespace

namespace
{

// The byte itself, interrupts off around the THR write.
[[gnu::noinline]] int putchNow(int c)
{
    disable();
    outp(base, c & 0xFF);
    enable();
    return c;
}

} // namespace

int TDCommPutchSteps(int c)
{
    // The tick count as it stands in memory, where the timer keeps it: only
    // a wait compares it, and each look of a wait reads it afresh.
    uint32_t seen;
    std::memcpy(&seen, MK_FP(0x40, 0x6C), 4);
    outp(base + 4, inp(base + 4) | 0x0B);
    if (tx_rts == 1 && !(inp(base + 6) & 0x10))
        return putchWaiting(c, seen, Wait::Cts);
    if (tx_xon == 1 && tx_xonoff == 1)
        return putchWaiting(c, seen, Wait::Xoff);
    if (!(inp(base + 5) & 0x20))
        return putchWaiting(c, seen, Wait::Transmitter);
    return putchNow(c);
}

CommUsual commUsual;

bool commUsualByte()
{
    const unsigned port = unsigned(base);
    const pc::PortDevice &mcr = pc::busAt(port + 4), &msr = pc::busAt(port + 6), &lsr = pc::busAt(port + 5);
    if (!(mcr.holds && !(~mcr.answer & 0x0B & mcr.holdMask) && msr.quiet && (msr.answer & 0x10) &&
          lsr.quiet && (lsr.answer & 0x20)))
        return false;
    commUsual = {pc::busAnswers, base, &pc::busDevice(port)};
    return true;
}

void TDCommPuts(const char* s)
{
    while (*s)
        TDCommPutch((unsigned char)*s++);
}

void TDCommSetDTR(int on)
{
    int mcr = inp(base + 4);
    outp(base + 4, on ? mcr | 0x01 : mcr & ~0x01);
}

void handler()
{
    int iir = inp(base + 2);
    if ((iir & 7) == 4) {
        do {
            int b = inp(base);
            if (tx_xon == 1 && (b == 0x13 || b == 0x11)) {
                tx_xonoff = b == 0x13;
                tx_flowcount = uint16_t(tx_flowcount + 1);
                break; // the rest waits for the next interrupt
            }
            tx_xonoff = 0;
            int16_t next = int16_t(eibuff == 1023 ? 0 : eibuff + 1);
            // A full ring keeps what it holds; the newest byte is dropped.
            if (next != sibuff) {
                inbuff[eibuff] = uint8_t(b);
                eibuff = next;
            }
        } while (inp(base + 5) & 0x01);
    }
    if (ATIRQ)
        outp(0xA0, 0x20);
    outp(0x20, 0x20);
}
