// The group module: making, changing, moving, dissolving and deleting the
// layer groups of the active map, and putting layers into a group or taking
// them out. Every handler resolves its references against `Session::map` and
// changes the map `Session::map_mut` gives (the same map whenever the project
// has one); the map model keeps each group's members in one unbroken run.
#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/lookups.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

// Checked in group_add alone, before anything is built: with 1999 groups one more is added, with
// 2000 the call fails.
constexpr std::size_t kMaxGroups = 2000;
constexpr std::size_t kMaxGroupNameChars = 200;

// Tells a missing key (nullptr) from a key holding null (a pointer to the null value). The
// commands that treat null as a value or as an error use this one; those that treat it as left out
// use `given`. Parameters that aren't an object count as having no keys.
const nlohmann::json* find_key(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

// Present and not null.
const nlohmann::json* given(const nlohmann::json& params, std::string_view key) {
    const nlohmann::json* v = find_key(params, key);
    return v && !v->is_null() ? v : nullptr;
}

// The pointer goes straight into `m.groups`, so it holds only until that vector grows or loses an
// element; nullptr means no group has the id.
const map::LayerGroup* group_by_id(const map::Map& m, std::uint32_t id) {
    for (const auto& g : m.groups)
        if (g.id == id) return &g;
    return nullptr;
}

map::LayerGroup* group_by_id(map::Map& m, std::uint32_t id) {
    for (auto& g : m.groups)
        if (g.id == id) return &g;
    return nullptr;
}

// The group a resolved id names in the map being changed. The id was found in
// `Session::map`, which is that very map whenever a group was found at all.
base::Result<map::LayerGroup*> changed_group(Session& s, std::uint32_t id) {
    // Handlers call this only after their parameters have been read and accepted, so a refused
    // call leaves the group as it was. The pointer returned is good until the map's group list
    // changes.
    map::Map& m = s.map_mut().first;
    if (map::LayerGroup* g = group_by_id(m, id)) return g;
    return base::fail("no group with id " + std::to_string(id));
}

// A JSON integer from 0 to 2^32 - 1, whichever integer form holds it.
std::optional<std::uint32_t> json_u32(const nlohmann::json& v) {
    // Both integer forms are tried because the JSON library keeps signed and unsigned integers
    // apart. The range is tested before the cast, so 4294967296 gives nothing instead of wrapping
    // to 0, and -1 gives nothing too. A floating-point value such as 3.0 fails both tests and is
    // refused.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(u);
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 0 && i <= 0xFFFFFFFFll) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

// A layer reference given as one list item or as "before": a name or an id.
// Other JSON types are refused rather than read as "the active layer", which
// is what a missing "layer" means to `Session::layer_param`.
base::Result<std::uint32_t> layer_reference(const Session& s, const nlohmann::json& ref,
                                            std::string_view refusal) {
    if (!ref.is_string() && !ref.is_number()) return base::fail(std::string(refusal));
    // The reference is wrapped as {"layer": ref} so that list items and "before" are looked up by
    // the same rules as an ordinary "layer" parameter.
    nlohmann::json one = nlohmann::json::object();
    one["layer"] = ref;
    return s.layer_param(one);
}

// Nothing is returned both for an absent value and for one of the wrong type; only `error` tells
// them apart. Callers must pass an empty string and test it before using the result, or a wrong
// type would be read as "not given" and set off a toggle.
std::optional<bool> strict_bool(const nlohmann::json& params, std::string_view key,
                                std::string& error) {
    const nlohmann::json* v = given(params, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) {
        error = std::string(key) + " must be true or false";
        return std::nullopt;
    }
    return v->get<bool>();
}

// Both branches are made JSON explicitly because the two sides of the conditional need one common
// type.
nlohmann::json id_or_null(std::optional<std::uint32_t> id) {
    return id ? nlohmann::json(*id) : nlohmann::json(nullptr);
}

}  // namespace

// The group a "group" parameter names: a name (trimmed, ASCII case ignored,
// the first group of that name), else the trimmed text as a decimal id; or a
// JSON whole number as an id.
base::Result<std::uint32_t> group_param(const map::Map& m, const nlohmann::json& params) {
    const nlohmann::json* v = given(params, "group");
    if (v && v->is_string()) {
        const auto& text = v->get_ref<const std::string&>();
        const std::string_view key = base::text::trim(text);
        // Names are tried before ids, so a group named "12" with id 5 wins the text "12" over the
        // group whose id is 12. The JSON number 12 skips the names and reaches the latter.
        for (const auto& g : m.groups)
            if (base::text::eq_ignore_ascii_case(g.name, key)) return g.id;
        if (const auto id = parse_u32_decimal(key)) {
            if (group_by_id(m, *id)) return *id;
        }
        return base::fail("no group named '" + text + "'");
    }
    // Zero, negative, fractional and oversized numbers need no messages of their own: whatever
    // isn't the id of a present group ends in the same refusal, quoting the number as it was
    // given.
    if (v && v->is_number()) {
        if (const auto id = json_u32(*v)) {
            if (group_by_id(m, *id)) return *id;
        }
        return base::fail("no group with id " + v->dump());
    }
    return base::fail("give the group's name or id (\"group\")");
}

