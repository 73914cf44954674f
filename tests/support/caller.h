// A caller on a real loopback TCP connection: what the door sends is
// recorded and rendered on a VtScreen in a background thread; the test types
// with send().
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/vtscreen.h"

namespace testsupport
{

// A connected loopback TCP pair: one end for the door (hand it over as
// PC_COM1=fd:N), one for the caller. bufferBytes > 0 asks for socket
// buffers that small at both ends (so that a caller who stops reading
// holds the door's output soon).
struct TcpPair {
    int doorFd = -1;
    int callerFd = -1;
};
TcpPair makeTcpPair(int bufferBytes = 0);

// A loopback listener on an ephemeral port, for a door that calls out
// (PC_COM1=tcp:127.0.0.1:PORT).
struct Listener {
    int fd = -1;
    int port = 0; // 0 when the listener could not be set up
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // The accepted connection, or -1 when nobody called within ms.
    int accept(int ms);
};

class Caller
{
  public:
    // Takes ownership of the descriptor. With answerAnsi, the caller's
    // terminal answers a cursor position request as an ANSI terminal does.
    explicit Caller(int fd, bool answerAnsi = true);
    ~Caller();
    void send(const std::string& bytes);
    // Everything received so far, raw.
    std::string received();
    // Waits (real time, up to ms) until the raw bytes contain `text`.
    bool waitFor(const std::string& text, int ms = 5000);
    // Waits until the connection is closed by the door.
    bool waitClosed(int ms = 5000);
    // Runs f on the rendered screen while holding the lock.
    void withScreen(const std::function<void(VtScreen&)>& f);
    void close(); // hang up
    // Stops reading and hands the connection over (to rz, say) without
    // closing it; resume() reads on. The descriptor stays the Caller's.
    int pause();
    void resume();

  private:
    int fd_;
    bool answerAnsi_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string received_;
    bool closed_ = false;
    bool paused_ = false;
    VtScreen screen_;
    std::thread reader_;
    void run();
};

} // namespace testsupport
