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
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <sstream>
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
    // The map is keyed by full host path and holds each file's bytes, so comparing two snapshots
    // shows a file added, removed or changed. Folders, links that lead nowhere and permission bits
    // are not in it: an empty folder made by the door would go unnoticed here.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root.path()))
        if (e.is_regular_file() && e.path().extension() != ".err" && e.path().filename() != "quarv.log")
            files[e.path().string()] = testsupport::readHostFile(e.path().string());
    return files;
}

// Cuts after the n-th line break, so the lines kept still end as they did. With "a\nb\nc\n" and n
// = 2, `at` goes 0, 2, 4 and the result is "a\nb\n". A text with fewer breaks than n drives `at`
// to npos, and substr then returns the whole text.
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
    // The program is named by its full path, so the door starts whatever folder `path` names and a
    // missing driver is the door's to find.
    o.program = testsupport::binDir() + "/quarv";
    // This is the complete list of variables the door gets. None of them names a line for COM1,
    // which is why the command below has to pass one with --line; a case that wants a variable
    // more adds it after calling onPath.
    o.environment =
        std::vector<std::string>{"PC_CONSOLE=none", "PC_DRIVE_C=" + tree.root.path(), "PATH=" + path};
    // The harness calls this later with the number of the caller's descriptor, after onPath has
    // returned, so `args` is captured by copy. Descriptor 5 and {"DOOR.CFG"} give the arguments
    // --line fd:5 DOOR.CFG.
    o.command = [args](int fd, int) {
        std::vector<std::string> a = {"--line", "fd:" + std::to_string(fd)};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    };
}

const char* const CFG_NAMES[] = {
    "", "the host's home directory", "", "unused", "",
    "", "the protocol letter",       "", "",       "Y/N: take the door's minutes from DOORS.TMP"};

// quarv.cfg with protocol letter `letter`.
void protocolLetter(BbsTree& tree, char letter)
{
    testsupport::QuarvCfg cfg;
    cfg.protocol = letter;
    tree.writeCfg(cfg);
}

