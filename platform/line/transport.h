// The host end of a serial line: what PC_COMn names (a TCP caller, an
// inherited socket or pty, a tty device, standard input/output), with the
// optional telnet and UTF-8 conversions (linecodec.h). Each kind is opened
// by its own file (line_kinds.h); what follows is the line they all are:
// the buffers, flushing, receiving, the carrier, the hang-up and the
// hand-over to a child. The UART model (uart.cpp) moves bytes through it;
// nothing here blocks except accepting the caller of a listen transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string>
#include <vector>

#include "platform/line/line_kinds.h"
#include "platform/line/linecodec.h"
#include "platform/line/linesetting.h"

namespace pc
{

// One line. Output is gathered in a buffer and written in batches; a full
// buffer that the host will not take is a busy transmitter.
//
// What waits for a caller who does not read is bounded: the output buffer
// (TX_SIZE) and the telnet answers that did not fit in it (REPLY_MAX). Past
// REPLY_MAX the caller is taken to be gone and the carrier drops.
class Transport
{
  public:
    static constexpr size_t TX_SIZE = 32768;
    static constexpr size_t TX_SLACK = LineCodec::ENCODED_MAX; // room one encoded byte may need
    // Answers beyond what the output buffer holds. Refusing every option
    // both ways takes 1536 bytes; only a caller that keeps switching options
    // on and off without reading the answers gets further.
    static constexpr size_t REPLY_MAX = 4096;

    // Binds, opens or connects what the setting names; false with the reason
    // when it cannot (the machine then stops with status 2).
    bool start(const LineSetting& s, std::string& error);
    // A listen transport until its caller is accepted.
    bool awaitingCaller() const { return listenFd_ >= 0; }
    int listenFd() const { return listenFd_; }
    std::string listenName() const; // HOST:PORT, the port the one listened on
    // Takes the caller of a listen transport if one is waiting (never
    // blocks); true when the wait is over (accepted, or the socket failed).
    bool acceptCaller();
    // Called when the program first touches the UART, after the wait for a
    // listen transport's caller. A telnet line then sends its offer.
    void open();
    void close(); // flushes (bounded), restores a tty, closes descriptors
    LineKind kind() const { return set_.kind; }
    const LineSetting& setting() const { return set_; }

    bool up() const { return carrier_; }        // the connection stands (carrier)
    bool attached() const { return rfd_ >= 0; } // descriptors in use
    bool cts() const { return cts_; }           // clear to send
    bool dsr() const { return dsr_; }
    // Modem lines of a tty, a hang-up signal (machine/hangup.h); cheap for the others.
    void refreshStatus();
    // Whether the status can change with no descriptor event (a tty's modem
    // lines), so that only refreshStatus sees it.
    bool statusPolled() const { return hasModemLines_ && rfd_ >= 0; }
    // DTR: dropping it hangs up (a socket is shut down and closed, a tty
    // gets TIOCMBIC, a pty without modem lines is closed).
    void setDtr(bool on);
    void setRts(bool on);
    // The caller is gone: the connection is closed at once, nothing more is
    // sent, and the carrier drops.
    void dropCaller();
    // The speed and format of a tty from the divisor latch and LCR.
    void setLine(uint16_t divisor, uint8_t lcr);

    // Reads what is waiting, at most `max` program bytes, never blocking.
    // No more is read from the host than `max` bytes; the one byte a UTF-8
    // sequence cut short may add is held for the next call.
    size_t receive(uint8_t* out, size_t max);
    // Room for one more program byte in the output buffer.
    bool txRoom() const { return txLen_ + TX_SLACK <= TX_SIZE; }
    bool txEmpty() const { return txLen_ == 0; }
    // Takes one program byte for the wire; false, and the byte not taken,
    // when there is no room for it.
    bool put(uint8_t b)
    {
        if (wfd_ < 0)
            return true; // no line: the byte is lost, as on a port with nothing attached
        if (!txRoom())
            return false;
        if (!conv_)
            tx_[txLen_++] = b;
        else
            txLen_ += codec_.encode(b, tx_ + txLen_);
        return true;
    }
    // put() when the byte goes out as it is (any byte without conversions,
    // all but IAC on a telnet line without utf8), on a line, with room left
    // after it; false (and nothing done) otherwise.
    bool putPlain(uint8_t b)
    {
        if (b >= asIsBelow_ || wfd_ < 0 || txLen_ + 1 + TX_SLACK > TX_SIZE)
            return false;
        tx_[txLen_++] = b;
        return true;
    }
    // Where putPlain puts a byte, for one who does the same without a call:
    // a byte below `below` goes to buf[(*len)++] while *len < room (0 with
    // no line). Good until the transport is next called.
    struct PlainSink {
        uint8_t* buf;
        size_t* len;
        size_t room;
        uint16_t below;
    };
    PlainSink plainSink() { return {tx_, &txLen_, wfd_ >= 0 ? TX_SIZE - TX_SLACK : 0, asIsBelow_}; }
    // Writes what the host takes now; with waitMs > 0, waits up to that long
    // for all of it to go.
    void flush(int waitMs = 0);

    void addPollFds(std::vector<pollfd>& fds, bool wantInput) const;
    int readFd() const { return rfd_; }
    int writeFd() const { return wfd_; }
    int listenPort() const { return listenPort_; }

    // Around a child process that has the line.
    void suspend();
    void resume();
    bool suspended() const { return suspended_; }

    // Telnet decoding for a relay while suspended, without UTF-8: `out`
    // needs `len` bytes (telnet only takes bytes out), `replies` grows by at
    // most LineCodec::repliesMax(len).
    size_t relayDecode(const uint8_t* in, size_t len, uint8_t* out, std::string& replies);

  private:
    LineSetting set_;
    int rfd_ = -1, wfd_ = -1, listenFd_ = -1, listenPort_ = 0;
    bool carrier_ = false, cts_ = true, dsr_ = true, opened_ = false, suspended_ = false;
    bool isTty_ = false, hasModemLines_ = false, dtr_ = true;
    bool conv_ = false, rsock_ = false, wsock_ = false;
    uint16_t asIsBelow_ = 0x100;  // the bytes the conversions leave as they are
    bool sharedNonblock_ = false; // O_NONBLOCK set on a description the host shares
    size_t txLen_ = 0;            // beside the flags: both are looked at for every byte
    TtyHold tty_;
    LineCodec codec_;
    std::string replies_; // answers waiting for room in tx_, at most REPLY_MAX
    uint8_t tx_[TX_SIZE];
    // Decoded bytes the program had no room for: reading at most `max` wire
    // bytes, a receive decodes at most decodedMax(max) = max + 1.
    uint8_t held_[LineCodec::decodedMax(0)];
    size_t heldLen_ = 0;

    void becomeUp(int rfd, int wfd);
    void lineDown(); // the connection is gone: stop using the descriptors
    void peerGone(); // the same when the caller went: the machine is hung up
    void hangUp(bool flushFirst);
    void setupTty(int fd);
    void queueReplies();
};

} // namespace pc
