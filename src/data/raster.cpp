#include "data/raster.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <memory>
#include <set>

#include "base/order.hpp"

namespace orvella::data {

std::optional<float> RasterGrid::nodata_f32() const {
    if (!nodata) return std::nullopt;
    return base::f64_to_f32(*nodata);
}

BandStats sample_statistics(std::span<const float> samples) {
    BandStats st;
    std::uint64_t count = 0;
    double lo = 0.0, hi = 0.0, sum = 0.0, sum_sq = 0.0;
    bool all_whole = true;
    for (float f : samples) {
        if (!std::isfinite(f)) continue;
        const double v = f;
        if (count == 0) {
            lo = hi = v;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        ++count;
        sum += v;
        sum_sq += v * v;
        if (all_whole && std::trunc(v) != v) all_whole = false;
    }
    if (count == 0) return st;

    st.count = count;
    st.min = lo;
    st.max = hi;
    const double n = static_cast<double>(count);
    st.mean = sum / n;
    const double variance = sum_sq / n - st.mean * st.mean;
    st.stddev = std::sqrt(std::max(variance, 0.0));

    const double span = hi - lo;
    const double scale = span > 0.0 ? 255.0 / span : 255.0;
    st.histogram.assign(kHistogramBins, 0);

    // The census of whole values: a bit set for the usual 0..65535 range, else a
    // small ordered set that stops growing once it is past the limit.
    const bool small_range = all_whole && lo >= 0.0 && hi <= 65535.0;
    std::unique_ptr<std::bitset<65536>> seen;
    if (small_range) seen = std::make_unique<std::bitset<65536>>();
    std::set<std::int64_t> wide;

    for (float f : samples) {
        if (!std::isfinite(f)) continue;
        const double v = f;
        const double pos = std::round((v - lo) * scale);
        std::size_t bin = 0;
        if (pos > 0.0) bin = pos >= 255.0 ? 255 : static_cast<std::size_t>(pos);
        ++st.histogram[bin];
        if (!all_whole) continue;
        if (small_range) {
            seen->set(static_cast<std::size_t>(v));
        } else if (wide.size() <= kMaxDistinct) {
            wide.insert(base::saturating_cast<std::int64_t>(v));
        }
    }

    if (small_range) {
        if (seen->count() <= kMaxDistinct) {
            std::vector<double> list;
            list.reserve(seen->count());
            for (std::size_t i = 0; i < seen->size(); ++i) {
                if (seen->test(i)) list.push_back(static_cast<double>(i));
            }
            st.distinct = std::move(list);
        }
    } else if (all_whole && wide.size() <= kMaxDistinct) {
        std::vector<double> list;
        list.reserve(wide.size());
        for (std::int64_t w : wide) list.push_back(static_cast<double>(w));
        st.distinct = std::move(list);
    }
    return st;
}

}  // namespace orvella::data
