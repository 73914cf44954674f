// Shared pieces of the serial tests: a headless machine on the stepped clock
// with a line on COM1, the far end of that line, and a hand-driven UART for
// the cases a real line cannot show (CTS held low, a modem that keeps the
// call).
#pragma once

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/pc.h"
#include "serial/comm.h"
#include "serial/doorline.h"

namespace linetest
{

inline pc::Config machine(const std::string& com1 = "", int steppedIdleMs = 10)
{
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    c.clockStartSet = true;
    c.steppedIdleMs = steppedIdleMs;
    pc::parseClockStart("1995-03-07 14:05:30", c.clockStart);
    for (auto& s : c.com)
        s.clear();
    c.com[0] = com1;
    return c;
}

// Starts a clean machine and driver; the door is a remote one at 38400.
inline void boot(const std::string& com1 = "", int steppedIdleMs = 10)
{
    pc::pcInit(machine(com1, steppedIdleMs));
    TDCommResetGlobals();
    TDBaudRate = 38400;
    TDNonStandardIRQ = 0;
}

inline int64_t realMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline int64_t machineMs()
{
    return pc::nowMicros() / 1000;
}

// Lets the machine run (status polls, so idle waits happen) until `done`
// holds or `ms` of real time pass.
template <class F> bool pump(F done, int ms = 5000)
{
    int64_t end = realMs() + ms;
    while (!done()) {
        if (realMs() > end)
            return false;
        inp(0x3FE); // MSR: a status poll
    }
    return true;
}

// Reads from the far end of the line until `n` bytes came or `ms` passed,
// running the machine meanwhile so the door's output is flushed.
inline std::string readPeer(int fd, size_t n, int ms = 5000)
{
    std::string got;
    int64_t end = realMs() + ms;
    while (got.size() < n && realMs() < end) {
        pc::flushAll();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char buf[4096];
            ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
            if (k <= 0)
                break;
            got.append(buf, size_t(k));
        }
    }
    return got;
}

// What the far end has received so far, without waiting.
inline std::string drainPeer(int fd)
{
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k <= 0)
            break;
        got.append(buf, size_t(k));
    }
    return got;
}

inline void writePeer(int fd, const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t k = ::write(fd, bytes.data() + off, bytes.size() - off);
        ASSERT_GT(k, 0);
        off += size_t(k);
    }
}

inline std::string ringText()
{
    std::string s;
    for (int c; (c = TDCommGetch()) >= 0;)
        s += char(c);
    return s;
}

inline int ringCount()
{
    return (eibuff - sibuff + 1024) % 1024;
}

// Collects `n` bytes from the driver's ring, running the machine.
inline std::string readRing(size_t n, int ms = 5000)
{
    std::string s;
    pump(
        [&] {
            for (int c; s.size() < n && (c = TDCommGetch()) >= 0;)
                s += char(c);
            return s.size() >= n;
        },
        ms);
    return s;
}

struct Pty {
    int master = -1;
    std::string slave;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pty");
        slave = ptsname(master);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
    void close()
    {
        ::close(master);
        master = -1;
    }
};

// A UART worked by hand on the bus in place of the model: fixed line status,
// optionally moving the stepped clock on every status read, so a long stall
// passes in no real time.
struct HandUart : pc::PortDevice {
    uint16_t base = 0x3F8;
    uint8_t msr = 0xB0; // CTS, DSR, DCD
    uint8_t lsr = 0x60; // transmitter empty
    uint8_t mcr = 0;
    int msPerStatus = 0; // machine time that passes per MSR or LSR read
    // Called on every status read with the count so far; may change the status.
    std::function<void(int)> onStatus;
    int statusReads = 0;
    std::string sent;
    std::string mcrWrites;

    void attach() { pc::busAttach(base, uint16_t(base + 7), this); }
    uint8_t status(uint8_t& reg)
    {
        if (msPerStatus)
            pc::clockAdvanceMs(msPerStatus);
        if (onStatus)
            onStatus(++statusReads);
        pc::notePoll();
        return reg;
    }
    uint8_t in(uint16_t port) override
    {
        switch (port - base) {
        case 4: return mcr;
        case 5: return status(lsr);
        case 6: return status(msr);
        default: return 0;
        }
    }
    void out(uint16_t port, uint8_t v) override
    {
        if (port == base) {
            sent += char(v);
        } else if (port == base + 4) {
            mcr = v;
            mcrWrites += char(v);
        }
    }
};

} // namespace linetest
