#include "platform/line/uart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/line/serialline.h"
#include "platform/line/transport.h"
#include "platform/machine/hangup.h"
#include "platform/machine/machine.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"

namespace pc
{

namespace
{

constexpr uint16_t BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int STANDARD_IRQ[4] = {4, 3, 4, 3};

CallerWait g_callerWait = nullptr;

// A 16550 on one slot. The receive FIFO is filled from the line only when
// the devices are serviced, and never past its room, so a byte stays in the
// host's buffers until the program has drained the ones before it. The
// transmit FIFO hands its bytes to the line as the line has room; LSR bit 5
// is an empty FIFO (room for 16 bytes with the FIFO on, for one without).
struct Uart;

// One register's port: the bus calls the register's own routine, so an
// access need not work out which register it is.
template <int R> struct Register final : PortDevice {
    Uart* uart = nullptr;
    uint8_t in(uint16_t) override;
    void out(uint16_t, uint8_t v) override;
};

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
    uint8_t lsrErrors = 0; // overrun (bit 1) until LSR is read
    bool fifoOn = false;
    uint8_t trigger = 1;
    bool thrInt = false;          // transmitter-empty interrupt latched
    uint8_t modem = 0, delta = 0; // MSR bits 4-7, bits 0-3
    uint8_t lastLsr = 0xFF, lastModem = 0xFF;
    uint16_t appliedDivisor = 0;
    uint8_t appliedFormat = 0xFF;
    bool irqUp = false, touched = false;
    Register<0> r0;
    Register<1> r1;
    Register<2> r2;
    Register<3> r3;
    Register<4> r4;
    Register<5> r5;
    Register<6> r6;
    Register<7> r7;
    Transport line; // last: its output buffer is large

    void attachPorts()
    {
        auto put = [this](int reg, auto& r) {
            r.uart = this;
            busAttach(uint16_t(base + reg), uint16_t(base + reg), &r);
        };
        put(0, r0);
        put(1, r1);
        put(2, r2);
        put(3, r3);
        put(4, r4);
        put(5, r5);
        put(6, r6);
        put(7, r7);
    }

    void reset(uint16_t b, int irq)
    {
        line.close();
        base = b;
        irqLine = irq;
        head = count = rbr = 0;
        txHead = txCount = 0;
        txLost = 0;
        ier = lcr = mcr = scr = 0;
        lineMcr = lsrErrors = 0;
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
        unsettle();
        bindThr();
        holdMcr();
    }

    // MCR holds what was written to it once the chip is in use: the bus
    // answers its reads and takes writes of the same bits itself.
    void holdMcr()
    {
        r4.holds = touched;
        r4.answer = mcr;
        r4.holdMask = 0x1F;
    }

    // THR hands a byte straight to the line while the chip is in use, the
    // divisor latch is closed, the transmitter-empty interrupt is off, the
    // transmit FIFO is empty and loopback is off: worked out again wherever
    // one of these changes.
    bool thrDirect = false;
    void bindThr()
    {
        thrDirect = touched && !(lcr & 0x80) && !(ier & 0x02) && !txCount && !loopback();
        // The bus itself then puts a byte the line takes as it is (ports.h);
        // LSR's bit 6 shows the line's buffer empty.
        Transport::PlainSink s = line.plainSink();
        r0.sink = s.buf;
        r0.sinkLen = thrDirect ? s.len : nullptr;
        r0.sinkRoom = s.room;
        r0.sinkBelow = s.below;
        r0.sinkShows = &r5;
    }

    // LSR and MSR leave their answers on the bus while reads of them find
    // nothing new (settled by the full routines below); anything that may
    // change what they answer unsettles them first.
    void unsettle() { r5.quiet = r6.quiet = false; }

    uint8_t capacity() const { return fifoOn ? 16 : 1; }
    bool loopback() const { return mcr & 0x10; }

    bool causePending() const
    {
        return ((ier & 0x01) && count) || ((ier & 0x02) && thrInt) || ((ier & 0x08) && delta);
    }

    // The IRQ line is up while an enabled cause is pending and OUT2 is on.
    void updateIrq()
    {
        bool up = (mcr & 0x08) && causePending();
        if (up != irqUp) {
            irqUp = up;
            picSetLine(irqLine, up);
        }
    }

