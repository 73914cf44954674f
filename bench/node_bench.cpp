// The cost of one door process per node, measured on the real programs with
// callers on loopback TCP, each figure beside a plain C baseline of the same
// run:
//   node_bench idle BIN TREE SECONDS     one door waiting for a key in each
//                                        of its waits: CPU share, wake-ups a
//                                        second; the first key after the
//                                        silence
//   node_bench nodes BIN SECONDS TREE... a door per tree at the menu together
//   node_bench echo BIN TREE KEYS        key echo at the selection prompt
//   node_bench baseline SECONDS          a loop waking every 10 ms, a
//                                        blocking read, a C echo server
//   node_bench startup BIN TREE          exec to the intro screen's prompt:
//                                        wall time (first byte, the prompt)
//                                        and instructions (callgrind), the
//                                        door beside the C door (c_door)
//   node_bench keys BIN TREE KEYS        instructions per key echoed at the
//                                        selection prompt (callgrind), the
//                                        door beside the C door
//   node_bench memory BIN TREE...        a door per tree at the menu: PSS
//                                        and RSS per door, beside blocked
//                                        C doors
//   node_bench folder BIN TREE FILES     instructions from exec to the intro
//                                        screen's prompt (callgrind) and the
//                                        directory listings made, with the
//                                        door's folder as laid out and with
//                                        FILES other files in it
//   node_bench list BIN TREE LINES       the same with a QUARV.LST of 27
//                                        lines and with one of LINES
//   node_bench shown BIN TREE WORK BYTES [PART...]
//                                        instructions per byte of the intro
//                                        screen the door shows (callgrind,
//                                        a run with BYTES less a run with
//                                        a few), for every screen kind of
//                                        door_bench, on an fd: socket, a
//                                        tcp-listen and a telnet line, with
//                                        the sysop's console (a pty the
//                                        bench holds) and without; beside
//                                        the C door showing the same file;
//                                        PARTs pick some (text, fd, console)
// BIN holds quarv and door_bench; a TREE is a demo BBS (demo/make-bbs.sh).
// Each prints "name value unit" lines that run.sh turns into a table.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/loopback.h"

namespace
{

double nowSec()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "node_bench: %s\n", what.c_str());
    std::exit(1);
}

// CPU time (ns, from the scheduler's own count) and voluntary context
// switches (each one a sleep that ended in a wake-up) of a process.
struct Usage {
    double cpuNs = 0;
    long wakes = 0;
};

Usage usage(pid_t pid)
{
    Usage u;
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    sched >> u.cpuNs;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            u.wakes = std::atol(line.c_str() + 24);
    return u;
}

struct Share {
    double corePercent = 0, wakesPerSecond = 0;
};

// Watches the processes for `seconds` of real time.
Share watch(const std::vector<pid_t>& pids, double seconds)
{
    std::vector<Usage> before;
    for (pid_t p : pids)
        before.push_back(usage(p));
    double t0 = nowSec();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double wall = nowSec() - t0;
    Share s;
    for (size_t i = 0; i < pids.size(); i++) {
        Usage after = usage(pids[i]);
        s.corePercent += 100 * (after.cpuNs - before[i].cpuNs) / 1e9 / wall;
        s.wakesPerSecond += double(after.wakes - before[i].wakes) / wall;
    }
    return s;
}

// The caller's end of one line: what came in so far, and the terminal's
// answer to a cursor position request.
struct Line {
    int fd = -1;
    std::string got;

    // Reads what is there within `ms`; false when the door hung up.
    bool pump(int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return true;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        got.append(buf, size_t(n));
        if (got.find("\x1b[6n") != std::string::npos) {
            got.replace(got.find("\x1b[6n"), 4, "");
            send("\x1b[1;1R");
        }
        return true;
    }
    // Waits until `text` has come `times` times.
    void await(const std::string& text, size_t times = 1, double seconds = 20)
    {
        double end = nowSec() + seconds;
        for (;;) {
            size_t n = 0;
            for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1))
                n++;
            if (n >= times)
                return;
            if (nowSec() > end || !pump(100))
                fail("no \"" + text +
                     "\" from the door; it sent: " + got.substr(got.size() > 300 ? got.size() - 300 : 0));
        }
    }
    void send(const std::string& s)
    {
        if (write(fd, s.data(), s.size()) != ssize_t(s.size()))
            fail("write to the door");
    }
};

