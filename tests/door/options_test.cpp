// The real quarv's command line as BBS hosts write it: --help, --version, the options
// before DOOR.CFG (--line, --drop, --node) and their mistakes, a caller with
// no line, and an IRQ the caller's line is not wired to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/manual.h"
#include "tests/support/bbsdoor.h"
#include "tests/support/child.h"
#include "tests/support/shell.h"
#include "tests/support/tmuxpane.h"

namespace
{

using testsupport::BbsTree;
using testsupport::crlf;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::Handover;
using testsupport::hostFileExists;
using testsupport::plainMessage;
using testsupport::SELECTION_FIELD;

// DOOR.SYS for a remote caller: port, rate, node.
std::string doorSys(const std::string& port, int node)
{
    std::vector<std::string> l(36, "-");
    l[0] = port;
    l[1] = "38400";
    l[3] = std::to_string(node);
    l[9] = "Jane Doe";
    l[14] = "100";
    l[18] = "60";
    l[19] = "GR";
    return crlf(l);
}

void doorCfg(const BbsTree& tree, const std::string& type)
{
    tree.root.write("TRIBBS/QUARV/DOOR.CFG",
                    crlf({type, "C:\\TRIBBS\\QUARV", "Quarv BBS", "Sam Sysop", "0"}));
}

// The door never got going: no log, DOORS.TMP as it was.
void notStarted(const BbsTree& tree, const std::string& doorsBefore)
{
    EXPECT_FALSE(hostFileExists(tree.homeDir() + "/NWORK/callers.log"));
    EXPECT_EQ(tree.doorsTmpBytes(), doorsBefore);
}

// --help and -h print the manual's short text, --version the door's name as
// a terminal shows it; each ends with status 0 before anything is read or
// written, whatever follows it.
TEST(CommandLine, HelpAndVersion)
{
    BbsTree tree;
    std::string doors = tree.doorsTmpBytes();
    auto run = [&](std::vector<std::string> args) {
        DoorOptions o;
        o.line = false;
        o.args = args;
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), 0);
        std::string out = door.err();
        std::remove((tree.root / "door1.err").c_str());
        notStarted(tree, doors);
        return out;
    };
    std::string help = run({"--help"});
    EXPECT_EQ(help.rfind("Usage: quarv [OPTIONS] DOOR.CFG [LOCAL | IRQ]\n", 0), 0u) << help;
    for (const char* word : {"--line SPEC", "--drop FILE", "--drive X=DIR", "--node N", "-h, --help",
                             "--version", "PC_COM1", "PC_DRIVE_A", "PC_CONSOLE", "PC_CLOCK_SCALE",
                             "QUARV_SZ_OPTIONS", "README.md", "hosts.md", "Envy and WWIV"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-h", "DOOR.CFG"}, {"--node", "2", "--help", "DOOR.CFG"}})
        EXPECT_EQ(run(args), help) << args[0];

    // The name in UTF-8, not its code page 437 byte, and the package's version.
    const std::string version =
        std::string("Quarv! v1.3\xC3\x9F (quarv ") + packageVersion() + ")\nWritten by Quarv Works\n";
    EXPECT_EQ(run({"--version"}), version);
    EXPECT_EQ(run({"--version", "DOOR.CFG", "LOCAL"}), version);
}

TEST(CommandLine, BadOptionsAreSaidAndEndWithStatus2)
{
    BbsTree tree;
    std::string doors = tree.doorsTmpBytes();
    const std::string more = " (quarv --help lists the options)\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--bogus", "DOOR.CFG"}, "quarv: unknown option --bogus" + more},
        // A short option is no file name.
        {{"-v", "DOOR.CFG"}, "quarv: unknown option -v" + more},
        {{"--line"}, "quarv: --line needs a value" + more},
        {{"--line", "modem:1", "DOOR.CFG"},
         "quarv: --line modem:1: expected tcp-listen:HOST:PORT, tcp:HOST:PORT, fd:N, tty:DEVICE or stdio, "
         "then "
         "options ,telnet ,utf8 ,irq=N" +
             more},
        {{"--line=fd:3,colour", "DOOR.CFG"},
         "quarv: --line fd:3,colour: unknown option 'colour': expected tcp-listen:HOST:PORT, tcp:HOST:PORT, "
         "fd:N, "
         "tty:DEVICE or stdio, then options ,telnet ,utf8 ,irq=N" +
             more},
        {{"--drive", "C", "DOOR.CFG"},
         "quarv: --drive C: expected X=DIR, a drive letter and a host folder, such as C=/srv/bbs" + more},
        {{"--drive=1=/tmp", "DOOR.CFG"},
         "quarv: --drive 1=/tmp: expected X=DIR, a drive letter and a host folder, such as C=/srv/bbs" +
             more},
        {{"--node", "0", "DOOR.CFG"}, "quarv: --node 0: expected a node number from 1 to 32767" + more},
        {{"--node", "40000", "DOOR.CFG"},
         "quarv: --node 40000: expected a node number from 1 to 32767" + more},
        {{"--node=two", "DOOR.CFG"}, "quarv: --node two: expected a node number from 1 to 32767" + more},
        {{"--drop=", "DOOR.CFG"}, "quarv: --drop needs a file" + more},
        // A value's control characters never reach the terminal as they are.
        {{"--node", "\x1b[2J\a", "DOOR.CFG"},
         "quarv: --node \\x1B[2J\\x07: expected a node number from 1 to 32767" + more},
        {{"DOOR.CFG", "--node", "2"},
         "quarv: --node: options go before the configuration file's name" + more},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        DoorOptions o;
        o.line = false;
        o.args = c.args;
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), 2);
        EXPECT_EQ(door.err(), c.err);
        notStarted(tree, doors);
        std::remove((tree.root / "door1.err").c_str());
    }
}

