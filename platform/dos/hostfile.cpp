/*
 * Works on host files by path and keeps no state between calls: a descriptor opened here is closed
 * again before the call returns. Replacing a file goes through a second name beside it and borrows
 * the write loop of hostio.cpp. Reading can hand back the device and inode of the file it opened,
 * which a later conditional remove compares with what the name then stands for. Failures come back
 * as an errno value, as false, or as -1, depending on the call.
 */
#include "platform/dos/hostfile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/hostio.h"

namespace pc
{

int hostReplace(const std::string& path, const std::string& text)
{
    // The new text goes into a file this call creates (O_EXCL: never one
    // that was there, never through a link), and only a whole one is put
    // in the old one's place. One a writer left behind when it died is
    // taken away first: unlink removes a link itself, not what it names.
    std::string fresh = path + ".new";
    int fd = -1;
    // The first try may meet a leftover and unlink it; the second then creates the file. If
    // another writer makes the name again in between, the loop ends with no descriptor.
    for (int tries = 0; tries < 2 && fd < 0; tries++) {
        fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || ::unlink(fresh.c_str()) != 0))
            return errno;
    }
    if (fd < 0)
        return errno;
    int error = hostWriteAll(fd, text.data(), text.size());
    // The descriptor is closed whatever the write did, but an earlier error is kept, so the caller
    // learns of the first failure.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(fresh.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(fresh.c_str());
    return error;
}

bool hostRead(const std::string& path, std::string& text, size_t max, HostFileId* id)
{
    text.clear();
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer; the fstat below then turns the
    // FIFO away.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Taken from the descriptor, not the path, so it identifies the file being read even if the
    // name is replaced meanwhile.
    if (id)
        *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    char buf[4096];
    while (text.size() < max) {
        // With `max` 5000, a long file is asked for 4096 bytes, then for 904.
        size_t want = max - text.size() < sizeof buf ? max - text.size() : sizeof buf;
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

bool hostRemoveIf(const std::string& path, const HostFileId& id)
{
    struct stat st;
    // lstat, so that a link put at the name is compared as itself and not as the file it leads to.
    if (::lstat(path.c_str(), &st) != 0 || uint64_t(st.st_dev) != id.dev || uint64_t(st.st_ino) != id.ino)
        return false;
    return ::unlink(path.c_str()) == 0;
}

int hostRemove(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int hostLockHeld(const std::string& path, int64_t offset, int64_t length)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // A write lock asked about conflicts with every lock another holds.
    struct flock fl {
    };
    // The empty braces zero l_pid, which the F_OFD_ commands demand.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = off_t(length);
    // The call overwrites `fl`: l_type becomes F_UNLCK when nothing conflicts, else `fl` describes
    // a conflicting lock. Such locks belong to an open, not a process, so one this process holds
    // through another descriptor counts too.
    int r = ::fcntl(fd, F_OFD_GETLK, &fl);
    // Saved because the close may change errno.
    int error = errno;
    ::close(fd);
    if (r != 0) {
        errno = error;
        return -1;
    }
    return fl.l_type == F_UNLCK ? 0 : 1;
}

bool hostNames(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    return true;
}

std::string hostFileKind(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return std::strerror(errno);
        // stat failed on the link's target; lstat looks at the name itself and so tells a dangling
        // link from an absent file.
        bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        return link ? "a symbolic link to nothing" : "no such file";
    }
    if (S_ISREG(st.st_mode))
        return "";
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "not a file";
}

int hostAccess(const std::string& path, int mode)
{
    if (::access(path.c_str(), mode) != 0)
        return -1;
    struct stat st;
    // access() lets the superuser write a file of mode 0444; 0444 & 0222 is 0, so it is refused
    // here. Folders are exempt.
    if ((mode & W_OK) && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !(st.st_mode & 0222)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int64_t hostFileSize(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

int hostProcessId()
{
    return int(::getpid());
}

std::string hostName()
{
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    // A name cut to fit need not come back terminated.
    name[sizeof name - 1] = 0;
    return name;
}

} // namespace pc
