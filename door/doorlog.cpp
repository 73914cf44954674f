// The door's own log for the sysop, beside the host's caller log (whose
// lines stay as the host's tools read them): who called, what they did,
// how each download went and why the call ended, one whole line an event
// that people and grep or awk read, and the same in the system log.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbsdata/journal.h"
#include "door/door.h"
#include "framework/framework.h"
#include "platform/dos/dos.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/hostfile.h"
#include "platform/dos/transfer.h"
#include "platform/machine/config.h"
#include "platform/machine/cp437.h"

namespace
{

// Turns what happens during a call into log lines and keeps the node's shown state in step.
// doorlogbegin opens the gate: it sets g_on, installs onevent as the framework's event hook and
// registers doorlogend for the exit. From then on logfield builds each field, quoting and escaping
// where needed, and doorlog puts the node, caller and event before them and sends the line out.
// The flags here pair downloadbegin with downloadend and keep the end line single.
bool g_on = false;     // doorlogbegin has run
std::string g_path;    // the log's host path, once worked out
bool g_begun = false;  // a download was logged as begun
bool g_ended = false;  // the end is logged
std::string g_machine; // this machine's name

// The door's folder as a host path: where it was started, as DOS sees it.
std::string doorfolder()
{
    std::string host;
    if (dos_hostpath(".", host))
        return host;
    return dos_hostcwd();
}

// Decides for the whole string: one bad byte, a malformed sequence or one still open at the end
// makes it false, and logtext then reads the value as CP437. A value ending in a lone 0xC3 leaves
// more set and fails; an empty one passes.
bool validutf8(const std::string& s)
{
    pc::Utf8Decoder d;
    bool more = false;
    for (char c : s) {
        switch (d.feed(uint8_t(c))) {
        case pc::Utf8Decoder::Plain: more = false; break;
        case pc::Utf8Decoder::More: more = true; break;
        case pc::Utf8Decoder::Done:
            if (d.cutShort() || !d.wellFormed())
                return false;
            more = false;
            break;
        case pc::Utf8Decoder::Bad: return false;
        }
    }
    return !more;
}

// Text for a line of the log: UTF-8, control characters as \xNN; inside
// quotes also the quote and the backslash escaped.
std::string logtext(const std::string& value, bool quoted)
{
    // Settled once for the value, so its high bytes are either all kept or all converted. A value
    // that is just 0xE1 is an unfinished UTF-8 sequence, so it goes through the CP437 table
    // instead.
    bool utf8 = validutf8(value);
    std::string out;
    for (char ch : value) {
        uint8_t b = uint8_t(ch);
        // Tested first, so that a line end inside a value cannot split the log line: byte 0x0A
        // becomes the four characters \x0A.
        if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else if (quoted && (ch == '"' || ch == '\\')) {
            // Inside quotes a backslash starts an escape, so it is doubled; outside them it stays
            // single, and a path such as C:\FILES\A.ZIP reads as it is.
            out += '\\';
            out += ch;
        } else if (b >= 0x80 && !utf8) {
            char u[4];
            out.append(u, size_t(pc::utf8Encode(pc::cp437ToUnicode[b], u)));
        } else {
            out += ch;
        }
    }
    return out;
}

bool needsquotes(const std::string& value)
{
    // Quotes make an empty value visible as name="" where the field would otherwise stop at the
    // equals sign.
    if (value.empty())
        return true;
    for (char ch : value)
        if (uint8_t(ch) <= 0x20 || uint8_t(ch) == 0x7F || ch == '"')
            return true;
    return false;
}

std::string caller()
{
    return TDUserName;
}

// The caller's line as the door got it.
std::string linetext()
{
    // The range test also keeps the index TDSerialPort - 1 below within 0 to 3.
    if (TDBaudRate == 0 || TDSerialPort < 1 || TDSerialPort > 4)
        return "local";
    const pc::Config& c = pc::config();
    std::string com = "COM" + std::to_string(TDSerialPort);
    // The first source that is set describes the line: --line, then the port's setting, then an
    // open handle. Without --line, port 2 with c.com[1] holding stdio gives COM2 PC_COM2=stdio.
    if (!c.callerLine.empty())
        return com + " --line " + c.callerLine;
    if (!c.com[TDSerialPort - 1].empty())
        return com + " PC_COM" + std::to_string(TDSerialPort) + "=" + c.com[TDSerialPort - 1];
    if (TDCommHandle >= 0)
        return com + " handle " + std::to_string(TDCommHandle);
    return com;
}

std::string protocolname(pc::TransferProtocol p)
{
    switch (p) {
    case pc::TransferProtocol::Zmodem: return "Zmodem";
    case pc::TransferProtocol::Xmodem: return "Xmodem";
    case pc::TransferProtocol::Ymodem: return "Ymodem";
    case pc::TransferProtocol::Unknown: break;
    }
    return "unknown";
}

std::string seconds(double s)
{
    char t[32];
    std::snprintf(t, sizeof t, "%.1f", s < 0 ? 0.0 : s);
    return t;
}

long long filesize(const char* dosPath)
{
    std::string host;
    return dos_hostpath(dosPath, host) ? pc::hostFileSize(host) : -1;
}

// The last name of a DOS path.
std::string lastname(const std::string& path)
{
    size_t at = path.find_last_of("\\/:");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Why one file of the transfer did not reach the caller whole.
std::string whyfailed(const pc::TransferOutcome& o, const pc::TransferFile* f)
{
    if (o.protocol == pc::TransferProtocol::Unknown)
        return std::string(pc::transferEndText(o.end)) + " (exit status " + std::to_string(o.status) + ")";
    if (!f)
        return std::string("not sent: ") + pc::transferEndText(o.end);
    // Has to come before the plain whole() test further down, which would otherwise answer for a
    // changed file with its more general text.
    if (f->whole() && o.status == pc::DRIVER_FILE_CHANGED)
        return "the file changed while it was sent";
    if (f->skipped)
        return "the receiver skipped the file";
    if (f->whole())
        return "what the receiver has is not the file as it is now";
    // The transfer as a whole completed, so its own end text would read as success for a file that
    // did not.
    if (o.end == pc::TransferEnd::Completed)
        return "the receiver did not confirm it whole";
    return pc::transferEndText(o.end);
}

// Only Refused uses text. Chat and shell put the node's shown activity aside and their end events
// bring it back, so nodeaside and nodeback must stay paired.
void onevent(TDEvent e, const char* text)
{
    switch (e) {
    case TDEvent::ChatBegin:
        doorlog(LOG_INFO, "chat-begin");
        nodeaside(Doing::Chat);
        break;
    case TDEvent::ChatEnd:
        doorlog(LOG_INFO, "chat-end");
        nodeback();
        break;
    case TDEvent::ShellBegin:
        doorlog(LOG_INFO, "shell-begin");
        nodeaside(Doing::Shell);
        break;
    case TDEvent::ShellEnd:
        doorlog(LOG_INFO, "shell-end");
        nodeback();
        break;
    case TDEvent::TimeChanged:
        // What remains now, not the allowance: 60 minutes with 12 used logs left=48.
        doorlog(LOG_INFO, "time", logfield("left", TDMinutesLeft - TDTimeOn()));
        noderewrite();
        break;
    case TDEvent::Refused: {
        std::string plain = dos_plain_message(text);
        // One closing line end is dropped, as logtext would write it out as \x0A.
        if (!plain.empty() && plain.back() == '\n')
            plain.pop_back();
        doorlog(LOG_ERR, "refused", logfield("text", plain));
        break;
    }
    }
}

} // namespace

void doorlogend()
{
    if (!g_on || g_ended)
        return;
    // Set before the calls below, so a second call, even one made from within them, returns at
    // once.
    g_ended = true;
    nodeend();
    doorlog(TDEndReason() == TDEnd::Normal ? LOG_INFO : LOG_NOTICE, "end",
            logfield("reason", TDEndText(TDEndReason())) + logfield("minutes", TDTimeOn()));
}

std::string doortime()
{
    dosdate d;
    dostime t;
    dos_getdate(&d);
    dos_gettime(&t);
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", d.da_year, d.da_mon, d.da_day, t.ti_hour,
                  t.ti_min, t.ti_sec);
    return s;
}

