// Text helpers on arbitrary bytes: nothing may crash, every result must be
// valid UTF-8 where promised, and the lossy decoder must agree with ICU's.
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace t = orvella::base::text;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);

    const std::string lossy = t::decode_lossy(s);
    check(t::is_valid_utf8(lossy));
    // Checks both directions: valid text must come back unchanged, and broken text must not.
    check(t::is_valid_utf8(s) == (lossy == s));
    check(t::char_count(s) == t::char_count(lossy));
    std::string icu;
    // toUTF8String appends, so the target string has to start empty.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toUTF8String(icu);
    check(icu == lossy);

    const std::string_view trimmed = t::trim(s);
    // The result must be a view into the input itself, not into other storage.
    check(trimmed.data() >= s.data() && trimmed.data() + trimmed.size() <= s.data() + s.size());
    check(t::trim(trimmed) == trimmed);
    check(t::trim_start(t::trim_end(s)) == trimmed);

    const std::string lower = t::to_lower(s);
    check(t::is_valid_utf8(lower));

    // With size 5 the limits are 0, 1, 2, 4 and 5. The guard keeps size - 1 from wrapping round on
    // empty input.
    for (std::size_t max :
         {std::size_t{0}, std::size_t{1}, size / 2, size > 0 ? size - 1 : 0, size}) {
        const std::string_view cut = t::cut_at_char_boundary(s, max);
        check(cut.size() <= max && cut.data() == s.data());
        const std::string part = t::decode_lossy(cut);
        // A cut inside a character would decode to a replacement character: a two-byte letter with
        // max 1 must give an empty cut.
        check(lossy.compare(0, part.size(), part) == 0);
    }
    return 0;
}
