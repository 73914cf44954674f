// The set-up check, as a sysop meets it: set-up mistakes found before the
// caller sees anything, each with a message that names the file or setting
// and its fix, exit status 1 and every host file as it was; the mistakes the
// door can live with named at start-up and to the caller who meets them; and
// quarv --check, the same checks without a caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "tests/support/bbsdoor.h"
#include "tests/support/shell.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::programFolder;
using testsupport::SELECTION_FIELD;
using testsupport::shellQuote;
using testsupport::VtScreen;

// Every file of the tree but the doors' own standard error and the door's
// own log, which says why the call was refused (DoorLog tests).
std::map<std::string, std::string> snapshot(const BbsTree& tree)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root.path()))
        if (e.is_regular_file() && e.path().extension() != ".err" && e.path().filename() != "quarv.log")
            files[e.path().string()] = testsupport::readHostFile(e.path().string());
    return files;
}

std::string firstLines(const std::string& text, int n)
{
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; i++)
        at = text.find('\n', at) == std::string::npos ? std::string::npos : text.find('\n', at) + 1;
    return text.substr(0, at);
}

// The door with PATH as given (and nothing else searched), on a line named
// on its command line.
void onPath(DoorOptions& o, const BbsTree& tree, const std::string& path, std::vector<std::string> args)
{
    o.program = testsupport::binDir() + "/quarv";
    o.environment =
        std::vector<std::string>{"PC_CONSOLE=none", "PC_DRIVE_C=" + tree.root.path(), "PATH=" + path};
    o.command = [args](int fd, int) {
        std::vector<std::string> a = {"--line", "fd:" + std::to_string(fd)};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    };
}

const char* const CFG_NAMES[] = {
    "", "the host's home directory", "", "unused", "",
    "", "the protocol letter",       "", "",       "Y/N: take the door's minutes from DOORS.TMP"};

TEST(SetupCheck, MistakesStopTheDoorBeforeAnythingIsWritten)
{
    struct Case {
        std::string what;
        std::function<void(BbsTree&, DoorOptions&, testsupport::TempDir&)> make;
        int status;
        std::string message; // a part of what the sysop reads
        bool callerTold;     // the caller's line was open: one line for the caller
    };
    std::vector<Case> cases;
    for (int n : {1, 3, 6, 9})
        cases.push_back({"quarv.cfg of " + std::to_string(n) + " lines",
                         [n](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
                             t.writeCfgText(firstLines(testsupport::QuarvCfg{}.text(), n));
                         },
                         1,
                         "has " + std::to_string(n) + (n == 1 ? " line" : " lines") +
                             "; the door reads ten: line " + std::to_string(n + 1) + " (" + CFG_NAMES[n] +
                             ") and those after it are missing",
                         true});
    cases.push_back({"the drivers off PATH",
                     [](BbsTree& t, DoorOptions& o, testsupport::TempDir& d) {
                         onPath(o, t, programFolder(d, {"sz"}), {"DOOR.CFG"});
                     },
                     1, "ttprot is not on PATH (PATH is {EXTRA}/bin): put the folder that holds ttprot",
                     true});
    cases.push_back({"no sz",
                     [](BbsTree& t, DoorOptions& o, testsupport::TempDir& d) {
                         onPath(o, t, programFolder(d, {"ttprot", "dsz", "gsz"}), {"DOOR.CFG"});
                     },
                     1, "lrzsz's sz is not on PATH", true});
    cases.push_back({"a wrong BBS type",
                     [](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
                         std::string cfg = t.root.read("TRIBBS/QUARV/DOOR.CFG");
                         t.root.write("TRIBBS/QUARV/DOOR.CFG", "MAXIMUS" + cfg.substr(cfg.find('\r')));
                     },
                     1,
                     "Invalid BBS type MAXIMUS! Line 1 of DOOR.CFG (", // its host path, then the valid types
                     false});
    cases.push_back({"no drive for the host records",
                     [](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
                         std::string s2 = t.root.read("TRIBBS/QUARV/SYSDAT2.DAT");
                         s2[0] = 'D';
                         t.root.write("TRIBBS/QUARV/SYSDAT2.DAT", s2);
                     },
                     1,
                     "SYSDAT1.DAT in the host's main directory, which SYSDAT2.DAT names as D:\\TRIBBS: "
                     "D:\\TRIBBS\\SYSDAT1.DAT is on no drive: set PC_DRIVE_D (or --drive D=DIR)",
                     true});
    cases.push_back({"the start-up folder on no drive",
                     [](BbsTree& t, DoorOptions& o, testsupport::TempDir&) {
                         o.args = {"--drive", "C=" + t.root / "TRIBBS/FILES", "DOOR.CFG"};
                     },
                     1, "which is on no drive: set PC_DRIVE_C (or --drive C=DIR) to a folder that holds it",
                     false});
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0)
        cases.push_back(
            {"a log folder the door's user cannot write",
             [](BbsTree& t, DoorOptions& o, testsupport::TempDir&) {
                 // Everything else is the door's user's to read and write.
                 for (const auto& e : std::filesystem::recursive_directory_iterator(t.root.path()))
                     ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
                 ::chmod(t.root.path().c_str(), 0755);
                 ::chmod((t.homeDir() + "/NWORK").c_str(), 0555);
                 o.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
             },
             1, "the caller log C:\\TRIBBS\\nwork\\callers.log: the door's user cannot write the folder",
             true});
    else
        std::printf("not run as root with setpriv: the unwritable log folder is not tried\n");

    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        testsupport::TempDir extra;
        DoorOptions o;
        c.make(tree, o, extra);
        auto before = snapshot(tree);
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), c.status) << door.err();
        std::string message = c.message;
        if (size_t at = message.find("{EXTRA}"); at != std::string::npos)
            message.replace(at, 7, extra.path());
        EXPECT_NE(door.err().find(message), std::string::npos) << message << "\n" << door.err();
        // Plain text for the host's log: one line, no mark, no bells.
        EXPECT_EQ(door.err().find('\a'), std::string::npos) << door.err();
        EXPECT_EQ(door.err().find('\xFE'), std::string::npos) << door.err();
        EXPECT_EQ(door.err().back(), '\n');
        EXPECT_EQ(snapshot(tree), before) << "a host file changed";
        if (c.callerTold) {
            EXPECT_TRUE(testsupport::waitCount(door.caller(),
                                               "This door is not set up right; the sysop has been told.", 1))
                << door.caller().received();
        }
        EXPECT_EQ(door.caller().received().find("Quarv!"), std::string::npos) << "the caller saw the door";
    }
}

