// The libFuzzer entry of one target; QUARV_FUZZ_NAME names it.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/support.h"

namespace
{
const fuzz::Target* g_target = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Before libFuzzer closes standard error (-close_fd_mask).
    fuzz::keepReportChannel();
    g_target = fuzz::findTarget(QUARV_FUZZ_NAME);
    if (!g_target) {
        std::fprintf(stderr, "no fuzz target named %s\n", QUARV_FUZZ_NAME);
        std::abort();
    }
    g_target->setup();
    // The timer signals are libFuzzer's (its time-out watchdog), and it sets
    // its handler after this only where none is set. A machine started in
    // setup caught them as it catches every signal that would end a door;
    // handed back here, and left to libFuzzer by every later start.
    for (int sig : {SIGALRM, SIGVTALRM, SIGPROF})
        std::signal(sig, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_target->run(data, size);
    return 0;
}
