// Host and configuration files that are not regular files (a FIFO, a link
// to /dev/zero, a directory) are refused at once with the reader's message
// naming what was found, never waited on or read for ever; and caller-log
// lines on a full disk: written whole or not at all, each on a line of its
// own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/bbsdoor.h"
#include "tests/support/holder.h"
#include "tests/support/shell.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::SELECTION_FIELD;
using testsupport::shellQuote;

struct Kind {
    const char* name;
    const char* found; // as the message names it
};
const Kind KINDS[] = {
    {"FIFO", "a FIFO"}, {"link to /dev/zero", "a character device"}, {"directory", "a directory"}};

void replaceBy(const std::string& path, const Kind& k)
{
    std::filesystem::remove_all(path);
    std::string n = k.name;
    if (n == "FIFO")
        ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    else if (n == "directory")
        std::filesystem::create_directories(path);
    else
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
}

TEST(HostFiles, WhatIsNoFileIsRefusedAtOnce)
{
    struct File {
        std::string name;
        std::string (*path)(const BbsTree&);
        bool fatal; // the door cannot run without it
    } files[] = {
        {"DOOR.CFG", [](const BbsTree& t) { return t.doorDir() + "/DOOR.CFG"; }, true},
        {"the drop file", [](const BbsTree& t) { return t.doorDir() + "/DOOR.SYS"; }, true},
        {"quarv.cfg", [](const BbsTree& t) { return t.doorDir() + "/quarv.cfg"; }, true},
        {"QUARV.LST", [](const BbsTree& t) { return t.doorDir() + "/QUARV.LST"; }, true},
        {"SYSDAT2.DAT", [](const BbsTree& t) { return t.doorDir() + "/SYSDAT2.DAT"; }, true},
        {"extprot.mnu", [](const BbsTree& t) { return t.homeDir() + "/NWORK/extprot.mnu"; }, false},
        {"the intro", [](const BbsTree& t) { return t.doorDir() + "/quarv.ans"; }, false},
    };
    for (const File& f : files)
        for (const Kind& k : KINDS) {
            SCOPED_TRACE(f.name + " as " + k.name);
            BbsTree tree;
            std::string path = f.path(tree);
            replaceBy(path, k);
            std::string doors = tree.doorsTmpBytes();
            DoorRun door(tree);
            if (f.fatal) {
                EXPECT_EQ(door.wait(20000), 1) << door.err();
                EXPECT_NE(door.err().find(" is " + std::string(k.found)), std::string::npos) << door.err();
                EXPECT_EQ(tree.doorsTmpBytes(), doors);
                EXPECT_FALSE(testsupport::hostFileExists(tree.homeDir() + "/NWORK/callers.log"));
                continue;
            }
            // Not needed: the door runs without it, and says what it found.
            ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
            door.caller().send("\r");
            EXPECT_EQ(door.wait(20000), 0) << door.err();
            if (f.name == "extprot.mnu") {
                EXPECT_NE(door.err().find(path + ") is " + k.found + ", not a file"), std::string::npos)
                    << door.err();
            }
        }
}

