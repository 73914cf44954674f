// A connected loopback TCP pair for the benchmarks: fds[0] for the door,
// fds[1] for its peer, both without send delay. With closeOnExec the
// descriptors stay out of the programs a benchmark starts (it hands one on
// itself).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

inline void tcpPair(int fds[2], bool closeOnExec = false)
{
    int flags = closeOnExec ? SOCK_CLOEXEC : 0;
    int ls = socket(AF_INET, SOCK_STREAM | flags, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls < 0 || bind(ls, (sockaddr*)&a, sizeof a) || listen(ls, 1) ||
        getsockname(ls, (sockaddr*)&a, &len)) {
        std::perror("loopback");
        std::exit(1);
    }
    fds[1] = socket(AF_INET, SOCK_STREAM | flags, 0);
    if (fds[1] < 0 || connect(fds[1], (sockaddr*)&a, sizeof a)) {
        std::perror("connect");
        std::exit(1);
    }
    fds[0] = accept4(ls, nullptr, nullptr, flags);
    close(ls);
    if (fds[0] < 0) {
        std::perror("accept");
        std::exit(1);
    }
    int one = 1;
    setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
