/*
 * Finds which raster cells a polygon covers and summarises each chosen band over them. The mask
 * takes longitude/latitude parts, moves them into pixel space and fills rows between pairs of edge
 * crossings; the statistics then walk that mask and feed one running accumulator per band. The
 * ring checks are a separate step that neither of the two calls. Parts that cannot be placed do
 * not stop the work: their indices go into a list the caller owns, which is appended to and not
 * cleared.
 */
#include "analysis/raster/zones.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/raster/bands.hpp"
#include "base/order.hpp"
#include "data/crs/crs.hpp"
#include "data/raster.hpp"

namespace orvella::analysis::rasterops {
namespace {

// One ring's failure, or none.
std::optional<std::string> clean_ring(const geom::Ring& ring, const data::CrsTransform* to_lonlat,
                                      geom::Ring& out) {
    out.clear();
    out.reserve(ring.size());
    for (const geom::Coord c : ring) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return "non-finite coordinate";
        if (!to_lonlat) {
            out.push_back(c);
            continue;
        }
        const std::optional<geom::Coord> ll = to_lonlat->to_lonlat(c.x, c.y);
        if (!ll) return "coordinate transformation failed";
        if (!std::isfinite(ll->x) || !std::isfinite(ll->y)) {
            return "transformed coordinate is non-finite";
        }
        out.push_back(*ll);
    }
    // Tested after the loop, so a two-point ring holding a NaN is reported as non-finite, not as
    // too short. Stored points are counted, so a repeated closing point counts too.
    if (out.size() < 3) return "fewer than 3 vertices";
    return std::nullopt;
}

// A part's rings in pixel space (cell (c, r) covers [c, c + 1) x [r, r + 1)),
// rings of fewer than 3 points left out; none when a point does not convert.
std::optional<std::vector<geom::Ring>> pixel_rings(const GridDescription& grid,
                                                   const geom::Polygon& part) {
    std::vector<geom::Ring> rings;
    rings.reserve(part.size());
    for (const geom::Ring& ring : part) {
        if (ring.size() >= 3) rings.push_back(ring);
    }
    return rings_to_pixels(rings, grid);
}

// floor or ceil of v clamped into [lo, hi].
std::uint32_t clamp_cell(double v, std::uint32_t lo, std::uint32_t hi) {
    // The negated comparison also sends NaN to lo, and the cast is reached only for values between
    // the bounds, where it is well defined. With bounds 0 and 100, -3 gives 0, 250 gives 100 and
    // 41 gives 41.
    if (!(v > lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<std::uint32_t>(v);
}

// An edge of a part in pixel space and the rows [first, end) whose scan
// lines it may cross.
struct Edge {
    geom::Coord a;
    geom::Coord b;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};

// The state of one sweep down the rows of a part. `active` holds indices into `edges` and `next`
// only moves forward, so the edges must be complete and sorted before the sweep starts and rows
// must be visited in ascending order.
struct PartScan {
    std::vector<Edge> edges;  // by `first`
    std::size_t next = 0;     // the first edge not yet active
    std::vector<std::size_t> active;
};

bool total_less_f64(double a, double b) {
    return base::total_less(a, b);
}

// One-pass statistics with a running mean (Welford's method), so no samples are kept. Adding 2, 4
// and 6 moves the mean through 2, 3 and 4 and m2 through 0, 2 and 8, giving a deviation of sqrt(8
// / 3), about 1.63.
struct Accumulator {
    std::uint64_t count = 0;
    double sum = 0.0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double mean = 0.0;
    double m2 = 0.0;

    void add(double x) {
        ++count;
        sum += x;
        min = std::min(min, x);
        max = std::max(max, x);
        // Taken against the old mean; the m2 line then needs the new one, so these three
        // statements must keep their order.
        const double delta = x - mean;
        mean += delta / static_cast<double>(count);
        m2 += (x - mean) * delta;
    }
    BandStats stats() const {
        BandStats out;
        out.count = count;
        // With no samples the optionals stay unset, so the starting infinities of min and max
        // never get out.
        if (count == 0) return out;
        out.sum = sum;
        out.mean = mean;
        out.min = min;
        out.max = max;
        out.stddev = std::sqrt(std::max(m2 / static_cast<double>(count), 0.0));
        return out;
    }
};

}  // namespace

std::string PolygonError::text() const {
    switch (kind) {
        case Kind::NoRings:
            return "polygon has no rings";
        case Kind::ExteriorInvalid:
            return "exterior ring is invalid: " + reason;
        case Kind::HoleInvalid:
            return "hole " + std::to_string(hole) + " is invalid: " + reason;
    }
    return "polygon has no rings";
}

base::Outcome<geom::Polygon, PolygonError> clean_polygon(const geom::Polygon& rings,
                                                         const data::CrsTransform* to_lonlat) {
    if (rings.empty()) return PolygonError::no_rings();
    geom::Polygon out(rings.size());
    for (std::size_t i = 0; i < rings.size(); ++i) {
        if (std::optional<std::string> why = clean_ring(rings[i], to_lonlat, out[i])) {
            // Ring 0 is the exterior, so a hole's index is already its number counted from 1: a
            // failure in rings[2] is reported as hole 2.
            if (i == 0) return PolygonError::exterior(std::move(*why));
            return PolygonError::in_hole(i, std::move(*why));
        }
    }
    return out;
}

base::Outcome<std::vector<geom::Polygon>, PolygonError> clean_polygons(
    std::span<const geom::Polygon> parts, const data::CrsTransform* to_lonlat) {
    if (parts.empty()) return PolygonError::no_rings();
    std::vector<geom::Polygon> out;
    out.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto part = clean_polygon(parts[i], to_lonlat);
        if (!part) {
            PolygonError e = part.error();
            // The text for NoRings shows no reason, so the part number is added to ring failures
            // only. Parts count from 0 and holes from 1: "hole 1 is invalid: part 0: fewer than 3
            // vertices".
            if (e.kind != PolygonError::Kind::NoRings) {
                e.reason = "part " + std::to_string(i) + ": " + e.reason;
            }
            return e;
        }
        out.push_back(std::move(*part));
    }
    return out;
}

std::optional<PolygonMask> polygon_mask(const data::RasterGrid& raster,
                                        std::span<const geom::Polygon> parts,
                                        std::vector<std::size_t>& skipped) {
    const data::GeoTransform& g = raster.georef;
    const GridDescription grid{raster.transform, g.x0, g.y0, g.dx, g.dy};
    std::vector<std::vector<geom::Ring>> pixel_parts;
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    double max_x = -min_x;
    double max_y = -min_x;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::optional<std::vector<geom::Ring>> rings;
        // A part without rings leaves `rings` unset and so is skipped the same way as one whose
        // points do not convert.
        if (!parts[i].empty()) rings = pixel_rings(grid, parts[i]);
        if (!rings) {
            skipped.push_back(i);
            continue;
        }
        for (const geom::Ring& ring : *rings) {
            for (const geom::Coord p : ring) {
                min_x = std::min(min_x, p.x);
                max_x = std::max(max_x, p.x);
                min_y = std::min(min_y, p.y);
                max_y = std::max(max_y, p.y);
            }
        }
        if (!rings->empty()) pixel_parts.push_back(std::move(*rings));
    }
    // The bounds keep their starting infinities when no ring was gathered, so this also ends the
    // work for empty input.
    if (!std::isfinite(min_x) || !std::isfinite(max_x) || !std::isfinite(min_y) ||
        !std::isfinite(max_y)) {
        return std::nullopt;
    }
    // Rounded outwards and clamped to the raster: x from 2.3 to 5.1 gives columns 2 up to but not
    // including 6. Parts wholly off one side collapse to an empty range, such as 0 to 0 on the
    // left.
    const std::uint32_t c0 = clamp_cell(std::floor(min_x), 0, raster.width);
    const std::uint32_t c1 = clamp_cell(std::ceil(max_x), 0, raster.width);
    const std::uint32_t r0 = clamp_cell(std::floor(min_y), 0, raster.height);
    const std::uint32_t r1 = clamp_cell(std::ceil(max_y), 0, raster.height);
    if (c0 >= c1 || r0 >= r1) return std::nullopt;

