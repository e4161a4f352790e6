// A registry document, hostile in every byte: reading it gives a clean list
// or one of the document's three failures, never a crash; every entry that
// comes back passed the checks and the list is in name order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/text.hpp"
#include "check.hpp"
#include "plugins/registry.hpp"
#include "plugins/text_rules.hpp"

namespace reg = orvella::plugins::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = reg::parse(text, "https://plugins.example/r/registry.json");
    if (!entries) {
        const std::string& e = entries.error();
        fuzz::check(e.starts_with("the plugin registry isn't valid JSON: ") ||
                    e == "the plugin registry has no 'plugins' list" ||
                    e == "the plugin registry isn't a list of plugins");
        return 0;
    }
    fuzz::check(entries->size() <= reg::kMaxRegistryEntries);
    std::unordered_set<std::string> ids;
    std::string previous;
    for (const auto& entry : *entries) {
        fuzz::check(orvella::plugins::is_valid_id(entry.id));
        fuzz::check(ids.insert(entry.id).second);
        fuzz::check(reg::check_url(entry.package));
        fuzz::check(entry.sha256.size() == 64);
        fuzz::check(entry.i18n.size() <= 64);
        const std::string key = orvella::base::text::to_lower(entry.name);
        fuzz::check(previous <= key);
        previous = key;
    }
    return 0;
}
