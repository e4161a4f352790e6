// The Layers-pane commands: picking, ordering, naming, removing, showing and
// scaling the layers of the active map.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "engine/cmd/layer_internal.hpp"
#include "engine/lookups.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

// Counted in characters, not bytes, since layer_rename cuts with keep_first_chars; a longer name
// is shortened, not refused.
constexpr std::size_t kMaxLayerNameChars = 200;
// Both bounds are inclusive. layer_reference_scale refuses a typed number outside them but pulls
// the map's current scale into them.
constexpr double kMinReferenceScale = 1.0;
constexpr double kMaxReferenceScale = 1000000000.0;

// The index in the list is the drawing position, 0 at the top. It goes stale as soon as a layer is
// moved or removed, so callers look it up again instead of keeping it.
std::optional<std::size_t> position_of(const map::Map& m, std::uint32_t id) {
    for (std::size_t i = 0; i < m.layers.size(); ++i) {
        if (m.layers[i].id == id) return i;
    }
    return std::nullopt;
}

// Every listed layer of the active map taken for changing, in list order.
base::Result<std::vector<map::Layer*>> changing_layers(Session& s,
                                                       const std::vector<std::uint32_t>& ids) {
    // All ids are resolved before anything is returned, so one unknown id fails the whole call and
    // the caller has not yet changed a layer. The pointers are for immediate use, before the layer
    // list changes.
    map::Map& m = s.map_mut().first;
    std::vector<map::Layer*> out;
    out.reserve(ids.size());
    for (auto id : ids) {
        map::Layer* l = m.find_layer(id);
        if (!l) return base::fail("no such layer");
        out.push_back(l);
    }
    return out;
}

// The value every listed layer takes when a flag is toggled: the opposite of
// the active layer's when it is listed, else of the first listed layer's.
template <class Get>
bool toggled_value(const Session& s, const std::vector<std::uint32_t>& ids, Get get) {
    // The list must not be empty: front() is read before anything else is looked at.
    std::uint32_t reference = ids.front();
    if (s.selection.active_layer &&
        std::find(ids.begin(), ids.end(), *s.selection.active_layer) != ids.end())
        reference = *s.selection.active_layer;
    const map::Layer* l = s.map().find_layer(reference);
    // A reference layer that is not in the map gives true; set_listed_flag then fails in
    // changing_layers, so that value is never applied.
    return l ? !get(*l) : true;
}

// Sets a flag on the listed layers (default: the selection in effect) to the
// value of `key`, or toggles it from the reference layer without one.
template <class Get, class Set>
CommandResult set_listed_flag(Session& s, const nlohmann::json& params, std::string_view key,
                              Get get, Set set) {
    auto ids = s.layer_list_param(params);
    if (!ids) return base::fail(std::move(ids.error()));
    // One value is worked out before any layer is written, so a mixed list ends up uniform: with
    // an active visible layer and a hidden one listed, both become hidden. The argument of
    // value_or is evaluated even when the key is given, so the list must hold an id in either
    // case.
    const bool value = params::get_bool(params, key).value_or(toggled_value(s, *ids, get));
    auto layers = changing_layers(s, *ids);
    if (!layers) return base::fail(std::move(layers.error()));
    for (map::Layer* l : *layers) set(*l, value);
    return nlohmann::json();
}

