// Everything a door uses of the framework.
#pragma once

#include "framework/chat.h"
#include "framework/display.h"
#include "framework/dropfile.h"
#include "framework/events.h"
#include "framework/globals.h"
#include "framework/input.h"
#include "framework/output.h"
#include "framework/startup.h"
#include "framework/status.h"

// Every framework module's state back to its initial values (tests).
inline void TDResetFramework()
{
    TDResetGlobals();
    TDStartupReset();
    TDChatReset();
    TDInputReset();
    TDOutputReset();
    TDStatusLineReset();
    TDEventsReset();
}
