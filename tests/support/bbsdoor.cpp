#include "tests/support/bbsdoor.h"

#include "tests/support/child.h"
#include "tests/support/tmuxpane.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng());
    return s;
}

std::string crlf(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    return s;
}

template <class R> std::string recordBytes(const R& r)
{
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

} // namespace

std::string QuarvCfg::text() const
{
    return crlf({"Quarv! test configuration", homedir, "unused 3", "unused 4", "unused 5", cts,
                 std::string(1, protocol), std::to_string(maxdl), std::string(1, logoff),
                 std::string(1, keeptime)});
}

std::string readHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeScript(const std::string& path, const std::string& body)
{
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

std::string doorCommand(const BbsTree& tree, const DoorOptions& o, const std::string& com1,
                        const std::string& rcFile)
{
    const char* path = std::getenv("PATH");
    std::string cmd = "cd " + shellQuote(o.startDir.empty() ? tree.doorDir(o.node) : o.startDir) + " && env";
    for (const char* v : {"PC_CONSOLE", "PC_COM1", "PC_COM2", "PC_COM3", "PC_COM4", "PC_CLOCK_START"})
        cmd += std::string(" -u ") + v;
    cmd += " PC_DRIVE_C=" + shellQuote(tree.root.path());
    cmd += " PC_CLOCK_SCALE=" + std::to_string(o.clockScale);
    if (!o.clockStart.empty())
        cmd += " PC_CLOCK_START=" + shellQuote(o.clockStart);
    if (!com1.empty())
        cmd += " PC_COM1=" + shellQuote(com1);
    cmd += " PATH=" + shellQuote((o.extraPath.empty() ? "" : o.extraPath + ":") + binDir() + ":" +
                                 (path ? path : "/usr/bin:/bin"));
    cmd += " " + shellQuote(binDir() + "/quarv");
    for (const auto& a : o.args)
        cmd += " " + shellQuote(a);
    cmd += "; echo $? > " + shellQuote(rcFile);
    return cmd;
}

bool haveLrzsz()
{
    return std::system("command -v rz > /dev/null 2>&1 && command -v sz > /dev/null 2>&1") == 0;
}

size_t occurrences(const std::string& in, const std::string& text)
{
    size_t n = 0;
    for (size_t at = 0; (at = in.find(text, at)) != std::string::npos; at += text.size())
        n++;
    return n;
}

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
    alpha = randomBytes(20000, 11);
    beta = randomBytes(3000, 12);
    gamma = "Gamma text file.\r\nSecond line.\r\n";
    root.write("TRIBBS/FILES/ALPHA.BIN", alpha);
    root.write("TRIBBS/FILES/BETA.BIN", beta);
    root.write("TRIBBS/FILES/GAMMA.TXT", gamma);
    root.write("TRIBBS/MWORK/.keep", "");

    SYSDAT1DATA s1{};
    std::strcpy(s1.BoardName, "Quarv Test BBS");
    std::strcpy(s1.SysopName, "Sam Sysop");
    s1.TotalNodes = 1;
    s1.DownloadsToday = 5;
    s1.CallsToday = 42;
    root.write("TRIBBS/SYSDAT1.DAT", recordBytes(s1));
    addNode(1);
}

std::string BbsTree::homeDir(int node) const
{
    return node == 1 ? root / "TRIBBS" : root / ("TRIBBS/NODE" + std::to_string(node));
}

std::string BbsTree::homeDos(int node) const
{
    return node == 1 ? "C:\\TRIBBS\\" : "C:\\TRIBBS\\NODE" + std::to_string(node) + "\\";
}

