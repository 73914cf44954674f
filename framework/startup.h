// Start-up from the command line, the door configuration file and the drop
// file; the framework's exit handler.
#pragma once

void TDInitialize(int argc, char** argv);
void TDReadConfig(); // uses the argc and argv kept by TDInitialize
void TDExitHandler();

// For tests: keep the command line as TDInitialize would, without the rest.
void TDSetCommandLine(int argc, char** argv);
void TDStartupReset(); // the kept command line and the exit handler's state back to the start
