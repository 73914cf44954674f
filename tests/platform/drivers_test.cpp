// The protocol drivers for Linux (ttprot, dsz, gsz) against lrzsz's rz on
// the caller's side of a real loopback connection: the files arrive byte
// for byte, found through the DOS drive mapping; failures exit nonzero and
// say why. And the drivers run by the platform on the door's line (raw and
// telnet), its relay following the protocol: the files the receiver
// confirmed are the caller's, whatever sz says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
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
#include "platform/dos/transfer.h"
#include "platform/pc.h"
#include "tests/support/caller.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::randomBytes;
using testsupport::TempDir;

// Looks for sz as well, since the drivers hand the sending to it while the tests run rz
// themselves.
bool haveRz()
{
    return system("command -v rz > /dev/null 2>&1") == 0 && system("command -v sz > /dev/null 2>&1") == 0;
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body; inside a helper it would end just the helper.
#define NEED_LRZSZ()                                                                                         \
    if (!haveRz())                                                                                           \
    GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)"

// A program with its standard input and output on `fd` and its errors in
// `errFile`, started in `cwd`.
pid_t start(const std::vector<std::string>& args, int fd, const std::string& cwd, const std::string& errFile,
            const std::vector<std::string>& env = {})
{
    // argv points into this copy, because execvp wants writable strings and a null pointer at the
    // end. The copy must not change or go away before the exec.
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // The caller has to reap the returned process. It also has to close its own copy of fd, or the
    // program at the other end would not see this one hang up.
    pid_t pid = fork();
    if (pid == 0) {
        // Opened before the chdir below, so a relative errFile would be taken from the parent's
        // folder and not from cwd.
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 0);
        dup2(fd, 1);
        if (err >= 0)
            dup2(err, 2);
        // _exit ends the child without running the parent's exit handlers or flushing its copied
        // stdio buffers. 126 and 127 follow the shell's codes for a program that could not be
        // started.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer it is given, so each string is duplicated and not freed. This
        // comes before execvp, which searches the PATH set here when the program's name has no
        // slash.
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
    std::string crnul, ff = std::string(30000, '\xff');
    void SetUp() override
    {
        for (int i = 0; i < 12000; i++)
            crnul += i % 4 ? std::string("\r\0", 2) : std::string("\r\n\x18*", 4);
        root.write("files/crnul.bin", crnul);
        root.write("files/ff.bin", ff);
        root.write("door/mixed.tmp", "C:\\FILES\\ONE.BIN\r\nC:\\FILES\\CRNUL.BIN\r\nC:\\FILES\\FF.BIN\r\n");
        root.write("files/one.bin", one);
        root.write("My Stuff/Two File.dat", two);
        root.write("files/blocks.bin", blocks);
        root.write("door/quarv.tmp", "C:\\FILES\\ONE.BIN\r\nc:\\my stuff\\TWO FILE.DAT\r\n");
        root.write("door/bad.tmp", "C:\\FILES\\ONE.BIN\r\nC:\\FILES\\MISSING.BIN\r\n");
    }
    std::string bin(const std::string& name) const { return testsupport::binDir() + "/" + name; }

    // Exit statuses of the two children, -1 until they have been reaped, and what the driver wrote
    // to standard error.
    struct Run {
        int driver = -1, rz = -1;
        std::string driverErr;
    };
    // The driver on the door's end, rz on the caller's.
    Run transfer(const std::vector<std::string>& driverArgs, const std::vector<std::string>& rzArgs,
                 std::vector<std::string> env = {})
    {
        // Both programs have to run before either is waited for, since each needs the other's
        // answers. The parent closes its copies of both sockets first; otherwise one side could
        // end and the other would still see an open line.
        testsupport::TcpPair p = testsupport::makeTcpPair();
        // The driver is a process of its own and learns from this variable where C: is.
        env.push_back("PC_DRIVE_C=" + root.path());
        pid_t d = start(driverArgs, p.doorFd, root.path(), root / "driver.err", env);
        pid_t r = start(rzArgs, p.callerFd, recv.path(), root / "rz.err");
        ::close(p.doorFd);
        ::close(p.callerFd);
        Run run;
        run.rz = testsupport::reapChild(r);
        run.driver = testsupport::reapChild(d);
        // Read after the driver has been reaped, so its messages are complete.
        run.driverErr = root.read("driver.err");
        return run;
    }
};

