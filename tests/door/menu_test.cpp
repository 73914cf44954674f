// The file menu as the caller's terminal shows it (libvterm over loopback
// TCP), the non-ANSI layout, the list's limits and description mode.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bbsdoor.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::DropFile;
using testsupport::QuarvCfg;
using testsupport::SELECTION_FIELD;
using testsupport::VtScreen;

// Cuts blanks on the right only, so leading blanks still prove the column a text starts in. On an
// empty or all-blank row find_last_not_of gives npos, npos + 1 wraps to 0, and the whole string is
// erased: a blank row compares equal to "".
std::string trimmed(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Shows the menu, hands the caller's screen to `check`, then leaves the door.
void atMenu(const BbsTree& tree, const std::function<void(VtScreen&)>& check, const DoorOptions& o = {})
{
    DoorRun door(tree, o);
    // A failed ASSERT returns from this helper, not from the test that called it. Code placed
    // after atMenu in a test therefore still runs when the menu did not appear.
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
    door.caller().withScreen(check);
    // An empty selection logs the caller off, which is how the door comes to end by itself with
    // exit code 0.
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
}

TEST(Menu, ThreeEntriesAtTheirPlacesAndColours)
{
    BbsTree tree;
    atMenu(tree, [](VtScreen& s) {
        // The banner.
        EXPECT_EQ(trimmed(s.row(1)), "                                   Quarv!");
        // Rows and columns of fg and bg count from 1, while the text of row() is an ordinary
        // string counting from 0. The 35 blanks before the name put its first letter at column 36.
        EXPECT_EQ(s.fg(1, 36), 12);
        EXPECT_EQ(trimmed(s.row(2)), "                           The File Transfer Door");
        EXPECT_EQ(trimmed(s.row(3)), "            Written by Quarv Works");
        EXPECT_EQ(s.fg(3, 13), 2);
        // The screen text holds line-drawing characters as single code page 437 bytes, C4 for the
        // single line and CD for the double one. The rule is 15 + 23 + 15 = 53 columns wide, from
        // column 13 on.
        EXPECT_EQ(trimmed(s.row(4)), std::string(12, ' ') + std::string(15, '\xC4') +
                                         std::string(23, '\xCD') + std::string(15, '\xC4'));
        EXPECT_EQ(s.fg(4, 13), 8);
        // The entries: letter in yellow, name in cyan, from column 15, row 5.
        const char* names[] = {"ALPHA", "BETA", "GAMMA"};
        // For i = 1 this is row 6 with "B)  BETA": the letter at column 15, the bracket at 16, two
        // blanks, and the name from column 19, where its colour is sampled.
        for (int i = 0; i < 3; i++) {
            int row = 5 + i;
            EXPECT_EQ(trimmed(s.row(row)), std::string(14, ' ') + char('A' + i) + ")  " + names[i]);
            EXPECT_EQ(s.fg(row, 15), 14);
            EXPECT_EQ(s.fg(row, 16), 14);
            EXPECT_EQ(s.fg(row, 19), 3);
            EXPECT_EQ(s.bg(row, 19), 0);
        }
        EXPECT_EQ(trimmed(s.row(8)), "");
        // The prompt in light cyan from row 19, the input field at row 23.
        EXPECT_EQ(trimmed(s.row(19)), "        Enter the letter preceding the file(s) you wish to download,");
        EXPECT_EQ(s.fg(19, 9), 11);
        EXPECT_EQ(trimmed(s.row(20)),
                  "        ?=Descriptions, *=Sysop message, !=Specific file, <ENTER>=Log off");
        EXPECT_EQ(trimmed(s.row(21)),
                  "        (Ex. ACEF, *ab, !file_name, *!file_name, ?) Maximum of 3 files.");
        // The field is 42 columns, 17 to 58, so column 59 must be black again. The cursor has to
        // stand back at the field's first column, not behind it, for typing to start there.
        for (int col = 17; col < 17 + 42; col++) {
            EXPECT_EQ(s.bg(23, col), 7) << col;
            EXPECT_EQ(s.fg(23, col), 4) << col;
        }
        EXPECT_EQ(s.bg(23, 59), 0);
        EXPECT_EQ(s.cursorRow(), 23);
        EXPECT_EQ(s.cursorCol(), 17);
    });
}

TEST(Menu, WithoutAnsiTwoEntriesALine)
{
    BbsTree tree;
    DropFile drop;
    drop.ansi = false;
    tree.writeDrop(drop);
    DoorRun door(tree);
    // Waiting for the end of the prompt, down to its two tabs, means the banner and the entries
    // are already in received() when it is copied below.
    ASSERT_TRUE(door.caller().waitFor("Maximum of 3 files. \n\r\n\r\t\t")) << door.caller().received();
    std::string got = door.caller().received();
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
    std::string menu = "\tA)  ALPHA                \t\tB)  BETA                 \n\r"
                       "\tC)  GAMMA                \n\r"
                       "\tEnter the letter preceding";
    EXPECT_NE(got.find(menu), std::string::npos) << got;
    door.caller().withScreen([](VtScreen& s) {
        // Form feed cleared the screen: the banner on top, then the entries.
        EXPECT_EQ(trimmed(s.row(1)), "                                   Quarv!");
        // The padded name ends short of column 41, so the first tab goes to 41 and the second to
        // 49. That is 8 blanks, 9 characters of "A)  ALPHA" and 31 blanks, 48 columns in front of
        // the B.
        EXPECT_EQ(trimmed(s.row(5)),
                  "        A)  ALPHA" + std::string(31, ' ') + "B)  BETA"); // tab stops 41, 49
        EXPECT_EQ(trimmed(s.row(6)), "        C)  GAMMA");
    });
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
}

TEST(Menu, AtMostTwentySixEntries)
{
    BbsTree tree;
    std::string list;
    // Entries fill a column of thirteen rows before the next begins: N13 is M at row 17, N14 is N
    // back at row 5 from column 45, and N26 is Z. N27 and N28 have no letter left and must not
    // show or be counted.
    for (int i = 1; i <= 28; i++)
        list += "N" + std::to_string(i) + " C:\\TRIBBS\\FILES\\ALPHA.BIN Entry " + std::to_string(i) + "\n";
    tree.writeList(list);
    atMenu(tree, [](VtScreen& s) {
        // The blanks at the end of the compared text matter: without them "N1" would match N10 to
        // N19 as well.
        EXPECT_EQ(s.row(5).substr(14, 8), "A)  N1  ");
        EXPECT_EQ(s.row(17).substr(14, 8), "M)  N13 ");
        EXPECT_EQ(s.row(5).substr(44, 8), "N)  N14 ");
        EXPECT_EQ(s.row(17).substr(44, 8), "Z)  N26 ");
        EXPECT_EQ(s.fg(17, 45), 14);
        EXPECT_EQ(s.fg(17, 49), 3);
        EXPECT_EQ(s.text().find("N27"), std::string::npos);
        EXPECT_NE(s.text().find("Maximum of 26 files."), std::string::npos);
    });
}

TEST(Menu, LastLineWithoutALineBreakIsNotOffered)
{
    BbsTree tree;
    // Only the third entry lacks its "\n", so it gets neither a letter nor a place in the file
    // count. Lists written for other tests need the line break on their last entry too.
    tree.writeList("ALPHA C:\\TRIBBS\\FILES\\ALPHA.BIN First\n"
                   "BETA C:\\TRIBBS\\FILES\\BETA.BIN Second\n"
                   "GAMMA C:\\TRIBBS\\FILES\\GAMMA.TXT Third");
    atMenu(tree, [](VtScreen& s) {
        EXPECT_NE(s.row(6).find("B)  BETA"), std::string::npos);
        EXPECT_EQ(trimmed(s.row(7)), "");
        EXPECT_EQ(s.text().find("GAMMA"), std::string::npos);
        EXPECT_NE(s.text().find("Maximum of 2 files."), std::string::npos);
    });
}

// Names and paths longer than their rows are not offered (a cut path would
// name another file); a long description keeps its first 59 characters and
// its rest does not become an entry.
TEST(Menu, OverlongListWords)
{
    BbsTree tree;
    // What follows the 59th character is shaped like an entry of its own, name, path and
    // description. A reader that stopped at the limit without skipping to the line's end would
    // offer TAIL.
    std::string longDesc = std::string(59, 'd') + "TAIL C:\\TRIBBS\\FILES\\BETA.BIN more";
    tree.writeList("ALPHA C:\\TRIBBS\\FILES\\ALPHA.BIN " + longDesc + "\n" + std::string(21, 'M') +
                   " C:\\TRIBBS\\FILES\\BETA.BIN Name too long\n" + "LONGPATH C:\\" + std::string(81, 'p') +
                   " Path too long\n" + "GAMMA C:\\TRIBBS\\FILES\\GAMMA.TXT Third\n");
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
    door.caller().withScreen([](VtScreen& s) {
        EXPECT_NE(s.row(5).find("A)  ALPHA"), std::string::npos);
        // Letters go to the entries offered, not to the lines of the list: with the two overlong
        // lines dropped, the fourth line becomes B.
        EXPECT_NE(s.row(6).find("B)  GAMMA"), std::string::npos);
        EXPECT_EQ(s.text().find("TAIL"), std::string::npos);
        EXPECT_EQ(s.text().find("LONGPATH"), std::string::npos);
        EXPECT_NE(s.text().find("Maximum of 2 files."), std::string::npos);
    });
    door.caller().send("?\r");
    ASSERT_TRUE(door.caller().waitFor("Describe which file?"));
    door.caller().send("a");
    // The description is padded to 70 columns, here 59 + 11 blanks, so the carriage return right
    // after the padding shows that nothing of the rest was sent.
    ASSERT_TRUE(door.caller().waitFor(std::string(59, 'd') + std::string(11, ' ') + "\r"))
        << door.caller().received();
    door.caller().send("?");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2));
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
}

