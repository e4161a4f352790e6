/*
 * Turns bytes into text forms and back, and computes two kinds of hash. The standard and URL-safe
 * Base64 decoders both end in decode_into, so the strict rules live in one place, and the encoders
 * share base64_append. The SHA-256 helpers are thin layers over a Sha256 object, which owns an
 * OpenSSL digest context and restarts it after each finish. The SipHash code keeps four state
 * words and a partial input word, and keyed_hash runs it under a key made once per process.
 */
#include "base/codec.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <new>

#include "base/random.hpp"
#include "base/text.hpp"

namespace orvella::base {

namespace {

using text::as_bytes;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, 64 for "=", 255 for anything else.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = 255;
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    t[static_cast<unsigned char>('=')] = 64;
    return t;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

// Out is a byte container with reserve and push_back, so the vector and string decoders share this
// code. On failure it may already hold the bytes of earlier quanta, so callers must discard it.
template <class Out>
bool decode_into(std::string_view text, Out& out) {
    const std::size_t n = text.size();
    // Checked first because the look at text[n - 2] below relies on it: a nonempty text then has
    // at least four characters.
    if (n % 4 != 0) return false;
    if (n == 0) return true;
    std::size_t pad = 0;
    if (text[n - 1] == '=') pad = (text[n - 2] == '=') ? 2 : 1;
    // Four characters give three bytes, less one for each "=": "TWE=" has n = 4 and pad = 1, so 2
    // bytes.
    out.reserve(n / 4 * 3 - pad);
    for (std::size_t i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        std::uint8_t v[4];
        for (std::size_t k = 0; k < 4; ++k) {
            v[k] = kTable[static_cast<unsigned char>(text[i + k])];
            if (v[k] == 255) return false;
            // "=" only as the final padding of the last quantum.
            if (v[k] == 64 && !(last && k >= 4 - pad)) return false;
        }
        // The mask turns the 64 of a padding sign into zero bits; v[0] and v[1] need none, since
        // padding is refused there. For "TWE=" the values 19, 22, 4 and 64 give 0x4D6100, whose
        // top two bytes are "Ma".
        const std::uint32_t bits = (std::uint32_t{v[0]} << 18) | (std::uint32_t{v[1]} << 12) |
                                   (std::uint32_t{v[2] & 63u} << 6) | std::uint32_t{v[3] & 63u};
        // Two characters carry 12 bits and the byte takes 8. If the other 4 were ignored, "TQ=="
        // and "TR==" would both decode to "M" and one value would have several spellings.
        if (last && pad == 2) {
            if (v[1] & 0x0F) return false;  // unused bits must be zero
            out.push_back(static_cast<typename Out::value_type>(bits >> 16));
        } else if (last && pad == 1) {
            // Three characters carry 18 bits for 2 bytes, which leaves 2 spare bits.
            if (v[2] & 0x03) return false;
            out.push_back(static_cast<typename Out::value_type>(bits >> 16));
            out.push_back(static_cast<typename Out::value_type>((bits >> 8) & 0xFF));
        } else {
            out.push_back(static_cast<typename Out::value_type>(bits >> 16));
            out.push_back(static_cast<typename Out::value_type>((bits >> 8) & 0xFF));
            out.push_back(static_cast<typename Out::value_type>(bits & 0xFF));
        }
    }
    return true;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
    // Grown geometrically, so a text written piece by piece stays linear.
    const std::size_t need = out.size() + (bytes.size() + 2) / 3 * 4;
    // Five bytes need (5 + 2) / 3 * 4 = 8 characters, the partial group rounded up. Reserving only
    // the exact need could copy the whole text again on every call.
    if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One leftover byte fills two characters with 4 zero bits at the end, two bytes fill three
    // with 2 zero bits. These are the bits decode_into requires to be zero.
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(as_bytes(bytes));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (!decode_into(text, out)) return std::nullopt;
    return out;
}

std::optional<std::string> base64_decode_to_string(std::string_view text) {
    std::string out;
    if (!decode_into(text, out)) return std::nullopt;
    return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_append(out, bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& ch : out) {
        if (ch == '+') ch = '-';
        if (ch == '/') ch = '_';
    }
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    return base64url_encode(as_bytes(bytes));
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // One character beyond whole quanta holds 6 bits, too few for a byte. Remainders of 2 and 3
    // are padded below with two and one "=".
    if (text.size() % 4 == 1) return std::nullopt;
    // Mapped onto the standard alphabet and padded, so one decoder keeps the
    // strict rules (unused bits zero) for both forms.
    std::string standard;
    standard.reserve(text.size() + 2);
    for (const char ch : text) {
        // Without this test the standard alphabet and explicit padding would pass straight through
        // to decode_into and be accepted.
        if (ch == '+' || ch == '/' || ch == '=') return std::nullopt;
        standard += ch == '-' ? '+' : ch == '_' ? '/' : ch;
    }
    while (standard.size() % 4 != 0) standard += '=';
    std::string out;
    if (!decode_into(standard, out)) return std::nullopt;
    return out;
}

std::size_t base64_decoded_size_bound(std::size_t text_length) {
    // Padding is not subtracted, so "TQ==" gives 3 though it decodes to one byte. The bound fits
    // padded text only: an unpadded text of 2 characters gives 0.
    return text_length / 4 * 3;
}

std::string percent_encode(std::string_view text, bool keep_slash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        if (text::is_ascii_letter(ch) || text::is_ascii_digit(ch) || ch == '-' || ch == '.' ||
            ch == '_' || ch == '~' || (ch == '/' && keep_slash)) {
            out += ch;
        } else {
            // Unsigned, so that a byte above 0x7F cannot give a negative index. The two bytes of a
            // UTF-8 "é" become "%C3%A9".
            const auto c = static_cast<unsigned char>(ch);
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        // Both digits must exist, so a "%" among the last two characters is copied as it stands.
        // Decoded bytes are not looked at again: "%2541" gives "%41", and "%2B" stays a plus sign
        // even when plus_is_space.
        if (ch == '%' && i + 2 < text.size()) {
            const int hi = text::hex_digit(text[i + 1]);
            const int lo = text::hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(ch == '+' && plus_is_space ? ' ' : ch);
    }
    // Read as UTF-8 only once all bytes are gathered, because one character can span several
    // escapes.
    return text::decode_lossy(bytes);
}

void hex::lower(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    std::string out;
    hex::lower(bytes, out);
    return out;
}

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    // EVP_MD_CTX_free accepts null, so a State whose context could not be allocated can still be
    // destroyed.
    ~State() { EVP_MD_CTX_free(ctx); }
    void start() {
        if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    }
};

Sha256::Sha256() {
    // Makes the context now, so that running out of memory shows at construction.
    state();
}

// Defaulted here, where State is a complete type, as unique_ptr needs in order to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256::State& Sha256::state() {
    if (!state_) {
        auto fresh = std::make_unique<State>();
        fresh->ctx = EVP_MD_CTX_new();
        if (fresh->ctx == nullptr) throw std::bad_alloc();
        fresh->start();
        // Stored only once it is started: if a step above throws, state_ stays null and the next
        // call tries again.
        state_ = std::move(fresh);
    }
    return *state_;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    State& s = state();
    if (!bytes.empty()) EVP_DigestUpdate(s.ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
    update(as_bytes(bytes));
}

Sha256Digest Sha256::finish() {
    State& s = state();
    Sha256Digest digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(s.ctx, digest.data(), &len);
    s.start();
    return digest;
}

std::string Sha256::finish_hex() {
    return hex_lower(finish());
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

Sha256Digest sha256(std::string_view bytes) {
    return sha256(as_bytes(bytes));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return hex_lower(sha256(bytes));
}

std::string sha256_hex(std::string_view bytes) {
    return hex_lower(sha256(bytes));
}

namespace {

// b must lie in 1 to 63, since shifting a 64-bit value by 64 is undefined.
constexpr std::uint64_t sip_rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = sip_rotl(v1, 13);
    v1 ^= v0;
    v0 = sip_rotl(v0, 32);
    v2 += v3;
    v3 = sip_rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = sip_rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = sip_rotl(v1, 17);
    v1 ^= v2;
    v2 = sip_rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHash13::compress(std::uint64_t m) {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHash13::update_byte(std::uint8_t b) {
    // Bytes fill the word from its low end: 0x01 then 0x02 gives 0x0201. A full word is compressed
    // at once, so between calls tail_len_ stays within 0 to 7.
    tail_ |= std::uint64_t{b} << (8 * tail_len_);
    ++length_;
    if (++tail_len_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_len_ = 0;
    }
}

void SipHash13::update(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    // Finish a partial word first, then take whole words straight from the input.
    while (i < n && tail_len_ != 0) update_byte(bytes[i++]);
    // Reached with input left only when tail_len_ is 0, so whole words cannot overtake pending
    // bytes. Building the word by shifts gives the same value on any machine's byte order.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        for (std::size_t k = 0; k < 8; ++k) m |= std::uint64_t{bytes[i + k]} << (8 * k);
        compress(m);
        length_ += 8;
    }
    while (i < n) update_byte(bytes[i++]);
}

void SipHash13::update(std::string_view bytes) {
    update(as_bytes(bytes));
}

std::uint64_t SipHash13::finish() const {
    // Works on copies, so more data can be added after a hash is taken.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The top byte holds the length modulo 256 and the tail fills at most the seven bytes below,
    // so they never overlap. After 0x01 and 0x02 this is 0x0200000000000201.
    const std::uint64_t last = tail_ | ((length_ & 0xFF) << 56);
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
    SipHash13 h(k0, k1);
    h.update(bytes);
    return h.finish();
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    return siphash13(k0, k1, as_bytes(bytes));
}

// The key differs between runs, so these values must not be stored or compared across processes.
// The static is initialised once even when several threads arrive together.
std::uint64_t keyed_hash(std::string_view bytes) {
    // Fixed halves stand in only when the random source fails.
    static const std::array<std::uint64_t, 2> key = [] {
        std::array<std::uint64_t, 2> k{0x6f7276656c6c6131ull, 0x7472616e736c6174ull};
        std::array<std::uint8_t, 16> drawn{};
        if (random_bytes(drawn))
            for (std::size_t i = 0; i < 16; ++i)
                k[i / 8] ^= std::uint64_t{drawn[i]} << (8 * (i % 8));
        return k;
    }();
    return siphash13(key[0], key[1], bytes);
}

}  // namespace orvella::base
