// What the protocol drivers ttprot, dsz and gsz share: they take the DOS
// command lines the door gives them, find the files through the emulated
// PC's drive mapping and run lrzsz's sz on their standard input and output,
// which are the caller's line.
//
// F, the last argument, is a DOS path, or "@" and the DOS path of a list
// file naming one DOS path a line. Exit status 0 only when every file went
// to the caller; otherwise a short message on standard error and status 1
// (status 2 for a command line the driver does not understand). With
// PC_STDERR=console (the door shows our standard error on the sysop's
// console) sz reports its progress there.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/dosfile.h"
#include "platform/pc.h"

namespace driver
{

enum class Protocol { Zmodem, Xmodem, Xmodem1K, Ymodem, YmodemG };

inline const char* g_name = "driver";
inline volatile sig_atomic_t g_child = 0;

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
    if (g_child > 0)
        kill(pid_t(g_child), sig);
}

// The sysop's extra options for sz, QUARV_SZ_OPTIONS (such as -e, which
// escapes every control character, for a host that rewrites line ends):
// words split at blanks, no shell. Each word must be an option, so that
// none is taken for a file to send.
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
        if (w.size() < 2 || w[0] != '-' || w == "--") {
            error = "QUARV_SZ_OPTIONS: '" + w +
                    "' is not an option of sz (write a value with its option, "
                    "such as -w1024 or --window=1024)";
            return false;
        }
        args.push_back(w);
        at = end;
    }
}

// Runs sz (lsz where it goes by that name) as a child on our stdin and
// stdout and waits for it.
inline int runSz(Protocol protocol, const std::vector<std::string>& files)
{
    // sz's progress (file, bytes, rate) when the sysop's console shows our
    // standard error; quiet otherwise.
    const char* shown = std::getenv("PC_STDERR");
    bool verbose = shown && std::strcmp(shown, "console") == 0;
    std::vector<std::string> args = {"sz", verbose ? "-vv" : "-q"};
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
    args.push_back("--");
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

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
        execvp("sz", argv.data());
        if (errno == ENOENT)
            execvp("lsz", argv.data());
        std::fprintf(stderr, "%s: cannot run sz: %s\n", g_name, std::strerror(errno));
        _exit(127);
    }
    g_child = pid;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        sigaction(sig, &fwd, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return 1; // the child said why
    if (WIFSIGNALED(status))
        return fail("sz was killed (signal " + std::to_string(WTERMSIG(status)) + ")", false);
    return fail("sz failed (status " + std::to_string(WEXITSTATUS(status)) + ")", false);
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