// One row of the transfer table: the driver's arguments, beginning with its bare name, the
// arguments of the caller's rz, and the files that must arrive.
struct TransferCase {
    const char* name;
    std::vector<std::string> driver, rz;
    std::vector<std::string> files; // received names: one.bin, Two File.dat, x.bin (blocks.bin)
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TransferCase. Without it a failing case would be shown as raw bytes.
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
    // Copied because the parameter is const and the bare program name is replaced by its full
    // path.
    TransferCase c = GetParam();
    c.driver[0] = bin(c.driver[0]);
    Run r = transfer(c.driver, c.rz);
    EXPECT_EQ(r.driver, 0) << r.driverErr;
    EXPECT_EQ(r.rz, 0) << root.read("rz.err");
    for (const std::string& name : c.files) {
        // A name other than one.bin and x.bin is compared with the contents of Two File.dat, so a
        // new test file needs its own branch here.
        const std::string& want = name == "one.bin" ? one : name == "x.bin" ? blocks : two;
        // Compared inside EXPECT_TRUE so that a mismatch prints the name and not 40000 random
        // bytes.
        EXPECT_TRUE(recv.read(name) == want) << name;
    }
}

// The @ marks the argument as a list of files. The list's own path is in DOS form and in another
// case than on disk, so it too has to go through the drive mapping.
const std::string LIST = "@C:\\DOOR\\QUARV.TMP";

// Xmodem sends no file name, so its rows tell rz to store x.bin and use the file made of whole
// blocks. The batch protocols send names, and their rows expect the spelling on disk, not that of
// the list. The lambda at the end makes the row's name part of the test name, so names must be
// unique and made of letters, digits and underscores.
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
        // Both rounds receive into the same folder, so rz gets -y to overwrite the one.bin left by
        // the first.
        Run r = transfer({bin("ttprot"), "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-y"},
                         shown ? std::vector<std::string>{"PC_STDERR=console"} : std::vector<std::string>{});
        EXPECT_EQ(r.driver, 0) << r.driverErr;
        EXPECT_TRUE(recv.read("one.bin") == one);
        if (shown) {
            EXPECT_NE(r.driverErr.find("Sending: "), std::string::npos) << r.driverErr;
            EXPECT_NE(r.driverErr.find("one.bin"), std::string::npos) << r.driverErr;
            // The carriage return belongs to the check: the count is redrawn in place on one line.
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
    // blocks.bin comes first because it is the entry that gets sent. The one after it is passed
    // over without an error, so the driver still ends with 0.
    root.write("door/blocks.tmp", "C:\\FILES\\BLOCKS.BIN\r\nC:\\FILES\\ONE.BIN\r\n");
    Run r = transfer({bin("ttprot"), "1", "38400", "Y", "XU", "@C:\\DOOR\\BLOCKS.TMP"},
                     {"rz", "-q", "-X", "x.bin"});
    EXPECT_EQ(r.driver, 0) << r.driverErr;
    EXPECT_TRUE(recv.read("x.bin") == blocks);
}

TEST_F(Drivers, MissingFilesAndBadListsFailAndCancelTheReceiver)
{
    NEED_LRZSZ();
    // One row for each way to fail before sending: a list with a missing entry, a list that cannot
    // be read, a folder where a file is wanted, and a drive that is not mapped. Each message names
    // the DOS path as the door gave it.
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
    // The first entry of BAD.TMP does exist, so its absence here shows that the whole list is
    // checked before the first file goes out.
    EXPECT_EQ(access((recv / "one.bin").c_str(), F_OK), -1) << "nothing is sent when one file is missing";
}

TEST_F(Drivers, CommandLinesTheyDoNotKnowAreRefused)
{
    // In order: an unknown protocol letter, a direction other than U, a missing Y or N argument,
    // rz in place of sz, and an option without its dash.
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
        // No receiver is needed, as the driver has to stop before it talks to its line.
        int null = ::open("/dev/null", O_RDWR);
        pid_t d = start(args, null, root.path(), root / "driver.err", {"PC_DRIVE_C=" + root.path()});
        ::close(null);
        // 2 stands for a command line that was not understood; a refused sz option or a failed
        // send ends with 1.
        EXPECT_EQ(testsupport::reapChild(d), 2) << what;
        EXPECT_NE(root.read("driver.err").find("usage: " + what), std::string::npos);
    }
}

