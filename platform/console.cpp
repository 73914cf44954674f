/*
 * Keeps the console headless: nothing is drawn, no keys arrive, fd is -1.
 */
#include "platform/console.h"

namespace pc::console {
void start(const Config&) {}
void stop() {}
bool active() { return false; }
int fd() { return -1; }
void readKeys() {}
void redraw(bool) {}
void suspend() {}
void resume() {}
std::string ttyPath() { return ""; }
} // namespace pc::console
