// A TriBBS host tree in a temporary directory (drive C:) with the Quarv!
// door installed, and the real quarv binary run in it: the caller on a
// loopback TCP line handed over as PC_COM1=fd:N (or on a line the door
// connects, or a pty as its standard input and output, with a BBS host's
// bridge in between where asked), the protocol drivers along PATH, lrzsz's
// rz on the caller's side for downloads.
//
// Layout (DOS names): C:\TRIBBS is the main directory (SYSDAT1.DAT, MWORK,
// FILES). Node 1's home directory is C:\TRIBBS\ (NWORK with DOORS.TMP, the
// caller log and extprot.mnu; DISPLAY) and the door starts in C:\TRIBBS\QUARV
// (quarv.cfg, QUARV.LST, DOOR.CFG, the drop file, SYSDAT2.DAT, NODE.DAT).
// Node n > 1 has C:\TRIBBS\NODEn\ as its home and C:\TRIBBS\NODEn\QUARV.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

#include "bbsdata/records.h"
#include "tests/support/caller.h"
#include "tests/support/tempdir.h"

namespace testsupport
{

// Real seconds since `t`.
double secondsSince(std::chrono::steady_clock::time_point t);

// The ten lines of quarv.cfg.
struct QuarvCfg {
    std::string homedir = "C:\\TRIBBS\\";
    std::string cts = "Y";
    char protocol = 'Z';
    int maxdl = 0;
    char logoff = 'Y', keeptime = 'Y';
    std::string text() const;
};

// What the host's drop file says of the caller. DOOR.SYS, or TRIBBS.SYS
// when the line is error-correcting (DOOR.SYS cannot say so).
struct DropFile {
    int port = 1;
    long rate = 38400;
    bool ansi = true;
    int minutes = 999;
    bool errorCorrecting = false;
    std::string name = "Jane Doe";
};

class BbsTree
{
  public:
    // Node 1 with the defaults: quarv.cfg as QuarvCfg{}, a DOOR.SYS as
    // DropFile{}, three files (ALPHA.BIN, BETA.BIN, GAMMA.TXT) listed as
    // A to C, DownloadsToday 5 and TimeInDOORSYS 60.
    BbsTree();
    TempDir root;

    void addNode(int node); // the same set-up for another node
    // Host paths.
    std::string host(const std::string& relative) const { return root / relative; }
    std::string doorDir(int node = 1) const;
    std::string homeDir(int node = 1) const; // the host folder of homedir
    std::string homeDos(int node = 1) const; // homedir, e.g. C:\TRIBBS\ (closing backslash)

    void writeCfg(const QuarvCfg& cfg, int node = 1) const;
    void writeCfgText(const std::string& text, int node = 1) const;
    void writeList(const std::string& text, int node = 1) const; // QUARV.LST as written
    void writeDrop(const DropFile& drop, int node = 1) const;
    void writeExtprot(const std::string& text, int node = 1) const;
    // quarv.cfg with U for the protocol, so the caller picks from extprot.mnu (`text`).
    void offerMenuProtocols(const std::string& text, int node = 1) const;
    void setDownloadsToday(int16_t n) const;

    // Bytes of the files the default list offers.
    std::string alpha, beta, gamma;

