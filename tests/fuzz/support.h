// What the fuzz targets share: a registry of targets, a headless machine
// with drive C: in a temporary folder, a trap for code that ends the
// program, the check that stops a run on a broken property, and DOS text
// files split into lines as the readers see them.
//
// A target is built twice: with libFuzzer (fuzz_main.cpp, one program per
// target) and into fuzz_replay (replay_main.cpp), which runs the kept inputs
// through every target in the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzz
{

struct Target {
    const char* name;
    void (*setup)(); // once, before the first input
    void (*run)(const uint8_t* data, size_t size);
};

// Registers a target at start-up (one static object per target).
struct Register {
    Register(const char* name, void (*setup)(), void (*run)(const uint8_t*, size_t));
};
const Target* findTarget(const std::string& name);
std::vector<std::string> targetNames();

// Where property failures are reported (libFuzzer may close standard error).
void keepReportChannel();
// The input being replayed, named in failure reports.
void setCurrentInput(const std::string& name);

// The machine: headless, the stepped clock at a known time, C: a temporary
// folder that is removed at exit. Started afresh by each call.
void startMachine();
// Every layer's globals back to their start values.
void resetLayers();
// Writes a file at the root of C:.
void writeFile(const std::string& name, const uint8_t* data, size_t size);
void writeFile(const std::string& name, const std::string& content);
void removeFile(const std::string& name);

// Runs body; -1 when it returned, else the status it gave exit(). The code
// under test ends the program with std::exit on bad input; the program is
// linked with exit wrapped so that such an end comes back here instead.
int runEndable(const std::function<void()>& body);

// A broken property: says what and where, and aborts (libFuzzer keeps the
// input as a crash).
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define FUZZ_CHECK(cond, ...)                                                                                \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::fuzz::fail(__VA_ARGS__);                                                                       \
    } while (0)

// Bytes shown with C escapes, for reports.
std::string quoted(const std::string& s);
std::string quoted(const char* s, size_t size);
// The text of a fixed-size array, or a failure when it is not terminated.
std::string text(const char* s, size_t size, const char* what);
template <size_t N> std::string text(const char (&s)[N], const char* what)
{
    return text(s, N, what);
}

// A file's bytes as a DOS text stream reads them: up to a Ctrl-Z, CR LF as
// one LF.
std::string dosText(const uint8_t* data, size_t size);
// Text split at line feeds; a last line without one counts, nothing after
// the final line feed does.
std::vector<std::string> splitLines(const std::string& text);
// Numbers as atol reads them, and the low bits a narrower global keeps.
long number(const std::string& s);
int16_t low16(long v);
int32_t low32(long v);
std::string upper(std::string s); // ASCII letters only, as toupper in the C locale

} // namespace fuzz
