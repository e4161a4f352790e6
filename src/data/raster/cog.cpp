/*
 * Opens a tiled GeoTIFF of which only some byte ranges are at hand, and decodes its tiles one by
 * one. open_geotiff walks the directory chain into a CogInfo; instead of that it may answer with a
 * range to fetch, or with a reason to read the file whole. read_tile takes the finished CogInfo
 * and the bytes of one tile, lays them over the kept ranges at the tile's file offset and runs a
 * new decoder over the result. The directories must therefore still be readable through the reader
 * given to read_tile. Both work on fresh copies of the caller's reader, so no decoder state passes
 * from one call to the next.
 */
#include "data/raster/cog.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "base/saturate.hpp"
#include "data/raster/chunks.hpp"
#include "data/raster/geokeys.hpp"
#include "data/raster/geotiff.hpp"
#include "data/raster/tiff_decoder.hpp"

namespace orvella::data {

namespace {

namespace gt = geotiff;

namespace tag = geotiff::tag;

using gt::ceil_div;
using gt::lead;

// A decoder over a fresh reader of the same kept ranges, behind the palette
// patch.
base::Result<gt::Decoder> open_decoder(const gt::KeptPartsReader& reader) {
    auto patched = gt::PaletteAsGrayReader::make(std::make_unique<gt::KeptPartsReader>(reader));
    if (!patched) return base::fail(lead(patched.error()));
    auto d = gt::Decoder::open(std::move(*patched), gt::DecoderLimits::tile());
    if (!d) return base::fail(lead(d.error()));
    return d;
}

// The sample type a whole-file read of the image names: the kind its chunks
// decode to.
std::string image_sample_type(const gt::Decoder& d) {
    // A missing format tag counts as 1, and so do 0 and values past 16 bits. The range is tested
    // before the cast, which would otherwise cut 65539 down to 3.
    const auto format = gt::first_tag_value(d, tag::kSampleFormat).value_or(1);
    const auto kind =
        gt::sample_kind_for(format == 0 || format > 0xFFFF ? 1 : static_cast<std::uint16_t>(format),
                            gt::max_bits_per_sample(d));
    return kind ? gt::sample_type_name(*kind) : "Float32";
}

using Outcome = gt::OpenOutcome<CogInfo>;

// Everything but the final check for a miss.
base::Result<Outcome> walk(gt::Decoder& d, const gt::MissRecord& miss) {
    auto geo = gt::read_georeferencing(d);
    if (!geo) return base::fail(geo.error());
    // ReadWhole is a successful answer, not an error: the caller learns that this way of reading
    // doesn't apply, with the reason as text.
    if (geo->rotated || !geo->georeferenced)
        return Outcome{gt::ReadWhole{"a rotated image, or one without coordinates, is read whole"}};

    CogInfo info;
    // The order matters: a resolved system wins, then a bare geographic model is taken as
    // longitude and latitude. Only after that does an unsupported code, a recorded problem or the
    // general message end the walk.
    if (geo->crs) {
        info.crs = *geo->crs;
    } else if (geo->geographic_model) {
        info.crs = Crs::lonlat();
    } else if (geo->epsg_code) {
        return base::fail(lead(crs::unsupported_code_message(*geo->epsg_code)));
    } else if (geo->problem) {
        return base::fail(*geo->problem);
    } else {
        return base::fail(lead("the file's coordinate system isn't recognised"));
    }
    info.nodata = geo->nodata;
    info.georef = GeoTransform{geo->origin_x, geo->origin_y, geo->pixel_width, geo->pixel_height};

    auto type = d.color_type();
    if (!type) return base::fail(lead(type.error()));
    using K = gt::ColorType::Kind;
    switch (type->kind) {
        case K::Gray:
            info.bands = 1;
            info.interpretation = BandInterpretation::plain();
            break;
        case K::RGB:
            info.bands = 3;
            info.interpretation = BandInterpretation::rgb(false);
            break;
        case K::GrayA:
            info.bands = 2;
            info.interpretation = BandInterpretation::grey_alpha();
            break;
        case K::RGBA:
            info.bands = 4;
            info.interpretation = BandInterpretation::rgb(true);
            break;
        case K::Multiband:
            // A sample count of 0 or 1 gives one band. Two bands whose extra sample is alpha
            // become grey with alpha; three or more stay plain bands.
            info.bands = type->samples >= 2 ? type->samples : 1;
            info.interpretation = info.bands == 2 && gt::extra_sample_is_alpha(d)
                                      ? BandInterpretation::grey_alpha()
                                      : BandInterpretation::plain();
            break;
        case K::YCbCr:
            // JPEG-compressed YCbCr is described as three RGB bands. With other compression it
            // falls through to the whole-file answer.
            if (gt::is_jpeg_compressed(d)) {
                info.bands = 3;
                info.interpretation = BandInterpretation::rgb(false);
                break;
            }
            [[fallthrough]];
        default:
            return Outcome{gt::ReadWhole{type->text() + " images are read whole"}};
    }
    // Planar configuration 2 only matters with more than one band. Take 3 bands and 16 tiles to
    // cover the image: stored apart they make 48 tiles of 1 sample per pixel, interleaved 16 tiles
    // of 3.
    info.separate = gt::first_tag_value(d, tag::kPlanarConfiguration) == 2u && info.bands > 1;
    const std::uint64_t planes = info.separate ? info.bands : 1;
    const std::uint64_t per_pixel = info.separate ? 1 : info.bands;
    info.sample_type = image_sample_type(d);

    // One allowance for the whole chain. Images that are walked over without becoming a level use
    // it up too.
    std::uint64_t allowance = kMaxTotalTiles;
    // `j` also counts masks and skipped images, so directory_index stays a true position in the
    // chain, which read_tile later seeks to.
    for (std::uint64_t j = 0;; ++j) {
        if (!gt::is_mask_image(d)) {
            const auto tw = gt::first_tag_value(d, tag::kTileWidth).value_or(0);
            // An image without tiles decides the answer only in first place. Further along it just
            // ends the walk, and the levels found so far are kept.
            if (tw == 0) {
                if (j == 0) return Outcome{gt::ReadWhole{"a GeoTIFF in strips is read whole"}};
                break;
            }
            const auto th = gt::first_tag_value(d, tag::kTileLength).value_or(tw);
            // The single sides are tested first, which keeps tw * th within 2^44. Dividing the
            // limit by per_pixel then refuses a large product before it is multiplied out. A tile
            // of 512 x 512 with 4 samples holds 1,048,576 and passes.
            if (th == 0 || tw > kMaxTileSamples || th > kMaxTileSamples ||
                tw * th > kMaxTileSamples / per_pixel || tw * th * per_pixel > kMaxTileSamples)
                return base::fail(lead("tiles of " + std::to_string(tw) + " \u00d7 " +
                                       std::to_string(th) + " pixels"));
            const std::uint64_t n = base::sat_mul_u64(
                base::sat_mul_u64(ceil_div(d.width(), tw), ceil_div(d.height(), th)), planes);
            // The decoder hands over at most `max_tag_bytes` of one tile
            // list (8 bytes an entry): a longer one is too many tiles too,
            // not an index shorter than the image.
            const std::uint64_t listable = d.limits().max_tag_bytes / 8;
            if (n > kMaxLevelTiles || n > allowance || n > listable)
                return base::fail(lead(std::to_string(n) + " tiles is too many"));
            allowance -= n;
            // A list that can't be read becomes an empty one, which the length test refuses. If
            // its bytes were merely not kept yet, open_geotiff replaces that error with the range
            // to fetch. Longer lists are cut to the tiles the image needs.
            auto offsets = d.tag_u64s(tag::kTileOffsets).value_or(std::vector<std::uint64_t>{});
            auto counts = d.tag_u64s(tag::kTileByteCounts).value_or(std::vector<std::uint64_t>{});
            if (offsets.size() < n || counts.size() < n)
                return base::fail(lead("the tile index is shorter than the image"));
            offsets.resize(n);
            counts.resize(n);
            // A level must be strictly narrower than the one before it. Widths of 4096, 2048, 2048
            // and 1024 give three levels, the second 2048 being passed over.
            if (info.levels.empty() || d.width() < info.levels.back().width) {
                CogInfoLevel level;
                level.tile_offsets = std::move(offsets);
                level.tile_byte_counts = std::move(counts);
                level.directory_index = j;
                level.width = d.width();
                level.height = d.height();
                level.tile_width = static_cast<std::uint32_t>(tw);
                level.tile_height = static_cast<std::uint32_t>(th);
                info.levels.push_back(std::move(level));
            }
        }
        if (info.levels.size() >= kMaxLevels) break;
        // The decoder cannot tell the end of the chain from a directory it
        // could not read. A directory whose bytes are not kept yet is a
        // failure (it turns into a fetch); any other ends the walk.
        if (auto next = d.next_image(); !next) {
            if (miss.get()) return base::fail(lead(next.error()));
            break;
        }
    }
    // Reached when the chain held nothing but masks before it ended.
    if (info.levels.empty()) return Outcome{gt::ReadWhole{"no image"}};
    return Outcome{std::move(info)};
}

}  // namespace

base::Result<geotiff::OpenOutcome<CogInfo>> open_geotiff(const geotiff::KeptPartsReader& reader) {
    // A fresh reader brings its own miss record, so misses of earlier calls don't count here. The
    // pointer is taken before the walk because the decoder owns the copy that does the reading.
    const gt::KeptPartsReader own = reader.fresh();
    const std::shared_ptr<gt::MissRecord> miss = own.miss();
    auto result = [&]() -> base::Result<Outcome> {
        auto d = open_decoder(own);
        if (!d) return base::fail(d.error());
        return walk(*d, *miss);
    }();
    // A miss comes first whatever the walk made of it: the decoder skips a
    // tag whose bytes it could not read, so a result built after a miss may
    // lack georeferencing or the no-data value.
    if (auto range = miss->get()) return Outcome{gt::NeedsBytes{range->first, range->second}};
    return result;
}

}  // namespace orvella::data

