// quarv who: the real doors' node states read back as a sysop and a script
// read them, for every state a caller or the sysop can put a node in; two
// nodes of one door folder; a door killed without its clean-up; the state
// written whole, never through a name the door did not make.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/hostfile.h"
#include "tests/support/bbsdoor.h"
#include "tests/support/shell.h"
#include "tests/support/tmuxpane.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::SELECTION_FIELD;
using testsupport::shellQuote;
using testsupport::TempDir;

// One object of quarv who --json: its strings and numbers as text.
using Object = std::map<std::string, std::string>;

std::vector<Object> parseJson(const std::string& text)
{
    std::vector<Object> out;
    size_t at = 0;
    auto string = [&](std::string& s) {
        s.clear();
        for (at++; at < text.size() && text[at] != '"'; at++) {
            if (text[at] == '\\' && at + 1 < text.size()) {
                char e = text[++at];
                if (e == 'u') {
                    s += char(std::stoi(text.substr(at + 1, 4), nullptr, 16));
                    at += 4;
                } else
                    s += e;
            } else
                s += text[at];
        }
        at++;
    };
    while ((at = text.find('{', at)) != std::string::npos) {
        Object o;
        at++;
        while (at < text.size() && text[at] == '"') {
            std::string key, value;
            string(key);
            at++; // ':'
            if (text[at] == '"')
                string(value);
            else {
                size_t end = text.find_first_of(",}", at);
                value = text.substr(at, end - at);
                at = end;
            }
            o[key] = value;
            if (text[at] == ',')
                at++;
        }
        EXPECT_EQ(text.substr(at, 2), "}\n") << "one object a line";
        out.push_back(o);
    }
    return out;
}

// A number of an object; -1 when it has none.
long long number(const Object& o, const char* key)
{
    auto it = o.find(key);
    return it == o.end() || it->second.empty() ? -1 : std::stoll(it->second);
}

std::string quarv()
{
    return shellQuote(testsupport::binDir() + "/quarv");
}

// quarv who run in `dir` with `args`, its standard output and error.
std::string who(const std::string& dir, const std::string& args)
{
    return testsupport::runCommand("cd " + shellQuote(dir) + " && " + quarv() + " who " + args + " 2>&1");
}

std::vector<Object> whoJson(const BbsTree& tree)
{
    return parseJson(who(tree.doorDir(), "--json"));
}

// The node's object once it says `doing` (the door writes it as it gets
// there).
Object waitDoing(const BbsTree& tree, const std::string& doing, int node = 1)
{
    Object found;
    testsupport::waitUntil(
        [&] {
            for (const Object& o : whoJson(tree))
                if (o.at("node") == std::to_string(node) && o.at("doing") == doing) {
                    found = o;
                    return true;
                }
            return false;
        },
        20000);
    return found;
}

// The door on the sysop's console under tmux, calling its caller.
struct ConsoleDoor {
    testsupport::Listener listener;
    std::unique_ptr<testsupport::TmuxPane> pane;
    std::unique_ptr<testsupport::Caller> caller;
    void start(const BbsTree& tree)
    {
        ASSERT_GT(listener.port, 0);
        pane = std::make_unique<testsupport::TmuxPane>(
            "export SHELL=/bin/sh PS1='SYSOP-SHELL$ '; " +
            testsupport::doorCommand(tree, DoorOptions{}, "tcp:127.0.0.1:" + std::to_string(listener.port),
                                     tree.root / "rc"));
        int fd = listener.accept(20000);
        ASSERT_GE(fd, 0) << "the door did not call";
        caller = std::make_unique<testsupport::Caller>(fd);
        ASSERT_TRUE(caller->waitFor(SELECTION_FIELD, 20000)) << caller->received();
        ASSERT_TRUE(pane->waitText("A)  ALPHA"));
    }
};

