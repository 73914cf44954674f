#include "framework/dropfile.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/globals.h"
#include "framework/startup.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/config.h"
#include "platform/machine/text.h"

namespace
{

int lineNo;                // lines of gfile read so far
std::string givenDropFile; // TDSetDropFile's path, as given; empty: the fixed name
// gfilename is a host path (a drop file given as one, or a file beside it),
// read wherever it is; else a DOS path.
bool hostNamed = false;
int door32Type = -1; // line 1 of the last DOOR32.SYS read

void closeDropFile()
{
    if (gfile)
        std::fclose(gfile);
    gfile = nullptr;
}

// The message with `more` (the fix) before its bells and line break. Kept
// in static storage: nothing on the stack owns memory when the program ends.
const char* withFix(const char* format, const char* name, const char* more)
{
    static std::string message;
    char text[sizeof gfilename + 128];
    std::snprintf(text, sizeof text, format, TDShownName(name).c_str());
    message = text;
    message.insert(message.find_last_not_of("\a\n") + 1, more);
    return message.c_str();
}

[[noreturn]] void fail(const char* format, const char* name, const char* more = "")
{
    closeDropFile();
    TDSetupFailed(1, withFix(format, name, more));
}

// Where a drop file was looked for, what was found there and the fix.
const char* notThere(const char* name)
{
    static std::string text;
    if (hostNamed)
        return " --drop names it: give the path the host writes it to.";
    std::string host, kind = dos_filekind(name);
    if (!dos_hostpath(name, host))
        return " No drive holds it: set PC_DRIVE_x (or --drive X=DIR) for its drive.";
    std::string found = kind.empty()             ? "cannot be read"
                        : kind == "no such file" ? "does not exist"
                                                 : "is " + kind;
    text = ' ';
    text += TDShownName(host.c_str()) + " " + found +
            ": line 2 of DOOR.CFG names the drop file's folder, or --drop names the file.";
    return text.c_str();
}

[[noreturn]] void readError()
{
    fail("\xFE Error reading file: %s!\n\a\a", gfilename);
}

void setFileName(const std::string& path)
{
    // A cut name would name another file.
    if (!textfits(path.c_str(), sizeof gfilename))
        fail("\xFE ERROR: Path too long: %s!\a\a\n", path.c_str());
    textcpy(gfilename, path.c_str());
}

// gfilename = the drop file: the one given to TDSetDropFile, else the
// reader's fixed name in doorfilepath. A host path is read where it is,
// inside a drive or not: hosts write their drop files in folders of their
// own, and a host path through a link is followed as a DOS path's is.
void nameDropFile(const char* fixedName)
{
    hostNamed = !givenDropFile.empty() && givenDropFile[0] == '/';
    setFileName(givenDropFile.empty() ? std::string(doorfilepath) + fixedName : givenDropFile);
}

// gfilename = a file in the folder of the file gfilename names.
void nameSiblingFile(const char* name)
{
    size_t folder = std::strlen(gfilename);
    while (folder > 0 && gfilename[folder - 1] != '\\' && gfilename[folder - 1] != '/' &&
           gfilename[folder - 1] != ':')
        folder--;
    setFileName(std::string(gfilename, folder) + name);
}

FILE* openNamed(const char* mode)
{
    return hostNamed ? dos_hostfopen(gfilename, mode) : dos_fopen(gfilename, mode);
}

// The file gfilename names is there.
bool namedExists()
{
    if (!hostNamed)
        return TDFileExists(gfilename);
    FILE* f = dos_hostfopen(gfilename, "rb");
    if (f)
        std::fclose(f);
    return f != nullptr || errno != ENOENT;
}

void openNamedFile(const char* mode)
{
    if (!namedExists())
        fail("\xFE ERROR: %s not found!\a\a\n", gfilename, notThere(gfilename));
    gfile = openNamed(mode);
    if (!gfile)
        fail("\xFE ERROR opening file: %s!\a\a\n", gfilename, notThere(gfilename));
    lineNo = 0;
}

void openDropFile(const char* name, const char* mode)
{
    door32Type = -1;
    nameDropFile(name);
    openNamedFile(mode);
}

// Line n of the drop file; the lines before it are read and passed over.
const char* line(int n)
{
    while (lineNo < n) {
        TDReadDropLine();
        lineNo++;
    }
    return gline;
}

// Numbers as atol reads them; a narrower global keeps the low bits.
long number(const char* s)
{
    return std::strtol(s, nullptr, 10);
}
int16_t low16(long v)
{
    return int16_t(uint16_t(uint64_t(v)));
}
int32_t low32(long v)
{
    return int32_t(uint32_t(uint64_t(v)));
}

// "COM2" and "COM2:" give 2; a line too short to hold a number gives 0.
int16_t portFrom4th(const char* s)
{
    return std::strlen(s) < 4 ? 0 : low16(number(s + 3));
}

int16_t equals(const char* s, const char* x)
{
    return std::strcmp(s, x) == 0 ? 1 : 0;
}

// A whole line that is one integer (blanks around it allowed).
bool integerLine(const char* s, long& v)
{
    char* end;
    errno = 0;
    v = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE)
        return false;
    while (std::isspace(uint8_t(*end)))
        end++;
    return *end == 0;
}

