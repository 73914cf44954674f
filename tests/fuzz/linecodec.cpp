// The line codec over any bytes, with and without telnet and utf8, both
// ways. Input: one byte of options (bit 0 telnet, bit 1 utf8), one byte that
// chooses how the rest is cut into reads, then the bytes.
//
// Decoding (caller to program) must fit the room the interface promises
// (decodedMax, repliesMax), must not depend on where the reads were cut,
// must equal utf8 applied after telnet, and may turn no UTF-8 sequence into
// a plain or control byte. Encoding (program to caller) writes at most
// ENCODED_MAX bytes a byte, and decoding what was encoded gives the
// program's bytes back (with the clear and home a form feed becomes under
// utf8 and the home a clear screen gains, and a NUL after CR taken as
// telnet's CR NUL). The relay's decoding is telnet alone, within the input.
// A real line (a socket pair) read as the UART reads it, a few bytes at a
// time, writes no more than it is asked for and gives what decoding gives.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line/transport.h"
#include "tests/fuzz/support.h"

namespace
{

using fuzz::quoted;
using pc::LineCodec;

// A buffer of exactly `size` bytes on the heap, so that a write past it is
// caught wherever it lands.
struct Exact {
    std::unique_ptr<uint8_t[]> p;
    explicit Exact(size_t size) : p(new uint8_t[size ? size : 1]) {}
};

struct Decoded {
    std::string out, replies;
};

// Decodes `in` with a fresh codec, in reads of the sizes the cut seed gives.
Decoded decodeAll(bool telnet, bool utf8, const std::string& in, uint8_t cut)
{
    LineCodec codec;
    codec.reset(telnet, utf8);
    Decoded d;
    size_t at = 0;
    uint32_t seed = cut;
    while (at < in.size()) {
        size_t len = in.size() - at;
        if (cut != 0) {
            seed = seed * 1103515245u + 12345u;
            len = std::min<size_t>(len, (seed >> 16) % 24 + 1);
        }
        Exact out(LineCodec::decodedMax(len));
        size_t replied = d.replies.size();
        size_t n =
            codec.decode(reinterpret_cast<const uint8_t*>(in.data()) + at, len, out.p.get(), d.replies);
        FUZZ_CHECK(n <= LineCodec::decodedMax(len), "decode (telnet %d, utf8 %d) gave %zu bytes for %zu",
                   telnet, utf8, n, len);
        FUZZ_CHECK(d.replies.size() - replied <= LineCodec::repliesMax(len),
                   "decode (telnet %d) answered %zu bytes for %zu", telnet, d.replies.size() - replied, len);
        d.out.append(reinterpret_cast<const char*>(out.p.get()), n);
        at += len;
        FUZZ_CHECK(d.replies.size() <= at, "telnet replies (%zu bytes) outgrow the %zu bytes received",
                   d.replies.size(), at);
    }
    return d;
}

std::string encodeAll(bool telnet, bool utf8, const std::string& in)
{
    LineCodec codec;
    codec.reset(telnet, utf8);
    std::string wire;
    for (char c : in) {
        Exact out(LineCodec::ENCODED_MAX);
        size_t n = codec.encode(uint8_t(c), out.p.get());
        FUZZ_CHECK(n >= 1 && n <= LineCodec::ENCODED_MAX,
                   "encode (telnet %d, utf8 %d) of 0x%02X gave %zu bytes", telnet, utf8, uint8_t(c), n);
        wire.append(reinterpret_cast<const char*>(out.p.get()), n);
    }
    return wire;
}

// The bytes as the UART takes them from a real line: written by the caller
// into a socket pair, received `max` bytes at a time (the cut seed chooses
// each max) into room of exactly that size.
std::string receiveAll(bool telnet, bool utf8, const std::string& in, uint8_t cut)
{
    int sv[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "no socket pair");
    static pc::Transport line;
    pc::LineSetting s;
    s.kind = pc::LineKind::Fd;
    s.fd = sv[0];
    s.telnet = telnet;
    s.utf8 = utf8;
    std::string error;
    FUZZ_CHECK(line.start(s, error), "the line did not start: %s", error.c_str());
    line.open();
    FUZZ_CHECK(write(sv[1], in.data(), in.size()) == ssize_t(in.size()),
               "the caller's bytes were not all sent");
    std::string got;
    uint32_t seed = cut;
    for (size_t calls = 0; calls < 4 * in.size() + 16; calls++) {
        seed = seed * 1103515245u + 12345u;
        size_t max = (seed >> 16) % 24 + 1;
        Exact out(max);
        size_t n = line.receive(out.p.get(), max);
        FUZZ_CHECK(n <= max, "the line gave %zu bytes when asked for %zu", n, max);
        got.append(reinterpret_cast<const char*>(out.p.get()), n);
        int waiting = 0;
        if (n == 0 && (line.readFd() < 0 || ioctl(line.readFd(), FIONREAD, &waiting) != 0 || waiting == 0))
            break;
    }
    line.close();
    ::close(sv[1]);
    return got;
}

// What decoding the encoded program bytes gives back.
std::string roundTrip(bool telnet, bool utf8, const std::string& in)
{
    std::string e;
    for (size_t i = 0; i < in.size(); i++) {
        if (utf8 && in[i] == '\f') {
            e += "\x1b[2J\x1b[H";
            continue;
        }
        e += in[i];
        if (utf8 && e.size() >= 4 && e.compare(e.size() - 4, 4, "\x1b[2J") == 0)
            e += "\x1b[H";
    }
    if (!telnet)
        return e;
    std::string t;
    for (size_t i = 0; i < e.size(); i++)
        if (!(e[i] == 0 && i > 0 && e[i - 1] == '\r'))
            t += e[i];
    return t;
}

// The plain bytes a caller sent ("?" aside, which stands for what could not
// be decoded too).
std::string plainBytes(const std::string& s)
{
    std::string p;
    for (char c : s)
        if (uint8_t(c) < 0x80 && c != '?')
            p += c;
    return p;
}

void setup() {}

void run(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    bool telnet = data[0] & 1, utf8 = data[0] & 2;
    uint8_t cut = data[1];
    std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);

