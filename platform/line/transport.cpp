#include "platform/line/transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line/line_kinds.h"
#include "platform/line/linecodec.h"
#include "platform/line/linesetting.h"
#include "platform/machine/clock.h"
#include "platform/machine/hangup.h"

namespace pc
{

bool Transport::start(const LineSetting& s, std::string& error)
{
    set_ = s;
    codec_.reset(s.telnet, s.utf8);
    conv_ = codec_.converts();
    asIsBelow_ = s.utf8 ? 0 : s.telnet ? 0xFF : 0x100;
    LineEnds ends;
    switch (s.kind) {
    case LineKind::None: return true;
    case LineKind::TcpListen:
        // up once its caller is accepted
        listenFd_ = tcpListen(s.host, s.port, listenPort_, error);
        return listenFd_ >= 0;
    case LineKind::TcpConnect: ends.rfd = ends.wfd = tcpConnect(s.host, s.port, error); break;
    case LineKind::Fd: ends = fdOpen(s.fd, error); break;
    case LineKind::Tty: ends.rfd = ends.wfd = ttyOpen(s.device, error); break;
    case LineKind::Stdio: ends = stdioOpen(error); break;
    }
    if (ends.rfd < 0)
        return false;
    sharedNonblock_ = ends.sharedNonblock;
    if (isatty(ends.rfd))
        setupTty(ends.rfd);
    becomeUp(ends.rfd, ends.wfd);
    return true;
}

void Transport::setupTty(int fd)
{
    isTty_ = true;
    hasModemLines_ = ttyTake(fd, tty_);
}

void Transport::becomeUp(int rfd, int wfd)
{
    rfd_ = rfd;
    wfd_ = wfd;
    // Assumed on at first; refreshStatus() below corrects it at once from the modem lines or after
    // a hang-up.
    carrier_ = true;
    rsock_ = isSocket(rfd);
    wsock_ = isSocket(wfd);
    if (rsock_) {
        int one = 1;
        // Small writes go out at once instead of waiting to be joined. The result is ignored, as a
        // socket that is not TCP refuses the option.
        setsockopt(rfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    refreshStatus();
}

std::string Transport::listenName() const
{
    return tcpName(set_.host, listenPort_);
}

bool Transport::acceptCaller()
{
    if (listenFd_ < 0)
        return true;
    int fd;
    if (!tcpAccept(listenFd_, fd))
        return false;
    ::close(listenFd_);
    listenFd_ = -1;
    if (fd >= 0)
        becomeUp(fd, fd);
    return true;
}

void Transport::open()
{
    if (opened_)
        return;
    opened_ = true;
    if (set_.telnet && wfd_ >= 0) {
        replies_ += codec_.offer();
        queueReplies();
    }
}

void Transport::queueReplies()
{
    if (replies_.empty())
        return;
    // Answers enter tx_ directly, past encode(), because their IAC must not be doubled. What still
    // does not fit after the flush waits in replies_.
    if (txLen_ + replies_.size() > TX_SIZE)
        flush();
    size_t n = std::min(replies_.size(), TX_SIZE - txLen_);
    std::memcpy(tx_ + txLen_, replies_.data(), n);
    txLen_ += n;
    replies_.erase(0, n);
    if (replies_.size() > REPLY_MAX)
        dropCaller(); // it asks and asks and never reads the answers
}

void Transport::refreshStatus()
{
    if (hasModemLines_ && rfd_ >= 0)
        ttyModemLines(rfd_, carrier_, cts_, dsr_);
    if (hungUp() && rfd_ >= 0)
        lineDown(); // the host hung up, or another line lost the caller
}

size_t Transport::receive(uint8_t* out, size_t max)
{
    if (rfd_ < 0 || suspended_ || !opened_ || max == 0)
        return 0;
    constexpr size_t RAW = 64;
    if (!conv_) {
        // Bytes as they come: one read, straight into the room (nothing is
        // ever held).
        size_t want = std::min(max, RAW);
        ssize_t n = rsock_ ? recv(rfd_, out, want, MSG_DONTWAIT) : ::read(rfd_, out, want);
        if (n > 0)
            return size_t(n);
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            peerGone(); // the peer closed the connection, or end of input; or the line failed
        return 0;
    }
    size_t got = 0;
    if (heldLen_) {
        got = std::min(heldLen_, max);
        std::memcpy(out, held_, got);
        std::memmove(held_, held_ + got, heldLen_ - got);
        heldLen_ -= got;
    }
    // Bytes that decode to nothing (telnet commands) are read on, up to
    // this much a call, so a flood of them is taken as fast as it comes.
    constexpr size_t RAW_PER_CALL = 4096;
    uint8_t raw[RAW], plain[LineCodec::decodedMax(RAW)];
    for (size_t taken = 0; got < max && heldLen_ == 0 && taken < RAW_PER_CALL;) {
        size_t room = max - got, want = std::min(room, RAW);
        ssize_t n = rsock_ ? recv(rfd_, raw, want, MSG_DONTWAIT) : ::read(rfd_, raw, want);
        if (n == 0) {
            peerGone(); // the peer closed the connection, or end of input
            return 0;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                peerGone();
            break;
        }
        taken += size_t(n);
        size_t k = codec_.decode(raw, size_t(n), plain, replies_);
        // n <= room, so at most decodedMax(n) - n = 1 byte finds no room.
        static_assert(sizeof held_ >= LineCodec::decodedMax(RAW) - RAW);
        size_t fits = std::min(k, room);
        std::memcpy(out + got, plain, fits);
        std::memcpy(held_, plain + fits, k - fits);
        heldLen_ = k - fits;
        k = fits;
        if (!replies_.empty())
            queueReplies();
        if (rfd_ < 0)
            return 0; // given up as gone
        got += k;
        if (k > 0)
            break;
    }
    return got;
}

void Transport::flush(int waitMs)
{
    if (wfd_ < 0) {
        txLen_ = 0;
        return;
    }
    if (suspended_ && waitMs == 0)
        return; // the child has the line
    int64_t deadline = 0;
    size_t off = 0;
    while (off < txLen_) {
        ssize_t n = wsock_ ? send(wfd_, tx_ + off, txLen_ - off, MSG_DONTWAIT | MSG_NOSIGNAL)
                           : ::write(wfd_, tx_ + off, txLen_ - off);
        if (n > 0) {
            off += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitMs <= 0)
                break;
            int64_t now = monoMicros() / 1000;
            if (!deadline)
                deadline = now + waitMs;
            if (now >= deadline)
                break;
            HangupWatch hangup; // before the look: a signal after it ends the wait
            if (hungUp()) {
                lineDown(); // nobody reads it any more
                return;
            }
            pollfd p = {wfd_, POLLOUT, 0};
            hangupPoll(&p, 1, int(deadline - now), hangup);
            continue;
        }
        peerGone();
        return;
    }
    if (off == txLen_) {
        txLen_ = 0; // all of it, as usual
    } else if (off > 0) {
        std::memmove(tx_, tx_ + off, txLen_ - off);
        txLen_ -= off;
    }
}

void Transport::addPollFds(std::vector<pollfd>& fds, bool wantInput) const
{
    if (rfd_ < 0 || suspended_)
        return;
    // Before open(), receive() takes nothing, so waiting for input would make poll return at once
    // again and again. Entries with no events are left out too, since poll reports a hang-up even
    // on those.
    short in = wantInput && opened_ ? POLLIN : 0;
    short out = txLen_ > 0 ? POLLOUT : 0;
    if (rfd_ == wfd_) {
        if (in | out)
            fds.push_back({rfd_, short(in | out), 0});
        return;
    }
    if (in)
        fds.push_back({rfd_, in, 0});
    if (out)
        fds.push_back({wfd_, out, 0});
}

void Transport::lineDown()
{
    carrier_ = false;
    txLen_ = 0;
    heldLen_ = 0;
    replies_.clear();
    if (rfd_ < 0)
        return;
    ttyGiveBack(rfd_, tty_);
    if (sharedNonblock_) {
        // The host shares this open file: give it back as it was.
        setNonblock(rfd_, false);
        if (wfd_ != rfd_)
            setNonblock(wfd_, false);
        sharedNonblock_ = false;
    }
    if (set_.kind == LineKind::Stdio) {
        stdioClose(rfd_, wfd_);
    } else {
        ::close(rfd_);
        if (wfd_ != rfd_)
            ::close(wfd_);
    }
    rfd_ = wfd_ = -1;
    hasModemLines_ = false;
}

// For a loss found on this line: it also tells the rest of the program. Where the hang-up is
// already known or is our own doing, lineDown() is used alone.
void Transport::peerGone()
{
    lineDown();
    hangupLineLost();
}

void Transport::hangUp(bool flushFirst)
{
    if (rfd_ < 0)
        return;
    if (hasModemLines_) {
        ttySetDtr(rfd_, false); // the modem drops the call
        if (flushFirst)
            return; // the carrier follows DCD
    } else if (flushFirst) {
        // What the program sent before the hang-up reaches the caller first,
        // as it would have left a real UART already.
        flush(1000);
    }
    if (rfd_ < 0)
        return;
    if (rsock_)
        shutdown(rfd_, SHUT_RDWR);
    bool stdio = set_.kind == LineKind::Stdio;
    lineDown();
    if (stdio)
        stdioLetGo(); // the host sees the hang-up
}

void Transport::setDtr(bool on)
{
    if (on == dtr_)
        return;
    dtr_ = on;
    if (!on) {
        hangUp(true);
    } else if (hasModemLines_ && rfd_ >= 0) {
        ttySetDtr(rfd_, true);
    }
}

void Transport::dropCaller()
{
    // Without a flush, as this is for a caller that does not read and would only hold it up.
    hangUp(false);
    carrier_ = false;
}

void Transport::setRts(bool on)
{
    if (hasModemLines_ && rfd_ >= 0)
        ttySetRts(rfd_, on);
}

void Transport::setLine(uint16_t divisor, uint8_t lcr)
{
    if (isTty_ && rfd_ >= 0)
        ttySetLine(rfd_, divisor, lcr);
}

void Transport::suspend()
{
    if (suspended_)
        return;
    // Must precede the change to blocking mode, in which a write to a pipe or terminal could wait
    // beyond this limit.
    flush(10000); // what the door sent goes before anything of the child's
    suspended_ = true;
    if (rfd_ >= 0 && !rsock_) {
        setNonblock(rfd_, false);
        if (wfd_ != rfd_)
            setNonblock(wfd_, false);
    }
}

size_t Transport::relayDecode(const uint8_t* in, size_t len, uint8_t* out, std::string& replies)
{
    return codec_.decodeTelnet(in, len, out, replies);
}

void Transport::resume()
{
    if (!suspended_)
        return;
    suspended_ = false;
    if (rfd_ >= 0 && !rsock_) {
        setNonblock(rfd_, true);
        if (wfd_ != rfd_)
            setNonblock(wfd_, true);
    }
    // The carrier may have dropped or a hang-up come in while the line was lent out.
    refreshStatus();
}

void Transport::close()
{
    if (wfd_ >= 0)
        flush(3000);
    // An inherited descriptor is our copy: closing it leaves the host's
    // connection standing.
    lineDown();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    // Cleared after lineDown(), which needs the kind to decide what to close.
    set_ = LineSetting{};
    opened_ = suspended_ = false;
    isTty_ = hasModemLines_ = false;
    // DTR counts as raised at the start, so lowering it on the next line is a change and hangs up.
    dtr_ = true;
}

} // namespace pc