// A remote caller whose drop file gives no usable rate: the port runs at
// the locked rate, and the framework needs a rate that is not 0.
int32_t remoteRate()
{
    return TDLockedBaudRate ? TDLockedBaudRate : 38400;
}

// A text field of a binary record: its bytes appended one by one (a NUL
// adds nothing), blanks trimmed at both ends.
void binaryField(char* target, size_t size, const uint8_t* record, int offset, int length)
{
    size_t n = 0;
    for (int i = 0; i < length; i++) {
        uint8_t b = record[offset + i];
        if (b != 0 && n + 1 < size)
            target[n++] = char(b);
    }
    target[n] = 0;
    TDTrimBlanks(target);
}

// A NUL-terminated text field of a binary record: what follows its NUL is
// not text.
void cField(char* target, size_t size, const uint8_t* record, int offset, int length)
{
    const void* nul = std::memchr(record + offset, 0, size_t(length));
    int n = nul ? int(static_cast<const uint8_t*>(nul) - (record + offset)) : length;
    binaryField(target, size, record, offset, n);
}

void readBlock(uint8_t* block, size_t size)
{
    if (std::fread(block, 1, size, gfile) != size)
        readError();
    closeDropFile();
}

} // namespace

char* TDReadLine(FILE* stream, char* s, int n)
{
    // A door has one thread: the byte at a time without the stream's lock.
    if (n < 1 || std::feof(stream))
        return nullptr;
    int ch = getc_unlocked(stream);
    if (ch == EOF)
        return nullptr;
    // One line of the file is one line, whatever bytes it holds: a NUL
    // cannot end it early, and the rest of a line too long for s is passed
    // over, so the lines after it keep their numbers.
    size_t len = 0;
    for (; ch != EOF && ch != '\n'; ch = getc_unlocked(stream))
        if (ch != 0 && len + 1 < size_t(n))
            s[len++] = char(ch);
    s[len] = 0;
    return s;
}

char* TDReadDropLine()
{
    if (!gfile || !TDReadLine(gfile, gline, int(sizeof gline)))
        readError();
    return gline;
}

int TDFileExists(const char* path)
{
    return dos_access(path, 0) == 0 ? 1 : 0;
}

void TDTrimBlanks(char* s)
{
    while (s[0] == ' ')
        std::memmove(s, s + 1, std::strlen(s));
    size_t n = std::strlen(s);
    while (n > 1 && s[n - 1] == ' ')
        s[--n] = 0;
}

void TDSetDropFile(const char* path)
{
    givenDropFile = path ? path : "";
}

int TDDoor32CommType()
{
    return door32Type;
}

std::string TDShownName(const char* name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char* p = name; *p; p++) {
        uint8_t b = uint8_t(*p);
        if (b < 0x20 || b == 0x7F) {
            shown += "\\x";
            shown += hex[b >> 4];
            shown += hex[b & 15];
        } else {
            shown += char(b);
        }
    }
    return shown;
}

