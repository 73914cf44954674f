/*
 * Follows a Zmodem, Xmodem or Ymodem transfer by reading the bytes of both sides, and works out
 * which files were offered, how much was sent and how much the receiver confirmed. The sender's
 * bytes mostly raise claims (a name, a block, an end of file) and the receiver's bytes settle
 * them, so the two streams must be fed in the order they occurred. Until a valid header or block
 * fixes protocol_, the Zmodem and Xmodem readers run side by side; afterwards one of them gets
 * everything. ReceiverTraffic is separate: it splits what the receiver sends after a transfer into
 * whole protocol units and finds the first byte that is a key.
 */
#include "platform/dos/protocol_observer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace pc
{

namespace
{

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, BS = 0x08, NAK = 0x15, CAN = 0x18;
// ZDLE has the same value as CAN, so a run of cancels looks like a run of escapes; zmodem()
// therefore counts them before it interprets them.
constexpr uint8_t ZPAD = '*', ZDLE = 0x18, ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C';
// After a ZDLE, the codes 'h' to 'k' end a data subpacket. ZCRCE and ZCRCW also end the frame, so
// a new header follows; after the two between them another subpacket follows.
constexpr uint8_t ZCRCE = 'h', ZCRCW = 'k', ZRUB0 = 'l', ZRUB1 = 'm';
enum : uint8_t {
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCAN = 16,
    ZCOMMAND = 18,
    ZSTDERR = 19,
};
// ZFILE's subpacket is a name, its size and a few numbers; more is not kept.
constexpr size_t INFO_MAX = 1100;

// Entry i is the CRC of the single byte i, high bit first. For i = 1 the bit reaches 0x8000 after
// seven shifts and the eighth gives 0x1021. Bits above the sixteenth pile up in c, but the test
// ignores them and the cast drops them.
constexpr std::array<uint16_t, 256> crc16Table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; k++)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t[i] = uint16_t(c);
    }
    return t;
}
// The reflected form, low bit first: i = 128 has shifted down to 1 after seven steps, and the
// eighth gives 0xEDB88320.
constexpr std::array<uint32_t, 256> crc32Table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto CRC16 = crc16Table();
constexpr auto CRC32 = crc32Table();

// Starts from 0 and inverts nothing, as Zmodem headers and Xmodem blocks both need. Both carry the
// result high byte first.
uint16_t crc16(const uint8_t* p, size_t n)
{
    uint16_t c = 0;
    for (size_t i = 0; i < n; i++)
        c = uint16_t((c << 8) ^ CRC16[(c >> 8) ^ p[i]]);
    return c;
}

uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
        c = CRC32[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// The sum modulo 256 that Xmodem used before CRCs: 128 bytes of 0x1A add up to 0x0D00, so the
// checksum is 0x00.
uint8_t checksum(const uint8_t* p, size_t n)
{
    unsigned s = 0;
    for (size_t i = 0; i < n; i++)
        s += p[i];
    return uint8_t(s);
}

// The high bit is ignored, so 0x91 and 0x93 count as XON and XOFF too.
bool flowControl(uint8_t c)
{
    return (c & 0x7F) == 0x11 || (c & 0x7F) == 0x13;
}

int hexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte a ZDLE escape stands for; -1 for none.
int unescape(uint8_t c)
{
    // The two rubouts have codes of their own because the XOR rule below cannot yield them. That
    // rule takes 0x40-0x5F and 0xC0-0xDF: ZDLE 'X' (0x58) stands for 0x18, a literal ZDLE.
    if (c == ZRUB0)
        return 0x7F;
    if (c == ZRUB1)
        return 0xFF;
    if ((c & 0x60) == 0x40)
        return c ^ 0x40;
    return -1;
}

// One byte of a binary part of a frame (a header, a CRC, escaped data): the
// byte it stands for; MORE when it is a ZDLE or XON/XOFF (nothing yet; XON
// and XOFF are never data, and after a ZDLE they wait for the escaped
// byte); BAD for an escape that stands for nothing.
constexpr int MORE = -1, BAD = -2;
// The escape flag lives in the reader, so a ZDLE at the end of one buffer still applies to the
// first byte of the next. Results for real bytes are 0 to 255 and cannot collide with MORE or BAD.
template <class Reader> int binaryByte(Reader& r, uint8_t c)
{
    if (r.esc) {
        if (flowControl(c))
            return MORE;
        r.esc = false;
        int b = unescape(c);
        return b < 0 ? BAD : b;
    }
    if (c == ZDLE) {
        r.esc = true;
        return MORE;
    }
    return flowControl(c) ? MORE : c;
}

bool hasData(uint8_t type)
{
    return type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND || type == ZSTDERR;
}

// "NAME\0SIZE ..." as ZFILE and Ymodem's block 0 carry them.
void fileInfo(const uint8_t* p, size_t n, std::string& name, bool& cut, int64_t& size)
{
    name.clear();
    cut = false;
    size = -1;
    if (n == 0)
        return; // an empty subpacket: no name
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, n));
    size_t len = nul ? size_t(nul - p) : n;
    cut = len > TransferFile::MAX_NAME;
    name.assign(reinterpret_cast<const char*>(p), std::min(len, TransferFile::MAX_NAME));
    size = -1;
    if (!nul)
        return;
    size_t i = len + 1;
    while (i < n && p[i] == ' ')
        i++;
    int64_t v = 0;
    size_t digits = 0;
    // Eighteen digits stay below 10^18, which int64_t can hold, so v cannot overflow.
    for (; i < n && p[i] >= '0' && p[i] <= '9' && digits < 18; i++, digits++)
        v = v * 10 + (p[i] - '0');
    if (digits)
        size = v;
}

} // namespace

// Until the protocol is known both readers see each byte in turn, so that
// what one of them finds first decides, however the bytes are split.
void ProtocolObserver::fromSender(const uint8_t* p, size_t n)
{
    size_t i = 0;
    for (; i < n && protocol_ == TransferProtocol::Unknown; i++) {
        // Zmodem looks first, and a byte that completes its header is withheld from the block
        // reader. The loop still steps past that byte before it stops, so the rest of the buffer
        // starts with the next one.
        zmodem(Side::Sender, p + i, 1);
        if (protocol_ != TransferProtocol::Zmodem)
            xSender(p + i, 1);
    }
    if (i == n)
        return;
    if (protocol_ == TransferProtocol::Zmodem)
        zmodem(Side::Sender, p + i, n - i);
    else
        xSender(p + i, n - i);
}

void ProtocolObserver::fromReceiver(const uint8_t* p, size_t n)
{
    size_t i = 0;
    for (; i < n && protocol_ == TransferProtocol::Unknown; i++) {
        // The block reader must hear the receiver even before the protocol is known: its 'C', 'G'
        // or NAK comes ahead of the first block and decides whether blocks will be streamed.
        zmodem(Side::Receiver, p + i, 1);
        if (protocol_ != TransferProtocol::Zmodem)
            xReceiver(p[i]);
    }
    if (protocol_ == TransferProtocol::Zmodem)
        zmodem(Side::Receiver, p + i, n - i);
    else
        for (; i < n; i++)
            xReceiver(p[i]);
}

void ProtocolObserver::newFile(const std::string& name, bool cut, int64_t size)
{
    // Once the list is full dropped_ stays set, so no later file is added, and xBlock() does not
    // try to open a nameless one for each further Xmodem block.
    if (dropped_)
        return;
    if (files_.size() >= TransferOutcome::MAX_FILES) {
        dropped_ = true;
        return;
    }
    TransferFile f;
    f.name = name;
    f.nameCut = cut;
    f.size = size;
    files_.push_back(f);
    fileOpen_ = true;
    eofAt_ = -1;
}

