// Drop files of the seven BBS families read into the door globals, and the
// messages of a missing, unreadable or short drop file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

#include "platform/dos/dosfile.h"
#include "tests/framework/fixture.h"
#include "tests/support/child.h"

using namespace fwtest;

namespace
{

// A text file of n lines in DOS form, "-" where nothing is given.
std::string dosLines(int n, const std::map<int, std::string>& given)
{
    // The map is keyed by line number, counted from 1, and a key above n is left out without
    // notice. Because find is used, a line given as "" comes out empty and not as "-", which the
    // cases with an empty name or comm type depend on.
    std::string s;
    for (int i = 1; i <= n; i++) {
        auto it = given.find(i);
        s += (it == given.end() ? std::string("-") : it->second) + "\r\n";
    }
    return s;
}

// Fills with blanks or cuts, so the result has exactly n characters. The record builders replace a
// field with a text of the same width, so the record keeps its size and the later offsets stay
// where they are.
std::string padded(const std::string& s, size_t n)
{
    std::string r = s;
    r.resize(n, ' ');
    return r;
}

// Builds a binary record of 128 bytes, with offsets counted from 0 and NUL wherever nothing is
// set. The speed is passed as text because some cases put a word or nothing in that field.
std::string pcboardSys(const std::string& speed, const std::string& name, int minutes = 45, char port = '1')
{
    std::string b(128, '\0');
    b[11] = 'Y';
    b.replace(18, 5, padded(speed, 5));
    // The name may hold a NUL of its own: a std::string keeps it, and the case with "JO", NUL,
    // "HN" expects the reader to deliver "JOHN".
    b.replace(84, 25, padded(name, 25));
    // The minutes are a 16-bit number with the low byte first. 300 is 0x012C, so 0x2C goes to
    // offset 109 and 0x01 to 110; a reader that took one byte would see 44.
    b[109] = char(minutes & 0xFF);
    b[110] = char((minutes >> 8) & 0xFF);
    // A binary 2, not the digit '2'. The cases read it back as node 2.
    b[111] = 2;
    // The port, unlike the node, is a character: '1' is expected back as port 1 and '0' as port 0.
    b[125] = port;
    return b;
}

// A user record with room to spare: these 512 bytes are accepted, while the failure cases show
// that a file of 399 is too short.
std::string pcbUsers()
{
    std::string b(512, '\0');
    // The two leading blanks and the padding behind the text must both be trimmed, as the cases
    // expect "ANYTOWN, USA".
    b.replace(25, 24, padded("  ANYTOWN, USA", 24));
    b.replace(61, 13, padded("555-1234", 13));
    // 200 does not fit a signed char and would come back as -56, so the expected security of 200
    // also checks that the byte is read as unsigned.
    b[107] = char(200);
    return b;
}

// A snapshot of the door globals, used both for what a case wants and for what a reader left. The
// cases fill it by position: {"Jane Doe", "JD", "Springfield, IL", "217-555-0100", 110, 45, 1, 3,
// 0, 2, 19200} means security 110, 45 minutes, ANSI on, node 3, no error correction, port 2 and
// 19200 as rate. A new field in the middle would shift the values in the cases without an error
// from the compiler where the types agree.
struct Globals {
    std::string name, alias, city, phone;
    int security, minutes, ansi, node, ec, port;
    long rate;
};

Globals current()
{
    // The order must be that of the fields in Globals, since two ints swapped here would still
    // compile. The texts are copied into strings, so the snapshot does not follow later changes to
    // the globals.
    return {TDUserName,  TDAlias, TDCityState,       TDPhoneNumber, TDSecurityLevel, TDMinutesLeft,
            TDAnsiColor, TDNode,  TDErrorCorrecting, TDSerialPort,  long(TDBaudRate)};
}

// Compares with EXPECT and not ASSERT, so one run reports each field that differs. The trace set
// by the caller tells which case it was.
void expectGlobals(const Globals& want)
{
    Globals got = current();
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.alias, want.alias);
    EXPECT_EQ(got.city, want.city);
    EXPECT_EQ(got.phone, want.phone);
    EXPECT_EQ(got.security, want.security);
    EXPECT_EQ(got.minutes, want.minutes);
    EXPECT_EQ(got.ansi, want.ansi);
    EXPECT_EQ(got.node, want.node);
    EXPECT_EQ(got.ec, want.ec);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.rate, want.rate);
}

