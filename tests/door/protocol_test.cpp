// Protocol choice end to end: the protocol menu with the host's
// extprot.mnu, the command lines of the built-in drivers (recorded by
// stand-ins along PATH), menu-file commands, a failed transfer and the
// question asked again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bbsdoor.h"
#include "tests/support/shell.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::DropFile;
using testsupport::QuarvCfg;
using testsupport::SELECTION_FIELD;
using testsupport::TempDir;
using testsupport::VtScreen;

const std::string ASKED = "Please select a protocol: \xB2\b";

// A command that notes its name, its arguments and the download list it
// saw in `note` (in the door's folder, its working directory), then exits
// with `status`.
std::string recorder(const std::string& note, int status = 0)
{
    return "{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo;"
           " cat QUARV1.TMP 2>/dev/null; } > " +
           note + "\nexit " + std::to_string(status) + "\n";
}

// Stand-ins for ttprot, dsz, gsz and hslink that record how they were run.
struct FakeDrivers {
    TempDir dir;
    FakeDrivers()
    {
        for (const char* name : {"ttprot", "dsz", "gsz", "hslink"})
            testsupport::writeScript(dir / name, recorder("driver.txt"));
    }
};

const char* MENU = "z,Zmodem by menu,./ZSEND.SH,./ZRECV.SH,Y,N\n"
                   "M,Puma,./PUMAS.SH,./PUMAR.SH,Y,N\n"
                   "E,Error-correcting only,./ECS.SH,./ECR.SH,Y,Y\n"
                   "Q,Odd flag,./QS.SH,./QR.SH,Y,X\n";

struct MenuTree : BbsTree {
    MenuTree(const char* menu = MENU)
    {
        QuarvCfg cfg;
        cfg.protocol = 'U';
        writeCfg(cfg);
        writeExtprot(menu);
        for (const char* s : {"ZSEND.SH", "PUMAS.SH", "ECS.SH", "QS.SH", "LAST.SH"})
            testsupport::writeScript(doorDir() + "/" + s, recorder("menu.txt"));
    }
    std::string note(const char* name) const { return testsupport::readHostFile(doorDir() + "/" + name); }
};

std::string trimmed(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The protocol lines of the menu screen, from row 6 on.
std::vector<std::string> menuLines(VtScreen& s)
{
    std::vector<std::string> out;
    for (int row = 6; row <= 23 && !trimmed(s.row(row)).empty(); row++)
        out.push_back(trimmed(s.row(row)).substr(24));
    return out;
}

std::vector<std::string> transferLines(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.rfind("    Quarv! door ", 0) != 0)
            out.push_back(l);
    return out;
}

const std::string LIST_AB = "C:\\TRIBBS\\Files\\Alpha.bin\r\nc:\\tribbs\\files\\BETA.BIN\r\n";

TEST(ProtocolMenu, MenuLineReplacesZmodemWithoutErrorCorrection)
{
    MenuTree tree;
    DoorRun door(tree);
    door.caller().send("ab\r");
    ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received();
    door.caller().withScreen([](VtScreen& s) {
        EXPECT_EQ(trimmed(s.row(1)), "                                   Quarv!");
        EXPECT_EQ(menuLines(s), (std::vector<std::string>{"<X> Xmodem", "<K> Xmodem-1K", "<Y> Ymodem",
                                                          "<z> Zmodem by menu", "<M> Puma"}));
        EXPECT_EQ(s.fg(6, 25), 11);
        EXPECT_EQ(s.row(12).substr(0, 47), "                    Please select a protocol: \xB2");
    });
    // G is no choice on this line; z picks the menu's Zmodem.
    door.caller().send("G");
    door.caller().send("z");
    EXPECT_EQ(door.wait(), 0) << door.err();
    std::string seen = door.caller().received();
    EXPECT_EQ(seen.substr(seen.find(ASKED) + ASKED.size(), 1), "Z");
    // The command got port, rate and the list's path; the list the files.
    EXPECT_EQ(tree.note("menu.txt"), "ZSEND.SH [1] [38400] [C:\\TRIBBS\\QUARV\\QUARV1.TMP]\n" + LIST_AB);
    EXPECT_EQ(transferLines(tree.logLines()),
              (std::vector<std::string>{"    Selected Protocol: Zmodem by menu",
                                        "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN",
                                        "    Downloaded file: C:\\TRIBBS\\FILES\\BETA.BIN"}));
    EXPECT_EQ(tree.downloadsToday(), 7);
}

