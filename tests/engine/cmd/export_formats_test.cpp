// The file kinds the export commands write, chosen by the path's extension
// and checked with gdalinfo: a map as PNG or JPEG, a raster layer as GeoTIFF
// or PNG in its own sample type and bands, and the refusals of extensions no
// writer serves.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/session.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace export_formats_test {

using nlohmann::json;
namespace fs = std::filesystem;

// Files written by the share commands are handed to GDAL's programs, which say what they really
// are. The fixture's gdal_raster makes source rasters with known samples, layer.addData opens
// them, and expect_bands_alike holds an exported raster against a file GDAL made. Pictures of the
// map are checked for driver, size and band count. A refusal is recognised by the lead text below,
// since what follows it depends on the file type.
constexpr std::string_view kUnsupported = "unsupported file type: ";

bool starts_with(const std::string& text, std::string_view lead) {
    return text.rfind(lead, 0) == 0;
}

// gdalinfo's word on each band of our file against GDAL's own, for `keys`.
void expect_bands_alike(const std::string& theirs, const std::string& ours,
                        const std::vector<std::string>& keys) {
    // With -checksum gdalinfo also reads the pixels, so comparing the "checksum" key compares
    // samples and not only the header.
    auto a = tests::gdalinfo_json(theirs, {"-checksum"});
    auto b = tests::gdalinfo_json(ours, {"-checksum"});
    // A failed ASSERT leaves this helper but not the test that called it. It keeps the lines below
    // from reading an absent result, and the band count check does the same for the loop's
    // indices.
    ASSERT_TRUE(a && b) << ours;
    EXPECT_EQ((*b)["driverShortName"], (*a)["driverShortName"]) << ours;
    ASSERT_EQ((*b)["bands"].size(), (*a)["bands"].size()) << ours;
    for (std::size_t i = 0; i < (*a)["bands"].size(); ++i) {
        for (const std::string& key : keys)
            EXPECT_EQ((*b)["bands"][i][key], (*a)["bands"][i][key])
                << ours << " " << key << " " << i + 1;
    }
}

class ExportFormats : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so the tests may take both programs as
    // present.
    void SetUp() override {
        if (!tests::gdal_program("gdal_translate") || !tests::gdal_program("gdalinfo"))
            GTEST_SKIP() << "gdal-bin missing";
    }

    // A GeoTIFF gdal_translate makes of `bands` bands of `type`.
    std::string gdal_raster(const std::string& stem, const std::string& type, std::uint32_t bands,
                            const std::vector<std::string>& extra = {}) {
        // The sides differ, so width and height cannot be swapped unnoticed.
        const std::uint32_t w = 29, h = 17;
        std::vector<double> samples;
        for (std::uint32_t b = 0; b < bands; ++b) {
            // Samples stay below 240 and so fit Byte as well as Int16. The shift of 70 per band
            // makes the bands differ: the first pixel is 0, 70 and 140 in three bands, which would
            // show a wrong band order.
            for (std::uint32_t i = 0; i < w * h; ++i) samples.push_back((i * 13 + b * 70) % 240);
        }
        const std::string bin = tests::write_envi(dir.dir, stem, w, h, bands, samples, 5);
        const std::string out = dir.at(stem + ".tif");
        // The raster is given a square of one degree, from 5, 45 at the upper left to 6, 44 at the
        // lower right.
        std::vector<std::string> args = {"-ot", type, "-a_srs", "EPSG:4326", "-a_ullr",
                                         "5",   "45", "6",      "44"};
        // Options go before the two file names, which gdal_translate expects in the order source,
        // destination.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(bin);
        args.push_back(out);
        EXPECT_EQ(tests::gdal_translate(args), "");
        return out;
    }

    tests::TempDir dir;
};

