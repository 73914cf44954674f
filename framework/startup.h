// Start-up from the command line, the door configuration file and the drop
// file; the framework's exit handler.
#pragma once

#include <cstdint>
#include <string>

void TDInitialize(int argc, char** argv);
void TDReadConfig(); // uses the argc and argv kept by TDInitialize
void TDExitHandler();
// The node for a drop file that names none (and for a local logon): a BBS
// host's --node. 0 takes it back.
void TDSetNode(int16_t node);

// A local logon takes this name instead of asking for one (the set-up check
// runs without a sysop at the keyboard); "" asks again.
void TDSetLocalName(const char* name);

// A set-up failure ends the program with `status`: the sysop is told
// (dos_report: the local screen in the door's form, a host's log and the
// system log as plain text), and a caller whose line is already open gets
// one short line first.
[[noreturn]] void TDSetupFailed(int status, const char* message);
[[noreturn]] void TDSetupFailed(int status, const std::string& message);
extern const char TDSetupFailedText[]; // what that caller reads

// For tests: keep the command line as TDInitialize would, without the rest.
void TDSetCommandLine(int argc, char** argv);
void TDStartupReset(); // the kept command line and the exit handler's state back to the start
