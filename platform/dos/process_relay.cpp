// The relay between the caller's line and a child process: the child speaks
// plain bytes on a socket pair. On a telnet line, caller to child: telnet
// commands and negotiations taken out (answered with the line's own state),
// IAC IAC read as 0xFF, CR NUL as CR; child to caller: 0xFF doubled. Any
// other line is relayed as it is. The protocol observer sees the plain
// bytes both ways: what the receiver confirmed it holds is decided there.
//
// The child first gets what the door had already received from the caller
// (a receiver's first request sent as the protocol key went). It is told to
// end when it has moved no byte towards the caller for STALL_US (and at
// least STALL_REAL_MIN_US of real time), or at its deadline (the caller's
// time left), or LOST_GRACE_MS after its input ended because the caller was
// gone (a program that reads the end of its input for ever holds the node
// otherwise). After it, what the caller's receiver still sends is read and
// dropped until the line has been quiet for QUIET_US; past DRAIN_MAX_US only
// what is recognisably a receiver's protocol traffic is dropped (late
// headers, cancels, flow control), for as long as it comes, and the first
// byte that is not ends the drain: on a socket it stays there for the door
// (the drain looks before it takes), on a tty or pipe it is lost with the
// read that found it. These times are machine time (real time on the
// stepped clock); the drain also ends on real time, so that a slow clock
// does not make it long.
//
// Both queues are bounded. The caller is read only while less than HIGH
// waits for the child, so at most HIGH + CHUNK waits there. The child is
// read only while less than HIGH waits for the caller, so its output leaves
// at most HIGH + 2 * CHUNK there (once it has ended, what it wrote is taken
// up to DRAIN_MAX for the final flush). The answers to the caller's
// negotiations are queued whatever the child does, up to TO_LINE_MAX in all:
// a caller that asks for more without reading is gone (the child gets the
// end of its input, and the line is hung up once the child has ended).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/childwatch.h"
#include "platform/dos/process.h"
#include "platform/dos/protocol_observer.h"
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
constexpr int64_t STALL_US = 120 * 1000000LL;
// A stall is also this long in real time: a fast clock does not make a
// program's start-up (or a busy machine) a stall.
constexpr int64_t STALL_REAL_MIN_US = 5000000;
constexpr int64_t QUIET_US = 1000000;
constexpr int64_t DRAIN_MAX_US = 3000000;
// Real time a child whose caller is gone keeps after its input's end.
constexpr int64_t LOST_GRACE_US = 2000000;
// How often the drain looks again at an unfinished header.
constexpr int PARTIAL_MS = 20;
// The transfer's watcher is told this often at most (real time).
constexpr int64_t PROGRESS_US = 1000000;

// The clock the limits count on: the machine's, or real time on the stepped
// clock, which does not move while we wait.
int64_t limitClockUs()
{
    return clockStepped() ? monoMicros() : nowMicros();
}

// Real milliseconds poll may wait for `us` of that clock.
int realMs(int64_t us)
{
    double scale = clockStepped() ? 1.0 : clockScale();
    if (us <= 0)
        return 0;
    double ms = double(us) / scale / 1000.0 + 1;
    return ms > 1e9 ? 1000000000 : int(ms);
}

