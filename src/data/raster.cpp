#include "data/raster.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>

#include "base/cores.hpp"
#include "base/order.hpp"

namespace orvella::data {

std::optional<float> RasterGrid::nodata_f32() const {
    if (!nodata) return std::nullopt;
    return base::f64_to_f32(*nodata);
}

BandStats sample_statistics(std::span<const float> samples) {
    return band_statistics(samples, std::nullopt, std::nullopt);
}

namespace {

// Statistics are gathered over blocks of this many samples: each block is
// summed in order and the blocks' sums are added in block order, so the
// result is the same whatever the number of threads.
constexpr std::size_t kStatsBlock = 1u << 20;
// Bands of at least this many blocks are scanned on several threads.
constexpr std::size_t kParallelBlocks = 8;
constexpr unsigned kMaxStatsThreads = 16;
// Words of the presence bitmap of whole values 0..65535: 8 KiB.
constexpr std::size_t kPresenceWords = 65536 / 64;

struct BlockScan {
    std::uint64_t count = 0;
    double lo = 0.0, hi = 0.0, sum = 0.0, sum_sq = 0.0;
    bool whole = true;
};

// The threads that scan a band of `blocks` blocks: one for small bands.
unsigned slots_for(std::size_t blocks) {
    const unsigned hw = base::usable_cores();
    return blocks >= kParallelBlocks
               ? std::min<unsigned>({hw, kMaxStatsThreads, static_cast<unsigned>(blocks)})
               : 1;
}

// Runs `work(slot, block)` for every block on `slots` threads (slot < slots).
// Every block runs exactly once; a thread that cannot start leaves its blocks
// to the others. The first exception of a block is thrown again here.
template <class Work>
void for_blocks(unsigned slots, std::size_t blocks, Work&& work) {
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto run = [&](unsigned slot) {
        try {
            for (std::size_t b = next.fetch_add(1); b < blocks; b = next.fetch_add(1))
                work(slot, b);
        } catch (...) {
            next = blocks;
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(slots > 0 ? slots - 1 : 0);
    for (unsigned t = 1; t < slots; ++t) {
        try {
            threads.emplace_back(run, t);
        } catch (...) {
            break;
        }
    }
    run(0);
    for (auto& th : threads) th.join();
    if (failure) std::rethrow_exception(failure);
}

// Count, bounds, sums (in sample order) and wholeness of one block's valid
// samples.
template <bool HasNodata>
BlockScan scan_block(std::span<const float> block, float nodata) {
    // Bounds from the infinities: std::min and std::max keep the first of
    // equal values (0 and -0) as they would from the first sample.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    double sum = 0.0, sum_sq = 0.0;
    std::uint64_t count = 0;
    bool whole = true;
    for (const float f : block) {
        if (!SampleValidity<HasNodata>{nodata}(f)) continue;
        const double v = f;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        ++count;
        sum += v;
        sum_sq += v * v;
        if (whole && std::trunc(v) != v) whole = false;
    }
    BlockScan sc;
    if (count > 0) {
        sc.lo = lo;
        sc.hi = hi;
    }
    sc.count = count;
    sc.sum = sum;
    sc.sum_sq = sum_sq;
    sc.whole = whole;
    return sc;
}

// The histogram bin of value v: round((v - lo) * scale), halves away from
// zero, held to 0..255 (NaN as 0). The position is held first, where its
// whole part and fraction are exact and the fraction decides, so no
// library call is made.
inline std::size_t histogram_bin(double v, double lo, double scale) {
    double pos = (v - lo) * scale;
    pos = pos > 0.0 ? pos : 0.0;
    pos = pos < 255.0 ? pos : 255.0;
    const auto whole = static_cast<std::size_t>(pos);
    return whole + (pos - static_cast<double>(whole) >= 0.5 ? 1 : 0);
}

// Adds one block's valid samples to the histogram `h`, counted in four
// interleaved copies so that runs of samples in one bin do not wait on each
// other.
template <bool HasNodata>
void histogram_block(std::span<const float> block, float nodata, double lo, double scale,
                     std::vector<std::uint64_t>& h) {
    std::array<std::array<std::uint64_t, kHistogramBins>, 4> part{};
    const std::size_t n = block.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            const float f = block[i + k];
            if (SampleValidity<HasNodata>{nodata}(f)) ++part[k][histogram_bin(f, lo, scale)];
        }
    }
    for (; i < n; ++i) {
        if (SampleValidity<HasNodata>{nodata}(block[i]))
            ++part[0][histogram_bin(block[i], lo, scale)];
    }
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t j = 0; j < kHistogramBins; ++j) h[j] += part[k][j];
    }
}

}  // namespace

