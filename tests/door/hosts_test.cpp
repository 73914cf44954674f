// The door under the Linux BBS hosts, run with exactly the command lines of
// docs/hosts.md: the host's placeholders filled in as the host fills them,
// the caller handed over as the host hands it (a pty as standard input and
// output, an inherited socket that DOOR32.SYS names, a port the door dials),
// the host's own bridge in between where it has one. In each: the menu on
// the caller's screen, a Zmodem download byte for byte, and a hang-up that
// ends the door as a lost carrier does.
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

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        w.push_back(word);
    return w;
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

// DOOR32.SYS as the hosts write it: a telnet caller on the given handle.
std::string door32(const std::string& handle, int node)
{
    return "2\r\n" + handle + "\r\n38400\r\nSome BBS 1.0\r\n7\r\nJane Doe\r\nJane\r\n100\r\n45\r\n1\r\n" +
           std::to_string(node) + "\r\n";
}

struct HostCase {
    const char* block; // the guide's command line
    Handover handover;
    bool enigma;          // an abracadabra entry; its bridge adds CR to LF
    const char* dropFile; // where the host writes DOOR32.SYS, below drive C:
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.block;
}

const HostCase HOSTS[] = {
    {"synchronet-stdio", Handover::StdioPty, false, "sbbs/node3/DOOR32.SYS"},
    {"synchronet-socket", Handover::Inherited, false, "sbbs/node3/DOOR32.SYS"},
    {"synchronet-socket-handle", Handover::Inherited, false, "sbbs/node3/DOOR32.SYS"},
    {"enigma-socket", Handover::Tcp, true, "enigma/drop/node3/door32.sys"},
    {"enigma-stdio", Handover::StdioPty, true, "enigma/drop/node3/door32.sys"},
    {"mystic-socket", Handover::Inherited, false, "mystic/temp3/door32.sys"},
    {"mystic-stdio", Handover::StdioPty, false, "mystic/temp3/door32.sys"},
};
const int NODE = 3;

// The door as the host starts it for node 3.
DoorOptions hostRun(const BbsTree& tree, const HostCase& c)
{
    std::map<std::string, std::string> blocks = guideBlocks();
    const std::string drive = tree.root.path(), drop = drive + "/" + c.dropFile;
    tree.root.write("TRIBBS/QUARV/DOOR.CFG", ours(blocks["door-cfg"], drive));
    std::string text = blocks[c.block];
    DoorOptions o;
    o.handover = c.handover;
    // The host bridges its pty or its port to the caller and hangs up with
    // SIGHUP; ENiGMA½'s bridge adds CR to every LF.
    if (c.handover != Handover::Inherited)
        o.hangUpSignal = SIGHUP;
    o.hostAddsCr = c.enigma;
    const std::string path = "PATH=" + testsupport::binDir() + ":/usr/bin:/bin";
    if (c.enigma) {
        Abracadabra a = abracadabra(ours(text, drive));
        EXPECT_EQ(a.cmd, testsupport::binDir() + "/quarv");
        EXPECT_EQ(a.cwd, tree.doorDir());
        o.environment = a.env;
        o.command = [&tree, a, drop](int, int port) {
            tree.root.write(drop.substr(tree.root.path().size() + 1), door32("0", NODE));
            std::vector<std::string> args;
            for (const std::string& w : a.args)
                args.push_back(replaced(
                    replaced(replaced(w, "{srvPort}", std::to_string(port)), "{node}", std::to_string(NODE)),
                    "{dropFilePath}", drop));
            return args;
        };
    } else {
        // Synchronet and Mystic split the line at blanks and pass on their
        // own environment.
        std::vector<std::string> w = words(ours(text, drive));
        EXPECT_EQ(w.at(0), testsupport::binDir() + "/quarv");
        o.environment = std::vector<std::string>{path};
        o.command = [&tree, w, drop](int fd, int) {
            std::string dir = drop.substr(0, drop.rfind('/') + 1);
            tree.root.write(drop.substr(tree.root.path().size() + 1), door32(std::to_string(fd), NODE));
            std::vector<std::string> args;
            for (size_t i = 1; i < w.size(); i++) {
                std::string a = w[i];
                for (auto [from, to] :
                     std::vector<std::pair<std::string, std::string>>{{"%H", std::to_string(fd)},
                                                                      {"%#", std::to_string(NODE)},
                                                                      {"%N", std::to_string(NODE)},
                                                                      {"%f", drop},
                                                                      {"%P", dir}})
                    a = replaced(a, from, to);
                args.push_back(a);
            }
            return args;
        };
    }
    // A host's pty comes with a terminal type; the door must still keep
    // its local screen off the caller's line.
    if (c.handover == Handover::StdioPty)
        o.environment->push_back("TERM=xterm");
    return o;
}