// The message reaches the system log too (tag quarv), and so do the door's
// log's lines, with the node and the caller: a socket of the test's in
// place of /dev/log, in a mount namespace of the door's own.
TEST(SetupCheck, TheSystemLogGetsTheMessage)
{
    testsupport::TempDir dir;
    int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir / "log";
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::filesystem::create_directories(dir / "dev");
    // /dev as a tmpfs that holds the log socket and the real /dev/null.
    std::string script = "mount --rbind /dev " + shellQuote(dir / "dev") +
                         " && mount -t tmpfs tmpfs /dev && touch " + "/dev/null /dev/log && mount --bind " +
                         shellQuote(dir / "dev/null") + " /dev/null && " + "mount --bind " +
                         shellQuote(path) + " /dev/log || exit 99; exec \"$@\"";
    std::string can = testsupport::runCommand(
        "unshare --mount --propagation private sh -c " +
        shellQuote("mount -t tmpfs tmpfs " + shellQuote(dir / "dev") + " && echo mounted") + " 2>/dev/null");
    if (can != "mounted\n") {
        ::close(sock);
        GTEST_SKIP() << "cannot mount in a mount namespace here (needs root or CAP_SYS_ADMIN)";
    }
    BbsTree tree;
    tree.writeCfgText(firstLines(testsupport::QuarvCfg{}.text(), 6));
    DoorOptions o;
    o.wrapper = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh"};
    DoorRun door(tree, o);
    EXPECT_EQ(door.wait(), 1) << door.err();
    // Every entry the door sent: its own message, and the door's log's
    // lines with the node and the caller.
    std::vector<std::string> entries;
    char buf[4096];
    pollfd p{sock, POLLIN, 0};
    while (::poll(&p, 1, entries.empty() ? 5000 : 200) == 1) {
        ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        entries.emplace_back(buf, size_t(n));
    }
    ::close(sock);
    ASSERT_FALSE(entries.empty()) << "nothing reached the system log";
    std::string all;
    for (const std::string& e : entries)
        all += e + "\n";
    const std::string problem = "quarv.cfg (" + tree.doorDir() + "/quarv.cfg) has 6 lines";
    auto entry = [&](const std::string& text) {
        for (const std::string& e : entries)
            if (e.find(text) != std::string::npos)
                return e;
        return std::string();
    };
    std::string message = entry("ERROR: " + problem);
    EXPECT_EQ(message.rfind("<11>", 0), 0u) << all; // user.err
    EXPECT_NE(message.find(" quarv["), std::string::npos) << all;
    EXPECT_EQ(entry("node 1 \"Jane Doe\" start ").rfind("<14>", 0), 0u) << all; // user.info
    EXPECT_EQ(entry("node 1 \"Jane Doe\" refused text=\"ERROR: " + problem).rfind("<11>", 0), 0u) << all;
    EXPECT_EQ(entry("node 1 \"Jane Doe\" end reason=\"set-up refused\"").rfind("<13>", 0), 0u)
        << all; // user.notice
}