// A stand-in for sz that writes its arguments to $SZ_ARGS and reports the
// last one sent whole, as sz's progress does.
void fakeSz(const TempDir& fake)
{
    // The brackets show where each argument begins and ends, so a split or joined word would be
    // seen. The size is taken with wc from the last argument, which is the file. The stream is a
    // temporary that closes at the end of the statement, so the script is complete and no longer
    // open for writing when a driver runs it.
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
    // What C:\FILES\ONE.BIN must have become when it reaches sz: the host path with the case found
    // on disk.
    const std::string one = "[" + root.path() + "/files/one.bin]";
    // The driver's own options come first, then the sysop's words, then "--" and the file. Blanks
    // and tabs separate words, also at the ends, so "  -e\t--windowsize=1024 " gives two. A "--"
    // from the sysop is refused; it would otherwise end the options early.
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
        // sz.args is removed before each run, so empty text means that sz was not started.
        EXPECT_EQ(root.read("sz.args"), c.args);
        if (!c.err.empty()) {
            EXPECT_NE(root.read("driver.err").find(c.err), std::string::npos) << root.read("driver.err");
        }
    }
    // The driver runs in root, so a shell that expanded the $(touch...) word would have left the
    // file "made" there.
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
    // Short options may be joined, and one with a value takes the rest of the word: "-ew2048" is
    // -e and -w with 2048.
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
    // Besides whole options that are not taken, the list has words that are nearly right. "-e8u"
    // hides a refused letter behind two allowed ones, "-w", "-wabc" and "-w0" lack a usable
    // number, "--window=1024" is a shortened name of the kind getopt_long accepts, and
    // "--escape=1" gives a value to an option that has none.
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
    // Runs ttprot with this one word as the sysop's options and returns its exit status. The file
    // sz.args is deleted first, so what the callers read from it belongs to this run.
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
        // The brackets make the match exact: "[-8]" is not found in "[-8e]".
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

