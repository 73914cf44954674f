#include "bbsdata/journal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "bbsdata/fsio.h"
#include "platform/dos/hostfile.h"
#include "platform/dos/hostio.h"

// How an entry is applied exactly once. Beside each file the journal
// writes to lies a file of its own, FILE.qj, changed only under the file's
// lock and only by appending one line at a time:
//   P ID OFFSET LENGTH CRC   an append is about to be written at OFFSET
//   P ID BEFORE N            a count is about to go from BEFORE to BEFORE+N
//   D ID                     written
//   X ID                     not written (the intent was taken back)
//   F ID                     the entry is gone from its journal: ID is done with
// A replay writes P, then the change, then D, forgets the entry on its own
// disk, then writes F; once every ID there ends in F or X the file goes.
// Whoever takes the lock next and finds an ID ending in P (a replay that
// died between) looks whether the change is there (the bytes at OFFSET, the
// count at BEFORE+N) and settles it with D or X; every door's write of the
// file does so before its own, so nothing lands between an intent and its
// settling. An entry whose ID ends in D is never applied again.
namespace
{

std::string g_error;

constexpr int64_t APPEND_LOCK = 0x7FFFFFFF; // a shared file's whole-file lock, as the door's writers take it
constexpr int64_t RECORD_LOCK = 256;        // SYSDAT1.DAT's record, as every node locks it
constexpr int LOCK_STEP_MS = 50;
constexpr int LOCK_WAIT_MS = 60000;
constexpr const char* MAGIC = "quarv-journal 1\n";

// The file itself will not take the change (not there, no right, not a
// file, full): it never would, so it is not journalled. Anything else is a
// file system that does not answer as it should (fsunreachable): the
// change waits in the journal.
bool refused(int e)
{
    return !fsunreachable(e);
}

JrResult fail(JrResult r, const std::string& path, int e)
{
    g_error = " (" + path + ": " + std::strerror(e) + ")";
    if (r != JR_DONE && !refused(e))
        r = JR_UNREACHABLE;
    errno = e;
    return r;
}

uint32_t crc32(const char* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= uint8_t(p[i]);
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A test's crash at a chosen step of a replay.
void crashpoint(const char* step)
{
    const char* at = std::getenv("QUARV_JOURNAL_KILL");
    if (at && std::strcmp(at, step) == 0)
        std::raise(SIGKILL);
}

// ---- The file beside a target: what each entry's ID came to.

std::string sidepath(const std::string& file)
{
    return file + ".qj";
}

struct Side {
    std::map<std::string, std::vector<std::string>> last; // ID -> its last line's words
    bool exists = false;
    bool endsWhole = true;
};

int readside(const std::string& file, Side& s)
{
    int fd = pc::hostOpenToRead(sidepath(file));
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    s.exists = true;
    std::string all;
    int e = pc::hostReadRest(fd, all);
    pc::hostClose(fd);
    if (e)
        return e;
    s.endsWhole = all.empty() || all.back() == '\n';
    size_t at = 0;
    while (at < all.size()) {
        size_t nl = all.find('\n', at);
        if (nl == std::string::npos)
            break; // a line a crash cut off: never written
        std::vector<std::string> words;
        std::string line = all.substr(at, nl - at);
        at = nl + 1;
        size_t p = 0;
        while (p < line.size()) {
            size_t q = line.find(' ', p);
            if (q == std::string::npos)
                q = line.size();
            words.push_back(line.substr(p, q - p));
            p = q + 1;
        }
        if (words.size() >= 2 && words[0].size() == 1)
            s.last[words[1]] = words;
    }
    return 0;
}

// One line appended to the side file (after a line a crash cut off, on a
// line of its own).
int sideline(const std::string& file, Side& s, const std::string& line)
{
    int fd = pc::hostOpenToAppend(sidepath(file));
    if (fd < 0)
        return errno;
    std::string text = (s.endsWhole ? "" : "\n") + line + "\n";
    int e = pc::hostWriteAll(fd, text.data(), text.size());
    if (e == 0)
        e = pc::hostSync(fd);
    if (int c = pc::hostClose(fd); c != 0 && e == 0)
        e = c;
    if (e == 0) {
        s.exists = true;
        s.endsWhole = true;
        std::vector<std::string> words;
        size_t p = 0;
        while (p <= line.size()) {
            size_t q = line.find(' ', p);
            if (q == std::string::npos)
                q = line.size();
            words.push_back(line.substr(p, q - p));
            p = q + 1;
        }
        s.last[words[1]] = words;
    }
    return e;
}

char state(const Side& s, const std::string& id)
{
    auto i = s.last.find(id);
    return i == s.last.end() ? 0 : i->second[0][0];
}

// Settles every intent a replay left (it died between P and D): written or
// not, by what the file holds. `fd` is the target, locked.
int settle(const std::string& file, int fd, bool count, Side& s)
{
    std::vector<std::pair<std::string, bool>> found;
    for (const auto& [id, w] : s.last) {
        if (w[0] != "P")
            continue;
        bool there = false;
        if (count && w.size() == 4) {
            SYSDAT1DATA r;
            size_t got;
            int e = pc::hostReadAt(fd, reinterpret_cast<char*>(&r), sizeof r, 0, got);
            if (e)
                return e;
            there = got == sizeof r &&
                    r.DownloadsToday == int16_t(std::atoi(w[2].c_str()) + std::atoi(w[3].c_str()));
        } else if (!count && w.size() == 5) {
            int64_t at = int64_t(std::strtoll(w[2].c_str(), nullptr, 10));
            size_t len = size_t(std::strtoull(w[3].c_str(), nullptr, 10));
            std::string bytes(len, '\0');
            size_t got;
            int e = pc::hostReadAt(fd, bytes.data(), len, at, got);
            if (e)
                return e;
            there =
                got == len && crc32(bytes.data(), len) == uint32_t(std::strtoul(w[4].c_str(), nullptr, 10));
        }
        found.push_back({id, there});
    }
    for (const auto& [id, there] : found)
        if (int e = sideline(file, s, std::string(there ? "D " : "X ") + id))
            return e;
    return 0;
}

// Drops the side file once nothing in it is still wanted.
void tidy(const std::string& file, const Side& s)
{
    if (!s.exists)
        return;
    for (const auto& [id, w] : s.last)
        if (w[0] != "F" && w[0] != "X")
            return;
    pc::hostRemove(sidepath(file));
}

// ---- The target, opened and locked.

struct Target {
    int fd = -1;
    int64_t locked = 0;
    ~Target()
    {
        if (fd >= 0) {
            if (locked)
                pc::hostUnlock(fd, locked);
            pc::hostClose(fd);
        }
    }
    // The close's own error (a network file system reports late ones).
    int close()
    {
        if (locked)
            pc::hostUnlock(fd, locked);
        locked = 0;
        int e = pc::hostClose(fd);
        fd = -1;
        return e;
    }
};

JrResult opentarget(const std::string& file, bool count, Target& t)
{
    // A log or message file that is missing is made, never through a link
    // planted in its place.
    t.fd = pc::hostOpenToChange(file, count);
    if (t.fd < 0)
        return fail(JR_NOOPEN, file, errno);
    int64_t size;
    if (int e = pc::hostChangeable(t.fd, size))
        return fail(JR_NOOPEN, file, e);
    int64_t length = count ? RECORD_LOCK : APPEND_LOCK;
    if (int e = pc::hostLockWait(t.fd, length, LOCK_STEP_MS, LOCK_WAIT_MS))
        return fail(JR_FAILED, file, e);
    t.locked = length;
    return JR_DONE;
}

// The target opened and locked, and what a replay that died left beside it
// settled.
JrResult takefile(const std::string& file, bool count, Target& t, Side& s)
{
    if (JrResult r = opentarget(file, count, t))
        return r;
    if (int e = readside(file, s))
        return fail(JR_FAILED, sidepath(file), e);
    if (int e = settle(file, t.fd, count, s))
        return fail(JR_FAILED, file, e);
    return JR_DONE;
}

// The append's bytes: the line break first after a line left without one
// (a file that cannot be read is taken as ending whole).
int appendbytes(int fd, const std::string& text, const char* lineBreak, std::string& bytes, int64_t& size)
{
    if (int e = pc::hostChangeable(fd, size); e && e != ENXIO && e != EACCES)
        return e;
    bytes = text;
    if (lineBreak && size > 0) {
        char last = '\n';
        size_t got;
        int e = pc::hostReadAt(fd, &last, 1, size - 1, got);
        if (e && e != EBADF)
            return e;
        if (!e && got == 1 && last != '\n')
            bytes = lineBreak + text;
    }
    return 0;
}

// The bytes appended whole, or the file cut back to `size`.
int appendwhole(int fd, const std::string& bytes, int64_t size)
{
    int e = pc::hostWriteAll(fd, bytes.data(), bytes.size());
    if (e)
        (void)pc::hostTruncate(fd, size);
    return e;
}

// ---- The journal on this machine's disk.

struct Entry {
    std::string name; // its file in the journal
    std::string id, kind, file, lineBreak, bytes;
    int n = 0;
};

std::string hex(const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string unhex(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += char(std::strtol(s.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// The folder, made when missing and `make`; -1 with `problem` when it cannot
// be used. Entries say which files to write: the folder must be this user's
// alone.
int openfolder(bool make, std::string& problem)
{
    std::string dir = jrFolder();
    if (dir.empty()) {
        problem = "no journal folder: HOME is not set; set QUARV_JOURNAL";
        return -1;
    }
    if (dir[0] != '/') {
        problem = "the journal folder " + dir + " is not an absolute path (QUARV_JOURNAL)";
        return -1;
    }
    return pc::hostOwnFolder(dir, make, "the journal folder " + dir, "QUARV_JOURNAL", problem);
}

// A new entry, whole on the disk before it is there under its name: written
// to a name made for it (O_EXCL, never through a link), synced, then renamed.
bool journal(Entry& e)
{
    if (e.file.find('\n') != std::string::npos || e.file.empty() || e.file[0] != '/')
        return false;
    std::string problem;
    int dir = openfolder(true, problem);
    if (dir < 0)
        return false;
    unsigned char rnd[16];
    if (!pc::hostRandom(rnd, sizeof rnd)) {
        pc::hostClose(dir);
        return false;
    }
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%016llx", (unsigned long long)pc::hostNowNs());
    e.id = hex(rnd, sizeof rnd);
    e.name = std::string(stamp) + "-" + e.id + ".qj";
    std::string text = std::string(MAGIC) + "id " + e.id + "\nkind " + e.kind + "\nfile " + e.file + "\n";
    if (e.kind == "count")
        text += "n " + std::to_string(e.n) + "\n";
    else
        text += "break " +
                hex(reinterpret_cast<const unsigned char*>(e.lineBreak.data()), e.lineBreak.size()) +
                "\nbytes " + std::to_string(e.bytes.size()) + "\n" + e.bytes;
    bool ok = pc::hostWriteNewAt(dir, e.name, text);
    pc::hostClose(dir);
    return ok;
}

// An entry as written; false for a file that is no entry of ours.
bool readentry(int dir, const std::string& name, Entry& e)
{
    std::string all;
    if (!pc::hostReadOwnAt(dir, name, all) || all.rfind(MAGIC, 0) != 0)
        return false;
    size_t at = std::strlen(MAGIC);
    auto field = [&](const char* key, std::string& value) {
        size_t nl = all.find('\n', at);
        std::string k = std::string(key) + " ";
        if (nl == std::string::npos || all.compare(at, k.size(), k) != 0)
            return false;
        value = all.substr(at + k.size(), nl - at - k.size());
        at = nl + 1;
        return true;
    };
    e.name = name;
    if (!field("id", e.id) || !field("kind", e.kind) || !field("file", e.file))
        return false;
    std::string v;
    if (e.kind == "count")
        return field("n", v) && (e.n = std::atoi(v.c_str())) > 0;
    if (e.kind != "append" || !field("break", v))
        return false;
    e.lineBreak = unhex(v);
    if (!field("bytes", v) || all.size() - at != std::strtoull(v.c_str(), nullptr, 10))
        return false;
    e.bytes = all.substr(at);
    return true;
}

std::vector<std::string> entries(int dir)
{
    std::vector<std::string> names;
    for (std::string& n : pc::hostNamesAt(dir))
        if (n[0] != '.' && n.size() > 3 && n.compare(n.size() - 3, 3, ".qj") == 0)
            names.push_back(std::move(n));
    std::sort(names.begin(), names.end());
    return names;
}

// One entry onto the tree: JR_DONE when written now, `known` when the tree
// had it already.
JrResult apply(const Entry& e, bool& known)
{
    known = false;
    bool count = e.kind == "count";
    Target t;
    Side s;
    if (JrResult r = takefile(e.file, count, t, s))
        return r;
    if (state(s, e.id) == 'D') {
        known = true;
        return JR_DONE;
    }
    if (count) {
        SYSDAT1DATA r;
        size_t got;
        if (int err = pc::hostReadAt(t.fd, reinterpret_cast<char*>(&r), sizeof r, 0, got))
            return fail(JR_FAILED, e.file, err);
        if (got != sizeof r)
            return fail(JR_FAILED, e.file, EINVAL);
        if (int err = sideline(
                e.file, s, "P " + e.id + " " + std::to_string(r.DownloadsToday) + " " + std::to_string(e.n)))
            return fail(JR_FAILED, sidepath(e.file), err);
        crashpoint("intent");
        r.DownloadsToday = int16_t(r.DownloadsToday + e.n);
        if (int err = pc::hostWriteAt(t.fd, &r, sizeof r, 0)) {
            sideline(e.file, s, "X " + e.id);
            return fail(JR_FAILED, e.file, err);
        }
    } else {
        std::string bytes;
        int64_t size;
        if (int err =
                appendbytes(t.fd, e.bytes, e.lineBreak.empty() ? nullptr : e.lineBreak.c_str(), bytes, size))
            return fail(JR_FAILED, e.file, err);
        if (int err = sideline(e.file, s,
                               "P " + e.id + " " + std::to_string(size) + " " + std::to_string(bytes.size()) +
                                   " " + std::to_string(crc32(bytes.data(), bytes.size()))))
            return fail(JR_FAILED, sidepath(e.file), err);
        crashpoint("intent");
        if (int err = appendwhole(t.fd, bytes, size)) {
            sideline(e.file, s, "X " + e.id);
            return fail(JR_FAILED, e.file, err);
        }
    }
    crashpoint("write");
    if (int err = sideline(e.file, s, "D " + e.id))
        return fail(JR_FAILED, sidepath(e.file), err);
    crashpoint("done");
    return JR_DONE;
}

// After the entry is forgotten: its ID is done with.
void release(const Entry& e)
{
    bool count = e.kind == "count";
    Target t;
    Side s;
    if (takefile(e.file, count, t, s) != JR_DONE)
        return; // it stays D, which is never applied again
    if (sideline(e.file, s, "F " + e.id) == 0)
        tidy(e.file, s);
}

} // namespace

const std::string& jrLastError()
{
    return g_error;
}

JrResult jrAppend(const std::string& file, const std::string& text, const char* lineBreak)
{
    g_error.clear();
    Target t;
    Side s;
    if (JrResult r = takefile(file, false, t, s))
        return r;
    std::string bytes;
    int64_t size;
    if (int e = appendbytes(t.fd, text, lineBreak, bytes, size))
        return fail(JR_FAILED, file, e);
    if (int e = appendwhole(t.fd, bytes, size))
        return fail(JR_FAILED, file, e);
    // Written: a late error of the close does not take it back.
    t.close();
    return JR_DONE;
}

JrResult jrAddDownloads(const std::string& file, int n, SYSDAT1DATA* record)
{
    g_error.clear();
    Target t;
    Side s;
    if (JrResult r = takefile(file, true, t, s))
        return r;
    SYSDAT1DATA r;
    size_t got;
    if (int e = pc::hostReadAt(t.fd, reinterpret_cast<char*>(&r), sizeof r, 0, got))
        return fail(JR_FAILED, file, e);
    if (got != sizeof r)
        return fail(JR_FAILED, file, EINVAL);
    r.DownloadsToday = int16_t(r.DownloadsToday + n);
    if (int e = pc::hostWriteAt(t.fd, &r, sizeof r, 0))
        return fail(JR_FAILED, file, e);
    t.close();
    if (record)
        *record = r;
    return JR_DONE;
}

bool jrRecordAppend(const std::string& file, const std::string& text, const char* lineBreak, bool* journalled)
{
    if (journalled)
        *journalled = false;
    JrResult r = jrAppend(file, text, lineBreak);
    if (r == JR_DONE)
        return true;
    if (r != JR_UNREACHABLE)
        return false;
    bool ok = jrJournalAppend(file, text, lineBreak);
    if (journalled)
        *journalled = ok;
    return ok;
}

bool jrJournalAppend(const std::string& file, const std::string& text, const char* lineBreak)
{
    Entry e;
    e.kind = "append";
    e.file = file;
    e.lineBreak = lineBreak ? lineBreak : "";
    e.bytes = text;
    return journal(e);
}

bool jrJournalDownloads(const std::string& file, int n)
{
    Entry e;
    e.kind = "count";
    e.file = file;
    e.n = n;
    return n > 0 && journal(e);
}

std::string jrFolder()
{
    const char* set = std::getenv("QUARV_JOURNAL");
    if (set && *set)
        return set;
    if (pc::hostSuperuser())
        return "/var/spool/quarv";
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/quarv";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/quarv";
    return "";
}

std::string jrFolderProblem()
{
    std::string dir = jrFolder();
    if (!dir.empty() && dir[0] == '/' && pc::hostFolderMissing(dir)) {
        // Made when first needed: the nearest folder above must take it.
        std::string up = pc::hostFolderCannotBeMade(dir);
        if (!up.empty())
            return "the journal folder " + dir + " cannot be made: " + up +
                   " is not a folder this user can write";
        return "";
    }
    std::string problem;
    int fd = openfolder(false, problem);
    if (fd >= 0)
        pc::hostClose(fd);
    return problem;
}

int jrPending()
{
    std::string problem;
    int dir = openfolder(false, problem);
    if (dir < 0)
        return 0;
    int n = int(entries(dir).size());
    pc::hostClose(dir);
    return n;
}

JrReplay jrReplay()
{
    JrReplay out;
    std::string problem;
    int dir = openfolder(false, problem);
    if (dir < 0) {
        out.problem = problem;
        return out;
    }
    if (entries(dir).empty()) {
        pc::hostClose(dir);
        return out;
    }
    // One replay at a time on a machine: a door starting while cron's runs
    // leaves the journal to it.
    int lock = pc::hostLockFileAt(dir, ".lock");
    if (lock < 0 || pc::hostLockWait(lock, 0, LOCK_STEP_MS, 0) != 0) {
        out.busy = lock >= 0;
        if (lock < 0)
            out.problem = "the journal's lock cannot be made (" + std::string(std::strerror(errno)) + ")";
        if (lock >= 0)
            pc::hostClose(lock);
        out.left = int(entries(dir).size());
        pc::hostClose(dir);
        return out;
    }
    std::vector<std::string> names = entries(dir);
    for (size_t i = 0; i < names.size(); i++) {
        Entry e;
        if (!readentry(dir, names[i], e)) {
            out.left++;
            out.problem = "the journal entry " + names[i] + " cannot be read";
            continue;
        }
        bool known;
        JrResult r = apply(e, known);
        if (r == JR_UNREACHABLE) {
            out.left += int(names.size() - i);
            out.problem = "the tree cannot be reached" + jrLastError();
            break;
        }
        if (r != JR_DONE) {
            out.left++;
            out.problem = e.file + " would not take an entry" + jrLastError();
            continue;
        }
        // Forgotten on this disk, then done with on the tree.
        if (int err = pc::hostRemoveAt(dir, names[i])) {
            out.left++;
            out.problem = "the journal entry " + names[i] + " cannot be removed (" + std::strerror(err) + ")";
            continue;
        }
        crashpoint("forget");
        release(e);
        (known ? out.known : out.applied)++;
    }
    pc::hostUnlock(lock, 0);
    pc::hostClose(lock);
    pc::hostClose(dir);
    return out;
}