// A remote caller in the drop file and no line for its port: the door says
// which setting is missing and ends with status 2 before anything is sent,
// instead of a closing banner for nobody. So for a handle that is not open.
TEST(CommandLine, ACallerWithNoLine)
{
    BbsTree tree;
    std::string doors = tree.doorsTmpBytes();
    for (int port : {1, 3}) {
        SCOPED_TRACE(port);
        tree.root.write("TRIBBS/QUARV/DOOR.SYS", doorSys("COM" + std::to_string(port) + ":", 1));
        DoorOptions o;
        o.line = false;
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), 2);
        std::string com = std::to_string(port);
        EXPECT_TRUE(plainMessage(door.err(), "\xFE ERROR: The drop file puts the caller on COM" + com +
                                                 ", which leads nowhere: set PC_COM" + com +
                                                 " to the caller's line (or give --line)\a\a\n"))
            << door.err();
        notStarted(tree, doors);
        std::remove((tree.root / "door1.err").c_str());
    }

    // DOOR32.SYS naming a handle the door did not inherit.
    doorCfg(tree, "DOOR32");
    tree.root.write("TRIBBS/QUARV/DOOR32.SYS",
                    crlf({"2", "97", "38400", "Some BBS", "1", "Jane Doe", "Jane", "100", "60", "1", "1"}));
    DoorOptions o;
    o.line = false;
    DoorRun door(tree, o);
    EXPECT_EQ(door.wait(), 2);
    EXPECT_TRUE(plainMessage(
        door.err(),
        "\xFE ERROR: The drop file hands over the caller's line as handle 97, which the door cannot "
        "take (descriptor 97 is not open: Bad file descriptor): set PC_COM1 to the caller's line\a\a\n"))
        << door.err();
    notStarted(tree, doors);
}

// The sysop at the console reads it on the local screen.
TEST(CommandLine, ACallerWithNoLineOnTheSysopsScreen)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    std::string rc = tree.root / "rc";
    testsupport::TmuxPane pane(testsupport::doorCommand(tree, DoorOptions{}, "", rc));
    EXPECT_TRUE(testsupport::waitUntil([&] { return tree.root.read("rc") == "2\n"; }))
        << tree.root.read("rc");
    // What the door said stays readable in the shell after it.
    std::string shown = pane.history();
    EXPECT_NE(shown.find("ERROR: The drop file puts the caller on COM1, which leads nowhere: set PC_COM1"),
              std::string::npos)
        << shown;
}

// A line the machine cannot have while the console is drawn: the message
// stays readable and the sysop's terminal is left as it was (no alternate
// screen, no application keypad).
TEST(CommandLine, ALineThatCannotBeHadRestoresTheTerminal)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    std::string rc = tree.root / "rc";
    // The shell stays, so that the pane's modes can be read after the door.
    testsupport::TmuxPane pane(testsupport::doorCommand(tree, DoorOptions{}, "tty:/nonexistent/tty", rc) +
                               "; exec sleep 60");
    EXPECT_TRUE(testsupport::waitUntil([&] { return tree.root.read("rc") == "2\n"; }))
        << tree.root.read("rc");
    EXPECT_NE(pane.history().find("PC_COM1=tty:/nonexistent/tty"), std::string::npos) << pane.history();
    EXPECT_EQ(pane.format("#{alternate_on} #{keypad_flag}"), "0 0");
}

// The IRQ on the command line must be the one the caller's line is wired
// to, or no key would ever arrive: said, status 2, nothing sent.
TEST(CommandLine, AnIrqTheLineIsNotWiredTo)
{
    BbsTree tree;
    std::string doors = tree.doorsTmpBytes();
    DoorOptions o;
    o.args = {"DOOR.CFG", "5"};
    DoorRun door(tree, o);
    EXPECT_EQ(door.wait(), 2);
    EXPECT_TRUE(plainMessage(door.err(),
                             "\xFE ERROR: IRQ 5 was asked for, but COM1's line is wired to IRQ 4: "
                             "no key would ever arrive (give 4 as the IRQ, or irq=5 in PC_COM1)\a\a\n"))
        << door.err();
    EXPECT_TRUE(door.caller().waitClosed());
    EXPECT_EQ(door.caller().received(), "");
    notStarted(tree, doors);

    // The port's own IRQ, given as a number, is a session as before.
    DoorOptions four;
    four.args = {"DOOR.CFG", "4"};
    DoorRun again(tree, four);
    ASSERT_TRUE(again.caller().waitFor(SELECTION_FIELD)) << again.caller().received() << again.err();
    again.caller().send("\r");
    EXPECT_EQ(again.wait(), 0) << again.err();
}

