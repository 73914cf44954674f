// The hang-up: one state of the machine, "the caller is gone". It comes
// from the host (SIGHUP or SIGTERM once the program has a caller's line) or
// from a line that lost its peer (hangupLineLost), and it is read in one
// way, hungUp(). What each part does with it:
//   the lines drop their carrier (line/transport.cpp), so the program sees
//     the carrier gone, as on a real PC, and ends through its exit work;
//   nothing more is started for the caller (dos/process.cpp); a running
//     child's group is ended at a signal, while a lost line ends the
//     child's input, as a driver sees the carrier drop (dos/childwatch.cpp,
//     dos/process_relay.cpp);
//   a wait of the platform's own ends at once (hangupPoll, HangupWatch);
//   the pauses the program asks for keep their length (machine/clock.cpp).
#pragma once

#include <cstdint>
#include <poll.h>

namespace pc
{

// Installs the handlers for SIGHUP and SIGTERM (a signal the program was
// started with ignored stays ignored) and watches their pipe while the
// machine idles; forgets an earlier hang-up. Called by pcInit when a line is
// configured.
void hangupInit();
// The same for a session without a caller's line that has exit work to do
// (a local logon): from now on the signals end it through that work. No
// effect when they are caught already; nothing is forgotten.
void hangupCatch();
// Gives SIGHUP and SIGTERM back the actions they had before hangupInit.
void hangupRelease();

// The one change besides the signals: a caller's line whose peer went away
// (its end read, a write refused, a relay that saw it close).
void hangupLineLost();

// The one read: a signal came or a line was lost since hangupInit.
bool hungUp();
// Hang-up signals received since hangupInit (a second one ends a child at
// once).
int hangupCount();

// Sees the state change: a wait that is not the machine's idle wait adds
// fd() to its poll and asks changed() after it; changed() is true once for
// the hang-up and once more for each further signal after the watch was
// made. What came before, hungUp() says.
class HangupWatch
{
  public:
    HangupWatch();
    pollfd fd() const;
    bool changed();

  private:
    uint32_t seen_ = 0;
};

// poll() on `fds` that also ends when `watch` sees the state change (one it
// has not been asked about yet ends it at once); the result counts only
// `fds`, and an interrupted wait returns 0 (nothing ready).
int hangupPoll(pollfd* fds, nfds_t n, int timeoutMs, HangupWatch& watch);

} // namespace pc
