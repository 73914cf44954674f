/*
 * Sets up loopback TCP connections and runs the caller's end of one on a background thread. The
 * reader thread polls the descriptor, appends what arrives to the raw record, feeds the same bytes
 * to the screen and may write the screen's replies back. A mutex covers the record, the screen and
 * the state flags, and each arrival or end of input wakes the waiting test. Lending the descriptor
 * out means pausing first, which ends the thread, and resuming afterwards starts a new one.
 */
#include "tests/support/caller.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{

namespace
{
// A door that has just ended is no reason for SIGPIPE in the test.
void writeQuietly(int fd, const std::string& bytes)
{
    // A descriptor that is no socket, such as a pty, makes send() fail with ENOTSOCK, and plain
    // write() then takes the bytes. Other errors are dropped.
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0 && errno == ENOTSOCK)
        (void)!::write(fd, bytes.data(), bytes.size());
}
} // namespace

TcpPair makeTcpPair(int bufferBytes)
{
    // Set before the connection, so that the window is small from the start
    // (an accepted socket takes the listener's).
    auto buffers = [bufferBytes](int fd) {
        if (bufferBytes > 0) {
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        }
    };
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    buffers(ls);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is zero, so the kernel picks a free one at bind; getsockname writes
    // it back into the same address, which connect then uses.
    if (ls < 0 || bind(ls, (sockaddr*)&a, sizeof a) < 0 || listen(ls, 1) < 0 ||
        getsockname(ls, (sockaddr*)&a, &len) < 0)
        throw std::runtime_error("loopback listen failed");
    TcpPair p;
    p.callerFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    buffers(p.callerFd);
    // One thread can do both ends: the kernel completes the connection into the listen queue
    // before accept4 takes it out.
    if (connect(p.callerFd, (sockaddr*)&a, sizeof a) < 0)
        throw std::runtime_error("loopback connect failed");
    p.doorFd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(ls);
    int one = 1;
    setsockopt(p.callerFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(p.doorFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return p;
}

Listener::Listener()
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is set only once every step has succeeded, so a failure at any of them leaves it 0.
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
}

Listener::~Listener()
{
    if (fd >= 0)
        ::close(fd);
}

int Listener::accept(int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

Caller::Caller(int fd, bool answerAnsi) : fd_(fd), answerAnsi_(answerAnsi)
{
    reader_ = std::thread([this] { run(); });
}

Caller::~Caller()
{
    close();
    if (reader_.joinable())
        reader_.join();
}

void Caller::run()
{
    char buf[4096];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, 50);
        // The lock is taken only after the poll, so senders and waiters are not held up while the
        // line is idle. The 50 ms limit bounds how long a pause or hang-up goes unnoticed.
        std::unique_lock<std::mutex> lock(m_);
        if (fd_ < 0 || paused_)
            break;
        if (r <= 0)
            continue;
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            // Set only when reading ends or fails here; the caller's own close() leaves it false,
            // so waitClosed() does not report that.
            closed_ = true;
            cv_.notify_all();
            break;
        }
        std::string chunk(buf, size_t(n));
        received_ += chunk;
        screen_.feed(chunk);
        std::string replies = screen_.takeReplies();
        if (answerAnsi_ && !replies.empty())
            writeQuietly(fd_, replies);
        cv_.notify_all();
    }
}

void Caller::send(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_);
    if (fd_ >= 0)
        writeQuietly(fd_, bytes);
}

std::string Caller::received()
{
    std::lock_guard<std::mutex> lock(m_);
    return received_;
}

bool Caller::waitFor(const std::string& text, int ms)
{
    std::unique_lock<std::mutex> lock(m_);
    // The search covers everything received since the start, so text that came before the call
    // satisfies it at once.
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return received_.find(text) != std::string::npos; });
}

bool Caller::waitClosed(int ms)
{
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return closed_; });
}

void Caller::withScreen(const std::function<void(VtScreen&)>& f)
{
    std::lock_guard<std::mutex> lock(m_);
    f(screen_);
}

int Caller::pause()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        paused_ = true;
    }
    // The join comes after the lock is released, because the reader needs that lock to see the
    // flag; joining while holding it would deadlock.
    if (reader_.joinable())
        reader_.join();
    return fd_;
}

void Caller::resume()
{
    std::lock_guard<std::mutex> lock(m_);
    if (!paused_)
        return;
    paused_ = false;
    if (fd_ >= 0 && !closed_)
        reader_ = std::thread([this] { run(); });
}

void Caller::close()
{
    std::lock_guard<std::mutex> lock(m_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace testsupport
