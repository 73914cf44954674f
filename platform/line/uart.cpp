#include "platform/line/uart.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/line/transport.h"
#include "platform/line/uart_chip.h"
#include "platform/line/uart_regs.h"
#include "platform/machine/hangup.h"
#include "platform/machine/machine.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"

namespace pc
{

using namespace uart;

namespace
{

constexpr uint16_t BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int STANDARD_IRQ[4] = {4, 3, 4, 3};

CallerWait g_callerWait = nullptr;

Uart g_uarts[4];

} // namespace

void Uart::attachPorts()
{
    auto put = [this](int reg, auto& r) {
        r.chip = this;
        busAttach(uint16_t(base + reg), uint16_t(base + reg), &r);
    };
    put(RBR, r0);
    put(IER, r1);
    put(IIR, r2);
    put(LCR, r3);
    put(MCR, r4);
    put(LSR, r5);
    put(MSR, r6);
    put(SCR, r7);
}

void Uart::reset(uint16_t b, int irq)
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

void Uart::touch()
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

uint8_t Uart::readRbr()
{
    if (!count) {
        notePoll();
        return rbr;
    }
    unsettleLsr(); // MSR shows nothing of it
    rbr = fifo[head];
    head = (head + 1) & 15;
    if (--count == 0)
        updateIrq();
    noteActivity();
    return rbr;
}

uint8_t Uart::readIir()
{
    uint8_t c = cause();
    if (c == IIR_THRE) {
        thrInt = false; // reading the cause clears it
        updateIrq();
    } else if (c == IIR_NONE) {
        notePoll();
    }
    return uint8_t((fifoOn ? IIR_FIFO : 0) | c);
}

uint8_t Uart::readLsr()
{
    pumpTx();
    uint8_t v = uint8_t((count ? LSR_DR : 0) | lsrErrors | (txCount ? 0 : LSR_THRE) |
                        (!txCount && line.txEmpty() ? LSR_TEMT : 0));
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

uint8_t Uart::readMsr()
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

void Uart::writeThr(uint8_t v)
{
    unsettle();
    noteLineOutput();
    thrInt = false; // writing THR ends the transmitter-empty cause
    if (loopback()) {
        // The transmitter feeds the receiver inside the chip.
        if (count < capacity())
            fifo[(head + count++) & 15] = v;
        else
            lsrErrors |= LSR_OE;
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

void Uart::writeIer(uint8_t v)
{
    bool had = ier & IER_THRE;
    ier = v & IER_MASK;
    if (!had && (ier & IER_THRE))
        thrInt = txCount == 0; // enabling it with the holding register empty
    updateIrq();
}

void Uart::writeFcr(uint8_t v)
{
    bool on = v & FCR_ENABLE;
    // Switching the FIFOs on or off clears both, as the reset bits do.
    bool toggled = on != fifoOn;
    fifoOn = on;
    static const uint8_t levels[4] = {1, 4, 8, 14};
    trigger = fifoOn ? levels[v >> FCR_TRIGGER_SHIFT] : 1;
    if (toggled || (on && (v & FCR_CLEAR_RX)))
        head = count = 0;
    if (toggled || (on && (v & FCR_CLEAR_TX))) {
        bool had = txCount > 0;
        txHead = txCount = 0;
        if (had)
            txEmptied();
    }
    updateIrq();
}

void Uart::writeLcr(uint8_t v)
{
    lcr = v;
    if (!(v & LCR_DLAB))
        applyLine();
}

void Uart::writeMcr(uint8_t v)
{
    mcr = v & MCR_MASK;
    holdMcr();
    if (!loopback()) {
        // In loopback nothing reaches the line; leaving it, the line gets
        // the DTR and RTS the program has set meanwhile.
        uint8_t ch = uint8_t((mcr ^ lineMcr) & (MCR_DTR | MCR_RTS));
        lineMcr = mcr & (MCR_DTR | MCR_RTS);
        if (ch & MCR_DTR)
            line.setDtr(mcr & MCR_DTR); // DTR falling hangs up
        if (ch & MCR_RTS)
            line.setRts(mcr & MCR_RTS);
    }
    updateModem();
    updateIrq();
}

void Uart::applyLine()
{
    uint16_t div = uint16_t(dll | dlm << 8);
    uint8_t fmt = lcr & LCR_FORMAT;
    if (div == appliedDivisor && fmt == appliedFormat)
        return;
    appliedDivisor = div;
    appliedFormat = fmt;
    line.setLine(div, fmt);
}

uint8_t Uart::inAny(int reg)
{
    unsettle();
    if (!touched)
        touch();
    bool latch = lcr & LCR_DLAB;
    switch (reg) {
    case RBR: return latch ? dll : readRbr();
    case IER: return latch ? dlm : ier;
    case IIR: return readIir();
    case LCR: return lcr;
    case MCR: return mcr;
    case LSR: return readLsr();
    case MSR: return readMsr();
    default: return scr;
    }
}

void Uart::outAny(int reg, uint8_t v)
{
    unsettle();
    if (!touched)
        touch();
    bool latch = lcr & LCR_DLAB;
    switch (reg) {
    case THR:
        if (latch)
            dll = v;
        else
            writeThr(v);
        break;
    case IER:
        if (latch)
            dlm = v;
        else
            writeIer(v);
        break;
    case FCR: writeFcr(v); break;
    case LCR: writeLcr(v); break;
    case MCR: writeMcr(v); break;
    case SCR: scr = v; break;
    default: break; // LSR and MSR writes are factory tests
    }
    bindThr();
}

void Uart::service()
{
    const bool wasEmpty = line.txEmpty(), hadLine = line.writeFd() >= 0;
    line.refreshStatus();
    if (!line.txEmpty())
        line.flush();
    pumpTx();
    if (touched && !loopback() && count < capacity()) {
        uint8_t tmp[16];
        size_t n = line.receive(tmp, capacity() - count);
        for (size_t i = 0; i < n; i++)
            fifo[(head + count++) & 15] = tmp[i];
        if (n) {
            unsettleLsr(); // LSR_DR
            noteActivity();
            updateIrq();
        }
    }
    if (line.txEmpty() != wasEmpty)
        unsettleLsr(); // LSR_TEMT
    updateModem();
    if ((line.writeFd() >= 0) != hadLine)
        bindThr(); // the line went
}

void Uart::addPollFds(std::vector<pollfd>& fds)
{
    line.addPollFds(fds, touched && !loopback() && count < capacity());
}

void Uart::flush()
{
    if (!txCount && line.txEmpty())
        return; // nothing waits
    const bool wasEmpty = line.txEmpty(), hadLine = line.writeFd() >= 0, wasUp = line.up();
    line.flush();
    pumpTx();
    if (line.txEmpty() != wasEmpty)
        unsettleLsr(); // LSR_TEMT
    if (line.up() != wasUp)
        unsettleMsr(); // the caller went: the carrier (a flush changes no other input)
    if ((line.writeFd() >= 0) != hadLine)
        bindThr(); // the line went
}

// Modem lines are read, not signalled: the carrier is looked at five times
// a second, CTS every 10 ms while the program waits for it.
int64_t Uart::idleLimitUs()
{
    if (!line.statusPolled())
        return -1;
    return (lastModem & MSR_CTS) ? 200000 : 10000;
}

Uart* uartSlot(int n)
{
    return n >= 1 && n <= 4 ? &g_uarts[n - 1] : nullptr;
}

namespace
{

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
    Uart* u = uartSlot(n);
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
    Uart* u = uartSlot(n);
    return u ? u->irqLine : 0;
}

uint64_t uartTxLost(int n)
{
    Uart* u = uartSlot(n);
    return u ? u->txLost : 0;
}

} // namespace pc
