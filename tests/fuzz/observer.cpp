// The protocol observer over any bytes of both sides of a transfer, and the
// late-traffic reader over the receiver's. The input is pieces: a byte whose
// low bit says the side (1: the sender), a 16-bit little-endian length, the
// bytes. What must hold: the state stays bounded, no file is confirmed
// beyond the size it was announced with nor beyond what was sent, and the
// outcome is the same whether the pieces come whole or a byte at a time.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/protocol_observer.h"
#include "tests/fuzz/support.h"

namespace
{

using pc::ProtocolObserver;

struct Piece {
    bool sender;
    const uint8_t* p;
    size_t n;
};

std::vector<Piece> pieces(const uint8_t* data, size_t size)
{
    std::vector<Piece> out;
    for (size_t at = 0; at + 3 <= size;) {
        bool sender = data[at] & 1;
        size_t n = data[at + 1] | size_t(data[at + 2]) << 8;
        at += 3;
        n = std::min(n, size - at);
        out.push_back({sender, data + at, n});
        at += n;
    }
    return out;
}

void setup() {}

void run(const uint8_t* data, size_t size)
{
    std::vector<Piece> in = pieces(data, size);
    ProtocolObserver whole, bytes;
    for (const Piece& p : in) {
        if (p.sender)
            whole.fromSender(p.p, p.n);
        else
            whole.fromReceiver(p.p, p.n);
        for (size_t i = 0; i < p.n; i++)
            if (p.sender)
                bytes.fromSender(p.p + i, 1);
            else
                bytes.fromReceiver(p.p + i, 1);
    }
    const auto& files = whole.files();
    FUZZ_CHECK(files.size() <= pc::TransferOutcome::MAX_FILES, "%zu files kept", files.size());
    FUZZ_CHECK(files.size() == bytes.files().size() && whole.protocol() == bytes.protocol() &&
                   whole.receiverCancelled() == bytes.receiverCancelled() &&
                   whole.finished() == bytes.finished(),
               "the outcome depends on how the bytes were split (%zu files whole, %zu a byte at a time)",
               files.size(), bytes.files().size());
    for (size_t i = 0; i < files.size(); i++) {
        const pc::TransferFile& f = files[i];
        const pc::TransferFile& g = bytes.files()[i];
        FUZZ_CHECK(f.name.size() <= pc::TransferFile::MAX_NAME, "a name of %zu bytes", f.name.size());
        FUZZ_CHECK(f.confirmed >= 0 && f.confirmed <= f.sent, "file %zu: %lld confirmed of %lld sent", i,
                   (long long)f.confirmed, (long long)f.sent);
        FUZZ_CHECK(f.size < 0 || (f.confirmed <= f.size && f.sent <= f.size),
                   "file %zu: %lld confirmed, %lld sent of %lld announced", i, (long long)f.confirmed,
                   (long long)f.sent, (long long)f.size);
        FUZZ_CHECK(f.name == g.name && f.size == g.size && f.confirmed == g.confirmed && f.sent == g.sent &&
                       f.ended == g.ended && f.skipped == g.skipped && f.overrun == g.overrun,
                   "file %zu differs when fed a byte at a time: %s %lld/%lld against %s %lld/%lld", i,
                   fuzz::quoted(f.name).c_str(), (long long)f.confirmed, (long long)f.size,
                   fuzz::quoted(g.name).c_str(), (long long)g.confirmed, (long long)g.size);
    }

    // What a receiver sends afterwards: whole units end before any key.
    for (bool telnet : {false, true}) {
        bool key = false;
        size_t keyEnd = 0;
        size_t n = pc::ReceiverTraffic::wholeUnits(data, size, telnet, key, keyEnd);
        FUZZ_CHECK(n <= size && (!key || (n < keyEnd && keyEnd <= size)),
                   "%zu whole of %zu bytes, key %d ending at %zu", n, size, int(key), keyEnd);
    }
}

const fuzz::Register reg("observer", setup, run);

} // namespace
