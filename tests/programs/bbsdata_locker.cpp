// Another program holding a byte range of a file: locks it with an
// open-file-description lock, says "locked" on standard output and keeps it
// until its standard input ends.
//   bbsdata_locker HOSTPATH OFFSET LENGTH
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bbsdata_locker HOSTPATH OFFSET LENGTH\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct flock l {
    };
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = std::atol(argv[2]);
    l.l_len = std::atol(argv[3]);
    if (fcntl(fd, F_OFD_SETLK, &l) != 0) {
        perror("lock");
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
