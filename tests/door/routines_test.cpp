// The door's routines in this process, on a headless machine with the
// stepped clock: quarv.cfg, the menu-file splitting, the lettered selection
// with its limit, the exit handler's minutes and banner, start-up's paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bbsdata/bbsdata.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "serial/comm.h"
#include "slice/slice.h"
#include "tests/door/door_machine.h"
#include "tests/support/bbsdoor.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::BbsTree;

// The default tree of the end-to-end tests as drive C:, the door's folder
// current, every layer at its start.
class Routines : public ::testing::Test
{
  protected:
    BbsTree tree;
    void SetUp() override { ASSERT_TRUE(startDoorMachine(tree, "1996-05-14 10:00:00")); }
    void TearDown() override
    {
        dos_fcloseall();
        doorReset();
        bbsdataReset();
    }
    void readCfgText(const std::string& text)
    {
        tree.writeCfgText(text);
        cfg = dos_fopen("quarv.cfg", "r");
        ASSERT_NE(cfg, nullptr);
        readcfg();
        std::fclose(cfg);
        cfg = nullptr;
    }
};

struct CfgCase {
    const char* name;
    std::string text;
    std::string homedir, cts;
    char extprot;
    int maxdl;
    char logoff, keeptime;
};

class CfgLines : public Routines, public ::testing::WithParamInterface<CfgCase>
{
};

void PrintTo(const CfgCase& c, std::ostream* os)
{
    *os << c.name;
}

TEST_P(CfgLines, ReadByPosition)
{
    const CfgCase& c = GetParam();
    readCfgText(c.text);
    EXPECT_EQ(std::string(homedir), c.homedir);
    EXPECT_EQ(std::string(cts), c.cts);
    EXPECT_EQ(extprot, c.extprot);
    EXPECT_EQ(maxdl, c.maxdl);
    EXPECT_EQ(logoff, c.logoff);
    EXPECT_EQ(keeptime, c.keeptime);
}

const std::string LONG_HOME = "C:\\" + std::string(300, 'h') + "\\";

INSTANTIATE_TEST_SUITE_P(
    Quarvcfg, CfgLines,
    ::testing::Values(CfgCase{"AllTen", "one\r\nC:\\TRIBBS\\\r\n3\r\n4\r\n5\r\nY\r\nZ\r\n5\r\nY\r\ny\r\n",
                              "C:\\TRIBBS\\", "Y", 'Z', 5, 'Y', 'y'},
                      CfgCase{"UnixLineEnds", "one\nD:\\BBS\\\n3\n4\n5\nN\nU\n0\nn\nN\n", "D:\\BBS\\", "N",
                              'U', 0, 'n', 'N'},
                      // "%d" skips blanks and line breaks before the number.
                      CfgCase{"NumberAfterBlanks", "1\nC:\\T\\\n3\n4\n5\nY\nX\n   12\nY\nY", "C:\\T\\", "Y",
                              'X', 12, 'Y', 'Y'},
                      // Line 10 only has to begin with its letter.
                      CfgCase{"TenthLineBegins", "1\nC:\\T\\\n3\n4\n5\nY\nK\n0\nN\nYes please\n", "C:\\T\\",
                              "Y", 'K', 0, 'N', 'Y'},
                      // A long home directory is kept whole, never split into line 3.
                      CfgCase{"LongHome", "1\n" + LONG_HOME + "\n3\n4\n5\nCTS\nZ\n2\nY\nN\n", LONG_HOME,
                              "CTS", 'Z', 2, 'Y', 'N'},
                      // Fewer than ten lines: the missing settings keep their defaults
                      // (let the caller choose, no limit, no logoff, keep no time).
                      CfgCase{"SevenLines", "1\nC:\\T\\\n3\n4\n5\nN\nX\n", "C:\\T\\", "N", 'X', 0, 'N', 'N'},
                      CfgCase{"TwoLines", "1\nC:\\T\\\n", "C:\\T\\", "Y", 'U', 0, 'N', 'N'},
                      CfgCase{"Empty", "", "", "Y", 'U', 0, 'N', 'N'}),
    [](const ::testing::TestParamInfo<CfgCase>& i) { return std::string(i.param.name); });

