#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"

namespace orvella::engine::cmd {

CommandSpec map_find_place_spec() {
    CommandSpec s;
    s.id = "map.findPlace";
    s.label = "Find Place";
    s.ribbon = "Home › Navigate";
    s.params =
        R"~({"query": "a place or an address", "provider"?: "nominatim" (OpenStreetMap, default) | "photon", "url"?: "a geocoding server of your own", "limit"?: 1–20, "go"?: bool (zooms to the first, default true)})~";
    s.enabled = checks::always;
    s.mutating = true;
    // "url" may name a geocoding server of the caller's own.
    s.files = FileUse::Yes;
    // The handler belongs to the web data, geocoding and directions commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

CommandSpec map_route_spec() {
    CommandSpec s;
    s.id = "map.route";
    s.label = "Directions";
    s.ribbon = "Home › Navigate";
    s.params =
        R"~({"from": [lon, lat] | "a place, an address or 'lat, lon'", "to": the same, "via"?: [places] (stops on the way), "mode"?: "drive" (default) | "bike" | "walk", "avoid"?: ["tolls", "highways", "ferries"] (driving), "imperial"?: bool (miles in the instructions), "language"?: "en-US" | "de" | …, "url"?: "a Valhalla server of your own", "addLayer"?: bool (adds the route and its steps as layers, default true), "zoom"?: bool (default true), "answer"?: "a routing answer already fetched (the app's; nothing is fetched)", "route"?: index of the route in answer})~";
    s.enabled = checks::always;
    s.mutating = true;
    // "url" may name a routing server of the caller's own.
    s.files = FileUse::Yes;
    // The handler belongs to the web data, geocoding and directions commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

CommandSpec map_search_spec() {
    CommandSpec s;
    s.id = "map.search";
    s.label = "Search";
    s.ribbon = "Map";
    s.params =
        R"~({"query": "a latitude and longitude (40.7, -74.0; 40°42'N 74°0'W), a layer, a bookmark or a value in a layer's table", "limit"?: 1–50, "go"?: true (the first hit) | index})~";
    s.enabled = checks::always;
    s.mutating = true;
    s.files = FileUse::No;
    // The handler belongs to the workspace, search and import commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

}  // namespace orvella::engine::cmd