void TDReadDOORSYS()
{
    openDropFile("DOOR.SYS", "rt");
    TDSerialPort = portFrom4th(line(1));
    TDBaudRate = TDSerialPort == 0 ? 0 : low32(number(line(2)));
    TDNode = low16(number(line(4)));
    textcpy(TDUserName, line(10));
    textcpy(TDCityState, line(11));
    textcpy(TDPhoneNumber, line(12));
    TDSecurityLevel = low16(number(line(15)));
    TDMinutesLeft = low16(number(line(19)));
    TDAnsiColor = equals(line(20), "GR");
    textcpy(TDAlias, line(36));
    closeDropFile();
}

void TDReadDORINFO1DEF()
{
    openDropFile("DORINFO1.DEF", "rt");
    TDSerialPort = portFrom4th(line(4));
    TDBaudRate = low32(number(line(5)));
    textcpy(TDUserName, line(7));
    textcat(TDUserName, " ");
    textcat(TDUserName, line(8));
    textcpy(TDCityState, line(9));
    // 1 is ANSI; hosts write higher values for richer emulations.
    TDAnsiColor = number(line(10)) != 0 ? 1 : 0;
    TDSecurityLevel = low16(number(line(11)));
    TDMinutesLeft = low16(number(line(12)));
    textcpy(TDAlias, TDUserName);
    closeDropFile();
}

void TDReadCALLINFOBBS()
{
    static const int32_t rates[] = {2400, 300, 1200, 9600, 19200, 0, 38400};
    openDropFile("CALLINFO.BBS", "rt");
    textcpy(TDUserName, line(1));
    long code = number(line(2));
    if (code >= 0 && code <= 6)
        TDBaudRate = rates[code];
    else if (code > 6)
        TDBaudRate = remoteRate(); // a rate the codes do not name
    textcpy(TDCityState, line(3));
    TDSecurityLevel = low16(number(line(4)));
    TDMinutesLeft = low16(number(line(5)));
    TDAnsiColor = equals(line(6), "COLOR");
    textcpy(TDPhoneNumber, line(17));
    TDSerialPort = portFrom4th(line(29));
    if (equals(line(33), "MNP/ARQ Connection"))
        TDErrorCorrecting = 1;
    TDNode = low16(number(line(35)));
    textcpy(TDAlias, TDUserName);
    closeDropFile();
}

void TDReadSFDOORSDAT()
{
    openDropFile("SFDOORS.DAT", "rt");
    textcpy(TDUserName, line(2));
    TDBaudRate = low32(number(line(5)));
    TDSerialPort = low16(number(line(6)));
    TDMinutesLeft = low16(number(line(7)));
    TDAnsiColor = equals(line(10), "TRUE");
    TDSecurityLevel = low16(number(line(11)));
    if (equals(line(21), "TRUE"))
        TDErrorCorrecting = 1;
    TDNode = low16(number(line(24)));
    textcpy(TDAlias, TDUserName);
    closeDropFile();
}

void TDReadCHAINTXT()
{
    openDropFile("CHAIN.TXT", "rt");
    textcpy(TDAlias, line(2));
    textcpy(TDUserName, line(3));
    TDSecurityLevel = low16(number(line(11)));
    TDAnsiColor = equals(line(14), "1");
    // Seconds left; the minutes must fit the 16-bit global.
    long minutes = number(line(16)) / 60;
    TDMinutesLeft = int16_t(minutes > INT16_MAX ? INT16_MAX : (minutes < INT16_MIN ? INT16_MIN : minutes));
    TDBaudRate = low32(number(line(20)));
    TDSerialPort = low16(number(line(21)));
    closeDropFile();
}

void TDReadTRIBBSSYS()
{
    openDropFile("TRIBBS.SYS", "rt");
    textcpy(TDUserName, line(2));
    TDSecurityLevel = low16(number(line(4)));
    TDAnsiColor = equals(line(6), "Y");
    TDMinutesLeft = low16(number(line(7)));
    textcpy(TDPhoneNumber, line(8));
    TDNode = low16(number(line(11)));
    TDSerialPort = low16(number(line(12)));
    TDBaudRate = low32(number(line(13)));
    if (equals(line(16), "Y"))
        TDErrorCorrecting = 1;
    textcpy(TDAlias, line(19));
    closeDropFile();
}