// "name": nothing when absent or null; else a text, trimmed, its first 200
// characters, never empty.
base::Result<std::optional<std::string>> group_name_param(const nlohmann::json& params) {
    // The result has two layers: a failed result is a bad name, while a good result holding an
    // empty optional means no name was given. Callers test the result first and then the optional
    // inside it.
    const nlohmann::json* v = given(params, "name");
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return base::fail("name must be text");
    std::string name(base::text::trim(v->get_ref<const std::string&>()));
    base::text::keep_first_chars(name, kMaxGroupNameChars);
    if (name.empty()) return base::fail("name is required");
    return std::optional<std::string>(std::move(name));
}

// Layers imported from one web service stay in their service group.
base::Result<void> check_not_in_service_group(const map::Map& m, std::uint32_t layer_id) {
    // Searches the children of every service group and fails on the first match. Handlers call it
    // only when a layer is about to enter a group; taking a layer out of its group doesn't ask.
    for (const auto& sg : m.service_groups) {
        for (const auto& child : sg.children) {
            if (child.layer != layer_id) continue;
            // The lookup serves only the message, which falls back to the id when the map has no
            // such layer.
            const map::Layer* l = m.find_layer(layer_id);
            return base::fail("'" + (l ? l->name : std::to_string(layer_id)) +
                              "' belongs to a service group");
        }
    }
    return {};
}

namespace {

// Everything that can be refused is read and checked against the current map first; the group is
// built and added only afterwards, so a bad layer halfway through the list leaves no half-made
// group.
CommandResult group_add(Session& s, const nlohmann::json& params) {
    if (s.map().groups.size() >= kMaxGroups) {
        return base::fail("a map holds at most " + std::to_string(kMaxGroups) + " groups");
    }
    auto name = group_name_param(params);
    if (!name) return base::fail(name.error());

    std::vector<std::uint32_t> ids;
    // An absent "layers" makes an empty group, but an explicit null is refused as not being a
    // list.
    if (const nlohmann::json* layers = find_key(params, "layers")) {
        if (!layers->is_array()) return base::fail("layers must be a list of layer names or ids");
        std::unordered_set<std::uint32_t> seen;
        for (const auto& item : *layers) {
            auto id = layer_reference(s, item, "layers must be a list of layer names or ids");
            if (!id) return base::fail(id.error());
            if (auto ok = check_not_in_service_group(s.map(), *id); !ok)
                return base::fail(ok.error());
            // The same layer may be given twice, say once by name and once by id; only its first
            // mention is kept, so that the group lists no layer twice.
            if (seen.insert(*id).second) ids.push_back(*id);
        }
    }
    // The ids arrive in the caller's order and are put in the map's own order before they become
    // the group's children.
    s.map().sort_layer_ids(ids);

    map::LayerGroup group;
    group.name = name->value_or("New Group");
    group.children = std::move(ids);
    map::Map& m = s.map_mut().first;
    const std::uint32_t id = m.add_group(std::move(group));
    // The chosen layers may lie scattered through the map, so they are brought together once the
    // group exists. It has to follow `add_group`, which hands out the id used here.
    m.gather_group_layers(id);
    return nlohmann::json{{"group", id}};
}

// Changes any mix of name, visibility and transparency in one call, and flips the visibility when
// none of them is given. All values are read before the group is fetched for changing, so one bad
// value stops the whole call.
CommandResult group_set(Session& s, const nlohmann::json& params) {
    auto id = group_param(s.map(), params);
    if (!id) return base::fail(id.error());
    auto name = group_name_param(params);
    if (!name) return base::fail(name.error());

    std::optional<float> transparency;
    // Unlike "name" and "visible", a null here is an error, since the key is looked up without
    // skipping null.
    if (const nlohmann::json* t = find_key(params, "transparency")) {
        if (!t->is_number()) return base::fail("transparency must be a number from 0 to 100");
        // Out-of-range numbers are pulled to the nearest end and not refused: 250 becomes 100 and
        // -5 becomes 0.
        transparency = static_cast<float>(std::clamp(t->get<double>(), 0.0, 100.0));
    }
    std::string error;
    const auto visible = strict_bool(params, "visible", error);
    if (!error.empty()) return base::fail(error);

    auto g = changed_group(s, *id);
    if (!g) return base::fail(g.error());
    // With only "group" given, a visible group is hidden and a hidden one shown. With {"name":
    // "Roads"} added, `toggle` is false and the visibility stays as it was. An explicit "visible":
    // false is a given value, so it sets and never flips.
    const bool toggle = !visible && !*name && !transparency;
    if (*name) (*g)->name = std::move(**name);
    if (transparency) (*g)->transparency = *transparency;
    (*g)->visible = toggle ? !(*g)->visible : visible.value_or((*g)->visible);
    return nlohmann::json{{"group", *id}, {"visible", (*g)->visible}};
}

// Sets the expanded state to "on", or flips it when "on" is absent or null; the reply carries the
// state after the change.
CommandResult group_expand(Session& s, const nlohmann::json& params) {
    auto id = group_param(s.map(), params);
    if (!id) return base::fail(id.error());
    std::string error;
    const auto on = strict_bool(params, "on", error);
    if (!error.empty()) return base::fail(error);
    auto g = changed_group(s, *id);
    if (!g) return base::fail(g.error());
    (*g)->expanded = on.value_or(!(*g)->expanded);
    return nlohmann::json{{"expanded", (*g)->expanded}, {"group", *id}};
}

CommandResult group_scale_range(Session& s, const nlohmann::json& params) {
    auto id = group_param(s.map(), params);
    if (!id) return base::fail(id.error());
    // Both bounds start empty and are both written at the end, so a call replaces the whole range:
    // {"min": 50000} sets the minimum and clears any earlier maximum, and a call with neither
    // removes the range.
    std::array<std::optional<double>, 2> bounds;
    constexpr std::array<std::string_view, 2> kKeys = {"min", "max"};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        // Absent and null are skipped before the number is read; otherwise a value of the wrong
        // type couldn't be told from one left out, and would clear the bound where it should be
        // refused.
        if (!given(params, kKeys[i])) continue;
        const auto v = params::get_f64(params, kKeys[i]);
        if (!v || !(*v > 0.0))
            return base::fail(std::string(kKeys[i]) + " must be a scale greater than 0");
        bounds[i] = *v;
    }
    auto g = changed_group(s, *id);
    if (!g) return base::fail(g.error());
    (*g)->min_scale = bounds[0];
    (*g)->max_scale = bounds[1];
    return nlohmann::json();
}