    // MSR bits 4-7: the line's, or in loopback the MCR's own outputs (DTR to
    // DSR, RTS to CTS, OUT1 to RI, OUT2 to DCD).
    uint8_t modemInputs() const
    {
        if (loopback())
            return uint8_t((mcr & 0x02 ? 0x10 : 0) | (mcr & 0x01 ? 0x20 : 0) | (mcr & 0x04 ? 0x40 : 0) |
                           (mcr & 0x08 ? 0x80 : 0));
        return lineInputs();
    }
    uint8_t lineInputs() const
    {
        return uint8_t((line.cts() ? 0x10 : 0) | (line.dsr() ? 0x20 : 0) | (line.up() ? 0x80 : 0));
    }

    void updateModem()
    {
        uint8_t m = modemInputs();
        if (m == modem)
            return;
        unsettle();
        uint8_t ch = m ^ modem;
        bool riEnded = (modem & 0x40) && !(m & 0x40); // RI reports its trailing edge
        delta |= uint8_t((ch & 0x10 ? 0x01 : 0) | (ch & 0x20 ? 0x02 : 0) | (riEnded ? 0x04 : 0) |
                         (ch & 0x80 ? 0x08 : 0));
        modem = m;
        noteActivity();
        updateIrq();
    }

    void touch()
    {
        unsettle();
        touched = true;
        if (line.awaitingCaller()) {
            if (g_callerWait)
                g_callerWait(line);
            else
                line.acceptCaller();
        }
        line.open();
        updateModem();
        delta = 0; // the state found at open is not a change
        updateIrq();
        bindThr();
        holdMcr();
    }

    [[gnu::noinline]] uint8_t readRbr()
    {
        if (!count) {
            notePoll();
            return rbr;
        }
        r5.quiet = false; // LSR bit 0 (MSR shows nothing of it)
        rbr = fifo[head];
        head = (head + 1) & 15;
        if (--count == 0)
            updateIrq();
        noteActivity();
        return rbr;
    }

    [[gnu::noinline]] uint8_t readIir()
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

    [[gnu::noinline]] uint8_t readLsr()
    {
        pumpTx();
        uint8_t v = uint8_t((count ? 0x01 : 0) | lsrErrors | (txCount ? 0 : 0x20) |
                            (!txCount && line.txEmpty() ? 0x40 : 0));
        lsrErrors = 0;
        bool poll = v == lastLsr && !count;
        lastLsr = v;
        // Until something changes, reading it again finds the same: a poll.
        // (Settled before the poll, whose flush or wait may unsettle it.)
        r5.answer = v;
        r5.quiet = !count && !txCount;
        if (poll)
            notePoll();
        return v;
    }

    [[gnu::noinline]] uint8_t readMsr()
    {
        updateModem();
        uint8_t v = uint8_t(modem | delta);
        bool poll = !delta && modem == lastModem;
        lastModem = modem;
        if (delta) {
            delta = 0;
            updateIrq();
        }
        r6.answer = modem;
        r6.quiet = !loopback(); // in loopback every read works out the MCR again
        if (poll)
            notePoll();
        return v;
    }

