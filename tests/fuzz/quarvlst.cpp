// QUARV.LST over any bytes: one pass of the menu (menupass) reads the list,
// shows it and takes an empty selection. Input: one byte whose bit 0 is the
// caller's ANSI, then the list. At most 26 entries are taken; each magic name
// and path is a whole word of the list (never a cut one), a description
// holds no line break and at most 59 characters; an ANSI caller sees every
// entry's letter and name at its place.
#include <cstdio>
#include <cstring>
#include <string>

#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dosfile.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "tests/fuzz/support.h"

namespace
{

using fuzz::quoted;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A word stands whole in the list: blanks (or the ends) on both sides.
bool wholeWord(const std::string& list, const std::string& w)
{
    if (w.empty())
        return false;
    for (size_t p = list.find(w); p != std::string::npos; p = list.find(w, p + 1)) {
        size_t end = p + w.size();
        if ((p == 0 || blank(list[p - 1])) && (end == list.size() || blank(list[end])))
            return true;
    }
    return false;
}

bool shownPlainly(const std::string& s)
{
    for (char c : s)
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F)
            return false;
    return true;
}

int g_waits = 0; // idle waits in this pass

uint8_t cell(int row, int col)
{
    return *MK_FP(0xB800, uint16_t((row - 1) * 160 + (col - 1) * 2));
}

void setup()
{
    fuzz::startMachine();
    UIInitialize();
    dos_chdir("C:\\");
    // A pass may wait now and then while it polls; one that keeps waiting
    // waits for a key that never comes.
    pc::setIdleHook([] { FUZZ_CHECK(++g_waits < 1000, "the menu waits for a key that never comes"); });
}

void run(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    fuzz::resetLayers();
    TDAnsiColor = data[0] & 1;
    fuzz::writeFile("quarv.lst", data + 1, size - 1);
    while (UIKeyPressed())
        UIGetKey();
    pc::keyPush(13);
    g_waits = 0;
    int status = fuzz::runEndable(menupass);
    if (dllist)
        std::fclose(dllist);
    dllist = nullptr;
    FUZZ_CHECK(status == -1, "the menu pass ended the program with status %d", status);
    FUZZ_CHECK(filelist == nullptr, "the list was left open");
    FUZZ_CHECK(loop == 1, "an empty selection did not end the menu");
    FUZZ_CHECK(count >= 0 && count <= 26, "%d entries taken", count);
    FUZZ_CHECK(maxletter == 'A' + count, "maxletter is 0x%02X for %d entries", uint8_t(maxletter), count);

    std::string list = fuzz::dosText(data + 1, size - 1);
    bool plain = true;
    for (int i = 0; i < count; i++) {
        std::string m = fuzz::text(magic[i], "a magic name"), f = fuzz::text(filename[i], "a path");
        std::string d = fuzz::text(desc[i], "a description");
        FUZZ_CHECK(wholeWord(list, m), "entry %c: the magic name %s is not a word of the list", 'A' + i,
                   quoted(m).c_str());
        FUZZ_CHECK(wholeWord(list, f), "entry %c: the path %s is not a word of the list", 'A' + i,
                   quoted(f).c_str());
        FUZZ_CHECK(d.size() <= 59 && d.find('\n') == std::string::npos, "entry %c: the description %s",
                   'A' + i, quoted(d).c_str());
        plain = plain && shownPlainly(m);
    }
    if (!TDAnsiColor || !plain)
        return;
    // The Enter that ends the selection is echoed on row 23 and scrolls the
    // window by a row.
    for (int i = 0; i < count; i++) {
        int row = (i < 13 ? 5 + i : i - 8) - 1, col = i < 13 ? 15 : 45;
        std::string shown;
        for (size_t k = 0; k < std::strlen(magic[i]); k++)
            shown += char(cell(row, col + 4 + int(k)));
        FUZZ_CHECK(cell(row, col) == 'A' + i && cell(row, col + 1) == ')' && shown == magic[i],
                   "entry %c is not shown at row %d, column %d (%s)", 'A' + i, row + 1, col,
                   quoted(shown).c_str());
    }
}

const fuzz::Register reg("quarvlst", setup, run);

} // namespace
