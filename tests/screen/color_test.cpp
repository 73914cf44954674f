/*
 * Checks the conversion between PC attribute bytes and ANSI colour sequences in both directions,
 * then a few small string helpers. Tables pin down single results, and a round trip joins the two
 * colour routines over the 256 attribute values. The tests share no state: each brings its own
 * buffers, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screen/color.h"

namespace
{

TEST(Color, IbmToAnsiTable)
{
    // Red and blue swap places between the two numberings: background 1 (blue) in 0x1F becomes 44,
    // and foreground 4 (red) in 0x8C becomes 31.
    const struct {
        int attr;
        const char* ansi;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"},     {0x1F, "\x1b[0;1;37;44m"},  {0x8C, "\x1b[0;5;1;31;40m"},
        {0x00, "\x1b[0;30;40m"},     {0x71, "\x1b[0;34;47m"},    {0x62, "\x1b[0;32;43m"},
        {0x53, "\x1b[0;36;45m"},     {0x46, "\x1b[0;33;41m"},    {0x35, "\x1b[0;35;46m"},
        {0xFF, "\x1b[0;5;1;37;47m"}, {0x10E, "\x1b[0;1;33;40m"}, // only the low byte counts
    };
    for (auto& t : cases) {
        char buf[15];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(ibmtoansi(t.attr, buf), buf);
        EXPECT_STREQ(buf, t.ansi) << std::hex << t.attr;
    }
    char longest[15];
    ibmtoansi(0x8C, longest);
    EXPECT_EQ(std::strlen(longest), 14u) << "fits 15 bytes with the NUL";
}

TEST(Color, SetTextAttributeTable)
{
    // Each result builds on the attribute passed in: 0x8F with 30 gives 0x88, because a foreground
    // code replaces the three colour bits and keeps blink and intensity.
    const struct {
        int attr, parameter, result;
    } cases[] = {
        {0x07, 44, 0x17}, {0x17, 31, 0x14}, {0x1F, 0, 0x07},  {0x07, 1, 0x0F},  {0x07, 2, 0x07},
        {0x07, 5, 0x87},  {0x8F, 30, 0x88}, {0x8F, 34, 0x89}, {0x8F, 37, 0x8F}, {0xFF, 40, 0x8F},
        {0x0A, 42, 0x2A}, {0x0A, 46, 0x3A}, {0x0A, 47, 0x7A}, {0x0A, 38, 0x0A}, {0x0A, 48, 0x0A},
        {0x0A, 29, 0x0A}, {0x0A, 39, 0x0A}, {0x9C, 0, 0x07},
    };
    for (auto& t : cases)
        EXPECT_EQ(SetTextAttribute(t.attr, t.parameter), t.result)
            << std::hex << t.attr << " " << std::dec << t.parameter;
}

TEST(Color, AnsiAndPcColoursRoundTrip)
{
    // Every PC colour sent as ANSI and read back gives the same attribute.
    for (int a = 0; a < 256; a++) {
        char seq[15];
        ibmtoansi(a, seq);
        int back = 0x07;
        // Cuts off ESC [ in front and the m at the end, so 0x1F leaves 0;1;37;44.
        std::string params(seq + 2, std::strlen(seq) - 3);
        size_t at = 0;
        while (at <= params.size()) {
            size_t end = params.find(';', at);
            if (end == std::string::npos)
                end = params.size();
            back = SetTextAttribute(back, std::stoi(params.substr(at, end - at)));
            at = end + 1;
        }
        ASSERT_EQ(back, a) << seq + 1;
    }
}

TEST(StringRoutines, StrCharAppendsOneCharacter)
{
    char s[8] = "";
    EXPECT_EQ(StrChar(s, '\\'), s);
    EXPECT_STREQ(s, "\\");
    StrChar(s, 'a');
    EXPECT_STREQ(s, "\\a");
    StrChar(s, 0x1E4); // the low byte
    EXPECT_STREQ(s, "\\a\xE4");
}

TEST(StringRoutines, StrCharSearchesAtMost65535Bytes)
{
    // Index 65534 is the 65535th byte, the last one searched, and index 65535 takes the new
    // terminator.
    std::vector<char> longest(65536, 'x');
    longest[65534] = 0; // 65534 characters: the terminator is found
    StrChar(longest.data(), 'y');
    EXPECT_EQ(longest[65534], 'y');
    EXPECT_EQ(longest[65535], 0);

    std::vector<char> unterminated(65536, 'x');
    unterminated[65535] = 0; // just past the search
    StrChar(unterminated.data(), 'y');
    EXPECT_EQ(std::string(unterminated.data()), std::string(65535, 'x')) << "nothing written";
}

TEST(StringRoutines, BindigitTable)
{
    // The argument counts as 16 bits: 0x10035 is taken as 0x35, a digit, while 0x130 keeps its
    // high byte and is none.
    const std::pair<int, int> cases[] = {{0x30, 1},  {0x35, 1},  {0x39, 1}, {0x2F, 0}, {0x3A, 0},   {0x61, 0},
                                         {0x130, 0}, {0x135, 0}, {0, 0},    {-1, 0},   {0x10035, 1}};
    for (auto [ch, want] : cases)
        EXPECT_EQ(bindigit(ch), want) << std::hex << ch;
}

} // namespace
