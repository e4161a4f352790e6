// Reading hostile JSON text: never crash, never exceed the nesting limit, and
// whatever is read prints back to text that reads as the same value.
#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gj = orvella::base::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = gj::parse(text);
    if (value) {
        if (gj::nesting_depth(*value) >= static_cast<std::size_t>(gj::kDepthLimit))
            __builtin_trap();
        auto again = gj::parse(value->dump());
        if (!again || *again != *value) __builtin_trap();
    } else if (value.error().find(" at line ") == std::string::npos) {
        __builtin_trap();
    }
    // Skipping checks less than reading, so it accepts everything reading does.
    gj::Reader skipper(text);
    const bool skipped = skipper.skip_value().has_value() && skipper.finish().has_value();
    if (value && !skipped) __builtin_trap();
    // Checked skipping accepts and refuses exactly what reading does, with
    // the same message.
    gj::Reader checker(text);
    auto checked = checker.skip_value(true);
    if (checked) checked = checker.finish();
    if (checked.has_value() != value.has_value()) __builtin_trap();
    if (!value && checked.error() != value.error()) __builtin_trap();
    return 0;
}