// A set-up mistake stops the door before the caller sees anything or any
// record changes, with the message and the fix for the sysop, and the
// caller on the line is told in one sentence: the drop file's and DOOR.CFG's
// mistakes too, which are met before the line is open.
TEST(SetupCheck, MistakesStopTheDoorBeforeAnythingIsWritten)
{
    struct Case {
        std::string what;
        std::function<void(BbsTree&, DoorOptions&, testsupport::TempDir&)> make;
        std::string message; // a part of what the sysop reads
    };
    std::vector<Case> cases;
    for (int n : {1, 3, 6, 9})
        cases.push_back({"quarv.cfg of " + std::to_string(n) + " lines",
                         [n](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
                             t.writeCfgText(firstLines(testsupport::QuarvCfg{}.text(), n));
                         },
                         "has " + std::to_string(n) + (n == 1 ? " line" : " lines") +
                             "; the door reads ten: line " + std::to_string(n + 1) + " (" + CFG_NAMES[n] +
                             ") and those after it are missing"});
    cases.push_back({"the drivers off PATH",
                     [](BbsTree& t, DoorOptions& o, testsupport::TempDir& d) {
                         onPath(o, t, programFolder(d, {"sz"}), {"DOOR.CFG"});
                     },
                     "ttprot is not on PATH (PATH is {EXTRA}/bin): put the folder that holds ttprot"});
    // The letter U alone does not excuse a missing driver: with no other protocol able to send,
    // the set-up is still refused. Once a command of extprot.mnu can send, the same missing ttprot
    // is just a warning, as AProtocolWithoutItsDriverIsNotAvailable shows.
    cases.push_back({"the drivers off PATH, the caller choosing",
                     [](BbsTree& t, DoorOptions& o, testsupport::TempDir& d) {
                         protocolLetter(t, 'U');
                         onPath(o, t, programFolder(d, {"sz"}), {"DOOR.CFG"});
                     },
                     "ttprot is not on PATH (PATH is {EXTRA}/bin): put the folder that holds ttprot"});
    // The reverse of the two cases above: the drivers are on PATH but the sz they send through is
    // not, so the message has to name sz and not a driver.
    cases.push_back({"no sz",
                     [](BbsTree& t, DoorOptions& o, testsupport::TempDir& d) {
                         onPath(o, t, programFolder(d, {"ttprot", "dsz", "gsz"}), {"DOOR.CFG"});
                     },
                     "lrzsz's sz is not on PATH"});
    // This is refused because a caller is on the line and has no error correction. The same letter
    // checked with LOCAL, where there is no caller to judge by, gives a warning and exit status 0
    // in TheCheckSaysWhatIsReallyMissing.
    cases.push_back({"Ymodem-G for a caller without error correction",
                     [](BbsTree& t, DoorOptions&, testsupport::TempDir&) { protocolLetter(t, 'G'); },
                     "quarv.cfg line 7 is G (Ymodem-G), which needs an error-correcting connection, and this "
                     "caller has none: nothing can be sent; set Z, or U to let the caller choose"});
    cases.push_back({"a protocol letter nothing runs",
                     [](BbsTree& t, DoorOptions&, testsupport::TempDir&) { protocolLetter(t, 'Q'); },
                     "quarv.cfg line 7 is Q, which is neither a built-in protocol"});
    cases.push_back(
        {"a wrong BBS type",
         [](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
             std::string cfg = t.root.read("TRIBBS/QUARV/DOOR.CFG");
             // Replaces the first line and nothing else: the substr starts at the first '\r', so
             // the old line end and the lines after it stay, and the BBS type is the one thing
             // wrong in the file.
             t.root.write("TRIBBS/QUARV/DOOR.CFG", "MAXIMUS" + cfg.substr(cfg.find('\r')));
         },
         "Invalid BBS type MAXIMUS! Line 1 of DOOR.CFG ("}); // its host path, then the valid types
    cases.push_back({"no DOOR.CFG",
                     [](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
                         std::filesystem::remove(t.doorDir() + "/DOOR.CFG");
                     },
                     "Unable to open file: DOOR.CFG! no such file: "});
    cases.push_back({"no drop file",
                     [](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
                         std::filesystem::remove(t.doorDir() + "/DOOR.SYS");
                     },
                     "C:\\TRIBBS\\QUARV\\DOOR.SYS not found!"});
    // --drop takes a host path, so the expected message shows a host path with forward slashes,
    // where the case before it shows the DOS path made from DOOR.CFG.
    cases.push_back({"--drop naming another node's folder",
                     [](BbsTree& t, DoorOptions& o, testsupport::TempDir&) {
                         o.args = {"--drop", t.root / "TRIBBS/NODE2/DOOR.SYS", "DOOR.CFG"};
                     },
                     "/TRIBBS/NODE2/DOOR.SYS not found! --drop names it"});
    cases.push_back({"a drop file short of its lines",
                     [](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
                         t.root.write("TRIBBS/QUARV/DOOR.SYS", "COM1:\r\n38400\r\n");
                     },
                     "Error reading file: C:\\TRIBBS\\QUARV\\DOOR.SYS!"});
    // A PC with two interrupt controllers has IRQ 0 to 15, so 16 is the first number past the end.
    cases.push_back({"an IRQ out of range",
                     [](BbsTree&, DoorOptions& o, testsupport::TempDir&) {
                         o.args = {"DOOR.CFG", "16"};
                     },
                     "Invalid Nonstandard IRQ! 16"});
    cases.push_back({"no drive for the host records",
                     [](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
                         std::string s2 = t.root.read("TRIBBS/QUARV/SYSDAT2.DAT");
                         // The host's main directory stands at the start of this record, so
                         // changing byte 0 turns C:\TRIBBS into D:\TRIBBS and leaves the length
                         // and the rest of the record alone. The test sets up no drive D:, hence
                         // the advice to set PC_DRIVE_D.
                         s2[0] = 'D';
                         t.root.write("TRIBBS/QUARV/SYSDAT2.DAT", s2);
                     },
                     "SYSDAT1.DAT in the host's main directory, which SYSDAT2.DAT names as D:\\TRIBBS: "
                     "D:\\TRIBBS\\SYSDAT1.DAT is on no drive: set PC_DRIVE_D (or --drive D=DIR)"});
    // C: is moved down to the FILES folder while the door still starts in its own folder beside
    // it. That folder then has no DOS name at all, and this has to be said before a file is looked
    // up by a DOS path.
    cases.push_back({"the start-up folder on no drive",
                     [](BbsTree& t, DoorOptions& o, testsupport::TempDir&) {
                         o.args = {"--drive", "C=" + t.root / "TRIBBS/FILES", "DOOR.CFG"};
                     },
                     "which is on no drive: set PC_DRIVE_C (or --drive C=DIR) to a folder that holds it"});
    // DOOR.CFG is found through its full path, but quarv.cfg is looked for in the folder the door
    // was started in. The message can still give the exact cd, because DOOR.CFG's own path tells
    // where the door's folder is.
    cases.push_back({"DOOR.CFG by its host path, started outside the door's folder",
                     [](BbsTree& t, DoorOptions& o, testsupport::TempDir&) {
                         o.startDir = t.root / "TRIBBS/FILES";
                         o.args = {t.doorDir() + "/DOOR.CFG"};
                     },
                     "does not exist: the door starts in its folder, which holds quarv.cfg: cd {DOOR} first "
                     "(the folder of DOOR.CFG, which holds quarv.cfg)"});
    // Root writes to a folder whatever its mode says, so this case needs the door to run as
    // another user, and changing to one takes both root and setpriv. Without them the case is left
    // out of the list and a line of output says so.
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0)
        cases.push_back(
            {"a log folder the door's user cannot write",
             [](BbsTree& t, DoorOptions& o, testsupport::TempDir&) {
                 // Everything else is the door's user's to read and write.
                 for (const auto& e : std::filesystem::recursive_directory_iterator(t.root.path()))
                     ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
                 ::chmod(t.root.path().c_str(), 0755);
                 ::chmod((t.homeDir() + "/NWORK").c_str(), 0555);
                 // The order above matters: the loop opens the whole tree to the other user first,
                 // then the log folder is closed to writing with 0555, which the loop would
                 // otherwise undo. The groups are cleared so that no group of root's gives access
                 // back, and "--" ends setpriv's own options before the door's command follows.
                 o.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
             },
             "the caller log C:\\TRIBBS\\nwork\\callers.log: the door's user cannot write the folder"});
    else
        std::printf("not run as root with setpriv: the unwritable log folder is not tried\n");

    // A new tree, folder and set of options for each round, so that the mistakes do not add up and
    // a message can come from its own case alone.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        testsupport::TempDir extra;
        DoorOptions o;
        c.make(tree, o, extra);
        // Taken after `make`, so the planted mistake is part of the state the door must leave as
        // it is, and before the door starts.
        auto before = snapshot(tree);
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), 1) << door.err();
        // Puts the real folders in for the marks. One replacement per mark is enough, since no
        // message above holds the same mark twice; a message that does would need a loop here.
        std::string message = c.message;
        for (auto [mark, by] :
             {std::pair<std::string, std::string>{"{EXTRA}", extra.path()}, {"{DOOR}", tree.doorDir()}})
            if (size_t at = message.find(mark); at != std::string::npos)
                message.replace(at, mark.size(), by);
        EXPECT_NE(door.err().find(message), std::string::npos) << message << "\n" << door.err();
        // Plain text for the host's log: one line, no mark, no bells.
        EXPECT_EQ(door.err().find('\a'), std::string::npos) << door.err();
        EXPECT_EQ(door.err().find('\xFE'), std::string::npos) << door.err();
        EXPECT_EQ(door.err().back(), '\n');
        EXPECT_EQ(snapshot(tree), before) << "a host file changed";
        EXPECT_TRUE(testsupport::waitCount(door.caller(),
                                           "This door is not set up right; the sysop has been told.", 1))
            << door.caller().received();
        // The one sentence for the caller does not hold the word "Quarv!", so finding it would
        // mean that a part of the door's own screen went out before the refusal.
        EXPECT_EQ(door.caller().received().find("Quarv!"), std::string::npos) << "the caller saw the door";
    }
}

