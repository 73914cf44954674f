/*
 * Emulates four 16550 serial ports and joins each to a host line. Program port accesses arrive
 * through in and out; the first one opens the line. Sent bytes go straight into the line's output
 * buffer, while received ones are pulled into a small ring by service and read out one at a time.
 * Register and status changes pass through updateIrq, which drives the PIC line. uartsInit must
 * run before the line functions are of use, and those take a port number from 1 to 4.
 */
#include "platform/uart.h"

#include <cstdio>
#include <cstdlib>

#include "platform/hangup.h"
#include "platform/machine.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/serialline.h"
#include "platform/transport.h"

namespace pc
{

namespace
{

constexpr uint16_t BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int STANDARD_IRQ[4] = {4, 3, 4, 3};

// A 16550 on one slot. The receive FIFO is filled from the line only when
// the devices are serviced, and never past its room, so a byte stays in the
// host's buffers until the program has drained the ones before it.
struct Uart final : PortDevice, Device {
    uint16_t base = 0;
    int irqLine = 4;
    Transport line;

    // A ring: head is the oldest byte and the next free place is (head + count) & 15. rbr keeps
    // the last byte read.
    uint8_t fifo[16]{};
    uint8_t head = 0, count = 0, rbr = 0;
    uint8_t ier = 0, lcr = 0, mcr = 0, scr = 0, dll = 0x0C, dlm = 0;
    bool fifoOn = false;
    uint8_t trigger = 1;
    bool thrInt = false;          // transmitter-empty interrupt latched
    uint8_t modem = 0, delta = 0; // MSR bits 4-7, bits 0-3
    // Values of the previous status reads, to tell a program polling in a loop from one seeing
    // news. 0xFF can be neither a line status nor a modem value here, so the first read never
    // counts as a repeat.
    uint8_t lastLsr = 0xFF, lastModem = 0xFF;
    // What setLine was last given. 0xFF cannot equal a format masked with 0x7F, so the first
    // applyLine always goes through.
    uint16_t appliedDivisor = 0;
    uint8_t appliedFormat = 0xFF;
    bool irqUp = false, touched = false;

    // Clears irqUp without telling the PIC. lineAttach gets here only on an untouched port, where
    // mcr is still 0 and the interrupt cannot be up.
    void reset(uint16_t b, int irq)
    {
        line.close();
        base = b;
        irqLine = irq;
        head = count = rbr = 0;
        ier = lcr = mcr = scr = 0;
        dll = 0x0C;
        dlm = 0;
        fifoOn = false;
        trigger = 1;
        thrInt = false;
        modem = delta = 0;
        lastLsr = lastModem = 0xFF;
        appliedDivisor = 0;
        appliedFormat = 0xFF;
        irqUp = touched = false;
    }

    // count can exceed this after the FIFO is switched off with bytes in it, so compare before
    // subtracting.
    uint8_t capacity() const { return fifoOn ? 16 : 1; }

    bool causePending() const
    {
        return ((ier & 0x01) && count) || ((ier & 0x02) && thrInt) || ((ier & 0x08) && delta);
    }

    // The IRQ line is up while an enabled cause is pending and OUT2 is on.
    void updateIrq()
    {
        bool up = (mcr & 0x08) && causePending();
        // The PIC hears only of changes; irqUp must therefore match what it was last told.
        if (up != irqUp) {
            irqUp = up;
            picSetLine(irqLine, up);
        }
    }

    void updateModem()
    {
        uint8_t m = uint8_t((line.cts() ? 0x10 : 0) | (line.dsr() ? 0x20 : 0) | (line.up() ? 0x80 : 0));
        if (m == modem)
            return;
        uint8_t ch = m ^ modem;
        // Changes pile up until readMsr clears them. Losing the carrier takes modem from 0xB0 to
        // 0x30: ch is 0x80 and delta gains 0x08.
        delta |= uint8_t((ch & 0x10 ? 0x01 : 0) | (ch & 0x20 ? 0x02 : 0) | (ch & 0x80 ? 0x08 : 0));
        modem = m;
        noteActivity();
        updateIrq();
    }

    void touch()
    {
        touched = true;
        line.open(); // a listen line waits for its caller here
        updateModem();
        delta = 0; // the state found at open is not a change
        updateIrq();
    }

    uint8_t readRbr()
    {
        // An empty FIFO gives the last byte again rather than failing.
        if (!count) {
            notePoll();
            return rbr;
        }
        rbr = fifo[head];
        head = (head + 1) & 15;
        if (--count == 0)
            updateIrq();
        noteActivity();
        return rbr;
    }

