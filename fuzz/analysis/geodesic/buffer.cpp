// Geometries of any coordinates and any distance through the geodesic
// buffer: it never crashes, answers nothing for a distance that is not
// finite and for points and lines without a positive distance, and
// otherwise answers polygons whose rings are closed.
#include "analysis/geodesic/buffer.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "check.hpp"

namespace geodesic = orvella::analysis::geodesic;
namespace geom = orvella::geom;

namespace {

// At most this many runs of at most this many points: long lines are
// densified to 16000 points each, which bounds the work of one input.
constexpr std::size_t kMostRuns = 4;
constexpr std::size_t kMostPoints = 16;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    // A double from eight bytes, or a small whole number of degrees from one
    // when the first says so, so that both hostile values and ordinary places
    // come up.
    double number() {
        const std::uint8_t how = byte();
        if (how < 0xC0) return double(static_cast<std::int8_t>(byte())) + how / 256.0;
        double value = 0;
        std::uint8_t raw[sizeof value] = {};
        for (std::uint8_t& b : raw) b = byte();
        std::memcpy(&value, raw, sizeof value);
        return value;
    }
    std::vector<geom::Coord> run() {
        std::vector<geom::Coord> out(byte() % (kMostPoints + 1));
        for (geom::Coord& c : out) c = {number(), number()};
        return out;
    }
};

void check_rings(const geom::Geometry& made) {
    const auto* polygons = std::get_if<geom::MultiPolygon>(&made.value);
    fuzz::check(polygons != nullptr && !polygons->polygons.empty());
    for (const geom::Polygon& polygon : polygons->polygons) {
        fuzz::check(!polygon.empty());
        for (const geom::Ring& ring : polygon) {
            fuzz::check(!ring.empty());
            const geom::Coord a = ring.front();
            const geom::Coord b = ring.back();
            fuzz::check(!geom::is_finite(a) || (a.x == b.x && a.y == b.y));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::uint8_t kind = in.byte() % 4;
    // Past half the Earth's circumference a distance means nothing more, and
    // GEOS 3.11 leaks the noder of a buffer it gives up on at such sizes.
    constexpr double kFarthest = 2.1e7;
    double distance = in.number();
    if (std::isfinite(distance)) distance = std::fmod(distance, kFarthest);
    std::optional<geom::Geometry> geometry;
    switch (kind) {
        case 0:
            geometry = geom::Geometry::point(in.number(), in.number());
            break;
        case 1:
            geometry = geom::Geometry(geom::MultiPoint{in.run()});
            break;
        case 2: {
            geom::MultiLineString lines;
            for (std::size_t i = in.byte() % (kMostRuns + 1); i > 0 && !in.empty(); --i)
                lines.lines.push_back(in.run());
            geometry = geom::Geometry(std::move(lines));
            break;
        }
        default: {
            geom::MultiPolygon polygons;
            for (std::size_t i = in.byte() % (kMostRuns + 1); i > 0 && !in.empty(); --i) {
                geom::Polygon polygon;
                for (std::size_t r = 1 + in.byte() % 2; r > 0; --r) polygon.push_back(in.run());
                polygons.polygons.push_back(std::move(polygon));
            }
            geometry = geom::Geometry(std::move(polygons));
            break;
        }
    }
    const std::optional<geom::Geometry> made = geodesic::geodesic_buffer(*geometry, distance);
    if (!std::isfinite(distance) || (kind < 3 && !(distance > 0))) fuzz::check(!made);
    if (made) check_rings(*made);
    return 0;
}
