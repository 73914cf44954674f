// The caller's screen as a real terminal emulator (libvterm) renders what the
// door sent: code page 437 bytes become their Unicode glyphs first, as a BBS
// terminal would show them, and form feed and ESC [2J clear and home as ANSI
// BBS terminals do.
#pragma once

#include <cstdint>
#include <string>

struct VTerm;
struct VTermScreen;

namespace testsupport
{

class VtScreen
{
  public:
    explicit VtScreen(int rows = 25, int cols = 80);
    ~VtScreen();
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    // Bytes as the door sent them (code page 437, ANSI sequences).
    void feed(const std::string& bytes);
    // Rows and columns are 1-based.
    uint8_t ch(int row, int col) const; // the CP437 byte shown; blank for an empty cell
    int fg(int row, int col) const;     // PC colour number 0-15
    int bg(int row, int col) const;     // PC colour number 0-7
    bool blink(int row, int col) const;
    int attr(int row, int col) const
    {
        return (blink(row, col) ? 0x80 : 0) | bg(row, col) << 4 | fg(row, col);
    }
    std::string row(int row) const; // the row's CP437 text, trailing blanks kept
    std::string text() const;       // all rows joined with '\n', trailing blanks cut
    int cursorRow() const;
    int cursorCol() const;
    // What the terminal answered (for example the cursor position report to ESC [6n).
    std::string takeReplies();

  private:
    VTerm* vt_;
    VTermScreen* screen_;
    int rows_, cols_;
    std::string replies_;
    int escState_ = 0; // translation of form feed and ESC [2J
    std::string csi_;
    static void output(const char* s, size_t len, void* user);
    void write(const std::string& utf8);
};

} // namespace testsupport
