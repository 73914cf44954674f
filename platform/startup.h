// The start-up of the emulated PC, above its rooms: the settings read from
// the environment and the command line, every room reset, the devices
// started and wired to the machine, and the shutdown at exit. Only this
// file and startup.cpp know every room (see platform/README.md).
#pragma once

#include <string>

#include "platform/machine/config.h"

namespace pc
{

// Reads the PC_* variables of the environment over the current settings. A
// value that cannot be understood prints what is wrong on standard error
// and exits with status 2.
Config configFromEnv();

// Parses one setting; returns an error text, empty when the value is good.
std::string applySetting(Config& c, const std::string& name, const std::string& value);

// Applies a command-line option that stands for a setting: "--drive" with
// "X=DIR" (PC_DRIVE_X), "--line" with a PC_COMn value for the caller's port
// (checked here, joined to the port later: lineAttach in line/uart.h).
// Returns an error text, empty when the value is good.
std::string applyOption(Config& c, const std::string& option, const std::string& value);

// Starts the machine. `pcInit` reads the environment; tests pass their own
// configuration and may call `pcInit` again to start from a clean machine.
void pcInit();
void pcInit(const Config& c);
bool pcStarted();
// Flushes output and restores the terminal; runs at exit.
void pcShutdown();
// Ends the program with `status`: exit, with its handlers; when a handler is
// running already (a host file failing in the door's exit work), only the
// machine's own shutdown, then the end, since exit must not be called twice.
[[noreturn]] void pcExit(int status);

} // namespace pc
