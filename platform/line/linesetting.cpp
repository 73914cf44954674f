/*
 * Turns the text of a line setting into a LineSetting, and examines open descriptors to tell
 * whether they can serve as a line. The parser splits at commas, reads the first item as the
 * transport and the others as options, and returns the first error it meets as text. The
 * descriptor checks ask the kernel and change nothing; they too answer with text, where empty
 * means acceptable. notAStream() is the looser check and falls back on notALine() for sockets.
 */
#include "platform/line/linesetting.h"

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pc
{

namespace
{

bool parseNumber(const std::string& s, int lo, int hi, int& out)
{
    // Nine digits are at most 999999999, which fits an int, so atoi cannot overflow. The digit
    // test below also refuses signs and spaces.
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (!std::isdigit((unsigned char)c))
            return false;
    int v = std::atoi(s.c_str());
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

std::string lower(std::string s)
{
    for (auto& c : s)
        c = char(std::tolower((unsigned char)c));
    return s;
}

// "HOST:PORT", the host perhaps in brackets (IPv6).
bool parseHostPort(const std::string& s, int minPort, std::string& host, int& port)
{
    // The last colon divides host from port, because an IPv6 address has colons of its own:
    // "[::1]:23" gives host "::1" and port 23.
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = s.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return !host.empty() && parseNumber(s.substr(colon + 1), minPort, 65535, port);
}

} // namespace

// `out` is reset first and filled on the way, so after an error it may hold part of a setting.
// Empty text is good and leaves LineKind::None.
std::string parseLineSetting(const std::string& text, LineSetting& out)
{
    out = LineSetting{};
    if (text.empty())
        return "";
    static const char* expected = "expected tcp-listen:HOST:PORT, tcp:HOST:PORT, fd:N, tty:DEVICE or stdio, "
                                  "then options ,telnet ,utf8 ,irq=N";
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // Empty items are kept: "stdio," yields a second, empty item, which is then refused as an
        // unknown option.
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    const std::string& t = items[0];
    size_t colon = t.find(':');
    // Just the kind is lowered. The rest keeps its case, since a device path depends on it.
    // Without a colon substr() takes the whole item.
    std::string kind = lower(t.substr(0, colon));
    std::string rest = colon == std::string::npos ? "" : t.substr(colon + 1);
    if (kind == "tcp-listen" && colon != std::string::npos) {
        out.kind = LineKind::TcpListen;
        // Port 0 is allowed for listening, where the system picks a free port; connecting needs a
        // real one, hence the minimum of 1 below.
        if (!parseHostPort(rest, 0, out.host, out.port))
            return "tcp-listen needs HOST:PORT, the port a number from 0 to 65535";
    } else if (kind == "tcp" && colon != std::string::npos) {
        out.kind = LineKind::TcpConnect;
        if (!parseHostPort(rest, 1, out.host, out.port))
            return "tcp needs HOST:PORT, the port a number from 1 to 65535";
    } else if (kind == "fd" && colon != std::string::npos) {
        out.kind = LineKind::Fd;
        if (!parseNumber(rest, 0, 1 << 20, out.fd))
            return "fd needs a descriptor number";
    } else if (kind == "tty" && colon != std::string::npos) {
        out.kind = LineKind::Tty;
        out.device = rest;
        if (rest.empty())
            return "tty needs a device, such as tty:/dev/ttyS0";
    } else if (kind == "stdio" && colon == std::string::npos) {
        out.kind = LineKind::Stdio;
    } else {
        return expected;
    }
    for (size_t i = 1; i < items.size(); i++) {
        // Options match in any case and order, and a repeated irq= overrides the earlier one. The
        // error below quotes the item as it was typed.
        std::string o = lower(items[i]);
        if (o == "telnet")
            out.telnet = true;
        else if (o == "utf8")
            out.utf8 = true;
        else if (o.compare(0, 4, "irq=") == 0) {
            if (!parseNumber(o.substr(4), 1, 15, out.irq))
                return "irq= needs an IRQ number from 1 to 15";
        } else
            return "unknown option '" + items[i] + "': " + expected;
    }
    return "";
}

bool isSocket(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool isTcpSocket(int fd)
{
    sockaddr_storage own{};
    socklen_t len = sizeof own;
    int type = 0;
    socklen_t tlen = sizeof type;
    // isSocket() comes first, so a closed descriptor or a file stops here. A Unix-domain socket
    // then fails on its family and a UDP socket on its type.
    return isSocket(fd) && getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0 &&
           (own.ss_family == AF_INET || own.ss_family == AF_INET6) &&
           getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) == 0 && type == SOCK_STREAM;
}

int accessMode(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    return fl < 0 ? -1 : fl & O_ACCMODE;
}

std::string notALine(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return "not open";
    if (S_ISSOCK(st.st_mode)) {
        // Tested before the peer, because a listening socket has none either and would get the
        // less exact message.
        int listening = 0;
        socklen_t len = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
            return "a listening socket";
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        if (getpeername(fd, (sockaddr*)&peer, &plen) != 0)
            return "a socket that is not connected";
        return "";
    }
    if (S_ISCHR(st.st_mode) && isatty(fd)) {
        // Terminals must be open both ways, because one descriptor carries the line's input and
        // output.
        int mode = accessMode(fd);
        if (mode == O_RDONLY)
            return "a terminal open for reading only";
        if (mode == O_WRONLY)
            return "a terminal open for writing only";
        return "";
    }
    if (S_ISREG(st.st_mode))
        return "a regular file";
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISFIFO(st.st_mode))
        return "a pipe";
    if (S_ISCHR(st.st_mode))
        return "a device that is no terminal";
    return "no line";
}

// Unlike notALine(), this accepts pipes, regular files and devices such as /dev/null, and asks
// just for the direction needed. A descriptor open for both passes as either input or output.
std::string notAStream(int fd, bool input)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return "not open";
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISSOCK(st.st_mode)) {
        // A socket must still be connected; a listening one is refused here with notALine()'s
        // wording.
        std::string what = notALine(fd);
        if (!what.empty())
            return what;
    }
    int mode = accessMode(fd);
    if (input && mode == O_WRONLY)
        return "open for writing only";
    if (!input && mode == O_RDONLY)
        return "open for reading only";
    return "";
}

} // namespace pc