// Takes a position from the start of the file, not an increment. The position is capped at a known
// size because the last block is padded: a 1000-byte file sent as one 1024-byte block confirms
// 1000. Both counters only grow, and sent is kept at least as large as confirmed.
void ProtocolObserver::confirm(int64_t bytes)
{
    TransferFile* f = current();
    if (!f || bytes < 0)
        return;
    if (f->size >= 0)
        bytes = std::min(bytes, f->size);
    f->confirmed = std::max(f->confirmed, bytes);
    f->sent = std::max(f->sent, f->confirmed);
}

// ---- Zmodem

void ProtocolObserver::zmodem(Side side, const uint8_t* p, size_t n)
{
    // Each direction has its own reader, since headers and data of the two sides can overlap in
    // time.
    ZReader& r = side == Side::Sender ? zs_ : zr_;
    size_t i = 0;
    while (i < n) {
        if (r.st == ZReader::Data && !r.esc) {
            // Plain data up to the next ZDLE, as a whole.
            const void* z = std::memchr(p + i, ZDLE, n - i);
            size_t end = z ? size_t(static_cast<const uint8_t*>(z) - p) : n;
            // If the very next byte is a ZDLE, end equals i and the byte goes through the state
            // machine below. An escape left open by the previous buffer also goes that way,
            // because its second byte must not be taken as plain data.
            if (end > i) {
                if (side == Side::Sender)
                    zdata(p + i, end - i, r.dataType);
                r.cans = 0;
                i = end;
                continue;
            }
        }
        uint8_t c = p[i++];
        if (c == ZDLE) {
            if (++r.cans >= 5) {
                // Five CANs in a row cancel, whatever state they come in.
                (side == Side::Sender ? senderCancelled_ : receiverCancelled_) = true;
                // The reader starts over but the count survives, so further CANs of the same run
                // land here again and are not read as the start of anything.
                uint8_t cans = r.cans;
                r = ZReader{};
                r.cans = cans;
                continue;
            }
        } else {
            r.cans = 0;
        }
        switch (r.st) {
        case ZReader::Seek:
            if (c == ZPAD)
                r.st = ZReader::Pad;
            break;
        // Any number of pad characters may precede the ZDLE, so another one keeps the state.
        case ZReader::Pad: r.st = c == ZPAD ? ZReader::Pad : c == ZDLE ? ZReader::Dle : ZReader::Seek; break;
        case ZReader::Dle:
            if (c == ZDLE)
                break;
            r.format = c;
            r.got = 0;
            r.esc = false;
            r.st = c == ZHEX ? ZReader::Hex : (c == ZBIN || c == ZBIN32) ? ZReader::Bin : ZReader::Seek;
            if (r.st == ZReader::Seek && c == ZPAD)
                r.st = ZReader::Pad;
            break;
        case ZReader::Hex: {
            int v = hexValue(c);
            if (v < 0) {
                r.st = c == ZPAD ? ZReader::Pad : ZReader::Seek;
                break;
            }
            // Two digits make a byte, high digit first: '0' then '9' gives 0x09, a ZRPOS. What the
            // byte held before is shifted out, so hdr needs no clearing. Fourteen digits fill the
            // type, four position bytes and two CRC bytes.
            r.hdr[r.got / 2] = uint8_t((r.hdr[r.got / 2] << 4) | v);
            if (++r.got < 14)
                break;
            // The state has to be reset before zheader() runs, because r is the same reader that
            // zheader() switches to Data when a subpacket follows. The other order would lose that
            // switch. The binary case depends on it too.
            r.st = ZReader::Seek;
            if (crc16(r.hdr, 5) == ((r.hdr[5] << 8) | r.hdr[6]))
                zheader(side, r);
            break;
        }
        case ZReader::Bin: {
            int b = binaryByte(r, c);
            if (b == MORE)
                break;
            if (b == BAD) {
                r.st = ZReader::Seek;
                break;
            }
            r.hdr[r.got++] = uint8_t(b);
            // Both lengths include the type and four position bytes: two CRC bytes make 7, four
            // make 9. The 16-bit CRC comes high byte first, the 32-bit one low byte first.
            size_t need = r.format == ZBIN32 ? 9 : 7;
            if (r.got < need)
                break;
            r.st = ZReader::Seek;
            bool good = r.format == ZBIN32
                            ? crc32(r.hdr, 5) ==
                                  (r.hdr[5] | (r.hdr[6] << 8) | (r.hdr[7] << 16) | (uint32_t(r.hdr[8]) << 24))
                            : crc16(r.hdr, 5) == ((r.hdr[5] << 8) | r.hdr[6]);
            if (good)
                zheader(side, r);
            break;
        }
        case ZReader::Data: {
            // This test must precede binaryByte(), for which these codes are invalid escapes that
            // would end the frame as BAD.
            if (r.esc && c >= ZCRCE && c <= ZCRCW) {
                r.esc = false;
                r.endKind = c;
                r.crcLeft = r.format == ZBIN32 ? 4 : 2;
                r.st = ZReader::Crc;
                break;
            }
            int b = binaryByte(r, c);
            if (b == BAD) {
                r.st = ZReader::Seek;
                break;
            }
            if (b != MORE && side == Side::Sender) {
                uint8_t v = uint8_t(b);
                zdata(&v, 1, r.dataType);
            }
            break;
        }
        case ZReader::Crc:
            // CRC bytes may be escaped as well, so they are counted after unescaping; a pair such
            // as ZDLE 'X' lowers crcLeft once.
            if (binaryByte(r, c) == MORE)
                break;
            if (--r.crcLeft)
                break;
            // Must run before dataType is cleared below, since zsubpacketEnd() recognises a file
            // offer by that type.
            if (side == Side::Sender)
                zsubpacketEnd(r);
            if (r.endKind == ZCRCE || r.endKind == ZCRCW) {
                r.st = ZReader::Seek;
            } else {
                r.st = ZReader::Data;
                r.dataType = r.dataType == ZFILE ? 0 : r.dataType; // one file per ZFILE
            }
            break;
        }
    }
}