// One successful read. The last two members have defaults, so a case names them just where they
// matter: a single number after the globals is the locked rate, and a handle needs the locked rate
// written before it, as in "0, 3".
struct DropCase {
    const char* what;
    // Readers take no arguments and return nothing. They find their file through doorfilepath and
    // leave the result in the globals, so a case has to set up the first and inspect the second.
    void (*reader)();
    std::map<std::string, std::string> files; // name in the drop-file folder -> contents
    Globals want;
    int32_t locked = 0; // the door configuration's locked rate
    // The default is the expectation that no handle was set. It holds for the text formats without
    // a handle, for a local DOOR32.SYS and for one with a negative handle.
    int handle = -1;    // TDCommHandle
};

// Five characters more than the 80 that the name global is expected to keep.
const std::string longName = std::string(85, 'L');

// A name line made of 255-byte pieces, each a short text and NULs: a reader
// that took a NUL for the end of a piece would read the pieces as the lines
// after the name (location, phone, ..., security 15, minutes 19, ANSI 20).
std::string nulPieces()
{
    const char* pieces[] = {"Evil", "C", "P", "P", "W", "999", "1", "D", "9", "999", "GR"};
    std::string line;
    for (const char* p : pieces) {
        std::string piece = p;
        // The fill has to be NUL up to exactly 255 bytes, so that the piece borders fall where a
        // buffer of 256 bytes would end a read. Appending the std::string keeps those NULs;
        // appending its c_str() would lose them.
        piece.resize(255, '\0');
        line += piece;
    }
    return line;
}

// Runs a case from a clean start: new machine, new drop-file folder, settings, reader, then the
// comparison. The failure tests below use the fixture too but not run(), as their readers do not
// return.
class DropFiles : public FrameworkTest
{
  protected:
    void run(const DropCase& t)
    {
        SCOPED_TRACE(t.what);
        // A fresh machine for each case, because many cases expect start values, such as an empty
        // city, right after a case that filled them.
        startMachine(machineConfig(dir.path()));
        // Without this a USERS file of an earlier case could be found by a later one. It is no
        // error if the folder does not exist yet, and the write below makes it again.
        std::filesystem::remove_all(dir / "BBS");
        for (auto& f : t.files)
            dir.write("BBS/" + f.first, f.second);
        // The path ends with a backslash because the reader puts the file name straight behind it.
        // This and the locked rate are set after the machine has started, so that its start cannot
        // undo them.
        textcpy(doorfilepath, "C:\\BBS\\");
        TDLockedBaudRate = t.locked;
        t.reader();
        EXPECT_EQ(gfile, nullptr); // closed again
        expectGlobals(t.want);
        EXPECT_EQ(TDCommHandle, t.handle);
    }
};