TEST_F(ExportFormats, MapPictureByExtension) {
    Session s(Project::create("P"));
    const json size = {{"width", 64}, {"height", 40}};
    for (const char* name : {"m.jpg", "m.JPEG", "m.png"}) {
        json params = size;
        params["path"] = dir.at(name);
        auto r = s.run("share.exportMap", params);
        ASSERT_TRUE(r) << name << ": " << r.error();
        auto info = tests::gdalinfo_json(dir.at(name));
        ASSERT_TRUE(info) << name;
        // A JPEG has three bands as it holds no alpha, while the PNG has a fourth. The name m.JPEG
        // also shows that upper case in the extension does not matter.
        const bool jpeg = std::string(name) != "m.png";
        EXPECT_EQ((*info)["driverShortName"], jpeg ? "JPEG" : "PNG") << name;
        EXPECT_EQ((*info)["size"], (json{64, 40})) << name;
        EXPECT_EQ((*info)["bands"].size(), jpeg ? 3u : 4u) << name;
    }
    // A .tif path is served for a raster layer but not for a picture of the map.
    for (const char* name : {"m.tif", "m.gif", "m.geojson"}) {
        json params = size;
        params["path"] = dir.at(name);
        auto r = s.run("share.exportMap", params);
        ASSERT_FALSE(r) << name;
        EXPECT_TRUE(starts_with(r.error(), kUnsupported)) << r.error();
        EXPECT_FALSE(fs::exists(dir.at(name))) << name;
    }
}

TEST_F(ExportFormats, RasterLayerAsGeoTiffOrPng) {
    Session s(Project::create("P"));
    const std::string plain = gdal_raster("plain", "Int16", 3);
    ASSERT_TRUE(s.run("layer.addData", json{{"path", plain}}));
    const std::string ours = dir.at("plain.ours.tif");
    // No layer is named, so the export takes the one just added; the same holds for the second
    // raster further down.
    auto r = s.run("share.exportRaster", json{{"path", ours}});
    ASSERT_TRUE(r) << r.error();
    expect_bands_alike(plain, ours, {"type", "checksum", "colorInterpretation"});
    // A PNG of an Int16 raster is refused, not written as something else.
    auto as_png = s.run("share.exportRaster", json{{"path", dir.at("plain.png")}});
    ASSERT_FALSE(as_png);
    EXPECT_TRUE(starts_with(as_png.error(), kUnsupported)) << as_png.error();
    EXPECT_FALSE(fs::exists(dir.at("plain.png")));

    // Byte samples with red, green and blue bands do fit a PNG, unlike the Int16 raster above.
    const std::string rgb = gdal_raster("rgb", "Byte", 3, {"-colorinterp", "red,green,blue"});
    ASSERT_TRUE(s.run("layer.addData", json{{"path", rgb}}));
    const std::string theirs_png = dir.at("rgb.gdal.png");
    // GDAL's own PNG of the same source is the reference, so both sides of the comparison are PNG
    // files.
    ASSERT_EQ(tests::gdal_translate({"-of", "PNG", rgb, theirs_png}), "");
    const std::string ours_png = dir.at("rgb.ours.png");
    auto png = s.run("share.exportRaster", json{{"path", ours_png}});
    ASSERT_TRUE(png) << png.error();
    expect_bands_alike(theirs_png, ours_png, {"type", "checksum", "colorInterpretation"});

    // The layer is still the Byte one that was just written as PNG, so the extension alone causes
    // the refusal; .jpg works for the map picture only.
    for (const char* name : {"r.jpg", "r.asc"}) {
        auto refused = s.run("share.exportRaster", json{{"path", dir.at(name)}});
        ASSERT_FALSE(refused) << name;
        EXPECT_TRUE(starts_with(refused.error(), kUnsupported)) << refused.error();
        EXPECT_FALSE(fs::exists(dir.at(name))) << name;
    }
    // A cloud optimized GeoTIFF is a kind of GeoTIFF, so asking for it with a .png path is refused
    // although a plain PNG of this layer works.
    auto cog_png = s.run("share.exportRaster", json{{"path", dir.at("c.png")}, {"cog", true}});
    ASSERT_FALSE(cog_png);
    EXPECT_TRUE(starts_with(cog_png.error(), kUnsupported)) << cog_png.error();

    // Features of a raster layer: there are none to write, so no file at all.
    for (const char* name : {"r.gpkg", "r.geojson"}) {
        auto layer = s.run("share.exportLayer", json{{"path", dir.at(name)}});
        ASSERT_FALSE(layer) << name;
        EXPECT_TRUE(starts_with(layer.error(), kUnsupported)) << layer.error();
        EXPECT_FALSE(fs::exists(dir.at(name))) << name;
    }
}

}  // namespace export_formats_test
}  // namespace orvella::engine