// Applies one header whose CRC matched. Any such header, from either side, settles the protocol.
// The sender's headers set up data and note the end of file; the receiver's decide what becomes of
// the current file.
void ProtocolObserver::zheader(Side side, const ZReader& r)
{
    ZReader& w = side == Side::Sender ? zs_ : zr_;
    protocol_ = TransferProtocol::Zmodem;
    uint8_t type = r.hdr[0];
    // The position comes low byte first: 00 04 00 00 is 1024. Widening each byte first keeps
    // positions of 2 GiB and more positive.
    int64_t pos =
        int64_t(r.hdr[1]) | int64_t(r.hdr[2]) << 8 | int64_t(r.hdr[3]) << 16 | int64_t(r.hdr[4]) << 24;
    if (hasData(type)) {
        w.st = ZReader::Data;
        w.esc = false;
        w.dataType = type;
        if (type == ZFILE)
            info_.clear();
        // The sender may go back after an error, so each ZDATA sets the position anew. Repeated
        // data does not inflate sent, which is a maximum.
        if (type == ZDATA)
            dataPos_ = pos;
    }
    // A file that is done is left alone, so late or repeated replies cannot change its result.
    TransferFile* f = zstate_ == ZFileState::Done ? nullptr : current();
    if (side == Side::Sender) {
        if (type == ZEOF && f) {
            // Kept as announced, without the cap, so that ZRINIT can compare it with the offered
            // size and set overrun if they differ.
            eofAt_ = pos;
            zstate_ = ZFileState::Eof;
            f->sent = std::max(f->sent, f->size >= 0 ? std::min(pos, f->size) : pos);
        }
        return;
    }
    switch (type) {
    case ZRINIT:
        // The receiver closed the file the sender ended, and waits for the
        // next. A ZRPOS since the ZEOF changes nothing: the receiver answers
        // a ZFILE sent twice twice, and the second answer may come after
        // the file's data.
        if (f && eofAt_ >= 0) {
            confirm(eofAt_);
            f->overrun = f->size >= 0 && eofAt_ != f->size;
            f->ended = true;
            zstate_ = ZFileState::Done;
            fileOpen_ = false;
        }
        break;
    case ZRPOS:
        if (f) {
            zstate_ = ZFileState::Accepted;
            // A resume position counts as confirmed, since the receiver already holds that much. A
            // position beyond a known size is not counted. An empty file has size 0 and is
            // therefore done on ZRPOS 0, before any data.
            if (f->size < 0 || pos <= f->size)
                confirm(pos);
            if (f->size >= 0 && pos == f->size) {
                f->ended = true; // it has it all already
                zstate_ = ZFileState::Done;
                fileOpen_ = false;
            }
        }
        break;
    case ZACK:
        // While the file is merely offered, the number in a ZACK is not taken as a position in it;
        // a ZRPOS has to come first.
        if (f && zstate_ != ZFileState::Offered && (f->size < 0 || pos <= f->size))
            confirm(pos);
        break;
    case ZSKIP:
        if (f) {
            f->skipped = true;
            zstate_ = ZFileState::Done;
            fileOpen_ = false;
        }
        break;
    case ZFERR:
    case ZABORT:
    case ZCAN: receiverCancelled_ = true; break;
    case ZFIN: finished_ = true; break;
    default: break;
    }
}

