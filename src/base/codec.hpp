#pragma once
// Byte codecs: standard Base64 (RFC 4648 alphabet with "+" and "/", "="
// padding) and its unpadded URL-safe form, percent-encoding and decoding,
// hexadecimal, SHA-256 and SipHash-1-3.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// The same text written onto the end of `out` (room reserved first).
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);

// Strict decoding: only the standard alphabet, the length a multiple of four,
// canonical "=" padding (none, one or two, only at the end), unused trailing
// bits zero, no white space or line breaks. Anything else gives nothing.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same, the bytes held in a string.
std::optional<std::string> base64_decode_to_string(std::string_view text);
// The most bytes a text of this length can decode to, without decoding it;
// lets a caller check a size limit before decoding.
std::size_t base64_decoded_size_bound(std::size_t text_length);

// Unpadded URL-safe Base64 (RFC 4648 section 5: "-" and "_" in place of
// "+" and "/", no "=").
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Strict decoding of that form: only the URL-safe alphabet, no padding, no
// white space, a length that is not one more than a multiple of four, and
// unused trailing bits zero. Anything else gives nothing.
std::optional<std::string> base64url_decode(std::string_view text);

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal, 64 characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal of any bytes, two characters per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Every byte that is not an ASCII letter, digit, "-", ".", "_" or "~" (nor a
// "/" when `keep_slash`) as "%" and two upper-case hexadecimal digits, so a
// space is %20 and never "+".
std::string percent_encode(std::string_view text, bool keep_slash = false);
// Every "%" followed by two hexadecimal digits (either case) as the byte they
// encode, and a "+" as a space when `plus_is_space` (form bodies and queries);
// every other byte, a lone "%" included, is copied. The bytes are then read as
// UTF-8, each invalid sequence becoming U+FFFD.
std::string percent_decode(std::string_view text, bool plus_is_space);

namespace hex {
// Appends two lower-case hexadecimal digits per byte, in order, to `out`.
void lower(std::span<const std::uint8_t> bytes, std::string& out);
}  // namespace hex

// Incremental SHA-256 for data that arrives in pieces (files read in blocks).
// After finish() the hasher starts over, ready for a new message.
// The hashing itself cannot fail; only if the crypto library cannot give a
// context at all (out of memory) does construction throw std::bad_alloc.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    Sha256Digest finish();
    std::string finish_hex();

  private:
    struct State;
    State& state();  // also revives a moved-from hasher
    std::unique_ptr<State> state_;
};

// SipHash-1-3 (one compression and three finalisation rounds, 64-bit
// output) under the 128-bit key (k0, k1), each half read little-endian from
// the key bytes. A fast keyed hash for in-memory tables and digests, not a
// cryptographic checksum.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// SipHash-1-3 under a key drawn from the system's random source once per
// process: for tables keyed by outside text, which nobody outside can then
// aim at one bucket.
std::uint64_t keyed_hash(std::string_view bytes);
// `keyed_hash` as a hasher of strings for unordered containers.
struct KeyedHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return static_cast<std::size_t>(keyed_hash(text));
    }
};

// Incremental SipHash-1-3: the same value as siphash13 over the concatenation
// of every piece written, however the message is cut.
class SipHash13 {
  public:
    explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    void update_byte(std::uint8_t b);
    // The hash of everything written so far; the hasher itself is unchanged.
    std::uint64_t finish() const;

  private:
    void compress(std::uint64_t m);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;    // bytes not yet in a whole 8-byte word
    std::size_t tail_len_ = 0;  // 0..7
    std::uint64_t length_ = 0;  // bytes written in all
};

}  // namespace orvella::base
