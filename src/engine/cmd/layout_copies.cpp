// Copying and deleting a layout's elements, and its page guides. Every
// parameter is read and checked before the layout changes.
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

namespace {

using nlohmann::json;

// How far a copy lands from its source unless told otherwise, and the
// farthest it may be put, in millimetres.
constexpr double kCopyOffset = 5.0;
constexpr double kMaxCopyOffset = 5000.0;

// "x" or "y": nothing when absent or null, else every position checked.
base::Result<std::optional<std::vector<double>>> read_guides(const json& params,
                                                             std::string_view key) {
    const json* v = given(params, key);
    if (!v) return std::optional<std::vector<double>>{};
    const std::string refusal = std::string(key) + " is a list of positions in mm";
    if (!v->is_array()) return base::fail(refusal);
    if (v->size() > map::kMaxGuides) {
        return base::fail("a layout has at most " + std::to_string(map::kMaxGuides) +
                          " guides each way");
    }
    std::vector<double> out;
    out.reserve(v->size());
    for (const json& item : *v) {
        if (!item.is_number()) return base::fail(refusal);
        const double mm = item.get<double>();
        if (!std::isfinite(mm) || std::abs(mm) > map::kMaxGuidePosition) {
            return base::fail(refusal);
        }
        out.push_back(mm);
    }
    return std::optional<std::vector<double>>{std::move(out)};
}

}  // namespace

CommandResult run_duplicate_element(Session& s, const json& params) {
    const auto id = element_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const double dx = params::get_f64(params, "dx").value_or(kCopyOffset);
    const double dy = params::get_f64(params, "dy").value_or(kCopyOffset);
    if (std::abs(dx) > kMaxCopyOffset || std::abs(dy) > kMaxCopyOffset) {
        return base::fail("the copy's offset is up to 5000 mm");
    }
    const auto layout = s.layout_param_mut(params);
    if (!layout) return base::fail(std::move(layout.error()));
    map::Layout& l = **layout;

    const map::Element* source = map::layout::find_element(l.elements, *id);
    if (!source) return base::fail(no_element(*id));
    if (auto room = room_for_element(l); !room) return base::fail(std::move(room.error()));

    // A copy, not a reference: pushing may move the element list.
    const map::Element original = *source;
    std::string name = unique_name(original.name, kNameLimit,
                                   std::span<const map::Element>(l.elements), std::nullopt, true);
    const std::uint32_t copy = l.push_element(name, original.x + dx, original.y + dy, original.w,
                                              original.h, original.kind);
    l.elements.back().visible = original.visible;
    return json{{"element", copy}, {"name", std::move(name)}};
}

CommandResult run_remove_element(Session& s, const json& params) {
    const auto id = element_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const auto layout = s.layout_param_mut(params);
    if (!layout) return base::fail(std::move(layout.error()));
    map::Layout& l = **layout;

    // The element goes together with the surrounds drawn from it, so a lock
    // on any of them holds the whole group.
    if (const map::Element* locked = l.find_locked(*id)) return base::fail(locked_message(*locked));
    if (!l.remove_element(*id)) return base::fail(no_element(*id));
    return json();
}

CommandResult run_guides(Session& s, const json& params) {
    auto x = read_guides(params, "x");
    if (!x) return base::fail(std::move(x.error()));
    auto y = read_guides(params, "y");
    if (!y) return base::fail(std::move(y.error()));
    const auto layout = s.layout_param_mut(params);
    if (!layout) return base::fail(std::move(layout.error()));
    map::Guides& guides = (**layout).guides;

    if (params::get_bool(params, "clear").value_or(false)) guides = map::Guides{};
    if (*x) guides.x = std::move(**x);
    if (*y) guides.y = std::move(**y);
    return json{{"x", guides.x}, {"y", guides.y}};
}

}  // namespace orvella::engine::layout
