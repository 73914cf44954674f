/*
 * Thin steps over Linux system calls, for callers that hold the descriptors and combine the steps
 * themselves. A file is opened, locked, read or written, synced and closed through separate calls,
 * and the lock belongs to the open, so locking and unlocking must use the same one. The calls
 * ending in At with a `dir` work inside a folder descriptor, such as hostOwnFolder returns after
 * checking it, and so keep to that folder even if its path is renamed. Interrupted reads and
 * writes are resumed in the looping helpers.
 */
#include "platform/dos/hostio.h"

#include "platform/dos/dosfile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace pc
{

namespace
{

void pauseMs(int ms)
{
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    // nanosleep puts the time left back into `ts`, so a signal does not start the whole pause
    // again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Compares statfs type numbers; a type not listed counts as local.
bool isNetwork(long type)
{
    switch (type) {
    case 0x65735546: // FUSE (GlusterFS, sshfs, ...)
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x564C:     // NCP
    case 0x01161970: // GFS2
    case 0x7461636f: // OCFS2
    case 0x00C36400: // Ceph
    case 0x6B414653: // AFS
        return true;
    default: return false;
    }
}

} // namespace

int hostOpenToChange(const std::string& path, bool record)
{
    // A log is read too: its last byte, and what a replay that died may
    // have written.
    int flags = record ? O_RDWR : O_RDWR | O_APPEND | O_CREAT;
    int fd = dos_hostopen(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    // A log may be writable but not readable. This second open asks for writing only and creates
    // nothing; if it fails too, its errno is the one the caller sees.
    if (fd < 0 && errno == EACCES && !record)
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    return fd;
}

int hostOpenToRead(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

int hostOpenToAppend(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

int hostLockWait(int fd, int64_t length, int stepMs, int waitMs)
{
    struct flock l {
    };
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = off_t(length);
    // With `stepMs` 50 and `waitMs` 100 the lock is tried at 0, 50 and 100, with two pauses
    // between. `stepMs` must be above 0 when `waitMs` is, or the count never reaches its end.
    for (int waited = 0;; waited += stepMs) {
        if (fcntl(fd, F_OFD_SETLK, &l) == 0)
            return 0;
        // Either errno can mean that another holder is in the way; others are not worth waiting
        // on.
        if ((errno != EAGAIN && errno != EACCES) || waited >= waitMs)
            return errno;
        pauseMs(stepMs);
    }
}

void hostUnlock(int fd, int64_t length)
{
    struct flock l {
    };
    l.l_type = F_UNLCK;
    l.l_whence = SEEK_SET;
    // Give the length that was locked: a shorter one leaves the rest locked, and 0 reaches to the
    // end of the file.
    l.l_len = off_t(length);
    fcntl(fd, F_OFD_SETLK, &l);
}

int hostWriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Without this, a write that takes nothing would repeat for ever.
        if (w == 0)
            return ENOSPC;
        p += w;
        n -= size_t(w);
    }
    return 0;
}

int hostReadAt(int fd, char* p, size_t n, int64_t at, size_t& got)
{
    got = 0;
    while (got < n) {
        // pread leaves the file position alone. For 100 bytes at 40 in a 90-byte file, the first
        // read can give 50 and the next gives 0, so `got` is 50 and the result is still 0: callers
        // must check `got`.
        ssize_t r = ::pread(fd, p + got, n - got, off_t(at) + off_t(got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (r == 0)
            break;
        got += size_t(r);
    }
    return 0;
}

int hostWriteAt(int fd, const void* p, size_t n, int64_t at)
{
    // Linux ignores the offset on a descriptor opened with O_APPEND and writes at the end, so this
    // fits a record's descriptor, not a log's.
    ssize_t w = ::pwrite(fd, p, n, off_t(at));
    return w == ssize_t(n) ? 0 : w < 0 ? errno : ENOSPC;
}

int hostReadRest(int fd, std::string& text)
{
    char buf[8192];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return 0;
        // Added to what `text` already holds; bytes read before an error stay there.
        text.append(buf, size_t(r));
    }
}

int hostTruncate(int fd, int64_t size)
{
    return ::ftruncate(fd, off_t(size)) == 0 ? 0 : errno;
}

int hostSync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

int hostClose(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

int hostChangeable(int fd, int64_t& size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    // Set before the checks below, so the size is filled in for ENXIO and EACCES as well.
    size = int64_t(st.st_size);
    if (!S_ISREG(st.st_mode)) // a device or a FIFO would block or take the data nowhere
        return ENXIO;
    if (!(st.st_mode & 0222))
        return EACCES;
    return 0;
}

int hostOwnFolder(const std::string& dir, bool make, const std::string& what, const std::string& setting,
                  std::string& problem)
{
    if (make) {
        // For "/a/b" this makes "/a" with 0755 and then "/a/b" with 0700. Starting at 1 skips the
        // leading slash, and EEXIST lets folders already there pass.
        for (size_t at = 1; at <= dir.size(); at++) {
            if (at < dir.size() && dir[at] != '/')
                continue;
            std::string part = dir.substr(0, at);
            if (::mkdir(part.c_str(), at == dir.size() ? 0700 : 0755) != 0 && errno != EEXIST) {
                problem = what + " cannot be made (" + part + ": " + std::strerror(errno) + ")";
                return -1;
            }
        }
    }
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        problem = errno == ENOENT && !make ? "" : what + " cannot be opened (" + std::strerror(errno) + ")";
        return -1;
    }
    struct stat st;
    struct statfs fs;
    // The checks look at the open descriptor, so they hold for the very folder that is returned,
    // whatever happens to the path.
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) {
        problem = what + ": " + std::strerror(errno);
    } else if (st.st_uid != ::geteuid()) {
        problem = what + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if (st.st_mode & 022) {
        problem = what + " can be written by others: chmod 700 " + dir;
    } else if (isNetwork(long(fs.f_type))) {
        problem =
            what + " is on a network file system: it must be on this machine's own disk (" + setting + ")";
    } else if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        problem = what + " cannot be written (" + std::strerror(errno) + ")";
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

bool hostFolderMissing(const std::string& dir)
{
    struct stat st;
    return ::stat(dir.c_str(), &st) != 0 && errno == ENOENT;
}

std::string hostFolderCannotBeMade(const std::string& dir)
{
    std::string up = dir;
    struct stat st;
    // Expects an absolute path. If only "/a" exists, "/a/b/c" climbs through "/a/b" to "/a", and
    // the climb stops at "/" at the latest.
    while (up.size() > 1 && ::stat(up.c_str(), &st) != 0) {
        size_t slash = up.find_last_of('/');
        up = slash == 0 ? "/" : up.substr(0, slash);
    }
    if (up.size() <= 1 && ::stat(up.c_str(), &st) != 0)
        return up;
    // `st` describes `up` here, filled by whichever stat above succeeded last.
    if (!S_ISDIR(st.st_mode) || ::access(up.c_str(), W_OK | X_OK) != 0)
        return up;
    return "";
}

bool hostWriteNewAt(int dir, const std::string& name, const std::string& text)
{
    std::string tmp = "." + name + ".tmp";
    int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Synced before the rename, so that a crash cannot leave the final name on a file whose text
    // never reached the disk.
    bool ok = fd >= 0 && hostWriteAll(fd, text.data(), text.size()) == 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    // RENAME_NOREPLACE makes an existing `name` a failure; syncing the folder makes the new entry
    // itself last.
    ok = ok && ::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0 && ::fsync(dir) == 0;
    // Without a descriptor, the temporary name was not made by this call and is left alone.
    if (!ok && fd >= 0)
        ::unlinkat(dir, tmp.c_str(), 0);
    return ok;
}

bool hostReadOwnAt(int dir, const std::string& name, std::string& text)
{
    text.clear();
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The order matters: nothing is read until the file is known to be regular and this user's.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              hostReadRest(fd, text) == 0;
    ::close(fd);
    return ok;
}

int hostRemoveAt(int dir, const std::string& name)
{
    if (::unlinkat(dir, name.c_str(), 0) != 0 || ::fsync(dir) != 0)
        return errno;
    return 0;
}

std::vector<std::string> hostNamesAt(int dir)
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so a copy is handed over and the caller's `dir`
    // stays open.
    int fd = ::dup(dir);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    ::rewinddir(d); // a copy of the descriptor shares where the last reading ended
    while (dirent* de = ::readdir(d)) {
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
            names.push_back(de->d_name);
    }
    ::closedir(d);
    return names;
}

int hostLockFileAt(int dir, const std::string& name)
{
    // Only opens the file; locking is a separate step. A write lock needs a descriptor open for
    // writing, hence O_RDWR.
    return ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool hostRandom(void* p, size_t n)
{
    // A short count is a failure too, so a true result means all `n` bytes were filled.
    return getrandom(p, n, 0) == ssize_t(n);
}

uint64_t hostNowNs()
{
    timespec now;
    // This clock can be set back, so a later call may give a smaller number.
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000000000ULL + uint64_t(now.tv_nsec);
}

bool hostSuperuser()
{
    return ::geteuid() == 0;
}

} // namespace pc
