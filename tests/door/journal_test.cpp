// The journal from the door's side: the next door started on the machine
// applies what an earlier one could not write to the tree, before its own
// lines; quarv --replay says what it applied and what is left; quarv --check
// names the folder and its problem.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "bbsdata/journal.h"
#include "tests/support/bbsdoor.h"
#include "tests/support/shell.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::TempDir;

// QUARV_JOURNAL for the test's doors (they take the test's environment).
struct JournalFolder {
    // Declared before path because members are initialised in declaration order and path is built
    // from dir. The folder at path is not made here, so a test can start without one.
    TempDir dir;
    std::string path = dir / "journal";
    // A door copies the environment when it starts, so a JournalFolder must exist before the
    // DoorRun that is to use it.
    JournalFolder() { ::setenv("QUARV_JOURNAL", path.c_str(), 1); }
    ~JournalFolder() { ::unsetenv("QUARV_JOURNAL"); }
};

// Runs quarv --replay on the given journal and returns what it printed; status gets its exit code,
// or -1 if the shell never printed one.
std::string replay(const std::string& journal, int& status)
{
    // The assignment holds for this one command. The ";" lets echo run even when quarv fails, and
    // $? is then still quarv's exit code.
    std::string out = testsupport::runCommand("QUARV_JOURNAL=" + testsupport::shellQuote(journal) + " " +
                                              testsupport::shellQuote(testsupport::binDir() + "/quarv") +
                                              " --replay; echo \"status=$?\"");
    // Searched from the end, so the same word in quarv's own output is not taken for the marker.
    // Output ending in "status=1\n" gives 1: the 7 skips "status=" and atoi stops at the newline.
    size_t at = out.rfind("status=");
    status = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
    return out.substr(0, at);
}

TEST(DoorJournal, TheNextDoorStartedAppliesIt)
{
    BbsTree tree;
    JournalFolder journal;
    std::string log = tree.homeDir() + "/NWORK/callers.log";
    // All three entries are made before the door starts, one for each kind of change checked
    // below: a log line, a download count and a display file.
    ASSERT_TRUE(jrJournalAppend(log, "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN\r\n", "\r\n"));
    ASSERT_TRUE(jrJournalDownloads(tree.host("TRIBBS/SYSDAT1.DAT"), 2));
    ASSERT_TRUE(jrJournalAppend(tree.homeDir() + "/DISPLAY/1.bbs", "@CLS@a box@MORE@", nullptr));
    DoorRun door(tree);
    // An empty selection ends the door, so this session adds no download and no message of its own
    // to what the journal brings.
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    auto lines = tree.logLines();
    ASSERT_GE(lines.size(), 2u) << tree.callersLog();
    EXPECT_EQ(lines[0], "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN") << "before this session's lines";
    EXPECT_EQ(lines[1].rfind("    Quarv! door activated at ", 0), 0u) << lines[1];
    // The tree starts at 5 and the journal adds 2, which makes 7.
    EXPECT_EQ(tree.downloadsToday(), 5 + 2);
    EXPECT_EQ(tree.message(), "@CLS@a box@MORE@");
    EXPECT_EQ(jrPending(), 0);
}

// Each row gets a fresh tree and journal. Exit status 1 stands both for an entry left over and for
// a folder that is refused, so the text has to tell them apart.
TEST(DoorJournal, ReplayCommand)
{
    const struct {
        const char* what;
        int entries; // good entries made first
        bool lost;   // an entry whose file's folder is gone
        bool open;   // the folder made writable by others
        int status;
        const char* says;
    } cases[] = {
        {"nothing journalled", 0, false, false, 0, ": 0 applied, 0 already on the tree, 0 left\n"},
        {"two entries", 2, false, false, 0, ": 2 applied, 0 already on the tree, 0 left\n"},
        {"an entry the tree will not take", 1, true, false, 1, "1 applied, 0 already on the tree, 1 left: "},
        {"a folder others can write", 1, false, true, 1, "can be written by others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        JournalFolder journal;
        std::string log = tree.homeDir() + "/NWORK/callers.log";
        for (int i = 0; i < c.entries; i++)
            ASSERT_TRUE(jrJournalAppend(log, "    line " + std::to_string(i) + "\r\n", "\r\n"));
        // Journalled after the good entry: one is applied and one stays, and the output must name
        // the file that could not be written.
        if (c.lost) {
            ASSERT_TRUE(jrJournalAppend(tree.host("TRIBBS/GONE/callers.log"), "    lost\r\n", "\r\n"));
        }
        // Only after the entries are made, since the folder does not exist before the first of
        // them.
        if (c.open)
            ::chmod(journal.path.c_str(), 0777);
        int status;
        std::string out = replay(journal.path, status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        if (c.lost) {
            EXPECT_NE(out.find(tree.host("TRIBBS/GONE/callers.log")), std::string::npos) << out;
        }
        // True for the two middle rows only. The last row has an entry too, but a refused folder
        // must leave the log untouched.
        EXPECT_EQ(tree.logHas("    line 0"), c.entries > 0 && !c.open);
    }
}

TEST(DoorJournal, CheckNamesTheFolder)
{
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "a folder others can write" : "a folder not made yet");
        BbsTree tree;
        JournalFolder journal;
        if (open) {
            // The mode given to mkdir is cut by the umask, so a separate chmod is what makes the
            // folder writable by others for certain.
            ASSERT_EQ(::mkdir(journal.path.c_str(), 0700), 0);
            ::chmod(journal.path.c_str(), 0777);
        }
        DoorOptions o;
        o.args = {"--check", "DOOR.CFG"};
        DoorRun door(tree, o);
        // The exit code is 0 in both rounds: a bad journal folder is reported, but does not fail
        // the check.
        EXPECT_EQ(door.wait(), 0) << door.err() << "the door runs without it";
        std::string out = door.err();
        if (open)
            EXPECT_NE(out.find("journal folder " + journal.path + " can be written by others: chmod 700"),
                      std::string::npos)
                << out;
        else
            EXPECT_NE(out.find("  ok       journal folder: " + journal.path + "\n"), std::string::npos)
                << out;
    }
}

} // namespace
