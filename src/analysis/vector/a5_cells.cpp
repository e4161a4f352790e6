// The A5 tools' steps that need nothing of the grid itself: parameters,
// rectangles, the globe's limits, the antimeridian cut and the messages.
#include "analysis/vector/a5_cells.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "analysis/vector/cells.hpp"
#include "analysis/vector/params.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::analysis {

const std::string_view kA5GlobeText =
    "is outside the globe's longitudes and latitudes (\u2212180\u00b0 to 180\u00b0, "
    "\u221290\u00b0 to 90\u00b0)";

// A missing value, a text that doesn't parse and a number that isn't finite all keep the fallback
// without an error. Only a finite number that isn't whole or lies out of range is refused.
base::Result<int> a5_resolution(const nlohmann::json& params, int fallback) {
    double value = fallback;
    if (params.is_object()) {
        const auto it = params.find("resolution");
        if (it != params.end()) {
            if (it->is_number()) {
                const double number = it->get<double>();
                if (std::isfinite(number)) value = number;
            } else if (it->is_string()) {
                const std::optional<double> number =
                    base::parse_f64(base::text::trim(it->get_ref<const std::string&>()));
                if (number && std::isfinite(*number)) value = *number;
            }
        }
    }
    // 7.0 passes, while 7.5, -1 and 31 fail. The range must be tested before the cast below, since
    // casting a double that doesn't fit an int is undefined.
    if (value - std::trunc(value) != 0.0 || value < 0.0 ||
        value > static_cast<double>(a5::kMaxResolution)) {
        return base::fail("Resolution is a whole number from 0 to " +
                          std::to_string(a5::kMaxResolution));
    }
    return static_cast<int>(value);
}

std::string a5_output_name(const nlohmann::json& params, std::string default_name) {
    std::string name = output_name(params, std::move(default_name));
    // The cut comes after the default is chosen, so a long default name is shortened too.
    base::text::keep_first_chars(name, 200);
    return name;
}

// The order must match a5_cell_values, which gives its values by position; the aggregate tool
// appends its own fields after these three.
std::vector<data::Field> a5_cell_fields() {
    return {{"a5", data::FieldType::Text, std::nullopt},
            {"resolution", data::FieldType::Integer, std::nullopt},
            {"area_km2", data::FieldType::Double, std::nullopt}};
}

std::optional<geom::MultiPolygon> a5_ring_polygon(const geom::Ring& ring) {
    double lowest = 0.0;
    double highest = 0.0;
    bool any = false;
    for (const geom::Coord c : ring) {
        // NaN longitudes take no part in the range; a ring that has no other kind is returned
        // uncut.
        if (std::isnan(c.x)) continue;
        lowest = any ? std::min(lowest, c.x) : c.x;
        highest = any ? std::max(highest, c.x) : c.x;
        any = true;
    }
    if (!any || (lowest >= -180.0 && highest <= 180.0)) {
        return geom::MultiPolygon{{geom::Polygon{ring}}};
    }
    const bool east = highest > 180.0;
    const double cut = east ? 180.0 : -180.0;
    // The first piece is the side on the globe, the second the side beyond it. A ring from 170 to
    // 190 is cut at 180: 170 to 180 stays, and 180 to 190 becomes -180 to -170 by the shift below.
    std::optional<geom::Ring> pieces[2] = {clip_ring_at_longitude(ring, cut, !east),
                                           clip_ring_at_longitude(ring, cut, east)};
    const double shift = east ? -360.0 : 360.0;
    for (geom::Coord& c : *pieces[1]) c.x += shift;
    std::vector<geom::Polygon> polygons = a5_cell_pieces(pieces);
    if (polygons.empty()) return std::nullopt;
    return geom::MultiPolygon{std::move(polygons)};
}

