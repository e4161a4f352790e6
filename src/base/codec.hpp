#pragma once
// Byte codecs: standard Base64 (RFC 4648 alphabet with "+" and "/", "="
// padding) and SHA-256.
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

// Strict decoding: only the standard alphabet, the length a multiple of four,
// canonical "=" padding (none, one or two, only at the end), unused trailing
// bits zero, no white space or line breaks. Anything else gives nothing.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same, the bytes held in a string.
std::optional<std::string> base64_decode_to_string(std::string_view text);
// The most bytes a text of this length can decode to, without decoding it;
// lets a caller check a size limit before decoding.
std::size_t base64_decoded_size_bound(std::size_t text_length);

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal, 64 characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal of any bytes, two characters per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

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

}  // namespace orvella::base
