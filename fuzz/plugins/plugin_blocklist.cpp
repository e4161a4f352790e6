// A block list, hostile in every byte: reading it gives its readable entries
// or the one "not JSON" failure, never a crash; every entry found again
// matches itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "plugins/blocklist.hpp"

namespace op = orvella::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = op::Blocklist::parse(text);
    if (!entries) {
        fuzz::check(entries.error().starts_with("the blocklist isn't valid JSON: "));
        return 0;
    }
    fuzz::check(entries->size() <= op::kMaxBlockedEntries);
    for (const auto& entry : *entries) {
        fuzz::check(op::Blocklist::contains(*entries, entry));
        const std::string digest = entry.sha256.value_or(std::string(64, '0'));
        fuzz::check(op::Blocklist::find(*entries, entry.id, digest) != nullptr);
    }
    return 0;
}
