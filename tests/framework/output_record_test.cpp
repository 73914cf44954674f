// What output costs must never change: the register accesses the driver and
// the local screen make on the recording bus and the cells they leave, for a
// table of sequences shown to a remote caller. The expected figures are
// digests of what the code produced when the table was written.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/framework/fixture.h"

using namespace fwtest;

namespace
{

// FNV-1a, 64 bits.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(uint8_t b)
    {
        h ^= b;
        h *= 0x100000001b3ull;
    }
};

// Whether the host has taken the last batch yet (LSR bit 6) depends on when
// the devices were serviced, which is real time; every other bit read is
// the program's own doing.
constexpr uint16_t LSR = 0x3FD;

uint64_t recordDigest(const std::vector<pc::PortAccess>& record)
{
    Digest d;
    for (const pc::PortAccess& a : record) {
        uint8_t v = a.value;
        if (!a.write && a.port == LSR)
            v &= uint8_t(~0x40);
        d.add(uint8_t(a.port));
        d.add(uint8_t(a.port >> 8));
        d.add(a.write);
        d.add(v);
    }
    return d.h;
}

// The whole text screen, the cursor and the local colour.
uint64_t screenDigest()
{
    Digest d;
    const uint8_t* v = MK_FP(UIDisplaySeg, 0);
    for (int i = 0; i < 4000; i++)
        d.add(v[i]);
    d.add(uint8_t(UICursorRow()));
    d.add(uint8_t(UICursorColumn()));
    d.add(uint8_t(UIFore));
    d.add(uint8_t(UIBack));
    return d.h;
}

// An ANSI screen as drawing programs save them, of about `bytes` bytes. Its
// bytes are part of what the digests below were taken of: it keeps its own
// seed and pieces, whatever the benchmark's screens do.
std::string ansiScreen(size_t bytes)
{
    static const char* colours[] = {"\x1b[0;1;34;40m", "\x1b[0;36;44m", "\x1b[1;33m", "\x1b[0;37;40m",
                                    "\x1b[31m",        "\x1b[1;32;42m", "\x1b[0m",    "\x1b[5;35m"};
    static const char* cells[] = {"\xC9\xCD\xCD\xCD\xBB", "\xB0\xB1\xB2\xDB", "Quarv! file door ", "\xBA  ",
                                  "  Files for you  ",    "\xDC\xDF\xDE\xDD"};
    std::string s = "\x1b[2J\x1b[H";
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    while (s.size() < bytes) {
        int col = 0;
        while (col < 70) {
            s += colours[next() % 8];
            const char* c = cells[next() % 6];
            s += c;
            col += int(std::strlen(c));
            if (next() % 5 == 0) {
                s += "\x1b[" + std::to_string(1 + next() % 3) + "C";
                col += 2;
            }
        }
        s += "\r\n";
    }
    return s;
}

struct OutputCase {
    const char* what;
    pc::Adapter adapter;
    std::function<void(const std::string& dir)> show;
    size_t accesses;
    uint64_t record, screen;
};

class OutputRecord : public ::testing::Test
{
  protected:
    testsupport::TempDir dir;
    void TearDown() override { TDStartupReset(); }
};

