// Raster layers: the one road every raster takes into the active map, from
// a file, from contents held in memory or from a computation.
#include "engine/cmd/raster.hpp"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <system_error>

#include "data/external/gdal_raster.hpp"
#include "data/io/paths.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/open.hpp"
#include "engine/adding/adding.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

namespace {

using nlohmann::json;

constexpr std::string_view kNoCoordinatesNote =
    "it has no coordinates, so it is drawn over the current view until it is georeferenced";

// The box an unplaced picture is drawn in over the view: it keeps its aspect
// on the ground and fills 90 % of the view's height or, when that would be
// too wide, 90 % of its width, centred in the view.
data::LonLatBox placement_over(const geom::Extent& view, std::uint32_t width,
                               std::uint32_t height) {
    double centre_lon = 0.0, south = -20.0, north = 20.0, widest = 54.0;
    if (view.max_x >= view.min_x && view.max_x - view.min_x > 0.0 && view.max_y >= view.min_y &&
        view.max_y - view.min_y > 0.0) {
        widest = 0.9 * (view.max_x - view.min_x);
        centre_lon = (view.min_x + view.max_x) / 2.0;
        south = view.min_y;
        north = view.max_y;
    }
    const double centre_lat = (north + south) / 2.0;
    const double c = std::max(std::abs(std::cos(centre_lat * std::numbers::pi / 180.0)), 0.05);
    const double w = width == 0 ? 1.0 : static_cast<double>(width);
    const double h = height == 0 ? 1.0 : static_cast<double>(height);
    double span = 0.9 * (north - south) * w / (c * h);
    if (!(span <= widest)) span = widest;
    const double tall = h * span * c / w;
    return {centre_lon - span / 2.0, centre_lat - tall / 2.0, centre_lon + span / 2.0,
            centre_lat + tall / 2.0};
}

// Places an unplaced picture over the view of `s`, noting the box in
// `placement`; a georeferenced grid is left alone.
base::Result<void> place_over_view(const Session& s, data::RasterGrid& grid,
                                   std::optional<data::LonLatBox>& placement) {
    if (grid.georeferenced) return {};
    const data::LonLatBox box = placement_over(s.view_extent_lonlat(), grid.width, grid.height);
    if (auto ok = grid.place_in_box(box); !ok) return ok;
    placement = box;
    return {};
}

// The layer of a grid read from `path` (ours alone, so placed without a
// copy), the file kept as its source.
base::Result<map::RasterLayer> placed_path_layer(const Session& s, data::RasterGrid grid,
                                                 const std::string& path,
                                                 const std::string& layer_name) {
    std::optional<data::LonLatBox> placement;
    if (auto ok = place_over_view(s, grid, placement); !ok)
        return base::fail(layer_name + ": " + ok.error());
    auto layer = map::RasterLayer::from_path(
        std::make_shared<const data::RasterGrid>(std::move(grid)), data::absolute_text(path));
    layer.placement = placement;
    return layer;
}

}  // namespace

CommandResult add_raster_layer(Session& s, std::string name, map::RasterLayer layer) {
    if (layer.raster && !layer.raster->georeferenced && !layer.placement) {
        // The grid may be shared (an undo snapshot, another layer): place a
        // copy. Callers that own their grid place it before handing it over.
        auto placed = std::make_shared<data::RasterGrid>(*layer.raster);
        if (auto ok = place_over_view(s, *placed, layer.placement); !ok)
            return base::fail(name + ": " + ok.error());
        layer.raster = std::move(placed);
    }
    if (layer.raster && !(s.default_raster_style == map::RasterDefaults{})) {
        // Only a style the caller left at the built-in default takes the
        // session's; a style of the caller's own stays.
        if (layer.style == map::RasterStyle::default_for(*layer.raster, map::RasterDefaults{})) {
            layer.style = map::RasterStyle::default_for(*layer.raster, s.default_raster_style);
        }
    }

    std::string final_name = s.unique_layer_name(name);
    const data::RasterGrid* grid = layer.raster.get();
    const std::uint32_t width = grid ? grid->width : 0;
    const std::uint32_t height = grid ? grid->height : 0;
    const std::size_t bands = grid ? grid->band_count() : 0;
    const auto full = grid ? grid->full_size : std::nullopt;
    const bool georeferenced = !grid || grid->georeferenced;
    const auto placement = layer.placement;
    geom::Extent extent;
    if (grid) {
        const auto& b = grid->lonlat_bounds;
        extent = geom::Extent{b[0], b[1], b[2], b[3]};
    }

    map::Map& m = s.map_mut().first;
    const bool first = m.layers.empty();
    const std::uint32_t id = m.take_next_layer_id();
    data::Dataset empty;
    empty.name = final_name;
    map::Layer added = map::Layer::from_dataset(id, std::move(empty));
    added.raster = std::move(layer);
    m.add_layer(std::move(added));
    s.selection.active_layer = id;

    if (full)
        s.message(final_name + ": showing a " + cmd::overview_note(*grid), MessageLevel::Info);
    if (first && grid && !extent.is_empty()) s.zoom_to_extent(extent);

    json answer = json::object();
    answer["layer"] = id;
    answer["width"] = width;
    answer["height"] = height;
    answer["bands"] = bands;
    if (!georeferenced) {
        s.message(final_name + ": " + std::string(kNoCoordinatesNote), MessageLevel::Info);
        answer["georeferenced"] = false;
        if (placement)
            answer["placedOver"] =
                json::array({(*placement)[0], (*placement)[1], (*placement)[2], (*placement)[3]});
        answer["note"] = std::string(kNoCoordinatesNote);
    }
    if (full) answer["overviewOf"] = json::array({full->first, full->second});
    return answer;
}

