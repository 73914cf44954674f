// The door under the Linux BBS hosts, run with exactly the command lines,
// scripts and entries of docs/hosts.md and the guide's quarv.cfg: the
// placeholders filled in as the host fills them, the drop file written byte
// for byte as that host writes it, in the host's own folders outside every
// drive, the command run as the host runs it (split at blanks, through
// /bin/sh or bash, from an abracadabra entry, a script Envy names) and the
// caller handed over as the host hands it: a pty with SIGHUP at hang-up, an
// inherited socket, a port the door dials, two pipes, with the host's own
// relay in between where it has one (ENiGMA½'s turns every LF into CR LF,
// Envy's drops the caller's LF and NUL). In each: the menu, a Zmodem
// download byte for byte, the closing words line 9 of quarv.cfg asks for,
// and a hang-up that ends the door as a lost carrier does (exit 0,
// DOORS.TMP written, no download list left).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The guide's folders become the test's own: the door's programs, drive C:
// and the folders of the BBS hosts.
std::string ours(const std::string& s, const std::string& driveC, const std::string& hosts = "")
{
    std::string t = replaced(replaced(s, "/opt/quarv/bin", testsupport::binDir()), "/srv/quarv", driveC);
    return hosts.empty() ? t : replaced(t, "/srv/envy", hosts + "/envy");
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

// DOOR32.SYS byte for byte as each host writes it, given the handle the
// door inherits: for node 3, Synchronet (xtrn_sec.cpp) with LF line ends,
// comm type 0 and handle -1 for a door on standard input and output;
// ENiGMA½ CR LF, comm type 2 and -1 in both its modes; Mystic its socket.
// Envy and WWIV as they wrote it for node 1: Envy CR LF, comm type 0 and its
// own caller socket 4; WWIV LF, comm type 0, the caller's socket, and the
// seconds left on line 9.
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

std::string envyDoor32()
{
    return "0\r\n4\r\n38400\r\nEnvy 0.1-release\r\n1\r\nSam Caller\r\nsamcaller\r\n10\r\n100\r\n1\r\n1\r\n";
}
std::string wwivDoor32(int fd)
{
    return "0\n" + std::to_string(fd) + "\n38400\nWWIV 5.9.0\n1\nSam Sysop\nSAM SYSOP\n255\n15180\n1\n1\n";
}

// Envy's own socket to the caller, at the number Envy's door32.sys names.
const int ENVY_SOCKET = 4;

enum class Runs {
    Split,       // split at blanks and run, in the door's start-up folder (Synchronet)
    Shell,       // through /bin/sh from the BBS's own folder (Mystic)
    Abracadabra, // an ENiGMA½ menu entry
    Script,      // the entry's script with the node, from the BBS's folder (Envy)
    Bash,        // through /bin/bash -c from the BBS's folder, in wwivd's environment (WWIV)
};

enum Terminal {
    NoTerminal,
    OwnTerminal, // the host runs in a terminal of its own, TERM set, and the door's session has it
    StdioPty,    // that terminal is the door's standard input and output too (node-pty, wwivd's)
};

struct HostCase {
    const char* block; // the guide's command line
    Handover handover;
    Runs runs;
    const char* dropFile; // where the host writes DOOR32.SYS, in its own folders
    int node;             // the node of that drop file
    int hangUpSignal;     // what the host sends at hang-up (0: it closes the line only)
    bool addsCr;          // the host's relay turns every LF into CR LF
    bool dropsLfNul;      // the host's relay drops the caller's LF and NUL
    bool telnetCaller;    // the handle is the caller's own telnet connection
    Terminal terminal;    // a terminal of the host's besides the caller's line
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.block;
}

const HostCase HOSTS[] = {
    {"synchronet-stdio", Handover::StdioPty, Runs::Split, "sbbs/node3/DOOR32.SYS", NODE, SIGHUP, false, false,
     false, NoTerminal},
    {"synchronet-socket", Handover::Inherited, Runs::Split, "sbbs/node3/DOOR32.SYS", NODE, 0, false, false,
     false, NoTerminal},
    {"synchronet-socket-handle", Handover::Inherited, Runs::Split, "sbbs/node3/DOOR32.SYS", NODE, 0, false,
     false, false, NoTerminal},
    {"enigma-socket", Handover::Tcp, Runs::Abracadabra, "enigma-bbs/drop/node3/door32.sys", NODE, SIGHUP,
     true, false, false, StdioPty},
    {"enigma-stdio", Handover::StdioPty, Runs::Abracadabra, "enigma-bbs/drop/node3/door32.sys", NODE, SIGHUP,
     true, false, false, NoTerminal},
    {"mystic-socket", Handover::Inherited, Runs::Shell, "mystic/temp3/door32.sys", NODE, 0, false, false,
     true, NoTerminal},
    {"mystic-stdio", Handover::StdioPipes, Runs::Shell, "mystic/temp3/door32.sys", NODE, 0, false, false,
     false, OwnTerminal},
    {"envy-script", Handover::StdioPty, Runs::Script, "envy/temp/1/door32.sys", 1, 0, false, true, false,
     NoTerminal},
    {"wwiv-chain", Handover::Inherited, Runs::Bash, "wwiv/e/1/temp/door32.sys", 1, 0, false, false, true,
     StdioPty},
};

// The BBS host's own folders, outside every drive of the door, and Envy's
// socket to the caller (the door inherits one end; the test reads the other).
struct HostSite {
    BbsTree tree;
    TempDir bbs;
    int envySocket[2] = {-1, -1};
    HostSite()
    {
        for (const char* host : {"mystic", "envy", "wwiv"})
            bbs.write(std::string(host) + "/.keep", "");
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, envySocket) != 0)
            envySocket[0] = envySocket[1] = -1;
    }
    ~HostSite()
    {
        for (int fd : envySocket)
            if (fd >= 0)
                ::close(fd);
    }
    HostSite(const HostSite&) = delete;
    HostSite& operator=(const HostSite&) = delete;
};

