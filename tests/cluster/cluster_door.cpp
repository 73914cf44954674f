// The door sessions of the cluster test (tests/cluster/run.sh), one program
// run on each machine:
//   cluster_door tree ROOT NODES LOCAL   a host tree for NODES nodes at ROOT
//                                        (the shared mount), a copy at LOCAL
//   cluster_door session ROOT NODE LOCAL OUT [GO]
//                                        one caller on node NODE: the menu,
//                                        a sysop message, the node's file by
//                                        Zmodem; waits for the file GO (if
//                                        given) at the menu; prints one result
//                                        line
//   cluster_door check ROOT LOCAL RESULTS every count, log line and message
//                                        against the sessions' results
// Every node shares one home (C:\TRIBBS\: one caller log, one sysop message
// file, one DOORS.TMP) and the host's DownloadsToday; node n offers one file
// of its own, FILES\Fnn.BIN, so that the shared log says which node sent
// what.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bbsdata/records.h"
#include "tests/support/bbsdoor.h"
#include "tests/support/caller.h"
#include "tests/support/tempdir.h"

extern char** environ;

namespace fs = std::filesystem;
using testsupport::BbsTree;
using testsupport::Caller;
using testsupport::QuarvCfg;

namespace
{

constexpr int START_DOWNLOADS = 5; // DownloadsToday of a fresh tree
constexpr int SESSION_LIMIT_MS = 240000;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string two(int n)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

std::string fileName(int node)
{
    return "F" + two(node) + ".BIN";
}

std::string callerName(int node)
{
    return "Caller " + two(node);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Node n's door folder, below the tree.
std::string doorDir(const std::string& root, int node)
{
    return node == 1 ? root + "/TRIBBS/QUARV" : root + "/TRIBBS/NODE" + std::to_string(node) + "/QUARV";
}

int tree(const std::string& root, int nodes, const std::string& local)
{
    BbsTree t;
    std::mt19937 rng(20);
    for (int n = 1; n <= nodes; n++) {
        if (n > 1)
            t.addNode(n);
        std::string bytes(24000 + 997 * size_t(n), '\0');
        for (auto& c : bytes)
            c = char(rng());
        t.root.write("TRIBBS/FILES/" + fileName(n), bytes);
        QuarvCfg cfg; // home C:\TRIBBS\ for every node
        t.writeCfg(cfg, n);
        t.writeList("F" + two(n) + " C:\\TRIBBS\\FILES\\" + fileName(n) + " The file of node " +
                        std::to_string(n) + "\n",
                    n);
    }
    for (const std::string& dest : {root, local}) {
        fs::create_directories(dest);
        fs::copy(t.root.path(), dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    return 0;
}

std::vector<std::string> environ_vector()
{
    std::vector<std::string> v;
    for (char** e = environ; *e; e++)
        v.push_back(*e);
    return v;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int in, int out,
            const std::string& err, const std::string& dir)
{
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The exit status, or -1 (killed) when it has not ended by `until`.
int waitUntil(pid_t pid, int64_t until)
{
    if (pid <= 0)
        return -1;
    for (;;) {
        int st;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (nowMs() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Still running (an ended child stays to be waited for).
bool running(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int session(const std::string& root, int node, const std::string& local, const std::string& out,
            const std::string& go)
{
    int64_t start = nowMs(), until = start + SESSION_LIMIT_MS;
    std::string bin = testsupport::binDir();
    std::string tag = two(node);
    std::string recv = out + "/recv" + tag;
    fs::create_directories(recv);

    testsupport::TcpPair pair = testsupport::makeTcpPair();
    int lineFd = ::dup(pair.doorFd); // not close-on-exec: the door's line
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, "PC_", 3) != 0 && std::strncmp(*e, "PATH=", 5) != 0)
            env.push_back(*e);
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("PC_CONSOLE=none");
    env.push_back("PC_DRIVE_C=" + root);
    env.push_back("PC_COM1=fd:" + std::to_string(lineFd));
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t door = spawn({bin + "/quarv", "DOOR.CFG"}, env, devnull, devnull, out + "/door" + tag + ".err",
                       doorDir(root, node));
    ::close(lineFd);
    ::close(pair.doorFd);

    Caller caller(pair.callerFd);
    int64_t menu = -1;
    int rz = -2; // not run
    if (door > 0 && caller.waitFor(testsupport::SELECTION_FIELD, SESSION_LIMIT_MS / 2)) {
        menu = nowMs();
        std::ofstream(out + "/menu" + tag).flush();
        while (!go.empty() && !exists(go) && nowMs() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The message, then the node's file. rz joins the line once sz has
        // called for it ("rz\r"): started earlier, its own greeting would be
        // typed at the door's prompts.
        std::string keys = "*a\r" + callerName(node) + "\rHello from node " + std::to_string(node) +
                           "\rThe second line\rThe third line\r";
        caller.send(keys);
        bool called = false;
        while (!called && nowMs() < until && running(door))
            called = caller.waitFor("rz\r", 200);
        int line = caller.pause();
        pid_t r = -1;
        if (called) {
            int rzLine = ::dup(line);
            r = spawn({"rz", "-q", "-u"}, environ_vector(), rzLine, rzLine, out + "/rz" + tag + ".err", recv);
            ::close(rzLine);
        }
        rz = r > 0 ? waitUntil(r, until) : -2;
        caller.resume();
    }
    int code = waitUntil(door, until);
    int64_t end = nowMs();
    caller.waitClosed(2000);
    std::ofstream(out + "/caller" + tag + ".txt", std::ios::binary) << caller.received();
    std::string got = readFile(recv + "/" + fileName(node));
    std::string want = readFile(local + "/TRIBBS/FILES/" + fileName(node));
    bool whole = !want.empty() && got == want;
    // The caller typed the whole message once the door echoed its last line.
    bool typed = caller.received().find("The third line") != std::string::npos;
    std::printf("node=%d start=%lld menu_ms=%lld end=%lld rz=%d exit=%d whole=%d bytes=%zu typed=%d\n", node,
                (long long)start, (long long)(menu < 0 ? -1 : menu - start), (long long)end, rz, code,
                whole ? 1 : 0, got.size(), typed ? 1 : 0);
    return 0;
}

// A line of a kind the door writes, whole.
bool knownLine(const std::string& l)
{
    auto digits = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; i++)
            if (i >= l.size() || l[i] < '0' || l[i] > '9')
                return false;
        return true;
    };
    if (l.rfind("    Quarv! door activated at ", 0) == 0 || l.rfind("    Quarv! door closed at ", 0) == 0) {
        size_t t = l.rfind(' ') + 1;
        return l.size() - t == 8 && digits(t, 2) && l[t + 2] == ':' && digits(t + 3, 2) && l[t + 5] == ':' &&
               digits(t + 6, 2);
    }
    // A two-digit node number after `head`, then exactly `tail`.
    auto numbered = [&](const std::string& head, const std::string& tail) {
        return l.rfind(head, 0) == 0 && l.size() == head.size() + 2 + tail.size() && digits(head.size(), 2) &&
               l.compare(head.size() + 2, std::string::npos, tail) == 0;
    };
    if (numbered("    Caller ", " left a message to the Sysop") ||
        numbered("    Message to the Sysop from Caller ", " could not be stored") ||
        numbered("    Downloaded file: C:\\TRIBBS\\FILES\\F", ".BIN"))
        return true;
    return l == "    File download unsuccessful" || l.rfind("    Host file error: ", 0) == 0;
}

struct Result {
    int node = 0;
    long long start = 0, menuMs = -1, end = 0;
    int rz = -2, exit = -1, whole = 0, typed = 0;
    bool sent() const { return rz == 0 && whole; } // the file arrived whole
    bool ok() const { return sent() && exit == 0; }
};

std::vector<Result> readResults(const std::string& path)
{
    std::vector<Result> all;
    std::ifstream in(path);
    std::string l;
    while (std::getline(in, l)) {
        Result r;
        size_t bytes;
        if (std::sscanf(l.c_str(),
                        "node=%d start=%lld menu_ms=%lld end=%lld rz=%d exit=%d whole=%d bytes=%zu typed=%d",
                        &r.node, &r.start, &r.menuMs, &r.end, &r.rz, &r.exit, &r.whole, &bytes,
                        &r.typed) == 9)
            all.push_back(r);
    }
    return all;
}

int16_t downloadsToday(const std::string& root)
{
    std::string s = readFile(root + "/TRIBBS/SYSDAT1.DAT");
    if (s.size() != sizeof(SYSDAT1DATA))
        return -1;
    SYSDAT1DATA r;
    std::memcpy(&r, s.data(), sizeof r);
    return r.DownloadsToday;
}

// Every count, log line and message against the results. Prints each fault
// found and a summary; exit status 1 when anything is wrong.
int check(const std::string& root, const std::string& results)
{
    std::vector<Result> rs = readResults(results);
    int faults = 0;
    auto fault = [&](const std::string& what) {
        std::printf("FAULT: %s\n", what.c_str());
        faults++;
    };
    int ok = 0;
    std::map<int, const Result*> byNode;
    for (const auto& r : rs) {
        byNode[r.node] = &r;
        ok += r.ok();
    }

    // The log: every line whole and of a kind the door writes.
    std::string log = readFile(root + "/TRIBBS/NWORK/callers.log");
    std::map<int, int> downloaded, messaged;
    int lines = 0, downloadLines = 0;
    size_t at = 0;
    while (at < log.size()) {
        size_t nl = log.find('\n', at);
        if (nl == std::string::npos) {
            fault("the log ends in a cut line: " + log.substr(at));
            break;
        }
        std::string l = log.substr(at, nl - at);
        at = nl + 1;
        lines++;
        if (l.empty() || l.back() != '\r') {
            fault("a log line without its CR LF: " + l);
            continue;
        }
        l.pop_back();
        if (!knownLine(l)) {
            fault("a torn or unknown log line: [" + l + "]");
            continue;
        }
        int n;
        if (std::sscanf(l.c_str(), "    Downloaded file: C:\\TRIBBS\\FILES\\F%d.BIN", &n) == 1) {
            downloaded[n]++;
            downloadLines++;
        }
        if (std::sscanf(l.c_str(), "    Caller %d left a message", &n) == 1)
            messaged[n]++;
    }

    // The sysop messages: whole boxes, one per node that said it stored one.
    std::string msgs = readFile(root + "/TRIBBS/DISPLAY/1.bbs");
    std::map<int, int> boxes;
    size_t boxLength = 0;
    int boxCount = 0;
    for (size_t p = 0; p < msgs.size();) {
        size_t next = msgs.find("@CLS@", p + 1);
        std::string box = msgs.substr(p, next == std::string::npos ? std::string::npos : next - p);
        p = next == std::string::npos ? msgs.size() : next;
        boxCount++;
        if (box.rfind("@CLS@", 0) != 0 || box.size() < 12 || box.substr(box.size() - 6) != "@MORE@") {
            fault("a torn sysop message: " + std::to_string(box.size()) + " bytes");
            continue;
        }
        if (boxLength == 0)
            boxLength = box.size();
        if (box.size() != boxLength)
            fault("sysop messages of different lengths: " + std::to_string(box.size()) + " and " +
                  std::to_string(boxLength));
        int n;
        size_t from = box.find("From:@X03 Caller ");
        if (from == std::string::npos || std::sscanf(box.c_str() + from, "From:@X03 Caller %d", &n) != 1) {
            fault("a sysop message without its sender");
            continue;
        }
        if (box.find("Hello from node " + std::to_string(n) + " ") == std::string::npos)
            fault("the message of node " + std::to_string(n) + " is not its own");
        boxes[n]++;
    }

    // Once the journals are applied, whatever a door failed on: every
    // download that arrived whole counted and logged once, nothing else;
    // every message the caller typed stored and logged once.
    int sent = 0;
    for (const auto& r : rs) {
        sent += r.sent();
        std::string node = "node " + std::to_string(r.node);
        if (r.sent() && downloaded[r.node] != 1)
            fault(node + ": downloaded whole, logged " + std::to_string(downloaded[r.node]) + " times");
        if (!r.sent() && downloaded[r.node] != 0)
            fault(node + ": its download did not arrive whole (rz " + std::to_string(r.rz) + ", exit " +
                  std::to_string(r.exit) + ") but was logged");
        if ((r.typed && boxes[r.node] != 1) || boxes[r.node] > 1 || messaged[r.node] != boxes[r.node])
            fault(node + ": its message " + (r.typed ? "typed" : "not typed whole") + ", stored " +
                  std::to_string(boxes[r.node]) + " times, logged " + std::to_string(messaged[r.node]) +
                  " times");
        // A door that lost the tree cannot remove its list there; the
        // node's next session replaces it.
        std::string list = doorDir(root, r.node) + "/QUARV" + std::to_string(r.node) + ".TMP";
        if (exists(list) && r.ok())
            fault(node + ": its download list is left");
        else if (exists(list))
            std::printf("NOTE: %s: its download list is left (its door lost the tree)\n", node.c_str());
    }
    int16_t count = downloadsToday(root);
    int counted = count - START_DOWNLOADS;
    if (counted != sent || downloadLines != sent)
        fault("DownloadsToday is " + std::to_string(count) + " after " + std::to_string(START_DOWNLOADS) +
              ", the log has " + std::to_string(downloadLines) + " downloads, " + std::to_string(sent) +
              " arrived whole");
    std::vector<long long> menus;
    for (const auto& r : rs)
        if (r.menuMs >= 0)
            menus.push_back(r.menuMs);
    std::sort(menus.begin(), menus.end());
    long long median = menus.empty() ? -1 : menus[menus.size() / 2];
    long long worst = menus.empty() ? -1 : menus.back();
    std::printf(
        "sessions=%zu whole=%d DownloadsToday=%d (from %d) downloads_logged=%d messages=%d log_lines=%d "
        "menu_median_ms=%lld menu_max_ms=%lld faults=%d\n",
        rs.size(), ok, int(count), START_DOWNLOADS, downloadLines, boxCount, lines, median, worst, faults);
    return faults ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tree" && argc == 5)
        return tree(argv[2], std::atoi(argv[3]), argv[4]);
    if (mode == "session" && (argc == 6 || argc == 7))
        return session(argv[2], std::atoi(argv[3]), argv[4], argv[5], argc == 7 ? argv[6] : "");
    if (mode == "check" && argc == 5)
        return check(argv[2], argv[4]);
    std::fprintf(stderr, "usage: cluster_door tree ROOT NODES LOCAL | session ROOT NODE LOCAL OUT [GO] | "
                         "check ROOT LOCAL RESULTS\n");
    return 2;
}
