// Commands on a layer's data as a whole (loading a layer read in place,
// redefining its coordinate system, listing its fields) and on the
// project's standalone tables and the open attribute table.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "data/crs/crs.hpp"
#include "data/io/vector_io.hpp"
#include "engine/cmd/layer_internal.hpp"
#include "engine/describe.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

// Handlers that swap a layer's data, open or close the attribute table, remove a project table or
// list fields. Each that takes parameters resolves its target through the session and returns the
// error text on failure. load_all and define_projection build the new dataset from the read-only
// map first; only when that has worked do they take the mutable map, find the layer again by id,
// move the dataset in and raise both revision counters. The attribute table handlers just set or
// reset one layer id in the session's selection.
CommandResult load_all(Session& s, const nlohmann::json& params) {
    auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const map::Layer* found = s.map().find_layer(*id);
    if (!found) return base::fail("no such layer");
    // Read on the layer as it stands: a failure leaves it read in place.
    auto whole = found->read_all_features();
    if (!whole) return base::fail(std::move(whole.error()));

    // The mutable map is taken only after the read has succeeded. The layer is looked up again
    // because the pointer found above is const and cannot be written through.
    map::Map& m = s.map_mut().first;
    map::Layer* l = m.find_layer(*id);
    if (!l) return base::fail("no such layer");
    // Counted before the move below, which leaves the result's dataset in a moved-from state.
    const std::size_t count = whole->feature_count();
    l->dataset = std::move(*whole);
    // From now on the features are the layer's own and are saved with it.
    l->dataset.features_from_source = false;
    l->source.reset();
    // The selection was made on the dataset just replaced, so it is emptied, not carried over.
    l->selection.clear();
    ++l->geometry_rev;
    ++l->revision;

    nlohmann::json answer = nlohmann::json::object();
    answer["layer"] = *id;
    answer["features"] = count;
    return answer;
}

CommandResult define_projection(Session& s, const nlohmann::json& params) {
    auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const auto text = params::get_str(params, "crs");
    if (!text) return base::fail("crs is required");
    // Parsed before the layer is looked up, so with both a bad crs and an unknown layer the caller
    // hears about the crs.
    auto crs = data::Crs::parse(*text);
    if (!crs) return base::fail(std::move(crs.error()));

    const map::Layer* found = s.map().find_layer(*id);
    if (!found) return base::fail("no such layer");
    if (found->is_raster() || found->is_read_in_place()) {
        return base::fail(
            "Define Projection needs a vector layer loaded into memory; import a Shapefile with a "
            "crs override for a "
            "streamed layer");
    }
    // Only the project changes: the source file keeps its coordinates.
    auto redefined = data::io::redefine_crs(found->dataset, *crs);
    // The result is a separate dataset, so returning here leaves the layer's own data and its
    // counters as they were.
    if (!redefined) return base::fail(redefined.error().to_text());

    map::Map& m = s.map_mut().first;
    map::Layer* l = m.find_layer(*id);
    if (!l) return base::fail("no such layer");
    l->dataset = std::move(*redefined);
    ++l->geometry_rev;
    ++l->revision;

    nlohmann::json answer = nlohmann::json::object();
    answer["layer"] = *id;
    // Gives back the parsed system's code text, which need not match the spelling the caller sent.
    answer["crs"] = crs->code_text();
    return answer;
}

CommandResult table_open(Session& s, const nlohmann::json& params) {
    auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    // One id is held, so opening a second table replaces the first.
    s.selection.table_view_layer = *id;
    return nlohmann::json();
}

CommandResult table_close(Session& s, const nlohmann::json&) {
    s.selection.table_view_layer.reset();
    return nlohmann::json();
}

CommandResult table_remove(Session& s, const nlohmann::json& params) {
    if (params.is_object()) {
        const auto at = params.find("at");
        // A null "at" counts as absent and passes on to the table lookup, while {"at": 0} is
        // refused before anything is erased.
        if (at != params.end() && !at->is_null()) {
            return base::fail(
                "\"at\" is no longer read: give the table's id as \"table\" (info.project lists "
                "the ids)");
        }
    }
    auto index = s.table_param(params);
    if (!index) return base::fail(std::move(index.error()));
    auto& tables = s.project.tables;
    // The index is a position in the list and later tables move down: erasing 1 of three makes the
    // old 2 the new 1, so positions kept from before no longer hold.
    tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(*index));
    return nlohmann::json();
}

CommandResult layer_fields(Session& s, const nlohmann::json& params) {
    auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const map::Layer* l = s.map().find_layer(*id);
    if (!l) return base::fail("no layer");
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : l->dataset.fields) {
        nlohmann::json field = nlohmann::json::object();
        field["name"] = f.name;
        field["type"] = field_type_label(f.ty);
        // The key is written for a field without an alias too, as null, so readers can rely on it
        // being there.
        field["alias"] = f.alias ? nlohmann::json(*f.alias) : nlohmann::json();
        out.push_back(std::move(field));
    }
    return out;
}

}  // namespace orvella::engine::cmd
