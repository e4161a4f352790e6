// What each share kind holds: the share content builder, and the map and
// layer a share is made from (copies: the project is never changed here).
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "data/io/facades.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/share/maplibre_style.hpp"
#include "engine/share/ogc_features.hpp"
#include "engine/share/share.hpp"
#include "engine/share/web_map.hpp"
#include "engine/share/web_scene.hpp"
#include "geom/triangulate.hpp"
#include "geom/web_mercator.hpp"
#include "map/map.hpp"

namespace orvella::engine::sharing {

namespace {

// Reads a layer that streams from a source whole into its copy; a reading
// that yields nothing leaves the copy as it was.
base::Result<void> load_whole(map::Layer& layer) {
    // A layer already held in memory needs no reading, and its copy stays as it is.
    if (!layer.is_read_in_place()) return {};
    auto all = layer.read_all_features();
    if (!all) return base::fail(std::move(all.error()));
    if (all->features().empty()) return {};
    layer.dataset = std::move(*all);
    return {};
}

// Loading replaces datasets only in the copy that map_param returns, so the builders can fill
// layers without touching the project.
base::Result<SharedContent> web_map_content(Session& s, const nlohmann::json& params) {
    auto m = map_param(s, params);
    if (!m) return base::fail(std::move(m.error()));
    for (auto& layer : m->layers) {
        // Hidden layers are spared the reading only; they stay in the map handed to build_page.
        if (!layer.visible) continue;
        if (auto loaded = load_whole(layer); !loaded) return base::fail(std::move(loaded.error()));
    }
    auto page = web_map::build_page(*m, m->name);
    if (!page) return base::fail(std::move(page.error()));
    if (page->features_left_out > 0) {
        s.message(m->name + "'s web map holds its first " +
                      std::to_string(web_map::kMaxPageFeatures) + " features; " +
                      std::to_string(page->features_left_out) + " were left out.",
                  MessageLevel::Info);
    }
    // The last value is the source that share records; the map's name lets update_shared find the
    // same map again.
    return SharedContent{m->name, std::move(page->html), m->name};
}

base::Result<SharedContent> web_scene_content(Session& s, const nlohmann::json& params) {
    auto m = map_param(s, params);
    if (!m) return base::fail(std::move(m.error()));
    for (auto& layer : m->layers) {
        if (!layer.visible || layer.is_raster()) continue;
        if (auto loaded = load_whole(layer); !loaded) return base::fail(std::move(loaded.error()));
    }
    // Filled by build_gltf and read only after it has succeeded. Features past the limit and
    // polygons that could not be meshed are counted apart, so one share can log both messages.
    web_scene::LeftOut left_out;
    auto scene = web_scene::build_gltf(*m, s.export_size[0], s.export_size[1], &left_out);
    if (!scene) return base::fail(std::move(scene.error()));
    if (left_out.features > 0) {
        s.message(m->name + "'s web scene holds its first " +
                      std::to_string(web_scene::kMaxSceneFeatures) + " features; " +
                      std::to_string(left_out.features) + " were left out.",
                  MessageLevel::Info);
    }
    if (left_out.polygons > 0) {
        s.message(m->name + "'s web scene leaves out " + std::to_string(left_out.polygons) +
                      " polygons it could not mesh (more than " +
                      std::to_string(geom::kTriangulateMaxVertices) +
                      " vertices, or an outline the triangulation gives up on).",
                  MessageLevel::Info);
    }
    return SharedContent{m->name, std::move(*scene), m->name};
}

base::Result<SharedContent> geodata_service_content(Session& s, const nlohmann::json& params) {
    auto m = map_param(s, params);
    if (!m) return base::fail(std::move(m.error()));
    // These point into the layers of the local copy and into the project's tables, so neither list
    // may grow or move until build_archive has returned.
    std::vector<const data::Dataset*> collections;
    for (auto& layer : m->layers) {
        // Visibility isn't asked here, unlike for the web map: hidden feature layers are served
        // too.
        if (layer.is_raster() || layer.graphics) continue;
        if (auto loaded = load_whole(layer); !loaded) return base::fail(std::move(loaded.error()));
        collections.push_back(&layer.dataset);
    }
    // Tables belong to the project rather than to a map, so they go in whichever map was chosen.
    for (const auto& table : s.project.tables) collections.push_back(&table.dataset);
    auto zip = ogc_features::build_archive(m->name, collections, {});
    if (!zip) return base::fail(std::move(zip.error()));
    // The archive's bytes travel in a std::string, which may hold zero bytes; its size, not a
    // terminator, marks the end.
    return SharedContent{m->name, std::string(zip->begin(), zip->end()), m->name};
}

base::Result<SharedContent> web_style_content(Session& s, const nlohmann::json& params) {
    auto layer = feature_layer_param(s, params);
    if (!layer) return base::fail(std::move(layer.error()));
    // The layer isn't loaded first, as the style alone is written and no features go with it.
    return SharedContent{layer->name, maplibre::layer_style(*layer).dump(2), layer->name};
}

// Packs one layer as feature collections together with its style, a GeoJSON file and a viewer
// page. The loading has to come first: the GeoJSON text, the extent the camera is fitted to and
// the archive all read the layer's dataset.
base::Result<SharedContent> web_layer_content(Session& s, const nlohmann::json& params) {
    auto layer = feature_layer_param(s, params);
    if (!layer) return base::fail(std::move(layer.error()));
    if (auto loaded = load_whole(*layer); !loaded) return base::fail(std::move(loaded.error()));
    std::string style = maplibre::layer_style(*layer).dump(2);
    std::string features;
    data::io::write_geojson_text(layer->dataset, features);

    // The page builder wants a whole map, so a copy of the active map is emptied and given this
    // layer alone.
    map::Map viewer = s.map();
    viewer.layers.clear();
    viewer.layers.push_back(*layer);
    fit_viewer_camera(viewer.camera, layer->data_extent());
    auto page = web_map::build_page(viewer, layer->name);
    if (!page) return base::fail(std::move(page.error()));

    // The style, the features and the page's html are moved from here and must not be read
    // afterwards.
    const std::vector<ogc_features::ExtraFile> extras = {
        {"style.json", std::move(style)},
        {file_stem(layer->name) + ".geojson", std::move(features)},
        {"index.html", std::move(page->html)},
    };
    // The archive takes a list of dataset pointers; this named pointer serves as a list of one and
    // has to outlive the call.
    const data::Dataset* const only = &layer->dataset;
    auto zip = ogc_features::build_archive(layer->name, {&only, 1}, extras);
    if (!zip) return base::fail(std::move(zip.error()));
    return SharedContent{layer->name, std::string(zip->begin(), zip->end()), layer->name};
}

using Builder = base::Result<SharedContent> (*)(Session&, const nlohmann::json&);

struct KindBuilder {
    std::string_view kind;
    Builder build;
};

// The words must match those of kKinds: share builds through this table and then looks the same
// word up there for the file extension. A new kind needs a row in both, and the array size raised
// with it, since a size larger than the rows would leave an entry with a null builder.
constexpr std::array<KindBuilder, 8> kBuilders = {{
    {"webMap", web_map_content},
    {"webLayer", web_layer_content},
    {"webStyle", web_style_content},
    {"locator", locator},
    {"geodataService", geodata_service_content},
    {"webTool", web_tool},
    {"webScene", web_scene_content},
    {"linkChart", link_chart},
}};

}  // namespace

// Takes an extent in degrees and sets the camera in web mercator metres, so that the extent fits a
// view 1000 pixels wide and 650 high.
void fit_viewer_camera(map::Camera& camera, const geom::Extent& extent) {
    // An extent whose minimum lies above its maximum holds nothing, and the camera is left as it
    // was.
    if (extent.min_x > extent.max_x || extent.min_y > extent.max_y) return;
    // Latitudes are held to the square world's by the projection.
    const geom::Coord sw = geom::web_mercator_forward(extent.min_x, extent.min_y);
    const geom::Coord ne = geom::web_mercator_forward(extent.max_x, extent.max_y);
    const double across = std::fabs(ne.x - sw.x) / 1000;
    const double down = std::fabs(ne.y - sw.y) / 650;
    // The larger resolution wins, so both directions fit: 50,000 m across and 13,000 m down give
    // 50 and 20, and 50 is kept. If one is NaN the other is taken, because std::max would hand
    // back a NaN given as its first argument.
    double res = std::isnan(across) ? down : std::isnan(down) ? across : std::max(across, down);
    // The floor keeps a single point, whose width and height are 0, from giving a resolution of 0;
    // it ends at 1.1. The factor leaves a margin around the data, turning 50 into 55.
    res = std::max(res, 1.0) * 1.1;
    camera.res = res;
    camera.center = {(sw.x + ne.x) / 2, (sw.y + ne.y) / 2};
    camera.normalize();
}

// The kind is matched exactly, case included; a word without a row fails before anything is built.
base::Result<SharedContent> build_content(Session& s, std::string_view kind,
                                          const nlohmann::json& params) {
    for (const auto& row : kBuilders) {
        if (row.kind == kind) return row.build(s, params);
    }
    return base::fail("unknown share '" + base::text::quoted_prefix(kind) + "'");
}

// Gives the map named by "map", or the active one when no name is given. The caller owns the copy
// and may change it freely; a name that isn't found is an error and never falls back to the active
// map.
base::Result<map::Map> map_param(const Session& s, const nlohmann::json& params) {
    map::Map copy;
    if (const auto name = params::get_str(params, "map")) {
        const map::Map* found = Project::find_map(s.project.maps, *name);
        if (!found) return base::fail("no map '" + base::text::quoted_prefix(*name) + "'");
        copy = *found;
    } else {
        copy = s.map();
    }
    // Done on the copy, so the project's own map keeps its groups.
    copy.fold_groups_into_layers();
    return copy;
}

// Looks in the active map only and returns a copy, which web_layer_content then loads in full
// without changing the project.
base::Result<map::Layer> feature_layer_param(const Session& s, const nlohmann::json& params) {
    const auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const map::Layer* layer = s.map().find_layer(*id);
    if (!layer) return base::fail(std::string("no such layer"));
    if (layer->is_raster())
        return base::fail(std::string("this shares feature layers, not rasters"));
    return *layer;
}

}  // namespace orvella::engine::sharing
