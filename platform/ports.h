// The I/O port bus. A port with no device reads 0xFF. Devices are serviced
// and hardware interrupts delivered at every access.
#pragma once

#include <cstdint>
#include <vector>

int inp(unsigned port);
int outp(unsigned port, int value);
inline int inportb(unsigned port) { return inp(port); }
inline void outportb(unsigned port, int value) { outp(port, value); }

namespace pc {

struct PortDevice {
    virtual ~PortDevice() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};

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
