// Code page 437: the glyph of every byte as a Unicode code point, and back.
#pragma once

#include <cstdint>

namespace pc
{

// Bytes 0x00-0x1F and 0x7F are given their graphic glyphs (what the PC shows
// when such a byte is in video memory); 0x00 is shown as a blank by callers.
extern const uint16_t cp437ToUnicode[256];

// The CP437 byte of a code point, or -1 when the code page lacks it. Plain
// ASCII maps to itself.
int unicodeToCp437(uint32_t codePoint);

// Appends the UTF-8 form of a code point to out (at most 4 bytes); returns
// the number of bytes written.
int utf8Encode(uint32_t codePoint, char* out);

// UTF-8 read a byte at a time (a caller's line, a child's standard error).
class Utf8Decoder
{
  public:
    enum Step {
        Plain, // an ASCII byte, as it stands
        More,  // a byte of a sequence, more to come
        Done,  // a sequence ended: codePoint() is what it wrote
        Bad,   // a byte that starts no sequence
    };
    // A byte that cuts a sequence short sets cutShort() for that byte: the
    // sequence stands for one "?", and the byte is taken on its own.
    Step feed(uint8_t b);
    bool cutShort() const { return cut_; }
    uint32_t codePoint() const { return cp_; }
    // False for an overlong form or a surrogate: no character at all.
    bool wellFormed() const { return cp_ >= min_ && (cp_ < 0xD800 || cp_ > 0xDFFF); }

  private:
    uint32_t cp_ = 0, min_ = 0;
    int need_ = 0;
    bool cut_ = false;
};

} // namespace pc
