/*
 * Turns the bytes of a CP437 ANSI program into UTF-8, lets libvterm render them and reads the
 * result back in PC terms. Input passes through feed, which translates it, and then write, which
 * hands it to the emulator. The cell readers ask libvterm for its current state each time, so they
 * show everything fed so far. Answers from the emulator arrive through a callback and gather until
 * taken.
 */
#include "tests/support/vtscreen.h"

#include <vterm.h>

#include "platform/machine/cp437.h"

namespace testsupport
{

namespace
{
// ANSI and PC numbering swap the red and blue bits: ANSI 1 (red) is PC 4, and ANSI 3 (yellow) is
// PC 6.
const int ansiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}

VtScreen::VtScreen(int rows, int cols) : rows_(rows), cols_(cols)
{
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &VtScreen::output, this);
}

VtScreen::~VtScreen()
{
    vterm_free(vt_);
}

void VtScreen::output(const char* s, size_t len, void* user)
{
    static_cast<VtScreen*>(user)->replies_.append(s, len);
}

std::string VtScreen::takeReplies()
{
    // The swap leaves replies_ empty, so each answer is handed out once.
    std::string r;
    r.swap(replies_);
    return r;
}

void VtScreen::write(const std::string& utf8)
{
    if (!utf8.empty())
        vterm_input_write(vt_, utf8.data(), utf8.size());
}

void VtScreen::feed(const std::string& bytes)
{
    std::string out;
    for (unsigned char b : bytes) {
        // escState_ is 0 in plain text, 1 just after ESC and 2 inside ESC [. It lives in the
        // object, so a sequence split between two calls is still followed.
        if (escState_ == 0) {
            if (b == 0x1B) {
                escState_ = 1;
                out += char(b);
            } else if (b == 0x0C) {
                out += "\x1b[2J\x1b[H";
            } else if (b >= 0x80) {
                char u[4];
                out.append(u, size_t(pc::utf8Encode(pc::cp437ToUnicode[b], u)));
            } else {
                out += char(b);
            }
        } else if (escState_ == 1) {
            out += char(b);
            escState_ = b == '[' ? 2 : 0;
            csi_.clear();
        } else {
            out += char(b);
            if ((b >= '0' && b <= '9') || b == ';') {
                csi_ += char(b);
            } else {
                // Only a parameter of exactly 2 homes the cursor; ESC [K or a bare ESC [J passes
                // unchanged.
                if (b == 'J' && csi_ == "2")
                    out += "\x1b[H"; // ANSI.SYS homes the cursor on a clear
                escState_ = 0;
            }
        }
    }
    write(out);
}

uint8_t VtScreen::ch(int row, int col) const
{
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    uint32_t c = cell.chars[0];
    if (c == 0)
        return ' ';
    // A glyph with no CP437 byte shows as '?'.
    int b = pc::unicodeToCp437(c);
    return b < 0 ? '?' : uint8_t(b);
}

int VtScreen::fg(int row, int col) const
{
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    int idx = 7;
    if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.fg))
        idx = cell.fg.indexed.idx;
    // Brightness comes from a colour index of 8 to 15 or from bold: index 9, or index 1 with bold,
    // gives 4 | 8 = 12.
    int pc = ansiToPc[idx & 7];
    if (idx >= 8 && idx < 16)
        pc |= 8;
    if (cell.attrs.bold)
        pc |= 8;
    return pc;
}

int VtScreen::bg(int row, int col) const
{
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    int idx = 0;
    if (!VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && VTERM_COLOR_IS_INDEXED(&cell.bg))
        idx = cell.bg.indexed.idx;
    return ansiToPc[idx & 7];
}

bool VtScreen::blink(int row, int col) const
{
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell.attrs.blink;
}

std::string VtScreen::row(int r) const
{
    std::string s;
    for (int c = 1; c <= cols_; c++)
        s += char(ch(r, c));
    return s;
}

std::string VtScreen::text() const
{
    std::string all;
    for (int r = 1; r <= rows_; r++) {
        std::string s = row(r);
        // On a blank row the search gives npos, and adding 1 wraps it to 0, so the whole row is
        // erased.
        s.erase(s.find_last_not_of(' ') + 1);
        all += s;
        if (r < rows_)
            all += '\n';
    }
    return all;
}

int VtScreen::cursorRow() const
{
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    // libvterm counts from 0, the callers from 1.
    return p.row + 1;
}

int VtScreen::cursorCol() const
{
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.col + 1;
}

} // namespace testsupport
