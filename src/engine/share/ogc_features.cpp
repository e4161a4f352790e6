// The static OGC API - Features tree: every document is built in memory and
// the whole tree goes to the zip writer in one call.
#include "engine/share/ogc_features.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.hpp"
#include "data/dataset.hpp"
#include "data/io/facades.hpp"
#include "data/zip/zip.hpp"
#include "engine/share/share.hpp"

namespace orvella::engine::ogc_features {

namespace {

using nlohmann::json;

constexpr const char* kConformanceCore =
    "http://www.opengis.net/spec/ogcapi-features-1/1.0/conf/core";
constexpr const char* kConformanceGeoJson =
    "http://www.opengis.net/spec/ogcapi-features-1/1.0/conf/geojson";
constexpr const char* kCrs84 = "http://www.opengis.net/def/crs/OGC/1.3/CRS84";

// The writer's own words when a document cannot be written; texts that are
// not UTF-8 are written with U+FFFD, as the GeoJSON writer does.
base::Result<std::string> to_text(const json& value, int indent) {
    try {
        return value.dump(indent, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception& e) {
        return base::fail(e.what());
    }
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

json link(std::string_view href, std::string_view rel) {
    json out = json::object();
    out["href"] = href;
    out["rel"] = rel;
    return out;
}

json collection_document(const data::Dataset& dataset, const std::string& id,
                         const std::string& items_href) {
    json items = link(items_href, "items");
    items["type"] = "application/geo+json";
    json doc = json::object();
    doc["id"] = id;
    doc["title"] = dataset.name;
    doc["itemType"] = "feature";
    doc["links"] = json::array({std::move(items)});
    // Geometry extents are either empty or whole boxes, so their union is the
    // box of every feature that has a geometry.
    const geom::Extent box = dataset.extent();
    if (!box.is_empty()) {
        json spatial = json::object();
        spatial["bbox"] = json::array({json::array({box.min_x, box.min_y, box.max_x, box.max_y})});
        spatial["crs"] = kCrs84;
        doc["extent"] = json{{"spatial", std::move(spatial)}};
    }
    return doc;
}

// The compact FeatureCollection with "numberReturned" between "name" and
// "type", written without building the JSON tree of a large layer. The
// writer always ends the text with its "type" member.
std::string items_document(const data::Dataset& dataset) {
    std::string text;
    data::io::write_geojson_text(dataset, text);
    constexpr std::string_view kTail = ",\"type\":\"FeatureCollection\"}";
    const std::size_t at = text.ends_with(kTail) ? text.size() - kTail.size() : text.size();
    text.insert(at, ",\"numberReturned\":" + std::to_string(dataset.feature_count()));
    return text;
}

}  // namespace

std::vector<std::string> collection_ids(std::span<const std::string_view> names) {
    std::vector<std::string> ids;
    ids.reserve(names.size());
    std::set<std::string, std::less<>> taken;
    std::map<std::string, std::uint64_t, std::less<>> counters;
    for (const std::string_view name : names) {
        const std::string base = base::text::ascii_lowercase(sharing::file_stem(name));
        std::uint64_t& counter = counters[base];
        std::string candidate = base;
        while (taken.contains(candidate)) {
            ++counter;
            candidate = base + "_" + std::to_string(counter + 1);
        }
        taken.insert(candidate);
        ids.push_back(std::move(candidate));
    }
    return ids;
}

base::Result<std::vector<std::uint8_t>> build_archive(
    std::string_view title, std::span<const data::Dataset* const> datasets,
    std::span<const ExtraFile> extras) {
    std::vector<std::string_view> names;
    names.reserve(datasets.size());
    for (const data::Dataset* ds : datasets) names.push_back(ds->name);
    const std::vector<std::string> ids = collection_ids(names);

    std::vector<data::zip::ZipMember> members;
    members.reserve(2 * datasets.size() + 3 + extras.size());
    json collections = json::array();
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        const std::string items_name = "collections/" + ids[i] + "/items.json";
        json doc = collection_document(*datasets[i], ids[i], items_name);
        auto text = to_text(doc, 2);
        if (!text) return base::fail(text.error());
        members.push_back({"collections/" + ids[i] + ".json", bytes_of(*text)});
        members.push_back({items_name, bytes_of(items_document(*datasets[i]))});
        collections.push_back(std::move(doc));
    }

    json landing = json::object();
    landing["title"] = title;
    landing["links"] =
        json::array({link("conformance.json", "conformance"), link("collections.json", "data")});
    json conformance = json::object();
    conformance["conformsTo"] = json::array({kConformanceCore, kConformanceGeoJson});
    json listing = json::object();
    listing["collections"] = std::move(collections);
    const std::pair<const char*, const json*> documents[] = {{"index.json", &landing},
                                                             {"conformance.json", &conformance},
                                                             {"collections.json", &listing}};
    for (const auto& [name, doc] : documents) {
        auto text = to_text(*doc, 2);
        if (!text) return base::fail(text.error());
        members.push_back({name, bytes_of(*text)});
    }
    for (const ExtraFile& extra : extras) members.push_back({extra.name, bytes_of(extra.bytes)});
    return data::zip::write_archive(members);
}

}  // namespace orvella::engine::ogc_features