// A file the list names that is not there stays on the menu under its
// letter; the sysop is told at start-up, the caller who picks it is told it
// is not available, and the rest of the selection goes on.
TEST(SetupCheck, AMissingListedFileStaysOnTheMenu)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    tree.writeList("GONE C:\\TRIBBS\\FILES\\GONE.ZIP Not there\n"
                   "BETA C:\\TRIBBS\\FILES\\BETA.BIN The second file\n");
    testsupport::TempDir recv;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
    EXPECT_NE(door.caller().received().find("A)"), std::string::npos);
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor("GONE is not available!")) << door.caller().received();
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2)) << door.caller().received();
    // With a file that is there, that one is sent.
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), "ab\r"), 0);
    EXPECT_EQ(recv.read("BETA.BIN"), tree.beta);
    EXPECT_EQ(door.wait(), 0) << door.err();
    std::string named =
        "QUARV.LST line 1 (GONE) names C:\\TRIBBS\\FILES\\GONE.ZIP (" + tree.root.path() +
        "/TRIBBS/FILES/GONE.ZIP), which does not exist: it stays on the menu as A, and a caller "
        "who picks it is told it is not available";
    EXPECT_NE(door.err().find("Quarv! set-up: " + named + ".\n"), std::string::npos) << door.err();
    std::vector<std::string> log = tree.logLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "    Set-up: " + named), log.end()) << tree.callersLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "    Not available: C:\\TRIBBS\\FILES\\GONE.ZIP"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "    Downloaded file: C:\\TRIBBS\\FILES\\BETA.BIN"),
              log.end());
    EXPECT_EQ(tree.downloadsToday(), 6);
}

TEST(SetupCheck, LinesPast26AreNamed)
{
    BbsTree tree;
    std::string list;
    for (int i = 1; i <= 30; i++)
        list += "F" + std::to_string(i) + " C:\\TRIBBS\\FILES\\GAMMA.TXT File " + std::to_string(i) + "\n";
    tree.writeList(list);
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    std::vector<std::string> log = tree.logLines();
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "    Set-up: QUARV.LST has more than 26 files; the menu offers the first 26: line 27 (F27) "
                  "and those after it are not offered"),
        log.end())
        << tree.callersLog();
}

// With U the caller may pick a protocol whose driver is missing: told, and
// the log says why; nothing is counted.
TEST(SetupCheck, AProtocolWithoutItsDriverIsNotAvailable)
{
    BbsTree tree;
    testsupport::QuarvCfg cfg;
    cfg.protocol = 'U';
    tree.writeCfg(cfg);
    // sz alone: a PATH without the drivers, wherever the machine has them.
    testsupport::TempDir extra;
    const std::string path = programFolder(extra, {"sz"});
    DoorOptions o;
    onPath(o, tree, path, {"DOOR.CFG"});
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
    EXPECT_NE(door.err().find("Quarv! set-up: ttprot is not on PATH"), std::string::npos) << door.err();
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor("Please select a protocol:")) << door.caller().received();
    door.caller().send("z");
    ASSERT_TRUE(door.caller().waitFor("That transfer is not available; the sysop has been told."))
        << door.caller().received();
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2)) << door.caller().received();
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    std::vector<std::string> log = tree.logLines();
    const std::string why = "    Transfer not available: ttprot is not on PATH (PATH is " + path;
    EXPECT_NE(
        std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(why, 0) == 0; }),
        log.end())
        << tree.callersLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "    File download unsuccessful"), log.end());
    EXPECT_EQ(tree.downloadsToday(), 5);
}

