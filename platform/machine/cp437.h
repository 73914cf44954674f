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

} // namespace pc
