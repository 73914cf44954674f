// Opening each kind of line: plain functions that give the transport its
// descriptors (line_tcp.cpp, line_fd.cpp, line_tty.cpp, line_stdio.cpp).
// They know nothing of the transport, which calls them; a failure comes
// back as -1 with the reason in `error`, worded for the message that stops
// the machine.
#pragma once

#include <cstdint>
#include <string>
#include <termios.h>

namespace pc
{

// What a line of its kind reads from and writes to: one descriptor for a
// socket or a tty, the two standard streams (or copies of them) for stdio.
struct LineEnds {
    int rfd = -1, wfd = -1;
    // O_NONBLOCK was set on an open file the host shares (no copy of our
    // own could be had): to be given back as it was.
    bool sharedNonblock = false;
};

// tcp-listen: a listening socket on HOST:PORT, non-blocking (a socket it
// accepts is not); its port goes to `bound` (port 0 is any free one).
int tcpListen(const std::string& host, int port, int& bound, std::string& error);
// The caller of a listening socket if one is waiting (never blocks): false
// while the wait goes on; true when it is over, with `fd` the caller, or -1
// when the socket failed.
bool tcpAccept(int listenFd, int& fd);
// tcp: a socket connected to HOST:PORT, given up after 10 seconds.
int tcpConnect(const std::string& host, int port, std::string& error);
// HOST:PORT as a message shows it (an IPv6 host in brackets).
std::string tcpName(const std::string& host, int port);

// fd:N: a handle the host gave, when it is a line (linesetting.h); a file
// that is not a socket is taken through a copy of our own.
LineEnds fdOpen(int fd, std::string& error);
// A descriptor of our own for the file behind `fd`, so that non-blocking
// mode does not leak to the host that shares the original; -1 when none can
// be had. It has the original's access mode and O_APPEND, never more.
int privateCopy(int fd);
void setNonblock(int fd, bool on);
// Points a descriptor at /dev/null (0 to 2, which must stay taken) or closes it.
void letGo(int fd);

// tty:DEVICE: the terminal device opened, non-blocking.
int ttyOpen(const std::string& device, std::string& error);
// A terminal the line runs on: raw (no echo, signals or flow control, no
// hang-up on close) while the line has it, its settings given back after.
struct TtyHold {
    bool saved = false;
    struct termios before {
    };
};
// Makes `fd` raw, keeping its settings in `hold`; whether it has modem
// lines (a serial port; a pty has none).
bool ttyTake(int fd, TtyHold& hold);
void ttyGiveBack(int fd, TtyHold& hold);
// DCD, CTS and DSR as the port has them; false (and nothing set) when they
// cannot be read.
bool ttyModemLines(int fd, bool& carrier, bool& cts, bool& dsr);
void ttySetDtr(int fd, bool on);
void ttySetRts(int fd, bool on);
// The speed and format of the divisor latch and LCR (uart_regs.h), without
// waiting for the line to drain; a divisor of 0 changes nothing.
void ttySetLine(int fd, uint16_t divisor, uint8_t lcr);

// stdio: the standard input and output as they are (linesetting.h), a pipe
// or a terminal through a copy of our own where one can be had.
LineEnds stdioOpen(std::string& error);
// Closes the ends stdioOpen() gave, never the standard streams themselves.
void stdioClose(int rfd, int wfd);
// Lets go of the host's pty or pipe, so the host sees the hang-up: the
// standard streams point at /dev/null, standard error too when it is the
// same line.
void stdioLetGo();

} // namespace pc
