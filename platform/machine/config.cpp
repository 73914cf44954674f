#include "platform/machine/config.h"

namespace pc
{

namespace
{

Config g_config = [] {
    Config c;
    c.drive['C' - 'A'].push_back('/'); // (assigning "/" trips GCC 12's -Wrestrict)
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