void ProtocolObserver::zdata(const uint8_t* p, size_t n, uint8_t type)
{
    if (type == ZFILE) {
        // info_ is cleared at each ZFILE header and filled here up to INFO_MAX, so room cannot go
        // below zero. Bytes past the limit are discarded.
        size_t room = INFO_MAX - info_.size();
        info_.insert(info_.end(), p, p + std::min(n, room));
    } else if (type == ZDATA) {
        dataPos_ += int64_t(n);
        TransferFile* f = zstate_ == ZFileState::Done ? nullptr : current();
        if (f)
            f->sent = std::max(f->sent, f->size >= 0 ? std::min(dataPos_, f->size) : dataPos_);
    }
}

void ProtocolObserver::zsubpacketEnd(const ZReader& r)
{
    if (r.dataType == ZFILE)
        offer(info_.data(), info_.size());
}

// Runs when the sender's ZFILE subpacket ends. A new name or size starts a new entry, which then
// waits in Offered for the receiver's answer.
void ProtocolObserver::offer(const uint8_t* info, size_t n)
{
    std::string name;
    bool cut;
    int64_t size;
    fileInfo(info, n, name, cut, size);
    TransferFile* f = zstate_ == ZFileState::Done ? nullptr : current();
    // The same file offered again before it ended (the sender answering a
    // second ZRINIT, a reply it did not hear) is not another file.
    if (f && f->name == name && f->size == size)
        return;
    newFile(name, cut, size);
    zstate_ = ZFileState::Offered;
}

// ---- Xmodem and Ymodem

void ProtocolObserver::xSender(const uint8_t* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        if (blockData_) {
            // Start byte, number, its complement, data and two CRC bytes: 133 bytes for SOH, 1029
            // for STX. A nonzero blockData_ means a block is being collected, and every byte
            // belongs to it until it is full.
            size_t full = 3 + blockData_ + 2;
            size_t take = std::min(full - blockGot_, n - i);
            std::memcpy(block_ + blockGot_, p + i, take);
            blockGot_ += take;
            i += take;
            if (blockGot_ == full)
                xResolve(false);
            continue;
        }
        uint8_t c = p[i++];
        if (c == SOH || c == STX) {
            blockData_ = c == SOH ? 128 : 1024;
            block_[0] = c;
            blockGot_ = 1;
            sCans_ = 0;
        } else if (c == EOT) {
            // An EOT is just a claim; the file ends when xReceiver() sees the ACK for it.
            if (current())
                pending_ = Pending::Eot;
            sCans_ = 0;
        } else if (c == CAN) {
            if (++sCans_ >= 2)
                senderCancelled_ = true;
        } else {
            sCans_ = 0;
        }
    }
}