// The layer selection in effect, in map order; empty when there is none.
std::vector<std::uint32_t> selection_in_effect(const Session& s) {
    auto r = selected_layer_targets(s);
    // A failed lookup counts as an empty selection, which lets extend and toggle in layer_select
    // start from nothing instead of failing.
    return r ? std::move(*r) : std::vector<std::uint32_t>{};
}

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Moves several layers to the top (`to_top`) or the bottom, keeping their
// drawing order; a grouped layer goes to the top or bottom of its group.
CommandResult move_several(Session& s, std::vector<std::uint32_t> ids, bool to_top) {
    // Layers are moved one at a time, each to the slot next to the one placed before. With A B C D
    // E and B, D sent to the top, B goes to 0 and D to 1, giving B D A C E. For the bottom the
    // list is reversed: D goes to 4, then B to 3, giving A C E B D, so B still draws before D.
    map::Map& m = s.map_mut().first;
    m.sort_layer_ids(ids);
    if (!to_top) std::reverse(ids.begin(), ids.end());

    std::vector<std::uint32_t> free;
    std::vector<std::uint32_t> grouped;
    // Ungrouped layers are placed against the ends of the whole map, grouped ones against the ends
    // of their own group, so the two kinds need separate counting.
    for (auto id : ids) (m.group_containing(id) ? grouped : free).push_back(id);

    const std::size_t n = m.layers.size();
    const auto move_to = [&](std::uint32_t id, std::size_t target) -> base::Result<void> {
        // The position is looked up for each move because the earlier moves shift the other
        // layers. A layer already in its slot counts as success, unlike in layer_move, where a
        // single layer that would stay put is refused.
        const auto at = position_of(m, id);
        if (!at) return base::fail("no such layer");
        if (*at == target) return {};
        return m.move_layer(*at, target);
    };

    for (std::size_t k = 0; k < free.size(); ++k) {
        // The test against n keeps the unsigned subtraction from wrapping below zero.
        const std::size_t target = to_top ? k : (k < n ? n - 1 - k : 0);
        if (auto r = move_to(free[k], target); !r) return base::fail(std::move(r.error()));
    }
    for (std::size_t i = 0; i < grouped.size(); ++i) {
        const std::uint32_t id = grouped[i];
        const map::LayerGroup* g = m.group_containing(id);
        if (!g) return base::fail("no such layer");
        const std::uint32_t group_id = g->id;
        // Member positions are taken now: the moves made before may have
        // shifted the group's run.
        std::optional<std::size_t> first;
        std::size_t last = 0;
        for (std::size_t p = 0; p < m.layers.size(); ++p) {
            if (contains(g->children, m.layers[p].id)) {
                if (!first) first = p;
                last = p;
            }
        }
        // c counts the layers of this same group that were handled earlier in the list; they
        // already hold the outer slots. In a group at positions 2 to 5 with c = 1, the next layer
        // goes to 3 for the top or to 4 for the bottom.
        std::size_t c = 0;
        for (std::size_t j = 0; j < i; ++j) {
            const map::LayerGroup* other = m.group_containing(grouped[j]);
            if (other && other->id == group_id) ++c;
        }
        if (!first) return base::fail("no such layer");
        const std::size_t target = to_top ? *first + c : (last >= c ? last - c : 0);
        if (auto r = move_to(id, target); !r) return base::fail(std::move(r.error()));
    }
    return nlohmann::json();
}

}  // namespace

CommandResult layer_remove(Session& s, const nlohmann::json& params) {
    auto ids = s.layer_list_param(params);
    if (!ids) return base::fail(std::move(ids.error()));
    std::optional<std::size_t> top;
    {
        map::Map& m = s.map_mut().first;
        for (auto id : *ids) {
            // The topmost removed position has to be taken before the removal, since the ids
            // cannot be found afterwards. Ids not in the map are passed over; the command fails
            // only when none is found.
            if (const auto at = position_of(m, id)) top = std::min(top.value_or(*at), *at);
        }
        if (!top) return base::fail("no such layer");
    }
    // Takes the layers out of the map and its groups and mends the legends
    // that left them out by name.
    s.remove_layers(*ids);
    const map::Map& m = s.map();
    if (m.layers.empty()) {
        s.set_layer_selection({}, std::nullopt);
    } else {
        // Layers above the topmost removed one keep their positions, so the same index now holds
        // the next survivor. Removing B and D from A B C D E gives top = 1, which is C in A C E.
        // If the end of the list was removed, the index is pulled back to the new last layer.
        const std::uint32_t next = m.layers[std::min(*top, m.layers.size() - 1)].id;
        s.set_layer_selection({next}, next);
    }
    return nlohmann::json();
}

