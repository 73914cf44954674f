// The 16550 on one port slot: all its register state in one struct, each
// register a port device of its own on the bus. For the room's own files
// (uart.cpp, the model; serialline.cpp, the hand-over); the rest of the
// program reaches the slots through uart.h and serialline.h.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/line/transport.h"
#include "platform/line/uart_regs.h"
#include "platform/machine/machine.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"

namespace pc
{

struct Uart;

// One register's port: the bus calls the register's own routine, so an
// access need not work out which register it is.
template <int R> struct Register final : PortDevice {
    Uart* chip = nullptr;
    uint8_t in(uint16_t) override;
    void out(uint16_t, uint8_t v) override;
};

// The receive FIFO is filled from the line only when the devices are
// serviced, and never past its room, so a byte stays in the host's buffers
// until the program has drained the ones before it. The transmit FIFO hands
// its bytes to the line as the line has room; LSR_THRE is an empty FIFO
// (room for 16 bytes with the FIFO on, for one without).
struct Uart final : Device {
    uint16_t base = 0;
    int irqLine = 4;

    uint8_t fifo[16]{};
    uint8_t head = 0, count = 0, rbr = 0;
    uint8_t txFifo[16]{};
    uint8_t txHead = 0, txCount = 0;
    uint64_t txLost = 0; // bytes written to THR with no room for them
    uint8_t ier = 0, lcr = 0, mcr = 0, scr = 0, dll = 0x0C, dlm = 0;
    uint8_t lineMcr = 0;   // DTR and RTS as the line has them (loopback keeps them)
    uint8_t lsrErrors = 0; // LSR_OE until LSR is read
    bool fifoOn = false;
    uint8_t trigger = 1;
    bool thrInt = false;          // transmitter-empty interrupt latched
    uint8_t modem = 0, delta = 0; // MSR's inputs (high half), its change bits (low half)
    uint8_t lastLsr = 0xFF, lastModem = 0xFF;
    uint16_t appliedDivisor = 0;
    uint8_t appliedFormat = 0xFF;
    bool irqUp = false, touched = false;
    Register<uart::RBR> r0;
    Register<uart::IER> r1;
    Register<uart::IIR> r2;
    Register<uart::LCR> r3;
    Register<uart::MCR> r4;
    Register<uart::LSR> r5;
    Register<uart::MSR> r6;
    Register<uart::SCR> r7;
    Transport line; // last: its output buffer is large

    void attachPorts();
    void reset(uint16_t b, int irq);

    // The bus keeps answers of this chip (ports.h): LSR's in r5 and MSR's
    // in r6 while they are settled (`quiet`, set only by readLsr() and
    // readMsr(), the full routines), and MCR's in r4 (`holds`, rewritten by
    // holdMcr() wherever `mcr` or `touched` changes). While an answer is
    // kept, a read of its register calls nothing here, so a change that the
    // full routine would show goes unseen unless it drops the answer first.
    //
    // The rule: whatever may change what LSR or MSR answers drops that
    // answer before the register is next read: unsettle() drops both,
    // unsettleLsr() and unsettleMsr() one alone. LSR shows the receive FIFO (LSR_DR), the
    // overrun (LSR_OE), the transmit FIFO (LSR_THRE) and the line's output
    // buffer (LSR_TEMT); MSR the line's CTS, DSR and carrier, or in loopback
    // MCR's outputs, and their change bits. So these drop them:
    // - inAny() and outAny(), every register access but the usual ones below;
    // - writeThr() (a byte into the transmit FIFO, or in loopback into the
    //   receive FIFO or an overrun), and out<THR>()'s direct path and the
    //   bus's sink (r0, ports.h), which can only clear LSR_TEMT and drop
    //   LSR's answer when it shows it;
    // - readRbr() (a byte taken: LSR's), pumpTx() (the transmit FIFO moved
    //   to the line), updateModem() (an input changed);
    // - the device passes, service() and flush(), only for what they change:
    //   LSR's when bytes were received or the line's buffer went empty or
    //   filled (sent, a telnet answer queued, the line lost), MSR's through
    //   updateModem() or, in flush(), when the line's inputs changed. A pass
    //   that changes nothing either shows keeps both answers, so a driver
    //   that waits polls on the bus alone;
    // - touch() (the line opened), reset() and uartsShutdown(), and the
    //   hand-over (serialline.cpp): lineSuspend(), lineResume(),
    //   lineTakeReceived(), lineDropCaller().
    // A new path that changes one of those inputs joins this list. Whatever
    // changes the line's descriptor or setting calls bindThr() after it, as
    // the sink is the line's own buffer.
    void unsettle() { r5.quiet = r6.quiet = false; }
    void unsettleLsr() { r5.quiet = false; }
    void unsettleMsr() { r6.quiet = false; }