// A "-" that reaches a text global stays "-" and one that reaches a number gives 0, while a global
// that the format does not fill keeps its start value. Seconds become whole minutes: 59 / 60 is 0,
// 40000 / 60 is 666 with the rest dropped, 15180 / 60 is 253, and 3000000 / 60 is 50000, which is
// held at 32767. CALLINFO.BBS gives its rate as a code: 3 is 9600 and 6 is 38400.
TEST_F(DropFiles, EachFamilyFillsTheGlobals)
{
    // Unset globals keep their start values: "", 1 for ANSI, 60 minutes, node 1.
    const DropCase cases[] = {
        {"DOOR.SYS",
         TDReadDOORSYS,
         {{"DOOR.SYS", dosLines(52, {{1, "COM2:"},
                                     {2, "19200"},
                                     {3, "9"},
                                     {4, "3"},
                                     {10, "Jane Doe"},
                                     {11, "Springfield, IL"},
                                     {12, "217-555-0100"},
                                     {15, "110"},
                                     {19, "45"},
                                     {20, "GR"},
                                     {36, "JD"}})}},
         {"Jane Doe", "JD", "Springfield, IL", "217-555-0100", 110, 45, 1, 3, 0, 2, 19200}},
        {"DOOR.SYS with COM0 is a local run whatever the rate",
         TDReadDOORSYS,
         {{"DOOR.SYS", dosLines(36, {{1, "COM0"}, {2, "2400"}, {10, "Jane Doe"}, {20, "NG"}})}},
         {"Jane Doe", "-", "-", "-", 0, 0, 0, 0, 0, 0, 0}},
        {"DOOR.SYS: only GR exactly is colour",
         TDReadDOORSYS,
         {{"DOOR.SYS", dosLines(36, {{1, "COM1"}, {2, "2400"}, {20, "gr"}})}},
         {"-", "-", "-", "-", 0, 0, 0, 0, 0, 1, 2400}},
        {"DOOR.SYS: text cut at 80, a short port line is port 0",
         TDReadDOORSYS,
         {{"DOOR.SYS", dosLines(36, {{1, "CO"}, {2, "2400"}, {10, longName}, {19, "30"}})}},
         {longName.substr(0, 80), "-", "-", "-", 0, 30, 0, 0, 0, 0, 0}},
        {"DOOR.SYS: a line over 255 characters is one line",
         TDReadDOORSYS,
         {{"DOOR.SYS",
           dosLines(36, {{1, "COM1"}, {2, "2400"}, {11, std::string(300, 'C')}, {12, "555"}, {15, "7"}})}},
         {"-", "-", std::string(80, 'C'), "555", 7, 0, 0, 0, 0, 1, 2400}},
        {"DOOR.SYS: a name line of NUL-ended pieces is one line",
         TDReadDOORSYS,
         {{"DOOR.SYS", dosLines(36, {{1, "COM1"},
                                     {2, "2400"},
                                     {10, nulPieces()},
                                     {11, "Here"},
                                     {15, "10"},
                                     {19, "30"},
                                     {20, "NG"}})}},
         {"EvilCPPW9991D9999GR", "-", "Here", "-", 10, 30, 0, 0, 0, 1, 2400}},
        {"DORINFO1.DEF",
         TDReadDORINFO1DEF,
         {{"DORINFO1.DEF", dosLines(13, {{4, "COM1"},
                                         {5, "2400 BAUD,N,8,1"},
                                         {7, "JOHN"},
                                         {8, "SMITH"},
                                         {9, "DALLAS, TX"},
                                         {10, "1"},
                                         {11, "50"},
                                         {12, "30"}})}},
         {"JOHN SMITH", "JOHN SMITH", "DALLAS, TX", "", 50, 30, 1, 1, 0, 1, 2400}},
        {"CALLINFO.BBS",
         TDReadCALLINFOBBS,
         {{"CALLINFO.BBS", dosLines(40, {{1, "Jane Doe"},
                                         {2, "3"},
                                         {3, "Reno, NV"},
                                         {4, "20"},
                                         {5, "25"},
                                         {6, "COLOR"},
                                         {17, "702-555-0199"},
                                         {29, "COM2"},
                                         {33, "MNP/ARQ Connection"},
                                         {35, "2"}})}},
         {"Jane Doe", "Jane Doe", "Reno, NV", "702-555-0199", 20, 25, 1, 2, 1, 2, 9600}},
        {"CALLINFO.BBS with a negative rate code leaves the rate, other error correction is none",
         TDReadCALLINFOBBS,
         {{"CALLINFO.BBS", dosLines(35, {{1, "Al"}, {2, "-1"}, {6, "MONO"}, {29, "COM1"}, {33, "MNP"}})}},
         {"Al", "Al", "-", "-", 0, 0, 0, 0, 0, 1, 0}},
        {"SFDOORS.DAT",
         TDReadSFDOORSDAT,
         {{"SFDOORS.DAT", dosLines(24, {{2, "Jane Doe"},
                                        {5, "14400"},
                                        {6, "1"},
                                        {7, "20"},
                                        {10, "TRUE"},
                                        {11, "10"},
                                        {21, "TRUE"},
                                        {24, "4"}})}},
         {"Jane Doe", "Jane Doe", "", "", 10, 20, 1, 4, 1, 1, 14400}},
        {"CHAIN.TXT: 5400 seconds are 90 minutes",
         TDReadCHAINTXT,
         {{"CHAIN.TXT", dosLines(31, {{2, "JD"},
                                      {3, "Jane Doe"},
                                      {11, "90"},
                                      {14, "1"},
                                      {16, "5400.00"},
                                      {20, "2400"},
                                      {21, "2"}})}},
         {"Jane Doe", "JD", "", "", 90, 90, 1, 1, 0, 2, 2400}},
        {"CHAIN.TXT: 59 seconds are no minute",
         TDReadCHAINTXT,
         {{"CHAIN.TXT", dosLines(21, {{14, "0"}, {16, "59"}, {20, "0"}, {21, "0"}})}},
         {"-", "-", "", "", 0, 0, 0, 1, 0, 0, 0}},
        {"CHAIN.TXT: seconds past the 16-bit minutes give 32767",
         TDReadCHAINTXT,
         {{"CHAIN.TXT", dosLines(21, {{16, "3000000"}, {20, "2400"}, {21, "1"}})}},
         {"-", "-", "", "", 0, 32767, 0, 1, 0, 1, 2400}},
        {"CHAIN.TXT: 40000 seconds are 666 minutes",
         TDReadCHAINTXT,
         {{"CHAIN.TXT", dosLines(21, {{16, "40000"}, {20, "2400"}, {21, "1"}})}},
         {"-", "-", "", "", 0, 666, 0, 1, 0, 1, 2400}},
        {"TRIBBS.SYS",
         TDReadTRIBBSSYS,
         {{"TRIBBS.SYS", dosLines(19, {{2, "Jane Doe"},
                                       {4, "30"},
                                       {6, "Y"},
                                       {7, "40"},
                                       {8, "555-0100"},
                                       {11, "2"},
                                       {12, "1"},
                                       {13, "38400"},
                                       {16, "Y"},
                                       {19, "Jane"}})}},
         {"Jane Doe", "Jane", "", "555-0100", 30, 40, 1, 2, 1, 1, 38400}},
        {"PCBOARD.SYS with USERS",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", pcboardSys("9600", "JOHN SMITH")}, {"USERS", pcbUsers()}},
         {"JOHN SMITH", "JOHN SMITH", "ANYTOWN, USA", "555-1234", 200, 45, 1, 2, 0, 1, 9600}},
        {"PCBOARD.SYS with a Local speed",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", pcboardSys("Local", std::string("JO\0HN", 5), 300)}, {"USERS", pcbUsers()}},
         {"JOHN", "JOHN", "ANYTOWN, USA", "555-1234", 200, 300, 1, 2, 0, 1, 0}},
        {"PCBOARD.SYS: USERS before USERS.SYS",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", pcboardSys("9600", "A")},
          {"USERS", pcbUsers()},
          {"USERS.SYS", std::string(300, 'u')}},
         {"A", "A", "ANYTOWN, USA", "555-1234", 200, 45, 1, 2, 0, 1, 9600}},
        {"PCBOARD.SYS: a carrier speed that is a word, on a COM port, is a caller at the locked rate",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", pcboardSys("SSH", "A")}, {"USERS", pcbUsers()}},
         {"A", "A", "ANYTOWN, USA", "555-1234", 200, 45, 1, 2, 0, 1, 19200},
         19200},
        {"PCBOARD.SYS: a word without a COM port is no caller",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", pcboardSys("Telne", "A", 45, '0')}, {"USERS", pcbUsers()}},
         {"A", "A", "ANYTOWN, USA", "555-1234", 200, 45, 1, 2, 0, 0, 0}},
        {"PCBOARD.SYS: an empty carrier speed is no rate",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", pcboardSys("", "A")}, {"USERS", pcbUsers()}},
         {"A", "A", "ANYTOWN, USA", "555-1234", 200, 45, 1, 2, 0, 1, 0}},
        {"DORINFO1.DEF: graphics 0 is no ANSI",
         TDReadDORINFO1DEF,
         {{"DORINFO1.DEF", dosLines(12, {{4, "COM1"}, {5, "9600"}, {7, "AL"}, {8, "B"}, {10, "0"}})}},
         {"AL B", "AL B", "-", "", 0, 0, 0, 1, 0, 1, 9600}},
        {"CALLINFO.BBS: code 6 is 38400 whatever the lock",
         TDReadCALLINFOBBS,
         {{"CALLINFO.BBS", dosLines(35, {{1, "Al"}, {2, "6"}, {29, "COM1"}})}},
         {"Al", "Al", "-", "-", 0, 0, 0, 0, 0, 1, 38400},
         57600},
        {"DOOR32.SYS serial, no rate: 38400",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(11, {{1, "1"},
                                       {2, "3"},
                                       {3, "0"},
                                       {6, "Jane Doe"},
                                       {7, "JD"},
                                       {8, "10"},
                                       {9, "20"},
                                       {10, "0"},
                                       {11, "5"}})}},
         {"Jane Doe", "JD", "", "", 10, 20, 0, 5, 0, 1, 38400},
         0,
         3},
        {"DOOR32.SYS telnet, no rate, the port locked",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(11, {{1, " 2 "}, {2, "0"}, {3, "-"}, {6, "Jane Doe"}, {10, "4"}})}},
         {"Jane Doe", "-", "", "", 0, 0, 1, 0, 0, 1, 19200},
         19200,
         0},
        {"DOOR32.SYS local: no handle, no rate, whatever the lines say",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(11, {{1, "0"}, {2, "5"}, {3, "38400"}, {6, "Jane Doe"}, {10, "1"}})}},
         {"Jane Doe", "-", "", "", 0, 0, 1, 0, 0, 0, 0}},
        // WWIV 5 writes seconds on line 9, another host (or another WWIV)
        // the minutes.
        {"DOOR32.SYS of WWIV 5: 15180 seconds are 253 minutes",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS",
           dosLines(11, {{1, "0"}, {4, "WWIV 5.9.0"}, {6, "Sam Sysop"}, {9, "15180"}, {10, "1"}})}},
         {"Sam Sysop", "-", "", "", 0, 253, 1, 0, 0, 0, 0}},
        {"DOOR32.SYS of another host: 15180 are minutes",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS",
           dosLines(11, {{1, "0"}, {4, "WWIV-like BBS 5.9"}, {6, "Sam Sysop"}, {9, "15180"}, {10, "1"}})}},
         {"Sam Sysop", "-", "", "", 0, 15180, 1, 0, 0, 0, 0}},
        {"DOOR32.SYS of WWIV 4: minutes",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(11, {{1, "0"}, {4, "WWIV 4.30"}, {6, "Sam Sysop"}, {9, "90"}, {10, "1"}})}},
         {"Sam Sysop", "-", "", "", 0, 90, 1, 0, 0, 0, 0}},
        {"DOOR32.SYS: no real name takes the alias, a negative handle names none",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(12, {{1, "2"}, {2, "-9"}, {3, "115200"}, {6, ""}, {7, "JD"}, {10, "-1"}})}},
         {"JD", "JD", "", "", 0, 0, 0, 0, 0, 1, 115200}},
    };
    // The cases share this process, so a reader that ended the program here would take the whole
    // test run with it. Files meant to fail therefore belong in the tests that use a child
    // process.
    for (const DropCase& t : cases)
        run(t);
}

