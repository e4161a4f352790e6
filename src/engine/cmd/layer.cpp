#include "engine/cmd/registrations.hpp"

#include "engine/checks.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

std::optional<std::string_view> layer_paste_available(const Session& s) {
    if (s.layer_clipboard.empty()) return std::string_view("copy a layer first (Layers › Copy)");
    return std::nullopt;
}

CommandSpec layer_geocode_spec() {
    CommandSpec s;
    s.id = "layer.geocode";
    s.label = "Geocode Addresses";
    s.ribbon = "Home › Add › Add Data";
    s.params = R"~({"table"?: name|id (a standalone table, such as a CSV of addresses), "layer"?: name|id (or the active layer), "address": field | [fields] (joined with commas, such as street, city, country), "provider"?: "nominatim" | "photon", "url"?: "a geocoding server of your own (more than 100 addresses)", "name"?: text, "places"?: "answers already looked up, {address: {lon, lat, name} | null} (the app's background run; nothing is fetched)"})~";
    s.enabled = checks::always;
    s.mutating = true;
    // The handler belongs to the web data, geocoding and directions commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

CommandSpec layer_copy_spec() {
    CommandSpec s;
    s.id = "layer.copy";
    s.label = "Copy Layers";
    s.ribbon = "Layers";
    s.params = R"~({"layer"?: name|id | [name|id, …] (default: the active layer, unless a group is given), "group"?: name|id | [name|id, …] (the group and all its layers)})~";
    s.enabled = checks::always;
    s.mutating = false;
    // The handler belongs to the layer clipboard commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

CommandSpec layer_paste_spec() {
    CommandSpec s;
    s.id = "layer.paste";
    s.label = "Paste Layers";
    s.ribbon = "Layers";
    s.params = R"~({"map"?: name (default: the map in view), "group"?: name|id (into that group, at its top; copied groups aren't kept, as groups don't nest), "to"?: position (0 = top, the default; never inside a group: above it)})~";
    s.enabled = layer_paste_available;
    s.mutating = true;
    // The handler belongs to the layer clipboard commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

}  // namespace orvella::engine::cmd
