// The door's own log, quarv.log in the door's folder: the real door's lines
// for each way a call goes and ends, read back as grep and awk read them;
// caller text that cannot break a line; the same events in the system log;
// the log's place set by QUARV_LOG and checked by quarv --check.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/hostfile.h"
#include "platform/pc.h"
#include "tests/door/door_machine.h"
#include "tests/support/bbsdoor.h"
#include "tests/support/child.h"
#include "tests/support/shell.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::QuarvCfg;
using testsupport::SELECTION_FIELD;
using testsupport::TempDir;

// One line as the manual describes it: date, time, node, the caller in
// quotes, the event, then name=value fields.
struct Line {
    bool parsed = false;
    std::string date, time, caller, event;
    int node = -1;
    std::map<std::string, std::string> f;
    std::string operator[](const char* k) const
    {
        auto it = f.find(k);
        return it == f.end() ? "<none>" : it->second;
    }
};

// A quoted value from `at` (at the opening quote); its end into `at`.
bool unquote(const std::string& s, size_t& at, std::string& out)
{
    out.clear();
    for (at++; at < s.size(); at++) {
        char c = s[at];
        if (c == '"') {
            at++;
            return true;
        }
        if (c != '\\')
            out += c;
        else if (at + 1 < s.size() && (s[at + 1] == '"' || s[at + 1] == '\\'))
            out += s[++at];
        else if (at + 3 < s.size() && s[at + 1] == 'x') {
            out += char(std::stoi(s.substr(at + 2, 2), nullptr, 16));
            at += 3;
        } else
            return false;
    }
    return false;
}

Line parse(const std::string& s)
{
    Line l;
    if (s.size() < 20 || s[4] != '-' || s[10] != ' ' || s[13] != ':' || s.compare(19, 6, " node ") != 0)
        return l;
    l.date = s.substr(0, 10);
    l.time = s.substr(11, 8);
    size_t at = 25, end = s.find(' ', at);
    if (end == std::string::npos)
        return l;
    l.node = std::stoi(s.substr(at, end - at));
    at = end + 1;
    if (at >= s.size() || s[at] != '"' || !unquote(s, at, l.caller) || at >= s.size() || s[at] != ' ')
        return l;
    at++;
    end = s.find(' ', at);
    l.event = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
    while (at != std::string::npos && at < s.size()) {
        if (s[at] != ' ')
            return l;
        size_t eq = s.find('=', at);
        if (eq == std::string::npos)
            return l;
        std::string name = s.substr(at + 1, eq - at - 1), value;
        at = eq + 1;
        if (at < s.size() && s[at] == '"') {
            if (!unquote(s, at, value))
                return l;
        } else {
            end = s.find(' ', at);
            value = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end;
        }
        l.f[name] = value;
    }
    l.parsed = true;
    return l;
}