// --line puts the caller on the port the drop file names, whatever PC_COMn
// says; both spellings of an option.
TEST(CommandLine, LineForTheDropFilesPort)
{
    BbsTree tree;
    tree.root.write("TRIBBS/QUARV/DOOR.SYS", doorSys("COM2:", 1));
    for (bool joined : {false, true}) {
        SCOPED_TRACE(joined);
        tree.root.write("TRIBBS/NWORK/callers.log", "");
        DoorOptions o;
        o.handover = Handover::Inherited;
        o.command = [joined](int fd, int) {
            std::string line = "fd:" + std::to_string(fd);
            return joined ? std::vector<std::string>{"--line=" + line, "DOOR.CFG"}
                          : std::vector<std::string>{"--line", line, "DOOR.CFG"};
        };
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
        door.caller().send("\r");
        EXPECT_TRUE(door.caller().waitFor("Call again soon!"));
        EXPECT_EQ(door.wait(), 0) << door.err();
        EXPECT_EQ(tree.logLines().size(), 2u) << tree.callersLog();
    }
}

// --drop reads the drop file it names (a DOS or a host path, any name)
// instead of the fixed name in DOOR.CFG's folder; the node comes from it, or
// from --node when it names none. The download list shows which node the
// door took.
TEST(CommandLine, DropFileByPath)
{
    BbsTree tree;
    const std::string dorinfo = crlf({"Quarv BBS", "Sam", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", "JANE",
                                      "DOE", "Springfield", "2", "100", "60"});
    const struct {
        const char* what;
        std::string type, file, content; // the drop file below drive C:
        Handover handover;
        std::vector<std::string> args; // {FD}: the caller's socket; {ROOT}: drive C:'s folder
        std::string list;              // the download list while the menu shows
    } cases[] = {
        {"a DOS path and the node given",
         "RBBS",
         "TRIBBS/NODE5/DORINFO3.DEF",
         dorinfo,
         Handover::Fd,
         {"--node", "5", "--drop", "C:\\TRIBBS\\NODE5\\DORINFO3.DEF", "DOOR.CFG"},
         "QUARV5.TMP"},
        {"a host path to a lower-case door32.sys",
         "DOOR32",
         "bbs/node4/door32.sys",
         crlf({"2", "{FD}", "38400", "Some BBS", "1", "Jane Doe", "Jane", "100", "60", "1", "4"}),
         Handover::Inherited,
         {"--drop", "{ROOT}/bbs/node4/door32.sys", "DOOR.CFG"},
         "QUARV4.TMP"},
        {"the drop file's node wins over --node",
         "GAP",
         "bbs/DOOR.SYS",
         doorSys("COM1:", 1200),
         Handover::Fd,
         {"--node=9", "--drop={ROOT}/bbs/DOOR.SYS", "DOOR.CFG"},
         "Q1200.TMP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        doorCfg(tree, c.type);
        DoorOptions o;
        o.handover = c.handover;
        o.command = [&](int fd, int) {
            auto fill = [&](std::string s) {
                for (auto [from, to] : {std::pair<std::string, std::string>{"{FD}", std::to_string(fd)},
                                        {"{ROOT}", tree.root.path()}})
                    for (size_t at; (at = s.find(from)) != std::string::npos;)
                        s.replace(at, from.size(), to);
                return s;
            };
            tree.root.write(c.file, fill(c.content));
            std::vector<std::string> args;
            for (const auto& a : c.args)
                args.push_back(fill(a));
            return args;
        };
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.caller().received() << door.err();
        EXPECT_TRUE(hostFileExists(tree.doorDir() + "/" + c.list));
        door.caller().send("\r");
        EXPECT_EQ(door.wait(), 0) << door.err();
        EXPECT_FALSE(hostFileExists(tree.doorDir() + "/" + c.list));
    }

    // A drop file that is not there: the reader's message, status 1.
    doorCfg(tree, "DOOR32");
    DoorOptions o;
    o.line = false;
    o.args = {"--drop", "C:\\NOWHERE\\DOOR32.SYS", "DOOR.CFG"};
    DoorRun door(tree, o);
    EXPECT_EQ(door.wait(), 1);
    EXPECT_NE(door.err().find("NOWHERE"), std::string::npos) << door.err();
    EXPECT_NE(door.err().find("not found!"), std::string::npos) << door.err();
}

} // namespace
