// Parses arbitrary bytes as a saved S3 address and shows them as an address.
// Nothing may crash; a text that parses must be built again from its fields
// into a text that parses to the same fields, and the shown form of a parsed
// text is its wrapped address.
#include "data/s3_address.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvella::data::S3Address;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string shown = orvella::data::display_address(text);
    const auto parsed = S3Address::parse(text);
    if (!parsed) {
        check(!parsed.error().empty());
        check(shown == text);
        return 0;
    }
    if (!parsed->has_value()) return 0;
    const S3Address& a = **parsed;
    check(S3Address::is_valid_token(a.token));
    check(a.endpoint.size() <= S3Address::kMaxEndpoint);
    check(orvella::data::is_web_or_s3_address(a.address));
    check(shown == a.address);

    // Built again (without leading zeros in the length) the text can only be as
    // long or shorter, so it must come back.
    const auto again = S3Address::format(a.token, a.endpoint, a.address);
    check(again.has_value());
    check(again->size() <= text.size());
    const auto back = S3Address::parse(*again);
    check(back.has_value() && back->has_value());
    check((*back)->token == a.token && (*back)->endpoint == a.endpoint &&
          (*back)->address == a.address);
    return 0;
}
