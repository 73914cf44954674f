/*
 * Routes each of the 65536 ports through a table to its device and keeps the log of recorded
 * accesses. Free ports lead to one shared object that answers 0xFF, so a lookup needs no null
 * check.
 */
#include "platform/ports.h"

#include <array>

#include "platform/machine.h"

namespace pc {

namespace {
// What a port with no device answers.
struct Nothing final : PortDevice {
    uint8_t in(uint16_t) override { return 0xFF; }
    void out(uint16_t, uint8_t) override {}
};
constinit Nothing g_nothing;
std::vector<PortAccess> g_log;

constexpr std::array<PortDevice*, 0x10000> emptyBus()
{
    std::array<PortDevice*, 0x10000> a{};
    for (auto& d : a)
        d = &g_nothing;
    return a;
}
} // namespace

constinit std::array<PortDevice*, 0x10000> busDevices = emptyBus();
bool busRecordOn = false;

void busAttach(uint16_t first, uint16_t last, PortDevice* device)
{
    // The counter is 32 bits wide: a 16-bit one would wrap after 0xFFFF and never pass `last`.
    for (uint32_t p = first; p <= last; p++)
        busDevices[p] = device ? device : &g_nothing;
}

void busDetach(PortDevice* device)
{
    for (auto& d : busDevices)
        if (d == device)
            d = &g_nothing;
}

void busRecordStart()
{
    g_log.clear();
    busRecordOn = true;
}

std::vector<PortAccess> busRecordStop()
{
    busRecordOn = false;
    return std::move(g_log);
}

bool busRecording()
{
    return busRecordOn;
}

void busRecord(uint16_t port, uint8_t value, bool write)
{
    // Appends without testing busRecordOn; that is left to the caller.
    g_log.push_back({port, value, write});
}

} // namespace pc