// The contract of TDReadLine: it returns the buffer with one line, without its line end, and null
// once nothing is left. A last line without a newline still counts as a line.
TEST_F(DropFiles, TheLineReaderStopsAtTheEnd)
{
    dir.write("lines.txt", "one\r\ntwo");
    // The file was written in lower case and is opened in upper case, so this also relies on DOS
    // names being found whatever their case on the host.
    FILE* f = dos_fopen("C:\\LINES.TXT", "rt");
    // ASSERT, because the reads below cannot work on a null file.
    ASSERT_NE(f, nullptr);
    // Kept small on purpose: 8 bytes hold 7 characters and the closing NUL, which lets the second
    // file below overrun it with a short line.
    char s[8];
    EXPECT_STREQ(TDReadLine(f, s, sizeof s), "one");
    EXPECT_STREQ(TDReadLine(f, s, sizeof s), "two"); // the last line needs no newline
    EXPECT_EQ(TDReadLine(f, s, sizeof s), nullptr);
    fclose(f);

    // A NUL adds nothing and ends nothing; what does not fit is passed over.
    dir.write("zeros.txt", std::string("a\0b\r\n\0\0\0\0\0\0\0\0\0\0x\r\nlonger\0 than s\r\nlast", 38));
    // The contents above need their explicit length, as a plain literal would end at its first
    // NUL. The 38 is 5 bytes for the first line, 13 for the second, 16 for the third and 4 for
    // "last".
    f = dos_fopen("C:\\ZEROS.TXT", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(TDReadLine(f, s, sizeof s), "ab");
    // Ten NULs come before this x, more than the buffer holds. They must not use up room, or the x
    // would be lost.
    EXPECT_STREQ(TDReadLine(f, s, sizeof s), "x");
    // Six letters, a NUL that is dropped and the blank make 7 characters, so the buffer is full.
    // The remaining "than s" is skipped up to the line end and must not show up as the next line.
    EXPECT_STREQ(TDReadLine(f, s, sizeof s), "longer ");
    EXPECT_STREQ(TDReadLine(f, s, sizeof s), "last");
    EXPECT_EQ(TDReadLine(f, s, sizeof s), nullptr);
    fclose(f);
    // The result is exactly 1 or 0, not just zero or nonzero.
    EXPECT_EQ(TDFileExists("C:\\lines.txt"), 1);
    EXPECT_EQ(TDFileExists("C:\\none.txt"), 0);
}

// Blanks are taken from both ends and kept between words, and a text of nothing but blanks becomes
// empty. This needs no machine, so it is a plain TEST without the fixture.
TEST(TrimBlanks, BothEnds)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"  JOHN SMITH   ", "JOHN SMITH"}, {"     ", ""}, {"", ""}, {"A", "A"}, {" A ", "A"}, {"A B", "A B"}};
    for (auto& t : cases) {
        // TDTrimBlanks works in place, so it gets a writable copy and not the literal. A new case
        // has to fit into these 32 bytes with its closing NUL.
        char s[32];
        textcpy(s, t.in);
        TDTrimBlanks(s);
        // The input is printed in quotes, since blanks at its ends would not be seen otherwise.
        EXPECT_STREQ(s, t.out) << '"' << t.in << '"';
    }
}

