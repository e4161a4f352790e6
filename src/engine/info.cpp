/*
 * Turns built-in commands, plugin commands, layer groups, label classes and layouts into the JSON
 * objects that the listings answer with. The builders keep no state: the entry builders append to
 * the caller's `out`, while the layout summary, the rounded number and the name test are plain
 * return values. Built-in and plugin commands go through one private helper, so both kinds carry
 * the same keys. A missing limit or a number that is not finite becomes null instead of dropping
 * its key.
 */
#include "engine/info.hpp"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/describe.hpp"

namespace orvella::engine {

namespace {

using nlohmann::json;

json optional_number(const std::optional<double>& value) {
    return value ? number_or_null(*value) : json();
}

json command_entry(std::string_view id, std::string_view label, std::string location,
                   std::string_view shortcut, std::string_view params) {
    json entry = json::object();
    entry["id"] = std::string(id);
    entry["label"] = std::string(label);
    entry["location"] = std::move(location);
    entry["shortcut"] = std::string(shortcut);
    entry["params"] = std::string(params);
    return entry;
}

}  // namespace

namespace info {

// The finite test has to come first, since casting NaN or infinity to an integer is undefined. A
// value of -2.5 gives -3.
json whole_number(double value) {
    if (!std::isfinite(value)) return json();
    // std::round takes halves away from zero.
    const double whole = std::round(value);
    // The limit lies below the int64 maximum of about 9.22e18, so the cast cannot overflow; 1e19
    // stays a double.
    if (std::fabs(whole) < 9.0e18) return json(static_cast<std::int64_t>(whole));
    return json(whole);
}

void command_entries(std::span<const CommandSpec> specs, json& out) {
    for (const auto& spec : specs) {
        out.push_back(command_entry(spec.id, spec.label, std::string(spec.ribbon), spec.shortcut,
                                    spec.params));
    }
}

void group_entries(std::span<const map::LayerGroup> groups, json& out) {
    for (const auto& g : groups) {
        json entry = json::object();
        entry["id"] = g.id;
        entry["name"] = g.name;
        entry["visible"] = g.visible;
        entry["transparency"] = number_or_null(static_cast<double>(g.transparency));
        entry["minScale"] = optional_number(g.min_scale);
        entry["maxScale"] = optional_number(g.max_scale);
        entry["layers"] = g.children;
        out.push_back(std::move(entry));
    }
}

void label_class_entry(const map::LabelClass& c, json& out) {
    json entry = json::object();
    entry["name"] = c.name;
    entry["field"] = c.field;
    entry["visible"] = c.visible;
    entry["where"] = c.where ? json(*c.where) : json();
    out.push_back(std::move(entry));
}

std::optional<json> layout_summary(const map::Layout& layout, std::uint32_t id) {
    for (const auto& e : layout.elements) {
        const auto* frame = e.kind.get_if<map::ElementKind::MapFrame>();
        if (!frame) continue;
        // The first map frame decides: if it names no map there is no summary, even when a later
        // frame names one.
        if (frame->map.empty()) return std::nullopt;
        json out = json::object();
        out["id"] = id;
        out["name"] = layout.name;
        out["map"] = frame->map;
        out["scale"] = whole_number(frame->scale);
        return out;
    }
    return std::nullopt;
}

// Only the name is lowered here, so a search text passed in with capitals misses: "Road" is not
// found in "road".
bool name_matches(std::string_view name, std::string_view lowered_search) {
    return lowered_search.empty() ||
           base::text::to_lower(name).find(lowered_search) != std::string::npos;
}

}  // namespace info

namespace plugins {

void command_entries(std::span<const CommandRecord> records, json& out) {
    for (const auto& r : records) {
        out.push_back(command_entry(r.id, r.label, "Plugins › " + r.location, "", r.params));
    }
}

}  // namespace plugins

}  // namespace orvella::engine
