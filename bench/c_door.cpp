// The plain C baseline of a door, libc only (no C++ run-time in use, so its
// start-up is what a C program's is):
//   c_door FD FILE   writes FILE to the line FD, then echoes every key
//                    read from it as the door's selection prompt does (a
//                    letter as itself, a backspace as "\b \b") until the
//                    caller hangs up.
// node_bench starts it beside the door and counts both under callgrind.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    int fd = atoi(argv[1]);
    int f = open(argv[2], O_RDONLY);
    if (f < 0)
        return 1;
    static char buf[32768];
    ssize_t n;
    while ((n = read(f, buf, sizeof buf)) > 0)
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(fd, buf + off, size_t(n - off));
            if (w <= 0)
                return 1;
            off += w;
        }
    close(f);
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c == '\b') {
            if (write(fd, "\b \b", 3) != 3)
                break;
        } else if (write(fd, &c, 1) != 1) {
            break;
        }
    }
    return 0;
}
