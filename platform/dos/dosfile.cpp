// DOS paths on the host: drives, the current drive and directories, names
// looked up without regard to case.
#include "platform/dos/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/dos/hostfile.h"
#include "platform/machine/config.h"
#include "platform/machine/machine.h"

namespace
{

using Components = std::vector<std::string>;

bool g_ready = false;
int g_drive = 2;
Components g_cwd[26]; // per drive, real names below the drive's root

const std::string& driveRoot(int d)
{
    return pc::config().drive[d];
}

bool driveMapped(int d)
{
    return d >= 0 && d < 26 && !driveRoot(d).empty();
}

bool isSep(char c)
{
    return c == '\\' || c == '/';
}

unsigned long g_listings = 0;

// `name` with its ASCII letters in upper or lower case, as strcasecmp folds
// them.
std::string inCase(const std::string& name, bool upper)
{
    std::string s = name;
    for (char& c : s)
        if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z'))
            c = char(c ^ 0x20);
    return s;
}

// Every byte as strcasecmp folds it: ASCII letters in lower case.
struct Folded {
    uint8_t byte[256];
    Folded()
    {
        for (int c = 0; c < 256; c++)
            byte[c] = uint8_t(c >= 'A' && c <= 'Z' ? c ^ 0x20 : c);
    }
};

std::string listedEntry(const std::string& dir, const std::string& name, bool& found);

// The host paths found since the program last waited (pc::waitsMade), by
// the path as the program gave it: a path looked up again in the same
// stretch of work is known without asking the host again (a start-up looks
// up the same few files and folders dozens of times). The program's own
// removals and changes of directory forget them at once.
std::unordered_map<std::string, std::string> g_found;
uint32_t g_foundIn = 0;
// resolve()'s own, kept from one path to the next (the program has one
// thread); made before main, so that they outlive exit handlers that look
// up names.
std::string g_key;
std::vector<std::string_view> g_names;

const std::string* foundBefore(const std::string& key)
{
    if (g_foundIn != pc::waitsMade) {
        g_found.clear();
        g_foundIn = pc::waitsMade;
        return nullptr;
    }
    auto it = g_found.find(key);
    return it == g_found.end() ? nullptr : &it->second;
}

// Appends to `path`, a folder's host path, the name of its entry that
// `name` names: the name as written when it exists, else the name in upper
// case (the first in byte order of all the ways of writing it), else in
// lower case, as DOS and Linux programs write names, else the first in byte
// order of the entries that match it without regard to case, else the name
// as written (a file still to be created: false). A listing of the folder
// (on a network file system a round trip per batch of entries) is made only
// for the last two.
bool appendEntry(std::string& path, std::string_view name)
{
    size_t dirLength = path.size();
    if (path.empty() || path.back() != '/')
        path += '/';
    size_t at = path.size();
    path.append(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return true;
    for (bool upper : {true, false}) {
        bool other = false;
        for (size_t i = 0; i < name.size(); i++) {
            char c = name[i];
            if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) {
                c = char(c ^ 0x20);
                other = true;
            }
            path[at + i] = c;
        }
        if (other && ::lstat(path.c_str(), &st) == 0)
            return true;
    }
    bool found = false;
    std::string real = listedEntry(path.substr(0, dirLength), std::string(name), found);
    path.resize(at);
    path += real;
    return found;
}

// The listing: the first entry in byte order that matches `name` without
// regard to case (`found`), else `name`.
[[gnu::noinline]] std::string listedEntry(const std::string& dir, const std::string& name, bool& found)
{
    g_listings++;
    found = false;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return name;
    // The entries as the kernel hands them over, a buffer at a time; a
    // name is compared as strcasecmp compares (ASCII letters folded), from
    // its first byte, so most entries cost a look or two.
    static const Folded folded;
    std::string key = inCase(name, false), best;
    const uint8_t* want = reinterpret_cast<const uint8_t*>(key.c_str()); // ends in 0 too
    // A name of eight bytes or more: its first eight, with bit 5 set as
    // folding sets it on a letter, sort out almost every other name at one
    // look (read past a short name's end within the buffer, never past it).
    constexpr uint64_t BIT5 = 0x2020202020202020ull;
    uint64_t head = 0;
    bool byHead = key.size() >= 8;
    if (byHead)
        std::memcpy(&head, want, 8);
    head |= BIT5;
    constexpr size_t BUF = 32768;
    alignas(dirent64) char buf[BUF + 8];
    ssize_t n;
    while ((n = ::getdents64(fd, buf, BUF)) > 0) {
        for (ssize_t off = 0; off < n;) {
            const dirent64* e = reinterpret_cast<const dirent64*>(buf + off);
            off += e->d_reclen;
            const uint8_t* entry = reinterpret_cast<const uint8_t*>(e->d_name);
            if (byHead) {
                uint64_t first;
                std::memcpy(&first, entry, 8);
                if ((first | BIT5) != head)
                    continue;
            }
            size_t i = 0;
            while (folded.byte[entry[i]] == want[i] && want[i])
                i++;
            if (entry[i] == 0 && want[i] == 0 && (!found || std::strcmp(e->d_name, best.c_str()) < 0)) {
                best = e->d_name;
                found = true;
            }
        }
    }
    ::close(fd);
    return found ? best : name;
}

// Canonical form of a host directory, for comparing with the working
// directory; the text as given when it cannot be resolved.
// The real absolute form of a host path. A name that does not exist yet is
// found through its folder, so a file about to be created maps as its
// folder does (and a relative name is never taken for one below /).
std::string canonical(const std::string& p)
{
    std::string abs = p;
    if (abs.empty() || abs[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::string();
        abs = std::string(cwd) + "/" + p;
    }
    char buf[PATH_MAX];
    if (::realpath(abs.c_str(), buf))
        return buf;
    while (abs.size() > 1 && abs.back() == '/')
        abs.pop_back();
    size_t slash = abs.rfind('/');
    std::string name = abs.substr(slash + 1);
    std::string dir = canonical(slash == 0 ? std::string("/") : abs.substr(0, slash));
    if (dir.empty() || name.empty() || name == ".")
        return dir;
    if (name == "..") {
        size_t up = dir.rfind('/');
        return up == 0 ? std::string("/") : dir.substr(0, up);
    }
    return dir == "/" ? "/" + name : dir + "/" + name;
}

void ensure()
{
    if (!g_ready)
        pc::dosfileReset();
}

} // namespace

namespace pc
{

// The drive whose mapping holds a host path (the closest mapping wins) and
// the names below its root; -1 when no mapping holds it.
int driveOf(const std::string& hostPath, Components& comps)
{
    std::string path = canonical(hostPath);
    int best = -1;
    size_t bestLen = 0;
    for (int d = 0; d < 26 && !path.empty(); d++) {
        if (!driveMapped(d))
            continue;
        std::string root = canonical(driveRoot(d));
        std::string rest;
        if (root == "/")
            rest = path.substr(1);
        else if (path == root)
            rest = "";
        else if (path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
            rest = path.substr(root.size() + 1);
        else
            continue;
        if (best >= 0 && root.size() <= bestLen)
            continue;
        best = d;
        bestLen = root.size();
        comps.clear();
        size_t pos = 0;
        while (pos < rest.size()) {
            size_t end = rest.find('/', pos);
            if (end == std::string::npos)
                end = rest.size();
            if (end > pos)
                comps.push_back(rest.substr(pos, end - pos));
            pos = end + 1;
        }
    }
    return best;
}

std::string hostEntry(const std::string& hostPath)
{
    size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos || slash + 1 == hostPath.size())
        return hostPath;
    std::string path = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    appendEntry(path, std::string_view(hostPath).substr(slash + 1));
    return path;
}

void dosfileReset()
{
    g_ready = true;
    g_found.clear();
    for (auto& c : g_cwd)
        c.clear();
    char buf[PATH_MAX];
    Components bestComps;
    int best = ::getcwd(buf, sizeof buf) ? driveOf(buf, bestComps) : -1;
    if (best >= 0) {
        g_drive = best;
        g_cwd[best] = bestComps;
        return;
    }
    g_drive = 2;
    if (!driveMapped(2)) {
        for (int d = 0; d < 26; d++) {
            if (driveMapped(d)) {
                g_drive = d;
                break;
            }
        }
    }
}

} // namespace pc

namespace
{

// The drive, the host path of a DOS path and (when asked) the real names
// below the drive's root.
bool resolve(const char* dosPath, int& drive, std::string& host, Components* comps = nullptr)
{
    ensure();
    if (!dosPath || !*dosPath) {
        errno = ENOENT;
        return false;
    }
    const char* p = dosPath;
    drive = g_drive;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        drive = (p[0] & ~0x20) - 'A';
        p += 2;
    }
    if (!driveMapped(drive)) {
        errno = ENOENT;
        return false;
    }
    // Changes of drive or directory forget what was found.
    std::string& key = g_key;
    key.assign(dosPath);
    if (!comps) {
        if (const std::string* found = foundBefore(key)) {
            host = *found;
            return true;
        }
    }
    const Components& cwd = g_cwd[drive];
    size_t base = isSep(*p) ? 0 : cwd.size(); // names of the current directory kept
    // Dots are taken apart as written, before any lookup, so that ".." can
    // never climb above the drive's root.
    std::vector<std::string_view>& names = g_names;
    names.clear();
    while (*p) {
        while (isSep(*p))
            p++;
        const char* start = p;
        while (*p && !isSep(*p))
            p++;
        std::string_view name(start, size_t(p - start));
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
            else if (base > 0)
                base--;
            else {
                errno = ENOENT;
                return false;
            }
            continue;
        }
        names.push_back(name);
    }
    host.reserve(driveRoot(drive).size() + key.size() + 64);
    host = driveRoot(drive);
    for (size_t i = 0; i < base; i++) {
        if (host.empty() || host.back() != '/')
            host += '/';
        host += cwd[i];
    }
    if (comps)
        comps->assign(cwd.begin(), cwd.begin() + std::ptrdiff_t(base));
    bool there = true;
    for (std::string_view n : names) {
        size_t end = host.size();
        there = appendEntry(host, n) && there;
        if (comps)
            comps->push_back(host.substr(end + (host[end] == '/' ? 1 : 0)));
    }
    if (there)
        g_found.emplace(key, host); // a name not there yet is looked for again
    return true;
}

} // namespace

