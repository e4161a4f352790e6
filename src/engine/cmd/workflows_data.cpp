// The data workflows over one layer's attributes: data.profile (a statistics
// record per field), data.explore (histograms and correlations of the
// numeric fields), data.similar (the features most like one) and
// data.convert (the layer as GeoJSON, delimited text, KML, GPX or WKT text).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/features/similar.hpp"
#include "analysis/vector/fields.hpp"
#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "data/correlation.hpp"
#include "data/io/facades.hpp"
#include "data/io/vector_io.hpp"
#include "data/numeric_columns.hpp"
#include "data/read/format_support.hpp"
#include "data/wkt/wkt_write.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/describe.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/workflows/layers.hpp"
#include "engine/workflows/records.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// The most fields one exploration summarises: its correlation matrix grows
// with the square of their number, so a wide layer (a text table of
// thousands of numeric columns) has to name the ones it wants.
constexpr std::size_t kMostExploredFields = 500;

// A count parameter: a JSON number (not a text) that is whole and not
// negative, large values saturating; none for anything else.
std::optional<std::uint64_t> wfd_whole_count(const json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    const auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    return params::whole_number(*it);
}

// The fields a "fields" array names, or every numeric field without one.
base::Result<std::vector<std::size_t>> wfd_chosen_fields(const data::Dataset& dataset,
                                                         const json& params) {
    if (params.is_object()) {
        const auto it = params.find("fields");
        if (it != params.end() && it->is_array())
            return data::explore::numeric_fields_by_name(dataset, *it);
    }
    return data::explore::numeric_fields(dataset);
}

json wfd_matrix_json(const std::vector<std::vector<std::optional<double>>>& matrix) {
    json out = json::array();
    for (const auto& row : matrix) {
        json cells = json::array();
        for (const auto& cell : row) cells.push_back(cell ? number_or_null(*cell) : json());
        out.push_back(std::move(cells));
    }
    return out;
}

// The field that names each placemark or waypoint: "nameField" when it names
// a field, else the first field called "name" in any letter case.
std::optional<std::size_t> wfd_name_field(const data::Dataset& dataset, const json& params) {
    if (const auto named = params::get_str(params, "nameField")) {
        if (auto found = dataset.field_index(*named)) return *found;
    }
    return data::io::name_field_index(dataset.fields);
}

// The formats data.convert writes, by their exact names, each given the
// dataset and the field that names placemarks and waypoints, with the file
// extensions (lower case, without the dot) its text may be written under and
// whether it leaves out features without a geometry.
struct WfdConverter {
    std::string_view format;
    std::array<std::string_view, 3> extensions;  // unused places empty
    bool drops_bare_features;
    base::Result<std::string> (*write)(const data::Dataset&, std::optional<std::size_t>);
};

const WfdConverter kWfdConverters[] = {
    {"geojson",
     {"geojson", "json"},
     false,
     [](const data::Dataset& d, std::optional<std::size_t>) -> base::Result<std::string> {
         std::string text;
         data::io::write_geojson_text(d, text);
         return text;
     }},
    {"csv",
     {"csv", "txt"},
     false,
     [](const data::Dataset& d, std::optional<std::size_t>) {
         return data::io::write_delimited_text(d);
     }},
    {"kml",
     {"kml"},
     true,
     [](const data::Dataset& d, std::optional<std::size_t> name) -> base::Result<std::string> {
         return data::io::write_kml_text(d, name);
     }},
    {"gpx",
     {"gpx"},
     true,
     [](const data::Dataset& d, std::optional<std::size_t> name) -> base::Result<std::string> {
         return data::io::write_gpx_text(d, name);
     }},
    {"wkt",
     {"csv", "txt", "wkt"},
     false,
     [](const data::Dataset& d, std::optional<std::size_t>) -> base::Result<std::string> {
         return data::wkt::write_table(d);
     }},
};

// Refuses a path whose extension names another kind of file than the
// converter writes (CSV text in "a.geojson" would mislead every reader
// after); a path without an extension is taken as given.
base::Result<void> wfd_check_extension(const WfdConverter& converter, std::string_view path) {
    const std::string ext = std::filesystem::path(std::string(path)).extension().string();
    if (ext.size() < 2) return {};
    const std::string lower = base::text::ascii_lowercase(std::string_view(ext).substr(1));
    const auto& all = converter.extensions;
    const auto count = static_cast<std::size_t>(
        std::find(all.begin(), all.end(), std::string_view()) - all.begin());
    std::string listed;
    for (std::size_t k = 0; k < count; ++k) {
        if (all[k] == lower) return {};
        if (k > 0) listed += k + 1 == count ? " or " : ", ";
        listed += ".";
        listed += all[k];
    }
    return base::fail(base::text::quoted_prefix(path) + ": a " + std::string(converter.format) +
                      " text is written to a " + listed + " file");
}

}  // namespace

