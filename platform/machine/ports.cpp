#include "platform/machine/ports.h"

#include <cstdio>
#include <cstdlib>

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

// The devices as attached, by number, and how many ports lead to each;
// while recording, every number of busTable leads to the recorder instead,
// which logs the access and passes it on.
constinit PortDevice* g_attached[BUS_DEVICES] = {&g_nothing};
uint16_t g_ports[BUS_DEVICES];
int g_used = 1; // numbers below this have been given out
bool g_recording = false;
std::vector<PortAccess> g_log;

struct Recorder final : PortDevice {
    uint8_t in(uint16_t port) override
    {
        uint8_t v = g_attached[busSlot[port]]->in(port);
        g_log.push_back({port, v, false});
        return v;
    }
    void out(uint16_t port, uint8_t value) override
    {
        g_log.push_back({port, value, true});
        g_attached[busSlot[port]]->out(port, value);
    }
};
constinit Recorder g_recorder;

// The number of `device`, given one if it has none yet.
uint8_t slotOf(PortDevice* device)
{
    if (!device)
        return 0;
    int free = 0;
    for (int s = 1; s < g_used; s++) {
        if (g_ports[s] && g_attached[s] == device)
            return uint8_t(s);
        if (!free && !g_ports[s])
            free = s;
    }
    if (!free && g_used < BUS_DEVICES)
        free = g_used++;
    if (!free) {
        std::fprintf(stderr, "port bus: more than %d devices\n", BUS_DEVICES - 1);
        std::abort();
    }
    g_attached[free] = device;
    busTable[free] = g_recording ? &g_recorder : device;
    return uint8_t(free);
}
} // namespace

uint8_t busSlot[0x10000];
constinit PortDevice* busTable[BUS_DEVICES] = {&g_nothing};
uint32_t busAnswers = 0;

void busAttach(uint16_t first, uint16_t last, PortDevice* device)
{
    busAnswers++;
    uint8_t s = slotOf(device);
    for (uint32_t p = first; p <= last; p++) {
        uint8_t old = busSlot[p];
        if (old == s)
            continue;
        if (old)
            g_ports[old]--;
        if (s)
            g_ports[s]++;
        busSlot[p] = s;
    }
}

void busDetach(PortDevice* device)
{
    busAnswers++;
    for (int s = 1; s < g_used; s++)
        if (g_ports[s] && g_attached[s] == device) {
            for (uint32_t p = 0; p < 0x10000; p++)
                if (busSlot[p] == s)
                    busSlot[p] = 0;
            g_ports[s] = 0;
        }
}

void busRecordStart()
{
    busAnswers++;
    g_log.clear();
    g_recording = true;
    everyPass = true;
    for (PortDevice*& d : busTable)
        d = &g_recorder;
}

std::vector<PortAccess> busRecordStop()
{
    busAnswers++;
    g_recording = false;
    everyPass = false;
    for (int s = 0; s < BUS_DEVICES; s++)
        busTable[s] = g_attached[s];
    return std::move(g_log);
}

bool busRecording()
{
    return g_recording;
}

} // namespace pc
