// The sysop's console: the sysop's terminal shows video RAM and the BIOS
// cursor and turns its keys into BIOS keystrokes. Headless when there is no
// usable terminal, or PC_CONSOLE=none.
#pragma once

#include <string>

#include "platform/config.h"

namespace pc::console {

// Opens the terminal unless the configuration or the situation says headless.
void start(const Config& c);
void stop();        // restores the terminal
bool active();      // a terminal is drawn
int fd();           // descriptor to wait on for keys, -1 when headless
void readKeys();    // takes what the terminal sent into the keyboard buffer
void redraw(bool force); // draws changed cells and the cursor
// Hands the terminal back (for a shell) and takes it again, redrawn.
void suspend();
void resume();
// The device (0 or a descriptor of the terminal) a child shell should use.
std::string ttyPath();

} // namespace pc::console
