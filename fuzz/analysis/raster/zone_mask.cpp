// Hostile zone polygons: coordinates of any value (NaN, infinite, huge) never
// crash the ring checks or the mask; a mask stays inside the raster, is the
// tight box of its covered cells, and the statistics count only covered
// cells.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/raster/zones.hpp"
#include "data/raster.hpp"

namespace rops = orvella::analysis::rasterops;
namespace geom = orvella::geom;

namespace {

// Built once, on the first call, and shared by later runs. The cells cover x from -8 to 8 and y
// from 6 down to -6.
const orvella::data::RasterGrid& raster() {
    static const orvella::data::RasterGrid grid = [] {
        orvella::data::GridParts parts;
        parts.name = "fuzz";
        parts.width = 16;
        parts.height = 12;
        std::vector<float> samples(16 * 12);
        // Values run 0 to 6, which gives the minimum and maximum tests at the end their limits.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 7);
        samples[5] = NAN;
        parts.bands = {samples};
        parts.georef = orvella::data::GeoTransform{-8.0, 6.0, 1.0, -1.0};
        // Cells with i % 7 == 3 hold no data, so a mask can cover more cells than the statistics
        // count.
        parts.nodata = 3.0;
        auto made = orvella::data::RasterGrid::make(std::move(parts));
        if (!made) __builtin_trap();
        return std::move(*made);
    }();
    return grid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each record: a control byte (new ring / new part) and two doubles.
    std::vector<geom::Polygon> parts(1);
    // The first part starts with a ring, so a point always has one to go into, whatever its
    // control byte.
    parts[0].emplace_back();
    constexpr std::size_t kRecord = 1 + 2 * sizeof(double);
    for (std::size_t at = 0; at + kRecord <= size && parts.size() < 8; at += kRecord) {
        const std::uint8_t control = data[at];
        // A control byte of 12 opens a part (12 % 11 == 1) but asks for no ring (12 % 5 == 2); the
        // empty() test below then adds one. A byte of 6 only opens another ring in the current
        // part.
        if (control % 11 == 1) parts.emplace_back();
        if (control % 5 == 1 || parts.back().empty()) parts.back().emplace_back();
        double x = 0, y = 0;
        std::memcpy(&x, data + at + 1, sizeof x);
        std::memcpy(&y, data + at + 1 + sizeof x, sizeof y);
        // Small values mostly, so that many inputs land on the raster.
        if (control & 0x80) {
            // fmod keeps the sign and leaves values inside (-20, 20), a little wider than the
            // raster; NaN stays NaN and infinity becomes NaN.
            x = std::fmod(x, 20.0);
            y = std::fmod(y, 20.0);
        }
        parts.back().back().push_back({x, y});
    }
    const auto cleaned = rops::clean_polygons(parts, nullptr);
    if (!cleaned) {
        if (cleaned.error().text().empty()) __builtin_trap();
    }
    const orvella::data::RasterGrid& r = raster();
    std::vector<std::size_t> skipped;
    // The mask gets the raw parts, not the cleaned ones, so it has to cope with rings that
    // clean_polygons refuses.
    const auto mask = rops::polygon_mask(r, parts, skipped);
    std::uint64_t covered = 0;
    if (mask) {
        // col1 and row1 are exclusive: a mask that exists has at least one column and one row.
        if (mask->col0 >= mask->col1 || mask->col1 > r.width) __builtin_trap();
        if (mask->row0 >= mask->row1 || mask->row1 > r.height) __builtin_trap();
        const std::size_t w = mask->col1 - mask->col0;
        const std::size_t h = mask->row1 - mask->row0;
        if (mask->cells.size() != w * h) __builtin_trap();
        bool first_row = false, last_row = false, first_col = false, last_col = false;
        for (std::size_t row = 0; row < h; ++row) {
            for (std::size_t col = 0; col < w; ++col) {
                const std::uint8_t v = mask->cells[row * w + col];
                if (v > 1) __builtin_trap();
                if (!v) continue;
                ++covered;
                first_row |= row == 0;
                last_row |= row + 1 == h;
                first_col |= col == 0;
                last_col |= col + 1 == w;
            }
        }
        // Each side of the box must touch a covered cell, so a mask with nothing covered traps
        // here too.
        if (!first_row || !last_row || !first_col || !last_col) __builtin_trap();
    }
    std::vector<std::size_t> skipped_again;
    const std::size_t band = 0;
    const auto stats = rops::zonal_stats(r, {&band, 1}, parts, skipped_again);
    // The statistics must succeed even without a mask, and skip the same entries as polygon_mask
    // did.
    if (!stats || stats->size() != 1 || skipped_again != skipped) __builtin_trap();
    const rops::BandStats& s = (*stats)[0];
    // Without a mask covered is 0, which forces a count of 0 and, by the next check, no mean.
    if (s.count > covered) __builtin_trap();
    if ((s.count > 0) != s.mean.has_value()) __builtin_trap();
    if (s.count > 0 && (*s.min < 0 || *s.max > 6 || *s.min > *s.max)) __builtin_trap();
    return 0;
}