BandStats band_statistics(std::span<const float> samples, std::optional<float> nodata,
                          const std::optional<StatsOverride>& given) {
    BandStats st;
    const bool has_nodata = nodata.has_value();
    const float nd = nodata.value_or(0.0f);
    auto valid = [has_nodata, nd](float f) {
        return has_nodata ? SampleValidity<true>{nd}(f) : SampleValidity<false>{}(f);
    };
    const std::size_t blocks = (samples.size() + kStatsBlock - 1) / kStatsBlock;
    auto block_of = [&](std::size_t b) {
        const std::size_t from = b * kStatsBlock;
        return samples.subspan(from, std::min(kStatsBlock, samples.size() - from));
    };

    // First pass: count, bounds, sums and whether every value is whole.
    const unsigned slots = slots_for(blocks);
    std::vector<BlockScan> scans(blocks);
    for_blocks(slots, blocks, [&](unsigned, std::size_t b) {
        const std::span<const float> block = block_of(b);
        scans[b] = has_nodata ? scan_block<true>(block, nd) : scan_block<false>(block, nd);
    });
    std::uint64_t count = 0;
    double lo = 0.0, hi = 0.0, sum = 0.0, sum_sq = 0.0;
    bool all_whole = true;
    for (const BlockScan& sc : scans) {
        if (sc.count == 0) continue;
        if (count == 0) {
            lo = sc.lo;
            hi = sc.hi;
        } else {
            lo = std::min(lo, sc.lo);
            hi = std::max(hi, sc.hi);
        }
        count += sc.count;
        sum += sc.sum;
        sum_sq += sc.sum_sq;
        all_whole = all_whole && sc.whole;
    }
    if (count == 0) return st;

    const double n = static_cast<double>(count);
    st.count = count;
    st.mean = sum / n;
    const double variance = sum_sq / n - st.mean * st.mean;
    st.stddev = std::sqrt(std::max(variance, 0.0));
    // Whole-value census bounds are the samples' own; given statistics only
    // widen the histogram's range.
    const double own_lo = lo, own_hi = hi;
    if (given) {
        // std::fmin/fmax keep the sample bound when the given one is NaN.
        lo = std::fmin(lo, given->min);
        hi = std::fmax(hi, given->max);
        if (given->mean) st.mean = *given->mean;
        if (given->stddev) st.stddev = *given->stddev;
    }
    st.min = lo;
    st.max = hi;

    const double span = hi - lo;
    const double scale = span > 0.0 ? 255.0 / span : 255.0;
    st.histogram.assign(kHistogramBins, 0);

    const auto bin_of = [lo, scale](double v) { return histogram_bin(v, lo, scale); };
    // Whole values within 0..65535 (every integer band up to 16 bits) are
    // counted per value when the band holds at least as many samples as
    // there are values to count; the histogram and the census then come from
    // the counts, with the same bins a sample would get.
    const bool small_range = all_whole && own_lo >= 0.0 && own_hi <= 65535.0;
    const std::size_t values = small_range ? static_cast<std::size_t>(own_hi) + 1 : 0;
    if (small_range && samples.size() >= values) {
        std::vector<std::vector<std::uint64_t>> per_slot(slots,
                                                         std::vector<std::uint64_t>(values, 0));
        for_blocks(slots, blocks, [&](unsigned slot, std::size_t b) {
            auto& counts = per_slot[slot];
            for (float f : block_of(b)) {
                if (valid(f)) ++counts[static_cast<std::size_t>(f)];
            }
        });
        std::vector<std::uint64_t>& counts = per_slot[0];
        for (unsigned t = 1; t < slots; ++t) {
            for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += per_slot[t][i];
        }
        std::size_t distinct = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (counts[i] == 0) continue;
            ++distinct;
            st.histogram[bin_of(static_cast<double>(i))] += counts[i];
        }
        if (distinct <= kMaxDistinct) {
            std::vector<double> list;
            list.reserve(distinct);
            for (std::size_t i = 0; i < counts.size(); ++i) {
                if (counts[i] != 0) list.push_back(static_cast<double>(i));
            }
            st.distinct = std::move(list);
        }
        return st;
    }

    // Otherwise each sample is binned. Whole values within 0..65535 are
    // marked in a presence bitmap, one bit per value, whose set bits are
    // counted afterwards; other whole values go into small ordered sets that
    // stop growing once they are past the limit (their union is past it too).
    std::vector<std::vector<std::uint64_t>> hist(slots,
                                                 std::vector<std::uint64_t>(kHistogramBins, 0));
    std::vector<std::array<std::uint64_t, kPresenceWords>> present(small_range ? slots : 0);
    std::vector<std::set<double>> wide(small_range ? 0 : slots);
    for_blocks(slots, blocks, [&](unsigned slot, std::size_t b) {
        auto& h = hist[slot];
        if (!small_range && !(all_whole && wide[slot].size() <= kMaxDistinct)) {
            const std::span<const float> block = block_of(b);
            if (has_nodata)
                histogram_block<true>(block, nd, lo, scale, h);
            else
                histogram_block<false>(block, nd, lo, scale, h);
            return;
        }
        for (float f : block_of(b)) {
            if (!valid(f)) continue;
            const double v = f;
            ++h[bin_of(v)];
            if (small_range) {
                const auto value = static_cast<std::size_t>(f);
                present[slot][value / 64] |= std::uint64_t{1} << (value % 64);
            } else if (all_whole && wide[slot].size() <= kMaxDistinct) {
                // The value itself (whole floats can be far beyond any
                // 64-bit integer); + 0.0 makes -0 the same entry as 0.
                wide[slot].insert(v + 0.0);
            }
        }
    });
    for (unsigned t = 0; t < slots; ++t) {
        for (std::size_t i = 0; i < kHistogramBins; ++i) st.histogram[i] += hist[t][i];
    }
    if (small_range) {
        std::array<std::uint64_t, kPresenceWords>& bits = present[0];
        for (unsigned t = 1; t < slots; ++t) {
            for (std::size_t w = 0; w < kPresenceWords; ++w) bits[w] |= present[t][w];
        }
        std::size_t distinct = 0;
        for (const std::uint64_t word : bits)
            distinct += static_cast<std::size_t>(std::popcount(word));
        if (distinct <= kMaxDistinct) {
            std::vector<double> list;
            list.reserve(distinct);
            for (std::size_t w = 0; w < kPresenceWords; ++w) {
                for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
                    list.push_back(static_cast<double>(
                        w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
                }
            }
            st.distinct = std::move(list);
        }
        return st;
    }
    std::set<double> all;
    for (unsigned t = 0; t < slots && all.size() <= kMaxDistinct; ++t)
        all.insert(wide[t].begin(), wide[t].end());
    if (all_whole && all.size() <= kMaxDistinct)
        st.distinct = std::vector<double>(all.begin(), all.end());
    return st;
}

