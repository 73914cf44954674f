/*
 * Runs the shared-file routines on real files in a temporary host tree and checks results, error
 * texts and waiting times. Waiting is measured on the machine's clock: a test calls markTime,
 * makes the call, and compares elapsedMs with the expected schedule. Conflicts come from outside
 * holders, which a callback releases at a set machine time, or from a replacement lock call that
 * fails with a chosen errno. That replacement and IsShare are shared state, so a test installs the
 * hook just before the call it watches and takes it out before checking. The last test covers only
 * the joining of paths.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/bbsdata/host_fixture.h"

namespace
{

using hosttest::AtMachineTime;
using hosttest::Holder;
using hosttest::HostTree;
using hosttest::Locker;

// Gives each test a fresh DATA.DAT of 64 known bytes, with sharing found and IsShare set, since
// the routines lock nothing without it.
class FsIo : public HostTree
{
  protected:
    void SetUp() override
    {
        HostTree::SetUp();
        ASSERT_EQ(TBCheckForShareExe(), 1);
        std::string data;
        // The byte at offset n is 'A' + n % 26, so a test can tell from a letter where a read took
        // place: offset 16 holds Q, offset 26 holds A again and offset 63 holds L.
        for (int i = 0; i < 64; i++)
            data += char('A' + i % 26);
        tmp.write("tribbs/node1/data.dat", data);
        host = tmp / "tribbs/node1/data.dat";
    }
    // The host's own path of DATA.DAT, for chmod and the outside lockers; the routines under test
    // get the DOS name instead.
    std::string host;
};

TEST_F(FsIo, ShareCheckAnswersWhatTheMachineSays)
{
    EXPECT_EQ(IsShare, 1);
    // The machine is set up again from a copy of its configuration that differs only in share, so
    // the changed answer can come from nothing else.
    pc::Config c = pc::config();
    c.share = false;
    pc::pcInit(c);
    EXPECT_EQ(TBCheckForShareExe(), 0);
    EXPECT_EQ(IsShare, 0);
}

// Only another program's hold is waited for: a missing or read-only file
// stays as it is, however long the open waits.
TEST_F(FsIo, MissingAndReadOnlyFilesFailAtOnce)
{
    markTime();
    // Cleared first, so that an errno left by an earlier call cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(fsopen("MISSING.DAT", "r+b", SH_DENYNO), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(elapsedMs(), 0);

    ASSERT_EQ(chmod(host.c_str(), 0444), 0);
    // Each of these modes needs to write, by updating, truncating or appending, so the 0444 file
    // must refuse each without any time passing.
    for (const char* mode : {"r+b", "w+b", "a", "ab"}) {
        markTime();
        errno = 0;
        EXPECT_EQ(fsopen("DATA.DAT", mode, SH_DENYNO), nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
        EXPECT_EQ(elapsedMs(), 0) << mode;
    }
    FILE* f = fsopen("DATA.DAT", "rb", SH_DENYNO);
    EXPECT_NE(f, nullptr) << "reading a read-only file is no conflict";
    std::fclose(f);
}

TEST_F(FsIo, OpenWaitsWhileAnotherProgramDeniesWriting)
{
    // The stream is not kept by the lambda, only whether it was obtained: the open file itself is
    // the hold, and it lasts until release().
    Holder other([] { return dos_fsopen("C:\\TRIBBS\\NODE1\\DATA.DAT", "rb", SH_DENYWR) != nullptr; });
    ASSERT_TRUE(other.ready());
    // Attempts come a second apart, at 0, 1000, 2000 and 3000 ms. The hold goes at 3000, so the
    // first three fail and the fourth succeeds.
    AtMachineTime later(3000, [&] { other.release(); });
    markTime();
    FILE* f = fsopen("DATA.DAT", "r+b", SH_DENYNO);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(elapsedMs(), 3000) << "obtained on the fourth attempt";
    std::fclose(f);
}

// Another program's lock of the whole file (lockf to the end) is a
// conflict like a sharing mode: the open waits for it on the same schedule
// and goes on once it is let go. (Once the file is open its sharing marks
// keep such a lock from being taken at all.)
TEST_F(FsIo, AWholeFileLockOfAnotherProgramIsWaitedFor)
{
    std::string path = host;
    auto holdWhole = [&] {
        // The descriptor stays open on purpose, as closing it would drop the lock. From offset 0,
        // a lockf length of 0 reaches past the end of the file to the largest offset, and so
        // covers the sharing marks too.
        int fd = ::open(path.c_str(), O_RDWR);
        return fd >= 0 && ::lockf(fd, F_LOCK, 0) == 0;
    };
    for (const char* mode : {"r+b", "rb", "a"}) {
        SCOPED_TRACE(mode);
        Holder other(holdWhole);
        ASSERT_TRUE(other.ready());
        AtMachineTime later(4000, [&] { other.release(); });
        markTime();
        FILE* f = fsopen("DATA.DAT", mode, SH_DENYNO);
        ASSERT_NE(f, nullptr) << std::strerror(errno) << " after " << elapsedMs() << " ms" << fsfailuretext();
        EXPECT_EQ(elapsedMs(), 4000) << "obtained on the fifth attempt";
        std::fclose(f);
    }
}

TEST_F(FsIo, RegionHeldByAnotherProcessIsWaitedForThenTransferred)
{
    FILE* f = fsopen("DATA.DAT", "r+b", SH_DENYNO);
    ASSERT_NE(f, nullptr);
    // The record read next takes offsets 16 to 23 and the locker holds 20 to 23, so the read waits
    // only if the whole record is locked, not just its start.
    ASSERT_EQ(std::fseek(f, 16, SEEK_SET), 0);
    {
        Locker other(host, 20, 4); // overlaps the record's last bytes only
        ASSERT_TRUE(other.locked());
        AtMachineTime later(2000, [&] { other.release(); });
        markTime();
        char rec[8];
        EXPECT_EQ(fsread(rec, 8, 1, f), 1);
        EXPECT_EQ(hosttest::bytes(rec, 8), "QRSTUVWX");
        EXPECT_EQ(elapsedMs(), 2000);
    }
    {
        Locker other(host, 0, 1);
        ASSERT_TRUE(other.locked());
        AtMachineTime later(2000, [&] { other.release(); });
        markTime();
        // This read stream now turns to writing, for which C asks a seek in between; it also puts
        // the two bytes at offsets 0 and 1, the first of which is held.
        ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
        EXPECT_EQ(fswrite("ab", 1, 2, f), 2);
        EXPECT_EQ(elapsedMs(), 2000);
        // Read back while f is still open, so the bytes cannot owe their arrival to fclose. The C
        // at offset 2 shows that just two bytes were replaced.
        EXPECT_EQ(tmp.read("tribbs/node1/data.dat").substr(0, 3), "abC") << "on disk before the lock went";
    }
    std::fclose(f);
}

// Every routine meets the same lock, held to the end of the wait: it must give up after a minute,
// return its own failure value and leave position and file as they were.
TEST_F(FsIo, RegionHeldThroughoutGivesEachRoutinesFailureValue)
{
    struct Case {
        const char* name;
        std::function<bool(FILE*)> fails; // true when the failure value came back
    } cases[] = {
        {"fsread",
         [](FILE* f) {
             char b[4];
             return fsread(b, 2, 2, f) == 0;
         }},
        {"fswrite", [](FILE* f) { return fswrite("zzzz", 4, 1, f) == 0; }},
        {"fsgetc", [](FILE* f) { return fsgetc(f) == -1; }},
        {"fsputc", [](FILE* f) { return fsputc('z', f) == -1; }},
        {"fsputs", [](FILE* f) { return fsputs("zz", f) == -1; }},
        {"fsgets",
         [](FILE* f) {
             char b[10];
             return fsgets(b, sizeof b, f) == nullptr;
         }},
        {"fsgetstring",
         [](FILE* f) {
             // The routine returns its buffer on failure as well, so only the emptied text tells.
             // The buffer starts as "junk" to show that the terminator was really stored.
             char b[10] = "junk";
             return fsgetstring(b, 5, f) == b && b[0] == 0;
         }},
    };
    // Bytes 0 to 63 are the whole content, yet the opens below succeed: this lock ends far below
    // the sharing marks, unlike one that runs to the end.
    Locker other(host, 0, 64);
    ASSERT_TRUE(other.locked());
    for (const auto& c : cases) {
        FILE* f = fsopen("DATA.DAT", "r+b", SH_DENYNO);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, 8, SEEK_SET), 0);
        markTime();
        EXPECT_TRUE(c.fails(f)) << c.name;
        EXPECT_EQ(elapsedMs(), 60 * 1000) << c.name;
        EXPECT_EQ(std::ftell(f), 8) << c.name << ": the position stays";
        std::fclose(f);
    }
    EXPECT_EQ(tmp.read("tribbs/node1/data.dat").substr(0, 12), "ABCDEFGHIJKL") << "nothing was written";
}

// The lock call made to fail as a lost network mount, a disk or a file
// system that refuses a read-only file would: for byte ranges (not the
// sharing marks), with `g_lockErrno`, counting the attempts.
int g_lockErrno = 0;
// Set to 0 before each case, so it counts the lock attempts of a single fsread.
int g_lockAttempts = 0;
int failingLock(int fd, int cmd, struct flock* l)
{
    // Sharing marks lie at offsets from 0x7FFFFFFF00000000 up, far beyond any data. They go
    // through to the real call, as do unlocks, so only the locking of data fails.
    bool mark = l->l_start >= off_t(0x7FFFFFFF00000000LL);
    if (cmd == F_OFD_SETLK && l->l_type != F_UNLCK && !mark) {
        g_lockAttempts++;
        errno = g_lockErrno;
        return -1;
    }
    return ::fcntl(fd, cmd, l);
}

// Only another program's lock is waited for; every other failure of the
// lock call ends the wait at once and names the host file and the reason.
TEST_F(FsIo, OnlyALockConflictIsWaitedForAnyOtherFailureIsNamedAtOnce)
{
    const struct {
        const char* what;
        int error;
        // EACCES has two meanings: on a writable file it is another program's lock and is waited
        // for, on a read-only one it is a refusal and ends the wait.
        bool readOnly;
        int attempts;
        int64_t ms;
        // For a system failure this is only the tail, as the test puts " (" and the host path
        // before it; for a held lock it is the complete text.
        std::string cause; // after "Disk read error: DATA.DAT"
    } cases[] = {
        {"another node's lock", EAGAIN, false, FS_LOCK_ATTEMPTS, 60000, " (locked by another node)"},
        {"another node's lock, said as EACCES", EACCES, false, FS_LOCK_ATTEMPTS, 60000,
         " (locked by another node)"},
        {"a lost network mount", ENOTCONN, false, 1, 0, ": " + std::string(std::strerror(ENOTCONN)) + ")"},
        {"an I/O error", EIO, false, 1, 0, ": " + std::string(std::strerror(EIO)) + ")"},
        {"a stale handle", ESTALE, false, 1, 0, ": " + std::string(std::strerror(ESTALE)) + ")"},
        {"EACCES on a read-only file", EACCES, true, 1, 0, ": " + std::string(std::strerror(EACCES)) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(host.c_str(), c.readOnly ? 0444 : 0644), 0);
        FILE* f = fsopen("DATA.DAT", "rb", SH_DENYNO);
        ASSERT_NE(f, nullptr);
        g_lockErrno = c.error;
        g_lockAttempts = 0;
        // Installed after the open and removed before the checks, so the attempts counted are
        // those of fsread alone.
        dos_setlockcall(failingLock);
        markTime();
        char rec[8];
        uint16_t n = fsread(rec, 8, 1, f);
        int64_t ms = elapsedMs();
        dos_setlockcall(nullptr);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(g_lockAttempts, c.attempts);
        EXPECT_EQ(ms, c.ms);
        std::string cause = fsfailuretext();
        // A single attempt marks the failures that are not waited for: their text names the host
        // file, while a conflict names another node.
        if (c.attempts == 1)
            EXPECT_EQ(cause, " (" + host + c.cause);
        else
            EXPECT_EQ(cause, c.cause);
        EXPECT_EQ(fsfailure().fault, c.attempts == 1 ? FS_FAULT_SYSTEM : FS_FAULT_HELD);
        EXPECT_EQ(std::ftell(f), 0) << "nothing read";
        std::fclose(f);
    }
    ASSERT_EQ(chmod(host.c_str(), 0644), 0);

    // Through a record routine to the library's message: the path and the
    // reason follow the message the sysop knows.
    tmp.write("tribbs/SYSDAT1.DAT", std::string(256, 's'));
    // The failure ends the program with exit code 1, so it happens in a child process, and the
    // hook set there does not reach this one.
    auto r = testsupport::runChild([] {
        TBCheckForShareExe();
        g_lockErrno = ENOTCONN;
        dos_setlockcall(failingLock);
        TBReadSYSDAT1DAT();
    });
    EXPECT_TRUE(r.exited && r.code == 1);
    EXPECT_EQ(r.err, "Disk read error: SYSDAT1.DAT (" + (tmp / "tribbs/SYSDAT1.DAT") + ": " +
                         std::strerror(ENOTCONN) + ")");
    // An update reports a read error too: it has to read the record first and fails there.
    r = testsupport::runChild([] {
        TBCheckForShareExe();
        g_lockErrno = EIO;
        dos_setlockcall(failingLock);
        TBAddDownloadsToday(1);
    });
    EXPECT_EQ(r.err, "Disk read error: SYSDAT1.DAT (" + (tmp / "tribbs/SYSDAT1.DAT") + ": " +
                         std::strerror(EIO) + ")");
}

// The sharing marks go through the same call: an open whose marks cannot be
// set fails at once with the system's error, not as a sharing conflict.
TEST_F(FsIo, AnOpenWhoseSharingMarksFailIsNoConflict)
{
    // Unlike failingLock, this refuses every request, the sharing marks included, so the open
    // itself fails.
    dos_setlockcall([](int, int, struct flock*) {
        errno = ENOTCONN;
        return -1;
    });
    markTime();
    errno = 0;
    FILE* f = fsopen("DATA.DAT", "r+b", SH_DENYNO);
    // Kept at once, before later calls can change errno.
    int e = errno;
    dos_setlockcall(nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(e, ENOTCONN);
    EXPECT_EQ(elapsedMs(), 0);
    EXPECT_EQ(std::string(fsfailuretext()), " (" + host + ": " + std::strerror(ENOTCONN) + ")");
}

// A lock let go between two looks is had within one step, not a second later.
TEST_F(FsIo, ALockWaitEndsWithinAStepOfTheRelease)
{
    FILE* f = fsopen("DATA.DAT", "r+b", SH_DENYNO);
    ASSERT_NE(f, nullptr);
    Locker other(host, 0, 8);
    ASSERT_TRUE(other.locked());
    // 1210 lies between two whole seconds: a wait that looked only once a second would notice the
    // release at 2000 and miss the upper bound below.
    AtMachineTime later(1210, [&] { other.release(); });
    markTime();
    char rec[8];
    EXPECT_EQ(fsread(rec, 8, 1, f), 1);
    int64_t ms = elapsedMs();
    EXPECT_GE(ms, 1210);
    EXPECT_LE(ms, 1210 + int64_t(FS_LOCK_STEP_MS));
    std::fclose(f);
}

TEST_F(FsIo, NoLockCallsWithoutShareOrForEmptyTransfers)
{
    tmp.write("tribbs/node1/empty.dat", "");
    // Locks may reach beyond the end of a file, so 1000 bytes cover DATA.DAT's 64, and on
    // EMPTY.DAT also the place where its first byte will go.
    Locker other(host, 0, 1000);
    ASSERT_TRUE(other.locked());
    Locker onEmpty(tmp / "tribbs/node1/empty.dat", 0, 1000);
    ASSERT_TRUE(onEmpty.locked());
    FILE* f = fsopen("DATA.DAT", "r+b", SH_DENYNO);
    FILE* e = fsopen("EMPTY.DAT", "r+b", SH_DENYNO);
    ASSERT_TRUE(f && e);
    char buf[8];
    markTime();
    // A lock attempt here would fail and pause: the clock would move.
    EXPECT_EQ(fsread(buf, 0, 4, f), 0);
    EXPECT_EQ(fswrite(buf, 4, 0, f), 0);
    EXPECT_EQ(fsgetc(e), EOF) << "an empty file is not locked";
    EXPECT_EQ(fsputc('e', e), 'e');
    EXPECT_EQ(elapsedMs(), 0);

    // With sharing off the locks still stand but are not asked about. The calls run on from offset
    // 0: eight bytes read, wxyz written at 8 to 11, then M from 12, with no seek between reading
    // and writing.
    IsShare = 0;
    std::rewind(f);
    EXPECT_EQ(fsread(buf, 4, 2, f), 2);
    EXPECT_EQ(fswrite("wxyz", 4, 1, f), 1);
    EXPECT_EQ(fsgetc(f), 'M');
    EXPECT_EQ(fsputs("nn", f), 1);
    EXPECT_NE(fsgets(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(elapsedMs(), 0);
    std::fclose(f);
    std::fclose(e);
}

TEST_F(FsIo, TransfersSeeWhatAnotherOpenWroteMeanwhile)
{
    FILE* a = fsopen("DATA.DAT", "r+b", SH_DENYNO);
    FILE* b = fsopen("DATA.DAT", "r+b", SH_DENYNO);
    ASSERT_TRUE(a && b);
    char rec[8];
    ASSERT_EQ(fsread(rec, 8, 1, a), 1); // the stream may read ahead
    // Stream b rewrites offsets 8 to 15, which a may already hold in its buffer from the first
    // read. The next read of a must fetch them from the file again, not return IJKLMNOP.
    ASSERT_EQ(std::fseek(b, 8, SEEK_SET), 0);
    ASSERT_EQ(fswrite("12345678", 8, 1, b), 1);
    ASSERT_EQ(fsread(rec, 8, 1, a), 1);
    EXPECT_EQ(hosttest::bytes(rec, 8), "12345678");
    ASSERT_EQ(std::fseek(a, 8, SEEK_SET), 0);
    // After its record b stands at 16, so the x lands there and a, back at 8, still finds the 1.
    ASSERT_EQ(fsputs("x", b) >= 0, true);
    EXPECT_EQ(fsgetc(a), '1');
    std::fclose(a);
    std::fclose(b);
}

TEST_F(FsIo, LineAndStringRoutines)
{
    tmp.write("tribbs/node1/lines.txt", "first\r\nsecond\r\n");
    FILE* f = fsopen("LINES.TXT", "r", SH_DENYNO);
    ASSERT_NE(f, nullptr);
    char line[20];
    EXPECT_STREQ(fsgets(line, sizeof line, f), "first\n");
    EXPECT_STREQ(fsgets(line, sizeof line, f), "second\n");
    EXPECT_EQ(fsgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(fsgets(line, 0, f), nullptr);
    std::fclose(f);

    f = fsopen("OUT.TXT", "w", SH_DENYNO);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(fsputs("a line\n", f), 0);
    EXPECT_EQ(fsputc('!', f), '!');
    // The count is that of the formatted text, "42 x" and the newline, which makes 5; the carriage
    // return that text mode adds on disk is not in it.
    EXPECT_EQ(fsprintf(f, "%d %s\n", 42, "x"), 5);
    std::fclose(f);
    EXPECT_EQ(tmp.read("tribbs/node1/OUT.TXT"), "a line\r\n!42 x\r\n");

    // The length is given because the text holds zero bytes: without it the string would end after
    // abc.
    tmp.write("tribbs/node1/strings.dat", std::string("abc\0def\0gh", 10));
    struct Case {
        uint16_t max;
        const char* want;
        // Shows how far the file was read. With max 10 the zero byte is consumed and d follows;
        // with max 3 the limit comes first and the zero is still unread; with max 0 nothing is
        // read. The buffer needs max + 1 bytes.
        int next; // the character read after
    } cases[] = {
        {10, "abc", 'd'},
        {3, "abc", 0},
        {2, "ab", 'c'},
        {0, "", 'a'},
    };
    for (const auto& c : cases) {
        f = fsopen("STRINGS.DAT", "rb", SH_DENYNO);
        char buf[12];
        std::memset(buf, 'Q', sizeof buf);
        EXPECT_EQ(fsgetstring(buf, c.max, f), buf);
        EXPECT_STREQ(buf, c.want) << "max " << c.max;
        EXPECT_EQ(buf[std::strlen(c.want) + 1], 'Q') << "nothing stored past the terminator";
        EXPECT_EQ(std::fgetc(f), c.next) << "max " << c.max;
        std::fclose(f);
    }
    // The end of the file ends the text: no 0xFF bytes stored.
    f = fsopen("STRINGS.DAT", "rb", SH_DENYNO);
    // Offset 8 is the g of the last string, which has no zero byte after it.
    std::fseek(f, 8, SEEK_SET);
    char buf[12];
    std::memset(buf, 'Q', sizeof buf);
    EXPECT_STREQ(fsgetstring(buf, 10, f), "gh");
    EXPECT_EQ(buf[3], 'Q');
    std::fclose(f);
}

TEST(MakePathName, JoinsWithOneBackslashAndNeverCutsAPath)
{
    struct Case {
        const char* dir;
        const char* name;
        // The full size of the buffer, terminator included. "D:\BBS\SYSDAT1.DAT" has 18
        // characters, so 19 holds it and 18 gives an empty string, not a shortened path that could
        // name another file.
        size_t size;
        const char* want;
    } cases[] = {
        {"D:\\BBS", "SYSDAT1.DAT", 40, "D:\\BBS\\SYSDAT1.DAT"},
        {"D:\\BBS\\", "SYSDAT1.DAT", 40, "D:\\BBS\\SYSDAT1.DAT"},
        {"", "SYSDAT1.DAT", 40, "\\SYSDAT1.DAT"},
        {"D:\\BBS", "SYSDAT1.DAT", 19, "D:\\BBS\\SYSDAT1.DAT"},
        {"D:\\BBS", "SYSDAT1.DAT", 18, ""},
        {"D:\\BBS\\", "X", 9, "D:\\BBS\\X"},
        {"D:\\BBS\\", "X", 8, ""},
    };
    for (const auto& c : cases) {
        char out[40];
        std::memset(out, 'Q', sizeof out);
        EXPECT_EQ(TBMakePathName(out, c.size, c.dir, c.name), out);
        EXPECT_STREQ(out, c.want) << c.dir << " + " << c.name << " in " << c.size;
    }
    // This form takes the size from the array itself. "C:\TRIBBS\USERS.DAT" needs 20 bytes with
    // its terminator, so 12 leave the result empty.
    char small[12];
    EXPECT_STREQ(TBMakePathName(small, "C:\\TRIBBS", "USERS.DAT"), "");
}

} // namespace