void TDReadPCBOARDSYS()
{
    uint8_t sys[128];
    openDropFile("PCBOARD.SYS", "rb");
    readBlock(sys, sizeof sys);
    TDAnsiColor = sys[11] == 'Y' ? 1 : 0;
    TDSerialPort = int16_t(int8_t(sys[125]) - '0');
    // The carrier speed: a number, "Local", or a word for a connection
    // that has no modem speed ("Telnet"), which is still a caller on the port.
    binaryField(gline, sizeof gline, sys, 18, 5);
    long speed;
    char* end;
    speed = std::strtol(gline, &end, 10);
    if (std::strcmp(gline, "Local") == 0)
        TDBaudRate = 0;
    else if (end == gline && gline[0] && TDSerialPort >= 1 && TDSerialPort <= 4)
        TDBaudRate = remoteRate();
    else
        TDBaudRate = low32(speed);
    binaryField(TDUserName, sizeof TDUserName, sys, 84, 25);
    TDMinutesLeft = int16_t(uint16_t(sys[109] | sys[110] << 8));
    TDNode = int8_t(sys[111]);
    textcpy(TDAlias, TDUserName);

    // The user file: USERS, or the one caller's USERS.SYS (a 40-byte
    // header, then the fixed record with NUL-terminated fields).
    nameSiblingFile("USERS");
    if (namedExists()) {
        uint8_t users[400];
        openNamedFile("rb");
        readBlock(users, sizeof users);
        binaryField(TDCityState, sizeof TDCityState, users, 25, 24);
        binaryField(TDPhoneNumber, sizeof TDPhoneNumber, users, 61, 13);
        TDSecurityLevel = users[107];
        return;
    }
    char users[sizeof gfilename];
    textcpy(users, gfilename);
    nameSiblingFile("USERS.SYS");
    if (!namedExists()) {
        textcpy(gfilename, users);
        fail("\xFE ERROR: %s not found!\a\a\n", gfilename, notThere(gfilename));
    }
    uint8_t usersSys[147]; // up to the security level
    openNamedFile("rb");
    readBlock(usersSys, sizeof usersSys);
    cField(TDCityState, sizeof TDCityState, usersSys, 66, 25);
    cField(TDPhoneNumber, sizeof TDPhoneNumber, usersSys, 104, 14);
    TDSecurityLevel = int16_t(uint16_t(usersSys[145] | usersSys[146] << 8));
}

void TDReadDOOR32SYS()
{
    openDropFile("DOOR32.SYS", "rt");
    // A line given for COM1 (--line, PC_COM1) makes the caller remote on it
    // whatever the comm type says: a host that hands the caller over on
    // standard input and output writes 0 and handle -1 for exactly that.
    const bool lineGiven = TDLineGiven(1);
    // The comm type decides between a local session and a caller on a
    // line, so it must be one of the three; so must a handle that is used.
    long type, handle = -1;
    if (!integerLine(line(1), type) || type < 0 || type > 2)
        readError();
    door32Type = int(type);
    if (type != 0 && !lineGiven && (!integerLine(line(2), handle) || handle > INT32_MAX))
        readError();
    long rate = number(line(3));
    // WWIV 5 writes the seconds left where the minutes belong (15180 for
    // 253 minutes); line 4 names the host that wrote the file.
    const bool seconds = std::strncmp(line(4), "WWIV 5.", 7) == 0;
    textcpy(TDUserName, line(6));
    textcpy(TDAlias, line(7));
    if (TDUserName[0] == 0)
        textcpy(TDUserName, TDAlias);
    TDSecurityLevel = low16(number(line(8)));
    long left = number(line(9));
    TDMinutesLeft = low16(seconds ? left / 60 : left);
    TDAnsiColor = number(line(10)) >= 1 ? 1 : 0;
    TDNode = low16(number(line(11)));
    closeDropFile();
    if (type == 0 && !lineGiven) {
        TDSerialPort = 0;
        TDBaudRate = 0;
        TDCommHandle = -1;
        return;
    }
    TDSerialPort = 1;
    TDBaudRate = rate > 0 && rate <= INT32_MAX ? int32_t(rate) : remoteRate();
    // The given line is the caller's: the handle is not looked at.
    TDCommHandle = lineGiven || handle < 0 ? -1 : int32_t(handle);
}
