// Building item files and packages from private copies of the project, and
// writing them where the caller asked.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "data/io/facades.hpp"
#include "data/zip/zip.hpp"
#include "engine/items.hpp"
#include "engine/items/bookmarks.hpp"
#include "engine/params.hpp"
#include "engine/project/doc.hpp"
#include "engine/project/doc_catalogue.hpp"
#include "engine/project/doc_model.hpp"
#include "engine/project/doc_symbology.hpp"
#include "engine/project/doc_team.hpp"
#include "engine/project/document.hpp"
#include "engine/session.hpp"
#include "engine/sources.hpp"
#include "geom/simplify.hpp"

namespace orvella::engine::items {
namespace {

namespace zip = data::zip;

// Metres per degree of latitude, for tolerances given in degrees.
constexpr double kMetresPerDegree = 111320.0;
// In degrees; simplify_map turns it into 0.001 * 111320 = 111.32 metres.
constexpr double kDefaultMobileTolerance = 0.001;

// An item's bytes and the raster files embedded into them.
struct Built {
    std::vector<std::uint8_t> bytes;
    // Paths as they stood before embedding. embed_raster_file resets the layer's own path, so this
    // list is what still names the files for the log.
    std::vector<std::string> embedded;
    std::size_t stripped = 0;  // addresses written without their secrets
};

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Takes every secret out of the addresses in place: user information,
// fragments and query parameters that name secrets.
// Takes every secret out of the addresses in place; gives how many lost one.
std::size_t make_shareable(const std::vector<std::string*>& addresses) {
    // The pointers lead into the caller's copy, whose strings are rewritten where they stand. The
    // copy must therefore stay alive and unchanged in shape between collecting the addresses and
    // this call, and it must never be the live project.
    const auto full = sources::make_shareable(addresses);
    return static_cast<std::size_t>(
        std::count_if(full.begin(), full.end(), [](const auto& f) { return f.has_value(); }));
}

base::Result<std::vector<std::uint8_t>> zipped(std::vector<zip::ZipMember> members) {
    auto archive = zip::write_archive(members);
    if (!archive) return base::fail(std::move(archive.error()));
    return std::move(*archive);
}

// Without a "map" parameter the session's current map is exported; a name that matches no map is
// an error, not a fallback to the current one.
base::Result<Built> build_map(Session& s, const nlohmann::json& params) {
    const map::Map* source = &s.map();
    if (const auto name = params::get_str(params, "map")) {
        source = Project::find_map(s.project.maps, *name);
        if (!source) return base::fail("no map '" + base::text::quoted_prefix(*name) + "'");
    }
    Built out;
    // One budget serves all rasters of the map, in layer order, and a file that does not fit takes
    // nothing from it. With rasters of 400,000,000, 200,000,000 and 100,000,000 bytes the first
    // leaves 136,870,912, the second keeps its path and the third is still embedded.
    std::uint64_t budget = kEmbedBudget;
    map::Map copy = map_for_package(*source, budget, &out.embedded);
    out.stripped = make_shareable(copy.collect_addresses());
    out.bytes = bytes_of(document::write_map_text(copy));
    return out;
}

base::Result<Built> build_layer(Session& s, const nlohmann::json& params) {
    auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const map::Layer* found = s.map().find_layer(*id);
    if (!found) return base::fail("no such layer");
    Built out;
    // Embedding clears the raster's path and the address pass rewrites strings, so both work on
    // this copy and the layer in the open map keeps its own values.
    map::Layer copy = *found;
    std::uint64_t budget = kEmbedBudget;
    if (auto path = embed_raster_file(copy, budget)) out.embedded.push_back(std::move(*path));
    std::vector<std::string*> addresses;
    copy.collect_addresses(addresses);
    out.stripped = make_shareable(addresses);
    out.bytes = bytes_of(document::write_layer_text(copy));
    return out;
}

// A layer without its data: no features, no selection, no source text, no
// embedded raster bytes.
void strip_layer_data(map::Layer& layer) {
    // This edits the layer it is given, so callers pass layers of a copied project. The embedded
    // raster bytes are held by a shared pointer, and the reset gives up only this layer's hold on
    // them.
    layer.dataset.set_features({});
    layer.selection.clear();
    layer.dataset.source.reset();
    if (layer.raster) layer.raster->embedded.reset();
}

// A raster layer that has a path stays in the map as a reference to its file; only its packed
// bytes go.
void strip_map_data(map::Map& m) {
    for (auto& layer : m.layers) strip_layer_data(layer);
    // A raster that existed only as embedded bytes has nothing left to show.
    std::erase_if(m.layers, [](const map::Layer& l) { return l.raster && !l.raster->path; });
}

// Copies the whole project first and then empties the copy, so maps, layers and their settings
// survive while the data goes. No raster is embedded, which is why the list of embedded paths is
// returned empty.
base::Result<Built> build_template(Session& s, const nlohmann::json& params) {
    Project copy = s.project;
    copy.gp_history.clear();
    copy.timbrel.reset();
    for (auto& m : copy.maps) strip_map_data(m);
    // Offline areas hold whole copies of maps, features included: a template
    // keeps the areas but none of their data either.
    for (auto& area : copy.offline_areas) strip_map_data(area.data);
    // Tables are held by the project and not by a map, so strip_map_data does not reach their
    // rows.
    for (auto& table : copy.tables) table.dataset.set_features({});
    if (const auto name = params::get_str(params, "name")) {
        const std::string_view trimmed = base::text::trim(*name);
        // A blank "name", such as three spaces, leaves the project's own name in place. Trimming
        // before the cut keeps leading spaces from using up the allowed characters.
        if (!trimmed.empty())
            copy.name = std::string(base::text::first_chars(trimmed, kMaxProjectNameChars));
    }
    // A template is handed on like a package, so it keeps no login either.
    const std::size_t stripped = make_shareable(copy.source_addresses());
    std::string text;
    if (auto r = copy.serialize(text); !r) return base::fail(std::move(r.error()));
    return Built{bytes_of(text), {}, stripped};
}

base::Result<Built> build_project_package(Session& s) {
    Built out;
    Project copy = s.project;
    std::uint64_t budget = kEmbedBudget;
    // The budget is declared outside the loop, so the maps share it in project order: what the
    // first map's rasters take is no longer there for the second.
    for (auto& m : copy.maps) m = map_for_package(m, budget, &out.embedded);
    out.stripped = make_shareable(copy.source_addresses());
    std::string text;
    if (auto r = copy.serialize(text); !r) return base::fail(std::move(r.error()));
    const std::string& name = copy.name;
    const std::string readme = name +
                               " \u2014 an Orvella project package.\nOpen it with Orvella (Project "
                               "\u203A Open), or unzip it for " +
                               name + ".ovra.\n";
    // The entry name goes through file_stem, so a project called "Roads/2024" is stored as
    // "Roads_2024.ovra" and its slash cannot turn into a folder inside the archive.
    auto archive =
        zipped({{file_stem(name) + ".ovra", bytes_of(text)}, {"README.txt", bytes_of(readme)}});
    if (!archive) return base::fail(std::move(archive.error()));
    out.bytes = std::move(*archive);
    return out;
}

// Simplifies every feature layer of a map in place with a tolerance in
// degrees, clamped to 0..1; nothing at 0 or below.
void simplify_map(map::Map& m, double tolerance_degrees) {
    // A NaN passes through the clamp unchanged, and the negated test below then sends it out along
    // with 0; writing that test as `tolerance <= 0.0` would let NaN through. A tolerance of 5
    // becomes 1, which is 111,320 metres.
    const double tolerance = std::clamp(tolerance_degrees, 0.0, 1.0);
    if (!(tolerance > 0.0)) return;
    const double metres = tolerance * kMetresPerDegree;
    for (auto& layer : m.layers) {
        if (layer.raster) continue;
        for (auto& feature : layer.dataset.features_mut()) {
            if (feature.geometry)
                feature.geometry = geom::simplify_metres(*feature.geometry, metres);
        }
        // The revision goes up for each layer that is not a raster, even when none of its features
        // has a geometry.
        layer.geometry_rev += 1;
    }
}

// Serves both map packages, always from the session's current map. The tolerance is read for
// either kind but used only for the mobile one, where 0 or a negative value keeps the shapes as
// they are.
base::Result<Built> build_map_package(Session& s, const nlohmann::json& params, bool mobile) {
    const double tolerance = params::get_f64(params, "tolerance").value_or(kDefaultMobileTolerance);
    Built out;
    std::uint64_t budget = kEmbedBudget;
    map::Map copy = map_for_package(s.map(), budget, &out.embedded);
    if (mobile) {
        // The filter on the next line looks only at each layer's own `visible` flag, so the groups
        // have to be folded in before it runs. Simplifying comes last and so spends no work on
        // layers that were dropped.
        copy.fold_groups_into_layers();
        std::erase_if(copy.layers, [](const map::Layer& l) { return !l.visible; });
        simplify_map(copy, tolerance);
    }
    out.stripped = make_shareable(copy.collect_addresses());
    const std::string name = copy.name;
    const std::string readme = name + " \u2014 an Orvella " +
                               (mobile ? "mobile map package" : "map package") +
                               ".\nAdd it to a project with Data \u203A Import.\n";
    auto archive = zipped({{file_stem(name) + ".ovramap", bytes_of(document::write_map_text(copy))},
                           {"README.txt", bytes_of(readme)}});
    if (!archive) return base::fail(std::move(archive.error()));
    out.bytes = std::move(*archive);
    return out;
}

// The first feature layer, maps and layers in order, named exactly `name`.
const map::Layer* find_result_layer(const Project& project, std::string_view name) {
    for (const auto& m : project.maps) {
        for (const auto& layer : m.layers) {
            if (!layer.raster && layer.name == name) return &layer;
        }
    }
    return nullptr;
}

base::Result<Built> build_gp_package(Session& s) {
    const Project& project = s.project;
    if (project.gp_history.empty()) return base::fail("no geoprocessing has been run yet");
    std::vector<zip::ZipMember> members;
    // The full history is written, failed runs included; only the result files below are limited
    // to runs that succeeded. If no output can be found any more, the package holds just this
    // entry.
    members.push_back(
        {"history.json", bytes_of(doc::to_text(project.gp_history, doc::Style::Indented))});
    std::vector<std::string> exported;
    // Entry names in ASCII lower case: archives are often unpacked onto
    // file systems that ignore letter case.
    std::vector<std::string> taken;
    for (const auto& record : project.gp_history) {
        if (!record.ok) continue;
        for (const auto& output : record.outputs) {
            // Several runs may list the same output name. It is exported once, with the data the
            // layer holds now and not what it held after each run.
            if (std::find(exported.begin(), exported.end(), output) != exported.end()) continue;
            const map::Layer* layer = find_result_layer(project, output);
            // Outputs are recorded by name, so a layer since renamed or removed, or one that is a
            // raster, gives no file and no error.
            if (!layer) continue;
            exported.push_back(output);
            const std::string stem = file_stem(layer->name);
            std::string entry = "results/" + stem + ".geojson";
            // Different layer names can lead to one entry name. "A/B" and "A_B" both have the stem
            // "A_B", so the second becomes "results/A_B_2.geojson"; after "Roads", a layer "roads"
            // becomes "results/roads_2.geojson". The search ends because `taken` is finite and `n`
            // keeps rising.
            for (std::uint64_t n = 2; std::find(taken.begin(), taken.end(),
                                                base::text::ascii_lowercase(entry)) != taken.end();
                 ++n) {
                entry = "results/" + stem + "_" + std::to_string(n) + ".geojson";
            }
            // Recorded before the entry name is moved into the archive member below, which leaves
            // `entry` without a value to rely on.
            taken.push_back(base::text::ascii_lowercase(entry));
            std::string text;
            data::io::write_geojson_text(layer->dataset, text);
            members.push_back({std::move(entry), bytes_of(text)});
        }
    }
    auto archive = zipped(std::move(members));
    if (!archive) return base::fail(std::move(archive.error()));
    return Built{std::move(*archive), {}};
}

// Picks the builder by the exact kind text and makes the whole item in memory. Nothing is written
// or logged here, so a failure leaves no trace and both callers below can share it.
base::Result<Built> build(Session& s, std::string_view kind, const nlohmann::json& params) {
    const Project& project = s.project;
    if (kind == "map") return build_map(s, params);
    if (kind == "layer") return build_layer(s, params);
    if (kind == "styles") {
        if (project.styles.empty())
            return base::fail("the project has no styles; make one with New Style");
        return Built{bytes_of(doc::write_style_file(project.styles)), {}};
    }
    if (kind == "ramps") {
        if (project.ramps.empty()) {
            return base::fail(
                "the project has no custom colour ramps; add some with Add Color Ramp File");
        }
        return Built{
            bytes_of(doc::to_text<std::vector<map::Ramp>, doc::RampFileList>(project.ramps)), {}};
    }
    if (kind == "template") return build_template(s, params);
    if (kind == "projectPackage") return build_project_package(s);
    if (kind == "mapPackage") return build_map_package(s, params, false);
    if (kind == "mobilePackage") return build_map_package(s, params, true);
    if (kind == "gpPackage") return build_gp_package(s);
    if (kind == "task") {
        // Gives a position in `project.tasks`, not a copy, so the list must not change before the
        // task is written out.
        auto at = tasks::find(project.tasks, params);
        if (!at) return base::fail(std::move(at.error()));
        return Built{bytes_of(doc::to_text(project.tasks[*at])), {}};
    }
    if (kind == "bookmarks") {
        auto bytes = bookmarks::file_bytes(s.map());
        if (!bytes) return base::fail(std::move(bytes.error()));
        return Built{std::move(*bytes), {}};
    }
    return base::fail("unknown item kind '" + std::string(kind) + "'");
}

bool is_package_kind(std::string_view kind) {
    return kind == "projectPackage" || kind == "mapPackage" || kind == "mobilePackage";
}

// Notes each raster file that went into the item, so the user sees what left
// the machine with it.
void log_embedded(Session& s, std::string_view kind, const std::vector<std::string>& embedded) {
    // Only maps, layers and the three package kinds can embed rasters. The other kinds arrive with
    // an empty list, so the last branch is used for layers alone.
    const std::string where = is_package_kind(kind) ? "the package"
                              : kind == "map"       ? "the map file"
                                                    : "the layer file";
    for (const auto& path : embedded)
        s.message("Embedded " + path + " in " + where, MessageLevel::Info);
}

}  // namespace

base::Result<ItemFile> export_item(Session& s, std::string_view kind,
                                   const nlohmann::json& params) {
    auto built = build(s, kind, params);
    if (!built) return base::fail(std::move(built.error()));
    // Logged only once the build has succeeded, so a failed export does not claim that files were
    // embedded.
    log_embedded(s, kind, built->embedded);
    return ItemFile{std::move(built->bytes), built->stripped};
}

CommandResult export_to_path(Session& s, std::string_view kind, const nlohmann::json& params) {
    const auto path = params.is_object() ? params::get_str(params, "path") : std::nullopt;
    // Checked before building, so a call without a path fails at once and spares the copying and
    // packing.
    if (!path) return base::fail("path is required");
    const std::string target(*path);
    auto built = build(s, kind, params);
    if (!built) return base::fail(std::move(built.error()));
    const auto& bytes = built->bytes;
    // A view over the built bytes, not a copy: `built` has to outlive the write. The length is
    // passed along because zip data may contain zero bytes.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto w = base::write_atomic(target, text); !w)
        return base::fail(target + ": " + w.error().message);
    // Comes after the write, so a file that could not be saved leaves no note about embedded
    // rasters.
    log_embedded(s, kind, built->embedded);
    return nlohmann::json{{"bytes", bytes.size()}, {"path", target}};
}

}  // namespace orvella::engine::items
