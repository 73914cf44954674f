/*
 * Translates between wire bytes and the program's code-page-437 bytes, one byte at a time, keeping
 * its place between calls so that a command or character may be split over two reads. Input passes
 * a telnet state machine, which strips commands and hands option requests to the negotiator, and
 * what is left goes through the UTF-8 decoder. Output is matched against the clear-screen
 * sequence, then turned into UTF-8 or has its 0xFF doubled. reset() must choose the modes before a
 * session, and offer() belongs at the start of a telnet one, because its notes decide which
 * agreements go unanswered.
 */
#include "platform/line/linecodec.h"

#include <cstring>

#include "platform/machine/cp437.h"

namespace pc
{

namespace
{

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3;

// The UTF-8 form of each upper code-page-437 byte: length, then the bytes.
struct Utf8Table {
    // Row b stands for byte b + 128. Element 0 is the length, so a two-byte character leaves the
    // last element outside its count.
    uint8_t seq[128][4];
    Utf8Table()
    {
        for (int b = 0; b < 128; b++) {
            char tmp[4];
            int n = utf8Encode(cp437ToUnicode[b + 128], tmp);
            seq[b][0] = uint8_t(n);
            for (int i = 0; i < n && i < 3; i++)
                seq[b][1 + i] = uint8_t(tmp[i]);
        }
    }
};
const Utf8Table g_utf8;

} // namespace

// Assigning a fresh object also drops option states, refusals sent and any half-read sequence, so
// nothing carries over into the next session.
void LineCodec::reset(bool telnet, bool utf8)
{
    *this = LineCodec{};
    telnet_ = telnet;
    utf8_ = utf8;
}

std::string LineCodec::greeting()
{
    const char g[] = {char(IAC), char(WILL), char(OPT_BINARY), char(IAC), char(DO),   char(OPT_BINARY),
                      char(IAC), char(WILL), char(OPT_ECHO),   char(IAC), char(WILL), char(OPT_SGA)};
    // The size is given because OPT_BINARY is 0: taken as a C string, the greeting would end after
    // its first two bytes.
    return std::string(g, sizeof g);
}

std::string LineCodec::offer()
{
    // These marks must match the options in greeting(). One sent but not marked would have the
    // caller's agreement answered with a needless second WILL or DO.
    usAsked_[OPT_BINARY] = usAsked_[OPT_ECHO] = usAsked_[OPT_SGA] = true;
    himAsked_[OPT_BINARY] = true;
    return greeting();
}

size_t LineCodec::encode(uint8_t b, uint8_t* out)
{
    if (utf8_) {
        // A form feed clears a BBS terminal's screen; the terminals utf8
        // serves ignore it, so they get the clear as ANSI and a home.
        if (b == '\f') {
            static const uint8_t clearHome[] = {0x1B, '[', '2', 'J', 0x1B, '[', 'H'};
            static_assert(sizeof clearHome <= ENCODED_MAX);
            // The form feed breaks any ESC [ 2 J under way, so matching starts over.
            clear_ = 0;
            std::memcpy(out, clearHome, sizeof clearHome);
            return sizeof clearHome;
        }
        // The door clears the screen as ANSI.SYS and BBS terminals do: ESC [2J
        // also homes the cursor. The terminals utf8 serves leave the cursor
        // where it was, so the home is sent along.
        static const uint8_t clearSeq[] = {0x1B, '[', '2', 'J'};
        // ESC, [ and 2 go out as they come, and `clear_` counts them. The J that completes the
        // match is sent with the home behind it, so nothing has to be held back.
        if (b == clearSeq[clear_]) {
            if (++clear_ == 4) {
                clear_ = 0;
                static const uint8_t tail[] = {'J', 0x1B, '[', 'H'};
                static_assert(sizeof tail <= ENCODED_MAX);
                std::memcpy(out, tail, sizeof tail);
                return sizeof tail;
            }
        } else {
            // A byte that breaks the match may itself begin a new one: in ESC ESC [ 2 J the second
            // ESC counts as the first byte.
            clear_ = b == 0x1B ? 1 : 0;
        }
    }
    if (utf8_ && b >= 0x80) {
        const uint8_t* s = g_utf8.seq[b - 128];
        static_assert(sizeof g_utf8.seq[0] - 1 <= ENCODED_MAX);
        // All three bytes are copied whatever the length, and the count returned says how many
        // matter. UTF-8 contains no 0xFF, so this path can skip the telnet doubling below.
        out[0] = s[1];
        out[1] = s[2];
        out[2] = s[3];
        return s[0];
    }
    out[0] = b;
    if (telnet_ && b == IAC) {
        out[1] = IAC;
        return 2;
    }
    return 1;
}

size_t LineCodec::decodeUtf8(uint8_t b, uint8_t (&out)[2])
{
    size_t n = 0;
    Utf8Decoder::Step step = utf8In_.feed(b);
    if (utf8In_.cutShort())
        out[n++] = '?'; // a sequence cut short: one "?", and this byte starts afresh
    switch (step) {
    case Utf8Decoder::Plain: out[n++] = b; break;
    case Utf8Decoder::More: break;
    case Utf8Decoder::Done: {
        // A malformed sequence or a character without a code-page-437 byte ends as "?". U+2588,
        // the full block, becomes 0xDB.
        int c = utf8In_.wellFormed() ? unicodeToCp437(utf8In_.codePoint()) : -1;
        // Only the upper half: a glyph of a control byte must not become one.
        out[n++] = c >= 0x80 ? uint8_t(c) : uint8_t('?');
        break;
    }
    case Utf8Decoder::Bad: out[n++] = '?'; break;
    }
    return n;
}

void LineCodec::negotiate(uint8_t verb, uint8_t opt, std::string& replies)
{
    auto reply = [&](uint8_t v) {
        replies += char(IAC);
        replies += char(v);
        replies += char(opt);
    };
    // The options we agree to do ourselves; `his` are those we let the caller do. Echo is missing
    // there, so a caller's WILL ECHO gets DONT.
    bool ours = opt == OPT_BINARY || opt == OPT_ECHO || opt == OPT_SGA;
    bool his = opt == OPT_BINARY || opt == OPT_SGA;
    switch (verb) {
    case DO:
        if (!ours) {
            if (!usRefused_[opt]) {
                usRefused_[opt] = true;
                reply(WONT);
            }
        } else if (!usOn_[opt]) {
            usOn_[opt] = true;
            // After offer(), DO ECHO is the caller's agreement and gets no answer. Unasked, the
            // same DO gets WILL ECHO once, and a repeat finds the option on and stays silent.
            if (!usAsked_[opt])
                reply(WILL);
        }
        usAsked_[opt] = false;
        break;
    case DONT:
        // A DONT for an option that is off, such as a refusal of our offer, gets no reply but
        // still clears the asked mark below.
        if (usOn_[opt]) {
            usOn_[opt] = false;
            reply(WONT);
        }
        usAsked_[opt] = false;
        break;
    case WILL:
        if (!his) {
            if (!himRefused_[opt]) {
                himRefused_[opt] = true;
                reply(DONT);
            }
        } else if (!himOn_[opt]) {
            himOn_[opt] = true;
            if (!himAsked_[opt])
                reply(DO);
        }
        himAsked_[opt] = false;
        break;
    case WONT:
        if (himOn_[opt]) {
            himOn_[opt] = false;
            reply(DONT);
        }
        himAsked_[opt] = false;
        break;
    }
}

size_t LineCodec::decode(const uint8_t* in, size_t len, uint8_t* out, std::string& replies)
{
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t b = in[i];
        if (telnet_) {
            switch (tn_) {
            // The CR has already gone out, so just a following NUL is dropped. Another byte falls
            // through to be examined as data, since it may be an IAC or a second CR.
            case Tn::Cr:
                tn_ = Tn::Data;
                if (b == 0)
                    continue; // CR NUL is a bare CR
                [[fallthrough]];
            case Tn::Data:
                if (b == IAC) {
                    tn_ = Tn::Iac;
                    continue;
                }
                if (b == '\r')
                    tn_ = Tn::Cr;
                break;
            case Tn::Iac:
                if (b == IAC) {
                    tn_ = Tn::Data;
                    break; // a doubled 0xFF is the data byte
                }
                // 0xFF was handled above, so this catches WILL, WONT, DO and DONT, which take an
                // option byte. Other commands except SB are complete here and vanish.
                if (b >= WILL) {
                    verb_ = b;
                    tn_ = Tn::Opt;
                } else {
                    tn_ = b == SB ? Tn::Sub : Tn::Data;
                }
                continue;
            case Tn::Opt:
                negotiate(verb_, b, replies);
                tn_ = Tn::Data;
                continue;
            case Tn::Sub:
                if (b == IAC)
                    tn_ = Tn::SubIac;
                continue;
            // Inside a subnegotiation IAC SE ends it; after any other pair the skipping goes on.
            case Tn::SubIac: tn_ = b == SE ? Tn::Data : Tn::Sub; continue;
            }
        }
        if (utf8_) {
            uint8_t one[2];
            size_t k = decodeUtf8(b, one);
            for (size_t j = 0; j < k; j++)
                out[n++] = one[j];
        } else {
            out[n++] = b;
        }
    }
    return n;
}

size_t LineCodec::decodeTelnet(const uint8_t* in, size_t len, uint8_t* out, std::string& replies)
{
    // Just the UTF-8 step is switched off. The telnet state is shared with decode(), so a command
    // begun in one is finished correctly by the other.
    bool utf8 = utf8_;
    utf8_ = false;
    size_t n = decode(in, len, out, replies);
    utf8_ = utf8;
    return n;
}

} // namespace pc