CommandResult group_move(Session& s, const nlohmann::json& params) {
    auto id = group_param(s.map(), params);
    if (!id) return base::fail(id.error());
    const auto to = params::get_u64(params, "to");
    if (!to) return base::fail("to is required: the position among the other layers, 0 at the top");
    map::Map& m = s.map_mut().first;
    // The comparison is made in 64 bits before narrowing, so a huge position can't wrap to a small
    // one. In a map of 10 layers, 500 becomes 10; `move_group` works out the final place.
    const auto target = static_cast<std::size_t>(std::min<std::uint64_t>(*to, m.layers.size()));
    if (auto moved = m.move_group(*id, target); !moved) return base::fail(moved.error());
    return nlohmann::json();
}

// Takes out only the group's own entry and leaves the layers alone, which is all that ungrouping
// needs. An id that is no longer there is not an error.
void erase_group(Session& s, std::uint32_t id) {
    map::Map& m = s.map_mut().first;
    const auto it = std::find_if(m.groups.begin(), m.groups.end(),
                                 [&](const map::LayerGroup& g) { return g.id == id; });
    if (it != m.groups.end()) m.groups.erase(it);
}

CommandResult group_ungroup(Session& s, const nlohmann::json& params) {
    auto id = group_param(s.map(), params);
    if (!id) return base::fail(id.error());
    erase_group(s, *id);
    return nlohmann::json();
}

CommandResult group_remove(Session& s, const nlohmann::json& params) {
    auto id = group_param(s.map(), params);
    if (!id) return base::fail(id.error());
    // Copied, not referenced: the list is still needed for the selection check below, after the
    // layers and the group itself are gone. The lookup can be dereferenced because `group_param`
    // has just found this id in the same map.
    const std::vector<std::uint32_t> children = group_by_id(s.map(), *id)->children;
    s.remove_layers(children);
    erase_group(s, *id);
    // An active layer that went with the group is replaced by the first layer left, or by none in
    // an empty map. One outside the group stays active.
    if (s.selection.active_layer &&
        std::find(children.begin(), children.end(), *s.selection.active_layer) != children.end()) {
        const map::Map& m = s.map();
        s.selection.active_layer =
            m.layers.empty() ? std::nullopt : std::optional<std::uint32_t>(m.layers.front().id);
    }
    return nlohmann::json();
}