TEST(ProtocolMenu, ErrorCorrectingLineShowsYmodemGAndFlaggedLines)
{
    MenuTree tree;
    DropFile drop;
    drop.errorCorrecting = true;
    tree.writeDrop(drop);
    DoorRun door(tree);
    door.caller().send("c\r");
    ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received() << door.err();
    door.caller().withScreen([](VtScreen& s) {
        EXPECT_EQ(menuLines(s),
                  (std::vector<std::string>{"<X> Xmodem", "<K> Xmodem-1K", "<Y> Ymodem", "<G> Ymodem-G",
                                            "<z> Zmodem by menu", "<M> Puma", "<E> Error-correcting only"}));
    });
    door.caller().send("e");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.note("menu.txt"),
              "ECS.SH [1] [38400] [C:\\TRIBBS\\QUARV\\QUARV1.TMP]\nC:\\TRIBBS\\FILES\\GAMMA.TXT\r\n");
    EXPECT_EQ(transferLines(tree.logLines())[0], "    Selected Protocol: Error-correcting only");
}

// H runs hslink though no line shows it.
TEST(ProtocolMenu, HRunsHslink)
{
    MenuTree tree;
    FakeDrivers fake;
    DoorOptions o;
    o.extraPath = fake.dir.path();
    DoorRun door(tree, o);
    door.caller().send("ba\r");
    ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received();
    EXPECT_EQ(door.caller().received().find("<H>"), std::string::npos);
    door.caller().send("h");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.note("driver.txt"), "hslink [-NU] [-p1] [@C:\\TRIBBS\\QUARV\\QUARV1.TMP]\n"
                                       "c:\\tribbs\\files\\BETA.BIN\r\nC:\\TRIBBS\\Files\\Alpha.bin\r\n");
    EXPECT_EQ(transferLines(tree.logLines()).size(), 2u) << tree.callersLog();
}

// The caller cancels the transfer: logged as unsuccessful, the menu again,
// and the next download asks for a protocol again.
TEST(ProtocolMenu, FailedTransferAsksAgain)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    MenuTree tree("M,Puma,./PUMAS.SH,./PUMAR.SH,Y,N\n");
    DoorRun door(tree);
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received();
    door.caller().send("z");
    // sz offers the transfer; the caller's terminal cancels it.
    ASSERT_TRUE(door.caller().waitFor("**\x18"
                                      "B00"))
        << door.caller().received();
    door.caller().send(std::string(10, '\x18'));
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2))
        << door.caller().received() << door.err();
    door.caller().send("b\r");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), ASKED, 2)) << door.caller().received();
    door.caller().send("m");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(transferLines(tree.logLines()),
              (std::vector<std::string>{"    File download unsuccessful", "    Selected Protocol: Puma",
                                        "    Downloaded file: C:\\TRIBBS\\FILES\\BETA.BIN"}));
    EXPECT_EQ(tree.downloadsToday(), 6);
}

// A menu command that fails has sent nothing: no download is logged or
// counted, and the caller is asked for a protocol again.
TEST(ProtocolMenu, FailingMenuCommandIsAFailedTransfer)
{
    MenuTree tree("M,Puma,./PUMAS.SH,./PUMAR.SH,Y,N\nW,Works,./WORKS.SH,./WORKR.SH,Y,N\n");
    testsupport::writeScript(tree.doorDir() + "/PUMAS.SH", recorder("menu.txt", 3));
    testsupport::writeScript(tree.doorDir() + "/WORKS.SH", recorder("menu.txt"));
    DoorRun door(tree);
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received();
    door.caller().send("m");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2))
        << door.caller().received() << door.err();
    door.caller().send("a\r");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), ASKED, 2)) << door.caller().received();
    door.caller().send("w");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(transferLines(tree.logLines()),
              (std::vector<std::string>{"    Selected Protocol: Puma", "    File download unsuccessful",
                                        "    Selected Protocol: Works",
                                        "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN"}));
    EXPECT_EQ(tree.downloadsToday(), 6);
}