    // MCR holds what was written to it once the chip is in use: the bus
    // answers its reads and takes writes of the same bits itself.
    void holdMcr()
    {
        r4.holds = touched;
        r4.answer = mcr;
        r4.holdMask = uart::MCR_MASK;
    }

    // THR hands a byte straight to the line while the chip is in use, the
    // divisor latch is closed, the transmitter-empty interrupt is off, the
    // transmit FIFO is empty and loopback is off: worked out again wherever
    // one of these changes.
    bool thrDirect = false;
    void bindThr()
    {
        thrDirect = touched && !(lcr & uart::LCR_DLAB) && !(ier & uart::IER_THRE) && !txCount && !loopback();
        // The bus itself then puts a byte the line takes as it is (ports.h):
        // where the line's buffer was empty, LSR_TEMT goes off with it.
        Transport::PlainSink s = line.plainSink();
        r0.sink = s.buf;
        r0.sinkLen = thrDirect ? s.len : nullptr;
        r0.sinkRoom = s.room;
        r0.sinkBelow = s.below;
        r0.sinkShows = &r5;
    }

    uint8_t capacity() const { return fifoOn ? 16 : 1; }
    bool loopback() const { return mcr & uart::MCR_LOOP; }

    // The pending interrupt of highest priority, as IIR's cause bits name
    // it, IIR_NONE when none: received data (the character time-out when
    // the FIFO holds less than its trigger level), then the transmitter
    // empty, then a modem status change; each only while IER enables it.
    // Both the IRQ line and IIR are worked out from it.
    uint8_t cause() const
    {
        if ((ier & uart::IER_RDA) && count)
            return fifoOn && count < trigger ? uart::IIR_TIMEOUT : uart::IIR_RDA;
        if ((ier & uart::IER_THRE) && thrInt)
            return uart::IIR_THRE;
        if ((ier & uart::IER_MSI) && delta)
            return uart::IIR_MSI;
        return uart::IIR_NONE;
    }

    // The IRQ line is up while a cause is pending and OUT2 is on.
    void updateIrq()
    {
        bool up = (mcr & uart::MCR_OUT2) && cause() != uart::IIR_NONE;
        if (up != irqUp) {
            irqUp = up;
            picSetLine(irqLine, up);
        }
    }

    // What every device pass and every full LSR or MSR read looks at is
    // inline, down to where something changed.

    // MSR's inputs: the line's, or in loopback the MCR's own outputs (DTR to
    // DSR, RTS to CTS, OUT1 to RI, OUT2 to DCD).
    uint8_t modemInputs() const
    {
        if (loopback())
            return uint8_t(
                (mcr & uart::MCR_RTS ? uart::MSR_CTS : 0) | (mcr & uart::MCR_DTR ? uart::MSR_DSR : 0) |
                (mcr & uart::MCR_OUT1 ? uart::MSR_RI : 0) | (mcr & uart::MCR_OUT2 ? uart::MSR_DCD : 0));
        return lineInputs();
    }

    uint8_t lineInputs() const
    {
        return uint8_t((line.cts() ? uart::MSR_CTS : 0) | (line.dsr() ? uart::MSR_DSR : 0) |
                       (line.up() ? uart::MSR_DCD : 0));
    }

