// Buffer: for every input feature the polygon of all places within a
// distance of it, measured on the ground; optionally all of them merged into
// one feature.
#include "analysis/geodesic/buffer.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/runs.hpp"
#include "analysis/vector/params.hpp"
#include "analysis/vector/planar.hpp"
#include "base/cores.hpp"
#include "base/numtext.hpp"

namespace orvella::analysis {
namespace {

// The farthest a buffer reaches, in metres either way.
constexpr double kLimitMetres = 5'000'000.0;

// What one feature gives: its buffer, or for a merged run the buffer's
// polygons in Web Mercator.
struct Buffered {
    std::optional<geom::Geometry> buffer;
    bool merging = false;
    std::vector<planar::Polygon> mercator;
};

// The buffer of every row's geometry, in row order, rows shared out over
// the usable processors; the first failure of any task is thrown again here
// once all have stopped.
std::vector<Buffered> buffered_rows(const std::vector<data::Feature>& features,
                                    const std::vector<std::uint64_t>& rows, double metres,
                                    bool merged) {
    std::vector<Buffered> out(rows.size());
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto body = [&](const tbb::blocked_range<std::size_t>& range) {
        try {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                const data::Feature& feature = features[rows[i]];
                if (!feature.geometry) continue;
                std::optional<geom::Geometry> buffer =
                    geodesic::geodesic_buffer(*feature.geometry, metres);
                if (buffer && merged) {
                    out[i].merging = true;
                    out[i].mercator =
                        mercator_polygons(std::get<geom::MultiPolygon>(buffer->value));
                } else {
                    out[i].buffer = std::move(buffer);
                }
            }
        } catch (...) {
            const std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    const unsigned threads = base::usable_cores();
    // Small runs do not pay for the threads.
    constexpr std::size_t kRowsPerTask = 64;
    if (threads <= 1 || rows.size() <= kRowsPerTask) {
        body(tbb::blocked_range<std::size_t>(0, rows.size()));
    } else {
        tbb::task_arena arena(static_cast<int>(threads));
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), kRowsPerTask), body);
        });
    }
    if (failure) std::rethrow_exception(failure);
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
    auto metres = distance_in_metres(*distance, units);
    if (!metres) return base::fail(std::move(metres.error()));
    if (std::fabs(*metres) > kLimitMetres)
        return base::fail("Distance is too large (limit 5000 km)");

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
        const planar::MultiPolygon all = union_polygons(merging);
        merging.clear();
        if (std::optional<geom::Geometry> one = lonlat_multipolygon(all.polygons))
            out.push_feature(std::move(one), {});
    }

    std::string message = "Buffer: " + std::to_string(out.feature_count()) + " features at " +
                          base::plain_number(*distance) + " " +
                          (units.empty() ? std::string("Kilometers") : units);
    return ToolOutput{{std::move(message)}, NewLayer{std::move(out)}};
}

}  // namespace orvella::analysis
