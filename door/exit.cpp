// The door's exit handler: the caller handed back to the host through
// DOORS.TMP, the closing banner, and the download list removed.
#include <cstdio>
#include <cstring>

#include "bbsdata/bbsdata.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"
#include "platform/pc.h"

void exit_fnct2()
{
    // The list holds the last caller's selection: it goes at every end, not
    // only at a normal log-off (and only while its name is still the list).
    if (dllist)
        std::fclose(dllist);
    dllist = nullptr;
    nodeend(); // before the list: while its lock holds, the state is a live door's
    listremove();

    // A failure here ends the program at once (hostfailure), with its line
    // in the caller log.
    textcat(homedir, "nwork");
    TBReadDOORSTMP(homedir);
    if (keeptime == 'Y' || keeptime == 'y')
        DoorsTmpData.TimeInDOORSYS = int16_t(DoorsTmpData.TimeInDOORSYS - TDTimeOn());
    if (logoff == 'Y' || logoff == 'y')
        DoorsTmpData.GoodbyeFromDoorFlag = 1;
    TBWriteDOORSTMP(homedir);

    TDClrScr();
    TDSetColor(7, 1);
    // The door's name centred on one row, the notice centred on the next in
    // the 54 columns its blocks leave.
    int width = 54, len = int(std::strlen(QUARV_NOTICE));
    int left = (width - len) / 2, right = width - len - left;
    TDPrintf("%31s\xB2\xB2 %s \xB2\xB2%40s\xB2\xB2 %*s%s%*s \xB2\xB2%11s", "", TDDoorName, "", left, "",
             QUARV_NOTICE, right, "", "");
    TDPause(2000);
    TDSetColor(15, 0);
    TDClrScr();
}