// A buffered block: with a CRC once all of it is there, with a checksum
// when it is one byte shorter and the receiver answers it (or the byte
// after it is the next frame).
bool ProtocolObserver::xResolve(bool receiverSpoke)
{
    if (!blockData_)
        return false;
    size_t len = blockData_;
    const uint8_t* d = block_ + 3;
    // The second number byte is the complement of the first, so block 1 carries 0x01 and 0xFE,
    // which add up to 0xFF.
    bool numbered = uint8_t(block_[1] + block_[2]) == 0xFF;
    if (blockGot_ == 3 + len + 2) {
        // Cleared first, because xSender() is called again below and would otherwise append its
        // byte to this block.
        blockData_ = 0;
        blockGot_ = 0;
        if (numbered && crc16(d, len) == ((block_[3 + len] << 8) | block_[4 + len])) {
            xBlock(block_[1], d, len);
            return true;
        }
        if (numbered && checksum(d, len) == block_[3 + len]) {
            // A checksum block has 132 bytes for 128 of data, so the 133rd already belongs to the
            // next frame. It is handed back after xBlock(), since it may be an EOT whose pending
            // state xBlock() would overwrite.
            uint8_t next = block_[4 + len];
            xBlock(block_[1], d, len);
            xSender(&next, 1);
            return true;
        }
        return false; // not a block
    }
    if (receiverSpoke && blockGot_ == 3 + len + 1 && numbered && checksum(d, len) == block_[3 + len]) {
        blockData_ = 0;
        blockGot_ = 0;
        xBlock(block_[1], d, len);
        return true;
    }
    return false;
}

void ProtocolObserver::xBlock(uint8_t number, const uint8_t* data, size_t len)
{
    sCans_ = 0;
    // The first good block decides: Ymodem opens with a header block 0, Xmodem with data block 1.
    if (protocol_ == TransferProtocol::Unknown)
        protocol_ = number == 0 ? TransferProtocol::Ymodem : TransferProtocol::Xmodem;
    // Number 0 alone does not make a header: numbers are one byte, so the 256th data block is 0 as
    // well. xExpectHeader_ tells them apart.
    if (protocol_ == TransferProtocol::Ymodem && xExpectHeader_ && number == 0) {
        std::string name;
        bool cut;
        int64_t size;
        fileInfo(data, len, name, cut, size);
        if (name.empty()) {
            pending_ = Pending::BatchEnd;
            return;
        }
        TransferFile* f = current();
        if (f && pending_ == Pending::Header && f->name == name)
            return; // sent again: no answer came
        newFile(name, cut, size);
        pending_ = Pending::Header;
        xNext_ = 1;
        xAcked_ = 0;
        return;
    }
    if (protocol_ == TransferProtocol::Xmodem && !fileOpen_ && !dropped_) {
        newFile("", false, -1);
        xNext_ = 1;
        xAcked_ = 0;
    }
    TransferFile* f = current();
    if (!f)
        return;
    if (pending_ == Pending::Header)
        pending_ = Pending::None; // data: the header was taken
    xExpectHeader_ = false;
    // Without streaming, xNext_ and xAcked_ move on the ACK. A block repeated before its ACK
    // therefore matches again and is counted once. If the ACK was lost, the repeat has number
    // xNext_ - 1 and becomes OldData: with 128 bytes confirmed by block 1, a second ACK of block 1
    // leaves 128.
    if (number == xNext_) {
        if (xStreaming_) {
            xAcked_ += int64_t(len); // confirmed with EOT
            xNext_++;
            pending_ = Pending::None;
            f->sent = std::max(f->sent, f->size >= 0 ? std::min(xAcked_, f->size) : xAcked_);
        } else {
            pending_ = Pending::NewData;
            pendingLen_ = len;
            int64_t s = xAcked_ + int64_t(len);
            f->sent = std::max(f->sent, f->size >= 0 ? std::min(s, f->size) : s);
        }
    } else if (number == uint8_t(xNext_ - 1)) {
        pending_ = Pending::OldData;
    } else {
        pending_ = Pending::None;
    }
}

