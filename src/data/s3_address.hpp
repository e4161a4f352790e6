#pragma once
// A source read through a saved S3 connection travels as one text that wraps the
// object's own address with the connection's token and custom endpoint:
//   orvella-s3:<token>:<endpoint length>:<endpoint>:<address>
// The length lets the endpoint (itself an address with ":" in it) sit between
// separators; the address runs to the end.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orvella::data {

struct S3Address {
    static constexpr std::string_view kPrefix = "orvella-s3:";
    // Never registered as a connection: marks a plain s3:// address without one.
    static constexpr std::string_view kReservedToken = "0000000000000000";
    static constexpr std::size_t kMaxEndpoint = 2048;
    static constexpr std::size_t kMaxText = 8192;

    // Slices of the parsed text: they live as long as that text.
    std::string_view token;     // empty, or 16 characters of 0-9a-f
    std::string_view endpoint;  // empty when the connection has none
    std::string_view address;   // https://, http:// or s3://

    // nullopt when the text is not a saved S3 address at all (no prefix; not an
    // error); the fields; or "not a saved S3 address" / "the saved S3 address is too long".
    static base::Result<std::optional<S3Address>> parse(std::string_view text);
    // The text form; every text it returns parses back into the same fields.
    static base::Result<std::string> format(std::string_view token, std::string_view endpoint,
                                            std::string_view address);
    static bool is_valid_token(std::string_view text);
};

// Begins with "https://", "http://" or "s3://", ASCII letter case ignored.
bool is_web_or_s3_address(std::string_view text);

// The address a saved S3 address wraps (also after a "user@" in front); any
// other text, and a damaged saved address, unchanged.
std::string display_address(std::string_view text);

}  // namespace orvella::data
