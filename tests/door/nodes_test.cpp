// Nodes sharing one door folder, as every Linux host's door set-up has
// them: each node's download list is its own, and no list is left behind
// whichever way the door ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/bbsdoor.h"
#include "tests/support/shell.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::SELECTION_FIELD;
using testsupport::TempDir;

// The download lists in a folder.
std::vector<std::string> lists(const std::string& dir)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.size() > 4 && n.substr(n.size() - 4) == ".TMP")
            found.push_back(n);
    }
    return found;
}

using testsupport::sharedFolderNode;

// Nodes 1 and 2 download at once from the one folder; node 3, at the menu
// all the while, downloads after both have ended (and once removed their
// lists). Every node gets its own file.
TEST(SharedDoorFolder, NodesDownloadingAtOnce)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    tree.addNode(2);
    tree.addNode(3);
    std::vector<std::unique_ptr<TempDir>> recv;
    std::vector<std::unique_ptr<DoorRun>> doors;
    for (int n = 1; n <= 3; n++) {
        recv.push_back(std::make_unique<TempDir>());
        doors.push_back(std::make_unique<DoorRun>(tree, sharedFolderNode(tree, n)));
    }
    for (auto& d : doors)
        ASSERT_TRUE(d->caller().waitFor(SELECTION_FIELD)) << d->caller().received() << d->err();
    EXPECT_EQ(lists(tree.doorDir()).size(), 3u);

    pid_t one = doors[0]->receiveStart({"rz", "-q", "-u"}, recv[0]->path(), "a\r");
    pid_t two = doors[1]->receiveStart({"rz", "-q", "-u"}, recv[1]->path(), "b\r");
    EXPECT_EQ(doors[0]->receiveEnd(one), 0) << tree.root.read("rz.err");
    EXPECT_EQ(doors[1]->receiveEnd(two), 0) << tree.root.read("rz.err");
    EXPECT_EQ(doors[0]->wait(), 0) << doors[0]->err();
    EXPECT_EQ(doors[1]->wait(), 0) << doors[1]->err();
    EXPECT_EQ(doors[2]->receive({"rz", "-q", "-u"}, recv[2]->path(), "c\r"), 0) << tree.root.read("rz.err");
    EXPECT_EQ(doors[2]->wait(), 0) << doors[2]->err();

    EXPECT_TRUE(recv[0]->read("ALPHA.BIN") == tree.alpha);
    EXPECT_TRUE(recv[1]->read("BETA.BIN") == tree.beta);
    EXPECT_TRUE(recv[2]->read("GAMMA.TXT") == tree.gamma);
    EXPECT_EQ(tree.downloadsToday(), 8);
    EXPECT_EQ(lists(tree.doorDir()), std::vector<std::string>{});
    // The shared log: every node's download.
    int downloads = 0;
    for (const auto& l : tree.logLines())
        downloads += l.rfind("    Downloaded file: ", 0) == 0;
    EXPECT_EQ(downloads, 3) << tree.callersLog();
}

