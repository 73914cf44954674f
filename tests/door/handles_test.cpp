// The handle a host gives for the caller's line (--line fd:N, PC_COM1,
// DOOR32.SYS line 2) is a line only when it is a connected socket, a
// terminal or a pty open both ways; anything else stops the door with
// status 2 and a message naming the handle and what it is, before anything
// is read or written: the file behind it stays as it was. With stdio the
// standard streams are taken as they are, never reopened wider, O_APPEND
// kept.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/bbsdoor.h"

namespace
{

using testsupport::BbsTree;
using testsupport::crlf;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::hostFileExists;
using testsupport::SELECTION_FIELD;

constexpr int HANDLE = 5; // the number the door gets the handle as

// What arrives on `fd` within ms.
std::string drain(int fd, int ms = 200)
{
    std::string got;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

int listening()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    return fd;
}

struct Fixture {
    BbsTree tree;
    std::string log = "old log line\n";
    std::string logPath() const { return tree.root / "host.log"; }
    Fixture() { tree.root.write("host.log", log); }
};

struct RefusedCase {
    const char* what;
    std::function<int(Fixture&, int& peer)> open; // the test's descriptor (-1: the door gets it closed)
    std::string is;                               // what the message says it is
};

TEST(Handles, WhatIsNoLineIsRefusedAndLeftAlone)
{
    const RefusedCase cases[] = {
        {"a regular file open for reading",
         [](Fixture& f, int&) { return ::open(f.logPath().c_str(), O_RDONLY | O_CLOEXEC); },
         "is a regular file"},
        {"a regular file open both ways",
         [](Fixture& f, int&) { return ::open(f.logPath().c_str(), O_RDWR | O_CLOEXEC); },
         "is a regular file"},
        {"a log open for appending",
         [](Fixture& f, int&) { return ::open(f.logPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); },
         "is a regular file"},
        {"a pipe's read end",
         [](Fixture&, int& peer) {
             int p[2];
             (void)!::pipe2(p, O_CLOEXEC);
             peer = p[1];
             return p[0];
         },
         "is a pipe"},
        {"a pipe's write end",
         [](Fixture&, int& peer) {
             int p[2];
             (void)!::pipe2(p, O_CLOEXEC);
             peer = p[0];
             return p[1];
         },
         "is a pipe"},
        {"a listening socket", [](Fixture&, int&) { return listening(); }, "is a listening socket"},
        {"a socket never connected",
         [](Fixture&, int&) { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); },
         "is a socket that is not connected"},
        {"a directory",
         [](Fixture& f, int&) {
             return ::open(f.tree.root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         },
         "is a directory"},
        {"a device that is no terminal",
         [](Fixture&, int&) { return ::open("/dev/null", O_RDWR | O_CLOEXEC); },
         "is a device that is no terminal"},
        {"a pty open for reading only",
         [](Fixture&, int& peer) {
             peer = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
             grantpt(peer);
             unlockpt(peer);
             return ::open(ptsname(peer), O_RDONLY | O_NOCTTY | O_CLOEXEC);
         },
         "is a terminal open for reading only"},
        {"closed", [](Fixture&, int&) { return -1; }, "is not open: Bad file descriptor"},
    };
    for (const RefusedCase& c : cases) {
        for (bool byDropFile : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byDropFile ? ", named by DOOR32.SYS" : ", as --line fd:5"));
            Fixture f;
            std::string doors = f.tree.doorsTmpBytes();
            int peer = -1;
            int fd = c.open(f, peer);
            DoorOptions o;
            o.line = false;
            if (fd >= 0)
                o.handles = {{fd, HANDLE}};
            else
                o.closedHandles = {HANDLE};
            if (byDropFile) {
                f.tree.root.write("TRIBBS/QUARV/DOOR.CFG",
                                  crlf({"DOOR32", "C:\\TRIBBS\\QUARV", "Quarv BBS", "Sam Sysop", "0"}));
                f.tree.root.write("TRIBBS/QUARV/DOOR32.SYS",
                                  crlf({"2", std::to_string(HANDLE), "38400", "Some BBS", "1", "Jane Doe",
                                        "Jane", "100", "60", "1", "1"}));
            } else {
                o.args = {"--line", "fd:" + std::to_string(HANDLE), "DOOR.CFG"};
            }
            DoorRun door(f.tree, o);
            EXPECT_EQ(door.wait(), 2) << door.err();
            std::string what = "descriptor 5 " + c.is;
            if (c.is.find("not open") == std::string::npos)
                what += ", not a caller's line (a connected socket, a terminal or a pty)";
            // As a host's log gets it: plain text.
            EXPECT_EQ(door.err(), byDropFile
                                      ? "ERROR: The drop file hands over the caller's line as handle 5, "
                                        "which the door cannot take (" +
                                            what + "): set PC_COM1 to the caller's line\n"
                                      : "ERROR: --line fd:5: " + what + "\n");
            // Nothing read, nothing written, nothing logged.
            EXPECT_EQ(f.tree.root.read("host.log"), f.log);
            if (peer >= 0) {
                int fl = fcntl(peer, F_GETFL);
                fcntl(peer, F_SETFL, fl | O_NONBLOCK);
                EXPECT_EQ(drain(peer, 0), "");
            }
            EXPECT_FALSE(hostFileExists(f.tree.homeDir() + "/NWORK/callers.log"));
            EXPECT_EQ(f.tree.doorsTmpBytes(), doors);
            for (int d : {fd, peer})
                if (d >= 0)
                    ::close(d);
        }
    }
}

