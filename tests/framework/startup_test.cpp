// Start-up from the command line, the door configuration file and the drop
// file; the exit handler.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <map>
#include <vector>

#include "tests/framework/fixture.h"
#include "tests/support/child.h"

using namespace fwtest;

namespace
{

// A writable argument vector, as a program gets it.
struct Args {
    // Owns the characters that ptrs points into. A copied Args still points into the strings of
    // the object it was copied from, so that object must outlive the copy.
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    explicit Args(std::initializer_list<std::string> a) : text(a)
    {
        // The pointers are taken once text is complete. Adding a string later could move the
        // stored ones and leave ptrs dangling.
        for (std::string& s : text)
            ptrs.push_back(s.data());
        // argv[argc] is a null pointer, as C and C++ promise to main; argc() counts text, so it
        // leaves this entry out.
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
    char** argv() { return ptrs.data(); }
};

// Builds the five lines the configuration reader needs: BBS type, drop-file folder, BBS name,
// sysop name and locked rate. A locked rate of "0" leaves the caller's own rate in charge.
std::string cfg(const std::string& type, const std::string& path, const std::string& locked = "0")
{
    return type + "\r\n" + path + "\r\nQuarv BBS\r\nSam Sysop\r\n" + locked + "\r\n";
}

std::string doorSys(const std::string& port, const std::string& rate, const std::string& name = "Jane Doe")
{
    std::string s;
    // Counts from 1 so that i is the line number in the drop file.
    for (int i = 1; i <= 36; i++) {
        std::string l = "-";
        // The port number is read from the fourth character on: "COM1" and "COM1:" give 1, "COM0"
        // gives 0, a local run.
        if (i == 1)
            l = port;
        if (i == 2)
            l = rate;
        if (i == 10)
            l = name;
        if (i == 19)
            l = "45";
        if (i == 20)
            l = "GR";
        s += l + "\r\n";
    }
    return s;
}

class Startup : public FrameworkTest
{
  protected:
    pc::Config config()
    {
        pc::Config c = machineConfig(dir.path());
        // D: is the folder d inside the test folder, so d/bbs/door.sys is D:\BBS\DOOR.SYS to the
        // door. Callers with different names on the two drives show which file was read.
        c.drive['D' - 'A'] = dir / "d";
        return c;
    }
    // TDInitialize in a child; it reports the globals on standard error.
    testsupport::ChildResult initChild(Args args, const std::string& input = "", pc::Config c = {})
    {
        // A default argument cannot call a member function, so a Config without a C: folder stands
        // for the fixture's own config().
        if (c.drive['C' - 'A'].empty())
            c = config();
        // The globals are filled in the child's memory and do not reach the test, so the child
        // prints them and the tests search that text.
        return testsupport::runChild(
            [&] {
                startMachine(c);
                TDInitialize(args.argc(), args.argv());
                std::fprintf(stderr, "[user %s|%s|%s] [irq %d] [rate %ld] [path %s] [cursor %d,%d]\n",
                             TDUserName, TDUserFirstName, TDAlias, TDNonStandardIRQ, long(TDBaudRate),
                             doorfilepath, UICursorRow(), UICursorColumn());
                TDStartupReset(); // no exit work for these
            },
            input);
    }
};

TEST_F(Startup, LocalLogonAsksForTheName)
{
    // No folder NOWHERE is created, so a local logon that went looking for a drop file would fail
    // here.
    dir.write("door.cfg", cfg("GAP", "C:\\NOWHERE"));
    const struct {
        const char* what;
        const char* arg;
        std::string input;
        std::string report;
        int prompts;
    } cases[] = {
        {"LOCAL", "LOCAL", "Jane Doe\n", "[user Jane Doe|Jane|Jane Doe] [irq 0] [rate 0]", 1},
        {"local in any case", "lOcAl", "Jane Doe\r\n", "[user Jane Doe|Jane|Jane Doe] [irq 0] [rate 0]", 1},
        {"an empty name asks again", "local", "\n\nSolo\n", "[user Solo|Solo|Solo]", 3},
        {"a long name is cut at 80", "local", std::string(100, 'n') + "\n",
         "[user " + std::string(80, 'n') + "|", 1},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        testsupport::ChildResult r = initChild(Args{"door", "C:\\door.cfg", t.arg}, t.input);
        EXPECT_EQ(r.code, 0);
        // Position 0 is required, not just a match: nothing may be printed before the logon
        // banner.
        EXPECT_EQ(r.err.find("\xFE Local Logon\n\xFE Please enter your name: "), 0u) << r.err;
        size_t prompts = 0;
        // Stepping p past each match keeps the search from finding the same prompt twice. For
        // "\n\nSolo\n" the two empty answers and the name make three prompts.
        for (size_t p = 0; (p = r.err.find("Please enter your name: ", p)) != std::string::npos; p++)
            prompts++;
        EXPECT_EQ(prompts, size_t(t.prompts));
        // For the long name the report ends in "|" right after 80 letters, so a name kept at 81 or
        // more would not match.
        EXPECT_NE(r.err.find(t.report), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("[cursor 1,1]"), std::string::npos);
    }
}

TEST_F(Startup, TheEndOfInputWithoutANameEndsTheProgram)
{
    dir.write("door.cfg", cfg("GAP", "C:\\"));
    // The empty line brings a second prompt, and the input ends there. That is why the expected
    // text holds the prompt twice before the error.
    testsupport::ChildResult r = initChild(Args{"door", "C:\\door.cfg", "LOCAL"}, "\n");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(testsupport::plainMessage(
        r.err, "\n\xFE ERROR: No name entered!\a\a\n",
        "\xFE Local Logon\n\xFE Please enter your name: \xFE Please enter your name: "))
        << r.err;
}

TEST_F(Startup, CommandLineAndConfiguration)
{
    dir.write("DOOR.SYS", doorSys("COM1", "2400", "Root Caller")); // C:\ for the empty line 2
    dir.write("d/bbs/door.sys", doorSys("COM0", "2400", "D Caller"));
    dir.write("d/bbs/dorinfo1.def",
              "-\r\n-\r\n-\r\nCOM1\r\n9600\r\n-\r\nJOHN\r\nSMITH\r\n-\r\n1\r\n5\r\n60\r\n");
    // 93 characters in all. The first 79 are kept, "C:\" and 76 letters, and the closing backslash
    // makes 80, which is the path the expected message shows.
    const std::string tooLong = "C:\\" + std::string(90, 'p');
    const struct {
        const char* what;
        std::string config;
        const char* arg; // nullptr: none
        int code;
        std::string err; // the report or the whole message
    } cases[] = {
        {"IRQ 5 is drop-file mode with that IRQ", cfg("GAP", "d:\\bbs"), "5", 0,
         "[user D Caller|D|-] [irq 5] [rate 0] [path D:\\BBS\\]"},
        {"IRQ 16: the drop file is read first, then the IRQ is refused", cfg("GAP", "d:\\bbs"), "16", 1,
         "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n"},
        {"IRQ 16 with a missing drop file: the drop file's message", cfg("GAP", "d:\\none"), "16", 1,
         "\xFE ERROR: D:\\NONE\\DOOR.SYS not found!\a\a\n"},
        {"a negative IRQ", cfg("GAP", "d:\\bbs"), "-1", 1, "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n"},
        {"gap in lower case", cfg("gap", "D:\\BBS\\"), nullptr, 0,
         "[user D Caller|D|-] [irq 0] [rate 0] [path D:\\BBS\\]"},
        {"a leading blank is no type", cfg(" GAP", "D:\\BBS"), nullptr, 1,
         "\xFE Invalid BBS type  GAP!\a\a\n"},
        {"an unknown type, upper-cased", cfg("maximus", "D:\\BBS"), nullptr, 1,
         "\xFE Invalid BBS type MAXIMUS!\a\a\n"},
        {"an empty line 2 is the root", cfg("GAP", ""), nullptr, 0,
         "[user Root Caller|Root|-] [irq 0] [rate 2400] [path \\]"},
        {"RBBS: first name up to the blank", cfg("RBBS", "d:/bbs/"), nullptr, 0,
         "[user JOHN SMITH|JOHN|JOHN SMITH] [irq 0] [rate 9600] [path D:/BBS/\\]"},
        {"a four-line file", "GAP\r\nC:\\\r\nQuarv BBS\r\nSam Sysop\r\n", nullptr, 1,
         "\xFE Error reading file: C:\\DOOR.CFG!\n\a\a"},
        {"a drop-file path over 79 characters keeps room for the backslash", cfg("GAP", tooLong), nullptr, 1,
         "\xFE ERROR: C:\\" + std::string(76, 'P') + "\\DOOR.SYS not found!\a\a\n"},
    };
    // The remote callers need a line on COM1.
    testsupport::TcpPair pair = testsupport::makeTcpPair();
    pc::Config withLine = config();
    // Puts the door's end of the socket pair behind COM1; com[0] is the first port. The child
    // inherits the open descriptor.
    withLine.com[0] = "fd:" + std::to_string(pair.doorFd);
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        // Each case replaces only the configuration; the drop files written above serve all of
        // them.
        dir.write("door.cfg", t.config);
        Args args = t.arg ? Args{"door", "C:\\door.cfg", t.arg} : Args{"door", "c:\\door.cfg"};
        testsupport::ChildResult r = initChild(args, "", withLine);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, t.code);
        // A successful start is matched by the part of the report the case names, while a failure
        // must print its message as given.
        if (t.code == 0) {
            EXPECT_NE(r.err.find(t.err), std::string::npos) << r.err;
        } else {
            EXPECT_TRUE(testsupport::plainMessage(r.err, t.err)) << r.err;
        }
    }
    // The cases share one socket pair, so both ends stay open until the last child has finished.
    close(pair.doorFd);
    close(pair.callerFd);
}