// However the door ends, its download list goes with it.
TEST(DownloadList, GoneAfterEveryEnd)
{
    using End = std::function<void(BbsTree&, DoorRun&)>;
    const struct {
        const char* what;
        int minutes;       // minutes left in the drop file
        double clockScale; // minutes run 60 / clockScale seconds
        End end;           // at the menu, the list made
        int code;
    } cases[] = {
        {"an empty selection", 999, 20, [](BbsTree&, DoorRun& d) { d.caller().send("\r"); }, 0},
        {"the idle limit", 999, 600, [](BbsTree&, DoorRun&) {}, 0},
        {"the caller hangs up", 999, 20, [](BbsTree&, DoorRun& d) { d.caller().close(); }, 0},
        // A minute left and a key typed: the next key never comes in time.
        {"the time limit", 1, 60, [](BbsTree&, DoorRun& d) { d.caller().send("a"); }, 0},
        {"SIGHUP from the host", 999, 20, [](BbsTree&, DoorRun& d) { ::kill(d.pid(), SIGHUP); }, 0},
        {"SIGTERM from the host", 999, 20, [](BbsTree&, DoorRun& d) { ::kill(d.pid(), SIGTERM); }, 0},
        {"QUARV.LST gone at the next pass", 999, 20,
         [](BbsTree& t, DoorRun& d) {
             std::remove((t.doorDir() + "/QUARV.LST").c_str());
             d.caller().send("x\r"); // no listed letter: the menu again
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        testsupport::DropFile drop;
        drop.minutes = c.minutes;
        tree.writeDrop(drop);
        DoorOptions o;
        o.clockScale = c.clockScale;
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
        // The list is made before the menu waits (the idle limit may have
        // ended that wait already).
        if (c.clockScale < 600) {
            EXPECT_EQ(lists(tree.doorDir()), std::vector<std::string>{"QUARV1.TMP"});
        }
        c.end(tree, door);
        EXPECT_EQ(door.wait(10000), c.code) << door.err();
        EXPECT_EQ(lists(tree.doorDir()), std::vector<std::string>{});
        EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1) << "the exit handlers ran";
    }
}

// Two doors given the same node (a drop file that names none): each has a
// download list of its own, so neither sends the other's files; a list a
// killed door left behind is taken over, not read.
TEST(DownloadList, TwoDoorsOnOneNode)
{
    BbsTree tree;
    TempDir bin;
    // The driver notes the list it got and its files, and fails.
    std::string out = bin / "lists";
    testsupport::writeScript(bin / "ttprot", "n=${5##*\\\\}\n{ printf '%s=' \"$n\"; tr -d '\\r\\n' < \"$n\"; "
                                             "echo; } >> " +
                                                 testsupport::shellQuote(out) + "\nexit 1\n");
    std::filesystem::create_directories(tree.doorDir());
    { // a list left by a door that was killed
        FILE* f = std::fopen((tree.doorDir() + "/QUARV1.TMP").c_str(), "w");
        std::fputs("C:\\TRIBBS\\FILES\\BETA.BIN\r\n", f);
        std::fclose(f);
    }
    DoorOptions o;
    o.extraPath = bin.path();
    DoorRun a(tree, o);
    ASSERT_TRUE(a.caller().waitFor(SELECTION_FIELD, 20000)) << a.caller().received();
    DoorRun b(tree, o);
    ASSERT_TRUE(b.caller().waitFor(SELECTION_FIELD, 20000)) << b.caller().received();
    a.caller().send("a\r");
    ASSERT_TRUE(testsupport::waitCount(a.caller(), SELECTION_FIELD, 2, 20000)) << a.caller().received();
    b.caller().send("c\r");
    ASSERT_TRUE(testsupport::waitCount(b.caller(), SELECTION_FIELD, 2, 20000)) << b.caller().received();
    a.caller().send("\r");
    b.caller().send("\r");
    EXPECT_EQ(a.wait(20000), 0) << a.err();
    EXPECT_EQ(b.wait(20000), 0) << b.err();
    EXPECT_EQ(testsupport::readHostFile(out),
              "QUARV1.TMP=C:\\TRIBBS\\Files\\Alpha.bin\nQUARV1.T01=C:\\TRIBBS\\FILES\\GAMMA.TXT\n");
    EXPECT_FALSE(testsupport::hostFileExists(tree.doorDir() + "/QUARV1.TMP"));
    EXPECT_FALSE(testsupport::hostFileExists(tree.doorDir() + "/QUARV1.T01"));
}

// Anyone who may create files in the door's folder (which the nodes share)
// may put a name there: a symbolic link to SYSDAT1.DAT or a second name of
// it, planted before the door starts or swapped in for the door's list
// while the caller is at the menu. Nothing is ever written through it: a
// planted one is passed over for a list of the door's own, a swapped one
// makes the selection fail with a word to the caller and the log. Neither
// is removed at the end, and SYSDAT1.DAT keeps every byte.
TEST(DownloadList, NeverWrittenThroughANameTheDoorDidNotCreate)
{
    enum Plant { SYMLINK, HARDLINK, OTHERFILE };
    const struct {
        const char* what;
        bool atTheMenu; // swapped in after the door claimed its list
        Plant plant;
        const char* note; // what the start-up names it
    } cases[] = {
        {"a link planted before the start", false, SYMLINK, "a symbolic link"},
        {"a second name planted before the start", false, HARDLINK, "a file of several names"},
        {"a link swapped in at the menu", true, SYMLINK, nullptr},
        {"another file swapped in at the menu", true, OTHERFILE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        TempDir bin;
        std::string out = bin / "lists";
        testsupport::writeScript(bin / "ttprot",
                                 "n=${5##*\\\\}\n{ printf '%s=' \"$n\"; tr -d '\\r\\n' < \"$n\"; "
                                 "echo; } >> " +
                                     testsupport::shellQuote(out) + "\nexit 1\n");
        std::string sysdat1 = tree.root / "TRIBBS/SYSDAT1.DAT";
        std::string before = testsupport::readHostFile(sysdat1);
        std::string list = tree.doorDir() + "/QUARV1.TMP";
        auto plant = [&] {
            std::filesystem::remove(list);
            if (c.plant == SYMLINK)
                ASSERT_EQ(::symlink(sysdat1.c_str(), list.c_str()), 0);
            else if (c.plant == HARDLINK)
                ASSERT_EQ(::link(sysdat1.c_str(), list.c_str()), 0);
            else
                tree.root.write("TRIBBS/QUARV/QUARV1.TMP", "C:\\EVIL.BIN\r\n");
        };
        if (!c.atTheMenu) {
            ASSERT_NO_FATAL_FAILURE(plant());
        }
        DoorOptions o;
        o.extraPath = bin.path();
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
        if (c.atTheMenu) {
            ASSERT_NO_FATAL_FAILURE(plant());
        }
        door.caller().send("a\r");
        ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2)) << door.caller().received();
        door.caller().send("\r");
        EXPECT_EQ(door.wait(), 0) << door.err();

        EXPECT_EQ(testsupport::readHostFile(sysdat1), before) << "SYSDAT1.DAT written through the name";
        EXPECT_TRUE(std::filesystem::is_symlink(list) || std::filesystem::is_regular_file(list))
            << "not the door's to remove";
        std::vector<std::string> log = tree.logLines();
        if (!c.atTheMenu) {
            // The door's own list took the selection; it goes at the end.
            EXPECT_EQ(testsupport::readHostFile(out), "QUARV1.T01=C:\\TRIBBS\\Files\\Alpha.bin\n");
            EXPECT_NE(std::find(log.begin(), log.end(),
                                std::string("    Set-up: ") + list + " is " + c.note +
                                    ", not a download list of the door's: passed over"),
                      log.end())
                << tree.callersLog();
            EXPECT_FALSE(testsupport::hostFileExists(tree.doorDir() + "/QUARV1.T01"));
            continue;
        }
        EXPECT_EQ(testsupport::readHostFile(out), "") << "no driver ran";
        EXPECT_NE(door.caller().received().find("Sorry, the download list could not be written."),
                  std::string::npos);
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "    Download list not written: " + list +
                                ": another file or a link has been put in its place"),
                  log.end())
            << tree.callersLog();
        if (c.plant == OTHERFILE) {
            EXPECT_EQ(tree.root.read("TRIBBS/QUARV/QUARV1.TMP"), "C:\\EVIL.BIN\r\n");
        }
    }
}

} // namespace
