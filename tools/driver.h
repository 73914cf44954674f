// What the protocol drivers ttprot, dsz and gsz share: they take the DOS
// command lines the door gives them, find the files through the emulated
// PC's drive mapping and run lrzsz's sz on their standard input and output,
// which are the caller's line.
//
// F, the last argument, is a DOS path, or "@" and the DOS path of a list
// file naming one DOS path a line. The exit status says how sz ran, never
// what sz's text claims: 0 when sz ended well and no file changed (size,
// time) while it was sent; DRIVER_FILE_CHANGED (3) when one did; 127 when
// sz could not be run; 2 for a command line the driver does not understand;
// 1 for anything else. Whether the caller has each file whole is the door's
// to see: its relay follows the protocol (platform/dos/transfer.h). Each
// failure is said on standard error in words a sysop can act on (the
// caller hung up, the door ended the transfer, the receiver cancelled or
// stopped answering, sz not found). With PC_STDERR=console (the door shows
// our standard error on the sysop's console) sz's progress is shown there.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/dosfile.h"
#include "platform/dos/transfer.h"
#include "platform/pc.h"

namespace driver
{

enum class Protocol { Zmodem, Xmodem, Xmodem1K, Ymodem, YmodemG };

inline const char* g_name = "driver";
inline volatile sig_atomic_t g_child = 0;
inline volatile sig_atomic_t g_signal = 0; // the signal that told us to end, forwarded to sz

// The receiver gives up at once on these (ten CAN, then ten backspaces that
// wipe them from a terminal that shows them).
inline void cancelReceiver()
{
    static const char seq[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";
    (void)!::write(1, seq, sizeof seq - 1);
}

inline int fail(const std::string& message, bool cancel = true)
{
    std::fprintf(stderr, "%s: %s\n", g_name, message.c_str());
    if (cancel)
        cancelReceiver();
    return 1;
}

inline int usage(const char* form)
{
    std::fprintf(stderr, "usage: %s %s\n", g_name, form);
    return 2;
}

// The emulated PC for the drive mapping only: headless whatever the
// environment says, and no serial ports (the line is our stdin/stdout).
inline void startMachine()
{
    setenv("PC_CONSOLE", "none", 1);
    for (const char* com : {"PC_COM1", "PC_COM2", "PC_COM3", "PC_COM4"})
        unsetenv(com);
    pc::pcInit();
}

// A DOS path as a host file that can be sent.
inline bool hostFile(const std::string& dosPath, std::string& host, std::string& error)
{
    if (!dos_hostpath(dosPath.c_str(), host)) {
        error = dosPath + ": no such drive or path";
        return false;
    }
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        error = dosPath + ": not found";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = dosPath + ": not a file";
        return false;
    }
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = dosPath + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// The DOS paths F names: itself, or the lines of its list file (line ends
// and trailing blanks cut, as DOS ignores them; empty lines skipped).
inline bool dosPaths(const std::string& f, std::vector<std::string>& paths, std::string& error)
{
    if (f.empty() || f[0] != '@') {
        paths.push_back(f);
        return true;
    }
    std::string list = f.substr(1);
    FILE* in = dos_fopen(list.c_str(), "rt");
    if (!in) {
        error = "cannot read the list " + list + ": " + std::strerror(errno);
        return false;
    }
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, in)) >= 0) {
        std::string p(line, size_t(n));
        while (!p.empty() && (p.back() == '\n' || p.back() == '\r' || p.back() == ' ' || p.back() == '\t'))
            p.pop_back();
        if (!p.empty())
            paths.push_back(p);
    }
    bool bad = std::ferror(in);
    std::free(line);
    std::fclose(in);
    if (bad) {
        error = "cannot read the list " + list;
        return false;
    }
    if (paths.empty()) {
        error = "the list " + list + " names no file";
        return false;
    }
    return true;
}

inline void forward(int sig)
{
    g_signal = sig;
    if (g_child > 0)
        kill(pid_t(g_child), sig);
}

