// The drop-file readers over any bytes. A text drop file is read line by
// physical line, whatever bytes a line holds: the reader ends the program
// with status 1 exactly when a line it needs is missing (or, in DOOR32.SYS,
// the comm type or the handle is not a number it can use), and every global
// it fills says what its line says: the line without its NUL bytes, the first
// 255 characters of that, the first 80 of those for a text field.
// PCBOARD.SYS and its user file are binary: the input is one byte choosing
// the user file (USERS, USERS.SYS or none), PCBOARD.SYS's 128 bytes, then the
// user file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "framework/framework.h"
#include "platform/dos/dosfile.h"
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
    bool returned = false;

    bool usable(int n) const { return size_t(n) <= lines.size(); }
    std::string kept(int n) const
    {
        std::string k;
        for (char c : lines[n - 1])
            if (c != 0 && k.size() < LINE_KEPT)
                k += c;
        return k;
    }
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
    // 1 is ANSI; hosts write higher values for richer emulations.
    if (e.usable(10))
        e.value("TDAnsiColor", 10, TDAnsiColor, e.number(10) != 0 ? 1 : 0);
    e.num16("TDSecurityLevel", 11, TDSecurityLevel);
    e.num16("TDMinutesLeft", 12, TDMinutesLeft);
    FUZZ_CHECK(TDNode == 1 && TDPhoneNumber[0] == 0 && TDErrorCorrecting == 0,
               "DORINFO1.DEF set a field it does not hold");
}

// A remote caller whose drop file gives no usable rate runs at the locked
// rate, else at 38400.
constexpr int32_t REMOTE_RATE = 38400;