// A connected socket and a pty are lines: the menu reaches the caller.
TEST(Handles, ASocketAndAPtyAreLines)
{
    for (bool pty : {false, true}) {
        SCOPED_TRACE(pty ? "a pty" : "a connected socket");
        Fixture f;
        int door = -1, caller = -1;
        if (pty) {
            caller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            grantpt(caller);
            unlockpt(caller);
            door = ::open(ptsname(caller), O_RDWR | O_NOCTTY | O_CLOEXEC);
        } else {
            testsupport::TcpPair p = testsupport::makeTcpPair();
            door = p.doorFd;
            caller = p.callerFd;
        }
        DoorOptions o;
        o.line = false;
        o.handles = {{door, HANDLE}};
        o.args = {"--line", "fd:" + std::to_string(HANDLE), "DOOR.CFG"};
        DoorRun run(f.tree, o);
        ::close(door);
        std::string seen;
        for (int i = 0; i < 300 && seen.find(SELECTION_FIELD) == std::string::npos; i++)
            seen += drain(caller, 100);
        EXPECT_NE(seen.find(SELECTION_FIELD), std::string::npos) << seen << run.err();
        ::close(caller); // the caller hangs up
        EXPECT_EQ(run.wait(10000), 0) << run.err();
    }
}

// stdio takes the standard streams as they are: a log file as standard
// output is appended to (O_APPEND kept), never written over; a stream open
// the wrong way round, or a directory, is refused.
TEST(Handles, StandardStreamsAsTheyAre)
{
    {
        SCOPED_TRACE("standard output a log open for appending");
        Fixture f;
        int in[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        int out = ::open(f.logPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        DoorOptions o;
        o.line = false;
        o.stdinFd = in[0];
        o.stdoutFd = out;
        o.args = {"--line", "stdio", "DOOR.CFG"};
        DoorRun door(f.tree, o);
        ::close(in[0]);
        ::close(out);
        std::string log;
        for (int i = 0; i < 400 && log.find(SELECTION_FIELD) == std::string::npos; i++) {
            usleep(50000);
            log = f.tree.root.read("host.log");
        }
        EXPECT_EQ(log.rfind(f.log, 0), 0u) << log;
        EXPECT_NE(log.find(SELECTION_FIELD), std::string::npos) << door.err();
        ::close(in[1]); // end of input: the caller is gone
        EXPECT_EQ(door.wait(10000), 0) << door.err();
        EXPECT_EQ(f.tree.root.read("host.log").rfind(f.log, 0), 0u);
    }
    const struct {
        const char* what;
        bool input;
        int flags; // how the stream is opened on the log, or O_DIRECTORY for the tree's folder
        std::string message;
    } refused[] = {
        {"standard output open for reading only", false, O_RDONLY,
         "standard output is open for reading only, not the caller's side of a line"},
        {"standard input open for writing only", true, O_WRONLY | O_APPEND,
         "standard input is open for writing only, not the caller's side of a line"},
        {"standard input a directory", true, O_DIRECTORY,
         "standard input is a directory, not the caller's side of a line"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::string doors = f.tree.doorsTmpBytes();
        int fd = c.flags == O_DIRECTORY
                     ? ::open(f.tree.root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                     : ::open(f.logPath().c_str(), c.flags | O_CLOEXEC);
        int other[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
        DoorOptions o;
        o.line = false;
        (c.input ? o.stdinFd : o.stdoutFd) = fd;
        (c.input ? o.stdoutFd : o.stdinFd) = other[0];
        o.args = {"--line", "stdio", "DOOR.CFG"};
        DoorRun door(f.tree, o);
        EXPECT_EQ(door.wait(), 2) << door.err();
        EXPECT_EQ(door.err(), "ERROR: --line stdio: " + c.message + "\n");
        EXPECT_EQ(f.tree.root.read("host.log"), f.log);
        EXPECT_EQ(f.tree.doorsTmpBytes(), doors);
        for (int d : {fd, other[0], other[1]})
            ::close(d);
    }
}

} // namespace
