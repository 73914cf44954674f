#include "platform/machine/config.h"

namespace pc
{

namespace
{

// Drive C: is the host's root until the settings say otherwise.
Config g_config = [] {
    Config c;
    c.drive['C' - 'A'].assign(1, '/');
    return c;
}();

} // namespace

const Config& config()
{
    return g_config;
}

void setConfig(const Config& c)
{
    g_config = c;
}

} // namespace pc