// A reader that fails prints its message and ends the program with status 1. The short files are
// one step below what is needed where that is a line count: 18 lines for TRIBBS.SYS, which needs
// 19, and 10 for DOOR32.SYS, which needs 11. Writing "SFDOORS.DAT/x" makes SFDOORS.DAT a folder,
// so the name exists but cannot be opened as a file.
TEST_F(DropFiles, FailuresEndTheProgramWithTheirMessage)
{
    const struct {
        const char* what;
        void (*reader)();
        std::map<std::string, std::string> files;
        // The exact text, bells included: they stand before the newline when a file is not found
        // or cannot be opened, and after it when reading fails. The blank after \xFE also ends the
        // hex escape, which would otherwise swallow the E that follows.
        std::string message;
    } cases[] = {
        {"missing", TDReadDOORSYS, {}, "\xFE ERROR: C:\\BBS\\DOOR.SYS not found!\a\a\n"},
        {"cannot be opened",
         TDReadSFDOORSDAT,
         {{"SFDOORS.DAT/x", ""}},
         "\xFE ERROR opening file: C:\\BBS\\SFDOORS.DAT!\a\a\n"},
        {"18 lines of TRIBBS.SYS",
         TDReadTRIBBSSYS,
         {{"TRIBBS.SYS", dosLines(18, {})}},
         "\xFE Error reading file: C:\\BBS\\TRIBBS.SYS!\n\a\a"},
        {"an empty DORINFO1.DEF",
         TDReadDORINFO1DEF,
         {{"DORINFO1.DEF", ""}},
         "\xFE Error reading file: C:\\BBS\\DORINFO1.DEF!\n\a\a"},
        {"a short PCBOARD.SYS",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", std::string(100, ' ')}, {"USERS", pcbUsers()}},
         "\xFE Error reading file: C:\\BBS\\PCBOARD.SYS!\n\a\a"},
        {"no USERS",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", pcboardSys("2400", "A")}},
         "\xFE ERROR: C:\\BBS\\USERS not found!\a\a\n"},
        {"a short USERS",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", pcboardSys("2400", "A")}, {"USERS", std::string(399, 'u')}},
         "\xFE Error reading file: C:\\BBS\\USERS!\n\a\a"},
        {"a short USERS.SYS",
         TDReadPCBOARDSYS,
         {{"PCBOARD.SYS", pcboardSys("2400", "A")}, {"USERS.SYS", std::string(146, 'u')}},
         "\xFE Error reading file: C:\\BBS\\USERS.SYS!\n\a\a"},
        {"DOOR32.SYS of 10 lines",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(10, {{1, "2"}, {2, "5"}})}},
         "\xFE Error reading file: C:\\BBS\\DOOR32.SYS!\n\a\a"},
        {"DOOR32.SYS comm type 3",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(11, {{1, "3"}, {2, "5"}})}},
         "\xFE Error reading file: C:\\BBS\\DOOR32.SYS!\n\a\a"},
        {"DOOR32.SYS comm type as a word",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(11, {{1, "telnet"}, {2, "5"}})}},
         "\xFE Error reading file: C:\\BBS\\DOOR32.SYS!\n\a\a"},
        {"DOOR32.SYS comm type empty",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(11, {{1, ""}, {2, "5"}})}},
         "\xFE Error reading file: C:\\BBS\\DOOR32.SYS!\n\a\a"},
        {"DOOR32.SYS telnet with a handle that is no number",
         TDReadDOOR32SYS,
         {{"DOOR32.SYS", dosLines(11, {{1, "2"}, {2, "5x"}})}},
         "\xFE Error reading file: C:\\BBS\\DOOR32.SYS!\n\a\a"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        std::filesystem::remove_all(dir / "BBS");
        // Made even for a case without files, so that "missing" means a missing file in an
        // existing folder.
        std::filesystem::create_directories(dir / "BBS");
        for (auto& f : t.files)
            dir.write("BBS/" + f.first, f.second);
        // The reader ends its process, so it runs in a child. The machine is started in there as
        // well, and the parent just looks at the exit status and the error text.
        testsupport::ChildResult r = testsupport::runChild([&] {
            startMachine(machineConfig(dir.path()));
            textcpy(doorfilepath, "C:\\BBS\\");
            t.reader();
            // Reached when a reader returns in spite of the bad file. The line then stands in the
            // captured error text and shows what went wrong.
            std::fprintf(stderr, "read on\n");
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(testsupport::plainMessage(r.err, t.message)) << r.err;
    }
}

// A drop file named on the command line: any name, in any folder, given as
// a DOS path or as a host path that a drive holds.
TEST_F(DropFiles, AGivenDropFileIsReadInsteadOfTheFixedName)
{
    const std::string door32 = dosLines(11, {{1, "2"}, {2, "9"}, {3, "38400"}, {6, "Jane Doe"}, {11, "3"}});
    const struct {
        const char* what;
        void (*reader)();
        std::map<std::string, std::string> files; // below the temporary directory
        std::string given;                        // after the directory for host paths ("/...")
        // For PCBOARD.SYS this is the user file, as it is read second. Its name is put in upper
        // case behind the folder of the given file, even if the file on disk is "users".
        std::string read;                         // gfilename: the last file read
        std::string name;
        // Comes from the contents and not from the file name: DORINFO3.DEF still leaves the start
        // value 1.
        int node;
    } cases[] = {
        {"a DOS path, another name",
         TDReadDORINFO1DEF,
         {{"BBS/NODE3/DORINFO3.DEF", dosLines(12, {{7, "JOHN"}, {8, "SMITH"}})}},
         "C:\\BBS\\NODE3\\DORINFO3.DEF",
         "C:\\BBS\\NODE3\\DORINFO3.DEF",
         "JOHN SMITH",
         1},
        {"a host path, lower case",
         TDReadDOOR32SYS,
         {{"bbs/node3/door32.sys", door32}},
         "/bbs/node3/door32.sys",
         "/bbs/node3/door32.sys",
         "Jane Doe",
         3},
        {"a host path on a drive of its own",
         TDReadDOOR32SYS,
         {{"srv/node3/door32.sys", door32}},
         "/srv/node3/door32.sys",
         "/srv/node3/door32.sys",
         "Jane Doe",
         3},
        // Hosts write their drop files in folders of their own.
        {"a host path on no drive",
         TDReadDOOR32SYS,
         {},
         "{OUT}/node5/door32.sys",
         "{OUT}/node5/door32.sys",
         "Jane Doe",
         3},
        // A link inside a drive that leads out of it: the same file by
        // either path.
        {"a host path through a link out of the drive",
         TDReadDOOR32SYS,
         {},
         "/link/node5/door32.sys",
         "/link/node5/door32.sys",
         "Jane Doe",
         3},
        {"a DOS path through the same link",
         TDReadDOOR32SYS,
         {},
         "C:\\link\\node5\\door32.sys",
         "C:\\link\\node5\\door32.sys",
         "Jane Doe",
         3},
        {"a DOS path from the current directory",
         TDReadDOOR32SYS,
         {{"NODE4/DROP.TXT", door32}},
         "node4\\drop.txt",
         "node4\\drop.txt",
         "Jane Doe",
         3},
        {"PCBOARD.SYS with its user file next to it",
         TDReadPCBOARDSYS,
         {{"pcb/node2/pcboard.sys", pcboardSys("9600", "JOHN SMITH")}, {"pcb/node2/users", pcbUsers()}},
         "/pcb/node2/pcboard.sys",
         "/pcb/node2/USERS",
         "JOHN SMITH",
         2},
    };
    // A second directory outside the one that drive C stands for. It has to live until the loop is
    // done, because the link made below points into it.
    testsupport::TempDir outside;
    outside.write("node5/door32.sys", door32);
    // C:\link\node5\door32.sys and the file in the outside directory are now the same file.
    // ASSERT, as two of the cases cannot work without the link.
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "link").c_str()), 0);
    // Turns the path of a case into the real one, which is not known until the test runs.
    // "{OUT}/node5/door32.sys" gets the outside directory in front, "/bbs/node3/door32.sys" the
    // test's own, and a DOS path stays as it is.
    auto host = [&](const std::string& p) {
        if (p.compare(0, 5, "{OUT}") == 0)
            return outside.path() + p.substr(5);
        return p[0] == '/' ? dir.path() + p : p;
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        pc::Config c = machineConfig(dir.path());
        // Drive D is index 3 and lies inside the folder of drive C, so a file below srv can be
        // reached through both drives. The folder does not exist until the case that writes into
        // it.
        c.drive['D' - 'A'] = dir / "srv";
        startMachine(c);
        // Nothing is deleted between these cases, so a new one needs a path that no earlier case
        // has used.
        for (auto& f : t.files)
            dir.write(f.first, f.second);
        // The folder does not exist while the loop runs, so a reader that ignored the given file
        // and went for the fixed name would find nothing there.
        textcpy(doorfilepath, "C:\\ELSE\\");
        // The string from host() is gone at the end of this statement, yet the reader opens the
        // path in the next one. TDSetDropFile therefore has to keep a copy and not the pointer.
        TDSetDropFile(host(t.given).c_str());
        t.reader();
        EXPECT_EQ(gfile, nullptr);
        // The name is kept as it was given: a host path is not turned into a DOS path, and the
        // case of its letters is not changed.
        EXPECT_EQ(std::string(gfilename), host(t.read));
        EXPECT_EQ(std::string(TDUserName), t.name);
        EXPECT_EQ(TDNode, t.node);
    }

    // Without one, and after a reset, the fixed name in the drop-file folder.
    dir.write("ELSE/DOOR32.SYS", dosLines(11, {{1, "0"}, {6, "Al"}}));
    TDSetDropFile(nullptr);
    TDReadDOOR32SYS();
    EXPECT_STREQ(gfilename, "C:\\ELSE\\DOOR32.SYS");
    // This file is left over from the loop and can be read, so a reset that did not forget it
    // would show up as "Jane Doe" instead of "Al".
    TDSetDropFile("C:\\NODE4\\DROP.TXT");
    TDResetFramework();
    // Set again so that the folder does not depend on what the reset leaves in doorfilepath.
    textcpy(doorfilepath, "C:\\ELSE\\");
    TDReadDOOR32SYS();
    EXPECT_STREQ(gfilename, "C:\\ELSE\\DOOR32.SYS");
    EXPECT_STREQ(TDUserName, "Al");
}