CommandResult layer_group(Session& s, const nlohmann::json& params) {
    // Null is a meaningful value here, asking to take the layer out of its group, so a missing key
    // must be told apart from it and refused.
    const nlohmann::json* g = find_key(params, "group");
    if (!g)
        return base::fail(
            "give the group's name or id (\"group\"), or null to take the layer out of its group");
    std::optional<std::uint32_t> target;
    if (!g->is_null()) {
        auto id = group_param(s.map(), params);
        if (!id) return base::fail(id.error());
        target = *id;
    }
    auto listed = s.layer_list_param(params);
    if (!listed) return base::fail(listed.error());
    std::vector<std::uint32_t> ids = std::move(*listed);
    // A null "before" counts as not given, unlike a null "group".
    const nlohmann::json* before = given(params, "before");

    if (ids.size() > 1) {
        if (before) return base::fail("\"before\" places one layer: give a single layer with it");
        if (target) {
            // All layers are checked before the first one moves, so one refused layer leaves the
            // others where they were.
            for (const auto id : ids) {
                if (auto ok = check_not_in_service_group(s.map(), id); !ok)
                    return base::fail(ok.error());
            }
        }
        s.map().sort_layer_ids(ids);
        map::Map& m = s.map_mut().first;
        for (const auto id : ids) m.set_layer_group(id, target);
        return nlohmann::json{{"group", id_or_null(target)}, {"layers", ids}};
    }

    const std::uint32_t layer = ids.front();
    if (target) {
        if (auto ok = check_not_in_service_group(s.map(), layer); !ok)
            return base::fail(ok.error());
    }
    // With "before", the layer gets its group and its exact place in one step, and the map model
    // may refuse the pair; without it, only the membership is set here. The reply names a single
    // "layer", where the branch for several gives a "layers" list.
    if (before) {
        auto before_id = layer_reference(s, *before, "before must be a layer's name or id");
        if (!before_id) return base::fail(before_id.error());
        map::Map& m = s.map_mut().first;
        if (auto moved = m.move_layer_before(layer, target, *before_id); !moved)
            return base::fail(moved.error());
    } else {
        map::Map& m = s.map_mut().first;
        m.set_layer_group(layer, target);
    }
    return nlohmann::json{{"group", id_or_null(target)}, {"layer", layer}};
}

// The array size must match the number of rows: one row too many doesn't compile, and one too few
// leaves a blank command at the end. The flag after the handler is false only for group.expand,
// and only layer.group asks for an active layer beforehand.
const std::array<CommandSpec, 8> kGroupCommands = {{
    {"group.add", "New Group", "Layers", "",
     R"~({"name"?: text (default New Group), "layers"?: [name|id] (moved into it, out of any other group; together in the drawing order at the topmost)})~",
     checks::always, group_add, true, FileUse::No},
    {"group.set", "Group Properties", "Layers", "",
     R"~({"group": name|id, "name"?: text, "visible"?: bool (toggles when no other property is given), "transparency"?: 0-100 (on top of each layer's own)})~",
     checks::always, group_set, true, FileUse::No},
    {"group.expand", "Expand Group", "Layers", "",
     R"~({"group": name|id, "on"?: bool (toggles when omitted)})~", checks::always, group_expand,
     false, FileUse::No},
    {"group.scaleRange", "Group Visibility Range", "Layers", "",
     R"~({"group": name|id, "min"?: scale (out beyond), "max"?: scale (in beyond); both set on each call, one left out is cleared; its layers draw only within it and their own})~",
     checks::always, group_scale_range, true, FileUse::No},
    {"group.move", "Move Group", "Layers", "",
     R"~({"group": name|id, "to": position among the other layers, counted in layers (0 = top; past the end, the bottom; never inside another group: above it)})~",
     checks::always, group_move, true, FileUse::No},
    {"group.ungroup", "Ungroup", "Layers", "",
     R"~({"group": name|id} (its layers stay, out of any group))~", checks::always, group_ungroup,
     true, FileUse::No},
    {"group.remove", "Remove Group", "Layers", "", R"~({"group": name|id} (and its layers))~",
     checks::always, group_remove, true, FileUse::No},
    {"layer.group", "Move To Group", "Layers", "",
     R"~({"layer"?: name|id | [name|id] (default: the layer selection), "group": name|id|null (null takes it out of its group), "before"?: name|id (the layer it goes just above: one of the group's, or out of a group any other; without it, next to the group's layers, or where it is when taken out)})~",
     checks::active_layer, layer_group, true, FileUse::No},
}};

}  // namespace

std::vector<CommandSpec> group_commands() {
    return {kGroupCommands.begin(), kGroupCommands.end()};
}

}  // namespace orvella::engine::cmd