void callinfobbs(const Expect& e)
{
    static const int32_t rates[] = {2400, 300, 1200, 9600, 19200, 0, 38400};
    TEXT(1, TDUserName);
    if (e.usable(2)) {
        long code = e.number(2);
        e.value("TDBaudRate", 2, TDBaudRate,
                code >= 0 && code <= 6 ? rates[code]
                : code > 6             ? REMOTE_RATE
                                       : e.rateBefore);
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

// DOOR32.SYS: the comm type (0 local, 1 serial, 2 telnet) and the handle
// must each be a whole line holding one number.
bool integerLine(const std::string& s, long& v)
{
    char* end;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || errno == ERANGE)
        return false;
    while (std::isspace(uint8_t(*end)))
        end++;
    return size_t(end - s.c_str()) == s.size();
}

bool door32usable(const Expect& e)
{
    long type, handle;
    if (!e.usable(11) || !integerLine(e.kept(1), type) || type < 0 || type > 2)
        return false;
    return type == 0 || (integerLine(e.kept(2), handle) && handle <= INT32_MAX);
}

void door32sys(const Expect& e)
{
    if (!e.returned)
        return;
    long type, handle = -1;
    integerLine(e.kept(1), type);
    if (type != 0)
        integerLine(e.kept(2), handle);
    std::string name = e.kept(6).substr(0, TEXT_KEPT), alias = e.kept(7).substr(0, TEXT_KEPT);
    FUZZ_CHECK(fuzz::text(TDUserName, "TDUserName") == (name.empty() ? alias : name),
               "DOOR32.SYS: TDUserName is %s, lines 6 and 7 say %s and %s", quoted(TDUserName).c_str(),
               quoted(name).c_str(), quoted(alias).c_str());
    TEXT(7, TDAlias);
    e.num16("TDSecurityLevel", 8, TDSecurityLevel);
    // WWIV 5, named on line 4, gives seconds where the minutes belong.
    if (e.usable(4) && e.kept(4).rfind("WWIV 5.", 0) == 0)
        e.value("TDMinutesLeft", 9, TDMinutesLeft, low16(e.number(9) / 60));
    else
        e.num16("TDMinutesLeft", 9, TDMinutesLeft);
    e.value("TDAnsiColor", 10, TDAnsiColor, e.number(10) >= 1 ? 1 : 0);
    e.num16("TDNode", 11, TDNode);
    if (type == 0) {
        FUZZ_CHECK(TDSerialPort == 0 && TDBaudRate == 0 && TDCommHandle == -1,
                   "DOOR32.SYS: a local session has port %d, rate %d, handle %d", TDSerialPort,
                   int(TDBaudRate), int(TDCommHandle));
        return;
    }
    long rate = e.number(3);
    FUZZ_CHECK(TDSerialPort == 1, "DOOR32.SYS: a caller on port %d", TDSerialPort);
    e.value("TDBaudRate", 3, TDBaudRate, rate > 0 && rate <= INT32_MAX ? rate : REMOTE_RATE);
    e.value("TDCommHandle", 2, TDCommHandle, handle < 0 ? -1 : handle);
}

struct Reader {
    const char* file;
    void (*read)();
    int lastLine;     // the last line the reader needs
    bool aliasIsName; // TDAlias is a copy of TDUserName
    void (*expect)(const Expect& e);
    bool (*usable)(const Expect& e) = nullptr; // when more than the lines decides
};

const Reader readers[] = {
    {"DOOR.SYS", TDReadDOORSYS, 36, false, doorsys},
    {"DORINFO1.DEF", TDReadDORINFO1DEF, 12, true, dorinfo1def},
    {"CALLINFO.BBS", TDReadCALLINFOBBS, 35, true, callinfobbs},
    {"SFDOORS.DAT", TDReadSFDOORSDAT, 24, true, sfdoorsdat},
    {"CHAIN.TXT", TDReadCHAINTXT, 21, false, chaintxt},
    {"TRIBBS.SYS", TDReadTRIBBSSYS, 19, false, tribbssys},
    {"DOOR32.SYS", TDReadDOOR32SYS, 11, false, door32sys, door32usable},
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
    e.returned = status == -1;
    bool complete = r.usable ? r.usable(e) : e.lines.size() >= size_t(r.lastLine);
    FUZZ_CHECK(e.returned == complete,
               "%s of %zu lines: the reader %s (it needs %d lines; one physical line is one line)", r.file,
               e.lines.size(), e.returned ? "returned" : "ended the program", r.lastLine);
    r.expect(e);
    if (status == -1 && r.aliasIsName)
        FUZZ_CHECK(std::strcmp(TDAlias, TDUserName) == 0, "%s: TDAlias is not TDUserName", r.file);
}

// PCBOARD.SYS and its user file: fields by offset, NUL bytes left out,
// blanks trimmed at both ends.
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

// A field of USERS.SYS ends at its NUL.
std::string cField(const std::string& record, size_t offset, size_t length)
{
    std::string f = record.substr(offset, length);
    return field(f.substr(0, f.find('\0')), 0, length);
}

void runPcboard(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    fuzz::resetLayers();
    enum { USERS, USERS_SYS, NONE } which = decltype(which)(data[0] % 3);
    std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string sys = in.substr(0, 128), user = in.size() > 128 ? in.substr(128) : "";
    fuzz::removeFile("USERS");
    fuzz::removeFile("USERS.SYS");
    fuzz::writeFile("PCBOARD.SYS", sys);
    if (which != NONE)
        fuzz::writeFile(which == USERS ? "USERS" : "USERS.SYS", user);
    int status = runReader(TDReadPCBOARDSYS);
    bool complete = sys.size() == 128 && which != NONE && user.size() >= (which == USERS ? 400u : 147u);
    FUZZ_CHECK((status == -1) == complete,
               "PCBOARD.SYS of %zu bytes and a user file (%d) of %zu: the reader %s", sys.size(), int(which),
               user.size(), status == -1 ? "returned" : "ended the program");
    if (sys.size() < 128)
        return;
    auto same = [](const char* what, const std::string& got, const std::string& want) {
        FUZZ_CHECK(got == want, "PCBOARD.SYS: %s is %s, the record says %s", what, quoted(got).c_str(),
                   quoted(want).c_str());
    };
    auto byte = [&](const std::string& r, size_t i) { return uint8_t(r[i]); };
    FUZZ_CHECK(TDAnsiColor == (sys[11] == 'Y' ? 1 : 0), "PCBOARD.SYS: TDAnsiColor is %d", TDAnsiColor);
    FUZZ_CHECK(TDSerialPort == int8_t(byte(sys, 125)) - '0', "PCBOARD.SYS: TDSerialPort is %d", TDSerialPort);
    // The carrier speed: a number, Local, or a word (Telnet) for a caller
    // on the port with no modem speed.
    std::string rate = field(sys, 18, 5);
    char* end;
    long speed = std::strtol(rate.c_str(), &end, 10);
    int32_t want = rate == "Local" ? 0
                   : end == rate.c_str() && !rate.empty() && TDSerialPort >= 1 && TDSerialPort <= 4
                       ? REMOTE_RATE
                       : low32(speed);
    FUZZ_CHECK(TDBaudRate == want, "PCBOARD.SYS: TDBaudRate is %d for %s", int(TDBaudRate),
               quoted(rate).c_str());
    same("TDUserName", fuzz::text(TDUserName, "TDUserName"), field(sys, 84, 25));
    FUZZ_CHECK(TDMinutesLeft == int16_t(uint16_t(byte(sys, 109) | byte(sys, 110) << 8)),
               "PCBOARD.SYS: TDMinutesLeft is %d", TDMinutesLeft);
    FUZZ_CHECK(TDNode == int8_t(byte(sys, 111)), "PCBOARD.SYS: TDNode is %d", TDNode);
    FUZZ_CHECK(std::strcmp(TDAlias, TDUserName) == 0, "PCBOARD.SYS: TDAlias is not TDUserName");
    FUZZ_CHECK(TDErrorCorrecting == 0, "PCBOARD.SYS set TDErrorCorrecting");
    if (status != -1)
        return;
    if (which == USERS) {
        same("TDCityState", fuzz::text(TDCityState, "TDCityState"), field(user, 25, 24));
        same("TDPhoneNumber", fuzz::text(TDPhoneNumber, "TDPhoneNumber"), field(user, 61, 13));
        FUZZ_CHECK(TDSecurityLevel == byte(user, 107), "USERS: TDSecurityLevel is %d", TDSecurityLevel);
    } else {
        same("TDCityState", fuzz::text(TDCityState, "TDCityState"), cField(user, 66, 25));
        same("TDPhoneNumber", fuzz::text(TDPhoneNumber, "TDPhoneNumber"), cField(user, 104, 14));
        FUZZ_CHECK(TDSecurityLevel == int16_t(uint16_t(byte(user, 145) | byte(user, 146) << 8)),
                   "USERS.SYS: TDSecurityLevel is %d", TDSecurityLevel);
    }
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
    {"door32sys", setup, runReaderAt<6>},   {"pcboardsys", setup, runPcboard},
};

} // namespace