TEST(SetupCheck, CheckCommand)
{
    {
        BbsTree tree;
        auto before = snapshot(tree);
        DoorOptions o;
        o.args = {"--check", "DOOR.CFG"};
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), 0) << door.err();
        std::string out = door.err();
        for (const std::string& part :
             {std::string("Quarv! set-up check, in ") + tree.doorDir() + "\n",
              std::string("  ok       drop file C:\\TRIBBS\\QUARV\\DOOR.SYS (") + tree.doorDir() +
                  "/DOOR.SYS): Jane Doe, node 1, 999 minutes left, ANSI yes, COM1 at 38400, line PC_COM1=fd:",
              std::string("  ok       quarv.cfg: quarv.cfg (") + tree.doorDir() + "/quarv.cfg), ten lines\n",
              std::string("  ok       caller log: C:\\TRIBBS\\nwork\\callers.log (") + tree.homeDir() +
                  "/NWORK/callers.log)\n",
              std::string("  ok       sz (lrzsz): "),
              std::string("  drive C:\\ is ") + tree.root.path() + "\n",
              std::string("The door would run.\n")})
            EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
        EXPECT_EQ(snapshot(tree), before);
    }
    {
        BbsTree tree;
        tree.writeCfgText(firstLines(testsupport::QuarvCfg{}.text(), 6));
        DoorOptions o;
        o.args = {"--check", "DOOR.CFG"};
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), 1) << door.err();
        EXPECT_NE(
            door.err().find("  PROBLEM  quarv.cfg (" + tree.doorDir() +
                            "/quarv.cfg) has 6 lines; the door reads ten: line 7 (the protocol letter) and "
                            "those after it are missing; add them (man quarv, FILES)\n"),
            std::string::npos)
            << door.err();
        EXPECT_NE(door.err().find("The door would not run: 1 problem above.\n"), std::string::npos);
    }
    {
        BbsTree tree;
        testsupport::TempDir extra;
        DoorOptions o;
        onPath(o, tree, programFolder(extra, {"ttprot", "dsz", "gsz"}), {"--check", "DOOR.CFG"});
        o.command = [](int, int) { return std::vector<std::string>{"--check", "DOOR.CFG"}; };
        o.environment->push_back("PC_COM1=tcp-listen:127.0.0.1:0"); // named, never opened
        o.line = false;
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), 1) << door.err();
        EXPECT_NE(door.err().find("line PC_COM1=tcp-listen:127.0.0.1:0 (not opened by --check)"),
                  std::string::npos)
            << door.err();
        EXPECT_NE(door.err().find("  PROBLEM  lrzsz's sz is not on PATH (PATH is " + extra / "bin" +
                                  "): the drivers send through it; install lrzsz (apt-get install lrzsz)\n"),
                  std::string::npos)
            << door.err();
    }
}

