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
// leaves its drive).
FILE* dos_fopen(const char* path, const char* mode);
FILE* dos_fsopen(const char* path, const char* mode, int shflag);
// The DOS handle of a stream opened by the two calls above, for locking.
int dos_fileno(FILE* f);
// DOS function 5Ch: 0 on success, -1 with errno EACCES when another program
// holds part of the region.
int dos_lock(int handle, long offset, long length);
int dos_unlock(int handle, long offset, long length);
// Existence (mode 0) and permission tests, as access().
int dos_access(const char* path, int mode);
int dos_remove(const char* path);
// "C:\DIR\SUB" from the drive mappings; null when the buffer is too small.
char* dos_getcwd(char* buffer, int size);
int dos_chdir(const char* path);
int dos_getdisk();              // 0 = A:
void dos_setdisk(int drive);
// The host path a DOS path names (existing components found without regard
// to case); false when the drive is not mapped or the path leaves its drive.
bool dos_hostpath(const char* dosPath, std::string& hostPath);
