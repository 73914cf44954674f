// The door under the Linux BBS hosts, run with exactly the command lines of
// docs/hosts.md and the guide's quarv.cfg: the placeholders filled in as the
// host fills them, the drop file written byte for byte as that host writes
// it, in the host's own folders outside every drive, the command run as the
// host runs it (split at blanks, through /bin/sh, from an abracadabra
// entry) and the caller handed over as the host hands it: a pty with SIGHUP
// at hang-up, an inherited socket, a port the door dials, two pipes, with
// the host's own relay in between where it has one (ENiGMA½'s turns every
// LF into CR LF). In each: the menu, a Zmodem download byte for byte, and a
// hang-up that ends the door as a lost carrier does (exit 0, DOORS.TMP
// written, no download list left).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bbsdoor.h"
#include "tests/support/child.h"
#include "tests/support/shell.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::Handover;
using testsupport::hostFileExists;
using testsupport::SELECTION_FIELD;
using testsupport::TempDir;
using testsupport::VtScreen;

std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The guide's tested blocks: the fenced block after each "<!-- test: NAME -->".
std::map<std::string, std::string> guideBlocks()
{
    std::ifstream in(std::string(QUARV_SOURCE_DIR) + "/docs/hosts.md");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string doc = ss.str();
    std::map<std::string, std::string> blocks;
    const std::string mark = "<!-- test: ";
    for (size_t at = 0; (at = doc.find(mark, at)) != std::string::npos;) {
        size_t nameEnd = doc.find(" -->", at);
        std::string name = doc.substr(at + mark.size(), nameEnd - at - mark.size());
        size_t open = doc.find("```\n", nameEnd);
        size_t close = doc.find("\n```", open + 4);
        blocks[name] = doc.substr(open + 4, close - open - 4);
        at = close;
    }
    return blocks;
}

// The guide's folders become the test's own.
std::string ours(const std::string& s, const std::string& driveC)
{
    return replaced(replaced(s, "/opt/quarv/bin", testsupport::binDir()), "/srv/quarv", driveC);
}

// The lines of a block.
std::vector<std::string> lines(const std::string& block)
{
    std::vector<std::string> out;
    std::istringstream in(block);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        w.push_back(word);
    return w;
}

// A text file as the guide gives it, with DOS line ends.
std::string dosText(const std::string& block)
{
    return replaced(block, "\n", "\r\n") + "\r\n";
}

// An ENiGMA½ menu entry: cmd, args, cwd and env as the host reads them.
struct Abracadabra {
    std::string cmd, cwd;
    std::vector<std::string> args, env;
};
Abracadabra abracadabra(const std::string& entry)
{
    Abracadabra a;
    std::istringstream in(entry);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos)
            continue;
        std::string key = line.substr(at, line.find(':', at) - at),
                    value = line.substr(line.find(':', at) + 1);
        value.erase(0, value.find_first_not_of(' '));
        // The quoted words of a list or an object, in order.
        std::vector<std::string> quoted;
        for (size_t q = value.find('"'); q != std::string::npos; q = value.find('"', q)) {
            size_t e = value.find('"', q + 1);
            quoted.push_back(value.substr(q + 1, e - q - 1));
            q = e + 1;
        }
        if (key == "cmd")
            a.cmd = value;
        else if (key == "cwd")
            a.cwd = value;
        else if (key == "args")
            a.args = quoted;
        else if (key == "env") {
            // { NAME: "value", ... }: each name stands before its value.
            size_t from = value.find('{') + 1;
            for (const std::string& v : quoted) {
                size_t colon = value.find(':', from);
                std::string name = value.substr(from, colon - from);
                name.erase(0, name.find_first_not_of(" ,"));
                a.env.push_back(name + "=" + v);
                from = value.find('"', value.find('"', colon) + 1) + 1;
            }
        }
    }
    return a;
}

const int NODE = 3;

