#include "bbsdata/fsio.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/dos/dosfile.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/text.h"

int16_t IsShare = 0;

namespace
{
FsFailure g_failure;
char g_failureText[700];

void clearFailure()
{
    g_failure.fault = FS_FAULT_NONE;
    g_failure.error = 0;
    g_failure.host[0] = 0;
    g_failure.reason[0] = 0;
}

void noteFailure(FsFault fault, int error, const char* host)
{
    g_failure.fault = fault;
    g_failure.error = error;
    textcpy(g_failure.host, host ? host : "");
    g_failure.reason[0] = 0;
}

// Leaves errno as the failed open set it.
void noteOpenFailure(FsFault fault, int error, const char* dosName)
{
    std::string host;
    if (!dos_hostpath(dosName, host))
        host = dosName;
    noteFailure(fault, error, host.c_str());
    errno = error;
}

// Appends `text` with its percent signs doubled; false when it does not fit.
bool appendLiteral(char* out, size_t size, const char* text)
{
    size_t n = std::strlen(out);
    for (; *text; text++) {
        size_t need = *text == '%' ? 2 : 1;
        if (n + need >= size)
            return false;
        out[n++] = *text;
        if (*text == '%')
            out[n++] = '%';
    }
    out[n] = 0;
    return true;
}
} // namespace

const FsFailure& fsfailure()
{
    return g_failure;
}

const char* fsfailuretext()
{
    char* t = g_failureText;
    t[0] = 0;
    if (g_failure.fault == FS_FAULT_HELD) {
        appendLiteral(t, sizeof g_failureText, " (locked by another node)");
    } else if (g_failure.fault == FS_FAULT_SYSTEM) {
        const char* why = g_failure.error ? std::strerror(g_failure.error) : g_failure.reason;
        const char* parts[] = {" (", g_failure.host, ": ", why, ")"};
        for (const char* part : parts)
            if (!appendLiteral(t, sizeof g_failureText, part))
                break;
    }
    return t;
}

void fsnotefailure(FILE* stream, int error)
{
    noteFailure(FS_FAULT_SYSTEM, error, dos_streampath(stream));
}

void fsnotereason(FILE* stream, const char* reason)
{
    noteFailure(FS_FAULT_SYSTEM, 0, dos_streampath(stream));
    textcpy(g_failure.reason, reason);
}

bool fsunreachable(int error)
{
    switch (error) {
    // The file itself will not take it (not there, no right, not a file,
    // full), whatever the file system: it never would.
    case 0:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case EACCES:
    case EPERM:
    case ENXIO:
    case ENODEV:
    case ELOOP:
    case EMLINK:
    case EEXIST:
    case ENAMETOOLONG:
    case EINVAL:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case ETXTBSY: return false;
    // Anything else is a file system that does not answer as it should: a
    // lost mount or a cut link gives ENOTCONN, EIO, ESTALE, EBADFD, ENOLCK,
    // ETIMEDOUT, ... by where it was cut; no descriptor or memory left is no
    // fault of the file either.
    default: return true;
    }
}

bool fsclose(FILE* stream)
{
    char host[sizeof g_failure.host];
    textcpy(host, dos_streampath(stream));
    if (std::fclose(stream) == 0)
        return true;
    noteFailure(FS_FAULT_SYSTEM, errno, host);
    return false;
}

void fsioReset()
{
    IsShare = 0;
    clearFailure();
}

int16_t TBCheckForShareExe()
{
    REGS r{};
    r.x.ax = 0x1000;
    int86(0x2F, &r, &r);
    IsShare = r.h.al == 0xFF ? 1 : 0;
    return IsShare;
}

namespace
{

// A pause that leaves errno as the failing call set it.
void pause(unsigned ms)
{
    int e = errno;
    delay(ms);
    errno = e;
}

long fileLength(FILE* stream)
{
    int h = dos_fileno(stream);
    long n = h < 0 ? -1 : dos_filelength(h);
    return n < 0 ? 0 : n;
}

// Whole-file transfers lock from 0 for the length at the start of the call.
struct WholeFile {
    FILE* stream;
    long length;
    bool held;
    explicit WholeFile(FILE* s) : stream(s), length(IsShare ? fileLength(s) : 0)
    {
        held = fslockwait(stream, 0, uint32_t(length)) != 0;
        // What the stream buffered before the lock may be stale now.
        if (held && IsShare && length)
            std::fflush(stream);
    }
    // Written bytes reach the file while the lock still holds.
    bool done(bool wrote)
    {
        bool ok = true;
        if (wrote && IsShare && length)
            ok = std::fflush(stream) == 0;
        fsunlock(stream, 0, uint32_t(length));
        return ok;
    }
};

} // namespace