// The messages reach the system log too (tag quarv), the errors and the
// warnings, also where standard error is the caller's line and so no place
// for them, and so do the door's log's lines, with the node and the caller:
// a socket of the test's in place of /dev/log, in a mount namespace of the
// door's own.
TEST(SetupCheck, TheSystemLogGetsTheMessages)
{
    const struct {
        const char* what;
        bool fatal; // a set-up error; else a warning, and the door goes on
        bool errOnLine;
        // A syslog priority is the facility times 8 plus the severity. The facility is user, 1, so
        // an error (severity 3) is 8 + 3 = 11 and a warning (severity 4) is 8 + 4 = 12.
        std::string entry; // priority, then the text
    } cases[] = {
        {"an error", true, false, "<11>"},
        {"an error, standard error the caller's line", true, true, "<11>"},
        {"a warning", false, false, "<12>"},
    };
    // Tries a tmpfs mount in a namespace of its own before relying on one. The mount goes away
    // with that namespace when the shell ends, so the machine's own mounts are not touched.
    testsupport::TempDir probe;
    // Quoted twice because two shells read it: the inner quotes keep the path one word for mount,
    // the outer ones make the whole script one argument of sh -c. The word "mounted" is printed
    // only if the mount worked.
    std::string can = testsupport::runCommand(
        "unshare --mount --propagation private sh -c " +
        shellQuote("mount -t tmpfs tmpfs " + shellQuote(probe.path()) + " && echo mounted") + " 2>/dev/null");
    if (can != "mounted\n")
        GTEST_SKIP() << "cannot mount in a mount namespace here (needs root or CAP_SYS_ADMIN)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        // A datagram socket keeps the messages apart: one recv returns one message. Close-on-exec
        // keeps the descriptor out of the door's process, so the test is the one reader.
        int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = dir / "log";
        // Strictly less than, since strcpy below also writes the closing NUL into sun_path. A long
        // temporary folder name fails here with a clear message and does not overrun the array.
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::filesystem::create_directories(dir / "dev");
        // /dev as a tmpfs that holds the log socket and the real /dev/null.
        std::string script = "mount --rbind /dev " + shellQuote(dir / "dev") +
                             " && mount -t tmpfs tmpfs /dev && touch /dev/null /dev/log && mount --bind " +
                             shellQuote(dir / "dev/null") + " /dev/null && mount --bind " + shellQuote(path) +
                             " /dev/log || exit 99; exec \"$@\"";
        BbsTree tree;
        std::string text;
        if (c.fatal) {
            tree.writeCfgText(firstLines(testsupport::QuarvCfg{}.text(), 6));
            text = "ERROR: quarv.cfg (" + tree.doorDir() + "/quarv.cfg) has 6 lines";
        } else {
            tree.writeList("GONE C:\\TRIBBS\\FILES\\GONE.ZIP Not there\n");
            text = "Quarv! set-up: QUARV.LST line 1 (GONE) names C:\\TRIBBS\\FILES\\GONE.ZIP";
        }
        DoorOptions o;
        // The last "sh" becomes $0 of the script. The harness puts the door's program and
        // arguments after it, and they are what "$@" runs; without that word the program's own
        // name would be taken as $0 and lost.
        o.wrapper = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                     "/bin/sh",          "-c",      script,          "sh"};
        if (c.errOnLine) {
            o.handover = testsupport::Handover::StdioPty;
            o.errOnLine = true;
        }
        DoorRun door(tree, o);
        // A warning does not end the door, so the caller has to: an empty selection leaves the
        // menu, and the door then exits with 0.
        if (!c.fatal) {
            ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
            door.caller().send("\r");
        }
        EXPECT_EQ(door.wait(), c.fatal ? 1 : 0) << door.err();
        std::string entries;
        char buf[4096];
        // The door has ended by now, so what it sent is already queued. The wait of up to 5
        // seconds holds for the first message; once `entries` has text the timeout is 0, and the
        // loop stops as soon as the queue is empty. A line break is added to each message so that
        // the searches below can tell them apart.
        for (pollfd p{sock, POLLIN, 0}; ::poll(&p, 1, entries.empty() ? 5000 : 0) == 1;) {
            ssize_t n = ::recv(sock, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            entries += std::string(buf, size_t(n)) + "\n";
        }
        ::close(sock);
        size_t at = entries.find(text);
        ASSERT_NE(at, std::string::npos) << entries;
        // Goes back from the text to the start of its own entry, where the priority stands. In the
        // first entry there is no line break before it, rfind gives npos and the entry starts at
        // 0.
        size_t start = entries.rfind('\n', at);
        std::string entry = entries.substr(start == std::string::npos ? 0 : start + 1);
        // rfind with position 0 can match at the very start alone, so this is a test for a prefix.
        // The next check looks for the tag with the process number's opening bracket.
        EXPECT_EQ(entry.rfind(c.entry, 0), 0u) << entry;
        EXPECT_NE(entry.find(" quarv["), std::string::npos) << entry;
        if (c.errOnLine) {
            EXPECT_EQ(door.caller().received().find("quarv.cfg"), std::string::npos)
                << door.caller().received();
        }
        // The door's log's lines: user.info, user.warning, user.err, user.notice.
        auto logged = [&](const std::string& priority, const std::string& line) {
            // Steps from entry to entry. As each one was stored with a line break at its end, the
            // find here succeeds, and the last step lands on entries.size() and ends the loop. The
            // text must follow the tag's "]: " directly, so tag + 3 is where it begins; words
            // found further on do not count.
            for (size_t at = 0; at < entries.size(); at = entries.find('\n', at) + 1) {
                std::string e = entries.substr(at, entries.find('\n', at) - at);
                size_t tag = e.find("]: ");
                if (e.rfind(priority, 0) == 0 && tag != std::string::npos &&
                    e.compare(tag + 3, line.size(), line) == 0)
                    return true;
            }
            return false;
        };
        // Both kinds of run log the start at 14, user.info (8 + 6), with the node and the caller's
        // name.
        EXPECT_TRUE(logged("<14>", "node 1 \"Jane Doe\" start ")) << entries;
        if (c.fatal) {
            // A refused call leaves two more lines: the reason as an error, and the end of the
            // call as a notice, 8 + 5 = 13. The end line shows that the log is closed properly
            // even when the door never reached its menu.
            EXPECT_TRUE(logged("<11>", "node 1 \"Jane Doe\" refused text=\"ERROR: quarv.cfg (")) << entries;
            EXPECT_TRUE(logged("<13>", "node 1 \"Jane Doe\" end reason=\"set-up refused\"")) << entries;
        } else {
            EXPECT_TRUE(logged("<12>", "node 1 \"Jane Doe\" setup-warning text=\"QUARV.LST line 1 (GONE)"))
                << entries;
            EXPECT_TRUE(logged("<14>", "node 1 \"Jane Doe\" end reason=normal ")) << entries;
        }
    }
}