    // Reports the first pending cause in fixed order: received data, transmitter, modem status.
    // The trigger level only picks the code and does not hold the interrupt back: with trigger 8
    // and 3 bytes waiting, the result is 0xCC.
    uint8_t readIir()
    {
        uint8_t v = fifoOn ? 0xC0 : 0x00;
        if ((ier & 0x01) && count) {
            v |= (fifoOn && count < trigger) ? 0x0C : 0x04; // below the trigger: character time-out
        } else if ((ier & 0x02) && thrInt) {
            v |= 0x02;
            thrInt = false; // reading the cause clears it
            updateIrq();
        } else if ((ier & 0x08) && delta) {
            // modem status: 0x00
        } else {
            v |= 0x01;
            notePoll();
        }
        return v;
    }

    uint8_t readLsr()
    {
        // Flushing first gives a full buffer a chance to drain, so a program spinning on this
        // register can get on. An idle port reads 0x60, or 0x61 with a byte waiting.
        if (!line.txRoom())
            line.flush();
        uint8_t v = uint8_t((count ? 0x01 : 0) | (line.txRoom() ? 0x20 : 0) | (line.txEmpty() ? 0x40 : 0));
        if (v == lastLsr && !count)
            notePoll();
        lastLsr = v;
        return v;
    }

    uint8_t readMsr()
    {
        updateModem();
        uint8_t v = uint8_t(modem | delta);
        if (!delta && modem == lastModem)
            notePoll();
        lastModem = modem;
        if (delta) {
            delta = 0;
            updateIrq();
        }
        return v;
    }

    void writeThr(uint8_t v)
    {
        line.put(v);
        noteActivity();
        if (!line.txRoom())
            line.flush();
        if (ier & 0x02) {
            // Room in the buffer stands for an empty holding register, so the cause is latched
            // again right after the byte unless the buffer is full.
            thrInt = line.txRoom();
            updateIrq();
        }
    }

    void writeMcr(uint8_t v)
    {
        uint8_t ch = uint8_t((v ^ mcr) & 0x1F);
        mcr = v & 0x1F;
        if (!ch)
            return;
        if (ch & 0x01) {
            line.setDtr(v & 0x01); // DTR falling hangs up
            // Dropping DTR can end the connection, so the carrier bit is read again at once.
            updateModem();
        }
        if (ch & 0x02)
            line.setRts(v & 0x02);
        // OUT2 gates the interrupt, so changing it alone can raise or drop the line.
        updateIrq();
    }

    void writeFcr(uint8_t v)
    {
        fifoOn = v & 0x01;
        static const uint8_t levels[4] = {1, 4, 8, 14};
        // The top two bits choose the level: 0x81 gives index 2, a trigger of 8.
        trigger = fifoOn ? levels[v >> 6] : 1;
        if (fifoOn && (v & 0x02))
            head = count = 0; // receive FIFO reset: the program asked to drop it
        // Bytes already in the FIFO stay readable when it is switched off.
        updateIrq();
    }

    void applyLine()
    {
        uint16_t div = uint16_t(dll | dlm << 8);
        uint8_t fmt = lcr & 0x7F;
        if (div == appliedDivisor && fmt == appliedFormat)
            return;
        appliedDivisor = div;
        appliedFormat = fmt;
        line.setLine(div, fmt);
    }

    uint8_t in(uint16_t port) override
    {
        if (!touched)
            touch();
        switch (port - base) {
        case 0: return (lcr & 0x80) ? dll : readRbr();
        case 1: return (lcr & 0x80) ? dlm : ier;
        case 2: return readIir();
        case 3: return lcr;
        case 4: return mcr;
        case 5: return readLsr();
        case 6: return readMsr();
        default: return scr;
        }
    }

    void out(uint16_t port, uint8_t v) override
    {
        if (!touched)
            touch();
        switch (port - base) {
        case 0:
            if (lcr & 0x80)
                dll = v;
            else
                writeThr(v);
            break;
        case 1:
            if (lcr & 0x80) {
                dlm = v;
            } else {
                bool had = ier & 0x02;
                ier = v & 0x0F;
                // Only switching the enable from off to on latches the cause; writing the same
                // value again does not.
                if (!had && (ier & 0x02))
                    thrInt = line.txRoom(); // enabling it with the holding register empty
                updateIrq();
            }
            break;
        case 2: writeFcr(v); break;
        case 3:
            lcr = v;
            // The divisor is applied once the latch bit is cleared, so a half-written pair never
            // reaches the line.
            if (!(v & 0x80))
                applyLine();
            break;
        case 4: writeMcr(v); break;
        case 7: scr = v; break;
        default: break; // LSR and MSR writes are factory tests
        }
    }

    void service() override
    {
        line.refreshStatus();
        if (!line.txEmpty())
            line.flush();
        // Until the program touches the port, input stays with the host. The room check also keeps
        // the subtraction below from going negative.
        if (touched && count < capacity()) {
            uint8_t tmp[16];
            size_t n = line.receive(tmp, capacity() - count);
            for (size_t i = 0; i < n; i++)
                fifo[(head + count++) & 15] = tmp[i];
            if (n) {
                noteActivity();
                updateIrq();
            }
        }
        updateModem();
    }

