// TCP lines: tcp-listen waits for one caller, tcp connects at start.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line/line_kinds.h"

namespace pc
{

namespace
{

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

// A socket listening on, or connected to, the first address of HOST:PORT
// that takes it.
int tcpSocket(const std::string& host, int port, bool listening, std::string& error)
{
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = listening ? AI_PASSIVE : 0;
    std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return -1;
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
        if (listening) {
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
    if (fd < 0)
        error = std::string(listening ? "cannot listen on " : "cannot connect to ") + host + ":" + service +
                ": " + std::strerror(err);
    return fd;
}

} // namespace

int tcpListen(const std::string& host, int port, int& bound, std::string& error)
{
    int fd = tcpSocket(host, port, true, error);
    if (fd < 0)
        return -1;
    setNonblock(fd, true); // accepted sockets stay blocking
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    bound =
        a.ss_family == AF_INET6 ? ntohs(((sockaddr_in6*)&a)->sin6_port) : ntohs(((sockaddr_in*)&a)->sin_port);
    return fd;
}

bool tcpAccept(int listenFd, int& fd)
{
    fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 || !(errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED);
}

int tcpConnect(const std::string& host, int port, std::string& error)
{
    return tcpSocket(host, port, false, error);
}

std::string tcpName(const std::string& host, int port)
{
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace pc
