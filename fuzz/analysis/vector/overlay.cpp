// Hostile shapes through Clip and Erase: small points, lines and polygons
// (rings crossing themselves, too few corners, latitudes past the poles,
// coordinates that are huge or not numbers) on both layers. A run never
// fails; it keeps at most one feature per input feature, of the kind the
// tool promises, every kept point is one of the input's own and every
// coordinate written is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/tools.hpp"
#include "check.hpp"
#include "data/dataset.hpp"

namespace an = orvella::analysis;
namespace data = orvella::data;
namespace geom = orvella::geom;

namespace {

// Both limits are used as a modulus, so a count runs from 0 to 23 and the limit itself is not
// reached.
constexpr std::size_t kMostShapes = 24;
constexpr std::size_t kMostCoords = 24;

// Walks a borrowed buffer, which must outlive the reader. Reading past the end yields zeros
// instead of failing, so shapes can be built from input of any length.
class Reader {
  public:
    Reader(const std::uint8_t* bytes, std::size_t size) : at_(bytes), end_(bytes + size) {}
    bool done() const { return at_ >= end_; }
    std::uint8_t byte() { return done() ? 0 : *at_++; }
    // Hundredths of a degree, with two values kept for what no reader
    // should ever hand over but a tool must still survive.
    double coordinate() {
        const auto raw = static_cast<std::int16_t>(byte() | (byte() << 8));
        if (raw == std::numeric_limits<std::int16_t>::min())
            return std::numeric_limits<double>::quiet_NaN();
        if (raw == std::numeric_limits<std::int16_t>::max()) return 1e300;
        // What remains runs from -327.67 to 327.66, so longitudes past 180 and latitudes past 90
        // come up without the two special values.
        return raw / 100.0;
    }
    // The list may be empty or too short for a line or ring, and it ends early when the input
    // does. A point begun on the last byte is completed with zeros.
    std::vector<geom::Coord> coords() {
        const std::size_t n = byte() % kMostCoords;
        std::vector<geom::Coord> out;
        for (std::size_t i = 0; i < n && !done(); ++i) {
            const double x = coordinate();
            out.push_back({x, coordinate()});
        }
        return out;
    }