// A name or path holding a NUL would end at it: the entry is not offered,
// as a cut one is not (an empty path, or a shorter one naming another file).
TEST(Menu, ListWordsHoldingANul)
{
    BbsTree tree;
    using namespace std::string_literals;
    // The s suffix covers the whole run of joined literals and keeps the NULs. Without it the text
    // would be taken as a C string and end after "NULPATH ". A digit from 0 to 7 right after \0
    // would be read as part of the escape.
    tree.writeList("ALPHA C:\\TRIBBS\\FILES\\ALPHA.BIN First\n"
                   "NULPATH \0\0C:\\TRIBBS\\FILES\\BETA.BIN Path after NULs\n"s
                   "CUTPATH C:\\TRIBBS\\FILES\\BETA.BIN\0.OLD Path with a NUL\n"s
                   "NUL\0NAME C:\\TRIBBS\\FILES\\BETA.BIN Name with a NUL\n"s
                   "GAMMA C:\\TRIBBS\\FILES\\GAMMA.TXT Third\n");
    atMenu(tree, [](VtScreen& s) {
        EXPECT_NE(s.row(5).find("A)  ALPHA"), std::string::npos);
        EXPECT_NE(s.row(6).find("B)  GAMMA"), std::string::npos);
        EXPECT_EQ(s.text().find("NUL"), std::string::npos);
        EXPECT_EQ(s.text().find("CUTPATH"), std::string::npos);
        EXPECT_NE(s.text().find("Maximum of 2 files."), std::string::npos);
    });
}