    // The transmit FIFO emptied: the transmitter-empty cause, as on the chip
    // whenever room returns, after back-pressure too.
    void txEmptied()
    {
        if (ier & 0x02) {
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

    [[gnu::noinline]] void writeThr(uint8_t v)
    {
        unsettle();
        noteLineOutput();
        thrInt = false; // writing THR ends the transmitter-empty cause
        if (loopback()) {
            // The transmitter feeds the receiver inside the chip.
            if (count < capacity())
                fifo[(head + count++) & 15] = v;
            else
                lsrErrors |= 0x02; // overrun
            txEmptied();
            updateIrq();
            return;
        }
        if (txCount >= capacity()) {
            txLost++; // written with no room: lost, as on the chip
            updateIrq();
            return;
        }
        txFifo[(txHead + txCount++) & 15] = v;
        bindThr();
        pumpTx();
        updateIrq();
    }

    void writeMcr(uint8_t v)
    {
        unsettle();
        mcr = v & 0x1F;
        holdMcr();
        if (!loopback()) {
            // In loopback nothing reaches the line; leaving it, the line gets
            // the DTR and RTS the program has set meanwhile.
            uint8_t ch = uint8_t((mcr ^ lineMcr) & 0x03);
            lineMcr = mcr & 0x03;
            if (ch & 0x01)
                line.setDtr(mcr & 0x01); // DTR falling hangs up
            if (ch & 0x02)
                line.setRts(mcr & 0x02);
        }
        updateModem();
        updateIrq();
    }

    void writeFcr(uint8_t v)
    {
        unsettle();
        bool on = v & 0x01;
        // Switching the FIFOs on or off clears both, as the reset bits do.
        bool toggled = on != fifoOn;
        fifoOn = on;
        static const uint8_t levels[4] = {1, 4, 8, 14};
        trigger = fifoOn ? levels[v >> 6] : 1;
        if (toggled || (on && (v & 0x02)))
            head = count = 0;
        if (toggled || (on && (v & 0x04))) {
            bool had = txCount > 0;
            txHead = txCount = 0;
            if (had)
                txEmptied();
        }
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

    // The driver reads MCR, MSR and LSR and writes MCR and THR for every
    // byte it sends: LSR and MSR answer from the bus while they are settled
    // (ports.h), MCR and THR have a usual case here that calls nothing.
    template <int R> uint8_t in()
    {
        if (touched) [[likely]] {
            if constexpr (R == 5)
                return readLsr();
            if constexpr (R == 6)
                return readMsr();
            if constexpr (R == 4)
                return mcr;
            // and the interrupt routine IIR and RBR for every byte it takes
            if constexpr (R == 2)
                return readIir();
            if constexpr (R == 0)
                if (!(lcr & 0x80))
                    return readRbr();
        }
        return inAny(R);
    }

    [[gnu::noinline]] uint8_t inAny(int reg)
    {
        unsettle();
        if (!touched)
            touch();
        switch (reg) {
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

    template <int R> void out(uint8_t v)
    {
        if constexpr (R == 0) {
            // an empty FIFO hands the byte straight to the line
            if (thrDirect && line.putPlain(v)) [[likely]] {
                // LSR bit 6 is off now: a settled LSR that had it on is not
                if (r5.answer & 0x40)
                    r5.quiet = false;
                return noteLineOutput();
            }
        }
        if constexpr (R == 4 || R == 0) {
            if (touched && !(lcr & 0x80)) [[likely]] {
                if constexpr (R == 4)
                    if (((v ^ mcr) & 0x1F) == 0)
                        return; // the same modem control bits again
                if constexpr (R == 0)
                    return writeThr(v);
            }
        }
        outAny(R, v);
    }

    [[gnu::noinline]] void outAny(int reg, uint8_t v)
    {
        unsettle();
        if (!touched)
            touch();
        switch (reg) {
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
                if (!had && (ier & 0x02))
                    thrInt = txCount == 0; // enabling it with the holding register empty
                updateIrq();
            }
            break;
        case 2: writeFcr(v); break;
        case 3:
            lcr = v;
            if (!(v & 0x80))
                applyLine();
            break;
        case 4: writeMcr(v); break;
        case 7: scr = v; break;
        default: break; // LSR and MSR writes are factory tests
        }
        bindThr();
    }

    // LSR's and MSR's settled answers stay while a pass changes nothing they
    // show: bytes received, the line's buffer sent empty (bit 6), the line's
    // modem inputs (updateModem).
    void service() override
    {
        line.refreshStatus();
        if (!line.txEmpty()) {
            line.flush();
            if (line.txEmpty())
                r5.quiet = false;
        }
        pumpTx();
        if (touched && !loopback() && count < capacity()) {
            uint8_t tmp[16];
            size_t n = line.receive(tmp, capacity() - count);
            for (size_t i = 0; i < n; i++)
                fifo[(head + count++) & 15] = tmp[i];
            if (n) {
                r5.quiet = false; // LSR bit 0
                noteActivity();
                updateIrq();
            }
        }
        updateModem();
        bindThr(); // the line may have gone
    }

    void addPollFds(std::vector<pollfd>& fds) override
    {
        line.addPollFds(fds, touched && !loopback() && count < capacity());
    }

    void flush() override
    {
        if (!txCount && line.txEmpty())
            return; // nothing waits
        uint8_t inputs = lineInputs();
        line.flush();
        pumpTx();
        if (line.txEmpty())
            r5.quiet = false; // bit 6 on
        if (lineInputs() != inputs)
            r6.quiet = false; // the caller went
        bindThr();
    }

    // Modem lines are read, not signalled: the carrier is looked at five
    // times a second, CTS every 10 ms while the program waits for it.
    int64_t idleLimitUs() override
    {
        if (!line.statusPolled())
            return -1;
        return (lastModem & 0x10) ? 200000 : 10000;
    }
};

Uart g_uarts[4];

template <int R> uint8_t Register<R>::in(uint16_t)
{
    return uart->template in<R>();
}

template <int R> void Register<R>::out(uint16_t, uint8_t v)
{
    uart->template out<R>(v);
}

Uart* slot(int n)
{
    return n >= 1 && n <= 4 ? &g_uarts[n - 1] : nullptr;
}

// COMn's chip as the machine starts it, on the line `s`; false, and why,
// when the line cannot be had.
bool startSlot(Uart& u, int n, const LineSetting& s, std::string& error)
{
    u.reset(BASES[n - 1], s.irq ? s.irq : STANDARD_IRQ[n - 1]);
    if (u.line.start(s, error))
        return true;
    if (error.empty())
        error = "cannot start the line";
    return false;
}

} // namespace

void setCallerWait(CallerWait wait)
{
    g_callerWait = wait;
}

void uartsInit(const Config& c)
{
    for (int n = 0; n < 4; n++) {
        Uart& u = g_uarts[n];
        LineSetting s;
        std::string err = parseLineSetting(c.com[n], s);
        if (err.empty())
            startSlot(u, n + 1, s, err);
        if (!err.empty()) {
            std::fprintf(stderr, "PC_COM%d=%s: %s\n", n + 1, c.com[n].c_str(), err.c_str());
            std::exit(2);
        }
        u.attachPorts();
        if (s.kind != LineKind::None)
            addDevice(&u);
    }
}

void uartsShutdown()
{
    for (Uart& u : g_uarts) {
        removeDevice(&u);
        u.unsettle();
        u.line.close();
        u.bindThr();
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
    error = parseLineSetting(text, s);
    if (!error.empty())
        return false;
    removeDevice(u);
    if (!startSlot(*u, n, s, error))
        return false;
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
    if (Uart* u = slot(n)) {
        u->unsettle();
        // The transmit FIFO's last bytes go before anything of the child's.
        u->pumpTx();
        if (u->txCount) {
            u->line.flush(10000);
            u->pumpTx();
        }
        u->line.suspend();
        u->bindThr();
    }
}

void lineResume(int n)
{
    if (Uart* u = slot(n)) {
        u->unsettle();
        u->line.resume();
        u->updateModem();
        u->bindThr();
    }
}

bool lineSuspended(int n)
{
    Uart* u = slot(n);
    return u && u->line.suspended();
}

static_assert(lineRelayRepliesMax(3) == LineCodec::repliesMax(3), "the relay's answers are the codec's");

size_t lineRelayDecode(int n, const uint8_t* in, size_t len, uint8_t* out, std::string& replies)
{
    Uart* u = slot(n);
    if (!u || !u->line.setting().telnet) {
        std::copy(in, in + len, out);
        return len;
    }
    return u->line.relayDecode(in, len, out, replies);
}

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

size_t lineTakeReceived(int n, uint8_t* out, size_t max)
{
    Uart* u = slot(n);
    if (!u)
        return 0;
    u->unsettle();
    size_t k = 0;
    while (u->count && k < max) {
        out[k++] = u->fifo[u->head];
        u->head = uint8_t((u->head + 1) & 15);
        u->count--;
    }
    u->updateIrq();
    return k;
}

void lineDropCaller(int n)
{
    if (Uart* u = slot(n)) {
        u->unsettle();
        u->line.dropCaller();
        u->bindThr();
    }
}

uint64_t uartTxLost(int n)
{
    Uart* u = slot(n);
    return u ? u->txLost : 0;
}

int lineListenPort(int n)
{
    Uart* u = slot(n);
    return u && !u->line.attached() && u->line.kind() == LineKind::TcpListen ? u->line.listenPort() : 0;
}

} // namespace pc
