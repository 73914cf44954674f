// The protocol observer on byte streams of both sides: scripted sessions
// (Zmodem hex, binary and binary-32 headers, every control character
// escaped, X/Ymodem blocks with checksum or CRC, Ymodem-G) and sessions
// recorded from lrzsz's sz and rz, each fed whole, one byte at a time and
// in random pieces. And what a receiver sends after a transfer, told from
// a caller's keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/protocol_observer.h"
#include "platform/dos/transfer.h"
#include "platform/pc.h"
#include "tests/support/child.h"
#include "tests/support/tempdir.h"

namespace
{

using pc::ProtocolObserver;
using pc::ReceiverTraffic;
using pc::TransferProtocol;

// One piece of a session: who sent it and the bytes.
struct Piece {
    // True for bytes from the side that sends the file, false for the side that receives it;
    // feed() uses it to pick the observer's entry point. The pieces stand in the order they passed
    // on the line.
    bool sender;
    std::string bytes;
};
using Session = std::vector<Piece>;

// ---- A Zmodem and X/Ymodem writer, as a sender and a receiver would.

enum : uint8_t {
    // The values count up from 0 and go out as the first header byte, so the order of the names
    // matters: ZRPOS is 9, ZDATA 10, ZEOF 11.
    ZRQINIT = 0,
    ZRINIT,
    ZSINIT,
    ZACK,
    ZFILE,
    ZSKIP,
    ZNAK,
    ZABORT,
    ZFIN,
    ZRPOS,
    ZDATA,
    ZEOF,
    ZFERR
};

// Bitwise CRC with polynomial 0x1021, high bit first, starting from zero. Zmodem headers and
// subpackets and the X/Ymodem blocks share it; callers append the result high byte first.
uint16_t crc16(const std::string& s)
{
    uint16_t c = 0;
    for (unsigned char b : s) {
        // Each byte enters at the top of the register, because the shift below runs to the left.
        c ^= uint16_t(b << 8);
        for (int k = 0; k < 8; k++)
            c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
    }
    return c;
}

// The reflected CRC-32: low bit first, starting from all ones and inverted at the end. Unlike
// crc16, callers append it low byte first.
uint32_t crc32(const std::string& s)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// The five plain header bytes: the type, then the position with its low byte first. A ZACK at 4096
// becomes 03 00 10 00 00.
std::string header5(uint8_t type, uint32_t pos)
{
    return std::string{char(type), char(pos), char(pos >> 8), char(pos >> 16), char(pos >> 24)};
}

// A hex header: four lead-in bytes, seven bytes (type, position, CRC) as fourteen lowercase
// digits, then CR and a line feed with bit 7 set. That makes 20 bytes, or 21 with the closing XON;
// the ReceiverTraffic table below counts on these lengths.
std::string zhex(uint8_t type, uint32_t pos = 0)
{
    std::string h = header5(type, pos);
    uint16_t c = crc16(h);
    h += char(c >> 8);
    h += char(c);
    static const char* digits = "0123456789abcdef";
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \x18 escape.
    std::string out = "**\x18"
                      "B";
    // Unsigned, so that the shift gives an index from 0 to 15 for bytes above 0x7F too.
    for (unsigned char b : h) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    out += "\r\x8a";
    // ZFIN and ZACK go without the XON, so an observer cannot wait for one before it takes a
    // header as complete.
    if (type != ZFIN && type != ZACK)
        out += '\x11';
    return out;
}

// ZDLE escapes: always ZDLE, DLE, XON, XOFF (and with bit 7), all control
// characters with `all` (sz -e).
std::string zesc(const std::string& s, bool all)
{
    std::string out;
    for (unsigned char b : s) {
        // Without bit 7, so 0x91 is escaped just as 0x11 is.
        unsigned low = b & 0x7F;
        bool must = low == 0x18 || low == 0x10 || low == 0x11 || low == 0x13;
        if (all && (low < 0x20 || low == 0x7F))
            must = true;
        if (!must) {
            out += char(b);
        } else if (b == 0x7F) {
            // 0x7F and 0xFF have escape letters of their own instead of the XOR below, which would
            // turn 0x7F into a plain question mark. With `all` off neither byte is escaped.
            out += "\x18l";
        } else if (b == 0xFF) {
            out += "\x18m";
        } else {
            out += '\x18';
            // Flipping bit 6 moves a control character into the printable range: CAN, 0x18, goes
            // out as 0x18 0x58. The reader flips it back.
            out += char(b ^ 0x40);
        }
    }
    return out;
}

// A binary header, in the 'C' form with CRC-32 or the 'A' form with CRC-16. The CRC is taken over
// the plain bytes and escaped along with them, so the length on the line depends on the values.
std::string zbin(uint8_t type, uint32_t pos, bool crc32Form, bool all = false)
{
    std::string h = header5(type, pos);
    if (crc32Form) {
        uint32_t c = crc32(h);
        h += std::string{char(c), char(c >> 8), char(c >> 16), char(c >> 24)};
        return std::string("*\x18") + "C" + zesc(h, all);
    }
    uint16_t c = crc16(h);
    h += char(c >> 8);
    h += char(c);
    return std::string("*\x18") + "A" + zesc(h, all);
}

// A data subpacket ended by ZCRCx (`end`: 'h' E, 'i' G, 'j' Q, 'k' W).
std::string zsub(const std::string& data, char end, bool crc32Form, bool all = false)
{
    // The CRC covers the data and the end letter but not the ZDLE that goes before the letter on
    // the line.
    std::string crcOver = data + end, tail;
    if (crc32Form) {
        uint32_t c = crc32(crcOver);
        tail = std::string{char(c), char(c >> 8), char(c >> 16), char(c >> 24)};
    } else {
        uint16_t c = crc16(crcOver);
        tail = std::string{char(c >> 8), char(c)};
    }
    // The ZDLE and end letter go in raw, since they mark the end; any ZDLE in the data or CRC is
    // escaped, so it cannot be mistaken for that mark.
    return zesc(data, all) + '\x18' + end + zesc(tail, all);
}

std::string fileInfo(const std::string& name, size_t size)
{
    // The NULs are added as one-character strings because a "\0" literal would append nothing. The
    // size in decimal follows the name's NUL and is the length the observer is expected to report.
    return name + std::string(1, '\0') + std::to_string(size) + " 14655435632 100644 0 1 " +
           std::to_string(size) + std::string(1, '\0');
}

struct ZOptions {
    // The defaults are CRC-32 with the minimum of escaping; a case changes just what it is about.
    bool crc32 = true, escapeAll = false;
    size_t subpacket = 1024;
};

// A sender's whole file: ZFILE, then (after the receiver's ZRPOS) ZDATA,
// its subpackets and ZEOF at `eofAt` (the size unless given).
Piece zfile(const std::string& name, size_t size, const ZOptions& o = {})
{
    // The subpacket ends with 'k', after which a sender waits for an answer. The session has to
    // supply that as a ZRPOS or ZSKIP from the receiver.
    return {true,
            zbin(ZFILE, 0, o.crc32, o.escapeAll) + zsub(fileInfo(name, size), 'k', o.crc32, o.escapeAll)};
}
// Sends the bytes from `from` up to but not including `to`, both being offsets into the whole
// file, and the ZDATA header carries `from`. With `eof` false the stream just stops, as when the
// line drops or the sender gives up.
Piece zdataTo(const std::string& data, size_t from, size_t to, const ZOptions& o = {}, bool eof = true)
{
    std::string s = zbin(ZDATA, uint32_t(from), o.crc32, o.escapeAll);
    for (size_t at = from; at < to; at += o.subpacket) {
        size_t n = std::min(o.subpacket, to - at);
        // Subpackets with more to follow end in 'i' and the last one in 'h', which closes the
        // frame so that a header may come next. From 0 to 3000 the pieces are 1024, 1024 and 952
        // bytes.
        s += zsub(data.substr(at, n), at + n < to ? 'i' : 'h', o.crc32, o.escapeAll);
    }
    // ZEOF carries the offset where the sending stopped, not the announced size; the short-send
    // case depends on the difference.
    if (eof)
        s += zbin(ZEOF, uint32_t(to), o.crc32, o.escapeAll);
    return {true, s};
}
Piece fromReceiver(const std::string& s)
{
    return {false, s};
}

// One X/Ymodem block: start byte, number, its complement, data, then CRC or checksum. The data
// must be 128 or 1024 bytes long, since any length but 128 gets the start byte of a 1K block.
std::string xblock(uint8_t number, const std::string& data, bool crc)
{
    std::string b;
    b += data.size() == 128 ? '\x01' : '\x02';
    b += char(number);
    // The complement is computed as an int and cut to its low byte, so block 1 is followed by
    // 0xFE.
    b += char(~number);
    b += data;
    if (crc) {
        // The check covers the data alone, not the number or the start byte.
        uint16_t c = crc16(data);
        b += char(c >> 8);
        b += char(c);
    } else {
        unsigned sum = 0;
        for (unsigned char c : data)
            sum += c;
        // The checksum is the sum modulo 256.
        b += char(sum);
    }
    return b;
}

// Blocks of `size` bytes (the last padded with ^Z), each ACKed unless the
// receiver streams; numbering from 1.
void xdata(Session& s, const std::string& data, size_t size, bool crc, bool streaming, size_t upTo = SIZE_MAX)
{
    // Eight bits wide on purpose: block 255 is followed by block 0, as on the line. The separate
    // counter k keeps the true count for `upTo`.
    uint8_t n = 1;
    for (size_t at = 0, k = 0; at < data.size() && k < upTo; at += size, k++, n++) {
        std::string d = data.substr(at, size);
        // Fills up the last block: 3000 bytes in 1K blocks leave 952 for the third, which gets 72
        // bytes of ^Z. Only an announced size lets the observer tell that padding from data.
        d.resize(size, '\x1a');
        s.push_back({true, xblock(n, d, crc)});
        if (!streaming)
            s.push_back(fromReceiver("\x06"));
    }
}

std::string yheader(const std::string& name, size_t size)
{
    // An empty name gives a block of nothing but NULs, which ends a Ymodem batch.
    std::string d = name.empty() ? std::string() : fileInfo(name, size);
    d.resize(128, '\0');
    // Block number 0 sets the header apart from the first data block, which xdata numbers 1.
    return xblock(0, d, true);
}

// ---- The table.

struct Want {
    // Empty for Xmodem, which sends no file name.
    std::string name;
    // The size is -1 where none is announced. `confirmed` counts what the receiver has
    // acknowledged, which can be less than what was sent.
    int64_t size, confirmed;
    bool whole, skipped = false;
};

struct Case {
    std::string name;
    Session session;
    TransferProtocol protocol;
    // In the order the files were offered; expectFiles compares them by index.
    std::vector<Want> files;
    // A session that simply stops leaves both false.
    bool receiverCancelled = false, finished = false;
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    const std::string a = testsupport::randomBytes(3000, 1), b = testsupport::randomBytes(10000, 2);
    std::string crnul;
    // Every third step adds four bytes and the others add two: 167 times 4 plus 333 times 2 makes
    // 1334 bytes. The explicit lengths keep the NULs in the string.
    for (int i = 0; i < 500; i++)
        crnul += i % 3 ? std::string("\r\0", 2) : std::string("\xff\xff\x18*", 4);