// The leading blank lets fields be joined with a plain +. The value Quarv BBS for bbs gives
// bbs="Quarv BBS", and bbs1 for host gives host=bbs1; the one answer q settles both quotes and
// escaping, so the two always agree.
std::string logfield(const char* name, const std::string& value)
{
    bool q = needsquotes(value);
    std::string v = logtext(value, q);
    return std::string(" ") + name + "=" + (q ? "\"" + v + "\"" : v);
}

std::string logfield(const char* name, long long value)
{
    return std::string(" ") + name + "=" + std::to_string(value);
}

// Quotes even a single word, unlike logfield: the caller's name has no field name before it, and
// the closing quote shows where it ends.
std::string logquoted(const std::string& value)
{
    std::string out(1, '"');
    out += logtext(value, true);
    out += '"';
    return out;
}

std::string doorlogpath()
{
    // Kept until doorlogReset, so a later change of the current folder or of QUARV_LOG does not
    // move the log in mid-call.
    if (!g_path.empty())
        return g_path;
    // Built by appending: GCC 12 takes a literal put before a temporary
    // for an overlapping copy (-Wrestrict).
    const char* set = std::getenv("QUARV_LOG");
    std::string path;
    // Only a setting that begins with a slash stands alone. For a door in /srv/door, logs/my.log
    // becomes /srv/door/logs/my.log, and an unset or empty setting gives /srv/door/quarv.log.
    if (!set || !*set || set[0] != '/') {
        path = doorfolder();
        path += '/';
    }
    path += set && *set ? set : "quarv.log";
    // A closing slash means a folder even when none is there yet; without the slash only an
    // existing folder is taken as one, and any other name is the log file itself.
    if (set && *set && (path.back() == '/' || pc::hostFileKind(path) == "a directory")) {
        if (path.back() != '/')
            path += '/';
        path += "quarv.log";
    }
    g_path = path;
    return g_path;
}

