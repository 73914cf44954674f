// The drop to DOS as the sysop sees it: a small door on the sysop's console
// in a private tmux server, its caller over loopback TCP. ALT+D runs the
// sysop's shell on the console; the caller types meanwhile; EXIT brings the
// door back with both screens and the directory as they were.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/caller.h"
#include "tests/support/shell.h"
#include "tests/support/tempdir.h"
#include "tests/support/tmuxpane.h"

namespace
{

using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::waitUntil;

std::string rtrim(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string doorSys()
{
    std::string s;
    for (int i = 1; i <= 36; i++) {
        const char* l = "-";
        switch (i) {
        case 1: l = "COM1:"; break;
        case 2: l = "2400"; break;
        case 10: l = "Jane Doe"; break;
        case 19: l = "45"; break;
        case 20: l = "GR"; break;
        }
        s += std::string(l) + "\r\n";
    }
    return s;
}

TEST(ChatShellTmux, AltDRunsTheShellAndTheCallersKeysWait)
{
    if (!testsupport::haveTmux())
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    testsupport::TempDir dir;
    dir.write("DOOR.CFG", "GAP\r\nC:\\\r\nQuarv BBS\r\nSam Sysop\r\n0\r\n");
    dir.write("DOOR.SYS", doorSys());
    ::mkdir((dir / "WORK").c_str(), 0755);
    testsupport::Listener listener;
    ASSERT_GT(listener.port, 0);

    std::string cmd = "cd " + shellQuote(dir / "WORK") + " && env -u PC_COM2 -u PC_COM3 -u PC_COM4 -u ENV" +
                      " PC_CONSOLE=tty PC_DRIVE_C=" + shellQuote(dir.path()) +
                      " PC_COM1=tcp:127.0.0.1:" + std::to_string(listener.port) +
                      " SHELL=/bin/sh PS1='SYSOP-SHELL$ ' " +
                      shellQuote(testsupport::binDir() + "/chat_door") + " 'C:\\DOOR.CFG' " +
                      shellQuote(dir / "out") + "; echo door-rc=$? > " + shellQuote(dir / "rc");
    testsupport::TmuxPane pane(cmd);
    int fd = listener.accept(10000);
    ASSERT_GE(fd, 0) << pane.text();
    testsupport::Caller caller(fd);
    ASSERT_TRUE(caller.waitFor("Command: ")) << caller.received();
    ASSERT_TRUE(pane.waitText("Command:")) << pane.text();

    caller.withScreen([&](testsupport::VtScreen& vt) {
        EXPECT_EQ(vt.cursorRow(), 6);
        EXPECT_EQ(vt.cursorCol(), 10);
    });

    pane.keys("M-d");
    ASSERT_TRUE(caller.waitFor("Your sysop has dropped to DOS.....\n\r")) << caller.received();
    ASSERT_TRUE(pane.waitText("SYSOP-SHELL$")) << pane.text();
    std::string shellScreen = pane.text();

    // The caller types while the shell runs; the sysop goes elsewhere.
    caller.send("hello\r");
    pane.keys("-l " + shellQuote("cd / && pwd > " + dir / "shell-pwd"));
    pane.keys("Enter");
    ASSERT_TRUE(waitUntil([&] { return dir.read("shell-pwd") == "/\n"; })) << pane.text();
    EXPECT_EQ(dir.read("out"), "") << "the door read the caller's line while the shell ran";
    pane.keys("-l exit");
    pane.keys("Enter");

    ASSERT_TRUE(waitUntil([&] { return dir.read("out") != ""; })) << pane.text();
    EXPECT_EQ(dir.read("out"), "line=[hello] cwd=C:\\WORK drive=2 before=C:\\WORK\n");
    ASSERT_TRUE(caller.waitFor("Got it.")) << caller.received();
    ASSERT_TRUE(pane.waitText("Got it.")) << pane.text();

    // Both screens are the door's again: the caller's from the repaint, the
    // sysop's console redrawn; the line typed meanwhile follows the prompt.
    const char* want[] = {"Hot key door", "", "Green line", "Red line", "", "Command: hello", "Got it.", ""};
    std::vector<std::string> paneRows = pane.screen();
    ASSERT_GE(paneRows.size(), 23u);
    caller.withScreen([&](testsupport::VtScreen& vt) {
        for (int r = 1; r <= 23; r++) {
            const char* w = r <= 8 ? want[r - 1] : "";
            EXPECT_EQ(rtrim(vt.row(r)), w) << "caller's row " << r;
            EXPECT_EQ(rtrim(paneRows[size_t(r - 1)]), w) << "console row " << r;
        }
        EXPECT_EQ(vt.fg(1, 1), 14);
        EXPECT_EQ(vt.bg(1, 1), 1);
        EXPECT_EQ(vt.fg(3, 1), 10);
        EXPECT_EQ(vt.fg(4, 1), 12);
        EXPECT_EQ(vt.fg(6, 1), 15);
        EXPECT_EQ(vt.cursorRow(), 7);
        EXPECT_EQ(vt.cursorCol(), 8);
    });

    // While the shell ran the sysop had the terminal and the door's notice.
    EXPECT_NE(shellScreen.find("Type EXIT to return to the door....."), std::string::npos) << shellScreen;

    caller.send("x");
    EXPECT_TRUE(waitUntil([&] { return dir.read("rc") == "door-rc=0\n"; })) << pane.text();
}

} // namespace
