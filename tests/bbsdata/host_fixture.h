// A host tree in a temporary directory mapped as drive C:, with the main
// directory C:\TRIBBS, the node's directory C:\TRIBBS\NODE1 as the current
// one, and the library reset.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bbsdata/bbsdata.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"
#include "platform/pc.h"
#include "tests/support/child.h"
#include "tests/support/holder.h"
#include "tests/support/tempdir.h"

extern char** environ;

namespace hosttest
{

inline std::string bytes(const void* p, size_t n)
{
    return std::string(static_cast<const char*>(p), n);
}

class HostTree : public ::testing::Test
{
  public:
    testsupport::TempDir tmp;
    void SetUp() override
    {
        pc::Config c; // fresh: nothing carried over from another test
        c.console = pc::ConsoleMode::None;
        c.clockScale = 0;
        for (auto& d : c.drive)
            d.clear();
        c.drive[2] = tmp.path();
        pc::pcInit(c);
        bbsdataReset();
        tmp.write("tribbs/node1/.keep", "");
        tmp.write("tribbs/mwork/.keep", "");
        ASSERT_EQ(dos_chdir("C:\\TRIBBS\\NODE1"), 0);
        textcpy(Node1sMainDirectory, "C:\\TRIBBS");
    }
    void TearDown() override
    {
        bbsdataReset();
        dos_fcloseall();
    }
    // Machine time in ms since the test began.
    int64_t elapsedMs() const { return (pc::nowMicros() - start_) / 1000; }
    void markTime() { start_ = pc::nowMicros(); }

  private:
    int64_t start_ = pc::nowMicros();
};

// A real process holding a byte range of a file (tests/programs/bbsdata_locker)
// until released.
class Locker
{
  public:
    Locker(const std::string& hostPath, long offset, long length)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string prog = testsupport::binDir() + "/bbsdata_locker";
        std::string off = std::to_string(offset), len = std::to_string(length);
        char* argv[] = {prog.data(), const_cast<char*>(hostPath.c_str()), off.data(), len.data(), nullptr};
        if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        char buf[16] = {};
        ssize_t n = pid_ > 0 ? read(out[0], buf, sizeof buf - 1) : 0;
        close(out[0]);
        locked_ = n > 0 && std::strncmp(buf, "locked", 6) == 0;
    }
    ~Locker() { release(); }
    bool locked() const { return locked_; }
    // Ends the other program; its lock is gone when this returns.
    void release()
    {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) {
            int st;
            waitpid(pid_, &st, 0);
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool locked_ = false;
};

// Runs `action` once the machine clock has run `ms` past the moment the
// device was made (the machine services its devices in every pause).
class AtMachineTime : public pc::Device
{
  public:
    AtMachineTime(int64_t ms, std::function<void()> action)
        : action_(std::move(action)), at_(pc::nowMicros() + ms * 1000)
    {
        pc::addDevice(this);
    }
    ~AtMachineTime() override { pc::removeDevice(this); }
    void service() override
    {
        if (action_ && pc::nowMicros() >= at_) {
            auto a = std::move(action_);
            action_ = nullptr;
            a();
        }
    }

  private:
    std::function<void()> action_;
    int64_t at_;
};

using testsupport::Holder;

} // namespace hosttest
