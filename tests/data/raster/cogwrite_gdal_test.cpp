/*
 * Exports rasters through the tiled and the striped GeoTIFF writers and has GDAL's command-line
 * programs read them back, so the files are judged by an independent reader. A raster goes from
 * make_grid through write_both to disk; expect_gdal_sees then compares the metadata, and
 * gdal_samples with expect_same_samples compares the cells. The rasters from striped_cases serve
 * two tests: a byte comparison between thread counts, which runs without GDAL, and an exact
 * read-back. Tests on the fixture are skipped when either GDAL program is missing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../gdal_fixtures.hpp"
#include "../../temp_dir.hpp"
#include "cogwrite_fixture.hpp"
#include "data/raster.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/geotiff.hpp"

namespace orvella::data {
namespace cogwrite_gdal_test_h {

struct Written {
    std::string cog;
    std::string striped;
};

// Writes `r` both ways into `dir`.
Written write_both(const tests::TempDir& dir, const RasterGrid& r, const std::string& stem) {
    // The two names differ in their suffix, so both files can stand side by side: stem "utm" gives
    // utm.cog.tif and utm.strips.tif.
    Written w{dir.at(stem + ".cog.tif"), dir.at(stem + ".strips.tif")};
    // Failures here are recorded with EXPECT because a function that returns a value cannot use
    // ASSERT. The caller gets both paths even when a write was refused.
    auto s = write_geotiff_export(r, 0, w.cog);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    auto b = export_geotiff(r, 0);
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // GDAL opens the file.
    if (b)
        std::ofstream(w.striped, std::ios::binary)
            .write(reinterpret_cast<const char*>(b->data()),
                   static_cast<std::streamsize>(b->size()));
    return w;
}

using cogwrite_fixture::make_grid;

// gdalinfo's view of a file against the raster it was written from: size,
// geotransform, EPSG code, and each band's type, nodata and statistics.
void expect_gdal_sees(const std::string& path, const RasterGrid& r, int epsg,
                      const std::vector<std::string>& types, std::size_t overviews) {
    // Without -stats gdalinfo need not report the minimum, maximum, mean and deviation compared
    // further down.
    auto info = tests::gdalinfo_json(path, {"-stats"});
    // ASSERT leaves this helper only; the calling test carries on with its next statement.
    ASSERT_TRUE(info.has_value()) << path;
    const auto& j = *info;
    EXPECT_EQ(j["size"], (nlohmann::json{r.width, r.height})) << path;
    const auto& gt = j["geoTransform"];
    // GDAL orders the six as origin x, cell width, row rotation, origin y, column rotation and
    // cell height, so the vertical values are at 3 and 5.
    ASSERT_EQ(gt.size(), 6u);
    EXPECT_DOUBLE_EQ(gt[0].get<double>(), r.georef.x0);
    EXPECT_DOUBLE_EQ(gt[1].get<double>(), r.georef.dx);
    EXPECT_DOUBLE_EQ(gt[2].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(gt[3].get<double>(), r.georef.y0);
    EXPECT_DOUBLE_EQ(gt[5].get<double>(), r.georef.dy);
    const std::string wkt = j["coordinateSystem"]["wkt"].get<std::string>();
    // The identifier of the whole system closes the WKT text, while nested parts may carry
    // identifiers of their own. Hence just the tail is compared, for example ID["EPSG",32633]]
    // with the outer bracket included.
    const std::string id = "ID[\"EPSG\"," + std::to_string(epsg) + "]]";
    // The length test keeps the unsigned subtraction from wrapping when the text is shorter than
    // the identifier; the full text is then compared and shown.
    EXPECT_EQ(wkt.size() >= id.size() ? wkt.substr(wkt.size() - id.size()) : wkt, id) << path;
    const auto& bands = j["bands"];
    ASSERT_EQ(bands.size(), types.size()) << path;
    for (std::size_t b = 0; b < types.size(); ++b) {
        const auto& band = bands[b];
        EXPECT_EQ(band["type"], types[b]) << path << " band " << b;
        // A file without overviews has no such key in the JSON, which counts as zero.
        EXPECT_EQ(band.contains("overviews") ? band["overviews"].size() : 0u, overviews) << path;
        const BandStats& s = r.bands[b].stats;
        // With four bands the last one is taken as alpha, and its nodata value and statistics are
        // left out of the comparison.
        const bool alpha = types.size() == 4 && b == 3;
        if (r.nodata && !alpha && types.size() == 1) {
            EXPECT_DOUBLE_EQ(band["noDataValue"].get<double>(), *r.nodata) << path;
        }
        // A band without a single valid cell has no minimum or mean to compare.
        if (s.count == 0 || alpha) continue;
        EXPECT_DOUBLE_EQ(band["minimum"].get<double>(), s.min) << path << " band " << b;
        EXPECT_DOUBLE_EQ(band["maximum"].get<double>(), s.max) << path << " band " << b;
        // gdalinfo prints these two with three decimals.
        EXPECT_NEAR(band["mean"].get<double>(), s.mean, 0.0005 + 1e-9 * std::fabs(s.mean)) << path;
        // The tolerance is half a unit of the third decimal plus one part in a billion for
        // rounding: a deviation of 100 may differ by 0.0005001.
        EXPECT_NEAR(band["stdDev"].get<double>(), s.stddev, 0.0005 + 1e-9 * s.stddev) << path;
    }
}

// The samples GDAL reads from `path`, as 32-bit floats (band after band).
std::vector<float> gdal_samples(const tests::TempDir& dir, const std::string& path) {
    const std::string raw = dir.at("samples.bin");
    // The same name serves all calls, so the old file goes first. Otherwise a failed translation
    // would leave the previous samples to be read as the new ones.
    std::filesystem::remove(raw);
    // ENVI output is bare samples without a header in the data file, and BSQ stores whole bands
    // one after another, the order in which expect_same_samples indexes them.
    EXPECT_EQ(tests::gdal_translate(
                  {"-of", "ENVI", "-ot", "Float32", "-co", "INTERLEAVE=BSQ", path, raw}),
              "");
    const std::string bytes = tests::TempDir::read(raw);
    // An empty file gives an empty vector, which the length check in expect_same_samples then
    // reports.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Every sample as GDAL reads it equals ours, a missing one being `missing`.
void expect_same_samples(const std::vector<float>& got, const RasterGrid& r,
                         const std::vector<std::uint64_t>& bands, float missing) {
    // Widening one side first makes the product 64-bit where size_t is, instead of wrapping at 32
    // bits.
    const std::size_t n = std::size_t{r.width} * r.height;
    ASSERT_EQ(got.size(), n * bands.size());
    // Here k is the band's position in the exported file and bands[k] its index in our raster.
    for (std::size_t k = 0; k < bands.size(); ++k) {
        const auto& v = r.bands[bands[k]].samples;
        for (std::size_t i = 0; i < n; ++i) {
            const float want = std::isfinite(v[i]) ? v[i] : missing;
            const float have = got[k * n + i];
            // NaN is unequal to itself, so an expected NaN needs its own test. The NaN case arises
            // when the caller passes NAN as `missing`.
            if (std::isnan(want)) {
                ASSERT_TRUE(std::isnan(have)) << "band " << k << " cell " << i;
            } else {
                ASSERT_EQ(have, want) << "band " << k << " cell " << i;
            }
        }
    }
}

// Red, green and blue bands (blue all 77) and an alpha band with every
// fifth cell clear.
std::vector<std::vector<float>> rgba_bands(std::uint32_t w, std::uint32_t h) {
    const std::size_t n = std::size_t{w} * h;
    std::vector<float> red(n), green(n), blue(n, 77.0f), alpha(n);
    // Red follows the running index and green the row. At width 700, cell 700 is the first of row
    // 1: red is 700 % 256 = 188, green is 1, and alpha is 0 because 700 divides by 5.
    for (std::size_t i = 0; i < n; ++i) {
        red[i] = static_cast<float>(i % 256);
        green[i] = static_cast<float>((i / w) % 256);
        alpha[i] = i % 5 == 0 ? 0.0f : 255.0f;
    }
    return {red, green, blue, alpha};
}

}  // namespace cogwrite_gdal_test_h

using namespace cogwrite_gdal_test_h;

class CogWriteGdal : public ::testing::Test {
  protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so a machine without the programs
    // reports a skip and not a failure.
    void SetUp() override {
        if (!tests::gdal_program("gdalinfo") || !tests::gdal_program("gdal_translate"))
            GTEST_SKIP() << "gdal-bin missing";
    }
    // GoogleTest constructs a new fixture for each test, so fixed names such as samples.bin do not
    // clash between tests.
    tests::TempDir dir;
};

// Sides of 1100 x 700 halve to 550 x 350 and 275 x 175 before fitting a 512 tile, hence two
// overviews in the tiled file and none in the striped one.
TEST_F(CogWriteGdal, BytesWithNodataInUtm) {
    const std::uint32_t w = 1100, h = 700;
    std::vector<float> v(std::size_t{w} * h);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>((i / w + (i % w) / 3) % 200);
    // The pattern above stays within 0 to 199, so 255 marks the nodata cells and nothing else.
    for (std::size_t i = 0; i < v.size(); i += 13) v[i] = 255.0f;
    RasterGrid r =
        make_grid(w, h, {v}, Crs::epsg(32633), GeoTransform{500000.0, 5600000.0, 30.0, -30.0},
                  255.0, BandInterpretation::plain(), "UInt8");
    auto files = write_both(dir, r, "utm");
    expect_gdal_sees(files.cog, r, 32633, {"Byte"}, 2);
    expect_gdal_sees(files.striped, r, 32633, {"Byte"}, 0);
    expect_same_samples(gdal_samples(dir, files.cog), r, {0}, 255.0f);
    expect_same_samples(gdal_samples(dir, files.striped), r, {0}, 255.0f);

    // Our own reader must agree as well. It can compare the statistics exactly, which the rounded
    // mean and deviation from gdalinfo do not allow.
    auto back = geotiff::read_file(files.cog, "utm");
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->georef, r.georef);
    EXPECT_EQ(back->nodata, r.nodata);
    EXPECT_EQ(back->crs, r.crs);
    ASSERT_EQ(back->bands.size(), 1u);
    EXPECT_EQ(back->bands[0].stats, r.bands[0].stats);
}

TEST_F(CogWriteGdal, FloatsWithHolesInLonLat) {
    const std::uint32_t w = 900, h = 530;
    std::vector<float> v(std::size_t{w} * h);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::sin(static_cast<float>(i) * 0.01f) * 1000.0f + 0.25f;
    // These holes come without a nodata value, so the file itself has to declare NaN as the
    // marker.
    for (std::size_t i = 0; i < v.size(); i += 17) v[i] = NAN;
    // Cell width and height differ in size, 0.01 against 0.02, so exchanging them would show in
    // the geotransform.
    RasterGrid r = make_grid(w, h, {v}, Crs::lonlat(), GeoTransform{-20.0, 60.0, 0.01, -0.02},
                             std::nullopt, BandInterpretation::plain(), "Float32");
    auto files = write_both(dir, r, "ll");
    expect_gdal_sees(files.cog, r, 4326, {"Float32"}, 1);
    expect_gdal_sees(files.striped, r, 4326, {"Float32"}, 0);
    auto info = tests::gdalinfo_json(files.cog);
    ASSERT_TRUE(info.has_value());
    // The JSON carries this NaN as the string "NaN", so it is compared as text and not as a
    // number.
    EXPECT_EQ((*info)["bands"][0]["noDataValue"], "NaN");
    EXPECT_EQ((*info)["metadata"]["IMAGE_STRUCTURE"]["COMPRESSION"], "DEFLATE");
    expect_same_samples(gdal_samples(dir, files.cog), r, {0}, NAN);
    expect_same_samples(gdal_samples(dir, files.striped), r, {0}, NAN);
}

TEST_F(CogWriteGdal, UInt16InWebMercator) {
    const std::uint32_t w = 600, h = 520;
    std::vector<float> v(std::size_t{w} * h);
    // Adding 1 keeps the pattern within 1 to 60000. Zero, the nodata value, therefore occurs just
    // where the next line puts it, and values above 32767 would expose signed reading.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 37) % 60000 + 1);
    v[99] = 0.0f;
    RasterGrid r = make_grid(w, h, {v}, Crs::web_mercator(),
                             GeoTransform{-2000000.0, 7000000.0, 100.0, -100.0}, 0.0,
                             BandInterpretation::plain(), "UInt16");
    auto files = write_both(dir, r, "wm");
    expect_gdal_sees(files.cog, r, 3857, {"UInt16"}, 1);
    expect_same_samples(gdal_samples(dir, files.cog), r, {0}, 0.0f);
}

TEST_F(CogWriteGdal, RgbaAndPalette) {
    const std::uint32_t w = 700, h = 300;
    const std::size_t n = std::size_t{w} * h;
    RasterGrid rgba =
        make_grid(w, h, rgba_bands(w, h), Crs::lonlat(), GeoTransform{0.0, 10.0, 0.001, -0.001},
                  std::nullopt, BandInterpretation::rgb(true), "UInt8");
    auto files = write_both(dir, rgba, "rgba");
    expect_gdal_sees(files.cog, rgba, 4326, {"Byte", "Byte", "Byte", "Byte"}, 1);
    expect_gdal_sees(files.striped, rgba, 4326, {"Byte", "Byte", "Byte", "Byte"}, 0);
    auto info = tests::gdalinfo_json(files.cog);
    ASSERT_TRUE(info.has_value());
    const std::vector<std::string> colours = {"Red", "Green", "Blue", "Alpha"};
    for (std::size_t b = 0; b < 4; ++b)
        EXPECT_EQ((*info)["bands"][b]["colorInterpretation"], colours[b]);
    // No input cell is missing, so the last argument is not what the comparison rests on; the
    // exported colours must be intact even where alpha is 0.
    expect_same_samples(gdal_samples(dir, files.cog), rgba, {0, 1, 2, 3}, 0.0f);

    std::vector<PaletteEntry> table = {{255, 0, 0, 255}, {0, 128, 0, 255}, {10, 20, 30, 255}};
    std::vector<float> idx(n);
    for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<float>(i % 3);
    RasterGrid pal = make_grid(w, h, {idx}, Crs::lonlat(), GeoTransform{0.0, 10.0, 0.001, -0.001},
                               std::nullopt, BandInterpretation::palette(table), "UInt8");
    const std::string path = dir.at("pal.tif");
    ASSERT_TRUE(write_geotiff_export(pal, 0, path).has_value());
    auto pinfo = tests::gdalinfo_json(path);
    ASSERT_TRUE(pinfo.has_value());
    const auto& band = (*pinfo)["bands"][0];
    EXPECT_EQ(band["colorInterpretation"], "Palette");
    // GDAL lists a colour entry as red, green, blue and alpha.
    EXPECT_EQ(band["colorTable"]["entries"][0], (nlohmann::json{255, 0, 0, 255}));
    EXPECT_EQ(band["colorTable"]["entries"][1], (nlohmann::json{0, 128, 0, 255}));
    EXPECT_EQ(band["colorTable"]["entries"][2], (nlohmann::json{10, 20, 30, 255}));
    expect_same_samples(gdal_samples(dir, path), pal, {0}, 0.0f);
}

// A raster the striped writer writes in many strips, on several threads
// (each over 2 MiB of samples, as threads take strips in runs of about 1 MiB).
struct StripedCase {
    const char* what;
    RasterGrid raster;
    // Types and colours hold gdalinfo's names, one per band in band order; `missing` is what GDAL
    // returns for a cell without a value, and 0 where the case has none.
    std::vector<std::string> types;
    std::vector<std::string> colours;
    float missing;
};

// Both callers get freshly built rasters. Their raw sizes are 1000 x 700 x 4 = 2.8 million bytes,
// 1500 x 1400 = 2.1 million and 800 x 700 x 4 = 2.24 million; shrinking one below 2097152 would
// take it under the 2 MiB the cases rely on.
std::vector<StripedCase> striped_cases() {
    std::vector<StripedCase> cases;
    {
        const std::uint32_t w = 1000, h = 700;
        std::vector<float> v(std::size_t{w} * h);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = std::sin(static_cast<float>(i) * 0.003f) * 700.0f + 0.125f;
        // The sine values lie between about -700 and 700, so -9999 cannot coincide with a real
        // sample.
        for (std::size_t i = 5; i < v.size(); i += 19) v[i] = -9999.0f;
        cases.push_back(
            {"Float32 with nodata",
             make_grid(w, h, {v}, Crs::epsg(32633), GeoTransform{500000.0, 5600000.0, 30.0, -30.0},
                       -9999.0, BandInterpretation::plain(), "Float32"),
             {"Float32"},
             {"Gray"},
             -9999.0f});
    }
    {
        const std::uint32_t w = 1500, h = 1400;
        std::vector<PaletteEntry> table;
        // With k below 40 the channels reach at most 234, 255 and 117, so no cast wraps and the
        // table can be compared entry by entry.
        for (int k = 0; k < 40; ++k)
            table.push_back({static_cast<std::uint8_t>(k * 6), static_cast<std::uint8_t>(255 - k),
                             static_cast<std::uint8_t>(k * 3 % 256), 255});
        std::vector<float> idx(std::size_t{w} * h);
        // The index grows by 3 per row and by 1 per 17 columns. Cell 1517 is row 1, column 17,
        // giving 3 + 1 = 4; the modulus keeps it inside the 40 entries.
        for (std::size_t i = 0; i < idx.size(); ++i)
            idx[i] = static_cast<float>((i / w * 3 + i % w / 17) % 40);
        cases.push_back(
            {"UInt8 with a colour map",
             make_grid(w, h, {idx}, Crs::lonlat(), GeoTransform{0.0, 10.0, 0.001, -0.001},
                       std::nullopt, BandInterpretation::palette(table), "UInt8"),
             {"Byte"},
             {"Palette"},
             0.0f});
    }
    {
        const std::uint32_t w = 800, h = 700;
        auto bands = rgba_bands(w, h);
        // The constant blue of rgba_bands is replaced by values from 0 to 250, so that this band
        // varies too.
        for (std::size_t i = 0; i < bands[2].size(); ++i)
            bands[2][i] = static_cast<float>((i * 7) % 251);
        cases.push_back({"RGB with alpha",
                         make_grid(w, h, std::move(bands), Crs::web_mercator(),
                                   GeoTransform{0.0, 1000000.0, 10.0, -10.0}, std::nullopt,
                                   BandInterpretation::rgb(true), "UInt8"),
                         {"Byte", "Byte", "Byte", "Byte"},
                         {"Red", "Green", "Blue", "Alpha"},
                         0.0f});
    }
    return cases;
}

// A plain TEST, since it compares our own outputs and needs no GDAL program. The single-threaded
// result is the reference for the others.
TEST(StripedWrite, SameBytesOnAnyNumberOfThreads) {
    std::vector<StripedCase> cases = striped_cases();
    {
        // Over 5 MiB of samples: six runs of strips, more than the four
        // finished runs two threads may hold, so later runs wait for a slot.
        const std::uint32_t w = 1000, h = 1400;
        std::vector<float> v(std::size_t{w} * h);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>((i * 2654435761u) % 100003) * 0.01f - 300.0f;
        cases.push_back(
            {"Float32 in six runs of strips",
             make_grid(w, h, {v}, Crs::epsg(32633), GeoTransform{500000.0, 5600000.0, 30.0, -30.0},
                       std::nullopt, BandInterpretation::plain(), "Float32"),
             {"Float32"},
             {"Gray"},
             0.0f});
    }
    for (const StripedCase& c : cases) {
        auto one = export_geotiff(c.raster, 0, CogWriteOptions{1});
        ASSERT_TRUE(one.has_value()) << c.what << ": " << one.error();
        for (unsigned threads : {2u, 8u, 0u}) {
            auto many = export_geotiff(c.raster, 0, CogWriteOptions{threads});
            ASSERT_TRUE(many.has_value()) << c.what << ": " << many.error();
            // Comparing inside EXPECT_TRUE leaves the contents of the two byte vectors out of a
            // failure message.
            EXPECT_TRUE(*many == *one) << c.what << ", " << threads << " threads";
        }
        auto plain = export_geotiff(c.raster, 0);
        ASSERT_TRUE(plain.has_value()) << c.what;
        EXPECT_TRUE(*plain == *one) << c.what;
    }
}

// The path is reused for all cases; opening it for output truncates the previous file before the
// new bytes go in.
TEST_F(CogWriteGdal, StripedOnManyThreadsReadsBackExactly) {
    for (const StripedCase& c : striped_cases()) {
        const RasterGrid& r = c.raster;
        auto bytes = export_geotiff(r, 0, CogWriteOptions{8});
        ASSERT_TRUE(bytes.has_value()) << c.what << ": " << bytes.error();
        const std::string path = dir.at("striped.tif");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
        auto info = tests::gdalinfo_json(path);
        ASSERT_TRUE(info.has_value()) << c.what;
        const auto& j = *info;
        EXPECT_EQ(j["metadata"]["IMAGE_STRUCTURE"]["COMPRESSION"], "DEFLATE") << c.what;
        const auto& bands = j["bands"];
        ASSERT_EQ(bands.size(), c.types.size()) << c.what;
        for (std::size_t b = 0; b < bands.size(); ++b) {
            EXPECT_EQ(bands[b]["type"], c.types[b]) << c.what;
            EXPECT_EQ(bands[b]["colorInterpretation"], c.colours[b]) << c.what;
            // Whole rows per strip, and many strips.
            EXPECT_EQ(bands[b]["block"][0], r.width) << c.what;
            // Four strips must not cover the height. At 700 rows a strip may have at most 174,
            // which makes at least five strips.
            EXPECT_LT(bands[b]["block"][1].get<std::uint32_t>() * 4, r.height) << c.what;
        }
        if (r.nodata) {
            EXPECT_DOUBLE_EQ(bands[0]["noDataValue"].get<double>(), *r.nodata) << c.what;
        }
        if (r.interpretation.kind == BandInterpretation::Kind::Palette) {
            const auto& entries = bands[0]["colorTable"]["entries"];
            // The colour map of an 8-bit TIFF has room for 256 entries whatever the palette's
            // length, so the loop compares just the 40 that were supplied.
            ASSERT_EQ(entries.size(), 256u) << c.what;
            for (std::size_t k = 0; k < r.interpretation.table.size(); ++k) {
                const PaletteEntry& e = r.interpretation.table[k];
                // A TIFF colour map stores no alpha, hence the fixed 255.
                EXPECT_EQ(entries[k], (nlohmann::json{e.r, e.g, e.b, 255})) << c.what << " " << k;
            }
        }
        // The striped writer keeps all bands, so the comparison covers them in their original
        // order.
        std::vector<std::uint64_t> all(r.bands.size());
        for (std::size_t b = 0; b < all.size(); ++b) all[b] = b;
        expect_same_samples(gdal_samples(dir, path), r, all, c.missing);
    }
}

}  // namespace orvella::data