// Whether `word` is an option of sz that only tunes the transfer: how
// control characters are escaped, block and frame sizes, the window, the
// CRC. Options that choose files, name commands, change what the receiver
// does with a file or delete it are not. A value is joined to its option
// (-w1024, --windowsize=1024); short flags may be joined (-8e).
inline bool tuningOption(const std::string& word)
{
    static const char* const flags[] = {"escape",   "try-8k",     "try-4k", "start-8k",
                                        "start-4k", "16-bit-crc", "1k",     "twostop"};
    static const char* const valued[] = {"windowsize", "packetlen", "framelen", "bufsize"};
    auto number = [](const std::string& v) {
        return !v.empty() && v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos &&
               std::atol(v.c_str()) > 0;
    };
    if (word.size() < 2 || word[0] != '-')
        return false;
    if (word[1] == '-') {
        std::string name = word.substr(2), value;
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        for (const char* f : flags)
            if (name == f)
                return eq == std::string::npos;
        for (const char* v : valued)
            if (name == v)
                return number(value) || (name == "bufsize" && value == "auto");
        return false;
    }
    for (size_t i = 1; i < word.size(); i++) {
        char c = word[i];
        if (std::strchr("e84ok2", c))
            continue;
        if (std::strchr("wLlB", c)) {
            std::string value = word.substr(i + 1);
            return number(value) || (c == 'B' && value == "auto");
        }
        return false;
    }
    return true;
}

// The sysop's extra options for sz, QUARV_SZ_OPTIONS (such as -e, which
// escapes every control character, for a host that rewrites line ends):
// words split at blanks, no shell, each one an option that tunes the
// transfer.
inline bool szOptions(std::vector<std::string>& args, std::string& error)
{
    const char* v = std::getenv("QUARV_SZ_OPTIONS");
    std::string words = v ? v : "";
    size_t at = 0;
    for (;;) {
        at = words.find_first_not_of(" \t\n", at);
        if (at == std::string::npos)
            return true;
        size_t end = words.find_first_of(" \t\n", at);
        std::string w = words.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!tuningOption(w)) {
            error = "QUARV_SZ_OPTIONS: '" + w +
                    "' is not taken: only options that tune the transfer are (-e, -8, -4, -o, -k, -2, "
                    "-wN, -LN, -lN, -BN and their long forms, a value joined to its option)";
            return false;
        }
        args.push_back(w);
        at = end;
    }
}

// A file as it was before sz sent it.
struct Sent {
    std::string host;
    struct stat before {
    };
};

// sz's progress (its standard error): shown as it comes when the console
// shows it; otherwise only sz's own messages ("sz: ...") pass. Nothing in
// it decides anything.
class Progress
{
  public:
    explicit Progress(bool shown) : shown_(shown) {}
    void take(const char* p, size_t n)
    {
        if (shown_) {
            (void)!::write(2, p, n);
            return;
        }
        for (size_t i = 0; i < n; i++) {
            if (p[i] == '\r' || p[i] == '\n') {
                line();
                continue;
            }
            if (piece_.size() < 4096)
                piece_ += p[i];
        }
    }
    void end() { line(); }

  private:
    bool shown_;
    std::string piece_;

    void line()
    {
        if (piece_.rfind("sz: ", 0) == 0)
            std::fprintf(stderr, "%s\n", piece_.c_str());
        piece_.clear();
    }
};

// A file that changed while it was sent (size, time, or another file in its
// place) fails the transfer: what the caller got may be neither.
inline bool unchanged(const std::vector<Sent>& files, std::string& error)
{
    for (const Sent& f : files) {
        struct stat now {
        };
        bool looked = ::stat(f.host.c_str(), &now) == 0;
        // A tree lost after the send cannot say the file changed: what the
        // receiver confirmed stands.
        bool lost = !looked && (errno == ENOTCONN || errno == EIO || errno == ESTALE || errno == ETIMEDOUT ||
                                errno == EHOSTDOWN || errno == EHOSTUNREACH);
        bool same = lost || (looked && now.st_size == f.before.st_size && now.st_ino == f.before.st_ino &&
                             now.st_dev == f.before.st_dev && now.st_mtim.tv_sec == f.before.st_mtim.tv_sec &&
                             now.st_mtim.tv_nsec == f.before.st_mtim.tv_nsec);
        if (same)
            continue;
        error = f.host + ": changed while it was sent (" + std::to_string((long long)f.before.st_size) +
                " bytes before, " + std::to_string((long long)now.st_size) +
                " after); the caller's copy may be bad";
        return false;
    }
    return true;
}

// Our input (the caller's line, through the door's relay) has ended: the
// caller is gone. Waits up to `ms` for the end to show.
inline bool inputEnded(int ms)
{
    pollfd p = {0, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR))
        return true;
    char c;
    ssize_t n = ::recv(0, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0;
}

