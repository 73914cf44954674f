#include "platform/line/transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/line/linesetting.h"
#include "platform/machine/clock.h"
#include "platform/machine/hangup.h"

namespace pc
{

namespace
{

speed_t speedFor(uint32_t bps)
{
    static const struct {
        uint32_t bps;
        speed_t code;
    } speeds[] = {{50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
                  {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
                  {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
                  {57600, B57600}, {115200, B115200}};
    speed_t best = B50;
    for (auto& s : speeds)
        if (s.bps <= bps)
            best = s.code;
    return best;
}

// Points a descriptor at /dev/null (0 to 2, which must stay taken) or closes it.
void letGo(int fd)
{
    if (fd > 2) {
        ::close(fd);
        return;
    }
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, fd);
        ::close(null);
    }
}

bool sameFile(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

constexpr int CONNECT_LIMIT_MS = 10000;

// A connect that gives up after `ms` instead of the kernel's minutes.
bool connectWithin(int fd, const sockaddr* addr, socklen_t len, int ms)
{
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    int rc = connect(fd, addr, len);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int n;
        do
            n = poll(&p, 1, ms);
        while (n < 0 && errno == EINTR);
        int err = ETIMEDOUT;
        socklen_t el = sizeof err;
        if (n == 1)
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
        errno = err;
        rc = err == 0 ? 0 : -1;
    }
    int saved = errno;
    fcntl(fd, F_SETFL, fl);
    errno = saved;
    return rc == 0;
}

void setNonblock(int fd, bool on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, on ? fl | O_NONBLOCK : fl & ~O_NONBLOCK);
}

// A descriptor of our own for the file behind `fd`, so that non-blocking
// mode does not leak to the host that shares the original; -1 for sockets.
// It has the original's access mode and O_APPEND, never more: a host that
// hands over a line for reading only did not give it to be written.
int privateCopy(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::open(path, (fl & (O_ACCMODE | O_APPEND)) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

bool Transport::start(const LineSetting& s, std::string& error)
{
    set_ = s;
    codec_.reset(s.telnet, s.utf8);
    conv_ = codec_.converts();
    asIsBelow_ = s.utf8 ? 0 : s.telnet ? 0xFF : 0x100;
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        return false;
    };
    switch (s.kind) {
    case LineKind::None: return true;
    case LineKind::TcpListen:
    case LineKind::TcpConnect: {
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = s.kind == LineKind::TcpListen ? AI_PASSIVE : 0;
        std::string port = std::to_string(s.port);
        if (int rc = getaddrinfo(s.host.c_str(), port.c_str(), &hints, &res); rc != 0) {
            error = "cannot resolve " + s.host + ": " + gai_strerror(rc);
            return false;
        }
        int fd = -1;
        int err = 0;
        for (addrinfo* a = res; a; a = a->ai_next) {
            fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                err = errno;
                continue;
            }
            int one = 1;
            bool ok;
            if (s.kind == LineKind::TcpListen) {
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                ok = bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0;
            } else {
                ok = connectWithin(fd, a->ai_addr, a->ai_addrlen, CONNECT_LIMIT_MS);
            }
            if (ok)
                break;
            err = errno;
            ::close(fd);
            fd = -1;
        }
        freeaddrinfo(res);
        if (fd < 0) {
            errno = err;
            return fail(
                std::string(s.kind == LineKind::TcpListen ? "cannot listen on " : "cannot connect to ") +
                s.host + ":" + port);
        }
        if (s.kind == LineKind::TcpListen) {
            setNonblock(fd, true); // accepted sockets stay blocking
            listenFd_ = fd;
            sockaddr_storage a{};
            socklen_t len = sizeof a;
            getsockname(fd, (sockaddr*)&a, &len);
            listenPort_ = a.ss_family == AF_INET6 ? ntohs(((sockaddr_in6*)&a)->sin6_port)
                                                  : ntohs(((sockaddr_in*)&a)->sin_port);
        } else {
            becomeUp(fd, fd);
        }
        return true;
    }
    case LineKind::Fd: {
        if (fcntl(s.fd, F_GETFD) < 0)
            return fail("descriptor " + std::to_string(s.fd) + " is not open");
        if (std::string what = notALine(s.fd); !what.empty()) {
            error = "descriptor " + std::to_string(s.fd) + " is " + what +
                    ", not a caller's line (a connected socket, a terminal or a pty)";
            return false;
        }
        fcntl(s.fd, F_SETFD, FD_CLOEXEC);
        int fd = s.fd;
        if (!isSocket(fd)) {
            int own = privateCopy(fd);
            if (own >= 0) {
                // Only our copy may hold the line, or a hang-up would not
                // reach the host.
                letGo(fd);
                fd = own;
            } else {
                setNonblock(fd, true);
                sharedNonblock_ = true;
            }
            if (isatty(fd))
                setupTty(fd);
        }
        becomeUp(fd, fd);
        return true;
    }
    case LineKind::Tty: {
        int fd = ::open(s.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail("cannot open " + s.device);
        if (!isatty(fd)) {
            errno = ENOTTY;
            ::close(fd);
            return fail(s.device);
        }
        setupTty(fd);
        becomeUp(fd, fd);
        return true;
    }
    case LineKind::Stdio: {
        if (fcntl(0, F_GETFD) < 0 || fcntl(1, F_GETFD) < 0)
            return fail("standard input or output is not open");
        for (int fd : {0, 1}) {
            if (std::string what = notAStream(fd, fd == 0); !what.empty()) {
                error = std::string(fd == 0 ? "standard input" : "standard output") + " is " + what +
                        ", not the caller's side of a line";
                return false;
            }
        }
        // Each stream as it is. A socket and a regular file never block
        // here; a pipe or a terminal gets a copy of our own to be
        // non-blocking on (a file's copy would lose its position).
        int ends[2] = {0, 1};
        bool shared = false;
        for (int& fd : ends) {
            struct stat st;
            if (isSocket(fd) || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)))
                continue;
            int own = privateCopy(fd);
            if (own >= 0)
                fd = own;
            else
                shared = true;
        }
        if (shared) {
            for (int fd : ends)
                if (fd > 1)
                    ::close(fd);
            ends[0] = 0;
            ends[1] = 1;
            for (int fd : ends)
                if (!isSocket(fd))
                    setNonblock(fd, true);
            sharedNonblock_ = true;
        }
        if (isatty(ends[0]))
            setupTty(ends[0]);
        becomeUp(ends[0], ends[1]);
        return true;
    }
    }
    return true;
}

void Transport::setupTty(int fd)
{
    isTty_ = true;
    if (tcgetattr(fd, &savedTermios_) == 0) {
        termiosSaved_ = true;
        struct termios t = savedTermios_;
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~HUPCL;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    int st;
    hasModemLines_ = ioctl(fd, TIOCMGET, &st) == 0;
}

void Transport::becomeUp(int rfd, int wfd)
{
    rfd_ = rfd;
    wfd_ = wfd;
    carrier_ = true;
    rsock_ = isSocket(rfd);
    wsock_ = isSocket(wfd);
    if (rsock_) {
        int one = 1;
        setsockopt(rfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    refreshStatus();
}

std::string Transport::listenName() const
{
    bool v6 = set_.host.find(':') != std::string::npos;
    return (v6 ? "[" + set_.host + "]" : set_.host) + ":" + std::to_string(listenPort_);
}

bool Transport::acceptCaller()
{
    if (listenFd_ < 0)
        return true;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED))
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
    if (hasModemLines_ && rfd_ >= 0) {
        int st = 0;
        if (ioctl(rfd_, TIOCMGET, &st) == 0) {
            carrier_ = st & TIOCM_CAR;
            cts_ = st & TIOCM_CTS;
            dsr_ = st & TIOCM_DSR;
        }
    }
    if (hungUp() && rfd_ >= 0)
        lineDown(); // the host hung up, or another line lost the caller
}

size_t Transport::receive(uint8_t* out, size_t max)
{
    if (rfd_ < 0 || suspended_ || !opened_ || max == 0)
        return 0;
    size_t got = std::min(heldLen_, max);
    std::memcpy(out, held_, got);
    std::memmove(held_, held_ + got, heldLen_ - got);
    heldLen_ -= got;
    constexpr size_t RAW = 64;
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
        size_t k = size_t(n);
        if (!conv_) {
            std::memcpy(out + got, raw, k);
        } else {
            k = codec_.decode(raw, size_t(n), plain, replies_);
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
        }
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
    if (off > 0) {
        std::memmove(tx_, tx_ + off, txLen_ - off);
        txLen_ -= off;
    }
}

void Transport::addPollFds(std::vector<pollfd>& fds, bool wantInput) const
{
    if (rfd_ < 0 || suspended_)
        return;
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
    if (termiosSaved_) {
        tcsetattr(rfd_, TCSANOW, &savedTermios_);
        termiosSaved_ = false;
    }
    if (sharedNonblock_) {
        // The host shares this open file: give it back as it was.
        setNonblock(rfd_, false);
        if (wfd_ != rfd_)
            setNonblock(wfd_, false);
        sharedNonblock_ = false;
    }
    if (set_.kind == LineKind::Stdio) {
        if (rfd_ != 0)
            ::close(rfd_);
        if (wfd_ != 1)
            ::close(wfd_);
    } else {
        ::close(rfd_);
        if (wfd_ != rfd_)
            ::close(wfd_);
    }
    rfd_ = wfd_ = -1;
    hasModemLines_ = false;
}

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
        int bit = TIOCM_DTR;
        ioctl(rfd_, TIOCMBIC, &bit); // the modem drops the call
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
    if (stdio) {
        // Let go of the host's pty or pipe, so the host sees the hang-up;
        // standard error too when it is the same line.
        bool errToo = sameFile(0, 2);
        letGo(0);
        letGo(1);
        if (errToo)
            letGo(2);
    }
}

void Transport::setDtr(bool on)
{
    if (on == dtr_)
        return;
    dtr_ = on;
    if (!on) {
        hangUp(true);
    } else if (hasModemLines_ && rfd_ >= 0) {
        int bit = TIOCM_DTR;
        ioctl(rfd_, TIOCMBIS, &bit);
    }
}

void Transport::dropCaller()
{
    hangUp(false);
    carrier_ = false;
}

void Transport::setRts(bool on)
{
    if (hasModemLines_ && rfd_ >= 0) {
        int bit = TIOCM_RTS;
        ioctl(rfd_, on ? TIOCMBIS : TIOCMBIC, &bit);
    }
}

void Transport::setLine(uint16_t divisor, uint8_t lcr)
{
    if (!isTty_ || rfd_ < 0 || divisor == 0)
        return;
    struct termios t;
    if (tcgetattr(rfd_, &t) != 0)
        return;
    speed_t sp = speedFor(115200u / divisor);
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag = (t.c_cflag & ~(CSIZE | CSTOPB | PARENB | PARODD)) | sizes[lcr & 3];
    if (lcr & 0x04)
        t.c_cflag |= CSTOPB;
    if (lcr & 0x08) {
        t.c_cflag |= PARENB;
        if (!(lcr & 0x10))
            t.c_cflag |= PARODD;
    }
    tcsetattr(rfd_, TCSANOW, &t); // never waits for the line to drain
}

void Transport::suspend()
{
    if (suspended_)
        return;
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
    set_ = LineSetting{};
    opened_ = suspended_ = false;
    isTty_ = hasModemLines_ = false;
    dtr_ = true;
}

} // namespace pc
