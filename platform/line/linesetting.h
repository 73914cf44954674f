// What PC_COMn (or --line) names for a port's line, parsed, and what a
// descriptor handed to the program is: the checks made before a handle is
// taken as a caller's line or a standard stream as one side of it.
#pragma once

#include <string>

namespace pc
{

enum class LineKind { None, TcpListen, TcpConnect, Fd, Tty, Stdio };

// A PC_COMn value, parsed.
struct LineSetting {
    LineKind kind = LineKind::None;
    std::string host;   // tcp-listen, tcp
    int port = 0;       // tcp-listen (0 = any free port), tcp
    int fd = -1;        // fd:N
    std::string device; // tty:DEVICE
    bool telnet = false, utf8 = false;
    int irq = 0; // irq=N; 0 = the slot's standard line
};

// Parses a PC_COMn value ("" is no transport); returns an error text, empty
// when the value is good.
std::string parseLineSetting(const std::string& text, LineSetting& out);

// What a descriptor is, for a message: empty for a connected socket, a
// terminal or a pty (what a caller's line can be; a terminal must be open
// for reading and writing), else what it is instead.
std::string notALine(int fd);
// What keeps a standard stream from being the caller's side of a stdio
// line (empty: nothing). Taken as it is: a pipe, a file, a terminal or a
// connected socket, open the way round the line uses it.
std::string notAStream(int fd, bool input);
// O_RDONLY, O_WRONLY or O_RDWR; -1 for a descriptor that is not open.
int accessMode(int fd);
bool isSocket(int fd);
// A TCP socket (IPv4 or IPv6): a caller's own connection, telnet or raw.
bool isTcpSocket(int fd);

} // namespace pc
