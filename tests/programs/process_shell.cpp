// Drops to the sysop's shell as the door's ALT+D does, for the process tests.
//
//   process_shell OUTFILE
//     starts the emulated PC from the environment (the console on the
//     terminal it runs in) and draws a marker; runs a child that tests that
//     none of its streams is the terminal (standard error is the pipe to the
//     console's window), then COMMAND.COM, and appends
//     "child=C rc=N active=A" to OUTFILE (C the first child's status, A
//     whether the console is drawn again); then waits for a key and ends.
#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/dos/process.h"
#include "platform/pc.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: process_shell OUTFILE\n");
        return 2;
    }
    pc::pcInit();
    const char* mark = "DOOR-SCREEN";
    for (int i = 0; mark[i]; i++) {
        pokeb(pc::videoSegment(), uint16_t(i * 2), uint8_t(mark[i]));
        pokeb(pc::videoSegment(), uint16_t(i * 2 + 1), 0x07);
    }
    pc::flushAll();
    // No caller line: a transfer program writes nothing over the sysop's
    // screen; its standard error is a pipe to the console's window.
    int child = dos_system("[ /dev/stdin -ef /dev/null ] && [ /dev/stdout -ef /dev/null ] && "
                           "[ -p /dev/stderr ] && [ \"$PC_STDERR\" = console ]");
    int rc = dos_spawnlp("COMMAND.COM", "COMMAND.COM", nullptr);
    std::string line = "child=" + std::to_string(child) + " rc=" + std::to_string(rc) +
                       " active=" + std::to_string(pc::console::active() ? 1 : 0) + "\n";
    if (FILE* f = std::fopen(argv[1], "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
    REGS r{};
    r.h.ah = 0x00;
    int86(0x16, &r, &r); // a key, so the test sees the screen drawn again
    return 0;
}
