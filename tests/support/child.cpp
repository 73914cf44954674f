/*
 * Runs work in a child process, collects what it writes to standard error and turns its end into a
 * result, with a time limit after which it is killed and reaped. A separate check compares
 * collected error text with the plain form of a door message.
 */
#include "tests/support/child.h"

#include "platform/dos/dos.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport
{

int reapChild(pid_t pid, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        // No such child to wait for, for instance because it was already reaped; this gives -1
        // just as the time limit does.
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child that exits with 3 gives 3, and one ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ChildResult runChild(const std::function<void()>& body, const std::string& input, int timeoutMs)
{
    int in[2], err[2];
    if (pipe(in) < 0 || pipe(err) < 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        // The originals are closed once duplicated. A child that kept the write end of its own
        // input would never see end of file.
        dup2(in[0], 0);
        dup2(err[1], 2);
        ::close(in[0]);
        ::close(in[1]);
        ::close(err[0]);
        ::close(err[1]);
        body();
        std::exit(0);
    }
    ::close(in[0]);
    ::close(err[1]);
    if (!input.empty()) {
        // A child that ends without reading its input must not take the
        // test down with SIGPIPE.
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old);
        (void)!::write(in[1], input.data(), input.size());
        sigaction(SIGPIPE, &old, nullptr);
    }
    ::close(in[1]); // the end of its standard input

    ChildResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        // Worked out anew on each pass, so the limit covers the whole run and output that keeps
        // trickling in does not extend it.
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0)
            break;
        r.err.append(buf, size_t(n));
    }
    ::close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the limit ended by a signal, so it reports exited false and code -1, with
    // the text collected until then kept.
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : -1;
    return r;
}

bool plainMessage(const std::string& err, const std::string& doorForm, const std::string& before)
{
    if (err.compare(0, before.size(), before) != 0)
        return false;
    std::string rest = err.substr(before.size());
    std::string plain = dos_plain_message(doorForm.c_str());
    plain.pop_back(); // the line break; the fix may follow
    // With a plain text of 10 characters, the rest passes if it is 11 long and ends in a line
    // break, or if a space or line break stands at index 10. A longer word that merely starts the
    // same way is refused.
    return rest.compare(0, plain.size(), plain) == 0 && !rest.empty() && rest.back() == '\n' &&
           rest.find('\a') == std::string::npos && rest.find('\xFE') == std::string::npos &&
           (rest.size() == plain.size() + 1 || rest[plain.size()] == ' ' || rest[plain.size()] == '\n');
}

} // namespace testsupport
