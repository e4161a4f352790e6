/*
 * Turns relay bytes into hexadecimal text and a failed line read into the sentence shown for it.
 */
#include "assistant/mcp/relay_text.hpp"

#include "base/codec.hpp"

namespace orvella::assistant {

void relay::append_hex(std::span<const std::uint8_t> bytes, std::string& out) {
    base::hex::lower(bytes, out);
}

std::string mcp::LineReadError::text() const {
    switch (kind) {
        case Kind::Io:
            return message;
        case Kind::TooLong:
            return "message too long (" + std::to_string(limit) + " bytes at most)";
        case Kind::NotUtf8:
            // Leaves the switch so that every path returns a text.
            break;
    }
    return "message is not UTF-8";
}

}  // namespace orvella::assistant