CommandResult run_data_profile(Session& s, const nlohmann::json& params) {
    auto data = workflows::feature_layer(s, params);
    if (!data) return base::fail(std::move(data.error()));
    const map::Layer& l = *data->layer;
    const data::Dataset& dataset = data->dataset();

    std::vector<analysis::FieldProfile> profiles;
    profiles.reserve(dataset.fields.size());
    for (std::size_t i = 0; i < dataset.fields.size(); ++i) {
        profiles.push_back(analysis::field_profile(dataset, i));
    }
    nlohmann::json out = nlohmann::json::object();
    out["features"] = static_cast<std::uint64_t>(dataset.feature_count());
    out["fields"] = workflows::field_profile_records(profiles);
    out["layer"] = l.dataset.name;
    return out;
}

CommandResult run_data_explore(Session& s, const json& params) {
    auto data = workflows::feature_layer(s, params);
    if (!data) return base::fail(std::move(data.error()));
    const data::Dataset& dataset = data->dataset();
    auto fields = wfd_chosen_fields(dataset, params);
    if (!fields) return base::fail(std::move(fields.error()));
    if (fields->empty()) return base::fail("the layer has no numeric fields");
    // A field named again adds nothing to the summary but a copy of its row,
    // column and histogram: it is kept once, where it was first named, so a
    // long list of repeats cannot make the matrix grow with its square.
    {
        std::vector<std::uint8_t> seen(dataset.fields.size(), 0);
        std::erase_if(*fields, [&](std::size_t f) { return std::exchange(seen[f], 1) != 0; });
    }
    if (fields->size() > kMostExploredFields) {
        return base::fail("the layer has more than " + std::to_string(kMostExploredFields) +
                          " numeric fields; name the ones to explore in fields");
    }
    const std::uint64_t bins =
        std::clamp<std::uint64_t>(wfd_whole_count(params, "bins").value_or(10), 2, 100);

    const std::vector<data::explore::NumberColumn> columns =
        data::explore::numeric_columns(dataset, *fields);
    json names = json::array();
    for (const std::size_t f : *fields) names.push_back(dataset.fields[f].name);
    json out = json::object();
    out["correlation"] = wfd_matrix_json(data::explore::correlation_matrix(columns));
    out["fields"] = std::move(names);
    out["histograms"] = workflows::field_histograms(dataset.fields, *fields, columns,
                                                    static_cast<std::size_t>(bins));
    return out;
}

CommandResult run_data_similar(Session& s, const json& params) {
    auto named = workflows::layer_in_map(s, params);
    if (!named) return base::fail(std::move(named.error()));
    const map::Layer* layer = *named;
    // Rows and the selection are positions in the layer's own features, so
    // those are the ones compared (a raster layer has none).
    const data::Dataset& dataset = layer->dataset;

    std::uint64_t row = 0;
    if (const auto given = wfd_whole_count(params, "row")) {
        row = *given;
    } else if (!layer->selection.empty()) {
        row = layer->selection.front();
    } else {
        return base::fail("select a feature (or give row)");
    }
    if (row >= dataset.feature_count()) return base::fail("no such row");

    auto fields = wfd_chosen_fields(dataset, params);
    if (!fields) return base::fail(std::move(fields.error()));
    if (fields->empty()) return base::fail("the layer has no numeric fields to compare");
    const std::uint64_t count =
        std::clamp<std::uint64_t>(wfd_whole_count(params, "count").value_or(10), 1, 1000);

    const std::vector<analysis::SimilarRow> found =
        analysis::most_similar_features(dataset, row, *fields, count);
    if (params::get_bool(params, "select").value_or(false)) {
        std::vector<std::uint64_t> rows;
        rows.reserve(found.size() + 1);
        for (const analysis::SimilarRow& r : found) rows.push_back(r.row);
        rows.push_back(row);
        s.select_features(layer->id, rows, SelectMethod::New);
    }
    return json{{"similar", similar::rows_json(found)}};
}

CommandResult run_data_convert(Session& s, const json& params) {
    auto data = workflows::feature_layer(s, params);
    if (!data) return base::fail(std::move(data.error()));
    const data::Dataset& dataset = data->dataset();
    const std::optional<std::size_t> name_field = wfd_name_field(dataset, params);
    const auto format = params::get_str(params, "format");
    if (!format) return base::fail("format is required");

    const auto writer = std::find_if(std::begin(kWfdConverters), std::end(kWfdConverters),
                                     [&](const WfdConverter& c) { return c.format == *format; });
    if (writer == std::end(kWfdConverters))
        return base::fail("unknown format '" + base::text::quoted_prefix(*format) + "'");
    const auto path = params::get_str(params, "path");
    if (path) {
        if (auto checked = wfd_check_extension(*writer, *path); !checked)
            return base::fail(std::move(checked.error()));
    }
    auto written = writer->write(dataset, name_field);
    if (!written) return base::fail(std::move(written.error()));
    std::string text = std::move(*written);
    if (writer->drops_bare_features) {
        if (const std::uint64_t left_out = data::format::features_without_geometry(dataset)) {
            s.message(base::text::quoted_prefix(data->layer->name) + ": " +
                          std::to_string(left_out) + " features without a geometry were left out",
                      MessageLevel::Info);
        }
    }

    if (path) {
        if (auto w = base::write_atomic(std::filesystem::path(std::string(*path)), text); !w) {
            return base::fail(base::text::quoted_prefix(*path) + ": " + w.error().message);
        }
        return json{{"bytes", text.size()}, {"path", *path}};
    }
    return json{{"text", std::move(text)}};
}

}  // namespace orvella::engine::cmd
