// The two 8259 interrupt controllers (0x20/0x21 master, 0xA0/0xA1 slave,
// slave cascaded on master IRQ 2). A device holds its IRQ line up while it
// wants service; the request reaches the CPU while the line is up, unmasked
// and not already in service.
#pragma once

#include <cstdint>

namespace pc
{
void picSetLine(int irq, bool up);
void picReset();
// The vector of the highest-priority deliverable request, or -1; marks it in
// service.
int picAcknowledge();
bool picHasRequest();
uint8_t picMask(bool slave);
} // namespace pc