// A home directory too long for any path ends the door before it starts.
TEST_F(Routines, HomeDirectoryTooLongForAPath)
{
    tree.writeCfgText("1\nC:\\" + std::string(DOORPATH, 'h') + "\\\n3\n4\n5\nY\nZ\n0\nY\nY\n");
    testsupport::ChildResult r = testsupport::runChild([] {
        cfg = dos_fopen("quarv.cfg", "r");
        readcfg();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The home directory in quarv.cfg is too long\n"), std::string::npos) << r.err;
}

struct ParseCase {
    const char* line;
    int16_t ok;
    const char *text, *send, *rec;
    char batch, errcorr;
};

TEST_F(Routines, LineparseSplitsMenuLines)
{
    const ParseCase cases[] = {
        {"M,Puma,PUMAS.BAT,PUMAR.BAT,Y,N", 1, "Puma", "PUMAS.BAT", "PUMAR.BAT", 'Y', 'N'},
        {"z;Zed text,ZS.BAT,ZR.BAT,N;Y", 1, "Zed text", "ZS.BAT", "ZR.BAT", 'N', 'Y'},
        {"E,,E.BAT,,Y,Y", 1, "", "E.BAT", "", 'Y', 'Y'},
        // The flags may be missing at the end of a line.
        {"S,Short,S.BAT,R.BAT,", 1, "Short", "S.BAT", "R.BAT", 0, 0},
        {"S,Short,S.BAT,R.BAT,Y", 1, "Short", "S.BAT", "R.BAT", 'Y', 0},
        // No command, a missing comma, a command longer than 12.
        {"N,No command,,R.BAT,Y,N", 0, "No command", "", "R.BAT", 'Y', 'N'},
        {"B,Broken,B.BAT", 0, "Broken", "B.BAT", "", 0, 0},
        {"L,Long,ABCDEFGHIJKLM,R.BAT,Y,N", 0, "Long", "ABCDEFGHIJKL", "R.BAT", 'Y', 'N'},
        {"", 0, "", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        textcpy(protstring, c.line);
        lineparse();
        EXPECT_EQ(protok, c.ok);
        EXPECT_STREQ(prottext, c.text);
        EXPECT_STREQ(sendbat, c.send);
        EXPECT_STREQ(recbat, c.rec);
        EXPECT_EQ(isbatch, c.batch);
        EXPECT_EQ(iserrcorr, c.errcorr);
    }
    // Menu text is cut to its 40 characters (it is only shown).
    textcpy(protstring, ("T," + std::string(45, 't') + ",T.BAT,R.BAT,Y,N").c_str());
    lineparse();
    EXPECT_EQ(protok, 1);
    EXPECT_EQ(std::string(prottext), std::string(40, 't'));
}

// The lettered selection: which files go into the list, which are logged
// and counted, under the character limit. A stand-in ttprot along PATH
// succeeds.
class Selection : public Routines
{
  protected:
    testsupport::TempDir bin;
    std::string oldPath;
    void SetUp() override
    {
        Routines::SetUp();
        testsupport::writeScript(bin / "ttprot", "exit 0\n");
        const char* p = std::getenv("PATH");
        oldPath = p ? p : "";
        setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
        textcpy(Node1sMainDirectory, "C:\\TRIBBS");
        textcpy(homedir, "C:\\TRIBBS\\");
        textcpy(fullpath, "C:\\TRIBBS\\QUARV\\QUARV1.TMP");
        // A remote caller (on no line: nothing is sent); a local session
        // has no line to transfer on.
        TDSerialPort = 1;
        TDBaudRate = 38400;
        textcpy(port, "1");
        textcpy(baud, "38400");
        extprot = 'Z';
        for (int i = 0; i < 3; i++)
            std::snprintf(filename[i], sizeof filename[0], "C:\\F\\%c.bin", 'a' + i);
        maxletter = 'D';
    }
    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
        Routines::TearDown();
    }
    void select(const char* sel)
    {
        textcpy(letters, sel);
        std::fclose(dos_fopen("C:\\TRIBBS\\NWORK\\callers.log", "w"));
        ASSERT_TRUE(dos_hostpath("C:\\TRIBBS\\NWORK\\callers.log", callerlog));
        dllist = dos_fopen("QUARV1.TMP", "w");
        selectscan();
        callerlog.clear();
    }
};

struct SelectCase {
    const char* selection;
    int16_t maxdl;
    std::string list;                // QUARV1.TMP as written
    std::vector<std::string> logged; // the files of the "Downloaded file" lines
    int16_t loopAfter;               // 1: the door ends after a transfer
};

TEST_F(Selection, ListLogAndCountUnderTheLimit)
{
    const std::string A = "C:\\F\\A.BIN", B = "C:\\F\\B.BIN", C = "C:\\F\\C.BIN";
    const SelectCase cases[] = {
        {"AC", 0, "C:\\F\\a.bin\r\nC:\\F\\c.bin\r\n", {A, C}, 1},
        {"ACEF", 0, "C:\\F\\a.bin\r\nC:\\F\\c.bin\r\n", {A, C}, 1},
        {"AA", 0, "C:\\F\\a.bin\r\nC:\\F\\a.bin\r\n", {A, A}, 1},
        {"A C", 2, "C:\\F\\a.bin\r\n", {A}, 1},
        {"ABC", 5, "C:\\F\\a.bin\r\nC:\\F\\b.bin\r\nC:\\F\\c.bin\r\n", {A, B, C}, 1},
        {"BCA", 1, "C:\\F\\b.bin\r\n", {B}, 1},
        // No listed letter first: nothing is sent, nothing logged.
        {"DA", 0, "C:\\F\\a.bin\r\n", {}, 0},
        {" A", 0, "C:\\F\\a.bin\r\n", {}, 0},
    };
    int16_t total = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        maxdl = c.maxdl;
        loop = 0;
        select(c.selection);
        EXPECT_EQ(tree.root.read("TRIBBS/QUARV/QUARV1.TMP"), c.list);
        std::vector<std::string> want;
        for (const auto& f : c.logged)
            want.push_back("    Downloaded file: " + f);
        EXPECT_EQ(tree.logLines(), want);
        total = int16_t(total + c.logged.size());
        EXPECT_EQ(tree.downloadsToday(), total);
        EXPECT_EQ(int(SysDat1Data.DownloadsToday), total);
        EXPECT_EQ(loop, c.loopAfter);
    }
}

// The upper-cased path in the log, and a failed transfer.
TEST_F(Selection, FailureLogsAndAsksAgain)
{
    testsupport::writeScript(bin / "ttprot", "exit 3\n");
    userselect = 1;
    select("AB");
    EXPECT_EQ(success, 3);
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(extprot, 'U');
    EXPECT_EQ(tree.logLines(), std::vector<std::string>{"    File download unsuccessful"});
    EXPECT_EQ(tree.downloadsToday(), 5);
}

// A protocol letter that names a menu line and no built-in driver runs
// nothing: the menu file's commands run from the protocol menu alone, so
// the letter fails as one naming neither does.
TEST_F(Selection, MenuLetterRunsNoCommand)
{
    tree.writeExtprot("M,Puma,./PUMAS.SH,./PUMAR.SH,Y,N\n");
    testsupport::writeScript(tree.doorDir() + "/PUMAS.SH", "echo \"$@\" >> runs.txt\n");
    for (char letter : {'M', 'Q'}) {
        SCOPED_TRACE(letter);
        extprot = letter;
        loop = alreadysent = 0; // as at the start of a visit
        select("A");
        EXPECT_EQ(loop, 0);
        EXPECT_EQ(tree.logLines(), std::vector<std::string>{"    File download unsuccessful"});
    }
    EXPECT_FALSE(std::ifstream(tree.doorDir() + "/runs.txt").good());
    EXPECT_EQ(tree.downloadsToday(), 5);
}

// Without a download list (QUARV1.TMP could not be made) nothing is sent.
TEST_F(Selection, NoListNoTransfer)
{
    testsupport::writeScript(bin / "ttprot", "echo ran > ran.txt\nexit 0\n");
    textcpy(letters, "A");
    dllist = nullptr;
    selectscan();
    EXPECT_NE(success, 0);
    EXPECT_FALSE(std::ifstream(tree.doorDir() + "/ran.txt").good());
    EXPECT_EQ(tree.downloadsToday(), 5);
}

// Watches the local screen while the machine waits, for what a routine
// shows before it clears it again.
struct ScreenWatch : pc::Device {
    std::string shown; // rows 1 and 2 the last time the banner stood there
    ScreenWatch() { pc::addDevice(this); }
    ~ScreenWatch() override { pc::removeDevice(this); }
    void service() override
    {
        std::string rows;
        for (int i = 0; i < 160; i++)
            rows += char(*MK_FP(0xB800, uint16_t(i * 2)));
        if (rows.find('\xB2') != std::string::npos)
            shown = rows;
    }
};

TEST_F(Routines, ExitHandlerTakesTheMinutesAndShowsTheBanner)
{
    textcpy(homedir, "C:\\TRIBBS\\");
    textcpy(TDDoorName, QUARV_NAME);
    keeptime = 'y';
    logoff = 'n';
    std::string before = tree.doorsTmpBytes();
    pc::clockAdvanceMs(7 * 60000 + 59000); // seven whole minutes
    ScreenWatch watch;
    exit_fnct2();
    DOORSTMPDATA dt = tree.doorsTmp();
    EXPECT_EQ(int(dt.TimeInDOORSYS), 60 - 7);
    EXPECT_EQ(int(dt.GoodbyeFromDoorFlag), 0);
    std::string after = tree.doorsTmpBytes();
    after[46] = before[46];
    after[47] = before[47];
    EXPECT_EQ(after, before);
    // The name centred on row 1, the notice centred on row 2.
    EXPECT_EQ(watch.shown.substr(0, 80),
              std::string(31, ' ') + "\xB2\xB2 Quarv! v1.3\xE1 \xB2\xB2" + std::string(31, ' '));
    EXPECT_EQ(watch.shown.substr(80, 80), std::string(9, ' ') + "\xB2\xB2 " + std::string(16, ' ') +
                                              "Written by Quarv Works" + std::string(16, ' ') + " \xB2\xB2" +
                                              std::string(11, ' '));
}

// Start-up's paths and driver arguments, for a door in a drive's root and
// a remote caller at 115200 on port 3 (read from the drop file).
TEST_F(Routines, StartupPathsAndArguments)
{
    tree.root.write("quarv.cfg", "1\r\nC:\\TRIBBS\\\r\n3\r\n4\r\n5\r\nY\r\nZ\r\n0\r\nY\r\nY\r\n");
    tree.root.write("SYSDAT2.DAT", tree.root.read("TRIBBS/QUARV/SYSDAT2.DAT"));
    tree.root.write("QUARV.LST", tree.root.read("TRIBBS/QUARV/QUARV.LST"));
    testsupport::ChildResult r = testsupport::runChild([] {
        // The set-up check looks for the drivers along PATH.
        std::string path = testsupport::binDir() + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        dos_chdir("C:\\");
        TDSerialPort = 3;
        TDBaudRate = 115200;
        TDAnsiColor = 1;
        startup();
        std::fprintf(stderr, "[%s][%s][%s][%s][%s][%s]\n", fullpath, port, hsport, baud, nworkdir,
                     Node1sMainDirectory);
        std::fflush(stderr);
        std::_Exit(0);
    });
    EXPECT_NE(r.err.find("[C:\\\\QUARV1.TMP][3][-p3][115200][C:\\TRIBBS\\nwork\\callers.log][C:\\TRIBBS]"),
              std::string::npos)
        << r.err;
    std::vector<std::string> log = tree.logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "    Quarv! door activated at 10:00:00");
}

