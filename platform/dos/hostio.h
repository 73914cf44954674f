// Host files changed in place by programs on several machines, and a folder
// of this machine's own whose files are each written whole: the steps a
// record of what happened needs to be kept exactly once (a file opened,
// locked, read and written at an offset, synced; an entry made under its
// name only once it is whole on the disk). Errors are the system's errno
// values, 0 for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc
{

// A file opened to be changed in place, never through a link planted where
// a missing one is made: a record (read and written), or a log (read and
// appended to, made when missing; appended to only when it cannot be read).
// The descriptor, or -1 with errno.
int hostOpenToChange(const std::string& path, bool record);
// A file opened to be read, or appended to (made when missing), never
// through a link: the descriptor, or -1 with errno.
int hostOpenToRead(const std::string& path);
int hostOpenToAppend(const std::string& path);

// A write lock of the file's first `length` bytes (0: the whole file) for
// this open: another holder is waited for in steps of `stepMs`, `waitMs` at
// the most (0: tried once); any other failure of the lock call is returned
// at once.
int hostLockWait(int fd, int64_t length, int stepMs, int waitMs);
void hostUnlock(int fd, int64_t length);

// All of `n` bytes written at the file's position (or its end, appending).
int hostWriteAll(int fd, const char* p, size_t n);
// Up to `n` bytes at `at`; `got` says how many there were.
int hostReadAt(int fd, char* p, size_t n, int64_t at, size_t& got);
// All of `n` bytes at `at` (ENOSPC when the file took fewer).
int hostWriteAt(int fd, const void* p, size_t n, int64_t at);
// What is left of the file from its position, into `text`.
int hostReadRest(int fd, std::string& text);
int hostTruncate(int fd, int64_t size);
int hostSync(int fd);
// The close's own error counts: a network file system reports late ones.
int hostClose(int fd);

// Whether the open file can take a change in place: 0 with its size for a
// regular file with a write bit (read-only, as DOS takes it, for the
// superuser too), ENXIO for a device or FIFO, EACCES for a read-only file.
int hostChangeable(int fd, int64_t& size);

// A folder of this user's alone, on this machine's own disk, that this user
// can write: made (with the folders above it) when missing and `make`. Its
// descriptor, or -1 with `problem` saying why, naming it as `what` and the
// setting that chooses it; "" when it is missing and not to be made.
int hostOwnFolder(const std::string& dir, bool make, const std::string& what, const std::string& setting,
                  std::string& problem);
// Whether nothing is at `dir` (a link to nothing included).
bool hostFolderMissing(const std::string& dir);
// For a folder not there yet: "" when the nearest folder above it that is
// there is one this user can write, else that nearest one.
std::string hostFolderCannotBeMade(const std::string& dir);

// A new file `name` in the folder `dir`, there under its name only once it
// is whole and synced (written to a name of its own made for it, never
// through a link, then renamed without replacing anything).
bool hostWriteNewAt(int dir, const std::string& name, const std::string& text);
// A regular file of this user's in `dir`, whole; false for anything else.
bool hostReadOwnAt(int dir, const std::string& name, std::string& text);
// The file's name taken away, and the folder synced.
int hostRemoveAt(int dir, const std::string& name);
// The folder's names, "." and ".." left out, in the order the folder keeps.
std::vector<std::string> hostNamesAt(int dir);
// A file in `dir` opened for a lock of this process's, made when missing
// (never through a link): its descriptor, or -1 with errno.
int hostLockFileAt(int dir, const std::string& name);

// Random bytes from the system; false when it has none to give.
bool hostRandom(void* p, size_t n);
// The time of day in nanoseconds since 1970.
uint64_t hostNowNs();
// Whether this process runs as the superuser.
bool hostSuperuser();

} // namespace pc