struct Door {
    pid_t pid = -1;
    Line line;
};

// A program on a fresh loopback line: `exec` runs in the child with the
// line's descriptor (without close-on-exec) and execs the program.
template <class Exec> Door spawn(Exec exec)
{
    int fds[2];
    tcpPair(fds, true);
    Door d;
    d.pid = fork();
    if (d.pid == 0) {
        exec(dup(fds[0]));
        _exit(127);
    }
    close(fds[0]);
    d.line.fd = fds[1];
    return d;
}

// `prefix` runs the door under a tool (callgrind).
Door startDoor(const std::string& bin, const std::string& tree, const std::vector<std::string>& prefix = {})
{
    return spawn([&](int fd) {
        std::string door = tree + "/TRIBBS/QUARV";
        if (chdir(door.c_str()) != 0)
            _exit(126);
        setenv("PC_DRIVE_C", tree.c_str(), 1);
        setenv("PC_CONSOLE", "none", 1);
        setenv("PC_COM1", ("fd:" + std::to_string(fd)).c_str(), 1);
        unsetenv("PC_CLOCK_SCALE");
        unsetenv("PC_CLOCK_START");
        setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<std::string> args = prefix;
        args.push_back(bin + "/quarv");
        args.push_back("DOOR.CFG");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
    });
}

// A framework door of door_bench waiting in one of the framework's waits.
Door startWait(const std::string& bin, const std::string& kind)
{
    return spawn([&](int fd) {
        unsetenv("PC_CLOCK_SCALE");
        unsetenv("PC_CLOCK_START");
        execl((bin + "/door_bench").c_str(), "door_bench", "wait", kind.c_str(), std::to_string(fd).c_str(),
              (char*)nullptr);
    });
}

void stop(Door& d)
{
    if (d.pid > 0) {
        kill(d.pid, SIGKILL);
        waitpid(d.pid, nullptr, 0);
    }
    close(d.line.fd);
    d.pid = -1;
}

const std::string FIELD(42, '\b'); // the end of the selection prompt

// Up to the selection prompt of the first menu.
void toMenu(Door& d)
{
    d.line.await("Press any key");
    d.line.send(" ");
    d.line.await(FIELD);
}

void print(const char* name, const Share& s)
{
    std::printf("%s_core %.4f %%\n", name, s.corePercent);
    std::printf("%s_wakes %.2f /s\n", name, s.wakesPerSecond);
}

// Milliseconds from sending `key` until `echo` is back.
double echoMs(Line& line, const std::string& key, const std::string& echo)
{
    size_t from = line.got.size();
    double t0 = nowSec();
    line.send(key);
    while (line.got.find(echo, from) == std::string::npos)
        if (!line.pump(5000) || nowSec() - t0 > 5)
            fail("no echo of a key");
    return (nowSec() - t0) * 1000;
}

