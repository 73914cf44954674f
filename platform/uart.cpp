#include "platform/uart.h"

namespace pc {
void uartsInit(const Config&) {}
void uartsShutdown() {}
} // namespace pc
