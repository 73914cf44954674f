#include "platform/console/console.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <cwchar>
#include <deque>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/machine/bios.h"
#include "platform/machine/clock.h"
#include "platform/machine/cp437.h"
#include "platform/machine/hangup.h"
#include "platform/machine/machine.h"
#include "platform/machine/memory.h"
#include "platform/machine/text.h"

namespace pc::console
{

namespace
{

constexpr int PC_ROWS = 25, PC_COLS = 80;
// A sequence cut at the end of a read waits this long for its rest.
constexpr int64_t HOLD_US = 25000;
constexpr size_t PENDING_MAX = 32, CHUNK = 256;

// Keystrokes: scan code high, character low.
constexpr uint16_t K_ESC = 0x011B, K_ENTER = 0x1C0D, K_BACKSPACE = 0x0E08, K_TAB = 0x0F09;
constexpr uint16_t K_HOME = 0x4700, K_UP = 0x4800, K_PGUP = 0x4900, K_LEFT = 0x4B00, K_RIGHT = 0x4D00,
                   K_END = 0x4F00, K_DOWN = 0x5000, K_PGDN = 0x5100, K_INS = 0x5200, K_DEL = 0x5300,
                   K_BACKTAB = 0x0F00, K_F11 = 0x8500, K_F12 = 0x8600;
constexpr uint16_t fkey(int n)
{
    return uint16_t((0x3B + n - 1) << 8);
} // F1-F10
constexpr uint16_t shiftF(int n)
{
    return uint16_t((0x54 + n - 1) << 8);
} // Shift-F1-F10
constexpr uint16_t ctrlF(int n)
{
    return uint16_t((0x5E + n - 1) << 8);
} // Ctrl-F1-F10
constexpr uint16_t altF(int n)
{
    return uint16_t((0x68 + n - 1) << 8);
} // Alt-F1-F10

struct KeySeq {
    char bytes[16];
    uint8_t length;
    uint16_t key;
};

struct ConsoleDevice : Device {
    void service() override { readKeys(); }
    void addPollFds(std::vector<pollfd>& fds) override
    {
        if (fd() >= 0)
            fds.push_back(pollfd{fd(), POLLIN, 0});
    }
    int64_t idleLimitUs() override;
};
ConsoleDevice g_device;

// Standard input of a headless local session, watched for its end.
struct InputEndWatch : Device {
    bool watching = false;
    void service() override;
    void addPollFds(std::vector<pollfd>& fds) override
    {
        if (watching)
            fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
    }
};
InputEndWatch g_inputEnd;

enum class Colours { None, Eight, Sixteen };

volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_stopping = 0;
bool g_suspended = false;
SCREEN* g_screen = nullptr;
FILE* g_out = nullptr; // ncurses' stream on the terminal (owns g_outFd)
int g_outFd = -1;      // blocking, for drawing
int g_inFd = -1;       // non-blocking, for keys
termios g_savedTermios;
bool g_haveTermios = false;
char g_ttyName[256] = "";

// The machine redraws the console through this while it is drawn.
struct ConsoleDisplay : Display {
    bool drawn() override { return g_active; }
    void redraw() override { console::redraw(false); }
};
ConsoleDisplay g_display;

// What the program wrote to DOS standard output while the console was drawn.
std::string g_transcript;

Colours g_colours = Colours::None;
wchar_t g_glyph[256];
uint16_t g_shadow[PC_ROWS][PC_COLS];
bool g_shadowValid = false;
int g_lastMode = -1, g_lastCursorRow = -1, g_lastCursorCol = -1, g_lastCursorShape = -1;
int g_lines = 0, g_columns = 0;

KeySeq g_seqs[192];
int g_seqCount = 0;
unsigned char g_pending[PENDING_MAX];
size_t g_pendingLength = 0;
// Keys of a burst (a paste, keys typed while the program is busy) beyond
// what the BIOS buffer holds wait here, in order, until it has room.
std::deque<uint16_t> g_backlog;
constexpr size_t BACKLOG_MAX = 65536;
int64_t g_pendingSince = 0;

// The window of a child's standard error: box rows 8 to 17, four columns
// free on either side; the text scrolls inside.
constexpr int WIN_TOP = 7, WIN_BOTTOM = 16, WIN_MARGIN = 4;
constexpr int TEXT_ROWS = WIN_BOTTOM - WIN_TOP - 1, TEXT_COLS = PC_COLS - 2 * WIN_MARGIN - 2;
struct ChildWindow {
    bool armed = false; // a child runs: its text opens the window
    bool shown = false;
    char title[40] = "";
    uint8_t text[TEXT_ROWS][TEXT_COLS];
    int row = 0, col = 0;
    int esc = 0; // 1 after ESC, 2 inside a control sequence
    Utf8Decoder utf8;
};
ChildWindow g_win;

// --- keys -------------------------------------------------------------

// US keyboard: each scan code with its unshifted and shifted character.
struct ScanChars {
    uint8_t scan;
    char plain, shifted;
};
constexpr ScanChars SCAN_CHARS[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'},  {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'},  {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'},  {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'},  {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'},  {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'},  {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'},  {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'},  {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'},  {0x39, ' ', ' '},
};

uint8_t scanOf(char ch)
{
    for (const ScanChars& s : SCAN_CHARS)
        if (s.plain == ch || s.shifted == ch)
            return s.scan;
    return 0;
}

uint16_t asciiKey(uint8_t b)
{
    switch (b) {
    case 0x1B: return K_ESC;
    case 0x0D: return K_ENTER;
    case 0x0A: return 0x240A; // Ctrl-J
    case 0x09: return K_TAB;
    case 0x08:
    case 0x7F: return K_BACKSPACE; // terminals send either for the backspace key
    case 0x00: return 0x0300;      // Ctrl-@ (Ctrl-2)
    case 0x1C: return 0x2B1C;      // Ctrl-backslash
    case 0x1D: return 0x1B1D;      // Ctrl-]
    case 0x1E: return 0x071E;      // Ctrl-^
    case 0x1F: return 0x0C1F;      // Ctrl-_
    default: break;
    }
    if (b < 0x20) // Ctrl+letter: the letter's scan code
        return uint16_t(scanOf(char('a' + b - 1)) << 8 | b);
    return uint16_t(scanOf(char(b)) << 8 | b);
}

// Alt with a key that has an Alt keystroke on a PC; 0 for any other.
uint16_t altKey(uint8_t b)
{
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
        return uint16_t(scanOf(char(b)) << 8);
    if (b >= '1' && b <= '9')
        return uint16_t((0x78 + b - '1') << 8);
    if (b == '0')
        return 0x8100;
    if (b == '-')
        return 0x8200;
    if (b == '=')
        return 0x8300;
    return 0;
}

// Moves waiting keys into the BIOS buffer while it has room.
void feed()
{
    while (!g_backlog.empty() && keyPush(g_backlog.front()))
        g_backlog.pop_front();
}

void push(uint16_t key)
{
    feed();
    if (!g_backlog.empty() || !keyPush(key)) {
        if (g_backlog.size() < BACKLOG_MAX)
            g_backlog.push_back(key);
        else if (g_active && !g_suspended)
            beep(); // more than anyone types ahead: a PC beeps and drops the key
    }
}

void addSeq(const char* bytes, uint16_t key)
{
    size_t n = std::strlen(bytes);
    if (n < 2 || n >= sizeof g_seqs[0].bytes || bytes[0] != 0x1B ||
        g_seqCount >= int(sizeof g_seqs / sizeof g_seqs[0]))
        return;
    KeySeq& s = g_seqs[g_seqCount++];
    std::memcpy(s.bytes, bytes, n);
    s.length = uint8_t(n);
    s.key = key;
}

// What xterm, rxvt, tmux and the Linux console send, in both cursor modes.
void addCommonSeqs()
{
    static const struct {
        const char* bytes;
        uint16_t key;
    } fixed[] = {
        {"\x1b[A", K_UP},
        {"\x1bOA", K_UP},
        {"\x1b[B", K_DOWN},
        {"\x1bOB", K_DOWN},
        {"\x1b[C", K_RIGHT},
        {"\x1bOC", K_RIGHT},
        {"\x1b[D", K_LEFT},
        {"\x1bOD", K_LEFT},
        {"\x1b[H", K_HOME},
        {"\x1bOH", K_HOME},
        {"\x1b[1~", K_HOME},
        {"\x1b[7~", K_HOME},
        {"\x1b[F", K_END},
        {"\x1bOF", K_END},
        {"\x1b[4~", K_END},
        {"\x1b[8~", K_END},
        {"\x1b[2~", K_INS},
        {"\x1b[3~", K_DEL},
        {"\x1b[5~", K_PGUP},
        {"\x1b[6~", K_PGDN},
        {"\x1bOP", fkey(1)},
        {"\x1bOQ", fkey(2)},
        {"\x1bOR", fkey(3)},
        {"\x1bOS", fkey(4)},
        {"\x1b[11~", fkey(1)},
        {"\x1b[12~", fkey(2)},
        {"\x1b[13~", fkey(3)},
        {"\x1b[14~", fkey(4)},
        {"\x1b[15~", fkey(5)},
        {"\x1b[17~", fkey(6)},
        {"\x1b[18~", fkey(7)},
        {"\x1b[19~", fkey(8)},
        {"\x1b[20~", fkey(9)},
        {"\x1b[21~", fkey(10)},
        {"\x1b[23~", K_F11},
        {"\x1b[24~", K_F12},
        {"\x1b[[A", fkey(1)},
        {"\x1b[[B", fkey(2)},
        {"\x1b[[C", fkey(3)},
        {"\x1b[[D", fkey(4)},
        {"\x1b[[E", fkey(5)},
        {"\x1b[Z", K_BACKTAB},
        {"\x1bOM", K_ENTER},
        // xterm modifiers on the cursor keys: Ctrl gives the PC's Ctrl codes
        {"\x1b[1;5D", 0x7300},
        {"\x1b[1;5C", 0x7400},
        {"\x1b[1;5F", 0x7500},
        {"\x1b[6;5~", 0x7600},
        {"\x1b[1;5H", 0x7700},
        {"\x1b[5;5~", 0x8400},
    };
    for (const auto& f : fixed)
        addSeq(f.bytes, f.key);
    // xterm's modified function keys: 2 Shift, 5 Ctrl, 3 Alt.
    static const int mods[] = {2, 5, 3};
    static const char* const tail[] = {"1;%dP",  "1;%dQ",  "1;%dR",  "1;%dS",  "15;%d~",
                                       "17;%d~", "18;%d~", "19;%d~", "20;%d~", "21;%d~"};
    for (int m : mods) {
        for (int n = 1; n <= 10; n++) {
            char body[16], seq[24];
            std::snprintf(body, sizeof body, tail[n - 1], m);
            std::snprintf(seq, sizeof seq, "\x1b[%s", body);
            addSeq(seq, m == 2 ? shiftF(n) : m == 5 ? ctrlF(n) : altF(n));
        }
    }
}

// The terminal's own key strings come first, so they win over the
// common ones.
void addTerminfoSeqs()
{
    static const struct {
        const char* cap;
        uint16_t key;
    } caps[] = {
        {"kf1", fkey(1)},  {"kf2", fkey(2)},  {"kf3", fkey(3)},    {"kf4", fkey(4)},  {"kf5", fkey(5)},
        {"kf6", fkey(6)},  {"kf7", fkey(7)},  {"kf8", fkey(8)},    {"kf9", fkey(9)},  {"kf10", fkey(10)},
        {"kf11", K_F11},   {"kf12", K_F12},   {"khome", K_HOME},   {"kend", K_END},   {"kcuu1", K_UP},
        {"kcud1", K_DOWN}, {"kcub1", K_LEFT}, {"kcuf1", K_RIGHT},  {"kpp", K_PGUP},   {"knp", K_PGDN},
        {"kich1", K_INS},  {"kdch1", K_DEL},  {"kcbt", K_BACKTAB}, {"kent", K_ENTER},
    };
    for (const auto& c : caps) {
        char name[8];
        textcpy(name, c.cap);
        const char* s = tigetstr(name);
        if (s && s != reinterpret_cast<char*>(-1))
            addSeq(s, c.key);
    }
}

void resetSeqs()
{
    g_seqCount = 0;
    addCommonSeqs();
}

// Decodes keys from buf; returns how many bytes were used. Without
// `complete`, a cut sequence at the end stays unused.
size_t decode(const unsigned char* buf, size_t n, bool complete)
{
    if (g_seqCount == 0)
        resetSeqs();
    size_t i = 0;
    while (i < n) {
        unsigned char b = buf[i];
        size_t rest = n - i;
        if (b == 0x1B) {
            int best = -1;
            bool prefix = false;
            for (int k = 0; k < g_seqCount; k++) {
                const KeySeq& s = g_seqs[k];
                if (s.length <= rest) {
                    if (std::memcmp(buf + i, s.bytes, s.length) == 0 &&
                        (best < 0 || s.length > g_seqs[best].length))
                        best = k;
                } else if (std::memcmp(buf + i, s.bytes, rest) == 0) {
                    prefix = true;
                }
            }
            if (best >= 0) {
                push(g_seqs[best].key);
                i += g_seqs[best].length;
                continue;
            }
            if (rest == 1 || (prefix && !complete)) {
                if (!complete)
                    return i;
                push(K_ESC);
                i++;
                continue;
            }
            unsigned char next = buf[i + 1];
            if (next == '[') {
                // A control sequence we do not know: skip it whole.
                size_t j = i + 2;
                while (j < n && buf[j] >= 0x20 && buf[j] <= 0x3F)
                    j++;
                if (j < n && buf[j] >= 0x40 && buf[j] <= 0x7E) {
                    i = j + 1;
                    continue;
                }
                if (j >= n && !complete)
                    return i;
                push(K_ESC);
                i++;
                continue;
            }
            if (next == 'O' && rest >= 3) {
                i += 3; // an SS3 key we do not know
                continue;
            }
            if (uint16_t alt = altKey(next)) {
                push(alt);
                i += 2;
                continue;
            }
            push(K_ESC);
            i++;
            continue;
        }
        if (b < 0x80) {
            push(asciiKey(b));
            i++;
            continue;
        }
        // UTF-8 from the sysop's terminal; a byte that is not UTF-8 is taken
        // as Latin-1.
        int need = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
        uint32_t cp = b;
        size_t used = 1;
        if (need > 0) {
            size_t have = std::min(size_t(need), rest - 1);
            bool good = true;
            for (size_t k = 1; k <= have; k++)
                good = good && (buf[i + k] & 0xC0) == 0x80;
            if (good && have < size_t(need) && !complete)
                return i;
            if (good && have == size_t(need)) {
                uint32_t v = b & (0x3F >> need);
                for (int k = 1; k <= need; k++)
                    v = v << 6 | (buf[i + k] & 0x3F);
                static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
                if (v >= least[need] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                    cp = v;
                    used = size_t(need) + 1;
                }
            }
        }
        int ch = unicodeToCp437(cp);
        if (ch > 0)
            push(uint16_t(ch)); // no key of the keyboard: scan code 0
        i += used;
    }
    return n;
}

// --- a child's standard error ------------------------------------------

void winNewline()
{
    g_win.shown = true;
    g_win.col = 0;
    if (g_win.row + 1 < TEXT_ROWS) {
        g_win.row++;
        return;
    }
    std::memmove(g_win.text[0], g_win.text[1], sizeof g_win.text - sizeof g_win.text[0]);
    std::memset(g_win.text[TEXT_ROWS - 1], ' ', TEXT_COLS);
}

void winPut(uint8_t ch)
{
    if (g_win.col >= TEXT_COLS)
        winNewline();
    g_win.shown = true;
    g_win.text[g_win.row][g_win.col++] = ch;
}

void winCodePoint(uint32_t cp)
{
    if (cp >= 0x80 && cp < 0xA0)
        return; // C1 controls
    int ch = unicodeToCp437(cp);
    winPut(uint8_t(ch > 0 ? ch : '?'));
}

void winByte(uint8_t b)
{
    if (g_win.esc == 1) {
        // ESC [ starts a control sequence; ESC, intermediates, a final byte
        // is any other escape sequence.
        if (b == '[')
            g_win.esc = 2;
        else if (b < 0x20 || b > 0x2F)
            g_win.esc = 0;
        return;
    }
    if (g_win.esc == 2) {
        if (b >= 0x40 && b <= 0x7E)
            g_win.esc = 0;
        return;
    }
    Utf8Decoder::Step step = g_win.utf8.feed(b);
    if (g_win.utf8.cutShort())
        winPut('?'); // a sequence cut short; the byte counts on its own
    if (step == Utf8Decoder::More)
        return;
    if (step == Utf8Decoder::Done)
        return winCodePoint(g_win.utf8.codePoint());
    if (step == Utf8Decoder::Bad)
        return winPut('?');
    switch (b) {
    case 0x1B: g_win.esc = 1; return;
    case '\r': g_win.col = 0; return;
    case '\n': winNewline(); return;
    case '\b':
        if (g_win.col > 0)
            g_win.col--;
        return;
    case '\t':
        do
            winPut(' ');
        while (g_win.col % 8 && g_win.col < TEXT_COLS);
        return;
    default: break;
    }
    if (b >= 0x20 && b != 0x7F)
        winPut(b);
}

// The window's cell at row r, column c of the PC screen, if it covers it.
bool windowCell(int r, int c, int pcCols, bool mono, uint8_t& ch, uint8_t& attr)
{
    int left = WIN_MARGIN, right = pcCols - WIN_MARGIN - 1;
    if (!g_win.shown || r < WIN_TOP || r > WIN_BOTTOM || c < left || c > right)
        return false;
    attr = mono ? 0x70 : 0x1F; // bright white on blue
    bool top = r == WIN_TOP, bottom = r == WIN_BOTTOM, side = c == left || c == right;
    if ((top || bottom) && side) {
        ch = top ? (c == left ? 0xC9 : 0xBB) : (c == left ? 0xC8 : 0xBC);
    } else if (top) {
        int len = int(std::strlen(g_win.title));
        int at = left + (right - left + 1 - len) / 2;
        ch = len && c >= at && c < at + len ? uint8_t(g_win.title[c - at]) : 0xCD;
    } else if (bottom) {
        ch = 0xCD;
    } else if (side) {
        ch = 0xBA;
    } else {
        int tc = c - left - 1;
        ch = tc < TEXT_COLS ? g_win.text[r - WIN_TOP - 1][tc] : ' ';
    }
    return true;
}

// --- the terminal -----------------------------------------------------

// Device number of our controlling terminal, 0 when there is none.
dev_t controllingTty()
{
    char buf[1024];
    int f = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return 0;
    ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    // pid (comm) state ppid pgrp session tty_nr ...
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return 0;
    char state;
    int ppid, pgrp, session;
    unsigned long tty = 0;
    if (std::sscanf(p + 1, " %c %d %d %d %lu", &state, &ppid, &pgrp, &session, &tty) != 5)
        return 0;
    // tty_nr packs the major in bits 8-15 and the minor in 0-7 and 20-31.
    unsigned major = unsigned(tty >> 8) & 0xFFF,
             minor = unsigned(tty & 0xFF) | unsigned((tty >> 12) & 0xFFF00);
    return makedev(major, minor);
}

bool isTty(int fd, dev_t tty)
{
    struct stat st;
    return tty != 0 && fd >= 0 && ::isatty(fd) && ::fstat(fd, &st) == 0 && st.st_rdev == tty;
}

// The caller's line runs over our own terminal (a BBS host that hands the
// door its stdio, say): then the terminal is not ours to draw on.
bool callerOnTerminal(const Config& c)
{
    dev_t tty = controllingTty();
    if (tty == 0)
        return false;
    // --line's caller line counts too: a host's pty is often the terminal.
    std::vector<std::string> lines(std::begin(c.com), std::end(c.com));
    lines.push_back(c.callerLine);
    for (const std::string& com : lines) {
        std::string kind = com.substr(0, com.find(','));
        if (kind == "stdio" && (isTty(0, tty) || isTty(1, tty)))
            return true;
        if (kind.compare(0, 3, "fd:") == 0 && isTty(std::atoi(kind.c_str() + 3), tty))
            return true;
        if (kind.compare(0, 4, "tty:") == 0) {
            struct stat st;
            if (::stat(kind.c_str() + 4, &st) == 0 && S_ISCHR(st.st_mode) &&
                (st.st_rdev == tty || st.st_rdev == makedev(5, 0)))
                return true;
        }
    }
    return false;
}

bool localeIsUtf8()
{
    const char* cs = nl_langinfo(CODESET);
    return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// The glyphs go out as UTF-8, whatever locale the program started in.
void useUtf8()
{
    if (localeIsUtf8())
        return;
    for (const char* name : {"", "C.UTF-8", "C.utf8", "en_US.UTF-8"})
        if (std::setlocale(LC_CTYPE, name) && localeIsUtf8())
            return;
}

void setupGlyphs()
{
    for (int i = 0; i < 256; i++) {
        wchar_t wc = wchar_t(cp437ToUnicode[i]);
        if (i == 0)
            wc = L' ';
        else if (wcwidth(wc) != 1)
            wc = L'?'; // a glyph this terminal cannot show in one cell
        g_glyph[i] = wc;
    }
}

// PC colour order is blue, green, red; curses' is red, green, blue.
short cursesColour(int pcColour)
{
    static const short base[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    return short(base[pcColour & 7] + (pcColour & 8 ? 8 : 0));
}

void setupColours()
{
    g_colours = Colours::None;
    if (!has_colors() || start_color() == ERR)
        return;
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
        for (int bg = 0; bg < 8; bg++)
            for (int fg = 0; fg < 16; fg++)
                init_pair(short(1 + bg * 16 + fg), cursesColour(fg), cursesColour(bg));
        g_colours = Colours::Sixteen;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 65) {
        for (int bg = 0; bg < 8; bg++)
            for (int fg = 0; fg < 8; fg++)
                init_pair(short(1 + bg * 8 + fg), cursesColour(fg), cursesColour(bg));
        g_colours = Colours::Eight;
    }
}

void drawCell(int y, int x, uint8_t ch, uint8_t attr, bool mono)
{
    int fg = attr & 15, bg = (attr >> 4) & 7;
    attr_t at = A_NORMAL;
    if (attr & 0x80)
        at |= A_BLINK;
    if (mono) {
        // Monochrome adapter: reverse, underline, hidden, intense.
        bool reverse = bg == 7 && (fg & 7) == 0;
        if (!reverse && (fg & 7) == 0)
            ch = ' ';
        if (!reverse && (fg & 7) == 1)
            at |= A_UNDERLINE;
        fg = reverse ? 0 : (fg & 8) | 7;
        bg = reverse ? 7 : 0;
    }
    short pair = 0;
    switch (g_colours) {
    case Colours::Sixteen: pair = short(1 + bg * 16 + fg); break;
    case Colours::Eight:
        pair = short(1 + bg * 8 + (fg & 7));
        if (fg & 8)
            at |= A_BOLD;
        break;
    case Colours::None:
        if (fg & 8)
            at |= A_BOLD;
        if (bg != 0)
            at |= A_REVERSE;
        break;
    }
    wchar_t wc[2] = {g_glyph[ch], 0};
    cchar_t cc;
    setcchar(&cc, wc, at, pair, nullptr);
    mvwadd_wch(stdscr, y, x, &cc);
}

// Follows the terminal's size; true when it changed.
bool followSize()
{
    winsize ws;
    if (::ioctl(g_outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resizeterm(ws.ws_row, ws.ws_col);
    if (LINES == g_lines && COLS == g_columns)
        return false;
    g_lines = LINES;
    g_columns = COLS;
    return true;
}

bool writeAll(const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(g_outFd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// What the program wrote to DOS standard output, readable in the shell.
// No allocation here: this runs from a signal handler too.
void writeTranscript()
{
    const std::string& t = g_transcript;
    char out[512];
    size_t n = 0;
    for (char c : t) {
        unsigned char ch = static_cast<unsigned char>(c);
        if (n + 8 > sizeof out) {
            if (!writeAll(out, n))
                return;
            n = 0;
        }
        if (ch == '\n' || ch == '\r' || ch == '\t' || ch == '\b')
            out[n++] = char(ch);
        else if (ch == 0 || ch == 7)
            continue; // the bell rang while the program ran
        else
            n += size_t(utf8Encode(cp437ToUnicode[ch], out + n)); // ESC too: as the screen showed it
    }
    if (!t.empty() && t.back() != '\n')
        out[n++] = '\n'; // the shell's prompt on a line of its own
    writeAll(out, n);
}

// The PC screen's text down to the cursor, on the terminal's own screen: a
// shell run meanwhile goes on below it, as COMMAND.COM does on the PC.
void writeScreenText()
{
    int crow, ccol;
    cursorPos(crow, ccol);
    int pcCols = videoMode() <= 1 ? 40 : PC_COLS;
    crow = std::min(crow, PC_ROWS - 1);
    const uint8_t* v = memory + linear(videoSegment(), 0);
    char out[PC_COLS * 4 + 2];
    for (int r = 0; r <= crow; r++) {
        const uint8_t* row = v + r * pcCols * 2;
        int end = r < crow ? pcCols : std::min(ccol, pcCols);
        while (end > 0 && (row[(end - 1) * 2] == ' ' || row[(end - 1) * 2] == 0))
            end--;
        size_t n = 0;
        for (int c = 0; c < end; c++)
            n += size_t(utf8Encode(cp437ToUnicode[row[c * 2] ? row[c * 2] : ' '], out + n));
        if (r < crow)
            out[n++] = '\n';
        writeAll(out, n);
    }
}

// Frees what the last session left (never from a signal handler).
void release()
{
    if (g_screen) {
        delscreen(g_screen);
        g_screen = nullptr;
    }
    if (g_out) {
        std::fclose(g_out);
        g_out = nullptr;
        g_outFd = -1;
    }
    if (g_outFd >= 0)
        ::close(g_outFd);
    g_outFd = -1;
    if (g_inFd >= 0)
        ::close(g_inFd);
    g_inFd = -1;
}

void clearState()
{
    g_inputEnd.watching = false;
    g_suspended = false;
    g_haveTermios = false;
    g_ttyName[0] = 0;
    g_colours = Colours::None;
    g_shadowValid = false;
    g_lastMode = g_lastCursorRow = g_lastCursorCol = g_lastCursorShape = -1;
    g_lines = g_columns = 0;
    g_pendingLength = 0;
    g_pendingSince = 0;
    g_backlog.clear();
    g_seqCount = 0; // the key strings are made when keys are first read
}

// The terminal went away under us (hung up): stop drawing and waiting on it.
void lose()
{
    g_active = 0;
    g_suspended = false;
}

void findTtyName()
{
    dev_t tty = controllingTty();
    for (int f : {0, 1, 2}) {
        if (isTty(f, tty)) {
            if (const char* name = ::ttyname(f)) {
                textcpy(g_ttyName, name);
                return;
            }
        }
    }
    const char* name = ::ttyname(g_outFd);
    textcpy(g_ttyName, name ? name : "/dev/tty");
}

} // namespace

void start(const Config& c)
{
    stop();
    release();
    clearState();
    setDisplay(&g_display);
    if (c.console == ConsoleMode::None)
        return;
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0)
        return;
    if (callerOnTerminal(c))
        return;
    g_outFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (g_outFd < 0)
        return;
    g_inFd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (g_inFd < 0 || !::isatty(g_outFd)) {
        release();
        return;
    }
    g_haveTermios = ::tcgetattr(g_outFd, &g_savedTermios) == 0;
    useUtf8();
    g_out = ::fdopen(g_outFd, "w");
    if (!g_out) {
        release();
        return;
    }
    char termName[128];
    if (!textfits(term, sizeof termName)) { // cut short it would name another terminal
        release();
        return;
    }
    textcpy(termName, term);
    g_screen = newterm(termName, g_out, g_out);
    if (!g_screen) {
        release();
        return;
    }
    set_term(g_screen);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    typeahead(-1); // keys are ours to read; never cut a redraw short for them
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    setupColours();
    setupGlyphs();
    g_seqCount = 0;
    addTerminfoSeqs();
    addCommonSeqs();
    findTtyName();
    g_active = 1;
    addDevice(&g_device);
    redraw(true);
}

void stop()
{
    // Nothing may interrupt the restore, a second fatal signal included.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    if (g_active && !g_stopping) {
        g_stopping = 1;
        if (!g_suspended)
            endwin();
        if (g_haveTermios)
            ::tcsetattr(g_outFd, TCSANOW, &g_savedTermios);
        writeTranscript();
        g_active = 0;
        g_suspended = false;
        g_stopping = 0;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void reset()
{
    stop();
    release();
    clearState();
}

void transcriptAppend(const char* text, size_t length)
{
    g_transcript.append(text, length);
}

void transcriptClear()
{
    g_transcript.clear();
}

bool active()
{
    return g_active;
}

int fd()
{
    return g_active && !g_suspended ? g_inFd : -1;
}

void takeInput(const char* bytes, size_t length, bool complete)
{
    size_t off = 0;
    do {
        unsigned char work[PENDING_MAX + CHUNK];
        size_t have = g_pendingLength;
        std::memcpy(work, g_pending, have);
        size_t take = std::min(CHUNK, length - off);
        if (take)
            std::memcpy(work + have, bytes + off, take);
        off += take;
        have += take;
        bool last = off >= length;
        size_t used = decode(work, have, complete && last);
        size_t rest = have - used;
        if (rest > PENDING_MAX) { // no key is this long: take it as it is
            decode(work + used, rest, true);
            rest = 0;
        }
        if (rest && (g_pendingLength == 0 || used > 0))
            g_pendingSince = monoMicros();
        std::memmove(g_pending, work + used, rest);
        g_pendingLength = rest;
    } while (off < length);
}

void readKeys()
{
    feed();
    if (!g_active || g_suspended)
        return;
    char buf[CHUNK];
    for (;;) {
        ssize_t n = ::read(g_inFd, buf, sizeof buf);
        if (n > 0) {
            takeInput(buf, size_t(n), false);
            if (size_t(n) < sizeof buf)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        pollfd p{g_inFd, POLLIN, 0};
        if (n < 0 || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))) {
            lose();
            return;
        }
        break;
    }
    if (g_pendingLength && monoMicros() - g_pendingSince >= HOLD_US)
        takeInput(nullptr, 0, true);
}

// What comes before the end has no keyboard to go to and is dropped; the
// end (or an input that cannot be read) is the one sign that nobody is left.
void InputEndWatch::service()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (!watching || ::poll(&p, 1, 0) <= 0)
        return;
    char buf[CHUNK];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)))
        return;
    watching = false;
    hangupLineLost();
}

void watchInputEnd()
{
    if (g_active || g_inputEnd.watching)
        return;
    g_inputEnd.watching = true;
    addDevice(&g_inputEnd);
}

// A key sequence begun is taken as it stands once it has waited HOLD_US.
int64_t ConsoleDevice::idleLimitUs()
{
    if (!g_backlog.empty() && !keyAvailable())
        return 0; // a waiting key can go in now
    if (!g_pendingLength)
        return -1;
    return std::max<int64_t>(0, HOLD_US - (monoMicros() - g_pendingSince));
}

void redraw(bool force)
{
    if (!g_active || g_suspended)
        return;
    if (takeBell())
        beep();
    if (followSize())
        force = true;
    int mode = videoMode();
    if (mode != g_lastMode) {
        g_lastMode = mode;
        force = true;
    }
    bool changed = false;
    if (force) {
        werase(stdscr); // outside the PC's 80 x 25 stays blank
        g_shadowValid = false;
        changed = true;
    }
    bool mono = mode == 7;
    int pcCols = mode <= 1 ? 40 : PC_COLS;
    // A short terminal keeps the status rows at the bottom and loses rows
    // from the top; a narrow one loses columns at the right.
    int top = std::max(0, PC_ROWS - LINES);
    int cols = std::min(pcCols, COLS);
    const uint8_t* v = memory + linear(videoSegment(), 0);
    for (int r = top; r < PC_ROWS; r++) {
        const uint8_t* row = v + r * pcCols * 2;
        for (int c = 0; c < cols; c++) {
            uint8_t ch = row[c * 2], attr = row[c * 2 + 1];
            windowCell(r, c, pcCols, mono, ch, attr);
            uint16_t cell = uint16_t(ch | attr << 8);
            if (g_shadowValid && g_shadow[r][c] == cell)
                continue;
            g_shadow[r][c] = cell;
            drawCell(r - top, c, ch, attr, mono);
            changed = true;
        }
    }
    g_shadowValid = true;

    int crow, ccol;
    cursorPos(crow, ccol);
    bool visible = !g_win.shown && cursorVisible() && crow >= top && crow < PC_ROWS && ccol < cols;
    int shape = 0;
    if (visible) {
        int startLine = memory[linear(BDA_SEG, BDA_CURSOR_START)] & 0x1F;
        int endLine = memory[linear(BDA_SEG, BDA_CURSOR_END)] & 0x1F;
        shape = endLine - startLine >= 3 ? 2 : 1; // a block cursor shows as "very visible"
    }
    if (shape != g_lastCursorShape) {
        curs_set(shape);
        g_lastCursorShape = shape;
        changed = true;
    }
    if (visible && (changed || crow != g_lastCursorRow || ccol != g_lastCursorCol)) {
        wmove(stdscr, crow - top, ccol);
        g_lastCursorRow = crow;
        g_lastCursorCol = ccol;
        changed = true;
    }
    if (changed) {
        wnoutrefresh(stdscr);
        doupdate();
    }
}

void suspend()
{
    if (!g_active || g_suspended)
        return;
    redraw(false);
    def_prog_mode();
    endwin();
    g_suspended = true;
    writeScreenText();
}

void resume()
{
    if (!g_active || !g_suspended)
        return;
    g_suspended = false;
    reset_prog_mode();
    clearok(curscr, TRUE);
    redraw(true);
}

std::string ttyPath()
{
    return g_active ? std::string(g_ttyName) : std::string();
}

void childTextBegin(const std::string& title)
{
    g_win = ChildWindow{};
    g_win.armed = true;
    std::memset(g_win.text, ' ', sizeof g_win.text);
    // " name " in the top border, printable characters only.
    size_t n = 0;
    g_win.title[n++] = ' ';
    for (char c : title) {
        if (n + 2 >= sizeof g_win.title)
            break;
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            g_win.title[n++] = c;
    }
    g_win.title[n++] = ' ';
    g_win.title[n] = 0;
    if (n == 2)
        g_win.title[0] = 0;
}

void childText(const char* bytes, size_t length)
{
    if (!g_win.armed)
        return;
    for (size_t i = 0; i < length; i++)
        winByte(static_cast<uint8_t>(bytes[i]));
}

void childTextEnd()
{
    bool shown = g_win.shown;
    g_win = ChildWindow{};
    if (shown)
        redraw(false);
}

std::string childTextShown()
{
    std::string out;
    if (!g_win.shown)
        return out;
    for (int r = 0; r < TEXT_ROWS; r++) {
        std::string line(reinterpret_cast<const char*>(g_win.text[r]), TEXT_COLS);
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

} // namespace pc::console
