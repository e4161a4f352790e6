// GeoTIFF files written by GDAL's own gdal_translate, read back by our reader
// and compared with the samples they were made from and with what
// `gdalinfo -json -stats` reports: size, geotransform, EPSG code and band
// statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "data/raster/geotiff.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace geotiff_gdal_test {

namespace od = orvella::data;
namespace gt = orvella::data::geotiff;
namespace ot = orvella::tests;

// 97 is 3 x 32 + 1 and 61 is 32 + 29, so a tiled fixture has 4 x 2 tiles, with one used column in
// the rightmost tiles and 29 used rows in the bottom ones. The sizes written out in the
// reduced-read test follow from these two numbers and change with them.
constexpr std::uint32_t kW = 97;  // not a multiple of the 32-pixel tiles
constexpr std::uint32_t kH = 61;

enum class Type { U8, U16, I16, F32 };

// The sample of band b at (x, y) the fixtures are made of.
double sample(Type t, std::uint32_t x, std::uint32_t y, std::uint32_t b) {
    // The source writer and the checker compute each cell separately from these formulas. Results
    // stay within the sample type: at (96, 60) in band 0 the U16 sum is 12576 + 58620 = 71196,
    // which wraps to 5660.
    switch (t) {
        case Type::U8:
            return static_cast<double>((x * 7 + y * 3 + b * 50) % 256);
        case Type::U16:
            return static_cast<double>((x * 131 + y * 977 + b * 4000) % 65536);
        case Type::I16:
            // x and y are unsigned, so each product becomes an int before the subtraction;
            // otherwise x = 0, y = 60 would wrap instead of giving -2240. Band 0 runs from -2240
            // to 748, clear of the no-data value -9999.
            return static_cast<double>(static_cast<int>(x * 13) - static_cast<int>(y * 29) - 500 +
                                       static_cast<int>(b));
        case Type::F32:
            return static_cast<double>(
                static_cast<float>(std::sin(x * 0.1) * 100.0 + y * 0.25 + b));
    }
    return 0;
}

// One GeoTIFF to make and what the reader must report for it. The modifiers return changed copies,
// so they chain on the temporary that fx() returns. lossy and kind only set expectations; the file
// gets those traits from options or the palette, so the two must agree.
struct Fixture {
    // Also names the files made in a directory that all fixtures share, so it must be unique.
    const char* name = "";
    Type type = Type::U8;
    std::uint32_t bands = 1;
    std::vector<std::string> options;  // gdal_translate options
    std::string srs;                   // EPSG code text
    std::vector<double> ullr;          // -a_ullr
    std::optional<double> nodata;      // cells (x + y) % 17 == 0 hold it
    bool lossy = false;                // JPEG: compare statistics only
    bool palette = false;
    bool overviews = false;  // gdaladdo 2 4 afterwards
    od::BandInterpretation::Kind kind = od::BandInterpretation::Kind::Plain;

    Fixture with_nodata(double v) const {
        Fixture f = *this;
        f.nodata = v;
        return f;
    }
    // Only relaxes the checks; the compression itself has to be asked for in options.
    Fixture jpeg() const {
        Fixture f = *this;
        f.lossy = true;
        return f;
    }
    // Sets the expected kind too, because a file with a colour table must be reported as Palette
    // and not as Plain.
    Fixture with_palette() const {
        Fixture f = *this;
        f.palette = true;
        f.kind = od::BandInterpretation::Kind::Palette;
        return f;
    }
    Fixture with_overviews() const {
        Fixture f = *this;
        f.overviews = true;
        return f;
    }
    // Sets only the expectation. The file itself needs PHOTOMETRIC=RGB, or YCBCR, whose bands the
    // reader must hand over as red, green and blue.
    Fixture rgb() const {
        Fixture f = *this;
        f.kind = od::BandInterpretation::Kind::Rgb;
        return f;
    }
};

Fixture fx(const char* name, Type type, std::uint32_t bands, std::vector<std::string> options,
           std::string srs, std::vector<double> ullr) {
    Fixture f;
    f.name = name;
    f.type = type;
    f.bands = bands;
    f.options = std::move(options);
    f.srs = std::move(srs);
    f.ullr = std::move(ullr);
    return f;
}