std::vector<Line> doorLog(const std::string& path)
{
    std::vector<Line> out;
    std::string text = testsupport::readHostFile(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        Line l = parse(line);
        EXPECT_TRUE(l.parsed) << line;
        out.push_back(l);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

std::vector<Line> doorLog(const BbsTree& tree)
{
    return doorLog(tree.doorDir() + "/quarv.log");
}

std::string events(const std::vector<Line>& log)
{
    std::string out;
    for (const Line& l : log)
        out += (out.empty() ? "" : " ") + l.event;
    return out;
}

std::string shown(const std::vector<Line>& log, const BbsTree& tree)
{
    return testsupport::readHostFile(tree.doorDir() + "/quarv.log");
}

size_t running(const BbsTree& tree, const std::string& name)
{
    size_t n = 0;
    for (pid_t p : testsupport::treeProcesses(tree))
        n += testsupport::processName(p) == name;
    return n;
}

const Line* find(const std::vector<Line>& log, const std::string& event, size_t nth = 0)
{
    for (const Line& l : log)
        if (l.event == event && nth-- == 0)
            return &l;
    return nullptr;
}

// A call from its start to a normal end: who, where from, on which line;
// the download with its bytes, time and result; the end. The host's caller
// log keeps its own lines as they were.
TEST(DoorLog, ACallFromStartToEnd)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    TempDir recv;
    DoorOptions o;
    o.clockStart = "2027-01-03 09:19:30";
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    EXPECT_EQ(door.receive({"rz", "-q", "-y"}, recv.path(), "a\r"), 0) << tree.root.read("rz.err");
    EXPECT_EQ(door.wait(), 0) << door.err();

    std::vector<Line> log = doorLog(tree);
    ASSERT_EQ(events(log), "start download-begin download-end end") << shown(log, tree);
    for (const Line& l : log) {
        EXPECT_EQ(l.date, "2027-01-03");
        EXPECT_EQ(l.node, 1);
        EXPECT_EQ(l.caller, "Jane Doe");
    }
    const Line& start = log[0];
    EXPECT_EQ(start["host"], pc::hostName());
    EXPECT_EQ(start["bbs"], "Quarv BBS");
    EXPECT_EQ(start["drop"], tree.doorDir() + "/DOOR.SYS");
    EXPECT_EQ(start["line"].rfind("COM1 PC_COM1=fd:", 0), 0u) << start["line"];
    EXPECT_EQ(start["rate"], "38400");
    EXPECT_EQ(start["minutes"], "999");
    EXPECT_EQ(start["pid"], std::to_string(door.pid()));

    std::string size = std::to_string(tree.alpha.size());
    EXPECT_EQ(log[1]["file"], "C:\\TRIBBS\\Files\\Alpha.bin");
    EXPECT_EQ(log[1]["bytes"], size);
    EXPECT_EQ(log[1]["protocol"], "Zmodem");
    const Line& got = log[2];
    EXPECT_EQ(got["file"], "C:\\TRIBBS\\Files\\Alpha.bin");
    EXPECT_EQ(got["sent"], size);
    EXPECT_EQ(got["confirmed"], size);
    EXPECT_EQ(got["of"], size);
    EXPECT_EQ(got["result"], "ok");
    EXPECT_EQ(got["reason"], "completed");
    EXPECT_EQ(got["protocol"], "Zmodem");
    double seconds = std::stod(got["seconds"]);
    EXPECT_GE(seconds, 0.0);
    if (seconds > 0) {
        EXPECT_NEAR(std::stod(got["rate"]), double(tree.alpha.size()) / seconds,
                    double(tree.alpha.size()) / 10);
    }
    EXPECT_EQ(log[3]["reason"], "normal");
    EXPECT_EQ(log[3]["minutes"].find_first_not_of("0123456789"), std::string::npos) << log[3]["minutes"];

    std::vector<std::string> callers = tree.logLines();
    ASSERT_EQ(callers.size(), 3u) << tree.callersLog();
    EXPECT_EQ(callers[1], "    Downloaded file: C:\\TRIBBS\\FILES\\ALPHA.BIN");
}

// How calls end, each as its last line says, with the download that was
// under way when it ended.
TEST(DoorLog, HowACallEnds)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    struct Case {
        const char* what;
        std::function<void(BbsTree&, DoorOptions&, TempDir&)> setUp;
        std::function<void(BbsTree&, DoorRun&, TempDir&)> call;
        std::string events;
        std::string reason;                                   // of the end
        std::vector<std::pair<std::string, std::string>> got; // fields of the first download-end
    } cases[] = {
        {"the caller hangs up during the transfer",
         [](BbsTree& tree, DoorOptions&, TempDir&) {
             tree.root.write("TRIBBS/FILES/ALPHA.BIN", std::string(20000, 'Q'));
         },
         [](BbsTree&, DoorRun& door, TempDir& recv) {
             testsupport::HeldReceive rz(door.caller(), {"rz", "-q", "-b", "-y"}, recv.path(), "a\r", 8000);
             ASSERT_TRUE(rz.waitHeld(20000));
             door.caller().close();
         },
         "start download-begin download-end end",
         "carrier lost",
         {{"result", "failed"}, {"reason", "the caller hung up"}, {"of", "20000"}}},
        {"the receiver has the first file already and skips it",
         [](BbsTree&, DoorOptions&, TempDir& recv) { recv.write("ALPHA.BIN", "the caller's own copy"); },
         [](BbsTree&, DoorRun& door, TempDir& recv) {
             EXPECT_EQ(door.receive({"rz", "-q", "-b"}, recv.path(), "ac\r"), 0);
             ASSERT_TRUE(testsupport::waitCount(door.caller(), SELECTION_FIELD, 2, 20000));
             door.caller().send("\r");
         },
         "start download-begin download-begin download-end download-end end",
         "normal",
         {{"result", "failed"}, {"reason", "the receiver skipped the file"}, {"sent", "0"}}},
        {"the caller's time runs out during the transfer (one minute on a fast clock)",
         [](BbsTree& tree, DoorOptions& o, TempDir&) {
             testsupport::DropFile drop;
             drop.minutes = 1;
             tree.writeDrop(drop);
             o.clockScale = 30;
             // More than the line's buffers hold: sz cannot finish while rz is held.
             tree.root.write("TRIBBS/FILES/ALPHA.BIN", std::string(4 << 20, 'Q'));
         },
         [](BbsTree& tree, DoorRun& door, TempDir& recv) {
             {
                 testsupport::HeldReceive rz(door.caller(), {"rz", "-q", "-b", "-y"}, recv.path(), "a\r",
                                             8000);
                 ASSERT_TRUE(rz.waitHeld(20000));
                 // The door ends the transfer once the caller's time is up.
                 ASSERT_TRUE(testsupport::waitUntil([&] { return running(tree, "ttprot") == 0; }, 20000));
                 rz.release();
                 rz.end(2000);
             }
             door.caller().send("b"); // the menu's next key meets the time limit
         },
         "start download-begin download-end end",
         "time limit",
         {{"result", "failed"}, {"reason", "the caller's time ran out"}}},
        {"the host hangs up with SIGHUP at the menu",
         [](BbsTree&, DoorOptions& o, TempDir&) { o.clockScale = 1; },
         [](BbsTree&, DoorRun& door, TempDir&) { ASSERT_EQ(kill(door.pid(), SIGHUP), 0); },
         "start end",
         "hang-up signal",
         {}},
        {"the caller holds the output with XOFF past the inactivity limit (a fast clock)",
         [](BbsTree&, DoorOptions& o, TempDir&) { o.clockScale = 600; },
         // A key and then Ctrl-S: the key's echo waits for the XON (any
         // other byte would end the pause too).
         [](BbsTree&, DoorRun& door, TempDir&) { door.caller().send("?\x13"); },
         "start end",
         "XOFF limit",
         {}},
        {"no key for the idle limit (a fast clock)",
         [](BbsTree&, DoorOptions& o, TempDir&) { o.clockScale = 600; },
         [](BbsTree&, DoorRun&, TempDir&) {},
         "start end",
         "inactivity",
         {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        TempDir recv;
        DoorOptions o;
        c.setUp(tree, o, recv);
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
        c.call(tree, door, recv);
        door.wait(60000);
        std::vector<Line> log = doorLog(tree);
        EXPECT_EQ(events(log), c.events) << shown(log, tree);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back()["reason"], c.reason) << shown(log, tree);
        if (!c.got.empty()) {
            const Line* end = find(log, "download-end");
            ASSERT_NE(end, nullptr);
            for (const auto& [k, v] : c.got)
                EXPECT_EQ((*end)[k.c_str()], v) << k << " in " << shown(log, tree);
        }
    }
}

} // namespace

