// A small door for the sysop's hot keys, run by the chat tests under tmux:
//
//   chat_door DOOR.CFG OUTFILE
//     starts the framework from the door configuration and its drop file,
//     draws a screen in colour and asks for a line. Whatever the sysop does
//     meanwhile (ALT+D, F10) happens inside TDGets. Then it writes
//     "line=[...] cwd=... drive=N before=..." to OUTFILE, shows "Got it."
//     and waits for one more key, so the test can look at both screens.
#include <cstdio>

#include "framework/framework.h"
#include "platform/dos/dosfile.h"
#include "platform/machine/text.h"
#include "platform/pc.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: chat_door DOOR.CFG OUTFILE\n");
        return 2;
    }
    pc::pcInit();
    char* doorArgs[] = {argv[0], argv[1], nullptr};
    TDInitialize(2, doorArgs);
    textcpy(TDDoorName, "Chat Door 1.0");

    char before[256] = "";
    dos_getcwd(before, sizeof before);
    TDClrScr();
    TDSetColor(14, 1);
    TDPuts("Hot key door");
    TDSetColor(7, 0);
    TDPuts("\n\n");
    TDSetColor(10, 0);
    TDPuts("Green line\n");
    TDSetColor(12, 0);
    TDPuts("Red line\n\n");
    TDSetColor(15, 0);
    TDPuts("Command: ");
    char line[40];
    TDGets(line, sizeof line);

    char cwd[256] = "";
    dos_getcwd(cwd, sizeof cwd);
    if (FILE* f = std::fopen(argv[2], "w")) {
        std::fprintf(f, "line=[%s] cwd=%s drive=%d before=%s\n", line, cwd, dos_getdisk(), before);
        std::fclose(f);
    }
    TDPuts("Got it.");
    TDGetch();
    return 0;
}
