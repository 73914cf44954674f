// Telnet (RFC 854 with binary, echo and suppress-go-ahead) and UTF-8
// conversion between the wire and the code-page-437 bytes the program sees,
// on bytes alone: the codec knows no descriptor. Input runs wire -> telnet
// -> UTF-8 -> program, output the other way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/cp437.h"

namespace pc
{

// Negotiation follows RFC 1143: a request that would not change an option's
// state gets no answer, and an option we refuse is refused once. So a caller
// gets at most one answer per change of state, never one per request.
class LineCodec
{
  public:
    // Most bytes decode() writes for `len` bytes in. Telnet only takes bytes
    // out (a command, the second 0xFF of a pair, the NUL of CR NUL). UTF-8
    // gives at most one byte for each byte it is handed, except that a byte
    // cutting short a sequence gives "?" for the sequence besides its own
    // byte; the bytes of a sequence begun in this call gave nothing, so only
    // a sequence an earlier call left open can add a byte: len + 1.
    static constexpr size_t decodedMax(size_t len) { return len + 1; }
    // Most bytes decode() appends to `replies` for `len` bytes in: an answer
    // (3 bytes) stands for a negotiation of 3 bytes received, and only the
    // first of them can have begun in an earlier call: len + 2.
    static constexpr size_t repliesMax(size_t len) { return len + 2; }
    // Most bytes encode() writes for one byte: a form feed on a utf8 line is
    // ESC [2J ESC [H (7); the J of ESC [2J is J ESC [H (4); an upper-half
    // glyph is 3 in UTF-8 (every one is in the BMP); 0xFF on telnet is 2.
    static constexpr size_t ENCODED_MAX = 7;

    void reset(bool telnet, bool utf8);
    bool converts() const { return telnet_ || utf8_; }
    // Decodes wire bytes into `out`, which needs decodedMax(len) bytes; the
    // telnet answers the caller's negotiation asks for are appended to
    // `replies` (at most repliesMax(len) bytes). Returns the bytes written.
    size_t decode(const uint8_t* in, size_t len, uint8_t* out, std::string& replies);
    // decode() with telnet alone, for bytes that are no text (a transfer
    // program's): `out` needs `len` bytes.
    size_t decodeTelnet(const uint8_t* in, size_t len, uint8_t* out, std::string& replies);
    // Encodes one program byte for the wire into `out` (ENCODED_MAX bytes);
    // returns the count.
    size_t encode(uint8_t b, uint8_t* out);
    // What we offer at the start of a telnet session.
    static std::string greeting();
    // The greeting, with its options noted as asked, so the caller's
    // agreement gets no answer of its own.
    std::string offer();
    bool telnet() const { return telnet_; }
    bool utf8() const { return utf8_; }

  private:
    bool telnet_ = false, utf8_ = false;
    // Telnet input state.
    enum class Tn : uint8_t { Data, Cr, Iac, Opt, Sub, SubIac } tn_ = Tn::Data;
    uint8_t verb_ = 0;
    bool usOn_[256]{}, himOn_[256]{}, usAsked_[256]{}, himAsked_[256]{};
    bool usRefused_[256]{}, himRefused_[256]{}; // a refusal already sent
    // utf8 output: how much of ESC [ 2 J has just gone out (0 to 3).
    uint8_t clear_ = 0;
    Utf8Decoder utf8In_;
    // One wire byte's worth of UTF-8 decoding: at most 2 bytes.
    size_t decodeUtf8(uint8_t b, uint8_t (&out)[2]);
    void negotiate(uint8_t verb, uint8_t opt, std::string& replies);
};

} // namespace pc