std::string doorlogproblem()
{
    std::string path = doorlogpath();
    const char* set = std::getenv("QUARV_LOG");
    std::string setting(set && *set ? " (QUARV_LOG)" : "");
    std::string kind = pc::hostFileKind(path);
    // A missing log is no problem in itself, as the first line makes it; what counts is a folder
    // that exists and can be written.
    if (kind == "no such file") {
        std::string folder = path.substr(0, path.find_last_of('/'));
        // A log directly under the root, such as /quarv.log, leaves nothing before its slash.
        if (folder.empty())
            folder = std::string(1, '/');
        if (pc::hostFileKind(folder) != "a directory")
            return "the folder " + folder + " of the door's log" + setting + " does not exist: make it";
        if (pc::hostAccess(folder, 2) != 0)
            return "the door's user cannot write the folder " + folder + " of the door's log" + setting +
                   ": give it write access, or set QUARV_LOG to a file it can write";
        return "";
    }
    if (!kind.empty())
        return "the door's log " + path + setting + " is " + kind + ", not a file: set QUARV_LOG to a file";
    if (pc::hostAccess(path, 2) != 0)
        return "the door's user cannot write the door's log " + path + setting +
               ": give it write access, or set QUARV_LOG to a file it can write";
    return "";
}

// Writes nothing until doorlogbegin has run. fields brings its own leading blank from logfield, so
// none is added after event; without fields a line reads node 1 "Jane Caller" chat-begin after the
// time.
void doorlog(int priority, const char* event, const std::string& fields)
{
    if (!g_on)
        return;
    std::string who = "node " + std::to_string(TDNode) + " " + logquoted(caller()) + " " + event + fields;
    // Every node appends to the one log, on other machines too: each line
    // goes in whole under the file's lock, with the file open only
    // meanwhile, so logrotate needs no copytruncate (a file rotated away is
    // made again by the next line).
    jrRecordAppend(doorlogpath(), doortime() + " " + who + "\n", "\n");
    // Goes out whatever became of the append above, and without the time, which the system log
    // adds itself.
    dos_syslog(priority, who.c_str());
}