namespace orvella::data::cog {

// The ratio comes from the real sizes, not from a power of two, so the far edges of the levels
// coincide. With 1001 cells of size 10 over 501 cells, dx is about 19.98, and 501 of those again
// span 10010.
GeoTransform level_cell_size(const CogInfo& info, std::size_t level) {
    GeoTransform g = info.georef;
    if (info.levels.empty() || level >= info.levels.size()) return g;
    const CogInfoLevel& base = info.levels.front();
    const CogInfoLevel& at = info.levels[level];
    const auto ratio = [](std::uint32_t full, std::uint32_t part) {
        return static_cast<double>(full) / static_cast<double>(part == 0 ? 1 : part);
    };
    g.dx = info.georef.dx * ratio(base.width, at.width);
    g.dy = info.georef.dy * ratio(base.height, at.height);
    return g;
}

base::Result<std::vector<std::vector<float>>> read_tile(const geotiff::KeptPartsReader& reader,
                                                        const CogInfo& info, std::uint64_t level_no,
                                                        std::uint64_t tile,
                                                        std::span<const std::uint8_t> bytes) {
    namespace gt = geotiff;
    if (level_no >= info.levels.size()) return base::fail("GeoTIFF: no such level");
    const CogInfoLevel& level = info.levels[level_no];
    // Both lists are tested, since a CogInfo is a plain struct and the two vectors could differ in
    // length.
    if (tile >= level.tile_offsets.size() || tile >= level.tile_byte_counts.size())
        return base::fail("GeoTIFF: no such tile");

    // The fetched bytes are copied and placed at the offset the tile index names, so the decoder
    // finds them where it would in the file.
    auto kept = gt::KeptParts::insert(
        reader.fresh(), level.tile_offsets[tile],
        std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    auto patched =
        gt::PaletteAsGrayReader::make(std::make_unique<gt::KeptPartsReader>(std::move(kept)));
    if (!patched) return base::fail(gt::lead(patched.error()));
    auto d = gt::Decoder::open(std::move(*patched), gt::DecoderLimits::tile());
    if (!d) return base::fail(gt::lead(d.error()));
    if (auto at = d->seek_image(level.directory_index); !at)
        return base::fail(gt::lead(at.error()));
    auto chunk = gt::read_chunk(*d, tile);
    // read_chunk's message may already start with the lead, which is then not added a second time.
    if (!chunk) {
        const std::string& e = chunk.error();
        return base::fail(e.rfind("GeoTIFF: ", 0) == 0 ? e : gt::lead(e));
    }
    std::vector<float> values = gt::samples_to_f32(std::move(*chunk)).first;

    // Samples per pixel within this one tile: 1 when bands are stored apart, as each tile then
    // belongs to one band.
    const std::uint64_t s = info.separate ? 1 : std::max<std::uint64_t>(info.bands, 1);
    const std::uint64_t tw = level.tile_width, th = level.tile_height;
    const std::uint64_t across =
        std::max<std::uint64_t>((level.width + tw - 1) / std::max<std::uint64_t>(tw, 1), 1);
    const std::uint64_t down = (level.height + th - 1) / std::max<std::uint64_t>(th, 1);
    // With bands apart the tile numbers run plane after plane. For 4 x 3 tiles a plane has 12, so
    // tile 17 is position 5 of the second plane: row 1, column 1.
    const std::uint64_t position =
        info.separate ? tile % std::max<std::uint64_t>(across * down, 1) : tile;
    const std::uint64_t row = position / across, col = position % across;
    const std::uint64_t top = th * row, left = tw * col;
    // The part of the tile inside the image. A level 700 rows high with tiles of 512 has 188 valid
    // rows in its second tile row; the rest stays NaN.
    const std::uint64_t valid_rows = level.height > top ? std::min(th, level.height - top) : 0;
    const std::uint64_t valid_cols = level.width > left ? std::min(tw, level.width - left) : 0;
    // Some encoders store an edge tile cut to the image; its rows are then
    // only as long as the valid columns.
    const std::uint64_t row_len = values.size() < th * s * tw ? valid_cols : tw;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<float>> grids(
        s, std::vector<float>(static_cast<std::size_t>(tw * th), nan));
    for (std::uint64_t y = 0; y < valid_rows; ++y)
        for (std::uint64_t x = 0; x < valid_cols; ++x)
            for (std::uint64_t k = 0; k < s; ++k) {
                const std::uint64_t at = (y * row_len + x) * s + k;
                // A tile with fewer samples than expected leaves the remaining cells NaN instead
                // of reading past the end.
                if (at < values.size()) grids[k][y * tw + x] = values[at];
            }
    if (info.nodata) {
        // The no-data value is narrowed first so it can equal the cells, which are floats already:
        // 0.1 as a double would match none of them.
        const float nd = static_cast<float>(*info.nodata);
        for (auto& g : grids)
            for (float& v : g)
                if (v == nd) v = nan;
    }
    return grids;
}

}  // namespace orvella::data::cog
