// The host end of a serial line: what PC_COMn names (a TCP caller, an
// inherited socket or pty, a tty device, standard input/output), with the
// optional telnet and UTF-8 conversions. The UART model (uart.cpp) moves
// bytes through it; nothing here blocks except accepting the caller of a
// listen transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string>
#include <termios.h>
#include <vector>

namespace pc
{

enum class LineKind { None, TcpListen, TcpConnect, Fd, Tty, Stdio };

// A PC_COMn value, parsed.
struct LineSetting {
    LineKind kind = LineKind::None;
    std::string host;   // tcp-listen, tcp
    int port = 0;       // tcp-listen (0 = any free port), tcp
    int fd = -1;        // fd:N
    std::string device; // tty:DEVICE
    bool telnet = false, utf8 = false;
    int irq = 0; // irq=N; 0 = the slot's standard line
};

// Parses a PC_COMn value ("" is no transport); returns an error text, empty
// when the value is good.
std::string parseLineSetting(const std::string& text, LineSetting& out);

// Telnet (RFC 854 with binary, echo and suppress-go-ahead) and UTF-8
// conversion between the wire and the code-page-437 bytes the program sees.
// Input runs wire -> telnet -> UTF-8 -> program, output the other way. Each
// conversion shrinks input and grows output by at most 3 bytes a byte.
class LineCodec
{
  public:
    void reset(bool telnet, bool utf8);
    bool converts() const { return telnet_ || utf8_; }
    // Decodes wire bytes; `out` needs room for `len` bytes. Telnet replies
    // the peer's negotiation asks for are appended to `replies`.
    size_t decode(const uint8_t* in, size_t len, uint8_t* out, std::string& replies);
    // Encodes one program byte for the wire into out[0..3]; returns the count.
    size_t encode(uint8_t b, uint8_t* out);
    // What we offer at the start of a telnet session.
    static std::string greeting();
    bool telnet() const { return telnet_; }
    bool utf8() const { return utf8_; }

  private:
    bool telnet_ = false, utf8_ = false;
    // Telnet input state.
    enum class Tn : uint8_t { Data, Cr, Iac, Opt, Sub, SubIac } tn_ = Tn::Data;
    uint8_t verb_ = 0;
    bool usOn_[256]{}, himOn_[256]{}, usAsked_[256]{}, himAsked_[256]{};
    // utf8 output: how much of ESC [ 2 J has just gone out (0 to 3).
    uint8_t clear_ = 0;
    // UTF-8 input state: the code point so far and the bytes still expected.
    uint32_t cp_ = 0, min_ = 0;
    int need_ = 0;
    size_t decodeUtf8(uint8_t b, uint8_t* out);
    void negotiate(uint8_t verb, uint8_t opt, std::string& replies);
    friend class Transport;
};

// One line. Output is gathered in a buffer and written in batches; a full
// buffer that the host will not take is a busy transmitter.
class Transport
{
  public:
    static constexpr size_t TX_SIZE = 32768;
    static constexpr size_t TX_SLACK = 8; // room one encoded byte may need

    // Binds, opens or connects what the setting names; false with the reason
    // when it cannot (the machine then stops with status 2).
    bool start(const LineSetting& s, std::string& error);
    // Called when the program first touches the UART: a listen transport
    // waits for its caller here. A telnet line then sends its offer.
    void open();
    void close(); // flushes (bounded), restores a tty, closes descriptors
    LineKind kind() const { return set_.kind; }
    const LineSetting& setting() const { return set_; }

    bool up() const { return carrier_; }        // the connection stands (carrier)
    bool attached() const { return rfd_ >= 0; } // descriptors in use
    bool cts() const { return cts_; }           // clear to send
    bool dsr() const { return dsr_; }
    // Modem lines of a tty, a hang-up signal (hangup.h); cheap for the others.
    void refreshStatus();
    // DTR: dropping it hangs up (a socket is shut down and closed, a tty
    // gets TIOCMBIC, a pty without modem lines is closed).
    void setDtr(bool on);
    void setRts(bool on);
    // The speed and format of a tty from the divisor latch and LCR.
    void setLine(uint16_t divisor, uint8_t lcr);

    // Reads what is waiting, at most `max` program bytes, never blocking.
    size_t receive(uint8_t* out, size_t max);
    // Room for one more program byte in the output buffer.
    bool txRoom() const { return txLen_ + TX_SLACK <= TX_SIZE; }
    bool txEmpty() const { return txLen_ == 0; }
    void put(uint8_t b)
    {
        if (wfd_ < 0)
            return; // no line: the byte is lost, as on a port with nothing attached
        if (!conv_)
            tx_[txLen_++] = b;
        else
            txLen_ += codec_.encode(b, tx_ + txLen_);
    }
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

    // Telnet decoding for a relay while suspended, without UTF-8.
    size_t relayDecode(const uint8_t* in, size_t len, uint8_t* out, std::string& replies);

  private:
    LineSetting set_;
    int rfd_ = -1, wfd_ = -1, listenFd_ = -1, listenPort_ = 0;
    bool carrier_ = false, cts_ = true, dsr_ = true, opened_ = false, suspended_ = false;
    bool isTty_ = false, hasModemLines_ = false, dtr_ = true, termiosSaved_ = false;
    bool conv_ = false, rsock_ = false, wsock_ = false;
    bool sharedNonblock_ = false; // O_NONBLOCK set on a description the host shares
    struct termios savedTermios_ {
    };
    LineCodec codec_;
    uint8_t tx_[TX_SIZE];
    size_t txLen_ = 0;
    std::string replies_;

    void becomeUp(int rfd, int wfd);
    void lineDown(); // the connection is gone: stop using the descriptors
    void hangUp();
    void setupTty(int fd);
    void queueReplies();
};

} // namespace pc
