// DOS paths on the host: drives, the current drive and directories, names
// looked up without regard to case.
#include "platform/dos/dosfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/hostfile.h"
#include "platform/machine/config.h"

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

std::string join(const std::string& root, const Components& comps)
{
    std::string p = root;
    for (const auto& c : comps) {
        if (p.empty() || p.back() != '/')
            p += '/';
        p += c;
    }
    return p;
}

bool isSep(char c)
{
    return c == '\\' || c == '/';
}

// The directory entry of `dir` that `name` names: the exact name when it
// exists, else the first (in byte order) that matches without regard to
// case, else the name as written (a file still to be created).
std::string findEntry(const std::string& dir, const std::string& name)
{
    std::string exact = join(dir, {name});
    struct stat st;
    if (::lstat(exact.c_str(), &st) == 0)
        return name;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return name;
    std::string best;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0 &&
            (!found || std::strcmp(e->d_name, best.c_str()) < 0)) {
            best = e->d_name;
            found = true;
        }
    }
    ::closedir(d);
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
    std::string dir = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    return join(dir, {findEntry(dir, hostPath.substr(slash + 1))});
}

void dosfileReset()
{
    g_ready = true;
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

// The drive, the real names below its root and the host path of a DOS path.
bool resolve(const char* dosPath, int& drive, Components& comps, std::string& host)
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
    if (isSep(*p))
        comps.clear();
    else
        comps = g_cwd[drive];
    // Dots are taken apart as written, before any lookup, so that ".." can
    // never climb above the drive's root.
    Components names;
    Components base = comps;
    while (*p) {
        while (isSep(*p))
            p++;
        const char* start = p;
        while (*p && !isSep(*p))
            p++;
        std::string name(start, size_t(p - start));
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
            else if (!base.empty())
                base.pop_back();
            else {
                errno = ENOENT;
                return false;
            }
            continue;
        }
        names.push_back(name);
    }
    comps = base;
    std::string dir = join(driveRoot(drive), comps);
    for (const auto& n : names) {
        std::string real = findEntry(dir, n);
        comps.push_back(real);
        dir = join(dir, {real});
    }
    host = dir;
    return true;
}

} // namespace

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
    Components comps;
    return resolve(dosPath, drive, comps, hostPath);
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
    return dos_hostfilekind(host.c_str());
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
    if (!resolve(path, drive, comps, host))
        return -1;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    g_cwd[drive] = comps;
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
    if (driveMapped(drive))
        g_drive = drive;
}
