// The BIOS tick counter as the driver's transmit wait sees it on the real
// clock: the line's peer never reads, so the wait reads LSR and the tick
// word for as long as it is watched; the changes it sees a second of
// machine time should be the timer's 18.2 at any speed of the clock, and
// at the real speed it should cost the idle wait's little.
//   tick_bench SECONDS [SCALE]   prints "name value unit" lines for run.sh;
//                                SCALE runs the clock that much faster
//                                (PC_CLOCK_SCALE), 1 by default
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/loopback.h"
#include "platform/pc.h"
#include "serial/comm.h"
#include "serial/doorline.h"

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    double scale = argc > 2 ? std::atof(argv[2]) : 1;
    int fds[2];
    tcpPair(fds);
    int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.clockScale = scale;
    c.com[0] = "fd:" + std::to_string(fds[0]);
    pc::pcInit(c);
    TDCommResetGlobals();
    TDBaudRate = 38400;
    TDCommOpen(1);
    TDCommSetPort(38400, 8, 0, 1);
    // Fill the line until the transmitter stays busy.
    auto now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    double full = now() + 10;
    for (int quiet = 0; quiet < 2000 && now() < full;) {
        if (inp(base + 5) & 0x20) {
            outp(base, 'x');
            quiet = 0;
        } else {
            quiet++;
        }
    }
    rusage r0, r1;
    getrusage(RUSAGE_SELF, &r0);
    double t0 = now(), end = t0 + seconds;
    int64_t machine0 = pc::nowMicros();
    uint16_t last = peek(0x40, 0x6C);
    long changes = 0;
    while (now() < end) {
        if (inp(base + 5) & 0x20)
            outp(base, 'x'); // a byte the peer's buffer still took
        uint16_t t = peek(0x40, 0x6C);
        changes += t != last;
        last = t;
    }
    double wall = now() - t0, machine = double(pc::nowMicros() - machine0) / 1e6;
    getrusage(RUSAGE_SELF, &r1);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    double cpu = sec(r1.ru_utime) - sec(r0.ru_utime) + sec(r1.ru_stime) - sec(r0.ru_stime);
    std::printf("transmit_ticks %.2f /s\n", double(changes) / machine);
    std::printf("transmit_seen %.1f %%\n", 100 * double(changes) / machine / pc::TICKS_PER_SECOND);
    std::printf("transmit_core %.3f %%\n", cpu / wall * 100);
    std::printf("transmit_wakes %.1f /s\n", double(r1.ru_nvcsw - r0.ru_nvcsw) / wall);
    TDCommClose();
    pc::pcShutdown();
    close(fds[1]);
    return 0;
}
