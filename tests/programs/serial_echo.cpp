// A door-like program for the line tests: opens COM1 from the PC_* settings,
// echoes every byte it receives (0x1D drops DTR instead) and, when the
// carrier goes, says so on standard error and exits with status 3.
#include <cstdio>

#include "platform/pc.h"
#include "serial/comm.h"
#include "serial/doorline.h"

int main()
{
    pc::pcInit();
    TDBaudRate = 38400;
    TDCommOpen(1);
    TDCommSetPort(38400, 8, 0, 1);
    tx_xon = 0;
    for (;;) {
        if (!TDCommIsCarrier()) {
            std::fprintf(stderr, "carrier lost\n");
            TDCommClose();
            return 3;
        }
        int c = TDCommGetch();
        if (c == 0x1D)
            TDCommSetDTR(0);
        else if (c >= 0)
            TDCommPutch(c);
    }
}
