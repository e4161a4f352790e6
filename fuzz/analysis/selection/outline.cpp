// Hostile drawn outlines: a few dozen points of any value (on a coarse
// lattice mostly, so that edges cross, overlap and retrace one another, and
// NaN, infinite and huge values among them) and a few shapes tested against
// the prepared outline. Preparation never crashes and refuses with one of its
// five messages; a prepared outline has a filled area inside finite bounds,
// and its tests agree with one another: a point is selected alone, as a
// multipoint, as a segment of no length and as a line of one point alike,
// and nothing beyond the bounds is selected.
#include "analysis/selection/outline.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "check.hpp"

namespace sel = orvella::analysis::selection;
namespace geom = orvella::geom;

namespace {

constexpr std::size_t kMostOutlinePoints = 48;
constexpr std::size_t kMostProbes = 16;

struct Bytes {
    const std::uint8_t* at;
    const std::uint8_t* end;
    std::uint8_t next() { return at < end ? *at++ : 0; }
    bool left() const { return at < end; }
    double any_double() {
        std::uint8_t raw[sizeof(double)] = {};
        for (std::uint8_t& b : raw) b = next();
        double v = 0;
        std::memcpy(&v, raw, sizeof v);
        return v;
    }
};

double coordinate(Bytes& in) {
    const std::uint8_t b = in.next();
    switch (b) {
        case 255:
            return std::numeric_limits<double>::quiet_NaN();
        case 254:
            return std::numeric_limits<double>::infinity();
        case 253:
            return 1e306;
        case 252:
            return 1e7 + in.next() * 0.25;  // far projected metres
        case 251:
            return in.any_double();
        default:
            return (static_cast<int>(b) - 125) * 0.5;
    }
}

geom::Coord point(Bytes& in) {
    const double x = coordinate(in);
    return {x, coordinate(in)};
}

bool known_text(const std::string& text) {
    for (const char* t :
         {"Selection outline is too complex; draw a simpler area.",
          "Selection outline contains a non-finite coordinate.",
          "Selection outline needs at least three distinct points.",
          "Selection outline could not be normalized.", "Selection outline has no filled area."}) {
        if (text == t) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, data + size};
    const std::size_t count = in.next() % (kMostOutlinePoints + 1);
    std::vector<geom::Coord> drawn;
    for (std::size_t i = 0; i < count && in.left(); ++i) drawn.push_back(point(in));
    const auto outline = sel::select_by_outline(drawn);
    if (!outline) {
        fuzz::check(known_text(outline.error().text()));
        return 0;
    }
    fuzz::check(!outline->area().polygons.empty());
    const geom::Coord lo = outline->min();
    const geom::Coord hi = outline->max();
    fuzz::check(geom::is_finite(lo) && geom::is_finite(hi) && lo.x <= hi.x && lo.y <= hi.y);

    std::vector<geom::Coord> probes;
    while (probes.size() < kMostProbes && in.left()) probes.push_back(point(in));
    for (const geom::Coord p : probes) {
        const bool alone = outline->contains_point(p.x, p.y);
        fuzz::check(outline->intersects(geom::Geometry::point(p.x, p.y)) == alone);
        fuzz::check(outline->intersects(geom::Geometry(geom::MultiPoint{{p}})) == alone);
        fuzz::check(outline->meets_segment(p, p) == alone);
        fuzz::check(outline->meets_line(std::vector<geom::Coord>{p}, false) == alone);
        if (alone) {
            const geom::Coord l = outline->local(p);
            fuzz::check(lo.x <= l.x && l.x <= hi.x && lo.y <= l.y && l.y <= hi.y);
        }
    }
    // The probes as one line, as one ring and as a polygon: answers only.
    (void)outline->intersects(geom::Geometry(geom::MultiLineString{{probes}}));
    (void)outline->meets_line(probes, true);
    geom::Ring ring = probes;
    geom::close_ring(ring);
    (void)outline->intersects(geom::Geometry(geom::MultiPolygon{{{ring}}}));
    return 0;
}
