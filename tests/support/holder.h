// Runs `body` in a forked child that keeps what it opened (files, locks)
// until the parent releases it: another program holding a resource.
#pragma once

#include <fcntl.h>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{

class Holder
{
  public:
    explicit Holder(const std::function<bool()>& body)
    {
        // Close-on-exec: a program the test starts meanwhile must not keep
        // the child from seeing its release.
        int up[2], down[2];
        if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            char ok = body() ? 'y' : 'n';
            (void)!write(up[1], &ok, 1);
            char c;
            (void)!read(down[0], &c, 1);
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        release_ = down[1];
        char ok = 0;
        (void)!read(up[0], &ok, 1);
        close(up[0]);
        ready_ = ok == 'y';
    }
    ~Holder() { release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    // The body succeeded and the child now holds what it opened.
    bool ready() const { return ready_; }
    void release()
    {
        if (release_ >= 0)
            close(release_);
        release_ = -1;
        if (pid_ > 0) {
            int st;
            waitpid(pid_, &st, 0);
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
};

} // namespace testsupport
