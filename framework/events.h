// What the framework tells the door of a call besides its keys: chat and
// the sysop's shell begun and ended, the sysop's change of the time left, a
// set-up refused, and why the framework ends the call. The door keeps its
// own log and the node's state from them.
#pragma once

#include <cstdint>

enum class TDEvent : uint8_t {
    ChatBegin,
    ChatEnd,
    ShellBegin,
    ShellEnd,
    TimeChanged, // F6 or F7
    Refused,     // the set-up failed: `text` is the message the sysop was shown
};
// Called at each event (null: no one listens); `text` is "" but for Refused.
extern void (*TDEventHook)(TDEvent event, const char* text);
void TDTell(TDEvent event, const char* text = "");

// Why the call ends. The first one noted stands (a caller held by XOFF
// past the limit is hung up, and the carrier lost after it is its result),
// but a host file that fails, also in the exit work after any other end,
// is what the program ends with (status 1) and what is said.
enum class TDEnd : uint8_t {
    None,
    Normal,        // the caller left (or the door's work was done)
    HangupSignal,  // the host hung up: SIGHUP or SIGTERM
    CarrierLost,   // the line went
    TimeLimit,     // the caller's time ran out
    Inactivity,    // no key for the inactivity limit
    XoffLimit,     // the caller's XOFF held the output past the limits
    NotReading,    // the caller stopped reading
    SysopQuit,     // the sysop's F9
    SetupRefused,  // the set-up check (or the drop file, the line) refused the call
    HostFileError, // a host file failed
};
void TDEnding(TDEnd why);
TDEnd TDEndReason();
const char* TDEndText(TDEnd why); // "normal", "hang-up signal", ...
// The caller is gone: noted as the host's hang-up signal or a lost carrier,
// and the program ends (exit status 0).
[[noreturn]] void TDEndCallerGone();

void TDEventsReset(); // no hook, no reason (tests)