unsigned long dos_listings()
{
    return g_listings;
}

bool dos_dospath(const char* hostPath, std::string& dosPath)
{
    ensure();
    Components comps;
    int d = pc::driveOf(hostPath, comps);
    if (d < 0)
        return false;
    dosPath = std::string(1, char('A' + d)) + ":\\";
    for (size_t i = 0; i < comps.size(); i++) {
        if (i)
            dosPath += '\\';
        dosPath += comps[i];
    }
    return true;
}

bool dos_hostpath(const char* dosPath, std::string& hostPath)
{
    int drive;
    return resolve(dosPath, drive, hostPath);
}

std::string dos_hostcwd()
{
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string dos_filekind(const char* dosPath)
{
    std::string host;
    if (!dos_hostpath(dosPath, host))
        return "on no drive";
    return pc::hostFileKind(host); // its names found already
}

std::string dos_hostfilekind(const char* hostPath)
{
    return pc::hostFileKind(pc::hostEntry(hostPath));
}

int dos_access(const char* path, int mode)
{
    std::string host;
    if (!dos_hostpath(path, host))
        return -1;
    return pc::hostAccess(host, mode);
}

namespace
{
// Host paths and, for a file removed only while it is the one the program
// has open, that file's identity; written before any signal may read them.
constexpr int AT_SIGNAL_FILES = 4;
struct AtSignal {
    char path[PATH_MAX];
    bool owned;
    dev_t dev;
    ino_t ino;
};
AtSignal g_atSignal[AT_SIGNAL_FILES];

void forgetAtSignal(const std::string& host)
{
    for (auto& slot : g_atSignal)
        if (host == slot.path)
            slot.path[0] = 0;
}

// The identity of the file an open stream has.
bool streamFile(FILE* f, struct stat& st)
{
    int fd = f ? dos_fileno(f) : -1;
    return fd >= 0 && ::fstat(fd, &st) == 0;
}

// The host path names that very file itself, not a link to it.
bool namesFile(const char* host, dev_t dev, ino_t ino)
{
    struct stat st;
    return ::lstat(host, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}
} // namespace

bool dos_remove_at_signal(const char* path, FILE* owner)
{
    std::string host;
    struct stat own {
    };
    if (!dos_hostpath(path, host) || host.size() >= PATH_MAX || (owner && !streamFile(owner, own)))
        return false;
    forgetAtSignal(host);
    for (auto& slot : g_atSignal) {
        if (!slot.path[0]) {
            slot.owned = owner != nullptr;
            slot.dev = own.st_dev;
            slot.ino = own.st_ino;
            std::memcpy(slot.path, host.c_str(), host.size() + 1);
            return true;
        }
    }
    return false;
}

void pc::dosfileRemoveAtSignal()
{
    for (auto& slot : g_atSignal)
        if (slot.path[0] && (!slot.owned || namesFile(slot.path, slot.dev, slot.ino)))
            ::unlink(slot.path);
}

bool dos_samefile(const char* path, FILE* f)
{
    std::string host;
    struct stat st;
    return dos_hostpath(path, host) && streamFile(f, st) && namesFile(host.c_str(), st.st_dev, st.st_ino);
}

int dos_removeown(const char* path, FILE* f)
{
    if (!dos_samefile(path, f)) {
        errno = ENOENT;
        return -1;
    }
    return dos_remove(path);
}

int dos_remove(const char* path)
{
    std::string host;
    if (!dos_hostpath(path, host))
        return -1;
    struct stat st;
    int r = -1;
    if (::lstat(host.c_str(), &st) != 0) {
    } else if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & 0222))) {
        errno = EACCES;
    } else {
        r = ::unlink(host.c_str());
        g_found.clear();
    }
    int e = errno;
    forgetAtSignal(host); // gone, or not ours to remove any more
    errno = e;
    return r;
}

char* dos_getcwd(char* buffer, int size)
{
    ensure();
    std::string s;
    s += char('A' + g_drive);
    s += ":\\";
    for (size_t i = 0; i < g_cwd[g_drive].size(); i++) {
        if (i)
            s += '\\';
        s += g_cwd[g_drive][i];
    }
    if (!buffer || size <= 0 || s.size() >= size_t(size)) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return buffer;
}

int dos_chdir(const char* path)
{
    int drive;
    Components comps;
    std::string host;
    if (!resolve(path, drive, host, &comps))
        return -1;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    g_cwd[drive] = comps;
    g_found.clear();
    return 0;
}

int dos_getdisk()
{
    ensure();
    return g_drive;
}

void dos_setdisk(int drive)
{
    ensure();
    // DOS stays on the current drive when asked for one that does not exist.
    if (driveMapped(drive) && drive != g_drive) {
        g_drive = drive;
        g_found.clear();
    }
}