// The log on a small tmpfs the test mounts in a mount namespace of the
// door's own: filled to the page, a line that does not fit is taken back
// whole; a last line left without its break gets one before the next.
TEST(HostFiles, CallerLogLinesWholeOnAFullDisk)
{
    testsupport::TempDir probe;
    std::string can = testsupport::runCommand(
        "unshare --mount --propagation private sh -c " +
        shellQuote("mount -t tmpfs -o size=16k tmpfs " + shellQuote(probe.path()) + " && echo mounted") +
        " 2>/dev/null");
    if (can != "mounted\n")
        GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here (needs root or CAP_SYS_ADMIN)";

    const std::string earlier(4096 - 17 - 2, 'x'); // the log's page keeps 17 bytes free
    struct Case {
        const char* what;
        std::string log;
        bool full;
        bool kept; // the log stays as it was
    } cases[] = {
        {"17 bytes left", earlier + "\r\n", true, true},
        {"17 bytes left after a line without its break", earlier.substr(2) + "yy\r\nzz", true, true},
        {"a last line without its break", "    an earlier line", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        testsupport::TempDir saved;
        std::string nwork = tree.homeDir() + "/NWORK";
        tree.root.write("TRIBBS/NWORK/callers.log", c.log);
        std::filesystem::copy(nwork, saved.path(), std::filesystem::copy_options::recursive);
        std::string out = saved / "callers.after";
        // The tmpfs in place of NWORK, the log on it, then nothing left.
        std::string script =
            "mount -t tmpfs -o size=" + std::string(c.full ? "16k" : "1m") + " tmpfs " + shellQuote(nwork) +
            " && cp " + shellQuote(saved / "callers.log") + " " + shellQuote(saved / "DOORS.TMP") + " " +
            shellQuote(nwork) + " || exit 99; " +
            (c.full ? "dd if=/dev/zero of=" + shellQuote(nwork + "/fill") + " bs=4096 count=64 2>/dev/null; "
                    : "") +
            "\"$@\"; rc=$?; cp " + shellQuote(nwork + "/callers.log") + " " + shellQuote(out) + "; exit $rc";
        DoorOptions o;
        o.wrapper = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                     "/bin/sh",          "-c",      script,          "sh"};
        DoorRun door(tree, o);
        ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
        door.caller().send("\r");
        EXPECT_EQ(door.wait(), 0) << door.err();
        std::string after = testsupport::readHostFile(out);
        if (c.kept) {
            EXPECT_EQ(after, c.log);
            continue;
        }
        ASSERT_EQ(after.rfind(c.log + "\r\n    Quarv! door activated at ", 0), 0u) << after;
        EXPECT_NE(after.find("\r\n    Quarv! door closed at "), std::string::npos) << after;
        EXPECT_EQ(after.substr(after.size() - 2), "\r\n");
    }
}

