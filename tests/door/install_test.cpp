// make install and make deb, from this build: the programs, their man
// pages, README.md and every document it names, the copyright and the
// changelog, and the sample door folder land where Linux software goes, and
// the installed door serves a caller from there with nothing of the build
// on its PATH; the Debian package holds the same files and needs lrzsz.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "door/manual.h"
#include "tests/support/bbsdoor.h"
#include "tests/support/shell.h"
#include "tests/support/tempdir.h"

namespace
{

using testsupport::BbsTree;
using testsupport::DoorOptions;
using testsupport::DoorRun;
using testsupport::shellQuote;

const std::vector<std::string> INSTALLED = {
    "bin/quarv",
    "bin/ttprot",
    "bin/dsz",
    "bin/gsz",
    "bin/mkhost",
    "share/man/man1/quarv.1",
    "share/man/man1/mkhost.1",
    "share/doc/quarv/README.md",
    "share/doc/quarv/CODE-MAP.md",
    "share/doc/quarv/docs/hosts.md",
    "share/doc/quarv/docs/cluster.md",
    "share/doc/quarv/docs/design.md",
    "share/doc/quarv/copyright",
    "share/doc/quarv/changelog.gz",
    "share/quarv/sample/DOOR.CFG",
    "share/quarv/sample/quarv.cfg",
    "share/quarv/sample/QUARV.LST",
    "share/quarv/sample/extprot.mnu",
    "share/quarv/sample/README",
};

// This build installed below `dest` as make install does it; the prefix.
std::string installed(const testsupport::TempDir& dest)
{
    std::string out =
        testsupport::runCommand("DESTDIR=" + shellQuote(dest.path()) + " cmake --install " +
                                shellQuote(QUARV_BINARY_DIR) + " --prefix /usr/local 2>&1; echo rc=$?");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    return dest / "usr/local";
}

TEST(Install, TheInstalledDoorServesACaller)
{
    if (!testsupport::haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    testsupport::TempDir dest;
    std::string prefix = installed(dest);
    for (const std::string& f : INSTALLED)
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + f)) << f;

    // The man page is whole and names every option --help does.
    std::string man = testsupport::runCommand("MANWIDTH=80 man -l " +
                                              shellQuote(prefix + "/share/man/man1/quarv.1") + " 2>&1");
    for (const char* part : {"QUARV(1)", "SYNOPSIS", "--line SPEC", "--drop FILE", "--drive X=DIR",
                             "--node N", "--check", "--help", "ENVIRONMENT", "PC_COM1 .. PC_COM4",
                             "QUARV_SZ_OPTIONS", "FILES", "quarv.cfg", "QUARV.LST", "EXIT STATUS"})
        EXPECT_NE(man.find(part), std::string::npos) << part << "\n" << man;

    // The installed door, its drivers found along PATH as a host gives it:
    // the prefix's folder and lrzsz, never drivers the machine may have in
    // /usr/bin.
    BbsTree tree;
    testsupport::TempDir recv, programs;
    DoorOptions o;
    o.program = prefix + "/bin/quarv";
    o.environment =
        std::vector<std::string>{"PC_CONSOLE=none", "PC_DRIVE_C=" + tree.root.path(),
                                 "PATH=" + prefix + "/bin:" + testsupport::programFolder(programs, {"sz"})};
    o.command = [](int fd, int) {
        return std::vector<std::string>{"--line", "fd:" + std::to_string(fd), "DOOR.CFG"};
    };
    DoorRun door(tree, o);
    ASSERT_TRUE(door.caller().waitFor(testsupport::SELECTION_FIELD)) << door.err();
    EXPECT_NE(door.caller().received().find("ALPHA"), std::string::npos);
    EXPECT_EQ(door.receive({"rz", "-q", "-u"}, recv.path(), "ac\r"), 0) << tree.root.read("rz.err");
    EXPECT_TRUE(recv.read("ALPHA.BIN") == tree.alpha);
    EXPECT_TRUE(recv.read("GAMMA.TXT") == tree.gamma);
    EXPECT_EQ(door.wait(), 0) << door.err();
    EXPECT_EQ(tree.downloadsToday(), 7);
}