namespace
{

// What quarv --check says of the tree: its "PROBLEM" and "warning" texts.
std::vector<std::string> checkWords(const BbsTree& tree)
{
    DoorOptions o;
    o.args = {"--check", "DOOR.CFG"};
    DoorRun check(tree, o);
    check.wait();
    std::vector<std::string> out;
    std::string err = check.err();
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end - at);
        for (const char* mark : {"  PROBLEM  ", "  warning  "})
            if (line.rfind(mark, 0) == 0)
                out.push_back(line.substr(11));
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return out;
}

std::string checkText(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words)
        out += w + "\n";
    return out;
}

// A set-up problem the door runs with, and one it refuses the call for: in
// the log in the words of quarv --check, then how the call ended.
TEST(DoorLog, SetUpProblemsInTheWordsOfTheCheck)
{
    struct Case {
        const char* what;
        std::function<void(BbsTree&)> make;
        int status;
        std::string events, event, reason;
    } cases[] = {
        {"a listed file that is not there",
         [](BbsTree& t) {
             t.writeList("ALPHA C:\\TRIBBS\\FILES\\ALPHA.BIN One\nNONE C:\\TRIBBS\\FILES\\NONE.BIN Gone\n");
         },
         0, "start setup-warning end", "setup-warning", "normal"},
        {"no file list at all", [](BbsTree& t) { ::unlink((t.doorDir() + "/QUARV.LST").c_str()); }, 1,
         "start refused end", "refused", "set-up refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        c.make(tree);
        std::vector<std::string> words = checkWords(tree);
        ASSERT_FALSE(words.empty());
        DoorOptions o;
        DoorRun door(tree, o);
        if (c.status == 0) {
            ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
            door.caller().send("\r");
        }
        EXPECT_EQ(door.wait(), c.status) << door.err();
        std::vector<Line> log = doorLog(tree);
        EXPECT_EQ(events(log), c.events) << shown(log, tree);
        const Line* l = find(log, c.event);
        ASSERT_NE(l, nullptr);
        // The check ends its sentence with the fix; the door's own message
        // adds its full stop.
        std::string text = (*l)["text"];
        if (c.status != 0 && text.rfind("ERROR: ", 0) == 0)
            text = text.substr(7, text.size() - 8);
        EXPECT_NE(std::find(words.begin(), words.end(), text), words.end())
            << text << "\nis none of the check's:\n"
            << checkText(words);
        EXPECT_EQ(log.back()["reason"], c.reason);
    }
}

// What the caller or the drop file wrote reaches the log as text: a quote,
// a backslash or an escape sequence in a name cannot end its field or start
// a line, a code-page-437 letter is shown as UTF-8, and every event stays
// one line that reads back as it was.
TEST(DoorLog, CallerTextStaysOneParseableLine)
{
    BbsTree tree;
    testsupport::DropFile drop;
    drop.name = "Jo \"JJ\" Caller\\ \x1b[2J\x81";
    tree.writeDrop(drop);
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    door.caller().send("*\r");
    ASSERT_TRUE(door.caller().waitFor("Message to Sysop from: ")) << door.caller().received();
    door.caller().send("Pat \"P\" @X0E\\\r1\r2\r3\r"); // "*" alone: the door ends after the message
    EXPECT_EQ(door.wait(), 0) << door.err();

    std::string text = testsupport::readHostFile(tree.doorDir() + "/quarv.log");
    std::vector<Line> log = doorLog(tree);
    ASSERT_EQ(events(log), "start message-stored end") << text;
    for (const Line& l : log)
        EXPECT_EQ(l.caller, "Jo \"JJ\" Caller\\ \x1b[2J\xC3\xBC");
    EXPECT_EQ(log[1]["from"], "Pat \"P\" \xC2\xAAX0E\\"); // '@' as the message file has it: U+00AA
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "an escape in the file";
    EXPECT_NE(text.find("node 1 \"Jo \\\"JJ\\\" Caller\\\\ \\x1B[2J\xC3\xBC\" start "), std::string::npos)
        << text;
}

// In this process: every line also goes to the system log, without the
// time but with the node and the caller, at a priority that says how it
// went; the end is logged however the program ends.
std::vector<std::string> g_syslog;

TEST(DoorLog, TheSameEventsGoToTheSystemLog)
{
    BbsTree tree;
    testsupport::ChildResult r = testsupport::runChild([&] {
        ASSERT_TRUE(startDoorMachine(tree, "2027-01-03 09:19:34"));
        dos_setsyslogcall(
            [](int priority, const char* line) { std::fprintf(stderr, "<%d>%s\n", priority, line); });
        TDNode = 7;
        std::strcpy(TDUserName, "Kim \"K\"");
        doorlogbegin();
        doorlog(LOG_INFO, "chat-begin");
        doorlog(LOG_WARNING, "not-available", logfield("file", "C:\\A B.ZIP"));
        TDEnding(TDEnd::TimeLimit);
        std::exit(0);
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.err, "<6>node 7 \"Kim \\\"K\\\"\" chat-begin\n"
                     "<4>node 7 \"Kim \\\"K\\\"\" not-available file=\"C:\\\\A B.ZIP\"\n"
                     "<5>node 7 \"Kim \\\"K\\\"\" end reason=\"time limit\" minutes=0\n");
    EXPECT_EQ(testsupport::readHostFile(tree.doorDir() + "/quarv.log"),
              "2027-01-03 09:19:34 node 7 \"Kim \\\"K\\\"\" chat-begin\n"
              "2027-01-03 09:19:34 node 7 \"Kim \\\"K\\\"\" not-available file=\"C:\\\\A B.ZIP\"\n"
              "2027-01-03 09:19:34 node 7 \"Kim \\\"K\\\"\" end reason=\"time limit\" minutes=0\n");
}

// QUARV_LOG puts the log elsewhere: a file, or a folder for quarv.log, a
// relative path from the door's folder. quarv --check says whether the
// door can write it, and the door writes there.
TEST(DoorLog, QuarvLogSetsThePlace)
{
    struct Case {
        const char* what;
        std::string value; // {ROOT} the tree's root
        std::string file;  // where the lines go, from the root; "" none
        std::string check; // in quarv --check's report
    } cases[] = {
        {"unset", "", "TRIBBS/QUARV/quarv.log", "  ok       door log: {ROOT}/TRIBBS/QUARV/quarv.log\n"},
        {"a file", "{ROOT}/logs/door.log", "logs/door.log", "  ok       door log: {ROOT}/logs/door.log\n"},
        {"a folder", "{ROOT}/logs", "logs/quarv.log", "  ok       door log: {ROOT}/logs/quarv.log\n"},
        {"relative to the door's folder", "../../logs/x.log", "logs/x.log",
         "  ok       door log: {ROOT}/TRIBBS/QUARV/../../logs/x.log\n"},
        {"a folder that does not exist", "{ROOT}/none/x.log", "",
         "  warning  the folder {ROOT}/none of the door's log (QUARV_LOG) does not exist: make it; meanwhile "
         "the door's events go only to the system log\n"},
        {"a folder where the file should be", "{ROOT}/logs/sub/", "",
         "  warning  the door's log {ROOT}/logs/sub/quarv.log (QUARV_LOG) is a directory, not a file: set "
         "QUARV_LOG to a file; meanwhile the door's events go only to the system log\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        tree.root.write("logs/sub/quarv.log/.keep", "");
        auto fill = [&](std::string s) {
            for (size_t at; (at = s.find("{ROOT}")) != std::string::npos;)
                s.replace(at, 6, tree.root.path());
            return s;
        };
        std::string value = fill(c.value);
        if (value.empty())
            ::unsetenv("QUARV_LOG");
        else
            ::setenv("QUARV_LOG", value.c_str(), 1);
        DoorOptions check;
        check.args = {"--check", "DOOR.CFG"};
        DoorRun checked(tree, check);
        EXPECT_EQ(checked.wait(), 0) << checked.err();
        EXPECT_NE(checked.err().find(fill(c.check)), std::string::npos) << checked.err();

        DoorRun door(tree);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
        door.caller().send("\r");
        EXPECT_EQ(door.wait(), 0) << door.err();
        ::unsetenv("QUARV_LOG");
        if (!c.file.empty()) {
            std::vector<Line> log = doorLog(tree.root / c.file);
            EXPECT_EQ(events(log), "start end");
        }
        if (c.file != "TRIBBS/QUARV/quarv.log") {
            EXPECT_FALSE(testsupport::hostFileExists(tree.doorDir() + "/quarv.log"));
        }
    }
}

} // namespace

namespace
{

// logrotate moves the log away while a door runs (no copytruncate): the
// door's next line makes a new one, and the moved log keeps what it had.
TEST(DoorLog, ARotatedLogIsMadeAnew)
{
    BbsTree tree;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    std::string log = tree.doorDir() + "/quarv.log";
    ASSERT_EQ(events(doorLog(log)), "start");
    ASSERT_EQ(::rename(log.c_str(), (log + ".1").c_str()), 0);
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(events(doorLog(log + ".1")), "start");
    EXPECT_EQ(events(doorLog(log)), "end");
}

} // namespace
