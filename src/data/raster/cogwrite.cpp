/*
 * Writes a raster grid as a GeoTIFF by two routes that share the compressor and the worker
 * pipeline. write_cog plans the bands, lays out all directories with zeroed tile arrays, appends
 * the compressed tiles from the smallest overview up to full resolution, and finally patches the
 * real offsets and sizes into the header. export_geotiff instead hands compressed strips to
 * libtiff, which builds the file in memory. In both, worker threads make and compress blocks while
 * one thread takes them in file order and does the writing. Workers read the raster, the plan and
 * the levels by reference, so these must stay unchanged until the write is over.
 */
#include "data/raster/cogwrite.hpp"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#ifdef ORVELLA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "base/atomic_file.hpp"
#include "base/cores.hpp"
#include "base/numtext.hpp"
#include "base/order.hpp"
#include "base/saturate.hpp"

namespace orvella::data {
namespace cogwrite {
namespace {

// Tile side of every level. make_levels also uses it as its stopping point: the last overview is
// the first level that fits one tile.
constexpr std::uint32_t kTile = 512;
constexpr std::uint64_t kTilePixels = std::uint64_t{kTile} * kTile;
// A 32-bit size reaches 512 after at most 23 halvings, which makes 24 levels, so this bound is a
// backstop for the loop in make_levels.
constexpr std::size_t kMaxLevels = 32;
// A little over 1 MiB below the 4 GiB that 32-bit offsets can reach. The choice rests on an
// estimate, so write_cog still tests each tile against the hard limit of a classic file.
constexpr std::uint64_t kClassicLimit = 4293918718ULL;

// Field type codes of the TIFF format. A new one also needs its byte width in type_size, or it
// counts as one byte per value.
constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kDouble = 12;
constexpr std::uint16_t kLong8 = 16;

bool is_whole_within(std::optional<double> v, double hi) {
    return v && std::isfinite(*v) && *v == std::floor(*v) && *v >= 0.0 && *v <= hi;
}

// Compares the number of values in the statistics with the number of cells. The product is taken
// in 64 bits, as 70000 x 70000 cells already overflow 32.
bool band_complete(const RasterGrid& r, std::uint64_t b) {
    return r.bands[b].stats.count == std::uint64_t{r.width} * r.height;
}

// Whether a band can be written as bytes: whole values from 0 to 255 (known
// from its distinct values, or promised by its sample type), and a nodata
// value that is one of them.
bool fits_bytes(const RasterGrid& r, std::uint64_t b) {
    // One nodata value serves the whole raster, so an unsuitable one rules out bytes for each
    // band, even for bands without a gap.
    if (r.nodata && !is_whole_within(r.nodata, 255.0)) return false;
    const BandStats& s = r.bands[b].stats;
    // A band without values passes without a look at its minimum and maximum.
    return s.count == 0 ||
           (s.min >= 0.0 && s.max <= 255.0 && (s.distinct || r.sample_type == "UInt8"));
}

// Both writers place the file by a north-up transform; `lead` starts their
// messages.
base::Result<void> check_exportable(const RasterGrid& raster, const std::string& lead) {
    if (!raster.georeferenced) {
        return base::fail(lead + no_coordinates_message(raster));
    }
    // The cell sizes are written as absolute values later on. A negative dx or a positive dy would
    // lose its sign there and the image would come out mirrored.
    if (raster.georef.dx < 0.0 || raster.georef.dy > 0.0) {
        return base::fail(lead + "only north-up rasters can be exported for now");
    }
    return {};
}

// Rounds up, so 1025 cells need 3 tiles. The sum is widened to 64 bits because adding 511 to a
// size near 2^32 would wrap.
std::uint32_t tiles_for(std::uint32_t size) {
    return static_cast<std::uint32_t>((std::uint64_t{size} + kTile - 1) / kTile);
}

CogLevel level_of(std::uint64_t scale, std::uint32_t w, std::uint32_t h) {
    return CogLevel{scale, w, h, tiles_for(w), tiles_for(h)};
}

// Bytes per value, used to size the tile arrays before their contents are known. Text falls under
// the default of 1.
std::uint16_t type_size(std::uint16_t type) {
    switch (type) {
        case kShort:
            return 2;
        case kLong:
            return 4;
        case kDouble:
        case kLong8:
            return 8;
        default:
            return 1;
    }
}

// Appends the low `bytes` bytes of `v`, lowest first. Shifting makes the result independent of the
// host's byte order, and that has to match the "II" mark in the header.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Overwrites bytes that already exist: the caller must have made room for `bytes` of them at `at`.
void poke_le(std::uint8_t* at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The count of an entry is in values, not bytes: three shorts give a count of 3 and 6 bytes of
// value.
TiffEntry shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values) {
    TiffEntry e;
    e.tag = tag;
    e.field_type = kShort;
    e.count = values.size();
    for (auto v : values) put_le(e.value, v, 2);
    return e;
}

TiffEntry one_long(std::uint16_t tag, std::uint32_t v) {
    TiffEntry e;
    e.tag = tag;
    e.field_type = kLong;
    e.count = 1;
    put_le(e.value, v, 4);
    return e;
}

// Each double is copied into an integer of the same size first, so that put_le can write its bit
// pattern byte by byte.
TiffEntry doubles(std::uint16_t tag, const std::vector<double>& values) {
    TiffEntry e;
    e.tag = tag;
    e.field_type = kDouble;
    e.count = values.size();
    for (double d : values) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, 8);
        put_le(e.value, bits, 8);
    }
    return e;
}

// The terminating zero belongs to the count, as TIFF text requires. "nan" has a count of 4 and so
// just fits the value field of a classic entry.
TiffEntry ascii(std::uint16_t tag, const std::string& text) {
    TiffEntry e;
    e.tag = tag;
    e.field_type = kAscii;
    e.count = text.size() + 1;
    e.value.assign(text.begin(), text.end());
    e.value.push_back(0);
    return e;
}

}  // namespace

// UInt16 comes first and only for rasters declared as such, so they keep their type even when
// their values would fit bytes. Other rasters become bytes if each band fits, and floats if not.
// For UInt16 just the range is tested; that the values are whole follows from the declared type.
std::uint8_t sample_kind(const RasterGrid& raster, std::span<const std::uint64_t> bands) {
    auto fits_uint16 = [&](std::uint64_t b) {
        const BandStats& s = raster.bands[b].stats;
        return s.count == 0 || (s.min >= 0.0 && s.max <= 65535.0);
    };
    if (raster.sample_type == "UInt16" &&
        (!raster.nodata || is_whole_within(raster.nodata, 65535.0)) &&
        std::all_of(bands.begin(), bands.end(), fits_uint16)) {
        return kUInt16;
    }
    if (std::all_of(bands.begin(), bands.end(),
                    [&](std::uint64_t b) { return fits_bytes(raster, b); })) {
        return kUInt8;
    }
    return kFloat32;
}

namespace {

// Branches by meaning: grey with alpha, then RGB, then palette, then plain bands. The first two
// ignore `chosen`, because their bands mean something only together. The kind returned here is at
// most Float32; band_plan widens it where needed.
base::Result<CogBandPlan> plan_of_kind(const RasterGrid& raster,
                                       std::optional<std::uint64_t> chosen) {
    const auto& interp = raster.interpretation;
    const std::uint64_t nb = raster.bands.size();
    // Gives an integer plan the nodata value as its fill when that value fits the type. Float
    // plans get no fill, since they write a missing cell as the nodata value or NaN. It reads
    // p.kind, so the kind must be set first.
    auto usable_fill = [&](CogBandPlan& p) {
        const double hi = p.kind == kUInt8 ? 255.0 : 65535.0;
        if (p.kind != kFloat32 && is_whole_within(raster.nodata, hi)) {
            p.has_fill = true;
            p.fill = static_cast<std::uint16_t>(*raster.nodata);
        }
    };
    if (interp.kind == BandInterpretation::Kind::GreyAlpha && nb >= 2) {
        CogBandPlan p;
        p.samples = {0, 1};
        p.alpha = true;
        p.alpha_sample = 1;
        // The kind is chosen over grey and alpha together, as all samples of a file share one
        // type: an alpha band that doesn't fit turns the grey into floats too.
        p.kind = sample_kind(raster, p.samples);
        usable_fill(p);
        return p;
    }
    if (interp.kind == BandInterpretation::Kind::Rgb && nb >= 3) {
        const bool wanted = interp.alpha && nb >= 4;
        const std::vector<std::uint64_t> colours = {0, 1, 2};
        const std::vector<std::uint64_t> with_alpha = {0, 1, 2, 3};
        // Judged on the colours alone at first; whether alpha fits the same kind is a separate
        // question, answered by `usable`.
        const std::uint8_t k = sample_kind(raster, colours);
        CogBandPlan p;
        p.photometric = 1;
        p.alpha_sample = 3;
        auto float_rgb = [&](bool alpha) {
            p.kind = kFloat32;
            p.alpha = alpha;
            p.samples = alpha ? with_alpha : colours;
            return p;
        };
        if (k == kFloat32) return float_rgb(wanted);
        // Alpha can join the integer plan only if all four bands come out as the same kind as the
        // three colours.
        const bool usable = wanted && sample_kind(raster, with_alpha) == k;
        const bool complete =
            band_complete(raster, 0) && band_complete(raster, 1) && band_complete(raster, 2);
        auto integer = [&](bool alpha) {
            p.kind = k;
            p.alpha = alpha;
            p.samples = alpha ? with_alpha : colours;
            usable_fill(p);
            return p;
        };
        // The simple case: no gaps in the colours, and alpha is either not wanted or wanted and
        // fitting.
        if (complete && wanted == usable) return integer(usable);
        // An alpha band that doesn't fit isn't dropped; all four bands are written as floats
        // instead.
        if (wanted && !usable) return float_rgb(true);
        if (!wanted) {
            // Colours with gaps and no alpha need a value that marks the gaps. A fitting nodata
            // value does that in integers; otherwise the plan turns to floats, which have NaN.
            const double hi = k == kUInt8 ? 255.0 : 65535.0;
            return is_whole_within(raster.nodata, hi) ? integer(false) : float_rgb(false);
        }
        // What is left are colours with gaps and a fitting alpha band. Integers will do, because
        // store_pixel makes a pixel with a missing colour transparent.
        return integer(true);
    }
    // Band numbers count from 0 here and from 1 in messages. A raster without bands is refused by
    // the same test.
    const std::uint64_t band = chosen.value_or(0);
    if (band >= nb) return base::fail("the raster has no band " + std::to_string(band + 1));
    const BandStats& s = raster.bands[band].stats;
    const bool complete = band_complete(raster, band);
    if (interp.kind == BandInterpretation::Kind::Palette) {
        const std::string refused =
            "a palette raster's indexes must be whole numbers from 0 to 255 to keep its colour "
            "table";
        // The colour table is tied to the first band, so another band can't be written with it.
        if (band != 0) return base::fail(refused);
        // The list of distinct values is required, not just the range: it shows the indexes to be
        // whole, and the search for a free index below reads it.
        const bool indexes = s.count == 0 || (s.min >= 0.0 && s.max <= 255.0 && s.distinct);
        if (!indexes || (raster.nodata && !is_whole_within(raster.nodata, 255.0)))
            return base::fail(refused);
        CogBandPlan p;
        p.kind = kUInt8;
        p.samples = {band};
        p.colour_table = interp.table;
        // Indexes can't be averaged: the mean of 2 and 8 would be 5, an unrelated colour.
        // Overviews therefore take the centre cell.
        p.nearest = true;
        if (raster.nodata) {
            p.has_fill = true;
            p.fill = static_cast<std::uint16_t>(*raster.nodata);
        } else if (!complete) {
            p.has_fill = true;
            if (s.count == 0) {
                p.fill = 0;
            } else {
                // Looks for the lowest index no cell uses, to stand for the missing cells. With 0,
                // 1 and 3 in use it is 2. Since no cell has it, declaring it as nodata hides no
                // real value.
                std::vector<bool> used(256, false);
                for (double v : *s.distinct) {
                    if (v >= 0.0 && v <= 255.0) used[static_cast<std::size_t>(v)] = true;
                }
                auto free = std::find(used.begin(), used.end(), false);
                if (free == used.end()) {
                    return base::fail(
                        "the palette's 256 indexes are all used, so none is left for the cells "
                        "with no value");
                }
                p.fill = static_cast<std::uint16_t>(free - used.begin());
            }
        }
        return p;
    }
    // Without a chosen band every band is written.
    CogBandPlan p;
    if (chosen) {
        p.samples = {band};
    } else {
        for (std::uint64_t b = 0; b < nb; ++b) p.samples.push_back(b);
    }
    const bool all_complete = std::all_of(p.samples.begin(), p.samples.end(), [&](std::uint64_t b) {
        return band_complete(raster, b);
    });
    const std::uint8_t k = sample_kind(raster, p.samples);
    // An integer type is kept only if missing cells can be expressed, by a fitting nodata value or
    // because there are none. Bytes also need the source to be UInt8: an Int16 raster holding 0 to
    // 255 is written as floats, although sample_kind reports bytes for it.
    if (k == kUInt16 && (is_whole_within(raster.nodata, 65535.0) || all_complete)) {
        p.kind = kUInt16;
    } else if (k == kUInt8 && raster.sample_type == "UInt8" &&
               (is_whole_within(raster.nodata, 255.0) || all_complete)) {
        p.kind = kUInt8;
    } else {
        p.kind = kFloat32;
    }
    if (p.kind != kFloat32) {
        usable_fill(p);
        // Bands with at most 64 distinct values each are treated like class codes: overviews pick
        // a cell and never invent an average between two classes. A band without a list of
        // distinct values prevents this.
        p.nearest = std::all_of(p.samples.begin(), p.samples.end(), [&](std::uint64_t b) {
            const auto& d = raster.bands[b].stats.distinct;
            return d && d->size() <= 64;
        });
    }
    return p;
}

}  // namespace

