// Internal to process.cpp and process_relay.cpp: the wait for a transfer
// program. The program leads a process group of its own under a keeper, our
// child, which reports the program's wait status once the program has ended
// and what was left of its group is killed (process.cpp). One poll() watches
// the keeper's end, the hang-up signals and, when the sysop's console shows
// it, the program's standard error, next to whatever else the waiter moves
// (the relay's descriptors); nothing spins.
//
// On a hang-up signal, or when the waiter ends it (stop(): a limit passed),
// the program's group gets SIGTERM; a second hang-up signal, or a group that
// has not ended within GRACE_MS, gets SIGKILL. Such a program never reports
// success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string>

#include "platform/machine/hangup.h"

namespace pc
{

class ChildWatch
{
  public:
    static constexpr size_t MAX_FDS = 3;
    static constexpr int GRACE_MS = 2000;

    // `keeper`: our child; `group`: the program's pid and group; `report`:
    // where the keeper writes the program's wait status (not owned).
    // `errFd`: the non-blocking read end of the program's standard error,
    // shown on the console under `title`, or -1; the watch owns it.
    ChildWatch(int keeper, int group, int report, int errFd, const std::string& title);
    ~ChildWatch(); // a program still running is killed, the keeper reaped
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Puts its descriptors at fds[n] onwards; returns the new count.
    size_t addFds(pollfd* fds, size_t n);
    // How long poll may wait (ms; -1 until a descriptor is ready).
    int timeoutMs() const;
    // After poll, with the array addFds filled in (the revents of a failed
    // poll cleared): takes the program's output, acts on hang-ups, notices
    // the end.
    void after(const pollfd* fds);
    // Waits for the end without watching anything (poll itself failed).
    void waitBlocking();

    bool ended() const { return ended_; }
    // Tells the program's group to end (as a hang-up does, but the line stays).
    void stop();
    // The program's wait status. One told to end never reports success.
    int status() const;
    // The group was told to end because the host hung up.
    bool signalled() const { return signalled_; }
    // The keeper ended without the program's status (it was killed).
    bool orphaned() const { return orphaned_; }

  private:
    int pid_, group_, report_;
    int pidFd_ = -1, errFd_ = -1;
    size_t iPid_ = SIZE_MAX, iHup_ = SIZE_MAX, iErr_ = SIZE_MAX;
    HangupWatch hangup_;
    bool ended_ = false, signalled_ = false, told_ = false, killed_ = false, dirty_ = false,
         orphaned_ = false;
    int status_ = 0;
    int64_t termAt_ = 0, lastDrawMs_ = 0; // monotonic ms: SIGTERM sent, text last drawn
    void readErr();
    void checkEnd();
    void keeperEnded(int keeperStatus);
    void draw(bool now);
};

// Waits for the program, watching only what the watch watches.
int waitWatched(ChildWatch& w);

// The keeper's report pipe carries ints: the program's pid, then its wait
// status. readInt is false at the end of the pipe.
bool readInt(int fd, int& v);
void writeInt(int fd, int v);
// A descriptor that becomes readable when the process ends; -1 without one.
int openPidFd(int pid);

// SIGKILL to every live process (not a zombie, never this one) whose parent
// is `parent` (0: none asked) or whose session or process group is `family`
// (0: none asked); `foreignTo` > 0 narrows the parent's children to those
// outside that session; with `reap`, such children of ours that are
// zombies already are reaped. Returns how many were signalled or reaped.
// Only raw system calls, no allocation: the keeper calls it between fork
// and _exit.
int killFamily(int parent, int family, int foreignTo = 0, bool reap = false);

} // namespace pc
