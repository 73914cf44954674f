// The protocol drivers for Linux (ttprot, dsz, gsz) against lrzsz's rz on
// the caller's side of a real loopback connection: the files arrive byte
// for byte, found through the DOS drive mapping; failures exit nonzero.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/dos/process.h"
#include "platform/pc.h"
#include "tests/support/caller.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::TempDir;

bool haveRz()
{
    return system("command -v rz > /dev/null 2>&1") == 0 && system("command -v sz > /dev/null 2>&1") == 0;
}

#define NEED_LRZSZ()                                                                                         \
    if (!haveRz())                                                                                           \
    GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)"

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng());
    return s;
}

// A program with its standard input and output on `fd` and its errors in
// `errFile`, started in `cwd`.
pid_t start(const std::vector<std::string>& args, int fd, const std::string& cwd, const std::string& errFile,
            const std::vector<std::string>& env = {})
{
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 0);
        dup2(fd, 1);
        if (err >= 0)
            dup2(err, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        for (const auto& e : env)
            putenv(strdup(e.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Drive C: with two files in folders whose names the list writes in
// another case, and the list as the door writes it (DOS text, CR LF).
class Drivers : public ::testing::Test
{
  protected:
    TempDir root, recv;
    std::string one = randomBytes(40000, 1), two = randomBytes(3001, 2), blocks = randomBytes(8192, 3);
    void SetUp() override
    {
        root.write("files/one.bin", one);
        root.write("My Stuff/Two File.dat", two);
        root.write("files/blocks.bin", blocks);
        root.write("door/quarv.tmp", "C:\\FILES\\ONE.BIN\r\nc:\\my stuff\\TWO FILE.DAT\r\n");
        root.write("door/bad.tmp", "C:\\FILES\\ONE.BIN\r\nC:\\FILES\\MISSING.BIN\r\n");
    }
    std::string bin(const std::string& name) const { return testsupport::binDir() + "/" + name; }

    struct Run {
        int driver = -1, rz = -1;
        std::string driverErr;
    };
    // The driver on the door's end, rz on the caller's.
    Run transfer(const std::vector<std::string>& driverArgs, const std::vector<std::string>& rzArgs,
                 std::vector<std::string> env = {})
    {
        testsupport::TcpPair p = testsupport::makeTcpPair();
        env.push_back("PC_DRIVE_C=" + root.path());
        pid_t d = start(driverArgs, p.doorFd, root.path(), root / "driver.err", env);
        pid_t r = start(rzArgs, p.callerFd, recv.path(), root / "rz.err");
        ::close(p.doorFd);
        ::close(p.callerFd);
        Run run;
        run.rz = testsupport::reapChild(r);
        run.driver = testsupport::reapChild(d);
        run.driverErr = root.read("driver.err");
        return run;
    }
};

struct TransferCase {
    const char* name;
    std::vector<std::string> driver, rz;
    std::vector<std::string> files; // received names: one.bin, Two File.dat, x.bin (blocks.bin)
};

void PrintTo(const TransferCase& c, std::ostream* os)
{
    *os << c.name;
}

class Transfers : public Drivers, public ::testing::WithParamInterface<TransferCase>
{
};

TEST_P(Transfers, SendTheFilesByteForByte)
{
    NEED_LRZSZ();
    TransferCase c = GetParam();
    c.driver[0] = bin(c.driver[0]);
    Run r = transfer(c.driver, c.rz);
    EXPECT_EQ(r.driver, 0) << r.driverErr;
    EXPECT_EQ(r.rz, 0) << root.read("rz.err");
    for (const std::string& name : c.files) {
        const std::string& want = name == "one.bin" ? one : name == "x.bin" ? blocks : two;
        EXPECT_TRUE(recv.read(name) == want) << name;
    }
}

const std::string LIST = "@C:\\DOOR\\QUARV.TMP";

INSTANTIATE_TEST_SUITE_P(
    Protocols, Transfers,
    ::testing::Values(
        TransferCase{"ZmodemList",
                     {"ttprot", "1", "38400", "Y", "ZU", LIST},
                     {"rz", "-q", "-u"},
                     {"one.bin", "Two File.dat"}},
        TransferCase{"Xmodem",
                     {"ttprot", "1", "38400", "Y", "XU", "C:\\FILES\\BLOCKS.BIN"},
                     {"rz", "-q", "-X", "x.bin"},
                     {"x.bin"}},
        TransferCase{"Xmodem1K",
                     {"ttprot", "2", "9600", "N", "1U", "c:\\files\\blocks.bin"},
                     {"rz", "-q", "-X", "x.bin"},
                     {"x.bin"}},
        TransferCase{"YmodemList",
                     {"ttprot", "1", "38400", "Y", "YU", LIST},
                     {"rz", "-q", "-u", "--ymodem"},
                     {"one.bin", "Two File.dat"}},
        TransferCase{"YmodemGList",
                     {"ttprot", "1", "38400", "Y", "GU", LIST},
                     {"rz", "-q", "-u", "--ymodem"},
                     {"one.bin", "Two File.dat"}},
        TransferCase{
            "DszList", {"dsz", "1", "sz", "-m", LIST}, {"rz", "-q", "-u"}, {"one.bin", "Two File.dat"}},
        TransferCase{
            "GszFile", {"gsz", "1", "sz", "-m", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-u"}, {"one.bin"}}),
    [](const ::testing::TestParamInfo<TransferCase>& i) { return std::string(i.param.name); });

// sz's progress goes to the driver's standard error only when the door
// says the sysop's console shows it.
TEST_F(Drivers, ProgressOnlyWhenTheConsoleShowsIt)
{
    NEED_LRZSZ();
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "not shown");
        Run r = transfer({bin("ttprot"), "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-y"},
                         shown ? std::vector<std::string>{"PC_STDERR=console"} : std::vector<std::string>{});
        EXPECT_EQ(r.driver, 0) << r.driverErr;
        EXPECT_TRUE(recv.read("one.bin") == one);
        if (shown) {
            EXPECT_NE(r.driverErr.find("Sending: "), std::string::npos) << r.driverErr;
            EXPECT_NE(r.driverErr.find("one.bin"), std::string::npos) << r.driverErr;
            EXPECT_NE(r.driverErr.find("\rBytes Sent:"), std::string::npos) << r.driverErr;
            EXPECT_NE(r.driverErr.find("BPS:"), std::string::npos) << r.driverErr;
        } else {
            EXPECT_EQ(r.driverErr.find("Sending"), std::string::npos) << r.driverErr;
            EXPECT_EQ(r.driverErr.find("Bytes Sent"), std::string::npos) << r.driverErr;
        }
    }
}

// A single-file protocol sends only its one path, even from a list.
TEST_F(Drivers, XmodemSendsOnlyOneFile)
{
    NEED_LRZSZ();
    root.write("door/blocks.tmp", "C:\\FILES\\BLOCKS.BIN\r\nC:\\FILES\\ONE.BIN\r\n");
    Run r = transfer({bin("ttprot"), "1", "38400", "Y", "XU", "@C:\\DOOR\\BLOCKS.TMP"},
                     {"rz", "-q", "-X", "x.bin"});
    EXPECT_EQ(r.driver, 0) << r.driverErr;
    EXPECT_TRUE(recv.read("x.bin") == blocks);
}

TEST_F(Drivers, MissingFilesAndBadListsFailAndCancelTheReceiver)
{
    NEED_LRZSZ();
    struct Case {
        std::string f, message;
    } cases[] = {
        {"@C:\\DOOR\\BAD.TMP", "C:\\FILES\\MISSING.BIN: not found"},
        {"@C:\\DOOR\\NOLIST.TMP", "cannot read the list C:\\DOOR\\NOLIST.TMP"},
        {"C:\\FILES", "C:\\FILES: not a file"},
        {"Q:\\ANY.ZIP", "Q:\\ANY.ZIP: no such drive or path"},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        Run r = transfer({bin("ttprot"), "1", "38400", "Y", "ZU", c.f}, {"rz", "-q", "-u"});
        EXPECT_NE(r.driver, 0) << c.f;
        EXPECT_NE(r.driverErr.find("ttprot: " + c.message), std::string::npos) << r.driverErr;
        // The receiver gave up on the cancel rather than on its own time-out.
        EXPECT_NE(r.rz, -1) << c.f;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.f;
    }
    EXPECT_EQ(access((recv / "one.bin").c_str(), F_OK), -1) << "nothing is sent when one file is missing";
}

TEST_F(Drivers, CommandLinesTheyDoNotKnowAreRefused)
{
    const std::vector<std::string> cases[] = {
        {"ttprot", "1", "38400", "Y", "QU", "C:\\FILES\\ONE.BIN"},
        {"ttprot", "1", "38400", "Y", "ZD", "C:\\FILES\\ONE.BIN"},
        {"ttprot", "1", "38400", "ZU", "C:\\FILES\\ONE.BIN"},
        {"dsz", "1", "rz", "C:\\FILES\\ONE.BIN"},
        {"gsz", "1", "sz", "m", "C:\\FILES\\ONE.BIN"},
    };
    for (auto args : cases) {
        std::string what = args[0];
        args[0] = bin(args[0]);
        int null = ::open("/dev/null", O_RDWR);
        pid_t d = start(args, null, root.path(), root / "driver.err", {"PC_DRIVE_C=" + root.path()});
        ::close(null);
        EXPECT_EQ(testsupport::reapChild(d), 2) << what;
        EXPECT_NE(root.read("driver.err").find("usage: " + what), std::string::npos);
    }
}

// A stand-in for sz that writes its arguments to $SZ_ARGS and reports the
// last one sent whole, as sz's progress does.
void fakeSz(const TempDir& fake)
{
    std::ofstream(fake / "sz")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; last=$a; done > \"$SZ_ARGS\"\n"
           "printf 'Sending: %s\\nBytes Sent: %7d   BPS:1\\n' \"${last##*/}\" "
           "$(wc -c < \"$last\") >&2\n";
    ::chmod((fake / "sz").c_str(), 0755);
}

// QUARV_SZ_OPTIONS: the sysop's words go to sz as they stand, before the
// files, with no shell between; a word that is not an option that tunes the
// transfer stops the driver before sz runs.
TEST_F(Drivers, SzOptionsFromTheSysop)
{
    TempDir fake;
    fakeSz(fake);
    const std::string path = "PATH=" + fake.path() + ":" + (getenv("PATH") ? getenv("PATH") : "");
    const std::string one = "[" + root.path() + "/files/one.bin]";
    const struct {
        const char* options; // nullptr: unset
        std::vector<std::string> driver;
        int status;
        std::string args; // what sz got; "" when it did not run
        std::string err;
    } cases[] = {
        {nullptr,
         {"ttprot", "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"},
         0,
         "[-vv][--zmodem][-b][--]" + one,
         ""},
        {"-e",
         {"ttprot", "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"},
         0,
         "[-vv][--zmodem][-b][-e][--]" + one,
         ""},
        {"  -e\t--windowsize=1024 ",
         {"dsz", "1", "sz", "-m", "C:\\FILES\\ONE.BIN"},
         0,
         "[-vv][--zmodem][-b][-e][--windowsize=1024][--]" + one,
         ""},
        {"-$(touch${IFS}made)",
         {"gsz", "1", "sz", "-m", "C:\\FILES\\ONE.BIN"},
         1,
         "",
         "gsz: QUARV_SZ_OPTIONS: '-$(touch${IFS}made)' is not taken"},
        {"-e /etc/passwd",
         {"ttprot", "1", "38400", "Y", "YU", "C:\\FILES\\ONE.BIN"},
         1,
         "",
         "ttprot: QUARV_SZ_OPTIONS: '/etc/passwd' is not taken"},
        {"-e --",
         {"ttprot", "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"},
         1,
         "",
         "ttprot: QUARV_SZ_OPTIONS: '--' is not taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "(unset)");
        ::unlink((root / "sz.args").c_str());
        std::vector<std::string> args = c.driver;
        args[0] = bin(args[0]);
        std::vector<std::string> env = {"PC_DRIVE_C=" + root.path(), path, "SZ_ARGS=" + (root / "sz.args")};
        if (c.options)
            env.push_back(std::string("QUARV_SZ_OPTIONS=") + c.options);
        int null = ::open("/dev/null", O_RDWR);
        pid_t d = start(args, null, root.path(), root / "driver.err", env);
        ::close(null);
        EXPECT_EQ(testsupport::reapChild(d), c.status) << root.read("driver.err");
        EXPECT_EQ(root.read("sz.args"), c.args);
        if (!c.err.empty()) {
            EXPECT_NE(root.read("driver.err").find(c.err), std::string::npos) << root.read("driver.err");
        }
    }
    EXPECT_NE(access((root / "made").c_str(), F_OK), 0) << "a shell ran the options";
}

// Each word alone: only options that tune the transfer are taken; those
// that choose or delete files, run commands, change what the receiver does
// or what is sent are refused before sz runs.
TEST_F(Drivers, SzOptionWordsAllowedAndRefused)
{
    TempDir fake;
    fakeSz(fake);
    const std::string path = "PATH=" + fake.path() + ":" + (getenv("PATH") ? getenv("PATH") : "");
    const char* allowed[] = {"-e",
                             "--escape",
                             "-8",
                             "--try-8k",
                             "-4",
                             "--try-4k",
                             "--start-8k",
                             "--start-4k",
                             "-o",
                             "--16-bit-crc",
                             "-k",
                             "--1k",
                             "-2",
                             "--twostop",
                             "-w1024",
                             "-L512",
                             "-l1024",
                             "-B8192",
                             "-Bauto",
                             "-8e",
                             "-ew2048",
                             "--windowsize=4096",
                             "--packetlen=1024",
                             "--framelen=2048",
                             "--bufsize=auto"};
    const char* refused[] = {"-u",           "--unlink",
                             "-c",           "--command=ls",
                             "-i",           "-Y",
                             "-y",           "-f",
                             "--full-path",  "-a",
                             "-r",           "--resume",
                             "-n",           "-N",
                             "-p",           "-+",
                             "-E",           "-d",
                             "-X",           "--ymodem",
                             "-Z",           "-U",
                             "-O",           "-s+10",
                             "--tcp-server", "-m100",
                             "-C3",          "-w",
                             "-wabc",        "-w0",
                             "-e8u",         "-v",
                             "-q",           "--window=1024",
                             "--escape=1",   "-",
                             "--",           "e",
                             "/etc/passwd"};
    auto run = [&](const char* word) {
        ::unlink((root / "sz.args").c_str());
        std::vector<std::string> env = {"PC_DRIVE_C=" + root.path(), path, "SZ_ARGS=" + (root / "sz.args"),
                                        std::string("QUARV_SZ_OPTIONS=") + word};
        int null = ::open("/dev/null", O_RDWR);
        pid_t d = start({bin("ttprot"), "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"}, null, root.path(),
                        root / "driver.err", env);
        ::close(null);
        return testsupport::reapChild(d);
    };
    for (const char* w : allowed) {
        SCOPED_TRACE(w);
        EXPECT_EQ(run(w), 0) << root.read("driver.err");
        EXPECT_NE(root.read("sz.args").find(std::string("[") + w + "]"), std::string::npos);
    }
    for (const char* w : refused) {
        SCOPED_TRACE(w);
        EXPECT_EQ(run(w), 1);
        EXPECT_EQ(root.read("sz.args"), "") << "sz ran";
        EXPECT_NE(root.read("driver.err").find(std::string("QUARV_SZ_OPTIONS: '") + w + "' is not taken"),
                  std::string::npos)
            << root.read("driver.err");
    }
}

// A file that does not go out whole is a failed transfer though sz ends
// with 0 (the file read, not mapped, as on a mount that cannot map it): cut
// while it is sent, or (Zmodem, where sz takes a failed read for the end of
// the file) a read error past 16 KiB. Every driver says so with the file and
// the byte counts.
TEST_F(Drivers, AShortSendFails)
{
    NEED_LRZSZ();
    TempDir fake;
    std::ofstream(fake / "sz") << "#!/bin/sh\nLD_PRELOAD=" << testsupport::binDir() << "/readfail.so exec "
                               << testsupport::pathProgram("sz") << " \"$@\"\n";
    ::chmod((fake / "sz").c_str(), 0755);
    const std::string path = "PATH=" + fake.path() + ":" + (getenv("PATH") ? getenv("PATH") : "");
    struct {
        const char* name;
        std::vector<std::string> driver, rz;
        bool zmodem = true;
    } drivers[] = {
        {"ttprot Zmodem", {"ttprot", "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-y"}},
        {"ttprot Ymodem",
         {"ttprot", "1", "38400", "Y", "YU", "C:\\FILES\\ONE.BIN"},
         {"rz", "-q", "-y", "--ymodem"},
         false},
        {"ttprot Xmodem",
         {"ttprot", "1", "38400", "Y", "XU", "C:\\FILES\\ONE.BIN"},
         {"rz", "-q", "-X", "one.bin"},
         false},
        {"dsz", {"dsz", "1", "sz", "-m", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-y"}},
        {"gsz", {"gsz", "1", "sz", "-m", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-y"}},
    };
    struct {
        const char* name;
        std::string env, message;
    } faults[] = {
        {"truncated", "READFAIL_TRUNCATE=16384", "one.bin: "},
        {"read error", "READFAIL_AFTER=16384", "one.bin: only "},
    };
    for (const auto& d : drivers)
        for (const auto& f : faults) {
            if (!d.zmodem && f.env.rfind("READFAIL_AFTER", 0) == 0)
                continue; // sz fails on its own there, after its retries
            SCOPED_TRACE(std::string(d.name) + ", " + f.name);
            root.write("files/one.bin", one);
            std::vector<std::string> args = d.driver;
            args[0] = bin(args[0]);
            Run r = transfer(args, d.rz, {path, "READFAIL_NAME=one.bin", f.env});
            EXPECT_EQ(r.driver, 1) << r.driverErr;
            EXPECT_NE(r.driverErr.find(f.message), std::string::npos) << r.driverErr;
            EXPECT_NE(r.driverErr.find(" of its 40000 bytes"), std::string::npos) << r.driverErr;
            ::unlink((recv / "one.bin").c_str());
        }
    // The same file whole, through the same stdio reads, is a success.
    Run r = transfer({bin("ttprot"), "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-y"},
                     {path, "READFAIL_NAME=one.bin"});
    EXPECT_EQ(r.driver, 0) << r.driverErr;
    EXPECT_TRUE(recv.read("one.bin") == one);
}

// The caller's rz is killed in the middle of the transfer: the driver fails.
TEST_F(Drivers, CallerCancellingFailsTheTransfer)
{
    NEED_LRZSZ();
    testsupport::TcpPair p = testsupport::makeTcpPair();
    pid_t d = start({bin("ttprot"), "1", "38400", "Y", "ZU", "@C:\\DOOR\\QUARV.TMP"}, p.doorFd, root.path(),
                    root / "driver.err", {"PC_DRIVE_C=" + root.path()});
    ::close(p.doorFd);
    // rz behind a small relay of ours that lets 16 KiB of the file through.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t r = start({"rz", "-q", "-u"}, sv[1], recv.path(), root / "rz.err");
    ::close(sv[1]);
    size_t passed = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (passed < 16384 && std::chrono::steady_clock::now() < end) {
        pollfd fds[2] = {{p.callerFd, POLLIN, 0}, {sv[0], POLLIN, 0}};
        if (poll(fds, 2, 50) <= 0)
            continue;
        char buf[1024];
        if (fds[0].revents & POLLIN) {
            ssize_t n = ::read(p.callerFd, buf, sizeof buf);
            if (n <= 0)
                break;
            passed += size_t(n);
            (void)!::write(sv[0], buf, size_t(n));
        }
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(sv[0], buf, sizeof buf);
            if (n <= 0)
                break;
            (void)!::write(p.callerFd, buf, size_t(n));
        }
    }
    EXPECT_GE(passed, 16384u);
    kill(r, SIGKILL);
    testsupport::reapChild(r);
    ::close(sv[0]);
    ::close(p.callerFd); // the caller's line drops
    int status = testsupport::reapChild(d);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1) << "the driver did not notice";
    EXPECT_NE(root.read("driver.err").find("ttprot: sz"), std::string::npos) << root.read("driver.err");
}

// The whole road: the door runs ttprot along PATH on a telnet line, the
// platform relays, and the caller's telnet end feeds rz. Zmodem's 0xFF bytes
// must cross doubled and come back whole.
TEST_F(Drivers, ZmodemCrossesTheTelnetRelayOfTheDoor)
{
    NEED_LRZSZ();
    testsupport::TcpPair p = testsupport::makeTcpPair();
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    for (auto& d : c.drive)
        d.clear();
    c.drive['C' - 'A'] = root.path();
    for (auto& com : c.com)
        com.clear();
    c.com[0] = "fd:" + std::to_string(p.doorFd) + ",telnet";
    pc::pcInit(c);
    outp(0x3FC, 0x0B); // the door opens its port: the telnet offer goes out

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t r = start({"rz", "-q", "-u"}, sv[1], recv.path(), root / "rz.err");
    ::close(sv[1]);
    // The caller's telnet client: commands out, IAC IAC in, 0xFF doubled out.
    std::thread telnet([&] {
        enum { Data, Iac, Opt, Sub, SubIac } st = Data;
        for (;;) {
            pollfd fds[2] = {{p.callerFd, POLLIN, 0}, {sv[0], POLLIN, 0}};
            if (poll(fds, 2, 20000) <= 0)
                break;
            unsigned char buf[4096];
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(p.callerFd, buf, sizeof buf);
                if (n <= 0)
                    break;
                std::string plain;
                for (ssize_t i = 0; i < n; i++) {
                    unsigned char b = buf[i];
                    switch (st) {
                    case Data:
                        if (b == 0xFF)
                            st = Iac;
                        else
                            plain += char(b);
                        break;
                    case Iac:
                        st = b == 0xFF ? (plain += char(0xFF), Data) : b >= 251 ? Opt : b == 250 ? Sub : Data;
                        break;
                    case Opt: st = Data; break;
                    case Sub: st = b == 0xFF ? SubIac : Sub; break;
                    case SubIac: st = b == 240 ? Data : Sub; break;
                    }
                }
                (void)!::write(sv[0], plain.data(), plain.size());
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(sv[0], buf, sizeof buf);
                if (n <= 0)
                    break; // rz is done
                std::string wire;
                for (ssize_t i = 0; i < n; i++) {
                    wire += char(buf[i]);
                    if (buf[i] == 0xFF)
                        wire += char(0xFF);
                }
                (void)!::write(p.callerFd, wire.data(), wire.size());
            }
        }
    });

    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (testsupport::binDir() + ":" + path).c_str(), 1);
    int status = dos_spawnlp("ttprot", "ttprot", "1", "38400", "Y", "ZU", "@C:\\DOOR\\QUARV.TMP", nullptr);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(testsupport::reapChild(r), 0) << root.read("rz.err");
    telnet.join();
    ::close(sv[0]);
    ::close(p.callerFd);
    pc::pcShutdown();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(recv.read("one.bin") == one);
    EXPECT_TRUE(recv.read("Two File.dat") == two);
}

} // namespace