CommandResult layer_select(Session& s, const nlohmann::json& params) {
    std::vector<std::uint32_t> ids;
    // Only an array goes through the list lookup; a single layer, or none given, is resolved by
    // layer_param to exactly one id.
    const bool listed =
        params.is_object() && params.contains("layer") && params.at("layer").is_array();
    if (listed) {
        auto r = s.layer_list_param(params);
        if (!r) return base::fail(std::move(r.error()));
        ids = std::move(*r);
    } else {
        auto r = s.layer_param(params);
        if (!r) return base::fail(std::move(r.error()));
        ids.push_back(*r);
    }

    const std::string_view mode = params::get_str(params, "mode").value_or("replace");
    if (mode == "replace") {
        // The last id given becomes the active layer, here and for extend.
        s.set_layer_selection(ids, ids.back());
        return nlohmann::json();
    }
    if (mode == "extend") {
        std::vector<std::uint32_t> list = selection_in_effect(s);
        list.insert(list.end(), ids.begin(), ids.end());
        s.set_layer_selection(list, ids.back());
        return nlohmann::json();
    }
    if (mode != "toggle")
        return base::fail("unknown mode '" + std::string(mode) + "' (replace, toggle or extend)");

    // Toggle works on a copy of the selection, so the session is written once, after all ids are
    // handled. With 1 and 2 selected and 2 active, toggling 2 leaves 1 selected and active;
    // toggling 3 instead adds it and makes it active.
    std::vector<std::uint32_t> list = selection_in_effect(s);
    std::optional<std::uint32_t> active = s.selection.active_layer;
    for (auto id : ids) {
        const auto it = std::find(list.begin(), list.end(), id);
        if (it != list.end()) {
            list.erase(it);
            if (active == id)
                active = list.empty() ? std::nullopt : std::optional<std::uint32_t>(list.back());
        } else {
            list.push_back(id);
            active = id;
        }
    }
    // Without an active layer the last listed one becomes active.
    s.set_layer_selection(list, active);
    return nlohmann::json();
}

CommandResult layer_rename(Session& s, const nlohmann::json& params) {
    const auto given = params::get_str(params, "name");
    if (!given) return base::fail("name is required");
    std::string name(base::text::trim(*given));
    base::text::keep_first_chars(name, kMaxLayerNameChars);
    // Checked after trimming, so a name of blanks only is refused before any layer is touched.
    if (name.empty()) return base::fail("name is required");

    auto layer = s.layer_to_change(params);
    if (!layer) return base::fail(std::move(layer.error()));
    map::Layer& l = **layer;
    // The old name is kept because masks and other references point to a layer by name and can be
    // matched only through it. The dataset carries the same name and is changed along with the
    // layer.
    const std::string old_name = std::exchange(l.name, name);
    l.dataset.name = name;

    map::Map& m = s.map_mut().first;
    for (auto& other : m.layers) {
        // Masks match without regard to ASCII case, so a mask written in other letter case follows
        // the rename and takes the new spelling.
        if (other.mask && base::text::eq_ignore_ascii_case(*other.mask, old_name))
            other.mask = name;
    }
    s.update_layer_name_refs(old_name, name);
    return nlohmann::json();
}

CommandResult layer_visibility(Session& s, const nlohmann::json& params) {
    return set_listed_flag(
        s, params, "visible", [](const map::Layer& l) { return l.visible; },
        [](map::Layer& l, bool on) { l.visible = on; });
}

CommandResult layer_selectable(Session& s, const nlohmann::json& params) {
    // A raster in the list is skipped without an error, yet it can still be the reference layer
    // whose flag decides the toggled value.
    return set_listed_flag(
        s, params, "on", [](const map::Layer& l) { return l.selectable; },
        [](map::Layer& l, bool on) {
            // Rasters have no features to pick.
            if (!l.is_raster()) l.selectable = on;
        });
}

CommandResult layer_move_up(Session& s, const nlohmann::json& params) {
    // Position 0 is the top, so a step up lowers the index.
    return s.move_layer_step(params, -1);
}

CommandResult layer_move_down(Session& s, const nlohmann::json& params) {
    return s.move_layer_step(params, +1);
}

CommandResult layer_move(Session& s, const nlohmann::json& params) {
    auto ids = s.layer_list_param(params);
    if (!ids) return base::fail(std::move(ids.error()));
    const auto to = params::get_u64(params, "to");
    if (!to) return base::fail("to is required: the position in the drawing order, 0 at the top");

    map::Map& m = s.map_mut().first;
    const std::size_t n = m.layers.size();
    if (ids->size() == 1) {
        const auto at = position_of(m, ids->front());
        if (!at) return base::fail("no such layer");
        // Positions past the end mean the bottom. The comparison is made in 64 bits before
        // narrowing, and n - 1 cannot wrap because the layer was just found, so n is at least 1.
        const std::size_t target = static_cast<std::size_t>(std::min<std::uint64_t>(*to, n - 1));
        if (target == *at) return base::fail("the layer is already there");
        if (auto r = m.move_layer(*at, target); !r) return base::fail(std::move(r.error()));
        return nlohmann::json();
    }
    const std::size_t count = ids->size();
    const bool to_top = *to == 0;
    // Any position from n - count on means the bottom: with 5 layers and 2 listed, 3 and above are
    // accepted while 1 and 2 are refused. The min keeps the subtraction from wrapping.
    if (!to_top && *to < n - std::min(count, n)) {
        return base::fail("several layers move only to the top (to 0) or the bottom");
    }
    return move_several(s, std::move(*ids), to_top);
}

