// extprot.mnu lines over any bytes, split by lineparse. Each line of the
// input goes into protstring as the menu reader keeps it (80 characters, the
// rest dropped). A line is usable only with its three commas and a send
// command that fits whole: a command cut to its width would run another
// program. The fields are what stands between the commas.
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "framework/framework.h"
#include "tests/fuzz/support.h"

namespace
{

using fuzz::quoted;

void setup() {}

void run(const uint8_t* data, size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    for (const std::string& l : fuzz::splitLines(in)) {
        std::string kept = l.substr(0, sizeof protstring - 1);
        std::memset(protstring, 0, sizeof protstring);
        std::memcpy(protstring, kept.data(), kept.size());
        lineparse();
        std::string text = fuzz::text(prottext, "prottext"), send = fuzz::text(sendbat, "sendbat");
        fuzz::text(recbat, "recbat");

        std::string s = protstring; // as far as a NUL
        std::vector<std::string> fields;
        size_t at = 2;
        while (s.size() >= 2 && fields.size() < 3) {
            size_t comma = s.find(',', at);
            if (comma == std::string::npos)
                break;
            fields.push_back(s.substr(at, comma - at));
            at = comma + 1;
        }
        bool usable = fields.size() == 3 && !fields[1].empty() && fields[1].size() < sizeof sendbat;
        FUZZ_CHECK(protok == (usable ? 1 : 0), "protok is %d for the line %s", protok, quoted(s).c_str());
        if (!usable)
            continue;
        FUZZ_CHECK(send == fields[1], "sendbat is %s, the line says %s", quoted(send).c_str(),
                   quoted(fields[1]).c_str());
        FUZZ_CHECK(text == fields[0].substr(0, sizeof prottext - 1), "prottext is %s, the line says %s",
                   quoted(text).c_str(), quoted(fields[0]).c_str());
        char batch = at < s.size() ? s[at] : 0;
        char errcorr = batch && at + 1 < s.size() ? s[at + 2] : 0;
        FUZZ_CHECK(isbatch == batch && iserrcorr == errcorr, "the flags of %s are 0x%02X and 0x%02X",
                   quoted(s).c_str(), uint8_t(isbatch), uint8_t(iserrcorr));
    }
}

const fuzz::Register reg("extprotmnu", setup, run);

} // namespace
