// Hostile tool names and parameters: the lookup and the check never crash;
// a completed object holds every required parameter, every Choice value in
// its choice's own spelling (or null), and an error stays short whatever the
// input held.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "analysis/tools.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace an = orvella::analysis;

namespace {

// Longer than any tool's name, label and choices together, plus the echo.
constexpr std::size_t kLongestError = 1024;

void check_completed(const an::ToolSpec& spec, const nlohmann::json& out) {
    if (!out.is_object()) __builtin_trap();
    for (const an::ParamSpec& p : spec.params) {
        const auto at = out.find(p.name);
        if (p.required) {
            if (at == out.end() || at->is_null()) __builtin_trap();
            if (at->is_string() && at->get_ref<const std::string&>().empty()) __builtin_trap();
        }
        if (p.kind.tag != an::ParamKindTag::Choice || at == out.end() || at->is_null()) continue;
        if (!at->is_string()) __builtin_trap();
        const auto& c = p.kind.choices;
        if (std::find(c.begin(), c.end(), at->get_ref<const std::string&>()) == c.end()) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const an::ToolSpec* found = an::find_tool(text)) {
        if (!orvella::base::text::eq_ignore_ascii_case(found->id, text) &&
            !orvella::base::text::eq_ignore_ascii_case(found->name, text)) {
            __builtin_trap();
        }
    }
    auto params = orvella::base::json::parse(text);
    if (!params) return 0;
    for (const an::ToolSpec& spec : an::builtin_tools()) {
        const auto out = an::check_params(spec, *params);
        if (out) {
            check_completed(spec, *out);
            // Settled values stay settled.
            const auto again = an::check_params(spec, *out);
            if (!again || *again != *out) __builtin_trap();
        } else if (out.error().size() > kLongestError ||
                   !orvella::base::text::is_valid_utf8(out.error())) {
            __builtin_trap();
        }
    }
    return 0;
}
