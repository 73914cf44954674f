// Runs the emulated PC with the sysop's console for the console tests.
//
//   console_probe draw OUTFILE COUNT
//     draws a known screen, then reads COUNT keystrokes with int 16h and
//     appends each code to OUTFILE (COUNT 0: forever). The key z hands the
//     terminal to a shell (stty -g > OUTFILE.stty; read a line) and takes it
//     back. Writes its pid to OUTFILE.pid. Ends with a line on DOS stdout.
//   console_probe state OUTFILE
//     starts only the console and writes whether it is drawn and its tty.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/pc.h"

namespace
{

void cell(int row, int col, uint8_t ch, uint8_t attr)
{
    // B800, or B000 on a monochrome adapter
    pokeb(pc::videoSegment(), uint16_t((row * 80 + col) * 2), ch);
    pokeb(pc::videoSegment(), uint16_t((row * 80 + col) * 2 + 1), attr);
}

void put(int row, int col, const char* text, uint8_t attr)
{
    for (int i = 0; text[i]; i++)
        cell(row, col + i, uint8_t(text[i]), attr);
}

void append(const std::string& path, const char* text)
{
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f)
        return;
    std::fputs(text, f);
    std::fclose(f);
}

void drawScreen()
{
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++)
            cell(r, c, ' ', 0x07);
    for (int r = 0; r < 23; r++) {
        char mark[8];
        std::snprintf(mark, sizeof mark, "ROW%02d", r + 1);
        put(r, 70, mark, 0x07);
    }
    // Row 3: the glyphs and colours the tests look for.
    cell(2, 0, 0xB2, 0x07); // dark shade
    cell(2, 1, 0xC4, 0x07); // horizontal line
    cell(2, 2, 'R', 0x14);  // red on blue
    cell(2, 3, 'Y', 0x0E);  // yellow (bright brown)
    cell(2, 4, 'W', 0x0F);  // bright white
    cell(2, 5, 'K', 0x8A);  // blinking light green
    cell(2, 6, 0x01, 0x07); // smiley of a control code
    cell(2, 7, 0x00, 0x07); // NUL shows blank
    put(2, 8, "GLYPHS", 0x07);
    // Row 5: what a monochrome adapter shows differently.
    cell(4, 0, 'U', 0x01); // underline there, blue here
    cell(4, 1, 'H', 0x00); // hidden there
    cell(4, 2, 'I', 0x09); // intense underline there
    put(4, 3, "MONO", 0x07);
    put(23, 0, "STATUS24", 0x70);
    put(24, 0, "STATUS25", 0x1F);
    put(10, 0, "READY", 0x07);
}

void moveCursor(int row, int col)
{
    REGS r{};
    r.h.ah = 0x02;
    r.h.bh = 0;
    r.h.dh = uint8_t(row);
    r.h.dl = uint8_t(col);
    int86(0x10, &r, &r);
}

int draw(const std::string& out, int count)
{
    pc::pcInit();
    append(out + ".pid", (std::to_string(getpid()) + "\n").c_str());
    dos_puts("\xFE probe started\a\n");
    drawScreen();
    moveCursor(5, 10);
    for (int n = 0; count == 0 || n < count; n++) {
        REGS r{};
        r.h.ah = 0x00;
        int86(0x16, &r, &r);
        char code[8], line[16];
        std::snprintf(code, sizeof code, "%04X", r.x.ax);
        std::snprintf(line, sizeof line, "%s\n", code);
        append(out, line);
        put(12, 0, code, 0x07);
        if (r.h.al == 'z') {
            pc::console::suspend();
            std::string cmd = "echo SHELL-HAS-TERMINAL; stty -g > '" + out + ".stty'; read line";
            int rc = std::system(cmd.c_str());
            (void)rc;
            pc::console::resume();
        }
    }
    dos_puts("\xFE probe finished \xB2\n");
    return 0;
}

int state(const std::string& out)
{
    pc::console::start(pc::configFromEnv());
    std::string line = "active=" + std::to_string(pc::console::active() ? 1 : 0) +
                       " fd=" + std::to_string(pc::console::fd() >= 0 ? 1 : 0) +
                       " tty=" + pc::console::ttyPath() + "\n";
    pc::console::stop();
    append(out, line.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "draw") == 0)
        return draw(argv[2], std::atoi(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "state") == 0)
        return state(argv[2]);
    std::fprintf(stderr, "usage: console_probe draw OUTFILE COUNT | state OUTFILE\n");
    return 2;
}