// Where standard error is the caller's line (a host's pty as all three
// standard streams, a socket), nothing meant for the sysop reaches it: the
// caller reads the one sentence for a set-up error, nothing for a warning,
// which the caller log keeps.
TEST(SetupCheck, NothingForTheSysopReachesTheCallersLine)
{
    // `runs` tells the two outcomes apart: true where the caller gets the menu and leaves it,
    // false where the door refuses the call with status 1.
    const struct {
        const char* what;
        testsupport::Handover handover;
        std::function<void(BbsTree&, DoorOptions&)> make;
        bool runs;
    } cases[] = {
        {"a warning, on a pty", testsupport::Handover::StdioPty,
         [](BbsTree& t, DoorOptions&) { t.writeList("GONE C:\\TRIBBS\\FILES\\GONE.ZIP Not there\n"); }, true},
        {"an error, on a pty", testsupport::Handover::StdioPty,
         [](BbsTree& t, DoorOptions&) { t.writeCfgText(firstLines(testsupport::QuarvCfg{}.text(), 6)); },
         false},
        {"no drop file, on a pty given as --line stdio", testsupport::Handover::StdioPty,
         [](BbsTree& t, DoorOptions& o) {
             std::filesystem::remove(t.doorDir() + "/DOOR.SYS");
             // The environment names no line here, so --line stdio is what makes the pty the
             // caller's line. With the drop file gone as well, the door has to know this from the
             // command line before it has read a thing about the caller.
             o.environment = std::vector<std::string>{"PC_CONSOLE=none", "PC_DRIVE_C=" + t.root.path(),
                                                      "PATH=" + testsupport::binDir() + ":/usr/bin:/bin"};
             o.args = {"--line", "stdio", "DOOR.CFG"};
         },
         false},
        {"an error, on a socket", testsupport::Handover::Fd,
         [](BbsTree& t, DoorOptions&) { t.writeCfgText(firstLines(testsupport::QuarvCfg{}.text(), 6)); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        DoorOptions o;
        o.handover = c.handover;
        o.errOnLine = true;
        c.make(tree, o);
        DoorRun door(tree, o);
        if (c.runs) {
            ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received();
            door.caller().send("\r");
            EXPECT_EQ(door.wait(), 0);
            // The warning is kept off standard error here, so the caller log is where this test
            // finds it: hidden from the caller, but not lost to the sysop.
            EXPECT_TRUE(tree.logHas("    Set-up: QUARV.LST line 1 (GONE) names")) << tree.callersLog();
        } else {
            EXPECT_EQ(door.wait(), 1);
            EXPECT_TRUE(testsupport::waitCount(door.caller(),
                                               "This door is not set up right; the sysop has been told.", 1))
                << door.caller().received();
        }
        std::string got = door.caller().received();
        // Words that belong to the sysop's messages. The sentence a refused caller does get says
        // "not set up", without hyphen or colon, so it does not match "set-up:" and the same list
        // serves both outcomes.
        for (const char* sysop : {"set-up:", "ERROR", "quarv.cfg", "PATH", "DOOR.SYS"})
            EXPECT_EQ(got.find(sysop), std::string::npos) << sysop << " in\n" << got;
    }
}

// A file the list names that is not there stays on the menu under its
// letter; the sysop is told at start-up, the caller who picks it is told it
// is not available, and the rest of the selection goes on.
TEST(SetupCheck, AMissingListedFileStaysOnTheMenu)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    // The missing file comes first, so that it takes letter A and the file that can be sent keeps
    // letter B. Were the missing entry dropped, BETA would move up to A and the selections below
    // would mean something else.
    tree.writeList("GONE C:\\TRIBBS\\FILES\\GONE.ZIP Not there\n"
                   "BETA C:\\TRIBBS\\FILES\\BETA.BIN The second file\n");
    testsupport::TempDir recv;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
    EXPECT_NE(door.caller().received().find("A)"), std::string::npos);
    door.caller().send("a\r");
    ASSERT_TRUE(door.caller().waitFor("GONE is not available!")) << door.caller().received();
    // Counts two prompts, because the first one is already in the text received; the second shows
    // that the door came back to the menu after the refusal and is ready for a new selection.
    ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2)) << door.caller().received();
    // With a file that is there, that one is sent.
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), "ab\r"), 0);
    EXPECT_EQ(recv.read("BETA.BIN"), tree.beta);
    EXPECT_EQ(door.wait(), 0) << door.err();
    // The wording is shared by two places that frame it differently: standard error has "Quarv!
    // set-up: " before it and a full stop after it, the caller log has "    Set-up: " and no full
    // stop.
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
    // The count starts at 5 in this tree. Two letters were picked but one file went out, so it
    // must be 6: a file that is not available does not count as a download.
    EXPECT_EQ(tree.downloadsToday(), 6);
}

