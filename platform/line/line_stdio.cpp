// stdio lines: the program's standard input and output are the caller's,
// as a BBS host that runs doors on a pty or pipes hands them over.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/line/line_kinds.h"
#include "platform/line/linesetting.h"

namespace pc
{

namespace
{

bool sameFile(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

LineEnds stdioOpen(std::string& error)
{
    LineEnds line;
    if (fcntl(0, F_GETFD) < 0 || fcntl(1, F_GETFD) < 0) {
        error = std::string("standard input or output is not open: ") + std::strerror(errno);
        return line;
    }
    for (int fd : {0, 1}) {
        if (std::string what = notAStream(fd, fd == 0); !what.empty()) {
            error = std::string(fd == 0 ? "standard input" : "standard output") + " is " + what +
                    ", not the caller's side of a line";
            return line;
        }
    }
    // Each stream as it is. A socket and a regular file never block here;
    // a pipe or a terminal gets a copy of our own to be non-blocking on (a
    // file's copy would lose its position).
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
        line.sharedNonblock = true;
    }
    line.rfd = ends[0];
    line.wfd = ends[1];
    return line;
}

void stdioClose(int rfd, int wfd)
{
    if (rfd != 0)
        ::close(rfd);
    if (wfd != 1)
        ::close(wfd);
}

void stdioLetGo()
{
    bool errToo = sameFile(0, 2);
    letGo(0);
    letGo(1);
    if (errToo)
        letGo(2);
}

} // namespace pc