int idle(const std::string& bin, const std::string& tree, double seconds)
{
    Door d = startDoor(bin, tree);
    toMenu(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    print("menu", watch({d.pid}, seconds));
    // The menu waited `seconds` in silence; the first key goes to TDGets.
    std::printf("first_key_echo %.3f ms\n", echoMs(d.line, "A", "A"));
    print("gets", watch({d.pid}, seconds));
    d.line.send("\b?\r");
    d.line.await("Describe which file?");
    print("description", watch({d.pid}, seconds));
    d.line.send("?");
    d.line.await(FIELD, 2);
    d.line.send("A\r");
    d.line.await("Please select a protocol: ");
    print("protocol", watch({d.pid}, seconds));
    stop(d);

    Door chat = startWait(bin, "chat");
    chat.line.await("Chat Mode");
    print("chat", watch({chat.pid}, seconds));
    stop(chat);
    Door prompt = startWait(bin, "prompt");
    prompt.line.await("<N>onstop or <ENTER> for more? ");
    print("prompt", watch({prompt.pid}, seconds));
    stop(prompt);
    return 0;
}

int nodes(const std::string& bin, double seconds, const std::vector<std::string>& trees)
{
    std::vector<Door> doors;
    for (const std::string& t : trees)
        doors.push_back(startDoor(bin, t));
    std::vector<pid_t> pids;
    for (Door& d : doors) {
        toMenu(d);
        pids.push_back(d.pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Share s = watch(pids, seconds);
    std::printf("nodes_count %zu doors\n", doors.size());
    print("nodes", s);
    for (Door& d : doors)
        stop(d);
    return 0;
}

// The baseline: reads a key, writes what the door would echo for it.
pid_t echoServer(int fd, int peer)
{
    pid_t pid = fork();
    if (pid == 0) {
        close(peer);
        char c;
        while (read(fd, &c, 1) == 1) {
            const char* echo = c == '\b' ? "\b \b" : "A";
            if (write(fd, echo, std::strlen(echo)) < 0)
                break;
        }
        _exit(0);
    }
    return pid;
}

double median(std::vector<double> v, double at = 0.5)
{
    std::sort(v.begin(), v.end());
    return v[size_t(double(v.size()) * at)];
}

// `keys` keys, alternately a letter and a backspace, each after a pause
// long enough for both sides to go back to sleep; the door and the C server
// take turns (first one, then the other), so that both see the same machine.
int echo(const std::string& bin, const std::string& tree, int keys)
{
    int fds[2];
    tcpPair(fds, true);
    pid_t server = echoServer(fds[0], fds[1]);
    close(fds[0]);
    Line plain{fds[1], ""};
    Door d = startDoor(bin, tree);
    toMenu(d);

    std::mt19937 rng(1);
    std::vector<double> door, base;
    for (int i = 0; i < keys; i++) {
        const char* key = i % 2 ? "\b" : "A";
        const char* echo = i % 2 ? "\b \b" : "A";
        for (int turn = 0; turn < 2; turn++) {
            std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 4000));
            if ((turn == 0) == (i % 4 < 2))
                door.push_back(echoMs(d.line, key, echo));
            else
                base.push_back(echoMs(plain, key, echo));
        }
    }
    stop(d);
    close(fds[1]);
    waitpid(server, nullptr, 0);
    std::printf("echo_door_median %.1f us\n", median(door) * 1000);
    std::printf("echo_door_p90 %.1f us\n", median(door, 0.9) * 1000);
    std::printf("echo_c_median %.1f us\n", median(base) * 1000);
    std::printf("echo_c_p90 %.1f us\n", median(base, 0.9) * 1000);
    std::printf("echo_ratio %.3f x\n", median(door) / median(base));
    return 0;
}

// Callgrind, dumping its counts each time the door starts an idle wait: a
// part per stretch of work between two waits, files DIR/cg.N.
std::vector<std::string> callgrind(const std::string& dir)
{
    return {"valgrind", "-q", "--tool=callgrind", "--dump-before=pc::idleWaitUs*",
            "--callgrind-out-file=" + dir + "/cg"};
}

// The instructions in one callgrind file.
double instructions(const std::string& path)
{
    std::ifstream f(path);
    std::string line;
    double n = 0;
    while (std::getline(f, line))
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            n = std::atof(line.c_str() + line.find(':') + 1);
    return n;
}

// How many parts the door has dumped so far (DIR/cg.1 .. cg.N).
int parts(const std::string& dir)
{
    int n = 0;
    while (access((dir + "/cg." + std::to_string(n + 1)).c_str(), F_OK) == 0)
        n++;
    return n;
}

// Waits until the door has dumped more than `n` parts; the new count.
int awaitPart(const std::string& dir, int n, double seconds = 30)
{
    double end = nowSec() + seconds;
    while (parts(dir) <= n) {
        if (nowSec() > end)
            fail("no idle wait from the door under callgrind");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return parts(dir);
}

double partsSum(const std::string& dir, int from, int to)
{
    double n = 0;
    for (int i = from; i <= to; i++)
        n += instructions(dir + "/cg." + std::to_string(i));
    return n;
}

// The C door on a fresh line, optionally under callgrind (its whole run in DIR/cg).
Door startCDoor(const std::string& bin, const std::string& file, const std::string& dir = "")
{
    return spawn([&](int fd) {
        std::string prog = bin + "/c_door", fdText = std::to_string(fd);
        if (dir.empty())
            execl(prog.c_str(), "c_door", fdText.c_str(), file.c_str(), (char*)nullptr);
        else
            execlp("valgrind", "valgrind", "-q", "--tool=callgrind",
                   ("--callgrind-out-file=" + dir + "/cg").c_str(), prog.c_str(), fdText.c_str(),
                   file.c_str(), (char*)nullptr);
    });
}

// Ends a C door by hanging up; its callgrind total when it ran under it.
double endCDoor(Door& d, const std::string& dir = "")
{
    close(d.line.fd);
    waitpid(d.pid, nullptr, 0);
    d.pid = -1;
    return dir.empty() ? 0 : instructions(dir + "/cg");
}

std::string tempDir()
{
    char t[] = "/tmp/node_bench_XXXXXX";
    if (!mkdtemp(t))
        fail("mkdtemp");
    return t;
}

// The callgrind files in `dir` (cg, cg.N) removed; with BENCH_KEEP naming
// a folder, moved there instead (the Kth set as K.cg.N), to be read with
// callgrind_annotate.
void discardCallgrind(const std::string& dir)
{
    static int set = 0;
    const char* keep = std::getenv("BENCH_KEEP");
    set++;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (std::strncmp(e->d_name, "cg", 2) != 0)
            continue;
        std::string from = dir + "/" + e->d_name;
        std::string to = keep && *keep ? std::string(keep) + "/" + std::to_string(set) + "." + e->d_name : "";
        if (to.empty() || std::rename(from.c_str(), to.c_str()) != 0)
            unlink(from.c_str());
    }
    if (d)
        closedir(d);
}

void removeDir(const std::string& dir)
{
    discardCallgrind(dir);
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0)
        fail("rm " + dir);
}

