// Small host files a program keeps beside the DOS files, for the sysop and
// for other machines sharing the folder: one written whole (a new file of
// the writer's own renamed over the old, so that a reader on any machine
// sees the old text or the new, never half of one, and nothing is written
// through a name someone else put there), read without waiting, looked at
// for a lock without taking it; a folder's names; the machine's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc
{

// Replaces the file at `path` by one holding `text`: 0, or the errno of the
// step that failed (the old file then stays as it was).
int hostReplace(const std::string& path, const std::string& text);

// Which file a name named when it was read: a later remove takes it only if
// the name still names that one.
struct HostFileId {
    uint64_t dev = 0, ino = 0;
};

// A regular file's text, up to `max` bytes, without following a link or
// waiting on a FIFO; false when it is not there or not such a file.
bool hostRead(const std::string& path, std::string& text, size_t max, HostFileId* id = nullptr);
// Removes `path` when it is still the file `id` (another may have put a new
// one in its place meanwhile); true when removed.
bool hostRemoveIf(const std::string& path, const HostFileId& id);

// Removes the file (unlink): 0, or the errno.
int hostRemove(const std::string& path);

// Whether another open of the file holds a lock on any byte of the range
// (as F_OFD_GETLK sees it: nothing is taken, no one waits): 1 held, 0 free,
// -1 when the file cannot be looked at (not there, not a regular file).
int hostLockHeld(const std::string& path, int64_t offset, int64_t length);

// The names in a folder, "." and ".." left out; false when it cannot be read.
bool hostNames(const std::string& folder, std::vector<std::string>& names);

// What a host path names, for messages: "" for a regular file (or a link to
// one); else "no such file", "a symbolic link to nothing", "a directory",
// "a FIFO", "a character device", "a block device", "a socket", or the
// system's reason it cannot be looked at.
std::string hostFileKind(const std::string& path);
// access(2), with a file's read-only attribute (no write bit) holding for
// the superuser too: 0, or -1 with errno set.
int hostAccess(const std::string& path, int mode);

// A regular file's size in bytes; -1 when it is none.
int64_t hostFileSize(const std::string& path);

// The machine's host name ("" when it has none), and this process's id.
std::string hostName();
int hostProcessId();

} // namespace pc
