// IDW Interpolation: a numeric attribute of a vector layer, measured at every
// vertex of its features, spread onto a one-band raster surface.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/raster/idw.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/grid.hpp"
#include "analysis/vector/params.hpp"
#include "data/raster/cogwrite.hpp"

namespace orvella::analysis {
namespace {
namespace idw_tool {

// A vertex with a coordinate that is not finite yields no sample, so it also stays out of the box
// later taken from the samples.
void add_vertex(std::vector<IdwSample>& out, geom::Coord c, double value) {
    if (geom::is_finite(c)) out.push_back({c.x, c.y, value});
}

// Every stored vertex of the geometry, rings' closing vertices included.
void add_vertices(std::vector<IdwSample>& out, const geom::Geometry& geometry, double value) {
    // A square stored as a closed ring gives five samples, two of them at the same corner with the
    // same value.
    std::visit(
        [&](const auto& g) {
            using T = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                add_vertex(out, g.c, value);
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                for (const geom::Coord c : g.points) add_vertex(out, c, value);
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                for (const geom::Line& line : g.lines) {
                    for (const geom::Coord c : line) add_vertex(out, c, value);
                }
            } else {
                // This branch takes the remaining alternative by its `polygons` member, so a new
                // geometry kind without one fails to compile here instead of being skipped.
                for (const geom::Polygon& polygon : g.polygons) {
                    for (const geom::Ring& ring : polygon) {
                        for (const geom::Coord c : ring) add_vertex(out, c, value);
                    }
                }
            }
        },
        geometry.value);
}

// Each vertex carries its feature's value undivided, so a line of 100 vertices puts 100 samples
// into the surface where a point puts in one.
std::vector<IdwSample> samples_of(const data::Dataset& layer, std::size_t field,
                                  const std::vector<std::uint64_t>& rows) {
    std::vector<IdwSample> out;
    for_each_measured(layer, field, rows, [&](const geom::Geometry& geometry, double value) {
        add_vertices(out, geometry, value);
    });
    return out;
}

}  // namespace idw_tool
}  // namespace

base::Result<ToolOutput> run_idw_interpolation(ToolHost& host, const nlohmann::json& params) {
    const auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(layer.error());
    const std::string field_text = param_text(params, "field");
    const auto field = field_index(**layer, field_text);
    if (!field) return base::fail(field.error());
    const std::vector<std::uint64_t> rows = target_rows(host, params, "input", **layer);
    const std::vector<IdwSample> samples = idw_tool::samples_of(**layer, *field, rows);

    // The order matters: the samples give the box handed to extent_param, and the resulting extent
    // together with the sample count gives the cell size handed to pixel_size_param.
    const auto extent = extent_param(params, padded_box(samples));
    if (!extent) return base::fail(extent.error());
    const auto cell = pixel_size_param(params, idw_cell_size(*extent, samples.size()));
    if (!cell) return base::fail(cell.error());

    double power = 2.0;
    // A missing power keeps 2, while one that is given but cannot be read as a number stops the
    // run instead of falling back silently.
    if (param_given(params, "power")) {
        const std::optional<double> given = param_number(params, "power");
        if (!given) return base::fail("the distance coefficient must be a number");
        power = *given;
    }

    // One name serves the raster, the result item and, with .tif added, its file name.
    const std::string name = output_name(params, (*layer)->name + "_" + field_text + "_idw");
    auto raster = idw_grid(samples, *extent, *cell, power, 0, name);
    if (!raster) return base::fail(raster.error());
    auto bytes = data::export_geotiff(*raster, 0);
    if (!bytes) return base::fail(bytes.error());

    // The count in the message is of samples, that is vertices: a single line with 50 finite
    // vertices reports 50 points.
    ToolOutput out;
    out.messages.push_back("IDW Interpolation: " + std::to_string(raster->width) + " × " +
                           std::to_string(raster->height) + " cells from " +
                           std::to_string(samples.size()) + " points");
    out.result = Many{{RasterItem{name, name + ".tif", std::move(*bytes)}}};
    return out;
}

}  // namespace orvella::analysis
