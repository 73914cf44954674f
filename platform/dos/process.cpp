#include "platform/dos/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/childwatch.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/protocol_observer.h"
#include "platform/dos/transfer.h"
#include "platform/line/serialline.h"
#include "platform/line/transport.h"
#include "platform/machine/clock.h"
#include "platform/machine/config.h"
#include "platform/machine/hangup.h"
#include "platform/machine/machine.h"

extern char** environ;

namespace pc
{

namespace
{

bool g_running = false;
std::string g_first;   // childInputFirst
long g_timeLimit = -1; // childTimeLimit

// Everything the child needs is made before fork: between fork and exec the
// child only calls what is safe there (the parent may have threads).
struct Launch {
    std::string path;
    std::vector<std::string> args;
    int fd[3] = {-1, -1, -1};
    int closeInParent = -1; // the child's end of a relay
    int relayPort = 0;      // relay the child's end with this port's line
    int relaySock = -1;     // the parent's end
    RelayStart relay;
    // A transfer program: it leads its own session and process group, which
    // ends with it, with a hang-up and with this program.
    bool watched = false;
    int errRead = -1; // the read end of its standard error for the console
    std::string title;
    int sysopFd = -1;          // the sysop's shell: told here when the host hangs up
    RelaySeen* seen = nullptr; // a transfer program's: what the relay saw
};

std::string currentDir()
{
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string absolute(const std::string& p)
{
    if (p.empty() || p[0] == '/')
        return p;
    std::string cwd = currentDir();
    return cwd.empty() ? p : cwd + "/" + p;
}

bool executable(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// What findProgram found since the program last waited (made before main,
// so that it outlives the exit handlers).
struct FoundProgram {
    std::string prog, list, path; // path empty: none
};
std::vector<FoundProgram> g_programs;
uint32_t g_programsIn = 0;

// The program as execve needs it: along PATH unless the name holds a '/'.
// Absolute, because the child changes its directory before exec. A name
// looked for again along the same PATH before the program next waits
// (waitsMade) is answered as it was: a start-up looks for its drivers more
// than once, on a PATH of many folders.
bool findProgram(const char* prog, std::string& path)
{
    if (!prog || !*prog)
        return false;
    if (std::strchr(prog, '/')) {
        path = absolute(prog);
        return executable(path);
    }
    const char* list = std::getenv("PATH");
    if (!list)
        list = "/usr/local/bin:/usr/bin:/bin";
    if (g_programsIn != waitsMade) {
        g_programs.clear();
        g_programsIn = waitsMade;
    }
    for (const FoundProgram& f : g_programs)
        if (f.prog == prog && f.list == list) {
            path = f.path;
            return !path.empty();
        }
    std::string cand;
    for (const char* dir = list;;) {
        const char* end = std::strchr(dir, ':');
        size_t n = end ? size_t(end - dir) : std::strlen(dir);
        // An empty entry is the current folder.
        cand.assign(n ? dir : ".", n ? n : 1);
        cand += '/';
        cand += prog;
        if (cand[0] != '/')
            cand = absolute(cand);
        if (executable(cand)) {
            path = cand;
            g_programs.push_back({prog, list, cand});
            return true;
        }
        if (!end) {
            g_programs.push_back({prog, list, std::string()});
            return false;
        }
        dir = end + 1;
    }
}

// The environment with the running machine's drive mappings, so that a
// companion program finds DOS paths where this program does.
std::vector<std::string> childEnvironment(bool errShown)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++) {
        if (std::strncmp(*e, "PC_DRIVE_", 9) == 0 && (*e)[9] && (*e)[10] == '=')
            continue;
        if (std::strncmp(*e, "PC_STDERR=", 10) == 0)
            continue;
        env.emplace_back(*e);
    }
    // Tells a companion program that the sysop sees its standard error.
    if (errShown)
        env.emplace_back("PC_STDERR=console");
    const Config& c = config();
    for (int d = 0; d < 26; d++) {
        std::string v = "PC_DRIVE_";
        v += char('A' + d);
        v += '=';
        v += absolute(c.drive[d]);
        env.push_back(v);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& v)
{
    std::vector<char*> p;
    for (auto& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

[[noreturn]] void childExec(const Launch& l, const char* cwd, char* const* argv, char* const* envp, int errFd)
{
    struct sigaction dfl {
    };
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Copies first, above 0-2, so that no dup2 overwrites a source.
    int tmp[3];
    for (int i = 0; i < 3; i++) {
        tmp[i] = fcntl(l.fd[i], F_DUPFD, 10);
        if (tmp[i] < 0) {
            int e = errno;
            (void)!::write(errFd, &e, sizeof e);
            _exit(127);
        }
    }
    for (int i = 0; i < 3; i++)
        dup2(tmp[i], i);
    for (int i = 0; i < 3; i++)
        ::close(tmp[i]);
#ifdef SYS_close_range
    // The program's own files are none of the child's business.
    syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
    if (cwd && *cwd)
        (void)!chdir(cwd);
    execve(l.path.c_str(), argv, envp);
    int e = errno;
    (void)!::write(errFd, &e, sizeof e);
    _exit(127);
}

int statusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int waitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return statusOf(status);
}

// The sysop's shell is the sysop's to end: a hang-up while it runs is only
// told on its terminal, once; the door sees the lost carrier afterwards.
int waitShell(pid_t pid, int tty)
{
    static const char NOTICE[] = "\r\nThe caller hung up; the door ends when you leave the shell.\r\n";
    int pidFd = openPidFd(pid);
    bool told = false;
    int status = 0;
    HangupWatch hangup;
    for (;;) {
        if (!told && hungUp()) {
            told = true;
            (void)!::write(tty, NOTICE, sizeof NOTICE - 1);
        }
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        pollfd p = {pidFd, POLLIN, 0};
        hangupPoll(&p, 1, pidFd >= 0 ? -1 : 100, hangup);
    }
    if (pidFd >= 0)
        ::close(pidFd);
    return status < 0 ? -1 : statusOf(status);
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Closes every descriptor but a and b (a < b).
void closeAllBut(int a, int b)
{
#ifdef SYS_close_range
    if ((a == 0 || syscall(SYS_close_range, 0u, unsigned(a - 1), 0u) == 0) &&
        (b == a + 1 || syscall(SYS_close_range, unsigned(a + 1), unsigned(b - 1), 0u) == 0) &&
        syscall(SYS_close_range, unsigned(b + 1), ~0u, 0u) == 0)
        return;
#endif
    for (int fd = 0; fd < 65536; fd++)
        if (fd != a && fd != b)
            ::close(fd);
}

// The keeper of a transfer program: our child, and the parent of the
// program, which leads a session and process group of its own. It tells us
// the program's pid and, at the end, its wait status. It leads a process
// group of its own too, so that a signal to our group (SIGKILL included)
// leaves it to clean up: when the program ends, or when we end in any way
// (`alive` then reads its end), it kills the program's group and session
// and, as a subreaper, every process the program left to it (a daemon that
// made a session of its own included), until it has no child left. The
// program dies with it (its parent-death signal) should it be killed
// itself. It never execs, so it makes nothing but system calls.
[[noreturn]] void keeperMain(const Launch& l, const char* cwd, char* const* argv, char* const* envp,
                             int errFd, int alive, int report)
{
    struct sigaction ign {
    };
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaction(sig, &ign, nullptr);
    ::setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t self = ::getpid();
    pid_t child = fork();
    if (child == 0) {
        ::close(alive);
        ::close(report);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self)
            _exit(127); // the keeper is gone already
        setsid();       // its reads of a terminal line are never stopped by job control of ours
        childExec(l, cwd, argv, envp, errFd);
    }
    writeInt(report, child);
    if (child < 0)
        _exit(127);
    closeAllBut(std::min(alive, report), std::max(alive, report));
    int pidFd = openPidFd(child);
    for (;;) {
        pollfd p[2] = {{alive, POLLIN, 0}, {pidFd, POLLIN, 0}};
        ::poll(p, 2, pidFd >= 0 ? -1 : 50);
        siginfo_t si{};
        if (waitid(P_PID, id_t(child), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == child)
            break; // it ended: not reaped yet, so its group's number is still its own
        if (p[0].revents)
            break; // we are gone
    }
    ::kill(-child, SIGKILL);
    killFamily(0, child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    writeInt(report, status);
    // Everything else of the transfer: what is left of its session and
    // group, and what was reparented to us, until nothing is; a process
    // that will not die (stuck in the kernel) is not waited for long.
    for (int round = 0; round < 200; round++) {
        killFamily(self, child);
        pid_t r;
        while ((r = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (r < 0 && errno != EINTR)
            break; // no child left
        ::poll(nullptr, 0, 10);
    }
    _exit(0);
}

// While a transfer program runs we are a subreaper too: should its keeper
// be killed, what the program left (a daemon with a session of its own
// included) comes to us instead of init, and sweep() ends it. Our own
// children are in our session; the transfer's never are.
class Adopter
{
  public:
    explicit Adopter(bool on) : on_(on)
    {
        if (on_) {
            prctl(PR_GET_CHILD_SUBREAPER, &was_);
            prctl(PR_SET_CHILD_SUBREAPER, 1);
        }
    }
    ~Adopter()
    {
        if (on_)
            prctl(PR_SET_CHILD_SUBREAPER, was_);
    }
    void sweep()
    {
        pid_t self = ::getpid(), session = ::getsid(0);
        for (int round = 0, quiet = 0; round < 200 && quiet < 3; round++) {
            quiet = killFamily(self, 0, session, true) ? 0 : quiet + 1;
            ::poll(nullptr, 0, 10);
        }
    }

  private:
    bool on_;
    int was_ = 0;
};

// Why the last program could not be started: the system's errno (no
// descriptor left, no process left, exec's own), 0 when it was.
int g_startError = 0;

// -1 with the reason kept.
int notStarted(int error)
{
    g_startError = error;
    return -1;
}

// Starts the child and waits for it (relaying when asked). -1 when it
// cannot be started.
int launch(Launch& l)
{
    waitsMade++; // the program may change any file meanwhile
    std::vector<std::string> args = l.args;
    std::vector<std::string> env = childEnvironment(l.errRead >= 0);
    std::vector<char*> argv = pointers(args), envp = pointers(env);
    std::string cwd;
    if (!dos_hostpath(".", cwd))
        cwd.clear();
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return notStarted(errno);
    Fd errRead{errPipe[0]};
    int alive[2] = {-1, -1}, report[2] = {-1, -1};
    if (l.watched && (pipe2(alive, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)) {
        int e = errno;
        for (int fd : {errPipe[1], alive[0], alive[1], report[0]})
            if (fd >= 0)
                ::close(fd);
        return notStarted(e);
    }
    Fd aliveWrite{alive[1]}, reportRead{report[0]}; // the keeper watches aliveWrite
    Adopter adopter(l.watched);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (l.watched)
            keeperMain(l, cwd.c_str(), argv.data(), envp.data(), errPipe[1], alive[0], report[1]);
        childExec(l, cwd.c_str(), argv.data(), envp.data(), errPipe[1]);
    }
    int forkError = errno;
    for (int fd : {errPipe[1], alive[0], report[1]})
        if (fd >= 0)
            ::close(fd);
    if (pid < 0)
        return notStarted(forkError);
    if (l.watched)
        ::setpgid(pid, pid); // as the keeper does itself: out of our group from the start
    if (l.closeInParent >= 0) {
        ::close(l.closeInParent);
        l.closeInParent = -1;
    }
    if (!l.watched) {
        int e = 0;
        bool failed = readInt(errPipe[0], e);
        int status = l.sysopFd >= 0 ? waitShell(pid, l.sysopFd) : waitChild(pid);
        return failed ? notStarted(e) : status; // -1: exec failed
    }
    int group = -1;
    if (!readInt(report[0], group) || group <= 0) {
        waitChild(pid);
        return -1;
    }
    int e = 0;
    // Its exec is done (or failed) once the pipe ends: the group is there.
    bool failed = readInt(errPipe[0], e);
    ChildWatch watch(pid, group, report[0], l.errRead, l.title);
    l.errRead = -1; // the watch's now
    if (failed) {
        waitWatched(watch);
        return notStarted(e);
    }
    int status =
        l.relayPort ? relayChild(l.relayPort, l.relaySock, watch, l.relay, *l.seen) : waitWatched(watch);
    if (watch.orphaned())
        adopter.sweep();
    return statusOf(status);
}

bool sameFile(int fd, const struct stat& b)
{
    struct stat a;
    return fd >= 0 && ::fstat(fd, &a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class NullFd
{
  public:
    NullFd() : fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)) {}
    ~NullFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Why a transfer ended, when the relay noticed nothing itself: from the
// program's status and what the receiver confirmed.
TransferEnd endOf(const TransferOutcome& o)
{
    if (o.status < 0 || o.status == PROGRAM_NOT_FOUND)
        return TransferEnd::NotStarted;
    bool skipped = false, whole = true;
    for (const TransferFile& f : o.files) {
        skipped = skipped || f.skipped;
        whole = whole && f.whole();
    }
    if (skipped)
        return TransferEnd::ReceiverSkipped;
    if (o.status != 0 || (o.protocol != TransferProtocol::Unknown && !whole))
        return TransferEnd::DriverFailed;
    return TransferEnd::Completed;
}

int runWithLine(Launch& l);

// The outcome of a transfer program, for the door (transfer.h).
int runTransfer(Launch& l)
{
    ProtocolObserver observer;
    RelaySeen seen;
    seen.observer = &observer;
    l.seen = &seen;
    TransferOutcome o;
    int64_t began = monoMicros();
    bool gone = hungUp();
    g_startError = 0;
    o.status = runWithLine(l);
    o.error = o.status < 0 ? g_startError : 0;
    int64_t ended = seen.childEndedUs ? seen.childEndedUs : monoMicros();
    o.seconds = double(ended - began) / 1e6;
    o.relayed = l.relayPort != 0;
    o.protocol = observer.protocol();
    o.files = observer.files();
    for (size_t i = 0; i < o.files.size() && i < seen.fileOffered.size(); i++) {
        int64_t end = seen.fileEnded[i] && seen.fileEnded[i] < ended ? seen.fileEnded[i] : ended;
        o.files[i].seconds = end > seen.fileOffered[i] ? double(end - seen.fileOffered[i]) / 1e6 : 0;
    }
    if (gone)
        o.end = TransferEnd::CallerHungUp;
    else
        o.end = seen.ended ? seen.end : endOf(o);
    setLastTransfer(o);
    return o.status;
}

// A program (or /bin/sh) with the caller's line.
int runWithLine(Launch& l)
{
    std::string first;
    first.swap(g_first); // for this program only
    if (hungUp())
        return -1; // the caller is gone: no transfer to start
    NullFd null;
    if (null.fd() < 0)
        return notStarted(errno);
    int err = isCallerFd(2) ? null.fd() : 2;
    Fd errWrite;
    if (console::active()) {
        // The sysop's console shows it; without a pipe, nothing at all.
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            fcntl(p[0], F_SETFL, O_NONBLOCK);
            l.errRead = p[0];
            errWrite.fd = p[1];
            err = p[1];
        } else {
            err = null.fd();
        }
    }
    l.watched = true;
    flushAll();
    int port = childLinePort();
    if (port)
        lineSuspend(port); // what the door sent goes out before the child speaks
    int status;
    if (hungUp()) {
        status = -1; // while that went out
    } else if (!port || !lineConnected(port)) {
        l.fd[0] = l.fd[1] = null.fd();
        l.fd[2] = err;
        status = launch(l);
    } else {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            status = notStarted(errno);
        } else {
            l.fd[0] = l.fd[1] = sv[1];
            l.fd[2] = err;
            l.closeInParent = sv[1];
            l.relayPort = port;
            l.relaySock = sv[0];
            l.relay.first = first;
            uint8_t held[64];
            l.relay.first.append(reinterpret_cast<const char*>(held),
                                 lineTakeReceived(port, held, sizeof held));
            l.relay.seconds = g_timeLimit;
            status = launch(l);
            if (l.closeInParent >= 0)
                ::close(l.closeInParent);
            ::close(sv[0]);
        }
    }
    if (l.errRead >= 0)
        ::close(l.errRead);
    l.errRead = -1;
    if (port)
        lineResume(port);
    requestService();
    return status;
}

struct IgnoreInterrupts {
    struct sigaction oldInt {
    }, oldQuit{};
    IgnoreInterrupts()
    {
        struct sigaction ign {
        };
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGINT, &ign, &oldInt);
        sigaction(SIGQUIT, &ign, &oldQuit);
    }
    ~IgnoreInterrupts()
    {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
    }
};

// A shell that took the terminal for its jobs may leave it to its own
// process group; take it back before drawing again.
void reclaimTerminal(int tty)
{
    if (!isatty(tty) || tcgetpgrp(tty) == getpgrp())
        return;
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGTTOU, &ign, &old);
    tcsetpgrp(tty, getpgrp());
    sigaction(SIGTTOU, &old, nullptr);
}

// The sysop's shell in place of COMMAND.COM.
int runShell(const char* const* argv)
{
    const char* sh = std::getenv("SHELL");
    Launch l;
    if (!findProgram(sh && *sh ? sh : "/bin/sh", l.path))
        return -1;
    const char* base = std::strrchr(l.path.c_str(), '/');
    l.args.push_back(base ? base + 1 : l.path);
    if (argv[0] && argv[1] && (std::strcmp(argv[1], "/C") == 0 || std::strcmp(argv[1], "/c") == 0)) {
        std::string text;
        for (int i = 2; argv[i]; i++) {
            if (i > 2)
                text += ' ';
            text += argv[i];
        }
        l.args.push_back("-c");
        l.args.push_back(text);
    } else {
        for (int i = 1; argv[0] && argv[i]; i++)
            l.args.push_back(argv[i]);
    }

    if (hungUp())
        return -1; // the caller is gone: the door is ending
    NullFd null;
    flushAll();
    int port = childLinePort();
    if (port)
        lineSuspend(port); // the caller sees the door's last words; the line rests
    int status = -1;
    if (console::active()) {
        std::string tty = console::ttyPath();
        console::suspend();
        int t = tty.empty() ? -1 : ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (t >= 0) {
            IgnoreInterrupts quiet;
            l.fd[0] = l.fd[1] = l.fd[2] = t;
            l.sysopFd = t;
            status = launch(l);
            reclaimTerminal(t);
            ::close(t);
        }
        console::resume();
    } else if (!isCallerFd(0) && !isCallerFd(1) && null.fd() >= 0) {
        IgnoreInterrupts quiet;
        l.fd[0] = 0;
        l.fd[1] = 1;
        l.fd[2] = isCallerFd(2) ? null.fd() : 2;
        l.sysopFd = l.fd[2] == 2 ? 2 : 1;
        status = launch(l);
        reclaimTerminal(0);
    }
    if (port)
        lineResume(port);
    requestService();
    return status;
}

bool isCommandCom(const char* prog)
{
    const char* base = prog;
    for (const char* p = prog; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    return strcasecmp(base, "COMMAND.COM") == 0 || strcasecmp(base, "COMMAND") == 0;
}

struct Running {
    Running() { g_running = true; }
    ~Running() { g_running = false; }
};

} // namespace

// A descriptor of ours is the caller's line when it is one of an open
// line's, or, before the line is joined to its port, what a setting names
// for it: the standard streams of a stdio line (standard error too when it
// is the same file), the descriptor of fd:N, the same tty.
bool isCallerFd(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    std::vector<std::string> settings(std::begin(config().com), std::end(config().com));
    settings.push_back(config().callerLine);
    for (int n = 1; n <= 4; n++)
        if (sameFile(lineInputFd(n), st) || sameFile(lineOutputFd(n), st))
            return true;
    for (const std::string& setting : settings) {
        LineSetting s;
        if (setting.empty() || !parseLineSetting(setting, s).empty())
            continue;
        if (s.kind == LineKind::Stdio && (fd == 0 || fd == 1 || sameFile(0, st) || sameFile(1, st)))
            return true;
        if (s.kind == LineKind::Fd && (s.fd == fd || sameFile(s.fd, st)))
            return true;
        struct stat dev;
        if (s.kind == LineKind::Tty && S_ISCHR(st.st_mode) && ::stat(s.device.c_str(), &dev) == 0 &&
            S_ISCHR(dev.st_mode) && dev.st_rdev == st.st_rdev)
            return true;
    }
    return false;
}

int childLinePort()
{
    for (int n = 1; n <= 4; n++)
        if (lineConnected(n))
            return n;
    return 0;
}

bool childRunning()
{
    return g_running;
}

void processReset()
{
    g_running = false;
    g_first.clear();
    g_timeLimit = -1;
}

void childInputFirst(const unsigned char* data, size_t len)
{
    g_first.assign(reinterpret_cast<const char*>(data), len);
}

void childTimeLimit(long seconds)
{
    g_timeLimit = seconds;
}

} // namespace pc

std::string dos_findprogram(const char* name)
{
    std::string path;
    return pc::findProgram(name, path) ? path : std::string();
}

int dos_spawnvp(const char* prog, const char* const* argv)
{
    if (!prog || !argv || pc::childRunning())
        return -1;
    pc::Running running;
    if (pc::isCommandCom(prog))
        return pc::runShell(argv);
    pc::setLastTransfer({}); // not started, until it is
    pc::Launch l;
    if (!pc::findProgram(prog, l.path))
        return -1;
    for (int i = 0; argv[i]; i++)
        l.args.emplace_back(argv[i]);
    if (l.args.empty())
        l.args.emplace_back(prog);
    size_t slash = l.path.rfind('/');
    l.title = slash == std::string::npos ? l.path : l.path.substr(slash + 1);
    return pc::runTransfer(l);
}

int dos_spawnlp(const char* prog, const char* arg0, ...)
{
    std::vector<const char*> argv;
    argv.push_back(arg0);
    if (arg0) {
        va_list ap;
        va_start(ap, arg0);
        while (const char* a = va_arg(ap, const char*))
            argv.push_back(a);
        va_end(ap);
        argv.push_back(nullptr);
    }
    return dos_spawnvp(prog, argv.data());
}

int dos_system(const char* command)
{
    if (!command)
        return pc::executable("/bin/sh") ? 1 : 0;
    if (pc::childRunning())
        return -1;
    pc::Running running;
    pc::setLastTransfer({});
    pc::Launch l;
    l.path = "/bin/sh";
    if (!pc::executable(l.path))
        return -1;
    l.args = {"sh", "-c", command};
    std::string text = command;
    size_t start = text.find_first_not_of(" \t");
    if (start != std::string::npos)
        l.title = text.substr(start, text.find_first_of(" \t", start) - start);
    return pc::runTransfer(l);
}

bool dos_shell_quote(const char* arg, char* out, size_t size)
{
    if (!out || size == 0)
        return false;
    out[0] = 0;
    if (!arg)
        return false;
    size_t need = 3; // the two quotes and the end
    for (const char* p = arg; *p; p++)
        need += *p == '\'' ? 4 : 1;
    if (need > size)
        return false;
    size_t k = 0;
    out[k++] = '\'';
    for (const char* p = arg; *p; p++) {
        if (*p == '\'') {
            // close the quote, an escaped quote, open again
            std::memcpy(out + k, "'\\''", 4);
            k += 4;
        } else {
            out[k++] = *p;
        }
    }
    out[k++] = '\'';
    out[k] = 0;
    return true;
}
