// A small door on the framework, end to end: start-up from the command line
// and the drop file, a greeting in colour, a file shown, a line and a key
// read, and the exit handlers at the end.
#include "framework/framework.h"
#include "platform/machine/text.h"
#include "platform/pc.h"

int main(int argc, char** argv)
{
    pc::pcInit();
    TDInitialize(argc, argv);
    textcpy(TDDoorName, "Framework Demo 1.0");
    TDClrScr();
    TDSetColor(14, 1);
    TDPrintf("Hello, %s! You have %d minutes.\n", TDUserFirstName, TDTimeLeft());
    TDSetColor(7, 0);
    TDDisplayFile("C:\\BULLETIN.BBS");
    TDPuts("Your name, please: ");
    char line[40];
    TDGets(line, sizeof line);
    TDPrintf("You typed [%s]\n", line);
    TDPuts("Press any key: ");
    int k = TDGetch();
    TDPrintf("\nKey %d. Goodbye.\n", k);
    return 0;
}
