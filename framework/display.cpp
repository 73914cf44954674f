#include "framework/display.h"

#include <cctype>
#include <cstdio>

#include "framework/input.h"
#include "framework/output.h"
#include "platform/dos/dosfile.h"

namespace
{

constexpr int PAGE_LINES = 22;

int upperKey(int c)
{
    return c >= 0 && c < 256 ? std::toupper(c) : c;
}

// The "more" prompt: true when the reader asked to stop (breakable form only).
bool morePrompt(bool breakable, bool& nonstop)
{
    TDPuts(breakable ? "<S>top, <N>onstop or <ENTER> for more? " : "<N>onstop or <ENTER> for more? ");
    for (;;) {
        int c = upperKey(TDGetch());
        if (c == 13)
            break;
        if (c == 'N') {
            nonstop = true;
            break;
        }
        if (breakable && c == 'S') {
            TDPuts("\r                                       \r");
            return true;
        }
    }
    TDPuts(breakable ? "\r                                       \r" : "\r                               \r");
    return false;
}

void display(const char* path, bool breakable)
{
    FILE* f = dos_fopen(path, "rt");
    if (!f)
        return;
    int lines = 0;
    bool nonstop = false;
    for (;;) {
        // One thread of control: no lock per character.
        int c = getc_unlocked(f);
        if (c == EOF)
            break; // the end, or a read error that ends it the same way
        TDPutch(c);
        if (breakable && TDKeyPressed() && TDGetch() == ' ') {
            TDPutch(10);
            TDSetColor(7, 0);
            break;
        }
        if (c == '\n' && !nonstop && ++lines == PAGE_LINES) {
            lines = 0;
            if (morePrompt(breakable, nonstop))
                break;
        }
    }
    std::fclose(f);
}

} // namespace

void TDDisplayFile(const char* path)
{
    display(path, false);
}

void TDDisplayBreakableFile(const char* path)
{
    display(path, true);
}
