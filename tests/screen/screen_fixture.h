// A clean headless machine with the screen layer initialised, and views of
// its video memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/pc.h"
#include "screen/screen.h"

namespace screentest
{

inline void startMachine(pc::Adapter adapter = pc::Adapter::VGA, int mode = 3)
{
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    c.adapter = adapter;
    c.videoMode = mode;
    pc::pcInit(c);
    UIResetGlobals();
}

inline uint8_t* cell(int row, int col)
{
    return MK_FP(UIDisplaySeg, uint16_t((row - 1) * 160 + (col - 1) * 2));
}
inline uint8_t ch(int row, int col)
{
    return cell(row, col)[0];
}
inline uint8_t attr(int row, int col)
{
    return cell(row, col)[1];
}

inline std::vector<uint8_t> snapshot()
{
    uint8_t* p = cell(1, 1);
    return std::vector<uint8_t>(p, p + 4000);
}

// Every cell different: character from the position, attribute from the row.
inline void fillPattern()
{
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++) {
            cell(r, c)[0] = uint8_t(0x20 + (r * 7 + c) % 0x5F);
            cell(r, c)[1] = uint8_t(r * 9 + c);
        }
}

// The BIOS cursor, 1-based (row, column).
inline std::pair<int, int> biosCursor()
{
    int r, c;
    pc::cursorPos(r, c);
    return {r + 1, c + 1};
}

struct Screen : ::testing::Test {
    void SetUp() override
    {
        startMachine();
        UIInitialize();
    }
};

} // namespace screentest
