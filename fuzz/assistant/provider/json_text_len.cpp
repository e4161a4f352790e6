// The counted length of a value's compact JSON text always equals the length
// of the text the writer produces: for every value a reply can hold, and for
// raw bytes (invalid UTF-8 included) as a string and as a key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assistant/provider/items.hpp"
#include "assistant/provider/request.hpp"
#include "base/json.hpp"
#include "check.hpp"

namespace oa = orvella::assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json raw = {{text, nlohmann::json::array({text, nullptr})}};
    fuzz::check(oa::json::text_len(raw) == oa::provider::compact(raw).size());
    auto parsed = orvella::base::json::parse(text);
    if (parsed) {
        const nlohmann::json& value = parsed.value();
        fuzz::check(oa::json::text_len(value) == oa::provider::compact(value).size());
    }
    return 0;
}
