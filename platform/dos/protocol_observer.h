// Internal to process_relay.cpp: follows a transfer protocol as the relay
// carries it, both ways, to learn what the receiver confirmed it holds.
// It changes nothing and is fed the plain bytes (a telnet line's commands
// already out): the sender's as the program wrote them, the receiver's as
// they came from the line.
//
// Zmodem: hex, binary and binary-32 headers (ZDLE escapes, every control
// character escaped too, XON/XOFF left out), checked by their CRC; the data
// subpackets after ZFILE, ZDATA, ZSINIT and ZCOMMAND are skipped, ZFILE's
// name and size taken. A file is the receiver's when it answers the file's
// ZEOF with ZRINIT, or asks for it at its length (ZRPOS, a file it already
// has); ZRPOS and ZACK say what it holds meanwhile.
//
// Xmodem and Ymodem: blocks of 128 and 1024 bytes with a checksum or a CRC
// (found from the block itself), Ymodem's block 0 for the name and size.
// What the receiver ACKs it holds; the ACK of EOT ends the file. Ymodem-G
// (the receiver asked with 'G') ACKs only EOT.
//
// State is bounded: at most TransferOutcome::MAX_FILES files, names of
// TransferFile::MAX_NAME bytes, one block buffered.
//
// ReceiverTraffic tells what a receiver sends after a transfer (late
// headers, cancels, flow control) from a caller's keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dos/transfer.h"

namespace pc
{

class ProtocolObserver
{
  public:
    void fromSender(const uint8_t* p, size_t n);
    void fromReceiver(const uint8_t* p, size_t n);

    TransferProtocol protocol() const { return protocol_; }
    const std::vector<TransferFile>& files() const { return files_; }
    bool receiverCancelled() const { return receiverCancelled_; }
    bool senderCancelled() const { return senderCancelled_; }
    // The session's end as the protocol has it: Zmodem's ZFIN from the
    // receiver, Ymodem's empty block 0 or Xmodem's EOT acknowledged.
    bool finished() const { return finished_; }

  private:
    // One direction of Zmodem.
    struct ZReader {
        enum State : uint8_t { Seek, Pad, Dle, Hex, Bin, Data, Crc };
        State st = Seek;
        bool esc = false;     // a ZDLE was read; the next byte is escaped
        uint8_t format = 0;   // 'A', 'B', 'C'
        uint8_t hdr[9] = {};  // type, 4 bytes, CRC (2 or 4)
        uint8_t got = 0;      // bytes (Hex: digits) of hdr read
        uint8_t cans = 0;     // CANs in a row
        uint8_t dataType = 0; // the header whose data is read
        uint8_t endKind = 0;  // the subpacket's ZCRCx
        uint8_t crcLeft = 0;  // CRC bytes still to come
    };
    enum class Side : uint8_t { Sender, Receiver };
    enum class ZFileState : uint8_t { Offered, Accepted, Eof, Done };

    TransferProtocol protocol_ = TransferProtocol::Unknown;
    std::vector<TransferFile> files_;
    bool receiverCancelled_ = false, senderCancelled_ = false, finished_ = false;
    bool fileOpen_ = false; // files_.back() is the file under way
    bool dropped_ = false;  // a file past MAX_FILES: followed by nothing

    // Zmodem.
    ZReader zs_, zr_;
    ZFileState zstate_ = ZFileState::Done;
    int64_t dataPos_ = 0, eofAt_ = -1; // eofAt_: where the sender ended the current file
    std::vector<uint8_t> info_;        // ZFILE's subpacket, bounded
    void zmodem(Side side, const uint8_t* p, size_t n);
    void zheader(Side side, const ZReader& r);
    void zdata(const uint8_t* p, size_t n, uint8_t type);
    void zsubpacketEnd(const ZReader& r);
    void offer(const uint8_t* info, size_t n);

    // Xmodem, Ymodem.
    uint8_t block_[1029] = {};
    size_t blockGot_ = 0, blockData_ = 0; // bytes buffered; 128 or 1024 while in a block
    bool xExpectHeader_ = true;           // Ymodem: block 0 comes next
    bool xStreaming_ = false;             // Ymodem-G: the receiver does not ACK blocks
    uint8_t xNext_ = 1;                   // the block number that carries new data
    int64_t xAcked_ = 0;
    enum class Pending : uint8_t { None, Header, NewData, OldData, Eot, BatchEnd };
    Pending pending_ = Pending::None;
    size_t pendingLen_ = 0;
    uint8_t sCans_ = 0, rCans_ = 0;
    void xSender(const uint8_t* p, size_t n);
    void xReceiver(uint8_t c);
    bool xResolve(bool receiverSpoke);
    void xBlock(uint8_t number, const uint8_t* data, size_t len);

    TransferFile* current() { return fileOpen_ && !dropped_ ? &files_.back() : nullptr; }
    void newFile(const std::string& name, bool cut, int64_t size);
    void confirm(int64_t bytes);
};

// The receiver's late traffic, byte by byte: Zmodem headers (hex with their
// CR LF XON, binary), CAN runs and their backspaces, XON/XOFF, ACK, NAK,
// NUL; on a telnet line's raw bytes also telnet commands (CR NUL as CR).
// Anything else is a key.
class ReceiverTraffic
{
  public:
    explicit ReceiverTraffic(bool telnet) : telnet_(telnet) {}
    // InUnit: c is part of a unit not yet whole; UnitDone: c ends one; Key:
    // the unit c is in (from where the last one ended) is a caller's keys.
    enum Verdict { InUnit, UnitDone, Key };
    Verdict feed(uint8_t c);
    // Of `n` bytes from a unit's start: how many form whole units before the
    // first key or an unfinished unit; `key` says a key stopped it, and
    // `keyEnd` is then where the byte that showed it ends.
    static size_t wholeUnits(const uint8_t* p, size_t n, bool telnet, bool& key, size_t& keyEnd);

  private:
    enum State : uint8_t { Idle, Cancel, Pad, Dle, Hex, HexCr, HexLf, HexXon, Bin, BinEsc };
    enum Telnet : uint8_t { TData, TIac, TOpt, TSub, TSubIac };
    bool telnet_;
    State st_ = Idle;
    Telnet tn_ = TData;
    bool lastCr_ = false;
    bool endedBefore_ = false; // the last feed ended a unit before its byte
    uint8_t got_ = 0, need_ = 0;
    Verdict idle(uint8_t c);
};

} // namespace pc