base::Result<CogBandPlan> band_plan(const RasterGrid& raster, std::optional<std::uint64_t> band) {
    auto plan = plan_of_kind(raster, band);
    // Floats keep double precision where single precision would change the
    // nodata value (an Int32 -2147483647) or the source's own samples.
    if (plan && plan->kind == kFloat32 &&
        (raster.sample_type == "Float64" ||
         (raster.nodata &&
          static_cast<double>(base::f64_to_f32(*raster.nodata)) != *raster.nodata))) {
        plan->kind = kFloat64;
    }
    return plan;
}

// Each level halves the one before, rounding up. 1500 x 700 gives 750 x 350 and then 375 x 175,
// with scales 1, 2 and 4. Rounding up keeps a size from reaching 0 and gives the odd last row or
// column a pixel of its own.
base::Result<std::vector<CogLevel>> make_levels(std::uint32_t width, std::uint32_t height) {
    std::vector<CogLevel> levels = {level_of(1, width, height)};
    while (std::max(levels.back().width, levels.back().height) > kTile) {
        if (levels.size() >= kMaxLevels) return base::fail("too many overviews");
        // `last` points into the vector that push_back may reallocate. That is fine in this order,
        // because level_of builds the new level before the vector grows.
        const CogLevel& last = levels.back();
        levels.push_back(
            level_of(last.scale * 2, last.width - last.width / 2, last.height - last.height / 2));
    }
    return levels;
}

// The uncompressed size of all tiles, plus 1/512 for data that doesn't compress and 64 bytes per
// tile. One byte tile with one sample gives 262144 + 512 + 64 = 262720. The sums saturate, so an
// enormous raster ends up above the limit and doesn't wrap to a small number.
std::uint64_t size_estimate(const std::vector<CogLevel>& levels, std::uint64_t spp,
                            std::uint64_t bytes_per_sample) {
    std::uint64_t n = 0;
    for (const auto& l : levels) n = base::sat_add_u64(n, l.tile_count());
    const std::uint64_t t = base::sat_mul_u64(
        base::sat_mul_u64(base::sat_mul_u64(n, spp), bytes_per_sample), kTilePixels);
    return base::sat_add_u64(base::sat_add_u64(t, t / 512), base::sat_mul_u64(64, n));
}

bool needs_big_tiff(std::uint64_t estimate) {
    return estimate > kClassicLimit;
}

// With alpha nothing is declared, as transparency already marks the gaps. Float plans prefer the
// raster's nodata value, then its NaN flag, and otherwise say "nan" as soon as one written band
// has a gap. Integer plans declare the fill, which for a palette may be the free index that
// plan_of_kind found.
std::optional<std::string> nodata_text(const RasterGrid& raster, const CogBandPlan& plan) {
    if (plan.alpha) return std::nullopt;
    if (plan.floats()) {
        if (raster.nodata) return base::plain_number(*raster.nodata);
        if (raster.nodata_nan) return std::string("nan");
        for (auto b : plan.samples) {
            if (!band_complete(raster, b)) return std::string("nan");
        }
        return std::nullopt;
    }
    if (plan.has_fill) return std::to_string(plan.fill);
    return std::nullopt;
}

// TIFF wants all reds, then all greens, then all blues, 256 of each in 16 bits. Multiplying by 257
// stretches the full range exactly: 255 becomes 65535 and 128 becomes 32896. Entries a short
// palette lacks stay black, and those past 256 are left out.
std::vector<std::uint16_t> color_map_values(std::span<const PaletteEntry> palette) {
    std::vector<std::uint16_t> out(768, 0);
    const std::size_t n = std::min<std::size_t>(palette.size(), 256);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint16_t>(palette[i].r * 257);
        out[256 + i] = static_cast<std::uint16_t>(palette[i].g * 257);
        out[512 + i] = static_cast<std::uint16_t>(palette[i].b * 257);
    }
    return out;
}

// Builds the entries of one level's directory. They are pushed in ascending tag order, which TIFF
// demands and lay_out doesn't restore by sorting, so a new tag has to go in at its numeric place.
std::vector<TiffEntry> build_level_ifd(const WriterContext& ctx, const CogLevel& level, bool first,
                                       bool big_tiff) {
    const CogBandPlan& plan = ctx.plan;
    const auto spp = static_cast<std::uint16_t>(plan.samples.size());
    std::vector<TiffEntry> out;
    // Marks the image as a reduced version of another one, so readers don't take an overview for a
    // separate picture.
    if (!first) out.push_back(one_long(254, 1));
    out.push_back(one_long(256, level.width));
    out.push_back(one_long(257, level.height));
    out.push_back(shorts(258, std::vector<std::uint16_t>(
                                  spp, static_cast<std::uint16_t>(8 * plan.bytes_per_sample()))));
    // Compression 8 stands for zlib streams, which is what Deflater produces.
    out.push_back(shorts(259, {8}));
    // The plan's own photometric value of 1 means RGB and isn't the TIFF number. In the file 3 is
    // a palette, 2 is RGB and 1 is grey with 0 as black.
    const std::uint16_t photometric = plan.colour_table ? 3 : plan.photometric == 1 ? 2 : 1;
    out.push_back(shorts(262, {photometric}));
    out.push_back(shorts(277, {spp}));
    // Samples are interleaved pixel by pixel, as fill_tile and Pyramid lay them out.
    out.push_back(shorts(284, {1}));
    if (plan.colour_table) out.push_back(shorts(320, color_map_values(*plan.colour_table)));
    out.push_back(one_long(322, kTile));
    out.push_back(one_long(323, kTile));
    // Offsets and sizes are unknown until the tiles are compressed. Zeros of the final length hold
    // their place, so the header's size is settled now, and the role tells lay_out to record where
    // each array lands.
    for (std::uint8_t role : {kRoleTileOffsets, kRoleTileByteCounts}) {
        TiffEntry e;
        e.tag = role == kRoleTileOffsets ? 324 : 325;
        e.field_type = big_tiff ? kLong8 : kLong;
        e.count = level.tile_count();
        e.value.assign(static_cast<std::size_t>(e.count * type_size(e.field_type)), 0);
        e.role = role;
        out.push_back(std::move(e));
    }
    // Samples past the grey or colour ones: the last is alpha when the plan
    // says so, the others plain bands.
    const std::uint16_t colour_samples = plan.photometric == 1 ? 3 : 1;
    // RGB with alpha has 4 samples and gives one extra of 2, meaning alpha that isn't multiplied
    // into the colours. Three plain bands give two extras of 0.
    if (spp > colour_samples) {
        std::vector<std::uint16_t> extra(spp - colour_samples, 0);
        if (plan.alpha) extra.back() = 2;
        out.push_back(shorts(338, extra));
    }
    // 3 stands for floating point and 1 for unsigned whole numbers, one value per sample.
    out.push_back(shorts(339, std::vector<std::uint16_t>(spp, plan.floats() ? 3 : 1)));
    if (first) {
        const GeoTransform& g = ctx.raster->georef;
        // Only the full-resolution directory carries the georeferencing and the nodata text. The
        // scale is given without signs, and the tie point pins raster position (0, 0) to the
        // origin; check_exportable has made sure that north is up.
        out.push_back(doubles(33550, {std::fabs(g.dx), std::fabs(g.dy), 0.0}));
        out.push_back(doubles(33922, {0.0, 0.0, 0.0, g.x0, g.y0, 0.0}));
        out.push_back(shorts(34735, ctx.keys.directory));
        if (!ctx.keys.doubles().empty()) out.push_back(doubles(34736, ctx.keys.doubles()));
        if (!ctx.keys.ascii().empty()) out.push_back(ascii(34737, ctx.keys.ascii()));
        if (ctx.nodata_text) out.push_back(ascii(42113, *ctx.nodata_text));
    }
    return out;
}

