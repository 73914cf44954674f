// PC colour attributes to ANSI sequences and back, and two small string
// routines.
#pragma once

// Writes the ANSI sequence for the attribute into buffer (at least 15 bytes).
char* ibmtoansi(int attr, char* buffer);
int SetTextAttribute(int attr, int parameter);
char* StrChar(char* s, int ch);
int bindigit(int ch);
