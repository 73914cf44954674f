// Handing the caller's line to a child process, and the relay's help with a
// telnet line (serialline.h), on the chip of the port.
#include "platform/line/serialline.h"

#include <algorithm>

#include "platform/line/linecodec.h"
#include "platform/line/transport.h"
#include "platform/line/uart_chip.h"

namespace pc
{

// These queries accept a slot without a UART: the yes-or-no ones give false and the descriptor
// ones -1.
bool lineConnected(int n)
{
    Uart* u = uartSlot(n);
    return u && u->line.up() && u->line.attached();
}

int lineInputFd(int n)
{
    Uart* u = uartSlot(n);
    return u ? u->line.readFd() : -1;
}

int lineOutputFd(int n)
{
    Uart* u = uartSlot(n);
    return u ? u->line.writeFd() : -1;
}

bool lineTelnet(int n)
{
    Uart* u = uartSlot(n);
    return u && u->line.setting().telnet;
}

bool lineUtf8(int n)
{
    Uart* u = uartSlot(n);
    return u && u->line.setting().utf8;
}

// UTF-8 alone asks for no relay; telnet does, since its commands and doubled 0xFF must be handled
// between the child and the wire.
bool lineNeedsRelay(int n)
{
    return lineTelnet(n);
}

void lineSuspend(int n)
{
    if (Uart* u = uartSlot(n)) {
        u->unsettle();
        // The transmit FIFO's last bytes go before anything of the child's.
        u->pumpTx();
        // What the first pump could not pass on waits for the line to flush, then gets a second
        // try. This has to precede suspend(), after which the child may write.
        if (u->txCount) {
            u->line.flush(10000);
            u->pumpTx();
        }
        u->line.suspend();
        u->bindThr();
    }
}

void lineResume(int n)
{
    if (Uart* u = uartSlot(n)) {
        u->unsettle();
        u->line.resume();
        // The modem state is refreshed after resume(), so that it reflects the line as it is now.
        u->updateModem();
        u->bindThr();
    }
}

bool lineSuspended(int n)
{
    Uart* u = uartSlot(n);
    return u && u->line.suspended();
}

// Stops the build if the two bounds disagree for three bytes, the length of one negotiation.
static_assert(lineRelayRepliesMax(3) == LineCodec::repliesMax(3), "the relay's answers are the codec's");

size_t lineRelayDecode(int n, const uint8_t* in, size_t len, uint8_t* out, std::string& replies)
{
    Uart* u = uartSlot(n);
    if (!u || !u->line.setting().telnet) {
        // Without telnet the bytes pass unchanged and `replies` is not touched.
        std::copy(in, in + len, out);
        return len;
    }
    return u->line.relayDecode(in, len, out, replies);
}

// `out` needs room for twice `len`, the case where every byte is 0xFF. On telnet 41 FF becomes 41
// FF FF and the result is 3.
size_t lineRelayEncode(int n, const uint8_t* in, size_t len, uint8_t* out)
{
    bool telnet = lineTelnet(n);
    size_t k = 0;
    for (size_t i = 0; i < len; i++) {
        out[k++] = in[i];
        if (telnet && in[i] == 0xFF)
            out[k++] = 0xFF;
    }
    return k;
}

size_t lineTakeReceived(int n, uint8_t* out, size_t max)
{
    Uart* u = uartSlot(n);
    if (!u)
        return 0;
    u->unsettle();
    size_t k = 0;
    while (u->count && k < max) {
        out[k++] = u->fifo[u->head];
        // The FIFO is a ring of 16, so index 15 is followed by 0. Bytes beyond `max` stay queued
        // for a later call.
        u->head = uint8_t((u->head + 1) & 15);
        u->count--;
    }
    u->updateIrq();
    return k;
}

void lineDropCaller(int n)
{
    if (Uart* u = uartSlot(n)) {
        u->unsettle();
        u->line.dropCaller();
        u->bindThr();
    }
}

int lineListenPort(int n)
{
    Uart* u = uartSlot(n);
    // Gives 0 once a caller is attached, as for other kinds of line or an empty slot.
    return u && !u->line.attached() && u->line.kind() == LineKind::TcpListen ? u->line.listenPort() : 0;
}

} // namespace pc