std::string BbsTree::doorDir(int node) const
{
    return homeDir(node) + "/QUARV";
}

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
    for (size_t i = 0; i < sizeof dt.ReservedDataArea; i++)
        dt.ReservedDataArea[i] = uint8_t(i * 7 + 1);
    root.write(home + "/NWORK/DOORS.TMP", recordBytes(dt));
    root.write(home + "/DISPLAY/.keep", "");
    QuarvCfg cfg;
    cfg.homedir = homeDos(node);
    writeCfg(cfg, node);
    writeDrop(DropFile{}, node);
    writeList("ALPHA C:\\TRIBBS\\Files\\Alpha.bin The first file, twenty thousand random bytes\n"
              "BETA c:\\tribbs\\files\\BETA.BIN The second file\n"
              "GAMMA C:\\TRIBBS\\FILES\\GAMMA.TXT A short text\n",
              node);
}

void BbsTree::writeCfg(const QuarvCfg& cfg, int node) const
{
    writeCfgText(cfg.text(), node);
}

void BbsTree::writeCfgText(const std::string& text, int node) const
{
    std::ofstream(doorDir(node) + "/quarv.cfg", std::ios::binary) << text;
}

void BbsTree::writeList(const std::string& text, int node) const
{
    std::ofstream(doorDir(node) + "/QUARV.LST", std::ios::binary) << text;
}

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

void BbsTree::writeExtprot(const std::string& text, int node) const
{
    std::ofstream(homeDir(node) + "/NWORK/extprot.mnu", std::ios::binary) << text;
}

void BbsTree::setDownloadsToday(int16_t n) const
{
    std::string s = readHostFile(root / "TRIBBS/SYSDAT1.DAT");
    SYSDAT1DATA r;
    std::memcpy(&r, s.data(), sizeof r);
    r.DownloadsToday = n;
    root.write("TRIBBS/SYSDAT1.DAT", recordBytes(r));
}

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

DoorRun::DoorRun(const BbsTree& tree, const DoorOptions& o) : tree_(tree)
{
    errFile_ = tree.root / ("door" + std::to_string(o.node) + ".err");
    std::string program = binDir() + "/quarv";

    TcpPair pair;
    int lineFd = -1;
    if (o.line) {
        pair = makeTcpPair();
        if (o.sendBuffer > 0)
            setsockopt(pair.doorFd, SOL_SOCKET, SO_SNDBUF, &o.sendBuffer, sizeof o.sendBuffer);
        lineFd = ::dup(pair.doorFd); // without close-on-exec: the door inherits it
    }

    // Everything the child needs is made here: between fork and exec a
    // threaded parent's child may only make plain system calls.
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, "PC_", 3) != 0 && std::strncmp(*e, "PATH=", 5) != 0)
            env.push_back(*e);
    env.push_back("PC_CONSOLE=none");
    env.push_back("PC_DRIVE_C=" + tree.root.path());
    env.push_back("PC_CLOCK_SCALE=" + std::to_string(o.clockScale));
    if (!o.clockStart.empty())
        env.push_back("PC_CLOCK_START=" + o.clockStart);
    if (lineFd >= 0)
        env.push_back("PC_COM1=fd:" + std::to_string(lineFd) + o.lineOptions);
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + (o.extraPath.empty() ? "" : o.extraPath + ":") + binDir() + ":" +
                  (path ? path : "/usr/bin:/bin"));
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {program};
    args.insert(args.end(), o.args.begin(), o.args.end());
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
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, errFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    if (!o.input.empty())
        (void)!::write(in[1], o.input.data(), o.input.size());
    ::close(in[1]);
    if (lineFd >= 0) {
        ::close(lineFd);
        ::close(pair.doorFd);
    }
    if (pid_ < 0)
        throw std::runtime_error("cannot start quarv");
    if (o.line)
        caller_ = std::make_unique<Caller>(pair.callerFd, o.answerAnsi);
}

DoorRun::~DoorRun()
{
    if (pid_ > 0 && status_ < 0 && running()) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    caller_.reset();
}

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

int DoorRun::receiveEnd(pid_t rz, int ms)
{
    int status = rz > 0 ? reapChild(rz, ms) : -1;
    caller_->resume();
    return status;
}

} // namespace testsupport