    void addPollFds(std::vector<pollfd>& fds) override
    {
        // Input is asked for only when there is room; otherwise a poll would return at once for
        // bytes service will not take.
        line.addPollFds(fds, touched && count < capacity());
    }

    void flush() override { line.flush(); }
};

Uart g_uarts[4];

Uart* slot(int n)
{
    return n >= 1 && n <= 4 ? &g_uarts[n - 1] : nullptr;
}

} // namespace

void uartsInit(const Config& c)
{
    for (int n = 0; n < 4; n++) {
        Uart& u = g_uarts[n];
        LineSetting s;
        std::string err = parseLineSetting(c.com[n], s);
        if (err.empty()) {
            u.reset(BASES[n], s.irq ? s.irq : STANDARD_IRQ[n]);
            if (!u.line.start(s, err) && err.empty())
                err = "cannot start the line";
        }
        if (!err.empty()) {
            std::fprintf(stderr, "PC_COM%d=%s: %s\n", n + 1, c.com[n].c_str(), err.c_str());
            std::exit(2);
        }
        // Every slot answers on the bus, even without a line; only those with a line are serviced
        // as devices.
        busAttach(BASES[n], uint16_t(BASES[n] + 7), &u);
        if (s.kind != LineKind::None)
            addDevice(&u);
    }
}

void uartsShutdown()
{
    for (Uart& u : g_uarts) {
        removeDevice(&u);
        u.line.close();
        // Drops a raised interrupt so that it does not outlive the port.
        if (u.irqUp)
            picSetLine(u.irqLine, false);
        u.irqUp = false;
    }
}

bool lineAttach(int n, const std::string& text, std::string& error)
{
    Uart* u = slot(n);
    if (!u) {
        error = "only COM1 to COM4 exist";
        return false;
    }
    if (u->touched) {
        error = "COM" + std::to_string(n) + " is in use already";
        return false;
    }
    LineSetting s;
    // Parsed before anything is changed, so a bad value leaves the present line alone. A failed
    // start does not, since reset has closed it by then.
    error = parseLineSetting(text, s);
    if (!error.empty())
        return false;
    removeDevice(u);
    u->reset(BASES[n - 1], s.irq ? s.irq : STANDARD_IRQ[n - 1]);
    if (!u->line.start(s, error)) {
        if (error.empty())
            error = "cannot start the line";
        return false;
    }
    if (s.kind != LineKind::None) {
        addDevice(u);
        hangupInit(); // a caller's line: the host's SIGHUP and SIGTERM hang it up
    }
    return true;
}

int lineIrq(int n)
{
    Uart* u = slot(n);
    return u ? u->irqLine : 0;
}

bool lineConnected(int n)
{
    Uart* u = slot(n);
    return u && u->line.up() && u->line.attached();
}

int lineInputFd(int n)
{
    Uart* u = slot(n);
    return u ? u->line.readFd() : -1;
}

int lineOutputFd(int n)
{
    Uart* u = slot(n);
    return u ? u->line.writeFd() : -1;
}

bool lineTelnet(int n)
{
    Uart* u = slot(n);
    return u && u->line.setting().telnet;
}

bool lineUtf8(int n)
{
    Uart* u = slot(n);
    return u && u->line.setting().utf8;
}

bool lineNeedsRelay(int n)
{
    return lineTelnet(n);
}

void lineSuspend(int n)
{
    if (Uart* u = slot(n))
        u->line.suspend();
}

void lineResume(int n)
{
    if (Uart* u = slot(n)) {
        u->line.resume();
        // Modem changes from while the line was lent out show up now.
        u->updateModem();
    }
}

bool lineSuspended(int n)
{
    Uart* u = slot(n);
    return u && u->line.suspended();
}

size_t lineRelayDecode(int n, const uint8_t* in, size_t len, uint8_t* out, std::string& replies)
{
    Uart* u = slot(n);
    if (!u || !u->line.setting().telnet) {
        std::copy(in, in + len, out);
        return len;
    }
    return u->line.relayDecode(in, len, out, replies);
}

// Doubles 0xFF, which telnet would take for a command: 41 FF becomes 41 FF FF. The output
// therefore needs room for twice len.
size_t lineRelayEncode(int n, const uint8_t* in, size_t len, uint8_t* out)
{
    bool telnet = lineTelnet(n);
    size_t k = 0;
    for (size_t i = 0; i < len; i++) {
        out[k++] = in[i];
        if (telnet && in[i] == 0xFF)
            out[k++] = 0xFF;
    }
    return k;
}

int lineListenPort(int n)
{
    Uart* u = slot(n);
    // Gives 0 once a caller is attached.
    return u && !u->line.attached() && u->line.kind() == LineKind::TcpListen ? u->line.listenPort() : 0;
}

} // namespace pc
