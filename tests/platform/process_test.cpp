// Child processes: runs along PATH and through /bin/sh, what the child gets
// as its standard streams (the caller's line handed over or relayed for
// telnet, /dev/null, the console's terminal for the sysop's shell), and one
// argument that stays one argument whatever it holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/process.h"
#include "platform/dos/transfer.h"
#include "platform/line/serialline.h"
#include "platform/pc.h"
#include "tests/support/caller.h"
#include "tests/support/child.h"
#include "tests/support/shell.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::runCommand;
using testsupport::waitUntil;

using testsupport::TempDir;

std::string shq(const std::string& s)
{
    char buf[4096];
    EXPECT_TRUE(dos_shell_quote(s.c_str(), buf));
    return buf;
}

pc::Config machine(const std::string& drive, const std::string& com1 = "")
{
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    for (auto& d : c.drive)
        d.clear();
    c.drive['C' - 'A'] = drive;
    for (auto& s : c.com)
        s.clear();
    c.com[0] = com1;
    return c;
}

void writeScript(const TempDir& t, const std::string& rel, const std::string& body)
{
    t.write(rel, "#!/bin/sh\n" + body);
    chmod((t / rel).c_str(), 0755);
}

// A headless machine with drive C: in a temporary folder.
class Process : public ::testing::Test
{
  protected:
    TempDir dir;
    void SetUp() override
    {
        pc::processReset();
        pc::pcInit(machine(dir.path()));
    }
    void TearDown() override { pc::pcShutdown(); }
};

// --- runs along PATH and through the command interpreter ------------------

