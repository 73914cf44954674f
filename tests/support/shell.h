// Small helpers for tests that drive real programs: a command's output, a
// word quoted for /bin/sh, and a bounded wait for a condition.
#pragma once

#include <functional>
#include <string>

namespace testsupport
{

// What the command (run by /bin/sh) writes to standard output.
std::string runCommand(const std::string& cmd);
// The text quoted for /bin/sh as one word.
std::string shellQuote(const std::string& s);
// Polls `done` every few milliseconds for up to `ms` of real time.
bool waitUntil(const std::function<bool()>& done, int ms = 10000);

} // namespace testsupport
