// The line codec on its own: UTF-8 sequences cut short, with and without
// telnet, decoded into buffers of exactly the stated bound (so the sanitizer
// sees any byte past it); the bound of each encoded byte; and the answers to
// negotiations, one per change of state.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/line/transport.h"

namespace
{

using namespace std::string_literals;
using pc::LineCodec;

// Decodes each piece in its own call, each into a heap buffer of exactly
// decodedMax(piece) bytes.
std::string decodePieces(LineCodec& codec, const std::vector<std::string>& pieces, std::string& replies)
{
    std::string got;
    for (const std::string& p : pieces) {
        std::vector<uint8_t> out(LineCodec::decodedMax(p.size()));
        size_t before = replies.size();
        size_t n = codec.decode(reinterpret_cast<const uint8_t*>(p.data()), p.size(), out.data(), replies);
        EXPECT_LE(n, out.size());
        EXPECT_LE(replies.size() - before, LineCodec::repliesMax(p.size()));
        got.append(reinterpret_cast<const char*>(out.data()), n);
    }
    return got;
}

struct CutCase {
    const char* what;
    std::vector<std::string> pieces; // one decode call each
    std::string expect;
};

// The same bytes through a line's receive, `max` program bytes at a time,
// each call into a heap buffer of exactly `max` bytes.
std::string receiveAll(bool telnet, const std::string& wire, size_t max, size_t expect)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return "no socket pair";
    auto line = std::make_unique<pc::Transport>();
    pc::LineSetting s;
    s.kind = pc::LineKind::Fd;
    s.fd = sv[0];
    s.telnet = telnet;
    s.utf8 = true;
    std::string err, got;
    if (!line->start(s, err))
        return err;
    line->open();
    EXPECT_EQ(::write(sv[1], wire.data(), wire.size()), ssize_t(wire.size()));
    for (int idle = 0; got.size() < expect && idle < 1000;) {
        std::vector<uint8_t> out(max);
        size_t n = line->receive(out.data(), max);
        EXPECT_LE(n, max);
        got.append(reinterpret_cast<const char*>(out.data()), std::min(n, max));
        idle = n ? 0 : idle + 1;
    }
    line->close();
    ::close(sv[1]);
    return got;
}

void checkCases(bool telnet, const std::vector<CutCase>& cases)
{
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        LineCodec codec;
        codec.reset(telnet, true);
        std::string replies;
        EXPECT_EQ(decodePieces(codec, c.pieces, replies), c.expect);
        std::string wire;
        for (const std::string& p : c.pieces)
            wire += p;
        for (size_t max : {1, 3, 16})
            EXPECT_EQ(receiveAll(telnet, wire, max, c.expect.size()), c.expect)
                << "received " << max << " at a time";
    }
}

TEST(LineCodec, Utf8CutShortStaysWithinTheBound)
{
    const std::string a16(16, 'a');
    checkCases(false, {
                          {"two-byte lead, then a letter in the next call", {"\xC3", "a"}, "?a"},
                          {"three-byte lead and one more, then letters", {"\xE2\x95", "abc"}, "?abc"},
                          {"four-byte sequence missing its last byte", {"\xF0\x9F\x98", "x"}, "?x"},
                          {"a lead, then 16 letters in one call", {"\xE2", a16}, "?" + a16},
                          {"a lead and 16 letters in one call", {"\xE2" + a16}, "?" + a16},
                          {"leads cutting leads", {"\xE2\xE2\xF0\xC3", "z"}, "????z"},
                          {"a lead cut by a stray continuation", {"\xC3", "\xC3\xA9\x80"}, "?\x82?"},
                          {"a lead cut by a bad lead", {"\xE2", "\xFF"}, "??"},
                          {"a lead cut by a control byte", {"\xC3\r\n"}, "?\r\n"},
                          {"one byte per call", {"\xE2", "\x95", "a", "\xC3", "b"}, "?a?b"},
                          {"a character split over three calls", {"\xE2", "\x95", "\x94"}, "\xC9"},
                      });
    // The same behind telnet, with commands and doubled 0xFF in between.
    checkCases(
        true,
        {
            {"a command after the lead", {"\xC3", "\xFF\xF1"s + "a"}, "?a"},
            {"IAC IAC is the byte 0xFF, which cuts the sequence", {"\xC3\xFF", "\xFF" + a16}, "??" + a16},
            {"CR NUL after a lead", {"\xE2\x95", "\r"s + '\0' + "x"}, "?\rx"},
            {"a lead, then a negotiation and 16 letters", {"\xE2", "\xFF\xFD\x01" + a16}, "?" + a16},
        });
}