// QUARV.LST entry by entry, as the menu pass and the set-up check both
// read it: words as "%s" reads them, the separator, the description's 59
// characters; what does not fit its row is said, and the lines counted.
TEST_F(Routines, ListEntriesAsTheMenuReadsThem)
{
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> entries; // "line|magic|path|desc|unfit" (+ "|cut")
    } cases[] = {
        {"two entries",
         "A C:\\A.BIN First\nB C:\\B.BIN Second\n",
         {"1|A|C:\\A.BIN|First|", "2|B|C:\\B.BIN|Second|"}},
        {"blank lines and blanks before a word",
         "\n\n   A\tC:\\A.BIN  two blanks\n\nB C:\\B.BIN x\n",
         {"3|A|C:\\A.BIN| two blanks|", "5|B|C:\\B.BIN|x|"}},
        {"a path ending its line takes the next line as the description",
         "A C:\\A.BIN\nwhole line\nB C:\\B.BIN b\n",
         {"1|A|C:\\A.BIN|whole line|", "3|B|C:\\B.BIN|b|"}},
        {"a last line without its break is not taken", "A C:\\A.BIN a\nB C:\\B.BIN b", {"1|A|C:\\A.BIN|a|"}},
        {"a long description is cut, its rest no entry",
         "A C:\\A.BIN " + std::string(59, 'd') + "TAIL C:\\T.BIN t\nB C:\\B.BIN b\n",
         {"1|A|C:\\A.BIN|" + std::string(59, 'd') + "||cut", "2|B|C:\\B.BIN|b|"}},
        {"words too long for their rows",
         std::string(21, 'M') + " C:\\M.BIN m\nP C:\\" + std::string(78, 'p') + " p\nQ C:\\" +
             std::string(77, 'q') + " q\n",
         {"1|" + std::string(21, 'M') + "|C:\\M.BIN|m|its magic name is longer than 20 characters",
          "2|P|C:\\" + std::string(78, 'p') + "|p|its path is longer than 80 characters",
          "3|Q|C:\\" + std::string(77, 'q') + "|q|"}},
        {"NULs in words",
         "N\0UL C:\\N.BIN n\nP C:\\P\0.BIN p\n"s,
         {"1|N\0UL|C:\\N.BIN|n|its magic name holds a NUL byte"s,
          "2|P|C:\\P\0.BIN|p|its path holds a NUL byte"s}},
        {"a word longer than anyone keeps",
         std::string(1000, 'W') + " C:\\W.BIN w\n",
         {"1|" + std::string(LISTKEEP, 'W') + "|C:\\W.BIN|w|its magic name is longer than 20 characters"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree.root.write("TRIBBS/QUARV/TEST.LST", c.text);
        FILE* f = dos_fopen("TEST.LST", "r");
        ASSERT_NE(f, nullptr);
        std::vector<std::string> got;
        ListEntry e;
        int line = 1, r;
        while ((r = listentry(f, e, line)) == 1)
            got.push_back(std::to_string(e.line) + "|" + e.magic + "|" + e.path + "|" + e.desc + "|" +
                          e.unfit + (e.cut ? "|cut" : ""));
        EXPECT_EQ(r, 0);
        std::fclose(f);
        EXPECT_EQ(got, c.entries);
    }
}

TEST_F(Routines, StripControl)
{
    char s[64];
    textcpy(s, "a\x01"
               "b\x1b[2Jc\x7F\td\n\xE1\xB2");
    stripcontrol(s);
    EXPECT_STREQ(s, "ab[2Jcd\xE1\xB2");
    // The host's display codes: no '@' of the caller's is left to start one.
    textcpy(s, "@CLS@ @MORE@ @X8F jane@example.com @");
    stripcontrol(s);
    EXPECT_STREQ(s, "\xA6"
                    "CLS\xA6 \xA6"
                    "MORE\xA6 \xA6X8F jane\xA6"
                    "example.com \xA6");
}

} // namespace
