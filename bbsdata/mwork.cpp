/*
 * Opens the data files of the MWORK directory, moves fixed-size records between them and global
 * buffers, and searches the message and user indexes. A file must be opened before its reads,
 * writes and counts. A read fills that file's one shared buffer and a write stores whatever the
 * buffer then holds, so an update is a read, a change in place and a write of the same record. The
 * record routines return no status: failures go to TBFileError, and if that returns, the buffer
 * may hold old or partial data. User lookups work on index arrays in memory, which TBInitialize
 * must have loaded.
 */
#include "bbsdata/mwork.h"

#include <cstdio>
#include <cstring>

#include "bbsdata/fsio.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"

// One record per file: the next read replaces the last, so changes must be written back first.
uint8_t MConfData[MCONF_SIZE];
uint8_t MPtrData[MPTR_SIZE];
uint8_t MIdxData[MIDX_SIZE];
uint8_t FAreaData[FAREA_SIZE];
uint8_t UsersData[USERS_SIZE];

// Null while closed. These pointers own their streams, and whatever closes one must also clear or
// replace it here.
FILE* MConfFile;
FILE* MPtrFile;
FILE* MIdxFile;
FILE* MTxtFile;
FILE* FAreaFile;
FILE* UsersFile;
FILE* UsersSupFile;