// The door as the host starts it for the case's node.
DoorOptions hostRun(const HostSite& site, const HostCase& c)
{
    const BbsTree& tree = site.tree;
    std::map<std::string, std::string> blocks = guideBlocks();
    const std::string drive = tree.root.path(), drop = site.bbs / c.dropFile;
    const std::string dropDir = drop.substr(0, drop.rfind('/') + 1);
    tree.root.write("TRIBBS/QUARV/DOOR.CFG", dosText(ours(blocks["door-cfg"], drive)));
    tree.writeCfgText(dosText(blocks["quarv-cfg"]));
    std::string text = ours(blocks[c.block], drive, site.bbs.path());
    const std::string block = c.block;
    const bool stdio = c.handover == Handover::StdioPty || c.handover == Handover::StdioPipes;
    DoorOptions o;
    o.handover = c.handover;
    o.hangUpSignal = c.hangUpSignal;
    o.hostAddsCr = c.addsCr;
    o.hostDropsLfNul = c.dropsLfNul;
    o.callerTelnet = c.telnetCaller;
    o.sysopTerminal = c.terminal != NoTerminal;
    o.stdioOnSysopTerminal = c.terminal == StdioPty;
    auto writeDrop = [&site, c, block, stdio](int fd) {
        const std::string host = block.substr(0, block.find('-'));
        std::string bytes = host == "synchronet" ? synchronetDoor32(stdio, fd)
                            : host == "enigma"   ? enigmaDoor32()
                            : host == "envy"     ? envyDoor32()
                            : host == "wwiv"     ? wwivDoor32(fd)
                                                 : mysticDoor32(stdio ? 5 : fd);
        site.bbs.write(c.dropFile, bytes);
    };
    // The host's PATH holds the door's folder and lrzsz, and no other drivers
    // the machine may have installed.
    const std::string path =
        "PATH=" + testsupport::binDir() + ":" + testsupport::programFolder(site.bbs, {"sz"});
    if (c.runs == Runs::Script) {
        // Envy: the entry's script, written as the guide gives it, run with
        // the node in Envy's folder, in an environment whose PATH finds no
        // quarv: the script's own must.
        std::string script;
        for (const std::string& l : lines(ours(blocks["envy-door"], drive)))
            if (l.rfind("script = \"", 0) == 0)
                script = l.substr(10, l.size() - 11);
        EXPECT_EQ(script, tree.root / "envy-quarv");
        tree.root.write("envy-quarv", text + "\n");
        ::chmod(script.c_str(), 0755);
        o.program = script;
        o.startDir = site.bbs / "envy";
        o.environment = std::vector<std::string>{"PATH=" + testsupport::programFolder(site.bbs, {})};
        o.handles = {{site.envySocket[0], ENVY_SOCKET}};
        o.command = [writeDrop, c](int fd, int) {
            writeDrop(fd);
            return std::vector<std::string>{std::to_string(c.node)};
        };
    } else if (c.runs == Runs::Bash) {
        // WWIV: the chain's line, its macros filled in, through bash from
        // the BBS's folder, in wwivd's environment.
        EXPECT_LE(blocks[c.block].size(), 79u) << "the chain editor takes 79 characters";
        EXPECT_EQ(replaced(replaced(text, "%H", ""), "%E", "").find('%'), std::string::npos)
            << "every % is a WWIV macro";
        o.program = "/bin/bash";
        o.startDir = site.bbs / "wwiv";
        o.environment = std::vector<std::string>{};
        for (const std::string& l : lines(ours(blocks["wwiv-env"], drive)))
            if (l.rfind("Environment=", 0) == 0)
                o.environment->push_back(l.substr(12));
        o.command = [text, drop, writeDrop](int fd, int) {
            writeDrop(fd);
            return std::vector<std::string>{"-c",
                                            replaced(replaced(text, "%H", std::to_string(fd)), "%E", drop)};
        };
    } else if (c.runs == Runs::Abracadabra) {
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
    // A host's pty or terminal comes with a terminal type (node-pty adds
    // TERM=xterm); the door must still keep its local screen off the
    // caller's line, and off a terminal where the guide says so.
    if (c.handover == Handover::StdioPty || c.terminal != NoTerminal)
        o.environment->push_back("TERM=xterm");
    return o;
}

// What reached Envy's own socket to the caller: the door must leave it be.
std::string envySocketGot(const HostSite& site)
{
    char buf[256];
    ssize_t n = ::recv(site.envySocket[1], buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, size_t(n)) : "";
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
    TempDir recv;
    DoorRun door(tree, hostRun(site, c));
    const std::string list = tree.doorDir() + "/QUARV" + std::to_string(c.node) + ".TMP";
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
    // The sysop's screen (its status line) stays off the caller's line and
    // off the host's terminal.
    EXPECT_EQ(door.caller().received().find("For Help"), std::string::npos) << door.caller().received();
    door.caller().withScreen([](VtScreen& s) {
        EXPECT_NE(s.row(5).find("A)  ALPHA"), std::string::npos) << s.text();
        EXPECT_NE(s.row(7).find("C)  GAMMA"), std::string::npos) << s.text();
    });
    EXPECT_TRUE(hostFileExists(list)) << "the list is named after the drop file's node";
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
    EXPECT_FALSE(hostFileExists(list));
    EXPECT_EQ(door.err().find("ERROR"), std::string::npos) << door.err();
    EXPECT_EQ(door.sysopTerminal(), "");
    EXPECT_EQ(envySocketGot(site), "");
}

TEST_P(HostHandOver, TheHangUpEndsTheDoor)
{
    HostSite site;
    BbsTree& tree = site.tree;
    std::string doors = tree.doorsTmpBytes();
    DoorRun door(tree, hostRun(site, GetParam()));
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
    door.caller().close();
    EXPECT_EQ(door.wait(10000), 0) << door.err();
    EXPECT_EQ(tree.doorsTmpBytes(), doors) << "DOORS.TMP written back as it was (lines 9 and 10 N)";
    std::vector<std::string> log = tree.logLines();
    ASSERT_EQ(log.size(), 1u) << tree.callersLog();
    EXPECT_EQ(log[0].rfind("    Quarv! door activated at ", 0), 0u);
    EXPECT_FALSE(hostFileExists(tree.doorDir() + "/QUARV" + std::to_string(GetParam().node) + ".TMP"));
    EXPECT_EQ(door.sysopTerminal(), "");
    EXPECT_EQ(envySocketGot(site), "");
}

// The check the guide starts with, given the host's own command line as the
// guide writes it, run by hand in the door's folder: the host's placeholders
// where a line or node goes stay as written, and --drop names a copy of the
// drop file the host wrote (saved during a call); left as the host's
// placeholder, the check says how to check instead. It says how the line
// is taken, and warns of a socket taken raw where the guide hands over one.
TEST_P(HostHandOver, TheCheckTakesTheGuidesCommandLine)
{
    const HostCase& c = GetParam();
    HostSite site;
    BbsTree& tree = site.tree;
    std::map<std::string, std::string> blocks = guideBlocks();
    const std::string drive = tree.root.path();
    tree.root.write("TRIBBS/QUARV/DOOR.CFG", dosText(ours(blocks["door-cfg"], drive)));
    tree.writeCfgText(dosText(blocks["quarv-cfg"]));
    std::string text = ours(blocks[c.block], drive, site.bbs.path());
    const std::string host = std::string(c.block).substr(0, std::string(c.block).find('-'));
    const bool stdio = c.handover == Handover::StdioPty || c.handover == Handover::StdioPipes;
    std::string bytes = host == "synchronet" ? synchronetDoor32(stdio, 57)
                        : host == "enigma"   ? enigmaDoor32()
                        : host == "envy"     ? envyDoor32()
                        : host == "wwiv"     ? wwivDoor32(57)
                                             : mysticDoor32(57);
    site.bbs.write("saved/door32.sys", bytes);
    // The door's words of the command line, without the program.
    std::vector<std::string> args;
    std::vector<std::string> env;
    if (c.runs == Runs::Abracadabra) {
        Abracadabra a = abracadabra(text);
        args = a.args;
    } else {
        std::string line = text;
        for (const std::string& l : lines(text))
            if (l.find("quarv ") != std::string::npos && l.rfind("#", 0) != 0)
                line = l;
        std::vector<std::string> w = words(line.substr(line.find("quarv ") + 6));
        for (std::string& word : w) {
            word = replaced(replaced(word, "\"", ""), "$1", std::to_string(c.node));
            args.push_back(word);
        }
    }
    if (c.runs == Runs::Bash)
        for (const std::string& l : lines(ours(blocks["wwiv-env"], drive)))
            if (l.rfind("Environment=PC_DRIVE_C=", 0) == 0)
                env.push_back(l.substr(12));
    TempDir sz;
    testsupport::writeScript(sz / "sz", "exit 1\n"); // never run
    env.push_back("PATH=" + testsupport::binDir() + ":" + sz.path());
    auto check = [&](const std::vector<std::string>& given) {
        std::string cmd = "cd " + testsupport::shellQuote(tree.doorDir()) + " && env -i";
        for (const std::string& e : env)
            cmd += " " + testsupport::shellQuote(e);
        cmd += " quarv --check";
        for (const std::string& a : given)
            cmd += " " + testsupport::shellQuote(a);
        return testsupport::runCommand(cmd + " 2>&1; echo rc=$?");
    };
    std::vector<std::string> saved = args;
    auto drop = std::find(saved.begin(), saved.end(), "--drop");
    ASSERT_NE(drop, saved.end());
    const std::string named = drop[1];
    drop[1] = site.bbs / "saved/door32.sys";
    std::string out = check(saved);
    EXPECT_NE(out.find("The door would run.\nrc=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  ok       drop file " + site.bbs / "saved/door32.sys: "), std::string::npos) << out;
    EXPECT_NE(out.find("  ok       caller's line: "), std::string::npos) << out;
    EXPECT_EQ(out.find("caller's line: none"), std::string::npos) << out;
    const bool raw = c.handover == Handover::Inherited && !c.telnetCaller;
    EXPECT_EQ(out.find(",telnet, or the caller's telnet client doubles") != std::string::npos, raw) << out;
    if (named.find_first_of("{%") != std::string::npos) {
        out = check(args);
        EXPECT_NE(
            out.find("  PROBLEM  --drop " + named +
                     " names the drop file the host writes for each call, which the check cannot fill in: "
                     "run the check with LOCAL, or with --drop naming a copy of one saved during a call\n"),
            std::string::npos)
            << out;
        EXPECT_NE(out.find("rc=1\n"), std::string::npos) << out;
    }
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

// WWIV's DOOR32.SYS holds the seconds left on line 9 (15180): the door
// takes the 253 minutes WWIV gives, as the check the guide suggests shows.
TEST(Guide, WwivsSecondsAreTheMinutesWwivGives)
{
    HostSite site;
    std::map<std::string, std::string> blocks = guideBlocks();
    const std::string drive = site.tree.root.path(), drop = site.bbs / "wwiv/e/1/temp/door32.sys";
    site.tree.root.write("TRIBBS/QUARV/DOOR.CFG", dosText(ours(blocks["door-cfg"], drive)));
    site.tree.writeCfgText(dosText(blocks["quarv-cfg"]));
    site.bbs.write("wwiv/e/1/temp/door32.sys", wwivDoor32(6));
    std::string env;
    for (const std::string& l : lines(ours(blocks["wwiv-env"], drive)))
        if (l.rfind("Environment=", 0) == 0)
            env += " " + testsupport::shellQuote(l.substr(12));
    std::string out = testsupport::runCommand(
        "cd " + testsupport::shellQuote(site.tree.doorDir()) + " && env -i" + env +
        " quarv --check --line fd:6,telnet --drop " + testsupport::shellQuote(drop) + " DOOR.CFG 2>&1");
    EXPECT_NE(out.find("Sam Sysop, node 1, 253 minutes left"), std::string::npos) << out;
}

// Every command line of the guide is one of the runs here.
TEST(Guide, EveryCommandLineIsRun)
{
    std::vector<std::string> inGuide,
        run = {"check", "door-cfg", "envy-door", "local", "quarv-cfg", "setup", "wwiv-env"};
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
