// One node raising DownloadsToday again and again, as the door does after
// downloads; run several at once on one host tree.
//   bbsdata_adddl MAINDIR TIMES     (the machine from the PC_* variables)
#include <cstdio>
#include <cstdlib>

#include "bbsdata/bbsdata.h"
#include "platform/machine/text.h"
#include "platform/pc.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bbsdata_adddl MAINDIR TIMES\n");
        return 2;
    }
    pc::pcInit();
    textcpy(Node1sMainDirectory, argv[1]);
    TBCheckForShareExe();
    int times = std::atoi(argv[2]);
    for (int i = 0; i < times; i++)
        TBAddDownloadsToday(1);
    return 0;
}