// Each state a node can be in, as quarv who --json reads it while the door
// is in it, and what the node goes back to; the sysop's chat and shell in
// the door's log, and the sysop's F9 as the call's end.
TEST(Who, EveryStateReadsBack)
{
    struct Case {
        const char* state;
        bool console; // the sysop's key on the console (tmux)
        std::function<void(BbsTree&, DoorRun*, ConsoleDoor*)> enter;
    } cases[] = {
        {"menu", false, [](BbsTree&, DoorRun*, ConsoleDoor*) {}},
        {"descriptions", false,
         [](BbsTree&, DoorRun* d, ConsoleDoor*) {
             d->caller().send("?\r");
             ASSERT_TRUE(d->caller().waitFor("Describe which file?"));
         }},
        {"message", false,
         [](BbsTree&, DoorRun* d, ConsoleDoor*) {
             d->caller().send("*\r");
             ASSERT_TRUE(d->caller().waitFor("Message to Sysop from: "));
         }},
        {"chat", true,
         [](BbsTree&, DoorRun*, ConsoleDoor* c) {
             c->pane->keys("F10");
             ASSERT_TRUE(c->caller->waitFor(" Chat Mode ", 20000)) << c->caller->received();
         }},
        {"shell", true,
         [](BbsTree&, DoorRun*, ConsoleDoor* c) {
             c->pane->keys("M-d");
             ASSERT_TRUE(c->caller->waitFor("Your sysop has dropped to DOS", 20000)) << c->caller->received();
             ASSERT_TRUE(c->pane->waitText("SYSOP-SHELL$", 20000)) << c->pane->text();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        if (c.console && !testsupport::haveTmux()) {
            std::printf("tmux is not installed (scripts/setup.sh installs it): %s not tried\n", c.state);
            continue;
        }
        BbsTree tree;
        std::unique_ptr<DoorRun> door;
        ConsoleDoor console;
        if (c.console) {
            ASSERT_NO_FATAL_FAILURE(console.start(tree));
        } else {
            door = std::make_unique<DoorRun>(tree);
            ASSERT_TRUE(door->caller().waitFor(SELECTION_FIELD, 20000)) << door->caller().received();
        }
        ASSERT_NO_FATAL_FAILURE(c.enter(tree, door.get(), &console));
        Object o = waitDoing(tree, c.state);
        ASSERT_FALSE(o.empty()) << who(tree.doorDir(), "--json");
        EXPECT_EQ(o["node"], "1");
        EXPECT_EQ(o["caller"], "Jane Doe");
        EXPECT_EQ(o["state"], "in use");
        EXPECT_EQ(o["host"], pc::hostName());
        if (door) {
            EXPECT_EQ(o["pid"], std::to_string(door->pid()));
        }
        EXPECT_GE(std::stoi(o["left"]), 990);
        EXPECT_LE(std::stoi(o["left"]), 999);
        EXPECT_EQ(o["since"].size(), 19u) << o["since"];
        EXPECT_EQ(o.count("file"), 0u) << "no download fields";

        // Chat and the shell end back where the node was.
        if (c.console) {
            if (std::string(c.state) == "chat")
                console.pane->keys("Escape");
            else {
                console.pane->keys("-l exit");
                console.pane->keys("Enter");
            }
            EXPECT_FALSE(waitDoing(tree, "menu").empty()) << who(tree.doorDir(), "--json");
            // The sysop's F9 ends the call; the door's log has the
            // sysop's doings and the end.
            console.pane->keys("F9");
            ASSERT_TRUE(testsupport::waitUntil([&] { return tree.root.read("rc") == "0\n"; }, 20000));
            std::string log = tree.root.read("TRIBBS/QUARV/quarv.log"), events;
            for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
                size_t name = log.find("\" ", at) + 2; // after the caller's name
                events +=
                    (events.empty() ? "" : " ") + log.substr(name, log.find_first_of(" \n", name) - name);
            }
            EXPECT_EQ(events, "start " + std::string(c.state) + "-begin " + c.state + "-end end") << log;
            EXPECT_NE(log.find(" end reason=\"the sysop ended it\" "), std::string::npos) << log;
        }
    }
}

// A download under way with a slow receiver (one that takes nothing for
// now): the file, how far it is, its size, the rate and the time to go,
// rewritten as the transfer moves; the menu again afterwards.
TEST(Who, ADownloadUnderWay)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    BbsTree tree;
    // More than the line's buffers and the relay's queues hold.
    const size_t size = 512 << 10;
    tree.root.write("TRIBBS/FILES/ALPHA.BIN", std::string(size, 'Q'));
    TempDir recv;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    // The caller's end takes little at a time; the door's may hold much.
    int small = 16384;
    ASSERT_EQ(::setsockopt(door.caller().pause(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    door.caller().resume();
    {
        testsupport::HeldReceive rz(door.caller(), {"rz", "-q", "-b", "-y"}, recv.path(), "a\r", 16384);
        ASSERT_TRUE(rz.waitHeld(20000));
        Object o;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                std::vector<Object> all = whoJson(tree);
                if (all.size() == 1 && all[0]["doing"] == "download" && all[0]["bytes"] != "0")
                    o = all[0];
                return !o.empty();
            },
            20000))
            << who(tree.doorDir(), "--json");
        EXPECT_EQ(o["file"], "ALPHA.BIN");
        EXPECT_EQ(o["size"], std::to_string(size));
        long long bytes = number(o, "bytes"), rate = number(o, "rate"), eta = number(o, "eta");
        EXPECT_GT(bytes, 0);
        EXPECT_LT(bytes, (long long)size) << "the receiver holds the rest back";
        EXPECT_GT(rate, 0);
        EXPECT_EQ(eta, ((long long)size - bytes + rate - 1) / rate);
        // The receiver takes some more: the node says so within seconds,
        // also when all the door sent is in the line's queue already (the
        // caller's end takes only a little at a time).
        rz.pass(256 << 10);
        ASSERT_TRUE(rz.waitHeld(20000));
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                std::vector<Object> all = whoJson(tree);
                return all.size() == 1 && number(all[0], "bytes") >= bytes + (128 << 10);
            },
            5000))
            << bytes << " before, now " << who(tree.doorDir(), "--json");
        std::string table = who(tree.doorDir(), "");
        EXPECT_NE(table.find("download ALPHA.BIN "), std::string::npos) << table;
        EXPECT_NE(table.find(" of 524,288 bytes, "), std::string::npos) << table;
        EXPECT_NE(table.find(", ETA "), std::string::npos) << table;
        rz.release();
        EXPECT_EQ(rz.end(60000), 0);
    }
    EXPECT_FALSE(waitDoing(tree, "menu").empty()) << who(tree.doorDir(), "--json");
    EXPECT_EQ(recv.read("ALPHA.BIN").size(), size);
}

