// The four serial port slots: a 16550 model in each, joined to the transport
// named by PC_COM1..PC_COM4.
#pragma once

#include "platform/config.h"

namespace pc {
// Puts the UARTs on the bus as the configuration says.
void uartsInit(const Config& c);
// Sends what is buffered and closes the transports.
void uartsShutdown();
} // namespace pc
