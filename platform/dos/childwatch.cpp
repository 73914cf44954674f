/*
 * Waits for a program run under a keeper process, in rounds: addFds lists the descriptors,
 * timeoutMs bounds the sleep, and after takes in text, looks for the end and escalates from
 * SIGTERM to SIGKILL. The flags told_, killed_ and ended_ are set and never cleared, and later
 * rounds test them before they signal the group. The end is recorded in keeperEnded, which prefers
 * the status in the report pipe to the keeper's own. killFamily works apart from this, finding
 * processes through /proc.
 */
#include "platform/dos/childwatch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/machine/clock.h"
#include "platform/machine/hangup.h"

namespace pc
{

namespace
{

constexpr int DRAW_MS = 50;            // the console shows the child's text this often
constexpr int NO_PIDFD_MS = 20;        // how often to look without a pidfd
constexpr size_t ERR_PER_PASS = 65536; // what one pass takes of the child's text

} // namespace

int openPidFd(int pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool readInt(int fd, int& v)
{
    ssize_t r;
    do
        r = ::read(fd, &v, sizeof v);
    while (r < 0 && errno == EINTR);
    return r == sizeof v;
}

void writeInt(int fd, int v)
{
    while (::write(fd, &v, sizeof v) < 0 && errno == EINTR) {
    }
}

namespace
{

// A decimal number at p (up to a non-digit); -1 when there is none.
long number(const char*& p)
{
    while (*p == ' ')
        p++;
    if (*p < '0' || *p > '9')
        return -1;
    long v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + (*p++ - '0');
    return v;
}

struct ProcStat {
    char state = 0;
    long ppid = -1, pgrp = -1, session = -1;
};

// /proc/PID/stat's state, parent, group and session. The name may hold
// blanks and parentheses: the fields start after its last ')'.
bool procStat(int procFd, const char* pidText, ProcStat& st)
{
    char path[48];
    size_t n = std::strlen(pidText);
    if (n + 6 > sizeof path)
        return false;
    std::memcpy(path, pidText, n);
    std::memcpy(path + n, "/stat", 6);
    int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t len = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (len <= 0)
        return false;
    buf[len] = 0;
    const char* p = nullptr;
    for (const char* q = buf; *q; q++)
        if (*q == ')')
            p = q;
    if (!p || !p[1] || !p[2])
        return false;
    // In "12 (a) b) S 1 12 12" p stands on the last ')'; two further on is the state S, then
    // parent 1, group 12 and session 12.
    p += 2;
    st.state = *p++;
    st.ppid = number(p);
    st.pgrp = number(p);
    st.session = number(p);
    // number does not move past a non-digit, so a missing parent or group makes the session -1
    // too, and this one test covers all three.
    return st.session >= 0;
}

} // namespace

int killFamily(int parent, int family, int foreignTo, bool reap)
{
    int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return 0;
    pid_t self = ::getpid();
    int signalled = 0;
    alignas(8) char buf[8192];
    for (;;) {
        long n = syscall(SYS_getdents64, procFd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            struct Dirent64 {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* d = reinterpret_cast<const Dirent64*>(buf + at);
            at += d->reclen;
            const char* p = d->name;
            long pid = number(p);
            if (pid <= 0 || *p || pid == self)
                continue;
            ProcStat st;
            if (!procStat(procFd, d->name, st))
                continue;
            bool child = parent > 0 && st.ppid == parent && (foreignTo <= 0 || st.session != foreignTo);
            bool kin = family > 0 && (st.session == family || st.pgrp == family);
            if (!child && !kin)
                continue;
            if (st.state == 'Z' || st.state == 'X') {
                if (reap && st.ppid == self && ::waitpid(pid_t(pid), nullptr, WNOHANG) > 0)
                    signalled++;
            } else if (::kill(pid_t(pid), SIGKILL) == 0) {
                signalled++;
            }
        }
    }
    ::close(procFd);
    return signalled;
}

ChildWatch::ChildWatch(int keeper, int group, int report, int errFd, const std::string& title)
    : pid_(keeper), group_(group), report_(report), errFd_(errFd)
{
    pidFd_ = openPidFd(keeper);
    if (errFd_ >= 0)
        console::childTextBegin(title);
}

ChildWatch::~ChildWatch()
{
    // The group is killed first, since waiting for the keeper could otherwise last as long as the
    // program runs.
    if (!ended_) {
        ::kill(-group_, SIGKILL);
        waitBlocking();
    }
    if (pidFd_ >= 0)
        ::close(pidFd_);
    if (errFd_ >= 0) {
        ::close(errFd_);
        errFd_ = -1;
    }
    console::childTextEnd();
}

size_t ChildWatch::addFds(pollfd* fds, size_t n)
{
    // SIZE_MAX marks a descriptor left out of this round; the slots are set anew because errFd_
    // may have closed since the last one.
    iPid_ = iHup_ = iErr_ = SIZE_MAX;
    if (pidFd_ >= 0) {
        iPid_ = n;
        fds[n++] = {pidFd_, POLLIN, 0};
    }
    if (hangup_.fd().fd >= 0) {
        iHup_ = n;
        fds[n++] = hangup_.fd();
    }
    if (errFd_ >= 0) {
        iErr_ = n;
        fds[n++] = {errFd_, POLLIN, 0};
    }
    return n;
}

int ChildWatch::timeoutMs() const
{
    int64_t now = monoMicros() / 1000;
    // Without a pidfd nothing wakes poll when the keeper ends, so after must run every 20 ms for
    // checkEnd to look.
    int64_t wait = pidFd_ >= 0 ? -1 : NO_PIDFD_MS;
    auto sooner = [&](int64_t ms) {
        if (ms < 0)
            ms = 0;
        if (wait < 0 || ms < wait)
            wait = ms;
    };
    // SIGTERM sent 1500 ms ago leaves 500 ms of grace; with text waiting and the last drawing 30
    // ms ago, the 20 ms left of DRAW_MS win.
    if (told_ && !killed_)
        sooner(termAt_ + GRACE_MS - now);
    if (dirty_)
        sooner(lastDrawMs_ + DRAW_MS - now);
    return int(wait);
}

void ChildWatch::after(const pollfd* fds)
{
    if (iHup_ != SIZE_MAX && fds[iHup_].revents)
        hangup_.changed(); // what changed, hungUp() and hangupCount() say
    if (iErr_ != SIZE_MAX && fds[iErr_].revents)
        readErr();
    // Comes before the signalling below, so a group whose keeper has just been reaped gets no
    // signal from those steps.
    checkEnd();
    if (!ended_ && !signalled() && hangupCount() > 0) {
        // The host hung up: the whole group is asked to end. (A line that
        // lost its caller ends the child's input instead, and the child
        // finishes as a driver does when it sees the carrier drop.)
        signalled_ = true;
        stop();
    }
    // A second signal (also one that came with the first) does not wait.
    if (!ended_ && told_ && !killed_ &&
        ((signalled() && hangupCount() > 1) || monoMicros() / 1000 - termAt_ >= GRACE_MS)) {
        // Besides keeping this SIGKILL from being repeated, the flag takes the expired grace time
        // out of timeoutMs, which would otherwise return 0 round after round.
        killed_ = true;
        ::kill(-group_, SIGKILL);
    }
    draw(false);
}

void ChildWatch::stop()
{
    if (ended_ || told_)
        return;
    // Starts the grace period that after enforces, and makes status turn an exit code of 0 into
    // SIGTERM.
    told_ = true;
    termAt_ = monoMicros() / 1000;
    ::kill(-group_, SIGTERM);
}

void ChildWatch::waitBlocking()
{
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    keeperEnded(status);
}

void ChildWatch::keeperEnded(int keeperStatus)
{
    ended_ = true;
    // The keeper wrote the program's status before it ended; without it, the
    // keeper's own end stands for the program's, and what the keeper would
    // have ended is ended here.
    int v = 0;
    // The pipe keeps what the keeper wrote after its end, so the status can be read once it is
    // reaped.
    if (readInt(report_, v)) {
        status_ = v;
        return;
    }
    status_ = keeperStatus;
    orphaned_ = true;
    ::kill(-group_, SIGKILL);
    // Reaches processes of session group_ that moved to another process group, which the kill
    // above misses.
    killFamily(0, group_);
}

int ChildWatch::status() const
{
    // A wait status of plain 15 reads as death by signal 15. Nonzero exit codes and real signal
    // deaths pass through unchanged.
    if (told_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0)
        return SIGTERM; // as a child killed by it
    return status_;
}

void ChildWatch::readErr()
{
    char buf[4096];
    size_t taken = 0;
    // The limit lets a program that writes without pause still have its end and hang-ups noticed
    // between passes; being tested before each read, it can be passed by up to 4095 bytes.
    while (errFd_ >= 0 && taken < ERR_PER_PASS) {
        ssize_t n = ::read(errFd_, buf, sizeof buf);
        if (n > 0) {
            console::childText(buf, size_t(n));
            dirty_ = true;
            taken += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An empty pipe (EAGAIN) keeps the descriptor. End or error closes it, or poll would
        // report it ready again and again.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(errFd_);
            errFd_ = -1;
        }
        break;
    }
}

void ChildWatch::checkEnd()
{
    if (ended_)
        return;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_)
        keeperEnded(status);
    else if (r < 0 && errno == ECHILD)
        keeperEnded(-1);
}

void ChildWatch::draw(bool now)
{
    if (!dirty_)
        return;
    int64_t t = monoMicros() / 1000;
    if (!now && t - lastDrawMs_ < DRAW_MS)
        return;
    console::redraw(false);
    lastDrawMs_ = t;
    dirty_ = false;
}

int waitWatched(ChildWatch& w)
{
    while (!w.ended()) {
        pollfd fds[ChildWatch::MAX_FDS];
        size_t n = w.addFds(fds, 0);
        if (::poll(fds, n, w.timeoutMs()) < 0) {
            if (errno != EINTR) {
                w.waitBlocking();
                break;
            }
            // after still runs following an interrupted poll, because it reads hangupCount()
            // whatever the descriptors say; zeroed revents keep it from acting on them.
            for (size_t i = 0; i < n; i++)
                fds[i].revents = 0;
        }
        w.after(fds);
    }
    return w.status();
}

} // namespace pc
