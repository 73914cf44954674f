// A clean machine for each framework test: headless, the stepped clock at a
// known time, drive C: in a temporary directory, every layer's globals back
// at their start values.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/framework.h"
#include "platform/machine/text.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "serial/comm.h"
#include "slice/slice.h"
#include "tests/support/caller.h"
#include "tests/support/tempdir.h"

namespace fwtest
{

inline pc::Config machineConfig(const std::string& driveC)
{
    pc::Config c;
    c.drive['C' - 'A'] = driveC;
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    c.clockStartSet = true;
    pc::parseClockStart("1996-05-14 10:00:00", c.clockStart);
    return c;
}

inline void resetLayers()
{
    TDResetFramework();
    TDCommResetGlobals();
    UIResetGlobals();
    slice_reset();
}

// Starts the machine and the local screen as TDInitialize leaves them: the
// screen blank in light grey, the cursor at the top left, the clock noted.
inline void startMachine(const pc::Config& c)
{
    pc::pcInit(c);
    resetLayers();
    UIInitialize();
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    dostime t;
    dos_gettime(&t);
    timeonh = t.ti_hour;
    timeonm = t.ti_min;
    timeons = t.ti_sec;
}

inline uint8_t cellChar(int row, int col)
{
    return *MK_FP(0xB800, uint16_t((row - 1) * 160 + (col - 1) * 2));
}
inline uint8_t cellAttr(int row, int col)
{
    return *MK_FP(0xB800, uint16_t((row - 1) * 160 + (col - 1) * 2 + 1));
}

inline std::string screenRow(int row)
{
    std::string s;
    for (int c = 1; c <= 80; c++)
        s += char(cellChar(row, c));
    return s;
}

// The text at a place on the local screen.
inline std::string screenText(int row, int col, size_t length)
{
    return screenRow(row).substr(col - 1, length);
}

inline std::string screenAll(int first = 1, int last = 25)
{
    std::string s;
    for (int r = first; r <= last; r++)
        s += screenRow(r) + "\n";
    return s;
}

// A keystroke for the keyboard buffer: a character, or 256 + scan code.
inline void key(int code)
{
    if (code >= 256)
        pc::keyPush(uint16_t((code - 256) << 8));
    else
        pc::keyPush(uint16_t(code));
}

inline void keys(const std::string& s)
{
    for (unsigned char ch : s)
        key(ch);
}

inline int elapsedSeconds()
{
    dostime t;
    dos_gettime(&t);
    int now = t.ti_hour * 3600 + t.ti_min * 60 + t.ti_sec;
    return now - (timeonh * 3600 + timeonm * 60 + timeons);
}

// Prints the caller's window of the local screen and the seconds since the
// door started to standard error when the program ends (for children).
inline void dumpScreenAtExit()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    std::atexit([] {
        std::string s;
        for (int r = 1; r <= 23; r++) {
            std::string row = screenRow(r);
            row.erase(row.find_last_not_of(' ') + 1);
            s += row + "\n";
        }
        std::fprintf(stderr, "[screen]\n%s[elapsed %d s]\n", s.c_str(), elapsedSeconds());
    });
}

// A remote caller on COM1 over loopback TCP, with the port opened and
// programmed as TDInitialize does; returns the caller's descriptor.
inline int startRemote(pc::Config c, int32_t rate = 2400)
{
    testsupport::TcpPair pair = testsupport::makeTcpPair();
    c.com[0] = "fd:" + std::to_string(pair.doorFd);
    startMachine(c);
    TDBaudRate = rate;
    TDSerialPort = 1;
    TDCommOpen(TDSerialPort);
    TDCommSetPort(rate, 8, 0, 1);
    return pair.callerFd;
}

class FrameworkTest : public ::testing::Test
{
  protected:
    testsupport::TempDir dir;
    void SetUp() override { startMachine(machineConfig(dir.path())); }
    void TearDown() override
    {
        pc::setIdleHook(nullptr);
        TDStartupReset();
    }
};

} // namespace fwtest
