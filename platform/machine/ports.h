// The I/O port bus. A port with no device reads 0xFF. Devices are serviced
// and hardware interrupts delivered at every access.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"

namespace pc
{

struct PortDevice {
    virtual ~PortDevice() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};

// The bus itself; the driver touches it for every byte it sends, so the
// accesses below are inline. A port with no device has one that reads 0xFF.
extern std::array<PortDevice*, 0x10000> busDevices;

} // namespace pc

inline int inp(unsigned port)
{
    pc::service();
    port &= 0xFFFF;
    return pc::busDevices[port]->in(uint16_t(port));
}

inline int outp(unsigned port, int value)
{
    pc::service();
    port &= 0xFFFF;
    pc::busDevices[port]->out(uint16_t(port), uint8_t(value));
    // A request the write made deliverable is taken once the instruction is done.
    if (pc::irqPending) [[unlikely]]
        pc::serviceSlow();
    return value;
}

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
