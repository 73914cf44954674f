// The shared-tree writes and their journal: appends whole on a line of their
// own, counts from many writers adding up, journalled changes applied once
// and in order, also when a replay is killed at any step, and only from a
// folder of this user's alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bbsdata/journal.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::TempDir;

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A tree (a caller log, a message file, SYSDAT1.DAT counting 5 downloads)
// and the journal folder QUARV_JOURNAL names, not made yet.
struct Tree {
    TempDir dir;
    std::string log = dir / "NWORK/callers.log";
    std::string box = dir / "DISPLAY/1.bbs";
    std::string sysdat1 = dir / "SYSDAT1.DAT";
    std::string journal = dir / "local/journal";
    Tree()
    {
        dir.write("NWORK/callers.log", "    earlier\r\n");
        dir.write("DISPLAY/1.bbs", "");
        SYSDAT1DATA r{};
        r.DownloadsToday = 5;
        dir.write("SYSDAT1.DAT", std::string(reinterpret_cast<char*>(&r), sizeof r));
        ::setenv("QUARV_JOURNAL", journal.c_str(), 1);
    }
    ~Tree() { ::unsetenv("QUARV_JOURNAL"); }
    int count() const
    {
        std::string s = dir.read("SYSDAT1.DAT");
        SYSDAT1DATA r;
        std::memcpy(&r, s.data(), sizeof r);
        return s.size() == sizeof r ? r.DownloadsToday : -1;
    }
    std::string logText() const { return dir.read("NWORK/callers.log"); }
};

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(Journal, AppendsWholeOnALineOfTheirOwn)
{
    const struct {
        const char* what;
        const char* before; // nullptr: no file yet
        const char* lineBreak;
        const char* after;
    } cases[] = {
        {"after a whole line", "    one\r\n", "\r\n", "    one\r\n    two\r\n"},
        {"after a line another writer left without its break", "    torn", "\r\n", "    torn\r\n    two\r\n"},
        {"into a file not there yet", nullptr, "\r\n", "    two\r\n"},
        {"a message box goes on straight after the last", "@MORE@", nullptr, "@MORE@    two\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string file = dir / "callers.log";
        if (c.before)
            dir.write("callers.log", c.before);
        EXPECT_EQ(jrAppend(file, "    two\r\n", c.lineBreak), JR_DONE) << jrLastError();
        EXPECT_EQ(dir.read("callers.log"), c.after);
    }

    // Files that take nothing are told apart from a tree that cannot be
    // reached, and nothing of the text lands.
    TempDir dir;
    dir.write("readonly.log", "    kept\r\n");
    ::chmod((dir / "readonly.log").c_str(), 0444);
    EXPECT_EQ(jrAppend(dir / "readonly.log", "x\r\n", "\r\n"), JR_NOOPEN);
    EXPECT_EQ(dir.read("readonly.log"), "    kept\r\n");
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0644), 0);
    EXPECT_EQ(jrAppend(dir / "fifo.log", "x\r\n", "\r\n"), JR_NOOPEN) << "a FIFO is never waited on";
    EXPECT_NE(jrLastError().find(std::strerror(ENXIO)), std::string::npos) << jrLastError();
    EXPECT_EQ(jrAppend(dir / "no/such/folder/x.log", "x\r\n", "\r\n"), JR_NOOPEN);
    EXPECT_FALSE(jrRecordAppend(dir / "no/such/folder/x.log", "x\r\n", "\r\n"))
        << "not journalled: it never will be";
}

// Writers in several processes at once: every count lands, every line whole.
TEST(Journal, WritersTakeTurns)
{
    Tree t;
    constexpr int WRITERS = 4, EACH = 40;
    std::vector<pid_t> kids;
    for (int w = 0; w < WRITERS; w++) {
        pid_t pid = ::fork();
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < EACH; i++) {
                ok = jrAddDownloads(t.sysdat1, 1) == JR_DONE && ok;
                ok =
                    jrAppend(t.log, "    writer " + std::to_string(w) + " line " + std::to_string(i) + "\r\n",
                             "\r\n") == JR_DONE &&
                    ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids)
        EXPECT_EQ(testsupport::reapChild(k), 0);
    EXPECT_EQ(t.count(), 5 + WRITERS * EACH);
    std::string log = t.logText();
    EXPECT_EQ(occurrences(log, "\r\n"), size_t(1 + WRITERS * EACH));
    for (int w = 0; w < WRITERS; w++)
        EXPECT_EQ(occurrences(log, "    writer " + std::to_string(w) + " line 7\r\n"), 1u);
}

