#include "platform/ports.h"

#include <array>

#include "platform/machine.h"

namespace pc {

namespace {
std::array<PortDevice*, 0x10000> g_devices{};
bool g_recording = false;
std::vector<PortAccess> g_log;
} // namespace

void busAttach(uint16_t first, uint16_t last, PortDevice* device)
{
    for (uint32_t p = first; p <= last; p++)
        g_devices[p] = device;
}

void busDetach(PortDevice* device)
{
    for (auto& d : g_devices)
        if (d == device)
            d = nullptr;
}

void busRecordStart()
{
    g_log.clear();
    g_recording = true;
}

std::vector<PortAccess> busRecordStop()
{
    g_recording = false;
    return std::move(g_log);
}

bool busRecording() { return g_recording; }

} // namespace pc

int inp(unsigned port)
{
    pc::service();
    port &= 0xFFFF;
    pc::PortDevice* d = pc::g_devices[port];
    uint8_t v = d ? d->in(uint16_t(port)) : 0xFF;
    if (pc::g_recording)
        pc::g_log.push_back({uint16_t(port), v, false});
    return v;
}

int outp(unsigned port, int value)
{
    pc::service();
    port &= 0xFFFF;
    if (pc::g_recording)
        pc::g_log.push_back({uint16_t(port), uint8_t(value), true});
    if (pc::PortDevice* d = pc::g_devices[port])
        d->out(uint16_t(port), uint8_t(value));
    // A request the write made deliverable is taken once the instruction is done.
    if (pc::irqPending)
        pc::serviceSlow();
    return value;
}
