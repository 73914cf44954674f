// The door framework's costs per node, in whole processes:
//   door_bench screen FILE BYTES KIND [intro]
//                                  writes a synthetic screen of BYTES shown
//                                  (KIND below); with "intro", ending in the
//                                  prompt the door's intro screen ends in
//                                  ("Press any key"). KIND: text (plain
//                                  lines, CR LF), drawing (colour every few
//                                  cells), ansi (art: colours and cursor
//                                  moves), long (lines that wrap and
//                                  scroll), cp437 (block art using all 256
//                                  codes)
//   door_bench display FILE [telnet]
//                                  TDDisplayFile of FILE to a remote caller
//                                  on loopback (a telnet line), mirrored on
//                                  the local screen
//   door_bench write FILE          the same bytes written straight to the
//                                  socket (the baseline)
//   door_bench putc FILE           the same bytes a character at a time
//                                  through stdio (getc, putc unlocked)
//   door_bench wait KIND FD        a framework door waiting for a key on the
//                                  line FD (KIND: getch, gets, chat, prompt)
// run.sh runs "display" and "write" under callgrind, counting only the
// instructions inside TDDisplayFile and sendFile, and "wait" from the node
// benchmark (bench/node_bench.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/loopback.h"
#include "framework/framework.h"
#include "platform/machine/text.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "serial/comm.h"
#include "slice/slice.h"

namespace
{

// The screens' pseudo-random numbers: the same screen on every run.
struct Random {
    unsigned seed;
    unsigned operator()() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; }
};

// An ANSI screen as drawing programs save them: colour changes every few
// cells, box and shade characters, cursor moves, CR LF line ends.
std::string ansiScreen(size_t bytes)
{
    static const char* colours[] = {"\x1b[0;1;34;40m", "\x1b[0;36;44m", "\x1b[1;33m", "\x1b[0;37;40m",
                                    "\x1b[31m",        "\x1b[1;32;42m", "\x1b[0m",    "\x1b[5;35m"};
    static const char* cells[] = {"\xC9\xCD\xCD\xCD\xBB", "\xB0\xB1\xB2\xDB", "Quarv! file door ", "\xBA  ",
                                  "  Files for you  ",    "\xDC\xDF\xDE\xDD"};
    std::string s;
    Random next{12345};
    while (s.size() < bytes) {
        int col = 0;
        while (col < 70) {
            s += colours[next() % 8];
            const char* c = cells[next() % 6];
            s += c;
            col += int(std::strlen(c));
            if (next() % 5 == 0) {
                s += "\x1b[" + std::to_string(1 + next() % 3) + "C";
                col += 2;
            }
        }
        s += "\r\n";
    }
    s.resize(bytes);
    return s;
}

// Words and blanks in lines of `shortest` to `longest` columns (as many
// words as fit), CR LF line ends.
std::string wordLines(size_t bytes, unsigned seed, size_t shortest, size_t longest)
{
    static const char* words[] = {"file", "Quarv!", "download", "the", "caller's", "list",  "of",
                                  "a",    "door",   "ZMODEM",   "to",  "1,024",    "bytes", "XMODEM-1K"};
    std::string s;
    Random next{seed};
    while (s.size() < bytes) {
        size_t length = shortest + next() % (longest - shortest + 1), col = 0;
        for (;;) {
            const char* w = words[next() % 14];
            if (col + std::strlen(w) + 1 > length)
                break;
            s += w;
            s += ' ';
            col += std::strlen(w) + 1;
        }
        s += "\r\n";
    }
    s.resize(bytes);
    return s;
}

// Plain text: lines of up to 78 columns.
std::string textScreen(size_t bytes)
{
    return wordLines(bytes, 54321, 78, 78);
}

