// A document fetched for a plugin, hostile in every byte: it becomes an
// answer whose text is the document without its byte-order mark, with a
// parsed `json` only for a text that opens an array or an object, or one of
// the two refusals; never a crash.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "check.hpp"
#include "engine/cmd/plugin_fetch.hpp"

namespace pf = orvella::engine::plugin_fetch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kUrl = "https://example.org/a.json";
    const std::span<const std::uint8_t> bytes(data, size);
    const auto answer = pf::answer(kUrl, bytes);
    if (!answer) {
        fuzz::check(answer.error() == std::string(kUrl) + ": the answer isn't UTF-8 text" ||
                    answer.error() == std::string(kUrl) + ": larger than 2097152 bytes");
        return 0;
    }
    fuzz::check(answer->is_object());
    fuzz::check(answer->at("url") == kUrl);
    std::string_view document(reinterpret_cast<const char*>(data), size);
    if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
    const std::string& text = answer->at("text").get_ref<const std::string&>();
    fuzz::check(text == document);
    if (answer->contains("json")) {
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        fuzz::check(first != std::string::npos && (text[first] == '[' || text[first] == '{'));
        const auto& value = answer->at("json");
        fuzz::check(value.is_array() || value.is_object());
    }
    return 0;
}