    void updateModem()
    {
        uint8_t m = modemInputs();
        if (m == modem)
            return;
        unsettle();
        uint8_t ch = m ^ modem;
        bool riEnded = (modem & uart::MSR_RI) && !(m & uart::MSR_RI); // RI reports its trailing edge
        delta |=
            uint8_t((ch & uart::MSR_CTS ? uart::MSR_DCTS : 0) | (ch & uart::MSR_DSR ? uart::MSR_DDSR : 0) |
                    (riEnded ? uart::MSR_TERI : 0) | (ch & uart::MSR_DCD ? uart::MSR_DDCD : 0));
        modem = m;
        noteActivity();
        updateIrq();
    }

    // The transmit FIFO emptied: the transmitter-empty cause, as on the chip
    // whenever room returns, after back-pressure too.
    void txEmptied()
    {
        if (ier & uart::IER_THRE) {
            thrInt = true;
            updateIrq();
        }
    }

    // Moves the transmit FIFO to the line as far as it has room.
    void pumpTx()
    {
        if (!txCount)
            return;
        unsettle();
        while (txCount) {
            if (!line.txRoom()) {
                line.flush();
                if (!line.txRoom())
                    return;
            }
            if (!line.put(txFifo[txHead]))
                return;
            txHead = (txHead + 1) & 15;
            txCount--;
        }
        bindThr();
        txEmptied();
    }

    void touch();

    // Out of line, so that the usual accesses below stay small.
    [[gnu::noinline]] uint8_t readRbr();
    [[gnu::noinline]] uint8_t readIir();
    [[gnu::noinline]] uint8_t readLsr();
    [[gnu::noinline]] uint8_t readMsr();
    [[gnu::noinline]] void writeThr(uint8_t v);
    void writeIer(uint8_t v);
    void writeFcr(uint8_t v);
    void writeLcr(uint8_t v);
    void writeMcr(uint8_t v);
    void applyLine();
    [[gnu::noinline]] uint8_t inAny(int reg);
    [[gnu::noinline]] void outAny(int reg, uint8_t v);

    // The driver reads MCR, MSR and LSR and writes MCR and THR for every
    // byte it sends: LSR and MSR answer from the bus while they are settled
    // (ports.h), MCR and THR have a usual case here that calls nothing.
    template <int R> uint8_t in()
    {
        if (touched) [[likely]] {
            if constexpr (R == uart::LSR)
                return readLsr();
            if constexpr (R == uart::MSR)
                return readMsr();
            if constexpr (R == uart::MCR)
                return mcr;
            // and the interrupt routine IIR and RBR for every byte it takes
            if constexpr (R == uart::IIR)
                return readIir();
            if constexpr (R == uart::RBR)
                if (!(lcr & uart::LCR_DLAB))
                    return readRbr();
        }
        return inAny(R);
    }

    template <int R> void out(uint8_t v)
    {
        if constexpr (R == uart::THR) {
            // an empty FIFO hands the byte straight to the line
            if (thrDirect && line.putPlain(v)) [[likely]] {
                // LSR_TEMT is off now: a settled LSR that had it on is not
                if (r5.answer & uart::LSR_TEMT)
                    r5.quiet = false;
                return noteLineOutput();
            }
        }
        if constexpr (R == uart::MCR || R == uart::THR) {
            if (touched && !(lcr & uart::LCR_DLAB)) [[likely]] {
                if constexpr (R == uart::MCR)
                    if (((v ^ mcr) & uart::MCR_MASK) == 0)
                        return; // the same modem control bits again
                if constexpr (R == uart::THR)
                    return writeThr(v);
            }
        }
        outAny(R, v);
    }

    void service() override;
    void addPollFds(std::vector<pollfd>& fds) override;
    void flush() override;
    int64_t idleLimitUs() override;
};

template <int R> uint8_t Register<R>::in(uint16_t)
{
    return chip->template in<R>();
}

template <int R> void Register<R>::out(uint16_t, uint8_t v)
{
    chip->template out<R>(v);
}

// COM n's chip (n from 1 to 4); null for any other number.
Uart* uartSlot(int n);

} // namespace pc
