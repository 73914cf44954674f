// Settings of the emulated PC: which machine the BIOS and DOS calls describe,
// where the drives and serial ports lead, the clock and the console. One
// record for every room, each reading its own fields; the start-up reads
// it from the environment and the command line (platform/startup.h).
#pragma once

#include <cstdint>
#include <string>

namespace pc
{

enum class Adapter { MDA, CGA, EGA, VGA };
enum class ConsoleMode { Auto, Tty, None };

struct Config {
    std::string drive[26];  // host directory of each drive letter; "" = no such drive
    std::string com[4];     // PC_COM1..4 as written; "" = no device on the port
    std::string callerLine; // --line: joined to the program's port once it knows which
    ConsoleMode console = ConsoleMode::Auto;

    bool clockStartSet = false;
    int64_t clockStart = 0;  // local date and time at start, seconds since 1970-01-01 00:00
    double clockScale = 1.0; // 1 = real time, 60 = a minute a second, 0 = stepped (tests)
    int steppedIdleMs = 10;  // stepped clock: time that passes for each idle wait; 0: the
                             // wait's own length (machine.h), none when a descriptor is ready

    Adapter adapter = Adapter::VGA;
    int videoMode = 3; // mode the machine is in at start

    int dosMajor = 6, dosMinor = 22;
    bool desqview = false;
    int windowsAL = 0; // AL answered by int 2Fh AX=1600h; 0 = no Windows
    bool share = true; // SHARE answers installed
};

// The configuration the machine was started with.
const Config& config();
void setConfig(const Config& c); // pcInit keeps its configuration here

} // namespace pc
