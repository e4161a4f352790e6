// A block list, hostile in every byte: reading it gives its readable entries
// or the one "not JSON" failure, never a crash, and the same entries every
// time; a lookup finds an entry of the id asked for that matches the digest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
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
    // Reading is a function of the text alone.
    const auto again = op::Blocklist::parse(text);
    fuzz::check(again && *again == *entries);
    // What a lookup finds is an entry of that id that matches the digest; a
    // few entries are looked up, so a long list costs linear time.
    const std::size_t looked_up = std::min<std::size_t>(entries->size(), 64);
    for (std::size_t i = 0; i < looked_up; ++i) {
        const auto& entry = (*entries)[i];
        const std::string digest = entry.sha256.value_or(std::string(64, '0'));
        const auto* found = op::Blocklist::find(*entries, entry.id, digest);
        fuzz::check(found != nullptr && found->id == entry.id);
        fuzz::check(!found->sha256 ||
                    orvella::base::text::eq_ignore_ascii_case(*found->sha256, digest));
    }
    return 0;
}