std::vector<std::vector<TiffEntry>> level_ifds(const WriterContext& ctx,
                                               const std::vector<CogLevel>& levels, bool big_tiff) {
    std::vector<std::vector<TiffEntry>> out;
    out.reserve(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        out.push_back(build_level_ifd(ctx, levels[i], i == 0, big_tiff));
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> level_sizes(
    const std::vector<CogLevel>& levels) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    out.reserve(levels.size());
    for (const auto& l : levels) out.emplace_back(l.width, l.height);
    return out;
}

// Places all directories one after another behind the file header, then the values too long for
// their entries. Directory sizes depend only on entry counts, so a first pass fixes every
// position. A classic directory of 15 entries takes 2 + 15 * 12 + 4 = 186 bytes, so the values of
// a single such directory start at 194.
HeaderBlock lay_out(const std::vector<std::vector<TiffEntry>>& ifds, bool big) {
    const std::uint64_t header = big ? 16 : 8;
    const std::uint64_t count_size = big ? 8 : 2;
    const std::uint64_t entry_size = big ? 20 : 12;
    const std::uint64_t next_size = big ? 8 : 4;
    const std::uint64_t inline_size = big ? 8 : 4;
    const int word = big ? 8 : 4;

    std::vector<std::uint64_t> dir_at;
    std::uint64_t end = header;
    for (const auto& ifd : ifds) {
        dir_at.push_back(end);
        end += count_size + entry_size * ifd.size() + next_size;
    }
    HeaderBlock block;
    std::vector<std::uint8_t>& b = block.bytes;
    // Zeroing matters beyond tidiness: a value shorter than its inline field leaves the rest of
    // that field untouched.
    b.assign(static_cast<std::size_t>(end), 0);
    b[0] = 'I';
    b[1] = 'I';
    if (big) {
        // The BigTIFF header: version 43, an offset size of 8, a reserved 0 and the position of
        // the first directory. The classic one has version 42 and a 4-byte position.
        poke_le(&b[2], 43, 2);
        poke_le(&b[4], 8, 2);
        poke_le(&b[6], 0, 2);
        poke_le(&b[8], header, 8);
    } else {
        poke_le(&b[2], 42, 2);
        poke_le(&b[4], header, 4);
    }
    for (std::size_t d = 0; d < ifds.size(); ++d) {
        const auto& ifd = ifds[d];
        std::uint64_t at = dir_at[d];
        poke_le(&b[at], ifd.size(), static_cast<int>(count_size));
        at += count_size;
        for (const TiffEntry& e : ifd) {
            poke_le(&b[at], e.tag, 2);
            poke_le(&b[at + 2], e.field_type, 2);
            poke_le(&b[at + 4], e.count, word);
            // Positions are kept as indexes, not pointers, because appending long values to `b`
            // below may move the buffer.
            const std::uint64_t field = at + 4 + static_cast<std::uint64_t>(word);
            std::uint64_t value_at = field;
            // Values up to the field's size sit in the entry itself. A classic level with a single
            // tile has its 4-byte offset there, and the patch must then hit the entry and not a
            // separate array.
            if (e.value.size() <= inline_size) {
                std::copy(e.value.begin(), e.value.end(),
                          b.begin() + static_cast<std::ptrdiff_t>(field));
            } else {
                // Long values start at an even position, as TIFF asks. The field is given that
                // position before the bytes are appended.
                if (b.size() % 2 != 0) b.push_back(0);
                value_at = b.size();
                poke_le(&b[field], value_at, word);
                b.insert(b.end(), e.value.begin(), e.value.end());
            }
            // Records the place of each tile array together with the directory's index, which
            // write_cog uses as the level's index.
            if (e.role != kRolePlain) block.patches.push_back(OffsetPatch{d, value_at, e.role});
            at += entry_size;
        }
        // Each directory points to the next, and a 0 ends the chain.
        const std::uint64_t next = d + 1 < ifds.size() ? dir_at[d + 1] : 0;
        poke_le(&b[at], next, static_cast<int>(next_size));
    }
    while (b.size() % 8 != 0) b.push_back(0);
    return block;
}

namespace {

// Reads of one plan over the full-resolution bands.
struct TileSource {
    // Both are references, so the raster and the plan must outlive this object and anything built
    // from it.
    const RasterGrid& raster;
    const CogBandPlan& plan;
    // In plan order: bands[k] feeds sample k of a pixel, whatever its number in the raster.
    std::vector<const float*> bands;
    const float* alpha_band = nullptr;
    bool use_nodata = false;
    float nodata = 0.0f;
    // What a cell with no value is written as in a float plan: the nodata
    // value at the plan's precision, else NaN.
    double missing_float = std::numeric_limits<double>::quiet_NaN();

    TileSource(const RasterGrid& r, const CogBandPlan& p) : raster(r), plan(p) {
        for (auto b : p.samples) bands.push_back(r.bands[b].samples.data());
        // Needs the list above to be filled, since alpha_sample is a position within the plan's
        // samples and not a band number.
        if (p.alpha) alpha_band = bands[p.alpha_sample];
        if (auto nd = r.nodata_f32()) {
            // With alpha a cell equal to the nodata value counts as a real value; only cells that
            // aren't finite are missing then.
            use_nodata = !p.alpha;
            nodata = *nd;
            // Cells are compared with the nodata value in float precision, because they are floats
            // themselves. A Float64 plan still writes the exact value: cells that hold -2147483648
            // for a nodata value of -2147483647 come out as the latter.
            missing_float = p.kind == kFloat64 ? *r.nodata : static_cast<double>(*nd);
        }
    }
    bool missing(float v) const { return !std::isfinite(v) || (use_nodata && v == nodata); }
};

template <class T>
void store_sample(std::uint8_t* at, double v, bool missing, const CogBandPlan& plan,
                  double missing_float) {
    if constexpr (std::is_floating_point_v<T>) {
        const T f = missing ? static_cast<T>(missing_float) : static_cast<T>(v);
        std::memcpy(at, &f, sizeof(T));  // little-endian host
    } else {
        // The tests run from special to general: a missing cell gets the fill, anything not above
        // 0 (NaN included) becomes 0, and values at or over the top become the top. The cast at
        // the end thus sees only numbers strictly in between, where 12.49 gives 12 and 254.5 gives
        // 255.
        constexpr double hi = std::is_same_v<T, std::uint8_t> ? 255.0 : 65535.0;
        T out;
        if (missing) {
            out = static_cast<T>(plan.has_fill ? plan.fill : 0);
        } else if (!(v > 0.0)) {
            out = 0;
        } else if (v >= hi) {
            out = static_cast<T>(hi);
        } else {
            // Halves away from zero; the fraction is exact in this range.
            auto whole = static_cast<std::uint32_t>(v);
            if (v - whole >= 0.5) ++whole;
            out = static_cast<T>(whole);
        }
        std::memcpy(at, &out, sizeof(T));
    }
}

// Writes the samples of one pixel after the alpha rule: a pixel missing any
// colour is transparent.
template <class T>
void store_pixel(std::uint8_t* at, std::vector<double>& value, std::vector<char>& miss,
                 const CogBandPlan& plan, double missing_float) {
    // Changes `value` and `miss` in place, so callers set both anew for each pixel.
    const std::size_t spp = value.size();
    if (plan.alpha) {
        for (std::size_t k = 0; k < spp; ++k) {
            if (k != plan.alpha_sample && miss[k]) {
                // The alpha sample is marked as present on purpose. Left missing, it would be
                // written as the fill or NaN and not as the 0 that makes the pixel transparent.
                miss[plan.alpha_sample] = 0;
                value[plan.alpha_sample] = 0.0;
                break;
            }
        }
    }
    for (std::size_t k = 0; k < spp; ++k, at += sizeof(T))
        store_sample<T>(at, value[k], miss[k] != 0, plan, missing_float);
}

// The bytes of a pixel with every sample missing: the padding of edge tiles.
template <class T>
std::vector<std::uint8_t> missing_pixel(const CogBandPlan& plan, double missing_float) {
    std::vector<std::uint8_t> px(plan.samples.size() * sizeof(T));
    for (std::size_t k = 0; k < plan.samples.size(); ++k) {
        store_sample<T>(px.data() + k * sizeof(T), 0.0, true, plan, missing_float);
    }
    return px;
}

// When all bytes of the pixel are equal, as with a fill of 0 or 255, one memset does the whole
// run. Other patterns, such as a float NaN, are copied pixel by pixel. The pixel must have at
// least one byte.
void fill_missing(std::uint8_t* at, std::size_t pixels, const std::vector<std::uint8_t>& px) {
    if (pixels == 0) return;
    if (std::all_of(px.begin(), px.end(), [&](std::uint8_t b) { return b == px[0]; })) {
        std::memset(at, px[0], pixels * px.size());
        return;
    }
    for (std::size_t i = 0; i < pixels; ++i, at += px.size()) std::memcpy(at, px.data(), px.size());
}

// The pixels of a tile that lie inside its level, across or down.
std::uint32_t inside(std::uint32_t tile, std::uint32_t level_size) {
    // For a level 1300 wide, tile 2 starts at 1024 and has 276 pixels inside; tile 3 would start
    // at 1536 and has none. The early comparison keeps the unsigned difference from wrapping.
    const std::uint64_t first = std::uint64_t{kTile} * tile;
    return first < level_size
               ? static_cast<std::uint32_t>(std::min<std::uint64_t>(kTile, level_size - first))
               : 0;
}

// A multiple of both 16 and 8, so the vector loops in whole_samples finish a full batch without
// leaving cells to the scalar loop.
constexpr std::uint32_t kBatch = 64;

// `N` cells as whole samples, exactly as store_sample writes them, in single
// precision: below the top, a float minus its whole part is exact.
template <class T, std::uint32_t N>
void whole_samples(const float* cells, T* out, bool use_nodata, float nodata, T fill) {
    // With N = 1 neither vector loop runs and the scalar loop at the end does the work, which is
    // how fill_tile handles the rest of a row. Both ways must round and clamp alike, or the cells
    // at a row's end would follow other rules.
    constexpr float hi = std::is_same_v<T, std::uint8_t> ? 255.0f : 65535.0f;
    std::uint32_t i = 0;
#if defined(__SSE2__)
    // Four cells at a time, the same steps lane by lane.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 nd = _mm_set1_ps(nodata);
    const __m128 nd_on = _mm_castsi128_ps(_mm_set1_epi32(use_nodata ? -1 : 0));
    const __m128 top = _mm_set1_ps(hi);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i fills = _mm_set1_epi32(fill);
    auto four = [&](const float* at) {
        const __m128 v = _mm_loadu_ps(at);
        // The comparison is false for NaN as well as for infinity, so one test stands in for
        // isfinite.
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);
        const __m128 keep = _mm_andnot_ps(_mm_and_ps(_mm_cmpeq_ps(v, nd), nd_on), finite);
        // Missing cells turn into 0 before the conversion and the rest are clamped, so the
        // conversion to integers never meets a value out of range.
        const __m128 c = _mm_min_ps(_mm_max_ps(_mm_and_ps(v, keep), _mm_setzero_ps()), top);
        __m128i whole = _mm_cvttps_epi32(c);
        const __m128 fraction = _mm_sub_ps(c, _mm_cvtepi32_ps(whole));
        // A true comparison is a lane of all ones, which is -1 as an integer. Subtracting it adds
        // 1 where the fraction is a half or more.
        whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, half)));
        const __m128i k = _mm_castps_si128(keep);
        // Picks the rounded value where the cell is kept and the fill where it isn't.
        return _mm_or_si128(_mm_and_si128(k, whole), _mm_andnot_si128(k, fills));
    };
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        for (; i + 16 <= N; i += 16) {
            // Two packing steps take 32 bits to 16 and then to 8. Both saturate, which changes
            // nothing because the values already lie within 0 to 255.
            const __m128i lo = _mm_packs_epi32(four(cells + i), four(cells + i + 4));
            const __m128i hi8 = _mm_packs_epi32(four(cells + i + 8), four(cells + i + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi8));
        }
    } else {
        // Shifted into the signed range to pack, and back.
        const __m128i shift = _mm_set1_epi32(32768);
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        for (; i + 8 <= N; i += 8) {
            // SSE2 can pack 32 bits to 16 only with signed saturation, which would cut values
            // above 32767. So 40000 is shifted to 7232, packed, and flipping the top bit brings
            // back 40000.
            const __m128i a = _mm_sub_epi32(four(cells + i), shift);
            const __m128i b = _mm_sub_epi32(four(cells + i + 4), shift);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_xor_si128(_mm_packs_epi32(a, b), flip));
        }
    }
#endif
    // Takes the cells the vector loops left, or all of them where SSE2 isn't available.
    for (; i < N; ++i) {
        const float v = cells[i];
        const bool miss = !std::isfinite(v) || (use_nodata && v == nodata);
        const float c = std::min(std::max(miss ? 0.0f : v, 0.0f), hi);
        const auto whole = static_cast<std::int32_t>(c);
        const std::int32_t up = c - static_cast<float>(whole) >= 0.5f ? 1 : 0;
        out[i] = miss ? fill : static_cast<T>(whole + up);
    }
}

// Fills one whole tile row by row. Full resolution without alpha converts cells directly;
// centre-cell plans, and full resolution with alpha, go pixel by pixel; the rest averages each
// pixel's block of source cells. Pixels right of or below the level get the missing pixel as
// padding, so the output always has the full 512 x 512 size.
template <class T>
void fill_tile(const TileSource& src, const CogLevel& level, std::uint32_t column,
               std::uint32_t row, std::uint8_t* out) {
    const RasterGrid& r = src.raster;
    const CogBandPlan& plan = src.plan;
    const std::size_t spp = plan.samples.size();
    const std::size_t px = spp * sizeof(T);
    const std::uint64_t W = r.width;
    const std::uint64_t H = r.height;
    const std::uint64_t s = level.scale;
    // At scale 1 a block is a single cell, so full resolution with alpha can share the centre-cell
    // path.
    const bool centre = s == 1 || plan.nearest;
    const std::uint64_t x_first = std::uint64_t{kTile} * column;
    const std::uint32_t cols = inside(column, level.width);
    const std::uint32_t rows = inside(row, level.height);
    const std::vector<std::uint8_t> pad = missing_pixel<T>(plan, src.missing_float);
    std::vector<double> value(spp);
    std::vector<char> miss(spp);
    std::vector<double> sums;
    std::vector<double> weights;
    for (std::uint32_t j = 0; j < kTile; ++j) {
        std::uint8_t* line = out + std::size_t{j} * kTile * px;
        if (j >= rows) {
            fill_missing(line, kTile, pad);
            continue;
        }
        const std::uint64_t rr = std::uint64_t{kTile} * row + j;
        const std::uint64_t r0 = s * rr;
        // Blocks are clipped at the raster's edge. With 1001 rows and scale 2, level row 500
        // covers source row 1000 alone.
        const std::uint64_t r1 = std::min(H, r0 + s);
        if (s == 1 && !plan.alpha) {
            // Full resolution without alpha: every sample is its own cell.
            for (std::size_t k = 0; k < spp; ++k) {
                const float* cells = src.bands[k] + rr * W + x_first;
                std::uint8_t* at = line + k * sizeof(T);
                if constexpr (std::is_floating_point_v<T>) {
                    for (std::uint32_t i = 0; i < cols; ++i, at += px) {
                        const T v = src.missing(cells[i]) ? static_cast<T>(src.missing_float)
                                                          : static_cast<T>(cells[i]);
                        std::memcpy(at, &v, sizeof(T));
                    }
                } else {
                    // Batches of a fixed length the compiler can run as vectors.
                    const T fill = static_cast<T>(plan.has_fill ? plan.fill : 0);
                    T batch[kBatch];
                    for (std::uint32_t i0 = 0; i0 < cols; i0 += kBatch) {
                        const std::uint32_t m = std::min(kBatch, cols - i0);
                        // A fixed-length batch reads 64 cells at once, so a shorter rest goes cell
                        // by cell and doesn't read beyond the tile's columns.
                        if (m == kBatch) {
                            whole_samples<T, kBatch>(cells + i0, batch, src.use_nodata, src.nodata,
                                                     fill);
                        } else {
                            for (std::uint32_t i = 0; i < m; ++i) {
                                whole_samples<T, 1>(cells + i0 + i, batch + i, src.use_nodata,
                                                    src.nodata, fill);
                            }
                        }
                        // A single sample per pixel is contiguous in the output and copied in one
                        // go; with more samples each value lands one pixel further on.
                        if (spp == 1) {
                            std::memcpy(at, batch, std::size_t{m} * sizeof(T));
                            at += std::size_t{m} * sizeof(T);
                        } else {
                            for (std::uint32_t i = 0; i < m; ++i, at += px)
                                std::memcpy(at, batch + i, sizeof(T));
                        }
                    }
                }
            }
        } else if (centre) {
            std::uint8_t* at = line;
            for (std::uint32_t i = 0; i < cols; ++i, at += px) {
                const std::uint64_t c0 = s * (x_first + i);
                const std::uint64_t c1 = std::min(W, c0 + s);
                // The middle of the clipped block. At scale 4, pixel 3 covers columns 12 to 15 and
                // takes column 14; in a raster 14 columns wide the block shrinks to 12 and 13 and
                // it takes 13.
                const std::uint64_t cell = (r0 + (r1 - r0) / 2) * W + c0 + (c1 - c0) / 2;
                for (std::size_t k = 0; k < spp; ++k) {
                    const float v = src.bands[k][cell];
                    miss[k] = src.missing(v);
                    value[k] = v;
                }
                store_pixel<T>(at, value, miss, plan, src.missing_float);
            }
        } else {
            // Every pixel of the tile row spans the same source rows: the
            // rows are taken one at a time for all pixels together (each
            // pixel still adds its cells row by row, left to right), so the
            // pixels' sums advance side by side.
            sums.assign(std::size_t{cols} * spp, 0.0);
            weights.assign(std::size_t{cols} * spp, 0.0);
            for (std::size_t k = 0; k < spp; ++k) {
                // Colours are weighted by alpha while alpha itself gets a plain average. A cell of
                // 200 at alpha 255 beside one of 0 at alpha 0 gives 200, so the hidden colour
                // doesn't darken the edge.
                const bool weighted = plan.alpha && k != plan.alpha_sample;
                for (std::uint64_t y = r0; y < r1; ++y) {
                    const float* cells = src.bands[k] + y * W;
                    const float* alphas = weighted ? src.alpha_band + y * W : nullptr;
                    for (std::uint32_t i = 0; i < cols; ++i) {
                        const std::uint64_t c0 = s * (x_first + i);
                        const std::uint64_t c1 = std::min(W, c0 + s);
                        double sum = sums[i * spp + k];
                        double weight = weights[i * spp + k];
                        if (weighted) {
                            for (std::uint64_t x = c0; x < c1; ++x) {
                                const float v = cells[x];
                                if (src.missing(v)) continue;
                                const float a = alphas[x];
                                // A cell whose alpha isn't finite contributes nothing to the
                                // colours.
                                const double w = std::isfinite(a) ? static_cast<double>(a) : 0.0;
                                sum += static_cast<double>(v) * w;
                                weight += w;
                            }
                        } else {
                            for (std::uint64_t x = c0; x < c1; ++x) {
                                const float v = cells[x];
                                if (src.missing(v)) continue;
                                sum += v;
                                weight += 1.0;
                            }
                        }
                        sums[i * spp + k] = sum;
                        weights[i * spp + k] = weight;
                    }
                }
            }
            std::uint8_t* at = line;
            for (std::uint32_t i = 0; i < cols; ++i, at += px) {
                for (std::size_t k = 0; k < spp; ++k) {
                    const double weight = weights[i * spp + k];
                    // True when no cell had a value, and also when all weights were 0. In an alpha
                    // plan store_pixel then writes alpha 0 for the pixel.
                    miss[k] = !(weight > 0.0);
                    value[k] = miss[k] ? 0.0 : sums[i * spp + k] / weight;
                }
                store_pixel<T>(at, value, miss, plan, src.missing_float);
            }
        }
        // The columns to the right of the level, none for a tile that lies fully inside.
        fill_missing(line + std::size_t{cols} * px, kTile - cols, pad);
    }
}

