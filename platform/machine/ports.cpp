#include "platform/machine/ports.h"

#include <array>

#include "platform/machine/machine.h"

namespace pc
{

namespace
{
// What a port with no device answers.
struct Nothing final : PortDevice {
    uint8_t in(uint16_t) override { return 0xFF; }
    void out(uint16_t, uint8_t) override {}
};
constinit Nothing g_nothing;

constexpr std::array<PortDevice*, 0x10000> emptyBus()
{
    std::array<PortDevice*, 0x10000> a{};
    for (auto& d : a)
        d = &g_nothing;
    return a;
}

// The devices as attached; while recording, every port of busDevices leads
// to the recorder instead, which logs the access and passes it on.
constinit std::array<PortDevice*, 0x10000> g_attached = emptyBus();
bool g_recording = false;
std::vector<PortAccess> g_log;

struct Recorder final : PortDevice {
    uint8_t in(uint16_t port) override
    {
        uint8_t v = g_attached[port]->in(port);
        g_log.push_back({port, v, false});
        return v;
    }
    void out(uint16_t port, uint8_t value) override
    {
        g_log.push_back({port, value, true});
        g_attached[port]->out(port, value);
    }
};
constinit Recorder g_recorder;
} // namespace

constinit std::array<PortDevice*, 0x10000> busDevices = emptyBus();

void busAttach(uint16_t first, uint16_t last, PortDevice* device)
{
    for (uint32_t p = first; p <= last; p++) {
        g_attached[p] = device ? device : &g_nothing;
        if (!g_recording)
            busDevices[p] = g_attached[p];
    }
}

void busDetach(PortDevice* device)
{
    for (uint32_t p = 0; p < 0x10000; p++)
        if (g_attached[p] == device) {
            g_attached[p] = &g_nothing;
            if (!g_recording)
                busDevices[p] = &g_nothing;
        }
}

void busRecordStart()
{
    g_log.clear();
    g_recording = true;
    busDevices.fill(&g_recorder);
}

std::vector<PortAccess> busRecordStop()
{
    g_recording = false;
    busDevices = g_attached;
    return std::move(g_log);
}

bool busRecording()
{
    return g_recording;
}

} // namespace pc
