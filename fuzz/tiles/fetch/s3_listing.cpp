// Reads arbitrary bytes as an S3 answer, both as an object listing and as a
// bucket list. Nothing may crash, and every result must keep the limits the
// readers promise: keys and prefixes of 1 to 1,024 bytes, at most 10,000
// entries, a continuation token of at most 4,096 bytes, at most 1,000 bucket
// names, each a well-formed bucket name, error texts of at most 300
// characters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.hpp"
#include "check.hpp"
#include "tiles/fetch/s3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace s3 = orvella::tiles::s3;
    using fuzz::check;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto listing = s3::parse_listing(bytes);
    if (listing) {
        check(listing->objects.size() + listing->prefixes.size() <= 10'000);
        for (const auto& o : listing->objects) check(!o.key.empty() && o.key.size() <= 1'024);
        for (const auto& p : listing->prefixes) check(!p.empty() && p.size() <= 1'024);
        if (listing->continuation_token)
            check(!listing->continuation_token->empty() &&
                  listing->continuation_token->size() <= 4'096);
    } else {
        check(!listing.error().empty());
    }

    const auto names = s3::parse_bucket_names(bytes);
    if (names) {
        check(names->size() <= 1'000);
        // Only well-formed names: they become part of the next address's host.
        for (const auto& name : *names) check(s3::is_bucket_name(name));
    } else {
        // A text that is no answer, or an error answer, fails both readers alike.
        check(!listing && listing.error() == names.error());
        check(!names.error().empty() && orvella::base::text::char_count(names.error()) <= 300);
    }
    return 0;
}
