#include "platform/startup.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/line/transport.h"
#include "platform/line/uart.h"
#include "platform/machine/bios.h"
#include "platform/machine/cga.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/hangup.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory.h"
#include "platform/machine/pic.h"

namespace pc
{

namespace
{

bool g_started = false, g_exitRegistered = false;

void atExit()
{
    pcShutdown();
}

// A standard output that is a pipe or a socket is a host's redirection
// towards its caller (or another program), never the sysop's screen: the
// console left to itself is not drawn then, whatever TERM says.
bool outputRedirected()
{
    struct stat st;
    return ::fstat(1, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Signals that end the program without its exit handlers: what the exit
// work would have removed goes, the terminal is restored, and the signal
// then ends the program. Only in this process, not in a child forked from it.
struct sigaction g_deathOld[NSIG];
pid_t g_deathOwner = 0;

void fatalSignal(int sig)
{
    if (getpid() == g_deathOwner) {
        dosfileRemoveAtSignal();
        if (console::active())
            console::stop();
    }
    // A fault goes on to what was there before (a sanitizer's report); any
    // other signal ends the program as its default does (the console's
    // own handlers, set when it started, are done with).
    bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (fault) {
        sigaction(sig, &g_deathOld[sig], nullptr);
    } else {
        struct sigaction dfl {
        };
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
    }
    std::raise(sig);
}

// The interval timers' signals. The door sets no timer, so one of them is
// stray and ends it like any other; but a timer someone else set in our
// process (libFuzzer's time-out watchdog, a profiler) comes with its
// handler, and that handler is left to it.
bool timerSignal(int sig)
{
    return sig == SIGALRM || sig == SIGVTALRM || sig == SIGPROF;
}

// Every signal whose default ends the program; SIGHUP and SIGTERM too
// until they are caught as the host hanging up. One ignored at the
// program's start stays ignored.
void catchDeathSignals(bool hangups)
{
    g_deathOwner = getpid();
    static const int SIGNALS[] = {SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGSTKFLT,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    auto catchOne = [](int sig) {
        struct sigaction now {
        };
        sigaction(sig, nullptr, &now);
        if (now.sa_handler == SIG_IGN || now.sa_handler == fatalSignal)
            return;
        bool handled = (now.sa_flags & SA_SIGINFO) ? now.sa_sigaction != nullptr : now.sa_handler != SIG_DFL;
        if (timerSignal(sig) && handled)
            return;
        struct sigaction sa {
        };
        sa.sa_handler = fatalSignal;
        sigemptyset(&sa.sa_mask);
        if (sigaction(sig, &sa, &g_deathOld[sig]) != 0)
            g_deathOld[sig] = now;
    };
    for (int sig : SIGNALS)
        catchOne(sig);
    if (!hangups) {
        catchOne(SIGHUP);
        catchOne(SIGTERM);
    }
}

// A tcp-listen line waits for its caller when the program first touches the
// port. The sysop sees where it waits and may give up with F9 or Ctrl-C: the
// program then ends at once with status 0, as the sysop's quit does anywhere
// else. Nothing of the door has run with a caller yet, so nothing is left
// half done.
volatile sig_atomic_t g_interrupted = 0;
void onInterrupt(int)
{
    g_interrupted = 1;
}

void waitForCaller(Transport& line)
{
    if (line.acceptCaller())
        return; // already there, as when a host starts the door for its caller
    const std::string where = line.listenName();
    const std::string lines[2] = {"Waiting for a caller on " + where, "Press F9 or Ctrl-C to give up"};
    // The message is drawn over the screen, which is put back afterwards.
    const int cols = videoMode() <= 1 ? 40 : 80;
    uint8_t* video = memory + linear(videoSegment(), 0);
    std::vector<uint8_t> saved(video, video + cols * 25 * 2);
    if (console::active()) {
        for (int i = 0; i < 2; i++) {
            std::string t = lines[i].substr(0, size_t(cols));
            uint8_t* row = video + (11 + i) * cols * 2;
            for (int c = 0; c < cols; c++) {
                row[c * 2] = ' ';
                row[c * 2 + 1] = 0x07;
            }
            for (size_t c = 0; c < t.size(); c++)
                row[((size_t(cols) - t.size()) / 2 + c) * 2] = uint8_t(t[c]);
        }
        console::redraw(false);
    } else {
        std::fprintf(stderr, "%s (Ctrl-C gives up)\n", lines[0].c_str());
    }
    struct sigaction sa {
    }, oldInt{};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    g_interrupted = 0;
    sigaction(SIGINT, &sa, &oldInt);
    bool givenUp = false;
    // A host that hangs up meanwhile leaves the line without a caller: the
    // program then ends as on carrier loss.
    HangupWatch hangup;
    while (!givenUp && !hungUp() && !line.acceptCaller()) {
        pollfd fds[2] = {{line.listenFd(), POLLIN, 0}, {console::fd(), POLLIN, 0}};
        hangupPoll(fds, fds[1].fd >= 0 ? 2 : 1, 250, hangup); // a resized terminal is redrawn meanwhile
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN))
            console::readKeys();
        while (keyAvailable()) {
            uint16_t k = keyPop();
            if (k == 0x4300 || (k & 0xFF) == 0x03) // F9, Ctrl-C
                givenUp = true;
        }
        givenUp = givenUp || g_interrupted;
        console::redraw(false);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    std::copy(saved.begin(), saved.end(), video);
    console::redraw(false);
    if (givenUp) {
        dos_printf("No caller came on %s: the sysop gave up waiting.\n", where.c_str());
        std::exit(0);
    }
    if (hungUp()) {
        // As F9 here: no caller ever came, so nothing is logged or written.
        dos_printf("No caller came on %s: the host hung up.\n", where.c_str());
        std::exit(0);
    }
}

} // namespace

void pcInit()
{
    pcInit(configFromEnv());
}

void pcInit(const Config& c)
{
    if (g_started) {
        uartsShutdown();
        console::stop();
    }
    setConfig(c);
    machineReset();
    clockInit();
    resetCpu();
    picReset();
    cgaReset();
    biosReset();
    dosReset();
    dosfileReset();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN); // a write past the file-size limit fails (EFBIG) like any other
    if (!g_exitRegistered) {
        // Registered before any program handler, so it runs after all of them.
        std::atexit(atExit);
        g_exitRegistered = true;
    }
    // With a caller's line SIGHUP and SIGTERM are the host hanging up: the
    // door ends as on carrier loss. Without one they end the program, until
    // a session that has exit work catches them (hangupCatch).
    bool lines =
        std::any_of(std::begin(c.com), std::end(c.com), [](const std::string& s) { return !s.empty(); });
    if (lines)
        hangupInit();
    else
        hangupRelease();
    setCallerWait(waitForCaller);
    // The lines before the console: a line that cannot be had is said on the
    // terminal as it is, not on a screen that is taken away at the end.
    uartsInit(c);
    Config shown = c;
    if (shown.console == ConsoleMode::Auto && outputRedirected())
        shown.console = ConsoleMode::None;
    console::start(shown);
    catchDeathSignals(lines);
    g_started = true;
}

bool pcStarted()
{
    return g_started;
}

void pcExit(int status)
{
    if (!dos_exiting())
        std::exit(status);
    pcShutdown();
    std::fflush(nullptr);
    _exit(status);
}

void pcShutdown()
{
    // A start that failed half way (a line that cannot be had) may already
    // have taken the terminal.
    if (!g_started) {
        console::stop();
        return;
    }
    flushAll();
    uartsShutdown();
    console::stop();
    g_started = false;
}

} // namespace pc