void fill_tile_of_kind(const TileSource& src, const CogLevel& level, std::uint32_t column,
                       std::uint32_t row, std::vector<std::uint8_t>& out) {
    const CogBandPlan& plan = src.plan;
    // Sized for a full tile even at the level's edge: three UInt16 samples take 262144 * 3 * 2 =
    // 1572864 bytes. A vector reused between calls keeps its memory.
    out.resize(
        static_cast<std::size_t>(kTilePixels * plan.samples.size() * plan.bytes_per_sample()));
    switch (plan.kind) {
        case kUInt8:
            fill_tile<std::uint8_t>(src, level, column, row, out.data());
            break;
        case kUInt16:
            fill_tile<std::uint16_t>(src, level, column, row, out.data());
            break;
        case kFloat64:
            fill_tile<double>(src, level, column, row, out.data());
            break;
        default:
            fill_tile<float>(src, level, column, row, out.data());
            break;
    }
}

// Σ value·weight and Σ weight of one sample over a pixel's block.
struct BlockSum {
    double sum = 0.0;
    double weight = 0.0;
};

// A whole number the sums can hold exactly: in [0, 65535].
inline bool exact_term(float v) {
    // The range is tested before the cast, which is undefined for floats an int32 can't hold. NaN
    // fails the first comparison.
    return v >= 0.0f && v <= 65535.0f && static_cast<float>(static_cast<std::int32_t>(v)) == v;
}

// The overviews of an averaged integer plan, each level built from the sums
// of the level before. A pixel's block is the union of the (clipped) blocks
// of the 2 x 2 pixels under it, and with whole values and weights up to 65535
// every sum stays a whole number below 2^53, so it is exact in any order and
// the averages equal those taken over the full-resolution cells. Built in
// strips of rows that line up with every level, on several threads; the
// samples of each overview are kept as they are written.
class Pyramid {
  public:
    // Nothing when the plan takes centre cells or floats, has no overviews, or
    // holds a value or weight whose sums could be inexact.
    static std::unique_ptr<Pyramid> build(const TileSource& src,
                                          const std::vector<CogLevel>& levels, unsigned threads) {
        const CogBandPlan& plan = src.plan;
        if (plan.floats() || plan.nearest || levels.size() < 2) return nullptr;
        const CogLevel& top = levels.back();
        using Wide = unsigned __int128;
        // The largest block any sum covers: one pixel of the smallest overview, clipped to the
        // raster. The product is taken in 128 bits because it may pass 64.
        const Wide cells = Wide{std::min<std::uint64_t>(top.scale, src.raster.width)} *
                           std::min<std::uint64_t>(top.scale, src.raster.height);
        const Wide bound = cells * 65535u * (plan.alpha ? 65535u : 1u);
        // Doubles hold whole numbers exactly up to 2^53. With alpha each cell can add 65535 *
        // 65535, nearly 2^32, so blocks of up to 2^21 cells pass: a top scale of 1024 does, and
        // 2048 doesn't if the raster is at least that large both ways.
        if (bound >= (Wide{1} << 53)) return nullptr;
        std::unique_ptr<Pyramid> p(new Pyramid(src, levels));
        // Sums that turn out inexact drop the whole pyramid, including levels already written, and
        // TileMaker falls back to the full-resolution bands.
        if (!p->run(threads)) return nullptr;
        return p;
    }

    // The uncompressed tile (column, row) of overview `level` (1 or more).
    void tile(std::size_t level, std::uint32_t column, std::uint32_t row,
              std::vector<std::uint8_t>& out) const {
        // Only copies from the finished level image. Level 0 has no image here, so the caller has
        // to send it elsewhere, as TileMaker::make does.
        const CogLevel& lv = levels_[level];
        out.resize(static_cast<std::size_t>(kTilePixels * px_));
        const std::uint32_t cols = inside(column, lv.width);
        const std::uint32_t rows = inside(row, lv.height);
        const std::uint8_t* image = images_[level].get();
        for (std::uint32_t j = 0; j < kTile; ++j) {
            std::uint8_t* line = out.data() + std::size_t{j} * kTile * px_;
            if (j >= rows) {
                fill_missing(line, kTile, pad_);
                continue;
            }
            // The first pixel of this tile's row within the level's image, whose rows are as wide
            // as the level and not as the tile.
            const std::uint64_t first =
                (std::uint64_t{kTile} * row + j) * lv.width + std::uint64_t{kTile} * column;
            std::memcpy(line, image + first * px_, std::size_t{cols} * px_);
            fill_missing(line + std::size_t{cols} * px_, kTile - cols, pad_);
        }
    }

  private:
    // Keeps references to the source and the levels, which must live as long as the pyramid. The
    // images start with an empty slot for level 0 so that indexes match the levels.
    Pyramid(const TileSource& src, const std::vector<CogLevel>& levels)
        : src_(src),
          levels_(levels),
          spp_(src.plan.samples.size()),
          px_(src.plan.samples.size() * src.plan.bytes_per_sample()),
          images_(levels.size()) {
        // Two kinds are enough, since build has turned float plans away.
        pad_ = src.plan.kind == kUInt8 ? missing_pixel<std::uint8_t>(src.plan, src.missing_float)
                                       : missing_pixel<std::uint16_t>(src.plan, src.missing_float);
        // Left unset: every byte is written by the strips (on their threads).
        for (std::size_t l = 1; l < levels.size(); ++l) {
            images_[l] = std::make_unique_for_overwrite<std::uint8_t[]>(
                static_cast<std::size_t>(std::uint64_t{levels[l].width} * levels[l].height * px_));
        }
    }

    // Row sums of every level a strip passes through.
    struct StripRows {
        // `pending` holds an even row that waits for its partner, and `current` the row just
        // built, one of each per level. Every worker has its own set, so no row sums are shared
        // between threads.
        std::vector<std::vector<BlockSum>> pending;
        std::vector<std::vector<BlockSum>> current;
    };

    bool run(unsigned threads) {
        // Strips start at multiples of the top scale, so every level's row
        // pairs stay inside one strip.
        const std::uint64_t unit = levels_.back().scale;
        const std::uint64_t H = src_.raster.height;
        const std::uint64_t units = (H + unit - 1) / unit;
        threads = static_cast<unsigned>(
            std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, units)));
        // Aims at about four strips per thread, so that a slow strip doesn't hold up the rest for
        // long. 100 units on 4 threads give 6 units per strip and 17 strips.
        const std::uint64_t per = std::max<std::uint64_t>(1, units / (std::uint64_t{threads} * 4));
        const std::uint64_t strips = (units + per - 1) / per;
        // Workers draw strip numbers from this counter. Strips write separate rows of the level
        // images, which is why those need no lock.
        std::atomic<std::uint64_t> next{0};
        std::atomic<bool> exact{true};
        std::mutex failure_lock;
        std::exception_ptr failure;
        auto work = [&] {
            try {
                StripRows rows;
                for (std::size_t l = 0; l < levels_.size(); ++l) {
                    // Level 0 gets empty rows just to keep the indexes aligned; its cells are read
                    // from the bands.
                    const std::size_t n =
                        l == 0 ? 0 : static_cast<std::size_t>(levels_[l].width * spp_);
                    rows.pending.emplace_back(n);
                    rows.current.emplace_back(n);
                }
                // `exact` is looked at before a number is drawn, so one inexact strip or one
                // failure soon stops the other workers.
                for (std::uint64_t i; exact && (i = next++) < strips;) {
                    const std::uint64_t y0 = i * per * unit;
                    if (!strip(y0, std::min(H, y0 + per * unit), rows)) exact = false;
                }
            } catch (...) {
                // An exception that leaves a thread's function ends the program. The first one is
                // kept and thrown again on the calling thread once all helpers are joined.
                std::lock_guard lock(failure_lock);
                if (!failure) failure = std::current_exception();
                exact = false;
            }
        };
        std::vector<std::thread> helpers;
        helpers.reserve(threads);
        // Starts at 1 because the calling thread does a share of the work itself. Even if no
        // helper can be started, that call finishes all strips.
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (...) {
                break;  // fewer threads build the same levels
            }
        }
        work();
        for (auto& t : helpers) t.join();
        if (failure) std::rethrow_exception(failure);
        return exact;
    }

    bool strip(std::uint64_t y0, std::uint64_t y1, StripRows& rows) {
        // Two source rows make one row of level 1, and push carries it as far up as it can go. y0
        // is a multiple of the top scale and therefore even.
        for (std::uint64_t y = y0; y < y1; y += 2) {
            if (!first_row(y / 2, rows.current[1])) return false;
            push(1, y / 2, rows);
        }
        return true;
    }

    // Level 1 row `r` from full-resolution rows 2r and 2r + 1; false when a
    // value or weight is not a whole number in [0, 65535].
    bool first_row(std::uint64_t r, std::vector<BlockSum>& out) const {
        const CogBandPlan& plan = src_.plan;
        const std::uint64_t W = src_.raster.width;
        const std::uint64_t y0 = 2 * r;
        // 1 for the last row of a raster with an odd height, which then stands alone.
        const std::uint64_t rows = std::min<std::uint64_t>(src_.raster.height - y0, 2);
        const std::uint32_t width = levels_[1].width;
        bool exact = true;
        for (std::size_t k = 0; k < spp_; ++k) {
            const bool weighted = plan.alpha && k != plan.alpha_sample;
            const float* upper = src_.bands[k] + y0 * W;
            const float* lower = rows == 2 ? upper + W : nullptr;
            if (!weighted) {
                // Weight 1 per cell with a value.
                auto add = [&](BlockSum& b, float v) {
                    // Missing cells are skipped before the exactness test, so a nodata value such
                    // as -9999 doesn't spoil the pyramid. An inexact value is still added, but the
                    // result is thrown away then.
                    if (src_.missing(v)) return;
                    exact &= exact_term(v);
                    b.sum += v;
                    b.weight += 1.0;
                };
                std::uint32_t c = 0;
#if defined(__SSE2__)
                c = first_row_fours(upper, lower, width, k, out, exact);
#endif
                // Goes on where the vector loop stopped. With an odd raster width the last pixel
                // has just a left column.
                for (; c < width; ++c) {
                    const std::uint64_t x = 2 * std::uint64_t{c};
                    const bool right = x + 1 < W;
                    BlockSum b;
                    add(b, upper[x]);
                    if (right) add(b, upper[x + 1]);
                    if (lower) {
                        add(b, lower[x]);
                        if (right) add(b, lower[x + 1]);
                    }
                    out[c * spp_ + k] = b;
                }
                continue;
            }
            const float* alphas = src_.alpha_band + y0 * W;
            for (std::uint32_t c = 0; c < width; ++c) {
                const std::uint64_t x0 = 2 * std::uint64_t{c};
                const std::uint64_t x1 = std::min(W, x0 + 2);
                BlockSum b;
                for (std::uint64_t y = 0; y < rows; ++y) {
                    for (std::uint64_t x = x0; x < x1; ++x) {
                        const float v = upper[y * W + x];
                        if (src_.missing(v)) continue;
                        const float a = alphas[y * W + x];
                        const float w = std::isfinite(a) ? a : 0.0f;
                        // Both factors must be whole and in range, because the bound in build
                        // assumes it for values and weights alike. The single & evaluates both
                        // sides without a branch.
                        exact &= exact_term(v) & exact_term(w);
                        b.sum += static_cast<double>(v) * w;
                        b.weight += w;
                    }
                }
                out[c * spp_ + k] = b;
            }
        }
        return exact;
    }

