// Preloaded into the door by the tests (LD_PRELOAD): every call of exit()
// is noted as a line "PID STATUS" in the file EXITCOUNT_FILE before it goes
// on, so a test sees how often one process called it. Built without the
// sanitizers, as the shims the tests preload into other programs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" [[noreturn]] void exit(int status)
{
    if (const char* file = std::getenv("EXITCOUNT_FILE"); file && *file) {
        int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[48];
            int n = std::snprintf(line, sizeof line, "%ld %d\n", long(::getpid()), status);
            (void)!::write(fd, line, size_t(n));
            ::close(fd);
        }
    }
    using Exit = void (*)(int);
    static Exit real = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "exit"));
    real(status);
    _exit(status); // not reached
}