    // Caller to program.
    Decoded d = decodeAll(telnet, utf8, in, cut);
    Decoded whole = decodeAll(telnet, utf8, in, 0);
    FUZZ_CHECK(d.out == whole.out && d.replies == whole.replies,
               "decode (telnet %d, utf8 %d) depends on where the reads are cut: %s against %s", telnet, utf8,
               quoted(d.out).c_str(), quoted(whole.out).c_str());
    Decoded t = telnet ? decodeAll(true, false, in, cut) : Decoded{in, ""};
    if (utf8) {
        Decoded u = decodeAll(false, true, t.out, cut);
        FUZZ_CHECK(u.replies.empty(), "utf8 alone sent telnet replies");
        FUZZ_CHECK(d.out == u.out && d.replies == t.replies,
                   "decode with telnet %d and utf8 is not utf8 after telnet: %s against %s", telnet,
                   quoted(d.out).c_str(), quoted(u.out).c_str());
        FUZZ_CHECK(plainBytes(u.out) == plainBytes(t.out), "utf8 made plain bytes %s of %s",
                   quoted(plainBytes(u.out)).c_str(), quoted(t.out).c_str());
    } else {
        FUZZ_CHECK(d.out == t.out, "decode without utf8 changed the bytes");
    }

    // The relay while a child has the line: telnet decoding only.
    static pc::Transport line;
    pc::LineSetting s;
    s.telnet = telnet;
    s.utf8 = utf8;
    std::string error;
    FUZZ_CHECK(line.start(s, error), "a line with no device did not start: %s", error.c_str());
    Exact relayed(in.size());
    std::string replies;
    size_t n =
        line.relayDecode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), relayed.p.get(), replies);
    FUZZ_CHECK(n <= in.size(), "the relay gave %zu bytes for %zu", n, in.size());
    if (telnet)
        FUZZ_CHECK(std::string(reinterpret_cast<const char*>(relayed.p.get()), n) == t.out &&
                       replies == t.replies,
                   "the relay does not decode as telnet alone");

    // The same bytes from a caller on a real line.
    std::string received = receiveAll(telnet, utf8, in, cut);
    FUZZ_CHECK(received == whole.out, "the line (telnet %d, utf8 %d) received %s, decoding gives %s", telnet,
               utf8, quoted(received).c_str(), quoted(whole.out).c_str());

    // Program to caller, and back.
    std::string wire = encodeAll(telnet, utf8, in);
    Decoded back = decodeAll(telnet, utf8, wire, cut);
    FUZZ_CHECK(back.replies.empty(), "what the program sent asks for telnet replies");
    std::string want = roundTrip(telnet, utf8, in);
    FUZZ_CHECK(back.out == want, "encode then decode (telnet %d, utf8 %d) of %s gives %s, not %s", telnet,
               utf8, quoted(in).c_str(), quoted(back.out).c_str(), quoted(want).c_str());
}

const fuzz::Register reg("linecodec", setup, run);

} // namespace