#if defined(__SSE2__)
    // Unweighted level 1 sums four pixels at a time, from the 2 x 2 cells of
    // each, while all eight cells of a row are inside the raster. Whole
    // values up to 65535 add up exactly in single precision as well (four of
    // them stay below 2^24); any other value clears `exact` and the pyramid
    // is not used. Returns the first pixel left to the caller.
    std::uint32_t first_row_fours(const float* upper, const float* lower, std::uint32_t width,
                                  std::size_t k, std::vector<BlockSum>& out, bool& exact) const {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
        const __m128 nd = _mm_set1_ps(src_.nodata);
        const __m128 nd_on = _mm_castsi128_ps(_mm_set1_epi32(src_.use_nodata ? -1 : 0));
        const __m128 zero = _mm_setzero_ps();
        const __m128 top = _mm_set1_ps(65535.0f);
        const __m128 one = _mm_set1_ps(1.0f);
        // Collects, over all cells seen, the lanes that held a counting value that isn't whole or
        // is out of range. It is looked at once after the loop.
        __m128 bad = zero;
        // The values that count, as they are, and 1 for each of them.
        auto take = [&](const float* at, __m128& value, __m128& count) {
            const __m128 v = _mm_loadu_ps(at);
            const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);
            const __m128 valid = _mm_andnot_ps(_mm_and_ps(_mm_cmpeq_ps(v, nd), nd_on), finite);
            const __m128 whole = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmple_ps(v, top)),
                                            _mm_cmpeq_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v)), v));
            // Flags a lane only if the cell counts and fails the test; missing cells may hold
            // anything.
            bad = _mm_or_ps(bad, _mm_andnot_ps(whole, valid));
            value = _mm_and_ps(v, valid);
            count = _mm_and_ps(one, valid);
        };
        const std::uint64_t W = src_.raster.width;
        std::uint32_t c = 0;
        // Four pixels read eight cells per row. The second condition stops before a load would run
        // past the row's end when the width is odd.
        for (; c + 4 <= width && 2 * std::uint64_t{c} + 8 <= W; c += 4) {
            const std::uint64_t x = 2 * std::uint64_t{c};
            __m128 v0, n0, v1, n1;
            take(upper + x, v0, n0);
            take(upper + x + 4, v1, n1);
            if (lower) {
                __m128 w0, m0, w1, m1;
                take(lower + x, w0, m0);
                take(lower + x + 4, w1, m1);
                v0 = _mm_add_ps(v0, w0);
                n0 = _mm_add_ps(n0, m0);
                v1 = _mm_add_ps(v1, w1);
                n1 = _mm_add_ps(n1, m1);
            }
            // Left and right cells of each pixel: even and odd lanes.
            const __m128 sums = _mm_add_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)),
                                           _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
            // For cells a0 to a7 the shuffles collect a0 a2 a4 a6 and a1 a3 a5 a7, whose sum is
            // a0+a1, a2+a3 and so on: one lane per pixel. The lower row was added lane by lane
            // before.
            const __m128 counts = _mm_add_ps(_mm_shuffle_ps(n0, n1, _MM_SHUFFLE(2, 0, 2, 0)),
                                             _mm_shuffle_ps(n0, n1, _MM_SHUFFLE(3, 1, 3, 1)));
            alignas(16) float s4[4];
            alignas(16) float n4[4];
            _mm_store_ps(s4, sums);
            _mm_store_ps(n4, counts);
            for (std::uint32_t j = 0; j < 4; ++j) out[(c + j) * spp_ + k] = BlockSum{s4[j], n4[j]};
        }
        if (_mm_movemask_ps(bad) != 0) exact = false;
        return c;
    }
#endif

    // Row `r` of level `l` is in rows.current[l]: writes it, then carries it
    // up with the row before it (or alone, as a level's odd last row).
    void push(std::size_t l, std::uint64_t r, StripRows& rows) {
        // The row is written before anything else, because the swap below takes it out of
        // `current`.
        if (src_.plan.kind == kUInt8) {
            write_row<std::uint8_t>(l, r, rows.current[l]);
        } else {
            write_row<std::uint16_t>(l, r, rows.current[l]);
        }
        if (l + 1 == levels_.size()) return;
        // An even row with a successor waits in `pending`. The swap leaves the old buffer in
        // `current` for the next row to overwrite.
        if (r % 2 == 0 && r + 1 < levels_[l].height) {
            std::swap(rows.pending[l], rows.current[l]);
            return;
        }
        // With 5 rows in level l, rows 0 and 1 make row 0 above, rows 2 and 3 make row 1, and row
        // 4 alone makes row 2.
        const bool pair = r % 2 != 0;
        combine(l, pair ? rows.pending[l] : rows.current[l], pair ? &rows.current[l] : nullptr,
                rows.current[l + 1]);
        // The recursion climbs one level per step and ends at the smallest overview, so its depth
        // is bounded by the number of levels.
        push(l + 1, r / 2, rows);
    }

    // A row of level l + 1 from one or two rows of level l.
    void combine(std::size_t l, const std::vector<BlockSum>& upper,
                 const std::vector<BlockSum>* lower, std::vector<BlockSum>& out) const {
        // Sums and weights are added, not averages. A pixel with one value of 10 and one with four
        // values adding up to 80 give 90 / 5 = 18, where the mean of their means would be a wrong
        // 15.
        const std::uint32_t below = levels_[l].width;
        const std::uint32_t width = levels_[l + 1].width;
        for (std::uint32_t c = 0; c < width; ++c) {
            const std::size_t a = std::size_t{2} * c * spp_;
            // False for the last pixel when the level below has an odd width.
            const bool right = 2 * std::uint64_t{c} + 1 < below;
            for (std::size_t k = 0; k < spp_; ++k) {
                BlockSum s = upper[a + k];
                if (right) {
                    s.sum += upper[a + spp_ + k].sum;
                    s.weight += upper[a + spp_ + k].weight;
                }
                if (lower) {
                    s.sum += (*lower)[a + k].sum;
                    s.weight += (*lower)[a + k].weight;
                    if (right) {
                        s.sum += (*lower)[a + spp_ + k].sum;
                        s.weight += (*lower)[a + spp_ + k].weight;
                    }
                }
                out[c * spp_ + k] = s;
            }
        }
    }

    template <class T>
    void write_row(std::size_t l, std::uint64_t r, const std::vector<BlockSum>& sums) {
        const std::uint32_t width = levels_[l].width;
        // `r` counts rows of the whole level, not of the strip, so each worker lands in its own
        // part of the image.
        std::uint8_t* at = images_[l].get() + static_cast<std::size_t>(r * width * px_);
        // Without alpha the samples don't influence each other and are stored one by one; with
        // alpha the whole pixel is needed for the transparency rule in store_pixel.
        if (!src_.plan.alpha) {
            for (std::size_t i = 0, n = std::size_t{width} * spp_; i < n; ++i, at += sizeof(T)) {
                const BlockSum& s = sums[i];
                const bool miss = !(s.weight > 0.0);
                store_sample<T>(at, miss ? 0.0 : s.sum / s.weight, miss, src_.plan,
                                src_.missing_float);
            }
            return;
        }
        std::vector<double> value(spp_);
        std::vector<char> miss(spp_);
        for (std::uint32_t c = 0; c < width; ++c, at += px_) {
            for (std::size_t k = 0; k < spp_; ++k) {
                const BlockSum& s = sums[c * spp_ + k];
                miss[k] = !(s.weight > 0.0);
                value[k] = miss[k] ? 0.0 : s.sum / s.weight;
            }
            store_pixel<T>(at, value, miss, src_.plan, src_.missing_float);
        }
    }

    // References to the owner's objects; TileMaker holds the source as a member and a reference to
    // the levels.
    const TileSource& src_;
    const std::vector<CogLevel>& levels_;
    const std::size_t spp_;
    const std::size_t px_;
    std::vector<std::unique_ptr<std::uint8_t[]>> images_;
    std::vector<std::uint8_t> pad_;
};

// Makes the tiles of one write: the overviews of averaged integer plans from
// their pyramid, everything else from the full-resolution bands.
class TileMaker {
  public:
    // Members are initialised in the order of their declaration, so src_ is ready when the pyramid
    // is built and keeps a reference to it. For the same reason a TileMaker has to stay where it
    // was constructed.
    TileMaker(const RasterGrid& raster, const CogBandPlan& plan,
              const std::vector<CogLevel>& levels, unsigned threads)
        : src_(raster, plan), levels_(levels), pyramid_(pyramid_if_room(src_, levels, threads)) {}

    void make(std::size_t level, std::uint32_t column, std::uint32_t row,
              std::vector<std::uint8_t>& out) const {
        // Without a pyramid, every level is made straight from the bands. That is slower for large
        // scales, but gives the same samples.
        if (level > 0 && pyramid_) {
            pyramid_->tile(level, column, row, out);
        } else {
            fill_tile_of_kind(src_, levels_[level], column, row, out);
        }
    }

  private:
    // The overviews' samples take a third of the written size; without room
    // for them the overviews come from the full-resolution bands.
    static std::unique_ptr<Pyramid> pyramid_if_room(const TileSource& src,
                                                    const std::vector<CogLevel>& levels,
                                                    unsigned threads) {
        try {
            // Only a lack of memory is absorbed here. Other exceptions travel on and end up as the
            // write's error message.
            return Pyramid::build(src, levels, threads);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    TileSource src_;
    const std::vector<CogLevel>& levels_;
    std::unique_ptr<Pyramid> pyramid_;
};

}  // namespace

// Makes a single tile without building any overviews first; an overview tile is computed from the
// full-resolution cells.
void make_tile(const RasterGrid& raster, const CogBandPlan& plan, const CogLevel& level,
               std::uint32_t column, std::uint32_t row, std::vector<std::uint8_t>& out) {
    fill_tile_of_kind(TileSource(raster, plan), level, column, row, out);
}

}  // namespace cogwrite

namespace {

using namespace cogwrite;

// Where the laid-out file goes: appended in order, with the header's arrays
// patched in place afterwards.
class Sink {
  public:
    virtual ~Sink() = default;
    // Message texts are the system's, without a lead.
    virtual base::Result<void> append(const std::uint8_t* data, std::size_t n) = 0;
    // Overwrites bytes at a position already appended, without moving the place where the next
    // append goes.
    virtual base::Result<void> patch(std::uint64_t at, const std::uint8_t* data, std::size_t n) = 0;
    // Hands on whatever is still buffered. Errors of earlier appends may show up only here, so
    // write_cog calls it before it reports success.
    virtual base::Result<void> flush() = 0;
    // Also the position of the next append. write_cog takes tile offsets from it, so an
    // implementation that buffers has to count bytes it hasn't passed on yet.
    std::uint64_t size() const { return size_; }

  protected:
    std::uint64_t size_ = 0;
};

// A growable buffer written at a cursor; writing past the end fills the gap
// with zero bytes.
class BufferSink final : public Sink {
  public:
    base::Result<void> append(const std::uint8_t* data, std::size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
        size_ = bytes.size();
        return {};
    }
    base::Result<void> patch(std::uint64_t at, const std::uint8_t* data, std::size_t n) override {
        if (at + n > bytes.size()) bytes.resize(static_cast<std::size_t>(at + n), 0);
        std::memcpy(bytes.data() + at, data, n);
        size_ = bytes.size();
        return {};
    }
    base::Result<void> flush() override { return {}; }
    std::vector<std::uint8_t> bytes;
};

// A file written through a temporary sibling (created new, never through a
// link planted at its name) behind a 1 MiB write buffer: the data appended in
// order, the header's arrays filled in afterwards.
class FileSink final : public Sink {
  public:
    explicit FileSink(base::AtomicWriter& file) : file_(file) { buf_.reserve(kBuffer); }
    base::Result<void> append(const std::uint8_t* data, std::size_t n) override {
        // Makes room before adding, so the buffer never outgrows the memory reserved in the
        // constructor.
        if (buf_.size() + n > kBuffer) {
            if (auto f = flush(); !f) return f;
        }
        // The buffer is empty at this point: it was just flushed, or held nothing when exactly
        // kBuffer bytes came in. Writing past it therefore keeps the bytes in order.
        if (n >= kBuffer) {
            if (auto w = file_.append(as_text(data, n)); !w) return base::fail(w.error().message);
        } else {
            buf_.insert(buf_.end(), data, data + n);
        }
        size_ += n;
        return {};
    }
    base::Result<void> patch(std::uint64_t at, const std::uint8_t* data, std::size_t n) override {
        // The bytes to be patched may still sit in the buffer, so they must reach the file first
        // or a later flush would be appended out of step.
        if (auto f = flush(); !f) return f;
        if (auto w = file_.write_at(at, as_text(data, n)); !w) return base::fail(w.error().message);
        return {};
    }
    base::Result<void> flush() override {
        if (buf_.empty()) return {};
        auto w = file_.append(as_text(buf_.data(), buf_.size()));
        // Cleared whether or not the append worked: a failed block isn't sent a second time, and
        // the error is there to end the write.
        buf_.clear();
        if (!w) return base::fail(w.error().message);
        return {};
    }