// Another program's lock of a whole host file (lockf to the end, as a tool
// that knows nothing of DOS sharing takes one) is waited for as another
// node's would be: SYSDAT1.DAT or the caller log held as the door starts,
// DOORS.TMP held as it ends. Once the file is free the door goes on, with
// nothing lost. A minute of the machine is 15 s here: the door's wait
// outlasts the second's hold by far.
TEST(HostFiles, AWholeFileLockIsWaitedForThenTheFileIsHad)
{
    const struct {
        const char* what;
        const char* file;
        bool atTheEnd;
    } cases[] = {
        {"SYSDAT1.DAT as the door starts", "TRIBBS/SYSDAT1.DAT", false},
        {"the caller log as the door starts", "TRIBBS/NWORK/callers.log", false},
        {"DOORS.TMP as the door ends", "TRIBBS/NWORK/DOORS.TMP", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        tree.root.write("TRIBBS/NWORK/callers.log", "    an earlier line\r\n");
        std::string path = tree.root / c.file;
        std::string before = testsupport::readHostFile(path);
        auto lockWhole = [&] {
            int fd = ::open(path.c_str(), O_RDWR);
            return fd >= 0 && ::lockf(fd, F_TLOCK, 0) == 0;
        };
        DoorOptions o;
        o.clockScale = 4;
        std::unique_ptr<testsupport::Holder> hold;
        if (!c.atTheEnd) {
            hold = std::make_unique<testsupport::Holder>(lockWhole);
            ASSERT_TRUE(hold->ready());
        }
        DoorRun door(tree, o);
        if (c.atTheEnd) {
            ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
            hold = std::make_unique<testsupport::Holder>(lockWhole);
            ASSERT_TRUE(hold->ready());
            door.caller().send("\r");
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(door.running()) << "it waits for the file: " << door.err();
        EXPECT_EQ(testsupport::readHostFile(path), before);
        if (!c.atTheEnd) {
            EXPECT_EQ(door.caller().received().find(SELECTION_FIELD), std::string::npos) << "no menu yet";
        }
        hold->release();
        if (!c.atTheEnd) {
            ASSERT_TRUE(door.caller().waitFor(SELECTION_FIELD)) << door.err();
            door.caller().send("\r");
        }
        EXPECT_EQ(door.wait(), 0) << door.err();
        EXPECT_EQ(door.caller().received().find("Sorry, the BBS has a problem"), std::string::npos);
        std::vector<std::string> log = tree.logLines();
        ASSERT_EQ(log.size(), 3u) << tree.callersLog();
        EXPECT_EQ(log[1].rfind("    Quarv! door activated at ", 0), 0u);
        EXPECT_EQ(log[2].rfind("    Quarv! door closed at ", 0), 0u);
        EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1) << "DOORS.TMP written once free";
    }
}

// The door under a shim that makes the host file `name` fail as a lost
// mount would (tests/shim/readfail.cpp): every open with errno `openError`,
// or every read with EIO.
DoorOptions failing(const std::string& name, int openError)
{
    DoorOptions o;
    o.wrapper = {"/usr/bin/env", "LD_PRELOAD=" + testsupport::binDir() + "/readfail.so",
                 // The sanitizer build's run-time then comes after the shim.
                 "ASAN_OPTIONS=verify_asan_link_order=0", "READFAIL_NAME=" + name,
                 openError ? "READFAIL_OPEN=" + std::to_string(openError) : "READFAIL_AFTER=0"};
    return o;
}

// A host file that is there but cannot be reached (the mount gone, an I/O
// error) is no missing file and no set-up mistake: the first access that
// meets it tells the caller at once that the BBS has a problem, the sysop
// and the log get the host path and the reason, and the door ends with
// status 1 as on any host-file failure, its exit work done. (What the door
// records on the tree, the log's lines and a message, waits in the journal
// instead: tests/door/journal_test.cpp.)
TEST(HostFiles, AFileThatCannotBeReachedIsTheHostsFailureAtOnce)
{
    const struct {
        const char* what;
        const char* name; // in the door's folder, as on disk
        int openError;    // 0: the reads fail with EIO
        std::string message;
        bool logged; // the log takes lines by then
    } cases[] = {
        {"QUARV.LST not reachable", "QUARV.LST", ENOTCONN, "Unable to open: QUARV.LST", true},
        {"QUARV.LST unreadable", "QUARV.LST", 0, "Disk read error: QUARV.LST", true},
        {"the intro not reachable", "quarv.ans", EIO, "Unable to open: QUARV.ANS", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BbsTree tree;
        if (c.name == std::string("quarv.ans")) // an intro that never shows: no key is asked
            tree.root.write("TRIBBS/QUARV/quarv.ans", "\x1b[1;33mANSI INTRO\r\n");
        std::string why = " (" + tree.doorDir() + "/" + c.name + ": " +
                          std::strerror(c.openError ? c.openError : EIO) + ")";
        DoorOptions o = failing(c.name, c.openError);
        o.clockScale = 0;
        DoorRun door(tree, o);
        EXPECT_EQ(door.wait(), 1) << door.err();
        std::string seen = door.caller().received();
        EXPECT_NE(seen.find("Sorry, the BBS has a problem with its files. Please call again later."),
                  std::string::npos)
            << seen;
        EXPECT_EQ(seen.find("Could not find QUARV.LST"), std::string::npos) << "no false missing file";
        EXPECT_EQ(seen.find("not set up right"), std::string::npos) << "no set-up mistake";
        EXPECT_NE(door.err().find(c.message + why), std::string::npos) << door.err();
        if (c.logged) {
            std::vector<std::string> log = tree.logLines();
            EXPECT_NE(std::find(log.begin(), log.end(), "    Host file error: " + c.message + why), log.end())
                << tree.callersLog();
        }
        EXPECT_EQ(int(tree.doorsTmp().GoodbyeFromDoorFlag), 1) << "the exit work still ran";
    }
}

} // namespace
