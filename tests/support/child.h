// Runs a piece of a test in a forked child process, for code that ends the
// program: the child gets the given standard input, its standard error is
// collected, and the parent learns how it ended.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace testsupport
{

struct ChildResult {
    bool exited = false; // ended through exit (not a signal or the time limit)
    int code = -1;       // its exit status
    std::string err;     // everything it wrote to standard error
};

// The body runs in the child; returning from it is exit(0). The child is
// killed after timeoutMs of real time.
// Waits for a child process: its exit status, 128 + the signal that ended
// it, or -1 when it is still running after ms (it is then killed).
int reapChild(pid_t pid, int ms = 30000);

ChildResult runChild(const std::function<void()>& body, const std::string& input = "", int timeoutMs = 60000);

// A set-up message as a host's log gets it (standard error that is no
// terminal): the door's form `doorForm` without its 0xFE mark and bells, in
// one line of plain text that may go on with the fix after what it says.
// What came before the message (`before`) stays as it was written.
bool plainMessage(const std::string& err, const std::string& doorForm, const std::string& before = "");

} // namespace testsupport