CommandResult add_raster_grid(Session& s, std::string name, data::RasterGrid grid) {
    auto bytes = data::export_geotiff(grid, 0);
    if (!bytes) return base::fail(std::move(bytes.error()));
    // The layer draws what it keeps, so a saved and reopened project shows
    // the same bands as now: the grid itself when the GeoTIFF reads back as
    // it (no second decoding, no second copy of its cells), else the GeoTIFF
    // read back.
    const std::string file_name = name + ".tif";
    const bool written_as_is = data::geotiff_reads_back_as_is(grid);
    std::optional<data::RasterGrid> kept_grid;
    if (written_as_is) {
        kept_grid = std::move(grid);
        kept_grid->source_path.reset();  // as read from bytes
    } else {
        auto read = data::raster::open(file_name, *bytes);
        if (!read) return base::fail(std::move(read.error()));
        read->name = grid.name;
        kept_grid = std::move(*read);
    }
    auto contents = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto kept = std::make_shared<const data::RasterGrid>(std::move(*kept_grid));
    auto layer = map::RasterLayer::from_contents(kept, file_name, std::move(contents));
    if (written_as_is) layer.embedded_written_from = kept;
    return add_raster_layer(s, std::move(name), std::move(layer));
}

CommandResult add_raster_file(Session& s, const std::string& path,
                              const std::optional<std::string>& name, bool scan) {
    auto opened = data::open_raster_for_mosaic(path);
    if (!opened) return base::fail(path + ": " + opened.error());
    if (scan) {
        auto located = data::picture::locate(std::move(*opened));
        if (!located) return base::fail(path + ": " + located.error());
        opened = std::move(*located);
    }
    std::string layer_name = name ? *name : opened->name;
    auto layer = placed_path_layer(s, std::move(*opened), path, layer_name);
    if (!layer) return base::fail(std::move(layer.error()));
    return add_raster_layer(s, std::move(layer_name), std::move(*layer));
}

CommandResult add_gdal_raster(Session& s, const nlohmann::json& params, const std::string& path) {
    const std::optional<std::string> variable = nonblank_param(params, "layer");
    const std::optional<std::string> crs = nonblank_param(params, "crs");
    auto converted = data::GdalRasterBridge::convert_cached(path, variable, crs);
    if (!converted) return base::fail(path + ": " + converted.error().to_text());
    auto opened = data::raster::open_converted(path, *converted);
    if (!opened) return base::fail(path + ": " + opened.error());

    if (converted->assumed_lonlat) {
        s.message(path +
                      " doesn't say its coordinate system; its coordinates look like "
                      "longitude/latitude, so it's "
                      "read as WGS 84 (give \"crs\" if not)",
                  MessageLevel::Info);
    }
    if (!converted->others.empty()) {
        std::string names;
        for (const std::string& other : converted->others) {
            if (!names.empty()) names += ", ";
            names += other;
        }
        s.message(path + " has more variables (" + names + "): add one with \"layer\"",
                  MessageLevel::Info);
    }

    std::string layer_name = nonblank_param(params, "name").value_or(opened->name);
    // The layer keeps the source, not the cached conversion: a reopened
    // project converts it again when the cache has let it go.
    auto layer = placed_path_layer(s, std::move(*opened), path, layer_name);
    if (!layer) return base::fail(std::move(layer.error()));
    layer->subdataset = converted->subdataset;
    layer->crs = crs;
    return add_raster_layer(s, std::move(layer_name), std::move(*layer));
}

}  // namespace orvella::engine