int16_t fslockwait(FILE* stream, long offset, uint32_t length)
{
    if (!IsShare || length == 0)
        return 1;
    clearFailure();
    int h = dos_fileno(stream);
    if (h < 0 || offset < 0)
        return 0;
    for (int i = 0; i < FS_LOCK_ATTEMPTS; i++) {
        if (dos_lock(h, offset, long(length)) == 0)
            return 1;
        // Only another program's lock ends by waiting.
        if (errno != EACCES || dos_doserrno() != DOSERR_LOCK) {
            noteFailure(FS_FAULT_SYSTEM, errno, dos_streampath(stream));
            return 0;
        }
        pause(FS_LOCK_STEP_MS);
    }
    noteFailure(FS_FAULT_HELD, EACCES, dos_streampath(stream));
    errno = EACCES;
    return 0;
}

void fsunlock(FILE* stream, long offset, uint32_t length)
{
    if (!IsShare || length == 0)
        return;
    int h = dos_fileno(stream);
    if (h >= 0 && offset >= 0) {
        int e = errno;
        dos_unlock(h, offset, long(length));
        errno = e;
    }
}

FILE* fsopen(const char* filename, const char* mode, int16_t shflag)
{
    clearFailure();
    for (int i = 0; i < FS_ATTEMPTS; i++) {
        FILE* f = dos_fsopen(filename, mode, shflag);
        if (f)
            return f;
        // Only another program's hold passes; a read-only file stays so.
        if (errno != EACCES || dos_doserrno() != DOSERR_SHARE) {
            // A file that is not there needs no more words (nor a path too
            // long for one); anything else is named with its host path.
            bool plain = errno == ENOENT || errno == ENOTDIR || errno == EINVAL || errno == ENAMETOOLONG;
            if (!plain)
                noteOpenFailure(FS_FAULT_SYSTEM, errno, filename);
            return nullptr;
        }
        pause(FS_PAUSE_MS);
    }
    noteOpenFailure(FS_FAULT_HELD, EACCES, filename);
    errno = EACCES;
    return nullptr;
}

uint16_t fsread(void* ptr, uint16_t size, uint16_t count, FILE* stream)
{
    uint32_t length = uint32_t(size) * count;
    long at = IsShare && length ? std::ftell(stream) : 0;
    if (!fslockwait(stream, at, length))
        return 0;
    if (IsShare && length)
        std::fflush(stream); // drop read-ahead that may predate the lock
    size_t n = std::fread(ptr, size, count, stream);
    if (n < count && std::ferror(stream))
        fsnotefailure(stream, errno);
    fsunlock(stream, at, length);
    return uint16_t(n);
}

uint16_t fswrite(const void* ptr, uint16_t size, uint16_t count, FILE* stream)
{
    uint32_t length = uint32_t(size) * count;
    long at = IsShare && length ? std::ftell(stream) : 0;
    if (!fslockwait(stream, at, length))
        return 0;
    if (IsShare && length)
        std::fflush(stream);
    size_t n = std::fwrite(ptr, size, count, stream);
    // Data left in the stream's buffer is not stored: it must reach the
    // file before the lock goes, and a failure must show in the count.
    if (length && std::fflush(stream) != 0)
        n = 0;
    if (n < count)
        fsnotefailure(stream, errno);
    fsunlock(stream, at, length);
    return uint16_t(n);
}

int fsgetc(FILE* stream)
{
    WholeFile w(stream);
    if (!w.held)
        return -1;
    int c = std::fgetc(stream);
    w.done(false);
    return c;
}

int fsputc(int c, FILE* stream)
{
    WholeFile w(stream);
    if (!w.held)
        return -1;
    int r = std::fputc(c, stream);
    if (!w.done(true))
        r = -1;
    return r;
}

char* fsgets(char* s, uint16_t size, FILE* stream)
{
    if (size == 0)
        return nullptr;
    WholeFile w(stream);
    if (!w.held)
        return nullptr;
    char* r = std::fgets(s, size, stream);
    w.done(false);
    return r;
}

int fsputs(const char* s, FILE* stream)
{
    WholeFile w(stream);
    if (!w.held)
        return -1;
    int r = std::fputs(s, stream);
    if (!w.done(true))
        r = -1;
    return r;
}

char* fsgetstring(char* s, uint16_t max, FILE* stream)
{
    s[0] = 0;
    WholeFile w(stream);
    if (!w.held)
        return s;
    for (uint16_t i = 0; i < max; i++) {
        int c = std::fgetc(stream);
        if (c == EOF) // the end of the file ends the text too
            break;
        s[i] = char(c);
        if (c == 0)
            break;
        s[i + 1] = 0;
    }
    w.done(false);
    return s;
}

int fsprintf(FILE* stream, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

char* TBMakePathName(char* dest, size_t size, const char* dir, const char* name)
{
    if (size == 0)
        return dest;
    size_t d = std::strlen(dir), n = std::strlen(name);
    bool slash = d == 0 || dir[d - 1] != '\\';
    if (d + (slash ? 1 : 0) + n >= size) {
        dest[0] = 0;
        return dest;
    }
    textcpy(dest, dir, size);
    if (slash)
        textcat(dest, "\\", size);
    textcat(dest, name, size);
    return dest;
}
