// PC colour attributes to ANSI sequences and back, and two small string
// routines.
#pragma once

#include <cstdint>

// Writes the ANSI sequence for the attribute into buffer (at least 15 bytes).
char* ibmtoansi(int attr, char* buffer);
int SetTextAttribute(int attr, int parameter);
char* StrChar(char* s, int ch);
// The local renderer asks for every character of a sequence's parameters.
inline int bindigit(int ch)
{
    uint16_t c = uint16_t(ch);
    return c >= 0x30 && c <= 0x39 ? 1 : 0;
}