    {
        Case c{"ZmodemOneFileHexReceiverBin32Sender",
               {},
               TransferProtocol::Zmodem,
               {{"a.bin", 3000, 3000, true}}};
        // The plain course of a session: each file gets ZFILE, ZRPOS, data with ZEOF, and the
        // ZRINIT that confirms it. The exchange of ZFINs then ends the session.
        c.session = {{true, "rz\r" + zhex(ZRQINIT)},
                     fromReceiver(zhex(ZRINIT)),
                     zfile("a.bin", 3000),
                     fromReceiver(zhex(ZRPOS, 0)),
                     zdataTo(a, 0, 3000),
                     fromReceiver(zhex(ZRINIT)),
                     {true, zhex(ZFIN)},
                     fromReceiver(zhex(ZFIN)),
                     {true, "OO"}};
        c.finished = true;
        out.push_back(c);
    }
    {
        // sz -e with a receiver started late: both ZRINITs answered, the
        // file offered twice, sent, restarted after the second ZRPOS; the
        // receiver's ZRINIT after ZEOF is what counts.
        ZOptions e;
        e.escapeAll = true;
        Case c{"ZmodemEscapedLateReceiverRestart",
               {},
               TransferProtocol::Zmodem,
               {{"b.bin", 10000, 10000, true}}};
        Piece offer = zfile("b.bin", 10000, e);
        // The second run of data starts again at 0 and stops at 2048 without a ZEOF. It must
        // neither lower the 10000 bytes already sent nor spoil the confirmation that follows.
        c.session = {{true, "rz\r" + zhex(ZRQINIT)},
                     fromReceiver(zhex(ZRINIT) + zhex(ZRINIT)),
                     {true, offer.bytes + offer.bytes},
                     fromReceiver(zhex(ZRPOS, 0) + zhex(ZRPOS, 0)),
                     zdataTo(b, 0, 10000, e),
                     zdataTo(b, 0, 2048, e, false),
                     fromReceiver(zhex(ZRINIT) + zhex(ZRINIT))};
        out.push_back(c);
    }
    {
        // The same, with the answer to the second offer coming only after
        // the file's data, beside the ZRINIT (recorded so under load): the
        // sender starts the file again and gives up at the ZRINIT.
        ZOptions e;
        e.escapeAll = true;
        Case c{"ZmodemEscapedLateReceiverLateSecondZrpos",
               {},
               TransferProtocol::Zmodem,
               {{"b.bin", 10000, 10000, true}}};
        Piece offer = zfile("b.bin", 10000, e);
        // The late ZRPOS 0 and the confirming ZRINIT arrive in one piece. The ZRPOS must not take
        // away the file's end, or the ZRINIT right behind it would confirm nothing.
        c.session = {{true, "rz\r" + zhex(ZRQINIT)},
                     fromReceiver(zhex(ZRINIT) + zhex(ZRINIT)),
                     {true, offer.bytes + offer.bytes},
                     fromReceiver(zhex(ZRPOS, 0)),
                     zdataTo(b, 0, 10000, e),
                     fromReceiver(zhex(ZRPOS, 0) + zhex(ZRINIT)),
                     zdataTo(b, 0, 2048, e, false),
                     fromReceiver(zhex(ZRINIT)),
                     {true, zhex(ZFIN)},
                     fromReceiver(zhex(ZFIN)),
                     {true, "OO"}};
        c.finished = true;
        out.push_back(c);
    }
    {
        // Binary CRC-16 headers, data heavy in CR NUL, 0xFF, CAN and '*';
        // the receiver skips the second file.
        ZOptions o;
        o.crc32 = false;
        o.subpacket = 256;
        Case c{"ZmodemBin16TwoFilesSecondSkipped",
               {},
               TransferProtocol::Zmodem,
               {{"cr.dat", int64_t(crnul.size()), int64_t(crnul.size()), true},
                {"b.bin", 10000, 0, false, true}}};
        // The ZSKIP leaves the second file with nothing confirmed and marked as skipped. This
        // session has no closing "OO", so the receiver's ZFIN has to be enough for it to count as
        // finished.
        c.session = {fromReceiver(zhex(ZRINIT)),   zfile("cr.dat", crnul.size(), o),
                     fromReceiver(zhex(ZRPOS, 0)), zdataTo(crnul, 0, crnul.size(), o),
                     fromReceiver(zhex(ZRINIT)),   zfile("b.bin", 10000, o),
                     fromReceiver(zhex(ZSKIP)),    {true, zhex(ZFIN)},
                     fromReceiver(zhex(ZFIN))};
        c.finished = true;
        out.push_back(c);
    }
    {
        // The line goes at 99 %: what was ACKed on the way is confirmed,
        // nothing ended.
        ZOptions o;
        Case c{"ZmodemCutAt99Percent", {}, TransferProtocol::Zmodem, {{"b.bin", 10000, 4096, false}}};
        // The first 4096 bytes end in 'k' and are ACKed. The rest, up to 9900, is sent with no
        // answer, so the confirmed count stays at 4096.
        c.session = {
            fromReceiver(zhex(ZRINIT)),     zfile("b.bin", 10000),
            fromReceiver(zhex(ZRPOS, 0)),   {true, zbin(ZDATA, 0, true) + zsub(b.substr(0, 4096), 'k', true)},
            fromReceiver(zhex(ZACK, 4096)), zdataTo(b, 4096, 9900, o, false)};
        out.push_back(c);
    }
    {
        // The sender ends the file short (a failed read): the receiver
        // closes what it got, which is not the file.
        Case c{"ZmodemShortSendIsNotWhole", {}, TransferProtocol::Zmodem, {{"b.bin", 10000, 6000, false}}};
        // The ZRINIT confirms the 6000 bytes named in the ZEOF, but ZFILE announced 10000, so
        // whole() must be false.
        c.session = {fromReceiver(zhex(ZRINIT)), zfile("b.bin", 10000), fromReceiver(zhex(ZRPOS, 0)),
                     zdataTo(b, 0, 6000), fromReceiver(zhex(ZRINIT))};
        out.push_back(c);
    }
    {
        Case c{"ZmodemReceiverCancelsWithCans", {}, TransferProtocol::Zmodem, {{"b.bin", 10000, 0, false}}};
        // The 5000 bytes sent were never acknowledged, so none count as confirmed. The empty
        // braces pass default options to reach the `eof` argument.
        c.session = {fromReceiver(zhex(ZRINIT)), zfile("b.bin", 10000), fromReceiver(zhex(ZRPOS, 0)),
                     zdataTo(b, 0, 5000, {}, false),
                     fromReceiver(std::string(10, '\x18') + std::string(10, '\b'))};
        c.receiverCancelled = true;
        out.push_back(c);
    }
    {
        // A receiver that has the whole file asks for it at its length.
        Case c{"ZmodemResumeAtTheLength", {}, TransferProtocol::Zmodem, {{"b.bin", 10000, 10000, true}}};
        // No data passes at all, yet the 10000 bytes count as confirmed. expectFiles wants
        // confirmed to be at most sent, so the resume position has to raise the sent count too.
        c.session = {fromReceiver(zhex(ZRINIT)), zfile("b.bin", 10000), fromReceiver(zhex(ZRPOS, 10000))};
        out.push_back(c);
    }
    {
        // A ZRINIT whose CRC is wrong is no answer.
        std::string bad = zhex(ZRINIT);
        // Characters 4 and 5 are the two digits of the type, so this turns 01 into 00 while the
        // CRC stays that of the old header.
        bad[5] = bad[5] == '0' ? '1' : '0';
        Case c{"ZmodemAnswerWithABadCrc", {}, TransferProtocol::Zmodem, {{"b.bin", 10000, 0, false}}};
        // Data and ZEOF are complete here; the damaged answer alone keeps the file at 0 confirmed
        // bytes.
        c.session = {fromReceiver(zhex(ZRINIT)), zfile("b.bin", 10000), fromReceiver(zhex(ZRPOS, 0)),
                     zdataTo(b, 0, 10000), fromReceiver(bad)};
        out.push_back(c);
    }
    {
        // Nor does the picture of a header inside the data end the file.
        std::string data = b.substr(0, 5000) + zhex(ZEOF, 10000) + zbin(ZEOF, 10000, true) + b.substr(5000);
        // The inserted headers made the data longer; cutting it keeps it at the announced 10000
        // bytes.
        data.resize(10000);
        Case c{"ZmodemHeadersInsideTheData", {}, TransferProtocol::Zmodem, {{"b.bin", 10000, 0, false}}};
        // No real ZEOF is sent, so the ZRINIT confirms nothing. An observer that looked for
        // headers without following the subpackets could take the embedded ones for the end.
        c.session = {fromReceiver(zhex(ZRINIT)), zfile("b.bin", 10000), fromReceiver(zhex(ZRPOS, 0)),
                     zdataTo(data, 0, 10000, {}, false), fromReceiver(zhex(ZRINIT))};
        out.push_back(c);
    }
    {
        Case c{"YmodemBatchOfTwo",
               {},
               TransferProtocol::Ymodem,
               {{"a.bin", 3000, 3000, true}, {"b.bin", 10000, 10000, true}}};
        for (const auto& [name, data] :
             {std::pair{std::string("a.bin"), a}, std::pair{std::string("b.bin"), b}}) {
            c.session.push_back(fromReceiver("C"));
            c.session.push_back({true, yheader(name, data.size())});
            // The ACK for the header and the request for data come in one piece. The literal is
            // split because C would be read as part of the hex escape.
            c.session.push_back(fromReceiver("\x06"
                                             "C"));
            xdata(c.session, data, 1024, true, false);
            c.session.push_back({true, "\x04"});
            // The receiver refuses the first EOT and accepts the second, so the file ends with the
            // ACK and not with the first EOT.
            c.session.push_back(fromReceiver("\x15"));
            c.session.push_back({true, "\x04"});
            c.session.push_back(fromReceiver("\x06"));
        }
        c.session.push_back(fromReceiver("C"));
        // The header without a name ends the batch and must not show up as a third file; its ACK
        // finishes the session.
        c.session.push_back({true, yheader("", 0)});
        c.session.push_back(fromReceiver("\x06"));
        c.finished = true;
        out.push_back(c);
    }
    {
        // Block numbers wrap past 255.
        std::string big = testsupport::randomBytes(300 * 1024 + 5, 3);
        Case c{"YmodemPast256Blocks",
               {},
               TransferProtocol::Ymodem,
               {{"big", int64_t(big.size()), int64_t(big.size()), true}}};
        c.session = {fromReceiver("C"),
                     {true, yheader("big", big.size())},
                     fromReceiver("\x06"
                                  "C")};
        xdata(c.session, big, 1024, true, false);
        c.session.push_back({true, "\x04"});
        c.session.push_back(fromReceiver("\x06"));
        out.push_back(c);
    }
    {
        // A block NAKed and sent again counts once.
        Case c{"YmodemBlockSentTwice", {}, TransferProtocol::Ymodem, {{"a.bin", 3000, 3000, true}}};
        c.session = {fromReceiver("C"),
                     {true, yheader("a.bin", 3000)},
                     fromReceiver("\x06"
                                  "C")};
        std::string d1 = a.substr(0, 1024);
        c.session.push_back({true, xblock(1, d1, true)});
        c.session.push_back(fromReceiver("\x15"));
        c.session.push_back({true, xblock(1, d1, true)});
        c.session.push_back(fromReceiver("\x06"));
        Session rest;
        xdata(rest, a, 1024, true, false);
        // Skips the first two pieces, block 1 and its ACK, because they were added by hand above.
        // What follows goes on with block 2.
        c.session.insert(c.session.end(), rest.begin() + 2, rest.end());
        c.session.push_back({true, "\x04"});
        c.session.push_back(fromReceiver("\x06"));
        out.push_back(c);
    }
    {
        // Ymodem-G: no ACK until EOT.
        Case c{"YmodemGStreams", {}, TransferProtocol::Ymodem, {{"b.bin", 10000, 10000, true}}};
        // The receiver asks with G both for the header and for the data, and does not ACK the
        // header either.
        c.session = {fromReceiver("G"), {true, yheader("b.bin", 10000)}, fromReceiver("G")};
        xdata(c.session, b, 1024, true, true);
        c.session.push_back({true, "\x04"});
        c.session.push_back(fromReceiver("\x06"));
        out.push_back(c);
    }
    {
        Case c{"YmodemGCutBeforeEot", {}, TransferProtocol::Ymodem, {{"b.bin", 10000, 0, false}}};
        // The blocks all went out, but with no ACK for an EOT there is no sign that the receiver
        // has them: confirmed stays 0.
        c.session = {fromReceiver("G"), {true, yheader("b.bin", 10000)}, fromReceiver("G")};
        xdata(c.session, b, 1024, true, true);
        out.push_back(c);
    }
    {
        // Xmodem with checksums (the receiver asked with NAK): padded to blocks.
        Case c{"XmodemChecksum", {}, TransferProtocol::Xmodem, {{"", -1, 3072, true}}};
        // 3000 bytes fill 24 blocks of 128, so 3072 are confirmed. With no size announced, the ACK
        // of the EOT is what makes the file whole.
        c.session = {fromReceiver("\x15")};
        xdata(c.session, a, 128, false, false);
        c.session.push_back({true, "\x04"});
        c.session.push_back(fromReceiver("\x06"));
        c.finished = true;
        out.push_back(c);
    }
    {
        Case c{"Xmodem1KCrcReceiverCancels", {}, TransferProtocol::Xmodem, {{"", -1, 2048, false}}};
        c.session = {fromReceiver("C")};
        xdata(c.session, b, 1024, true, false, 2);
        // Blocks 1 and 2 were ACKed, which gives 2048 bytes. Block 3 is sent but answered with
        // CANs, so it does not count.
        c.session.push_back({true, xblock(3, b.substr(2048, 1024), true)});
        c.session.push_back(fromReceiver("\x18\x18\x18"));
        c.receiverCancelled = true;
        out.push_back(c);
    }
    return out;
}

// googletest finds this by argument lookup and prints the case's name instead of a dump of the
// object's bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// How the pieces reach the observer.
enum class Split { Whole, Bytes, Random };

// Plays a session into a new observer. A chunk stays within one piece, so splitting does not
// change the order between the two sides. The fixed seed makes the random split the same on each
// run.
ProtocolObserver feed(const Session& s, Split split, unsigned seed = 7)
{
    ProtocolObserver o;
    std::mt19937 rng(seed);
    for (const Piece& p : s) {
        const auto* d = reinterpret_cast<const uint8_t*>(p.bytes.data());
        size_t n = p.bytes.size();
        for (size_t at = 0; at < n;) {
            // Random chunks are 1 to 700 bytes long; the next line cuts them to what is left of
            // the piece.
            size_t k = split == Split::Whole ? n : split == Split::Bytes ? 1 : 1 + rng() % 700;
            k = std::min(k, n - at);
            if (p.sender)
                o.fromSender(d + at, k);
            else
                o.fromReceiver(d + at, k);
            at += k;
        }
    }
    return o;
}

void expectFiles(const ProtocolObserver& o, const std::vector<Want>& want)
{
    // Has to be fatal, since the loop indexes files() by the wanted count. It leaves this function
    // only; the caller goes on with its other checks.
    ASSERT_EQ(o.files().size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("file " + std::to_string(i));
        const pc::TransferFile& f = o.files()[i];
        EXPECT_EQ(f.name, want[i].name);
        EXPECT_EQ(f.size, want[i].size);
        EXPECT_EQ(f.confirmed, want[i].confirmed);
        EXPECT_EQ(f.whole(), want[i].whole);
        EXPECT_EQ(f.skipped, want[i].skipped);
        // Holds for every session: a receiver cannot have confirmed more than has been sent to it.
        EXPECT_LE(f.confirmed, f.sent);
    }
}

class Observer : public ::testing::TestWithParam<Case>
{
};

TEST_P(Observer, SeesWhatTheReceiverHasHoweverTheBytesAreSplit)
{
    const Case& c = GetParam();
    for (Split split : {Split::Whole, Split::Bytes, Split::Random}) {
        SCOPED_TRACE(split == Split::Whole ? "whole" : split == Split::Bytes ? "bytes" : "random");
        // A new observer for each way of splitting, so no state carries over and the same results
        // are expected three times.
        ProtocolObserver o = feed(c.session, split);
        EXPECT_EQ(o.protocol(), c.protocol);
        expectFiles(o, c.files);
        EXPECT_EQ(o.receiverCancelled(), c.receiverCancelled);
        EXPECT_EQ(o.finished(), c.finished);
    }
}

// The case names become test names, which googletest allows to hold only letters, digits and
// underscores and which must be unique.
INSTANTIATE_TEST_SUITE_P(Sessions, Observer, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// ---- Sessions of lrzsz, recorded through a relay of ours.

bool haveLrzsz()
{
    return system("command -v sz > /dev/null 2>&1 && command -v rz > /dev/null 2>&1") == 0;
}

// Starts a program in `dir` with `fd` as both its input and its output, and its messages sent to
// /dev/null. The caller keeps its own copy of `fd` and has to close it.
pid_t startOn(int fd, const std::vector<std::string>& args, const std::string& dir)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // The child leaves through _exit, so it does not run the test process's exit handlers or
        // flush its buffered output a second time.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        // The pointers refer to the strings in `args`, which stay alive until the exec replaces
        // the process.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// sz and rz joined by a relay that records what passes, in order.
Session record(const std::vector<std::string>& sz, const std::vector<std::string>& rz, const std::string& dir,
               int rzDelayMs = 0)
{
    // Index 0 of each pair is the relay's end and index 1 the program's: `a` leads to sz, `b` to
    // rz. Socket pairs carry both directions on one descriptor.
    int a[2], b[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, a);
    socketpair(AF_UNIX, SOCK_STREAM, 0, b);
    pid_t s = startOn(a[1], sz, dir);
    ::close(a[1]);
    if (rzDelayMs)
        poll(nullptr, 0, rzDelayMs); // the receiver starts after the sender, as a terminal's auto-download
    pid_t r = startOn(b[1], rz, dir);
    ::close(b[1]);
    Session out;
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
        // poll skips an entry whose descriptor is -1, so a side that has ended no longer wakes the
        // loop.
        pollfd p[2] = {{open[0] ? a[0] : -1, POLLIN, 0}, {open[1] ? b[0] : -1, POLLIN, 0}};
        // Thirty seconds without traffic, or an error, ends the recording with what has been
        // gathered so far.
        if (poll(p, 2, 30000) <= 0)
            break;
        for (int k = 0; k < 2; k++) {
            // A hang-up is read as well, so that data still waiting is taken before the end is
            // noticed.
            if (!(p[k].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[65536];
            ssize_t n = ::read(p[k].fd, buf, sizeof buf);
            if (n <= 0) {
                // The end of one side is passed on by closing just the sending half towards the
                // other, whose remaining output is still read and recorded.
                open[k] = false;
                ::shutdown(k == 0 ? b[0] : a[0], SHUT_WR);
                continue;
            }
            // Each read becomes one piece, so the "whole" split feeds the session in the chunks in
            // which the relay got them.
            out.push_back({k == 0, std::string(buf, size_t(n))});
            // The other side may have ended already: no SIGPIPE for this process.
            (void)!::send(k == 0 ? b[0] : a[0], buf, size_t(n), MSG_NOSIGNAL);
        }
    }
    ::close(a[0]);
    ::close(b[0]);
    testsupport::reapChild(s);
    testsupport::reapChild(r);
    return out;
}

TEST(ObserverRecorded, LrzszSessions)
{
    if (!haveLrzsz())
        GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
    testsupport::TempDir dir;
    // Both contents are awkward for a protocol: 20000 bytes of 0xFF, and below 10000 bytes of CR
    // NUL pairs.
    std::string ff(20000, '\xff'), crnul;
    for (int i = 0; i < 5000; i++)
        crnul += std::string("\r\0", 2);
    dir.write("send/rand.bin", testsupport::randomBytes(70000, 9));
    dir.write("send/ff.bin", ff);
    dir.write("send/crnul.bin", crnul);
    const std::string send = dir / "send";
    struct Rec {
        const char* name;
        std::vector<std::string> sz, rz;
        // How long rz is started after sz, in milliseconds, so that sz has already begun when the
        // receiver appears.
        int delayMs;
        TransferProtocol protocol;
        // For Xmodem the 20000 bytes take 157 blocks of 128, so 20096 are confirmed, without name
        // or size.
        std::vector<Want> files;
    } recs[] = {
        {"zmodem",
         {"sz", "-q", "--zmodem", "-b", send + "/rand.bin", send + "/ff.bin"},
         {"rz", "-q", "-b", "-y"},
         0,
         TransferProtocol::Zmodem,
         {{"rand.bin", 70000, 70000, true}, {"ff.bin", 20000, 20000, true}}},
        {"zmodem -e, receiver late",
         {"sz", "-q", "--zmodem", "-b", "-e", send + "/crnul.bin"},
         {"rz", "-q", "-b", "-y"},
         300,
         TransferProtocol::Zmodem,
         {{"crnul.bin", 10000, 10000, true}}},
        {"ymodem",
         {"sz", "-q", "--ymodem", "-k", "-b", send + "/rand.bin", send + "/crnul.bin"},
         {"rz", "-q", "-b", "-y", "--ymodem"},
         0,
         TransferProtocol::Ymodem,
         {{"rand.bin", 70000, 70000, true}, {"crnul.bin", 10000, 10000, true}}},
        {"xmodem",
         {"sz", "-q", "--xmodem", send + "/ff.bin"},
         {"rz", "-q", "-X", "got.bin"},
         0,
         TransferProtocol::Xmodem,
         {{"", -1, 20096, true}}},
    };
    for (const Rec& r : recs) {
        SCOPED_TRACE(r.name);
        ::mkdir((dir / "recv").c_str(), 0755);
        Session s = record(r.sz, r.rz, dir / "recv", r.delayMs);
        ASSERT_FALSE(s.empty());
        // The session is recorded once and fed three times, so the splits are compared on the very
        // same bytes.
        for (Split split : {Split::Whole, Split::Bytes, Split::Random}) {
            ProtocolObserver o = feed(s, split);
            EXPECT_EQ(o.protocol(), r.protocol);
            expectFiles(o, r.files);
            EXPECT_TRUE(o.finished());
            EXPECT_FALSE(o.receiverCancelled());
        }
        // The next session starts with an empty directory; rand.bin, for one, is received in two
        // of them. The slash binds tighter than the plus, so the path is joined before it is
        // appended to the command.
        system(("rm -rf " + dir / "recv").c_str());
    }
}

// ---- After the transfer.

TEST(ReceiverTraffic, LateTrafficIsToldFromKeys)
{
    // With position 0 or not, zrpos and zrinit are 21 bytes long; fin has no XON and is 20.
    const std::string zrpos = zhex(ZRPOS, 0), zrinit = zhex(ZRINIT), fin = zhex(ZFIN);
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\b');
    // The position contains 0x11, which is escaped, and the second header has every control
    // character escaped. Both are therefore longer than their plain bytes, and the reader has to
    // undo escapes to find where they end.
    const std::string bin = zbin(ZRPOS, 0x11223344, false), bin32 = zbin(ZRINIT, 0, true, true);
    struct T {
        const char* name;
        std::string bytes;
        // With telnet on, command sequences count as traffic: two of them, of 2 and 3 bytes, add 5
        // to two headers. A doubled 0xFF stands for a data byte and so is a key, and the NUL after
        // a CR adds one byte to a header.
        bool telnet;
        // How many bytes from the start form complete units. A unit still incomplete is not
        // counted: the first 9 bytes of a header give 0.
        size_t whole;
        // Whether a caller's key follows the complete units. A header cut off in the middle gives
        // false, as the rest may still come; a header followed by Enter gives 21 bytes and true.
        bool key;
    } table[] = {
        {"headers", zrpos + zrpos + zrinit, false, 3 * zrpos.size(), false},
        {"header then Enter", zrpos + "\r", false, zrpos.size(), true},
        {"header without XON then a key", fin + "a", false, fin.size(), true},
        {"cancel and its backspaces", cancel + zrpos, false, cancel.size() + zrpos.size(), false},
        {"binary headers", bin + bin32 + "\x11\x13", false, bin.size() + bin32.size() + 2, false},
        {"the caller's sysop message", "*ab\r", false, 0, true},
        {"a header still coming", zrpos.substr(0, 9), false, 0, false},
        {"a header waiting for its line feed", zrpos.substr(0, zrpos.size() - 2), false, 0, false},
        {"a key first", "C" + zrpos, false, 0, true},
        {"ACK NAK NUL", std::string("\x06\x15\0", 3), false, 3, false},
        {"telnet commands between headers", "\xff\xf1" + zrpos + "\xff\xfb\x01" + zrpos, true,
         2 * zrpos.size() + 5, false},
        {"telnet CR NUL after a header",
         zrpos.substr(0, zrpos.size() - 3) + std::string("\r\0", 2) + "\x8a\x11", true, zrpos.size() + 1,
         false},
        {"telnet IAC IAC is a key", "\xff\xff", true, 0, true},
        {"a telnet command still coming", zrpos + "\xff\xfb", true, zrpos.size(), false},
    };
    for (const T& t : table) {
        SCOPED_TRACE(t.name);
        bool key = false;
        size_t keyEnd = 0;
        size_t whole = ReceiverTraffic::wholeUnits(reinterpret_cast<const uint8_t*>(t.bytes.data()),
                                                   t.bytes.size(), t.telnet, key, keyEnd);
        EXPECT_EQ(whole, t.whole);
        EXPECT_EQ(key, t.key);
    }
}

} // namespace

// What the door counts of a transfer: each DOS path it offered matched to a
// file the receiver confirmed whole, by name and size. A file the door can
// no longer look at (its tree lost since the send) has the size the sender
// announced stand for it; one that is not there is not counted.
TEST(TransferReceived, EachOfferedFileMatchedToWhatTheReceiverConfirmed)
{
    testsupport::TempDir root;
    // Ten bytes, the size announced for every file below; TWO.BIN has five and so must not match.
    root.write("FILES/ONE.BIN", "0123456789");
    root.write("FILES/TWO.BIN", "short");
    ASSERT_EQ(::symlink("loop", (root / "loop").c_str()), 0); // looked at: ELOOP
    pc::Config c;                                             // fresh: nothing carried over from another test
    c.console = pc::ConsoleMode::None;
    c.clockScale = 0;
    // With the other drives cleared, C is the one drive left, and it points at the temporary tree.
    for (auto& d : c.drive)
        d.clear();
    c.drive['C' - 'A'] = root.path();
    pc::pcInit(c);

    pc::TransferOutcome o;
    o.protocol = TransferProtocol::Zmodem;
    for (const char* name : {"one.bin", "two.bin", "lost.bin", "gone.bin"}) {
        pc::TransferFile f;
        // Lower case here and upper case in the DOS paths below, so the names have to be matched
        // without regard to case.
        f.name = name;
        // All four files look the same to the protocol: ten bytes announced, sent and confirmed.
        // Different results can therefore come only from what is found on the disk.
        f.size = f.sent = f.confirmed = 10;
        f.ended = true;
        o.files.push_back(f);
    }
    // Has to come before transferReceived, which is handed just the paths and takes the confirmed
    // files from this outcome.
    pc::setLastTransfer(o);
    // The third path runs through the link that points to itself, so looking at it fails with an
    // error other than a missing file. The fourth names a file that was not created in an existing
    // directory.
    const char* paths[] = {"C:\\FILES\\ONE.BIN", "C:\\FILES\\TWO.BIN", "C:\\LOOP\\LOST.BIN",
                           "C:\\FILES\\GONE.BIN"};
    bool got[4];
    // Fills got[i] for paths[i], so the checks below follow the order of the paths.
    pc::transferReceived(paths, 4, got);
    EXPECT_TRUE(got[0]);  // its size as announced
    EXPECT_FALSE(got[1]); // another size than the one sent
    EXPECT_TRUE(got[2]);  // cannot be looked at: the announced size stands
    EXPECT_FALSE(got[3]); // not there
    pc::pcShutdown();
}