using testsupport::sharedFolderNode;

// Two nodes of one door folder, in the table and in JSON, in node order,
// found from the folder, from its DOOR.CFG, and from the host's command
// line with its drive; a node that logs off is gone from the list.
TEST(Who, TwoNodesOfOneFolder)
{
    BbsTree tree;
    tree.addNode(2);
    testsupport::DropFile two;
    two.name = "Bob Second";
    tree.writeDrop(two, 2);
    DoorRun one(tree, sharedFolderNode(tree, 1));
    DoorRun second(tree, sharedFolderNode(tree, 2));
    ASSERT_TRUE(one.caller().waitFor(SELECTION_FIELD, 20000)) << one.caller().received();
    ASSERT_TRUE(second.caller().waitFor(SELECTION_FIELD, 20000)) << second.caller().received();
    second.caller().send("?\r");
    ASSERT_FALSE(waitDoing(tree, "descriptions", 2).empty()) << who(tree.doorDir(), "--json");

    std::vector<Object> all = whoJson(tree);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["node"], "1");
    EXPECT_EQ(all[0]["caller"], "Jane Doe");
    EXPECT_EQ(all[0]["doing"], "menu");
    EXPECT_EQ(all[1]["node"], "2");
    EXPECT_EQ(all[1]["caller"], "Bob Second");
    EXPECT_EQ(all[1]["doing"], "descriptions");

    std::string table = who(tree.doorDir(), "");
    std::vector<std::string> rows;
    for (size_t at = 0; at < table.size();) {
        size_t end = table.find('\n', at);
        rows.push_back(table.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(rows.size(), 3u) << table;
    EXPECT_EQ(rows[0].rfind("NODE  CALLER ", 0), 0u) << table;
    EXPECT_EQ(rows[1].rfind("   1  Jane Doe ", 0), 0u) << table;
    EXPECT_EQ(rows[2].rfind("   2  Bob Second ", 0), 0u) << table;
    EXPECT_NE(rows[1].find(" " + pc::hostName() + " "), std::string::npos) << table;
    EXPECT_EQ(rows[1].substr(rows[1].size() - 6), "  menu") << table;
    EXPECT_EQ(rows[2].substr(rows[2].size() - 14), "  descriptions") << table;

    // The same from elsewhere: the folder, its DOOR.CFG, the host's command
    // line with who before it.
    TempDir elsewhere;
    for (const std::string& args :
         {shellQuote(tree.doorDir()), shellQuote(tree.doorDir() + "/DOOR.CFG"),
          "--drive " + shellQuote("C=" + tree.root.path()) +
              " --drop 'C:\\TRIBBS\\QUARV\\DOOR.SYS' --node 1 " + shellQuote("C:\\TRIBBS\\QUARV\\DOOR.CFG")})
        EXPECT_EQ(who(elsewhere.path(), args), table) << args;

    second.caller().send("?\r");
    ASSERT_TRUE(testsupport::waitCount(second.caller(), SELECTION_FIELD, 2, 20000));
    second.caller().send("\r");
    EXPECT_EQ(second.wait(), 0) << second.err();
    all = whoJson(tree);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["node"], "1");
    one.caller().send("\r");
    EXPECT_EQ(one.wait(), 0) << one.err();
    EXPECT_EQ(who(tree.doorDir(), ""), "No node is in use in " + tree.doorDir() + ".\n");
}

