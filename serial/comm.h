// The interrupt-driven 8250/16450/16550 UART driver.
#pragma once

#include <cstdint>

#include "platform/machine/cpu.h"
#include "platform/machine/ports.h"

extern int16_t base, irq, pic_address, pic_mask, ATIRQ, port_open;
extern isr_t oldvect;
extern uint8_t inbuff[1024];
extern volatile int16_t eibuff; // written only by the interrupt routine
extern volatile int16_t sibuff; // written only by the main line
extern int16_t tx_rts, tx_xon;
extern volatile int16_t tx_xonoff;
// XON and XOFF bytes the interrupt routine has taken (they never reach the
// ring): the caller's activity the ring does not show. It wraps.
extern volatile uint16_t tx_flowcount;
// Ticks an XOFF may hold one byte in TDCommPutch; 0 waits without limit.
// The layer above sets it from the limits that apply to the caller, or
// gives tx_xofflimitfn, which the driver asks for it when an XOFF starts
// holding a byte (the usual byte is held by none, and needs no limit).
extern uint16_t tx_xofflimit;
extern uint16_t (*tx_xofflimitfn)();
// Set to 1 when TDCommPutch gives a byte up (its budget spent, or held by
// XOFF past tx_xofflimit); the driver never clears it.
extern int16_t tx_gaveup;

void TDCommOpen(int port);
// The IRQ line TDCommOpen listens on for port 1-4: TDNonStandardIRQ, else
// the port's own.
int TDCommIrqLine(int port);
void TDCommClose();
void TDCommSetFIFO(int level);
void TDCommSetBaudRate(int32_t rate);
void TDCommSetDataFormat(int dataBits, int parity, int stopBits);
void TDCommSetPort(int32_t rate, int dataBits, int parity, int stopBits);
// The emulated machine delivers interrupts at platform calls; an empty ring
// is a poll, so a loop on it alone still lets received bytes in. A key wait
// asks on every pass: inline, as TDCommIsCarrier.
inline int TDCommKeyPressed()
{
    if (sibuff != eibuff)
        return 1;
    pc::service();
    pc::notePoll();
    return sibuff != eibuff;
}
int TDCommGetch();

// The usual byte as TDCommPutch last found it: the bus's answers
// (busAnswers) when MCR, MSR and LSR of port `base` were last found to let
// it go, and THR's device. While the bus's answers stay as they were, so
// does what they let go.
struct CommUsual {
    uint32_t answers = ~0u;
    int16_t base = -1;
    pc::PortDevice* thr = nullptr;
};
extern CommUsual commUsual;
// Looks at MCR, MSR and LSR on the bus: whether they let the usual byte go
// (noted in commUsual).
bool commUsualByte();
// TDCommPutch step by step, every access through inp() and outp(), and
// the waits for CTS, XON and the transmitter.
int TDCommPutchSteps(int c);

// Sends a byte (its low 8 bits) once CTS is up (with tx_rts), no XOFF holds
// it (with tx_xon) and THR is empty; returns c, or 0 when it gave the byte
// up. The usual byte, with CTS handshaking: MCR holds what was written to it
// with DTR, RTS and OUT2 on, MSR (CTS up) and LSR (THR empty) are quiet, no
// XOFF. The bus answers the four accesses before THR itself, two of them
// polls; THR's write reaches its device as outp() would take it there,
// interrupts off, and the enable after it takes a request the write
// raised. All six platform calls are counted as made. Inline: every byte
// shown comes here.
inline int TDCommPutch(int c)
{
    if (tx_rts == 1 && pc::busQuickFor(6, 2) && !(tx_xon == 1 && tx_xonoff == 1)) [[likely]] {
        if ((commUsual.answers == pc::busAnswers && commUsual.base == base) || commUsualByte()) [[likely]] {
            pc::busQuickDone(6, 2);
            pc::interruptFlag = false;
            pc::busWrite(*commUsual.thr, unsigned(base), uint8_t(c));
            pc::interruptFlag = true;
            if (pc::irqPending) [[unlikely]]
                pc::serviceSlow();
            return c;
        }
    }
    return TDCommPutchSteps(c);
}
void TDCommPuts(const char* s);
inline int TDCommIsCarrier()
{
    return (inp(base + 6) & 0x80) ? 1 : 0;
}
void TDCommSetDTR(int on);
void handler();

void TDCommResetGlobals(); // back to the initial values (tests)
