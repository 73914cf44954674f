// The drop-file readers over any bytes. A text drop file is read line by
// physical line, whatever bytes a line holds: the reader ends the program
// with status 1 exactly when a line it needs is missing, and every global it
// fills says what its line says (the first 255 characters of the line, the
// first 80 of those for a text field). Lines holding a NUL are read but
// their own field is not compared. PCBOARD.SYS and USERS are binary: the
// input is PCBOARD.SYS's 128 bytes, then USERS.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/framework.h"
#include "platform/dosfile.h"
#include "platform/pc.h"
#include "tests/fuzz/support.h"

namespace
{

using fuzz::low16;
using fuzz::low32;
using fuzz::quoted;

constexpr size_t LINE_KEPT = 255, TEXT_KEPT = 80;

// The lines of the file and what the reader must have made of them.
struct Expect {
    const char* file;
    std::vector<std::string> lines;
    int32_t rateBefore; // TDBaudRate before the reader ran

    bool usable(int n) const
    {
        return size_t(n) <= lines.size() && lines[n - 1].find('\0') == std::string::npos;
    }
    std::string kept(int n) const { return lines[n - 1].substr(0, LINE_KEPT); }
    long number(int n) const { return fuzz::number(kept(n)); }

    void text(const char* what, int n, const char* actual, size_t size) const
    {
        if (!usable(n))
            return;
        std::string want = kept(n).substr(0, TEXT_KEPT), got = fuzz::text(actual, size, what);
        FUZZ_CHECK(got == want, "%s: %s is %s, line %d says %s", file, what, quoted(got).c_str(), n,
                   quoted(want).c_str());
    }
    void value(const char* what, int n, long actual, long want) const
    {
        if (!usable(n))
            return;
        FUZZ_CHECK(actual == want, "%s: %s is %ld, line %d (%s) gives %ld", file, what, actual, n,
                   quoted(kept(n)).c_str(), want);
    }
    void num16(const char* what, int n, int16_t actual) const
    {
        if (usable(n))
            value(what, n, actual, low16(number(n)));
    }
    void num32(const char* what, int n, int32_t actual) const
    {
        if (usable(n))
            value(what, n, actual, low32(number(n)));
    }
    // "COM2" and "COM2:" give 2; a line too short for it gives 0.
    void port4th(int n) const
    {
        if (usable(n))
            value("TDSerialPort", n, TDSerialPort,
                  kept(n).size() < 4 ? 0 : low16(fuzz::number(kept(n).substr(3))));
    }
    void equals(const char* what, int n, int16_t actual, const char* x) const
    {
        if (usable(n))
            value(what, n, actual, kept(n) == x ? 1 : 0);
    }
};

#define TEXT(n, global) e.text(#global, n, global, sizeof global)

void doorsys(const Expect& e)
{
    e.port4th(1);
    if (e.usable(2))
        e.value("TDBaudRate", 2, TDBaudRate, TDSerialPort == 0 ? 0 : low32(e.number(2)));
    e.num16("TDNode", 4, TDNode);
    TEXT(10, TDUserName);
    TEXT(11, TDCityState);
    TEXT(12, TDPhoneNumber);
    e.num16("TDSecurityLevel", 15, TDSecurityLevel);
    e.num16("TDMinutesLeft", 19, TDMinutesLeft);
    e.equals("TDAnsiColor", 20, TDAnsiColor, "GR");
    TEXT(36, TDAlias);
    FUZZ_CHECK(TDErrorCorrecting == 0, "DOOR.SYS set TDErrorCorrecting");
}

void dorinfo1def(const Expect& e)
{
    e.port4th(4);
    e.num32("TDBaudRate", 5, TDBaudRate);
    if (e.usable(7) && e.usable(8)) {
        std::string want = (e.kept(7) + " " + e.kept(8)).substr(0, TEXT_KEPT);
        std::string got = fuzz::text(TDUserName, "TDUserName");
        FUZZ_CHECK(got == want, "DORINFO1.DEF: TDUserName is %s, lines 7 and 8 say %s", quoted(got).c_str(),
                   quoted(want).c_str());
    }
    TEXT(9, TDCityState);
    e.equals("TDAnsiColor", 10, TDAnsiColor, "1");
    e.num16("TDSecurityLevel", 11, TDSecurityLevel);
    e.num16("TDMinutesLeft", 12, TDMinutesLeft);
    FUZZ_CHECK(TDNode == 1 && TDPhoneNumber[0] == 0 && TDErrorCorrecting == 0,
               "DORINFO1.DEF set a field it does not hold");
}

void callinfobbs(const Expect& e)
{
    static const int32_t rates[] = {2400, 300, 1200, 9600, 19200, 0};
    TEXT(1, TDUserName);
    if (e.usable(2)) {
        long code = e.number(2);
        e.value("TDBaudRate", 2, TDBaudRate, code >= 0 && code <= 5 ? rates[code] : e.rateBefore);
    }
    TEXT(3, TDCityState);
    e.num16("TDSecurityLevel", 4, TDSecurityLevel);
    e.num16("TDMinutesLeft", 5, TDMinutesLeft);
    e.equals("TDAnsiColor", 6, TDAnsiColor, "COLOR");
    TEXT(17, TDPhoneNumber);
    e.port4th(29);
    e.equals("TDErrorCorrecting", 33, TDErrorCorrecting, "MNP/ARQ Connection");
    e.num16("TDNode", 35, TDNode);
}

void sfdoorsdat(const Expect& e)
{
    TEXT(2, TDUserName);
    e.num32("TDBaudRate", 5, TDBaudRate);
    e.num16("TDSerialPort", 6, TDSerialPort);
    e.num16("TDMinutesLeft", 7, TDMinutesLeft);
    e.equals("TDAnsiColor", 10, TDAnsiColor, "TRUE");
    e.num16("TDSecurityLevel", 11, TDSecurityLevel);
    e.equals("TDErrorCorrecting", 21, TDErrorCorrecting, "TRUE");
    e.num16("TDNode", 24, TDNode);
    FUZZ_CHECK(TDCityState[0] == 0 && TDPhoneNumber[0] == 0, "SFDOORS.DAT set a field it does not hold");
}

void chaintxt(const Expect& e)
{
    TEXT(2, TDAlias);
    TEXT(3, TDUserName);
    e.num16("TDSecurityLevel", 11, TDSecurityLevel);
    e.equals("TDAnsiColor", 14, TDAnsiColor, "1");
    if (e.usable(16)) {
        // Seconds left; minutes beyond the 16-bit global are held at its ends.
        long minutes = e.number(16) / 60;
        e.value("TDMinutesLeft", 16, TDMinutesLeft,
                minutes > INT16_MAX ? INT16_MAX : std::max(minutes, long(INT16_MIN)));
    }
    e.num32("TDBaudRate", 20, TDBaudRate);
    e.num16("TDSerialPort", 21, TDSerialPort);
    FUZZ_CHECK(TDNode == 1 && TDCityState[0] == 0 && TDPhoneNumber[0] == 0 && TDErrorCorrecting == 0,
               "CHAIN.TXT set a field it does not hold");
}

void tribbssys(const Expect& e)
{
    TEXT(2, TDUserName);
    e.num16("TDSecurityLevel", 4, TDSecurityLevel);
    e.equals("TDAnsiColor", 6, TDAnsiColor, "Y");
    e.num16("TDMinutesLeft", 7, TDMinutesLeft);
    TEXT(8, TDPhoneNumber);
    e.num16("TDNode", 11, TDNode);
    e.num16("TDSerialPort", 12, TDSerialPort);
    e.num32("TDBaudRate", 13, TDBaudRate);
    e.equals("TDErrorCorrecting", 16, TDErrorCorrecting, "Y");
    TEXT(19, TDAlias);
    FUZZ_CHECK(TDCityState[0] == 0, "TRIBBS.SYS set TDCityState");
}

struct Reader {
    const char* file;
    void (*read)();
    int lastLine;     // the last line the reader needs
    bool aliasIsName; // TDAlias is a copy of TDUserName
    void (*expect)(const Expect& e);
};

const Reader readers[] = {
    {"DOOR.SYS", TDReadDOORSYS, 36, false, doorsys},
    {"DORINFO1.DEF", TDReadDORINFO1DEF, 12, true, dorinfo1def},
    {"CALLINFO.BBS", TDReadCALLINFOBBS, 35, true, callinfobbs},
    {"SFDOORS.DAT", TDReadSFDOORSDAT, 24, true, sfdoorsdat},
    {"CHAIN.TXT", TDReadCHAINTXT, 21, false, chaintxt},
    {"TRIBBS.SYS", TDReadTRIBBSSYS, 19, false, tribbssys},
};

// Every text global stays terminated whatever the file held.
void textsTerminated()
{
    fuzz::text(TDUserName, "TDUserName");
    fuzz::text(TDAlias, "TDAlias");
    fuzz::text(TDCityState, "TDCityState");
    fuzz::text(TDPhoneNumber, "TDPhoneNumber");
    fuzz::text(gline, "gline");
    fuzz::text(gfilename, "gfilename");
}

// Runs a reader on a machine of its own; its status as runEndable gives it.
int runReader(void (*read)())
{
    std::strcpy(doorfilepath, "C:\\");
    int status = fuzz::runEndable(read);
    FUZZ_CHECK(status == -1 || status == 1, "the reader ended the program with status %d", status);
    FUZZ_CHECK(gfile == nullptr, "the reader left its file open");
    textsTerminated();
    return status;
}

void runText(const Reader& r, const uint8_t* data, size_t size)
{
    fuzz::resetLayers();
    fuzz::writeFile(r.file, data, size);
    Expect e{r.file, fuzz::splitLines(fuzz::dosText(data, size)), TDBaudRate};
    int status = runReader(r.read);
    bool complete = e.lines.size() >= size_t(r.lastLine);
    FUZZ_CHECK((status == -1) == complete,
               "%s of %zu lines: the reader %s (it needs %d lines; one physical line is one line)", r.file,
               e.lines.size(), status == -1 ? "returned" : "ended the program", r.lastLine);
    r.expect(e);
    if (status == -1 && r.aliasIsName)
        FUZZ_CHECK(std::strcmp(TDAlias, TDUserName) == 0, "%s: TDAlias is not TDUserName", r.file);
}

// PCBOARD.SYS and USERS: fields by offset, NUL bytes left out, blanks
// trimmed at both ends.
std::string field(const std::string& record, size_t offset, size_t length)
{
    std::string f;
    for (size_t i = offset; i < offset + length && i < record.size(); i++)
        if (record[i] != 0)
            f += record[i];
    size_t first = f.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return f.substr(first, f.find_last_not_of(' ') - first + 1).substr(0, TEXT_KEPT);
}

void runPcboard(const uint8_t* data, size_t size)
{
    fuzz::resetLayers();
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string sys = in.substr(0, 128), users = in.size() > 128 ? in.substr(128) : "";
    fuzz::writeFile("PCBOARD.SYS", sys);
    fuzz::writeFile("USERS", users);
    int status = runReader(TDReadPCBOARDSYS);
    bool complete = sys.size() == 128 && users.size() >= 400;
    FUZZ_CHECK((status == -1) == complete, "PCBOARD.SYS of %zu bytes and USERS of %zu: the reader %s",
               sys.size(), users.size(), status == -1 ? "returned" : "ended the program");
    if (sys.size() < 128)
        return;
    auto same = [](const char* what, const std::string& got, const std::string& want) {
        FUZZ_CHECK(got == want, "PCBOARD.SYS: %s is %s, the record says %s", what, quoted(got).c_str(),
                   quoted(want).c_str());
    };
    auto byte = [&](size_t i) { return uint8_t(sys[i]); };
    FUZZ_CHECK(TDAnsiColor == (sys[11] == 'Y' ? 1 : 0), "PCBOARD.SYS: TDAnsiColor is %d", TDAnsiColor);
    std::string rate = field(sys, 18, 5);
    FUZZ_CHECK(TDBaudRate == (rate == "Local" ? 0 : low32(fuzz::number(rate))),
               "PCBOARD.SYS: TDBaudRate is %d for %s", int(TDBaudRate), quoted(rate).c_str());
    same("TDUserName", fuzz::text(TDUserName, "TDUserName"), field(sys, 84, 25));
    FUZZ_CHECK(TDMinutesLeft == int16_t(uint16_t(byte(109) | byte(110) << 8)),
               "PCBOARD.SYS: TDMinutesLeft is %d", TDMinutesLeft);
    FUZZ_CHECK(TDNode == int8_t(byte(111)), "PCBOARD.SYS: TDNode is %d", TDNode);
    FUZZ_CHECK(TDSerialPort == int8_t(byte(125)) - '0', "PCBOARD.SYS: TDSerialPort is %d", TDSerialPort);
    if (status != -1)
        return;
    same("TDCityState", fuzz::text(TDCityState, "TDCityState"), field(users, 25, 24));
    same("TDPhoneNumber", fuzz::text(TDPhoneNumber, "TDPhoneNumber"), field(users, 61, 13));
    FUZZ_CHECK(TDSecurityLevel == uint8_t(users[107]), "USERS: TDSecurityLevel is %d", TDSecurityLevel);
    FUZZ_CHECK(std::strcmp(TDAlias, TDUserName) == 0, "PCBOARD.SYS: TDAlias is not TDUserName");
    FUZZ_CHECK(TDErrorCorrecting == 0, "PCBOARD.SYS set TDErrorCorrecting");
}

void setup()
{
    fuzz::startMachine();
}

template <int I> void runReaderAt(const uint8_t* data, size_t size)
{
    runText(readers[I], data, size);
}

const fuzz::Register regs[] = {
    {"doorsys", setup, runReaderAt<0>},     {"dorinfo1def", setup, runReaderAt<1>},
    {"callinfobbs", setup, runReaderAt<2>}, {"sfdoorsdat", setup, runReaderAt<3>},
    {"chaintxt", setup, runReaderAt<4>},    {"tribbssys", setup, runReaderAt<5>},
    {"pcboardsys", setup, runPcboard},
};

} // namespace