TEST(Menu, PromptCountsTheLimitOrTheEntries)
{
    BbsTree tree;
    for (int maxdl : {0, 5}) {
        QuarvCfg cfg;
        cfg.maxdl = maxdl;
        tree.writeCfg(cfg);
        // A limit of 0 means no limit of its own, so the prompt gives the three entries. A limit
        // of 5 is shown as 5 although only three files are listed: the prompt does not take the
        // smaller number.
        std::string want = "Maximum of " + std::to_string(maxdl ? maxdl : 3) + " files. ";
        atMenu(tree, [&](VtScreen& s) { EXPECT_NE(s.row(21).find(want), std::string::npos) << s.row(21); });
    }
}

// A selection that starts with no listed letter starts nothing: the menu
// again, nothing logged.
TEST(Menu, SelectionsThatStartNothing)
{
    BbsTree tree;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD));
    // waitCount looks at the total since the start, and the first menu is already counted. Each
    // selection must therefore add exactly one more field before the next is sent, or a later wait
    // would be met by an earlier menu.
    size_t pass = 1;
    for (const char* sel : {"d", "D", " a", "1ab", "?x"}) {
        SCOPED_TRACE(sel);
        door.caller().send(std::string(sel) + "\r");
        if (sel[0] == '?') { // description mode first
            ASSERT_TRUE(door.caller().waitFor("Describe which file?"));
            door.caller().send("?");
        }
        ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, ++pass))
            << door.caller().received();
    }
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    std::vector<std::string> log = tree.logLines();
    // The two lines are the door's opening and closing. The 5 is the count the tree starts with; a
    // visit that downloads two files leaves 7.
    ASSERT_EQ(log.size(), 2u) << tree.callersLog();
    EXPECT_EQ(tree.downloadsToday(), 5);
}

