// fd:N lines, a handle the host gave (a socket, a terminal or a pty), and
// the descriptor helpers the other kinds share.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/line/line_kinds.h"
#include "platform/line/linesetting.h"

namespace pc
{

void setNonblock(int fd, bool on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, on ? fl | O_NONBLOCK : fl & ~O_NONBLOCK);
}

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

// A host that hands over a line for reading only did not give it to be
// written: the copy has the same access.
int privateCopy(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::open(path, (fl & (O_ACCMODE | O_APPEND)) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

LineEnds fdOpen(int fd, std::string& error)
{
    LineEnds ends;
    std::string name = "descriptor " + std::to_string(fd);
    if (fcntl(fd, F_GETFD) < 0) {
        error = name + " is not open: " + std::strerror(errno);
        return ends;
    }
    if (std::string what = notALine(fd); !what.empty()) {
        error = name + " is " + what + ", not a caller's line (a connected socket, a terminal or a pty)";
        return ends;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!isSocket(fd)) {
        int own = privateCopy(fd);
        if (own >= 0) {
            // Only our copy may hold the line, or a hang-up would not
            // reach the host.
            letGo(fd);
            fd = own;
        } else {
            setNonblock(fd, true);
            ends.sharedNonblock = true;
        }
    }
    ends.rfd = ends.wfd = fd;
    return ends;
}

} // namespace pc
