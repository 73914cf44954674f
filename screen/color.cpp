/*
 * Turns a PC attribute byte into an ANSI colour sequence, and folds ANSI parameters back into an
 * attribute one at a time.
 */
#include "screen/color.h"

#include <cstdint>
#include <cstring>

namespace
{
const char PC_TO_ANSI[] = "04261537";
const int ANSI_TO_PC_FORE[8] = {0x00, 0x04, 0x02, 0x06, 0x01, 0x05, 0x03, 0x07};
const int ANSI_TO_PC_BACK[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};
} // namespace

// Attribute 0x1E gives ESC[0;1;33;44m: bit 3 adds the 1, colour 6 maps to '3' and background 1 to
// '4'.
char* ibmtoansi(int attr, char* buffer)
{
    // Starts with a reset, so the sequence alone sets every colour.
    char* p = buffer;
    *p++ = '\x1b';
    *p++ = '[';
    *p++ = '0';
    if (attr & 0x80) {
        *p++ = ';';
        *p++ = '5';
    }
    if (attr & 0x08) {
        *p++ = ';';
        *p++ = '1';
    }
    *p++ = ';';
    *p++ = '3';
    *p++ = PC_TO_ANSI[attr & 7];
    *p++ = ';';
    *p++ = '4';
    *p++ = PC_TO_ANSI[(attr >> 4) & 7];
    *p++ = 'm';
    *p = 0;
    return buffer;
}

int SetTextAttribute(int attr, int parameter)
{
    if (parameter == 0)
        return 0x07;
    if (parameter == 1)
        return attr | 0x08;
    if (parameter == 5)
        return attr | 0x80;
    // From 0x0F, parameter 44 keeps the low nibble and the blink bit and yields 0x1F.
    if (parameter >= 30 && parameter <= 37)
        return (attr & 0xF8) | ANSI_TO_PC_FORE[parameter - 30];
    if (parameter >= 40 && parameter <= 47)
        return (attr & 0x8F) | ANSI_TO_PC_BACK[parameter - 40];
    return attr;
}

char* StrChar(char* s, int ch)
{
    // The buffer needs room for one more byte.
    size_t n = strnlen(s, 65535);
    if (n < 65535) {
        s[n] = char(ch);
        s[n + 1] = 0;
    }
    return s;
}
