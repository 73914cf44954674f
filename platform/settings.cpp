/*
 * Turns textual settings into fields of a Config. applySetting checks one name and value and
 * stores the result, answering with an empty string when it is taken and a message when it is not;
 * applyOption does the same for options and passes drives on to it. configFromEnv starts from a
 * copy of config(), feeds it the PC_ variables found in the environment and ends the program at
 * the first one refused. Order matters for two settings, since PC_DOS_VERSION and PC_MULTITASKER
 * can both write the DOS version.
 */
#include "platform/startup.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "platform/line/transport.h"
#include "platform/machine/clock.h"

namespace pc
{

namespace
{

std::string lower(std::string s)
{
    // The cast keeps characters above 0x7F from reaching tolower as negative values, which it does
    // not accept.
    for (auto& ch : s)
        ch = char(std::tolower((unsigned char)ch));
    return s;
}

// A whole number that fits an int; nothing else in the text.
bool parseInt(const std::string& s, int& out)
{
    // strtol would skip leading blanks and read an empty text as 0, so both are refused before it
    // runs.
    if (s.empty() || std::isspace((unsigned char)s[0]))
        return false;
    char* end = nullptr;
    // strtol sets errno only on failure; an ERANGE left from an earlier call would refuse a good
    // number.
    errno = 0;
    // Base 0 takes C notation: "0x13" is 19 and "010" is 8.
    long v = std::strtol(s.c_str(), &end, 0);
    if (*end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = int(v);
    return true;
}

} // namespace

// A refused value can leave `c` partly changed: PC_VIDEO stores the adapter before it looks at the
// mode.
std::string applySetting(Config& c, const std::string& name, const std::string& value)
{
    if (name.size() == 10 && name.compare(0, 9, "PC_DRIVE_") == 0) {
        char letter = char(std::toupper((unsigned char)name[9]));
        if (letter < 'A' || letter > 'Z')
            return "not a drive letter";
        c.drive[letter - 'A'] = value;
        return "";
    }
    if (name.size() == 7 && name.compare(0, 6, "PC_COM") == 0) {
        // Any character but 1 to 4 lands outside the range below; PC_COM3 fills com[2]. The line's
        // text is stored unchecked.
        int n = name[6] - '0';
        if (n < 1 || n > 4)
            return "only COM1 to COM4 exist";
        c.com[n - 1] = value;
        return "";
    }
    if (name == "PC_CONSOLE") {
        std::string v = lower(value);
        if (v == "tty")
            c.console = ConsoleMode::Tty;
        else if (v == "none")
            c.console = ConsoleMode::None;
        else if (v == "" || v == "auto")
            c.console = ConsoleMode::Auto;
        else
            return "expected tty or none";
        return "";
    }
    if (name == "PC_CLOCK_START") {
        int64_t t;
        if (!parseClockStart(value.c_str(), t))
            return "expected YYYY-MM-DD HH:MM:SS (1980 to 2099) or HH:MM:SS";
        c.clockStartSet = true;
        c.clockStart = t;
        return "";
    }
    if (name == "PC_CLOCK_SCALE") {
        // Finite, and a speed at which the clock's times and waits stay
        // within what it can count: 0 (stepped) or from MIN to MAX.
        char* end = nullptr;
        double v =
            value.empty() || std::isspace((unsigned char)value[0]) ? -1 : std::strtod(value.c_str(), &end);
        // `end` is still null where strtod was not called, which refuses a leading blank. NaN
        // would pass both range comparisons, so isfinite has to catch it.
        if (value.empty() || !end || *end || !std::isfinite(v) ||
            (v != 0 && (v < CLOCK_SCALE_MIN || v > CLOCK_SCALE_MAX)))
            return "expected 0 or a number from 0.001 to 10000";
        c.clockScale = v;
        return "";
    }
    if (name == "PC_VIDEO") {
        std::string v = lower(value);
        std::string kind = v, mode;
        // "ega:0x10" splits into "ega" and mode 16; with no colon, or nothing after it, the
        // adapter's default mode stands.
        if (auto colon = v.find(':'); colon != std::string::npos) {
            kind = v.substr(0, colon);
            mode = v.substr(colon + 1);
        }
        if (kind == "vga")
            c.adapter = Adapter::VGA;
        else if (kind == "ega")
            c.adapter = Adapter::EGA;
        else if (kind == "cga")
            c.adapter = Adapter::CGA;
        else if (kind == "mda" || kind == "mono")
            c.adapter = Adapter::MDA;
        else
            return "expected vga, ega, cga or mda, optionally :MODE";
        c.videoMode = c.adapter == Adapter::MDA ? 7 : 3;
        if (!mode.empty()) {
            int m;
            if (!parseInt(mode, m) || m < 0 || m > 0x13)
                return "video mode must be a number from 0 to 19";
            c.videoMode = m;
        }
        return "";
    }
    if (name == "PC_DOS_VERSION") {
        int major = -1, minor = -1;
        size_t dot = value.find('.');
        auto digits = [](const std::string& t) {
            // Three digits at most keep atoi far from overflow, and signs and blanks are refused.
            return !t.empty() && t.size() <= 3 && t.find_first_not_of("0123456789") == std::string::npos;
        };
        if (dot != std::string::npos && digits(value.substr(0, dot)) && digits(value.substr(dot + 1))) {
            major = std::atoi(value.substr(0, dot).c_str());
            minor = std::atoi(value.substr(dot + 1).c_str());
        }
        // A text that did not parse still has -1 here and is refused with the numbers above 255.
        // The minor part is a plain number: "6.2" gives 2, not 20.
        if (major < 0 || major > 255 || minor < 0 || minor > 255)
            return "expected MAJOR.MINOR, such as 6.22 or 20.30";
        c.dosMajor = major;
        c.dosMinor = minor;
        return "";
    }
    if (name == "PC_MULTITASKER") {
        // The value replaces earlier multitaskers rather than adding to them; the DOS version
        // stays unless an OS/2 item sets it.
        c.desqview = false;
        c.windowsAL = 0;
        std::string v = lower(value);
        size_t start = 0;
        // "windows:0+os2" gives "windows:0", then from position 10 "os2". `start` may equal the
        // size, so an empty value or a trailing plus yields one empty item, which is accepted.
        while (start <= v.size()) {
            size_t plus = v.find('+', start);
            std::string item = v.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            if (item == "none" || item.empty()) {
            } else if (item == "desqview") {
                c.desqview = true;
            } else if (item.compare(0, 7, "windows") == 0) {
                // Plain "windows" means AL 3; "windows:4" replaces it, and "windows4" is refused
                // for want of the colon.
                c.windowsAL = 3;
                if (item.size() > 7) {
                    int al;
                    if (item[7] != ':' || !parseInt(item.substr(8), al) || al < 0 || al > 255)
                        return "windows takes :AL, a number from 0 to 255";
                    c.windowsAL = al;
                }
            } else if (item == "os2") {
                c.dosMajor = 20;
                c.dosMinor = 30;
            } else if (item == "os2-2.0") {
                c.dosMajor = 20;
                c.dosMinor = 0;
            } else {
                return "expected none, desqview, windows[:AL], os2 or os2-2.0, joined with +";
            }
            if (plus == std::string::npos)
                break;
            start = plus + 1;
        }
        return "";
    }
    return "unknown setting";
}

std::string applyOption(Config& c, const std::string& option, const std::string& value)
{
    if (option == "--drive") {
        // The shortest value taken is a letter, the equals sign and one character of folder;
        // "c=/srv" becomes PC_DRIVE_C with "/srv".
        if (value.size() < 3 || value[1] != '=' || !std::isalpha((unsigned char)value[0]))
            return "expected X=DIR, a drive letter and a host folder, such as C=/srv/bbs";
        return applySetting(c, std::string("PC_DRIVE_") + char(std::toupper((unsigned char)value[0])),
                            value.substr(2));
    }
    if (option == "--line") {
        // Parsed only to check it: the Config keeps the text itself.
        LineSetting s;
        std::string err = parseLineSetting(value, s);
        if (err.empty() && s.kind == LineKind::None)
            err = "expected a line";
        if (!err.empty())
            return err;
        c.callerLine = value;
        return "";
    }
    return "unknown option";
}

Config configFromEnv()
{
    Config c = config();
    static const char* names[] = {"PC_CONSOLE", "PC_CLOCK_START", "PC_CLOCK_SCALE",
                                  "PC_VIDEO",   "PC_DOS_VERSION", "PC_MULTITASKER"};
    // The environment's PC_ settings, looked through once: a host's
    // environment is long, and some forty names are asked for.
    std::vector<const char*> ours;
    for (char** e = environ; e && *e; e++)
        if (std::strncmp(*e, "PC_", 3) == 0)
            ours.push_back(*e);
    auto value = [&](const std::string& name) -> const char* {
        // The equals sign must follow at once, or PC_COM1 would also match PC_COM10. The first
        // match wins, and the pointer returned leads into the environment itself.
        for (const char* e : ours)
            if (std::strncmp(e, name.c_str(), name.size()) == 0 && e[name.size()] == '=')
                return e + name.size() + 1;
        return nullptr;
    };
    auto apply = [&](const std::string& name) {
        const char* v = value(name);
        // Only an unset variable is passed over; one set to nothing is applied, so an empty
        // PC_CONSOLE selects auto.
        if (!v)
            return;
        std::string err = applySetting(c, name, v);
        if (!err.empty()) {
            std::fprintf(stderr, "%s=%s: %s\n", name.c_str(), v, err.c_str());
            std::exit(2);
        }
    };
    for (char l = 'A'; l <= 'Z'; l++)
        apply(std::string("PC_DRIVE_") + l);
    for (int n = 1; n <= 4; n++)
        apply("PC_COM" + std::to_string(n));
    // The DOS version comes before the multitasker, which may imply one.
    for (const char* n : names)
        if (std::strcmp(n, "PC_MULTITASKER") != 0)
            apply(n);
    apply("PC_MULTITASKER");
    // An explicit version outranks the one an OS/2 item implies: with 6.22 and "os2" the
    // multitasker has just stored 20.30, and this puts 6.22 back.
    if (value("PC_MULTITASKER") && value("PC_DOS_VERSION"))
        apply("PC_DOS_VERSION");
    return c;
}

} // namespace pc