// The same check in a child process for a file named by the user. The message must show the path
// as it was given, apart from control characters, and must not fall back to the fixed name.
TEST_F(DropFiles, AGivenDropFileThatCannotBeRead)
{
    // Drive C is the subfolder c in this test, so this file lies outside it. It is there so that
    // its folder exists: one case asks for a wrong name in that folder, another gives the folder
    // itself.
    dir.write("elsewhere/door32.sys", dosLines(11, {{1, "0"}}));
    // A complete PCBOARD.SYS without a user file beside it, so the reader gets past the first file
    // and fails on the second.
    dir.write("c/pcb/PCBOARD.SYS", pcboardSys("9600", "A"));
    // 303 characters with the drive in front, more than a path may have. The message still repeats
    // the whole of it.
    const std::string longPath = "C:\\" + std::string(300, 'a');
    const struct {
        const char* what;
        void (*reader)();
        std::string given;
        // In the messages below, / binds tighter than +, so the directory and the name are joined
        // first and the text is added after that. Control characters are expected as a backslash,
        // an x and two upper-case hex digits: the tab becomes \x09 and the byte 0x7F becomes \x7F.
        std::string message;
    } cases[] = {
        {"missing", TDReadDOOR32SYS, "C:\\NODE3\\DOOR32.SYS",
         "\xFE ERROR: C:\\NODE3\\DOOR32.SYS not found!\a\a\n"},
        {"a host path that is not there", TDReadDOOR32SYS, dir / "elsewhere/DOOR32.SYSX",
         "\xFE ERROR: " + dir / "elsewhere/DOOR32.SYSX" + " not found!\a\a\n"},
        {"control characters in the name are shown escaped", TDReadDOOR32SYS,
         dir / "no\x1b[2J\x7f\tsuch/door32.sys",
         "\xFE ERROR: " + dir / "no\\x1B[2J\\x7F\\x09such/door32.sys" + " not found!\a\a\n"},
        {"a folder in its place", TDReadDOOR32SYS, dir / "elsewhere",
         "\xFE ERROR opening file: " + dir / "elsewhere" + "!\a\a\n"},
        {"too long for a name", TDReadDOOR32SYS, longPath,
         "\xFE ERROR: Path too long: " + longPath + "!\a\a\n"},
        {"no user file next to it", TDReadPCBOARDSYS, dir / "c/pcb/PCBOARD.SYS",
         "\xFE ERROR: " + dir / "c/pcb/USERS" + " not found!\a\a\n"},
        {"no user file next to it, by DOS path", TDReadPCBOARDSYS, "C:\\pcb\\PCBOARD.SYS",
         "\xFE ERROR: C:\\pcb\\USERS not found!\a\a\n"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        testsupport::ChildResult r = testsupport::runChild([&] {
            startMachine(machineConfig(dir / "c"));
            // Given after the start of the machine, because a reset of the framework forgets the
            // file.
            TDSetDropFile(t.given.c_str());
            t.reader();
            std::fprintf(stderr, "read on\n");
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(testsupport::plainMessage(r.err, t.message)) << r.err;
    }
}

} // namespace