const std::vector<std::string> kTiled = {"-co",           "TILED=YES", "-co",
                                         "BLOCKXSIZE=32", "-co",       "BLOCKYSIZE=32"};

std::vector<std::string> tiled(std::vector<std::string> more) {
    std::vector<std::string> all = kTiled;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Corners in -a_ullr order: left, top, right, bottom. Cells of 30 put the lower-right corner at
// (502910, 5998170); y falls down the image, so dy is negative.
const std::vector<double> kUtm = {500000, 6000000, 500000 + kW * 30.0, 6000000 - kH * 30.0};
const std::vector<double> kLonLat = {10.0, 50.0, 10.0 + kW * 0.01, 50.0 - kH * 0.01};

// The rows vary sample type, strips or tiles, codec, predictor, band layout and classic or
// BigTIFF. Some hold an edge case: BLOCKYSIZE=5 cuts 61 rows into 12 full strips and one of a
// single row, and the internal mask must not show up as a fourth band.
std::vector<Fixture> fixtures() {
    return {
        fx("u8_strips_lzw", Type::U8, 1, {"-co", "COMPRESS=LZW"}, "4326", kLonLat),
        fx("u8_tiles_deflate", Type::U8, 1, tiled({"-co", "COMPRESS=DEFLATE"}), "4326", kLonLat),
        fx("u8_strips_packbits", Type::U8, 1, {"-co", "COMPRESS=PACKBITS", "-co", "BLOCKYSIZE=5"},
           "32633", kUtm),
        fx("u16_strips_zstd_pred2", Type::U16, 1, {"-co", "COMPRESS=ZSTD", "-co", "PREDICTOR=2"},
           "32633", kUtm),
        fx("u16_tiles_uncompressed", Type::U16, 1, kTiled, "3857",
           {1e6, 2e6, 1e6 + kW * 10, 2e6 - kH * 10}),
        fx("i16_tiles_packbits", Type::I16, 1, tiled({"-co", "COMPRESS=PACKBITS"}), "32633", kUtm)
            .with_nodata(-9999),
        fx("i16_strips_lzw_pred2", Type::I16, 1, {"-co", "COMPRESS=LZW", "-co", "PREDICTOR=2"},
           "4326", kLonLat),
        fx("f32_tiles_lzw_pred3", Type::F32, 1,
           tiled({"-co", "COMPRESS=LZW", "-co", "PREDICTOR=3"}), "32633", kUtm),
        fx("f32_strips_deflate_pred3_nodata", Type::F32, 1,
           {"-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=3"}, "4326", kLonLat)
            .with_nodata(-3.5),
        fx("f32_strips_zstd", Type::F32, 1, {"-co", "COMPRESS=ZSTD"}, "32633", kUtm),
        fx("u8_bigtiff_tiles", Type::U8, 1,
           tiled({"-co", "BIGTIFF=YES", "-co", "COMPRESS=DEFLATE"}), "4326", kLonLat),
        fx("u16_bigtiff_strips", Type::U16, 2, {"-co", "BIGTIFF=YES", "-co", "COMPRESS=LZW"},
           "32633", kUtm),
        fx("u16_four_bands_apart_tiles", Type::U16, 4,
           tiled({"-co", "INTERLEAVE=BAND", "-co", "COMPRESS=DEFLATE"}), "32633", kUtm),
        fx("i16_three_bands_pixel_strips", Type::I16, 3,
           {"-co", "INTERLEAVE=PIXEL", "-co", "COMPRESS=ZSTD"}, "32633", kUtm),
        fx("f32_two_bands_apart_strips", Type::F32, 2,
           {"-co", "INTERLEAVE=BAND", "-co", "COMPRESS=LZW"}, "4326", kLonLat),
        fx("u8_rgb_tiles", Type::U8, 3,
           tiled({"-co", "PHOTOMETRIC=RGB", "-co", "COMPRESS=DEFLATE"}), "32633", kUtm)
            .rgb(),
        fx("u8_rgb_with_mask", Type::U8, 3,
           tiled({"-co", "PHOTOMETRIC=RGB", "-co", "COMPRESS=LZW", "-mask", "1", "--config",
                  "GDAL_TIFF_INTERNAL_MASK", "YES"}),
           "32633", kUtm)
            .rgb(),
        fx("u8_ycbcr_jpeg_tiles", Type::U8, 3,
           tiled({"-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR", "-co", "JPEG_QUALITY=95"}),
           "4326", kLonLat)
            .jpeg()
            .rgb(),
        fx("u8_jpeg_grey_strips", Type::U8, 1, {"-co", "COMPRESS=JPEG", "-co", "JPEG_QUALITY=95"},
           "4326", kLonLat)
            .jpeg(),
        fx("u8_palette_strips", Type::U8, 1, {"-co", "COMPRESS=LZW"}, "4326", kLonLat)
            .with_palette(),
        fx("u8_palette_tiles", Type::U8, 1, tiled({"-co", "COMPRESS=DEFLATE"}), "32633", kUtm)
            .with_palette(),
        fx("u16_overviews_tiles", Type::U16, 1, tiled({"-co", "COMPRESS=DEFLATE"}), "32633", kUtm)
            .with_overviews(),
        fx("f32_overviews_strips_nodata", Type::F32, 1, {"-co", "COMPRESS=LZW"}, "32633", kUtm)
            .with_nodata(-3.5)
            .with_overviews(),
    };
}

// GDAL's names for the types, which the reader is expected to use in sample_type as well.
const char* type_name(Type t) {
    switch (t) {
        case Type::U8:
            return "UInt8";
        case Type::U16:
            return "UInt16";
        case Type::I16:
            return "Int16";
        case Type::F32:
            return "Float32";
    }
    return "";
}

// Serves both to write the source and to check what is read, so the two agree on the no-data
// cells: (0, 0), (17, 0), (16, 1) and so on, the same in every band.
double expected(const Fixture& f, std::uint32_t x, std::uint32_t y, std::uint32_t b) {
    if (f.nodata && (x + y) % 17 == 0) return *f.nodata;
    return sample(f.type, x, y, b);
}

// Lays the samples out band after band, each row by row from the top, so (x, y, b) lands at (b *
// kH + y) * kW + x. envi_type must describe T, or the header and the raw bytes would disagree.
template <class T>
std::string envi_of(const ot::TempDir& dir, const Fixture& f, int envi_type) {
    std::vector<T> v;
    v.reserve(std::size_t{kW} * kH * f.bands);
    for (std::uint32_t b = 0; b < f.bands; ++b)
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                v.push_back(static_cast<T>(expected(f, x, y, b)));
    return ot::write_envi(dir.dir, f.name, kW, kH, f.bands, v, envi_type);
}

// A palette of 256 colours: entry i is (i, 255 - i, (i * 37) % 256).
std::string palette_vrt(const ot::TempDir& dir, const std::string& bin) {
    // The ENVI source holds bare samples, so a VRT wraps it to attach the colour table. The file
    // name is fixed and a second palette fixture replaces it, which is why each one has to be
    // translated before the next is made.
    std::string xml = "<VRTDataset rasterXSize=\"" + std::to_string(kW) + "\" rasterYSize=\"" +
                      std::to_string(kH) +
                      "\"><VRTRasterBand dataType=\"Byte\" "
                      "band=\"1\"><ColorInterp>Palette</ColorInterp><ColorTable>";
    // An entry's position is its index, so all 256 are written in order. Entry 200 becomes (200,
    // 55, 232), since 200 * 37 = 7400 and 7400 mod 256 = 232.
    for (int i = 0; i < 256; ++i)
        xml += "<Entry c1=\"" + std::to_string(i) + "\" c2=\"" + std::to_string(255 - i) +
               "\" c3=\"" + std::to_string(i * 37 % 256) + "\" c4=\"255\"/>";
    // With relativeToVRT at 0 GDAL takes the path as given instead of resolving it against the
    // VRT's directory.
    xml +=
        "</ColorTable><SimpleSource><SourceFilename relativeToVRT=\"0\">" + bin +
        "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
    return dir.put("palette.vrt", xml).string();
}

// Makes the fixture's GeoTIFF; empty text on failure with `why` set.
std::string make_fixture(const ot::TempDir& dir, const Fixture& f, std::string& why) {
    std::string src;
    // The number beside each template argument is ENVI's data type code for that C++ type, so the
    // two change together.
    switch (f.type) {
        case Type::U8:
            src = envi_of<std::uint8_t>(dir, f, 1);
            break;
        case Type::U16:
            src = envi_of<std::uint16_t>(dir, f, 12);
            break;
        case Type::I16:
            src = envi_of<std::int16_t>(dir, f, 2);
            break;
        case Type::F32:
            src = envi_of<float>(dir, f, 4);
            break;
    }
    if (f.palette) src = palette_vrt(dir, src);
    const std::string out = dir.at(std::string(f.name) + ".tif");
    std::vector<std::string> args = {"-of", "GTiff", "-a_srs", "EPSG:" + f.srs, "-a_ullr"};
    // std::to_string prints six decimals, so a corner or no-data value that needs more would be
    // rounded on its way into the file. The values used here, such as 10.97 and -3.5, fit.
    for (double v : f.ullr) args.push_back(std::to_string(v));
    if (f.nodata) {
        args.push_back("-a_nodata");
        args.push_back(std::to_string(*f.nodata));
    }
    // The source and destination paths come after every option, in that order.
    args.insert(args.end(), f.options.begin(), f.options.end());
    args.push_back(src);
    args.push_back(out);
    why = ot::gdal_translate(args);
    if (!why.empty()) return {};
    // gdaladdo changes the finished file in place, so it has to follow the translation. Levels 2
    // and 4 round up: 97 x 61 gives 49 x 31 and 25 x 16.
    if (f.overviews) {
        auto addo = ot::gdal_program("gdaladdo");
        if (!addo) {
            why = "gdaladdo is not installed";
            return {};
        }
        auto run = ot::run_program(*addo, {"-q", "-r", "nearest", out, "2", "4"});
        if (!run.exited) {
            why = "gdaladdo failed: " + run.output;
            return {};
        }
    }
    return out;
}

// The EPSG code of a WKT: its last ID (the system's own).
std::string wkt_epsg(const std::string& wkt) {
    // In WKT2 a node's ID stands at its end, so the IDs of the datum, units and other inner nodes
    // come before the one that closes the whole system. Without a match the result is empty.
    static const std::regex id(R"(ID\["EPSG",(\d+)\])");
    std::string last;
    for (auto it = std::sregex_iterator(wkt.begin(), wkt.end(), id); it != std::sregex_iterator();
         ++it)
        last = (*it)[1];
    return last;
}

TEST(GeoTiffGdal, FixturesMatchGdalinfo) {
    if (!ot::gdal_program("gdalinfo") || !ot::gdal_program("gdal_translate"))
        GTEST_SKIP() << "gdal-bin missing";
    ot::TempDir dir;
    // An ASSERT ends the whole loop, so it guards what later lines depend on; an EXPECT lets the
    // remaining checks and fixtures run.
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        std::string why;
        const std::string path = make_fixture(dir, f, why);
        ASSERT_FALSE(path.empty()) << why;
        auto info = ot::gdalinfo_json(path, {"-stats"});
        ASSERT_TRUE(info);
        auto grid = gt::read_file(path, f.name);
        ASSERT_TRUE(grid) << grid.error();

        EXPECT_EQ(grid->width, (*info)["size"][0].get<std::uint32_t>());
        EXPECT_EQ(grid->height, (*info)["size"][1].get<std::uint32_t>());
        // The band loop indexes both lists with one counter, so their lengths must match first.
        ASSERT_EQ(grid->bands.size(), (*info)["bands"].size());
        EXPECT_FALSE(grid->full_size);
        EXPECT_TRUE(grid->georeferenced);
        EXPECT_EQ(grid->sample_type, type_name(f.type));
        EXPECT_EQ(grid->interpretation.kind, f.kind);
        // GDAL orders the transform as x origin, cell width, row skew, y origin, column skew, cell
        // height; the skews are not compared. Tolerances scale with the value: an origin of 500000
        // may differ by about 5e-4, a cell of 30 by about 3e-11.
        const auto& g = (*info)["geoTransform"];
        EXPECT_NEAR(grid->georef.x0, g[0].get<double>(),
                    1e-9 * std::abs(g[0].get<double>()) + 1e-12);
        EXPECT_NEAR(grid->georef.dx, g[1].get<double>(),
                    1e-12 * std::abs(g[1].get<double>()) + 1e-15);
        EXPECT_NEAR(grid->georef.y0, g[3].get<double>(),
                    1e-9 * std::abs(g[3].get<double>()) + 1e-12);
        EXPECT_NEAR(grid->georef.dy, g[5].get<double>(),
                    1e-12 * std::abs(g[5].get<double>()) + 1e-15);
        EXPECT_EQ(grid->crs.code_text(),
                  "EPSG:" + wkt_epsg((*info)["coordinateSystem"]["wkt"].get<std::string>()));
        if (f.nodata) {
            ASSERT_TRUE(grid->nodata);
            EXPECT_EQ(*grid->nodata, *f.nodata);
        } else {
            EXPECT_FALSE(grid->nodata);
        }
        for (std::size_t b = 0; b < grid->bands.size(); ++b) {
            const auto& band = (*info)["bands"][b];
            // Both sides must leave no-data cells out of the statistics. In i16_tiles_packbits the
            // real minimum is -2240, at (0, 60); counting the no-data cells would give -9999.
            const od::BandStats& s = grid->bands[b].stats;
            const double mean = band["mean"].get<double>();
            // gdalinfo prints three decimals; a lossy file may decode a step
            // apart in another JPEG library.
            const double exact = f.lossy ? 2.0 : 5.01e-4;
            // 5.01e-4 is half of the last printed decimal plus a little slack, and the relative
            // term allows for larger values.
            EXPECT_NEAR(s.min, band["minimum"].get<double>(), exact + 1e-9 * std::abs(s.min)) << b;
            EXPECT_NEAR(s.max, band["maximum"].get<double>(), exact + 1e-9 * std::abs(s.max)) << b;
            EXPECT_NEAR(s.mean, mean, (f.lossy ? 0.5 : 5.01e-4) + 1e-9 * std::abs(mean)) << b;
            EXPECT_NEAR(s.stddev, band["stdDev"].get<double>(),
                        (f.lossy ? 0.5 : 5.01e-4) + 1e-9 * s.stddev)
                << b;
            if (f.lossy) {
                // GDAL's own decoding of the same file, cell by cell, within a
                // step of the JPEG library's rounding.
                const std::string decoded = dir.at(std::string(f.name) + "_gdal.bin");
                // GDAL counts bands from 1, hence b + 1. ENVI keeps its header in a separate file,
                // so one 8-bit band is exactly 97 * 61 = 5917 bytes.
                ASSERT_EQ(
                    ot::gdal_translate({"-of", "ENVI", "-b", std::to_string(b + 1), path, decoded}),
                    "");
                const std::string ref = ot::TempDir::read(decoded);
                ASSERT_EQ(ref.size(), std::size_t{kW} * kH);
                std::size_t far = 0;
                // char may be signed, so each byte goes through uint8_t first; otherwise 200 could
                // turn into -56.
                for (std::size_t i = 0; i < ref.size(); ++i)
                    if (std::abs(grid->bands[b].samples[i] -
                                 static_cast<float>(static_cast<std::uint8_t>(ref[i]))) > 1.0f)
                        ++far;
                EXPECT_EQ(far, 0u) << "band " << b;
                // JPEG does not give the original samples back, so the exact comparison below is
                // skipped.
                continue;
            }
            // Mismatches are counted, so a broken decoder gives one message per band instead of
            // thousands. Float holds every 16-bit integer exactly, so plain equality works for all
            // four types. No-data cells are compared too: samples must keep the stored value, not
            // a replacement such as NaN.
            std::size_t wrong = 0;
            for (std::uint32_t y = 0; y < kH; ++y)
                for (std::uint32_t x = 0; x < kW; ++x)
                    if (grid->bands[b].samples[std::size_t{y} * kW + x] !=
                        static_cast<float>(expected(f, x, y, static_cast<std::uint32_t>(b))))
                        ++wrong;
            EXPECT_EQ(wrong, 0u) << "band " << b;
        }
        if (f.palette) {
            const auto& table = grid->interpretation.table;
            // TIFF colour maps hold 16-bit components, so this also checks the scaling back to 8
            // bits.
            ASSERT_EQ(table.size(), 256u);
            for (int i = 0; i < 256; ++i)
                EXPECT_EQ(table[i],
                          (od::PaletteEntry{static_cast<std::uint8_t>(i),
                                            static_cast<std::uint8_t>(255 - i),
                                            static_cast<std::uint8_t>(i * 37 % 256), 255}))
                    << i;
        }
        // The same bytes from memory give the same grid.
        const std::string bytes = ot::TempDir::read(path);
        // The span only points into bytes, which has to stay alive during the call. Of the second
        // grid, just the band statistics are compared.
        auto again = od::open_geotiff_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), f.name);
        ASSERT_TRUE(again) << again.error();
        for (std::size_t b = 0; b < grid->bands.size(); ++b)
            EXPECT_EQ(again->bands[b].stats, grid->bands[b].stats);
    }
}

