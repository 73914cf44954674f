// The four serial port slots (0x3F8, 0x2F8, 0x3E8, 0x2E8 on IRQ 4, 3, 4, 3,
// or the line irq=N names): a 16550 model in each, joined to the transport
// named by PC_COM1..PC_COM4 (transport.h). Without a transport a slot still
// answers as a UART with no carrier whose output goes nowhere.
//
// Model: RBR/THR, IER (received data, transmitter empty, modem status), IIR
// with the FIFO bits and the character time-out cause 0xCC (a load below the
// trigger level), FCR (switching the FIFOs on or off clears both), LCR with
// the divisor latch, MCR (OUT2 gates the IRQ line; DTR falling hangs up;
// loopback), LSR (bit 5: the transmit FIFO is empty, so there is room for 16
// bytes with the FIFOs on, for one without), MSR with its change bits, the
// scratch register. No line errors but a loopback overrun. The FIFO takes
// bytes from the line only when the devices are serviced and only as far as
// it has room; the transmit FIFO hands its bytes to the line as the line has
// room, and raises the transmitter-empty cause each time it runs empty. A
// byte written to THR while the transmit FIFO is full is lost and counted.
// In loopback (MCR bit 4) the transmitter feeds the receiver, MSR shows DTR
// as DSR, RTS as CTS, OUT1 as RI and OUT2 as DCD, and the line is neither
// read, written nor hung up; leaving it, the line gets DTR and RTS as set.
//
// A listen line waits for its caller when the program first touches the
// slot, through the wait the start-up gives it (platform/startup.cpp: the
// sysop sees where it waits; F9 or Ctrl-C gives up and ends the program
// with status 0).
// The hand-over of a line to a child process is in serialline.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/config.h"

namespace pc
{
// Puts the UARTs on the bus as the configuration says. A malformed PC_COMn,
// or a line that cannot be had (no such device, port in use, descriptor not
// open), prints the reason on standard error and exits with status 2.
void uartsInit(const Config& c);
// Sends what is buffered (waiting up to 3 s) and closes the transports.
void uartsShutdown();
// Bytes the program wrote to the THR of COM n while its transmit FIFO was full.
uint64_t uartTxLost(int n);

// Joins a line (a PC_COMn value) to port n (1 to 4) before the program first
// touches the port, in place of what PC_COMn gave it: for the caller's line,
// which a door learns only from its drop file. False with the reason when the
// value is malformed, the line cannot be had or the port is in use already.
bool lineAttach(int n, const std::string& text, std::string& error);
// The IRQ line port n is wired to: its standard one, or the line's irq=N.
int lineIrq(int n);

// How a tcp-listen line waits for its caller when the program first touches
// its port: returns once the line has its caller, or without one when the
// host hung up meanwhile. Without a wait set, a caller already there is
// taken and none is waited for.
class Transport;
using CallerWait = void (*)(Transport& line);
void setCallerWait(CallerWait wait);
} // namespace pc