// The sooner of poll timeouts a and b (-1: none).
int sooner(int a, int b)
{
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

bool isSocket(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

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
    bool lineUp = true;       // the caller is there
    bool childIn = true;      // the child's input is still open
    bool childOut = true;     // the child's output is still open
    bool endInput = false;    // give the child end of input once toChild is delivered
    bool dropped = false;     // the caller stopped reading: hang up after the child
    int64_t movedAt = 0;      // limit clock: the last byte that went to the caller
    int64_t movedAtReal = 0;  // the same in real time
    int64_t inputEndedAt = 0; // real time the child's input ended with the caller gone; 0: not
    bool stopped = false;     // a limit passed: the child was told to end
    HangupWatch hangup;
    ProtocolObserver* observer = nullptr;
    RelaySeen* seen = nullptr;
    bool childDone = false; // what comes now does not say how the transfer ended
    int64_t toldAt = 0;     // monotonic: the watcher was last told
    TransferProgress told;  // what it was told

    // When each file was offered and when it ended, as the bytes go by.
    void track()
    {
        const std::vector<TransferFile>& files = observer->files();
        int64_t now = monoMicros();
        while (seen->fileOffered.size() < files.size()) {
            seen->fileOffered.push_back(now);
            seen->fileEnded.push_back(0);
        }
        for (size_t i = 0; i < files.size(); i++)
            if (!seen->fileEnded[i] && (files[i].ended || files[i].skipped))
                seen->fileEnded[i] = now;
    }

    // What the relay passed on that has not yet left this machine: its own
    // queue towards the caller, and what the line's kernel queue still
    // holds (TIOCOUTQ: a tty's or pty's output not yet sent, a socket's not
    // yet acknowledged by the caller's end).
    int64_t unsent() const
    {
        int queued = 0;
        if (!lineUp || ::ioctl(out, TIOCOUTQ, &queued) != 0 || queued < 0)
            queued = 0;
        return int64_t(toLine.size()) + queued;
    }

    // The file on its way, for the watcher: how far its data got towards
    // the caller, at least what the receiver confirmed.
    TransferProgress progress() const
    {
        TransferProgress p;
        const std::vector<TransferFile>& files = observer->files();
        p.protocol = observer->protocol();
        if (files.empty())
            return p;
        const TransferFile& f = files.back();
        p.file = files.size();
        p.name = f.name;
        p.size = f.size;
        p.sent = std::max(f.confirmed, std::max<int64_t>(0, f.sent - unsent()));
        p.confirmed = f.confirmed;
        p.seconds = double(monoMicros() - seen->fileOffered.back()) / 1e6;
        return p;
    }

    // Tells the watcher what moved since it was last told, once a second
    // at most. Returns the real ms until it should look again (-1: at the
    // next event): soon when something waits to be told, and in a second
    // while the line's queue holds some, which leaves without waking the
    // relay.
    int report()
    {
        TransferWatcher w = transferWatcher();
        if (!w || observer->files().empty())
            return -1;
        TransferProgress p = progress();
        int look = unsent() > 0 ? int(PROGRESS_US / 1000) : -1;
        if (toldAt && p.file == told.file && p.sent == told.sent && p.confirmed == told.confirmed &&
            p.size == told.size && p.protocol == told.protocol)
            return look;
        int64_t now = monoMicros();
        if (toldAt && now - toldAt < PROGRESS_US)
            return int((toldAt + PROGRESS_US - now) / 1000) + 1;
        w(p);
        told = p;
        toldAt = monoMicros();
        return look;
    }

    // The first end the relay noticed stands.
    void note(TransferEnd end)
    {
        if (!childDone && !seen->ended) {
            seen->ended = true;
            seen->end = end;
        }
    }

    // The caller went (`peer`), or the door lets the caller go.
    void lineGone(bool peer = true)
    {
        if (lineUp)
            note(TransferEnd::CallerHungUp);
        lineUp = false;
        toLine.clear();
        endInput = true;
        if (peer)
            hangupLineLost();
    }

    // What the caller sent, telnet taken out: for the child, the observer
    // and (the answers to negotiations) the caller. Returns how many bytes
    // were read; 0 at the end of the line or when nothing waits.
    size_t fromLine(size_t max = CHUNK)
    {
        uint8_t raw[CHUNK], plain[lineRelayDecodedMax(CHUNK)];
        lastPlain.clear();
        ssize_t n = ::read(in, raw, std::min(max, sizeof raw));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            lineGone();
            return 0;
        }
        if (n < 0)
            return 0;
        std::string replies;
        size_t k = lineRelayDecode(port, raw, size_t(n), plain, replies);
        if (toLine.size() + replies.size() > TO_LINE_MAX) {
            dropped = true;
            lineGone(false);
            return size_t(n);
        }
        toLine.insert(toLine.end(), replies.begin(), replies.end());
        observer->fromReceiver(plain, k);
        if (observer->receiverCancelled())
            note(TransferEnd::ReceiverCancelled);
        if (childIn)
            toChild.insert(toChild.end(), plain, plain + k);
        lastPlain.assign(plain, plain + k);
        return size_t(n);
    }
    std::vector<uint8_t> lastPlain; // what the last fromLine gave, for the drain

    void toLineWrite()
    {
        ssize_t n = ::write(out, toLine.data(), toLine.size());
        if (n > 0) {
            toLine.erase(toLine.begin(), toLine.begin() + n);
            movedAt = limitClockUs();
            movedAtReal = monoMicros();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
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
        if (lineUp && !stopped) {
            observer->fromSender(raw, size_t(n));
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
        if (!lineUp && !childIn && !inputEndedAt)
            inputEndedAt = monoMicros();
    }

    // What the caller's receiver sends after the child. Until DRAIN_MAX_US
    // (and the line quiet for QUIET_US) everything is dropped; after that
    // only whole units of protocol traffic, and a key ends it. On a socket
    // the drain looks at the bytes before it takes them, and takes only up
    // to the end of the last whole unit, so the caller's key stays for the
    // door; elsewhere it reads, and what follows traffic in that read goes.
    void drain(int64_t deadline)
    {
        // Quiet by the machine's clock or by real time, whichever comes
        // first: a slow clock does not hold the door for long.
        int64_t start = limitClockUs(), heard = start;
        int64_t realStart = monoMicros(), realHeard = realStart;
        bool peek = isSocket(in);
        bool telnet = lineTelnet(port);
        ReceiverTraffic traffic(false); // of the decoded bytes, where the drain cannot look first
        bool late = false, partial = false;
        while (lineUp && !hungUp()) {
            int64_t now = limitClockUs(), realNow = monoMicros();
            int64_t left = heard + QUIET_US - now, realLeft = realHeard + QUIET_US - realNow;
            if (left <= 0 || realLeft <= 0)
                break;
            if (!late && (now - start >= DRAIN_MAX_US || realNow - realStart >= DRAIN_MAX_US))
                late = true;
            if (late && deadline >= 0 && now >= deadline)
                break;
            int wait = std::min(realMs(left), int(realLeft / 1000) + 1);
            if (!late)
                wait = std::min({wait, realMs(start + DRAIN_MAX_US - now),
                                 int((realStart + DRAIN_MAX_US - realNow) / 1000) + 1});
            else if (deadline >= 0)
                wait = std::min(wait, realMs(deadline - now));
            if (partial)
                wait = std::min(wait, PARTIAL_MS);
            // An unfinished header in the socket keeps it readable: wait
            // for the rest without looking at it.
            pollfd p = {partial ? -1 : in, POLLIN, 0};
            int ready = hangupPoll(&p, 1, wait, hangup);
            if (!partial && (ready <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))))
                continue;
            bool key = peek ? takeUnits(late, telnet, partial) : takeRead(late, traffic);
            if (!lineUp)
                break;
            if (!partial) {
                heard = limitClockUs();
                realHeard = monoMicros();
            }
            if (!toLine.empty())
                toLineWrite();
            if (key)
                break; // the caller's key: the door reads it
        }
        toLine.clear();
    }

    // Takes what the socket holds up to the end of its last whole unit of
    // protocol traffic (before the limit a key goes too). True when a key
    // was found past the limit; `partial` when an unfinished unit is left.
    bool takeUnits(bool late, bool telnet, bool& partial)
    {
        uint8_t raw[CHUNK];
        ssize_t n = ::recv(in, raw, sizeof raw, MSG_PEEK | MSG_DONTWAIT);
        partial = false;
        if (n == 0) {
            lineGone();
            return false;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                lineGone();
            return false;
        }
        bool key = false;
        size_t keyEnd = 0;
        size_t take = ReceiverTraffic::wholeUnits(raw, size_t(n), telnet, key, keyEnd);
        if (key && !late)
            take = keyEnd;
        if (!key && take == 0 && size_t(n) == sizeof raw)
            take = size_t(n); // no unit is that long: not a header to wait for
        partial = !key && take < size_t(n);
        if (partial && take > 0)
            partial = false; // take the whole units first; look again at once
        drop(take);
        return key && late;
    }

    // Reads `n` bytes the drain decided to drop (through the telnet decoder).
    void drop(size_t n)
    {
        while (n > 0 && lineUp) {
            bool wasOpen = childIn;
            childIn = false; // nothing of it is the child's
            size_t got = fromLine(n);
            childIn = wasOpen;
            if (got == 0)
                break;
            n -= got;
        }
    }

    // A read where the drain cannot look first: true when, past the limit,
    // a key came (it is lost with the rest of the read).
    bool takeRead(bool late, ReceiverTraffic& traffic)
    {
        bool wasOpen = childIn;
        childIn = false;
        size_t got = fromLine();
        childIn = wasOpen;
        bool key = false;
        for (size_t i = 0; got && i < lastPlain.size(); i++)
            if (traffic.feed(lastPlain[i]) == ReceiverTraffic::Key)
                key = true;
        return key && late;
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
        while (lineUp && !stopped && !toLine.empty() && !hungUp()) {
            int left = int(deadline - monoMicros() / 1000);
            if (left <= 0)
                break;
            pollfd p = {out, POLLOUT, 0};
            if (hangupPoll(&p, 1, left, hangup) > 0 && (p.revents & POLLOUT))
                toLineWrite();
        }
    }
};

} // namespace

