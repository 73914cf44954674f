/*
 * Checks the DOS file layer against a real host folder: how DOS names become host paths, how text
 * streams translate line ends, and how opens, sharing modes and locks exclude each other. A
 * fixture maps C: to a fresh temporary folder and restarts the machine before each test, so the
 * tests share no drive letters or current directories. Files are put on the host side through the
 * folder object and reached through the dos_ calls, or the other way round, which exposes both the
 * mapping and the bytes on disk. Where a conflict must come from another process, a holder opens
 * or locks the file, reports that it is ready and keeps its hold until it is released.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/process.h"
#include "platform/pc.h"
#include "tests/support/holder.h"
#include "tests/support/tempdir.h"

namespace
{

// Holds the folder behind C: and the helpers that turn results into strings, so that expected and
// actual values can stand side by side in tables.
class DosFile : public ::testing::Test
{
  protected:
    testsupport::TempDir tmp;
    void SetUp() override { start(); }
    // Runs before the members are destroyed, so streams that a failed assertion left open are
    // closed while tmp still exists.
    void TearDown() override { dos_fcloseall(); }
    // May be called again inside a test to restart the machine with a second folder as D:. An
    // empty argument leaves D: unmapped.
    void start(const std::string& d = "")
    {
        pc::Config c; // fresh: nothing carried over from another test
        c.console = pc::ConsoleMode::None;
        c.clockScale = 0;
        // With every letter cleared first, only the drives set below exist. The tests that expect
        // E: to be refused and H: to be no drive depend on it.
        for (auto& drive : c.drive)
            drive.clear();
        // The index counts letters from A, so 2 is C: and 3 is D:.
        c.drive[2] = tmp.path();
        if (!d.empty())
            c.drive[3] = d;
        pc::pcInit(c);
    }
    // Gives a refusal as a text that no mapped path can equal, so one string comparison covers
    // both outcomes and a refused name never shows up as an empty or stale path.
    std::string host(const char* dos)
    {
        std::string h;
        if (!dos_hostpath(dos, h))
            return "<refused>";
        return h;
    }
    std::string readAll(FILE* f)
    {
        std::string s;
        char buf[1000];
        size_t n;
        // Appends by count rather than as a C string, so NUL bytes in the data would be kept.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        return s;
    }
};

// Covers doubled, forward and mixed separators, a missing drive letter and dot components. A ".."
// is fine while it stays below the root, as in NODE1\..\NWORK, but one step above the root refuses
// the whole path, even if the rest would lead back into the drive.
TEST_F(DosFile, PathsFindExistingNamesWithoutRegardToCase)
{
    tmp.write("tribbs/nwork/doors.tmp", "x");
    tmp.write("tribbs/Node1/SYSDAT2.DAT", "y");
    struct Case {
        const char* dos;
        std::string host;
    } cases[] = {
        {"C:\\TRIBBS\\NWORK\\DOORS.TMP", tmp / "tribbs/nwork/doors.tmp"},
        {"C:\\TRIBBS\\\\NWORK\\DOORS.TMP", tmp / "tribbs/nwork/doors.tmp"},
        {"c:/tribbs/NWORK\\doors.TMP", tmp / "tribbs/nwork/doors.tmp"},
        {"\\TRIBBS\\NODE1\\sysdat2.dat", tmp / "tribbs/Node1/SYSDAT2.DAT"},
        {"C:\\TRIBBS\\NODE1\\..\\NWORK\\.\\DOORS.TMP", tmp / "tribbs/nwork/doors.tmp"},
        // A new file keeps the name as written, in the directory found.
        {"C:\\TRIBBS\\NWORK\\New.Log", tmp / "tribbs/nwork/New.Log"},
        {"C:\\..\\etc\\passwd", "<refused>"},
        {"C:\\TRIBBS\\..\\..\\etc", "<refused>"},
        {"E:\\FILE", "<refused>"},
        {"", "<refused>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host(c.dos), c.host) << c.dos;

    FILE* f = dos_fopen("C:\\TRIBBS\\\\NWORK\\DOORS.TMP", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'x');
    std::fclose(f);
    // Cleared first, so that the ENOENT checked below can only come from this open.
    errno = 0;
    EXPECT_EQ(dos_fopen("C:\\..\\TRIBBS\\NWORK\\DOORS.TMP", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// A name there as written, in upper or in lower case is found without a
// listing of its folder; another way of writing it is found through one.
// Where several names differ only in case, the one written wins, else the
// upper-case one (the first in byte order, as a listing picks), else the
// lower-case one, else the first in byte order.
TEST_F(DosFile, NamesFoundAsWrittenOrInOneCaseNeedNoListing)
{
    // The names that differ only in case are separate files, so the test needs a temporary folder
    // on a case-sensitive file system.
    for (const char* f : {"many/README.TXT", "many/ReadMe.txt", "many/readme.txt", "low/ab.txt", "low/AB.txt",
                          "up/DOORS.TMP", "mixed/Door.Sys", "mixed/door.SYS", "dir/NWORK/x"})
        tmp.write(f, f);
    // Traced for DOOR.SYS: neither the name as written, nor all upper case, nor all lower case is
    // there, so one listing is needed. It finds Door.Sys and door.SYS, and Door.Sys wins because
    // 'D' (0x44) sorts before 'd' (0x64). NEW.LOG also costs a listing, since only that proves
    // that no other spelling exists.
    struct Case {
        const char* dos;
        const char* found; // below the drive's root
        unsigned long listings;
    } cases[] = {
        {"C:\\MANY\\readme.txt", "many/readme.txt", 0},
        {"C:\\MANY\\ReadMe.txt", "many/ReadMe.txt", 0},
        {"C:\\MANY\\README.TXT", "many/README.TXT", 0},
        {"C:\\MANY\\readme.TXT", "many/README.TXT", 0},
        {"C:\\MANY\\rEADME.tXT", "many/README.TXT", 0},
        {"C:\\UP\\doors.tmp", "up/DOORS.TMP", 0},
        {"C:\\LOW\\Ab.TXT", "low/ab.txt", 0},
        {"C:\\LOW\\aB.tXT", "low/ab.txt", 0},
        {"C:\\DIR\\nwork\\X", "dir/NWORK/x", 0},
        {"C:\\MIXED\\DOOR.SYS", "mixed/Door.Sys", 1},
        {"C:\\MIXED\\dOOR.sYS", "mixed/Door.Sys", 1},
        {"C:\\MIXED\\NEW.LOG", "mixed/NEW.LOG", 1}, // to be created
    };
    for (const Case& c : cases) {
        // The counter runs on across lookups, so only the difference around one call tells what
        // that call cost.
        unsigned long before = dos_listings();
        EXPECT_EQ(host(c.dos), tmp / c.found) << c.dos;
        EXPECT_EQ(dos_listings() - before, c.listings) << c.dos;
    }
}

// A name found is known again until the program next waits (or runs a
// program): another program's change meanwhile is seen as though it came
// just after. A name not there is looked for again every time, and the
// program's own removal and change of directory forget what was found.
TEST_F(DosFile, ANameFoundIsKnownUntilTheProgramNextWaits)
{
    namespace fs = std::filesystem;
    tmp.write("tribbs/DATA.TXT", "x");
    EXPECT_EQ(host("C:\\TRIBBS\\DATA.TXT"), tmp / "tribbs/DATA.TXT");
    fs::rename(tmp / "tribbs/DATA.TXT", tmp / "tribbs/data.txt"); // another program
    // The remembered spelling is returned although the host no longer has a file of that name,
    // which is the price of not looking again before the next wait.
    EXPECT_EQ(host("C:\\TRIBBS\\DATA.TXT"), tmp / "tribbs/DATA.TXT") << "known";
    // Even a wait of zero length counts as one and drops the remembered names.
    pc::idleWait(0);
    EXPECT_EQ(host("C:\\TRIBBS\\DATA.TXT"), tmp / "tribbs/data.txt") << "found again after a wait";
    fs::rename(tmp / "tribbs/data.txt", tmp / "tribbs/DATA.TXT");
    ASSERT_EQ(std::system("true"), 0);
    EXPECT_EQ(host("C:\\TRIBBS\\DATA.TXT"), tmp / "tribbs/data.txt") << "a program the host runs is no wait";
    // Unlike the plain std::system call above, this goes through the DOS layer, which forgets the
    // names because the program it ran may have changed the folder.
    ASSERT_EQ(dos_system("true"), 0);
    EXPECT_EQ(host("C:\\TRIBBS\\DATA.TXT"), tmp / "tribbs/DATA.TXT") << "found again after a program it ran";

    EXPECT_EQ(host("C:\\TRIBBS\\NEW.TXT"), tmp / "tribbs/NEW.TXT");
    tmp.write("tribbs/new.txt", "made meanwhile");
    EXPECT_EQ(host("C:\\TRIBBS\\NEW.TXT"), tmp / "tribbs/new.txt") << "a name not there is not kept";

    tmp.write("tribbs/old.txt", "o");
    EXPECT_EQ(host("C:\\TRIBBS\\OLD.TXT"), tmp / "tribbs/old.txt");
    // The new file differs from the removed one only in case. Had the removal not dropped the old
    // entry, the lookup below would still answer old.txt.
    ASSERT_EQ(dos_remove("C:\\TRIBBS\\OLD.TXT"), 0);
    tmp.write("tribbs/OLD.TXT", "again");
    EXPECT_EQ(host("C:\\TRIBBS\\OLD.TXT"), tmp / "tribbs/OLD.TXT") << "its own removal forgets";

    tmp.write("one/X", "1");
    tmp.write("two/X", "2");
    ASSERT_EQ(dos_chdir("C:\\ONE"), 0);
    EXPECT_EQ(host("X"), tmp / "one/X");
    // The same relative name must now lead to another folder; an answer kept from before the
    // change would still be one/X.
    ASSERT_EQ(dos_chdir("C:\\TWO"), 0);
    EXPECT_EQ(host("X"), tmp / "two/X") << "a relative name after a change of directory";

    // quarv who and the set-up check never wait: what they ask is asked anew.
    tmp.write("tribbs/who.txt", "w");
    // Built from the folder's host path plus a spelling that is not on disk, so hostEntry has to
    // correct the case itself. No wait lies between the two lookups, which shows that this route
    // keeps nothing.
    std::string whole = tmp / "tribbs/WHO.TXT";
    EXPECT_EQ(pc::hostEntry(whole), tmp / "tribbs/who.txt");
    fs::rename(tmp / "tribbs/who.txt", tmp / "tribbs/WHO.TXT");
    EXPECT_EQ(pc::hostEntry(whole), tmp / "tribbs/WHO.TXT")
        << "a host path given whole is looked up each time";
}

TEST_F(DosFile, NewFileIsCreatedUnderTheNameAsWritten)
{
    tmp.write("tribbs/readme", "");
    FILE* f = dos_fopen("C:\\TRIBBS\\CALLERS.LOG", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("hi\n", f);
    std::fclose(f);
    // The single line feed written in mode "w" reaches the disk as CR LF, because a mode without
    // "b" means text.
    EXPECT_EQ(tmp.read("tribbs/CALLERS.LOG"), "hi\r\n");
    // Written again under another case, the same file is found.
    f = dos_fopen("c:\\tribbs\\callers.log", "a");
    ASSERT_NE(f, nullptr);
    std::fputs("ho\n", f);
    std::fclose(f);
    EXPECT_EQ(tmp.read("tribbs/CALLERS.LOG"), "hi\r\nho\r\n");
}

TEST_F(DosFile, CurrentDirectoryIsPerDriveAndAnsweredInDosForm)
{
    testsupport::TempDir other;
    start(other.path());
    tmp.write("TriBBS/Node1/x", "");
    other.write("files/a.zip", "z");
    char cwd[80];
    ASSERT_EQ(dos_getdisk(), 2) << "the test's directory lies under no drive";
    EXPECT_STREQ(dos_getcwd(cwd, sizeof cwd), "C:\\");
    ASSERT_EQ(dos_chdir("\\tribbs\\node1"), 0);
    // The answer uses the spelling found on the host, not the lower case given to dos_chdir.
    EXPECT_STREQ(dos_getcwd(cwd, sizeof cwd), "C:\\TriBBS\\Node1");
    EXPECT_EQ(host("x"), tmp / "TriBBS/Node1/x");
    EXPECT_EQ(host("..\\..\\y"), tmp / "y");
    // The current directory is two levels deep, so two ".." reach the root and the third would
    // leave the drive.
    EXPECT_EQ(host("..\\..\\..\\y"), "<refused>");
    // Changing D:'s directory leaves the current drive where it is.
    ASSERT_EQ(dos_chdir("D:\\FILES"), 0);
    EXPECT_STREQ(dos_getcwd(cwd, sizeof cwd), "C:\\TriBBS\\Node1");
    // A drive letter without a backslash is relative to that drive's own current directory, here
    // D:\files, even while C: is the current drive.
    EXPECT_EQ(host("D:A.ZIP"), other / "files/a.zip");
    dos_setdisk(3);
    EXPECT_STREQ(dos_getcwd(cwd, sizeof cwd), "D:\\files");
    EXPECT_EQ(host("a.zip"), other / "files/a.zip");
    EXPECT_EQ(host("C:x"), tmp / "TriBBS/Node1/x");
    dos_setdisk(7); // no H: drive
    EXPECT_EQ(dos_getdisk(), 3);
    // "D:\files" needs nine bytes with its terminator, so a buffer of five gives null instead of a
    // cut-off path.
    EXPECT_EQ(dos_getcwd(cwd, 5), nullptr);
    // The name exists but is a file, so it cannot become the current directory; the next line
    // tries a name that does not exist at all.
    EXPECT_NE(dos_chdir("\\FILES\\A.ZIP"), 0);
    EXPECT_NE(dos_chdir("\\NOWHERE"), 0);
}

TEST_F(DosFile, StartsInTheDriveAndDirectoryOfTheWorkingDirectory)
{
    tmp.write("bbs/node2/x", "");
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The host's working directory has to change before pcInit, because that is where the starting
    // drive and directory are taken from.
    ASSERT_EQ(chdir((tmp / "bbs/node2").c_str()), 0);
    // D: maps a folder above C:'s: the closer mapping wins.
    pc::Config c = pc::config();
    c.drive[2] = tmp.path();
    c.drive[3] = "/";
    pc::pcInit(c);
    char cwd[200];
    dos_getcwd(cwd, sizeof cwd);
    // Put back before the checks, so that a failed one cannot leave the process, and with it the
    // later tests, inside the temporary folder.
    ASSERT_EQ(chdir(old), 0);
    EXPECT_STREQ(cwd, "C:\\bbs\\node2");
    EXPECT_EQ(host("X"), tmp / "bbs/node2/x");
}

TEST_F(DosFile, HostPathsGetTheirDosNameFromTheClosestMapping)
{
    tmp.write("TriBBS/Node1/x", "");
    // D: now maps a folder inside C:'s, so everything below TriBBS has two possible DOS names and
    // the deeper mapping must be chosen.
    start(tmp / "TriBBS");
    std::string dos;
    ASSERT_TRUE(dos_dospath((tmp / "TriBBS/Node1").c_str(), dos));
    EXPECT_EQ(dos, "D:\\Node1");
    ASSERT_TRUE(dos_dospath(tmp.path().c_str(), dos));
    EXPECT_EQ(dos, "C:\\");
    ASSERT_TRUE(dos_dospath((tmp / "TriBBS/../TriBBS").c_str(), dos));
    EXPECT_EQ(dos, "D:\\");
    // No mapped folder contains /proc, so there is no DOS name to give.
    EXPECT_FALSE(dos_dospath("/proc", dos));
    // A file not made yet maps as its folder does, also below a linked root.
    ASSERT_TRUE(dos_dospath((tmp / "TriBBS/Node1/door32.sys").c_str(), dos));
    EXPECT_EQ(dos, "D:\\Node1\\door32.sys");
    std::filesystem::create_directory_symlink(tmp / "TriBBS", tmp / "link");
    // Neither "new" nor the file exists. The part that does exist is resolved through the link to
    // TriBBS, and the missing rest is added as written.
    ASSERT_TRUE(dos_dospath((tmp / "link/Node1/new/door32.sys").c_str(), dos));
    EXPECT_EQ(dos, "D:\\Node1\\new\\door32.sys");
}

TEST_F(DosFile, ARelativeHostPathMapsFromTheWorkingDirectory)
{
    tmp.write("bbs/node3/x", "");
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((tmp / "bbs").c_str()), 0);
    pc::Config c = pc::config();
    // C: stays mapped to the temporary folder from the running configuration, while D: covers the
    // whole host. Both contain the file, so the expected C: names also check that the closer
    // mapping wins.
    c.drive[3] = "/";
    pc::pcInit(c);
    std::string dos, missing;
    // The results are only stored here and checked after the working directory is back, since a
    // failing assertion would leave the test before restoring it.
    bool mapped = dos_dospath("node3/door32.sys", dos);
    bool mappedMissing = dos_dospath("door32.sys", missing);
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(dos, "C:\\bbs\\node3\\door32.sys");
    ASSERT_TRUE(mappedMissing);
    EXPECT_EQ(missing, "C:\\bbs\\door32.sys");
}

TEST_F(DosFile, TextModeTurnsCrLfIntoLfAndBack)
{
    // The literal is split after \x1a because a hex escape takes every hex digit that follows, and
    // the "a" of "after" is one.
    tmp.write("t.txt", "one\r\ntwo\rthree\r\n\r\nend\x1a"
                       "after");
    FILE* f = dos_fopen("T.TXT", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "one\ntwo\rthree\n\nend") << "a lone CR stays, Ctrl-Z ends the text";
    std::fclose(f);
    f = dos_fopen("T.TXT", "rb");
    EXPECT_EQ(readAll(f), "one\r\ntwo\rthree\r\n\r\nend\x1a"
                          "after");
    std::fclose(f);

    f = dos_fopen("W.TXT", "wt");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%s %d\n%s\n", "line", 1, "two");
    std::fclose(f);
    EXPECT_EQ(tmp.read("W.TXT"), "line 1\r\ntwo\r\n");
    f = dos_fopen("W.TXT", "r");
    char word[20];
    int n = 0;
    // Reading the number stops before the line feed, so the first fgets below returns only "\n"
    // and the second returns the next line.
    ASSERT_EQ(std::fscanf(f, "%19s %d", word, &n), 2);
    EXPECT_STREQ(word, "line");
    EXPECT_EQ(n, 1);
    char line[20];
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "\n");
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "two\n");
    EXPECT_EQ(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);

    f = dos_fopen("B.BIN", "wb");
    std::fputs("a\nb\r\n", f);
    std::fclose(f);
    EXPECT_EQ(tmp.read("B.BIN"), "a\nb\r\n");
}

TEST_F(DosFile, TextLineEndsSurviveBlockBoundaries)
{
    // Every CR LF pair straddles a read block somewhere.
    std::string disk, want;
    // Line lengths repeat every seven lines: 21 letters and 14 line-end bytes, 35 bytes on disk.
    // As 35 is odd, the pairs keep shifting against a block whose size is a power of two, and some
    // are split between CR and LF.
    for (int i = 0; i < 5000; i++) {
        std::string l(size_t(i % 7), 'a' + i % 26);
        disk += l + "\r\n";
        want += l + "\n";
    }
    tmp.write("big.txt", disk);
    FILE* f = dos_fopen("BIG.TXT", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), want);
    std::fclose(f);
}

TEST_F(DosFile, TextPositionsCountLineEndsOnceAndRoundTrip)
{
    tmp.write("p.txt", "ab\r\ncd\r\nef");
    FILE* f = dos_fopen("P.TXT", "r");
    ASSERT_NE(f, nullptr);
    char line[10];
    std::fgets(line, sizeof line, f);
    long at = std::ftell(f);
    // "ab" and its line end take four bytes on disk, but the position counts the pair as one,
    // giving 3. The whole text is 8 by the same count, against 10 bytes on disk.
    EXPECT_EQ(at, 3);
    EXPECT_EQ(std::fgetc(f), 'c');
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), 8);
    ASSERT_EQ(std::fseek(f, at, SEEK_SET), 0);
    std::fgets(line, sizeof line, f);
    EXPECT_STREQ(line, "cd\n");
    // Counted back from the text length: 8 - 2 = 6, which is the "e" of the last line.
    ASSERT_EQ(std::fseek(f, -2, SEEK_END), 0);
    EXPECT_EQ(std::fgetc(f), 'e');
    std::fclose(f);

    // Writing in the middle of a text file lands where the position says.
    f = dos_fopen("P.TXT", "r+");
    // Position 6 lies after two line ends, so the write must land at disk byte 8. Taken as a raw
    // offset, 6 would overwrite the CR after "cd".
    ASSERT_EQ(std::fseek(f, 6, SEEK_SET), 0);
    std::fputc('E', f);
    std::fclose(f);
    EXPECT_EQ(tmp.read("p.txt"), "ab\r\ncd\r\nEf");

    // An appending stream tells its position at the end.
    f = dos_fopen("P.TXT", "a");
    std::fputs("\n", f);
    std::fflush(f);
    // The line feed was written as two bytes but adds one to the position: 8 + 1 = 9.
    EXPECT_EQ(std::ftell(f), 9);
    std::fclose(f);
}

TEST_F(DosFile, TextAppendDropsAFinalCtrlZ)
{
    // Left in place, the Ctrl-Z would end the text for a later reader and hide whatever was
    // appended after it. A binary append, checked further down, must keep the byte because there
    // it is plain data.
    tmp.write("log.txt", "old\r\n\x1a");
    FILE* f = dos_fopen("LOG.TXT", "a");
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    std::fclose(f);
    EXPECT_EQ(tmp.read("log.txt"), "old\r\nnew\r\n");
    tmp.write("log.bin", "old\x1a");
    f = dos_fopen("LOG.BIN", "ab");
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(tmp.read("log.bin"), "old\x1ax");
}

TEST_F(DosFile, OpenModesAndTheirFailures)
{
    errno = 0;
    EXPECT_EQ(dos_fsopen("MISSING.DAT", "r+b", SH_DENYNO), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // An unknown mode is refused as such (EINVAL), whether the first letter is wrong or, as in
    // "rz", a later one.
    EXPECT_EQ(dos_fopen("X", "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dos_fopen("X", "rz"), nullptr);

    tmp.write("ro.dat", "data");
    // The host does not enforce these permission bits for the superuser, so the refusals below
    // hold under such an account only if the DOS layer looks at the bits itself.
    ASSERT_EQ(chmod((tmp / "ro.dat").c_str(), 0444), 0);
    errno = 0;
    EXPECT_EQ(dos_fsopen("RO.DAT", "r+b", SH_DENYNO), nullptr) << "read-only, also for the superuser";
    EXPECT_EQ(errno, EACCES);
    // The DOS error tells a lasting refusal from a sharing conflict, although errno is EACCES in
    // both cases. Code that retries on DOSERR_SHARE must not do so here.
    EXPECT_EQ(dos_doserrno(), DOSERR_ACCESS) << "no conflict that could pass";
    EXPECT_EQ(dos_fopen("RO.DAT", "a"), nullptr);
    EXPECT_EQ(dos_doserrno(), DOSERR_ACCESS);
    // Mode 2 asks for write access and mode 0 only whether the file exists.
    EXPECT_EQ(dos_access("RO.DAT", 2), -1);
    EXPECT_EQ(dos_access("RO.DAT", 0), 0);
    // On the host, removing a file depends on its folder's permissions, so this refusal is DOS
    // behaviour that the layer has to add.
    EXPECT_EQ(dos_remove("RO.DAT"), -1);
    FILE* f = dos_fsopen("RO.DAT", "rb", SH_DENYNO);
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    tmp.write("w.dat", "old contents");
    f = dos_fopen("W.DAT", "w+b");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    // C requires a repositioning or a flush between writing and reading on one stream.
    std::rewind(f);
    EXPECT_EQ(readAll(f), "new");
    std::fclose(f);
    EXPECT_EQ(dos_remove("W.DAT"), 0);
    EXPECT_EQ(dos_access("W.DAT", 0), -1);
}

TEST_F(DosFile, SharingModesExcludeConflictingOpens)
{
    tmp.write("s.dat", "0123456789");
    // Each row keeps the first open while the second is tried. A conflict works both ways: after a
    // plain "r+b" open, "rb" with SH_DENYWR is refused because it would deny writing that the
    // first already has, while the same request after a plain "rb" open is allowed.
    struct Case {
        const char* firstMode;
        int firstShare;
        const char* secondMode;
        int secondShare;
        bool allowed;
    } cases[] = {
        {"r+b", SH_DENYNO, "r+b", SH_DENYNO, true}, {"r+b", SH_COMPAT, "r+b", SH_DENYNO, true},
        {"rb", SH_DENYWR, "rb", SH_DENYNO, true},   {"rb", SH_DENYWR, "r+b", SH_DENYNO, false},
        {"r+b", SH_DENYNO, "rb", SH_DENYWR, false}, {"rb", SH_DENYNO, "rb", SH_DENYWR, true},
        {"rb", SH_DENYRW, "rb", SH_DENYNO, false},  {"r+b", SH_DENYRD, "ab", SH_DENYNO, true},
        {"r+b", SH_DENYRD, "rb", SH_DENYNO, false}, {"rb", SH_DENYNO, "wb", SH_DENYRD, false},
    };
    for (const auto& c : cases) {
        FILE* a = dos_fsopen("S.DAT", c.firstMode, c.firstShare);
        ASSERT_NE(a, nullptr);
        errno = 0;
        FILE* b = dos_fsopen("S.DAT", c.secondMode, c.secondShare);
        EXPECT_EQ(b != nullptr, c.allowed)
            << c.firstMode << "/" << c.firstShare << " then " << c.secondMode << "/" << c.secondShare;
        if (b) {
            std::fclose(b);
        } else {
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(dos_doserrno(), DOSERR_SHARE);
        }
        std::fclose(a);
    }
    EXPECT_EQ(tmp.read("s.dat"), "0123456789") << "a refused \"w\" open truncates nothing";
    FILE* a = dos_fsopen("S.DAT", "rb", SH_DENYRW);
    std::fclose(a);
    // Were the deny-all mode of the closed stream still in force, this open would be refused.
    FILE* b = dos_fsopen("S.DAT", "r+b", SH_DENYNO);
    EXPECT_NE(b, nullptr) << "closing gives the file back";
    std::fclose(b);
}

using testsupport::Holder;

TEST_F(DosFile, SharingModesAndLocksHoldBetweenProcesses)
{
    tmp.write("s.dat", std::string(100, 's'));
    {
        // The stream is deliberately left open, because the sharing mode lasts only as long as the
        // open. The returned value tells the test whether the hold was obtained.
        Holder other([] { return dos_fsopen("S.DAT", "rb", SH_DENYWR) != nullptr; });
        ASSERT_TRUE(other.ready());
        errno = 0;
        EXPECT_EQ(dos_fsopen("S.DAT", "r+b", SH_DENYNO), nullptr);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(dos_doserrno(), DOSERR_SHARE);
        FILE* r = dos_fsopen("S.DAT", "rb", SH_DENYNO);
        EXPECT_NE(r, nullptr);
        std::fclose(r);
        other.release();
        FILE* w = dos_fsopen("S.DAT", "r+b", SH_DENYNO);
        EXPECT_NE(w, nullptr);
        std::fclose(w);
    }
    FILE* f = dos_fsopen("S.DAT", "r+b", SH_DENYNO);
    ASSERT_NE(f, nullptr);
    int h = dos_fileno(f);
    {
        Holder other([] {
            FILE* g = dos_fsopen("S.DAT", "r+b", SH_DENYNO);
            // Locks bytes 10 to 29. The calls below probe the edges: byte 29 is taken, while 0 to
            // 9 and 30 to 34 touch the region without overlapping it.
            return g && dos_lock(dos_fileno(g), 10, 20) == 0;
        });
        ASSERT_TRUE(other.ready());
        errno = 0;
        EXPECT_EQ(dos_lock(h, 29, 1), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(dos_doserrno(), DOSERR_LOCK);
        EXPECT_EQ(dos_lock(h, 0, 10), 0) << "the bytes before are free";
        EXPECT_EQ(dos_lock(h, 30, 5), 0) << "and the bytes after";
        other.release();
        EXPECT_EQ(dos_lock(h, 10, 20), 0);
    }
    std::fclose(f);
}

TEST_F(DosFile, LocksExcludeTwoOpensOfOneProcess)
{
    tmp.write("l.dat", std::string(512, 0));
    FILE* a = dos_fsopen("L.DAT", "r+b", SH_DENYNO);
    FILE* b = dos_fsopen("L.DAT", "r+b", SH_DENYNO);
    ASSERT_TRUE(a && b);
    int ha = dos_fileno(a), hb = dos_fileno(b);
    EXPECT_NE(ha, hb);
    ASSERT_EQ(dos_lock(ha, 0, 256), 0);
    // Covers bytes 255 and 256. The first belongs to ha's region 0 to 255, so one shared byte
    // refuses the whole request, and the next line can then take 256 to 511 in full.
    EXPECT_EQ(dos_lock(hb, 255, 2), -1);
    EXPECT_EQ(dos_lock(hb, 256, 256), 0);
    EXPECT_EQ(dos_unlock(ha, 0, 256), 0);
    EXPECT_EQ(dos_lock(hb, 0, 256), 0);
    // hb holds bytes 0 to 255 at this moment, so success here shows that a length of zero neither
    // conflicts nor, as in POSIX locking, stretches to the end of the file.
    EXPECT_EQ(dos_lock(ha, 0, 0), 0) << "an empty region locks nothing";
    EXPECT_EQ(dos_lock(ha, -1, 5), -1);
    EXPECT_EQ(dos_filelength(ha), 512);
    std::fclose(b);
    // Until b was closed, hb held both halves of the file, 0 to 255 and 256 to 511.
    EXPECT_EQ(dos_lock(ha, 0, 512), 0) << "closing drops the other open's locks";

    // Readers share: a handle open for reading takes a shared lock.
    FILE* r1 = dos_fsopen("L.DAT", "rb", SH_DENYNO);
    FILE* r2 = dos_fsopen("L.DAT", "rb", SH_DENYNO);
    // Offset 600 lies past the 512 bytes of the file; a region need not hold any data to be
    // locked.
    EXPECT_EQ(dos_lock(dos_fileno(r1), 600, 10), 0);
    EXPECT_EQ(dos_lock(dos_fileno(r2), 600, 10), 0);
    EXPECT_EQ(dos_lock(ha, 605, 1), -1) << "a writer waits for the readers";
    EXPECT_EQ(dos_fileno(stdout), 1);
    // Counts a, r1 and r2. b was closed earlier, and stdout, although it has a handle, is not
    // among the streams closed.
    EXPECT_EQ(dos_fcloseall(), 3);
}

// Another program's lock to the end of the file (lockf, a whole-file POSIX
// or OFD lock, shared or not) covers the sharing marks far past the data:
// the open meets a sharing conflict that passes when it lets go, not a
// failure of the system.
TEST_F(DosFile, AWholeFileLockOfAnotherProgramIsASharingConflict)
{
    tmp.write("w.dat", std::string(300, 'w'));
    std::string path = tmp / "w.dat";
    // A type of 0 selects lockf, and cmd is then unused; the other rows go through fcntl with the
    // given command.
    const struct {
        const char* what;
        int cmd;
        short type; // for fcntl; 0: lockf
    } locks[] = {
        {"lockf(F_LOCK, 0)", 0, 0},
        {"a POSIX write lock to the end", F_SETLK, F_WRLCK},
        {"an OFD write lock to the end", F_OFD_SETLK, F_WRLCK},
        {"an OFD read lock to the end", F_OFD_SETLK, F_RDLCK},
    };
    for (const auto& l : locks) {
        SCOPED_TRACE(l.what);
        Holder other([&] {
            // Opened with the host's own call, not through the DOS layer, so that this process
            // holds nothing but the plain lock. The descriptor stays open on purpose, since
            // closing it would drop the lock.
            int fd = ::open(path.c_str(), O_RDWR);
            if (fd < 0)
                return false;
            if (!l.type)
                return ::lockf(fd, F_LOCK, 0) == 0;
            // The empty braces zero all fields, including l_pid, which must be 0 for the OFD
            // commands.
            struct flock fl {
            };
            fl.l_type = l.type;
            fl.l_whence = SEEK_SET; // l_start 0, l_len 0: to the end, however far
            return ::fcntl(fd, l.cmd, &fl) == 0;
        });
        ASSERT_TRUE(other.ready());
        // The same outcome is expected for every row, so even a shared read lock held by the other
        // program turns away an "rb" open.
        for (const char* mode : {"r+b", "rb", "ab"}) {
            errno = 0;
            EXPECT_EQ(dos_fsopen("W.DAT", mode, SH_DENYNO), nullptr) << mode;
            EXPECT_EQ(errno, EACCES) << mode;
            EXPECT_EQ(dos_doserrno(), DOSERR_SHARE) << mode;
        }
        other.release();
        FILE* f = dos_fsopen("W.DAT", "r+b", SH_DENYNO);
        EXPECT_NE(f, nullptr) << "had once the other program let go";
        if (f)
            std::fclose(f);
    }
    EXPECT_EQ(tmp.read("w.dat"), std::string(300, 'w'));
}

// A file that is not there is made without following a symbolic link in
// its place: a link to nothing is refused (and nothing made where it
// points), while an existing file is opened through its links as ever.
TEST_F(DosFile, CreatingFollowsNoLinkPlantedInTheNewFilesPlace)
{
    tmp.write("real.dat", "real");
    ASSERT_EQ(::symlink((tmp / "real.dat").c_str(), (tmp / "tofile.dat").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "made.dat").c_str(), (tmp / "tonothing.dat").c_str()), 0);
    // These are the modes that would create a missing file. The link's target does not exist, so
    // each of them has to decide whether to make it.
    for (const char* mode : {"w", "wb", "w+b", "a", "ab", "a+"}) {
        SCOPED_TRACE(mode);
        errno = 0;
        EXPECT_EQ(dos_fopen("TONOTHING.DAT", mode), nullptr);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_FALSE(std::filesystem::exists(tmp / "made.dat")) << "nothing made through the link";
        EXPECT_EQ(dos_filekind("TONOTHING.DAT"), "a symbolic link to nothing");
    }
    FILE* f = dos_fopen("TOFILE.DAT", "ab");
    ASSERT_NE(f, nullptr) << "an existing file through the sysop's link";
    std::fputs("+", f);
    std::fclose(f);
    EXPECT_EQ(tmp.read("real.dat"), "real+");
    f = dos_fopen("NEW.DAT", "a");
    ASSERT_NE(f, nullptr) << "a file that is not there is made";
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "NEW.DAT"));
}

// The program's own file in a shared folder (a download list): never
// reached through a link or a second name, and once claimed it is written
// through the claim alone, whatever is put at its name later; removing it
// at the end removes only that file, by name or at a signal.
TEST_F(DosFile, AnOwnFileIsWrittenThroughItsClaimAlone)
{
    tmp.write("target.dat", std::string(256, 't'));
    const std::string target(256, 't');
    ASSERT_EQ(::symlink((tmp / "target.dat").c_str(), (tmp / "link.tmp").c_str()), 0);
    // Gives target.dat a second name. Nothing about hard.tmp itself looks like a link, so it has
    // to be recognised in another way, and its error is EMLINK, not ELOOP.
    ASSERT_EQ(::link((tmp / "target.dat").c_str(), (tmp / "hard.tmp").c_str()), 0);
    const struct {
        const char* name;
        int error;
    } refused[] = {{"LINK.TMP", ELOOP}, {"HARD.TMP", EMLINK}};
    for (const auto& r : refused) {
        errno = 0;
        EXPECT_EQ(dos_fopenown(r.name, "ab", SH_DENYNO), nullptr) << r.name;
        EXPECT_EQ(errno, r.error) << r.name;
    }
    EXPECT_EQ(tmp.read("target.dat"), target);

    FILE* claim = dos_fopenown("OWN.TMP", "ab", SH_DENYNO);
    ASSERT_NE(claim, nullptr);
    // Locks one byte at offset 4294967280, far beyond anything the list will hold, so it marks the
    // file as claimed without getting in the way of writing its contents.
    ASSERT_EQ(dos_lock(dos_fileno(claim), 0xFFFFFFF0L, 1), 0);
    EXPECT_TRUE(dos_samefile("OWN.TMP", claim));
    // Gives a second stream on the claimed file, emptied and in text mode. The claim stays open
    // beside it and can be reopened again later.
    FILE* list = dos_reopen(claim, "w");
    ASSERT_NE(list, nullptr);
    std::fputs("C:\\A.BIN\n", list);
    EXPECT_EQ(std::fclose(list), 0);
    EXPECT_EQ(tmp.read("OWN.TMP"), "C:\\A.BIN\r\n") << "text mode, emptied and written";
    Holder other([] {
        FILE* f = dos_fsopen("OWN.TMP", "ab", SH_DENYNO);
        // Ready here means that the open succeeded and the lock was refused. Ordinary POSIX locks
        // would fail this, as a process loses them when it closes any descriptor of the file.
        return f && dos_lock(dos_fileno(f), 0xFFFFFFF0L, 1) != 0;
    });
    EXPECT_TRUE(other.ready()) << "closing the list left the claim's lock";
    other.release();

    // Swapped for a link to the target after the claim.
    ASSERT_EQ(std::remove((tmp / "OWN.TMP").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "target.dat").c_str(), (tmp / "OWN.TMP").c_str()), 0);
    EXPECT_FALSE(dos_samefile("OWN.TMP", claim));
    list = dos_reopen(claim, "w");
    ASSERT_NE(list, nullptr);
    std::fputs("C:\\B.BIN\n", list);
    std::fclose(list);
    EXPECT_EQ(tmp.read("target.dat"), target) << "nothing written through the link";
    // Registering succeeds even though the name now leads elsewhere; whether it still belongs to
    // the claim is decided at the moment of removal, which the next line triggers directly without
    // a signal.
    ASSERT_TRUE(dos_remove_at_signal("OWN.TMP", claim));
    pc::dosfileRemoveAtSignal();
    EXPECT_EQ(dos_removeown("OWN.TMP", claim), -1);
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "OWN.TMP")) << "not the program's to remove";
    EXPECT_EQ(tmp.read("target.dat"), target);

    // Another file put at its name is left as well; the claimed one goes.
    ASSERT_EQ(std::remove((tmp / "OWN.TMP").c_str()), 0);
    tmp.write("OWN.TMP", "another's");
    // An ordinary file this time, so it is not enough to refuse links: the file at the name must
    // be the very one that was claimed.
    EXPECT_EQ(dos_removeown("OWN.TMP", claim), -1);
    EXPECT_EQ(tmp.read("OWN.TMP"), "another's");
    std::fclose(claim);
    claim = dos_fopenown("MINE.TMP", "ab", SH_DENYNO);
    ASSERT_NE(claim, nullptr);
    ASSERT_TRUE(dos_remove_at_signal("MINE.TMP", claim));
    // The counterpart of the call above: the name still leads to the claimed file, so it is
    // removed, even while the claim is open.
    pc::dosfileRemoveAtSignal();
    EXPECT_FALSE(std::filesystem::exists(tmp / "MINE.TMP")) << "its own file goes at a signal";
    std::fclose(claim);
}

} // namespace
