// Share-aware file I/O: opens that wait while another program holds the
// file, and transfers that lock the bytes they touch while SHARE is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// 1 once TBCheckForShareExe has found SHARE; no lock call is made while 0.
extern int16_t IsShare;

// Attempts and the pause after each failed one, for opens and locks alike.
constexpr int FS_ATTEMPTS = 60;
constexpr unsigned FS_PAUSE_MS = 1000;

int16_t TBCheckForShareExe();

// The mode strings of the standard open; the sharing mode of the DOS
// shared open (SH_DENYNO, ...). Waits while another program's sharing mode
// denies the open; any other failure (a read-only file too) returns at once.
FILE* fsopen(const char* filename, const char* mode, int16_t shflag);

// Record transfers: lock from the stream's position for size x count bytes.
// Items transferred; 0 when the lock cannot be had. A write reaches the file
// before its lock is dropped (0 when it cannot).
uint16_t fsread(void* ptr, uint16_t size, uint16_t count, FILE* stream);
uint16_t fswrite(const void* ptr, uint16_t size, uint16_t count, FILE* stream);

// Character and line transfers: lock the whole file as long as it is at the
// start of the call.
int fsgetc(FILE* stream);
int fsputc(int c, FILE* stream);
char* fsgets(char* s, uint16_t size, FILE* stream);
int fsputs(const char* s, FILE* stream);
// Reads up to `max` characters, through a NUL byte or to the end of the
// file; `s` holds max + 1 bytes.
char* fsgetstring(char* s, uint16_t max, FILE* stream);
// No lock, no retry.
int fsprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Directory, one backslash, file name. A path that does not fit `size`
// leaves the empty text (which names no file) rather than a cut one.
char* TBMakePathName(char* dest, size_t size, const char* dir, const char* name);
template <size_t N> char* TBMakePathName(char (&dest)[N], const char* dir, const char* name)
{
    return TBMakePathName(dest, N, dir, name);
}

// The waiting lock of the transfers, for a caller that holds a region over
// several of them: 1 once held (or while IsShare is 0, or for length 0),
// 0 after the attempts. fsunlock drops what fslockwait took.
int16_t fslockwait(FILE* stream, long offset, uint32_t length);
void fsunlock(FILE* stream, long offset, uint32_t length);

void fsioReset();