// ANSI art as a drawing program lays it out: colour changes every few
// cells, the cursor moved forward, placed, saved and restored, lines
// cleared to their end; every line within the screen's 80 columns.
std::string artScreen(size_t bytes)
{
    static const char* colours[] = {"\x1b[0;1;34;40m", "\x1b[36;44m",   "\x1b[1;33m", "\x1b[0;37m",
                                    "\x1b[31m",        "\x1b[1;32;42m", "\x1b[0m",    "\x1b[5;35;41m"};
    static const char* cells[] = {"\xDB\xDB\xB2",     "\xB1\xB0", "\xDC\xDF",
                                  "\xC4\xC4\xC4\xC4", "Quarv!",   "\xFE "};
    std::string s = "\x1b[2J\x1b[H";
    Random next{777};
    int row = 1;
    while (s.size() < bytes) {
        int col = 1;
        if (next() % 4 == 0) // a line placed where it belongs
            s += "\x1b[" + std::to_string(row) + ";" + std::to_string(1 + next() % 8) + "H";
        while (col < 66) {
            s += colours[next() % 8];
            const char* c = cells[next() % 6];
            s += c;
            col += int(std::strlen(c));
            switch (next() % 8) {
            case 0:
                s += "\x1b[" + std::to_string(1 + next() % 4) + "C";
                col += 3;
                break;
            case 1: s += "\x1b[s\x1b[A\xDF\x1b[u"; break; // a cell on the row above, and back
            default: break;
            }
        }
        s += "\x1b[K\r\n";
        row = row == 22 ? 1 : row + 1;
    }
    s.resize(bytes);
    return s;
}

// Lines longer than the screen (100 to 400 columns of text): the local
// screen wraps them and scrolls every few dozen bytes.
std::string longScreen(size_t bytes)
{
    return wordLines(bytes, 4242, 100, 400);
}

// Block art in code page 437 that uses every code: the glyphs of all 256
// (0x00 to 0x1F and 0x7F included), colours, a tab, a backspace, a bell now
// and then, CR LF line ends, a form feed first and, as drawing programs end
// their files, Ctrl-Z and a SAUCE record (shown no more).
std::string cp437Screen(size_t bytes, const std::string& before_end)
{
    // The codes that act rather than show: BEL, BS, TAB, LF, FF, CR, Ctrl-Z, ESC, DEL.
    auto acts = [](int c) {
        return c == 7 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 26 || c == 27 || c == 127;
    };
    std::string glyphs;
    for (int c = 0; c < 256; c++)
        if (!acts(c))
            glyphs += char(c);
    std::string s = "\x0C";
    Random next{437};
    size_t g = 0, lines = 0;
    while (s.size() < bytes) {
        s += "\x1b[" + std::to_string(30 + next() % 8) + ";" + std::to_string(40 + next() % 8) + "m";
        for (int col = 0; col < 78; col++) {
            if (col == 40) {
                s += "\t\xB2\b\xDB";
                col += 8;
            }
            s += glyphs[g++ % glyphs.size()];
        }
        if (++lines % 32 == 0)
            s += "\a\x7F";
        s += "\r\n";
    }
    s.resize(bytes);
    s += before_end;
    s += "\x1A";
    std::string sauce = "SAUCE00Quarv! block art";
    sauce.resize(128, '\0');
    return s + sauce;
}

const char INTRO_END[] = "\x1b[0m\r\nPress any key to see the files.\r\n";

int writeScreen(const char* path, size_t bytes, const std::string& kind, bool intro)
{
    std::string end = intro ? INTRO_END : "", s;
    if (kind == "text")
        s = textScreen(bytes) + end;
    else if (kind == "drawing")
        s = ansiScreen(bytes) + end;
    else if (kind == "ansi")
        s = artScreen(bytes) + end;
    else if (kind == "long")
        s = longScreen(bytes) + end;
    else if (kind == "cp437")
        s = cp437Screen(bytes, end);
    else {
        std::fprintf(stderr, "door_bench: no screen kind %s\n", kind.c_str());
        return 2;
    }
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size() || std::fclose(f) != 0) {
        std::perror(path);
        return 1;
    }
    return 0;
}

// The peer, a child process (so the door stays single-threaded, as it is in
// service): drains what the door sends until the door closes its end.
pid_t drain(int fds[2])
{
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<char> buf(1 << 16);
        while (read(fds[1], buf.data(), buf.size()) > 0) {
        }
        _exit(0);
    }
    close(fds[1]);
    return pid;
}

