// Hostile rasters and requests for the pixel classifiers. The first eight
// bytes are a header: width and height (1 .. 16 each), band count (1 .. 4),
// flags (bit 0: a no-data value; bits 2-3: how many bands are selected,
// 0 .. 3), the class count, the pass count, the training class count
// (0 .. 7) and the selected band numbers (two bits each, so some name a band
// the raster lacks). Then the samples as raw 32-bit floats (NaN and
// infinities among them), the no-data value, and the training classes (a
// 32-bit float value and as many doubles as bands, any of them wild); bytes
// that run out read as 0. k-means and the minimum distance classifier run;
// nothing crashes, an error is one of the known texts, every result has one
// cell per pixel, k-means labels are whole numbers 1 .. k (k held to
// [2, 50]) or no data, and every minimum distance cell is a class value or
// no data. The class mean over a ring made of the first doubles and the
// range remapping run too.
#include "analysis/raster/classify.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/raster/pixels.hpp"
#include "check.hpp"
#include "data/raster.hpp"

namespace rops = orvella::analysis::rasterops;
namespace data = orvella::data;
namespace geom = orvella::geom;

namespace {

// The bytes after the header, read in order; 0 once they run out.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    template <class T>
    T next() {
        T v{};
        if (at_ + sizeof(T) <= bytes_.size()) std::memcpy(&v, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return v;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

bool same_bits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool known_error(const std::string& error) {
    return error == "no training classes" || error == "give at least one band" ||
           error == "too few valid pixels to classify" || error.rfind("fuzz has no band ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 8) return 0;
    const std::uint32_t width = bytes[0] % 16 + 1;
    const std::uint32_t height = bytes[1] % 16 + 1;
    const std::size_t band_count = bytes[2] % 4 + 1;
    const bool has_nodata = (bytes[3] & 1) != 0;
    const std::size_t selected = (bytes[3] >> 2) & 3;
    const std::uint64_t k = bytes[4];
    const std::uint64_t passes = bytes[5];
    const std::size_t class_count = bytes[6] % 8;
    std::vector<std::size_t> bands;
    for (std::size_t j = 0; j < selected; ++j) bands.push_back((bytes[7] >> (2 * j)) & 3);

    Reader in(std::span<const std::uint8_t>(bytes, size).subspan(8));
    const std::size_t cells = std::size_t{width} * height;
    data::GridParts parts;
    parts.name = "fuzz";
    parts.width = width;
    parts.height = height;
    parts.georef = data::GeoTransform{-8.0, 8.0, 1.0, -1.0};
    parts.bands.assign(band_count, std::vector<float>(cells));
    for (auto& band : parts.bands)
        for (float& v : band) v = in.next<float>();
    const float nodata = in.next<float>();
    if (has_nodata) parts.nodata = nodata;
    std::vector<rops::TrainingClass> classes(class_count);
    for (rops::TrainingClass& c : classes) {
        c.value = in.next<float>();
        for (std::size_t b = 0; b < band_count; ++b) c.mean.push_back(in.next<double>());
    }
    auto made = data::RasterGrid::make(std::move(parts));
    if (!made) return 0;
    const data::RasterGrid& raster = *made;

    const auto clusters = rops::classify_pixels(raster, bands, k, passes, {1});
    if (clusters) {
        fuzz::check(clusters->size() == cells);
        const double top =
            static_cast<double>(std::min<std::uint64_t>(std::max<std::uint64_t>(k, 2), 50));
        for (float v : *clusters) {
            if (same_bits(v, orvella::analysis::ANALYSIS_NODATA)) continue;
            fuzz::check(v >= 1.0f && v <= top && v == std::floor(v));
        }
    } else {
        fuzz::check(known_error(clusters.error()));
    }

    const auto nearest = rops::classify_min_distance(raster, bands, classes, {1});
    if (nearest) {
        fuzz::check(nearest->size() == cells);
        for (float v : *nearest) {
            bool found = same_bits(v, orvella::analysis::ANALYSIS_NODATA);
            for (const rops::TrainingClass& c : classes) found = found || same_bits(v, c.value);
            fuzz::check(found);
        }
    } else {
        fuzz::check(known_error(nearest.error()));
    }

    // A ring of the first class means (or of the raster's corner) in degrees.
    geom::Ring ring;
    for (const rops::TrainingClass& c : classes)
        for (std::size_t b = 0; b + 1 < c.mean.size(); b += 2)
            ring.push_back({c.mean[b], c.mean[b + 1]});
    if (ring.empty()) ring = {{-8, 8}, {-8.0 + width, 8}, {-8, 8.0 - height}};
    const std::vector<geom::Ring> rings = {ring};
    const auto mean = rops::class_mean_in_polygon(raster, bands, rings, {1});
    if (mean)
        fuzz::check(mean->count >= 1 && mean->count <= cells && mean->mean.size() == bands.size());

    std::vector<rops::ValueRange> ranges;
    for (const rops::TrainingClass& c : classes)
        if (c.mean.size() >= 2) ranges.push_back({c.mean[0], c.mean[1], c.value});
    const std::optional<double> band_nodata =
        has_nodata ? std::optional<double>(nodata) : std::nullopt;
    const auto remapped =
        rops::remap_values(raster.bands[0].samples, band_nodata, ranges, (bytes[3] & 2) != 0);
    fuzz::check(remapped.size() == cells);
    return 0;
}