// The menu has the letters A to Z, so entry 27 is the first without one. The 30 entries all name
// the same file, which is there; that keeps warnings about missing files out, and the one about
// the length is what the log must hold.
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

// With U the caller may pick a protocol whose driver is missing, while
// another on offer (here a command of extprot.mnu) can send: told, and the
// log says why; nothing is counted.
TEST(SetupCheck, AProtocolWithoutItsDriverIsNotAvailable)
{
    BbsTree tree;
    tree.offerMenuProtocols("M,My send,msend,mrecv,Y,N\r\n");
    // sz alone: a PATH without the drivers, wherever the machine has them.
    testsupport::TempDir extra;
    const std::string path = programFolder(extra, {"sz"});
    // msend only has to be found on PATH for its protocol to count as able to send. The test picks
    // z and does not run it, so its exit status plays no part.
    testsupport::writeScript(path + "/msend", "exit 1\n");
    DoorOptions o;
    onPath(o, tree, path, {"DOOR.CFG"});
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
    // Said as a set-up warning, not an error: the menu's command can still send, so the door goes
    // on to the selection.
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
    // Just the beginning of the line, as the advice that follows the path is not under test here.
    // That is why the search below compares with rfind at position 0 and not for equality.
    const std::string why = "    Transfer not available: ttprot is not on PATH (PATH is " + path;
    EXPECT_NE(
        std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(why, 0) == 0; }),
        log.end())
        << tree.callersLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "    File download unsuccessful"), log.end());
    EXPECT_EQ(tree.downloadsToday(), 5);
}

// DOOR32.SYS of node 3 as a host writes it: comm type, handle, rate.
std::string door32(int type, int handle)
{
    return std::to_string(type) + "\r\n" + std::to_string(handle) +
           "\r\n38400\r\nSome BBS 1.0\r\n1\r\nJane Doe\r\nJane\r\n100\r\n45\r\n1\r\n3\r\n";
}

// The tree's DOOR.CFG for DOOR32.SYS, and the drop file written into a
// folder of the host's, outside every drive: its host path.
std::string hostDoor32(BbsTree& t, const std::string& host, const std::string& bytes)
{
    t.root.write("TRIBBS/QUARV/DOOR.CFG", "DOOR32\r\nC:\\TRIBBS\\QUARV\r\nQuarv BBS\r\nSam Sysop\r\n0\r\n");
    std::filesystem::create_directories(host + "/node3");
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before its path is handed out.
    std::ofstream(host + "/node3/door32.sys", std::ios::binary) << bytes;
    return host + "/node3/door32.sys";
}