    // Each part's edges by the first scan line they may cross, so that a row
    // looks only at the edges that span it.
    std::vector<PartScan> scans(pixel_parts.size());
    for (std::size_t p = 0; p < pixel_parts.size(); ++p) {
        for (const geom::Ring& ring : pixel_parts[p]) {
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const geom::Coord a = ring[k];
                // The last point joins back to the first, so open rings are closed here. A ring
                // that already repeats its first point yields a zero-length edge, dropped below
                // with the horizontal ones, which never cross a scan line.
                const geom::Coord b = ring[(k + 1) % ring.size()];
                if (a.y == b.y) continue;
                const double lo = std::min(a.y, b.y);
                const double hi = std::max(a.y, b.y);
                // Row r is scanned at y = r + 0.5, hence the half-cell shift. The range may hold
                // spare rows: heights 2.2 to 4.6 give rows 1 to 5, though only 2, 3 and 4 are
                // crossed. The crossing test in the sweep decides.
                const std::uint32_t first = clamp_cell(std::floor(lo - 0.5), r0, r1);
                const std::uint32_t end = clamp_cell(std::ceil(hi - 0.5) + 1.0, r0, r1);
                if (first < end) scans[p].edges.push_back(Edge{a, b, first, end});
            }
        }
        std::sort(scans[p].edges.begin(), scans[p].edges.end(),
                  [](const Edge& x, const Edge& y) { return x.first < y.first; });
    }

    const std::size_t box_w = c1 - c0;
    std::vector<std::uint8_t> box(box_w * (r1 - r0), 0);
    std::vector<double> xs;
    // Started inside out, so the first filled run sets all four limits; they stay inverted when no
    // cell centre is covered.
    std::uint32_t tight_c0 = c1, tight_c1 = c0, tight_r0 = r1, tight_r1 = r0;
    // Part by part (the parts are united, so each fills its own rows), each
    // over only the rows its edges span.
    for (PartScan& scan : scans) {
        if (scan.edges.empty()) continue;
        std::uint32_t last = 0;
        for (const Edge& e : scan.edges) last = std::max(last, e.end);
        for (std::uint32_t r = scan.edges.front().first; r < last; ++r) {
            const double y = r + 0.5;
            std::uint8_t* row = box.data() + (r - r0) * box_w;
            // Edges join when the sweep reaches their first row and are dropped once it reaches
            // their end row; the sort by `first` lets this stop at the first edge that starts
            // lower down.
            while (scan.next < scan.edges.size() && scan.edges[scan.next].first <= r) {
                scan.active.push_back(scan.next++);
            }
            std::erase_if(scan.active, [&](std::size_t e) { return scan.edges[e].end <= r; });
            xs.clear();
            for (const std::size_t e : scan.active) {
                const geom::Coord a = scan.edges[e].a;
                const geom::Coord b = scan.edges[e].b;
                // An edge crosses when exactly one end is not above the line.
                if ((a.y <= y) == (b.y <= y)) continue;
                // The divisor cannot be zero, since the two ends lie on different sides of the
                // line. From (2, 1) to (6, 5) at y = 2.5 the crossing is at x = 3.5.
                xs.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
            }
            // (Runs of a few crossings are sorted by insertion.)
            base::stable_sort_by(xs, total_less_f64);
            // Even-odd filling: the spans between crossings 0 and 1, 2 and 3 and so on are inside,
            // and a hole shows up as the gap between 1 and 2.
            for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
                // Picks the first column whose centre is at or right of the crossing. Crossings at
                // 3.5 and 7.2 fill columns 3 to 6; a sliver from 3.6 to 4.4 gives 4 and 4 and
                // fills nothing.
                const std::uint32_t from = clamp_cell(std::ceil(xs[k] - 0.5), c0, c1);
                const std::uint32_t to = clamp_cell(std::ceil(xs[k + 1] - 0.5), c0, c1);
                if (from >= to) continue;
                // Cells are set, not toggled, so overlapping parts unite instead of cancelling
                // out.
                std::fill(row + (from - c0), row + (to - c0), std::uint8_t{1});
                tight_c0 = std::min(tight_c0, from);
                tight_c1 = std::max(tight_c1, to);
                tight_r0 = std::min(tight_r0, r);
                tight_r1 = std::max(tight_r1, r + 1);
            }
        }
    }
    if (tight_c0 >= tight_c1 || tight_r0 >= tight_r1) return std::nullopt;

    PolygonMask mask{tight_c0, tight_c1, tight_r0, tight_r1, {}};
    // When the box is already tight its cells are moved; otherwise the covered rows and columns
    // are copied out below.
    if (tight_c0 == c0 && tight_c1 == c1 && tight_r0 == r0 && tight_r1 == r1) {
        mask.cells = std::move(box);
        return mask;
    }
    const std::size_t w = tight_c1 - tight_c0;
    mask.cells.reserve(w * (tight_r1 - tight_r0));
    for (std::uint32_t r = tight_r0; r < tight_r1; ++r) {
        const std::uint8_t* row = box.data() + (r - r0) * box_w + (tight_c0 - c0);
        mask.cells.insert(mask.cells.end(), row, row + w);
    }
    return mask;
}

