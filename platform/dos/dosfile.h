// DOS files on Linux: drive letters mapped to host directories, `\` and `/`
// both separators, names found without regard to case, DOS text and binary
// streams as plain FILE*, sharing modes and byte-range locks.
#pragma once

#include <cstdio>
#include <string>

// Sharing modes of the shared open.
constexpr int SH_COMPAT = 0x00, SH_DENYRW = 0x10, SH_DENYWR = 0x20, SH_DENYRD = 0x30, SH_DENYNO = 0x40;

// Opens a DOS path with a C mode string ("r", "rt", "rb", "w", "a", "r+b",
// "w+b", ...). Text mode (the default) turns CR LF on disk into LF and back
// and ends reading at Ctrl-Z. Null with errno set on failure (EACCES for a
// sharing or permission conflict, ENOENT for a missing file or a path that
// leaves its drive). A file that is not there is made without following a
// symbolic link in its place (ELOOP for a link to nothing): the modes that
// create never make or write a file through a link planted where the new
// one goes; an existing file is opened through its links as ever.
//
// Positions (ftell, fseek) of a text stream count bytes as the program sees
// them: a CR LF on disk is one byte. A binary stream's positions are file
// offsets. Sharing modes hold between any two opens, in this process or
// another; SH_COMPAT acts as SH_DENYNO. A file without write permission is
// read-only, as the DOS attribute: opening it for writing gives EACCES.
FILE* dos_fopen(const char* path, const char* mode);
FILE* dos_fsopen(const char* path, const char* mode, int shflag);
// A host file opened as dos_fopen opens a DOS path (the same modes, text
// conversion and sharing), for files a BBS host names by their host path,
// inside a drive or not. Symbolic links are followed as for a DOS path; a
// last name that is not there as written is found without regard to case.
FILE* dos_hostfopen(const char* hostPath, const char* mode);
// open(2) of a host path, whose O_CREAT makes a missing file with O_EXCL:
// a symbolic link in its place is never followed into another file (ELOOP
// for a link to nothing). What every stream above opens through, and the
// one open for a host file that is written below the streams.
int dos_hostopen(const char* host, int flags, int mode);
// A file of the program's own making in a folder others write too (a
// download list): opened as dos_fsopen opens it, but never through a
// symbolic link (ELOOP) nor a name that is one of several of the file
// (EMLINK), so what is written to it lands in no other file.
FILE* dos_fopenown(const char* path, const char* mode, int shflag);
// Another stream on the file `f` has open, whatever its name names now:
// the same open file with its locks and sharing marks, on a descriptor of
// its own, so closing it leaves `f` and its locks as they are. Only "w" and
// "wb", which empty the file first. Null with errno set.
FILE* dos_reopen(FILE* f, const char* mode);
// True when the DOS path names the very file `f` has open (the same file,
// not a link to it nor another file put in its place).
bool dos_samefile(const char* path, FILE* f);
// dos_remove of the file `f` has open, only while the path still names it
// (dos_samefile); -1 and nothing removed when it names another file or a
// link, or is gone.
int dos_removeown(const char* path, FILE* f);
// What DOS would say of the last open or lock that failed with EACCES, as
// the run-time's _doserrno: only a sharing or lock violation passes when
// the other program lets go; an access denial (a read-only file, no
// permission) stays.
constexpr int DOSERR_ACCESS = 5, DOSERR_SHARE = 32, DOSERR_LOCK = 33;
int dos_doserrno();
// The DOS handle of a stream opened by the two calls above, for locking.
int dos_fileno(FILE* f);
// The host path such a stream was opened by ("" for any other stream).
const char* dos_streampath(FILE* f);
// DOS function 5Ch: 0 on success, -1 with errno EACCES and DOSERR_LOCK when
// another program holds part of the region; any other failure (a lost
// network mount, an I/O error, a read-only file the file system will not
// lock) keeps its own errno, or EACCES with DOSERR_ACCESS. A handle open for
// reading only takes a shared lock (readers do not exclude each other);
// length 0 locks nothing.
int dos_lock(int handle, long offset, long length);
// The lock system call every sharing mark and lock goes through (fcntl's
// arguments), replaced by tests that make it fail; nullptr puts fcntl back.
using DosLockCall = int (*)(int fd, int cmd, struct flock* lock);
void dos_setlockcall(DosLockCall call);
int dos_unlock(int handle, long offset, long length);
// Length in bytes of the file behind a handle, -1 on failure.
long dos_filelength(int handle);
// Sets the length of the file behind a handle (as the run-time's chsize):
// 0, or -1 with errno set.
int dos_chsize(int handle, long size);
// Closes every stream opened by dos_fopen/dos_fsopen (not the standard
// streams); the number closed.
int dos_fcloseall();
// Existence (mode 0) and permission tests, as access().
int dos_access(const char* path, int mode);
int dos_remove(const char* path);
// A file the program removes in its exit work, to be removed as well when a
// signal ends the program before that work can run; dos_remove of it takes
// it off again. With `owner`, only while the path still names the file
// `owner` has open. A few at most; false when it is not on a drive or no
// room.
bool dos_remove_at_signal(const char* path, FILE* owner = nullptr);
namespace pc
{
// Removes those files: only unlink(), so a signal handler may call it.
void dosfileRemoveAtSignal();
} // namespace pc
// "C:\DIR\SUB" from the drive mappings; null when the buffer is too small.
char* dos_getcwd(char* buffer, int size);
int dos_chdir(const char* path);
int dos_getdisk(); // 0 = A:
void dos_setdisk(int drive);
// Directory listings made so far to find a name without regard to case
// (none for a name there as written, in upper or in lower case).
unsigned long dos_listings();
// The host path a DOS path names (existing components found without regard
// to case); false when the drive is not mapped or the path leaves its drive.
// dos_hostpath(".", p) is the current directory, e.g. for a child process.
bool dos_hostpath(const char* dosPath, std::string& hostPath);
// What a DOS path names on the host, for messages: "" for a regular file
// (or a link to one); else "no such file", "a symbolic link to nothing", "a
// directory", "a FIFO", "a character device", "a block device", "a socket",
// or "on no drive" when no drive holds it. dos_fopen opens regular files
// only, without waiting.
std::string dos_filekind(const char* dosPath);
// The same of a host path (its last name found without regard to case, as
// dos_hostfopen finds it); "on no drive" is never said.
std::string dos_hostfilekind(const char* hostPath);
// The host folder the program was started in (the process's working
// directory); "" when it cannot be read.
std::string dos_hostcwd();
// The DOS path of a host path from the drive mappings (the closest mapping
// wins), e.g. /bbs/tribbs -> C:\TRIBBS with PC_DRIVE_C=/bbs; false when no
// mapping holds it.
bool dos_dospath(const char* hostPath, std::string& dosPath);

namespace pc
{
// Current drive and directories from the configuration and the process's
// working directory (the drive whose mapping holds it, at that directory;
// else C: at its root, or the first mapped drive). pcInit calls it.
void dosfileReset();
// The host path of a host file with its last name found without regard to
// case (the path as given when nothing matches), as dos_hostfopen opens it.
std::string hostEntry(const std::string& hostPath);
} // namespace pc
