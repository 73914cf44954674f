// Hang-up signals. A BBS host hangs up on a door by closing the line, with
// SIGHUP or with SIGTERM. Once the program has a serial line, both signals
// mean the caller is gone: the handler only counts them and wakes poll()
// through a pipe; the lines see the count and drop their carrier
// (line/transport.cpp), a running child is ended (dos/process.cpp), and
// pauses meant for the caller are cut short (clock.cpp). The framework then
// ends the door through its own carrier checks, exit handlers and all.
#pragma once

namespace pc
{

// Installs the handlers for SIGHUP and SIGTERM (a signal the program was
// started with ignored stays ignored) and watches their pipe while the
// machine idles; forgets earlier signals. Called by pcInit when a line is
// configured.
void hangupInit();
// The same for a session without a caller's line that has exit work to do
// (a local logon): from now on the signals end it through that work. No
// effect when they are caught already; nothing is forgotten.
void hangupCatch();
// Gives SIGHUP and SIGTERM back the actions they had before hangupInit.
void hangupRelease();
// Hang-up signals received since hangupInit.
int hangupCount();
inline bool hungUp()
{
    return hangupCount() > 0;
}
// Readable once a signal has come, until hangupDrain; -1 before hangupInit.
int hangupFd();
void hangupDrain();

} // namespace pc