// A remote caller on COM1 as TDInitialize leaves the machine: the local
// screen blank, the port open and programmed, ANSI on.
void bootDoor(int fd, bool telnet = false)
{
    pc::Config c = pc::configFromEnv(); // PC_CLOCK_SCALE and the like
    c.console = pc::ConsoleMode::None;
    c.com[0] = "fd:" + std::to_string(fd) + (telnet ? ",telnet" : "");
    pc::pcInit(c);
    TDResetFramework();
    TDCommResetGlobals();
    UIResetGlobals();
    slice_reset();
    UIInitialize();
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    TDAnsiColor = 1;
    TDBaudRate = 38400;
    TDSerialPort = 1;
    TDCommOpen(1);
    TDCommSetPort(38400, 8, 0, 1);
}

} // namespace

// Kept out of line, so callgrind can count exactly this.
__attribute__((noinline)) void sendFile(int fd, const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return;
    static char buf[32768];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        for (size_t off = 0; off < n;) {
            ssize_t w = write(fd, buf + off, n - off);
            if (w <= 0)
                break;
            off += size_t(w);
        }
    std::fclose(f);
}

// A character at a time, as a C program shows a file through stdio.
__attribute__((noinline)) void sendFileByChar(int fd, const char* path)
{
    FILE* in = std::fopen(path, "rb");
    FILE* out = fdopen(fd, "wb");
    if (!in || !out)
        return;
    int c;
    while ((c = getc_unlocked(in)) != EOF) // one thread: no stream locks
        putc_unlocked(c, out);
    std::fclose(in);
    std::fflush(out);
}

namespace
{

int display(const char* path, bool door, bool telnet, bool byChar)
{
    int fds[2];
    tcpPair(fds);
    // The answer to the first "more" prompt: the rest goes nonstop.
    if (door && write(fds[1], "N", 1) != 1)
        return 1;
    pid_t peer = drain(fds);
    if (door) {
        bootDoor(fds[0], telnet);
        TDDisplayFile(path);
        pc::pcShutdown(); // sends the rest, closes the door's end
    } else if (byChar) {
        sendFileByChar(fds[0], path);
        close(fds[0]);
    } else {
        sendFile(fds[0], path);
        close(fds[0]);
    }
    int status = 0;
    waitpid(peer, &status, 0);
    return 0;
}

// A framework door on the line `fd` that waits for a key as `kind` says,
// until the caller hangs up.
int wait(const std::string& kind, int fd)
{
    bootDoor(fd);
    textcpy(TDUserName, "Jane Doe");
    TDMinutesLeft = 999;
    TDStatusLine();
    if (kind == "chat") {
        TDChat();
    } else if (kind == "prompt") {
        char path[] = "/tmp/door_bench_XXXXXX";
        int tmp = mkstemp(path);
        if (tmp < 0)
            return 1;
        std::string text;
        for (int i = 1; i <= 30; i++)
            text += "Line " + std::to_string(i) + " of a text longer than a page\r\n";
        if (write(tmp, text.data(), text.size()) != ssize_t(text.size()))
            return 1;
        close(tmp);
        TDDisplayFile(path);
        unlink(path);
    } else if (kind == "gets") {
        char line[40];
        TDGets(line, sizeof line);
    } else {
        TDGetch();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    std::string option = argc > 4 ? argv[4] : argc > 3 ? argv[3] : "";
    if (mode == "screen" && argc > 4)
        return writeScreen(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4],
                           argc > 5 && std::string(argv[5]) == "intro");
    if ((mode == "display" || mode == "write" || mode == "putc") && argc > 2)
        return display(argv[2], mode == "display", option == "telnet", mode == "putc");
    if (mode == "wait" && argc > 3)
        return wait(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: door_bench screen FILE BYTES KIND [intro] | display FILE [telnet] | write FILE | "
                 "putc FILE | wait KIND FD\n");
    return 2;
}