// DOOR32.SYS byte for byte as each host writes it for node 3, given the
// handle the door inherits. Synchronet (xtrn_sec.cpp) writes LF line ends,
// comm type 0 and handle -1 for a door on standard input and output;
// ENiGMA½ CR LF, comm type 2 and -1 in both its modes; Mystic its socket.
std::string synchronetDoor32(bool stdio, int fd)
{
    return std::string(stdio ? "0\n-1\n" : "2\n" + std::to_string(fd) + "\n") +
           "38400\nSynchronet BBS for Linux  Version 3.20a\n7\nJane Doe\nJane\n100\n45\n1\n" +
           std::to_string(NODE) + "\n";
}
std::string enigmaDoor32()
{
    return "2\r\n-1\r\n115200\r\nENiGMA\xC2\xBD v0.0.14-beta\r\n7\r\nJane "
           "Doe\r\nJane\r\n100\r\n546\r\n1\r\n" +
           std::to_string(NODE) + "\r\n";
}
std::string mysticDoor32(int fd)
{
    return "2\r\n" + std::to_string(fd) +
           "\r\n38400\r\nMystic BBS v1.12 A48\r\n1\r\nJane Doe\r\nJane\r\n100\r\n45\r\n1\r\n" +
           std::to_string(NODE) + "\r\n";
}

enum class Runs {
    Split,       // split at blanks and run, in the door's start-up folder (Synchronet)
    Shell,       // through /bin/sh from the BBS's own folder (Mystic)
    Abracadabra, // an ENiGMA½ menu entry
};

struct HostCase {
    const char* block; // the guide's command line
    Handover handover;
    Runs runs;
    const char* dropFile; // where the host writes DOOR32.SYS, in its own folders
    int hangUpSignal;     // what the host sends at hang-up (0: it closes the line only)
    bool addsCr;          // the host's relay turns every LF into CR LF
    bool telnetCaller;    // the handle is the caller's own telnet connection
    bool sysopTerminal;   // the host runs in a terminal of its own, TERM set
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.block;
}

const HostCase HOSTS[] = {
    {"synchronet-stdio", Handover::StdioPty, Runs::Split, "sbbs/node3/DOOR32.SYS", SIGHUP, false, false,
     false},
    {"synchronet-socket", Handover::Inherited, Runs::Split, "sbbs/node3/DOOR32.SYS", 0, false, false, false},
    {"synchronet-socket-handle", Handover::Inherited, Runs::Split, "sbbs/node3/DOOR32.SYS", 0, false, false,
     false},
    {"enigma-socket", Handover::Tcp, Runs::Abracadabra, "enigma-bbs/drop/node3/door32.sys", SIGHUP, true,
     false, false},
    {"enigma-stdio", Handover::StdioPty, Runs::Abracadabra, "enigma-bbs/drop/node3/door32.sys", SIGHUP, true,
     false, false},
    {"mystic-socket", Handover::Inherited, Runs::Shell, "mystic/temp3/door32.sys", 0, false, true, false},
    {"mystic-stdio", Handover::StdioPipes, Runs::Shell, "mystic/temp3/door32.sys", 0, false, false, true},
};

// The BBS host's own folders, outside every drive of the door.
struct HostSite {
    BbsTree tree;
    TempDir bbs;
};