  private:
    static constexpr std::size_t kBuffer = 1048576;
    static std::string_view as_text(const std::uint8_t* data, std::size_t n) {
        // A view over the caller's bytes without a copy, valid as long as they are.
        return {reinterpret_cast<const char*>(data), n};
    }
    base::AtomicWriter& file_;
    std::vector<std::uint8_t> buf_;
};

// Compresses a tile as one zlib stream at level 6, reusing its state.
#ifdef ORVELLA_HAVE_LIBDEFLATE
class Deflater {
  public:
    // Each thread has a compressor of its own, as the state can't be used by two at once. Copying
    // is ruled out because two objects would free the same handle.
    Deflater() : c_(libdeflate_alloc_compressor(6)) {
        if (!c_) throw std::runtime_error("the compressor couldn't be started");
    }
    ~Deflater() { libdeflate_free_compressor(c_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses into a kept buffer of the worst-case size, so only the
    // compressed bytes are copied out (no zeroing of the worst case per tile).
    void compress(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
        const std::size_t bound = libdeflate_zlib_compress_bound(c_, in.size());
        // The scratch buffer only grows. Blocks of equal size cause one allocation for the whole
        // run.
        if (scratch_size_ < bound) {
            scratch_ = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
            scratch_size_ = bound;
        }
        const std::size_t n =
            libdeflate_zlib_compress(c_, in.data(), in.size(), scratch_.get(), bound);
        // The library returns 0 when the output doesn't fit; the exception becomes the write's
        // error message.
        if (n == 0) throw std::runtime_error("the compressor failed");
        out.assign(scratch_.get(), scratch_.get() + n);
    }

  private:
    libdeflate_compressor* c_;
    std::unique_ptr<std::uint8_t[]> scratch_;
    std::size_t scratch_size_ = 0;
};
#else
class Deflater {
  public:
    Deflater() {
        std::memset(&z_, 0, sizeof(z_));
        // A failed start throws from the constructor, so the destructor doesn't run on a state
        // that was never set up.
        if (deflateInit(&z_, 6) != Z_OK)
            throw std::runtime_error("the compressor couldn't be started");
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void compress(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
        // Starts a new stream with the memory of the last one, which is why one object can serve a
        // whole run of blocks.
        if (deflateReset(&z_) != Z_OK) throw std::runtime_error("the compressor failed");
        // With room for the worst case a single deflate call with Z_FINISH completes the stream;
        // any other result counts as a failure.
        out.resize(deflateBound(&z_, static_cast<uLong>(in.size())));
        z_.next_in = const_cast<Bytef*>(in.data());
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z_, Z_FINISH) != Z_STREAM_END)
            throw std::runtime_error("the compressor failed");
        // avail_out is the room left over, so this cuts the buffer to the bytes really written.
        out.resize(out.size() - z_.avail_out);
    }

  private:
    z_stream z_;
};
#endif

// One tile of the file. The position in write_cog's job list is the order in which tiles are
// written.
struct TileJob {
    std::size_t level;
    std::uint32_t column;
    std::uint32_t row;
};

// The compressed blocks of one job, in file order: a tile, or a run of
// strips (small strips go in runs, so that handing them between threads
// doesn't cost more than compressing them).
using Blocks = std::vector<std::vector<std::uint8_t>>;
// Makes and compresses the blocks of job `i` into `out`, `raw` being a kept
// buffer for their uncompressed bytes.
using JobMaker = std::function<void(std::size_t i, Deflater& deflater,
                                    std::vector<std::uint8_t>& raw, Blocks& out)>;

// Runs jobs 0, 1, ... on worker threads and hands their blocks to the writer
// strictly in file order; at most `window` finished jobs wait at a time.
class BlockPipeline {
  public:
    // Two slots per thread let workers run ahead while the writer is busy, and bound the memory
    // held by finished blocks. Job i uses slot i % window_. The threads start in the body, after
    // all members exist.
    BlockPipeline(JobMaker maker, std::size_t count, unsigned threads)
        : maker_(std::move(maker)),
          count_(count),
          window_(std::size_t{threads} * 2),
          slots_(window_),
          ready_(window_, 0) {
        workers_.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (...) {
                // Fewer workers make the same tiles; none at all is a failure.
                if (workers_.empty()) throw;
                break;
            }
        }
    }
    ~BlockPipeline() {
        {
            // The flag is set under the lock, so a worker between its test and its wait can't miss
            // it. Workers finish the job in hand and are joined before any member goes away.
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }
    // The compressed blocks of job `i` (taken in order), or the failure of a
    // worker.
    base::Result<Blocks> take(std::size_t i) {
        std::unique_lock lock(m_);
        // Jobs must be taken as 0, 1, 2 and so on: consumed_ follows `i` and opens the window for
        // further jobs.
        cv_.wait(lock, [&] { return ready_[i % window_] != 0 || error_; });
        // An error comes first even if this job's blocks are ready, so a failed run ends at the
        // next call.
        if (error_) return base::fail(*error_);
        Blocks out = std::move(slots_[i % window_]);
        ready_[i % window_] = 0;
        consumed_ = i + 1;
        // Released before waking the workers, so they don't run straight into a lock that is still
        // held.
        lock.unlock();
        cv_.notify_all();
        return out;
    }

  private:
    void work() {
        try {
            Deflater deflater;
            std::vector<std::uint8_t> raw;
            for (;;) {
                std::size_t i = 0;
                {
                    std::unique_lock lock(m_);
                    // With 4 threads the window is 8. Job 8 shares slot 0 with job 0, and starts
                    // only after take(0) has emptied it. The first two conditions wake workers
                    // that have nothing more to do.
                    cv_.wait(lock, [&] {
                        return stop_ || next_ >= count_ || next_ < consumed_ + window_;
                    });
                    if (stop_ || next_ >= count_) return;
                    i = next_++;
                }
                Blocks packed;
                // The expensive part runs without the lock. `raw` and the compressor belong to
                // this worker and are reused from job to job.
                maker_(i, deflater, raw, packed);
                {
                    std::lock_guard lock(m_);
                    // The slot is free, because job i wasn't handed out before the writer had
                    // taken job i - window_.
                    slots_[i % window_] = std::move(packed);
                    ready_[i % window_] = 1;
                }
                cv_.notify_all();
            }
        } catch (const std::exception& e) {
            // Turns an exception into a stored message, since it must not leave the thread. take
            // passes the message on.
            fail(e.what());
        } catch (...) {
            fail("a block couldn't be made");
        }
    }
    void fail(const std::string& what) {
        {
            std::lock_guard lock(m_);
            // The first failure is kept; later ones are often just its consequences. Setting stop_
            // also ends the other workers.
            if (!error_) error_ = what;
            stop_ = true;
        }
        cv_.notify_all();
    }

    // Called from several threads at the same time, so whatever it captures may be read but not
    // changed.
    const JobMaker maker_;
    const std::size_t count_;
    const std::size_t window_;
    std::vector<Blocks> slots_;
    std::vector<char> ready_;
    std::mutex m_;
    std::condition_variable cv_;
    // next_ is the next job to hand out and consumed_ the number already taken by the writer.
    // Both, like the slots, the flags and the error, are guarded by m_.
    std::size_t next_ = 0;
    std::size_t consumed_ = 0;
    bool stop_ = false;
    std::optional<std::string> error_;
    std::vector<std::thread> workers_;
};

const std::string kCog = "COG: ";

// Checks, plans and lays out the file, then writes it into `sink`. Messages
// come back with their "COG: " lead.
base::Result<CogSummary> write_cog(const RasterGrid& raster, std::optional<std::uint64_t> band,
                                   Sink& sink, const CogWriteOptions& options) {
    // All checks come before the first append, so a raster that can't be exported leaves the sink
    // untouched.
    if (auto ok = check_exportable(raster, kCog); !ok) return base::fail(ok.error());
    auto plan = band_plan(raster, band);
    if (!plan) return base::fail(kCog + plan.error());
    auto keys = geotiff::keys_for_crs(raster.crs);
    if (!keys) return base::fail(keys.error());
    auto levels = make_levels(raster.width, raster.height);
    if (!levels) return base::fail(kCog + levels.error());
    // Decided from the uncompressed estimate, because entry sizes and offsets depend on it and the
    // header goes out before any tile is compressed. A file that compresses well may thus be a
    // BigTIFF without needing to be.
    const bool big =
        needs_big_tiff(size_estimate(*levels, plan->samples.size(), plan->bytes_per_sample()));

    WriterContext ctx;
    ctx.raster = &raster;
    ctx.plan = *plan;
    ctx.keys = std::move(*keys);
    ctx.nodata_text = nodata_text(raster, ctx.plan);
    // Positions in the block count from the start of the file, so the sink has to be empty here.
    // The tile arrays are still zero and are filled in at the end.
    const HeaderBlock block = lay_out(level_ifds(ctx, *levels, big), big);
    auto io = [](const base::Result<void>& r) { return base::fail(kCog + r.error()); };
    if (auto w = sink.append(block.bytes.data(), block.bytes.size()); !w) return io(w);

    // Smallest overview first; each level's tiles row by row.
    std::vector<TileJob> jobs;
    // Counts down from the last level to 0 without the unsigned index wrapping.
    for (std::size_t l = levels->size(); l-- > 0;) {
        const CogLevel& lv = (*levels)[l];
        for (std::uint32_t b = 0; b < lv.tiles_down; ++b) {
            for (std::uint32_t a = 0; a < lv.tiles_across; ++a) jobs.push_back(TileJob{l, a, b});
        }
    }
    // One list per level, in the order of the directories. Tiles of a level are placed row by row,
    // so appending gives exactly the order the tile arrays need.
    std::vector<std::vector<std::uint64_t>> offsets(levels->size());
    std::vector<std::vector<std::uint64_t>> counts(levels->size());
    auto place = [&](const TileJob& job,
                     const std::vector<std::uint8_t>& packed) -> base::Result<void> {
        // Taken before the append: the size so far is where this tile begins.
        const std::uint64_t at = sink.size();
        if (!big && at + packed.size() > std::numeric_limits<std::uint32_t>::max()) {
            return base::fail(kCog + "the file is too large for classic TIFF");
        }
        if (auto w = sink.append(packed.data(), packed.size()); !w) return io(w);
        offsets[job.level].push_back(at);
        counts[job.level].push_back(packed.size());
        return {};
    };
    const unsigned wanted = options.threads != 0 ? options.threads : base::usable_cores();
    // More threads than tiles would have nothing to do. With no tiles at all this is 0, which the
    // single-thread branch covers.
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(wanted, jobs.size()));
    // Builds the overviews right away, before the first tile is written, because the smallest one
    // comes first in the file.
    const TileMaker maker(raster, ctx.plan, *levels, threads);
    if (threads <= 1) {
        Deflater deflater;
        std::vector<std::uint8_t> raw;
        std::vector<std::uint8_t> packed;
        for (const TileJob& job : jobs) {
            maker.make(job.level, job.column, job.row, raw);
            deflater.compress(raw, packed);
            if (auto p = place(job, packed); !p) return base::fail(p.error());
        }
    } else {
        // The pipeline is the last object made, so on an early return it joins its workers before
        // the jobs and the tile maker they use are destroyed.
        BlockPipeline pipeline(
            [&](std::size_t i, Deflater& deflater, std::vector<std::uint8_t>& raw, Blocks& out) {
                maker.make(jobs[i].level, jobs[i].column, jobs[i].row, raw);
                out.resize(1);
                deflater.compress(raw, out[0]);
            },
            jobs.size(), threads);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            auto packed = pipeline.take(i);
            // Worker messages come without the lead, whereas errors from `place` already carry it.
            if (!packed) return base::fail(kCog + packed.error());
            if (auto p = place(jobs[i], packed->front()); !p) return base::fail(p.error());
        }
    }