// quarv --check as a sysop meets it, case by case: what it says of each
// item, that it still checks every other item after a problem, and its
// verdict. Every path the part "Where the DOS paths lead" shows exists or
// is said not to.
TEST(SetupCheck, TheCheckSaysWhatIsReallyMissing)
{
    struct Case {
        std::string what;
        // `host`: a folder of the BBS host's, outside every drive.
        std::function<void(BbsTree&, DoorOptions&, testsupport::TempDir& host)> make;
        // The exit status expected of quarv --check: 0 when the door would run, also with
        // warnings, and 1 when there is a problem.
        int status;
        // Parts of the report: @ the drive's folder, # the door's, ~ the host's.
        std::vector<std::string> said, unsaid = {};
    };
    const std::vector<Case> cases = {
        {"a set-up that runs",
         [](BbsTree&, DoorOptions&, testsupport::TempDir&) {},
         0,
         {"Quarv! set-up check, in # (C:\\TRIBBS\\QUARV)\n",
          "  ok       DOOR.CFG: C:\\TRIBBS\\QUARV\\DOOR.CFG (#/DOOR.CFG)\n",
          "  ok       drop file C:\\TRIBBS\\QUARV\\DOOR.SYS (#/DOOR.SYS): Jane Doe, node 1, 999 minutes "
          "left, "
          "ANSI yes\n",
          "  ok       caller's line: PC_COM1=fd:", ", COM1 at 38400 (not opened by --check)\n",
          "  ok       quarv.cfg: quarv.cfg (#/quarv.cfg), ten lines\n",
          "  ok       caller log: C:\\TRIBBS\\nwork\\callers.log (@/TRIBBS/NWORK/callers.log)\n",
          "  ok       sz (lrzsz): ", "  drive C:\\ is @\n", "The door would run.\n"},
         {"PROBLEM"}},
        {"a quarv.cfg of 6 lines",
         [](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
             t.writeCfgText(firstLines(testsupport::QuarvCfg{}.text(), 6));
         },
         1,
         {"  PROBLEM  quarv.cfg (#/quarv.cfg) has 6 lines; the door reads ten: line 7 (the protocol letter) "
          "and "
          "those after it are missing; add them (man quarv, FILES)\n",
          "The door would not run: 1 problem above.\n"}},
        {"no sz, the line one to wait on",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir& host) {
             onPath(o, t, programFolder(host, {"ttprot", "dsz", "gsz"}), {});
             // onPath has just filled in the environment, so this must come after it. Port 0 and
             // the missing harness line do no harm, as the check describes the line without
             // opening it.
             o.environment->push_back("PC_COM1=tcp-listen:127.0.0.1:0"); // named, never opened
             o.line = false;
         },
         1,
         {"  ok       caller's line: PC_COM1=tcp-listen:127.0.0.1:0: the door waits for a caller on "
          "127.0.0.1:0, COM1 at 38400 (not opened by --check)\n",
          "  PROBLEM  lrzsz's sz is not on PATH (PATH is ~/bin): the drivers send through it; install lrzsz "
          "(apt-get install lrzsz)\n"}},
        {"no drop file",
         [](BbsTree& t, DoorOptions&, testsupport::TempDir&) {
             std::filesystem::remove(t.doorDir() + "/DOOR.SYS");
         },
         1,
         {"  PROBLEM  C:\\TRIBBS\\QUARV\\DOOR.SYS not found! #/DOOR.SYS does not exist: line 2 of DOOR.CFG "
          "names "
          "the drop file's folder, or --drop names the file. A host writes the drop file for each call, and "
          "some "
          "delete it when the door ends (ENiGMA\xC2\xBD): run the check with LOCAL, or with --drop naming a "
          "copy "
          "of one saved during a call\n",
          "  ok       caller's line: PC_COM1=fd:", "  ok       quarv.cfg: ", "  ok       QUARV.LST: ",
          "The door would not run: 1 problem above.\n"}},
        {"a drop file in the host's folder, a socket handle",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir& host) {
             // Nothing has to be open as descriptor 57: the check reports what the drop file says
             // and leaves the handle alone. The drive's letter plays no part in the path either,
             // so the report must show the host path by itself.
             o.args = {"--check", "--drop", hostDoor32(t, host.path(), door32(2, 57)), "DOOR.CFG"};
             o.line = false;
         },
         0,
         {"  ok       drop file ~/node3/door32.sys: Jane Doe, node 3, 45 minutes left, ANSI yes\n",
          "  ok       caller's line: the handle 57 DOOR32.SYS names: the descriptor 57 the host hands over, "
          "a "
          "telnet or socket connection (DOOR32.SYS comm type 2) at 38400 (not opened by --check)\n",
          "  warning  the handle 57 DOOR32.SYS names is taken raw, as plain bytes: right where the host "
          "speaks "
          "telnet with the caller itself",
          "give --line fd:57,telnet, or the caller's telnet client doubles every byte 0xFF of a transfer",
          "The door would run.\n"},
         {"COM1 at", "  ok       DOOR.CFG: ~", "@~"}},
        {"comm type 0 with a line given",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir& host) {
             // The drop file says a local session and the command line names a line. The line
             // wins, and the report has to say so; the next case is the same drop file without
             // --line, where the session is local.
             o.args = {"--check", "--line", "stdio", "--drop", hostDoor32(t, host.path(), door32(0, 4)),
                       "DOOR.CFG"};
             o.line = false;
         },
         0,
         {"  ok       caller's line: --line stdio: the door's standard input and output, at 38400: "
          "DOOR32.SYS "
          "comm type 0 is a local session, but with a line given the caller is served on it (not opened by "
          "--check)\n"},
         {"a local session (", "warning"}},
        {"comm type 0 and no line",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir& host) {
             o.args = {"--check", "--drop", hostDoor32(t, host.path(), door32(0, 4)), "DOOR.CFG"};
             o.line = false;
         },
         0,
         {"  ok       caller's line: none: a local session (DOOR32.SYS comm type 0, and no line given)\n"}},
        {"ENiGMA\xC2\xBD's placeholders, its drop file long gone",
         [](BbsTree&, DoorOptions& o, testsupport::TempDir&) {
             // Placeholders as they look when the host has not filled them in. A missing drop file
             // is a problem, but the line and the node are described with their placeholders, and
             // the check must not complain that {srvPort} is no port number.
             o.args = {"--check", "--line", "tcp:127.0.0.1:{srvPort}", "--node",
                       "{node}",  "--drop", "{dropFilePath}",          "DOOR.CFG"};
             o.line = false;
         },
         1,
         {"  PROBLEM  --drop {dropFilePath} names the drop file the host writes for each call, which the "
          "check "
          "cannot fill in: run the check with LOCAL, or with --drop naming a copy of one saved during a "
          "call\n",
          "  ok       caller's line: --line tcp:127.0.0.1:{srvPort}: the door connects to 127.0.0.1 at the "
          "port "
          "the host puts in place of {srvPort} (not opened by --check)\n",
          "  ok       node: --node {node}",
          "  ok       QUARV.LST: ", "The door would not run: 1 problem above.\n"},
         {"HOST:PORT"}},
        {"a socket handle the host fills in, taken raw",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir& host) {
             // The drop file's handle is -1, so the descriptor has to come from --line, while the
             // comm type 2 still comes from the drop file and is what brings up the advice about
             // telnet.
             o.args = {"--check", "--line", "fd:%H", "--drop", hostDoor32(t, host.path(), door32(2, -1)),
                       "DOOR.CFG"};
             o.line = false;
         },
         0,
         {"  ok       caller's line: --line fd:%H: the descriptor the host puts in place of %H, a telnet or "
          "socket connection (DOOR32.SYS comm type 2) at 38400 (not opened by --check)\n",
          "  warning  --line fd:%H is taken raw", "give --line fd:%H,telnet"}},
        {"the caller's own telnet connection",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir& host) {
             // With ",telnet" the door speaks telnet on the line itself, so the warning about a
             // line taken raw must be gone.
             o.args = {
                 "--check", "--line", "fd:%H,telnet", "--drop", hostDoor32(t, host.path(), door32(0, 6)),
                 "DOOR.CFG"};
             o.line = false;
         },
         0,
         {"  ok       caller's line: --line fd:%H,telnet: the descriptor the host puts in place of %H, "
          "speaking "
          "telnet with the caller, at 38400"},
         {"warning"}},
        {"drive C: not given",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir&) {
             o.environment = std::vector<std::string>{"PC_CONSOLE=none", "PATH=" + testsupport::binDir()};
             o.args = {"--check", "DOOR.CFG", "LOCAL"};
             o.line = false;
             (void)t;
         },
         1,
         {"  PROBLEM  quarv.cfg line 2 names C:\\TRIBBS\\, but /TRIBBS does not exist; drive C: is /, and @ "
          "holds "
          "TRIBBS: give --drive C=@ (or PC_DRIVE_C=@)\n",
          "  PROBLEM  SYSDAT1.DAT in the host's main directory, which SYSDAT2.DAT names as C:\\TRIBBS: "
          "/TRIBBS/SYSDAT1.DAT does not exist; drive C: is /, and @ holds TRIBBS\\SYSDAT1.DAT: give --drive "
          "C=@ "
          "(or PC_DRIVE_C=@)\n",
          "  the home directory C:\\TRIBBS\\ (/TRIBBS, which does not exist)\n"},
         {"set line 2"}},
        {"started outside the door's folder",
         [](BbsTree&, DoorOptions& o, testsupport::TempDir& host) {
             // The temporary folder lies outside the drive and holds no DOOR.CFG. Setting a drive
             // would not help then, so the advice must be to start in the door's folder, and
             // PC_DRIVE_C must not be mentioned.
             o.startDir = host.path();
             o.args = {"--check", "DOOR.CFG", "LOCAL"};
         },
         1,
         {"Quarv! set-up check, in ~, which is on no drive\n",
          "  PROBLEM  Unable to open file: DOOR.CFG! the door was started in ~, which holds no DOOR.CFG and "
          "is on "
          "no drive: start the door in its folder, the one that holds DOOR.CFG, quarv.cfg and QUARV.LST (cd "
          "there "
          "first).\n",
          "  the door's folder ~, on no drive\n"},
         {"set PC_DRIVE_C"}},
        {"DOOR.CFG by its host path, started outside the door's folder",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir& host) {
             o.startDir = host.path();
             o.args = {"--check", t.doorDir() + "/DOOR.CFG", "LOCAL"};
         },
         1,
         {"  ok       DOOR.CFG: #/DOOR.CFG\n",
          ": cd # first (the folder of DOOR.CFG, which holds quarv.cfg)\n"}},
        {"Ymodem-G and a local logon",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir&) {
             protocolLetter(t, 'G');
             o.args = {"--check", "DOOR.CFG", "LOCAL"};
         },
         0,
         {"  warning  quarv.cfg line 7 is G (Ymodem-G), which needs an error-correcting connection: a caller "
          "without one cannot download; set Z, or U to let the caller choose\n",
          "  ok       ttprot (protocol G): "}},
        {"the caller choosing, with no driver but a command of extprot.mnu",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir& host) {
             protocolLetter(t, 'U');
             t.writeExtprot("M,My send,msend,mrecv,Y,N\r\n");
             std::string bin = programFolder(host, {"sz"});
             testsupport::writeScript(bin + "/msend", "exit 0\n");
             // The empty argument list does not matter: in this test the loop below replaces the
             // command that onPath builds with the arguments set on the next line.
             onPath(o, t, bin, {});
             o.args = {"--check", "DOOR.CFG", "LOCAL"};
         },
         0,
         {"  warning  ttprot is not on PATH (PATH is ~/bin)", "  ok       msend (protocol M): ~/bin/msend\n",
          "The door would run.\n"}},
        {"the caller choosing, and nothing can send",
         [](BbsTree& t, DoorOptions& o, testsupport::TempDir& host) {
             // As the case before, but without extprot.mnu's command. Nothing is left that can
             // send, and what was a warning becomes the one problem.
             protocolLetter(t, 'U');
             onPath(o, t, programFolder(host, {"sz"}), {});
             o.args = {"--check", "DOOR.CFG", "LOCAL"};
         },
         1,
         {"  PROBLEM  ttprot is not on PATH (PATH is ~/bin)", "The door would not run: 1 problem above.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        testsupport::TempDir host;
        // The check finds the drivers, and a stand-in for sz: it runs none.
        testsupport::TempDir sz;
        testsupport::writeScript(sz / "sz", "exit 1\n");
        DoorOptions o;
        // The defaults are set before `make` runs, so that a case can replace them; set
        // afterwards, they would undo the case's own arguments.
        o.args = {"--check", "DOOR.CFG"};
        o.extraPath = sz.path();
        c.make(tree, o, host);
        // onPath's command puts --line fd:N in front, which would change what the check says of
        // the caller's line. This one passes the case's arguments as they stand, copied after
        // `make` has settled them.
        if (o.command) // onPath: the line, as given, is for the door, not the check
            o.command = [args = o.args](int, int) { return args; };
        auto before = snapshot(tree);
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), c.status) << door.err();
        std::string out = door.err();
        auto placed = [&](std::string text) {
            for (auto [mark, by] : {std::pair<char, std::string>{'@', tree.root.path()},
                                    {'#', tree.doorDir()},
                                    {'~', host.path()}})
                for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += by.size())
                    text.replace(at, 1, by);
            return text;
        };
        for (const std::string& part : c.said)
            EXPECT_NE(out.find(placed(part)), std::string::npos) << placed(part) << "\n" << out;
        for (const std::string& part : c.unsaid)
            EXPECT_EQ(out.find(placed(part)), std::string::npos) << placed(part) << "\n" << out;
        // Where the DOS paths lead: each folder there, or said not to be.
        size_t where = out.find("Where the DOS paths lead:\n");
        // An assertion that ends the test, because the substr below would throw with npos.
        ASSERT_NE(where, std::string::npos) << out;
        std::istringstream lines(out.substr(where));
        std::string line;
        std::getline(lines, line);
        // The heading has been read off above. The part's own lines are indented by two blanks, so
        // the first line that is not, such as the verdict, ends the loop.
        while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
            // Finds the host path in the three shapes a line can have: in brackets after a DOS
            // path, after " is " for a drive, or as the first slash on the line. The offsets 2 and
            // 4 skip " (" and " is " so that the path starts with its slash.
            size_t open = line.find(" (/"), is = line.find(" is /");
            std::string path = open != std::string::npos ? line.substr(open + 2)
                               : is != std::string::npos ? line.substr(is + 4)
                                                         : line.substr(line.find('/'));
            // Cuts off what follows the path. From "(/TRIBBS, which does not exist)" the line
            // above leaves "/TRIBBS, which does not exist)", and this leaves "/TRIBBS". A line
            // that ends with its path has neither character and stays whole.
            path = path.substr(0, path.find_first_of("),"));
            bool marked = line.find(", which does not exist") != std::string::npos ||
                          line.find(", on no drive") != std::string::npos;
            EXPECT_TRUE(marked || std::filesystem::exists(path)) << line;
        }
        // The check must leave the tree as it found it, whether or not it reports a problem.
        EXPECT_EQ(snapshot(tree), before);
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
    // Starts with the very bytes of list27, so list27.size() is the offset at which entry 28
    // begins. The case that makes reads fail from there on depends on this.
    std::string list10000 = list27;
    for (int i = 28; i <= 10000; i++)
        list10000 += "F" + std::to_string(i) + " " + files + "GAMMA.TXT File " + std::to_string(i) + "\n";
    struct Case {
        // One tree goes through the check and then the door. `said` is the check's full line, with
        // its kind in front, and the loop below derives the door's own message from it; '@' in it
        // stands for the drive's folder.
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
             // The link's target does not exist, so opening the log for appending could create a
             // file elsewhere. The door is expected to refuse the link itself, with the same words
             // as the check.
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
             // 70 characters against the 59 that are shown. This entry stays on the menu, and the
             // 11 characters cut off must not be read as an entry of their own, or BETA would not
             // be B.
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
        // Without variables the options stay untouched and the program runs without the preloaded
        // library.
        if (vars.empty())
            return;
        // Going through env sets the variables for the program under test alone, not for the test.
        // A door built with AddressSanitizer stops at start-up when another library is loaded
        // ahead of its runtime, and the ASAN_OPTIONS setting turns that check off.
        o.wrapper = {"/usr/bin/env", "LD_PRELOAD=" + testsupport::binDir() + "/readfail.so",
                     "ASAN_OPTIONS=verify_asan_link_order=0", "READFAIL_NAME=QUARV.LST"};
        // env takes NAME=VALUE words up to the first word that is not one, which is the program,
        // so the case's variables have to join the wrapper here, ahead of it.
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

        // The check goes first on the same tree that the door then uses. It changes none of the
        // host's files, so both see the same state and their words can be compared.
        DoorOptions check;
        check.args = {"--check", "DOOR.CFG"};
        shimmed(check, c.shim);
        DoorRun checked(tree, check);
        EXPECT_EQ(checked.wait(), c.runs ? 0 : 1) << checked.err();
        std::string report = checked.err();
        // The line break is part of the search, so the report's line must end where the expected
        // text does; a longer message does not pass.
        EXPECT_NE(report.find(said + "\n"), std::string::npos) << report;
        std::filesystem::remove(tree.root / "door1.err"); // the door's own output next

        DoorOptions o;
        shimmed(o, c.shim);
        DoorRun door(tree, o);
        if (!c.runs) {
            // Stopped at start-up with the check's words, or at the first
            // access with the host's failure.
            EXPECT_EQ(door.wait(), 1) << door.err();
            // Turns the check's line into the door's: "PROBLEM  " is 9 characters, so what follows
            // it is the message, and the door puts "ERROR: " in front. A failure of the system has
            // its own wording, since the door meets it later, when it reads the file.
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
        // The cases that run all have a warning in `said`, whose "warning  " is again 9 characters
        // long. The door must name the same thing in the same words after its own prefix.
        EXPECT_NE(door.err().find("Quarv! set-up: " + warning), std::string::npos) << door.err();
        // The letters and the count the check gives, on the caller's menu.
        size_t count = 0;
        std::string ok =
            "  ok       QUARV.LST: " + std::string("QUARV.LST (") + tree.doorDir() + "/QUARV.LST), ";
        // The number stands right behind the path, and stoul stops at the first character that is
        // not a digit. If the report has no such line, `count` stays 0 and the comparison with the
        // prompt's maximum below fails.
        if (size_t at = report.find(ok); at != std::string::npos)
            count = std::stoul(report.substr(at + ok.size()));
        door.caller().withScreen([&](VtScreen& s) {
            for (const std::string& m : c.menu)
                EXPECT_NE(s.text().find(m), std::string::npos) << m << "\n" << s.text();
            EXPECT_NE(s.text().find("Maximum of " + std::to_string(count) + " files."), std::string::npos)
                << s.text();
        });
        // The phrase is 21 characters long, so the letter given to the entry is at + 21. The
        // increment moves past this match to look for a further one; a report without missing
        // files skips the loop.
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
        // An empty selection leaves the menu, and the exit status 0 confirms the check's verdict
        // that the door would run.
        door.caller().send("\r");
        EXPECT_EQ(door.wait(), 0) << door.err();
    }
}

} // namespace
