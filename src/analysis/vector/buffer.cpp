// Buffer: for every input feature the polygon of all places within a
// distance of it, measured on the ground; optionally all of them merged into
// one feature.
#include "analysis/geodesic/buffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/parallel.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/params.hpp"
#include "analysis/vector/planar.hpp"
#include "base/cores.hpp"
#include "base/numtext.hpp"

namespace orvella::analysis {
namespace {

// What one feature gives: its buffer, or for a merged run the buffer's
// polygons in Web Mercator.
struct Buffered {
    std::optional<geom::Geometry> buffer;
    bool merging = false;
    std::vector<planar::Polygon> mercator;
};

// The buffer of every row's geometry, in row order.
std::vector<Buffered> buffered_rows(const std::vector<data::Feature>& features,
                                    const std::vector<std::uint64_t>& rows, double metres,
                                    bool merged) {
    std::vector<Buffered> out(rows.size());
    // Small runs do not pay for the threads.
    constexpr std::size_t kRowsPerTask = 64;
    for_each_index(rows.size(), base::usable_cores(), kRowsPerTask, [&](std::size_t i) {
        const data::Feature& feature = features[rows[i]];
        if (!feature.geometry) return;
        std::optional<geom::Geometry> buffer = geodesic::geodesic_buffer(*feature.geometry, metres);
        if (buffer && merged) {
            out[i].merging = true;
            out[i].mercator = mercator_polygons(std::get<geom::MultiPolygon>(buffer->value));
        } else {
            out[i].buffer = std::move(buffer);
        }
    });
    return out;
}

}  // namespace

base::Result<ToolOutput> run_buffer(ToolHost& host, const nlohmann::json& params) {
    auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(std::move(layer.error()));
    const data::Dataset& input = **layer;

    const std::optional<double> distance = param_number(params, "distance");
    if (!distance) return base::fail("Distance must be a number");
    const std::string units = param_text(params, "units");
    auto metres = reach_in_metres(*distance, units);
    if (!metres) return base::fail(std::move(metres.error()));

    data::Dataset out(output_name(params, input.name + "_Buffer"), geom::GeometryType::Polygon,
                      input.fields);
    const bool merged = param_text(params, "dissolve") == "All";
    const std::vector<std::uint64_t> rows = target_rows(host, params, "input", input);
    std::vector<Buffered> buffers = buffered_rows(input.features(), rows, *metres, merged);

    const std::vector<data::Feature>& features = input.features();
    std::vector<planar::Polygon> merging;
    bool any_merged = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Buffered& made = buffers[i];
        if (made.buffer) {
            out.push_feature(std::move(made.buffer), features[rows[i]].attrs);
        } else if (made.merging) {
            any_merged = true;
            for (planar::Polygon& polygon : made.mercator) merging.push_back(std::move(polygon));
        }
    }
    buffers.clear();
    if (any_merged) {
        out.fields.clear();
        planar::MultiPolygon all = union_polygons(merging);
        // Polygon by polygon, each planar one dropped once mapped back, so
        // the outline is held once rather than twice.
        geom::MultiPolygon lonlat;
        lonlat.polygons.reserve(all.polygons.size());
        for (planar::Polygon& polygon : all.polygons) {
            std::vector<geom::Polygon> back = lonlat_polygons(std::span(&polygon, 1));
            lonlat.polygons.push_back(std::move(back.front()));
            polygon = {};
        }
        if (!lonlat.polygons.empty()) out.push_feature(geom::Geometry(std::move(lonlat)), {});
    }

    std::string message = "Buffer: " + std::to_string(out.feature_count()) + " features at " +
                          base::plain_number(*distance) + " " +
                          (units.empty() ? std::string("Kilometers") : units);
    return ToolOutput{{std::move(message)}, NewLayer{std::move(out)}};
}

}  // namespace orvella::analysis
