// Internal to process.cpp and process_relay.cpp: the wait for a child
// program that leads its own process group. One poll() watches its end, the
// hang-up signals and, when the sysop's console shows it, its standard error,
// next to whatever else the waiter moves (the relay's descriptors); nothing
// spins.
//
// On a hang-up signal the whole group gets SIGTERM; a second signal, or a
// group that has not ended within GRACE_MS, gets SIGKILL. When the child
// ends, whatever is left of its group is killed before the child is reaped,
// so that the group's number cannot have been reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string>

namespace pc
{

class ChildWatch
{
  public:
    static constexpr size_t MAX_FDS = 3;
    static constexpr int GRACE_MS = 2000;

    // `errFd`: the non-blocking read end of the child's standard error,
    // shown on the console under `title`, or -1; the watch owns it.
    ChildWatch(int pid, int errFd, const std::string& title);
    ~ChildWatch(); // a child still running is killed and reaped
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Puts its descriptors at fds[n] onwards; returns the new count.
    size_t addFds(pollfd* fds, size_t n);
    // How long poll may wait (ms; -1 until a descriptor is ready).
    int timeoutMs() const;
    // After poll, with the array addFds filled in (the revents of a failed
    // poll cleared): takes the child's output, acts on hang-ups, notices the
    // child's end.
    void after(const pollfd* fds);
    // Waits for the end without watching anything (poll itself failed).
    void waitBlocking();

    bool ended() const { return ended_; }
    // The wait status. A child ended for a hang-up never reports success.
    int status() const;
    // The group was told to end because the host hung up.
    bool signalled() const { return signalled_; }

  private:
    int pid_;
    int pidFd_ = -1, errFd_ = -1;
    size_t iPid_ = SIZE_MAX, iHup_ = SIZE_MAX, iErr_ = SIZE_MAX;
    bool ended_ = false, signalled_ = false, killed_ = false, dirty_ = false;
    int status_ = 0;
    int64_t termAt_ = 0, lastDrawMs_ = 0; // monotonic ms: SIGTERM sent, text last drawn
    void readErr();
    void checkEnd();
    void draw(bool now);
};

// Waits for the child, watching only what the watch watches.
int waitWatched(ChildWatch& w);

} // namespace pc