// A magic download through a menu line that fails asks for a protocol
// again, and the line's command runs again when picked again; so does the
// next lettered download.
TEST(ProtocolMenu, FailedMagicDownloadAsksAgain)
{
    MenuTree tree("M,Puma,./PUMAS.SH,./PUMAR.SH,Y,N\nW,Works,./WORKS.SH,./WORKR.SH,Y,N\n");
    testsupport::writeScript(tree.doorDir() + "/PUMAS.SH", "echo \"$@\" >> runs.txt\nexit 3\n");
    testsupport::writeScript(tree.doorDir() + "/WORKS.SH", recorder("menu.txt"));
    DoorRun door(tree);
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, size_t(round)))
            << door.caller().received();
        door.caller().send("!beta\r");
        ASSERT_TRUE(testsupport::waitCount(door.caller(), ASKED, size_t(round))) << door.caller().received();
        door.caller().send("m");
    }
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 3))
        << door.caller().received() << door.err();
    door.caller().send("a\r");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), ASKED, 3)) << door.caller().received();
    door.caller().send("w");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.note("runs.txt"), "1 38400 C:\\TRIBBS\\QUARV\\QUARV1.TMP\n"
                                     "1 38400 C:\\TRIBBS\\QUARV\\QUARV1.TMP\n");
    EXPECT_EQ(transferLines(tree.logLines()),
              (std::vector<std::string>{"    Selected Protocol: Puma", "    File download unsuccessful",
                                        "    Selected Protocol: Puma", "    File download unsuccessful",
                                        "    Selected Protocol: Works",
                                        "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN"}));
    EXPECT_EQ(tree.downloadsToday(), 6);
}

// A magic download by a built-in driver that fails keeps the protocol: the
// next magic download runs the same driver without asking.
TEST(ProtocolMenu, FailedMagicDownloadByABuiltInKeepsTheProtocol)
{
    MenuTree tree;
    TempDir bin;
    testsupport::writeScript(bin / "ttprot", "printf '%s %s\\n' \"$4\" \"$5\" >> runs.txt\nexit 1\n");
    DoorOptions o;
    o.extraPath = bin.path();
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    door.caller().send("!beta\r");
    ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received();
    door.caller().send("x");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2)) << door.caller().received();
    door.caller().send("!alpha\r");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 3)) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(testsupport::occurrences(door.caller().received(), ASKED), 1u);
    EXPECT_EQ(tree.note("runs.txt"), "XU c:\\tribbs\\files\\BETA.BIN\nXU C:\\TRIBBS\\Files\\Alpha.bin\n");
    EXPECT_EQ(transferLines(tree.logLines()),
              (std::vector<std::string>{"    File download unsuccessful", "    File download unsuccessful"}));
    EXPECT_EQ(tree.downloadsToday(), 5);
}

