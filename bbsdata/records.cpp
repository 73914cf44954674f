/*
 * Keeps the host's 256-byte system, node and door records in global buffers and loads the counts
 * and user indexes that the rest of the library relies on. The read and write calls share one
 * routine that opens the file, moves a single record and closes it again, so no record file stays
 * open between calls. Start-up reads the system record first, then counts areas and users, and
 * sizes its buffers from those counts. Failures go to one replaceable error routine, with the
 * cause added when the I/O layer knows it. The exit routine closes the streams and frees the
 * buffers.
 */
#include "bbsdata/records.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbsdata/bbsdata.h"
#include "bbsdata/fsio.h"
#include "bbsdata/mwork.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"
#include "platform/startup.h"

SYSDAT1DATA SysDat1Data;
SYSDAT2DATA SysDat2Data;
DOORSTMPDATA DoorsTmpData;
NODEDATA NodeData;
// Reading SYSDAT2.DAT fills only SysDat2Data, so the caller sets this before TBInitialize. While
// it is empty, joinPath yields "\SYSDAT1.DAT", a path from the root.
char Node1sMainDirectory[81];
TBErrorFunction TBErrorRoutine = TBDefaultError;
int16_t NumberOfMessageAreas, NumberOfFileAreas, NumberOfUsers, SupplementalLength;
uint8_t* UsersSupMessages;
uint8_t* UsersSupFiles;
USERSIDXDATA* UsersIndex;
USERSIDXDATA* AliasIndex;

namespace
{

// Room for any directory a caller may hand over; a longer path fails with
// the file's open message instead of being cut into another name.
constexpr size_t PATH_SIZE = 260;

// "%s\NAME": one backslash always goes between, whatever dir ends with.
// The directory is read no further than `dirSize` bytes, so a field that
// lost its terminator is not read past.
bool joinPath(char (&out)[PATH_SIZE], const char* dir, size_t dirSize, const char* name)
{
    out[0] = 0;
    size_t n = strnlen(dir, dirSize);
    // The 1 is the backslash, and >= keeps a byte for the terminator. With "MWORK" a directory of
    // 253 characters still fits (253 + 1 + 5 = 259); one of 254 is refused, leaving `out` empty.
    if (n + 1 + std::strlen(name) >= PATH_SIZE)
        return false;
    std::memcpy(out, dir, n);
    // memcpy brought no terminator along, and textcat needs one to find where to append.
    out[n] = 0;
    textcat(out, "\\");
    textcat(out, name);
    return true;
}

void freeBuffers()
{
    // Freeing null does nothing and the pointers are cleared below, so this may run before
    // start-up has allocated anything, or twice. The counts keep their values.
    std::free(UsersSupMessages);
    std::free(UsersSupFiles);
    std::free(UsersIndex);
    std::free(AliasIndex);
    UsersSupMessages = UsersSupFiles = nullptr;
    UsersIndex = AliasIndex = nullptr;
}

// A record file that holds less than its record: named with its length.
void noteShort(FILE* f)
{
    // The length is asked of the open handle, so callers run this before closing the stream.
    int h = dos_fileno(f);
    long n = h < 0 ? -1 : dos_filelength(h);
    char reason[80];
    if (n >= 0)
        std::snprintf(reason, sizeof reason, "%ld bytes, shorter than its record of 256 bytes", n);
    else
        std::snprintf(reason, sizeof reason, "shorter than its record of 256 bytes");
    fsnotereason(f, reason);
}

// One 256-byte record at the start of its file, never created.
void recordIO(const char* dir, size_t dirSize, const char* name, void* record, bool write,
              const char* openMessage, const char* transferMessage)
{
    char path[PATH_SIZE];
    FILE* f = nullptr;
    // A null `dir` means the current directory: `name` is opened as it stands and `path` stays
    // unused.
    if (dir ? joinPath(path, dir, dirSize, name) : textfits(name, PATH_SIZE))
        f = fsopen(dir ? path : name, "r+b", SH_DENYNO);
    if (!f) {
        TBFileError(openMessage);
        return;
    }
    uint16_t n = write ? fswrite(record, 256, 1, f) : fsread(record, 256, 1, f);
    if (n != 1) {
        // A failed read with no fault recorded means the file ended early, so its length becomes
        // the reason. A recorded fault keeps its own text.
        if (!write && fsfailure().fault == FS_FAULT_NONE)
            noteShort(f);
        std::fclose(f);
        TBFileError(transferMessage);
        return;
    }
    // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed
    // write. After a read the record is already in memory and the result does not matter.
    if (!fsclose(f) && write)
        TBFileError(transferMessage);
}

void closeStream(FILE*& f)
{
    if (f)
        std::fclose(f);
    f = nullptr;
}

void* allocate(size_t bytes)
{
    // The memory comes zeroed. Null is returned only if a replaced error routine comes back, which
    // is why callers still test for it.
    void* p = std::calloc(1, bytes);
    if (!p)
        TBErrorRoutine("Not enough memory!");
    return p;
}

// Opens an index under MWORK ("r+b", else created) and reads one entry per
// user into `entries`.
void readIndex(const char* name, USERSIDXDATA* entries, const char* openMessage, const char* readMessage)
{
    char dir[PATH_SIZE], path[PATH_SIZE];
    FILE* f = nullptr;
    if (joinPath(dir, Node1sMainDirectory, sizeof Node1sMainDirectory, "MWORK") &&
        joinPath(path, dir, PATH_SIZE, name)) {
        f = fsopen(path, "r+b", SH_DENYNO);
        if (!f)
            f = fsopen(path, "w+b", SH_DENYNO);
    }
    if (!f) {
        TBFileError(openMessage);
        return;
    }
    // Entries beyond the number of users are ignored, while fewer are an error. An index just
    // created is empty, so it ends in the read message.
    uint16_t n = fsread(entries, sizeof(USERSIDXDATA), uint16_t(NumberOfUsers), f);
    std::fclose(f);
    if (n < uint16_t(NumberOfUsers))
        TBFileError(readMessage);
}

} // namespace