// A file that changes while it is sent (cut to 16 KiB once that much was
// read, sz none the wiser) fails every driver with its own status, so the
// door counts nothing of that transfer; the message names the file.
TEST_F(Drivers, AFileThatChangesWhileItIsSentFails)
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
    } drivers[] = {
        {"ttprot Zmodem", {"ttprot", "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-y"}},
        {"ttprot Ymodem",
         {"ttprot", "1", "38400", "Y", "YU", "C:\\FILES\\ONE.BIN"},
         {"rz", "-q", "-y", "--ymodem"}},
        {"ttprot Xmodem",
         {"ttprot", "1", "38400", "Y", "XU", "C:\\FILES\\ONE.BIN"},
         {"rz", "-q", "-X", "one.bin"}},
        {"dsz", {"dsz", "1", "sz", "-m", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-y"}},
        {"gsz", {"gsz", "1", "sz", "-m", "C:\\FILES\\ONE.BIN"}, {"rz", "-q", "-y"}},
    };
    for (const auto& d : drivers) {
        SCOPED_TRACE(d.name);
        root.write("files/one.bin", one);
        std::vector<std::string> args = d.driver;
        args[0] = bin(args[0]);
        Run r = transfer(args, d.rz, {path, "READFAIL_NAME=one.bin", "READFAIL_TRUNCATE=16384"});
        EXPECT_EQ(r.driver, pc::DRIVER_FILE_CHANGED) << r.driverErr;
        EXPECT_NE(r.driverErr.find("one.bin: changed while it was sent (40000 bytes before, 16384 after)"),
                  std::string::npos)
            << r.driverErr;
        ::unlink((recv / "one.bin").c_str());
    }
}

// sz with -e on one end of a socket pair and rz -b -y started 2 s later on
// the other, as a terminal's auto-download starts: sz ends saying it
// skipped the file though rz has it whole, and the driver takes sz's exit,
// not its text.
TEST_F(Drivers, AnEscapedSendToAReceiverStartedLaterEndsWell)
{
    NEED_LRZSZ();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t d = start({bin("ttprot"), "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"}, sv[0], root.path(),
                    root / "driver.err", {"PC_DRIVE_C=" + root.path(), "QUARV_SZ_OPTIONS=-e"});
    ::close(sv[0]);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pid_t r = start({"rz", "-b", "-y"}, sv[1], recv.path(), root / "rz.err");
    ::close(sv[1]);
    EXPECT_EQ(testsupport::reapChild(r), 0) << root.read("rz.err");
    EXPECT_EQ(testsupport::reapChild(d), 0) << root.read("driver.err");
    EXPECT_TRUE(recv.read("one.bin") == one);
}

// Why a driver failed, in its message: sz not found, the caller gone.
TEST_F(Drivers, FailuresNameTheirReason)
{
    NEED_LRZSZ();
    // No sz anywhere on PATH: the driver says so and what to do.
    TempDir empty;
    int null = ::open("/dev/null", O_RDWR);
    pid_t d = start({bin("ttprot"), "1", "38400", "Y", "ZU", "C:\\FILES\\ONE.BIN"}, null, root.path(),
                    root / "driver.err", {"PC_DRIVE_C=" + root.path(), "PATH=" + empty.path()});
    ::close(null);
    EXPECT_EQ(testsupport::reapChild(d), pc::PROGRAM_NOT_FOUND);
    EXPECT_NE(root.read("driver.err").find("ttprot: sz (lrzsz) is not on PATH: install lrzsz"),
              std::string::npos)
        << root.read("driver.err");

    // The caller's rz is killed in the middle and the line drops.
    testsupport::TcpPair p = testsupport::makeTcpPair();
    d = start({bin("ttprot"), "1", "38400", "Y", "ZU", "@C:\\DOOR\\QUARV.TMP"}, p.doorFd, root.path(),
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
    EXPECT_EQ(status, 1);
    EXPECT_NE(root.read("driver.err").find("ttprot: the caller hung up during the transfer"),
              std::string::npos)
        << root.read("driver.err");
}

// ---- On the door's line: the platform runs the driver, its relay in
// between, the caller's side (raw or a telnet client) feeding rz.

struct CallerSide {
    bool telnet = false;
    size_t hangUpAfter = SIZE_MAX; // bytes towards rz, then rz is killed and the line closed
    size_t cancelAfter = SIZE_MAX; // bytes towards rz, then rz is interrupted (it sends its cancel)
};

struct LineRun {
    int status = -1;
    pc::TransferOutcome outcome;
    std::vector<bool> got; // of the DOS files asked about
    int rz = -1;
    double seconds = 0;
};

// The caller's client between the line and rz: telnet decoded and 0xFF
// doubled when asked; the hang-up or the cancel done at its byte count.
void callerClient(int line, int rz, pid_t rzPid, const CallerSide& side, std::atomic<bool>& stop)
{
    enum { Data, Iac, Opt, Sub, SubIac } st = Data;
    size_t toRz = 0;
    bool cancelled = false;
    while (!stop) {
        pollfd fds[2] = {{line, POLLIN, 0}, {rz, POLLIN, 0}};
        if (poll(fds, 2, 50) <= 0)
            continue;
        unsigned char buf[4096];
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(line, buf, sizeof buf);
            if (n <= 0)
                break;
            std::string plain;
            for (ssize_t i = 0; i < n; i++) {
                unsigned char b = buf[i];
                if (!side.telnet) {
                    plain += char(b);
                    continue;
                }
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
            if (toRz + plain.size() >= side.hangUpAfter) {
                size_t keep = side.hangUpAfter - toRz;
                (void)!::write(rz, plain.data(), keep);
                kill(rzPid, SIGKILL);
                ::shutdown(line, SHUT_RDWR); // the caller hangs up
                break;
            }
            toRz += plain.size();
            (void)!::write(rz, plain.data(), plain.size());
            if (!cancelled && toRz >= side.cancelAfter) {
                cancelled = true;
                kill(rzPid, SIGINT); // rz sends its cancel and ends
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(rz, buf, sizeof buf);
            if (n <= 0)
                break; // rz is done
            std::string wire;
            for (ssize_t i = 0; i < n; i++) {
                wire += char(buf[i]);
                if (side.telnet && buf[i] == 0xFF)
                    wire += char(0xFF);
            }
            (void)!::write(line, wire.data(), wire.size());
        }
    }
}

class DoorLine : public Drivers
{
  protected:
    // `driver` as the door gives it (found along PATH), rz in `recv`;
    // afterwards whether the caller has each of `files`.
    LineRun overLine(const std::vector<std::string>& driver, const std::vector<std::string>& rz,
                     const CallerSide& side, const std::vector<const char*>& files)
    {
        testsupport::TcpPair p = testsupport::makeTcpPair();
        pc::Config c = pc::config();
        c.console = pc::ConsoleMode::None;
        for (auto& d : c.drive)
            d.clear();
        c.drive['C' - 'A'] = root.path();
        for (auto& com : c.com)
            com.clear();
        c.com[0] = "fd:" + std::to_string(p.doorFd) + (side.telnet ? ",telnet" : "");
        pc::pcInit(c);
        outp(0x3FC, 0x0B); // the door opens its port: a telnet line's offer goes out

        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        pid_t r = start(rz, sv[1], recv.path(), root / "rz.err");
        ::close(sv[1]);
        std::atomic<bool> stop{false};
        std::thread client(callerClient, p.callerFd, sv[0], r, side, std::ref(stop));

        std::string path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (testsupport::binDir() + ":" + path).c_str(), 1);
        std::vector<const char*> argv;
        for (const auto& a : driver)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        LineRun run;
        auto began = std::chrono::steady_clock::now();
        run.status = dos_spawnvp(argv[0], argv.data());
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        setenv("PATH", path.c_str(), 1);
        run.rz = testsupport::reapChild(r, 30000);
        stop = true;
        client.join();
        ::close(sv[0]);
        ::close(p.callerFd);
        run.outcome = pc::lastTransfer();
        std::unique_ptr<bool[]> got(new bool[files.size() + 1]);
        pc::transferReceived(files.data(), files.size(), got.get());
        run.got.assign(got.get(), got.get() + files.size());
        pc::pcShutdown();
        return run;
    }
};

// sz's options for one case, back as they were after it.
struct SzOptions {
    explicit SzOptions(const char* v)
    {
        if (v)
            setenv("QUARV_SZ_OPTIONS", v, 1);
        else
            unsetenv("QUARV_SZ_OPTIONS");
    }
    ~SzOptions() { unsetenv("QUARV_SZ_OPTIONS"); }
};

struct LineCase {
    const char* name;
    std::vector<std::string> driver, rz;
    CallerSide side;
    const char* options; // QUARV_SZ_OPTIONS
    std::vector<bool> got;
    pc::TransferEnd end;
    bool driverOk;
    bool existing = false; // the receiver has ONE.BIN already (and no -y)
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class DoorLines : public DoorLine, public ::testing::WithParamInterface<LineCase>
{
};

const std::vector<const char*> MIXED = {"C:\\FILES\\ONE.BIN", "C:\\FILES\\CRNUL.BIN", "C:\\FILES\\FF.BIN"};
const std::string MIXED_LIST = "@C:\\DOOR\\MIXED.TMP";

TEST_P(DoorLines, TheCallerHasWhatTheReceiverConfirmed)
{
    NEED_LRZSZ();
    const LineCase& c = GetParam();
    if (c.existing)
        recv.write("one.bin", "an older file of the same name");
    SzOptions options(c.options);
    LineRun r = overLine(c.driver, c.rz, c.side, MIXED);
    const pc::TransferOutcome& o = r.outcome;
    EXPECT_EQ(r.status == 0, c.driverOk) << "status " << r.status;
    EXPECT_EQ(o.end, c.end) << pc::transferEndText(o.end);
    EXPECT_TRUE(o.relayed);
    EXPECT_EQ(r.got, c.got);
    const std::string* bytes[] = {&one, &crnul, &ff};
    const char* names[] = {"one.bin", "crnul.bin", "ff.bin"};
    for (size_t i = 0; i < c.got.size(); i++)
        if (c.got[i] && c.driver[4] != "XU") {
            EXPECT_TRUE(recv.read(names[i]) == *bytes[i]) << names[i];
        }
    for (const pc::TransferFile& f : o.files) {
        EXPECT_LE(f.confirmed, f.size < 0 ? f.confirmed : f.size) << f.name;
        EXPECT_LE(f.confirmed, f.sent) << f.name;
    }
    // The transfer's own time, without the drain after it.
    EXPECT_GT(o.seconds, 0.0);
    EXPECT_LE(o.seconds, r.seconds);
    // Nothing waits on a line the caller has left.
    EXPECT_LT(r.seconds, 15.0);
}

const std::vector<std::string> TTPROT_Z = {"ttprot", "1", "38400", "Y", "ZU", MIXED_LIST};
const std::vector<std::string> TTPROT_Y = {"ttprot", "1", "38400", "Y", "YU", MIXED_LIST};

INSTANTIATE_TEST_SUITE_P(
    Protocols, DoorLines,
    ::testing::Values(LineCase{"ZmodemRaw",
                               TTPROT_Z,
                               {"rz", "-q", "-b", "-y"},
                               {},
                               nullptr,
                               {true, true, true},
                               pc::TransferEnd::Completed,
                               true},
                      LineCase{"ZmodemTelnet",
                               TTPROT_Z,
                               {"rz", "-q", "-b", "-y"},
                               {true},
                               nullptr,
                               {true, true, true},
                               pc::TransferEnd::Completed,
                               true},
                      // The receiver started 2 s after sz, as a terminal's auto-download:
                      // with -e sz ends saying "skipped" though rz has every file.
                      LineCase{"ZmodemEscapedReceiverLate",
                               TTPROT_Z,
                               {"rz", "-q", "-b", "-y", "--delay-startup", "2"},
                               {},
                               "-e",
                               {true, true, true},
                               pc::TransferEnd::Completed,
                               true},
                      LineCase{"ZmodemEscapedTelnetReceiverFirst",
                               TTPROT_Z,
                               {"rz", "-q", "-b", "-y"},
                               {true},
                               "-e",
                               {true, true, true},
                               pc::TransferEnd::Completed,
                               true},
                      LineCase{"YmodemTelnet",
                               TTPROT_Y,
                               {"rz", "-q", "-b", "-y", "--ymodem"},
                               {true},
                               nullptr,
                               {true, true, true},
                               pc::TransferEnd::Completed,
                               true},
                      LineCase{"XmodemRaw",
                               {"ttprot", "1", "38400", "Y", "XU", "C:\\FILES\\ONE.BIN"},
                               {"rz", "-q", "-X", "x.bin"},
                               {},
                               nullptr,
                               {true, false, false},
                               pc::TransferEnd::Completed,
                               true},
                      // A receiver that has the first file already (no -y) skips it.
                      LineCase{"ZmodemFileSkipped",
                               TTPROT_Z,
                               {"rz", "-q", "-b"},
                               {},
                               nullptr,
                               {false, true, true},
                               pc::TransferEnd::ReceiverSkipped,
                               true,
                               true},
                      LineCase{"ZmodemReceiverCancels",
                               TTPROT_Z,
                               {"rz", "-q", "-b", "-y"},
                               {true, SIZE_MAX, 20000},
                               nullptr,
                               {false, false, false},
                               pc::TransferEnd::ReceiverCancelled,
                               false},
                      LineCase{"YmodemReceiverCancels",
                               TTPROT_Y,
                               {"rz", "-q", "-b", "-y", "--ymodem"},
                               {false, SIZE_MAX, 20000},
                               nullptr,
                               {false, false, false},
                               pc::TransferEnd::ReceiverCancelled,
                               false},
                      // The caller hangs up at 99 % of the file (30000 bytes).
                      LineCase{"ZmodemHangUpAt99Percent",
                               {"ttprot", "1", "38400", "Y", "ZU", "C:\\FILES\\FF.BIN"},
                               {"rz", "-q", "-b", "-y"},
                               {true, 29750},
                               nullptr,
                               {false, false, false},
                               pc::TransferEnd::CallerHungUp,
                               false}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// sz that ends with 0 after a read error part way (it takes the error for
// the end of the file): the receiver closes a short file, which is not the
// caller's; the driver knows nothing of it, the relay does.
TEST_F(DoorLine, AShortSendIsNotTheCallers)
{
    NEED_LRZSZ();
    TempDir fake;
    std::ofstream(fake / "sz") << "#!/bin/sh\nREADFAIL_NAME=one.bin READFAIL_AFTER=16384 LD_PRELOAD="
                               << testsupport::binDir() << "/readfail.so exec /usr/bin/sz \"$@\"\n";
    ::chmod((fake / "sz").c_str(), 0755);
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (fake.path() + ":" + path).c_str(), 1);
    LineRun r = overLine(TTPROT_Z, {"rz", "-q", "-b", "-y"}, {}, MIXED);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(r.status, 0) << "sz ended well, to its mind";
    EXPECT_EQ(r.got, (std::vector<bool>{false, true, true}));
    ASSERT_FALSE(r.outcome.files.empty());
    const pc::TransferFile& f = r.outcome.files[0];
    EXPECT_EQ(f.name, "one.bin");
    EXPECT_EQ(f.size, 40000);
    EXPECT_TRUE(f.ended);
    EXPECT_FALSE(f.whole());
    EXPECT_LT(f.confirmed, 40000);
    EXPECT_EQ(r.outcome.end, pc::TransferEnd::DriverFailed);
}

} // namespace
