// The caller's line as a child process gets it: a transfer program (sz, a
// protocol driver) runs with the line of COM n as its standard input and
// output while the door waits for it. The UART keeps its registers, its FIFO
// and its interrupt line meanwhile; only its reading from and writing to the
// host descriptors stop, so the child and the UART never both take bytes.
//
// How to hand the line to a child:
//
//     if (pc::lineConnected(n)) {
//         pc::lineSuspend(n);              // door output flushed, UART stops reading
//         int in = pc::lineInputFd(n), out = pc::lineOutputFd(n);
//         // Either dup2(in, 0); dup2(out, 1) in the child (not on a
//         // telnet line: lineNeedsRelay), or the parent relays between the
//         // line and a socketpair given to the child: caller ->
//         // lineRelayDecode -> child, child -> lineRelayEncode -> caller,
//         // the replies lineRelayDecode returns back to the caller. A
//         // transfer program always gets the relay (dos/process.h), which
//         // hands it lineTakeReceived's bytes first and watches what moves.
//         pc::lineResume(n);               // the UART reads and writes again
//     }
//
// Notes:
// - The descriptors are close-on-exec; dup2 them onto the child's 0 and 1.
//   During a suspension they are in blocking mode (sockets are never put in
//   non-blocking mode at all), as transfer programs expect. Do not close them.
// - Bytes the caller sent before the suspension that already reached the UART
//   stay in its FIFO (lineTakeReceived hands them on) and then in the
//   driver's ring; nothing the UART has not taken is read by it, so the child
//   gets every later byte from the descriptor. The driver's ring is the
//   door's business.
// - What the door writes while the line is suspended is kept and sent after
//   lineResume (a full buffer shows as a busy transmitter).
// - A telnet line needs the relay: the caller's telnet client sends commands
//   and doubles 0xFF. A utf8 line does not convert for a transfer program (the
//   transfer protocol's bytes are binary), so a line that is utf8 only can be
//   handed over directly; lineUtf8 tells which.
// - Ports are numbered 1 to 4; any other number answers false / -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc
{

// A transport is attached and its connection stands (the carrier is on).
bool lineConnected(int n);
// Descriptors for the child's standard input and output; -1 without a
// connection. Both are the same descriptor for a socket or a tty.
int lineInputFd(int n);
int lineOutputFd(int n);
bool lineTelnet(int n);
bool lineUtf8(int n);
// The child cannot have the descriptors directly (telnet).
bool lineNeedsRelay(int n);

// Flushes what the door sent (waiting up to 10 s for a slow caller), then
// stops the UART's reading and writing on the line.
void lineSuspend(int n);
// The UART takes the line back; the carrier is looked at again at once.
void lineResume(int n);
bool lineSuspended(int n);

// For the relay of a telnet line, with the line's own negotiation state:
// strips telnet commands from what the caller sent (`out` needs
// lineRelayDecodedMax(len) bytes; returns its length) and appends to
// `replies` what must go back to the caller (at most lineRelayRepliesMax(len)
// bytes); and doubles 0xFF for the caller (`out` needs lineRelayEncodedMax(len)
// bytes). Neither converts UTF-8.
constexpr size_t lineRelayDecodedMax(size_t len)
{
    return len; // commands, a doubled 0xFF's second byte and CR NUL's NUL only go
}
constexpr size_t lineRelayRepliesMax(size_t len)
{
    // One 3-byte answer at most for each 3-byte negotiation, the first of
    // which may have begun in an earlier call.
    return len + 2;
}
constexpr size_t lineRelayEncodedMax(size_t len)
{
    return 2 * len;
}
size_t lineRelayDecode(int n, const uint8_t* in, size_t len, uint8_t* out, std::string& replies);
size_t lineRelayEncode(int n, const uint8_t* in, size_t len, uint8_t* out);
// Takes what the UART has received and the program has not read (its FIFO),
// at most `max` bytes, oldest first: for a child that gets the line.
size_t lineTakeReceived(int n, uint8_t* out, size_t max);
// The caller is gone (the relay found it not reading): the connection is
// closed at once, and the carrier is off when the UART has the line again.
void lineDropCaller(int n);

// The port a tcp-listen line listens on (useful with port 0); 0 otherwise
// or once the caller is accepted.
int lineListenPort(int n);

} // namespace pc
