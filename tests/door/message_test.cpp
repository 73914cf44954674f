// The sysop message end to end: what the caller types lands in the host's
// display file display\1.bbs, byte for byte, and in the caller log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/bbsdoor.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::DropFile;
using testsupport::TempDir;

std::string pad(const std::string& s, size_t width)
{
    return s + std::string(width - s.size(), ' ');
}

std::string rule(size_t n)
{
    return std::string(n, '\xC4');
}

// One message as the host's display file holds it (DOS text: CR LF).
std::string box(const std::string& from, const std::vector<std::string>& lines, const std::string& date,
                const std::string& time)
{
    std::string s = "@CLS@";
    s += " @X04\xDA" + rule(24) + "[   Quarv! Message   ]" + rule(27) + "\xBF\r\n";
    s += " \xB3  @X0E To: @X03Sysop" + std::string(41, ' ') + "@X0E Date:@X03 " + date + "  @X04 \xB3\r\n";
    s += " \xB3 @X0EFrom:@X03 " + pad(from, 41) + "      @X0ETime: @X03" + time + "        @X04\xB3\r\n";
    s += " \xC3" + rule(73) + "\xB4\r\n";
    for (const auto& l : lines)
        s += " \xB3 @X03" + pad(l, 71) + "@X04 \xB3\r\n";
    s += " \xC0" + rule(22) + "[ Written by Quarv Works ]" + rule(25) + "\xD9\r\n\x1b[0m";
    s += "@MORE@";
    return s;
}

// The message as the host shows it: without its display and colour codes.
std::string visible(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 5, "@CLS@") == 0)
            i += 5;
        else if (s.compare(i, 6, "@MORE@") == 0)
            i += 6;
        else if (s.compare(i, 2, "@X") == 0)
            i += 4;
        else if (s.compare(i, 4, "\x1b[0m") == 0)
            i += 4;
        else
            out += s[i++];
    }
    return out;
}

DoorOptions onTheSeventhOfMarch()
{
    DoorOptions o;
    o.clockStart = "1995-03-07 14:05:00";
    o.clockScale = 4; // a minute is 15 s: the whole visit stays in 14:05
    return o;
}

TEST(SysopMessage, StoredByteForByte)
{
    BbsTree tree;
    DoorRun door(tree, onTheSeventhOfMarch());
    // Typed ahead: the selection, the sender, three lines; then Enter ends
    // the door.
    door.caller().send("*\rJane Caller\rHello, sysop!\rThe files are great.\r\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.message(),
              box("Jane Caller", {"Hello, sysop!", "The files are great.", ""}, "03/07/1995", "14:05"));
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 3u) << tree.callersLog();
    EXPECT_EQ(log[0], "    Quarv! door activated at 14:05:00");
    EXPECT_EQ(log[1], "    Jane Caller left a message to the Sysop");
    EXPECT_EQ(log[2].rfind("    Quarv! door closed at 14:05:", 0), 0u);

    // Every box line is 76 columns once the colour codes are out.
    std::string text = visible(tree.message());
    size_t at = 0, lines = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2, lines++)
        EXPECT_EQ(end - at, 76u) << text.substr(at, end - at);
    EXPECT_EQ(lines, 8u);
}

// The input screen: the blue block, the prompts, the banner over it.
TEST(SysopMessage, InputScreen)
{
    BbsTree tree;
    DoorRun door(tree, onTheSeventhOfMarch());
    ASSERT_TRUE(door.caller().waitFor(std::string(42, '\b')));
    door.caller().send("*\r");
    ASSERT_TRUE(door.caller().waitFor("Message to Sysop from: ")) << door.caller().received();
    door.caller().withScreen([](testsupport::VtScreen& s) {
        EXPECT_EQ(s.row(1).substr(0, 23), "Message to Sysop from: ");
        EXPECT_EQ(s.fg(1, 1), 1);
        EXPECT_EQ(s.bg(1, 1), 7);
        EXPECT_EQ(s.bg(4, 77), 7);
        EXPECT_EQ(s.bg(4, 78), 0);
        EXPECT_EQ(s.cursorRow(), 1);
        EXPECT_EQ(s.cursorCol(), 24);
    });
    door.caller().send("Jo\r");
    ASSERT_TRUE(door.caller().waitFor("1> "));
    door.caller().withScreen([](testsupport::VtScreen& s) {
        EXPECT_EQ(s.row(1).substr(0, 25), "Message to Sysop from: Jo");
        EXPECT_EQ(s.fg(1, 24), 4);
        EXPECT_EQ(s.bg(1, 24), 7);
        EXPECT_EQ(s.row(2).substr(0, 3), "1> ");
    });
    door.caller().send("a\rb\rc\r");
    ASSERT_TRUE(door.caller().waitFor("The File Transfer Door")) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.message(), box("Jo", {"a", "b", "c"}, "03/07/1995", "14:05"));
}

