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
// The layer above sets it from the limits that apply to the caller.
extern uint16_t tx_xofflimit;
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
int TDCommPutch(int c);
void TDCommPuts(const char* s);
inline int TDCommIsCarrier()
{
    return (inp(base + 6) & 0x80) ? 1 : 0;
}
void TDCommSetDTR(int on);
void handler();

void TDCommResetGlobals(); // back to the initial values (tests)