void doorlogbegin()
{
    g_on = true;
    g_ended = false;
    g_machine = pc::hostName();
    TDEventHook = onevent;
    dos_atexit(doorlogend);
}

// Forgetting the path makes the next use read QUARV_LOG and the door's folder afresh. g_machine
// may stay, as doorlogbegin sets it again.
void doorlogReset()
{
    g_on = g_begun = g_ended = false;
    g_path.clear();
}

void doorlogstart()
{
    std::string drop = "local logon";
    // A call at rate 0 that still names a drop file logs that file; its DOS name serves when no
    // host path is found.
    if (TDBaudRate != 0 || gfilename[0]) {
        std::string host;
        drop = dos_hostpath(gfilename, host) ? host : std::string(gfilename);
    }
    doorlog(LOG_INFO, "start",
            logfield("host", g_machine) + logfield("bbs", TDBBSName) + logfield("drop", drop) +
                logfield("line", linetext()) + logfield("rate", (long long)TDBaudRate) +
                logfield("minutes", TDMinutesLeft) + logfield("pid", pc::hostProcessId()));
}

void downloadbegin(bool menu, const char* protocol)
{
    const char* files[26];
    int n = offerlist(files, menu);
    // Set even when nothing is offered, so that downloadend still puts the node back to the menu.
    g_begun = true;
    for (int i = 0; i < n; i++)
        doorlog(LOG_INFO, "download-begin",
                logfield("file", files[i]) + logfield("bytes", filesize(files[i])) +
                    logfield("protocol", protocol));
    nodedownload(n > 0 ? lastname(files[0]) : "", 0, n > 0 ? filesize(files[0]) : -1, 0);
}

void downloadend(const char* const* files, int n)
{
    if (!g_begun)
        return;
    g_begun = false;
    const pc::TransferOutcome& o = pc::lastTransfer();
    int index[26];
    n = n < 26 ? n : 26;
    pc::transferMatched(files, size_t(n), index);
    for (int i = 0; i < n; i++) {
        // A negative index means the transfer's record has no entry for this file: f is null, the
        // time is that of the whole transfer and the bytes sent are logged as a question mark.
        const pc::TransferFile* f = index[i] >= 0 ? &o.files[size_t(index[i])] : nullptr;
        std::string fields = logfield("file", files[i]);
        double secs = f ? f->seconds : o.seconds;
        if (f) {
            fields += logfield("sent", f->sent) + logfield("confirmed", f->confirmed);
            long long size = f->size >= 0 ? f->size : filesize(files[i]);
            fields += logfield("of", size);
            fields += logfield("seconds", seconds(secs));
            // The test avoids a division by zero. 100000 bytes in 12.5 seconds give 8000; a
            // fraction is cut off.
            fields += logfield("rate", secs > 0 ? (long long)(double(f->sent) / secs) : 0LL);
        } else {
            fields += logfield("sent", "?") + logfield("of", filesize(files[i])) +
                      logfield("seconds", seconds(secs));
        }
        fields += logfield("protocol", protocolname(o.protocol));
        // gotfile, not the transfer's record, decides between ok and failed, so it must be filled
        // for this transfer, in the order of files, before the call.
        if (gotfile[i])
            fields += logfield("result", "ok") + logfield("reason", "completed");
        else
            fields += logfield("result", "failed") + logfield("reason", whyfailed(o, f));
        doorlog(gotfile[i] ? LOG_INFO : LOG_WARNING, "download-end", fields);
    }
    nodedoing(Doing::Menu);
}
