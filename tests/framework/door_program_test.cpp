// The example door as a real process: the BBS hands it the caller's line as
// an inherited descriptor and a drop file; the caller talks to it over
// loopback TCP and sees its screen through libvterm.
#include <gtest/gtest.h>

#include "tests/support/child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/caller.h"
#include "tests/support/tempdir.h"

namespace
{

struct Door {
    pid_t pid = -1;
    int errFd = -1; // its standard error
    int inFd = -1;  // its standard input
};

// Starts the door with the environment the BBS would give it; `lineFd` is
// the caller's line (-1 for none), inherited as PC_COM1=fd:N.
Door startDoor(const testsupport::TempDir& dir, std::vector<std::string> args, int lineFd,
               const char* clockScale = "1")
{
    int err[2], in[2];
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(pipe(in), 0);
    std::string program = testsupport::binDir() + "/framework_door";
    Door d;
    d.pid = fork();
    if (d.pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], err[0], err[1]})
            close(fd);
        if (lineFd >= 0) {
            fcntl(lineFd, F_SETFD, 0); // the door inherits the line
            setenv("PC_COM1", ("fd:" + std::to_string(lineFd)).c_str(), 1);
        }
        setenv("PC_CONSOLE", "none", 1);
        setenv("PC_DRIVE_C", dir.path().c_str(), 1);
        setenv("PC_CLOCK_SCALE", clockScale, 1);
        chdir(dir.path().c_str());
        std::vector<char*> argv{program.data()};
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    d.errFd = err[0];
    d.inFd = in[1];
    return d;
}

// Waits for the door to end (real time); its exit status and standard error.
int waitDoor(Door& d, std::string& err, int ms = 20000)
{
    close(d.inFd);
    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (waitpid(d.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(d.pid, SIGKILL);
            waitpid(d.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(d.errFd, buf, sizeof buf)) > 0)
        err.append(buf, size_t(n));
    close(d.errFd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string doorSys()
{
    std::string s;
    for (int i = 1; i <= 36; i++) {
        const char* l = "-";
        switch (i) {
        case 1: l = "COM1:"; break;
        case 2: l = "2400"; break;
        case 10: l = "Jane Doe"; break;
        case 15: l = "100"; break;
        case 19: l = "45"; break;
        case 20: l = "GR"; break;
        }
        s += std::string(l) + "\r\n";
    }
    return s;
}

TEST(DoorProgram, RunsForARemoteCaller)
{
    testsupport::TempDir dir;
    dir.write("DOOR.CFG", "GAP\r\nC:\\\r\nQuarv BBS\r\nSam Sysop\r\n0\r\n");
    dir.write("DOOR.SYS", doorSys());
    dir.write("BULLETIN.BBS", "\x1b[1;32mNews:\x1b[0m all is well.\r\n");
    testsupport::TcpPair pair = testsupport::makeTcpPair();
    testsupport::Caller caller(pair.callerFd);
    Door door = startDoor(dir, {"door.cfg"}, pair.doorFd);
    close(pair.doorFd);

    ASSERT_TRUE(caller.waitFor("Your name, please: ")) << caller.received();
    caller.send("Jane\r");
    ASSERT_TRUE(caller.waitFor("Press any key: ")) << caller.received();
    caller.send("x");
    ASSERT_TRUE(caller.waitFor("Goodbye.")) << caller.received();
    std::string err;
    EXPECT_EQ(waitDoor(door, err), 0) << err;
    EXPECT_EQ(err, "");

    // The exit handler put the caller's colours back last.
    EXPECT_TRUE(caller.waitFor("Goodbye.\n\r\x1b[0;37;40m"));
    caller.withScreen([](testsupport::VtScreen& s) {
        EXPECT_EQ(s.row(1).substr(0, 33), "Hello, Jane! You have 45 minutes.");
        EXPECT_EQ(s.fg(1, 1), 14);
        EXPECT_EQ(s.bg(1, 1), 1);
        EXPECT_EQ(s.row(2).substr(0, 20), "News: all is well.  ");
        EXPECT_EQ(s.fg(2, 1), 10);
        EXPECT_EQ(s.fg(2, 7), 7);
        EXPECT_EQ(s.row(3).substr(0, 23), "Your name, please: Jane");
        EXPECT_EQ(s.row(4).substr(0, 17), "You typed [Jane] ");
        EXPECT_EQ(s.row(6).substr(0, 17), "Key 120. Goodbye.");
    });
}

TEST(DoorProgram, LocalLogonFromStandardInput)
{
    testsupport::TempDir dir;
    dir.write("DOOR.CFG", "GAP\r\nC:\\\r\nQuarv BBS\r\nSam Sysop\r\n0\r\n");

    // A name on standard input, then no keys: the end of that input ends it
    // as a hang-up (else the inactivity limit would, the clock running ten
    // minutes a second).
    Door door = startDoor(dir, {"DOOR.CFG", "LOCAL"}, -1, "600");
    (void)!write(door.inFd, "Jane Doe\n", 9);
    std::string err;
    EXPECT_EQ(waitDoor(door, err), 0) << err;
    EXPECT_EQ(err, "\xFE Local Logon\n\xFE Please enter your name: ");

    // No name at all: a clear message and exit status 1.
    door = startDoor(dir, {"DOOR.CFG", "LOCAL"}, -1);
    err.clear();
    EXPECT_EQ(waitDoor(door, err), 1);
    EXPECT_TRUE(testsupport::plainMessage(err, "\n\xFE ERROR: No name entered!\a\a\n",
                                          "\xFE Local Logon\n\xFE Please enter your name: "))
        << err;
}

} // namespace