  private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// One shape of the kind the header asks for; none for a missing geometry.
std::optional<geom::Geometry> shape(Reader& in, geom::GeometryType type, std::uint8_t header) {
    // Zero is a multiple of 7 too, so a header read after the bytes ran out gives a missing
    // geometry.
    if (header % 7 == 0) return std::nullopt;
    switch (type) {
        case geom::GeometryType::Point: {
            std::vector<geom::Coord> points = in.coords();
            if (points.empty()) return std::nullopt;
            // The whole list has been read by now, so the bytes of the dropped points are consumed
            // either way.
            if (header & 8) return geom::Geometry(geom::Point{points.front()});
            return geom::Geometry(geom::MultiPoint{std::move(points)});
        }
        case geom::GeometryType::Polyline: {
            geom::MultiLineString lines;
            // The top three header bits give one to three lines: 64 gives 1 + 2 % 3 = 3, while 96
            // gives 1 + 3 % 3 = 1.
            for (std::size_t i = 0, n = 1 + (header >> 5) % 3; i < n; ++i)
                lines.lines.push_back(in.coords());
            return geom::Geometry(std::move(lines));
        }
        default: {
            geom::MultiPolygon polygons;
            for (std::size_t i = 0, n = 1 + (header >> 5) % 3; i < n; ++i) {
                geom::Polygon rings;
                // Bit 3 adds a second ring to each polygon. Header 72 makes three polygons of two
                // rings. The rings are not closed here and the second need not lie inside the
                // first.
                for (std::size_t r = 0, m = 1 + (header >> 3) % 2; r < m; ++r)
                    rings.push_back(in.coords());
                polygons.polygons.push_back(std::move(rings));
            }
            return geom::Geometry(std::move(polygons));
        }
    }
}

// Each feature stores its own row number in the field n, which is how the checks after the run
// trace a result back to its source. The header byte is an argument of shape(), so it is read
// before the bytes of the shape itself.
data::Dataset layer(Reader& in, std::string name, geom::GeometryType type) {
    data::Dataset d(std::move(name), type, {{"n", data::FieldType::Integer, std::nullopt}});
    for (std::size_t i = 0, n = in.byte() % kMostShapes; i < n && !in.done(); ++i)
        d.push_feature(shape(in, type, in.byte()), {data::Value::integer(std::int64_t(i))});
    return d;
}

// The pointers handed out point into the layers vector, so both layers must be in place before a
// run starts; adding another could move them. Names match exactly, and only "input" ever has a
// selection.
class TwoLayers : public an::EmptyToolHost {
  public:
    std::vector<data::Dataset> layers;
    std::vector<std::uint64_t> selection;
    const data::Dataset* layer_by_name(std::string_view name) override {
        for (const data::Dataset& d : layers) {
            if (d.name == name) return &d;
        }
        return nullptr;
    }
    std::span<const std::uint64_t> selected_ids(std::string_view name) override {
        return name == "input" ? std::span<const std::uint64_t>(selection)
                               : std::span<const std::uint64_t>();
    }
};

bool same_coord(geom::Coord a, geom::Coord b) {
    // Comparing bytes lets a NaN coordinate match itself, which == would refuse, and it tells 0.0
    // from -0.0.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether the point is one of the input feature's own, bit for bit.
bool input_point(const geom::Geometry& input, geom::Coord c) {
    if (const auto* p = std::get_if<geom::Point>(&input.value)) return same_coord(p->c, c);
    if (const auto* m = std::get_if<geom::MultiPoint>(&input.value)) {
        for (const geom::Coord q : m->points) {
            if (same_coord(q, c)) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    Reader in(bytes, size);
    const std::uint8_t mode = in.byte();
    const bool clip = mode & 1;
    // Bit 1 wins over bit 2: mode 7 is Clip on polygons, mode 5 Clip on lines and mode 1 Clip on
    // points.
    const geom::GeometryType type = mode & 2   ? geom::GeometryType::Polygon
                                    : mode & 4 ? geom::GeometryType::Polyline
                                               : geom::GeometryType::Point;
    TwoLayers host;
    // The area takes its bytes first, so short input tends to leave the input layer empty. The
    // order also fixes index 1 as the input layer, which is read back below.
    host.layers.push_back(layer(in, "area", geom::GeometryType::Polygon));
    host.layers.push_back(layer(in, "input", type));
    if (mode & 8) {
        // Up to five positions from 0 to 31, while the layer holds at most 23 features, so repeats
        // and positions past the end occur. A count of 0 leaves the selection empty, the same as
        // not setting the bit.
        for (std::size_t i = 0, n = in.byte() % 6; i < n; ++i)
            host.selection.push_back(in.byte() % 32);
    }
    const data::Dataset& input = host.layers[1];

    const std::string tool = clip ? "clip" : "erase";
    // The parameter naming the area layer has the same name as the tool, "clip" or "erase".
    const auto out = an::run(tool, host, {{"input", "input"}, {tool, "area"}});
    fuzz::check(out.has_value());
    const auto* made = std::get_if<an::NewLayer>(&out->result);
    fuzz::check(made != nullptr);
    const data::Dataset& result = made->dataset;
    fuzz::check(out->messages.size() == 1);
    const std::string head =
        clip ? "Clip: " + std::to_string(result.feature_count()) + " features kept"
             : "Erase: " + std::to_string(result.feature_count()) + " features remain";
    fuzz::check(out->messages[0].rfind(head, 0) == 0);
    // An upper bound only: a selection of 3, 3 and 40 allows three results, although it repeats a
    // row and 40 is past the end.
    const std::size_t rows = host.selection.empty() ? input.feature_count() : host.selection.size();
    fuzz::check(result.feature_count() <= rows);

    for (const data::Feature& f : result.features()) {
        fuzz::check(f.geometry.has_value());
        fuzz::check(f.attrs.size() == 1);
        // A missing number becomes -1, which turns into the largest std::size_t and fails the
        // range check below. That check has to come before n is used as an index.
        const auto n = static_cast<std::size_t>(f.attrs[0].as_int().value_or(-1));
        fuzz::check(n < input.feature_count());
        const geom::Geometry& from = *input.features()[n].geometry;
        const bool polygon = std::holds_alternative<geom::MultiPolygon>(f.geometry->value);
        // Erase must give polygons whatever the input type was, so over points or lines it passes
        // only with polygons or with no features at all.
        if (!clip || type == geom::GeometryType::Polygon) fuzz::check(polygon);
        if (clip && type == geom::GeometryType::Polyline)
            fuzz::check(std::holds_alternative<geom::MultiLineString>(f.geometry->value));
        std::vector<geom::Coord> coords;
        f.geometry->push_coords(coords);
        // Without this, a feature with an empty geometry would pass, since the loop below would
        // have nothing to test.
        fuzz::check(!coords.empty());
        for (const geom::Coord c : coords) {
            // Clipping points should only choose among them, so each must match an input point
            // exactly. Lines and polygons can gain vertices where edges cross, so their
            // coordinates are only required to be finite.
            if (clip && type == geom::GeometryType::Point) {
                fuzz::check(input_point(from, c));
            } else {
                fuzz::check(std::isfinite(c.x) && std::isfinite(c.y));
            }
        }
    }
    return 0;
}
