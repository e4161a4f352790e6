// Reads arbitrary text as an address with in-process forms. Nothing may
// crash; a marker that is taken off must come back when it is written again,
// a redacted address is redacted already, and host keys are lower case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tiles/fetch/forms.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace f = orvella::tiles::fetch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto s = f::status_of(text)) check(*s <= 999);
    auto [after_download, limit] = f::strip_download(text);
    if (limit)
        check(*limit <= f::kDownloadLimit && after_download.size() < text.size());
    else
        check(after_download == text);

    auto [after_tail, tail] = f::strip_tail(text);
    if (tail) {
        check(*tail > 0);
        check(f::strip_tail(after_tail + std::string(f::kTailMarker) + std::to_string(*tail))
                  .second == tail);
    }
    auto [after_range, range] = f::strip_range(text);
    if (range) {
        check(range->first <= range->second);
        const std::string again = after_range + std::string(f::kRangeMarker) +
                                  std::to_string(range->first) + "-" +
                                  std::to_string(range->second);
        check(f::strip_range(again) == std::pair{after_range, range});
    }

    (void)f::plain_address(text);
    const std::string key = f::host_key(text);
    for (char c : key) check(!(c >= 'A' && c <= 'Z'));
    const std::string shown = f::redact(text);
    check(f::redact(shown) == shown);
    (void)f::FetchError::from_message(std::string(text));
    return 0;
}