void recordsReset()
{
    std::memset(&SysDat1Data, 0, sizeof SysDat1Data);
    std::memset(&SysDat2Data, 0, sizeof SysDat2Data);
    std::memset(&DoorsTmpData, 0, sizeof DoorsTmpData);
    std::memset(&NodeData, 0, sizeof NodeData);
    Node1sMainDirectory[0] = 0;
    TBErrorRoutine = TBDefaultError;
    NumberOfMessageAreas = NumberOfFileAreas = NumberOfUsers = SupplementalLength = 0;
    freeBuffers();
}

void TBDefaultError(const char* format, ...)
{
    char* text = static_cast<char*>(std::malloc(1024));
    if (text) {
        va_list ap;
        va_start(ap, format);
        // A text longer than 1023 characters is cut to leave room for the terminator.
        std::vsnprintf(text, 1024, format, ap);
        va_end(ap);
        dos_write_stdout(text, std::strlen(text));
        std::free(text);
    } else {
        dos_write_stdout(format, std::strlen(format));
    }
    // Also from inside the door's exit work, which must not exit again.
    pc::pcExit(1);
}

void TBFileError(const char* message)
{
    const char* cause = fsfailuretext();
    if (!*cause) {
        TBErrorRoutine(message);
        return;
    }
    // For example, "Unable to open: NODE.DAT" becomes "Unable to open: NODE.DAT (locked by another
    // node)".
    char text[1024];
    textcpy(text, message);
    textcat(text, cause);
    TBErrorRoutine(text);
}

void TBReadSYSDAT1DAT()
{
    recordIO(Node1sMainDirectory, sizeof Node1sMainDirectory, "SYSDAT1.DAT", &SysDat1Data, false,
             "Unable to open: SYSDAT1.DAT", "Disk read error: SYSDAT1.DAT");
}

void TBWriteSYSDAT1DAT()
{
    recordIO(Node1sMainDirectory, sizeof Node1sMainDirectory, "SYSDAT1.DAT", &SysDat1Data, true,
             "Unable to open: SYSDAT1.DAT", "Disk write error: SYSDAT1.DAT");
}

void TBReadSYSDAT2DAT()
{
    recordIO(nullptr, 0, "SYSDAT2.DAT", &SysDat2Data, false, "Unable to open: SYSDAT2.DAT",
             "Disk read error: SYSDAT2.DAT");
}

void TBWriteSYSDAT2DAT()
{
    recordIO(nullptr, 0, "SYSDAT2.DAT", &SysDat2Data, true, "Unable to open: SYSDAT2.DAT",
             "Disk write error: SYSDAT2.DAT");
}

void TBReadNODEDAT()
{
    recordIO(nullptr, 0, "NODE.DAT", &NodeData, false, "Unable to open: NODE.DAT",
             "Disk read error: NODE.DAT");
}

void TBWriteNODEDAT()
{
    recordIO(nullptr, 0, "NODE.DAT", &NodeData, true, "Unable to open: NODE.DAT",
             "Disk write error: NODE.DAT");
}

void TBReadDOORSTMP(const char* directory)
{
    // The size of the caller's buffer is unknown, so the scan stops at PATH_SIZE; a directory that
    // long does not fit and gives the open message.
    recordIO(directory, PATH_SIZE, "DOORS.TMP", &DoorsTmpData, false, "Unable to open: DOORS.TMP",
             "Disk read error: DOORS.TMP");
}

void TBWriteDOORSTMP(const char* directory)
{
    recordIO(directory, PATH_SIZE, "DOORS.TMP", &DoorsTmpData, true, "Unable to open: DOORS.TMP",
             "Disk write error: DOORS.TMP");
}