// The door as the host starts it for node 3.
DoorOptions hostRun(const HostSite& site, const HostCase& c)
{
    const BbsTree& tree = site.tree;
    std::map<std::string, std::string> blocks = guideBlocks();
    const std::string drive = tree.root.path(), drop = site.bbs / c.dropFile;
    const std::string dropDir = drop.substr(0, drop.rfind('/') + 1);
    tree.root.write("TRIBBS/QUARV/DOOR.CFG", dosText(ours(blocks["door-cfg"], drive)));
    tree.writeCfgText(dosText(blocks["quarv-cfg"]));
    std::string text = ours(blocks[c.block], drive);
    const std::string block = c.block;
    const bool stdio = c.handover == Handover::StdioPty || c.handover == Handover::StdioPipes;
    DoorOptions o;
    o.handover = c.handover;
    o.hangUpSignal = c.hangUpSignal;
    o.hostAddsCr = c.addsCr;
    o.callerTelnet = c.telnetCaller;
    o.sysopTerminal = c.sysopTerminal;
    auto writeDrop = [&site, c, block, stdio](int fd) {
        const std::string host = block.substr(0, block.find('-'));
        std::string bytes = host == "synchronet" ? synchronetDoor32(stdio, fd)
                            : host == "enigma"   ? enigmaDoor32()
                                                 : mysticDoor32(stdio ? 5 : fd);
        site.bbs.write(c.dropFile, bytes);
    };
    // The host's PATH holds the door's folder and lrzsz, and no other drivers
    // the machine may have installed.
    const std::string path =
        "PATH=" + testsupport::binDir() + ":" + testsupport::programFolder(site.bbs, {"sz"});
    if (c.runs == Runs::Abracadabra) {
        Abracadabra a = abracadabra(text);
        EXPECT_EQ(a.cmd, testsupport::binDir() + "/quarv");
        EXPECT_EQ(a.cwd, tree.doorDir());
        o.environment = a.env;
        o.command = [a, drop, writeDrop](int, int port) {
            writeDrop(-1);
            std::vector<std::string> args;
            for (const std::string& w : a.args)
                args.push_back(replaced(
                    replaced(replaced(w, "{srvPort}", std::to_string(port)), "{node}", std::to_string(NODE)),
                    "{dropFilePath}", drop));
            return args;
        };
    } else {
        // Synchronet and Mystic pass on their own environment.
        o.environment = std::vector<std::string>{path};
        auto fill = [drop, dropDir](std::string a, int fd) {
            for (auto [from, to] :
                 std::vector<std::pair<std::string, std::string>>{{"%H", std::to_string(fd)},
                                                                  {"%#", std::to_string(NODE)},
                                                                  {"%N", std::to_string(NODE)},
                                                                  {"%f", drop},
                                                                  {"%P", dropDir}})
                a = replaced(a, from, to);
            return a;
        };
        if (c.runs == Runs::Split) {
            std::vector<std::string> w = words(text);
            EXPECT_EQ(w.at(0), testsupport::binDir() + "/quarv");
            o.command = [w, fill, writeDrop](int fd, int) {
                writeDrop(fd);
                std::vector<std::string> args;
                for (size_t i = 1; i < w.size(); i++)
                    args.push_back(fill(w[i], fd));
                return args;
            };
        } else {
            // Mystic has no start-up folder: the line runs from its own.
            o.program = "/bin/sh";
            o.startDir = site.bbs / "mystic";
            o.command = [text, fill, writeDrop](int fd, int) {
                writeDrop(fd);
                return std::vector<std::string>{"-c", fill(text, fd)};
            };
        }
    }
    // A host's pty or terminal comes with a terminal type; the door must
    // still keep its local screen off the caller's line.
    if (c.handover == Handover::StdioPty || c.sysopTerminal)
        o.environment->push_back("TERM=xterm");
    return o;
}

