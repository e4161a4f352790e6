// Hostile shapes through the topology checks, merging and exploding: small
// layers of points, lines and polygons (rings crossing themselves, too few
// corners, latitudes past the poles, coordinates that are huge or not
// numbers) and positions beyond the layer. Nothing throws; every finding
// names examined features only, overlaps name two different features and
// gaps none; a check stops within its finding limit; a merge keeps the first
// geometry's class and an explode gives one geometry per stored part.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "analysis/topology/topology.hpp"
#include "check.hpp"
#include "data/dataset.hpp"
#include "geom/web_mercator.hpp"

namespace an = orvella::analysis;
namespace data = orvella::data;
namespace geom = orvella::geom;

namespace {

constexpr std::size_t kMostShapes = 16;
constexpr std::size_t kMostCoords = 24;

// Reads the bytes in order; 0 once they run out.
class Input {
  public:
    explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    std::uint8_t byte() { return done() ? 0 : bytes_[at_++]; }

    // A lattice of half metres about the origin, stored in degrees as layers
    // are, so that shapes touch, cross and come within a tolerance of each
    // other; a few first bytes stand for what no reader should hand over.
    geom::Coord point() {
        const std::uint8_t x = byte();
        const std::uint8_t y = byte();
        switch (x) {
            case 255:
                return {std::numeric_limits<double>::quiet_NaN(), double(y)};
            case 254:
                return {1e300, double(y) - 128.0};
            case 253:
                return {0.0, 90.0 + y};  // past the pole
            default:
                return geom::web_mercator_inverse((x - 128) * 0.5, (y - 128) * 0.5);
        }
    }
    // Up to kMostCoords points, repeating the first one at the end when the
    // count is odd so closed lines and rings come up.
    std::vector<geom::Coord> path() {
        const std::size_t n = byte() % kMostCoords;
        std::vector<geom::Coord> out;
        for (std::size_t i = 0; i < n && !done(); ++i) out.push_back(point());
        if (!out.empty() && (n & 1)) out.push_back(out.front());
        return out;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::optional<geom::Geometry> shape(Input& in) {
    const std::uint8_t header = in.byte();
    switch (header % 5) {
        case 0:
            return std::nullopt;
        case 1: {
            std::vector<geom::Coord> points = in.path();
            if (points.empty()) return geom::Geometry(geom::Point{in.point()});
            return geom::Geometry(geom::MultiPoint{std::move(points)});
        }
        case 2: {
            geom::MultiLineString lines;
            for (std::size_t i = 0, n = (header >> 3) % 4; i < n; ++i)
                lines.lines.push_back(in.path());
            return geom::Geometry(std::move(lines));
        }
        default: {
            geom::MultiPolygon polygons;
            for (std::size_t i = 0, n = (header >> 3) % 4; i < n; ++i) {
                geom::Polygon rings;
                for (std::size_t r = 0, m = (header >> 5) % 3; r < m; ++r)
                    rings.push_back(in.path());
                polygons.polygons.push_back(std::move(rings));
            }
            return geom::Geometry(std::move(polygons));
        }
    }
}

data::Dataset layer(Input& in) {
    data::Dataset d("layer", geom::GeometryType::Polygon, {});
    for (std::size_t i = 0, n = in.byte() % kMostShapes; i < n && !in.done(); ++i)
        d.add_feature(shape(in), {});
    return d;
}

void check_report(const an::TopologyReport& report, std::span<const std::uint64_t> positions,
                  std::size_t most_per_step, std::size_t involved) {
    fuzz::check(report.findings.size() < an::kTopologyMaxFindings + most_per_step);
    // A report that ran to the end stayed within its limit of tests.
    fuzz::check(!report.complete || report.work <= an::kTopologyMaxTests);
    for (const an::TopologyFinding& finding : report.findings) {
        fuzz::check(finding.positions.size() == involved);
        for (const std::uint64_t at : finding.positions) {
            bool examined = false;
            for (const std::uint64_t p : positions) examined = examined || p == at;
            fuzz::check(examined);
        }
    }
}

std::size_t parts_of(const geom::Geometry& geometry) {
    return std::visit(
        [](const auto& value) -> std::size_t {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                return 1;
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                return value.points.size();
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                return value.lines.size();
            } else {
                return value.polygons.size();
            }
        },
        geometry.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    Input in(std::span<const std::uint8_t>(bytes, size));
    const double tolerance = in.byte() % 8 == 0 ? 10000.0 : in.byte() / 16.0;
    const data::Dataset features = layer(in);
    const data::Dataset covering = layer(in);
    std::vector<std::uint64_t> positions;
    for (std::size_t i = 0, n = in.byte() % (2 * kMostShapes); i < n; ++i)
        positions.push_back(in.byte() % (kMostShapes + 4));

    const an::TopologyReport overlaps = an::topology_overlaps(features, positions);
    check_report(overlaps, positions, 1, 2);
    for (const an::TopologyFinding& finding : overlaps.findings)
        fuzz::check(finding.positions[0] != finding.positions[1]);
    check_report(an::topology_gaps(features, positions), positions, 1, 0);
    check_report(an::topology_self_intersections(features, positions), positions, 1, 1);
    check_report(an::topology_dangles(features, positions, tolerance), positions, 2 * kMostCoords,
                 1);
    check_report(an::topology_covered_by(features, positions, covering), positions, kMostCoords + 2,
                 1);

    std::vector<geom::Geometry> chosen;
    for (const std::uint64_t p : positions) {
        if (p < features.feature_count() && features.features()[p].geometry)
            chosen.push_back(*features.features()[p].geometry);
    }
    if (const auto merged = an::merge_geometries(chosen)) {
        fuzz::check(!chosen.empty() && merged->layer_kind() == chosen.front().layer_kind());
        fuzz::check(merged->tag() != 0);
    }
    for (const geom::Geometry& geometry : chosen) {
        const std::vector<geom::Geometry> parts = an::explode_geometry(geometry);
        fuzz::check(parts.size() == parts_of(geometry));
        for (const geom::Geometry& part : parts) fuzz::check(parts_of(part) == 1);
    }
    return 0;
}