    int16_t downloadsToday() const;
    DOORSTMPDATA doorsTmp(int node = 1) const;
    std::string doorsTmpBytes(int node = 1) const;
    std::string callersLog(int node = 1) const;               // as on disk (CR LF)
    bool logHas(const std::string& text, int node = 1) const; // anywhere in it
    std::vector<std::string> logLines(int node = 1) const;    // without line ends
    std::string message(int node = 1) const;                  // display\1.bbs as on disk
};

// How the door gets its caller's line, as BBS hosts hand it over.
enum class Handover {
    Fd,        // an inherited socket: PC_COM1=fd:N
    Inherited, // an inherited socket that nothing in the environment names
    Tcp,       // the door connects to the test: PC_COM1=tcp:127.0.0.1:PORT
    StdioPty,  // a pty as standard input and output and controlling terminal: PC_COM1=stdio
    // Two pipes as standard input and output, a host relaying them to the
    // caller; it hangs up by closing them.
    StdioPipes,
};

struct DoorOptions {
    int node = 1;
    std::vector<std::string> args = {"DOOR.CFG"};
    double clockScale = 20;  // PC_CLOCK_SCALE
    std::string clockStart;  // PC_CLOCK_START; empty: the real time
    bool line = true;        // a caller on COM1; false: no line (PC_COM1 unset)
    std::string lineOptions; // after PC_COM1=fd:N, e.g. ",telnet"
    bool answerAnsi = true;
    std::string extraPath; // a folder searched before the build's bin/
    std::string input;     // the door's standard input (a local logon's name)
    // Standard input stays open after `input` as long as the door runs (a
    // terminal nobody types on); otherwise it ends there.
    bool inputOpen = false;
    std::string startDir; // the host folder it starts in; empty: the node's door folder
    // A command the door runs under, its arguments before the door's own
    // (a shell that mounts, a change of user).
    std::vector<std::string> wrapper;
    // Bytes a file may grow to (ulimit -f); 0: no limit.
    long fileSizeLimit = 0;
    Handover handover = Handover::Fd;
    // Fd, Inherited: socket buffers of the line at both ends, in bytes; 0: the system's.
    int lineBuffer = 0;

    // Called once the line exists, before the door starts, with the
    // descriptor the door inherits (Fd, Inherited: the socket; StdioPty: its
    // standard input) and the port it must call (Tcp; else 0): the test
    // writes drop files and returns the arguments (replacing `args`).
    std::function<std::vector<std::string>(int fd, int port)> command;
    // The door's whole environment, as a host that names it gives it; only
    // PC_CLOCK_SCALE (and PC_CLOCK_START) are added. Unset: the test's own
    // with PC_CONSOLE=none, PC_DRIVE_C, PATH and PC_COM1 for the line.
    std::optional<std::vector<std::string>> environment;
    // A host between the door's line (Tcp, StdioPty) and the caller, who is
    // then on a loopback socket: it hangs up with this signal (0: no host in
    // between), and turns every LF the door sends into CR LF with hostAddsCr.
    int hangUpSignal = 0;
    bool hostAddsCr = false;
    // The host drops every LF and NUL the caller sends (Envy).
    bool hostDropsLfNul = false;
    // The door leads a process group of its own (as a host may start it).
    bool ownGroup = false;
    // The caller's end speaks telnet (the handle is the caller's own telnet
    // connection): what it receives is decoded, 0xFF doubled in what it sends.
    bool callerTelnet = false;
    // The door's session has a pty of its own as controlling terminal (the
    // terminal the host runs in), none of its standard streams: see
    // DoorRun::sysopTerminal.
    bool sysopTerminal = false;
    // That pty is its standard input and output too (a host that starts its
    // doors on a pty of its own, or in the terminal it runs in), where the
    // caller's line is not.
    bool stdioOnSysopTerminal = false;
    // The program run in place of quarv (such as /bin/sh for a host that
    // runs its command line through the shell); `command` or `args` follow it.
    std::string program;
    // Descriptors of the test given to the door under other numbers
    // (test's, door's), and numbers the door gets closed.
    std::vector<std::pair<int, int>> handles;
    std::vector<int> closedHandles;
    // The door's standard input and output (with line = false): descriptors
    // of the test, -1 for the usual (a pipe, and the error file).
    int stdinFd = -1, stdoutFd = -1;
    // Its standard error is the caller's line too (StdioPty: the pty; Fd,
    // Inherited: the socket), as under a host that gives a door the pty
    // for all three: err() then has nothing.
    bool errOnLine = false;
};

// Node n of a tree in the one door folder of node 1, its drop file in its
// own node folder (DOOR.SYS naming node n) handed over with --drop, as the
// nodes of one host share a folder.
DoorOptions sharedFolderNode(const BbsTree& tree, int n);

// The door as a child process. The destructor kills it if it still runs.
class DoorRun
{
  public:
    DoorRun(const BbsTree& tree, const DoorOptions& options = {});
    ~DoorRun();
    DoorRun(const DoorRun&) = delete;
    DoorRun& operator=(const DoorRun&) = delete;

