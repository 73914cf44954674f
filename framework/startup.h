// Start-up from the command line, the door configuration file and the drop
// file; the framework's exit handler.
#pragma once

#include <cstdint>

void TDInitialize(int argc, char** argv);
void TDReadConfig(); // uses the argc and argv kept by TDInitialize
void TDExitHandler();
// The node for a drop file that names none (and for a local logon): a BBS
// host's --node. 0 takes it back.
void TDSetNode(int16_t node);

// For tests: keep the command line as TDInitialize would, without the rest.
void TDSetCommandLine(int argc, char** argv);
void TDStartupReset(); // the kept command line and the exit handler's state back to the start