TEST(LineCodec, EveryByteEncodesWithinItsBound)
{
    for (bool telnet : {false, true})
        for (bool utf8 : {false, true}) {
            LineCodec codec;
            codec.reset(telnet, utf8);
            for (int b = 0; b < 256; b++) {
                std::vector<uint8_t> out(LineCodec::ENCODED_MAX);
                EXPECT_LE(codec.encode(uint8_t(b), out.data()), LineCodec::ENCODED_MAX) << b;
            }
        }
}

std::string encodeAll(LineCodec& codec, const std::string& s)
{
    std::string wire;
    for (unsigned char c : s) {
        uint8_t out[LineCodec::ENCODED_MAX];
        wire.append(reinterpret_cast<const char*>(out), codec.encode(c, out));
    }
    return wire;
}

TEST(LineCodec, FormFeedOnAUtf8LineClearsAndHomes)
{
    LineCodec utf8;
    utf8.reset(false, true);
    EXPECT_EQ(encodeAll(utf8, "a\fb\x1b\f"), "a\x1b[2J\x1b[Hb\x1b\x1b[2J\x1b[H");
    LineCodec plain;
    plain.reset(true, false);
    EXPECT_EQ(encodeAll(plain, "a\fb"), "a\fb") << "a BBS terminal honours the form feed";
}

// The answers a caller gets for a stream of negotiations, each 3 bytes.
std::string answers(const std::string& asks)
{
    LineCodec codec;
    codec.reset(true, false);
    std::string replies;
    decodePieces(codec, {asks}, replies);
    return replies;
}

TEST(LineCodec, ARequestThatChangesNothingGetsNoAnswer)
{
    const std::string IAC = "\xFF", DO = "\xFD", DONT = "\xFE", WILL = "\xFB", WONT = "\xFC";
    std::string flood;
    for (int i = 0; i < 1000; i++)
        flood += IAC + DO + "c" + IAC + WILL + "\x18" + IAC + DONT + "c" + IAC + WONT + "\x18";
    EXPECT_EQ(answers(flood), IAC + WONT + "c" + IAC + DONT + "\x18") << "each refusal once";
    // Echo on, asked again, off, off again: two changes, two answers.
    EXPECT_EQ(answers(IAC + DO + "\x01" + IAC + DO + "\x01" + IAC + DONT + "\x01" + IAC + DONT + "\x01"),
              IAC + WILL + "\x01" + IAC + WONT + "\x01");
    EXPECT_EQ(answers(IAC + WILL + "\x03" + IAC + WILL + "\x03" + IAC + WONT + "\x03"),
              IAC + DO + "\x03" + IAC + DONT + "\x03");
}

} // namespace

// A telnet line whose caller floods negotiations and never reads. The host
// takes little (small socket buffers), so what waits is the line's own.
struct Flood {
    int sv[2] = {-1, -1};
    std::unique_ptr<pc::Transport> line = std::make_unique<pc::Transport>();
    Flood()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        pc::LineSetting s;
        s.kind = pc::LineKind::Fd;
        s.fd = sv[0];
        s.telnet = true;
        std::string err;
        EXPECT_TRUE(line->start(s, err)) << err;
        line->open();
    }
    ~Flood()
    {
        line->close();
        ::close(sv[1]);
    }
    // Sends `ask` over and over, up to `limit` bytes, the line reading as it
    // comes; the bytes sent, less when the line hung up first.
    size_t run(const std::string& ask, size_t limit)
    {
        std::string chunk;
        while (chunk.size() < 3000)
            chunk += ask;
        size_t sent = 0;
        while (sent < limit && line->up()) {
            ssize_t n = ::send(sv[1], chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno != EAGAIN)
                break;
            uint8_t out[16];
            for (int i = 0; i < 8 && line->up(); i++) {
                line->receive(out, sizeof out);
                line->flush();
            }
        }
        return sent;
    }
};

TEST(LineFlood, RepeatedRequestsAreAnsweredOnceAndTheCallerStays)
{
    Flood f;
    const size_t limit = 4u << 20;
    EXPECT_GE(f.run("\xFF\xFD\x63\xFF\xFB\x63", limit), limit); // DO 99, WILL 99
    EXPECT_TRUE(f.line->up());
    char buf[256];
    ssize_t n = ::read(f.sv[1], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))),
              LineCodec::greeting() + "\xFF\xFC\x63\xFF\xFE\x63");
}

TEST(LineFlood, ACallerThatNeverReadsItsAnswersIsGone)
{
    Flood f;
    // DONT ECHO, DO ECHO: each a change, each answered.
    size_t sent = f.run("\xFF\xFE\x01\xFF\xFD\x01", 64u << 20);
    EXPECT_FALSE(f.line->up());
    EXPECT_LT(sent, size_t(4u << 20)) << "answers to a caller who does not read are bounded";
    // The caller sees the hang-up (a reset: what it sent was never read).
    char buf[65536];
    ssize_t n;
    while ((n = ::read(f.sv[1], buf, sizeof buf)) > 0) {
    }
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << std::strerror(errno);
}