const std::string PROMPT = "Press any key";

// How often the parts DIR/cg.FROM to cg.TO call the function whose name
// starts with `name`, from the call lines of callgrind's files (a function
// is named once, then given by its number).
double callsTo(const std::string& dir, int from, int to, const std::string& name)
{
    double n = 0;
    for (int i = from; i <= to; i++) {
        std::ifstream f(dir + "/cg." + std::to_string(i));
        std::string line;
        std::vector<std::string> names;
        bool counting = false;
        while (std::getline(f, line)) {
            bool called = line.rfind("cfn=(", 0) == 0;
            if (called || line.rfind("fn=(", 0) == 0) {
                size_t open = line.find('('), close = line.find(')');
                size_t id = std::strtoul(line.c_str() + open + 1, nullptr, 10);
                if (names.size() <= id)
                    names.resize(id + 1);
                if (close + 2 < line.size())
                    names[id] = line.substr(close + 2);
                counting = called && names[id].rfind(name, 0) == 0;
            } else if (counting && line.rfind("calls=", 0) == 0) {
                n += std::atof(line.c_str() + 6);
                counting = false;
            }
        }
    }
    return n;
}

// The door's start in TREE under callgrind, up to its first idle wait at
// the intro screen's prompt: its instructions, and the directory listings
// it made to find a name without regard to case.
struct Start {
    double instr, listings;
};
Start startInstructions(const std::string& bin, const std::string& tree, const std::string& dir)
{
    Door d = startDoor(bin, tree, callgrind(dir));
    d.line.await(PROMPT, 1, 120);
    int n = awaitPart(dir, 0, 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the part written whole
    Start s{partsSum(dir, 1, n), callsTo(dir, 1, n, "(anonymous namespace)::listedEntry(")};
    stop(d);
    // The download list a killed door leaves: each run starts as a caller's
    // first door on the node does.
    unlink((tree + "/TRIBBS/QUARV/QUARV1.TMP").c_str());
    discardCallgrind(dir);
    return s;
}

// Start-up with the door's folder as laid out, and with FILES other files
// in it as nodes sharing the folder leave them (download lists) beside
// others'.
int folder(const std::string& bin, const std::string& tree, int files)
{
    std::string dir = tempDir(), door = tree + "/TRIBBS/QUARV/";
    Start none = startInstructions(bin, tree, dir);
    std::vector<std::string> made;
    for (int i = 0; i < files; i++) {
        std::string name =
            door + (i % 2 ? "QUARV" + std::to_string(i + 2) + ".TMP" : "file" + std::to_string(i) + ".dat");
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            fail("create " + name);
        close(fd);
        made.push_back(name);
    }
    Start many = startInstructions(bin, tree, dir);
    for (const std::string& m : made)
        unlink(m.c_str());
    removeDir(dir);
    std::printf("folder_none_instr %.0f instr\n", none.instr);
    std::printf("folder_many_instr %.0f instr\n", many.instr);
    std::printf("folder_ratio %.3f x\n", many.instr / none.instr);
    std::printf("folder_none_listings %.0f listings\n", none.listings);
    std::printf("folder_many_listings %.0f listings\n", many.listings);
    return 0;
}

// Start-up with a QUARV.LST of the 27 lines a menu may show (26 and one
// past it) and with one of LINES lines; each line names a file there is.
int list(const std::string& bin, const std::string& tree, int lines)
{
    std::string dir = tempDir(), path = tree + "/TRIBBS/QUARV/QUARV.LST", saved = dir + "/QUARV.LST";
    if (std::rename(path.c_str(), saved.c_str()) != 0)
        fail("no QUARV.LST in " + tree);
    auto write = [&](int n) {
        std::ofstream f(path, std::ios::binary);
        for (int i = 0; i < n; i++)
            f << "FILE" << i << " C:\\TRIBBS\\FILES\\README.TXT Line " << i << " of the file list\r\n";
    };
    write(27);
    Start few = startInstructions(bin, tree, dir);
    write(lines);
    Start many = startInstructions(bin, tree, dir);
    std::rename(saved.c_str(), path.c_str());
    removeDir(dir);
    std::printf("list_27_instr %.0f instr\n", few.instr);
    std::printf("list_many_instr %.0f instr\n", many.instr);
    std::printf("list_ratio %.3f x\n", many.instr / few.instr);
    return 0;
}

int startup(const std::string& bin, const std::string& tree)
{
    std::string intro = tree + "/TRIBBS/QUARV/quarv.ans";
    // Wall time, the median of a few runs each, taking turns.
    std::vector<double> doorFirst, doorPrompt, cFirst, cPrompt;
    for (int i = 0; i < 9; i++) {
        double t0 = nowSec();
        Door d = startDoor(bin, tree);
        while (d.line.got.empty())
            if (!d.line.pump(5000))
                fail("the door sent nothing");
        doorFirst.push_back((nowSec() - t0) * 1000);
        d.line.await(PROMPT);
        doorPrompt.push_back((nowSec() - t0) * 1000);
        stop(d);
        t0 = nowSec();
        Door c = startCDoor(bin, intro);
        while (c.line.got.empty())
            if (!c.line.pump(5000))
                fail("the C door sent nothing");
        cFirst.push_back((nowSec() - t0) * 1000);
        c.line.await(PROMPT);
        cPrompt.push_back((nowSec() - t0) * 1000);
        endCDoor(c);
    }
    std::printf("startup_door_first_byte %.2f ms\n", median(doorFirst));
    std::printf("startup_door_prompt %.2f ms\n", median(doorPrompt));
    std::printf("startup_c_first_byte %.2f ms\n", median(cFirst));
    std::printf("startup_c_prompt %.2f ms\n", median(cPrompt));
    std::printf("startup_ratio %.2f x\n", median(doorPrompt) / median(cPrompt));

    // Instructions: the door's parts up to its first idle wait at the
    // prompt; the C door's whole run (it shows the screen and ends).
    std::string dir = tempDir();
    double door = startInstructions(bin, tree, dir).instr;
    Door c = startCDoor(bin, intro, dir);
    c.line.await("Press any key");
    double cInstr = endCDoor(c, dir);
    removeDir(dir);
    std::printf("startup_door_instr %.0f instr\n", door);
    std::printf("startup_c_instr %.0f instr\n", cInstr);
    return 0;
}

// Key `i` of a run, alternately a letter and a backspace, until its echo is back.
void echoKey(Line& line, int i)
{
    size_t from = line.got.size();
    line.send(i % 2 ? "\b" : "A");
    std::string echo = i % 2 ? "\b \b" : "A";
    while (line.got.find(echo, from) == std::string::npos)
        if (!line.pump(20000))
            fail("no echo of a key");
}

int keys(const std::string& bin, const std::string& tree, int count)
{
    std::string dir = tempDir();
    Door d = startDoor(bin, tree, callgrind(dir));
    d.line.await("Press any key", 1, 120);
    d.line.send(" ");
    d.line.await(FIELD, 1, 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Each key from the idle wait, as a caller's keys come: the part the key
    // wakes ends at the next wait.
    int before = parts(dir), after = before;
    for (int i = 0; i < count; i++) {
        echoKey(d.line, i);
        after = awaitPart(dir, after);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last part written whole
    after = parts(dir);
    double door = partsSum(dir, before + 1, after);
    int wakes = after - before;
    // The same keys back to back, in one write, as a caller's pasted text
    // or a fast typist's come: the parts until every echo is back.
    std::string burst, echoes;
    for (int i = 0; i < count; i++) {
        burst += i % 2 ? "\b" : "A";
        echoes += i % 2 ? "\b \b" : "A";
    }
    size_t from = d.line.got.size();
    d.line.send(burst);
    while (d.line.got.size() < from + echoes.size())
        if (!d.line.pump(20000))
            fail("no echo of the keys sent back to back");
    if (d.line.got.compare(from, echoes.size(), echoes) != 0)
        fail("the keys sent back to back were echoed otherwise");
    int last = awaitPart(dir, after);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    last = parts(dir);
    double together = partsSum(dir, after + 1, last);
    stop(d);

    // The C door: the same keys, and none, for the difference.
    double c[2];
    for (int k = 0; k < 2; k++) {
        Door cd = startCDoor(bin, tree + "/TRIBBS/QUARV/quarv.ans", dir);
        cd.line.await("Press any key", 1, 60);
        for (int i = 0; k && i < count; i++)
            echoKey(cd.line, i);
        c[k] = endCDoor(cd, dir);
    }
    removeDir(dir);
    std::printf("keys_door_instr %.0f instr\n", door / count);
    std::printf("keys_door_wakes %.2f /key\n", double(wakes) / count);
    std::printf("keys_burst_instr %.0f instr\n", together / count);
    std::printf("keys_c_instr %.0f instr\n", (c[1] - c[0]) / count);
    return 0;
}

// Proportional and resident set of a process, in KiB.
void memoryOf(pid_t pid, double& pss, double& rss)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double v;
    std::string unit;
    pss = rss = 0;
    f.ignore(1 << 20, '\n'); // the mapping's header
    while (f >> key >> v >> unit) {
        if (key == "Pss:")
            pss = v;
        else if (key == "Rss:")
            rss = v;
        f.ignore(1 << 20, '\n');
    }
}

// The PSS and RSS of the doors together, in KiB.
void memoryOf(const std::vector<Door>& doors, double& pss, double& rss)
{
    pss = rss = 0;
    for (const Door& d : doors) {
        double p, r;
        memoryOf(d.pid, p, r);
        pss += p;
        rss += r;
    }
}

int memory(const std::string& bin, const std::vector<std::string>& trees)
{
    std::vector<Door> doors;
    for (const std::string& t : trees)
        doors.push_back(startDoor(bin, t));
    for (Door& d : doors)
        toMenu(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double pss, rss;
    memoryOf(doors, pss, rss);
    std::vector<Door> cdoors;
    for (const std::string& t : trees)
        cdoors.push_back(startCDoor(bin, t + "/TRIBBS/QUARV/quarv.ans"));
    for (Door& c : cdoors)
        c.line.await("Press any key");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpss, crss;
    memoryOf(cdoors, cpss, crss);
    double n = double(doors.size());
    std::printf("memory_doors %zu doors\n", doors.size());
    std::printf("memory_door_pss %.3f MiB\n", pss / n / 1024);
    std::printf("memory_door_rss %.2f MB\n", rss / n * 1024 / 1e6);
    std::printf("memory_c_pss %.3f MiB\n", cpss / n / 1024);
    std::printf("memory_c_rss %.2f MB\n", crss / n * 1024 / 1e6);
    for (Door& d : doors)
        stop(d);
    for (Door& c : cdoors)
        endCDoor(c);
    return 0;
}

// The port a process listens on, from its sockets' inodes in
// /proc/PID/fd and the kernel's table of TCP sockets; 0 while it has none.
int listeningPort(pid_t pid)
{
    std::vector<unsigned long> inodes;
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (int fd = 0; fd < 1024; fd++) {
        char link[64];
        ssize_t n = readlink((fdDir + "/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = 0;
        unsigned long inode;
        if (std::sscanf(link, "socket:[%lu]", &inode) == 1)
            inodes.push_back(inode);
    }
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line); // the header
    while (std::getline(tcp, line)) {
        unsigned port, state;
        unsigned long inode;
        char local[64];
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line.c_str(), "%*d: %63s %*s %x %*s %*s %*s %*d %*d %lu", local, &state, &inode) != 3)
            continue;
        const char* colon = std::strchr(local, ':');
        if (state == 0x0A && colon && std::sscanf(colon + 1, "%x", &port) == 1 &&
            std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
            return int(port);
    }
    return 0;
}

// How the door gets its caller for the intro screen figures.
enum class ShownLine { Fd, Listen, Telnet };
const char* shownName(ShownLine l)
{
    return l == ShownLine::Fd ? "fd" : l == ShownLine::Listen ? "listen" : "telnet";
}

// The door run under callgrind in TREE as hosts start it (DOOR.SYS at
// 38400, a socket handed over or a port it listens on), its console on a pty
// or off, until its intro screen's prompt; the caller answers the paging
// prompt with N (nonstop) and hangs up at the prompt. Its instructions, the
// whole process.
double showIntro(const std::string& bin, const std::string& tree, ShownLine line, bool console,
                 const std::string& out)
{
    int fds[2] = {-1, -1};
    if (line != ShownLine::Listen)
        tcpPair(fds, true);
    std::string com = line == ShownLine::Listen ? "tcp-listen:127.0.0.1:0" : "fd:100";
    if (line == ShownLine::Telnet)
        com += ",telnet";
    auto exec = [&] {
        if (fds[0] >= 0)
            dup2(fds[0], 100); // without close-on-exec
        std::string door = tree + "/TRIBBS/QUARV";
        if (chdir(door.c_str()) != 0)
            _exit(126);
        setenv("PC_DRIVE_C", tree.c_str(), 1);
        setenv("PC_COM1", com.c_str(), 1);
        setenv("PC_CONSOLE", console ? "tty" : "none", 1);
        setenv("TERM", "xterm", 1);
        unsetenv("PC_CLOCK_SCALE");
        unsetenv("PC_CLOCK_START");
        setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
        if (!console) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::string quarv = bin + "/quarv", file = "--callgrind-out-file=" + out;
        execlp("valgrind", "valgrind", "-q", "--tool=callgrind", file.c_str(), quarv.c_str(), "DOOR.CFG",
               (char*)nullptr);
        _exit(127);
    };
    int master = -1;
    pid_t pid;
    if (console) {
        winsize ws{25, 80, 0, 0};
        pid = forkpty(&master, nullptr, nullptr, &ws);
    } else {
        pid = fork();
    }
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        exec();
    if (fds[0] >= 0)
        close(fds[0]);
    Line caller{fds[1], ""};
    double end = nowSec() + 300;
    size_t scanned = 0;
    bool prompt = false;
    char buf[65536];
    while (!prompt) {
        if (nowSec() > end)
            fail(std::string("no intro prompt from the door on the ") + shownName(line) + " line");
        if (caller.fd < 0) {
            int port = listeningPort(pid);
            if (port == 0) {
                // the console draws the wait meanwhile
                pollfd p{master, POLLIN, 0};
                if (master >= 0 && poll(&p, 1, 20) > 0 && read(master, buf, sizeof buf) <= 0)
                    fail("the door ended before it listened");
                if (master < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(port));
            if (s < 0 || connect(s, (sockaddr*)&a, sizeof a) != 0)
                fail("connect to the door's port");
            caller.fd = s;
        }
        pollfd p[2] = {{caller.fd, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(p, master >= 0 ? 2 : 1, 1000) <= 0)
            continue;
        if (p[1].revents && master >= 0 && read(master, buf, sizeof buf) <= 0)
            fail("the door's console ended");
        if (p[0].revents) {
            if (!caller.pump(0))
                fail("the door hung up before its prompt");
            for (size_t at = caller.got.find("for more? ", scanned); at != std::string::npos;
                 at = caller.got.find("for more? ", at + 1))
                caller.send("N");
            prompt = caller.got.find(PROMPT, scanned) != std::string::npos;
            scanned = caller.got.size() > 16 ? caller.got.size() - 16 : 0;
        }
    }
    close(caller.fd);
    if (master >= 0) // the console until the door has ended
        while (read(master, buf, sizeof buf) > 0) {
        }
    waitpid(pid, nullptr, 0);
    if (master >= 0)
        close(master);
    double n = instructions(out);
    unlink(out.c_str());
    return n;
}

// `only`: when not empty, the combinations to run, each named by its
// parts (a screen kind, a line, "console" or "headless").
int shown(const std::string& bin, const std::string& tree, const std::string& work, size_t bytes,
          const std::vector<std::string>& only)
{
    auto wanted = [&](const std::string& what) {
        return only.empty() || std::find(only.begin(), only.end(), what) != only.end();
    };
    auto has = [&](std::initializer_list<std::string> names) {
        for (const std::string& n : names)
            if (std::find(only.begin(), only.end(), n) != only.end())
                return true;
        return false;
    };
    const size_t small = 256;
    const char* kinds[] = {"text", "ansi", "long", "cp437"};
    std::string intro = tree + "/TRIBBS/QUARV/quarv.ans", saved = work + "/quarv.ans.saved";
    if (std::rename(intro.c_str(), saved.c_str()) != 0)
        fail("no intro screen in " + tree);
    auto screen = [&](const char* kind, size_t n, const std::string& to) {
        std::string cmd =
            "'" + bin + "/door_bench' screen '" + to + "' " + std::to_string(n) + " " + kind + " intro";
        if (std::system(cmd.c_str()) != 0)
            fail("door_bench screen " + std::string(kind));
    };
    double worst = 0;
    std::string worstName;
    for (const char* kind : kinds)
        for (ShownLine line : {ShownLine::Fd, ShownLine::Listen, ShownLine::Telnet})
            for (bool console : {false, true}) {
                // a part not named at all leaves every choice of it
                if ((has({"text", "ansi", "long", "cp437"}) && !wanted(kind)) ||
                    (has({"fd", "listen", "telnet"}) && !wanted(shownName(line))) ||
                    (has({"console", "headless"}) && !wanted(console ? "console" : "headless")))
                    continue;
                double n[2];
                for (int big = 0; big < 2; big++) {
                    screen(kind, big ? bytes : small, intro);
                    n[big] = showIntro(bin, tree, line, console, work + "/cg.shown");
                }
                double per = (n[1] - n[0]) / double(bytes - small);
                std::string name = std::string(kind) + "_" + shownName(line) + (console ? "_console" : "");
                std::printf("shown_%s %.1f instr\n", name.c_str(), per);
                if (per > worst) {
                    worst = per;
                    worstName = name;
                }
            }
    std::printf("shown_worst %.1f instr\n", worst);
    std::printf("shown_worst_is %s -\n", worstName.c_str());
    std::rename(saved.c_str(), intro.c_str());

    // The C door writing the same bytes to its socket.
    double c[2];
    for (int big = 0; big < 2; big++) {
        std::string file = work + "/c.ans";
        screen("ansi", big ? bytes : small, file);
        Door d = startCDoor(bin, file, work);
        d.line.await(PROMPT, 1, 120);
        c[big] = endCDoor(d, work);
    }
    std::printf("shown_c %.3f instr\n", (c[1] - c[0]) / double(bytes - small));
    return 0;
}

int baseline(double seconds)
{
    pid_t loop = fork();
    if (loop == 0) {
        for (;;)
            poll(nullptr, 0, 10);
    }
    int fds[2];
    tcpPair(fds, true);
    pid_t reader = fork();
    if (reader == 0) {
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    print("loop10ms", watch({loop}, seconds));
    print("blocking", watch({reader}, seconds));
    kill(loop, SIGKILL);
    kill(reader, SIGKILL);
    waitpid(loop, nullptr, 0);
    waitpid(reader, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "idle" && argc == 5)
        return idle(argv[2], argv[3], std::atof(argv[4]));
    if (mode == "nodes" && argc >= 5)
        return nodes(argv[2], std::atof(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "echo" && argc == 5)
        return echo(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "baseline" && argc == 3)
        return baseline(std::atof(argv[2]));
    if (mode == "startup" && argc == 4)
        return startup(argv[2], argv[3]);
    if (mode == "keys" && argc == 5)
        return keys(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "memory" && argc >= 4)
        return memory(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "folder" && argc == 5)
        return folder(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "list" && argc == 5)
        return list(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "shown" && argc >= 6)
        return shown(argv[2], argv[3], argv[4], std::strtoul(argv[5], nullptr, 10),
                     std::vector<std::string>(argv + 6, argv + argc));
    std::fprintf(stderr,
                 "usage: node_bench idle BIN TREE SECONDS | nodes BIN SECONDS TREE... | echo BIN TREE KEYS"
                 " | baseline SECONDS | startup BIN TREE | keys BIN TREE KEYS | memory BIN TREE..."
                 " | folder BIN TREE FILES | list BIN TREE LINES | shown BIN TREE WORK BYTES [PART...]\n");
    return 2;
}
