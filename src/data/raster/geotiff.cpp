/*
 * Turns one image of a GeoTIFF into a RasterGrid of float bands, whether the bytes come from a
 * path, from memory or from kept ranges. The entry points wrap their source in a
 * PaletteAsGrayReader and hand it to read_raster. That reads the georeferencing, lets plan_read
 * choose an image and a step, seeks to that image, and only then asks for its colour type and
 * layout. The bands are filled next, and the georeferencing is scaled to the size actually read.
 * Many steps depend on which image the decoder stands on, so their order matters.
 */
#include "data/raster/geotiff.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/saturate.hpp"
#include "data/crs/crs.hpp"
#include "data/raster/geokeys.hpp"
#include "data/raster/picture.hpp"
#include "data/raster/tiff_decoder.hpp"

namespace orvella::data::geotiff {

namespace {

// At this step a 32-bit side comes down to at most 4,096 pixels. Under kSampleBudget up to seven
// samples a pixel then fit at any image size, so only images with more can be refused as too
// large.
constexpr std::uint64_t kMaxStep = 1'048'576;
// Directories looked at for a stored reduced image, the first included.
constexpr std::uint64_t kMaxScannedImages = 64;
// Above this many pixels of wide samples, a file read is spread over worker
// threads.
constexpr std::uint64_t kParallelPixels = 1'048'575;

// A missing or zero tag counts as one sample, so it can't turn the products in fits into zero.
std::uint64_t samples_per_pixel(const Decoder& d) {
    const auto spp = first_tag_value(d, tag::kSamplesPerPixel);
    return spp && *spp > 1 ? *spp : 1;
}

// Whether w x h x s samples of `bytes` each fit the budgets (saturating: a
// product past 64 bits never fits).
bool fits(std::uint64_t w, std::uint64_t h, std::uint64_t s, std::uint64_t bytes,
          std::uint64_t budget) {
    const std::uint64_t samples = base::sat_mul_u64(base::sat_mul_u64(w, h), s);
    if (samples > budget) return false;
    // This test bites only above 4 bytes a sample: 12,000 x 10,000 single-band pixels pass the
    // sample test exactly at 120,000,000, but at 8 bytes each they need 960,000,000 bytes against
    // 480,000,000. Passing 0 bytes leaves the sample count alone to decide.
    return base::sat_mul_u64(samples, std::max<std::uint64_t>(bytes, 1)) <=
           base::sat_mul_u64(budget, 4);
}

// With step above 1 the first image is read in full extent and thinned to width x height. With a
// stored reduced image step stays 1, and only `reduced` tells that the grid is smaller than the
// full size.
struct ReadPlan {
    std::uint64_t image = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t step = 1;
    bool reduced = false;
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
};

// Which image to read and at what step.
base::Result<ReadPlan> plan_read(Decoder& d, std::uint64_t budget) {
    ReadPlan plan;
    // Size and sample count are taken now because the scan below moves the decoder to other
    // images, while the step search still needs the first one's.
    const std::uint32_t w = d.width();
    const std::uint32_t h = d.height();
    plan.full_width = w;
    plan.full_height = h;
    if (w == 0 || h == 0) return base::fail(lead("the image has no pixels"));
    const std::uint64_t s = samples_per_pixel(d);
    if (fits(w, h, s, bytes_per_sample(d), budget)) {
        plan.width = w;
        plan.height = h;
        return plan;
    }
    // The largest stored reduced image that fits, masks left out.
    std::optional<std::uint64_t> candidate;
    std::uint32_t cw = 0, ch = 0;
    // Index 0 is the image that has just been found too large, so the scan starts after it.
    for (std::uint64_t index = 1; index < kMaxScannedImages; ++index) {
        if (!d.next_image()) break;
        if (is_mask_image(d)) continue;
        const std::uint32_t w2 = d.width(), h2 = d.height();
        if (w2 == 0 || h2 == 0) continue;
        if (!fits(w2, h2, samples_per_pixel(d), bytes_per_sample(d), budget)) continue;
        const std::uint64_t pixels = std::uint64_t{w2} * h2;
        // The strict comparison keeps the earlier of two images with equally many pixels.
        if (!candidate || pixels > std::uint64_t{cw} * ch) {
            candidate = index;
            cw = w2;
            ch = h2;
        }
    }
    std::optional<std::uint64_t> step;
    // The smallest step that fits wins. A single-band 40,000 x 30,000 image gives 300,000,000
    // samples at step 2, still over 120,000,000, and 75,000,000 at step 4, which is taken.
    for (std::uint64_t v = 2; v <= kMaxStep; v *= 2) {
        if (fits(ceil_div(w, v), ceil_div(h, v), s, 0, budget)) {
            step = v;
            break;
        }
    }
    plan.reduced = true;
    // A stored reduced image is used unless thinning would keep more pixels. In the example above
    // a stored 10,000 x 7,500 image ties with step 4 and wins, while a 5,000 x 3,750 one loses.
    if (candidate && (!step || std::uint64_t{cw} * ch >= ceil_div(w, *step) * ceil_div(h, *step))) {
        plan.image = *candidate;
        plan.width = cw;
        plan.height = ch;
        return plan;
    }
    if (!step)
        return base::fail(lead(std::to_string(w) + " \u00d7 " + std::to_string(h) +
                               " pixels is too large to open"));
    // plan.image is still 0 here, so the thinning is done on the first image.
    plan.step = static_cast<std::uint32_t>(*step);
    plan.width = static_cast<std::uint32_t>(ceil_div(w, *step));
    plan.height = static_cast<std::uint32_t>(ceil_div(h, *step));
    return plan;
}

struct ColourPlan {
    std::size_t bands = 1;
    BandInterpretation interpretation;
};

// The bands kept and their colour meaning, from the image's colour type.
base::Result<ColourPlan> colour_plan(const Decoder& d, bool patched) {
    // This describes the decoder's current image, so the seek to the planned image has to come
    // first.
    auto type = d.color_type();
    if (!type) return base::fail(lead(type.error()));
    ColourPlan out;
    auto palette = [&](std::uint16_t bit_depth) {
        // The cap keeps the table at 65,536 entries or fewer. For 8 bits n is 256, and the colour
        // map must hold 768 values; with a missing or shorter map the band is read as plain
        // instead of failing.
        const unsigned b = std::min<unsigned>(bit_depth, 16);
        const std::size_t n = std::size_t{1} << b;
        auto map = d.tag_u16s(tag::kColorMap);
        if (!map || map->size() < 3 * n) return BandInterpretation::plain();
        std::vector<PaletteEntry> table;
        table.reserve(n);
        for (const Rgba8& c : palette_from_color_map(*map, n))
            table.push_back(PaletteEntry{c.r, c.g, c.b, c.a});
        return BandInterpretation::palette(std::move(table));
    };
    using K = ColorType::Kind;
    switch (type->kind) {
        case K::Gray:
            out.bands = 1;
            // For a patched source a grey image is still looked up in the colour map, so its
            // colours aren't lost.
            out.interpretation = patched ? palette(type->bits) : BandInterpretation::plain();
            return out;
        case K::RGB:
            out.bands = 3;
            out.interpretation = BandInterpretation::rgb(false);
            return out;
        case K::Palette:
            out.bands = 1;
            out.interpretation = palette(type->bits);
            return out;
        case K::GrayA:
            out.bands = 2;
            out.interpretation = BandInterpretation::grey_alpha();
            return out;
        case K::RGBA:
            out.bands = 4;
            out.interpretation = BandInterpretation::rgb(true);
            return out;
        case K::YCbCr:
            // The decoder delivers JPEG-compressed YCbCr as RGB, hence the label. Other YCbCr
            // images leave the switch and end in the error below.
            if (is_jpeg_compressed(d)) {
                out.bands = 3;
                out.interpretation = BandInterpretation::rgb(false);
                return out;
            }
            break;
        case K::Multiband:
            out.bands = type->samples >= 2 ? type->samples : 1;
            out.interpretation = out.bands == 2 && extra_sample_is_alpha(d)
                                     ? BandInterpretation::grey_alpha()
                                     : BandInterpretation::plain();
            return out;
        default:
            break;
    }
    return base::fail(lead(type->text() + " images aren't supported"));
}

// The coordinate system when the georeferencing gave none.
base::Result<Crs> fallback_crs(const GeoReferencing& g, const GeoTransform& t, std::uint32_t w,
                               std::uint32_t h) {
    // A code the file states but that isn't supported fails at once, even when the coordinates
    // would pass for degrees.
    if (g.epsg_code) return base::fail(lead(crs::unsupported_code_message(*g.epsg_code)));
    // The corner opposite the origin is tested too. With x0 = -180, dx = 0.5 and w = 720, x1 is
    // 180 and still counts as a longitude.
    const double x1 = t.x0 + static_cast<double>(w) * t.dx;
    const double y1 = t.y0 + static_cast<double>(h) * t.dy;
    const bool lon_fits = std::abs(t.x0) <= 180.0 && std::abs(x1) <= 180.0;
    const bool lat_fits = std::abs(t.y0) <= 90.0 && std::abs(y1) <= 90.0;
    if (lon_fits && lat_fits) return Crs::lonlat();
    if (g.problem) return base::fail(*g.problem);
    // Reached by extents outside the degree ranges, such as longitudes running from 0 to 360, when
    // the file at least says that its model is geographic.
    if (g.geographic_model) return Crs::lonlat();
    return base::fail(lead("the file's coordinate system isn't recognised"));
}

}  // namespace

// An image without the tag counts as 0 and so isn't a mask.
bool is_mask_image(const Decoder& decoder) {
    return (first_tag_value(decoder, tag::kNewSubfileType).value_or(0) & 4) != 0;
}

bool is_jpeg_compressed(const Decoder& decoder) {
    return first_tag_value(decoder, tag::kCompression) == 7u;
}

void ycbcr_to_rgb(std::vector<std::vector<float>>& bands) {
    if (bands.size() != 3) return;
    const std::size_t n = std::min({bands[0].size(), bands[1].size(), bands[2].size()});
    auto put = [](double v) { return static_cast<float>(std::clamp(std::round(v), 0.0, 255.0)); };
    for (std::size_t i = 0; i < n; ++i) {
        // All three values are read before any is overwritten, since the bands are changed in
        // place. For example 100, 128, 228 becomes 240, 29, 100.
        const double y = bands[0][i], cb = bands[1][i] - 128.0, cr = bands[2][i] - 128.0;
        bands[0][i] = put(y + 1.402 * cr);
        bands[1][i] = put(y - 0.344136 * cb - 0.714136 * cr);
        bands[2][i] = put(y + 1.772 * cb);
    }
}

base::Result<RasterGrid> read_raster(std::unique_ptr<PaletteAsGrayReader> source,
                                     std::string_view name, std::uint64_t budget,
                                     std::optional<ReopenFactory> reopen) {
    // This must be asked before the source is moved into the decoder.
    const bool patched = source && source->patched();
    const DecoderLimits limits = DecoderLimits::whole();
    auto opened = Decoder::open(std::move(source), limits);
    if (!opened) return base::fail(lead(opened.error()));
    Decoder& d = *opened;
    // Read before plan_read moves the decoder: the scaling further down takes these values to
    // describe the first image at full size.
    auto geo = read_georeferencing(d);
    if (!geo) return base::fail(geo.error());

    auto plan = plan_read(d, budget);
    if (!plan) return base::fail(plan.error());
    // The scan may have left the decoder on any directory, so the seek is needed for the first
    // image as well.
    if (auto at = d.seek_image(plan->image); !at) return base::fail(lead(at.error()));

    auto colours = colour_plan(d, patched);
    if (!colours) return base::fail(colours.error());
    const std::size_t nbands = colours->bands;
    const std::uint32_t rw = plan->width, rh = plan->height;

    // With a single band both planar layouts store the samples alike, so it is never treated as
    // separate.
    const bool separate = first_tag_value(d, tag::kPlanarConfiguration) == 2u && nbands > 1;
    const auto tile_width = first_tag_value(d, tag::kTileWidth);
    const bool tiled = tile_width && *tile_width != 0;
    const bool wide = max_bits_per_sample(d) > 7;
    // Such an image passes only when its height is a whole number of tiles: with tiles of 256
    // rows, 512 rows are read and 500 are refused.
    if (separate && tiled && !wide && plan->step == 1) {
        const auto th = first_tag_value(d, tag::kTileLength);
        if (!(th && *th != 0 && rh % *th == 0))
            return base::fail(
                lead("tiled bands stored apart at fewer than 8 bits a sample aren't supported"));
    }

    std::optional<ReopenFactory> factory;
    if (reopen && reopen->open) {
        factory = std::move(reopen);
        // Workers must decode the planned image, under the same limits as this decoder.
        factory->image_index = plan->image;
        factory->limits = limits;
    }
    // The image is read chunk by chunk, each chunk's samples going straight
    // into the bands: no whole decoded copy is held beside them. Large wide
    // images, reduced reads and tiled bands stored apart spread the chunks
    // over worker threads.
    const bool parallel = plan->step > 1 || (separate && tiled && wide) ||
                          (factory && std::uint64_t{rw} * rh > kParallelPixels && wide);
    // A stepped read has to walk over the full image to fill the smaller bands: 40,000 x 30,000
    // covered at step 4 yields 10,000 x 7,500.
    const std::uint32_t cover_w = plan->step > 1 ? plan->full_width : rw;
    const std::uint32_t cover_h = plan->step > 1 ? plan->full_height : rh;
    // Callers reading memory or kept ranges give no factory, so none is passed on even when
    // `parallel` is true.
    auto got = read_bands_decimated(d, cover_w, cover_h, nbands, separate, plan->step,
                                    parallel ? factory : std::nullopt);
    if (!got) return base::fail(got.error());
    std::vector<std::vector<float>> bands = std::move(got->bands);
    std::string sample_type = std::move(got->sample_type);
    // JPEG-compressed YCbCr images come out of the decoder already as RGB
    // (it converts them itself, chroma subsampling included), so
    // `ycbcr_to_rgb` is not applied here: converting twice would shift every
    // colour.

    std::uint32_t out_w = rw, out_h = rh;
    GeoTransform georef;
    // An image without georeferencing keeps this value as a filler; the flag cleared at the end
    // says so.
    Crs crs = Crs::lonlat();
    if (!geo->georeferenced) {
        georef = picture_frame(rw, rh);
    } else {
        // Pixels grow as the image shrinks. The step itself is used when thinning, because 1,001
        // columns at step 4 give 251, the last standing for one leftover column, and 1,001 / 251
        // would be slightly under 4. A stored reduced image spans the same extent, so there the
        // ratio of sizes is right.
        double fx = 1.0, fy = 1.0;
        if (plan->step > 1) {
            fx = fy = plan->step;
        } else if (plan->reduced) {
            fx = static_cast<double>(plan->full_width) / std::max<std::uint32_t>(rw, 1);
            fy = static_cast<double>(plan->full_height) / std::max<std::uint32_t>(rh, 1);
        }
        if (geo->rotated) {
            // The column terms a and d take fx, the row terms b and e take fy, and the origin
            // stays where it is.
            const std::array<double, 6> a = {geo->x0, geo->a * fx, geo->b * fy,
                                             geo->y0, geo->d * fx, geo->e * fy};
            auto turned = raster::turn_north_up(bands, rw, rh, a, budget);
            if (!turned) return base::fail(turned.error());
            bands = std::move(turned->bands);
            // Turning can change the grid's size, so size, bands and frame must all come from the
            // same result.
            out_w = turned->width;
            out_h = turned->height;
            georef = turned->georef;
        } else {
            georef = GeoTransform{geo->origin_x, geo->origin_y, geo->pixel_width * fx,
                                  geo->pixel_height * fy};
        }
        if (geo->crs) {
            crs = *geo->crs;
        } else {
            // The guess tests corners, so it needs the final frame and size, after scaling and
            // turning.
            auto guessed = fallback_crs(*geo, georef, out_w, out_h);
            if (!guessed) return base::fail(guessed.error());
            crs = *guessed;
        }
    }

    GridParts parts{.name = std::string(name),
                    .width = out_w,
                    .height = out_h,
                    .bands = std::move(bands),
                    .georef = georef,
                    .crs = crs,
                    .nodata = geo->nodata,
                    .interpretation = std::move(colours->interpretation),
                    .sample_type = std::move(sample_type)};
    auto grid = RasterGrid::make(std::move(parts));
    if (!grid) return base::fail(grid.error());
    // This is the first image's size as stored, before any turning.
    if (plan->reduced) grid->full_size = std::pair{plan->full_width, plan->full_height};
    if (!geo->georeferenced) grid->georeferenced = false;
    return grid;
}

base::Result<RasterGrid> read_file(const std::string& path, std::string_view name) {
    auto file = open_file_source(path, 8192);
    if (!file) return base::fail(lead(file.error()));
    auto patched = PaletteAsGrayReader::make(std::move(*file));
    if (!patched) return base::fail(lead(patched.error()));
    ReopenFactory reopen;
    // The path is captured by value, so the factory doesn't depend on the caller's string staying
    // alive.
    reopen.open = [path]() { return open_file_decoder(path); };
    return read_raster(std::move(*patched), name, kSampleBudget, std::move(reopen));
}

base::Result<OpenOutcome<RasterGrid>> read_kept_parts(const KeptPartsReader& reader,
                                                      std::string_view name) {
    // Working on a fresh reader leaves the caller's position and miss record untouched.
    auto own = std::make_unique<KeptPartsReader>(reader.fresh());
    // Taken before `own` is moved away; the reader inside the decoder goes on writing to this same
    // record.
    const std::shared_ptr<MissRecord> miss = own->miss();
    // The early returns end only this lambda, so the miss is checked on every way out.
    auto result = [&]() -> base::Result<RasterGrid> {
        auto patched = PaletteAsGrayReader::make(std::move(own));
        if (!patched) return base::fail(lead(patched.error()));
        return read_raster(std::move(*patched), name, kSampleBudget, std::nullopt);
    }();
    // Whatever the read made of it, a miss means the bytes were not all there.
    if (auto range = miss->get())
        return OpenOutcome<RasterGrid>{NeedsBytes{range->first, range->second}};
    // With no miss recorded, the failure isn't due to bytes still to be fetched, and is reported
    // as it is.
    if (!result) return base::fail(result.error());
    return OpenOutcome<RasterGrid>{std::move(*result)};
}

}  // namespace orvella::data::geotiff

namespace orvella::data {

base::Result<RasterGrid> open_geotiff_bytes(std::span<const std::uint8_t> bytes,
                                            std::string_view name) {
    auto patched = geotiff::PaletteAsGrayReader::make(geotiff::memory_source(bytes));
    if (!patched) return base::fail(geotiff::lead(patched.error()));
    return geotiff::read_raster(std::move(*patched), name, geotiff::kSampleBudget, std::nullopt);
}

}  // namespace orvella::data
