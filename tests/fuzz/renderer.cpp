// The local renderer (TDLocalPutch) over any bytes. Input: one byte for the
// row the cursor starts on (1 to 25: output may find it on the status
// rows), one for its column, then the bytes. After every byte the cursor is
// in the caller's window (rows 1 to 23, columns 1 to 80) and rows 24 and 25
// hold the status line as it was drawn; the escape state stays inside its
// buffer. The same bytes through TDLocalPuts (split at NULs) leave the same
// screen, cursor, colour and state.
#include <cstring>
#include <string>

#include "framework/framework.h"
#include "platform/machine/text.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "tests/fuzz/support.h"

namespace
{

constexpr size_t SCREEN_BYTES = 4000, STATUS_OFFSET = 23 * 160;

uint8_t* video()
{
    return MK_FP(0xB800, 0);
}

struct State {
    uint8_t screen[SCREEN_BYTES];
    int row, col, fore, back, esc;
    bool operator==(const State& o) const
    {
        return std::memcmp(screen, o.screen, SCREEN_BYTES) == 0 && row == o.row && col == o.col &&
               fore == o.fore && back == o.back && esc == o.esc;
    }
};

State current()
{
    State s;
    std::memcpy(s.screen, video(), SCREEN_BYTES);
    s.row = UICursorRow();
    s.col = UICursorColumn();
    s.fore = UIFore;
    s.back = UIBack;
    s.esc = esccount;
    return s;
}

// The screen as the door leaves it after start-up, the cursor placed.
void start(int row, int col)
{
    fuzz::resetLayers();
    UIInitialize();
    UIFill(1, 1, 25, 80, ' ', 7);
    textcpy(TDUserName, "Fuzz Caller");
    textcpy(TDDoorName, "Quarv!");
    UICursorMove(1, 1);
    TDStatusLine();
    UICursorMove(row, col);
}

void setup()
{
    fuzz::startMachine();
}

void run(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    int row = data[0] % 25 + 1, col = data[1] % 80 + 1;
    const uint8_t* bytes = data + 2;
    size_t n = size - 2;

    start(row, col);
    uint8_t status[2 * 160];
    std::memcpy(status, video() + STATUS_OFFSET, sizeof status);
    for (size_t i = 0; i < n; i++) {
        TDLocalPutch(bytes[i]);
        int r = UICursorRow(), c = UICursorColumn();
        FUZZ_CHECK(r >= 1 && r <= 23 && c >= 1 && c <= 80,
                   "after byte %zu (0x%02X) the cursor is at row %d, column %d", i, bytes[i], r, c);
        FUZZ_CHECK(std::memcmp(status, video() + STATUS_OFFSET, sizeof status) == 0,
                   "byte %zu (0x%02X) changed rows 24 and 25", i, bytes[i]);
        FUZZ_CHECK(esccount >= 0 && esccount < int(sizeof buffer), "the escape state is %d", esccount);
        FUZZ_CHECK(UIFore >= 0 && UIFore <= 15 && UIBack >= 0 && UIBack <= 15, "the colour is %d on %d",
                   UIFore, UIBack);
    }
    State one = current();

    start(row, col);
    size_t at = 0;
    while (at < n) {
        size_t len = strnlen(reinterpret_cast<const char*>(bytes) + at, n - at);
        std::string piece(reinterpret_cast<const char*>(bytes) + at, len);
        TDLocalPuts(piece.c_str());
        at += len;
        if (at < n) {
            TDLocalPutch(0);
            at++;
        }
    }
    FUZZ_CHECK(current() == one, "TDLocalPuts draws the bytes otherwise than TDLocalPutch");
}

const fuzz::Register reg("renderer", setup, run);

} // namespace