namespace
{

// A directory of 80 characters and the longest name under MWORK fit.
constexpr size_t PATH_SIZE = 128;

// "%s\MWORK\name" under the main directory; false when it does not fit.
bool mworkPath(char (&out)[PATH_SIZE], const char* name)
{
    out[0] = 0;
    // Bounded, so a directory field without a terminator is not read past its end.
    size_t n = strnlen(Node1sMainDirectory, sizeof Node1sMainDirectory);
    // The 7 is the length of "\MWORK\", and >= keeps a byte for the terminator: 80 + 7 + 9 for
    // MCONF.DAT makes 96, well under 128.
    if (n + 7 + std::strlen(name) >= PATH_SIZE)
        return false;
    std::memcpy(out, Node1sMainDirectory, n);
    out[n] = 0;
    textcat(out, "\\MWORK\\");
    textcat(out, name);
    return true;
}

void openFile(FILE*& stream, const char* name, const char* message)
{
    // The file opened before is unreachable once replaced: close it.
    if (stream)
        std::fclose(stream);
    // Cleared before the new attempt, so a path that does not fit or a failed open leaves null and
    // not a closed stream.
    stream = nullptr;
    char path[PATH_SIZE];
    if (mworkPath(path, name)) {
        // "r+b" has to come first, because "w+b" empties a file that exists.
        stream = fsopen(path, "r+b", SH_DENYNO);
        if (!stream)
            stream = fsopen(path, "w+b", SH_DENYNO);
    }
    if (!stream)
        TBFileError(message);
}

void conferenceName(char (&out)[20], int16_t conference, const char* ext)
{
    // Four digits are a minimum: conference 7 gives M0007.IDX and 12345 gives M12345.IDX. Even
    // -32768 fits in the 20 bytes.
    std::snprintf(out, sizeof out, "M%04d.%s", int(conference), ext);
}

bool seekRecord(FILE* f, int16_t n, long size)
{
    // Record 3 of a 16-byte file starts at byte 32. Record 0 or a negative number gives a negative
    // offset and is refused. A number past the end still seeks, and the read after it then comes
    // up short. The seek also meets the C rule that a read and a following write on one update
    // stream need a reposition between them.
    long offset = (long(n) - 1) * size;
    return f && offset >= 0 && std::fseek(f, offset, SEEK_SET) == 0;
}

void readRecord(FILE* f, int16_t n, void* buffer, uint16_t size, const char* seekMessage,
                const char* countMessage)
{
    if (!seekRecord(f, n, size)) {
        TBFileError(seekMessage);
        return;
    }
    // The record is one item, so a partial record at the end of the file counts as 0 and is
    // reported.
    if (fsread(buffer, size, 1, f) != 1)
        TBFileError(countMessage);
}

// A short write is reported too: a record only half stored is a lost one.
void writeRecord(FILE* f, int16_t n, const void* buffer, uint16_t size, const char* message)
{
    // Seeking to the end is allowed, so writing the record after the last one extends the file.
    if (!seekRecord(f, n, size)) {
        TBFileError(message);
        return;
    }
    if (fswrite(buffer, size, 1, f) != 1)
        TBFileError(message);
}

// Whole records, as the 16-bit count the library works with; a file with
// more records than that cannot be addressed and fails with `message`.
int16_t countRecords(FILE* f, long size, const char* message)
{
    // A stream that is not open takes the same path as a failed length call: the message, then 0.
    int h = f ? dos_fileno(f) : -1;
    long length = h < 0 ? -1 : dos_filelength(h);
    if (length < 0 || length / size > INT16_MAX) {
        TBFileError(message);
        return 0;
    }
    // The division drops an incomplete last record: 600 bytes of 256-byte records count as 2.
    return int16_t(length / size);
}

int32_t getLong(const uint8_t* p)
{
    // Low byte first, whatever the machine's order or the field's alignment: 01 02 00 00 gives
    // 513. Widening before the shift keeps a high top byte out of a signed int's sign bit.
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return int32_t(v);
}

void putLong(uint8_t* p, int32_t value)
{
    uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Reads record n of the open IDX for the searches: false on a failed seek
// or a short read.
bool probeIdx(int16_t n)
{
    // Reports nothing itself; the searches turn false into -1. Each probe overwrites MIdxData, so
    // a caller's unsaved IDX record is lost, and after a hit the found record is already there.
    return seekRecord(MIdxFile, n, MIDX_SIZE) && fsread(MIdxData, MIDX_SIZE, 1, MIdxFile) == 1;
}

int32_t idxMessage()
{
    return getLong(MIdxData + MIDX_MESSAGE_NUMBER);
}

// Records in the open IDX, from its end position.
int32_t idxRecords()
{
    if (!MIdxFile || std::fseek(MIdxFile, 0, SEEK_END) != 0)
        return 0;
    long end = std::ftell(MIdxFile);
    long n = end < 0 ? 0 : end / MIDX_SIZE;
    // Capped, not reported as countRecords does, so that the searches can cast a record number to
    // int16_t without loss.
    return n > INT16_MAX ? INT16_MAX : int32_t(n);
}

} // namespace

void mworkReset()
{
    // Clearing each pointer makes a second reset harmless.
    for (FILE** f : {&MConfFile, &MPtrFile, &MIdxFile, &MTxtFile, &FAreaFile, &UsersFile, &UsersSupFile}) {
        if (*f)
            std::fclose(*f);
        *f = nullptr;
    }
    std::memset(MConfData, 0, sizeof MConfData);
    std::memset(MPtrData, 0, sizeof MPtrData);
    std::memset(MIdxData, 0, sizeof MIdxData);
    std::memset(FAreaData, 0, sizeof FAreaData);
    std::memset(UsersData, 0, sizeof UsersData);
}

void TBOpenMCONFDAT()
{
    openFile(MConfFile, "MCONF.DAT", "Unable to open: MCONF.DAT");
}
void TBOpenFAREADAT()
{
    openFile(FAreaFile, "FAREA.DAT", "Unable to open: FAREA.DAT");
}
void TBOpenUSERSDAT()
{
    openFile(UsersFile, "USERS.DAT", "Unable to open: USERS.DAT");
}
void TBOpenUSERSSUP()
{
    openFile(UsersSupFile, "USERS.SUP", "Unable to open: USERS.SUP");
}

// The PTR, IDX and TXT streams change separately. A caller moving to another conference must open
// each file it uses, or the old conference's records are read or written.
void TBOpenMnnnnPTR(int16_t conference)
{
    char name[20];
    conferenceName(name, conference, "PTR");
    openFile(MPtrFile, name, "Unable to open: Conference PTR file");
}

void TBOpenMnnnnIDX(int16_t conference)
{
    char name[20];
    conferenceName(name, conference, "IDX");
    openFile(MIdxFile, name, "Unable to open: Conference IDX file");
}

void TBOpenMnnnnTXT(int16_t conference)
{
    char name[20];
    conferenceName(name, conference, "TXT");
    openFile(MTxtFile, name, "Unable to open: Conference TXT file");
}

void TBReadMCONFDAT(int16_t n)
{
    readRecord(MConfFile, n, MConfData, MCONF_SIZE, "Disk read error: MCONF.DAT",
               "Disk read error: MCONF.DAT");
}

void TBWriteMCONFDAT(int16_t n)
{
    writeRecord(MConfFile, n, MConfData, MCONF_SIZE, "Disk write error: MCONF.DAT");
}

void TBReadMnnnnPTR(int16_t n)
{
    readRecord(MPtrFile, n, MPtrData, MPTR_SIZE, "Disk read error: Conference PTR file",
               "Disk read error: Conferece PTR file");
}

void TBWriteMnnnnPTR(int16_t n)
{
    writeRecord(MPtrFile, n, MPtrData, MPTR_SIZE, "Disk write error: Conference PTR file");
}

void TBReadMnnnnIDX(int16_t n)
{
    readRecord(MIdxFile, n, MIdxData, MIDX_SIZE, "Disk read error: Conference IDX file",
               "Disk read error: Conference IDX file");
}

void TBWriteMnnnnIDX(int16_t n)
{
    writeRecord(MIdxFile, n, MIdxData, MIDX_SIZE, "Disk write error: Conference IDX file");
}

void TBReadFAREADAT(int16_t n)
{
    readRecord(FAreaFile, n, FAreaData, FAREA_SIZE, "Disk read error: FAREA.DAT",
               "Disk read error: FAREA.DAT");
}

void TBWriteFAREADAT(int16_t n)
{
    writeRecord(FAreaFile, n, FAreaData, FAREA_SIZE, "Disk write error: FAREA.DAT");
}

void TBReadUSERSDAT(int16_t n)
{
    readRecord(UsersFile, n, UsersData, USERS_SIZE, "Disk read error: USERS.DAT",
               "Disk read error: USERS.DAT");
}

void TBWriteUSERSDAT(int16_t n)
{
    writeRecord(UsersFile, n, UsersData, USERS_SIZE, "Disk write error: USERS.DAT");
}

void TBReadUSERSSUP(int16_t n)
{
    // A user's record is the message-area entries followed by the file-area entries. With 3
    // message and 4 file areas it is 10 * 3 + 2 * 4 = 38 bytes, so user 2 starts at byte 38. The
    // counts, the length and both buffers come from TBInitialize.
    if (!seekRecord(UsersSupFile, n, SupplementalLength)) {
        TBFileError("Disk read error: USERS.SUP");
        return;
    }
    // With no areas there is no buffer either, so that part is skipped.
    if (NumberOfMessageAreas != 0 &&
        fsread(UsersSupMessages, USERSSUP_MESSAGE_ENTRY, uint16_t(NumberOfMessageAreas), UsersSupFile) <
            uint16_t(NumberOfMessageAreas)) {
        TBFileError("Disk read error: USERS.SUP");
        return;
    }
    // No second seek: the first transfer left the stream at the file-area entries.
    if (NumberOfFileAreas != 0 && fsread(UsersSupFiles, USERSSUP_FILE_ENTRY, uint16_t(NumberOfFileAreas),
                                         UsersSupFile) < uint16_t(NumberOfFileAreas))
        TBFileError("Disk read error: USERS.SUP");
}

void TBWriteUSERSSUP(int16_t n)
{
    // Both parts are stored from memory, so the user's record must have been read first, or
    // another user's entries are written over it.
    if (!seekRecord(UsersSupFile, n, SupplementalLength)) {
        TBFileError("Disk write error: USERS.SUP");
        return;
    }
    if (NumberOfMessageAreas != 0 &&
        fswrite(UsersSupMessages, USERSSUP_MESSAGE_ENTRY, uint16_t(NumberOfMessageAreas), UsersSupFile) <
            uint16_t(NumberOfMessageAreas)) {
        TBFileError("Disk write error: USERS.SUP");
        return;
    }
    if (NumberOfFileAreas != 0 && fswrite(UsersSupFiles, USERSSUP_FILE_ENTRY, uint16_t(NumberOfFileAreas),
                                          UsersSupFile) < uint16_t(NumberOfFileAreas))
        TBFileError("Disk write error: USERS.SUP");
}

int16_t TBNumberInMCONFDAT()
{
    return countRecords(MConfFile, MCONF_SIZE, "Disk read error: MCONF.DAT");
}
int16_t TBNumberInMnnnnPTR()
{
    return countRecords(MPtrFile, MPTR_SIZE, "Disk read error: Conference PTR file");
}
int16_t TBNumberInMnnnnIDX()
{
    return countRecords(MIdxFile, MIDX_SIZE, "Disk read error: Conference IDX file");
}
int16_t TBNumberInFAREADAT()
{
    return countRecords(FAreaFile, FAREA_SIZE, "Disk read error: FAREA.DAT");
}
int16_t TBNumberInUSERSDAT()
{
    return countRecords(UsersFile, USERS_SIZE, "Disk read error: USERS.DAT");
}

int16_t TBSearchMnnnnIDX(int32_t message)
{
    // A binary search, which needs the records in ascending order of message number. With 10, 20,
    // 30, 40, 50, a search for 40 probes record 3, then record 4, and returns 4. A failed probe
    // gives -1 too, just like a number that is absent.
    int32_t low = 1, high = idxRecords();
    while (low <= high) {
        int32_t middle = (low + high) / 2;
        if (!probeIdx(int16_t(middle)))
            return -1;
        int32_t found = idxMessage();
        if (message < found)
            high = middle - 1;
        else
            low = middle + 1;
        if (message == found)
            return int16_t(middle);
    }
    return -1;
}

int16_t TBGetNextMnnnnIDX(int32_t message)
{
    int32_t records = idxRecords();
    if (records == 0)
        return -1;
    // `last` keeps the final record probed, the starting point of the scan below.
    int32_t low = 1, high = records, last = 1;
    while (low <= high) {
        int32_t middle = (low + high) / 2;
        if (!probeIdx(int16_t(middle)))
            return -1;
        last = middle;
        int32_t found = idxMessage();
        if (message == found)
            break;
        if (message < found)
            high = middle - 1;
        else
            low = middle + 1;
    }
    // With strictly ascending numbers the search stops on the answer or one record before it, so
    // the scan is short. With 10, 20, 30, 40, looking for 25 ends on record 3, which is returned;
    // looking for 45 ends on record 4, and the scan runs out with -1.
    for (int32_t n = last; n <= records; n++) {
        if (!probeIdx(int16_t(n)))
            return -1;
        if (idxMessage() >= message)
            return int16_t(n);
    }
    return -1;
}

int16_t TBSearchIndexArray(const USERSIDXDATA* entries, uint32_t key)
{
    if (!entries)
        return -1;
    // NumberOfUsers is the length taken for either index, so each array needs that many entries,
    // sorted by ascending key.
    int32_t low = 1, high = NumberOfUsers;
    while (low <= high) {
        int32_t middle = (low + high) / 2;
        USERSIDXDATA e;
        // Copied out, so the search does not depend on how the entry is aligned.
        std::memcpy(&e, &entries[middle - 1], sizeof e);
        if (e.UserKey > key)
            high = middle - 1;
        else
            low = middle + 1;
        // The result is the stored USERS.DAT record number, not the position in the index.
        if (e.UserKey == key)
            return e.RecordNumber;
    }
    return -1;
}

int16_t TBSearchUSERSIDX(uint32_t key)
{
    int16_t r = TBSearchIndexArray(UsersIndex, key);
    // The alias index is asked only after the main one misses, so a key in both resolves to the
    // main entry.
    if (r == -1 && SysDat1Data.AllowAliasesFlag != 0)
        r = TBSearchIndexArray(AliasIndex, key);
    return r;
}

void TBUpdateFromAndTo(uint32_t from, uint32_t to, int16_t conference)
{
    // The two halves are independent: the sender's counter rises even when the conference is out
    // of range or the recipient is unknown. Afterwards the shared buffers hold these users'
    // records.
    int16_t r = TBSearchUSERSIDX(from);
    if (r != -1) {
        TBReadUSERSDAT(r);
        uint8_t* counter = UsersData + USERS_FROM_COUNTER;
        // Added as unsigned, because overflow of a signed value is undefined; the counter wraps
        // instead.
        putLong(counter, int32_t(uint32_t(getLong(counter)) + 1));
        TBWriteUSERSDAT(r);
    }
    // A conference without an entry in the user's record has no counter to
    // raise; touching it would write past the entries.
    if (conference < 1 || conference > NumberOfMessageAreas || !UsersSupMessages)
        return;
    r = TBSearchUSERSIDX(to);
    if (r != -1) {
        TBReadUSERSSUP(r);
        // Conference 3 has its counter at 2 * 10 + 8, byte 28 of the message entries.
        uint8_t* counter = UsersSupMessages + (conference - 1) * USERSSUP_MESSAGE_ENTRY + USERSSUP_TO_COUNTER;
        // Low byte first, with the carry passing to the second byte: FF 00 becomes 00 01. 65535
        // wraps to 0.
        uint16_t v = uint16_t(counter[0] | counter[1] << 8);
        v = uint16_t(v + 1);
        counter[0] = uint8_t(v);
        counter[1] = uint8_t(v >> 8);
        TBWriteUSERSSUP(r);
    }
}

void TBStripNewline(char* text)
{
    size_t n = std::strlen(text);
    // Takes off one newline at most; a carriage return before it stays.
    if (n > 0 && text[n - 1] == '\n')
        text[n - 1] = 0;
}

void TBStripSpaces(char* text)
{
    size_t n = std::strlen(text);
    size_t lead = 0;
    while (text[lead] == ' ')
        lead++;
    // The ranges overlap, hence memmove, and the + 1 carries the terminator along. "  ab " has n =
    // 5 and lead = 2, so 4 bytes move and the loop below trims "ab " to "ab".
    std::memmove(text, text + lead, n - lead + 1);
    n -= lead;
    // Stopping at one character is enough, since the first is no longer a space; text of spaces
    // alone is already empty.
    while (n > 1 && text[n - 1] == ' ')
        text[--n] = 0;
}

char* TBInitialCaps(char* text)
{
    bool inWord = false;
    for (char* p = text; *p; p++) {
        // Only a space ends a word, and only ASCII letters change: "new YORK-city" becomes "New
        // York-city".
        if (*p == ' ') {
            inWord = false;
            continue;
        }
        if (!inWord && *p >= 'a' && *p <= 'z')
            *p = char(*p - 'a' + 'A');
        else if (inWord && *p >= 'A' && *p <= 'Z')
            *p = char(*p - 'A' + 'a');
        // Any other character starts a word as well, so "3RD" becomes "3rd".
        inWord = true;
    }
    return text;
}
