/*
 * Checks the library's 256-byte records down to the single byte, then its start-up and the
 * download count that several nodes share. The layout tests work on the structs alone; the others
 * go through the library's global records and the files of a temporary tree that the fixture maps
 * as drive C: before each test. Failures that end the program run in a child process, whose exit
 * code and error text are compared. Lock conflicts come from real other processes, while waits are
 * measured on the machine clock.
 */
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/bbsdata/host_fixture.h"

namespace
{

using hosttest::AtMachineTime;
using hosttest::bytes;
using hosttest::HostTree;
using hosttest::Locker;
using testsupport::runChild;

// Each byte value occurs once, from 255 down to 0, so a byte that is lost, moved or swapped shows
// in a comparison: offset 46 holds 209, for example.
std::string distinct256()
{
    std::string s;
    for (int i = 0; i < 256; i++)
        s += char(255 - i);
    return s;
}

// ---- Layouts: each field written through the struct lands at its offset.

template <class R> struct FieldCase {
    const char* name;
    size_t offset, size;
    // A plain function pointer is enough, as the lambdas in the macros below capture nothing.
    void (*set)(R&);
    uint32_t value; // numbers: the value stored, little-endian on disk
    // Set for character arrays, where each byte is expected to be 0x5A and value is not looked at.
    bool text;
};
// The two bytes of 0x7A5B differ, so a wrong byte order shows, and the top bit is clear, so the
// value fits signed and unsigned fields alike. On disk it is 5B 7A.
#define N16(R, F, off)                                                                                       \
    FieldCase<R>                                                                                             \
    {                                                                                                        \
#F, off, 2, [](R & r) { r.F = decltype(r.F)(0x7A5B); }, 0x7A5B, false                                \
    }
#define N32(R, F, off)                                                                                       \
    FieldCase<R>                                                                                             \
    {                                                                                                        \
#F, off, 4, [](R & r) { r.F = decltype(r.F)(0x7A5B3C4D); }, 0x7A5B3C4D, false                        \
    }
// The static_assert stops the build when the length given here differs from the array's, before
// any test can run.
#define ARR(R, F, off, n)                                                                                    \
    FieldCase<R>                                                                                             \
    {                                                                                                        \
#F, off, n,                                                                                  \
                 [](R& r) {                                                                                   \
                     static_assert(sizeof(R::F) == n);                                                        \
                     std::memset(r.F, 0x5A, sizeof r.F);                                                      \
                 },                                                                                           \
                 0, true               \
    }

// Sets one field at a time in a zeroed record and compares the whole record, so a field that lies
// elsewhere or spills into its neighbour fails too, not just one with a wrong value.
template <class R, size_t N> void checkFields(const FieldCase<R> (&cases)[N])
{
    size_t covered = 0;
    for (const auto& c : cases) {
        R r;
        std::memset(&r, 0, sizeof r);
        c.set(r);
        const auto* b = reinterpret_cast<const uint8_t*>(&r);
        for (size_t i = 0; i < sizeof r; i++) {
            uint8_t want = 0;
            // A 32-bit field at offset 14 must give 4D 3C 5B 7A in bytes 14 to 17, lowest byte
            // first, and zero everywhere else.
            if (i >= c.offset && i < c.offset + c.size)
                want = c.text ? 0x5A : uint8_t(c.value >> (8 * (i - c.offset)));
            ASSERT_EQ(b[i], want) << c.name << " byte " << i;
        }
        covered += c.size;
    }
    // The sizes reach the record's size only when the table leaves no field out: for SYSDAT2DATA,
    // 81 + 175 = 256.
    EXPECT_EQ(covered, sizeof(R)) << "every byte belongs to a field";
}

TEST(Layout, Sysdat1FieldsAtTheirOffsets)
{
    using R = SYSDAT1DATA;
    // Text fields of odd length put numbers at odd offsets (91 + 4 = 95 for TotalNodes), so the
    // struct must stay without padding. A new field has to be taken out of the reserved area, or
    // the record outgrows its 256 bytes.
    const FieldCase<R> cases[] = {
        ARR(R, BoardName, 0, 41),
        ARR(R, SysopName, 41, 41),
        ARR(R, BoardStartDate, 82, 9),
        ARR(R, DefaultArchiveExtension, 91, 4),
        N16(R, TotalNodes, 95),
        N16(R, CallsToday, 97),
        N16(R, MessagesToday, 99),
        N16(R, UploadsToday, 101),
        N16(R, DownloadsToday, 103),
        N16(R, DefaultDailyTimeLimit, 105),
        N16(R, DefaultDailyLogons, 107),
        N16(R, DefaultTimePerLogon, 109),
        N16(R, MinimumSysopSecurityLevel, 111),
        N16(R, NewUserSecurityLevel, 113),
        N16(R, NewUserTimeTimeLimit, 115),
        N16(R, UploadTimeCompensationRatio, 117),
        N16(R, MaximumKeyboardIdleTime, 119),
        N32(R, TotalCalls, 121),
        N16(R, PhoneNumberFlag, 125),
        N16(R, TestUploadsFlag, 127),
        N16(R, AutoANSIDetectFlag, 129),
        N16(R, CheckForWaitingMessagesFlag, 131),
        ARR(R, SystemPassword, 133, 16),
        N16(R, ULDLRatioTypeFlag, 149),
        N16(R, PhoneOnHookDuringMaintenanceFlag, 151),
        N16(R, NoOneWordNamesFlag, 153),
        N16(R, NoBulletinMenuAtLogonFlag, 155),
        N16(R, AllowAliasesFlag, 157),
        N16(R, ClearScreenBeforeMenusFlag, 159),
        N16(R, ExactFileNameMatchingForDupesFla, 161),
        N16(R, DisableNewUserBirthdayPrompt, 163),
        N16(R, DetailedCallerLogFlag, 165),
        N16(R, MajorVersionNumber, 167),
        N16(R, MinorVersionNumber, 169),
        N16(R, EnableRIPScripEmulationFlag, 171),
        N16(R, MinimumFileAttachmentSecurityLev, 173),
        N16(R, MinimumAtVariableSecurityLevel, 175),
        N16(R, FastLogonSecurityLevel, 177),
        N16(R, UseAliasOrRealNamesFlag, 179),
        N16(R, ClearUploadsAndDownloadsFlag, 181),
        N16(R, ClearPrivateMessageAreasFlag, 183),
        N16(R, ClearPrivateFileAreasFlag, 185),
        ARR(R, ReservedDataArea, 187, 69),
    };
    checkFields(cases);
}

TEST(Layout, Sysdat2AndDoorsTmpFieldsAtTheirOffsets)
{
    const FieldCase<SYSDAT2DATA> sysdat2[] = {
        ARR(SYSDAT2DATA, Node1sMainDirectory, 0, 81),
        ARR(SYSDAT2DATA, ReservedDataArea, 81, 175),
    };
    checkFields(sysdat2);
    using R = DOORSTMPDATA;
    const FieldCase<R> doors[] = {
        N16(R, BaudRate, 0),
        N16(R, ErrorCorrectingConnection, 2),
        N16(R, UserRecordNumber, 4),
        N16(R, TimeLeftAtLogon, 6),
        N16(R, ANSIFlag, 8),
        N16(R, CurrentFileArea, 10),
        N16(R, CurrentMessageConference, 12),
        N32(R, TimeWhenUserLoggedOn, 14),
        N16(R, FrontEnd, 18),
        N16(R, FrontEndBaudRate, 20),
        N16(R, FrontEndHangUpFlag, 22),
        N16(R, UserWindowFlag, 24),
        N16(R, FrontEndTime, 26),
        N16(R, WhereTheDoorWasCalledFrom, 28),
        N16(R, ChatRequested, 30),
        N16(R, EventPendingFlag, 32),
        N16(R, GoodbyeFromDoorFlag, 34),
        N16(R, ForceBoardDownAfterCallFlag, 36),
        N16(R, LanguageNumber, 38),
        N16(R, RIPScripFlag, 40),
        N16(R, NumberOfFilesFlagged, 42),
        N16(R, DOORSYSFlag, 44),
        N16(R, TimeInDOORSYS, 46),
        ARR(R, ReservedDataArea, 48, 208),
    };
    checkFields(doors);
    // Signedness as the host writes it: 38400 baud is an unsigned 16-bit rate.
    DOORSTMPDATA d;
    std::memset(&d, 0, sizeof d);
    d.BaudRate = 38400;
    // A signed field would give 38400 - 65536 = -27136. The unary plus passes a promoted copy,
    // because EXPECT_EQ takes references and a field of a packed record cannot be relied on to be
    // aligned for one.
    EXPECT_EQ(+d.BaudRate, 38400);
}

// ---- The eight record routines.

struct RecordCase {
    const char* file; // below the temporary drive
    // Points at the library's own global, which the read routine fills and the write routine
    // stores; the tests pass no record of their own.
    void* record;
    void (*read)();
    void (*write)();
    const char* name;
};

// The DOORS.TMP routines take a directory, unlike the other six, so these wrappers give them the
// signature that RecordCase wants.
void readDoors()
{
    TBReadDOORSTMP("C:\\TRIBBS\\NWORK");
}
void writeDoors()
{
    TBWriteDOORSTMP("C:\\TRIBBS\\NWORK");
}

// Some host names are in lower case while the library asks for upper-case DOS names, so these
// entries also rely on the drive mapping finding files whatever their case.
const RecordCase kRecords[] = {
    {"tribbs/SYSDAT1.DAT", &SysDat1Data, TBReadSYSDAT1DAT, TBWriteSYSDAT1DAT, "SYSDAT1.DAT"},
    {"tribbs/node1/SYSDAT2.DAT", &SysDat2Data, TBReadSYSDAT2DAT, TBWriteSYSDAT2DAT, "SYSDAT2.DAT"},
    {"tribbs/node1/NODE.DAT", &NodeData, TBReadNODEDAT, TBWriteNODEDAT, "NODE.DAT"},
    {"tribbs/nwork/doors.tmp", &DoorsTmpData, readDoors, writeDoors, "DOORS.TMP"},
};

using Records = HostTree;

TEST_F(Records, RoundTripEveryByteOfEachRecord)
{
    TBCheckForShareExe();
    const std::string original = distinct256();
    for (const auto& c : kRecords) {
        tmp.write(c.file, original);
        c.read();
        EXPECT_EQ(bytes(c.record, 256), original) << c.name;
        // The file is made longer than the record and zeroed, so the write has to replace exactly
        // 256 bytes in place: cutting the file off, or failing to write, would both show in the
        // 300 - 256 = 44 zeros expected behind them.
        tmp.write(c.file, std::string(300, '\0'));
        c.write();
        EXPECT_EQ(tmp.read(c.file), original + std::string(44, '\0'))
            << c.name << ": the first 256 bytes only";
    }
    // What the door changes comes out at the fields' places.
    tmp.write("tribbs/nwork/doors.tmp", original);
    readDoors();
    DoorsTmpData.TimeInDOORSYS = 60;
    DoorsTmpData.GoodbyeFromDoorFlag = 1;
    writeDoors();
    std::string want = original;
    // Both bytes of each number are set, because the fill had left 208 and 220 in the high bytes
    // at offsets 47 and 35.
    want[46] = 60, want[47] = 0, want[34] = 1, want[35] = 0;
    EXPECT_EQ(tmp.read("tribbs/nwork/doors.tmp"), want);
}

TEST_F(Records, MissingShortAndUnwritableFilesEndWithTheirMessages)
{
    for (const auto& c : kRecords) {
        // The default error routine ends the process with code 1, so each call that should fail
        // needs a child of its own.
        auto r = runChild([&] { c.read(); });
        EXPECT_TRUE(r.exited && r.code == 1) << c.name;
        EXPECT_EQ(r.err, std::string("Unable to open: ") + c.name) << "never created";
        r = runChild([&] { c.write(); });
        EXPECT_EQ(r.err, std::string("Unable to open: ") + c.name);
        // Looked at after both the read and the write, as neither may leave an empty file behind.
        EXPECT_EQ(dos_access((std::string("C:\\") + c.file).c_str(), 0), -1) << c.name << " was created";

        // A short record is named with its host path and what it holds.
        tmp.write(c.file, std::string(200, 'x'));
        r = runChild([&] { c.read(); });
        EXPECT_TRUE(r.exited && r.code == 1) << c.name;
        EXPECT_EQ(r.err, std::string("Disk read error: ") + c.name + " (" + (tmp / c.file) +
                             ": 200 bytes, shorter than its record of 256 bytes)");

        // A file that may not grow: the record cannot be stored whole.
        r = runChild([&] {
            TBCheckForShareExe();
            // By default SIGXFSZ would kill the child; ignored, it lets the write come back with
            // EFBIG, which the message must then name.
            std::signal(SIGXFSZ, SIG_IGN);
            // The limit lies inside the record, so the first 100 bytes can still be written and
            // the failure comes partway through. It is set in the child, leaving the test's own
            // files unaffected.
            rlimit small{100, 100};
            setrlimit(RLIMIT_FSIZE, &small);
            c.write();
        });
        EXPECT_TRUE(r.exited && r.code == 1) << c.name;
        // The system's reason, with the host file, as no wait would help.
        EXPECT_EQ(r.err, std::string("Disk write error: ") + c.name + " (" + (tmp / c.file) + ": " +
                             std::strerror(EFBIG) + ")");
        // The name must be free again, or the link below could not be made.
        std::remove((tmp / c.file).c_str());

        // A device in place of the file is not opened at all.
        ASSERT_EQ(symlink("/dev/full", (tmp / c.file).c_str()), 0);
        r = runChild([&] { c.write(); });
        EXPECT_TRUE(r.exited && r.code == 1) << c.name;
        // Searching backwards from position 0 can match only at the start, so this compares the
        // beginning of the message and leaves the reason in the brackets open.
        EXPECT_EQ(r.err.rfind(std::string("Unable to open: ") + c.name + " (", 0), 0u) << r.err;
        std::remove((tmp / c.file).c_str());
    }
}

// Kept outside the tests because noteError is a plain function and has nowhere else to put its
// text.
std::string g_errors;
// Returns to its caller, unlike the default routine, so the record routines run on after an error
// and several messages can be collected. Only the format string is kept; the comparisons below
// need nothing more, as the text arrives there already put together.
void noteError(const char* format, ...)
{
    g_errors += format;
    g_errors += '\n';
}

// A read-only record is no conflict another program will end: the routines
// fail at once, also TBAddDownloadsToday.
TEST_F(Records, ReadOnlyRecordsFailAtOnce)
{
    TBCheckForShareExe();
    TBErrorRoutine = noteError;
    for (const auto& c : kRecords) {
        tmp.write(c.file, std::string(256, 'r'));
        ASSERT_EQ(chmod((tmp / c.file).c_str(), 0444), 0);
        g_errors.clear();
        markTime();
        // The read is expected to fail as well, although mode 0444 allows reading: the two equal
        // messages below mean that the record is opened for writing even then.
        c.read();
        c.write();
        // Not one pause may pass on the machine clock, in contrast to a record locked by another
        // node, which is waited for.
        EXPECT_EQ(elapsedMs(), 0) << c.name;
        // Named with the host path and the reason, as the sysop must mend it.
        std::string once = std::string("Unable to open: ") + c.name + " (" + (tmp / c.file) + ": " +
                           std::strerror(EACCES) + ")\n";
        EXPECT_EQ(g_errors, once + once);
    }
    g_errors.clear();
    markTime();
    TBAddDownloadsToday(1);
    EXPECT_EQ(elapsedMs(), 0);
    // One message, not two: after the failed open there must be no second attempt to read or store
    // the count.
    EXPECT_EQ(g_errors, "Unable to open: SYSDAT1.DAT (" + (tmp / "tribbs/SYSDAT1.DAT") + ": " +
                            std::strerror(EACCES) + ")\n");
}

TEST_F(Records, DirectoriesTooLongForAPathFailToOpen)
{
    tmp.write("tribbs/nwork/doors.tmp", distinct256());
    std::string dir = "C:\\TRIBBS\\NWORK";
    // Each added "\." still names the same directory, where DOORS.TMP does exist, so only the
    // length can make the open fail. From 15 characters the loop goes up in twos to 301.
    while (dir.size() < 300)
        dir += "\\.";
    auto r = runChild([&] { TBReadDOORSTMP(dir.c_str()); });
    EXPECT_TRUE(r.exited && r.code == 1);
    EXPECT_EQ(r.err, "Unable to open: DOORS.TMP");
    // A main directory without its terminator is not read past its 81 bytes.
    std::memset(Node1sMainDirectory, 'A', sizeof Node1sMainDirectory);
    r = runChild([] { TBReadSYSDAT1DAT(); });
    EXPECT_EQ(r.err, "Unable to open: SYSDAT1.DAT");
    r = runChild([] { TBOpenMCONFDAT(); });
    EXPECT_EQ(r.err, "Unable to open: MCONF.DAT");
}

// Ends with 3 instead of the default routine's 1, so the exit code tells which of the two ran. The
// message is printed through "%s", so a percent sign in it would not be taken for a conversion.
void myError(const char* format, ...)
{
    std::fprintf(stderr, "mine: %s", format);
    std::exit(3);
}

TEST_F(Records, ErrorRoutineFormatsAndCanBeReplaced)
{
    auto r = runChild([] { TBDefaultError("%s %d", "Disk read error:", 5); });
    EXPECT_TRUE(r.exited && r.code == 1);
    EXPECT_EQ(r.err, "Disk read error: 5");
    r = runChild([] {
        TBErrorRoutine = myError;
        TBReadSYSDAT1DAT();
    });
    EXPECT_TRUE(r.exited && r.code == 3);
    EXPECT_EQ(r.err, "mine: Unable to open: SYSDAT1.DAT");
}

// ---- Start-up.

class LibraryStartup : public HostTree
{
  public:
    // The base class must go first, as it maps the drive and makes the folders. The record written
    // afterwards is what TBInitialize reads; without it start-up would end with an error.
    void SetUp() override
    {
        HostTree::SetUp();
        SYSDAT1DATA s;
        std::memset(&s, 0, sizeof s);
        textcpy(s.BoardName, "Test BBS");
        sysdat1(s);
    }
    void sysdat1(const SYSDAT1DATA& s) { tmp.write("tribbs/SYSDAT1.DAT", bytes(&s, sizeof s)); }
    // Replaces the whole record, so the board name from SetUp is gone afterwards and the flag is
    // the only field that may be other than zero.
    void aliases(bool on)
    {
        SYSDAT1DATA s;
        std::memset(&s, 0, sizeof s);
        s.AllowAliasesFlag = on ? 1 : 0;
        sysdat1(s);
    }
    // Builds the contents of an index file with the entries in the order given; nothing is sorted
    // here, so a test has to list its keys as they should lie on disk.
    static std::string index(std::initializer_list<std::pair<uint32_t, int16_t>> entries)
    {
        std::string s;
        for (auto [key, rec] : entries) {
            USERSIDXDATA e{key, rec};
            s += bytes(&e, sizeof e);
        }
        return s;
    }
    bool exists(const char* rel) const
    {
        // Asks the host directly rather than through the library's drive. A link whose target is
        // missing counts as absent, since stat follows links.
        struct stat st;
        return ::stat((tmp / rel).c_str(), &st) == 0;
    }
};

TEST_F(LibraryStartup, EmptyMworkIsCreatedAndCountsStayZero)
{
    TBInitialize();
    EXPECT_EQ(IsShare, 1);
    EXPECT_STREQ(SysDat1Data.BoardName, "Test BBS");
    for (const char* f : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SUP"})
        EXPECT_EQ(tmp.read(std::string("tribbs/mwork/") + f), "") << f << " created empty";
    EXPECT_FALSE(exists("tribbs/mwork/USERS.IDX")) << "no users, no index";
    EXPECT_FALSE(exists("tribbs/mwork/ALIAS.IDX"));
    EXPECT_EQ(NumberOfMessageAreas, 0);
    EXPECT_EQ(NumberOfFileAreas, 0);
    EXPECT_EQ(NumberOfUsers, 0);
    EXPECT_EQ(SupplementalLength, 0);
    EXPECT_EQ(UsersSupMessages, nullptr);
    EXPECT_EQ(UsersSupFiles, nullptr);
    EXPECT_EQ(UsersIndex, nullptr);
    EXPECT_EQ(AliasIndex, nullptr);
    EXPECT_NE(UsersFile, nullptr) << "USERS.DAT stays open";
    EXPECT_NE(UsersSupFile, nullptr);
    EXPECT_EQ(MConfFile, nullptr) << "closed after counting";
    EXPECT_EQ(FAreaFile, nullptr);

    TBReleaseAll();
    EXPECT_EQ(UsersFile, nullptr);
    EXPECT_EQ(UsersSupFile, nullptr);
    // The return value is the number of streams it had to close, so 0 shows that TBReleaseAll left
    // none open.
    EXPECT_EQ(dos_fcloseall(), 0) << "every stream was closed";
}

TEST_F(LibraryStartup, CountsAreasAndUsersAndLoadsTheIndexes)
{
    // 3 * 256 + 100 = 868 bytes, which divided by 256 and rounded down gives the 3 areas expected
    // below.
    tmp.write("tribbs/mwork/MCONF.DAT", std::string(3 * 256 + 100, 'm')); // a partial record is dropped
    tmp.write("tribbs/mwork/FAREA.DAT", std::string(5 * 1280, 'f'));
    tmp.write("tribbs/mwork/USERS.DAT", std::string(2 * 256, 'u'));
    // The second key has its top bit set, so it would turn negative if it were read as a signed
    // number.
    tmp.write("tribbs/mwork/USERS.IDX", index({{100, 1}, {0xF0000000u, 2}}));
    tmp.write("tribbs/mwork/ALIAS.IDX", index({{50, 2}, {60, 1}}));
    TBInitialize();
    EXPECT_EQ(NumberOfMessageAreas, 3);
    EXPECT_EQ(NumberOfFileAreas, 5);
    // Three message areas at 10 bytes and five file areas at 2 give 30 + 10 = 40.
    EXPECT_EQ(SupplementalLength, 40);
    EXPECT_EQ(NumberOfUsers, 2);
    ASSERT_NE(UsersIndex, nullptr);
    EXPECT_EQ(+UsersIndex[1].UserKey, 0xF0000000u);
    EXPECT_EQ(+UsersIndex[1].RecordNumber, 2);
    EXPECT_NE(UsersSupMessages, nullptr);
    EXPECT_NE(UsersSupFiles, nullptr);
    EXPECT_EQ(AliasIndex, nullptr) << "aliases are off";

    // The reset also means that the main directory has to be set again before the second start.
    // The files are left as they were, so the flag in SYSDAT1.DAT is all that differs.
    bbsdataReset();
    textcpy(Node1sMainDirectory, "C:\\TRIBBS");
    aliases(true);
    TBInitialize();
    ASSERT_NE(AliasIndex, nullptr);
    EXPECT_EQ(+AliasIndex[0].UserKey, 50u);
}

TEST_F(LibraryStartup, AliasesOffNeverTouchesAliasIdx)
{
    tmp.write("tribbs/mwork/USERS.DAT", std::string(256, 'u'));
    tmp.write("tribbs/mwork/USERS.IDX", index({{7, 1}}));
    // The link leads into a folder that does not exist, so even an open that creates files would
    // fail on it.
    ASSERT_EQ(symlink("/nonexistent/ALIAS.IDX", (tmp / "tribbs/mwork/ALIAS.IDX").c_str()), 0);
    TBInitialize(); // an open of ALIAS.IDX would fail and end the program
    EXPECT_EQ(AliasIndex, nullptr);
    EXPECT_EQ(NumberOfUsers, 1);
}

TEST_F(LibraryStartup, FailuresEndWithTheirMessages)
{
    // Each case damages a good tree in one way and names the full message. The last one reaches
    // the 16-bit limit: at 10 bytes for each message area, 3277 areas need 32770 bytes, just over
    // 32767, where 3276 would need 32760 and still fit.
    struct Case {
        const char* what;
        std::function<void(LibraryStartup&)> prepare;
        std::string message;
        const char* created = nullptr; // made empty before the failure
    } cases[] = {
        {"SYSDAT1.DAT of 200 bytes",
         [](LibraryStartup& t) { t.tmp.write("tribbs/SYSDAT1.DAT", std::string(200, 's')); },
         "Disk read error: SYSDAT1.DAT (" + (tmp / "tribbs/SYSDAT1.DAT") +
             ": 200 bytes, shorter than its record of 256 bytes)"},
        {"no SYSDAT1.DAT", [](LibraryStartup& t) { std::remove((t.tmp / "tribbs/SYSDAT1.DAT").c_str()); },
         "Unable to open: SYSDAT1.DAT"},
        {"no MWORK", [](LibraryStartup& t) { std::filesystem::remove_all(t.tmp / "tribbs/mwork"); },
         "Unable to open: MCONF.DAT"},
        {"users without USERS.IDX",
         [](LibraryStartup& t) { t.tmp.write("tribbs/mwork/USERS.DAT", std::string(256, 'u')); },
         "Disk read error: USERS.IDX", "tribbs/mwork/USERS.IDX"},
        {"USERS.IDX shorter than USERS.DAT",
         [](LibraryStartup& t) {
             // Three users against two index entries, so the index ends before the last user's
             // entry.
             t.tmp.write("tribbs/mwork/USERS.DAT", std::string(3 * 256, 'u'));
             t.tmp.write("tribbs/mwork/USERS.IDX", index({{1, 1}, {2, 2}}));
         },
         "Disk read error: USERS.IDX"},
        {"ALIAS.IDX shorter",
         [](LibraryStartup& t) {
             // Without the flag ALIAS.IDX would not be opened, and its missing entry would go
             // unnoticed.
             t.aliases(true);
             t.tmp.write("tribbs/mwork/USERS.DAT", std::string(2 * 256, 'u'));
             // Complete for both users, so that the error can come from ALIAS.IDX alone.
             t.tmp.write("tribbs/mwork/USERS.IDX", index({{1, 1}, {2, 2}}));
             t.tmp.write("tribbs/mwork/ALIAS.IDX", index({{1, 1}}));
         },
         "Disk read error: ALIAS.IDX"},
        {"USERS.SUP a directory", [](LibraryStartup& t) { t.tmp.write("tribbs/mwork/USERS.SUP/x", ""); },
         "Unable to open: USERS.SUP (" + (tmp / "tribbs/mwork/USERS.SUP") + ": " + std::strerror(EISDIR) +
             ")"},
        {"records too long for 16-bit sizes",
         [](LibraryStartup& t) { t.tmp.write("tribbs/mwork/MCONF.DAT", std::string(3277 * 256, 'm')); },
         "Not enough memory!"},
    };
    for (const auto& c : cases) {
        // Built afresh for each case, since the one before may have removed a file or put a
        // directory in its place.
        std::filesystem::remove_all(tmp / "tribbs");
        tmp.write("tribbs/node1/.keep", "");
        tmp.write("tribbs/mwork/.keep", "");
        // Has to come before prepare, which may replace or delete this SYSDAT1.DAT.
        aliases(false);
        c.prepare(*this);
        auto r = runChild([] { TBInitialize(); });
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
        if (c.created) {
            EXPECT_EQ(tmp.read(c.created), "") << c.what;
        }
    }
}

// ---- DownloadsToday across nodes.

TEST_F(Records, AddDownloadsTodayRereadsTheRecordUnderItsLock)
{
    TBCheckForShareExe();
    SYSDAT1DATA s;
    std::memset(&s, 0, sizeof s);
    s.DownloadsToday = 5;
    s.CallsToday = 9;
    tmp.write("tribbs/SYSDAT1.DAT", bytes(&s, sizeof s));
    // Memory now holds 5 downloads and 9 calls, which the file is about to leave behind.
    TBReadSYSDAT1DAT();
    s.CallsToday = 10; // another node's change meanwhile
    s.DownloadsToday = 6;
    tmp.write("tribbs/SYSDAT1.DAT", bytes(&s, sizeof s));
    // The sum must start from the file's 6, giving 8; adding to the count in memory would give 7
    // and also put the old number of calls back.
    TBAddDownloadsToday(2);
    EXPECT_EQ(+SysDat1Data.DownloadsToday, 8);
    EXPECT_EQ(+SysDat1Data.CallsToday, 10) << "nothing of the other node's is lost";
    s.DownloadsToday = 8;
    EXPECT_EQ(tmp.read("tribbs/SYSDAT1.DAT"), bytes(&s, sizeof s));

    // Another node holding the record: it waits, then adds.
    {
        // Bytes 100 to 109 take in DownloadsToday at offset 103, but not the start of the record,
        // so a lock on part of it must be enough to hold the routine up.
        Locker other(tmp / "tribbs/SYSDAT1.DAT", 100, 10);
        ASSERT_TRUE(other.locked());
        // Declared after the locker it refers to, so it is destroyed first and can never act on a
        // locker that is gone.
        AtMachineTime later(3000, [&] { other.release(); });
        markTime();
        TBAddDownloadsToday(1);
        // The wait ends at the moment of the release, neither giving up earlier nor sleeping on
        // past it.
        EXPECT_EQ(elapsedMs(), 3000);
        EXPECT_EQ(+SysDat1Data.DownloadsToday, 9);
    }
    // A single locked byte at the start is enough. Nothing releases it during the call, so the
    // child must give up in the end instead of waiting forever.
    Locker other(tmp / "tribbs/SYSDAT1.DAT", 0, 1);
    ASSERT_TRUE(other.locked());
    auto r = runChild([] { TBAddDownloadsToday(1); });
    EXPECT_EQ(r.err, "Disk read error: SYSDAT1.DAT (locked by another node)") << "held throughout";
    EXPECT_EQ(r.code, 1);
}

TEST_F(Records, AddDownloadsTodayLosesNoCountAcrossProcesses)
{
    // The other fields get distinct bytes rather than zeros, so a writer that disturbs anything
    // besides the count is noticed in the final comparison.
    std::string rec = distinct256();
    SYSDAT1DATA s;
    std::memcpy(&s, rec.data(), sizeof s);
    s.DownloadsToday = 5;
    tmp.write("tribbs/SYSDAT1.DAT", bytes(&s, sizeof s));

    const int nodes = 4, times = 100;
    std::vector<pid_t> pids;
    std::string prog = testsupport::binDir() + "/bbsdata_adddl";
    // The programs share nothing with this process but the files, so the drive mapping has to
    // reach them through their environment.
    std::vector<std::string> env = {"PC_DRIVE_C=" + tmp.path(), "PC_CONSOLE=none", "PC_CLOCK_SCALE=1000"};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string dir = "C:\\TRIBBS", count = std::to_string(times);
    // All are started before the first is waited for, as otherwise they would run one after
    // another and never compete for the record.
    for (int i = 0; i < nodes; i++) {
        char* argv[] = {prog.data(), dir.data(), count.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // 5 + 4 * 100 = 405. One update lost between two nodes would already leave the count lower.
    s.DownloadsToday = int16_t(5 + nodes * times);
    EXPECT_EQ(tmp.read("tribbs/SYSDAT1.DAT"), bytes(&s, sizeof s));
}

} // namespace
