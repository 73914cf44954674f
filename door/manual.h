// The door's manual: one text that `quarv --help` prints short and the man
// page quarv(1) prints whole, so the two cannot tell different stories.
#pragma once

#include <string>

// The package's version, as the build gives it (1.3.0).
const char* packageVersion();
// --help: the usage lines, the options, the settings by name, the exit
// statuses and where to read more.
std::string usageText();
// The first lines of --help, for a command line that names no file.
std::string usageLines();
// quarv(1) in man(7) form: the same options, then the settings, the files
// and the exit statuses in full.
std::string manPage();