    // Each list has as many values as the zeros reserved for it, since a level has one job per
    // tile. The patch covers the placeholder exactly and doesn't touch what follows.
    for (const OffsetPatch& patch : block.patches) {
        const auto& values =
            patch.role == kRoleTileOffsets ? offsets[patch.ifd] : counts[patch.ifd];
        std::vector<std::uint8_t> bytes;
        bytes.reserve(values.size() * (big ? 8 : 4));
        // Every value fits 4 bytes in a classic TIFF: `place` refuses a tile
        // that would end past 4 GiB.
        for (std::uint64_t v : values) put_le(bytes, v, big ? 8 : 4);
        if (auto w = sink.patch(patch.position, bytes.data(), bytes.size()); !w) return io(w);
    }
    // The patches are written, but a sink may still hold data; a failure at this late point has to
    // be reported too.
    if (auto f = sink.flush(); !f) return io(f);
    CogSummary summary;
    summary.levels = level_sizes(*levels);
    summary.bytes = sink.size();
    summary.big_tiff = big;
    return summary;
}

// Catches what the writer throws (memory, the compressor) as a message.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        return base::fail(kCog + e.what());
    }
}

}  // namespace

base::Result<CogSummary> write_geotiff_export(const RasterGrid& raster,
                                              std::optional<std::uint64_t> band,
                                              const std::string& path,
                                              const CogWriteOptions& options) {
    auto file = base::AtomicWriter::open(path);
    if (!file) return base::fail(file.error().message);
    FileSink sink(*file);
    // An error returns before commit, so the finished file is put in place only after a complete
    // write. The sink refers to `file`, which therefore has to be declared first.
    auto summary = guarded([&] { return write_cog(raster, band, sink, options); });
    if (!summary) return summary;
    if (auto c = file->commit(); !c) return base::fail(c.error().message);
    return summary;
}

base::Result<std::vector<std::uint8_t>> write_cog_bytes(const RasterGrid& raster,
                                                        std::optional<std::uint64_t> band,
                                                        const CogWriteOptions& options) {
    BufferSink sink;
    // The same writer as for files, with the bytes collected in memory; the summary is used only
    // for its error.
    auto summary = guarded([&] { return write_cog(raster, band, sink, options); });
    if (!summary) return base::fail(summary.error());
    return std::move(sink.bytes);
}

// ---- The striped writer through libtiff ----

namespace {

const std::string kGeoTiff = "GeoTIFF: ";

// A growable in-memory file for libtiff's client procedures.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    // May lie beyond the end after a seek. mem_write then fills the gap with zeros, as a real file
    // would.
    std::uint64_t pos = 0;
    // The first message libtiff reports. encode_striped looks at it as well as at return values.
    std::string error;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // At or past the end nothing is read, and this also keeps the subtraction below from wrapping.
    if (f->pos >= f->bytes.size()) return 0;
    const auto k = static_cast<tmsize_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->bytes.size() - f->pos));
    std::memcpy(buf, f->bytes.data() + f->pos, static_cast<std::size_t>(k));
    f->pos += static_cast<std::uint64_t>(k);
    return k;
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const std::uint64_t end = f->pos + static_cast<std::uint64_t>(n);
    // An exception must not travel through libtiff's C code, so running out of memory is reported
    // as a failed write.
    try {
        if (end > f->bytes.size()) f->bytes.resize(static_cast<std::size_t>(end), 0);
    } catch (...) {
        return -1;
    }
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<std::size_t>(n));
    f->pos = end;
    return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(f->pos);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(f->bytes.size());
    const std::int64_t to = base + static_cast<std::int64_t>(off);
    // A target before the start is refused and the position stays as it was.
    if (to < 0) return static_cast<toff_t>(-1);
    f->pos = static_cast<std::uint64_t>(to);
    return f->pos;
}

// Nothing to release: the buffer belongs to encode_striped, which hands it to its caller after
// closing.
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<MemoryFile*>(h)->bytes.size();
}
// Returning 0 says that mapping isn't available, so libtiff uses the read procedure.
int mem_map(thandle_t, void**, toff_t*) {
    return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}

int capture_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* f = static_cast<MemoryFile*>(user);
    char text[1024];
    // Cuts long messages to the buffer. Later errors are usually consequences of the first, so
    // that one is kept.
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (f->error.empty()) f->error = text;
    // A non-zero result marks the message as handled, so libtiff's global handler doesn't print it
    // as well.
    return 1;
}