// What the installed documents promise is there: every document README.md
// names, where it names it (docs/hosts.md beside it); mkhost(1) with every
// option mkhost --help gives; the changelog of this version, compressed as
// Debian wants it; the copyright in Debian's form.
TEST(Install, TheDocumentsAreWhole)
{
    testsupport::TempDir dest;
    std::string prefix = installed(dest), doc = prefix + "/share/doc/quarv/";
    std::string readme = testsupport::readHostFile(doc + "README.md");
    // The words in backquotes that name a document.
    std::set<std::string> named;
    for (size_t at = 0; (at = readme.find('`', at)) != std::string::npos;) {
        size_t end = readme.find('`', at + 1);
        if (end == std::string::npos)
            break;
        std::string word = readme.substr(at + 1, end - at - 1);
        if (word.size() > 3 && word.compare(word.size() - 3, 3, ".md") == 0 &&
            word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./-") ==
                std::string::npos)
            named.insert(word);
        at = end + 1;
    }
    EXPECT_TRUE(named.count("docs/hosts.md") && named.count("docs/cluster.md")) << readme;
    for (const std::string& d : named)
        EXPECT_TRUE(std::filesystem::is_regular_file(doc + d)) << d << " is named in README.md";

    std::string man = testsupport::runCommand("MANWIDTH=80 man -l " +
                                              shellQuote(prefix + "/share/man/man1/mkhost.1") + " 2>&1");
    EXPECT_NE(man.find("MKHOST(1)"), std::string::npos) << man;
    std::string help = testsupport::runCommand(shellQuote(prefix + "/bin/mkhost") + " --help");
    int options = 0;
    for (size_t at = 0; (at = help.find("--", at)) != std::string::npos; options++) {
        size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        std::string name = help.substr(at, end - at);
        EXPECT_NE(man.find(name), std::string::npos) << name << " is missing from mkhost(1)\n" << man;
        at = end;
    }
    EXPECT_GE(options, 12) << help;

    std::string changelog = testsupport::runCommand("gzip -dc " + shellQuote(doc + "changelog.gz"));
    EXPECT_EQ(changelog.rfind(std::string("quarv (") + packageVersion() + ") ", 0), 0u) << changelog;
    EXPECT_NE(changelog.find("\n -- Quarv! developers <quarv@example.org>  "), std::string::npos)
        << changelog;
    EXPECT_EQ(testsupport::readHostFile(doc + "copyright")
                  .rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
              0u);
}

TEST(Install, TheDebianPackage)
{
    if (!testsupport::runCommand(
             "for p in cpack dpkg-deb dpkg-shlibdeps; do command -v $p >/dev/null || echo $p; done")
             .empty())
        GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps missing (scripts/setup.sh installs them)";
    testsupport::TempDir out;
    // The package of this build, made beside it (nothing is built again).
    std::string log = testsupport::runCommand("cd " + shellQuote(QUARV_BINARY_DIR) + " && cpack -G DEB -B " +
                                              shellQuote(out.path()) + " 2>&1; echo rc=$?");
    ASSERT_NE(log.find("rc=0"), std::string::npos) << log;
    std::string deb = testsupport::runCommand("ls " + shellQuote(out.path()) + "/quarv_*.deb");
    ASSERT_FALSE(deb.empty()) << log;
    deb.pop_back();
    std::string files = testsupport::runCommand("dpkg-deb -c " + shellQuote(deb));
    for (const std::string& f : INSTALLED)
        EXPECT_NE(files.find("./usr/" + f + "\n"), std::string::npos) << f << "\n" << files;
    std::string depends = testsupport::runCommand("dpkg-deb -f " + shellQuote(deb) + " Depends");
    EXPECT_EQ(depends.rfind("lrzsz", 0), 0u) << depends;
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    EXPECT_EQ(testsupport::runCommand("dpkg-deb -f " + shellQuote(deb) + " Package"), "quarv\n");
}

} // namespace