std::string no_coordinates_message(const RasterGrid& raster) {
    return raster.name + " has no coordinates: georeference it first (raster.georeference)";
}

GeoTransform picture_frame(std::uint32_t w, std::uint32_t h) {
    const double m = static_cast<double>(std::max<std::uint32_t>(std::max(w, h), 1));
    return GeoTransform{-static_cast<double>(w) / (2.0 * m), static_cast<double>(h) / (2.0 * m),
                        1.0 / m, -1.0 / m};
}

namespace {

bool box_empty(const LonLatBox& b) {
    return !(b[2] >= b[0]) || !(b[3] >= b[1]);
}

}  // namespace

base::Result<RasterGrid> RasterGrid::make(GridParts parts) {
    if (static_cast<std::uint64_t>(parts.width) * parts.height == 0 || parts.bands.empty()) {
        return base::fail("the raster has no pixels");
    }
    const std::uint64_t cells = static_cast<std::uint64_t>(parts.width) * parts.height;
    for (const auto& b : parts.bands) {
        if (b.size() != cells) return base::fail("band sizes don't match the raster size");
    }
    const GeoTransform& g = parts.georef;
    if (!std::isfinite(g.x0) || g.dy == 0.0 || g.dx == 0.0 || !std::isfinite(g.dy) ||
        !std::isfinite(g.dx) || !std::isfinite(g.y0)) {
        return base::fail("the raster has no usable georeferencing");
    }
    auto transform = CrsTransform::make(parts.crs);
    if (!transform) return base::fail(std::move(transform.error()));

    RasterGrid out;
    out.name = std::move(parts.name);
    out.width = parts.width;
    out.height = parts.height;
    if (parts.nodata && std::isfinite(*parts.nodata)) out.nodata = parts.nodata;
    out.nodata_nan = parts.nodata && std::isnan(*parts.nodata);
    out.sample_type = std::move(parts.sample_type);
    out.interpretation = std::move(parts.interpretation);
    out.crs = parts.crs;
    out.transform = std::move(*transform);
    out.georef = parts.georef;
    const std::optional<float> nd = out.nodata_f32();
    out.bands.reserve(parts.bands.size());
    for (std::size_t i = 0; i < parts.bands.size(); ++i) {
        RasterBand band;
        band.name = "Band " + std::to_string(i + 1);
        band.samples = std::move(parts.bands[i]);
        band.stats = band_statistics(band.samples, nd, std::nullopt);
        out.bands.push_back(std::move(band));
    }
    out.lonlat_bounds = out.compute_lonlat_bounds();
    if (box_empty(out.lonlat_bounds))
        return base::fail("the raster's location couldn't be worked out");
    return out;
}

