#include "platform/machine/hangup.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/machine/machine.h"

namespace pc
{

namespace
{

volatile sig_atomic_t g_count = 0;  // signals
volatile sig_atomic_t g_lost = 0;   // a line lost its peer
volatile sig_atomic_t g_events = 0; // every change of the state, for the watches
volatile sig_atomic_t g_unread = 0; // a byte may wait in the pipe
int g_pipe[2] = {-1, -1};
bool g_installed = false;
struct sigaction g_oldHup {
}, g_oldTerm{};

// Safe in a signal handler: counters and a byte into the pipe.
void changed()
{
    if (g_events < INT_MAX)
        g_events = g_events + 1;
    g_unread = 1;
    if (g_pipe[1] >= 0)
        (void)!::write(g_pipe[1], "!", 1);
}

void onHangup(int)
{
    int saved = errno;
    if (g_count < INT_MAX)
        g_count = g_count + 1;
    changed();
    errno = saved;
}

// Empties the pipe; the counters say what happened. Only read after a
// change: a read of an empty pipe is a system call for nothing.
void drain()
{
    if (g_pipe[0] < 0 || !g_unread)
        return;
    g_unread = 0; // before the read: a signal during it is seen next time
    char buf[64];
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

// The pipe wakes the idle wait; the devices read the state as they are
// serviced, and the pipe is emptied so that an idle wait after it waits.
struct HangupDevice : Device {
    void service() override { drain(); }
    void addPollFds(std::vector<pollfd>& fds) override
    {
        if (g_pipe[0] >= 0)
            fds.push_back(pollfd{g_pipe[0], POLLIN, 0});
    }
};
HangupDevice g_device;

// A signal the program was started with ignored (nohup) stays ignored.
void catchSignal(int sig, struct sigaction& old)
{
    struct sigaction sa {
    };
    sa.sa_handler = onHangup;
    sigemptyset(&sa.sa_mask);
    // One handler at a time, so that the counts cannot lose a signal.
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaddset(&sa.sa_mask, SIGTERM);
    sa.sa_flags = SA_RESTART;
    struct sigaction now {
    };
    sigaction(sig, nullptr, &now);
    if (now.sa_handler != onHangup)
        old = now;
    if (old.sa_handler != SIG_IGN)
        sigaction(sig, &sa, nullptr);
}

} // namespace

void hangupInit()
{
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    g_count = 0;
    g_lost = 0;
    g_unread = 1;
    drain();
    catchSignal(SIGHUP, g_oldHup);
    catchSignal(SIGTERM, g_oldTerm);
    g_installed = true;
    addDevice(&g_device);
}

void hangupCatch()
{
    if (!g_installed)
        hangupInit();
}

void hangupRelease()
{
    removeDevice(&g_device);
    g_lost = 0;
    if (!g_installed)
        return;
    sigaction(SIGHUP, &g_oldHup, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    g_installed = false;
    g_count = 0;
}

void hangupLineLost()
{
    if (g_lost)
        return;
    g_lost = 1;
    changed();
}

bool hungUp()
{
    return g_count > 0 || g_lost;
}

int hangupCount()
{
    return g_count;
}

HangupWatch::HangupWatch() : seen_(uint32_t(g_events)) {}

pollfd HangupWatch::fd() const
{
    return pollfd{g_pipe[0], POLLIN, 0};
}

bool HangupWatch::changed()
{
    drain();
    uint32_t now = uint32_t(g_events);
    if (now == seen_)
        return false;
    seen_ = now;
    return true;
}

int hangupPoll(pollfd* fds, nfds_t n, int timeoutMs, HangupWatch& watch)
{
    if (watch.changed()) {
        for (nfds_t i = 0; i < n; i++)
            fds[i].revents = 0;
        return 0;
    }
    std::vector<pollfd> all(fds, fds + n);
    all.push_back(watch.fd());
    int r = ::poll(all.data(), n + 1, timeoutMs);
    if (r < 0 && errno == EINTR) // the signal itself, or another one: the caller looks again
        all.assign(n + 1, pollfd{});
    else if (r < 0)
        return r;
    int mine = 0;
    for (nfds_t i = 0; i < n; i++) {
        fds[i].revents = all[i].revents;
        mine += all[i].revents != 0;
    }
    watch.changed();
    return mine;
}

} // namespace pc
