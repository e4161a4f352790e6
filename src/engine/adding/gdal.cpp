// Vector files only GDAL reads: converted layer by layer (a layer of mixed
// geometry family by family) into FlatGeobuf files in the conversion cache,
// which are then added as a multi-layer result. File geodatabases are read by
// the program's own reader first; GDAL takes what that reader cannot read.
#include "data/external/gdal.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/external/gdal_vector.hpp"
#include "data/io/facades.hpp"
#include "data/io/paths.hpp"
#include "engine/adding/adding.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/source_openers.hpp"

namespace orvella::engine {

using nlohmann::json;

// Turns a vector source into map layers by two routes and reports one answer to the caller. The
// GDAL route converts the source, then hands the converted files to add_result_layers with an
// origin that still points at the source. The geodatabase route reads tables in-process, adds them
// as datasets, and sends each table the reader left out through the GDAL route by name. The
// answers of both routes are then merged, so a partly readable geodatabase still succeeds and its
// failures become session messages.
CommandResult add_gdal_vector(Session& s, const nlohmann::json& params, const std::string& path) {
    const std::optional<std::string> crs = nonblank_param(params, "crs");
    // A blank layer names none: GDAL then converts every layer.
    const std::optional<std::string> layer = nonblank_param(params, "layer");

    auto converted = data::GdalVectorBridge::open_all(path, layer, crs);
    if (!converted) return base::fail(path + ": " + converted.error().to_text());
    for (const std::string& warning : converted->warnings)
        s.message(path + ": " + warning, MessageLevel::Error);

    const std::string source_text = data::absolute_text(path);
    std::vector<ResultLayer> layers;
    layers.reserve(converted->layers.size());
    for (data::GdalVectorLayer& l : converted->layers) {
        // The origin records the source file, layer, geometry family and requested crs, while the
        // result layer's own path is the converted file. Two families of one mixed layer therefore
        // share path and layer and differ in family.
        map::GdalOrigin origin;
        origin.path = source_text;
        origin.layer = l.layer;
        origin.family = geometry_family_of_code(l.family);
        origin.crs = crs;
        layers.push_back(
            ResultLayer{l.path.string(), std::move(l.title), std::move(origin), l.unprojected});
    }
    return add_result_layers(s, params, path, source_text, std::move(layers));
}

namespace {

// GDAL's failure without the path it starts with, so the path is said once.
std::string without_path(const std::string& path, std::string error) {
    const std::string head = path + ": ";
    // With path "a.gdb", "a.gdb: no driver" becomes "no driver"; an error without that prefix
    // comes back unchanged.
    if (error.starts_with(head)) error.erase(0, head.size());
    return error;
}

// Folds one answer into the running totals: lists are appended, feature counts summed, and a
// missing or differently typed entry is skipped.
void add_answer(const json& answer, json& layers, json& tables, std::uint64_t& features,
                std::optional<json>& first_layer) {
    if (!answer.is_object()) return;
    // The first answer holding a "layer" wins, so the order of the answers decides which one is
    // reported.
    if (!first_layer) {
        if (const auto it = answer.find("layer"); it != answer.end()) first_layer = *it;
    }
    if (const auto it = answer.find("layers"); it != answer.end() && it->is_array())
        for (const auto& v : *it) layers.push_back(v);
    if (const auto it = answer.find("tables"); it != answer.end() && it->is_array())
        for (const auto& v : *it) tables.push_back(v);
    // Only an unsigned count is added; a negative number converted to uint64 would wrap to a huge
    // total.
    if (const auto it = answer.find("features"); it != answer.end() && it->is_number_unsigned())
        features += it->get<std::uint64_t>();
}

}  // namespace

CommandResult add_geodatabase(Session& s, const json& params, const std::string& path) {
    const std::optional<std::string> filter = nonblank_param(params, "layer");
    const bool gdal = data::gdal::vector_programs_found();
    // The view points into filter, which must stay alive through this call.
    auto read = data::io::read_geodatabase(
        path, filter ? std::optional<std::string_view>(*filter) : std::nullopt);
    if (!read) {
        const std::string native = read.error().to_text();
        if (!gdal) return base::fail(path + ": " + native);
        // The whole read failed, so GDAL gets the unchanged params, including any layer filter; if
        // it fails too, both reasons are reported.
        auto through = add_gdal_vector(s, params, path);
        if (through) return through;
        return base::fail(path + ": " + native +
                          "; through GDAL: " + without_path(path, through.error()));
    }

    std::vector<StyledDataset> datasets;
    datasets.reserve(read->tables.size());
    for (data::TableRead& t : read->tables) {
        // The note must join the warnings before they are moved into the StyledDataset below.
        if (t.skipped)
            t.warnings.push_back(
                std::to_string(t.skipped) +
                " rows or shapes couldn't be read: the rows are left out, the shapes kept "
                "without geometry");
        datasets.push_back(StyledDataset{std::move(t.dataset), std::move(t.warnings), {}});
    }
    std::vector<json> answers;
    std::vector<std::string> errors;
    auto added = add_datasets(s, params, path, std::move(datasets), {});
    // A failure here is held back rather than returned, since tables left out by the reader may
    // still be added through GDAL.
    if (added) {
        answers.push_back(std::move(*added));
    } else {
        errors.push_back(std::move(added.error()));
    }

    for (const data::io::GeodatabaseRead::LeftOut& left : read->left_out) {
        if (!gdal) {
            s.message(path + ": " + left.table + " not read: " + left.reason +
                          " (GDAL, when installed, reads it)",
                      MessageLevel::Error);
            continue;
        }
        // A copy keeps the caller's params intact for the next table. Params that aren't an object
        // are replaced by an empty one, because setting a key on an array or string throws.
        json one = params.is_object() ? params : json::object();
        one["layer"] = left.table;
        // The caller's name isn't passed on to the separate conversion of each left-out table.
        one.erase("name");
        auto through = add_gdal_vector(s, one, path);
        if (through) {
            answers.push_back(std::move(*through));
        } else {
            s.message(path + ": " + left.table + " not read: " + left.reason +
                          "; through GDAL: " + without_path(path, through.error()),
                      MessageLevel::Error);
        }
    }

    // Failure is returned only when neither route added anything; one success is enough to go on.
    if (answers.empty()) {
        if (errors.empty()) return base::fail(path + ": nothing could be added");
        std::string joined;
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i) joined += "; ";
            joined += errors[i];
        }
        return base::fail(std::move(joined));
    }
    // Something was added, so an earlier failure is shown as a message instead of failing the
    // command.
    for (const std::string& e : errors) s.message(e, MessageLevel::Error);
    json layers = json::array(), tables = json::array();
    std::uint64_t features = 0;
    std::optional<json> first_layer;
    // The in-process answer, if any, was pushed first, so its "layer" takes precedence. Answers
    // with 120 and 30 features give a total of 150.
    for (const json& a : answers) add_answer(a, layers, tables, features, first_layer);
    json out = json::object();
    if (first_layer) out["layer"] = *first_layer;
    out["layers"] = std::move(layers);
    out["tables"] = std::move(tables);
    out["features"] = features;
    return out;
}

}  // namespace orvella::engine