int relayChild(int port, int sock, ChildWatch& watch, const RelayStart& start, RelaySeen& seen)
{
    Relay r;
    r.port = port;
    r.in = lineInputFd(port);
    r.out = lineOutputFd(port);
    r.sock = sock;
    r.observer = seen.observer;
    r.seen = &seen;
    r.toChild.assign(start.first.begin(), start.first.end());
    // The receiver's first request may have come before the program ran.
    r.observer->fromReceiver(reinterpret_cast<const uint8_t*>(start.first.data()), start.first.size());
    r.movedAt = limitClockUs();
    r.movedAtReal = monoMicros();
    int64_t deadline = start.seconds >= 0 ? r.movedAt + start.seconds * 1000000 : -1;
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
        r.track();
        int64_t now = limitClockUs();
        int wait = sooner(watch.timeoutMs(), r.stopped ? -1 : r.report());
        if (!r.stopped) {
            int64_t realLeft = r.movedAtReal + STALL_REAL_MIN_US - monoMicros();
            wait = sooner(wait, std::max(realMs(r.movedAt + STALL_US - now), int(realLeft / 1000) + 1));
            if (deadline >= 0)
                wait = sooner(wait, realMs(deadline - now));
            if (r.inputEndedAt)
                wait = sooner(
                    wait,
                    int(std::max<int64_t>(0, r.inputEndedAt + LOST_GRACE_US - monoMicros()) / 1000) + 1);
        }
        int n = ::poll(fds, nfds, wait);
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

        // A transfer that moves nothing towards the caller, or outlives the
        // caller's time, is ended; what it left for the caller is dropped.
        // So is one whose caller is gone, once its input has ended a while.
        now = limitClockUs();
        bool stalled = now - r.movedAt >= STALL_US && monoMicros() - r.movedAtReal >= STALL_REAL_MIN_US;
        bool late = deadline >= 0 && now >= deadline;
        bool lost = r.inputEndedAt && monoMicros() - r.inputEndedAt >= LOST_GRACE_US;
        if (!r.stopped && (stalled || late || lost)) {
            r.note(lost ? TransferEnd::CallerHungUp : late ? TransferEnd::TimeLimit : TransferEnd::Stalled);
            r.stopped = true;
            r.toLine.clear();
            watch.stop();
        }
        watch.after(fds);
        if (watch.signalled() && r.lineUp)
            r.lineGone(false); // the caller is gone: nothing more goes either way
    }
    if (!watch.ended())
        watch.waitBlocking();
    r.track();
    r.childDone = true;
    seen.childEndedUs = monoMicros();
    r.finish();
    if (!watch.signalled())
        r.drain(deadline);
    r.track();
    if (inFlags >= 0)
        setFlags(r.in, inFlags);
    if (r.out != r.in && outFlags >= 0)
        setFlags(r.out, outFlags);
    if (r.dropped)
        lineDropCaller(port);
    return watch.status();
}

} // namespace pc