// Over a small budget the reader takes a stored overview when one fits and is
// at least as large as the decimated image, else it decimates; both record the
// full size and widen the cells.
TEST(GeoTiffGdal, ReducedReadsPickOverviewOrStep) {
    if (!ot::gdal_program("gdal_translate") || !ot::gdal_program("gdaladdo"))
        GTEST_SKIP() << "gdal-bin missing";
    ot::TempDir dir;
    const Fixture f = fx("reduced", Type::U16, 1, tiled({"-co", "COMPRESS=DEFLATE"}), "32633", kUtm)
                          .with_overviews();
    std::string why;
    const std::string path = make_fixture(dir, f, why);
    ASSERT_FALSE(path.empty()) << why;
    const std::string bytes = ot::TempDir::read(path);
    struct Case {
        // The largest number of pixels, width times height, that the result may have.
        std::uint64_t budget;
        std::uint32_t w, h;
        // How much wider a cell gets. An overview spreads the same 2910 units over fewer columns,
        // so its factor is 97 / 49, about 1.98, and not 2; decimation widens cells by exactly its
        // step.
        double factor;
        bool stepped;
    };
    // Overviews: 49 x 31 (1,519) and 25 x 16 (400). Step 2 gives 49 x 31 too,
    // step 4 25 x 16, step 8 13 x 8.
    for (const Case& c : std::vector<Case>{{5000, 49, 31, 97.0 / 49, false},
                                           {1519, 49, 31, 97.0 / 49, false},
                                           {1518, 25, 16, 97.0 / 25, false},
                                           {399, 13, 8, 8.0, true}}) {
        // 1519 is exactly 49 * 31 and still fits; 1518 is one short and falls to 25 x 16. There
        // the overview ties with step 4 and wins, which the factor 97 / 25 instead of 4 shows. At
        // 399 neither fits, so step 8 gives 97 / 8 and 61 / 8 rounded up, 13 x 8.
        SCOPED_TRACE(c.budget);
        // read_raster takes the reader by move, so each case makes a new one over the same bytes.
        auto src = gt::PaletteAsGrayReader::make(gt::memory_source(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
        ASSERT_TRUE(src);
        auto grid = gt::read_raster(std::move(*src), "r", c.budget, std::nullopt);
        ASSERT_TRUE(grid) << grid.error();
        EXPECT_EQ(grid->width, c.w);
        EXPECT_EQ(grid->height, c.h);
        ASSERT_TRUE(grid->full_size);
        EXPECT_EQ(*grid->full_size, (std::pair<std::uint32_t, std::uint32_t>{kW, kH}));
        EXPECT_DOUBLE_EQ(grid->georef.dx, 30.0 * c.factor);
        EXPECT_DOUBLE_EQ(grid->georef.x0, 500000.0);
        // Which pixels an overview holds was decided by gdaladdo, so those cases check size and
        // placement alone.
        if (c.stepped) {
            // Every 8th pixel of every 8th row of the full image.
            for (std::uint32_t y = 0; y < c.h; ++y)
                for (std::uint32_t x = 0; x < c.w; ++x)
                    ASSERT_EQ(grid->bands[0].samples[y * c.w + x],
                              static_cast<float>(sample(Type::U16, x * 8, y * 8, 0)))
                        << x << "," << y;
        }
    }
    auto src = gt::PaletteAsGrayReader::make(gt::memory_source(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    ASSERT_TRUE(src);
    // With a budget of 0 not even one pixel fits, so the call must end with an error instead of
    // trying ever larger steps. The message names the full size.
    auto none = gt::read_raster(std::move(*src), "r", 0, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "GeoTIFF: 97 \u00d7 61 pixels is too large to open");
}

}  // namespace geotiff_gdal_test
