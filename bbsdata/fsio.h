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
// A lock another program holds is looked at again this often, within the
// same minute, so that the wait ends soon after the holder lets go.
constexpr unsigned FS_LOCK_STEP_MS = 50;
constexpr int FS_LOCK_ATTEMPTS = int(FS_ATTEMPTS * FS_PAUSE_MS / FS_LOCK_STEP_MS);

// What the last open, lock wait or transfer of these routines that failed
// ran into, for the library's messages: nothing more to say (a missing or
// read-only file, a short record), another program's hold that outlasted
// the wait, or the system's error on the file (a lost network mount, an I/O
// error, a full disk), which is never waited for.
// An open that failed for any other reason than the file not being there
// (a directory or a device in its place, a read-only file, no descriptor
// left) is the system's too, and named. A short record is named with what
// the file holds.
enum FsFault : int16_t { FS_FAULT_NONE, FS_FAULT_HELD, FS_FAULT_SYSTEM };
struct FsFailure {
    FsFault fault;
    int error;        // errno, for FS_FAULT_SYSTEM; 0 when `reason` says it
    char host[260];   // the host path of the file
    char reason[100]; // what was wrong when no errno says it
};
const FsFailure& fsfailure();
// What fsfailure() says, to follow a message: " (locked by another node)",
// " (HOST PATH: the system's reason)", or "" when there is nothing to add.
// Percent signs are doubled, as the text goes through a format.
const char* fsfailuretext();
// Notes the system's error `error` on `stream` (a caller's own transfer).
void fsnotefailure(FILE* stream, int error);
// Notes what was wrong with the file `stream` has open, in words.
void fsnotereason(FILE* stream, const char* reason);
// An error that says the file is there but cannot be reached now (an I/O
// error, a lost network mount, a stale handle, no descriptor or memory
// left), as against one that says it is not there (ENOENT, ENOTDIR), not
// one the program may open (EACCES, EISDIR, a device, a link) or full
// (ENOSPC, EFBIG). The journal takes the same line between a file that
// refuses a change and a tree that does not answer.
bool fsunreachable(int error);
// fclose; true when it closed cleanly, else the system's error is noted.
bool fsclose(FILE* stream);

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
// several of them: 1 once held (or while IsShare is 0, or for length 0); 0
// when another program held it for the whole wait, or at once on any other
// failure of the lock call. fsunlock drops what fslockwait took.
int16_t fslockwait(FILE* stream, long offset, uint32_t length);
void fsunlock(FILE* stream, long offset, uint32_t length);

void fsioReset();
