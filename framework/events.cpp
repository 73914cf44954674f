/*
 * Forwards events to the door's hook and keeps one process-wide reason for the call's end, which
 * stays readable while exit handlers run.
 */
#include "framework/events.h"

#include <cstdlib>

#include "platform/machine/hangup.h"

void (*TDEventHook)(TDEvent, const char*) = nullptr;

namespace
{
TDEnd g_end = TDEnd::None;
}

void TDTell(TDEvent event, const char* text)
{
    // Without a hook the event is dropped; a null text reaches the hook as "".
    if (TDEventHook)
        TDEventHook(event, text ? text : "");
}

void TDEnding(TDEnd why)
{
    // After TimeLimit, a later CarrierLost changes nothing, but HostFileError replaces it.
    if (g_end == TDEnd::None || why == TDEnd::HostFileError)
        g_end = why;
}

TDEnd TDEndReason()
{
    return g_end;
}

const char* TDEndText(TDEnd why)
{
    switch (why) {
    case TDEnd::None: return "unknown";
    case TDEnd::Normal: return "normal";
    case TDEnd::HangupSignal: return "hang-up signal";
    case TDEnd::CarrierLost: return "carrier lost";
    case TDEnd::TimeLimit: return "time limit";
    case TDEnd::Inactivity: return "inactivity";
    case TDEnd::XoffLimit: return "XOFF limit";
    case TDEnd::NotReading: return "the caller stopped reading";
    case TDEnd::SysopQuit: return "the sysop ended it";
    case TDEnd::SetupRefused: return "set-up refused";
    case TDEnd::HostFileError: return "host file error";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

void TDEndCallerGone()
{
    // Must precede std::exit, which does not return.
    TDEnding(pc::hangupCount() > 0 ? TDEnd::HangupSignal : TDEnd::CarrierLost);
    std::exit(0);
}

void TDEventsReset()
{
    TDEventHook = nullptr;
    g_end = TDEnd::None;
}