TEST_F(OutputRecord, RegisterAccessesAndLocalScreenStayAsTheyWere)
{
    std::string longLine(100, 'w');
    std::string manyLines;
    for (int i = 0; i < 30; i++)
        manyLines += "line " + std::to_string(i) + "\r\n";
    const OutputCase cases[] = {
        {"plain text, line ends, wrapping and scrolling", pc::Adapter::VGA,
         [&](const std::string&) { TDPuts(("Hello\r\nWorld\n" + longLine + "\n" + manyLines).c_str()); },
         2035u, 0xbbb11445c3225a1eull, 0x59b3430d3c910adfull},
        {"colour sequences", pc::Adapter::VGA,
         [](const std::string&) {
             TDPuts("\x1b[0;1;34;40mblue\x1b[5;33;41mblink\x1b[mnone\x1b[0mreset\x1b[1;31m"
                    "bright\x1b[7;42m\x1b[22;39;49mx\x1b[37;40;1;1;1;1;1;1mlong");
         },
         515u, 0xcb700eca877801cbull, 0xd26d6314e510f168ull},
        {"cursor movement", pc::Adapter::VGA,
         [](const std::string&) {
             TDPuts(
                 "\x1b[5;10Ha\x1b[Ab\x1b[3Bc\x1b[Cd\x1b[10De\x1b[Hf\x1b[Fg\x1b[12;40H\x1b[sh\x1b[20;1H"
                 "\x1b[ui\x1b[2;2H\x1b[6nj\x1b[30;90Hk\x1b[5;Hl\x1b[0;0Hm\x1b[99A\x1b[99B\x1b[99C\x1b[99Dn");
         },
         560u, 0x93ffbd0189354c5aull, 0x89687a453f02f420ull},
        {"erasing", pc::Adapter::VGA,
         [&](const std::string&) {
             TDPuts((manyLines + "\x1b[10;10H\x1b[K\x1b[5;1H\x1b[J\x1b[1J\x1b[3;3Hx\x0C" + "after form feed" +
                     "\x1b[2J" + "after clear")
                        .c_str());
         },
         1760u, 0x69885b0b2605d3aaull, 0xb37c99abe5643fceull},
        {"control characters", pc::Adapter::VGA,
         [](const std::string&) {
             TDPuts("a\tb\t\tc\x08\x08X\x7FY\aZ\rstart\x08\x08\x08\tq\x01\x02\x1F\xFE");
         },
         140u, 0x4e519a4fb9c2f8f6ull, 0x282cbd52514eeea6ull},
        {"escapes not understood and over-long parameters", pc::Adapter::VGA,
         [](const std::string&) {
             std::string longParams = "\x1b[" + std::string(300, '1') + "m";
             TDPuts(("\x1bx\x1b\x1b[1mA\x1b[?25hB\x1b[;5HC\x1b[1;2;3zD" + longParams + "E\x1b[12").c_str());
             TDPuts("3;4HF"); // a sequence split over two calls
         },
         1715u, 0xf7286551243f9540ull, 0x0bd9e79881917cabull},
        {"a cursor left on the status rows", pc::Adapter::VGA,
         [](const std::string&) {
             UICursorMove(24, 5);
             TDPuts("back in the window\n");
             UICursorMove(25, 80);
             TDPutch('z');
         },
         105u, 0xcdffe1e8dca4f68full, 0x155eb3d34f628a9dull},
        {"the framework's own output calls", pc::Adapter::VGA,
         [](const std::string&) {
             TDClrScr();
             TDSetColor(14, 1);
             TDPrintf("Welcome, %s! %d files\n", "Jane", 3);
             TDGotoXY(17, 23);
             TDSetColor(4, 7);
             TDPrintf("%42s", "");
             for (int i = 0; i < 42; i++)
                 TDPutch('\b');
         },
         725u, 0xf29322025ccc928cull, 0xe72f54e093ed57e8ull},
        {"an ANSI screen shown with TDDisplayFile", pc::Adapter::VGA,
         [](const std::string& d) {
             FILE* f = std::fopen((d + "/SCREEN.ANS").c_str(), "wb");
             std::string s = ansiScreen(6000);
             std::fwrite(s.data(), 1, s.size(), f);
             std::fclose(f);
             key('N'); // the answer to the first "more" prompt
             TDDisplayFile("C:\\SCREEN.ANS");
         },
         30731u, 0x27cbf519bdb56d00ull, 0x089cfa3a3ce603f6ull},
        {"an ANSI screen on a CGA, which waits for the retrace", pc::Adapter::CGA,
         [](const std::string&) { TDPuts((ansiScreen(1500) + "\x1b[2J" + ansiScreen(200)).c_str()); }, 11536u,
         0x9bcac2bd4a2480b0ull, 0x039b449e4d51bcd4ull},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        pc::Config config = machineConfig(dir.path());
        config.adapter = c.adapter;
        testsupport::Caller caller(startRemote(config, 38400));
        textcpy(TDUserName, "Jane Doe");
        textcpy(TDDoorName, "Quarv!");
        pc::busRecordStart();
        c.show(dir.path());
        std::vector<pc::PortAccess> record = pc::busRecordStop();
        uint64_t rec = recordDigest(record), scr = screenDigest();
        char now[80];
        std::snprintf(now, sizeof now, "now %zuu, 0x%016llxull, 0x%016llxull", record.size(),
                      (unsigned long long)rec, (unsigned long long)scr);
        EXPECT_EQ(record.size(), c.accesses) << now;
        EXPECT_EQ(rec, c.record) << now;
        EXPECT_EQ(scr, c.screen) << now << "\n" << screenAll();
        TDCommClose();
    }
}

} // namespace