void TBAddDownloadsToday(int n)
{
    char path[PATH_SIZE];
    FILE* f = nullptr;
    if (joinPath(path, Node1sMainDirectory, sizeof Node1sMainDirectory, "SYSDAT1.DAT"))
        f = fsopen(path, "r+b", SH_DENYNO);
    if (!f) {
        TBFileError("Unable to open: SYSDAT1.DAT");
        return;
    }
    // The record is locked from before the read until after the write, so
    // another node's increment lands either before or after this one.
    if (!fslockwait(f, 0, sizeof SysDat1Data)) {
        std::fclose(f);
        TBFileError("Disk read error: SYSDAT1.DAT");
        return;
    }
    // Read into a local copy, so SysDat1Data stays as it was unless the whole update succeeds.
    SYSDAT1DATA fresh;
    if (std::fread(&fresh, sizeof fresh, 1, f) != 1) {
        if (std::ferror(f))
            fsnotefailure(f, errno);
        else
            noteShort(f);
        fsunlock(f, 0, sizeof SysDat1Data);
        std::fclose(f);
        TBFileError("Disk read error: SYSDAT1.DAT");
        return;
    }
    // The sum is formed as an int and then cut to 16 bits: 32767 plus 1 is stored as -32768.
    fresh.DownloadsToday = int16_t(fresh.DownloadsToday + n);
    // The read left the position at 256, and a stream needs a seek between reading and writing.
    // The flush hands the bytes over while the lock is still held; without it they could go out
    // after the unlock.
    bool ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(&fresh, sizeof fresh, 1, f) == 1 &&
              std::fflush(f) == 0;
    if (!ok)
        fsnotefailure(f, errno);
    fsunlock(f, 0, sizeof SysDat1Data);
    // fsclose stands first so that the stream is closed even when the write has failed.
    ok = fsclose(f) && ok;
    if (!ok) {
        TBFileError("Disk write error: SYSDAT1.DAT");
        return;
    }
    SysDat1Data = fresh;
}

void TBInitialize()
{
    TBCheckForShareExe();
    // Must come before the indexes are set up, since AllowAliasesFlag decides whether ALIAS.IDX is
    // loaded.
    TBReadSYSDAT1DAT();

    TBOpenMCONFDAT();
    NumberOfMessageAreas = TBNumberInMCONFDAT();
    closeStream(MConfFile);

    TBOpenFAREADAT();
    NumberOfFileAreas = TBNumberInFAREADAT();
    closeStream(FAreaFile);

    // Formed wide: a record length past 16 bits would seek to the wrong users.
    int32_t supLength = 10 * int32_t(NumberOfMessageAreas) + 2 * int32_t(NumberOfFileAreas);
    // 3200 message areas and 400 file areas need 32000 + 800 = 32800 bytes per user, over the
    // limit of 32767, and are refused.
    if (supLength > INT16_MAX) {
        TBErrorRoutine("Not enough memory!");
        return;
    }
    SupplementalLength = int16_t(supLength);
    // With no areas the pointer stays null, so the count has to be checked before the buffer is
    // used.
    if (NumberOfMessageAreas != 0 &&
        !(UsersSupMessages = static_cast<uint8_t*>(allocate(10 * size_t(NumberOfMessageAreas)))))
        return;
    if (NumberOfFileAreas != 0 &&
        !(UsersSupFiles = static_cast<uint8_t*>(allocate(2 * size_t(NumberOfFileAreas)))))
        return;

    // Unlike the two area files, this one is left open after counting.
    TBOpenUSERSDAT();
    NumberOfUsers = TBNumberInUSERSDAT();
    if (NumberOfUsers != 0) {
        size_t bytes = sizeof(USERSIDXDATA) * size_t(NumberOfUsers);
        if (!(UsersIndex = static_cast<USERSIDXDATA*>(allocate(bytes))))
            return;
        // AliasIndex stays null when aliases are off.
        if (SysDat1Data.AllowAliasesFlag != 0 && !(AliasIndex = static_cast<USERSIDXDATA*>(allocate(bytes))))
            return;
        readIndex("USERS.IDX", UsersIndex, "Unable to open: USERS.IDX", "Disk read error: USERS.IDX");
        if (SysDat1Data.AllowAliasesFlag != 0)
            readIndex("ALIAS.IDX", AliasIndex, "Unable to open: ALIAS.IDX", "Disk read error: ALIAS.IDX");
    }

    TBOpenUSERSSUP();
    // Installed at every start, so that it keeps its place among the
    // program's exit handlers; running it twice does no harm.
    dos_atexit(TBReleaseAll);
}

void TBReleaseAll()
{
    dos_fcloseall();
    // The streams are closed by now; clearing the pointers keeps later code from using or closing
    // them again.
    MConfFile = MPtrFile = MIdxFile = MTxtFile = FAreaFile = UsersFile = UsersSupFile = nullptr;
    freeBuffers();
}

void bbsdataReset()
{
    mworkReset();
    recordsReset();
    fsioReset();
}
