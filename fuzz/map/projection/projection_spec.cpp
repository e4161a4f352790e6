// Projection specs typed by users or stored in project files: reading one never
// crashes; a preset spec comes back in canonical form and writes back to text
// that reads the same; a description has a PROJ text and a title; and a choice
// that is accepted stores a text that chooses the same again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "map/projection/projection.hpp"

namespace projection = orvella::map::projection;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Building a projection initialises the projection library; long texts add
    // nothing the short ones do not reach.
    if (size > 512) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto parsed = projection::parse_spec(text);
    if (!parsed) {
        check(!parsed.error().empty());
    } else if (*parsed) {
        const auto& ps = **parsed;
        check(ps.preset != nullptr);
        const auto params = projection::preset_params(ps.preset->id);
        std::size_t next = 0;  // overrides follow the parameter list, each once
        for (const auto& [name, value] : ps.overrides) {
            while (next < params.size() && params[next].name != name) ++next;
            check(next < params.size());
            check(std::isfinite(value) && value >= params[next].min && value <= params[next].max);
            check(!std::signbit(value) || value != 0.0);
            check(projection::preset_value(ps.preset->id, name) != value);
            ++next;
        }
        const std::string written = projection::with_overrides(ps.preset->id, ps.overrides);
        const auto again = projection::parse_spec(written);
        check(again && *again && **again == ps);
    }

    const auto desc = projection::describe(text);
    if (desc) {
        check(!desc->proj.empty());
        check(!desc->title.empty());
    } else {
        check(!desc.error().empty());
    }

    const auto choice = projection::apply_choice(text);
    if (choice) {
        const auto again = projection::apply_choice(choice->id());
        check(again && *again == *choice);
    } else {
        check(!choice.error().empty());
    }
    return 0;
}