void ProtocolObserver::xReceiver(uint8_t c)
{
    // Must come first: a checksum block is complete only once the receiver speaks, and its
    // xBlock() sets the pending_ that this very byte answers. Otherwise the ACK would find nothing
    // to confirm.
    xResolve(true);
    TransferFile* f = current();
    // True until data arrives, when 'C', 'G' or NAK still choose the mode of the transfer.
    bool atStart = pending_ != Pending::NewData && xNext_ == 1 && xAcked_ == 0;
    switch (c) {
    case ACK:
        rCans_ = 0;
        switch (pending_) {
        case Pending::Header: xExpectHeader_ = false; break;
        case Pending::NewData:
            xAcked_ += int64_t(pendingLen_);
            xNext_++;
            confirm(xAcked_);
            break;
        case Pending::Eot:
            if (f) {
                // For a streamed file this is the first confirmation, as its blocks were added to
                // xAcked_ without ACKs.
                confirm(xAcked_);
                f->ended = true;
                fileOpen_ = false;
            }
            // After a Ymodem file comes another header, possibly the empty one that ends the
            // batch. Xmodem carries a single file, so its EOT finishes the transfer.
            xExpectHeader_ = protocol_ == TransferProtocol::Ymodem;
            xNext_ = 1;
            xAcked_ = 0;
            xStreaming_ = false;
            if (protocol_ == TransferProtocol::Xmodem)
                finished_ = true;
            break;
        case Pending::BatchEnd: finished_ = true; break;
        default: break;
        }
        pending_ = Pending::None;
        break;
    case 'C':
    case 'G':
    case NAK:
        rCans_ = 0;
        if (pending_ == Pending::Header) {
            pending_ = Pending::None;
            if (c == NAK)
                break; // the header comes again
            // Ymodem-G asks for the data without ACKing the header.
            xExpectHeader_ = false;
            xStreaming_ = c == 'G';
            break;
        }
        if (atStart)
            xStreaming_ = c == 'G';
        if (c == NAK)
            pending_ = Pending::None; // the block, or EOT, comes again
        break;
    case CAN:
        // A single CAN may be line noise; two in a row cancel.
        if (++rCans_ >= 2)
            receiverCancelled_ = true;
        break;
    default: rCans_ = 0; break;
    }
}

// ---- After the transfer

ReceiverTraffic::Verdict ReceiverTraffic::idle(uint8_t c)
{
    st_ = Idle;
    if (c == ZPAD) {
        st_ = Pad;
        return InUnit;
    }
    if (c == CAN) {
        st_ = Cancel;
        return UnitDone;
    }
    if (flowControl(c) || c == ACK || c == NAK || c == 0)
        return UnitDone;
    return Key;
}