// A fixed letter that names a menu-file line would run nothing: the menu
// file's commands run from the protocol menu alone. The set-up check stops
// the door before the menu and says why.
TEST(ProtocolMenu, FixedLetterOfAMenuLineStopsTheDoor)
{
    MenuTree tree;
    QuarvCfg cfg;
    cfg.protocol = 'M';
    tree.writeCfg(cfg);
    DoorRun door(tree);
    EXPECT_EQ(door.wait(), 1) << door.err();
    EXPECT_NE(
        door.err().find("ERROR: quarv.cfg line 7 is M, a protocol of extprot.mnu (Puma), which only the "
                        "protocol menu runs: every transfer fails; set a built-in letter (Z, X, K, Y, G) "
                        "or U."),
        std::string::npos)
        << door.err();
    EXPECT_NE(door.caller().received().find("This door is not set up right; the sysop has been told."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(tree.doorDir() + "/menu.txt"));
    EXPECT_EQ(tree.callersLog(), "");
    EXPECT_EQ(tree.downloadsToday(), 5);
}
// Without the menu file: the built-ins alone, and only their letters.
TEST(ProtocolMenu, NoMenuFile)
{
    MenuTree tree;
    std::remove((tree.homeDir() + "/NWORK/extprot.mnu").c_str());
    FakeDrivers fake;
    DoorOptions o;
    o.extraPath = fake.dir.path();
    DoorRun door(tree, o);
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received();
    door.caller().withScreen([](VtScreen& s) {
        EXPECT_EQ(menuLines(s),
                  (std::vector<std::string>{"<X> Xmodem", "<K> Xmodem-1K", "<Y> Ymodem", "<Z> Zmodem"}));
    });
    door.caller().send("mq1y");
    EXPECT_EQ(door.wait(), 0) << door.err();
    std::string seen = door.caller().received();
    EXPECT_EQ(seen.substr(seen.find(ASKED) + ASKED.size(), 1), "Y");
    EXPECT_EQ(
        tree.note("driver.txt"),
        "ttprot [1] [38400] [Y] [YU] [@C:\\TRIBBS\\QUARV\\QUARV1.TMP]\nC:\\TRIBBS\\Files\\Alpha.bin\r\n");
}

// Lines the splitting cannot take whole are left out: no three commas, or a
// send command longer than its 12 characters (a cut one would run another
// program). A last line without a line break counts; lines after the 15th
// are not read.
TEST(ProtocolMenu, OddMenuLines)
{
    std::string menu = "B,Broken line without commas\n"
                       "L,Long command,TOOLONGNAME.SH,R.SH,Y,N\n";
    for (char k = '1'; k <= '9'; k++)
        menu += std::string(1, k) + ",Line " + k + ",./QS.SH,./QR.SH,Y,N\n";
    menu += "W,Twelfth,./QS.SH,./QR.SH,Y,N\n"
            "T,Thirteenth,./QS.SH,./QR.SH,Y,N\n"
            "N,Fourteenth,./QS.SH,./QR.SH,Y,N\n"
            "R,Fifteenth,./QS.SH,./QR.SH,Y,N\n"
            "V,Sixteenth,./QS.SH,./QR.SH,Y,N\n";
    MenuTree last("A,Last without a break,./LAST.SH,./R.SH,Y,N");
    MenuTree many(menu.c_str());
    {
        DoorRun door(last);
        door.caller().send("a\r");
        ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received();
        door.caller().withScreen(
            [](VtScreen& s) { EXPECT_EQ(menuLines(s).back(), "<A> Last without a break"); });
        door.caller().send("a");
        EXPECT_EQ(door.wait(), 0) << door.err();
        EXPECT_EQ(last.note("menu.txt").substr(0, 8), "LAST.SH ");
    }
    {
        DoorRun door(many);
        door.caller().send("a\r");
        ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received();
        door.caller().withScreen([](VtScreen& s) {
            std::vector<std::string> lines = menuLines(s);
            ASSERT_EQ(lines.size(), 4u + 9u + 4u);
            EXPECT_EQ(lines[3], "<Z> Zmodem");
            EXPECT_EQ(lines[4], "<1> Line 1");
            EXPECT_EQ(lines.back(), "<R> Fifteenth");
        });
        door.caller().send("blv"); // none of them is a choice
        door.caller().send("r");
        EXPECT_EQ(door.wait(), 0) << door.err();
        std::string seen = door.caller().received();
        EXPECT_EQ(seen.substr(seen.find(ASKED) + ASKED.size(), 1), "R");
    }
}

struct DriverCase {
    const char* name;
    char letter;
    bool errorCorrecting;
    const char* selection;
    const char* ran; // the driver's name and arguments as recorded
};

void PrintTo(const DriverCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriverLines : public ::testing::TestWithParam<DriverCase>
{
};

// The command line of each built-in driver, for a lettered and a magic
// download: batch drivers get "@" and the list, single-file ones the first
// letter's file, a magic download the file's own path.
TEST_P(DriverLines, AsTheDriverGetsThem)
{
    DriverCase c = GetParam();
    BbsTree tree;
    QuarvCfg cfg;
    cfg.protocol = c.letter;
    cfg.cts = "N";
    tree.writeCfg(cfg);
    DropFile drop;
    drop.errorCorrecting = c.errorCorrecting;
    drop.rate = 115200;
    tree.writeDrop(drop);
    FakeDrivers fake;
    DoorOptions o;
    o.extraPath = fake.dir.path();
    DoorRun door(tree, o);
    door.caller().send(std::string(c.selection) + "\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    std::string note = testsupport::readHostFile(tree.doorDir() + "/driver.txt");
    EXPECT_EQ(note.substr(0, note.find('\n')), c.ran);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverLines,
    ::testing::Values(
        DriverCase{"Zmodem", 'Z', false, "ab",
                   "ttprot [1] [115200] [N] [ZU] [@C:\\TRIBBS\\QUARV\\QUARV1.TMP]"},
        DriverCase{"Xmodem", 'X', false, "ba", "ttprot [1] [115200] [N] [XU] [c:\\tribbs\\files\\BETA.BIN]"},
        DriverCase{"Xmodem1K", 'K', false, "ca",
                   "ttprot [1] [115200] [N] [1U] [C:\\TRIBBS\\FILES\\GAMMA.TXT]"},
        DriverCase{"Ymodem", 'Y', false, "ab",
                   "ttprot [1] [115200] [N] [YU] [@C:\\TRIBBS\\QUARV\\QUARV1.TMP]"},
        DriverCase{"YmodemG", 'G', true, "ab",
                   "ttprot [1] [115200] [N] [GU] [@C:\\TRIBBS\\QUARV\\QUARV1.TMP]"},
        DriverCase{"Dsz", 'D', false, "ab", "dsz [1] [sz] [-m] [@C:\\TRIBBS\\QUARV\\QUARV1.TMP]"},
        DriverCase{"Gsz", 'S', false, "ab", "gsz [1] [sz] [-m] [@C:\\TRIBBS\\QUARV\\QUARV1.TMP]"},
        DriverCase{"Hslink", 'H', false, "ab", "hslink [-NU] [-p1] [@C:\\TRIBBS\\QUARV\\QUARV1.TMP]"},
        DriverCase{"MagicZmodem", 'Z', false, "!beta",
                   "ttprot [1] [115200] [N] [ZU] [c:\\tribbs\\files\\BETA.BIN]"},
        DriverCase{"MagicXmodem", 'X', false, "!Beta",
                   "ttprot [1] [115200] [N] [XU] [c:\\tribbs\\files\\BETA.BIN]"},
        DriverCase{"MagicDsz", 'D', false, "!BETA", "dsz [1] [sz] [-m] [c:\\tribbs\\files\\BETA.BIN]"},
        DriverCase{"MagicHslink", 'H', false, "!beta", "hslink [-NU] [-p1] [c:\\tribbs\\files\\BETA.BIN]"}),
    [](const ::testing::TestParamInfo<DriverCase>& i) { return std::string(i.param.name); });

// A menu-file command gets the list's path as one word, whatever the door's
// folder is called.
TEST(ProtocolMenu, ListPathIsOneWordForTheShell)
{
    MenuTree tree("M,Puma,PUMAS.SH,./PUMAR.SH,Y,N\n");
    std::string odd = "Q$(touch PWNED) ;'x\" y";
    std::string dir = tree.homeDir() + "/" + odd;
    std::filesystem::create_directories(dir);
    for (const char* f : {"quarv.cfg", "QUARV.LST", "DOOR.CFG", "SYSDAT2.DAT", "NODE.DAT"})
        std::filesystem::copy_file(tree.doorDir() + "/" + f, dir + "/" + f);
    TempDir bin;
    testsupport::writeScript(bin / "PUMAS.SH", recorder("menu.txt"));
    DoorOptions o;
    o.extraPath = bin.path();
    o.startDir = dir; // DOOR.CFG still names the drop file's usual folder
    DoorRun door(tree, o);
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor(ASKED)) << door.caller().received() << door.err();
    door.caller().send("m");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(testsupport::readHostFile(dir + "/menu.txt"),
              "PUMAS.SH [1] [38400] [C:\\TRIBBS\\" + odd + "\\QUARV1.TMP]\nC:\\TRIBBS\\Files\\Alpha.bin\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/PWNED"));
    EXPECT_FALSE(std::filesystem::exists(tree.doorDir() + "/PWNED"));
}

} // namespace

