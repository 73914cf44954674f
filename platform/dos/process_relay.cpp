// The relay between a telnet caller and a child process: the child speaks
// plain bytes on a socket pair, the caller telnet. Caller to child: telnet
// commands and negotiations taken out (answered with the line's own state),
// IAC IAC read as 0xFF, CR NUL as CR. Child to caller: 0xFF doubled.
//
// Both queues are bounded. The caller is read only while less than HIGH
// waits for the child, so at most HIGH + CHUNK waits there. The child is
// read only while less than HIGH waits for the caller, so its output leaves
// at most HIGH + 2 * CHUNK there (once it has ended, what it wrote is taken
// up to DRAIN_MAX for the final flush). The answers to the caller's
// negotiations are queued whatever the child does, up to TO_LINE_MAX in all:
// a caller that asks for more without reading is gone (the child gets the
// end of its input, and the line is hung up once the child has ended).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/childwatch.h"
#include "platform/dos/process.h"
#include "platform/line/serialline.h"
#include "platform/machine/clock.h"
#include "platform/machine/hangup.h"

namespace pc
{

namespace
{

constexpr size_t CHUNK = 4096;
constexpr size_t HIGH = 65536;         // stop reading a side while this much waits for the other
constexpr size_t DRAIN_MAX = 4u << 20; // what is taken from the child after it ended
constexpr size_t REPLIES_MAX = 4096;   // answers beyond what the child's output may hold
constexpr size_t TO_LINE_MAX = HIGH + lineRelayEncodedMax(CHUNK) + REPLIES_MAX;
constexpr int FINAL_FLUSH_MS = 10000; // for a slow caller, as the line's own flush

int setFlags(int fd, int flags)
{
    int old = fcntl(fd, F_GETFL);
    if (old >= 0)
        fcntl(fd, F_SETFL, flags < 0 ? old | O_NONBLOCK : flags);
    return old;
}

struct Relay {
    int port = 0, in = -1, out = -1, sock = -1;
    std::vector<uint8_t> toChild, toLine;
    bool lineUp = true;    // the caller is there
    bool childIn = true;   // the child's input is still open
    bool childOut = true;  // the child's output is still open
    bool endInput = false; // give the child end of input once toChild is delivered
    bool dropped = false;  // the caller stopped reading: hang up after the child

    void lineGone()
    {
        lineUp = false;
        toLine.clear();
        endInput = true;
    }

    void fromLine()
    {
        uint8_t raw[CHUNK], plain[lineRelayDecodedMax(CHUNK)];
        ssize_t n = ::read(in, raw, sizeof raw);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            lineGone();
            return;
        }
        if (n < 0)
            return;
        std::string replies;
        size_t k = lineRelayDecode(port, raw, size_t(n), plain, replies);
        if (toLine.size() + replies.size() > TO_LINE_MAX) {
            dropped = true;
            lineGone();
            return;
        }
        toLine.insert(toLine.end(), replies.begin(), replies.end());
        if (childIn)
            toChild.insert(toChild.end(), plain, plain + k);
    }

    void toLineWrite()
    {
        ssize_t n = ::write(out, toLine.data(), toLine.size());
        if (n > 0)
            toLine.erase(toLine.begin(), toLine.begin() + n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            lineGone();
    }

    // Returns the bytes taken (0 at the end or when nothing waits).
    size_t fromChild()
    {
        uint8_t raw[CHUNK], wire[lineRelayEncodedMax(CHUNK)];
        ssize_t n = ::read(sock, raw, sizeof raw);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            childOut = false;
            return 0;
        }
        if (n < 0)
            return 0;
        if (lineUp) {
            size_t k = lineRelayEncode(port, raw, size_t(n), wire);
            toLine.insert(toLine.end(), wire, wire + k);
        }
        return size_t(n);
    }

