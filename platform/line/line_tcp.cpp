// TCP lines: tcp-listen waits for one caller, tcp connects at start.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// An address of HOST:PORT for a stream socket.
struct Address {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// HOST as written, an IPv4 or IPv6 address (this one with a %scope, an
// interface's name or number); false when it is none.
bool numericAddress(const std::string& host, int port, Address& a)
{
    a = Address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.addr);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        a.len = sizeof *v4;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.addr);
    size_t percent = host.find('%');
    if (inet_pton(AF_INET6, host.substr(0, percent).c_str(), &v6->sin6_addr) != 1)
        return false;
    if (percent != std::string::npos) {
        std::string scope = host.substr(percent + 1);
        char* end = nullptr;
        unsigned long n = std::strtoul(scope.c_str(), &end, 10);
        unsigned index = !scope.empty() && *end == 0 ? unsigned(n) : if_nametoindex(scope.c_str());
        if (index == 0)
            return false;
        v6->sin6_scope_id = index;
    }
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(uint16_t(port));
    a.len = sizeof *v6;
    return true;
}

// The addresses of a host name as the system's resolver gives them, in its
// order: through getent, glibc's own front of the resolver (the door is
// linked statically, and a static program cannot load the resolver's
// modules itself). Empty, and why in `error`, when there are none.
std::vector<Address> namedAddresses(const std::string& host, int port, std::string& error)
{
    std::vector<Address> found;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot resolve ") + host + ": " + std::strerror(errno);
        return found;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"getent", "ahosts", "--", host.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "getent", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) != 0) {
            if (n > 0)
                text.append(buf, size_t(n));
            else if (errno != EINTR)
                break;
        }
    }
    ::close(out[0]);
    int status = 0;
    if (rc == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    // Each line: the address, the socket type, and the canonical name on the first.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t gap = line.find_first_of(" \t");
        size_t type = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
        Address a;
        if (type != std::string::npos && line.compare(type, 6, "STREAM") == 0 &&
            numericAddress(line.substr(0, gap), port, a))
            found.push_back(a);
    }
    if (found.empty()) {
        std::string why = rc != 0                                         ? std::strerror(rc)
                          : WIFEXITED(status) && WEXITSTATUS(status) == 2 ? "no such host"
                          : WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "no address for a stream socket"
                                                                          : "the resolver failed";
        error = "cannot resolve " + host + ": " + why;
    }
    return found;
}

// A socket listening on, or connected to, the first address of HOST:PORT
// that takes it.
int tcpSocket(const std::string& host, int port, bool listening, std::string& error)
{
    std::vector<Address> addresses;
    Address literal;
    if (numericAddress(host, port, literal))
        addresses.push_back(literal);
    else
        addresses = namedAddresses(host, port, error);
    if (addresses.empty())
        return -1;
    int fd = -1;
    int err = 0;
    for (const Address& a : addresses) {
        const sockaddr* sa = reinterpret_cast<const sockaddr*>(&a.addr);
        fd = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int one = 1;
        bool ok;
        if (listening) {
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ok = bind(fd, sa, a.len) == 0 && listen(fd, 1) == 0;
        } else {
            ok = connectWithin(fd, sa, a.len, CONNECT_LIMIT_MS);
        }
        if (ok)
            break;
        err = errno;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        error = std::string(listening ? "cannot listen on " : "cannot connect to ") + host + ":" +
                std::to_string(port) + ": " + std::strerror(err);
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
