#include "framework/dropfile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/globals.h"
#include "platform/dos.h"
#include "platform/dosfile.h"
#include "platform/text.h"

namespace
{

int lineNo; // lines of gfile read so far

void closeDropFile()
{
    if (gfile)
        std::fclose(gfile);
    gfile = nullptr;
}

[[noreturn]] void readError()
{
    closeDropFile();
    dos_printf("\xFE Error reading file: %s!\n\a\a", gfilename);
    std::exit(1);
}

void openDropFile(const char* name, const char* mode)
{
    textcpy(gfilename, doorfilepath);
    textcat(gfilename, name);
    if (!TDFileExists(gfilename)) {
        dos_printf("\xFE ERROR: %s not found!\a\a\n", gfilename);
        std::exit(1);
    }
    gfile = dos_fopen(gfilename, mode);
    if (!gfile) {
        dos_printf("\xFE ERROR opening file: %s!\a\a\n", gfilename);
        std::exit(1);
    }
    lineNo = 0;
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

void readBlock(uint8_t* block, size_t size)
{
    if (std::fread(block, 1, size, gfile) != size)
        readError();
    closeDropFile();
}

} // namespace

char* TDReadLine(FILE* stream, char* s, int n)
{
    if (std::feof(stream))
        return nullptr;
    if (!std::fgets(s, n, stream))
        return nullptr;
    size_t len = std::strlen(s);
    if (len > 0 && s[len - 1] == '\n') {
        s[len - 1] = 0;
    } else if (int(len) == n - 1) {
        // An over-long line is cut here; its rest is not taken for the
        // next line, so the lines after it keep their numbers.
        int ch;
        while ((ch = std::fgetc(stream)) != EOF && ch != '\n') {
        }
    }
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
    TDAnsiColor = equals(line(10), "1");
    TDSecurityLevel = low16(number(line(11)));
    TDMinutesLeft = low16(number(line(12)));
    textcpy(TDAlias, TDUserName);
    closeDropFile();
}

void TDReadCALLINFOBBS()
{
    static const int32_t rates[] = {2400, 300, 1200, 9600, 19200, 0};
    openDropFile("CALLINFO.BBS", "rt");
    textcpy(TDUserName, line(1));
    long code = number(line(2));
    if (code >= 0 && code <= 5)
        TDBaudRate = rates[code];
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
    binaryField(gline, sizeof gline, sys, 18, 5);
    TDBaudRate = std::strcmp(gline, "Local") == 0 ? 0 : low32(number(gline));
    binaryField(TDUserName, sizeof TDUserName, sys, 84, 25);
    TDMinutesLeft = int16_t(uint16_t(sys[109] | sys[110] << 8));
    TDNode = int8_t(sys[111]);
    TDSerialPort = int16_t(int8_t(sys[125]) - '0');

    uint8_t users[400];
    openDropFile("USERS", "rb");
    readBlock(users, sizeof users);
    binaryField(TDCityState, sizeof TDCityState, users, 25, 24);
    binaryField(TDPhoneNumber, sizeof TDPhoneNumber, users, 61, 13);
    TDSecurityLevel = users[107];
    textcpy(TDAlias, TDUserName);
}