TEST(SysopMessage, TwoInARowFollowEachOther)
{
    BbsTree tree;
    DoorRun door(tree, onTheSeventhOfMarch());
    // *D: D names no entry, so the menu comes again for the second one.
    door.caller().send("*d\rAnn\rone\r\r\r*\rBob\rtwo\rthree\rfour\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.message(), box("Ann", {"one", "", ""}, "03/07/1995", "14:05") +
                                  box("Bob", {"two", "three", "four"}, "03/07/1995", "14:05"));
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 4u) << tree.callersLog();
    EXPECT_EQ(log[1], "    Ann left a message to the Sysop");
    EXPECT_EQ(log[2], "    Bob left a message to the Sysop");
}

// *AB: the message, then the download of A and B.
TEST(SysopMessage, ThenTheSelectionGoesOn)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    TempDir recv;
    DoorRun door(tree, onTheSeventhOfMarch());
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), "*ab\rCara\rPlease add more.\r\r\r"), 0)
        << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("ALPHA.BIN") == tree.alpha);
    EXPECT_TRUE(recv.read("BETA.BIN") == tree.beta);
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.message(), box("Cara", {"Please add more.", "", ""}, "03/07/1995", "14:05"));
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 5u) << tree.callersLog();
    EXPECT_EQ(log[1], "    Cara left a message to the Sysop");
    EXPECT_EQ(log[2], "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN");
    EXPECT_EQ(log[3], "    Downloaded file: C:\\TRIBBS\\FILES\\BETA.BIN");
    EXPECT_EQ(tree.downloadsToday(), 7);
}

// "*" alone takes the message and then ends the door as an empty selection
// does; "*?" takes it and shows the menu again.
TEST(SysopMessage, AloneOrBeforeAQuestionMark)
{
    BbsTree tree;
    DoorRun door(tree, onTheSeventhOfMarch());
    door.caller().send("*?\rDee\rx\r\r\r");
    ASSERT_TRUE(testsupport::waitCount(door.caller(), std::string(42, '\b'), 2)) << door.caller().received();
    EXPECT_TRUE(door.running());
    door.caller().send("*\rEd\ry\r\r\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.message(), box("Dee", {"x", "", ""}, "03/07/1995", "14:05") +
                                  box("Ed", {"y", "", ""}, "03/07/1995", "14:05"));
    EXPECT_EQ(tree.logLines().size(), 4u) << tree.callersLog();
}

// Control characters the caller types reach neither the log nor the display
// file: no forged log line, no escape sequence for the next reader.
TEST(SysopMessage, ControlCharactersAreNotStored)
{
    BbsTree tree;
    DoorRun door(tree, onTheSeventhOfMarch());
    door.caller().send(
        // (DEL is Backspace: it takes the extra 0 back.)
        "*\rEve\n    Quarv! door closed at 00:00:000\x7F\rRed \x1b[31mtext\x1b[2J\x07\rtab\there\x01\r\r\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.message(), box("Eve    Quarv! door closed at 00:00:00", {"Red [31mtext[2J", "tabhere", ""},
                                  "03/07/1995", "14:05"));
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 3u) << tree.callersLog();
    EXPECT_EQ(log[1], "    Eve    Quarv! door closed at 00:00:00 left a message to the Sysop");
    std::string raw = tree.callersLog() + tree.message();
    for (char c : raw)
        EXPECT_TRUE(c == '\r' || c == '\n' || c == '\x1b' || uint8_t(c) >= 0x20) << int(c);
    // The one ESC is the box's own reset.
    EXPECT_EQ(testsupport::occurrences(tree.message(), "\x1b"), 1u);
}

// The host's display codes typed by the caller (a clear screen, a pause, a
// colour) reach neither the display file nor the log as codes: the box has
// only its own, and the caller's '@' reads as the ordinal sign.
TEST(SysopMessage, HostCodesAreNotStored)
{
    BbsTree tree;
    DoorRun door(tree, onTheSeventhOfMarch());
    door.caller().send("*\r@X8F@CLS@Eve\r@MORE@ see @X0E\rme@host\r\r\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.message(), box("\xA6X8F\xA6"
                                  "CLS\xA6"
                                  "Eve",
                                  {"\xA6MORE\xA6 see \xA6X0E", "me\xA6host", ""}, "03/07/1995", "14:05"));
    EXPECT_EQ(testsupport::occurrences(tree.message(), "@CLS@"), 1u);
    EXPECT_EQ(testsupport::occurrences(tree.message(), "@MORE@"), 1u);
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 3u) << tree.callersLog();
    EXPECT_EQ(log[1], "    \xA6X8F\xA6"
                      "CLS\xA6"
                      "Eve left a message to the Sysop");
}

// A message with nothing on any line (Enter four times, or blanks) is not
// stored and not logged; the selection goes on.
TEST(SysopMessage, AnEmptyMessageIsNotStored)
{
    BbsTree tree;
    DoorRun door(tree, onTheSeventhOfMarch());
    door.caller().send("*\r  \r\r \r\r\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.message(), "");
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 2u) << tree.callersLog();
    EXPECT_EQ(log[1].rfind("    Quarv! door closed at ", 0), 0u);
}

