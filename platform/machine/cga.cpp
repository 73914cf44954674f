// The CGA status and mode control ports. The status bits toggle as they are
// read, so a program that waits for a retrace sees one at once.
#include "platform/machine/cga.h"

#include "platform/machine/config.h"
#include "platform/machine/ports.h"

namespace pc
{

namespace
{
struct Cga : PortDevice {
    uint16_t statusPort = 0x3DA, modePort = 0x3D8;
    unsigned reads = 0;
    uint8_t mode = 0x29;
    uint8_t in(uint16_t port) override
    {
        if (port == statusPort) {
            reads++;
            // bit 0: horizontal retrace every other read; bit 3: vertical
            // retrace every fourth pair.
            return uint8_t((reads & 1) | ((reads & 6) == 6 ? 0x08 : 0));
        }
        return 0xFF; // the mode register is write-only
    }
    void out(uint16_t port, uint8_t v) override
    {
        if (port == modePort)
            mode = v;
    }
};
Cga g_cga;
} // namespace

void cgaReset()
{
    bool mono = config().adapter == Adapter::MDA;
    g_cga = Cga{};
    g_cga.statusPort = mono ? 0x3BA : 0x3DA;
    g_cga.modePort = mono ? 0x3B8 : 0x3D8;
    busAttach(g_cga.statusPort, g_cga.statusPort, &g_cga);
    busAttach(g_cga.modePort, g_cga.modePort, &g_cga);
}

uint8_t cgaModeRegister()
{
    return g_cga.mode;
}

} // namespace pc
