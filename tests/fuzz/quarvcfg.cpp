// quarv.cfg over any bytes (readcfg). Settings are read by position: line 2
// whole as the home directory (a line too long for a path ends the program
// with status 1), line 6 as the ttprot argument, then the protocol letter,
// the selection limit as "%d" reads it, and the two Y/N letters, each after
// one skipped character. What the file does not reach keeps its default.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dosfile.h"
#include "platform/pc.h"
#include "screen/screen.h"
#include "tests/fuzz/support.h"

namespace
{

using fuzz::quoted;

// The settings a file gives, worked out from its text.
struct Settings {
    bool fails = false;
    std::string homedir, cts = "Y";
    char extprot = 'U', logoff = 'N', keeptime = 'N';
    int maxdl = 0;
    bool numberKnown = true; // false: the limit was written in a form not modelled here
};

Settings expected(const std::string& t)
{
    Settings s;
    size_t at = 0;
    for (int n = 1; n <= 6; n++) {
        if (at >= t.size())
            return s;
        size_t nl = t.find('\n', at);
        std::string line = t.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? t.size() : nl + 1;
        std::string upToNul = line.c_str();
        if (n == 2) {
            if (line.size() >= DOORPATH + 8 || upToNul.size() >= DOORPATH) {
                s.fails = true;
                return s;
            }
            s.homedir = upToNul;
        } else if (n == 6) {
            s.cts = upToNul.substr(0, sizeof cts - 1);
        }
    }
    if (at >= t.size())
        return s;
    s.extprot = t[at];
    at += 2;
    // "%d": blanks and line breaks skipped, a sign, digits. Only numbers of
    // up to nine digits are followed further.
    size_t p = at;
    while (p < t.size() && std::isspace(uint8_t(t[p])))
        p++;
    size_t sign = p;
    if (p < t.size() && (t[p] == '-' || t[p] == '+'))
        p++;
    size_t digits = p;
    while (p < t.size() && std::isdigit(uint8_t(t[p])))
        p++;
    if (p == digits || p - digits > 9) {
        s.numberKnown = false;
        return s;
    }
    long v = std::strtol(t.substr(sign, p - sign).c_str(), nullptr, 10);
    s.maxdl = v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : int(v);
    at = p + 1;
    if (at >= t.size())
        return s;
    s.logoff = t[at];
    at += 2;
    if (at >= t.size())
        return s;
    s.keeptime = t[at];
    return s;
}

void setup()
{
    fuzz::startMachine();
    UIInitialize();
}

void run(const uint8_t* data, size_t size)
{
    fuzz::resetLayers();
    fuzz::writeFile("quarv.cfg", data, size);
    cfg = dos_fopen("C:\\quarv.cfg", "r");
    FUZZ_CHECK(cfg != nullptr, "quarv.cfg cannot be opened");
    int status = fuzz::runEndable(readcfg);
    std::fclose(cfg);
    cfg = nullptr;
    FUZZ_CHECK(status == -1 || status == 1, "readcfg ended the program with status %d", status);
    std::string home = fuzz::text(homedir, "homedir"), ctsText = fuzz::text(cts, "cts");

    Settings s = expected(fuzz::dosText(data, size));
    FUZZ_CHECK((status == 1) == s.fails, "readcfg %s",
               s.fails ? "took a home directory too long for a path" : "ended the program");
    if (s.fails)
        return;
    FUZZ_CHECK(home == s.homedir, "homedir is %s, line 2 says %s", quoted(home).c_str(),
               quoted(s.homedir).c_str());
    FUZZ_CHECK(ctsText == s.cts, "cts is %s, line 6 says %s", quoted(ctsText).c_str(), quoted(s.cts).c_str());
    FUZZ_CHECK(extprot == s.extprot, "extprot is 0x%02X, the file says 0x%02X", uint8_t(extprot),
               uint8_t(s.extprot));
    if (!s.numberKnown)
        return;
    FUZZ_CHECK(maxdl == s.maxdl, "maxdl is %d, the file says %d", maxdl, s.maxdl);
    FUZZ_CHECK(logoff == s.logoff && keeptime == s.keeptime,
               "logoff/keeptime are 0x%02X/0x%02X, not 0x%02X/0x%02X", uint8_t(logoff), uint8_t(keeptime),
               uint8_t(s.logoff), uint8_t(s.keeptime));
}

const fuzz::Register reg("quarvcfg", setup, run);

} // namespace