TEST_F(Startup, MissingOrUnreadableConfiguration)
{
    testsupport::ChildResult r = initChild(Args{"door"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(
        testsupport::plainMessage(r.err, "\xFE ERROR: Config file name not specified on command line!\a\a\n"))
        << r.err;
    // LOCAL does not excuse a missing configuration file. The name is typed in lower case and
    // reported in upper case.
    r = initChild(Args{"door", "c:\\missing.cfg", "LOCAL"});
    EXPECT_EQ(r.code, 1);
    // The whole output is compared, including the host path of the file and the working directory,
    // which the child shares with the test.
    EXPECT_EQ(r.err, "ERROR: Unable to open file: C:\\MISSING.CFG! no such file: " + (dir / "MISSING.CFG") +
                         "; start the door in its folder, the one that holds MISSING.CFG, quarv.cfg and "
                         "QUARV.LST (cd there first) or name the file's path; it was started in " +
                         std::filesystem::current_path().string() + ".\n");
}

TEST_F(Startup, TheConfigurationFillsTheGlobals)
{
    // Six lines where five are needed: the surplus one must do no harm. The BBS name has 90
    // letters so that the cut at 80 shows.
    dir.write("door.cfg",
              "TriBBS\r\nC:\\\r\n" + std::string(90, 'B') + "\r\nSam Sysop\r\n38400\r\nextra\r\n");
    dir.write("TRIBBS.SYS",
              "1\r\nJane Doe\r\n-\r\n20\r\n-\r\nY\r\n30\r\n555\r\n-\r\n-\r\n3\r\n0\r\n0\r\n-\r\n-\r\nN"
              "\r\n-\r\n-\r\nJD\r\n");
    Args args{"door", "c:\\door.cfg"};
    // TDReadConfig takes the file name from the command line stored here, so this call comes
    // first. Both run in the test's own process, which lets the globals be read directly.
    TDSetCommandLine(args.argc(), args.argv());
    TDReadConfig();
    EXPECT_STREQ(args.argv()[1], "C:\\DOOR.CFG"); // upper-cased in place
    EXPECT_EQ(std::string(TDBBSName), std::string(80, 'B'));
    EXPECT_STREQ(TDSysopName, "Sam Sysop");
    EXPECT_EQ(TDLockedBaudRate, 38400);
    EXPECT_STREQ(doorfilepath, "C:\\");
    EXPECT_STREQ(TDUserName, "Jane Doe");
    EXPECT_STREQ(TDAlias, "JD");
    EXPECT_EQ(TDNode, 3);
}

TEST_F(Startup, ALockedRateProgramsThePortWhileTheCallerKeepsHisRate)
{
    dir.write("door.cfg", cfg("GAP", "C:\\", "19200"));
    dir.write("DOOR.SYS", doorSys("COM1:", "2400"));
    testsupport::TcpPair pair = testsupport::makeTcpPair();
    testsupport::Caller caller(pair.callerFd);
    pc::Config c = config();
    c.com[0] = "fd:" + std::to_string(pair.doorFd);
    startMachine(c);
    Args args{"door", "C:\\door.cfg"};
    // Recording starts after startMachine, so the log covers the port accesses of TDInitialize
    // alone.
    pc::busRecordStart();
    TDInitialize(args.argc(), args.argv());
    std::vector<pc::PortAccess> log = pc::busRecordStop();

    EXPECT_EQ(TDBaudRate, 2400);
    EXPECT_EQ(TDLockedBaudRate, 19200);
    EXPECT_EQ(port_open, 1);
    // Divisor latch on (LCR bit 7), 6 and 0 into DLL and DLM, LCR back; then 8N1.
    bool latch = false;
    // The UART divisor is 115200 / rate: 19200 gives 6, low byte 6 and high byte 0. The caller's
    // 2400 would give 48, so the list tells which rate reached the port.
    std::vector<int> divisor;
    int lastLcr = -1;
    for (const pc::PortAccess& a : log) {
        if (!a.write)
            continue;
        // 0x3FB is the line control register of COM1. Its bit 7 decides what 0x3F8 and 0x3F9 mean:
        // divisor bytes while it is set, data and interrupt enable otherwise. Writes to them
        // therefore count only while latch is true.
        if (a.port == 0x3FB) {
            latch = a.value & 0x80;
            lastLcr = a.value;
        } else if (latch && (a.port == 0x3F8 || a.port == 0x3F9)) {
            divisor.push_back(a.value);
        }
    }
    EXPECT_EQ(divisor, (std::vector<int>{6, 0}));
    // 0x03 is eight data bits, no parity and one stop bit, with the latch bit off again.
    EXPECT_EQ(lastLcr, 0x03);
    TDStatusLine();
    // The status line shows the caller's rate, not the locked one.
    EXPECT_EQ(screenText(25, 52, 6), "(2400)");
    TDCommClose();
}

TEST_F(Startup, ALocalRunLeavesThePortClosed)
{
    // Port 1 with no rate, and a rate with no port: both are local runs.
    for (auto& lines : {std::pair<const char*, const char*>{"COM1", "0"}, {"COM0", "2400"}}) {
        SCOPED_TRACE(lines.first);
        dir.write("door.cfg", cfg("GAP", "C:\\"));
        dir.write("DOOR.SYS", doorSys(lines.first, lines.second));
        startMachine(config());
        Args args{"door", "C:\\door.cfg"};
        pc::busRecordStart();
        TDInitialize(args.argc(), args.argv());
        std::vector<pc::PortAccess> log = pc::busRecordStop();
        EXPECT_EQ(TDBaudRate, 0);
        EXPECT_EQ(port_open, 0);
        // Reads count as well as writes: a local run may not touch any of the eight COM1
        // registers, 0x3F8 to 0x3FF.
        for (const pc::PortAccess& a : log)
            EXPECT_FALSE(a.port >= 0x3F8 && a.port <= 0x3FF) << std::hex << a.port;
        TDStartupReset();
    }
}

TEST_F(Startup, TheExitHandlerRunsLastAndPutsThingsBack)
{
    dir.write("door.cfg", cfg("GAP", "C:\\"));
    dir.write("DOOR.SYS", doorSys("COM1", "2400"));
    testsupport::TcpPair pair = testsupport::makeTcpPair();
    pc::Config c = config();
    c.com[0] = "fd:" + std::to_string(pair.doorFd);
    testsupport::ChildResult r = testsupport::runChild([&] {
        startMachine(c);
        // Installed before the framework's handler, so it runs after it.
        std::atexit([] {
            // Stays true only if all 25 rows of 80 cells hold a blank in attribute 7, light grey
            // on black.
            bool blank = true;
            for (int row = 1; row <= 25; row++)
                for (int col = 1; col <= 80; col++)
                    blank = blank && cellChar(row, col) == ' ' && cellAttr(row, col) == 7;
            std::fprintf(stderr, "after: port_open %d colour %d/%d blank %d cursor %d,%d at %d s\n",
                         port_open, UIFore, UIBack, blank, UICursorRow(), UICursorColumn(), elapsedSeconds());
        });
        Args args{"door", "C:\\door.cfg"};
        TDInitialize(args.argc(), args.argv());
        // Exit handlers run in reverse order of registration. This one is registered after
        // TDInitialize, so it runs before the framework's handler and still sees the port open.
        std::atexit(
            [] { std::fprintf(stderr, "door: port_open %d at %d s\n", port_open, elapsedSeconds()); });
        // A colour other than 7 on 0, and text on the screen, so that the reset and the clearing
        // have something to undo.
        TDSetColor(12, 1);
        TDPuts("Goodbye");
        std::exit(0);
    });
    close(pair.doorFd);
    // The caller reads only after the fork: a thread alive across fork can leave
    // the child waiting on a lock forever. What the door sent waits in the socket.
    testsupport::Caller caller(pair.callerFd);
    EXPECT_EQ(r.code, 0);
    // The order of the two lines proves the order of the handlers. The clock goes from 0 to 1 s
    // between them, while the framework's handler does its work.
    EXPECT_EQ(r.err, "door: port_open 1 at 0 s\nafter: port_open 0 colour 7/0 blank 1 cursor 1,1 at 1 s\n");
    // The colour reset must follow the door's last text directly, so the caller's terminal is not
    // left in the door's colours.
    EXPECT_TRUE(caller.waitFor("Goodbye\x1b[0;37;40m")) << caller.received();
}

} // namespace