// What quarv --check says of a tree and what the door then does with it:
// each case runs through both. The check fails exactly where the door
// would fail (with the same host path and reason), and every letter the
// check gives an entry is the letter the caller sees it under, with the
// count the prompt shows. QUARV.LST is read by the menu's own reader, no
// further than one entry past the 26 it offers.
TEST(SetupCheck, TheCheckReadsAsTheDoorReads)
{
    const std::string files = "C:\\TRIBBS\\FILES\\";
    std::string list27;
    for (int i = 1; i <= 27; i++)
        list27 += "F" + std::to_string(i) + " " + files + "GAMMA.TXT File " + std::to_string(i) + "\n";
    std::string list10000 = list27;
    for (int i = 28; i <= 10000; i++)
        list10000 += "F" + std::to_string(i) + " " + files + "GAMMA.TXT File " + std::to_string(i) + "\n";
    struct Case {
        std::string what;
        std::function<void(BbsTree&)> make;
        std::vector<std::string> shim; // variables for tests/shim/readfail.cpp on QUARV.LST
        bool runs;                     // the check says the door would run, and it does
        std::string said;              // what the check's line says (PROBLEM or warning)
        std::vector<std::string> menu; // entries the caller sees, as "X)  MAGIC"
        // A failure of the system rather than of the set-up: what the door
        // says of it when it meets it ("": the check's problem, at start-up).
        std::string failure = {};
    };
    const std::vector<Case> cases = {
        {"an empty SYSDAT1.DAT",
         [](BbsTree& t) { t.root.write("TRIBBS/SYSDAT1.DAT", ""); },
         {},
         false,
         "  PROBLEM  SYSDAT1.DAT in the host's main directory, which SYSDAT2.DAT names as C:\\TRIBBS: "
         "@/TRIBBS/"
         "SYSDAT1.DAT is 0 bytes, shorter than its record of 256 bytes",
         {}},
        {"a SYSDAT1.DAT of 200 bytes",
         [](BbsTree& t) { t.root.write("TRIBBS/SYSDAT1.DAT", std::string(200, 's')); },
         {},
         false,
         "  PROBLEM  SYSDAT1.DAT in the host's main directory, which SYSDAT2.DAT names as C:\\TRIBBS: "
         "@/TRIBBS/"
         "SYSDAT1.DAT is 200 bytes, shorter than its record of 256 bytes",
         {}},
        {"a DOORS.TMP of 100 bytes",
         [](BbsTree& t) { t.root.write("TRIBBS/NWORK/DOORS.TMP", std::string(100, 'd')); },
         {},
         false,
         "  PROBLEM  the door record C:\\TRIBBS\\nwork\\DOORS.TMP, written when the door ends: "
         "@/TRIBBS/NWORK/"
         "DOORS.TMP is 100 bytes, shorter than its record of 256 bytes (mkhost --doors-dir writes one)",
         {}},
        // Never made through a link planted in its place.
        {"a link to nothing in the caller log's place",
         [](BbsTree& t) {
             std::filesystem::remove(t.homeDir() + "/NWORK/callers.log");
             std::filesystem::create_symlink(t.root / "elsewhere.log", t.homeDir() + "/NWORK/callers.log");
         },
         {},
         false,
         "  PROBLEM  the caller log C:\\TRIBBS\\nwork\\callers.log: @/TRIBBS/NWORK/callers.log is a symbolic "
         "link "
         "to nothing, not a file: put the file there",
         {}},
        {"no DISPLAY folder",
         [](BbsTree& t) { std::filesystem::remove_all(t.homeDir() + "/DISPLAY"); },
         {},
         true,
         "  warning  the sysop message file C:\\TRIBBS\\display\\1.bbs: the folder @/TRIBBS/display does not "
         "exist: make it; until then a caller's message to the sysop is not stored",
         {"A)  ALPHA", "B)  BETA", "C)  GAMMA"}},
        {"a path too long, then a missing file",
         [&](BbsTree& t) {
             t.writeList("ALPHA " + files + "ALPHA.BIN First\nLONGPATH C:\\" + std::string(81, 'p') +
                         " Too long\nGONE " + files + "GONE.ZIP Not there\nGAMMA " + files +
                         "GAMMA.TXT Third\n");
         },
         {},
         true,
         "  warning  QUARV.LST line 2 (LONGPATH): its path is longer than 80 characters, so the menu leaves "
         "it out (the entries after it move up a letter)",
         {"A)  ALPHA", "B)  GONE", "C)  GAMMA"}},
        {"a magic name too long",
         [&](BbsTree& t) {
             t.writeList("ALPHA " + files + "ALPHA.BIN First\n\n" + std::string(21, 'M') + " " + files +
                         "BETA.BIN Too long a name\nGAMMA " + files + "GAMMA.TXT Third\n");
         },
         {},
         true,
         "  warning  QUARV.LST line 3 (" + std::string(21, 'M') +
             "): its magic name is longer than 20 characters, so the menu leaves it out (the entries after "
             "it "
             "move up a letter)",
         {"A)  ALPHA", "B)  GAMMA"}},
        {"a description too long",
         [&](BbsTree& t) {
             t.writeList("ALPHA " + files + "ALPHA.BIN " + std::string(70, 'd') + "\nBETA " + files +
                         "BETA.BIN Second\n");
         },
         {},
         true,
         "  warning  QUARV.LST line 1 (ALPHA): its description is longer than 59 characters; the menu shows "
         "the first 59",
         {"A)  ALPHA", "B)  BETA"}},
        // Reads past line 27 fail: neither reads that far.
        {"10,000 entries, unreadable past the 27th",
         [&](BbsTree& t) { t.writeList(list10000); },
         {"READFAIL_AFTER=" + std::to_string(list27.size())},
         true,
         "  warning  QUARV.LST has more than 26 files; the menu offers the first 26: line 27 (F27) and those "
         "after it are not offered",
         {"A)  F1", "Z)  F26"}},
        {"QUARV.LST unreadable",
         [](BbsTree&) {},
         {"READFAIL_AFTER=0"},
         false,
         "  PROBLEM  QUARV.LST (@/TRIBBS/QUARV/QUARV.LST) cannot be read: " + std::string(std::strerror(EIO)),
         {},
         "Disk read error: QUARV.LST (@/TRIBBS/QUARV/QUARV.LST: " + std::string(std::strerror(EIO)) + ")"},
    };
    auto shimmed = [](DoorOptions& o, const std::vector<std::string>& vars) {
        if (vars.empty())
            return;
        o.wrapper = {"/usr/bin/env", "LD_PRELOAD=" + testsupport::binDir() + "/readfail.so",
                     "ASAN_OPTIONS=verify_asan_link_order=0", "READFAIL_NAME=QUARV.LST"};
        o.wrapper.insert(o.wrapper.end(), vars.begin(), vars.end());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        c.make(tree);
        auto placed = [&](std::string text) {
            for (size_t at; (at = text.find('@')) != std::string::npos;)
                text.replace(at, 1, tree.root.path());
            return text;
        };
        std::string said = placed(c.said);

        DoorOptions check;
        check.args = {"--check", "DOOR.CFG"};
        shimmed(check, c.shim);
        DoorRun checked(tree, check);
        EXPECT_EQ(checked.wait(), c.runs ? 0 : 1) << checked.err();
        std::string report = checked.err();
        EXPECT_NE(report.find(said + "\n"), std::string::npos) << report;
        std::filesystem::remove(tree.root / "door1.err"); // the door's own output next

        DoorOptions o;
        shimmed(o, c.shim);
        DoorRun door(tree, o);
        if (!c.runs) {
            // Stopped at start-up with the check's words, or at the first
            // access with the host's failure.
            EXPECT_EQ(door.wait(), 1) << door.err();
            std::string problem =
                c.failure.empty() ? "ERROR: " + said.substr(said.find("PROBLEM  ") + 9) : placed(c.failure);
            EXPECT_NE(door.err().find(problem), std::string::npos) << door.err();
            EXPECT_TRUE(testsupport::waitCount(door.caller(),
                                               c.failure.empty()
                                                   ? "This door is not set up right; the sysop has been told."
                                                   : "Sorry, the BBS has a problem with its files.",
                                               1))
                << door.caller().received();
            EXPECT_EQ(door.caller().received().find(SELECTION_FIELD), std::string::npos);
            continue;
        }
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
        // The warning the check gives is named at start-up too.
        std::string warning = said.substr(said.find("warning  ") + 9);
        EXPECT_NE(door.err().find("Quarv! set-up: " + warning), std::string::npos) << door.err();
        // The letters and the count the check gives, on the caller's menu.
        size_t count = 0;
        std::string ok =
            "  ok       QUARV.LST: " + std::string("QUARV.LST (") + tree.doorDir() + "/QUARV.LST), ";
        if (size_t at = report.find(ok); at != std::string::npos)
            count = std::stoul(report.substr(at + ok.size()));
        door.caller().withScreen([&](VtScreen& s) {
            for (const std::string& m : c.menu)
                EXPECT_NE(s.text().find(m), std::string::npos) << m << "\n" << s.text();
            EXPECT_NE(s.text().find("Maximum of " + std::to_string(count) + " files."), std::string::npos)
                << s.text();
        });
        for (size_t at = 0; (at = report.find("stays on the menu as ", at)) != std::string::npos; at++) {
            // "QUARV.LST line N (MAGIC) names ...: it stays on the menu as X"
            char letter = report[at + 21];
            size_t line = report.rfind("QUARV.LST line ", at);
            size_t open = report.find(" (", line), close = report.find(')', open);
            std::string magic = report.substr(open + 2, close - open - 2);
            door.caller().withScreen([&](VtScreen& s) {
                EXPECT_NE(s.text().find(std::string(1, letter) + ")  " + magic), std::string::npos)
                    << letter << " " << magic << "\n"
                    << s.text();
            });
        }
        door.caller().send("\r");
        EXPECT_EQ(door.wait(), 0) << door.err();
    }
}

} // namespace
