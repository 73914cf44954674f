// Preloaded into lrzsz's sz by the tests (LD_PRELOAD), for a short send:
// the file whose name is READFAIL_NAME cannot be mapped (as on a network
// mount that will not map it), so sz reads it (fread, read); with
// READFAIL_AFTER=N the reads fail past N bytes (a read error); with
// READFAIL_TRUNCATE=N the file is cut to N bytes once N have been read (a
// file truncated while it is sent). Preloaded into the door too, where
// READFAIL_OPEN=E makes every open of that name fail with errno E (a mount
// that is gone) and READFAIL_AFTER counts from each open; and READFAIL_PIPE=E
// makes every pipe2() fail with errno E while the file
// READFAIL_PIPE_WHILE names exists (a transfer started when no descriptor
// is left). Built without the sanitizers: sz is not.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

std::string pathOf(int fd)
{
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

bool target(int fd)
{
    const char* name = std::getenv("READFAIL_NAME");
    if (fd < 0 || !name || !*name)
        return false;
    std::string p = pathOf(fd);
    size_t slash = p.rfind('/');
    return p.substr(slash == std::string::npos ? 0 : slash + 1) == name;
}

long setting(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : -1;
}

size_t g_read = 0; // bytes of the target read so far

// The open's errno READFAIL_OPEN asks for, for a path that names the target.
int openFails(const char* path)
{
    const char* name = std::getenv("READFAIL_NAME");
    long e = -1;
    if (const char* v = std::getenv("READFAIL_OPEN"); v && *v)
        e = std::atol(v);
    if (e <= 0 || !name || !*name || !path)
        return 0;
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, name) == 0 ? int(e) : 0;
}

int openAt(int dir, const char* path, int flags, mode_t mode)
{
    if (int e = openFails(path)) {
        errno = e;
        return -1;
    }
    int fd = int(syscall(SYS_openat, dir, path, flags, mode));
    if (target(fd))
        g_read = 0; // READFAIL_AFTER counts from each open that is seen
    return fd;
}

mode_t modeOf(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return openAt(AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return openAt(dir, path, flags, mode);
}

// The large-file names are the same calls.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

extern "C" void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off)
{
    if (!(flags & MAP_ANONYMOUS) && target(fd)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    return reinterpret_cast<void*>(syscall(SYS_mmap, addr, len, prot, flags, fd, off));
}

// How many of `want` bytes the next read of the target may have (-1: a
// read error now); truncates the file when it is time.
static long allowance(int fd, size_t want)
{
    long after = setting("READFAIL_AFTER"), cut = setting("READFAIL_TRUNCATE");
    if (cut >= 0 && g_read >= size_t(cut))
        (void)!::truncate(pathOf(fd).c_str(), cut);
    if (after >= 0 && g_read + want > size_t(after))
        return g_read >= size_t(after) ? -1 : long(size_t(after) - g_read);
    return long(want);
}

extern "C" ssize_t read(int fd, void* p, size_t n)
{
    long allowed = n && target(fd) ? allowance(fd, n) : long(n);
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    ssize_t r = syscall(SYS_read, fd, p, size_t(allowed));
    if (r > 0 && target(fd))
        g_read += size_t(r);
    return r;
}

extern "C" size_t fread(void* p, size_t size, size_t n, FILE* f)
{
    using Fread = size_t (*)(void*, size_t, size_t, FILE*);
    static Fread real = reinterpret_cast<Fread>(dlsym(RTLD_NEXT, "fread"));
    if (size == 0 || !target(fileno(f)))
        return real(p, size, n, f);
    long allowed = allowance(fileno(f), size * n);
    size_t items = allowed < 0 ? 0 : size_t(allowed) / size;
    size_t r = items ? real(p, size, items, f) : 0;
    g_read += r * size;
    if (items < n)
        errno = EIO;
    return r;
}

// The errno READFAIL_PIPE asks for, while its file exists; 0 otherwise.
static int pipeFails()
{
    long e = setting("READFAIL_PIPE");
    const char* flag = std::getenv("READFAIL_PIPE_WHILE");
    return e > 0 && flag && *flag && ::access(flag, F_OK) == 0 ? int(e) : 0;
}

extern "C" int pipe2(int fds[2], int flags)
{
    if (int e = pipeFails()) {
        errno = e;
        return -1;
    }
    return int(syscall(SYS_pipe2, fds, flags));
}

// The door makes its pipes with pipe2; pipe is left to work, as the
// sanitizers' run-time tests memory with pipes of its own (a failing one
// reads as memory it cannot look at).
extern "C" int pipe(int fds[2])
{
    return int(syscall(SYS_pipe2, fds, 0));
}