int quiet_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// libtiff doesn't know these tags by itself. The flag before the name says whether a count is
// passed: the numeric tags take a count and a pointer, the text tags just a string, and the
// TIFFSetField calls below have to match.
const TIFFFieldInfo kGeoFields[] = {
    {33550, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScaleTag")},
    {33922, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepointTag")},
    {34735, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectoryTag")},
    {34736, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoDoubleParamsTag")},
    {34737, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GeoASCIIParamsTag")},
    {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")},
};

// A TIFF sample type: bits, TIFF sample format and, for whole numbers, the
// range it holds.
struct StripSampleType {
    std::string_view name;
    std::uint16_t bits = 32;
    std::uint16_t format = SAMPLEFORMAT_IEEEFP;
    double lo = 0.0;
    double hi = 0.0;

    bool whole() const { return format != SAMPLEFORMAT_IEEEFP; }
    // NaN isn't held by a whole type, as the comparisons fail. Float types accept anything,
    // including values that lose precision.
    bool holds(double v) const { return !whole() || (v >= lo && v <= hi && v == std::floor(v)); }
};

constexpr StripSampleType kStripFloat32{"Float32", 32, SAMPLEFORMAT_IEEEFP, 0.0, 0.0};
constexpr StripSampleType kStripFloat64{"Float64", 64, SAMPLEFORMAT_IEEEFP, 0.0, 0.0};
// Looked up by the raster's sample type name. For a name that isn't listed strip_sample_type falls
// back to floats.
constexpr StripSampleType kStripTypes[] = {
    {"UInt8", 8, SAMPLEFORMAT_UINT, 0.0, 255.0},
    {"Int8", 8, SAMPLEFORMAT_INT, -128.0, 127.0},
    {"UInt16", 16, SAMPLEFORMAT_UINT, 0.0, 65535.0},
    {"Int16", 16, SAMPLEFORMAT_INT, -32768.0, 32767.0},
    {"UInt32", 32, SAMPLEFORMAT_UINT, 0.0, 4294967295.0},
    {"Int32", 32, SAMPLEFORMAT_INT, -2147483648.0, 2147483647.0},
    kStripFloat32,
    kStripFloat64,
};

struct StripImage {
    // Has to equal the number of entries in `bands`: make_strip uses it as the distance between
    // two samples of one band.
    std::uint16_t spp = 1;
    StripSampleType type = kStripFloat32;
    bool alpha = false;
    bool rgb = false;
    std::vector<std::uint64_t> bands;
    std::optional<std::vector<PaletteEntry>> palette;
    std::optional<std::string> nodata_text;
};

// The type the file keeps: the source's own when every written band and the
// nodata value fit it and, for whole numbers, a cell with no value has the
// nodata value to be written as; else floats that still hold the nodata value
// exactly.
StripSampleType strip_sample_type(const RasterGrid& raster, std::span<const std::uint64_t> bands) {
    const auto widened = [&]() {
        // Tests whether the nodata value survives the trip through a float. -9999 does; 0.1 and
        // -2147483647 don't and call for Float64.
        const bool f32 = !raster.nodata ||
                         static_cast<double>(static_cast<float>(*raster.nodata)) == *raster.nodata;
        return raster.sample_type == "Float64" || !f32 ? kStripFloat64 : kStripFloat32;
    };
    const auto* type =
        std::find_if(std::begin(kStripTypes), std::end(kStripTypes),
                     [&](const StripSampleType& t) { return t.name == raster.sample_type; });
    if (type == std::end(kStripTypes)) return widened();
    if (!type->whole()) return *type;
    if (raster.nodata && !type->holds(*raster.nodata)) return widened();
    for (std::uint64_t b : bands) {
        const BandStats& st = raster.bands[b].stats;
        // Only the extremes are tested against the range. That the values between them are whole
        // follows from the source's type name.
        if (st.count > 0 && (!type->holds(st.min) || !type->holds(st.max))) return widened();
        // Whole types have no NaN. A band with gaps and no nodata value to write for them must
        // therefore go out as floats.
        if (!raster.nodata && !band_complete(raster, b)) return widened();
    }
    return *type;
}

}  // namespace

bool geotiff_reads_back_as_is(const RasterGrid& raster) {
    // The file is written without a band name, which is why any name other than the plain one
    // rules this out.
    if (raster.band_count() != 1 || raster.sample_type != "Float32" || !raster.georeferenced ||
        raster.full_size || !(raster.interpretation == BandInterpretation::plain()) ||
        raster.bands[0].name != "Band 1")
        return false;
    const auto custom = raster.crs.custom();
    // A custom system without GeoTIFF keys isn't taken to come back as it was.
    if (custom && custom->geotiff_keys.empty()) return false;
    // A named value, because the one-element span needs an address to point at.
    const std::uint64_t first_band = 0;
    return export_sample_type(raster, {&first_band, 1}) == "Float32";
}

std::string_view export_sample_type(const RasterGrid& raster,
                                    std::span<const std::uint64_t> bands) {
    // The view refers to a string literal in the type table, so it stays valid after the local
    // copy of the type is gone.
    return strip_sample_type(raster, bands).name;
}

namespace {

std::optional<std::string> strip_nodata_text(const RasterGrid& raster,
                                             const StripSampleType& type) {
    if (raster.nodata) {
        // The cast is exact: strip_sample_type chooses a whole type only after checking that it
        // holds the nodata value. The text then has no decimal point, as in "-9999".
        if (type.whole()) return std::to_string(static_cast<std::int64_t>(*raster.nodata));
        return base::plain_number(*raster.nodata);
    }
    // GDAL's own spelling.
    if (raster.nodata_nan && !type.whole()) return std::string("nan");
    return std::nullopt;
}

// How the bands' 32-bit float cells become the file's samples. The nodata
// value as the bands hold it is written as the exact nodata value, and so is
// NaN where whole numbers have no NaN; floats keep their NaN. Whole numbers
// are rounded half away from zero and clamped to the type's range.
struct StripSamples {
    StripSampleType type;
    // The cell value that stands for "no value", when there is one.
    std::optional<float> match;
    std::optional<double> nodata;
};

// `x` rounded half away from zero, for |x| well inside the 64-bit range.
inline std::int64_t round_half_away(double x) {
    // The cast cuts toward zero and the signed rest decides: 2.5 gives 3, -2.5 gives -3 and -2.4
    // gives -2.
    auto r = static_cast<std::int64_t>(x);
    const double rest = x - static_cast<double>(r);
    if (rest >= 0.5) ++r;
    if (rest <= -0.5) --r;
    return r;
}

// One band's cells into every `stride`-th sample of `out` (native order,
// which is little-endian on every host the writer runs on).
template <class T, class Convert>
void put_band(const float* cells, std::size_t n, std::uint8_t* out, std::size_t stride,
              Convert convert) {
    // `stride` counts samples, not bytes. The two loops do the same; the first has a constant
    // step, which is easier for the compiler to turn into vector code.
    if (stride == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            const T v = convert(cells[i]);
            std::memcpy(out + i * sizeof(T), &v, sizeof(T));
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const T v = convert(cells[i]);
        std::memcpy(out + i * stride * sizeof(T), &v, sizeof(T));
    }
}

template <class T>
void put_whole_band(const float* cells, std::size_t n, std::uint8_t* out, std::size_t stride,
                    const StripSamples& how) {
    const double lo = how.type.lo;
    const double hi = how.type.hi;
    const auto whole = [lo, hi](double x) {
        // Clamping comes first and the limits are whole, so rounding can't leave the range: for
        // UInt8, 300 gives 255 and 41.5 gives 42. An infinite cell ends up at the limit on its
        // side.
        return static_cast<T>(round_half_away(std::clamp(x, lo, hi)));
    };
    // A cell without a value (NaN) only reaches a whole type with a nodata
    // value to stand for it; 0 keeps any other such cell defined.
    const T none = how.nodata ? whole(*how.nodata) : T{0};
    if (how.match) {
        // The match is tested on the raw float cell, before rounding, so a value that merely
        // rounds to the nodata value isn't taken for it. v != v is true only for NaN.
        const float match = *how.match;
        put_band<T>(cells, n, out, stride,
                    [&](float v) { return v != v || v == match ? none : whole(v); });
    } else {
        put_band<T>(cells, n, out, stride, [&](float v) { return v != v ? none : whole(v); });
    }
}

void put_strip_band(const float* cells, std::size_t n, std::uint8_t* out, std::size_t stride,
                    const StripSamples& how) {
    const StripSampleType& t = how.type;
    if (!t.whole()) {
        if (t.bits == 64) {
            // The fallback is never written, because it is used just where a match value exists,
            // and that comes from the same nodata value.
            const double nd = how.nodata.value_or(0.0);
            if (how.match) {
                const float match = *how.match;
                // Replaces the rounded float by the exact number: a cell holding -2147483648 for a
                // nodata value of -2147483647 is written as -2147483647.
                put_band<double>(cells, n, out, stride,
                                 [&](float v) { return v == match ? nd : double{v}; });
            } else {
                put_band<double>(cells, n, out, stride, [](float v) { return double{v}; });
            }
        } else if (how.match) {
            const float match = *how.match;
            const auto nd = static_cast<float>(*how.nodata);
            put_band<float>(cells, n, out, stride, [&](float v) { return v == match ? nd : v; });
        } else {
            put_band<float>(cells, n, out, stride, [](float v) { return v; });
        }
        return;
    }
    // Width and sign together pick the C++ type. The table's whole types have 8, 16 or 32 bits, so
    // the default case stands for 32.
    const bool sign = t.format == SAMPLEFORMAT_INT;
    switch (t.bits) {
        case 8:
            return sign ? put_whole_band<std::int8_t>(cells, n, out, stride, how)
                        : put_whole_band<std::uint8_t>(cells, n, out, stride, how);
        case 16:
            return sign ? put_whole_band<std::int16_t>(cells, n, out, stride, how)
                        : put_whole_band<std::uint16_t>(cells, n, out, stride, how);
        default:
            return sign ? put_whole_band<std::int32_t>(cells, n, out, stride, how)
                        : put_whole_band<std::uint32_t>(cells, n, out, stride, how);
    }
}

// The uncompressed bytes of strip `strip`, pixel-interleaved; `out` is
// resized to fit.
void make_strip(const RasterGrid& raster, const StripImage& image, const StripSamples& how,
                std::uint32_t rows_per_strip, std::size_t strip, std::vector<std::uint8_t>& out) {
    const std::size_t w = raster.width;
    const std::size_t first = strip * rows_per_strip;
    // The last strip may be shorter: 100 rows at 30 per strip leave 10 for strip 3. `strip` has to
    // be below the strip count, or the unsigned difference would wrap.
    const std::size_t rows = std::min<std::size_t>(rows_per_strip, raster.height - first);
    const std::size_t cells = rows * w;
    const std::size_t bytes = image.type.bits / 8;
    out.resize(cells * image.spp * bytes);
    for (std::size_t s = 0; s < image.bands.size(); ++s) {
        // Each band starts one sample further into the output and then steps over a whole pixel.
        // With three UInt16 bands, band 1 begins at byte 2 and its next value is at byte 8.
        const float* from = raster.bands[image.bands[s]].samples.data() + first * w;
        put_strip_band(from, cells, out.data() + s * bytes, image.spp, how);
    }
}

base::Result<std::vector<std::uint8_t>> encode_striped(const RasterGrid& raster,
                                                       const StripImage& image,
                                                       const geotiff::GeoKeys& keys,
                                                       const CogWriteOptions& options) {
    // Declared before the closer, so it is still alive when closing the TIFF on an early return
    // writes into it.
    MemoryFile file;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    // Handlers set for this one file, not globally, so exports running at the same time don't mix
    // up their messages.
    TIFFOpenOptionsSetErrorHandlerExtR(opts, capture_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet_warning, &file);
    // The mode asks for a new classic file in little-endian order. That must agree with put_band,
    // which writes samples in the host's order.
    TIFF* tif = TIFFClientOpenExt("memory", "wl", &file, mem_read, mem_write, mem_seek, mem_close,
                                  mem_size, mem_map, mem_unmap, opts);
    TIFFOpenOptionsFree(opts);
    auto encoder_failure = [&]() {
        return base::fail(
            kGeoTiff + (file.error.empty() ? std::string("the TIFF encoder failed") : file.error));
    };
    if (!tif) return encoder_failure();
    // Closes the file on each early return and on exceptions. The regular path closes by hand, to
    // see errors that arise then, and clears the pointer.
    struct Closer {
        TIFF* t;
        ~Closer() {
            if (t) TIFFClose(t);
        }
    } closer{tif};
    // Must come before the geo tags are set, since libtiff refuses tags it hasn't been told about.
    TIFFMergeFieldInfo(tif, kGeoFields, sizeof kGeoFields / sizeof kGeoFields[0]);

    const std::uint32_t w = raster.width;
    const std::uint32_t h = raster.height;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.type.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, image.type.format);
    const std::uint16_t photometric = image.palette ? PHOTOMETRIC_PALETTE
                                      : image.rgb   ? PHOTOMETRIC_RGB
                                                    : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Set before the two lines that follow, because their tags belong to the codec that this one
    // selects.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 6);
    // The strips are compressed outside libtiff without any differencing, and the tag has to say
    // so or readers would undo a step that was never taken.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
    // Samples past the colour (or grey) ones: the last is alpha when the
    // raster says so, the others are plain bands.
    const std::uint16_t base_samples = image.rgb ? 3 : 1;
    // Four samples of an RGB raster give one extra, three plain bands give two. The count passed
    // to libtiff is that of the extras, not of all samples.
    if (image.spp > base_samples) {
        std::vector<std::uint16_t> extra(image.spp - base_samples, EXTRASAMPLE_UNSPECIFIED);
        if (image.alpha) extra.back() = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()),
                     extra.data());
    }
    if (image.palette) {
        const std::vector<std::uint16_t> map = cogwrite::color_map_values(*image.palette);
        // The table is one block of 768 values, reds, greens and blues in turn, and libtiff takes
        // a pointer to each third.
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    // Asked for only after size, samples and bits are set, as the default strip height depends on
    // the bytes in a row. It is at least one row.
    const std::uint32_t rows_per_strip = TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);

    const GeoTransform& g = raster.georef;
    const double scale[3] = {std::fabs(g.dx), std::fabs(g.dy), 0.0};
    const double tie[6] = {0.0, 0.0, 0.0, g.x0, g.y0, 0.0};
    // Scale and tie point follow the same rule as in the tiled writer: sizes without sign, and
    // raster position (0, 0) at the origin.
    TIFFSetField(tif, 33550, 3, scale);
    TIFFSetField(tif, 33922, 6, tie);
    TIFFSetField(tif, 34735, static_cast<int>(keys.directory.size()), keys.directory.data());
    if (!keys.doubles().empty())
        TIFFSetField(tif, 34736, static_cast<int>(keys.doubles().size()), keys.doubles().data());
    if (!keys.ascii().empty()) TIFFSetField(tif, 34737, keys.ascii().c_str());
    if (image.nodata_text) TIFFSetField(tif, 42113, image.nodata_text->c_str());
    // The results of the calls above aren't looked at one by one. Any error message they caused
    // was caught in `file`, and is dealt with here before strips are made.
    if (!file.error.empty()) return encoder_failure();

    StripSamples how;
    how.type = image.type;
    how.nodata = raster.nodata;
    // The nodata value as the float cells hold it, while how.nodata keeps the exact one that goes
    // into the file.
    how.match = raster.nodata_f32();
    const std::size_t strips = (std::size_t{h} + rows_per_strip - 1) / rows_per_strip;
    const std::size_t strip_bytes =
        std::size_t{rows_per_strip} * w * image.spp * (image.type.bits / 8);
    // Room for the file as if no strip compressed at all, taken but not
    // touched, so the compressed strips are written into it without a copy of
    // what came before; the directory and its arrays go after them. It is a
    // hint only: where the address space or the system's commit limit refuses
    // it, the buffer grows as the strips come, as a write needs far less.
    try {
        // Each strip gets a little over its raw size, as data that doesn't compress grows
        // slightly, plus 16 bytes for its offset and size. The keys and a fixed allowance cover
        // the directory.
        file.bytes.reserve(strips * (strip_bytes + strip_bytes / 64 + 64) + 16 * strips + 65536 +
                           keys.directory.size() * 2 + keys.ascii().size() +
                           keys.doubles().size() * 8);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    auto put = [&](std::size_t i, std::vector<std::uint8_t>& packed) {
        // Writes bytes that are already compressed, bypassing libtiff's codec. Only the thread
        // that runs this function calls it, since one TIFF handle can't be used by several at
        // once.
        return TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(i), packed.data(),
                                 static_cast<tmsize_t>(packed.size())) >= 0;
    };
    const unsigned wanted = options.threads != 0 ? options.threads : base::usable_cores();
    // Strips made and compressed together by one thread: about 1 MiB of
    // samples, so one-row strips don't each wait for a hand-over.
    const std::size_t run =
        std::max<std::size_t>(1, (std::size_t{1} << 20) / std::max<std::size_t>(1, strip_bytes));
    // With strips of 8192 bytes a run is 128 strips, so 1000 strips make 8 runs. Strips larger
    // than 1 MiB go one to a run.
    const std::size_t runs = (strips + run - 1) / run;
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(wanted, runs));
    // Small images end up here even on many cores, because a single run can't be shared out.
    if (threads <= 1) {
        Deflater deflater;
        std::vector<std::uint8_t> raw;
        std::vector<std::uint8_t> packed;
        for (std::size_t i = 0; i < strips; ++i) {
            make_strip(raster, image, how, rows_per_strip, i, raw);
            deflater.compress(raw, packed);
            if (!put(i, packed)) return encoder_failure();
        }
    } else {
        BlockPipeline pipeline(
            [&](std::size_t j, Deflater& deflater, std::vector<std::uint8_t>& raw, Blocks& out) {
                const std::size_t first = j * run;
                // The last run takes what is left: of 1000 strips in runs of 128, run 7 starts at
                // 896 and has 104.
                out.resize(std::min(run, strips - first));
                for (std::size_t k = 0; k < out.size(); ++k) {
                    make_strip(raster, image, how, rows_per_strip, first + k, raw);
                    deflater.compress(raw, out[k]);
                }
            },
            runs, threads);
        for (std::size_t j = 0; j < runs; ++j) {
            auto packed = pipeline.take(j);
            if (!packed) return base::fail(kGeoTiff + packed.error());
            for (std::size_t k = 0; k < packed->size(); ++k) {
                // The strip number is rebuilt from run and position, matching the `first + k` used
                // by the worker.
                if (!put(j * run + k, (*packed)[k])) return encoder_failure();
            }
        }
    }
    // The directory goes behind the strips, once all their offsets and sizes are known.
    if (!TIFFWriteDirectory(tif)) return encoder_failure();
    // Closing may still write, but returns nothing, so a failure shows up only in the captured
    // message. Clearing the pointer keeps the closer from closing a second time.
    TIFFClose(tif);
    closer.t = nullptr;
    if (!file.error.empty()) return encoder_failure();
    // The room taken for an incompressible file is given back when the file
    // came out much smaller, so the bytes a caller keeps hold no more than
    // they need.
    if (file.bytes.capacity() / 2 > file.bytes.size()) file.bytes.shrink_to_fit();
    // The move is spelled out because a plain return of a local object's member would copy the
    // whole file.
    return std::move(file.bytes);
}

}  // namespace

base::Result<std::vector<std::uint8_t>> export_geotiff(const RasterGrid& raster,
                                                       std::optional<std::uint64_t> band,
                                                       const CogWriteOptions& options) {
    if (auto ok = check_exportable(raster, kGeoTiff); !ok) return base::fail(ok.error());
    auto keys = geotiff::keys_for_crs(raster.crs);
    if (!keys) return base::fail(keys.error());
    StripImage image;
    const std::uint64_t nb = raster.bands.size();
    const auto& interp = raster.interpretation;
    // An RGB raster is written with all its bands whatever band was asked for, as in the tiled
    // writer.
    const bool colour = interp.kind == BandInterpretation::Kind::Rgb && nb >= 3;
    if (colour || !band) {
        for (std::uint64_t b = 0; b < nb; ++b) image.bands.push_back(b);
    } else {
        if (*band >= nb)
            return base::fail(kGeoTiff + "the raster has no band " + std::to_string(*band + 1));
        image.bands = {*band};
    }
    // TIFF stores the number of samples per pixel in 16 bits; without this test the cast below
    // would cut it.
    if (image.bands.size() > 65535) return base::fail(kGeoTiff + "too many bands for a TIFF");
    image.spp = static_cast<std::uint16_t>(image.bands.size());
    // Needs the final band list, as it looks at the statistics of the bands to be written and no
    // others.
    image.type = strip_sample_type(raster, image.bands);
    image.rgb = colour;
    const bool whole_file = image.bands.size() == nb;
    // A single band picked from a grey and alpha raster is an ordinary band, so alpha is declared
    // only if all bands go into the file.
    image.alpha = whole_file && ((colour && interp.alpha && nb >= 4) ||
                                 (interp.kind == BandInterpretation::Kind::GreyAlpha && nb == 2));
    // A colour table needs one sample of 8 bits. Palette rasters that end up with another type are
    // written as plain grey values without the table.
    if (interp.kind == BandInterpretation::Kind::Palette && image.spp == 1 &&
        image.type.name == "UInt8") {
        image.palette = interp.table;
    }
    // Depends on the chosen type: whole types print the number as an integer and have no "nan".
    image.nodata_text = strip_nodata_text(raster, image.type);
    // Failures to allocate or to start the compressor are thrown as exceptions, and become an
    // ordinary error with the lead here.
    try {
        return encode_striped(raster, image, *keys, options);
    } catch (const std::exception& e) {
        return base::fail(kGeoTiff + e.what());
    }
}

}  // namespace orvella::data
