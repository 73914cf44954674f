// The caller's line as BBS hosts hand it over: the port the drop file names
// gets --line, else its PC_COMn, else the descriptor DOOR32.SYS names; a
// caller with no line, a handle that is not open and an IRQ the line is not
// wired to stop the start with status 2 before anything is sent. The node
// a host gives for drop files that name none.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/framework/fixture.h"
#include "tests/support/child.h"

using namespace fwtest;

namespace
{

std::string cfg(const std::string& type)
{
    return type + "\r\nC:\\\r\nQuarv BBS\r\nSam Sysop\r\n0\r\n";
}

std::string doorSys(const std::string& port, const std::string& node = "1")
{
    std::vector<std::string> l(36, "-");
    l[0] = port;
    l[1] = "38400";
    l[3] = node;
    l[9] = "Jane Doe";
    l[18] = "45";
    std::string s;
    for (const std::string& line : l)
        s += line + "\r\n";
    return s;
}

std::string door32(int type, const std::string& handle, const std::string& node = "2",
                   const std::string& rate = "38400")
{
    return std::to_string(type) + "\r\n" + handle + "\r\n" + rate +
           "\r\nSome BBS 1.0\r\n7\r\nJane Doe\r\nJD\r\n20\r\n45\r\n1\r\n" + node + "\r\n";
}

// What arrived on a caller's end so far.
std::string drain(int fd)
{
    std::string got;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

class HostLine : public FrameworkTest
{
  protected:
    testsupport::TcpPair a = testsupport::makeTcpPair(), b = testsupport::makeTcpPair();
    void TearDown() override
    {
        for (int fd : {a.doorFd, a.callerFd, b.doorFd, b.callerFd})
            ::close(fd);
        FrameworkTest::TearDown();
    }
    // {A} and {B} stand for the door's ends of the two callers' lines.
    std::string fds(const std::string& s)
    {
        return replaced(replaced(s, "{A}", std::to_string(a.doorFd)), "{B}", std::to_string(b.doorFd));
    }
};

struct LineCase {
    const char* what;
    std::string type, drop; // DOOR.CFG's keyword, the drop file
    std::string com1, com2, callerLine;
    const char* irq; // the second argument; nullptr: none
    int code;
    std::string err; // the whole message when the start stops
    char greetedOn;  // 'A' or 'B': the line that got the door's text; 0: none
    long rate = 0;   // the rate the caller is taken to be at; 0: not checked
};

TEST_F(HostLine, WhichLineTheCallerGets)
{
    const std::string never = "no key would ever arrive";
    const LineCase cases[] = {
        {"no line on the drop file's port", "GAP", doorSys("COM1:"), "", "", "", nullptr, 2,
         "\xFE ERROR: The drop file puts the caller on COM1, which leads nowhere: set PC_COM1 to the "
         "caller's line "
         "(or give --line)\a\a\n",
         0},
        {"the message names the port's own setting", "GAP", doorSys("COM2:"), "fd:{A}", "", "", nullptr, 2,
         "\xFE ERROR: The drop file puts the caller on COM2, which leads nowhere: set PC_COM2 to the "
         "caller's line "
         "(or give --line)\a\a\n",
         0},
        {"--line joins the drop file's port", "GAP", doorSys("COM2:"), "", "", "fd:{A}", nullptr, 0, "", 'A'},
        {"--line wins over PC_COMn", "GAP", doorSys("COM1:"), "fd:{B}", "", "fd:{A}", nullptr, 0, "", 'A'},
        {"DOOR32.SYS hands over its handle", "DOOR32", door32(2, "{A}"), "", "", "", nullptr, 0, "", 'A'},
        {"comm type 1 is a caller on COM1 too", "DOOR32", door32(1, "{A}"), "", "", "", nullptr, 0, "", 'A'},
        {"a handle that is not open", "DOOR32", door32(2, "987"), "", "", "", nullptr, 2,
         "\xFE ERROR: The drop file hands over the caller's line as handle 987, which the door cannot take "
         "(descriptor 987 is not open: Bad file descriptor): set PC_COM1 to the caller's line\a\a\n",
         0},
        {"PC_COM1 wins over the handle", "DOOR32", door32(2, "{A}"), "fd:{B}", "", "", nullptr, 0, "", 'B'},
        {"--line wins over the handle", "DOOR32", door32(2, "{B}"), "", "", "fd:{A}", nullptr, 0, "", 'A'},
        {"comm type 0 is local and needs no line", "DOOR32", door32(0, "{A}"), "", "", "", nullptr, 0, "", 0},
        // A host that hands the caller over on standard input and output
        // writes comm type 0 and handle -1: the line given is the caller's.
        {"comm type 0 and --line: a caller on it", "DOOR32", door32(0, "-1", "2", "115200"), "", "", "fd:{A}",
         nullptr, 0, "", 'A', 115200},
        {"comm type 0 and PC_COM1: a caller on it", "DOOR32", door32(0, "-1", "2", "57600"), "fd:{A}", "", "",
         nullptr, 0, "", 'A', 57600},
        {"handle -1 and --line: no handle, no error", "DOOR32", door32(2, "-1", "2", "115200"), "", "",
         "fd:{A}", nullptr, 0, "", 'A', 115200},
        {"a line given: a handle that is no number is not looked at", "DOOR32",
         door32(2, "none", "2", "115200"), "", "", "fd:{A}", nullptr, 0, "", 'A', 115200},
        {"a local run needs no line", "GAP", doorSys("COM0:"), "", "", "", nullptr, 0, "", 0},
        {"an IRQ the line is not wired to", "GAP", doorSys("COM1:"), "fd:{A}", "", "", "5", 2,
         "\xFE ERROR: IRQ 5 was asked for, but COM1's line is wired to IRQ 4: " + never +
             " (give 4 as the IRQ, or irq=5 in PC_COM1)\a\a\n",
         0},
        {"the IRQ the line is wired to", "GAP", doorSys("COM1:"), "fd:{A},irq=5", "", "", "5", 0, "", 'A'},
        {"the standard IRQ given as a number", "GAP", doorSys("COM2:"), "", "fd:{A}", "", "3", 0, "", 'A'},
        {"a line wired elsewhere and no IRQ given", "GAP", doorSys("COM1:"), "fd:{A},irq=5", "", "", nullptr,
         2,
         "\xFE ERROR: PC_COM1 wires COM1 to IRQ 5, but with no IRQ given the door listens on IRQ 4: " +
             never + " (give 5 as the IRQ)\a\a\n",
         0},
        {"the mismatch on a --line names --line", "GAP", doorSys("COM1:"), "", "", "fd:{A}", "7", 2,
         "\xFE ERROR: IRQ 7 was asked for, but COM1's line is wired to IRQ 4: " + never +
             " (give 4 as the IRQ, or irq=7 in --line)\a\a\n",
         0},
    };
    for (const LineCase& t : cases) {
        SCOPED_TRACE(t.what);
        dir.write("door.cfg", cfg(t.type));
        dir.write(t.type == "DOOR32" ? "DOOR32.SYS" : "DOOR.SYS", fds(t.drop));
        pc::Config c = machineConfig(dir.path());
        c.com[0] = fds(t.com1);
        c.com[1] = fds(t.com2);
        c.callerLine = fds(t.callerLine);
        testsupport::ChildResult r = testsupport::runChild([&] {
            startMachine(c);
            std::vector<std::string> text = {"door", "C:\\door.cfg"};
            if (t.irq)
                text.push_back(t.irq);
            std::vector<char*> argv;
            for (auto& s : text)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            TDInitialize(int(text.size()), argv.data());
            TDPrintf("Hello caller at %ld.", long(TDBaudRate));
            TDStartupReset(); // no closing work
            std::exit(0);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, t.code) << r.err;
        if (t.code != 0) {
            EXPECT_TRUE(testsupport::plainMessage(r.err, t.err)) << r.err;
        }
        std::string onA = drain(a.callerFd), onB = drain(b.callerFd);
        EXPECT_EQ(onA.find("Hello caller") != std::string::npos, t.greetedOn == 'A') << onA;
        EXPECT_EQ(onB.find("Hello caller") != std::string::npos, t.greetedOn == 'B') << onB;
        if (t.rate) {
            EXPECT_NE(onA.find("Hello caller at " + std::to_string(t.rate) + "."), std::string::npos) << onA;
        }
        if (t.code != 0) {
            // Nothing went to a caller before the message.
            EXPECT_EQ(onA, "");
            EXPECT_EQ(onB, "");
        }
    }
}

// The node a host gives on the command line counts where the drop file
// names none (or node 0); a node in the drop file wins.
TEST_F(HostLine, TheGivenNodeWhereTheDropFileNamesNone)
{
    const struct {
        const char* what;
        std::string type, name, drop;
        const char* arg;
        int given, node;
    } cases[] = {
        {"DOOR.SYS names node 3", "GAP", "DOOR.SYS", doorSys("COM0:", "3"), nullptr, 7, 3},
        {"DOOR.SYS with node 0", "GAP", "DOOR.SYS", doorSys("COM0:", "0"), nullptr, 7, 7},
        {"DOOR32.SYS names node 2", "DOOR32", "DOOR32.SYS", door32(0, "0", "2"), nullptr, 7, 2},
        {"DORINFO1.DEF names none", "RBBS", "DORINFO1.DEF",
         "-\r\n-\r\n-\r\nCOM0\r\n0\r\n-\r\nJOHN\r\nSMITH\r\n-\r\n1\r\n5\r\n60\r\n", nullptr, 7, 7},
        {"DORINFO1.DEF and no node given", "RBBS", "DORINFO1.DEF",
         "-\r\n-\r\n-\r\nCOM0\r\n0\r\n-\r\nJOHN\r\nSMITH\r\n-\r\n1\r\n5\r\n60\r\n", nullptr, 0, 1},
        {"a local logon", "GAP", "DOOR.SYS", "", "LOCAL", 12, 12},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        dir.write("door.cfg", cfg(t.type));
        dir.write(t.name, t.drop);
        testsupport::ChildResult r = testsupport::runChild(
            [&] {
                startMachine(machineConfig(dir.path()));
                TDSetNode(int16_t(t.given));
                std::vector<std::string> text = {"door", "C:\\door.cfg"};
                if (t.arg)
                    text.push_back(t.arg);
                std::vector<char*> argv;
                for (auto& s : text)
                    argv.push_back(s.data());
                argv.push_back(nullptr);
                TDInitialize(int(text.size()), argv.data());
                std::fprintf(stderr, "[node %d]", TDNode);
                TDStartupReset();
                std::exit(0);
            },
            "Sam Sysop\n");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("[node " + std::to_string(t.node) + "]"), std::string::npos) << r.err;
    }
}

} // namespace