// Walks the edges once and keeps what lies on the wanted side, adding a point on the line wherever
// an edge changes sides.
geom::Ring clip_ring_at_longitude(const geom::Ring& ring, double c, bool keep_east) {
    const auto kept = [&](geom::Coord p) { return keep_east ? p.x >= c : p.x <= c; };
    const auto crossing = [&](geom::Coord a, geom::Coord b) {
        // Called only for ends on different sides of the line, so b.x - a.x isn't 0. With c = 180,
        // from (170, 10) to (190, 20) the crossing is at y = 10 + 10 * 10 / 20 = 15.
        return geom::Coord{c, a.y + (c - a.x) * (b.y - a.y) / (b.x - a.x)};
    };
    geom::Ring out;
    const std::size_t n = ring.size();
    // A closed ring's last pair ends at its repeated first point; an open
    // ring gets its closing pair.
    const std::size_t pairs = n >= 2 && ring.front() == ring.back() ? n - 1 : n;
    for (std::size_t i = 0; i < pairs; ++i) {
        const geom::Coord a = ring[i];
        const geom::Coord b = ring[(i + 1) % n];
        if (kept(a)) {
            // Only the start of an edge is added here; a kept end follows as the start of the next
            // edge.
            out.push_back(a);
            if (!kept(b)) out.push_back(crossing(a, b));
        } else if (kept(b)) {
            out.push_back(crossing(a, b));
        }
    }
    if (!out.empty() && !(out.back() == out.front())) out.push_back(out.front());
    return out;
}

// Runs from the lower left corner along the bottom, up the right side, back along the top and down
// the left. Each side leaves out its last corner, which the next side starts with, so no corner
// comes twice. A box 10 wide and 2.5 high gets 10 and 3 steps, 26 points in all.
geom::Ring lonlat_rect_ring(const geom::Extent& e) {
    const double w = e.max_x - e.min_x;
    const double h = e.max_y - e.min_y;
    const auto steps = [](double side) {
        // A side of length 0 still gets one step, which keeps the divisions below from dividing by
        // 0. The limit is applied before the cast to int.
        const double n = std::ceil(std::abs(side));
        return static_cast<int>(std::clamp(std::isfinite(n) ? n : 720.0, 1.0, 720.0));
    };
    const int nx = steps(w);
    const int ny = steps(h);
    geom::Ring ring;
    ring.reserve(static_cast<std::size_t>(2 * (nx + ny)));
    for (int i = 0; i < nx; ++i) ring.push_back({e.min_x + i * w / nx, e.min_y});
    for (int i = 0; i < ny; ++i) ring.push_back({e.max_x, e.min_y + i * h / ny});
    for (int i = 0; i < nx; ++i) ring.push_back({e.max_x - i * w / nx, e.max_y});
    for (int i = 0; i < ny; ++i) ring.push_back({e.min_x, e.max_y - i * h / ny});
    return ring;
}

std::optional<geom::Extent> clamp_to_globe(const geom::Extent& extent) {
    const auto limit = [](double& lo, double& hi, double bound) {
        lo = std::max(lo, -bound);
        hi = std::min(hi, bound);
        // Covers a single point and a box that only touches the edge of the globe: latitude 90
        // alone becomes 89.9999999 to 90, as the widening stops at the bound. A box from 190 to
        // 200 ends with lo = 190 above hi = 180 and is refused.
        if (lo == hi) {
            lo = std::max(lo - 1e-7, -bound);
            hi = std::min(hi + 1e-7, bound);
        }
        return hi > lo;
    };
    geom::Extent out = extent;
    const bool x = limit(out.min_x, out.max_x, 180.0);
    const bool y = limit(out.min_y, out.max_y, 90.0);
    if (!x || !y) return std::nullopt;
    return out;
}

std::string left_out_note(std::uint64_t count, std::string_view noun, std::string_view thing) {
    if (count == 1) {
        return "1 " + std::string(noun) + " without a usable " + std::string(thing) +
               " was left out";
    }
    return std::to_string(count) + " " + std::string(noun) + "s without a usable " +
           std::string(thing) + " were left out";
}

std::string a5_too_many(std::string_view first, int resolution) {
    return std::string(first) + " cells at resolution " + std::to_string(resolution) +
           " is too many (at most " + std::to_string(kA5CellLimit) +
           "): use a coarser resolution or a smaller area";
}

}  // namespace orvella::analysis