TEST(Descriptions, LettersShowPaddedDescriptions)
{
    BbsTree tree;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD));
    door.caller().send("?\r");
    ASSERT_TRUE(door.caller().waitFor("\x1b[23;17HDescribe which file? (?=Return to select mode)\n\r"))
        << door.caller().received();
    door.caller().send("a");
    ASSERT_TRUE(door.caller().waitFor("The first file, twenty thousand random bytes"));
    door.caller().send("b"); // the shorter one covers the longer one whole
    std::string second = "The second file" + std::string(55, ' ') + "\r";
    ASSERT_TRUE(door.caller().waitFor(second)) << door.caller().received();
    // Keys are taken in order, so once the text for C has arrived, D, Z and 1 have been dealt with
    // too, and the count of shown lines below is final.
    door.caller().send("dz1"); // nothing for letters past the list
    door.caller().send("c");
    ASSERT_TRUE(door.caller().waitFor("A short text"));
    door.caller().withScreen([](VtScreen& s) {
        // Four blanks, the five characters of "C >> " and a description padded to 70 make 79
        // columns. The colours are sampled at the letter (5), the arrows (7) and the text (10).
        EXPECT_EQ(s.row(24).substr(0, 4 + 5 + 70), "    C >> A short text" + std::string(58, ' '));
        EXPECT_EQ(s.fg(24, 5), 10);
        EXPECT_EQ(s.fg(24, 7), 2);
        EXPECT_EQ(s.fg(24, 10), 12);
    });
    // A, B and C each showed a line; D, Z and 1 none.
    EXPECT_EQ(testsupport::occurrences(door.caller().received(), "\x1b[24;5H"), 3u);
    door.caller().send("?");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2));
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
}

// The limit counts from entering the mode; keys do not renew it. A fast
// clock: a minute is 100 ms.
TEST(Descriptions, IdleLimitCountsFromEnteringTheMode)
{
    BbsTree tree;
    DoorOptions o;
    o.clockScale = 600;
    DoorRun door(tree, o);
    door.caller().send("?\r");
    ASSERT_TRUE(door.caller().waitFor("Describe which file?")) << door.caller().received();
    auto start = std::chrono::steady_clock::now();
    // A key every 20 ms is five per door minute, so a limit renewed by keys would not run out
    // here. The 10 seconds, 100 door minutes at this scale, keep the loop from running on in that
    // case.
    while (door.running() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        door.caller().send("a");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_NE(door.caller().received().find("The first file"), std::string::npos);
    // Running out of time ends the door with exit code 0 and its closing log line, but without the
    // goodbye text.
    EXPECT_EQ(door.caller().received().find("Call again soon!"), std::string::npos);
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 2u) << tree.callersLog();
    EXPECT_EQ(log[1].rfind("    Quarv! door closed at ", 0), 0u);
}

} // namespace

namespace
{

// quarv.ans for an ANSI caller, quarv.bbs for one without; either waits for
// a key before the menu.
TEST(Intro, ScreenByTerminal)
{
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi);
        BbsTree tree;
        // Both screens are present in both rounds, so the choice rests on the drop file's ANSI
        // setting and not on which file exists.
        tree.root.write("TRIBBS/QUARV/quarv.ans", "\x1b[1;33mANSI INTRO\r\n");
        tree.root.write("TRIBBS/QUARV/quarv.bbs", "PLAIN INTRO\r\n");
        DropFile drop;
        drop.ansi = ansi;
        tree.writeDrop(drop);
        DoorRun door(tree);
        ASSERT_TRUE(door.caller().waitFor(ansi ? "ANSI INTRO" : "PLAIN INTRO")) << door.caller().received();
        // That the menu stays away cannot be waited for. The pause gives a door that did not stop
        // for a key the time to send its menu, which the next check would then find.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(door.caller().received().find("Maximum of"), std::string::npos);
        EXPECT_EQ(door.caller().received().find(ansi ? "PLAIN" : "ANSI INTRO"), std::string::npos);
        // The key must be used up by the intro. Left in the input, "x" would become a selection
        // naming no entry, and the "\r" below would bring the menu again instead of ending the
        // door.
        door.caller().send("x");
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
        door.caller().send("\r");
        EXPECT_EQ(door.wait(), 0) << door.err();
    }
}

} // namespace