TEST_F(Process, SpawnFindsTheProgramAlongPathAndReturnsItsStatus)
{
    writeScript(dir, "bin/quit7", "printf '%s|' \"$@\" > \"$1\"; exit 7\n");
    std::string path = std::string(getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", (dir.path() + "/bin:" + path).c_str(), 1);
    std::string out = dir / "args";
    EXPECT_EQ(dos_spawnlp("quit7", "quit7", out.c_str(), "two words", "", "C:\\A B\\f.zip", nullptr), 7);
    EXPECT_EQ(dir.read("args"), out + "|two words||C:\\A B\\f.zip|");
    setenv("PATH", path.c_str(), 1);
}

// A program looked for along PATH is answered as found, or not found, until
// the program next waits or runs one; the PATH it is looked for along is
// part of the question.
TEST_F(Process, AProgramLookedForIsAnsweredAgainUntilTheProgramNextWaits)
{
    std::string path = std::string(getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", (dir.path() + "/bin:" + path).c_str(), 1);
    EXPECT_EQ(dos_findprogram("late-quarv"), "");
    writeScript(dir, "bin/late-quarv", "exit 0\n");
    EXPECT_EQ(dos_findprogram("late-quarv"), "") << "the answer stands";
    setenv("PATH", (dir.path() + "/bin").c_str(), 1);
    EXPECT_EQ(dos_findprogram("late-quarv"), dir / "bin/late-quarv") << "another PATH";
    setenv("PATH", (dir.path() + "/bin:" + path).c_str(), 1);
    pc::idleWait(0);
    EXPECT_EQ(dos_findprogram("late-quarv"), dir / "bin/late-quarv") << "looked for again after a wait";
    setenv("PATH", path.c_str(), 1);
}

TEST_F(Process, ProgramsThatCannotRunGiveMinusOne)
{
    dir.write("plain", "not a program\n");
    chmod((dir / "plain").c_str(), 0644);
    mkdir((dir / "folder").c_str(), 0755);
    for (std::string prog : {std::string("no-such-program-quarv"), dir / "plain", dir / "folder",
                             std::string(""), dir / "missing/x"})
        EXPECT_EQ(dos_spawnlp(prog.c_str(), prog.c_str(), nullptr), -1) << prog;
}

TEST_F(Process, ExitStatusesAndSignalsComeBack)
{
    EXPECT_EQ(dos_spawnlp("sh", "sh", "-c", "exit 0", nullptr), 0);
    EXPECT_EQ(dos_spawnlp("sh", "sh", "-c", "exit 255", nullptr), 255);
    EXPECT_EQ(dos_spawnlp("sh", "sh", "-c", "kill -9 $$", nullptr), 128 + 9);
    const char* argv[] = {"sh", "-c", "exit 42", nullptr};
    EXPECT_EQ(dos_spawnvp("sh", argv), 42);
}

TEST_F(Process, SystemRunsThroughBinSh)
{
    EXPECT_NE(dos_system(nullptr), 0);
    EXPECT_EQ(dos_system("exit 3"), 3);
    EXPECT_EQ(dos_system("no-such-command-quarv 2>/dev/null"), 127);
    std::string cmd = "printf 'a\\nb\\n' | wc -l > " + shq(dir / "n") + " && test -s " + shq(dir / "n");
    EXPECT_EQ(dos_system(cmd.c_str()), 0);
    EXPECT_EQ(std::stoi(dir.read("n")), 2);
}

// The child starts in the DOS current directory and sees this machine's drives.
TEST_F(Process, ChildGetsTheDosDirectoryAndTheDriveMappings)
{
    mkdir((dir / "Work").c_str(), 0755);
    ASSERT_EQ(dos_chdir("C:\\WORK"), 0);
    EXPECT_EQ(dos_system("pwd -P > out.txt; printf '%s|%s' \"$PC_DRIVE_C\" \"$PC_DRIVE_D\" > drives.txt"), 0);
    char real[4096];
    ASSERT_NE(realpath((dir / "Work").c_str(), real), nullptr);
    EXPECT_EQ(dir.read("Work/out.txt"), std::string(real) + "\n");
    EXPECT_EQ(dir.read("Work/drives.txt"), dir.path() + "|");
}

// Without a caller line, the child reads and writes /dev/null; headless, its
// errors reach our standard error.
TEST_F(Process, LocalRunGivesDevNull)
{
    std::string own = "/proc/" + std::to_string(getpid()) + "/fd/2";
    std::string cmd =
        "[ /dev/stdin -ef /dev/null ] && [ /dev/stdout -ef /dev/null ] && [ /dev/stderr -ef " + own + " ]";
    EXPECT_EQ(dos_system(cmd.c_str()), 0);
}

// --- one argument stays one argument --------------------------------------

TEST_F(Process, QuotedPathReachesTheCommandAsOneArgument)
{
    writeScript(dir, "count", "printf '%s\\n' \"$#\" > \"$1\"; printf '%s' \"$2\" >> \"$1\"\n");
    const std::string cases[] = {
        "C:\\My Files\\it's here; rm -rf x\\quarv.tmp",
        "$(touch pwned)`touch pwned`${HOME}$1",
        "a\"b'c\\d''e\"",
        "",
        "  blanks around  ",
        "*?[a-z] ~ & | > < #",
        "line\nbreak\ttab",
        "-n",
        "'",
    };
    for (const std::string& arg : cases) {
        std::string cmd = shq(dir / "count") + " " + shq(dir / "out") + " " + shq(arg);
        ASSERT_EQ(dos_system(cmd.c_str()), 0) << arg;
        EXPECT_EQ(dir.read("out"), "2\n" + arg) << arg;
    }
    EXPECT_NE(access((dir / "pwned").c_str(), F_OK), 0);
}

TEST(ProcessQuote, NeverCutsTheQuotedForm)
{
    char small[8];
    EXPECT_TRUE(dos_shell_quote("abcde", small)); // 'abcde' and the end: 8 bytes
    EXPECT_STREQ(small, "'abcde'");
    EXPECT_FALSE(dos_shell_quote("abcdef", small));
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(dos_shell_quote("a'b", small, 8)); // 'a'\''b' needs 10
    EXPECT_STREQ(small, "");
    char ten[10];
    EXPECT_TRUE(dos_shell_quote("a'b", ten));
    EXPECT_STREQ(ten, "'a'\\''b'");
}

// --- the COMMAND.COM of the drop to DOS, headless ---------------------------

// The sysop's shell runs with the process's own streams; run in a child
// process, since the machine there takes standard input and output.
TEST(ProcessShell, HeadlessShellGetsOwnStreamsUnlessTheyAreTheCallersLine)
{
    TempDir dir;
    writeScript(dir, "shell",
                "printf '%s|' \"$@\" > \"$OUT\"; read line; printf '%s' \"$line\" >> \"$OUT\"; exit 4\n");
    std::string out = dir / "seen";
    setenv("OUT", out.c_str(), 1);
    setenv("SHELL", (dir / "shell").c_str(), 1);

    auto local = testsupport::runChild(
        [&] {
            pc::pcInit(machine(dir.path()));
            _exit(dos_spawnlp("COMMAND.COM", "COMMAND.COM", nullptr) == 4 ? 0 : 1);
        },
        "typed by the sysop\n", 20000);
    EXPECT_TRUE(local.exited && local.code == 0) << local.err;
    EXPECT_EQ(dir.read("seen"), "|typed by the sysop"); // no arguments

    auto slash = testsupport::runChild(
        [&] {
            pc::pcInit(machine(dir.path()));
            _exit(dos_spawnlp("command", "command", "/C", "echo", "hi", nullptr) == 4 ? 0 : 1);
        },
        "x\n", 20000);
    EXPECT_TRUE(slash.exited && slash.code == 0) << slash.err;
    EXPECT_EQ(dir.read("seen"), "-c|echo hi|x");

    ::unlink(out.c_str());
    auto line = testsupport::runChild(
        [&] {
            pc::pcInit(machine(dir.path(), "stdio"));
            inp(0x3FD); // the program opens its port
            _exit(dos_spawnlp("COMMAND.COM", "COMMAND.COM", nullptr) == -1 ? 0 : 1);
        },
        "caller bytes\n", 20000);
    EXPECT_TRUE(line.exited && line.code == 0) << line.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "the shell ran on the caller's line";

    setenv("SHELL", (dir / "no-such-shell").c_str(), 1);
    auto missing = testsupport::runChild(
        [&] {
            pc::pcInit(machine(dir.path()));
            _exit(dos_spawnlp("COMMAND.COM", "COMMAND.COM", nullptr) == -1 ? 0 : 1);
        },
        "", 20000);
    EXPECT_TRUE(missing.exited && missing.code == 0) << missing.err;
    unsetenv("SHELL");
    unsetenv("OUT");
}

// --- the COMMAND.COM of the drop to DOS, on the console ---------------------

// The console in a private tmux server: a transfer program's streams keep
// off the sysop's terminal; the shell gets that terminal in its normal
// (cooked) mode, the sysop's Ctrl-C does not end the door, and the console
// is drawn again afterwards.
TEST(ProcessShell, ConsoleShellGetsTheSysopsTerminal)
{
    if (runCommand("tmux -V 2>/dev/null").compare(0, 4, "tmux") != 0)
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    TempDir dir;
    writeScript(dir, "shell",
                "tty > \"$OUT.tty\"; stty -a > \"$OUT.stty\"\n"
                "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo yes > \"$OUT.fds\"\n"
                "kill -INT $PPID\n"
                "exit 3\n");
    dir.write("tmux.conf",
              "set -g remain-on-exit on\nset -g default-terminal xterm-256color\nset -g status off\n");
    std::string out = dir / "out";
    std::string tmux = "tmux -S " + shq(dir / "tmux.sock") + " -f " + shq(dir / "tmux.conf") + " ";
    std::string cmd = "cd " + shq(dir.path()) +
                      " && env -u PC_COM1 -u PC_COM2 -u PC_COM3 -u PC_COM4 PC_CONSOLE=tty OUT=" + shq(out) +
                      " SHELL=" + shq(dir / "shell") + " " + shq(testsupport::binDir() + "/process_shell") +
                      " " + shq(out) + "; echo $? > rc";
    runCommand(tmux + "new-session -d -s shell -x 80 -y 25 " + shq(cmd) + " 2>&1");
    bool ended = waitUntil([&] { return dir.read("out").find("rc=") != std::string::npos; });
    std::string paneTty = runCommand(tmux + "display-message -p -t shell '#{pane_tty}'");
    bool redrawn =
        waitUntil([&] { return runCommand(tmux + "capture-pane -p -t shell").find("DOOR-SCREEN") == 0; });
    runCommand(tmux + "send-keys -t shell q");
    waitUntil([&] { return !dir.read("rc").empty(); }, 3000);
    runCommand(tmux + "kill-server 2>/dev/null");

    ASSERT_TRUE(ended) << "the door did not come back from the shell";
    EXPECT_EQ(dir.read("out"), "child=0 rc=3 active=1\n");
    EXPECT_EQ(dir.read("out.tty"), paneTty);
    EXPECT_EQ(dir.read("out.fds"), "yes\n");
    std::string stty = dir.read("out.stty");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    EXPECT_TRUE(redrawn);
    EXPECT_EQ(dir.read("rc"), "0\n");
}

// --- the caller's line ------------------------------------------------------

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads from the caller's end until `done` holds or `ms` pass.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& done, int ms = 10000)
{
    std::string got;
    int64_t end = nowMs() + ms;
    while (!done(got) && nowMs() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char buf[8192];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

void writeAll(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n <= 0)
            return;
        off += size_t(n);
    }
}

// The UART's received byte, if one comes within the time.
int uartByte(int ms = 3000)
{
    int64_t end = nowMs() + ms;
    while (nowMs() < end) {
        if (inp(0x3FD) & 0x01)
            return inp(0x3F8);
        pc::idleWait(5);
    }
    return -1;
}

void uartSend(const std::string& s)
{
    for (unsigned char c : s)
        outp(0x3F8, c);
}

class ChildLine : public ::testing::Test
{
  protected:
    TempDir dir;
    testsupport::TcpPair pair;
    void boot(const std::string& options = "")
    {
        pc::processReset();
        pair = testsupport::makeTcpPair();
        pc::pcInit(machine(dir.path(), "fd:" + std::to_string(pair.doorFd) + options));
        pair.doorFd = -1;  // the machine's now
        outp(0x3FC, 0x0B); // DTR, RTS, OUT2: the program opened its port
    }
    // The offer a telnet line makes when the port is opened.
    void greeting()
    {
        pc::flushAll();
        std::string g = readUntil(
            pair.callerFd, [](const std::string& s) { return s.size() >= 12; }, 2000);
        ASSERT_EQ(g.size(), 12u);
    }
    void TearDown() override
    {
        pc::pcShutdown();
        if (pair.doorFd >= 0)
            ::close(pair.doorFd);
        if (pair.callerFd >= 0)
            ::close(pair.callerFd);
    }
};

// The door's last bytes go first; then the line is the child's both ways,
// and after the child the door reads the line again, once what the caller
// sent right after the child (a receiver's late request) has been dropped.
TEST_F(ChildLine, ChildHasTheLineWhileItRuns)
{
    boot();
    ASSERT_EQ(pc::childLinePort(), 1);
    uartSend("DOOR>");
    std::thread caller([&] {
        std::string got = readUntil(
            pair.callerFd, [](const std::string& s) { return s.find("READY") != std::string::npos; });
        EXPECT_EQ(got, "DOOR>READY");
        writeAll(pair.callerFd, "abc");
        got =
            readUntil(pair.callerFd, [](const std::string& s) { return s.find("BYE") != std::string::npos; });
        EXPECT_EQ(got, "BYE");
        writeAll(pair.callerFd, "late");
    });
    EXPECT_EQ(dos_system("printf READY; head -c 3 > got.txt; printf BYE"), 0);
    caller.join();
    EXPECT_EQ(dir.read("got.txt"), "abc"); // a byte sent while the child runs is the child's
    writeAll(pair.callerFd, "Z");
    EXPECT_EQ(uartByte(), 'Z');
    uartSend("<DOOR");
    pc::flushAll();
    EXPECT_EQ(readUntil(pair.callerFd, [](const std::string& s) { return s.size() >= 5; }), "<DOOR");
}

// What the program had received of the caller and not read when the child
// starts (the UART's FIFO after the bytes the door hands on) is the child's,
// before anything from the line, on a line relayed as it is and on telnet.
TEST_F(ChildLine, BytesAlreadyReceivedGoToTheChildFirst)
{
    for (const char* options : {"", ",telnet"}) {
        SCOPED_TRACE(*options ? options : "raw");
        boot(options);
        if (*options)
            greeting();
        writeAll(pair.callerFd, "C2");
        ASSERT_TRUE(waitUntil(
            [] {
                pc::idleWait(5);
                return (inp(0x3FD) & 0x01) != 0;
            },
            3000)); // the UART holds the first
        const unsigned char ring[] = {'C', '1'};
        pc::childInputFirst(ring, sizeof ring);
        std::thread caller([&] {
            readUntil(pair.callerFd, [](const std::string& s) { return s.find("GO") != std::string::npos; });
            writeAll(pair.callerFd, "C3");
        });
        EXPECT_EQ(dos_system("printf GO; head -c 6 > got.txt"), 0);
        caller.join();
        EXPECT_EQ(dir.read("got.txt"), "C1C2C3");
        TearDown();
    }
}

// A pty line (a BBS host's terminal) is handed over blocking and raw: the
// child reads control bytes as bytes and waits for them.
TEST(ChildPty, PtyLineIsHandedOverRawAndBlocking)
{
    TempDir dir;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    pc::processReset();
    pc::pcInit(machine(dir.path(), "fd:" + std::to_string(slave)));
    outp(0x3FC, 0x0B);
    std::thread caller([&] {
        readUntil(master, [](const std::string& s) { return s.find("READY") != std::string::npos; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the child waits meanwhile
        writeAll(master, std::string("\x03\x1a\xff\r\0", 5));
    });
    EXPECT_EQ(dos_system("printf READY; head -c 5 > got.bin"), 0);
    caller.join();
    pc::pcShutdown();
    EXPECT_EQ(dir.read("got.bin"), std::string("\x03\x1a\xff\r\0", 5));
    ::close(slave);
    ::close(master);
}

// A line that is utf8 only is handed over as it is: binary stays binary.
TEST_F(ChildLine, Utf8LineIsNotConvertedForTheChild)
{
    boot(",utf8");
    std::thread caller([&] {
        std::string got = readUntil(pair.callerFd, [](const std::string& s) { return s.size() >= 3; });
        EXPECT_EQ(got, "\xB2\xFE\x80");
        writeAll(pair.callerFd, "\xC3\xA9");
    });
    EXPECT_EQ(dos_system("printf '\\262\\376\\200'; head -c 2 > got.bin"), 0);
    caller.join();
    EXPECT_EQ(dir.read("got.bin"), "\xC3\xA9");
}

// Telnet: strips the caller's commands, takes IAC IAC as 0xFF and CR NUL
// as CR, and doubles 0xFF towards the caller.
std::string telnetData(const std::string& wire)
{
    std::string data;
    for (size_t i = 0; i < wire.size(); i++) {
        unsigned char c = (unsigned char)wire[i];
        if (c != 0xFF) {
            data += char(c);
            continue;
        }
        if (i + 1 >= wire.size())
            break;
        unsigned char v = (unsigned char)wire[++i];
        if (v == 0xFF)
            data += char(0xFF);
        else if (v >= 251 && v <= 254)
            i++; // option byte
        else if (v == 250)
            while (i + 1 < wire.size() &&
                   !((unsigned char)wire[i] == 0xFF && (unsigned char)wire[i + 1] == 240))
                i++;
    }
    return data;
}

std::string allBytes()
{
    std::string s;
    for (int b = 0; b < 256; b++)
        s += char(b);
    return s;
}

TEST_F(ChildLine, TelnetRelayPassesAllByteValuesBothWays)
{
    boot(",telnet");
    ASSERT_TRUE(pc::lineNeedsRelay(1));
    greeting();
    std::string wire;
    for (int b = 0; b < 256; b++) {
        if (b == 0x0D)
            wire += std::string("\r\0", 2);
        else if (b == 0xFF)
            wire += "\xFF\xFF";
        else
            wire += char(b);
        if (b == 0x20)
            wire += "\xFF\xF1"; // NOP
        if (b == 0x80)
            wire += "\xFF\xFB\x18"; // WILL TERMINAL-TYPE: a negotiation mid-stream
    }
    std::string got;
    std::thread caller([&] {
        writeAll(pair.callerFd, wire);
        got = readUntil(pair.callerFd, [](const std::string& s) { return telnetData(s).size() >= 256; });
    });
    EXPECT_EQ(dos_system("head -c 256 | tee got.bin"), 0);
    caller.join();
    EXPECT_EQ(dir.read("got.bin"), allBytes());
    EXPECT_EQ(telnetData(got), allBytes());
    // Every 0xFF of the child's reached the caller doubled.
    EXPECT_NE(got.find("\xFE\xFF\xFF"), std::string::npos);
    // The negotiation was answered (DONT TERMINAL-TYPE), not given to the child.
    EXPECT_NE(got.find("\xFF\xFE\x18"), std::string::npos);
}

// A few hundred KiB of random bytes each way at once: the relay neither
// loses nor reorders under back-pressure.
TEST_F(ChildLine, TelnetRelayCarriesBulkBothWaysAtOnce)
{
    boot(",telnet");
    greeting();
    std::mt19937 rng(7);
    std::string data(300000, '\0');
    for (auto& c : data)
        c = char(rng());
    std::string wire;
    for (char c : data) {
        wire += c;
        if (c == '\xFF')
            wire += c;
        else if (c == '\r')
            wire += '\0';
    }
    std::string got;
    std::thread writer([&] { writeAll(pair.callerFd, wire); });
    std::thread reader([&] {
        got = readUntil(
            pair.callerFd, [&](const std::string& s) { return telnetData(s).size() >= data.size(); }, 30000);
    });
    EXPECT_EQ(dos_system("head -c 300000 | tee got.bin"), 0);
    writer.join();
    reader.join();
    EXPECT_TRUE(dir.read("got.bin") == data);
    EXPECT_TRUE(telnetData(got) == data);
}

// The caller hangs up: the child's input ends, what it got stays got.
TEST_F(ChildLine, TelnetHangUpEndsTheChildsInput)
{
    boot(",telnet");
    std::thread caller([&] {
        writeAll(pair.callerFd, "last words");
        ::shutdown(pair.callerFd, SHUT_RDWR);
    });
    EXPECT_EQ(dos_system("cat > got.txt"), 0);
    caller.join();
    EXPECT_EQ(dir.read("got.txt"), "last words");
}

// Why each transfer ended, as the door is told (the protocol aside, which
// the drivers' tests follow): a program that does not start, one whose
// shell did not find it, its own status, the caller's time, the host's
// hang-up, the caller gone while the program would read for ever.
TEST_F(ChildLine, EachEndIsNamed)
{
    struct Case {
        const char* name;
        const char* command; // through the shell; nullptr: a program that is not there
        long seconds;        // the time limit
        bool callerLeaves;
        pc::TransferEnd end;
        bool success;
    } cases[] = {
        {"not there", nullptr, -1, false, pc::TransferEnd::NotStarted, false},
        {"not found by the shell", "no-such-program-quarv", -1, false, pc::TransferEnd::NotStarted, false},
        {"ends well", "exit 0", -1, false, pc::TransferEnd::Completed, true},
        {"fails", "exit 3", -1, false, pc::TransferEnd::DriverFailed, false},
        {"outlives the caller's time", "while :; do printf x; sleep 0.05; done", 1, false,
         pc::TransferEnd::TimeLimit, false},
        {"host hangs up", "kill -HUP $DOOR; sleep 600", -1, false, pc::TransferEnd::CallerHungUp, false},
        {"caller leaves, the program reads on", "while :; do cat > /dev/null; done", -1, true,
         pc::TransferEnd::CallerHungUp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        std::thread caller;
        if (c.callerLeaves)
            caller = std::thread([&] {
                writeAll(pair.callerFd, "typed ahead");
                ::shutdown(pair.callerFd, SHUT_RDWR);
            });
        pc::childTimeLimit(c.seconds);
        auto start = std::chrono::steady_clock::now();
        int status;
        if (c.command) {
            std::string script = "DOOR=" + std::to_string(getpid()) + "; " + c.command;
            status = dos_system(script.c_str());
        } else {
            status = dos_spawnlp("no-such-program-quarv", "no-such-program-quarv", nullptr);
        }
        if (caller.joinable())
            caller.join();
        const pc::TransferOutcome& o = pc::lastTransfer();
        EXPECT_EQ(o.end, c.end) << pc::transferEndText(o.end);
        EXPECT_EQ(o.status, status);
        EXPECT_EQ(status == 0, c.success);
        EXPECT_EQ(o.protocol, pc::TransferProtocol::Unknown);
        if (c.seconds > 0) {
            EXPECT_GE(o.seconds, double(c.seconds)) << "ended before its time";
        }
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 8.0);
        TearDown();
    }
}

// --- process groups and hang-ups -----------------------------------------

// A live process (a zombie counts as gone).
bool alive(const std::string& pidText)
{
    std::string stat =
        runCommand("cat /proc/" + std::to_string(std::atoi(pidText.c_str())) + "/stat 2>/dev/null");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The child leads a session and process group of its own, and what it
// leaves behind is ended with it.
TEST_F(ChildLine, ChildLeadsItsOwnGroupThatEndsWithIt)
{
    boot();
    EXPECT_EQ(dos_system("echo $$ $$ > me; cut -d' ' -f5,6 /proc/$$/stat > ids; sleep 600 & echo $! > bg"),
              0);
    EXPECT_EQ(dir.read("ids"), dir.read("me"));
    EXPECT_NE(std::atoi(dir.read("me").c_str()), getpgrp());
    EXPECT_TRUE(waitUntil([&] { return !alive(dir.read("bg")); }, 5000));
}

// A hang-up while a child runs (the child sends it to us): its whole group
// is told to end, killed after a grace when it will not; an end it chose
// itself still is no success. Then no child starts any more.
TEST_F(ChildLine, HangUpEndsTheChildsGroupAndStartsNoOther)
{
    // The child's signals go to this program ($DOOR): the host hanging up.
    struct Case {
        const char* name;
        const char* options;
        const char* script;
        int status;
    } cases[] = {
        {"ignores SIGTERM", "", "trap '' TERM; sleep 600 & echo $! > bg; kill -HUP $DOOR; sleep 600",
         128 + SIGKILL},
        {"exits 0 on SIGTERM", "", "trap 'exit 0' TERM; sleep 600 & echo $! > bg; kill -TERM $DOOR; wait",
         128 + SIGTERM},
        {"two signals, telnet relay", ",telnet",
         "trap '' TERM; sleep 600 & echo $! > bg; kill -HUP $DOOR; kill -HUP $DOOR; sleep 600",
         128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(c.options);
        std::string script = "DOOR=" + std::to_string(getpid()) + "; " + c.script;
        EXPECT_EQ(dos_system(script.c_str()), c.status);
        EXPECT_TRUE(waitUntil([&] { return !alive(dir.read("bg")); }, 5000));
        pc::serviceDevices();
        EXPECT_FALSE(pc::lineConnected(1)) << "the carrier is gone";
        EXPECT_EQ(dos_system("echo ran > ran"), -1);
        EXPECT_EQ(dir.read("ran"), "");
        TearDown();
    }
}

// Whatever the program starts is ended with it, also what made a session
// of its own (setsid, a double fork): nothing of a transfer outlives it.
TEST_F(ChildLine, NothingTheProgramStartsOutlivesIt)
{
    struct Case {
        const char* name;
        const char* script;
        int status;
    } cases[] = {
        {"setsid in the background", "setsid sleep 600 & echo $! > bg; sleep 0.2", 0},
        {"setsid -f",
         "setsid -f sh -c 'echo $$ > bg; exec sleep 600'; while [ ! -s bg ]; do sleep 0.05; done", 0},
        {"a daemon's double fork", "( setsid sleep 600 & echo $! > bg ); sleep 0.2", 0},
        // The keeper killed alone: the program and its group end with it,
        // what left the group too; no status, so no success.
        {"the keeper killed", "setsid sleep 600 & echo $! > bg; sleep 600 & kill -KILL $PPID; sleep 600", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        int status = dos_system(c.script);
        if (c.status == -2)
            EXPECT_NE(status, 0);
        else
            EXPECT_EQ(status, c.status);
        ASSERT_NE(dir.read("bg"), "");
        EXPECT_TRUE(waitUntil([&] { return !alive(dir.read("bg")); }, 5000));
        ::unlink((dir / "bg").c_str());
        TearDown();
    }
}

// The door's whole process group killed (SIGKILL: nothing of the door runs
// after it): the keeper is outside that group and ends the transfer.
TEST(ChildGroup, KillingTheDoorsGroupEndsTheTransfer)
{
    TempDir dir;
    pid_t door = fork();
    if (door == 0) {
        ::setpgid(0, 0);
        pc::processReset();
        pc::pcInit(machine(dir.path()));
        dos_system("echo $$ > prog; sleep 600 & echo $! > bg; setsid sleep 600 & echo $! > sid; sleep 600");
        _exit(0);
    }
    ASSERT_GT(door, 0);
    ::setpgid(door, door);
    bool started = waitUntil([&] { return !dir.read("sid").empty(); }, 10000);
    ASSERT_EQ(::kill(-door, SIGKILL), 0);
    testsupport::reapChild(door, 10000);
    ASSERT_TRUE(started);
    for (const char* f : {"prog", "bg", "sid"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(waitUntil([&] { return !alive(dir.read(f)); }, 2000));
    }
}

} // namespace