LonLatBox RasterGrid::compute_lonlat_bounds() const {
    const double inf = std::numeric_limits<double>::infinity();
    LonLatBox box = {inf, inf, -inf, -inf};
    const double w = static_cast<double>(width) * georef.dx;
    const double h = static_cast<double>(height) * georef.dy;
    std::vector<geom::Coord> pts;
    pts.reserve(4 * 33 + 15 * 15);
    for (int i = 0; i <= 32; ++i) {
        const double t = static_cast<double>(i) / 32.0;
        pts.push_back({georef.x0 + t * w, georef.y0});
        pts.push_back({georef.x0 + t * w, georef.y0 + h});
        pts.push_back({georef.x0, georef.y0 + t * h});
        pts.push_back({georef.x0 + w, georef.y0 + t * h});
    }
    for (int i = 1; i <= 15; ++i) {
        for (int j = 1; j <= 15; ++j) {
            pts.push_back({georef.x0 + (i / 16.0) * w, georef.y0 + (j / 16.0) * h});
        }
    }
    transform.to_lonlat_many(pts);
    for (const auto& p : pts) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        const double lon = std::clamp(p.x, -180.0, 180.0);
        const double lat = std::clamp(p.y, -90.0, 90.0);
        box[0] = std::min(box[0], lon);
        box[1] = std::min(box[1], lat);
        box[2] = std::max(box[2], lon);
        box[3] = std::max(box[3], lat);
    }
    return box;
}

std::pair<double, double> RasterGrid::cell_size_m() const {
    double cw = std::abs(georef.dx);
    double ch = std::abs(georef.dy);
    if (crs.is_geographic()) {
        const double phi = (lonlat_bounds[1] + lonlat_bounds[3]) / 2.0 * std::numbers::pi / 180.0;
        cw = cw * 111320.0 * std::max(std::abs(std::cos(phi)), 0.01);
        ch = ch * 110574.0;
    }
    return {cw, ch};
}

base::Result<void> RasterGrid::place_in_box(const LonLatBox& box) {
    if (georeferenced) return base::fail("only a raster with no coordinates can be placed");
    const auto [west, south, east, north] = box;
    if (!std::isfinite(west) || !std::isfinite(south) || !std::isfinite(east) ||
        !std::isfinite(north) || west >= east || south >= north) {
        return base::fail("the box is [west, south, east, north]");
    }
    const GeoTransform old = georef;
    georef = GeoTransform{west, north, (east - west) / width, -(north - south) / height};
    const LonLatBox bounds = compute_lonlat_bounds();
    if (std::isfinite(georef.dx) && std::isfinite(georef.dy) && georef.dx != 0.0 &&
        georef.dy != 0.0 && !box_empty(bounds)) {
        lonlat_bounds = bounds;
        return {};
    }
    georef = old;
    return base::fail("the scan's location couldn't be worked out");
}

namespace picture {

base::Result<RasterGrid> locate(RasterGrid grid) {
    if (!grid.georeferenced) return grid;
    grid.crs = Crs::lonlat();
    auto transform = CrsTransform::make(grid.crs);
    if (!transform) return base::fail(std::move(transform.error()));
    grid.transform = std::move(*transform);
    grid.georef = picture_frame(grid.width, grid.height);
    grid.georeferenced = false;
    grid.lonlat_bounds = grid.compute_lonlat_bounds();
    if (box_empty(grid.lonlat_bounds))
        return base::fail("the picture's location couldn't be worked out");
    return grid;
}

}  // namespace picture

}  // namespace orvella::data
