// DOS streams on the host: text and binary modes over glibc cookie streams,
// sharing modes and byte-range locks as open-file-description locks.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/dosfile.h"
#include "platform/dos/hostio.h"

namespace
{

// Sharing modes are marks locked far past any offset a DOS lock can reach
// (those stay below 2^33), one byte per kind of mark.
constexpr off_t SHARE_BASE = off_t(0x7FFFFFFF00000000LL);
enum Mark { MARK_READ, MARK_WRITE, MARK_DENYREAD, MARK_DENYWRITE };

constexpr unsigned char CTRL_Z = 0x1A;

struct Stream {
    FILE* file = nullptr;
    int fd = -1;
    std::string host; // the host path it was opened by, for messages
    bool text = false;
    bool append = false;
    // Text mode: the descriptor's offset and the position as the program
    // sees it (CR LF counted once); the latter is worked out when unknown.
    int64_t rawPos = 0;
    int64_t logPos = 0;
    bool logKnown = true;
};

int g_doserrno = 0;

// Every lock call goes through here, so that a test can make it fail.
DosLockCall g_lockCall = nullptr;

int lockCall(int fd, int cmd, flock* l)
{
    return g_lockCall ? g_lockCall(fd, cmd, l) : ::fcntl(fd, cmd, l);
}

// Fails a call with EACCES and the DOS error behind it.
void denied(int doserr)
{
    g_doserrno = doserr;
    errno = EACCES;
}

// Never destroyed: streams still open at exit stay reachable (and are
// flushed by the C library then).
std::vector<Stream*>& g_streams = *new std::vector<Stream*>;

ssize_t readRetry(int fd, void* buf, size_t n)
{
    for (;;) {
        ssize_t r = ::read(fd, buf, n);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

bool writeAll(int fd, const char* buf, size_t n)
{
    int e = pc::hostWriteAll(fd, buf, n);
    errno = e ? e : errno;
    return e == 0;
}

// Random access to the raw file for the position walks, a block at a time.
class RawReader
{
  public:
    explicit RawReader(int fd) : fd_(fd) {}
    bool at(int64_t off, unsigned char& b)
    {
        if (off < start_ || off >= start_ + len_) {
            ssize_t r;
            do
                r = ::pread(fd_, buf_, sizeof buf_, off_t(off));
            while (r < 0 && errno == EINTR);
            if (r <= 0)
                return false;
            start_ = off;
            len_ = r;
        }
        b = buf_[off - start_];
        return true;
    }

  private:
    int fd_;
    unsigned char buf_[8192];
    int64_t start_ = 0, len_ = 0;
};

// Walks the file from (raw, log): a CR followed by LF is one step of two raw
// bytes, any other byte one step of one. Stops at a logical or raw target
// (-1: none) or at the end of the file.
void walk(int fd, int64_t& raw, int64_t& log, int64_t stopRaw, int64_t stopLog)
{
    RawReader rd(fd);
    for (;;) {
        if (stopLog >= 0 && log >= stopLog)
            return;
        if (stopRaw >= 0 && raw >= stopRaw)
            return;
        unsigned char b, next;
        if (!rd.at(raw, b))
            return;
        if (b == '\r' && rd.at(raw + 1, next) && next == '\n') {
            if (stopRaw >= 0 && raw + 2 > stopRaw)
                return;
            raw += 2;
        } else {
            raw += 1;
        }
        log += 1;
    }
}

int64_t rawOfLogical(Stream* s, int64_t target)
{
    int64_t raw = 0, log = 0;
    if (s->logKnown && target >= s->logPos) {
        raw = s->rawPos;
        log = s->logPos;
    }
    walk(s->fd, raw, log, -1, target);
    return raw + (target - log); // past the end: one byte each
}

int64_t logicalOfRaw(Stream* s, int64_t target)
{
    int64_t raw = 0, log = 0;
    walk(s->fd, raw, log, target, -1);
    return log + (target - raw);
}

int64_t currentLogical(Stream* s)
{
    if (!s->logKnown) {
        s->logPos = logicalOfRaw(s, s->rawPos);
        s->logKnown = true;
    }
    return s->logPos;
}

ssize_t textRead(Stream* s, char* out, size_t size)
{
    unsigned char raw[8192];
    size_t want = std::min(size, sizeof raw);
    if (want == 0)
        return 0;
    ssize_t got = readRetry(s->fd, raw, want);
    if (got < 0)
        return -1;
    size_t n = 0, i = 0, peeked = 0;
    // Ctrl-Z ends the text; up to there, runs without a CR go as they are.
    const void* z = std::memchr(raw, CTRL_Z, size_t(got));
    size_t end = z ? size_t(static_cast<const unsigned char*>(z) - raw) : size_t(got);
    while (i < size_t(got)) {
        const void* cr = std::memchr(raw + i, '\r', end - i);
        size_t run = (cr ? size_t(static_cast<const unsigned char*>(cr) - raw) : end) - i;
        std::memcpy(out + n, raw + i, run);
        n += run;
        i += run;
        if (i >= size_t(got))
            break;
        unsigned char b = raw[i];
        if (b == CTRL_Z)
            break;
        if (b == '\r') {
            if (i + 1 < size_t(got)) {
                if (raw[i + 1] == '\n') {
                    out[n++] = '\n';
                    i += 2;
                    continue;
                }
            } else {
                // The CR ends the block: whether it starts a line end
                // depends on the next byte.
                unsigned char next;
                ssize_t k = readRetry(s->fd, &next, 1);
                if (k == 1 && next == '\n') {
                    out[n++] = '\n';
                    i += 1;
                    peeked = 1;
                    continue;
                }
                if (k == 1)
                    ::lseek(s->fd, -1, SEEK_CUR);
            }
        }
        out[n++] = char(b);
        i++;
    }
    int64_t consumed = int64_t(i + peeked);
    if (i < size_t(got)) // stopped at Ctrl-Z: it stays the next byte
        ::lseek(s->fd, off_t(s->rawPos + consumed), SEEK_SET);
    s->rawPos += consumed;
    s->logPos += int64_t(n);
    return ssize_t(n);
}

ssize_t textWrite(Stream* s, const char* buf, size_t size)
{
    std::string out;
    out.reserve(size + size / 8 + 2);
    for (size_t i = 0; i < size; i++) {
        if (buf[i] == '\n')
            out += '\r';
        out += buf[i];
    }
    bool ok = writeAll(s->fd, out.data(), out.size());
    if (!ok || s->append) {
        off_t now = ::lseek(s->fd, 0, SEEK_CUR);
        s->rawPos = now < 0 ? 0 : now;
        s->logKnown = false;
    } else {
        s->rawPos += int64_t(out.size());
        s->logPos += int64_t(size);
    }
    return ok ? ssize_t(size) : -1;
}

int textSeek(Stream* s, off64_t* pos, int whence)
{
    int64_t target;
    switch (whence) {
    case SEEK_SET: target = *pos; break;
    case SEEK_CUR: target = currentLogical(s) + *pos; break;
    case SEEK_END: {
        struct stat st;
        if (::fstat(s->fd, &st) != 0)
            return -1;
        target = logicalOfRaw(s, st.st_size) + *pos;
        break;
    }
    default: errno = EINVAL; return -1;
    }
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    int64_t raw = rawOfLogical(s, target);
    if (::lseek(s->fd, off_t(raw), SEEK_SET) < 0)
        return -1;
    s->rawPos = raw;
    s->logPos = target;
    s->logKnown = true;
    *pos = target;
    return 0;
}

ssize_t cookieRead(void* c, char* buf, size_t size)
{
    Stream* s = static_cast<Stream*>(c);
    if (s->text)
        return textRead(s, buf, size);
    return readRetry(s->fd, buf, size);
}

ssize_t cookieWrite(void* c, const char* buf, size_t size)
{
    Stream* s = static_cast<Stream*>(c);
    if (s->text)
        return textWrite(s, buf, size);
    return writeAll(s->fd, buf, size) ? ssize_t(size) : -1;
}

int cookieSeek(void* c, off64_t* pos, int whence)
{
    Stream* s = static_cast<Stream*>(c);
    if (s->text)
        return textSeek(s, pos, whence);
    off_t r = ::lseek(s->fd, off_t(*pos), whence);
    if (r < 0)
        return -1;
    *pos = r;
    return 0;
}

int cookieClose(void* c)
{
    Stream* s = static_cast<Stream*>(c);
    g_streams.erase(std::remove(g_streams.begin(), g_streams.end(), s), g_streams.end());
    int r = ::close(s->fd);
    delete s;
    return r;
}

Stream* findStream(FILE* f)
{
    for (Stream* s : g_streams)
        if (s->file == f)
            return s;
    return nullptr;
}

flock region(short type, off_t start, off_t len)
{
    flock l{};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = start;
    l.l_len = len;
    l.l_pid = 0;
    return l;
}

// Shared marks conflict with nothing another open takes; a failure is the
// file system's.
bool setMark(int fd, Mark m)
{
    flock l = region(F_RDLCK, SHARE_BASE + m, 1);
    return lockCall(fd, F_OFD_SETLK, &l) == 0;
}

// 1 when another open holds the mark, 0 when none does, -1 with errno when
// the file system cannot say.
int othersHold(int fd, Mark m)
{
    flock l = region(F_WRLCK, SHARE_BASE + m, 1);
    if (lockCall(fd, F_OFD_GETLK, &l) != 0)
        return -1;
    return l.l_type != F_UNLCK;
}

// Marks this open's access and denials, then looks for another open that
// conflicts. Marking before looking means that of two racing opens at least
// the later one sees the other. 1: allowed, 0: another open conflicts, -1:
// the lock calls failed (errno set; a lost network mount, say).
int shareAllows(int fd, bool reads, bool writes, int shflag)
{
    int deny = shflag & 0x70;
    bool denyRead = deny == SH_DENYRW || deny == SH_DENYRD;
    bool denyWrite = deny == SH_DENYRW || deny == SH_DENYWR;
    // A descriptor open for writing only cannot hold the shared marks; it
    // opens unmarked.
    const struct {
        bool want;
        Mark mark;
    } marks[] = {
        {reads, MARK_READ}, {writes, MARK_WRITE}, {denyRead, MARK_DENYREAD}, {denyWrite, MARK_DENYWRITE}};
    // A mark that cannot be set because another program's lock covers it
    // (a whole-file lock reaches them) is a conflict like any other.
    for (const auto& m : marks)
        if (m.want && !setMark(fd, m.mark))
            return errno == EAGAIN || errno == EACCES ? 0 : -1;
    const struct {
        bool want;
        Mark theirs;
    } checks[] = {
        {reads, MARK_DENYREAD}, {writes, MARK_DENYWRITE}, {denyRead, MARK_READ}, {denyWrite, MARK_WRITE}};
    for (const auto& c : checks) {
        if (!c.want)
            continue;
        int held = othersHold(fd, c.theirs);
        if (held != 0)
            return held > 0 ? 0 : -1;
    }
    return 1;
}

bool validRegion(long offset, long length)
{
    if (offset < 0 || length < 0 || offset > 0xFFFFFFFFL || length > 0xFFFFFFFFL) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace

namespace
{

// A C mode string: its kind ('r', 'w', 'a'), '+', text or binary.
struct Mode {
    char kind = 0;
    bool plus = false, text = true;
    bool reads() const { return kind == 'r' || plus; }
    bool writes() const { return kind != 'r' || plus; }
};

bool parseMode(const char* mode, Mode& m)
{
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return false;
    }
    m.kind = mode[0];
    for (const char* c = mode + 1; *c; c++) {
        if (*c == '+')
            m.plus = true;
        else if (*c == 't')
            m.text = true;
        else if (*c == 'b')
            m.text = false;
        else {
            errno = EINVAL;
            return false;
        }
    }
    return true;
}

// Writers open for reading too, so that their descriptor can hold the
// shared marks and exclusive locks alike.
int openAccess(const std::string& host, int flags, bool writes)
{
    int fd = dos_hostopen(host.c_str(), flags | (writes ? O_RDWR : O_RDONLY), 0666);
    if (fd < 0 && writes && errno == EACCES)
        fd = dos_hostopen(host.c_str(), flags | O_WRONLY, 0666);
    return fd;
}

// The program's own files (`own`) are never reached through a link, nor
// through a name that is one of several (checked once open).
int openHost(const std::string& host, int flags, bool writes, bool own)
{
    return openAccess(host, own ? flags | O_NOFOLLOW : flags, writes);
}

// A stream over an open descriptor, registered as the program's.
FILE* makeStream(int fd, const std::string& host, const Mode& m)
{
    Stream* s = new Stream;
    s->fd = fd;
    s->host = host;
    s->text = m.text;
    s->append = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
    char cmode[3] = {m.kind, m.plus ? '+' : '\0', '\0'};
    cookie_io_functions_t io{cookieRead, cookieWrite, cookieSeek, cookieClose};
    FILE* f = ::fopencookie(s, cmode, io);
    if (!f) {
        int e = errno;
        ::close(fd);
        delete s;
        errno = e;
        return nullptr;
    }
    // One thread of control: the stream needs no lock of its own.
    __fsetlocking(f, FSETLOCKING_BYCALLER);
    s->file = f;
    g_streams.push_back(s);
    return f;
}

// dos_fsopen of a DOS path or (hostPath) of a host path.
FILE* fsopenAt(const char* path, bool hostPath, const char* mode, int shflag, bool own = false)
{
    Mode m;
    if (!path || !parseMode(mode, m)) {
        errno = EINVAL;
        return nullptr;
    }
    char kind = m.kind;
    bool text = m.text;
    bool reads = m.reads();
    bool writes = m.writes();
    g_doserrno = 0;

    std::string host;
    if (hostPath)
        host = pc::hostEntry(path);
    else if (!dos_hostpath(path, host))
        return nullptr;
    struct stat st;
    if (::stat(host.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        // The read-only attribute, for the superuser too.
        if (writes && S_ISREG(st.st_mode) && !(st.st_mode & 0222)) {
            denied(DOSERR_ACCESS);
            return nullptr;
        }
    }

    int flags = O_CLOEXEC;
    if (kind == 'w' || kind == 'a')
        flags |= O_CREAT;
    if (kind == 'a')
        flags |= O_APPEND;
    // Never waiting in the open (a FIFO without a writer), and only a
    // regular file is read: a FIFO or a device would block or never end.
    flags |= O_NONBLOCK;
    int fd = openHost(host, flags, writes, own);
    if (fd < 0) {
        if (errno == EACCES)
            g_doserrno = DOSERR_ACCESS;
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return nullptr;
    }
    if (own && st.st_nlink != 1) {
        ::close(fd);
        errno = EMLINK;
        return nullptr;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int allowed = shareAllows(fd, reads, writes, shflag);
    if (allowed <= 0) {
        int e = errno;
        ::close(fd);
        if (allowed == 0)
            denied(DOSERR_SHARE);
        else
            errno = e;
        return nullptr;
    }
    // Truncated only once the sharing modes allow the open.
    if (kind == 'w' && ::ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    if (kind == 'a' && text && ::fstat(fd, &st) == 0 && st.st_size > 0) {
        // Text appended behind a Ctrl-Z would never be read again.
        unsigned char last;
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last == CTRL_Z)
            (void)::ftruncate(fd, st.st_size - 1);
    }

    return makeStream(fd, host, m);
}

} // namespace

FILE* dos_fsopen(const char* path, const char* mode, int shflag)
{
    return fsopenAt(path, false, mode, shflag);
}

FILE* dos_hostfopen(const char* hostPath, const char* mode)
{
    return fsopenAt(hostPath, true, mode, SH_COMPAT);
}

int dos_hostopen(const char* host, int flags, int mode)
{
    if (!(flags & O_CREAT))
        return ::open(host, flags, mode);
    flags &= ~O_CREAT;
    for (int tries = 0; tries < 3; tries++) {
        int fd = ::open(host, flags, mode);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        struct stat st;
        if (::lstat(host, &st) == 0 && S_ISLNK(st.st_mode)) {
            errno = ELOOP; // a link to nothing
            return -1;
        }
        fd = ::open(host, flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        // Made by another meanwhile: opened as it is now.
    }
    errno = ELOOP;
    return -1;
}

FILE* dos_fopenown(const char* path, const char* mode, int shflag)
{
    return fsopenAt(path, false, mode, shflag, true);
}

FILE* dos_reopen(FILE* f, const char* mode)
{
    Mode m;
    Stream* from = findStream(f);
    if (!from) {
        errno = EBADF;
        return nullptr;
    }
    if (!parseMode(mode, m))
        return nullptr;
    if (m.kind != 'w') {
        errno = EINVAL;
        return nullptr;
    }
    int fd = ::fcntl(from->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    return makeStream(fd, from->host, m);
}

int dos_doserrno()
{
    return g_doserrno;
}

FILE* dos_fopen(const char* path, const char* mode)
{
    return dos_fsopen(path, mode, SH_COMPAT);
}

const char* dos_streampath(FILE* f)
{
    Stream* s = findStream(f);
    return s ? s->host.c_str() : "";
}

void dos_setlockcall(DosLockCall call)
{
    g_lockCall = call;
}

int dos_fileno(FILE* f)
{
    if (Stream* s = findStream(f))
        return s->fd;
    if (f == stdin || f == stdout || f == stderr)
        return ::fileno(f);
    errno = EBADF;
    return -1;
}

int dos_lock(int handle, long offset, long length)
{
    if (!validRegion(offset, length))
        return -1;
    if (length == 0)
        return 0;
    int fl = ::fcntl(handle, F_GETFL);
    if (fl < 0)
        return -1;
    flock l = region((fl & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK, off_t(offset), off_t(length));
    g_doserrno = 0;
    if (lockCall(handle, F_OFD_SETLK, &l) == 0)
        return 0;
    // EAGAIN is always another holder; EACCES may be one too, or a
    // permission the file system refuses (a read-only file on some mounts).
    struct stat st;
    bool readOnly = errno == EACCES && ::fstat(handle, &st) == 0 && !(st.st_mode & 0222);
    if (errno == EAGAIN || (errno == EACCES && !readOnly))
        denied(DOSERR_LOCK);
    else if (errno == EACCES)
        denied(DOSERR_ACCESS);
    return -1;
}

int dos_unlock(int handle, long offset, long length)
{
    if (!validRegion(offset, length))
        return -1;
    if (length == 0)
        return 0;
    flock l = region(F_UNLCK, off_t(offset), off_t(length));
    return lockCall(handle, F_OFD_SETLK, &l) == 0 ? 0 : -1;
}

long dos_filelength(int handle)
{
    struct stat st;
    if (::fstat(handle, &st) != 0)
        return -1;
    return long(st.st_size);
}

int dos_chsize(int handle, long size)
{
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    int r;
    do
        r = ::ftruncate(handle, off_t(size));
    while (r != 0 && errno == EINTR);
    return r;
}

int dos_fcloseall()
{
    std::vector<Stream*> all = g_streams;
    for (Stream* s : all)
        std::fclose(s->file);
    return int(all.size());
}
