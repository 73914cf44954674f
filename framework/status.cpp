#include "framework/status.h"

#include <cstdio>
#include <cstring>

#include "framework/globals.h"
#include "screen/screen.h"

namespace
{

// Centred on a column, but never to the left of column 1: the cells before
// row 24 belong to the caller's window.
void centred(int row, int col, const char* s)
{
    int start = col - int(std::strlen(s) / 2);
    UIOutStr(row, start < 1 ? 1 : start, s);
}

} // namespace

void TDStatusLine()
{
    if (!statusline)
        return;
    UICursorOff();
    int row = UICursorRow(), col = UICursorColumn();
    UIFill(24, 1, 25, 80, ' ', 0x70);
    if (!help) {
        int on = TDTimeOn();
        UIOutStr(24, 2, TDUserName);
        centred(24, 40, TDDoorName);
        std::snprintf(gline, sizeof gline, "Time On  : %3d", on);
        UIOutStr(24, 66, gline);
        std::snprintf(gline, sizeof gline, "Security Level: %d", TDSecurityLevel);
        UIOutStr(25, 2, gline);
        UIOutStr(25, 33, "[HOME] For Help");
        if (TDBaudRate)
            std::snprintf(gline, sizeof gline, "(%ld)", long(TDBaudRate));
        else
            std::snprintf(gline, sizeof gline, "(LOCAL)");
        centred(25, 55, gline);
        std::snprintf(gline, sizeof gline, "Time Left: %3d", TDMinutesLeft - on);
        UIOutStr(25, 66, gline);
    } else {
        UIOutStr(24, 2, "[F6] Take 5 Minutes");
        UIOutStr(24, 30, "[ALT]+[D] Drop To DOS");
        UIOutStr(24, 65, "[F9] Quit Door");
        UIOutStr(25, 2, "[F7] Give 5 Minutes");
        UIOutStr(25, 30, "[F10] Chat Mode");
    }
    UICursorMove(row, col);
    UICursorOn();
}
