// The I/O port bus. A port with no device reads 0xFF. Devices are serviced
// and hardware interrupts delivered at every access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"

namespace pc
{

// Moves on at every change of what a device leaves on the bus (the fields
// below), and whenever a port is led to another device or recording starts
// or stops: a caller that has looked at the answers of a few ports (the
// driver's usual byte) knows them as they were while it has not moved.
extern uint32_t busAnswers;

// A field the bus answers from; each change of it moves busAnswers on.
template <class T> class Answered
{
  public:
    constexpr Answered(T v = T()) : v_(v) {}
    Answered& operator=(T v)
    {
        if (v != v_) {
            v_ = v;
            busAnswers++;
        }
        return *this;
    }
    Answered& operator=(const Answered& other) { return *this = other.v_; }
    operator T() const { return v_; }

  private:
    T v_;
};

struct PortDevice {
    virtual ~PortDevice() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
    // A status register whose reads find nothing new (a UART's LSR and MSR
    // while the driver waits or sends) leaves its answer here: while `quiet`
    // holds, a read returns `answer` and counts as such a poll, without a
    // call. The device clears `quiet` before anything it answers changes.
    Answered<bool> quiet = false;
    Answered<uint8_t> answer = 0;
    // A register that only holds what the program wrote (a UART's MCR)
    // leaves that here instead: while `holds`, a read returns `answer` (not
    // a poll) and a write that leaves the `holdMask` bits as they are
    // changes nothing, both without a call.
    Answered<bool> holds = false;
    Answered<uint8_t> holdMask = 0;
    // A register that hands written bytes on into a buffer while it can (a
    // UART's THR, straight to its line) leaves that here: while `sinkLen` is
    // set, a write of a byte below `sinkBelow` while *sinkLen < sinkRoom is
    // stored at sink[(*sinkLen)++] and is line output, without a call. The
    // register `sinkShows` (a UART's LSR) shows whether the buffer is
    // empty: its settled answer goes with the first byte in.
    uint8_t* sink = nullptr;
    size_t* sinkLen = nullptr;
    size_t sinkRoom = 0;
    uint16_t sinkBelow = 0;
    PortDevice* sinkShows = nullptr;
};

// A write the port's device takes into its sink; false when it does not.
inline bool busSink(PortDevice& d, uint8_t value)
{
    if (!d.sinkLen || value >= d.sinkBelow)
        return false;
    size_t len = *d.sinkLen;
    if (len >= d.sinkRoom)
        return false;
    if (len == 0 && d.sinkShows)
        d.sinkShows->quiet = false;
    d.sink[len] = value;
    *d.sinkLen = len + 1;
    noteLineOutput();
    return true;
}

// The bus itself; the driver touches it for every byte it sends, so the
// accesses below are inline. Each port holds the number of its device in a
// small table; number 0 is the device of a port with none, which reads
// 0xFF. The numbers start as zeros, so no door carries a copy of its own
// until it attaches a device, and then only of the pages it touched.
constexpr int BUS_DEVICES = 256;
extern uint8_t busSlot[0x10000];
extern PortDevice* busTable[BUS_DEVICES];

} // namespace pc

inline int inp(unsigned port)
{
    pc::service();
    port &= 0xFFFF;
    pc::PortDevice* d = pc::busTable[pc::busSlot[port]];
    if (d->quiet) {
        if (--pc::idleLeft != 0) [[likely]]
            return d->answer; // the poll found nothing new
        pc::idleLeft++;       // the device's own read counts the poll that acts
    } else if (d->holds) {
        return d->answer;
    }
    pc::machineMoves++;
    return d->in(uint16_t(port));
}

inline int outp(unsigned port, int value)
{
    pc::service();
    port &= 0xFFFF;
    pc::PortDevice* d = pc::busTable[pc::busSlot[port]];
    if (!pc::busSink(*d, uint8_t(value)) && (!d->holds || ((value ^ d->answer) & d->holdMask))) {
        pc::machineMoves++;
        d->out(uint16_t(port), uint8_t(value));
    }
    // A request the write made deliverable is taken once the instruction is done.
    if (pc::irqPending) [[unlikely]]
        pc::serviceSlow();
    return value;
}

namespace pc
{
// For a caller with a path of its own through a few accesses in a row (the
// driver's byte): whether `calls` accesses, `polls` of them reads that find
// nothing new, can be made now without the machine's attention (no device
// pass due, no poll that acts, no request waiting). The caller then looks
// at each port's device (busAt) and, where every one answers from the bus
// itself (`quiet` or `holds`), takes the answers and counts the accesses with
// busQuickDone; anywhere else it makes them with inp() and outp().
inline bool busQuickFor(int calls, int polls)
{
    return serviceCountdown >= calls && idleLeft > polls && !irqPending;
}
inline PortDevice& busDevice(unsigned port)
{
    return *busTable[busSlot[port & 0xFFFF]];
}
inline const PortDevice& busAt(unsigned port)
{
    return busDevice(port);
}
inline void busQuickDone(int calls, int polls)
{
    serviceCountdown -= calls;
    idleLeft -= polls;
}
// The write of an access counted with busQuickDone, as outp() hands it to
// the port's device `d` (busDevice).
inline void busWrite(PortDevice& d, unsigned port, uint8_t value)
{
    if (busSink(d, value))
        return;
    if (!d.holds || ((value ^ d.answer) & d.holdMask)) {
        machineMoves++;
        d.out(uint16_t(port), value);
    }
}
} // namespace pc

inline int inportb(unsigned port)
{
    return inp(port);
}
inline void outportb(unsigned port, int value)
{
    outp(port, value);
}

namespace pc
{

// Ports first to last lead to `device` (null: to no device). A device that
// no port leads to any more gives up its number.
void busAttach(uint16_t first, uint16_t last, PortDevice* device);
void busDetach(PortDevice* device);

// The recording bus: while recording, every access is appended to the log,
// in order, with the value read or written.
struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    bool operator==(const PortAccess&) const = default;
};
void busRecordStart();
std::vector<PortAccess> busRecordStop();
bool busRecording();

} // namespace pc
