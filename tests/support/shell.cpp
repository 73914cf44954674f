/*
 * Runs shell commands, quotes words for them and polls conditions, so tests can drive other
 * programs and wait for their effects.
 */
#include "tests/support/shell.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace testsupport
{

std::string runCommand(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    // Each inner quote closes the string, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last check catches a condition met during the final sleep.
    return done();
}

} // namespace testsupport
