// quarv who: every node in use on the tree, whichever machine runs it. Each
// door keeps its node's state in a small file beside its download list in
// the door's folder, rewritten whole at each change (a new file renamed
// over the old: a reader anywhere sees one or the other, and no lock is
// taken that another machine would wait for) and removed at its end. The
// list's lock, held for the whole session, says the door still runs: a
// state whose list nobody holds belongs to a door that died.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/hostfile.h"
#include "platform/dos/transfer.h"

namespace
{

// Indexed by int(n.doing) in write(), so the order must follow the enum Doing. The words are also
// the file format: doingtext() and objects() compare against "download" to decide whether the
// transfer fields count.
const char* const DOING[] = {"intro", "menu", "descriptions", "message", "download", "chat", "shell"};
constexpr size_t STATE_MAX = 16384; // more than any state holds

// What this door last reported about itself. The node functions below change it and then call
// write(), which turns the whole of it into the state file. With `on` false they still update the
// fields, but nothing reaches the disk.
struct Node {
    bool on = false;  // nodebegin has run and the state can be written
    std::string path; // host path of the state
    std::string since;
    // `doing` is what the state shows; `before` is what nodeback() returns to once `aside` has
    // counted down to 0.
    Doing doing = Doing::Intro, before = Doing::Intro;
    int aside = 0; // chat or the shell on top of `before`
    std::string file;
    // A size of -1 means the length is not known; eta() then gives no estimate and doingtext()
    // leaves out the "of" part.
    long long bytes = 0, size = -1;
    double rate = 0;
};
Node g_node;

// Control characters and the backslash escaped: a value stays one line.
std::string escaped(const std::string& v)
{
    std::string out;
    for (char ch : v) {
        // Through uint8_t because a plain char may be signed: the bytes of a UTF-8 letter would
        // then be negative, pass for control characters and be escaped. A newline becomes \x0A and
        // a backslash \x5C, which unescaped() turns back.
        uint8_t b = uint8_t(ch);
        if (b < 0x20 || b == 0x7F || ch == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string unescaped(const std::string& v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        // Needs the backslash, the x and two more characters, so an escape cut short at the end of
        // the value is copied as it stands. After a match i moves on by 3 here and by 1 in the
        // loop, past all four characters.
        if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x') {
            out += char(std::strtol(v.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += v[i];
        }
    }
    return out;
}

// The state's name for the download list's: QUARV1.TMP -> QUARV1.WHO,
// QUARV1.T05 -> QUARV1.W05.
std::string statename(const std::string& list)
{
    size_t dot = list.rfind('.');
    if (dot == std::string::npos)
        return "";
    std::string ext = list.substr(dot + 1);
    // Tested before the T rule, which TMP would also satisfy: it would come out as .WMP, a name
    // listnameof() does not take for a state.
    if (strcasecmp(ext.c_str(), "TMP") == 0)
        return list.substr(0, dot) + ".WHO";
    if (ext.size() == 3 && (ext[0] == 'T' || ext[0] == 't'))
        return list.substr(0, dot) + ".W" + ext.substr(1);
    return "";
}

// And back; "" for a name that is no node's state.
std::string listnameof(const std::string& state)
{
    size_t dot = state.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    std::string ext = state.substr(dot + 1);
    if (strcasecmp(ext.c_str(), "WHO") == 0)
        return state.substr(0, dot) + ".TMP";
    // The two digits keep other files that happen to start with W, such as a .WAV, from being read
    // as states.
    if (ext.size() == 3 && (ext[0] == 'W' || ext[0] == 'w') && ext[1] >= '0' && ext[1] <= '9' &&
        ext[2] >= '0' && ext[2] <= '9')
        return state.substr(0, dot) + ".T" + ext.substr(1);
    return "";
}

// Builds the complete text from g_node and the door's globals and replaces the file in one go.
// Caller, minutes left and the time of writing are taken afresh at each call, so they are as
// current as the last write.
void write()
{
    Node& n = g_node;
    if (!n.on)
        return;
    // The first line marks the format and its version. look() skips a file without it, so the two
    // must change together.
    std::string text = "quarv who 1\n";
    auto put = [&](const char* key, const std::string& value) {
        text += std::string(key) + "=" + escaped(value) + "\n";
    };
    put("node", std::to_string(TDNode));
    put("caller", TDUserName);
    put("since", n.since);
    put("left", std::to_string(TDMinutesLeft - TDTimeOn()));
    // Lets leftnow() count the minutes down between two writes, since the file is not rewritten
    // merely because time passes.
    put("written", std::to_string((long long)std::time(nullptr)));
    put("doing", DOING[int(n.doing)]);
    if (n.doing == Doing::Download) {
        put("file", n.file);
        put("bytes", std::to_string(n.bytes));
        put("size", std::to_string(n.size));
        put("rate", std::to_string((long long)n.rate));
    }
    put("host", pc::hostName());
    put("pid", std::to_string(pc::hostProcessId()));
    // A state that cannot be written (a tree that is gone) is not tried
    // again: a transfer waits while it is written.
    if (pc::hostReplace(n.path, text) != 0)
        n.on = false;
}

// A progress report of the relay: the file on its way.
void progress(const pc::TransferProgress& p)
{
    // The average over the seconds reported so far; a report at zero seconds gives rate 0, which
    // readers treat as unknown, instead of a division by zero.
    double rate = p.seconds > 0 ? double(p.sent) / p.seconds : 0;
    nodedownload(p.name, p.sent, p.size, rate);
}

} // namespace

void nodebegin()
{
    // Starts from defaults, so nothing of an earlier session shows. If the list's name or the
    // folder gives no path, `on` stays false and every later write() returns at once.
    g_node = Node{};
    std::string name = statename(listname);
    std::string folder;
    if (name.empty() || !dos_hostpath(".", folder))
        return;
    // The full host path is settled here, so later writes do not depend on the current directory,
    // which a shell may change meanwhile.
    g_node.path = folder + "/" + name;
    g_node.since = doortime();
    g_node.on = true;
    pc::setTransferWatcher(progress);
    write();
}

void nodedoing(Doing what)
{
    Node& n = g_node;
    if (n.aside) {
        n.before = what; // shown once chat or the shell is over
        return;
    }
    // An unchanged state costs no write. Download is let through, as its file and figures may
    // differ while the word stays the same.
    if (n.doing == what && what != Doing::Download)
        return;
    n.doing = n.before = what;
    if (what != Doing::Download)
        n.file.clear();
    write();
}

// Pairs with nodeback(). `before` is saved on the outermost entry alone: a shell opened on top of
// chat must not replace the real activity with "chat".
void nodeaside(Doing what)
{
    Node& n = g_node;
    if (!n.aside)
        n.before = n.doing;
    n.aside++;
    n.doing = what;
    write();
}

void nodeback()
{
    Node& n = g_node;
    // The test of `aside` first keeps a surplus call from taking the count below zero.
    if (n.aside && --n.aside == 0)
        n.doing = n.before;
    write();
}

void nodedownload(const std::string& file, long long bytes, long long size, double rate)
{
    Node& n = g_node;
    n.doing = n.before = Doing::Download;
    // An empty name keeps the one already known, so a report that carries just figures does not
    // blank the file.
    if (!file.empty())
        n.file = file;
    n.bytes = bytes;
    n.size = size;
    n.rate = rate;
    write();
}

// For changes in the globals that write() reads, such as the caller's name or the minutes left,
// when the activity itself is the same.
void noderewrite()
{
    write();
}

void nodeend()
{
    if (!g_node.path.empty() && g_node.on)
        pc::hostRemove(g_node.path);
    // Turned off so that a late call to one of the node functions cannot create the state again
    // after its removal.
    g_node.on = false;
    pc::setTransferWatcher(nullptr);
}

// Back to the defaults in memory alone; unlike nodeend() it leaves a state file on disk untouched.
void nodeReset()
{
    g_node = Node{};
    pc::setTransferWatcher(nullptr);
}

// --- quarv who -----------------------------------------------------------------

namespace
{

// One state file as read back: its raw key and value pairs, the node number taken out for sorting,
// and whether the door behind it has ended.
struct Seen {
    std::map<std::string, std::string> v;
    bool stale = false;
    int node = 0;
    std::string get(const char* k) const
    {
        auto it = v.find(k);
        return it == v.end() ? "" : it->second;
    }
    long long num(const char* k, long long otherwise = -1) const
    {
        std::string s = get(k);
        if (s.empty())
            return otherwise;
        char* end = nullptr;
        long long n = std::strtoll(s.c_str(), &end, 10);
        // The whole value must be a number: "12x" gives `otherwise`, not 12.
        return end && *end == 0 ? n : otherwise;
    }
};

// The minutes left now: as written, less the whole minutes since.
long long leftnow(const Seen& s)
{
    long long left = s.num("left", 0), written = s.num("written", 0);
    // The writer may be another machine whose clock runs ahead. The difference is then negative
    // and is ignored, so the minutes are not raised. With left=30 written 150 seconds ago, 150 /
    // 60 = 2 and 28 remain.
    long long since = written > 0 ? (long long)std::time(nullptr) - written : 0;
    if (since > 0)
        left -= since / 60;
    return left < 0 ? 0 : left;
}

long long eta(const Seen& s)
{
    long long bytes = s.num("bytes", 0), size = s.num("size"), rate = s.num("rate", 0);
    if (size < 0 || rate <= 0 || bytes >= size)
        return -1;
    // Rounds up, so a transfer with bytes to go does not show 0 seconds: 900 bytes left at 400 a
    // second give (900 + 399) / 400 = 3. The result -1 means no estimate.
    return (size - bytes + rate - 1) / rate;
}

void look(const std::string& folder, std::vector<Seen>& out)
{
    std::vector<std::string> names;
    if (!pc::hostNames(folder, names))
        return;
    for (const std::string& name : names) {
        std::string list = listnameof(name);
        if (list.empty())
            continue;
        std::string path = folder + "/" + name, text;
        pc::HostFileId id;
        // rfind from position 0 is a test for the prefix. The id taken with this read goes to
        // hostRemoveIf() below, because a new door may have renamed its own state over this name
        // in between.
        if (!pc::hostRead(path, text, STATE_MAX, &id) || text.rfind("quarv who 1\n", 0) != 0)
            continue;
        Seen s;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            // Split at the first equals sign, so a value may contain more of them. The format line
            // has none and drops out here.
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                s.v[line.substr(0, eq)] = unescaped(line.substr(eq + 1));
        }
        s.node = int(s.num("node", 0));
        // Looked at, not taken: the door never waits for this.
        s.stale = pc::hostLockHeld(pc::hostEntry(folder + "/" + list), LISTLOCK, 1) != 1;
        if (s.stale)
            pc::hostRemoveIf(path, id);
        // A stale state is still listed once, though its file has just been removed, so the user
        // learns of the door that died.
        out.push_back(s);
    }
}

std::vector<Seen> look(const std::vector<std::string>& folders)
{
    std::vector<Seen> out;
    for (const std::string& f : folders)
        look(f, out);
    // Stable: nodes with the same number stay in the order of the folders given.
    std::stable_sort(out.begin(), out.end(), [](const Seen& a, const Seen& b) { return a.node < b.node; });
    return out;
}

std::string grouped(long long n)
{
    std::string s = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < s.size(); i++) {
        // A comma goes in where the digits left are a multiple of three: 1234567 has 6 left at i =
        // 1 and 3 at i = 4, giving 1,234,567. The test of i keeps one from leading.
        if (i && (s.size() - i) % 3 == 0)
            out += ',';
        out += s[i];
    }
    return (n < 0 ? "-" : "") + out;
}

std::string ratetext(long long rate)
{
    char t[32];
    if (rate >= 1024 * 1024)
        std::snprintf(t, sizeof t, "%.1f MB/s", double(rate) / (1024.0 * 1024.0));
    else if (rate >= 1024)
        std::snprintf(t, sizeof t, "%.1f KB/s", double(rate) / 1024.0);
    else
        std::snprintf(t, sizeof t, "%lld B/s", rate);
    return t;
}

std::string duration(long long s)
{
    char t[32];
    // 3725 seconds give 1:02:05, and 125 give 2:05.
    if (s >= 3600)
        std::snprintf(t, sizeof t, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(t, sizeof t, "%lld:%02lld", s / 60, s % 60);
    return t;
}

std::string doingtext(const Seen& s)
{
    if (s.stale)
        return "ended without clean-up";
    std::string d = s.get("doing");
    if (d != "download")
        return d;
    std::string out("download ");
    out += s.get("file").empty() ? std::string("?") : s.get("file");
    long long size = s.num("size");
    out += ' ';
    out += grouped(s.num("bytes", 0));
    if (size >= 0) {
        out += " of ";
        out += grouped(size);
    }
    out += " bytes";
    if (s.num("rate", 0) > 0) {
        out += ", ";
        out += ratetext(s.num("rate", 0));
    }
    if (eta(s) >= 0) {
        out += ", ETA ";
        out += duration(eta(s));
    }
    return out;
}

// Columns of `width` characters as a terminal shows UTF-8: cut or padded.
std::string column(const std::string& text, size_t width)
{
    std::string out;
    size_t shown = 0;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        // The lead byte tells how many bytes the character has, so a cut at `width` falls between
        // characters and not inside one.
        uint8_t b = uint8_t(text[i]);
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        if (shown == width)
            break;
        std::string ch = text.substr(i, len);
        // A control character from a caller's name would move the cursor or upset the columns, so
        // each is shown as a question mark.
        for (char& c : ch)
            if (uint8_t(c) < 0x20 || c == 0x7F)
                c = '?';
        out += ch;
        shown++;
        i += len;
    }
    return out + std::string(width - shown, ' ');
}

std::string table(const std::vector<Seen>& nodes, const std::vector<std::string>& folders)
{
    if (nodes.empty()) {
        std::string out = "No node is in use in ";
        for (size_t i = 0; i < folders.size(); i++) {
            out += i == 0 ? "" : i + 1 == folders.size() ? " or " : ", ";
            out += folders[i];
        }
        return out + ".\n";
    }
    std::string out = "NODE  CALLER                ON SINCE          LEFT  MACHINE          DOING\n";
    for (const Seen& s : nodes) {
        char head[16];
        std::snprintf(head, sizeof head, "%4d  ", s.node);
        char left[32];
        std::snprintf(left, sizeof left, "%4lld  ", leftnow(s));
        out += head + column(s.get("caller"), 20) + "  " + column(s.get("since").substr(0, 16), 16) + "  " +
               left + column(s.get("host"), 15) + "  " + doingtext(s) + "\n";
    }
    return out;
}

std::string json(const std::string& v)
{
    std::string out = "\"";
    for (char ch : v) {
        uint8_t b = uint8_t(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", b);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// One object to a line, so a reader can take the output line by line. An unknown size or ETA
// appears as -1, and the transfer fields are present only for a running download.
std::string objects(const std::vector<Seen>& nodes)
{
    std::string out;
    for (const Seen& s : nodes) {
        std::string o = "{\"node\":" + std::to_string(s.node) + ",\"caller\":" + json(s.get("caller")) +
                        ",\"since\":" + json(s.get("since")) + ",\"left\":" + std::to_string(leftnow(s)) +
                        ",\"doing\":" + json(s.stale ? "ended without clean-up" : s.get("doing"));
        if (!s.stale && s.get("doing") == "download") {
            o += ",\"file\":" + json(s.get("file")) + ",\"bytes\":" + std::to_string(s.num("bytes", 0)) +
                 ",\"size\":" + std::to_string(s.num("size")) +
                 ",\"rate\":" + std::to_string(s.num("rate", 0)) + ",\"eta\":" + std::to_string(eta(s));
        }
        o += ",\"host\":" + json(s.get("host")) + ",\"pid\":" + std::to_string(s.num("pid", 0)) +
             ",\"state\":" + json(s.stale ? "ended without clean-up" : "in use") + "}\n";
        out += o;
    }
    return out;
}

} // namespace

// Does not return: a single listing ends the process with 0, a wrong folder with 2, and watching
// goes on until the process is stopped. All folders are checked before the first output.
void whocommand(const std::vector<std::string>& folders, bool watch, bool asjson)
{
    for (const std::string& folder : folders)
        if (pc::hostFileKind(folder) != "a directory") {
            std::fprintf(stderr, "quarv who: %s is no folder: give the door's folder (or its DOOR.CFG)\n",
                         folder.c_str());
            std::exit(2);
        }
    std::string named;
    for (const std::string& f : folders)
        named += " " + f;
    for (;;) {
        std::vector<Seen> nodes = look(folders);
        std::string out = asjson ? objects(nodes) : table(nodes, folders);
        if (watch) {
            std::time_t t = std::time(nullptr);
            char when[64];
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
            // The escapes move the cursor home and clear the screen, so each round replaces the
            // one before.
            std::string head = "\x1b[H\x1b[2JEvery 1s: quarv who";
            head += named;
            head += "  ";
            head += pc::hostName();
            head += ": ";
            head += when;
            out = head + "\n\n" + out;
        }
        std::fputs(out.c_str(), stdout);
        // stdout may be buffered when it is not a terminal; without the flush a watched listing
        // would arrive late and in pieces.
        std::fflush(stdout);
        if (!watch)
            std::exit(0);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