const char NOT_STORED[] = "Sorry, your message could not be stored.";

// Without the display folder nothing is stored (nor journalled: the tree
// answers, it would never take it): the caller and the log are told, the
// sysop reads why, the set-up named it at the start, and the door goes on.
TEST(SysopMessage, NoDisplayFolder)
{
    BbsTree tree;
    std::filesystem::remove_all(tree.homeDir() + "/DISPLAY");
    DoorRun door(tree, onTheSeventhOfMarch());
    door.caller().send("*\rFay\rz\r\r\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_NE(door.caller().received().find(NOT_STORED), std::string::npos) << door.caller().received();
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 4u) << tree.callersLog();
    EXPECT_EQ(log[1],
              "    Set-up: the sysop message file C:\\TRIBBS\\display\\1.bbs: the folder " + tree.homeDir() +
                  "/display does not exist: make it; until then a caller's message to the sysop is not "
                  "stored");
    EXPECT_EQ(log[2], "    Message to the Sysop from Fay could not be stored");
    EXPECT_NE(door.err().find("a message to the sysop could not be stored (" + tree.homeDir() +
                              "/display/1.bbs: " + std::strerror(ENOENT) + ")"),
              std::string::npos)
        << door.err();
    // The door's own log says who, and why.
    std::string own = tree.root.read("TRIBBS/QUARV/quarv.log");
    EXPECT_NE(own.find(" \"Jane Doe\" message-not-stored from=Fay reason=\"" + tree.homeDir() +
                       "/display/1.bbs: " + std::strerror(ENOENT) + "\"\n"),
              std::string::npos)
        << own;
}

// A message the display file cannot take whole leaves nothing of it there:
// the earlier messages stay as they were, and the log says it was not
// stored.
TEST(SysopMessage, WholeOrNotAtAll)
{
    const std::string earlier = box("Ann", {"one", "two", "three"}, "03/06/1995", "09:00");
    const struct {
        const char* what;
        std::function<void(const std::string& file)> spoil;
        long sizeLimit;
        std::string left; // display\1.bbs afterwards
        int error;        // the reason the sysop reads
    } cases[] = {
        {"a read-only file", [](const std::string& f) { ::chmod(f.c_str(), 0444); }, 0, earlier, EACCES},
        {"a full disk",
         [](const std::string& f) {
             std::filesystem::remove(f);
             std::filesystem::create_symlink("/dev/full", f);
         },
         0, "", ENXIO}, // a device in its place is not opened at all
        {"a file-size limit half-way through the message", [](const std::string&) {},
         long(earlier.size()) + 300, earlier, EFBIG},
        // Never made through a link planted in the missing file's place.
        {"a link to nothing in its place",
         [](const std::string& f) {
             std::filesystem::remove(f);
             std::filesystem::create_symlink(f + ".elsewhere", f);
         },
         0, "", ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        std::string file = tree.homeDir() + "/DISPLAY/1.bbs";
        tree.root.write("TRIBBS/DISPLAY/1.bbs", earlier);
        c.spoil(file);
        DoorOptions o = onTheSeventhOfMarch();
        o.fileSizeLimit = c.sizeLimit;
        DoorRun door(tree, o);
        door.caller().send("*\rGus\rl1\rl2\rl3\r\r");
        EXPECT_EQ(door.wait(), 0) << door.err();
        // A file the door cannot write is named at start-up too.
        std::vector<std::string> log = tree.logLines();
        ASSERT_EQ(log.size(), c.sizeLimit ? 3u : 4u) << tree.callersLog();
        EXPECT_EQ(log[log.size() - 2], "    Message to the Sysop from Gus could not be stored");
        EXPECT_NE(door.err().find("a message to the sysop could not be stored (" + file + ": " +
                                  std::strerror(c.error) + ")"),
                  std::string::npos)
            << door.err();
        EXPECT_NE(door.caller().received().find(NOT_STORED), std::string::npos);
        if (!std::filesystem::is_symlink(file)) {
            EXPECT_EQ(tree.message(), c.left);
        }
        EXPECT_FALSE(std::filesystem::exists(file + ".elsewhere"));
    }
}

TEST(SysopMessage, WithoutAnsi)
{
    BbsTree tree;
    DropFile drop;
    drop.ansi = false;
    tree.writeDrop(drop);
    DoorRun door(tree, onTheSeventhOfMarch());
    ASSERT_TRUE(door.caller().waitFor(std::string(42, '\b')));
    door.caller().send("*\r");
    ASSERT_TRUE(door.caller().waitFor("\x0cMessage to Sysop from: ")) << door.caller().received();
    door.caller().send("Gil\rl1\rl2\rl3\r");
    ASSERT_TRUE(door.caller().waitFor("Gil\n\r 1> l1\n\r 2> l2\n\r 3> l3\n\r")) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.message(), box("Gil", {"l1", "l2", "l3"}, "03/07/1995", "14:05"));
}

} // namespace
