// Reading a locator file of any bytes: never throws, a fault names a place
// and holds no byte of the text, and what was read writes and reads back the
// same; grading the entries against a search never throws either.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "check.hpp"
#include "engine/share/locator.hpp"

namespace loc = orvella::engine::locator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto read = loc::read_file(text);
    if (!read) {
        // The reader's own words and the place: as short as its longest
        // message whatever the text holds.
        fuzz::check(read.error().find(" at line ") != std::string::npos);
        fuzz::check(read.error().size() < 120);
        return 0;
    }

    const std::string written = loc::write_file(*read);
    const auto again = loc::read_file(written);
    fuzz::check(again.has_value());
    fuzz::check(loc::write_file(*again) == written);
    fuzz::check(again->name == read->name && again->fields == read->fields);
    fuzz::check(again->entries.size() == read->entries.size());

    // The first entry's text (lower-cased, as the search does) finds itself
    // at level 0; every entry grades without failing.
    const std::string query = read->entries.empty()
                                  ? std::string("a")
                                  : orvella::base::text::to_lower(read->entries[0].text);
    for (const auto& e : read->entries) (void)loc::rank_match(query, e);
    if (!read->entries.empty() && !query.empty()) {
        const auto first = loc::rank_match(query, read->entries[0]);
        fuzz::check(first.has_value() && first->level == 0);
    }
    return 0;
}
