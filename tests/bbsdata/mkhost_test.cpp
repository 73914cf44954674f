/*
 * Runs the mkhost program in a process of its own, then starts the library on the tree it wrote,
 * so that what one writes is checked by what the other reads. The helper hands the child the drive
 * mapping, which is how host paths below the temporary directory come back as C: names. Refused
 * options are judged by the exit status alone, since the child's output is discarded.
 */
#include "tests/bbsdata/host_fixture.h"

namespace
{

using hosttest::HostTree;

// Returns the exit status, or -1 when the program could not be started or did not exit by itself,
// so neither can pass for success.
int run(std::vector<std::string> args, const std::string& driveC)
{
    std::string prog = testsupport::binDir() + "/mkhost";
    args.insert(args.begin(), prog);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The pointers lead into the strings of args, which must not change from here until the spawn.
    argv.push_back(nullptr);
    std::string drive = "PC_DRIVE_C=" + driveC;
    char* envp[] = {drive.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(HostTree, MkhostWritesATreeTheLibraryStartsOn)
{
    ASSERT_EQ(run({"--main-dir", tmp / "bbs", "--node-dir", tmp / "bbs/node2", "--set",
                   "SYSDAT1.DownloadsToday=5", "--set", "SYSDAT1.AllowAliasesFlag=1", "--set",
                   "DOORS.TimeInDOORSYS=60", "--users", "3", "--message-areas", "2", "--file-areas", "1"},
                  tmp.path()),
              0);
    ASSERT_EQ(dos_chdir("C:\\BBS\\NODE2"), 0);
    TBReadSYSDAT2DAT();
    EXPECT_STREQ(SysDat2Data.Node1sMainDirectory, "C:\\bbs");
    textcpy(Node1sMainDirectory, SysDat2Data.Node1sMainDirectory);
    TBInitialize();
    EXPECT_EQ(+SysDat1Data.DownloadsToday, 5);
    EXPECT_EQ(NumberOfUsers, 3);
    // Two message areas at 10 bytes and one file area at 2 make 2 * 10 + 2 = 22.
    EXPECT_EQ(SupplementalLength, 22);
    EXPECT_EQ(TBSearchUSERSIDX(2), 2);
    EXPECT_EQ(TBSearchUSERSIDX(1003), 3) << "aliases";
    TBReadNODEDAT();
    TBReadDOORSTMP("C:\\BBS\\NODE2\\NWORK");
    EXPECT_EQ(+DoorsTmpData.TimeInDOORSYS, 60);

    // A main directory of several names that do not exist yet, one of them
    // "..": its DOS name as the folders will be.
    ASSERT_EQ(run({"--main-dir", tmp / "new/x/../deep", "--no-mwork"}, tmp.path()), 0);
    EXPECT_EQ(tmp.read("new/deep/SYSDAT2.DAT").c_str(), std::string("C:\\new\\deep"));

    EXPECT_NE(run({"--main-dir", tmp / "bbs"}, tmp.path()), 0) << "an existing tree is not overwritten";
    EXPECT_EQ(run({"--main-dir", tmp / "bbs", "--node-dir", tmp / "bbs/node2", "--force"}, tmp.path()), 0);
    EXPECT_NE(run({"--main-dir", tmp / "other", "--set", "DOORS.TimeInDOORSYS=x"}, tmp.path()), 0);
    EXPECT_NE(run({"--main-dir", tmp / "other", "--set", "SYSDAT1.SystemPassword=secret"}, tmp.path()), 0);
    // Here drive C: is the bbs folder itself, so a directory beside it has no DOS name.
    EXPECT_NE(run({"--main-dir", tmp / "outside/bbs"}, tmp / "bbs"), 0)
        << "outside every drive, with no --main-dos";
    EXPECT_FALSE(std::filesystem::exists(tmp / "outside")) << "nothing made when the options fail";
}

} // namespace
