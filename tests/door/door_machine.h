// The door's routines in this process: a tree of the end-to-end tests as
// drive C:, on a headless machine with the stepped clock.
#pragma once

#include "bbsdata/bbsdata.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dosfile.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "serial/comm.h"
#include "slice/slice.h"
#include "tests/support/bbsdoor.h"

// The machine started at `clockStart` (YYYY-MM-DD HH:MM:SS), every layer at
// its start, the door's folder current and the door's start time now; false
// when the folder cannot be made current.
inline bool startDoorMachine(const testsupport::BbsTree& tree, const char* clockStart)
{
    pc::Config c;
    c.drive[2] = tree.root.path();
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    c.clockStartSet = true;
    pc::parseClockStart(clockStart, c.clockStart);
    pc::pcInit(c);
    TDResetFramework();
    TDCommResetGlobals();
    UIResetGlobals();
    slice_reset();
    bbsdataReset();
    doorReset();
    UIInitialize();
    if (dos_chdir("C:\\TRIBBS\\QUARV") != 0)
        return false;
    dostime t0;
    dos_gettime(&t0);
    timeonh = t0.ti_hour;
    timeonm = t0.ti_min;
    timeons = t0.ti_sec;
    return true;
}