    Caller& caller() { return *caller_; }
    // Its exit status; -1 when it had to be killed after `ms` of real time.
    int wait(int ms = 60000);
    bool running();
    // What it wrote to standard error (DOS standard output when headless).
    std::string err() const;

    // The caller's line goes to rz (arguments as given, run in `dir`): the
    // Caller stops reading, `keys` are sent, rz runs on the socket until it
    // ends, then the Caller reads on. rz's exit status (-1 when killed).
    int receive(const std::vector<std::string>& rz, const std::string& dir, const std::string& keys = "",
                int ms = 60000);
    // The same in two halves, for transfers that run side by side.
    pid_t receiveStart(const std::vector<std::string>& rz, const std::string& dir,
                       const std::string& keys = "");
    int receiveEnd(pid_t rz, int ms = 60000);

    pid_t pid() const { return pid_; }
    // What the door wrote on its controlling terminal (sysopTerminal) so far.
    std::string sysopTerminal();

  private:
    const BbsTree& tree_;
    std::unique_ptr<Caller> caller_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string errFile_;
    // The host between the door's line and the caller.
    std::thread bridge_;
    std::atomic<bool> stop_{false};
    int sysopMaster_ = -1;
    int input_ = -1; // the write end of standard input, while it stays open
    std::string sysopSeen_;
    struct Host {
        int fromDoor, toDoor; // the door's line at the host (one descriptor, or two pipes)
        int caller;
        bool addCr, telnet, dropLfNul;
        int hangUpSignal;
    };
    void bridge(Host h);
};

// The shell command that runs the door as DoorRun would, but with COM1 on
// `com1` (a PC_COM1 value, empty for none) and the console left to the
// terminal; the exit status goes to the file `rcFile`. For tmux.
std::string doorCommand(const BbsTree& tree, const DoorOptions& options, const std::string& com1,
                        const std::string& rcFile);

// What the door sends at the end of its selection prompt: the field's
// backspaces, so a wait for it is a wait for the menu.
inline const std::string SELECTION_FIELD(42, '\b');
// A host file is there.
bool hostFileExists(const std::string& path);
// Lines as a DOS text file holds them: each ended with CR LF.
std::string crlf(const std::vector<std::string>& lines);

// A download held in its middle: rz on the caller's line through a relay
// that passes the first `budget` bytes the door sends and then nothing in
// either direction until release(). The Caller stops reading meanwhile and
// reads on after end().
class HeldReceive
{
  public:
    HeldReceive(Caller& caller, const std::vector<std::string>& rz, const std::string& dir,
                const std::string& keys, size_t budget);
    ~HeldReceive(); // kills rz if it still runs
    HeldReceive(const HeldReceive&) = delete;
    HeldReceive& operator=(const HeldReceive&) = delete;
    // Waits (real time) until the budget has passed: the transfer is under way.
    bool waitHeld(int ms = 10000);
    // Lets `more` bytes pass, then holds again (waitHeld waits for that).
    void pass(size_t more);
    void release();
    // rz's exit status (-1 when it had to be killed after ms).
    int end(int ms = 30000);
    pid_t rz() const { return rz_; }

  private:
    Caller& caller_;
    int line_ = -1, sock_ = -1;
    pid_t rz_ = -1;
    size_t budget_;
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, released_ = false, stop_ = false, done_ = false;
    std::thread relay_;
    void run();
};

// The processes (zombies left out) whose environment names this tree as
// drive C: the door and everything it started.
std::vector<pid_t> treeProcesses(const BbsTree& tree);
// The program name of a process ("" when it is gone).
std::string processName(pid_t pid);

bool haveLrzsz();
// Waits (real time) until `text` occurs `times` times in what the caller got.
bool waitCount(Caller& caller, const std::string& text, size_t times, int ms = 10000);
size_t occurrences(const std::string& in, const std::string& text);
// Machine-readable snapshot helpers.
std::string readHostFile(const std::string& path);
// A small executable shell script (for fake drivers and menu commands).
void writeScript(const std::string& path, const std::string& body);

} // namespace testsupport
