// mkman: writes the man page quarv(1) from the door's manual (build step).
#include <cstdio>
#include <string>

#include "door/manual.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: mkman FILE\n", stderr);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    std::string page = manPage();
    if (!f || std::fputs(page.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
