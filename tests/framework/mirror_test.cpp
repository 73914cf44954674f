// The caller and the sysop see the same screen: what TDPutch sends over a
// real loopback line, rendered by a real terminal emulator, equals rows
// 1-23 of the local video memory cell by cell.
#include <gtest/gtest.h>

#include <functional>

#include "tests/framework/fixture.h"

using namespace fwtest;

namespace
{

class Mirror : public FrameworkTest
{
};

// Sends what is buffered and waits until the caller has it all.
void settle(testsupport::Caller& caller, const char* marker)
{
    pc::flushAll();
    ASSERT_TRUE(caller.waitFor(marker)) << caller.received();
}

TEST_F(Mirror, RowsOneToTwentyThreeMatchTheCallersScreen)
{
    testsupport::Caller caller(startRemote(machineConfig(dir.path())));
    textcpy(TDUserName, "Jane Doe");

    TDClrScr();
    TDSetColor(14, 1);
    TDPrintf("Welcome to %s, %s!\n", "Quarv!", TDUserName);
    TDSetColor(7, 0);
    TDPrintf("Plain text on the next row\n\n");
    TDGotoXY(10, 5);
    TDPuts("column 10, row 5");
    TDSetColor(12, 0);
    TDPuts("\tTab\tstops");
    TDGotoXY(1, 7);
    TDSetColor(15, 4);
    TDPuts("White on red");
    TDSetColor(10, 10); // blinking light green on green
    TDPuts(" blink ");
    TDSetColor(7, 0);
    TDGotoXY(3, 9);
    TDPutch(0xC9);
    for (int i = 0; i < 20; i++)
        TDPutch(0xCD);
    TDPutch(0xBB);
    TDPuts("\xFE \xB0\xB1\xB2 \x9B\xE1");
    TDGotoXY(1, 11);
    TDPuts("abc\b\bX and 12345\rAB");
    TDGotoXY(71, 12);
    TDSetColor(11, 3);
    TDPuts("0123456789"); // up to column 80, then an explicit move
    TDGotoXY(40, 13);
    TDPuts("\x1b[2A\x1b[3Cup two, right three\x1b[B\x1b[4D!");
    TDGotoXY(1, 15);
    TDSetColor(13, 0);
    TDPuts("a line that will be cut here: the rest goes");
    TDGotoXY(31, 15);
    TDSetColor(7, 0);
    TDPuts("\x1b[K");
    TDGotoXY(1, 20);
    TDSetColor(9, 0);
    TDPrintf("%-10s|%5d|%c", "left", 42, 'z');
    TDGotoXY(1, 23);
    TDSetColor(6, 7);
    TDPuts("bottom row, short of the edge");
    TDSetColor(7, 0);
    TDGotoXY(60, 21);
    TDPuts("END-1");
    settle(caller, "END-1");

    // What can be seen: the character, its background and blink, and the
    // foreground where there is a character to show it (a tab writes blanks
    // locally, a terminal only moves; the stream tabs on black).
    auto compare = [&](const char* stage) {
        SCOPED_TRACE(stage);
        caller.withScreen([](testsupport::VtScreen& vt) {
            for (int r = 1; r <= 23; r++) {
                EXPECT_EQ(screenRow(r), vt.row(r)) << "row " << r;
                for (int c = 1; c <= 80; c++) {
                    int local = cellAttr(r, c), remote = vt.attr(r, c);
                    if (cellChar(r, c) == ' ') {
                        local &= 0xF0;
                        remote &= 0xF0;
                    }
                    EXPECT_EQ(local, remote) << "row " << r << " column " << c;
                }
            }
            EXPECT_EQ(UICursorRow(), vt.cursorRow());
            EXPECT_EQ(UICursorColumn(), vt.cursorCol());
        });
    };
    compare("first screen");

    // A second screen after a clear, and a form feed for a caller without ANSI.
    TDClrScr();
    TDSetColor(2, 0);
    TDPuts("after the clear\n");
    TDSetColor(7, 0);
    TDAnsiColor = 0;
    TDClrScr();
    TDGotoXY(30, 10); // nothing happens without ANSI
    TDSetColor(12, 0);
    TDPuts("plain\tafter a form feed\nEND-2");
    settle(caller, "END-2");
    compare("after a form feed");
}

TEST_F(Mirror, WhatGoesDownTheLine)
{
    const struct {
        const char* what;
        int16_t ansi;
        std::function<void()> send;
        std::string bytes;
    } cases[] = {
        {"a line feed is LF CR", 1, [] { TDPutch(10); }, "\n\r"},
        {"TDGotoXY takes the column first", 1, [] { TDGotoXY(10, 5); }, "\x1b[5;10H"},
        {"TDSetColor sends the full sequence", 1, [] { TDSetColor(12, 1); }, "\x1b[0;1;31;44m"},
        {"TDClrScr with ANSI clears and homes", 1, [] { TDClrScr(); }, "\x1b[2J\x1b[H"},
        {"TDClrScr without ANSI is a form feed", 0, [] { TDClrScr(); }, "\f"},
        {"no ANSI: TDGotoXY and TDSetColor send nothing", 0,
         [] {
             TDGotoXY(10, 5);
             TDSetColor(12, 1);
         },
         ""},
        {"code page 437 bytes as they are", 1, [] { TDPuts("\xC9\xCD\xBB\xFE"); }, "\xC9\xCD\xBB\xFE"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        testsupport::Caller caller(startRemote(machineConfig(dir.path())));
        TDAnsiColor = t.ansi;
        int fore = UIFore, back = UIBack;
        t.send();
        if (t.ansi == 0) {
            EXPECT_EQ(UIFore, fore); // nothing changed locally either
            EXPECT_EQ(UIBack, back);
        }
        TDPuts("#END#");
        settle(caller, "#END#");
        EXPECT_EQ(caller.received(), t.bytes + "#END#");
    }
}

TEST_F(Mirror, ALongFormattedTextIsSentWhole)
{
    testsupport::Caller caller(startRemote(machineConfig(dir.path())));
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += char('a' + i % 26);
    for (size_t n : {size_t(1023), size_t(1024), size_t(3000)}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(TDPrintf("%s|", text.substr(0, n).c_str()), int(n) + 1);
    }
    TDPuts("#END#");
    settle(caller, "#END#");
    EXPECT_EQ(caller.received(),
              text.substr(0, 1023) + "|" + text.substr(0, 1024) + "|" + text.substr(0, 3000) + "|#END#");
}

} // namespace
