#include "platform/machine/hangup.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/machine/machine.h"

namespace pc
{

namespace
{

volatile sig_atomic_t g_count = 0;
volatile sig_atomic_t g_unread = 0; // a byte may wait in the pipe
int g_pipe[2] = {-1, -1};
bool g_installed = false;
struct sigaction g_oldHup {
}, g_oldTerm{};

// Only what is safe in a handler: a count and a byte into the pipe.
void onHangup(int)
{
    int saved = errno;
    if (g_count < INT_MAX)
        g_count = g_count + 1;
    g_unread = 1;
    if (g_pipe[1] >= 0)
        (void)!::write(g_pipe[1], "!", 1);
    errno = saved;
}

// The pipe wakes the idle wait; servicing empties it, so an idle wait after
// the signal waits again. It is only read after a signal: servicing runs
// at every wake, and a read of an empty pipe is a system call for nothing.
struct HangupDevice : Device {
    void service() override
    {
        if (g_unread)
            hangupDrain();
    }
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
    // One handler at a time, so that the count cannot lose a signal.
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
    hangupDrain();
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
    if (!g_installed)
        return;
    sigaction(SIGHUP, &g_oldHup, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    g_installed = false;
    g_count = 0;
}

int hangupCount()
{
    return g_count;
}

int hangupFd()
{
    return g_pipe[0];
}

void hangupDrain()
{
    if (g_pipe[0] < 0)
        return;
    g_unread = 0; // before the read: a signal during it is seen next time
    char buf[64];
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

} // namespace pc