class HostHandOver : public ::testing::TestWithParam<HostCase>
{
};

TEST_P(HostHandOver, MenuAndAZmodemDownload)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    TempDir recv;
    DoorRun door(tree, hostRun(tree, GetParam()));
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
    // The sysop's screen (its status line) stays off the caller's line.
    EXPECT_EQ(door.caller().received().find("For Help"), std::string::npos) << door.caller().received();
    door.caller().withScreen([](testsupport::VtScreen& s) {
        EXPECT_NE(s.row(5).find("A)  ALPHA"), std::string::npos) << s.text();
        EXPECT_NE(s.row(7).find("C)  GAMMA"), std::string::npos) << s.text();
    });
    EXPECT_TRUE(hostFileExists(tree.doorDir() + "/QUARV3.TMP"))
        << "the list is named after the drop file's node";
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), "a\r"), 0) << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("ALPHA.BIN") == tree.alpha);
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.downloadsToday(), 6);
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV3.TMP"));
    EXPECT_EQ(door.err().find("ERROR"), std::string::npos) << door.err();
}

TEST_P(HostHandOver, TheHangUpEndsTheDoor)
{
    BbsTree tree;
    DoorRun door(tree, hostRun(tree, GetParam()));
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
    door.caller().close();
    EXPECT_EQ(door.wait(10000), 0) << door.err();
    EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1);
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 1u) << tree.callersLog();
    EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
    EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV3.TMP"));
}

INSTANTIATE_TEST_SUITE_P(Guide, HostHandOver, ::testing::ValuesIn(HOSTS),
                         [](const ::testing::TestParamInfo<HostCase>& i) {
                             std::string n = i.param.block;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Every command line of the guide is one of the runs here.
TEST(Guide, EveryCommandLineIsRun)
{
    std::vector<std::string> inGuide, run = {"door-cfg", "local", "setup"};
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
    drive.write("TRIBBS/QUARV/DOOR.CFG", ours(blocks["door-cfg"], drive.path()));
    drive.write("TRIBBS/QUARV/quarv.cfg", "Quarv!\nC:\\TRIBBS\\\n-\n-\n-\nY\nU\n0\nY\nN\n");
    drive.write("TRIBBS/QUARV/QUARV.LST", "MANUAL C:\\FILES\\MANUAL.ZIP The manual\n");
    drive.write("FILES/MANUAL.ZIP", "zip");
    // No terminal: the name comes from standard input, and the idle limit
    // ends the logon on a fast clock.
    std::string cmd = "printf 'Sam Sysop\\n' | env -i PATH=/usr/bin:/bin PC_CLOCK_SCALE=600 sh -c " +
                      testsupport::shellQuote(ours(blocks["local"], drive.path())) + " 2>&1";
    std::string out = testsupport::runCommand(cmd);
    EXPECT_NE(out.find("\xFE Local Logon"), std::string::npos) << out;
    std::string log = drive.read("TRIBBS/NWORK/callers.log");
    EXPECT_NE(log.find("    Quarv! door activated at "), std::string::npos) << log << out;
    EXPECT_NE(log.find("    Quarv! door closed at "), std::string::npos) << log;
    EXPECT_EQ(drive.read("TRIBBS/NWORK/DOORS.TMP").size(), 256u);
}

} // namespace
