/*
 * Checks the record files of the message, file area and user bases, with small files built byte by
 * byte and read back after each change. A file is opened into a library global, its records pass
 * through a shared buffer and are numbered from 1, and the searches answer with such a number or
 * -1. Failures end the process with a message, so they are run in a child. The last tests cover
 * text routines that work in place and need no files.
 */
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/bbsdata/host_fixture.h"

namespace
{

using hosttest::bytes;
using hosttest::HostTree;
using testsupport::runChild;

// Writes the message number low byte first and fills the rest: 10 becomes 0A 00 00 00, and -20
// becomes EC FF FF FF. The cast to unsigned makes the shift well defined for negative numbers.
std::string idxRecord(int32_t message, char fill = 'i')
{
    std::string r(MIDX_SIZE, fill);
    for (int i = 0; i < 4; i++)
        r[MIDX_MESSAGE_NUMBER + i] = char(uint32_t(message) >> (8 * i));
    return r;
}

std::string idxFile(std::initializer_list<int32_t> messages)
{
    std::string s;
    for (int32_t m : messages)
        s += idxRecord(m);
    return s;
}

// Pairs of key and user record number, stored in the order given; the callers list the keys in
// ascending unsigned order.
std::string indexFile(std::initializer_list<std::pair<uint32_t, int16_t>> entries)
{
    std::string s;
    for (auto [key, rec] : entries) {
        USERSIDXDATA e{key, rec};
        s += bytes(&e, sizeof e);
    }
    return s;
}

class MWork : public HostTree
{
  public:
    // An all-zero SYSDAT1.DAT gives TBInitialize a file to read, with aliases off.
    void SetUp() override
    {
        HostTree::SetUp();
        SYSDAT1DATA s;
        std::memset(&s, 0, sizeof s);
        tmp.write("tribbs/SYSDAT1.DAT", bytes(&s, sizeof s));
    }
    // Replaces the file on disk, so it takes effect when TBInitialize next reads it.
    void aliases(bool on)
    {
        SYSDAT1DATA s;
        std::memset(&s, 0, sizeof s);
        s.AllowAliasesFlag = on;
        tmp.write("tribbs/SYSDAT1.DAT", bytes(&s, sizeof s));
    }
};

TEST_F(MWork, ConferenceFilesAreNamedByNumberAndCreatedWhenMissing)
{
    TBOpenMnnnnIDX(12);
    ASSERT_NE(MIdxFile, nullptr);
    EXPECT_EQ(tmp.read("tribbs/mwork/M0012.IDX"), "") << "created empty";
    EXPECT_EQ(TBNumberInMnnnnIDX(), 0);
    TBOpenMnnnnPTR(7);
    // Four digits are the least width, not a limit: 7 gives M0007 and 12345 gives M12345.
    TBOpenMnnnnTXT(12345);
    struct stat st;
    EXPECT_EQ(stat((tmp / "tribbs/mwork/M0007.PTR").c_str(), &st), 0);
    EXPECT_EQ(stat((tmp / "tribbs/mwork/M12345.TXT").c_str(), &st), 0);

    // An existing file is opened, found without regard to case, not emptied.
    tmp.write("tribbs/mwork/m0003.idx", idxFile({1, 2}));
    TBOpenMnnnnIDX(3);
    EXPECT_EQ(TBNumberInMnnnnIDX(), 2);
    EXPECT_EQ(tmp.read("tribbs/mwork/m0003.idx").size(), 32u);
    EXPECT_EQ(dos_fcloseall(), 3) << "the conference opened before was closed, not leaked";
    // The streams were closed without the library knowing, so its pointers are cleared before
    // TearDown resets it.
    MIdxFile = MPtrFile = MTxtFile = nullptr;
}

TEST_F(MWork, RecordsAreReadAndWrittenAtTheirPlace)
{
    // One table drives all five files through the same steps; the lambdas fix the conference
    // number so that each open takes no argument.
    struct Case {
        const char* file;
        int size;
        void (*open)();
        void (*read)(int16_t);
        void (*write)(int16_t);
        int16_t (*count)();
        uint8_t* buffer;
    } cases[] = {
        {"MCONF.DAT", MCONF_SIZE, TBOpenMCONFDAT, TBReadMCONFDAT, TBWriteMCONFDAT, TBNumberInMCONFDAT,
         MConfData},
        {"M0001.PTR", MPTR_SIZE, [] { TBOpenMnnnnPTR(1); }, TBReadMnnnnPTR, TBWriteMnnnnPTR,
         TBNumberInMnnnnPTR, MPtrData},
        {"M0001.IDX", MIDX_SIZE, [] { TBOpenMnnnnIDX(1); }, TBReadMnnnnIDX, TBWriteMnnnnIDX,
         TBNumberInMnnnnIDX, MIdxData},
        {"FAREA.DAT", FAREA_SIZE, TBOpenFAREADAT, TBReadFAREADAT, TBWriteFAREADAT, TBNumberInFAREADAT,
         FAreaData},
        {"USERS.DAT", USERS_SIZE, TBOpenUSERSDAT, TBReadUSERSDAT, TBWriteUSERSDAT, TBNumberInUSERSDAT,
         UsersData},
    };
    TBCheckForShareExe();
    for (const auto& c : cases) {
        std::string file;
        // Three whole records and 5 stray bytes. The i / 251 term makes the records differ: with i
        // * 7 alone, a 256-byte record would repeat exactly, and reading the wrong one would go
        // unnoticed.
        for (int i = 0; i < 3 * c.size + 5; i++)
            file += char(i * 7 + i / 251);
        tmp.write(std::string("tribbs/mwork/") + c.file, file);
        c.open();
        EXPECT_EQ(c.count(), 3) << c.file << ": whole records only";
        c.read(2);
        EXPECT_EQ(bytes(c.buffer, size_t(c.size)), file.substr(size_t(c.size), size_t(c.size))) << c.file;
        std::memset(c.buffer, 0xEE, size_t(c.size));
        // Record 3 starts at twice the record size. The stray bytes after it must survive the
        // write.
        c.write(3);
        std::string want = file.substr(0, 2 * size_t(c.size)) + std::string(size_t(c.size), '\xEE') +
                           file.substr(3 * size_t(c.size));
        EXPECT_EQ(tmp.read(std::string("tribbs/mwork/") + c.file), want) << c.file;
        c.write(5); // past the end: the file grows
        EXPECT_EQ(c.count(), 5) << c.file;
    }
}

TEST_F(MWork, FailedReadsAndWritesEndWithTheirMessages)
{
    // The whole error output is compared. A missing or short record gives the bare message, with
    // no host path or system reason after it, unlike the failed write at the end.
    struct Case {
        const char* what;
        std::function<void()> body;
        const char* message;
    } cases[] = {
        {"MCONF past the end",
         [] {
             TBOpenMCONFDAT();
             TBReadMCONFDAT(3);
         },
         "Disk read error: MCONF.DAT"},
        {"MCONF record 0",
         [] {
             TBOpenMCONFDAT();
             TBReadMCONFDAT(0);
         },
         "Disk read error: MCONF.DAT"},
        {"PTR short",
         [] {
             TBOpenMnnnnPTR(1);
             TBReadMnnnnPTR(1);
         },
         "Disk read error: Conferece PTR file"},
        {"PTR record 0",
         [] {
             TBOpenMnnnnPTR(1);
             TBReadMnnnnPTR(0);
         },
         "Disk read error: Conference PTR file"},
        {"PTR write record 0",
         [] {
             TBOpenMnnnnPTR(1);
             TBWriteMnnnnPTR(0);
         },
         "Disk write error: Conference PTR file"},
        {"IDX short",
         [] {
             TBOpenMnnnnIDX(1);
             TBReadMnnnnIDX(1);
         },
         "Disk read error: Conference IDX file"},
        {"FAREA short",
         [] {
             TBOpenFAREADAT();
             TBReadFAREADAT(2);
         },
         "Disk read error: FAREA.DAT"},
        {"USERS short",
         [] {
             TBOpenUSERSDAT();
             TBReadUSERSDAT(1);
         },
         "Disk read error: USERS.DAT"},
        {"USERS write record 0",
         [] {
             TBOpenUSERSDAT();
             TBWriteUSERSDAT(0);
         },
         "Disk write error: USERS.DAT"},
        {"USERS.SUP short",
         [] {
             TBInitialize();
             TBReadUSERSSUP(1);
         },
         "Disk read error: USERS.SUP"},
        {"USERS.DAT not opened", [] { TBReadUSERSDAT(1); }, "Disk read error: USERS.DAT"},
        {"TXT in a missing directory",
         [] {
             textcpy(Node1sMainDirectory, "C:\\NOWHERE");
             TBOpenMnnnnTXT(1);
         },
         "Unable to open: Conference TXT file"},
    };
    // Two whole records, so record 3 lies past the end; FAREA.DAT gets 5 bytes, less than one
    // record.
    tmp.write("tribbs/mwork/MCONF.DAT", std::string(2 * MCONF_SIZE, 'm'));
    tmp.write("tribbs/mwork/FAREA.DAT", "short");
    for (const auto& c : cases) {
        auto r = runChild(c.body);
        EXPECT_TRUE(r.exited && r.code == 1) << c.what;
        EXPECT_EQ(r.err, std::string(c.message)) << c.what;
    }
    // Writers report a record they could not store.
    tmp.write("tribbs/mwork/M0002.IDX", "");
    auto r = runChild([] {
        TBCheckForShareExe();
        TBOpenMnnnnIDX(2);
        // The signal's default action would kill the child; ignored, it lets the write fail with
        // EFBIG. The limit is set after the open and holds in the child, not in the test process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit none{0, 0}; // the file may not grow at all
        setrlimit(RLIMIT_FSIZE, &none);
        TBWriteMnnnnIDX(1);
    });
    EXPECT_EQ(r.err, "Disk write error: Conference IDX file (" + (tmp / "tribbs/mwork/M0002.IDX") + ": " +
                         std::strerror(EFBIG) + ")");
}

TEST_F(MWork, MessageIndexSearches)
{
    tmp.write("tribbs/mwork/M0001.IDX", idxFile({5, 10, 15}));
    tmp.write("tribbs/mwork/M0002.IDX", "");
    // The distance from -20 to 0x7FFFFFF0 does not fit in 32 bits, so a search that compared by
    // subtracting would go wrong here.
    tmp.write("tribbs/mwork/M0003.IDX", idxFile({-20, 3, 0x7FFFFFF0}));
    // search wants the exact number, while next takes the first record whose number is not lower.
    // With 5, 10 and 15 stored, 11 gives -1 and 3, and 16 gives -1 for both.
    struct Case {
        int16_t conference;
        int32_t message;
        int16_t search, next;
    } cases[] = {
        {1, 10, 2, 2},   {1, 11, -1, 3},   {1, 6, -1, 2}, {1, 1, -1, 1},
        {1, 16, -1, -1}, {1, 5, 1, 1},     {1, 15, 3, 3}, {2, 1, -1, -1},
        {3, -20, 1, 1},  {3, -100, -1, 1}, {3, 4, -1, 3}, {3, 0x7FFFFFF0, 3, 3},
    };
    for (const auto& c : cases) {
        TBOpenMnnnnIDX(c.conference);
        EXPECT_EQ(TBSearchMnnnnIDX(c.message), c.search) << "M" << c.conference << " search " << c.message;
        EXPECT_EQ(TBGetNextMnnnnIDX(c.message), c.next) << "M" << c.conference << " next " << c.message;
    }
    TBOpenMnnnnIDX(1);
    ASSERT_EQ(TBSearchMnnnnIDX(15), 3);
    EXPECT_EQ(bytes(MIdxData, MIDX_SIZE), idxRecord(15)) << "the record found is in the buffer";
}

TEST_F(MWork, UserSearchFallsBackToAliasesOnlyWhenAllowed)
{
    tmp.write("tribbs/mwork/USERS.DAT", std::string(4 * 256, 'u'));
    // Keys are unsigned: read as signed, 0x80000000 and 0xFFFFFFFF would be negative and the file
    // out of order.
    tmp.write("tribbs/mwork/USERS.IDX", indexFile({{10, 3}, {20, 1}, {0x80000000u, 4}, {0xFFFFFFFFu, 2}}));
    tmp.write("tribbs/mwork/ALIAS.IDX", indexFile({{15, 2}, {25, 4}, {30, 1}, {35, 3}}));
    // Key 25 is found in ALIAS.IDX alone, so it gives -1 without aliases and 4 with them; key 10
    // is found among the names either way.
    struct Case {
        bool aliases;
        uint32_t key;
        int16_t want;
    } cases[] = {
        {false, 10, 3}, {false, 20, 1}, {false, 0x80000000u, 4}, {false, 0xFFFFFFFFu, 2}, {false, 25, -1},
        {false, 0, -1}, {true, 25, 4},  {true, 10, 3},           {true, 35, 3},           {true, 36, -1},
    };
    for (const auto& c : cases) {
        // Each case starts from a reset library, and the flag has to be on disk before
        // TBInitialize loads it.
        bbsdataReset();
        textcpy(Node1sMainDirectory, "C:\\TRIBBS");
        aliases(c.aliases);
        TBInitialize();
        EXPECT_EQ(TBSearchUSERSIDX(c.key), c.want)
            << "key " << c.key << (c.aliases ? " with" : " without") << " aliases";
    }
    // No users: nothing to search.
    bbsdataReset();
    EXPECT_EQ(TBSearchIndexArray(nullptr, 10), -1);
}

TEST_F(MWork, UpdateFromAndToRaisesTheTwoCounters)
{
    // Three users; two message areas and one file area: 22 bytes a user.
    std::string users;
    for (int i = 0; i < 3; i++)
        users += std::string(256, char('a' + i));
    tmp.write("tribbs/mwork/USERS.DAT", users);
    tmp.write("tribbs/mwork/USERS.IDX", indexFile({{100, 2}, {200, 3}, {300, 1}}));
    tmp.write("tribbs/mwork/MCONF.DAT", std::string(2 * 256, 0));
    tmp.write("tribbs/mwork/FAREA.DAT", std::string(1280, 0));
    std::string sup(3 * 22, '\x01');
    tmp.write("tribbs/mwork/USERS.SUP", sup);
    TBInitialize();
    ASSERT_EQ(SupplementalLength, 22);

    // The first two arguments are keys, looked up in USERS.IDX: 100 leads to record 2 and 300 to
    // record 1.
    TBUpdateFromAndTo(100, 300, 2); // user record 2 sends, record 1 receives in area 2
    std::string u = users;
    // offset 181 of record 2: 0x62626262 + 1
    u[256 + 181] = '\x63';
    EXPECT_EQ(tmp.read("tribbs/mwork/USERS.DAT"), u);
    std::string s = sup;
    s[10 + 8] = '\x02'; // record 1, area 2's entry, counter 0x0101 + 1
    EXPECT_EQ(tmp.read("tribbs/mwork/USERS.SUP"), s);

    TBUpdateFromAndTo(999, 200, 1); // unknown sender: only the recipient
    EXPECT_EQ(tmp.read("tribbs/mwork/USERS.DAT"), u);
    // Key 200 leads to record 3, which starts at 2 * 22 = 44; area 1 is its first entry, with the
    // counter at offset 8.
    s[2 * 22 + 8] = '\x02';
    EXPECT_EQ(tmp.read("tribbs/mwork/USERS.SUP"), s);

    // Entries are 10 bytes apart, so the counter of an area 3 would be at 28, beyond the user's 22
    // bytes.
    TBUpdateFromAndTo(999, 200, 3); // no such area: nothing written past the entries
    TBUpdateFromAndTo(999, 200, 0);
    EXPECT_EQ(tmp.read("tribbs/mwork/USERS.SUP"), s);
}

TEST(TextRoutines, StripNewline)
{
    // One newline at the end is removed: of two, the first stays, and so does a carriage return.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},   {"abc", "abc"},  {"abc\n", "abc"}, {"abc\n\n", "abc\n"},
                 {"\n", ""}, {"a\r\n", "a\r"}};
    for (const auto& c : cases) {
        char buf[20];
        textcpy(buf, c.in);
        TBStripNewline(buf);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    }
}

TEST(TextRoutines, StripSpaces)
{
    // Spaces go from both ends, while inner spaces and tabs stay; a text of nothing but spaces
    // becomes empty.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},   {"   ", ""}, {" ", ""},          {"  John Doe  ", "John Doe"},
        {"x", "x"}, {"x ", "x"}, {"\tx\t", "\tx\t"},
    };
    for (const auto& c : cases) {
        char buf[20];
        textcpy(buf, c.in);
        TBStripSpaces(buf);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    }
}

TEST(TextRoutines, InitialCaps)
{
    // A word starts at the beginning or after a space, so the letters after an apostrophe, a
    // hyphen or a digit become small. The \x81 literal is split because B and E would otherwise be
    // read as more hex digits.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"jOHN mC dOE", "John Mc Doe"},
        {"jOHN  mC   dOE", "John  Mc   Doe"},
        {"", ""},
        {" o'NEIL 2ND", " O'neil 2nd"},
        {"\x81"
         "BER",
         "\x81"
         "ber"}, // code-page-437 letters stay as they are
        {"a-B", "A-b"},
    };
    for (const auto& c : cases) {
        char buf[20];
        textcpy(buf, c.in);
        EXPECT_EQ(TBInitialCaps(buf), buf);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    }
}

} // namespace
