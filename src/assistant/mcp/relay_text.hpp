#pragma once
// Texts of the desktop relay: the hexadecimal form of its token, and the
// errors met while reading relay lines.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvella::assistant {

namespace relay {
// Two lower-case hexadecimal digits per byte, high four bits first, appended
// to `out`.
void append_hex(std::span<const std::uint8_t> bytes, std::string& out);
// The limit of one relay line the command line's relay client reads.
inline constexpr std::uint64_t kLineLimit = 67108864;
}  // namespace relay

namespace mcp {
// Why one line of a JSON-lines stream could not be read.
struct LineReadError {
    enum class Kind : std::uint8_t { Io, TooLong, NotUtf8 };
    Kind kind = Kind::Io;
    std::string message;      // Io: the stream error's own message
    std::uint64_t limit = 0;  // TooLong: the limit in bytes

    // The text shown: the stream's message, "message too long ({limit}
    // bytes at most)" or "message is not UTF-8".
    std::string text() const;
    bool operator==(const LineReadError&) const = default;
};
}  // namespace mcp

}  // namespace orvella::assistant
