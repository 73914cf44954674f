/*
 * Builds a throwaway BBS folder tree on the host, runs the door program in it, and plays the host
 * and the remote caller so that tests can drive a session and look at the files afterwards.
 * BbsTree writes the node folders, records, configuration and drop files, and later reads them
 * back. DoorRun's constructor then opens the chosen kind of line, spawns the door on it and hands
 * the other end to a Caller, with the bridge thread between them when the host has to alter the
 * stream. File transfers pause the Caller, lend its descriptor to an external receiver, and resume
 * it at the end.
 */
#include "tests/support/bbsdoor.h"

#include "tests/support/child.h"
#include "tests/support/tmuxpane.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport
{

namespace
{

// Gives the record's in-memory bytes, padding included, as the content of a data file. It suits
// only plain structs whose layout is the file's layout.
template <class R> std::string recordBytes(const R& r)
{
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

} // namespace

// The last line gets its CR LF too, and an empty list gives an empty string.
std::string crlf(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    return s;
}

std::string QuarvCfg::text() const
{
    return crlf({"Quarv! test configuration", homedir, "unused 3", "unused 4", "unused 5", cts,
                 std::string(1, protocol), std::to_string(maxdl), std::string(1, logoff),
                 std::string(1, keeptime)});
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// must tell the two apart need hostFileExists as well.
std::string readHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeScript(const std::string& path, const std::string& body)
{
    // The temporary stream is closed at the end of this statement, before the chmod. A script
    // still open for writing could not be executed on Linux.
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// Composes one shell line that enters the start folder, runs the door with a controlled
// environment and leaves its exit status in rcFile. It is the text counterpart of the spawn in
// DoorRun, for when a shell starts the door.
std::string doorCommand(const BbsTree& tree, const DoorOptions& o, const std::string& com1,
                        const std::string& rcFile)
{
    const char* path = std::getenv("PATH");
    std::string cmd = "cd " + shellQuote(o.startDir.empty() ? tree.doorDir(o.node) : o.startDir) + " && env";
    // Values inherited from the shell are removed first. The assignments appended below come after
    // the -u options, so a variable dropped here can still be set again, as PC_COM1 is when com1
    // is not empty.
    for (const char* v : {"PC_CONSOLE", "PC_COM1", "PC_COM2", "PC_COM3", "PC_COM4", "PC_CLOCK_START"})
        cmd += std::string(" -u ") + v;
    cmd += " PC_DRIVE_C=" + shellQuote(tree.root.path());
    cmd += " PC_CLOCK_SCALE=" + std::to_string(o.clockScale);
    if (!o.clockStart.empty())
        cmd += " PC_CLOCK_START=" + shellQuote(o.clockStart);
    if (!com1.empty())
        cmd += " PC_COM1=" + shellQuote(com1);
    // extraPath goes in front, so a program placed there shadows one of the same name in binDir()
    // or on the normal path.
    cmd += " PATH=" + shellQuote((o.extraPath.empty() ? "" : o.extraPath + ":") + binDir() + ":" +
                                 (path ? path : "/usr/bin:/bin"));
    cmd += " " + shellQuote(binDir() + "/quarv");
    for (const auto& a : o.args)
        cmd += " " + shellQuote(a);
    // With a semicolon instead of && the status is written after a failure too, even when the cd
    // itself fails and the door is not started.
    cmd += "; echo $? > " + shellQuote(rcFile);
    return cmd;
}

// Node n runs in node 1's door folder but takes the drop file from its own: for n = 2 the argument
// is C:\TRIBBS\NODE2\QUARV\DOOR.SYS. Keeping o.node at n also keeps its error file apart, as
// door2.err.
DoorOptions sharedFolderNode(const BbsTree& tree, int n)
{
    DoorOptions o;
    o.node = n;
    o.startDir = tree.doorDir(1);
    o.args = {"--drop", tree.homeDos(n) + "QUARV\\DOOR.SYS", "DOOR.CFG"};
    return o;
}

bool hostFileExists(const std::string& path)
{
    return std::ifstream(path).good();
}

bool haveLrzsz()
{
    return std::system("command -v rz > /dev/null 2>&1 && command -v sz > /dev/null 2>&1") == 0;
}

// Counts matches that do not overlap, so "aa" is found twice in "aaaa". The text must not be
// empty, because the search advances by its length.
size_t occurrences(const std::string& in, const std::string& text)
{
    size_t n = 0;
    for (size_t at = 0; (at = in.find(text, at)) != std::string::npos; at += text.size())
        n++;
    return n;
}

// Counts over all that received() returns, not just what is new since the call, so times is a
// running total. The count is checked before the clock, so even ms = 0 gets one look.
bool waitCount(Caller& caller, const std::string& text, size_t times, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (occurrences(caller.received(), text) >= times)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

BbsTree::BbsTree()
{
    // The contents stay in members so that a test can compare a received file with what was
    // offered.
    alpha = randomBytes(20000, 11);
    beta = randomBytes(3000, 12);
    gamma = "Gamma text file.\r\nSecond line.\r\n";
    root.write("TRIBBS/FILES/ALPHA.BIN", alpha);
    root.write("TRIBBS/FILES/BETA.BIN", beta);
    root.write("TRIBBS/FILES/GAMMA.TXT", gamma);
    root.write("TRIBBS/MWORK/.keep", "");

    // Value-initialised, so the fields not set below are zero in the file.
    SYSDAT1DATA s1{};
    std::strcpy(s1.BoardName, "Quarv Test BBS");
    std::strcpy(s1.SysopName, "Sam Sysop");
    s1.TotalNodes = 1;
    s1.DownloadsToday = 5;
    s1.CallsToday = 42;
    root.write("TRIBBS/SYSDAT1.DAT", recordBytes(s1));
    addNode(1);
}

// Node 1 lives in TRIBBS itself and other nodes in a subfolder, so node 3 gives TRIBBS/NODE3 under
// the root. There is no trailing slash, unlike homeDos.
std::string BbsTree::homeDir(int node) const
{
    return node == 1 ? root / "TRIBBS" : root / ("TRIBBS/NODE" + std::to_string(node));
}

// Ends in a backslash so that callers can append a name directly: homeDos(2) + "QUARV" is
// C:\TRIBBS\NODE2\QUARV. The node rule must stay the same as in homeDir and addNode.
std::string BbsTree::homeDos(int node) const
{
    return node == 1 ? "C:\\TRIBBS\\" : "C:\\TRIBBS\\NODE" + std::to_string(node) + "\\";
}

std::string BbsTree::doorDir(int node) const
{
    return homeDir(node) + "/QUARV";
}

// Sets up a node with default files, which a test may then overwrite through the write functions.
// The root.write calls must come first: writeCfg, writeDrop and writeList use a plain ofstream,
// which makes no folders.
void BbsTree::addNode(int node)
{
    std::string home = node == 1 ? "TRIBBS" : "TRIBBS/NODE" + std::to_string(node);
    std::string door = home + "/QUARV";
    SYSDAT2DATA s2{};
    std::strcpy(s2.Node1sMainDirectory, "C:\\TRIBBS");
    root.write(door + "/SYSDAT2.DAT", recordBytes(s2));
    root.write(door + "/NODE.DAT", std::string(256, '\0'));
    DOORSTMPDATA dt{};
    dt.BaudRate = 38400;
    dt.UserRecordNumber = 7;
    dt.TimeLeftAtLogon = 99;
    dt.ANSIFlag = 1;
    dt.TimeInDOORSYS = 60;
    // Gives 1, 8, 15 and so on, wrapping at 256 (i = 37 makes 260, stored as 4). Neighbouring
    // bytes differ, so a shifted or cleared area shows when doorsTmpBytes is compared before and
    // after a run.
    for (size_t i = 0; i < sizeof dt.ReservedDataArea; i++)
        dt.ReservedDataArea[i] = uint8_t(i * 7 + 1);
    root.write(home + "/NWORK/DOORS.TMP", recordBytes(dt));
    root.write(home + "/DISPLAY/.keep", "");
    QuarvCfg cfg;
    cfg.homedir = homeDos(node);
    writeCfg(cfg, node);
    writeDrop(DropFile{}, node);
    // The first two paths are spelled in a different case from the files the constructor made, so
    // on a case-sensitive host they resolve only if the lookup ignores case.
    writeList("ALPHA C:\\TRIBBS\\Files\\Alpha.bin The first file, twenty thousand random bytes\n"
              "BETA c:\\tribbs\\files\\BETA.BIN The second file\n"
              "GAMMA C:\\TRIBBS\\FILES\\GAMMA.TXT A short text\n",
              node);
}

void BbsTree::writeCfg(const QuarvCfg& cfg, int node) const
{
    writeCfgText(cfg.text(), node);
}

// Takes the text as it is, so a test can write a configuration that QuarvCfg could not produce.
// The earlier file is replaced.
void BbsTree::writeCfgText(const std::string& text, int node) const
{
    std::ofstream(doorDir(node) + "/quarv.cfg", std::ios::binary) << text;
}

void BbsTree::writeList(const std::string& text, int node) const
{
    std::ofstream(doorDir(node) + "/QUARV.LST", std::ios::binary) << text;
}

// Writes DOOR.CFG and the one drop file it names: TRIBBS.SYS for an error-correcting caller,
// otherwise DOOR.SYS. Both drop files are removed first, so a second call with the other kind
// leaves no stale one beside the new.
void BbsTree::writeDrop(const DropFile& drop, int node) const
{
    std::string dir = doorDir(node);
    std::string dos = homeDos(node) + "QUARV";
    ::unlink((dir + "/DOOR.SYS").c_str());
    ::unlink((dir + "/TRIBBS.SYS").c_str());
    std::vector<std::string> lines;
    if (drop.errorCorrecting) {
        std::ofstream(dir + "/DOOR.CFG", std::ios::binary)
            << crlf({"TRIBBS", dos, "Quarv BBS", "Sam Sysop", "0"});
        for (int i = 1; i <= 19; i++) {
            std::string l = "0";
            switch (i) {
            case 2: l = drop.name; break;
            case 4: l = "100"; break;
            case 6: l = drop.ansi ? "Y" : "N"; break;
            case 7: l = std::to_string(drop.minutes); break;
            case 8: l = "555-0100"; break;
            case 11: l = std::to_string(node); break;
            case 12: l = std::to_string(drop.port); break;
            case 13: l = std::to_string(drop.rate); break;
            case 16: l = "Y"; break;
            case 19: l = drop.name; break;
            }
            lines.push_back(l);
        }
        std::ofstream(dir + "/TRIBBS.SYS", std::ios::binary) << crlf(lines);
        return;
    }
    std::ofstream(dir + "/DOOR.CFG", std::ios::binary) << crlf({"GAP", dos, "Quarv BBS", "Sam Sysop", "0"});
    for (int i = 1; i <= 36; i++) {
        std::string l = "-";
        switch (i) {
        case 1: l = "COM" + std::to_string(drop.port) + ":"; break;
        case 2: l = std::to_string(drop.rate); break;
        case 4: l = std::to_string(node); break;
        case 10: l = drop.name; break;
        case 15: l = "100"; break;
        case 19: l = std::to_string(drop.minutes); break;
        case 20: l = drop.ansi ? "GR" : "NG"; break;
        case 36: l = drop.name; break;
        }
        lines.push_back(l);
    }
    std::ofstream(dir + "/DOOR.SYS", std::ios::binary) << crlf(lines);
}

// Rewrites the whole configuration from the defaults with just the protocol changed, so call it
// before any writeCfg whose settings should last.
void BbsTree::offerMenuProtocols(const std::string& text, int node) const
{
    QuarvCfg cfg;
    cfg.protocol = 'U';
    writeCfg(cfg, node);
    writeExtprot(text, node);
}

void BbsTree::writeExtprot(const std::string& text, int node) const
{
    std::ofstream(homeDir(node) + "/NWORK/extprot.mnu", std::ios::binary) << text;
}

// Reads the record, changes one field and writes it all back, which keeps the other fields. It
// needs a full record on disk, as the constructor leaves there.
void BbsTree::setDownloadsToday(int16_t n) const
{
    std::string s = readHostFile(root / "TRIBBS/SYSDAT1.DAT");
    SYSDAT1DATA r;
    std::memcpy(&r, s.data(), sizeof r);
    r.DownloadsToday = n;
    root.write("TRIBBS/SYSDAT1.DAT", recordBytes(r));
}

// Returns -1 when the file is missing or is not exactly one record long.
int16_t BbsTree::downloadsToday() const
{
    std::string s = readHostFile(root / "TRIBBS/SYSDAT1.DAT");
    if (s.size() != sizeof(SYSDAT1DATA))
        return -1;
    SYSDAT1DATA r;
    std::memcpy(&r, s.data(), sizeof r);
    return r.DownloadsToday;
}

std::string BbsTree::doorsTmpBytes(int node) const
{
    return readHostFile(homeDir(node) + "/NWORK/DOORS.TMP");
}

// A file of the wrong size gives a record of zeros. Use doorsTmpBytes where that must be told
// apart from a real one.
DOORSTMPDATA BbsTree::doorsTmp(int node) const
{
    DOORSTMPDATA r{};
    std::string s = doorsTmpBytes(node);
    if (s.size() == sizeof r)
        std::memcpy(&r, s.data(), sizeof r);
    return r;
}

std::string BbsTree::callersLog(int node) const
{
    return readHostFile(homeDir(node) + "/NWORK/callers.log");
}

bool BbsTree::logHas(const std::string& text, int node) const
{
    return callersLog(node).find(text) != std::string::npos;
}

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Splits at LF and drops one CR before it. Blank lines are kept, a last line without LF counts,
// and a final LF adds nothing: "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> BbsTree::logLines(int node) const
{
    std::vector<std::string> out;
    std::string s = callersLog(node);
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find('\n', at);
        if (end == std::string::npos)
            end = s.size();
        std::string l = s.substr(at, end - at);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(l);
        at = end + 1;
    }
    return out;
}

std::string BbsTree::message(int node) const
{
    return readHostFile(homeDir(node) + "/DISPLAY/1.bbs");
}

// Works in a fixed order: open the line, build arguments and environment, spawn, close the
// parent's copies of the door's ends, then connect the Caller. On return the door has been started
// and, over TCP, has already called in.
DoorRun::DoorRun(const BbsTree& tree, const DoorOptions& o) : tree_(tree)
{
    errFile_ = tree.root / ("door" + std::to_string(o.node) + ".err");
    std::string program = binDir() + "/quarv";

    TcpPair pair;
    int lineFd = -1, master = -1;
    int toDoor[2] = {-1, -1}, fromDoor[2] = {-1, -1}; // StdioPipes
    std::unique_ptr<Listener> listener;
    std::string slave, sysopSlave;
    if (o.line && (o.handover == Handover::Fd || o.handover == Handover::Inherited)) {
        pair = makeTcpPair(o.lineBuffer);
        lineFd = ::dup(pair.doorFd); // without close-on-exec: the door inherits it
    } else if (o.line && o.handover == Handover::Tcp) {
        listener = std::make_unique<Listener>();
        if (listener->port <= 0)
            throw std::runtime_error("loopback listen failed");
    } else if (o.line && o.handover == Handover::StdioPty) {
        // O_NOCTTY keeps the pty from becoming the test's own terminal. O_CLOEXEC keeps the master
        // out of the door, since a copy held there would stop the slave from seeing a hang-up.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pty");
        // ptsname returns a static buffer, so the name is copied before the sysop terminal's call
        // below reuses it.
        slave = ptsname(master);
    } else if (o.line && o.handover == Handover::StdioPipes) {
        if (::pipe2(toDoor, O_CLOEXEC) != 0 || ::pipe2(fromDoor, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
    }
    if (o.sysopTerminal) {
        sysopMaster_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (sysopMaster_ < 0 || grantpt(sysopMaster_) != 0 || unlockpt(sysopMaster_) != 0)
            throw std::runtime_error("no pty");
        sysopSlave = ptsname(sysopMaster_);
    }

    if (!o.program.empty())
        program = o.program;
    std::vector<std::string> args = {program};
    if (o.fileSizeLimit > 0) // prlimit sets it and runs the door in its place
        args = {"/usr/bin/prlimit", "--fsize=" + std::to_string(o.fileSizeLimit), program};
    // The wrapper goes outermost: wrapper, then prlimit if there is a limit, then the program.
    // args[0] is started without a PATH search, so the first word has to be a path.
    args.insert(args.begin(), o.wrapper.begin(), o.wrapper.end());
    if (o.command) {
        // The line is descriptor 0 for a pty or pipes, otherwise lineFd, which is -1 if there is
        // none. The port is 0 without a listener. When a command is given, o.args is not used.
        int handed = master >= 0 || toDoor[0] >= 0 ? 0 : lineFd;
        std::vector<std::string> more = o.command(handed, listener ? listener->port : 0);
        args.insert(args.end(), more.begin(), more.end());
    } else {
        args.insert(args.end(), o.args.begin(), o.args.end());
    }

    // Everything the child needs is made here: between fork and exec a
    // threaded parent's child may only make plain system calls.
    std::vector<std::string> env;
    // A given environment replaces everything except the clock settings added below. Unless it
    // contains PC_DRIVE_C itself, treeProcesses will not find the door.
    if (o.environment) {
        env = *o.environment;
    } else {
        // Inherited PC_ settings and PATH are left out so that the tester's own do not reach the
        // door and none of the names set below appears twice.
        for (char** e = environ; *e; e++)
            if (std::strncmp(*e, "PC_", 3) != 0 && std::strncmp(*e, "PATH=", 5) != 0)
                env.push_back(*e);
        env.push_back("PC_CONSOLE=none");
        env.push_back("PC_DRIVE_C=" + tree.root.path());
        // A descriptor keeps its number across exec, so the parent's number is right for the door
        // as well. With Handover::Inherited the descriptor is open but not announced here.
        if (lineFd >= 0 && o.handover == Handover::Fd)
            env.push_back("PC_COM1=fd:" + std::to_string(lineFd) + o.lineOptions);
        if (listener)
            env.push_back("PC_COM1=tcp:127.0.0.1:" + std::to_string(listener->port) + o.lineOptions);
        if (master >= 0 || toDoor[0] >= 0)
            env.push_back("PC_COM1=stdio" + o.lineOptions);
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + (o.extraPath.empty() ? "" : o.extraPath + ":") + binDir() + ":" +
                      (path ? path : "/usr/bin:/bin"));
    }
    env.push_back("PC_CLOCK_SCALE=" + std::to_string(o.clockScale));
    if (!o.clockStart.empty())
        env.push_back("PC_CLOCK_START=" + o.clockStart);
    // These pointers lead into env's strings, so env must not change between here and the spawn.
    // The same holds for argv and args.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::string dir = o.startDir.empty() ? tree.doorDir(o.node) : o.startDir;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // When there is both a line pty and a sysop terminal, the sysop's is opened first and becomes
    // the controlling terminal, so the line's pty does not.
    if (master >= 0 || o.sysopTerminal)
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    if (o.sysopTerminal) {
        // Opened first in the new session, the pty becomes its terminal.
        posix_spawn_file_actions_addopen(&fa, 63, sysopSlave.c_str(), O_RDWR, 0);
        // Descriptor 63 served only for the open; the terminal stays with the session after the
        // close.
        posix_spawn_file_actions_addclose(&fa, 63);
    }
    if (master >= 0) {
        // A session of its own whose controlling terminal is the pty, as a
        // host's door runs: the pty's hang-up reaches it as SIGHUP.
        posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&fa, 0, 1);
        if (o.errOnLine)
            posix_spawn_file_actions_adddup2(&fa, 0, 2);
        else
            posix_spawn_file_actions_addopen(&fa, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    } else if (toDoor[0] >= 0) {
        posix_spawn_file_actions_adddup2(&fa, toDoor[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromDoor[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    } else if (o.sysopTerminal && o.stdioOnSysopTerminal) {
        posix_spawn_file_actions_addopen(&fa, 0, sysopSlave.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&fa, 0, 1);
        posix_spawn_file_actions_addopen(&fa, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    } else {
        // Actions run in the order they are added. Descriptor 2 is opened before it is copied to
        // 1, so both share one file position. The file is opened for append and not truncated, so
        // err() also shows the output of earlier runs of this node in the same tree.
        posix_spawn_file_actions_adddup2(&fa, o.stdinFd >= 0 ? o.stdinFd : in[0], 0);
        posix_spawn_file_actions_addopen(&fa, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (o.stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&fa, o.stdoutFd, 1);
        else
            posix_spawn_file_actions_adddup2(&fa, 2, 1);
        if (o.ownGroup && !o.sysopTerminal) { // a session of its own is a group of its own too
            // setflags replaces the whole set. No session flag is lost, because this branch is
            // reached without a pty on the line and without a sysop terminal. Group 0 means a new
            // group numbered after the door's own pid.
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
    }
    // Comes after the branches above to override their choice for descriptor 2. Standard output
    // was copied earlier, so it stays where it was.
    if (o.errOnLine && lineFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, lineFd, 2);
    // Extra handles are placed after the standard ones and can replace them. The closes follow, so
    // a number in both lists ends up closed.
    for (auto [from, to] : o.handles)
        posix_spawn_file_actions_adddup2(&fa, from, to);
    for (int fd : o.closedHandles)
        posix_spawn_file_actions_addclose(&fa, fd);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    // A failure is just noted here and thrown further down, once the descriptors opened for the
    // door have been closed.
    if (posix_spawn(&pid_, args[0].c_str(), &fa, &attr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    if (!o.input.empty())
        (void)!::write(in[1], o.input.data(), o.input.size());
    // Closing the write end gives the door end of file after the input. With inputOpen it stays
    // open until the destructor.
    if (o.inputOpen)
        input_ = in[1];
    else
        ::close(in[1]);
    // The parent must let go of its copies of the door's end, or the caller would not see the
    // connection close when the door exits.
    if (lineFd >= 0) {
        ::close(lineFd);
        ::close(pair.doorFd);
    }
    if (toDoor[0] >= 0) {
        ::close(toDoor[0]);
        ::close(fromDoor[1]);
    }
    if (pid_ < 0) {
        if (master >= 0)
            ::close(master);
        if (input_ >= 0)
            ::close(input_);
        throw std::runtime_error("cannot start quarv");
    }
    int line = master;
    if (listener) {
        line = listener->accept(30000);
        if (line < 0)
            throw std::runtime_error("the door did not call");
    }
    if (line < 0 && lineFd >= 0)
        line = pair.callerFd;
    // On a socket or pty one descriptor serves both directions. Pipes replace both fields with two
    // different ones, which bridge() relies on when closing.
    Host host{line, line, -1, o.hostAddsCr, o.callerTelnet, o.hostDropsLfNul, o.hangUpSignal};
    if (toDoor[0] >= 0) {
        host.fromDoor = fromDoor[0];
        host.toDoor = toDoor[1];
    }
    // Without any conversion the Caller sits directly on the line. Pipes need the bridge in any
    // case, because a Caller takes a single descriptor. The thread starts after the spawn, as it
    // reads pid_.
    if (host.fromDoor >= 0 &&
        (o.hangUpSignal || o.hostAddsCr || o.hostDropsLfNul || o.callerTelnet || toDoor[0] >= 0)) {
        // The host in between; the caller on a loopback socket of its own.
        TcpPair callerPair = makeTcpPair();
        host.caller = callerPair.doorFd;
        bridge_ = std::thread(&DoorRun::bridge, this, host);
        line = callerPair.callerFd;
    }
    if (line >= 0)
        caller_ = std::make_unique<Caller>(line, o.answerAnsi);
}

// The host: bytes both ways between the door's line and the caller, each LF
// the door sends turned into CR LF where the host does that, through the
// caller's telnet client where the caller speaks telnet; the caller's LF and
// NUL dropped where the host drops them. When the caller
// hangs up, the host signals the door (where it does) and closes its line;
// when the door lets go of its line, the host closes the caller's connection.
void DoorRun::bridge(Host h)
{
    auto writeAll = [](int fd, const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    };
    // Kept outside the loop, so a telnet command split between two reads is still followed
    // correctly.
    enum { Data, Iac, Opt, Sub, SubIac } tn = Data;
    char buf[8192];
    // The 50 ms poll limit is what lets the thread notice stop_ on a quiet line.
    while (!stop_) {
        pollfd p[2] = {{h.fromDoor, POLLIN, 0}, {h.caller, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
            continue;
        // Any event leads to a read, a hang-up included, so bytes still waiting are delivered
        // before the end is seen.
        if (p[0].revents) {
            ssize_t n = ::read(h.fromDoor, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the door let go of its line (EIO on a pty)
            std::string out;
            for (ssize_t i = 0; i < n; i++) {
                unsigned char b = uint8_t(buf[i]);
                if (h.telnet) {
                    // The caller's telnet client: commands out, IAC IAC is 0xFF.
                    switch (tn) {
                    case Data:
                        if (b == 0xFF) {
                            tn = Iac;
                            continue;
                        }
                        break;
                    case Iac:
                        // After 0xFF, a second 0xFF is a literal byte, 251 to 254 take one option
                        // byte, 250 opens a subnegotiation and anything else ends the command. FF
                        // FB 01 41 passes through Iac, Opt and Data and yields just 41.
                        tn = b == 0xFF ? Data : b >= 251 ? Opt : b == 250 ? Sub : Data;
                        if (b != 0xFF)
                            continue;
                        break;
                    case Opt: tn = Data; continue;
                    case Sub: tn = b == 0xFF ? SubIac : Sub; continue;
                    // Inside a subnegotiation just the pair FF F0 (240) ends it; any other byte
                    // after FF returns to Sub. Here "continue" swallows the byte, while "break"
                    // lets it reach the output.
                    case SubIac: tn = b == 240 ? Data : Sub; continue;
                    }
                }
                // Added without looking at the byte before, so a CR LF from the door becomes CR CR
                // LF.
                if (h.addCr && b == '\n')
                    out += '\r';
                out += char(b);
            }
            if (!writeAll(h.caller, out.data(), out.size()))
                break;
        }
        if (p[1].revents) {
            ssize_t n = ::read(h.caller, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (pid_ > 0 && h.hangUpSignal)
                    ::kill(pid_, h.hangUpSignal);
                break;
            }
            std::string in;
            for (ssize_t i = 0; i < n; i++) {
                if (h.dropLfNul && (buf[i] == '\n' || buf[i] == 0))
                    continue;
                in += buf[i];
                // A data byte of 0xFF is doubled, as telnet requires; otherwise the receiving side
                // would take it as the start of a command.
                if (h.telnet && uint8_t(buf[i]) == 0xFF)
                    in += buf[i];
            }
            if (!writeAll(h.toDoor, in.data(), in.size()))
                break;
        }
    }
    ::close(h.fromDoor);
    // A shared descriptor must be closed once: a second close could hit a number that another
    // thread has just been given.
    if (h.toDoor != h.fromDoor)
        ::close(h.toDoor);
    ::close(h.caller);
}

// Takes what is waiting without blocking and returns everything seen since the start, not just the
// new part. Without a sysop terminal the result is empty.
std::string DoorRun::sysopTerminal()
{
    char buf[4096];
    for (;;) {
        pollfd p{sysopMaster_, POLLIN, 0};
        if (sysopMaster_ < 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            break;
        ssize_t n = ::read(sysopMaster_, buf, sizeof buf);
        if (n <= 0)
            break;
        sysopSeen_.append(buf, size_t(n));
    }
    return sysopSeen_;
}

// The door is killed and reaped first, then the bridge is stopped and joined, since it uses
// members of this object and a joinable thread must not be destroyed.
DoorRun::~DoorRun()
{
    if (pid_ > 0 && status_ < 0 && running()) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    stop_ = true;
    if (bridge_.joinable())
        bridge_.join();
    caller_.reset();
    if (sysopMaster_ >= 0)
        ::close(sysopMaster_);
    if (input_ >= 0)
        ::close(input_);
}

// Also reaps the door when it has ended. The status is then kept in status_ and the pid is not
// waited for again. A signal is reported as a shell does: SIGKILL (9) gives 137.
bool DoorRun::running()
{
    if (pid_ <= 0 || status_ >= 0)
        return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return r == 0;
}

// A negative result leaves status_ counting as not ended, so a later call tries again.
int DoorRun::wait(int ms)
{
    if (status_ >= 0)
        return status_;
    status_ = reapChild(pid_, ms);
    return status_;
}

std::string DoorRun::err() const
{
    return readHostFile(errFile_);
}

int DoorRun::receive(const std::vector<std::string>& rz, const std::string& dir, const std::string& keys,
                     int ms)
{
    return receiveEnd(receiveStart(rz, dir, keys), ms);
}

// Takes the line away from the Caller and gives it to the receiver as both input and output. The
// keys are sent first, as nobody else types while the Caller is paused. Each start needs a
// receiveEnd, even when it returned -1.
pid_t DoorRun::receiveStart(const std::vector<std::string>& rz, const std::string& dir,
                            const std::string& keys)
{
    int fd = caller_->pause();
    if (!keys.empty())
        (void)!::write(fd, keys.data(), keys.size());
    std::vector<std::string> args = rz;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string errFile = tree_.root / "rz.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 0);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Puts a relay between the line and rz, so that a test can stop a transfer after a chosen number
// of bytes. rz talks to a socket pair, and the relay thread copies between that and the line.
HeldReceive::HeldReceive(Caller& caller, const std::vector<std::string>& rz, const std::string& dir,
                         const std::string& keys, size_t budget)
    : caller_(caller), budget_(budget)
{
    line_ = caller.pause();
    int sv[2];
    // Close-on-exec keeps sock_ out of rz, whose copies on 0 and 1 stay open. With the parent's
    // sv[1] closed below, rz's exit shows up as end of file on sock_.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw std::runtime_error("socketpair failed");
    sock_ = sv[0];
    std::vector<std::string> args = rz;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    if (posix_spawnp(&rz_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        rz_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(sv[1]);
    if (!keys.empty())
        (void)!::write(line_, keys.data(), keys.size());
    // Started last, because run() uses the line, the socket and the budget set above.
    relay_ = std::thread([this] { run(); });
}

// If end() has already run, rz_ is -1 and the kill is skipped, so a reused pid cannot be hit.
HeldReceive::~HeldReceive()
{
    if (rz_ > 0) {
        kill(rz_, SIGKILL);
        end(5000);
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    if (relay_.joinable())
        relay_.join();
    if (sock_ >= 0)
        ::close(sock_);
}

void HeldReceive::run()
{
    // Sets done_ on every way out of run(), including the early return. That return's lock belongs
    // to an inner scope and is released first, so taking the mutex here does not deadlock.
    struct Done {
        HeldReceive& h;
        ~Done()
        {
            std::lock_guard<std::mutex> lock(h.m_);
            h.done_ = true;
            h.cv_.notify_all();
        }
    } done{*this};
    size_t passed = 0;
    bool lineOpen = true, rzOpen = true;
    char buf[4096];
    while (lineOpen && rzOpen) {
        bool hold, released;
        size_t budget;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stop_)
                return;
            released = released_;
            budget = budget_;
            // The decision is made on a copy taken under the lock. held_ is raised once per hold,
            // and pass() lowers it again.
            hold = !released && passed >= budget;
            if (hold && !held_) {
                held_ = true;
                cv_.notify_all();
            }
        }
        // Held: neither side is looked at (a hang-up included).
        pollfd p[2] = {{hold ? -1 : line_, POLLIN, 0}, {hold ? -1 : sock_, POLLIN, 0}};
        // poll skips negative descriptors, so during a hold this is a 20 ms sleep, after which
        // stop_, the budget and released_ are looked at again.
        if (poll(p, 2, 20) <= 0)
            continue;
        if (p[0].revents) {
            // Reading no more than the rest of the budget makes the stop exact: with a budget of
            // 10000 and 8192 passed, room is 1808. It cannot be 0, because the hold would have
            // been set already.
            size_t room = released ? sizeof buf : std::min(sizeof buf, budget - passed);
            ssize_t n = ::read(line_, buf, room);
            if (n <= 0) {
                lineOpen = false;
                ::shutdown(sock_, SHUT_WR);
            } else {
                // Counts bytes taken from the line towards rz; the other direction is not counted.
                // MSG_NOSIGNAL turns a vanished rz into an ignored error instead of SIGPIPE.
                passed += size_t(n);
                (void)!::send(sock_, buf, size_t(n), MSG_NOSIGNAL);
            }
        }
        if (p[1].revents) {
            ssize_t n = ::read(sock_, buf, sizeof buf);
            if (n <= 0)
                rzOpen = false;
            else
                (void)!::write(line_, buf, size_t(n)); // a socket or a pty's master
        }
    }
}

// True once the budget is used up, false if that does not happen within ms.
bool HeldReceive::waitHeld(int ms)
{
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return held_; });
}

// Adds to the total: after a hold at 5000, pass(1000) leads to the next one at 6000. Clearing
// held_ makes the next waitHeld wait for that new stop.
void HeldReceive::pass(size_t more)
{
    std::lock_guard<std::mutex> lock(m_);
    budget_ += more;
    held_ = false;
}

// Lifts the limit for good, but leaves held_ as it was. The relay finds out at its next turn.
void HeldReceive::release()
{
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
}

// Waits for rz, stops the relay and returns rz's status, or -1 if it was not running. After
// release() the relay gets up to 5 s to finish by itself; without it the relay might be held, so
// it is stopped at once. The Caller resumes after the join, so two readers do not share the line.
int HeldReceive::end(int ms)
{
    int status = rz_ > 0 ? reapChild(rz_, ms) : -1;
    rz_ = -1;
    {
        // What rz wrote before it ended still goes to the door (its cancel).
        std::unique_lock<std::mutex> lock(m_);
        if (released_)
            cv_.wait_for(lock, std::chrono::milliseconds(5000), [&] { return done_; });
        stop_ = true;
    }
    if (relay_.joinable())
        relay_.join();
    caller_.resume();
    return status;
}

// Finds running processes by the PC_DRIVE_C value they were started with, so children that
// inherited the door's environment are found too, whoever their parent is now. The test process
// itself is left out.
std::vector<pid_t> treeProcesses(const BbsTree& tree)
{
    std::vector<pid_t> out;
    std::string mark = "PC_DRIVE_C=" + tree.root.path();
    DIR* d = opendir("/proc");
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        char* end;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0 || pid == getpid())
            continue;
        std::string base = "/proc/" + std::string(e->d_name);
        std::string stat = readHostFile(base + "/stat");
        // The command name in parentheses may itself contain ")" or spaces, so the search runs
        // from the end. The state letter is two characters on; Z is a process that has ended but
        // is not yet reaped.
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z')
            continue;
        std::string env = readHostFile(base + "/environ");
        for (size_t at = 0; (at = env.find(mark, at)) != std::string::npos; at += mark.size()) {
            // The match must be a whole variable, with the path ending there or going on with a
            // slash. A root of /tmp/t1 thus matches /tmp/t1/x but not /tmp/t12.
            size_t after = at + mark.size();
            if ((at == 0 || env[at - 1] == '\0') &&
                (after == env.size() || env[after] == '\0' || env[after] == '/')) {
                out.push_back(pid_t(pid));
                break;
            }
        }
    }
    closedir(d);
    return out;
}

// Empty when the process is gone. Linux cuts this name to 15 characters, so longer program names
// do not compare equal.
std::string processName(pid_t pid)
{
    std::string comm = readHostFile("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return comm;
}

// Resumes the Caller even if rz failed to start or did not finish in time, because receiveStart
// has paused it in either case.
int DoorRun::receiveEnd(pid_t rz, int ms)
{
    int status = rz > 0 ? reapChild(rz, ms) : -1;
    caller_->resume();
    return status;
}

} // namespace testsupport