CommandResult layer_zoom_to(Session& s, const nlohmann::json& params) {
    auto ids = s.layer_list_param(params);
    if (!ids) return base::fail(std::move(ids.error()));
    // Starting from the empty extent lets the test below tell when no listed layer contributed an
    // area; the view is then left as it was.
    geom::Extent all = geom::Extent::empty();
    for (auto id : *ids) {
        if (const map::Layer* l = s.map().find_layer(id)) all = map::extent_union(all, l->extent());
    }
    if (all.is_empty()) {
        return base::fail(ids->size() == 1 ? "the layer has no features"
                                           : "the layers have no features");
    }
    s.zoom_to_extent(all);
    return nlohmann::json();
}

CommandResult layer_transparency(Session& s, const nlohmann::json& params) {
    const auto value = params::get_f64(params, "value");
    if (!value) return base::fail("value (0\u2013100) is required");
    auto layer = s.layer_to_change(params);
    if (!layer) return base::fail(std::move(layer.error()));
    (*layer)->transparency = static_cast<float>(std::clamp(*value, 0.0, 100.0));
    return nlohmann::json();
}

CommandResult layer_scale_range(Session& s, const nlohmann::json& params) {
    // A missing, zero or negative bound means no limit on that side. Both bounds are written on
    // every call, so giving only "min" clears an earlier "max".
    const auto bound = [&](std::string_view key) -> std::optional<double> {
        const auto v = params::get_f64(params, key);
        return v && *v > 0.0 ? v : std::nullopt;
    };
    const auto min = bound("min");
    const auto max = bound("max");
    auto layer = s.layer_to_change(params);
    if (!layer) return base::fail(std::move(layer.error()));
    (*layer)->min_scale = min;
    (*layer)->max_scale = max;
    return nlohmann::json();
}

CommandResult layer_reference_scale(Session& s, const nlohmann::json& params) {
    // Stays empty when "scale" is absent or null, which clears the layer's reference scale.
    std::optional<double> scale;
    const nlohmann::json* given = nullptr;
    if (params.is_object()) {
        const auto it = params.find("scale");
        if (it != params.end() && !it->is_null()) given = &*it;
    }
    if (given && given->is_string() &&
        base::text::eq_ignore_ascii_case(given->get_ref<const std::string&>(), "current")) {
        // Rounded to a whole number and then clamped, so a map scale of 0.3 rounds to 0 and is
        // stored as 1. Rounding leaves NaN and infinity as they are, so the finite check still
        // catches them.
        const double current = std::round(s.map_scale());
        if (!std::isfinite(current)) return base::fail("the map has no scale here");
        scale = std::clamp(current, kMinReferenceScale, kMaxReferenceScale);
    } else if (given) {
        const auto v = params::get_f64(params, "scale");
        if (!v || *v < kMinReferenceScale || *v > kMaxReferenceScale) {
            return base::fail("scale is a number from 1 to 1000000000, \"current\" or null");
        }
        scale = v;
    }

    auto layer = s.layer_to_change(params);
    if (!layer) return base::fail(std::move(layer.error()));
    map::Layer& l = **layer;
    if (l.is_raster() || l.graphics) return base::fail("this works on feature layers");
    l.reference_scale = scale;
    nlohmann::json answer = nlohmann::json::object();
    // The stored value is returned so that a caller who asked for "current" learns the number it
    // became; null means cleared.
    answer["scale"] = scale ? nlohmann::json(*scale) : nlohmann::json();
    return answer;
}

CommandResult layer_expand(Session& s, const nlohmann::json& params) {
    const auto on = params::get_bool(params, "on");
    auto layer = s.layer_to_change(params);
    if (!layer) return base::fail(std::move(layer.error()));
    (*layer)->expanded = on.value_or(!(*layer)->expanded);
    return nlohmann::json();
}

}  // namespace orvella::engine::cmd
