// The 16550's registers as the UART model names them: offsets from the
// port's base and the bits of each. Two registers share an offset where
// the chip has them share one (reading RBR, writing THR; with LCR's DLAB
// set, offsets 0 and 1 are the divisor latch).
#pragma once

#include <cstdint>

namespace pc::uart
{

// Offsets from the base port.
constexpr int RBR = 0; // receiver buffer (read)
constexpr int THR = 0; // transmitter holding register (write)
constexpr int DLL = 0; // divisor latch, low byte (DLAB set)
constexpr int IER = 1; // interrupt enable
constexpr int DLM = 1; // divisor latch, high byte (DLAB set)
constexpr int IIR = 2; // interrupt identification (read)
constexpr int FCR = 2; // FIFO control (write)
constexpr int LCR = 3; // line control
constexpr int MCR = 4; // modem control
constexpr int LSR = 5; // line status
constexpr int MSR = 6; // modem status
constexpr int SCR = 7; // scratch
constexpr int REGISTERS = 8;

// IER: the causes that may raise the IRQ line.
constexpr uint8_t IER_RDA = 0x01;  // received data available (and the character time-out)
constexpr uint8_t IER_THRE = 0x02; // transmitter holding register empty
constexpr uint8_t IER_RLS = 0x04;  // receiver line status (not modelled: no line errors)
constexpr uint8_t IER_MSI = 0x08;  // modem status changed
constexpr uint8_t IER_MASK = 0x0F;

// IIR: the pending cause of highest priority in the low bits, the FIFOs'
// state in the top two.
constexpr uint8_t IIR_NONE = 0x01;    // no interrupt pending
constexpr uint8_t IIR_MSI = 0x00;     // modem status
constexpr uint8_t IIR_THRE = 0x02;    // transmitter holding register empty
constexpr uint8_t IIR_RDA = 0x04;     // received data at the trigger level
constexpr uint8_t IIR_TIMEOUT = 0x0C; // received data below the trigger level: character time-out
constexpr uint8_t IIR_CAUSE = 0x0F;
constexpr uint8_t IIR_FIFO = 0xC0; // the FIFOs are on

// FCR.
constexpr uint8_t FCR_ENABLE = 0x01;   // FIFOs on; switching them on or off clears both
constexpr uint8_t FCR_CLEAR_RX = 0x02; // clear the receive FIFO
constexpr uint8_t FCR_CLEAR_TX = 0x04; // clear the transmit FIFO
constexpr int FCR_TRIGGER_SHIFT = 6;   // bits 6-7: the receive trigger level, 1, 4, 8 or 14 bytes

// LCR.
constexpr uint8_t LCR_WORD = 0x03;   // word length: 5 + the value
constexpr uint8_t LCR_STOP = 0x04;   // two stop bits
constexpr uint8_t LCR_PARITY = 0x08; // parity on
constexpr uint8_t LCR_EVEN = 0x10;   // even parity (else odd)
constexpr uint8_t LCR_FORMAT = 0x7F; // everything but DLAB: the data format
constexpr uint8_t LCR_DLAB = 0x80;   // divisor latch access

// MCR.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08; // gates the IRQ line
constexpr uint8_t MCR_LOOP = 0x10; // loopback
constexpr uint8_t MCR_MASK = 0x1F; // the bits MCR has

// LSR.
constexpr uint8_t LSR_DR = 0x01;   // data ready
constexpr uint8_t LSR_OE = 0x02;   // overrun error
constexpr uint8_t LSR_THRE = 0x20; // transmit FIFO (holding register) empty
constexpr uint8_t LSR_TEMT = 0x40; // transmitter empty: nothing waits to go out at all

// MSR: the change bits in the low half, the inputs in the high half.
constexpr uint8_t MSR_DCTS = 0x01; // CTS changed
constexpr uint8_t MSR_DDSR = 0x02; // DSR changed
constexpr uint8_t MSR_TERI = 0x04; // RI ended (its trailing edge)
constexpr uint8_t MSR_DDCD = 0x08; // DCD changed
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;

// The divisor latch holds 115200 / bits per second.
constexpr uint32_t CLOCK_BPS = 115200;

} // namespace pc::uart