    void toChildWrite()
    {
        ssize_t n = ::send(sock, toChild.data(), toChild.size(), MSG_NOSIGNAL);
        if (n > 0) {
            toChild.erase(toChild.begin(), toChild.begin() + n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            childIn = false; // it closed its input
            toChild.clear();
        }
    }

    void maybeEndInput()
    {
        if (endInput && childIn && toChild.empty()) {
            ::shutdown(sock, SHUT_WR);
            childIn = false;
        }
    }

    // What the child wrote before it ended, then everything to the caller.
    void finish()
    {
        size_t taken = 0;
        while (childOut && taken < DRAIN_MAX) {
            size_t n = fromChild();
            if (n == 0)
                break;
            taken += n;
        }
        int64_t deadline = monoMicros() / 1000 + FINAL_FLUSH_MS;
        while (lineUp && !toLine.empty() && !hungUp()) {
            int left = int(deadline - monoMicros() / 1000);
            if (left <= 0)
                break;
            pollfd p[2] = {{out, POLLOUT, 0}, {hangupFd(), POLLIN, 0}};
            if (poll(p, 2, left) > 0 && (p[0].revents & POLLOUT))
                toLineWrite();
        }
    }
};

} // namespace

int relayChild(int port, int sock, ChildWatch& watch)
{
    Relay r;
    r.port = port;
    r.in = lineInputFd(port);
    r.out = lineOutputFd(port);
    r.sock = sock;
    int inFlags = setFlags(r.in, -1);
    int outFlags = r.out != r.in ? setFlags(r.out, -1) : inFlags;
    setFlags(sock, -1);

    while (!watch.ended()) {
        // A side with nothing to do is left out (fd -1), so a hung-up
        // descriptor cannot keep poll spinning.
        short lineIn = r.lineUp && r.toChild.size() < HIGH ? POLLIN : 0;
        short lineOut = r.lineUp && !r.toLine.empty() ? POLLOUT : 0;
        short sockEv = short((r.childOut && r.toLine.size() < HIGH ? POLLIN : 0) |
                             (r.childIn && !r.toChild.empty() ? POLLOUT : 0));
        pollfd fds[3 + ChildWatch::MAX_FDS];
        size_t nfds = 0;
        auto add = [&](int fd, short ev) {
            fds[nfds] = {ev ? fd : -1, ev, 0};
            return nfds++;
        };
        size_t iIn, iOut;
        if (r.in == r.out) {
            iIn = iOut = add(r.in, short(lineIn | lineOut));
        } else {
            iIn = add(r.in, lineIn);
            iOut = add(r.out, lineOut);
        }
        size_t iSock = add(sock, sockEv);
        nfds = watch.addFds(fds, nfds);
        int n = ::poll(fds, nfds, watch.timeoutMs());
        if (n < 0 && errno != EINTR)
            break;
        if (n < 0)
            for (size_t i = 0; i < nfds; i++)
                fds[i].revents = 0;

        if (n > 0) {
            short re = fds[iIn].revents;
            if (lineIn && (re & (POLLIN | POLLHUP | POLLERR)))
                r.fromLine(); // a hang-up shows as the end of the data
            else if (re & (POLLHUP | POLLERR | POLLNVAL))
                r.lineGone();
            re = fds[iOut].revents;
            if (r.lineUp && (re & POLLOUT) && !r.toLine.empty())
                r.toLineWrite();
            else if (r.lineUp && iOut != iIn && (re & (POLLHUP | POLLERR | POLLNVAL)))
                r.lineGone();
            re = fds[iSock].revents;
            if (r.childOut && (re & (POLLIN | POLLHUP | POLLERR)))
                r.fromChild();
            if (r.childIn && !r.toChild.empty() && (re & (POLLOUT | POLLHUP | POLLERR)))
                r.toChildWrite();
        }
        r.maybeEndInput();

        watch.after(fds);
        if (watch.signalled() && r.lineUp)
            r.lineGone(); // the host hung up: nothing more goes either way
    }
    if (!watch.ended())
        watch.waitBlocking();
    r.finish();
    if (inFlags >= 0)
        setFlags(r.in, inFlags);
    if (r.out != r.in && outFlags >= 0)
        setFlags(r.out, outFlags);
    if (r.dropped)
        lineDropCaller(port);
    return watch.status();
}

} // namespace pc
