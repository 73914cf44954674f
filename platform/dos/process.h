// Child processes as DOS runs them: a program found along PATH, run and
// waited for (spawnlp with P_WAIT), and the command interpreter (system),
// which is /bin/sh here. COMMAND.COM as the program name is the sysop's own
// shell ($SHELL, else /bin/sh) on the console.
//
// What a child gets:
// - Standard input and output (every child but COMMAND.COM, below): the
//   caller's line, the first COM port whose connection stands (a local run
//   or no line: /dev/null). The UART stops reading and writing the line
//   meanwhile (what it had buffered for output goes first). The child gets
//   a socket the platform relays to the line: first what the
//   program had already received of the caller (the UART's FIFO after
//   childInputFirst's bytes), then every byte the caller sends during the
//   run. A telnet line's relay doubles 0xFF towards the caller and takes
//   telnet commands out of what the caller sends; any other line, a utf8
//   one too, is relayed as it is (transfer protocols are binary). When the
//   caller hangs up, the child's input ends.
// - Standard error: while the sysop's console is drawn, a pipe whose text
//   the console shows in a window (the child must not write over the screen;
//   PC_STDERR=console in its environment says so); else the platform's
//   standard error, or /dev/null when that is the caller's line.
// - The DOS current directory as its working directory, and the drive
//   mappings of the running machine as PC_DRIVE_A ... PC_DRIVE_Z, so a
//   companion program maps DOS paths as this program does. Arguments are
//   passed as they are: DOS paths stay DOS paths.
//
// COMMAND.COM (the drop to DOS): the console is handed back to the sysop's
// terminal and the shell gets that terminal as its standard input, output
// and error; the console is redrawn afterwards. Without a console the shell
// gets the process's own standard input and output, but only when neither
// is the caller's line; otherwise it is not run. "COMMAND.COM /C text" runs
// the text with the shell's -c. The shell is the sysop's: a hang-up signal
// while it runs does not end it but is told on the sysop's terminal at once,
// and the call returns when the sysop leaves the shell (the line has lost
// its carrier by then). After a hang-up no shell is started (-1).
//
// A transfer program (every child but COMMAND.COM) leads a session and
// process group of its own under a small keeper process, our child, and
// nothing it starts outlives it: when it ends, the keeper kills what is left
// of its group and session and every process the program left behind (the
// keeper is their subreaper: a daemon in a session of its own included).
// The keeper leads a group of its own, so that it does the same when this
// program ends in any way, also when our whole process group is killed
// (SIGKILL included: it reads the end of a pipe only we write). Should the
// keeper itself be killed, the program dies with it (its parent-death
// signal) and we kill its group and session and what it left to us. When
// the host hangs up (machine/hangup.h) while a child runs, the group gets SIGTERM,
// and SIGKILL after a second signal or a short grace; such a child never
// reports success. After a hang-up no child is started (-1).
//
// A transfer program that moves no byte towards the caller for two minutes,
// or that runs past childTimeLimit, is told to end as on a hang-up (the
// line stays) and never reports success; so is one whose caller is gone,
// two seconds after its input ended. After it, what the caller's side still
// sends is dropped until the line has been quiet for a second; past three
// seconds only a receiver's own traffic is, and the caller's first key ends
// it, so that a receiver's late requests are not read as keys. These times
// are machine time. What the program did with the line, as the relay saw the
// transfer protocol go by, is lastTransfer() (transfer.h).
//
// While the call waits, nothing else of the machine runs: no interrupt
// handler, no device (only the relay moves the caller's bytes, and the
// console shows the child's standard error). The wait is one poll() on the
// child's end, the hang-up signals and those descriptors. The call returns
// the child's exit status (128 + the signal number for a child that was
// killed), or -1 when it cannot be run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/transfer.h"

// The program waits for the child; the only mode there is.
constexpr int P_WAIT = 0;

// spawnlp(P_WAIT, ...): `prog` along PATH (or as written when it holds a
// '/'), then the argument list, arg0 first (by custom the program's name),
// ended by a null pointer.
int dos_spawnlp(const char* prog, const char* arg0, ...) __attribute__((sentinel));
// The same with the arguments in a null-terminated array.
int dos_spawnvp(const char* prog, const char* const* argv);

// Runs `command` through /bin/sh -c. The shell's exit status (127 when the
// command is not found), -1 when /bin/sh cannot be run. A null command asks
// whether there is a command interpreter (nonzero: yes).
int dos_system(const char* command);

// Writes `arg` into `out` quoted for /bin/sh, so that it stays exactly one
// argument whatever it holds (blanks, quotes, $, ;, backslashes). False,
// with `out` empty, when the quoted form does not fit `size` bytes.
bool dos_shell_quote(const char* arg, char* out, size_t size);
template <size_t N> bool dos_shell_quote(const char* arg, char (&out)[N])
{
    return dos_shell_quote(arg, out, N);
}

namespace pc
{
// The COM port (1 to 4) a child would get as its line now; 0 for none.
int childLinePort();
// True while a child started by the calls above runs.
bool childRunning();
// The descriptor is the caller's line, or will be once the settings' line is
// joined to its port (a host's pty as standard error beside `stdio`): no
// place for what is meant for the sysop.
bool isCallerFd(int fd);
// Forgets any state of the last run (for tests).
void processReset();
// Bytes the next transfer program gets before anything from the line: what
// the program had received of the caller and not read (its serial ring).
void childInputFirst(const unsigned char* data, size_t len);
// Transfer programs started from now on are ended after this many seconds
// of machine time (the caller's time left); negative: no limit.
void childTimeLimit(long seconds);

class ChildWatch;
class ProtocolObserver;
struct RelayStart {
    std::string first; // for the child before anything from the line
    long seconds = -1; // its time limit; negative: none
};
// What the relay saw: the protocol as it went by, and the first of the
// ends it noticed itself (a lost line, a hang-up signal, a limit, the
// receiver's cancel), if any.
struct RelaySeen {
    ProtocolObserver* observer = nullptr; // fed both ways (not owned)
    bool ended = false;
    TransferEnd end = TransferEnd::Completed;
    int64_t childEndedUs = 0; // monotonic: when the child ended (before the drain)
    // Monotonic, per file of the observer: when it was offered, and when
    // the receiver had it or declined it (0: not yet).
    std::vector<int64_t> fileOffered, fileEnded;
};
// Internal (process_relay.cpp): relays between COM `port`'s line and
// `sock`, the parent's end of the child's standard input and output, until
// the watched child ends; returns its wait status.
int relayChild(int port, int sock, ChildWatch& watch, const RelayStart& start, RelaySeen& seen);
} // namespace pc