std::string trimmed(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

class HostHandOver : public ::testing::TestWithParam<HostCase>
{
};

TEST_P(HostHandOver, MenuAndAZmodemDownload)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    const HostCase& c = GetParam();
    HostSite site;
    BbsTree& tree = site.tree;
    site.bbs.write("mystic/.keep", "");
    TempDir recv;
    DoorRun door(tree, hostRun(site, c));
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
    // The sysop's screen (its status line) stays off the caller's line and
    // off the host's terminal.
    EXPECT_EQ(door.caller().received().find("For Help"), std::string::npos) << door.caller().received();
    door.caller().withScreen([](VtScreen& s) {
        EXPECT_NE(s.row(5).find("A)  ALPHA"), std::string::npos) << s.text();
        EXPECT_NE(s.row(7).find("C)  GAMMA"), std::string::npos) << s.text();
    });
    EXPECT_TRUE(hostFileExists(tree.doorDir() + "/QUARV3.TMP"))
        << "the list is named after the drop file's node";
    // The guide's quarv.cfg lets the caller choose. Through a host that
    // turns LF into CR LF only Zmodem, which escapes control characters, is
    // offered; X is no choice there.
    door.caller().send("a\r");
    const std::string asked = "Please select a protocol: \xB2\b";
    ASSERT_TRUE(door.caller().waitFor(asked, 10000)) << door.caller().received();
    std::vector<std::string> offered;
    door.caller().withScreen([&](VtScreen& s) {
        for (int row = 6; row <= 23 && !trimmed(s.row(row)).empty(); row++)
            offered.push_back(trimmed(s.row(row)).substr(24));
    });
    std::vector<std::string> all = {"<X> Xmodem", "<K> Xmodem-1K", "<Y> Ymodem", "<Z> Zmodem"};
    EXPECT_EQ(offered, c.addsCr ? std::vector<std::string>{"<Z> Zmodem"} : all);
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), c.addsCr ? "xz" : "z"), 0)
        << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("ALPHA.BIN") == tree.alpha);
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.downloadsToday(), 6);
    // Line 9 N: these hosts take the caller back to their own menu.
    EXPECT_TRUE(door.caller().waitFor("Returning to My BBS")) << door.caller().received();
    EXPECT_EQ(door.caller().received().find("Call again soon!"), std::string::npos);
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 0);
    EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV3.TMP"));
    EXPECT_EQ(door.err().find("ERROR"), std::string::npos) << door.err();
    EXPECT_EQ(door.sysopTerminal(), "");
}

TEST_P(HostHandOver, TheHangUpEndsTheDoor)
{
    HostSite site;
    BbsTree& tree = site.tree;
    site.bbs.write("mystic/.keep", "");
    std::string doors = tree.doorsTmpBytes();
    DoorRun door(tree, hostRun(site, GetParam()));
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
    door.caller().close();
    EXPECT_EQ(door.wait(10000), 0) << door.err();
    EXPECT_EQ(tree.doorsTmpBytes(), doors) << "DOORS.TMP written back as it was (lines 9 and 10 N)";
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 1u) << tree.callersLog();
    EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
    EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV3.TMP"));
    EXPECT_EQ(door.sysopTerminal(), "");
}