// Nodes with a door folder each: quarv who lists the folders it is given,
// in node order; none in use is said with the folders' names.
TEST(Who, NodesOfSeveralFolders)
{
    BbsTree tree;
    tree.addNode(2);
    DoorOptions two;
    two.node = 2;
    DoorRun second(tree, two);
    DoorRun first(tree);
    ASSERT_TRUE(first.caller().waitFor(SELECTION_FIELD, 20000)) << first.caller().received();
    ASSERT_TRUE(second.caller().waitFor(SELECTION_FIELD, 20000)) << second.caller().received();
    ASSERT_FALSE(waitDoing(tree, "menu").empty());
    std::string both = shellQuote(tree.doorDir(2)) + " " + shellQuote(tree.doorDir(1));
    std::vector<Object> all = parseJson(who(tree.root.path(), "--json " + both));
    ASSERT_EQ(all.size(), 2u) << who(tree.root.path(), both);
    EXPECT_EQ(all[0]["node"], "1");
    EXPECT_EQ(all[1]["node"], "2");
    EXPECT_EQ(whoJson(tree).size(), 1u) << "one folder, its node";
    first.caller().send("\r");
    second.caller().send("\r");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(who(tree.root.path(), both),
              "No node is in use in " + tree.doorDir(2) + " or " + tree.doorDir(1) + ".\n");
}

// A door killed with SIGKILL leaves its state: shown once as ended without
// clean-up, then gone. A live door's state is never taken for that.
TEST(Who, ADoorKilledWithoutItsCleanUp)
{
    BbsTree tree;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    ASSERT_FALSE(waitDoing(tree, "menu").empty());
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(whoJson(tree).at(0)["state"], "in use");
    ASSERT_EQ(kill(door.pid(), SIGKILL), 0);
    door.wait(10000);
    ASSERT_TRUE(testsupport::hostFileExists(tree.doorDir() + "/QUARV1.WHO"));

    std::string table = who(tree.doorDir(), "");
    EXPECT_NE(table.find("   1  Jane Doe "), std::string::npos) << table;
    EXPECT_EQ(table.substr(table.size() - 25), "  ended without clean-up\n") << table;
    EXPECT_FALSE(testsupport::hostFileExists(tree.doorDir() + "/QUARV1.WHO"));
    EXPECT_EQ(who(tree.doorDir(), "--json"), "");

    // The node's next door takes the list over and is listed as usual.
    DoorRun next(tree);
    ASSERT_TRUE(next.caller().waitFor(SELECTION_FIELD, 20000)) << next.caller().received();
    Object o = waitDoing(tree, "menu");
    EXPECT_EQ(o["state"], "in use");
    EXPECT_EQ(o["pid"], std::to_string(next.pid()));
}

// The state is a file the door made itself: links planted in its place and
// in the place of its new copy are replaced, never written through.
TEST(Who, TheStateIsNeverWrittenThroughALink)
{
    BbsTree tree;
    std::string victim = tree.root / "victim";
    tree.root.write("victim", "keep");
    ASSERT_EQ(::symlink(victim.c_str(), (tree.doorDir() + "/QUARV1.WHO").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (tree.doorDir() + "/QUARV1.WHO.new").c_str()), 0);
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    ASSERT_FALSE(waitDoing(tree, "menu").empty()) << who(tree.doorDir(), "--json");
    EXPECT_EQ(tree.root.read("victim"), "keep");
    struct stat st;
    ASSERT_EQ(::lstat((tree.doorDir() + "/QUARV1.WHO").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    door.caller().send("\r");
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_FALSE(testsupport::hostFileExists(tree.doorDir() + "/QUARV1.WHO"));
    EXPECT_EQ(tree.root.read("victim"), "keep");
}

// --watch shows the table again every second, as watch does.
TEST(Who, WatchRedrawsEverySecond)
{
    BbsTree tree;
    DoorRun door(tree);
    ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD, 20000)) << door.caller().received();
    std::string out = testsupport::runCommand("cd " + shellQuote(tree.doorDir()) + " && timeout 1.5 " +
                                              quarv() + " who --watch");
    EXPECT_EQ(testsupport::occurrences(out, "\x1b[H\x1b[2JEvery 1s: quarv who " + tree.doorDir()), 2u) << out;
    EXPECT_EQ(testsupport::occurrences(out, "   1  Jane Doe "), 2u) << out;
}

} // namespace
