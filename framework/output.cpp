#include "framework/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/events.h"
#include "framework/globals.h"
#include "framework/input.h"
#include "framework/status.h"
#include "platform/dos/dos.h"
#include "screen/color.h"
#include "screen/screen.h"
#include "serial/comm.h"

namespace
{

constexpr int TEXT_ROWS = 23, COLUMNS = 80;
constexpr int ESC = 27;
constexpr int PRINTF_BLOCK = 1024;

int clampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The status rows are the sysop's: a cursor left there scrolls the
// caller's window up and comes back to row 23.
void leaveStatusRows()
{
    if (UICursorRow() < 24)
        return;
    UIMove(2, 1, TEXT_ROWS, COLUMNS, 1, 1);
    UIFill(TEXT_ROWS, 1, TEXT_ROWS, COLUMNS, ' ', 7);
    UIFill(24, 1, 25, COLUMNS, ' ', 0x70);
    UICursorMove(TEXT_ROWS, 1);
    TDStatusLine();
}

void clearWindow()
{
    UIFill(1, 1, TEXT_ROWS, COLUMNS, ' ', 7);
    UICursorMove(1, 1);
}

void moveBy(int rows, int cols)
{
    int row = UICursorRow(), col = UICursorColumn();
    // A cursor on the status rows has been brought back already; stay
    // inside the caller's window either way.
    UICursorMove(clampInt(row + rows, 1, TEXT_ROWS), clampInt(col + cols, 1, COLUMNS));
}

void plainChar(int c)
{
    switch (c) {
    case ESC:
        buffer[0] = char(ESC);
        esccount = 1;
        break;
    case 7: dos_write_stdout("\a", 1); break;
    case 8:
    case 127: UIPutc(8); break;
    case 9:
        do
            UIPutc(' ');
        while ((UICursorColumn() - 1) % 8 != 0);
        break;
    case 10:
        UIPutc(10);
        UIPutc(13);
        break;
    case 12: clearWindow(); break;
    case 13: UIPutc(13); break;
    default: UIPutc(c); break;
    }
}

// ESC [ and one character: the short forms without a number.
void shortSequence(int c)
{
    esccount = 0;
    switch (c) {
    case 'A': moveBy(-1, 0); break;
    case 'B': moveBy(1, 0); break;
    case 'C': moveBy(0, 1); break;
    case 'D': moveBy(0, -1); break;
    case 'H':
    case 'F': UICursorMove(1, 1); break;
    case 'K': UIFill(UICursorRow(), UICursorColumn(), UICursorRow(), COLUMNS, ' ', 7); break;
    case 's':
        crow = int16_t(UICursorRow());
        ccol = int16_t(UICursorColumn());
        break;
    case 'u': UICursorMove(crow, ccol); break;
    default:
        if (c >= '0' && c <= '9') {
            buffer[2] = char(c);
            esccount = 3;
        }
        break; // anything else drops the sequence unseen
    }
}

void cursorTo(char* p)
{
    int row, col = 1;
    p = TDParseNumber(p, &row);
    if (*p == ';') {
        if (!bindigit(uint8_t(p[1])))
            return; // "row;" and no column: dropped without moving
        TDParseNumber(p + 1, &col);
    }
    // Row or column 0 means the first one, as terminals take it.
    UICursorMove(clampInt(row, 1, TEXT_ROWS), clampInt(col, 1, COLUMNS));
}

void setColours(char* p)
{
    for (;;) {
        int n;
        p = TDParseNumber(p, &n);
        int attr = SetTextAttribute(UIBack * 16 + UIFore, n);
        UIBack = int16_t((attr >> 4) & 0x0F);
        UIFore = int16_t(attr & 0x0F);
        if (*p != ';')
            break;
        p++;
    }
}

// The parameters are collected in buffer[2..]; c is the final character.
void longSequence(int c)
{
    if (bindigit(c) || c == ';') {
        // The final character must still fit after this one.
        if (esccount >= int(sizeof buffer) - 1) {
            esccount = 0;
            return;
        }
        buffer[esccount++] = char(c);
        return;
    }
    buffer[esccount] = char(c);
    esccount = 0;
    int n;
    TDParseNumber(buffer + 2, &n);
    switch (c) {
    case 'A': moveBy(-n, 0); break;
    case 'B': moveBy(n, 0); break;
    case 'C': moveBy(0, n); break;
    case 'D': moveBy(0, -n); break;
    case 'H':
    case 'F': cursorTo(buffer + 2); break;
    case 'J':
        if (n == 2)
            clearWindow();
        break;
    case 'm': setColours(buffer + 2); break;
    case 'n':
        if (n == 6)
            UICursorMove(crow, ccol);
        break;
    default: break;
    }
}

} // namespace