INSTANTIATE_TEST_SUITE_P(Guide, HostHandOver, ::testing::ValuesIn(HOSTS),
                         [](const ::testing::TestParamInfo<HostCase>& i) {
                             std::string n = i.param.block;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// The sample door folder the package installs agrees with the guide (its
// settings, DOOR.CFG) and, laid out as the sample's README says, makes the
// door warn of nothing: not in the check, not in the caller log.
TEST(Guide, TheSampleFolderAgreesAndWarnsOfNothing)
{
    const std::string sample = std::string(QUARV_SOURCE_DIR) + "/docs/sample/";
    auto file = [&](const std::string& name) { return testsupport::readHostFile(sample + name); };
    std::map<std::string, std::string> blocks = guideBlocks();
    std::vector<std::string> cfg = lines(file("quarv.cfg")), guide = lines(blocks["quarv-cfg"]);
    ASSERT_EQ(cfg.size(), 10u);
    ASSERT_EQ(guide.size(), 10u);
    for (int n : {2, 6, 7, 8, 9, 10})
        EXPECT_EQ(cfg[n - 1], guide[n - 1]) << "quarv.cfg line " << n;
    EXPECT_EQ(file("DOOR.CFG"), blocks["door-cfg"] + "\n");

    TempDir drive, programs;
    std::istringstream setup(ours(blocks["setup"], drive.path()));
    for (std::string line; std::getline(setup, line);)
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    for (const char* name : {"DOOR.CFG", "quarv.cfg", "QUARV.LST"})
        drive.write(std::string("TRIBBS/QUARV/") + name, file(name));
    drive.write("TRIBBS/NWORK/extprot.mnu", file("extprot.mnu"));
    drive.write("FILES/MANUAL.ZIP", "zip");
    drive.write("FILES/NEWS.TXT", "news");
    const std::string path = testsupport::programFolder(programs, {"sh", "ttprot", "dsz", "gsz", "sz"});
    std::string out = testsupport::runCommand("env -i PATH=" + path + " sh -c " +
                                              testsupport::shellQuote(ours(blocks["check"], drive.path())) +
                                              " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("The door would run.\nrc=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_EQ(out.find("PROBLEM"), std::string::npos) << out;
    // A local logon on it (its input ends after the name): no set-up line.
    out = testsupport::runCommand("printf 'Sam Sysop\\n' | env -i PATH=" + path + " sh -c " +
                                  testsupport::shellQuote(ours(blocks["local"], drive.path())) + " 2>&1");
    std::string log = drive.read("TRIBBS/NWORK/callers.log");
    EXPECT_NE(log.find("    Quarv! door activated at "), std::string::npos) << log << out;
    EXPECT_EQ(log.find("Set-up"), std::string::npos) << log;
}

// Every command line of the guide is one of the runs here.
TEST(Guide, EveryCommandLineIsRun)
{
    std::vector<std::string> inGuide, run = {"check", "door-cfg", "local", "quarv-cfg", "setup"};
    for (const auto& [name, text] : guideBlocks())
        inGuide.push_back(name);
    for (const HostCase& c : HOSTS)
        run.push_back(c.block);
    std::sort(run.begin(), run.end());
    EXPECT_EQ(inGuide, run);
}

// The set-up of the door's files as the guide gives it, then the local logon
// it suggests for a try by hand.
TEST(Guide, SetUpAndALocalLogon)
{
    TempDir drive;
    std::map<std::string, std::string> blocks = guideBlocks();
    std::istringstream setup(ours(blocks["setup"], drive.path()));
    for (std::string line; std::getline(setup, line);)
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    drive.write("TRIBBS/QUARV/DOOR.CFG", dosText(ours(blocks["door-cfg"], drive.path())));
    drive.write("TRIBBS/QUARV/quarv.cfg", dosText(blocks["quarv-cfg"]));
    drive.write("TRIBBS/QUARV/QUARV.LST", "MANUAL C:\\FILES\\MANUAL.ZIP The manual\n");
    drive.write("FILES/MANUAL.ZIP", "zip");
    // No terminal: the name comes from standard input, whose end then ends
    // the logon as a hang-up would, long before the idle limit (the clock
    // runs ten minutes a second).
    // The PATH the guide asks for: the door's programs and lrzsz (and the
    // shell that runs the line), nothing else the machine has.
    TempDir programs;
    const std::string path = testsupport::programFolder(programs, {"sh", "ttprot", "dsz", "gsz", "sz"});
    std::string cmd = "printf 'Sam Sysop\\n' | env -i PATH=" + path + " PC_CLOCK_SCALE=600 sh -c " +
                      testsupport::shellQuote(ours(blocks["local"], drive.path())) + " 2>&1; echo rc=$?";
    std::string out = testsupport::runCommand(cmd);
    EXPECT_NE(out.find("\xFE Local Logon"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=0\n"), std::string::npos) << out;
    std::string log = drive.read("TRIBBS/NWORK/callers.log");
    EXPECT_NE(log.find("    Quarv! door activated at "), std::string::npos) << log << out;
    EXPECT_EQ(log.find("    Quarv! door closed at "), std::string::npos) << log;
    EXPECT_EQ(drive.read("TRIBBS/NWORK/DOORS.TMP").size(), 256u);

    // The check the guide starts with: this set-up would run.
    out = testsupport::runCommand("env -i PATH=" + path + " sh -c " +
                                  testsupport::shellQuote(ours(blocks["check"], drive.path())) +
                                  " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("The door would run.\nrc=0\n"), std::string::npos) << out;
}

} // namespace