ReceiverTraffic::Verdict ReceiverTraffic::feed(uint8_t c)
{
    endedBefore_ = false;
    if (telnet_) {
        // Telnet commands are the line's own traffic wherever they come.
        Verdict between = st_ == Idle || st_ == Cancel ? UnitDone : InUnit;
        switch (tn_) {
        case TData:
            if (c == 0xFF) {
                tn_ = TIac;
                return InUnit;
            }
            if (c == 0 && lastCr_) {
                lastCr_ = false;
                return between; // CR NUL is CR
            }
            break;
        case TIac:
            if (c == 0xFF) {
                tn_ = TData;
                break; // a data 0xFF
            }
            // 251 to 254 (WILL, WONT, DO, DONT) take one option byte; 250 opens a subnegotiation
            // that runs until 255 240. Other commands are complete here.
            tn_ = c >= 251 && c <= 254 ? TOpt : c == 250 ? TSub : TData;
            return tn_ == TData ? between : InUnit;
        case TOpt: tn_ = TData; return between;
        case TSub: tn_ = c == 0xFF ? TSubIac : TSub; return InUnit;
        case TSubIac: tn_ = c == 240 ? TData : TSub; return tn_ == TData ? between : InUnit;
        }
        lastCr_ = (c & 0x7F) == '\r';
    }
    switch (st_) {
    case Idle: return idle(c);
    case Cancel:
        // Cancel sequences are often followed by backspaces, so these belong to the cancel. A
        // backspace anywhere else is a key.
        if (c == CAN || c == BS)
            return UnitDone;
        return idle(c);
    case Pad:
        if (c == ZPAD)
            return InUnit;
        if (c == ZDLE) {
            st_ = Dle;
            return InUnit;
        }
        st_ = Idle;
        return Key;
    case Dle:
        got_ = 0;
        if (c == ZHEX) {
            st_ = Hex;
            return InUnit;
        }
        if (c == ZBIN || c == ZBIN32) {
            need_ = c == ZBIN32 ? 9 : 7;
            st_ = Bin;
            return InUnit;
        }
        st_ = Idle;
        return Key;
    case Hex:
        if (hexValue(c) < 0) {
            st_ = Idle;
            return Key;
        }
        if (++got_ == 14)
            st_ = HexCr;
        return InUnit;
    case HexCr:
        if ((c & 0x7F) == '\r') {
            st_ = HexLf;
            return InUnit;
        }
        if ((c & 0x7F) == '\n') {
            st_ = HexXon;
            return UnitDone;
        }
        endedBefore_ = true; // a header without its line end
        return idle(c);
    case HexLf:
        if ((c & 0x7F) == '\n') {
            st_ = HexXon;
            return UnitDone;
        }
        endedBefore_ = true;
        return idle(c);
    case HexXon:
        if (flowControl(c)) {
            st_ = Idle;
            return UnitDone;
        }
        return idle(c);
    case Bin:
        if (c == ZDLE) {
            st_ = BinEsc;
            return InUnit;
        }
        if (flowControl(c))
            return InUnit;
        break;
    case BinEsc:
        if (flowControl(c))
            return InUnit;
        st_ = Bin;
        break;
    }
    // A byte of a binary header.
    if (++got_ < need_)
        return InUnit;
    st_ = Idle;
    return UnitDone;
}

// Returns the length of the leading part made of whole units; an unfinished unit at the end is
// left out. Each call starts afresh, so p must begin at a unit boundary. For ACK, '*', 'a' the
// result is 1, key is true and keyEnd is 3: the '*' might have opened a header until the 'a'
// showed otherwise.
size_t ReceiverTraffic::wholeUnits(const uint8_t* p, size_t n, bool telnet, bool& key, size_t& keyEnd)
{
    ReceiverTraffic t(telnet);
    size_t whole = 0;
    key = false;
    keyEnd = 0;
    for (size_t i = 0; i < n; i++) {
        Verdict v = t.feed(p[i]);
        // The header was complete before this byte, so the whole part reaches up to i even if the
        // byte itself is a key.
        if (t.endedBefore_)
            whole = i;
        if (v == UnitDone) {
            whole = i + 1;
        } else if (v == Key) {
            key = true;
            keyEnd = i + 1;
            return whole;
        }
    }
    return whole;
}

} // namespace pc