// Why sz did not end well, as a sysop can act on it.
inline std::string failure(int status)
{
    if (g_signal) {
        if (inputEnded(500))
            return "the caller hung up during the transfer";
        return "the door ended the transfer (the caller's time ran out, or nothing reached the caller for "
               "two "
               "minutes)";
    }
    if (inputEnded(0))
        return "the caller hung up during the transfer";
    if (WIFSIGNALED(status))
        return "sz was killed (signal " + std::to_string(WTERMSIG(status)) + ")";
    return "the receiver cancelled or stopped answering (sz gave up with status " +
           std::to_string(WEXITSTATUS(status)) + ")";
}

// Runs sz (lsz where it goes by that name) as a child on our stdin and
// stdout and waits for it; every file must have gone out whole.
inline int runSz(Protocol protocol, const std::vector<std::string>& hosts)
{
    // sz's progress (file, bytes, rate) is always asked for: it says what
    // went out. It reaches our standard error only when the sysop's console
    // shows it.
    const char* shown = std::getenv("PC_STDERR");
    bool verbose = shown && std::strcmp(shown, "console") == 0;
    std::vector<std::string> args = {"sz", "-vv"};
    switch (protocol) {
    case Protocol::Zmodem: args.insert(args.end(), {"--zmodem", "-b"}); break;
    case Protocol::Xmodem: args.push_back("--xmodem"); break;
    case Protocol::Xmodem1K: args.insert(args.end(), {"--xmodem", "-k"}); break;
    // Ymodem-G is Ymodem whose receiver asks for streaming; sz follows it.
    case Protocol::Ymodem:
    case Protocol::YmodemG: args.insert(args.end(), {"--ymodem", "-k", "-b"}); break;
    }
    std::string error;
    if (!szOptions(args, error))
        return fail(error);
    std::vector<Sent> files;
    for (const std::string& h : hosts) {
        Sent f;
        f.host = h;
        if (::stat(h.c_str(), &f.before) != 0)
            return fail(h + ": " + std::strerror(errno));
        files.push_back(f);
    }
    args.push_back("--");
    args.insert(args.end(), hosts.begin(), hosts.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return fail("cannot start sz: " + std::string(std::strerror(errno)));
    std::fflush(nullptr);
    struct sigaction fwd {
    };
    fwd.sa_handler = forward;
    sigemptyset(&fwd.sa_mask);
    pid_t pid = fork();
    if (pid < 0)
        return fail("cannot start sz: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int err = fcntl(2, F_DUPFD_CLOEXEC, 3); // ours, for the reason it cannot run
        dup2(errPipe[1], 2);
        execvp("sz", argv.data());
        if (errno == ENOENT)
            execvp("lsz", argv.data());
        if (errno == ENOENT)
            dprintf(err,
                    "%s: sz (lrzsz) is not on PATH: install lrzsz, or put the folder that holds sz on the "
                    "door's PATH\n",
                    g_name);
        else
            dprintf(err, "%s: cannot run sz: %s\n", g_name, std::strerror(errno));
        _exit(pc::PROGRAM_NOT_FOUND);
    }
    ::close(errPipe[1]);
    g_child = pid;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        sigaction(sig, &fwd, nullptr);
    Progress progress(verbose);
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(errPipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        progress.take(buf, size_t(n));
    }
    progress.end();
    ::close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == pc::PROGRAM_NOT_FOUND)
        return pc::PROGRAM_NOT_FOUND; // the child said why
    if (!unchanged(files, error)) {
        fail(error, false);
        return pc::DRIVER_FILE_CHANGED;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !g_signal)
        return 0;
    return fail(failure(status), false);
}

// Finds F's files and sends them; single-file protocols send only the first.
inline int send(Protocol protocol, const std::string& f)
{
    startMachine();
    std::vector<std::string> paths, hosts;
    std::string error;
    if (!dosPaths(f, paths, error))
        return fail(error);
    if (protocol == Protocol::Xmodem || protocol == Protocol::Xmodem1K)
        paths.resize(1);
    for (const std::string& p : paths) {
        std::string host;
        if (!hostFile(p, host, error))
            return fail(error);
        hosts.push_back(host);
    }
    return runSz(protocol, hosts);
}

// dsz and gsz: PORT sz [-OPTIONS] F, always Zmodem.
inline int dszMain(const char* name, int argc, char** argv)
{
    g_name = name;
    if (argc < 4 || strcasecmp(argv[2], "sz") != 0)
        return usage("PORT sz [-m] FILE|@LIST");
    for (int i = 3; i < argc - 1; i++)
        if (argv[i][0] != '-')
            return usage("PORT sz [-m] FILE|@LIST");
    return send(Protocol::Zmodem, argv[argc - 1]);
}

} // namespace driver