base::Result<std::vector<BandStats>> zonal_stats(const data::RasterGrid& raster,
                                                 std::span<const std::size_t> bands,
                                                 std::span<const geom::Polygon> parts,
                                                 std::vector<std::size_t>& skipped) {
    if (!raster.georeferenced) {
        return base::fail(data::no_coordinates_message(raster));
    }
    // Returns before the mask is built, so `skipped` gets nothing in this case.
    if (bands.empty()) return std::vector<BandStats>{};
    for (const std::size_t b : bands) {
        // Checked before any sampling, which indexes the bands directly. The message counts from
        // 1, so index 3 on a three-band raster is reported as 4.
        if (b >= raster.band_count()) {
            return base::fail("band index " + std::to_string(b + 1) +
                              " is out of range: " + raster.name + " has " +
                              std::to_string(raster.band_count()) + " bands");
        }
    }
    std::vector<Accumulator> acc(bands.size());
    // Without a mask the accumulators stay empty, and the result still has one record per band,
    // each with a count of 0.
    if (const std::optional<PolygonMask> mask = polygon_mask(raster, parts, skipped)) {
        const std::optional<float> nodata = raster.nodata_f32();
        const std::size_t w = mask->col1 - mask->col0;
        for (std::uint32_t r = mask->row0; r < mask->row1; ++r) {
            const std::uint8_t* covered = mask->cells.data() + (r - mask->row0) * w;
            // Widened before multiplying: row 69,999 of a raster 70,000 columns wide starts beyond
            // what 32 bits can hold.
            const std::size_t first = std::size_t{r} * raster.width + mask->col0;
            for (std::size_t c = 0; c < w; ++c) {
                if (!covered[c]) continue;
                for (std::size_t k = 0; k < bands.size(); ++k) {
                    const std::vector<float>& samples = raster.bands[bands[k]].samples;
                    // A band may store fewer samples than the grid has cells; the absent ones are
                    // left out of the statistics.
                    if (first + c >= samples.size()) continue;
                    const float v = samples[first + c];
                    if (valid_sample(v, nodata)) acc[k].add(static_cast<double>(v));
                }
            }
        }
    }
    std::vector<BandStats> out;
    out.reserve(acc.size());
    for (const Accumulator& a : acc) out.push_back(a.stats());
    return out;
}

}  // namespace orvella::analysis::rasterops