char* TDParseNumber(char* p, int* value)
{
    int16_t v = 0;
    while (bindigit(uint8_t(*p))) {
        v = int16_t(v * 10 + (*p - '0'));
        p++;
    }
    *value = v;
    return p;
}

namespace
{

// TDPutch draws every character it sends: one body for both.
[[gnu::always_inline]] inline void localPutch(int c)
{
    leaveStatusRows();
    if (esccount == 0) {
        if (c >= ' ' && c != 127) [[likely]]
            UIPutc(c); // text: as plainChar's default
        else
            plainChar(c);
    } else if (esccount == 1) {
        if (c == '[') {
            buffer[1] = '[';
            esccount = 2;
        } else if (c == ESC) {
            UIPutc(ESC); // the earlier ESC was text; this one opens a sequence
        } else {
            UIPutc(ESC);
            UIPutc(c);
            esccount = 0;
        }
    } else if (esccount == 2) {
        shortSequence(c);
    } else {
        longSequence(c);
    }
}

} // namespace

void TDLocalPutch(int c)
{
    localPutch(c & 0xFF);
}

void TDLocalPuts(const char* s)
{
    while (*s)
        TDLocalPutch(uint8_t(*s++));
}

void TDLocalSetColor(int fore, int back)
{
    char seq[16];
    TDLocalPuts(ibmtoansi(back * 16 + fore, seq));
}

namespace
{

bool g_gone = false; // the driver gave a byte up: nobody takes output

[[gnu::noinline]] void gaveUp()
{
    // Held by the caller's XOFF past its limit, or no byte taken for two minutes.
    TDEnding(tx_xonoff == 1 ? TDEnd::XoffLimit : TDEnd::NotReading);
    g_gone = true;
    TDCommSetDTR(0);
}

// TDRemotePutch's body, also inside TDPutch: a character shown is a call
// fewer. The driver asks for the XOFF limit only when an XOFF holds the
// byte (TDXoffLimit reads the clock).
[[gnu::always_inline]] inline void remotePutch(int c)
{
    if (g_gone)
        return;
    tx_xofflimitfn = TDXoffLimit;
    TDCommPutch(c);
    if (tx_gaveup) [[unlikely]]
        gaveUp();
}

} // namespace

void TDRemotePutch(int c)
{
    remotePutch(c);
}

void TDOutputReset()
{
    g_gone = false;
}

void TDPutch(int c)
{
    c &= 0xFF;
    localPutch(c);
    if (TDBaudRate == 0)
        return;
    remotePutch(c);
    if (c == 10)
        TDRemotePutch(13);
}

int TDPrintf(const char* format, ...)
{
    if (!std::strchr(format, '%')) {
        // Nothing to format (an echo's "\b \b", say): the text as it stands.
        int n = 0;
        while (format[n])
            TDPutch(uint8_t(format[n++]));
        return n;
    }
    char* block = static_cast<char*>(std::malloc(PRINTF_BLOCK));
    if (!block)
        return -1;
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = std::vsnprintf(block, PRINTF_BLOCK, format, ap);
    va_end(ap);
    if (n >= PRINTF_BLOCK) {
        // A longer text is sent whole: format it again into a block that fits.
        char* bigger = static_cast<char*>(std::realloc(block, size_t(n) + 1));
        if (!bigger) {
            std::free(block);
            va_end(again);
            return -1;
        }
        block = bigger;
        std::vsnprintf(block, size_t(n) + 1, format, again);
    }
    va_end(again);
    for (int i = 0; i < n; i++)
        TDPutch(uint8_t(block[i]));
    std::free(block);
    return n;
}

void TDPuts(const char* s)
{
    while (*s)
        TDPutch(uint8_t(*s++));
}

void TDSetColor(int fore, int back)
{
    if (!TDAnsiColor)
        return;
    char seq[16];
    ibmtoansi(back * 16 + fore, seq);
    TDLocalPuts(seq);
    if (TDBaudRate != 0)
        for (const char* p = seq; *p; p++)
            TDRemotePutch(uint8_t(*p));
}

int TDGetForeground()
{
    return UIFore;
}

int TDGetBackground()
{
    return UIBack;
}

void TDClrScr()
{
    // A home after the clear: Unix terminals (xterm) leave the cursor where
    // it was, BBS terminals home it anyway.
    if (TDAnsiColor)
        TDPrintf("\x1b[2J\x1b[H");
    else
        TDPutch(12);
    TDStatusLine();
}

void TDGotoXY(int x, int y)
{
    if (TDAnsiColor)
        TDPrintf("\x1b[%d;%dH", y, x);
}