TEST(Journal, EntriesAppliedOnceInTheirOrder)
{
    Tree t;
    EXPECT_EQ(jrPending(), 0);
    EXPECT_FALSE(exists(t.journal)) << "made when first needed";
    ASSERT_TRUE(jrJournalAppend(t.log, "    one\r\n", "\r\n"));
    ASSERT_TRUE(jrJournalDownloads(t.sysdat1, 2));
    ASSERT_TRUE(jrJournalAppend(t.box, "@CLS@box@MORE@", nullptr));
    ASSERT_TRUE(jrJournalAppend(t.log, "    two\r\n", "\r\n"));
    EXPECT_EQ(jrPending(), 4);
    struct stat st;
    ASSERT_EQ(::stat(t.journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    JrReplay r = jrReplay();
    EXPECT_EQ(r.applied, 4) << r.problem;
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(t.logText(), "    earlier\r\n    one\r\n    two\r\n");
    EXPECT_EQ(t.dir.read("DISPLAY/1.bbs"), "@CLS@box@MORE@");
    EXPECT_EQ(t.count(), 7);
    EXPECT_EQ(jrPending(), 0);
    for (const std::string& f : {t.log, t.box, t.sysdat1})
        EXPECT_FALSE(exists(f + ".qj")) << f << ": nothing left beside it";

    r = jrReplay();
    EXPECT_EQ(r.applied + r.known + r.left, 0);
    EXPECT_EQ(t.count(), 7);
}

// The machine dies in the middle of a replay, at each of its steps, and
// other doors may write the file before the next replay: the entry lands
// once all the same.
TEST(Journal, AReplayKilledAtAnyStepAppliesOnce)
{
    for (bool count : {false, true}) {
        for (const char* step : {"intent", "write", "done", "forget"}) {
            for (bool liveBetween : {false, true}) {
                SCOPED_TRACE(std::string(count ? "a count" : "a line") + ", killed after its " + step +
                             (liveBetween ? ", another door writing before the next replay" : ""));
                Tree t;
                ASSERT_TRUE(count ? jrJournalDownloads(t.sysdat1, 3)
                                  : jrJournalAppend(t.log, "    replayed\r\n", "\r\n"));
                testsupport::ChildResult killed = testsupport::runChild([&] {
                    ::setenv("QUARV_JOURNAL_KILL", step, 1);
                    jrReplay();
                });
                EXPECT_FALSE(killed.exited) << "the replay was to die at its " << step;
                if (liveBetween) {
                    EXPECT_EQ(count ? jrAddDownloads(t.sysdat1, 1) : jrAppend(t.log, "    live\r\n", "\r\n"),
                              JR_DONE);
                }
                JrReplay r = jrReplay();
                EXPECT_EQ(r.left, 0) << r.problem;
                EXPECT_EQ(jrPending(), 0);
                if (count) {
                    EXPECT_EQ(t.count(), 5 + 3 + (liveBetween ? 1 : 0));
                } else {
                    EXPECT_EQ(occurrences(t.logText(), "    replayed\r\n"), 1u) << t.logText();
                    EXPECT_EQ(occurrences(t.logText(), "    live\r\n"), liveBetween ? 1u : 0u);
                    EXPECT_EQ(occurrences(t.logText(), "\r\n"), liveBetween ? 3u : 2u) << "every line whole";
                }
                // Only a death after the entry was forgotten leaves its
                // settled ID beside the file.
                std::string side = (count ? t.sysdat1 : t.log) + ".qj";
                if (std::string(step) != "forget") {
                    EXPECT_FALSE(exists(side));
                }
            }
        }
    }
}

// Entries say which files to write to: only a folder of this user's alone
// is read, and only entries that are files of its own.
TEST(Journal, OnlyAFolderOfThisUsersOwn)
{
    const struct {
        const char* what;
        std::function<std::string(Tree&)> spoil; // the QUARV_JOURNAL to use
        const char* problem;                     // a part of jrFolderProblem(); "" none
        bool applied;                            // a good entry made before is applied
    } cases[] = {
        {"a folder of its own", [](Tree& t) { return t.journal; }, "", true},
        {"a folder others can write",
         [](Tree& t) {
             ::chmod(t.journal.c_str(), 0777);
             return t.journal;
         },
         "can be written by others", false},
        {"a relative path", [](Tree&) { return std::string("spool/quarv"); }, "not an absolute path", false},
        {"a folder not made yet under one that takes it",
         [](Tree& t) { return t.dir / "local/other/journal"; }, "", false},
        {"a folder under a file", [](Tree& t) { return t.dir / "NWORK/callers.log/journal"; }, "cannot be",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        ASSERT_TRUE(jrJournalAppend(t.log, "    journalled\r\n", "\r\n"));
        std::string dir = c.spoil(t);
        ::setenv("QUARV_JOURNAL", dir.c_str(), 1);
        std::string problem = jrFolderProblem();
        if (*c.problem)
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        else
            EXPECT_EQ(problem, "");
        jrReplay();
        EXPECT_EQ(occurrences(t.logText(), "    journalled\r\n"), c.applied ? 1u : 0u);
    }

    // An entry that is a link (to one of ours elsewhere) is never followed.
    Tree t;
    ASSERT_TRUE(jrJournalAppend(t.log, "    linked\r\n", "\r\n"));
    std::string name;
    for (const auto& e : std::filesystem::directory_iterator(t.journal))
        if (e.path().extension() == ".qj")
            name = e.path().filename();
    ASSERT_FALSE(name.empty());
    std::filesystem::rename(t.journal + "/" + name, t.dir / "elsewhere.qj");
    std::filesystem::create_symlink(t.dir / "elsewhere.qj", t.journal + "/" + name);
    JrReplay r = jrReplay();
    EXPECT_EQ(r.applied, 0);
    EXPECT_EQ(r.left, 1);
    EXPECT_NE(r.problem.find("cannot be read"), std::string::npos) << r.problem;
    EXPECT_EQ(occurrences(t.logText(), "    linked"), 0u);
}

} // namespace