namespace
{

// A menu-file command the relay can follow (it runs sz itself): what the
// receiver confirmed decides, not the command's exit status. sz ends with
// 0 when the receiver skips the file, and that file is not counted; the
// same command to a receiver that takes it is.
TEST(ProtocolMenu, AMenuCommandTheRelayFollowsCountsWhatTheReceiverConfirmed)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    for (bool skipped : {false, true}) {
        SCOPED_TRACE(skipped ? "skipped" : "taken");
        BbsTree tree;
        TempDir recv;
        testsupport::writeScript(tree.doorDir() + "/MSZ.SH",
                                 "exec sz -q -b " +
                                     testsupport::shellQuote(tree.host("TRIBBS/FILES/ALPHA.BIN")) + "\n");
        tree.offerMenuProtocols("M,Zmodem by sz,./MSZ.SH,NONE,Y,N\r\n");
        if (skipped)
            recv.write("ALPHA.BIN", "the caller's copy");
        DoorRun door(tree);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
        door.caller().send("a\r");
        ASSERT_TRUE(door.caller().waitFor(ASKED, 20000)) << door.caller().received();
        EXPECT_EQ(door.receive({"rz", "-q", "-b"}, recv.path(), "m"), 0) << tree.root.read("rz.err");
        if (skipped) {
            ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2, 20000))
                << door.caller().received();
            door.caller().send("\r");
        }
        EXPECT_EQ(door.wait(), 0) << door.err();
        std::vector<std::string> want = {"    Selected Protocol: Zmodem by sz"};
        want.push_back(skipped ? "    File download unsuccessful"
                               : "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN");
        EXPECT_EQ(transferLines(tree.logLines()), want);
        EXPECT_EQ(tree.downloadsToday(), skipped ? 5 : 6);
    }
}

} // namespace
