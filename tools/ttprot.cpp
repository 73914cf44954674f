// ttprot PORT RATE CTS PROTOCOL F: sends F to the caller on standard input
// and output. PROTOCOL is ZU (Zmodem), XU (Xmodem), 1U (Xmodem-1K), YU
// (Ymodem) or GU (Ymodem-G); the port, rate and CTS setting belong to the
// line the door hands over and are not needed here.
#include <cctype>

#include "tools/driver.h"

int main(int argc, char** argv)
{
    driver::g_name = "ttprot";
    const char* form = "PORT RATE CTS ZU|XU|1U|YU|GU FILE|@LIST";
    if (argc != 6 || std::strlen(argv[4]) != 2 || std::toupper((unsigned char)argv[4][1]) != 'U')
        return driver::usage(form);
    driver::Protocol p;
    switch (std::toupper((unsigned char)argv[4][0])) {
    case 'Z': p = driver::Protocol::Zmodem; break;
    case 'X': p = driver::Protocol::Xmodem; break;
    case '1': p = driver::Protocol::Xmodem1K; break;
    case 'Y': p = driver::Protocol::Ymodem; break;
    case 'G': p = driver::Protocol::YmodemG; break;
    default: return driver::usage(form);
    }
    return driver::send(p, argv[5]);
}
