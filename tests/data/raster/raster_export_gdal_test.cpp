// Rasters written by gdal_translate in every sample type, read by our reader
// and written again by our GeoTIFF and PNG writers: `gdalinfo -json
// -checksum` of our file must tell the same bands (type, colour, nodata,
// checksum) as of GDAL's own, for PNG of gdal_translate -of PNG's copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "data/raster.hpp"
#include "data/raster/chunks.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/geotiff.hpp"
#include "data/raster/picture_write.hpp"
#include "data/raster/tiff_decoder.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace raster_export_gdal_test {

namespace od = orvella::data;
namespace ot = orvella::tests;
using nlohmann::json;

// The sides differ, so a swapped width and height shows up in the compared size. Each band has 37
// * 23 = 851 cells, which bounds the index `i` given to the value functions below.
constexpr std::uint32_t kW = 37;
constexpr std::uint32_t kH = 23;

// A fixture: ENVI samples handed to gdal_translate with -ot and -a_nodata.
struct Case {
    const char* what;
    // Passed to gdal_translate as -ot, so GDAL itself converts the Float64 samples to the type
    // under test.
    const char* gdal_type;
    std::uint32_t bands;
    const char* nodata;  // "" for none
    // The value of band b at cell i (whole numbers within every type's
    // range, or quarters for floats, so the 32-bit samples keep them).
    double (*value)(std::size_t i, std::uint32_t b);
};

// Gives 0 to 249, so a nodata of 255 marks only the cells make_source sets. A nodata of 7 or 0
// also meets ordinary values, for example cell 1 of band 0, which is 7.
double bytes(std::size_t i, std::uint32_t b) {
    return static_cast<double>((i * 7 + b * 40) % 250);
}
// At most 64999, which fits 16 unsigned bits.
double words(std::size_t i, std::uint32_t b) {
    return static_cast<double>((i * 977 + b * 3000) % 65000);
}
// The cast to long comes before the subtraction, since an unsigned index would wrap below zero.
// Values start at -30000, so with the few bands used here they stay within Int16 and clear of the
// nodata -32768.
double signed_words(std::size_t i, std::uint32_t b) {
    return static_cast<double>(static_cast<long>((i * 131) % 60000) - 30000 + b);
}
// Runs from -8,000,000 to just under 8,000,000 plus the band. A float holds every whole number up
// to 2^24 = 16,777,216 exactly, so no sample is rounded on its way through a float grid.
double large(std::size_t i, std::uint32_t b) {
    return static_cast<double>(static_cast<long>(i * 40961 % 16000000) - 8000000 + b);
}
// Stays below 16,000,000 plus the band, under the same 2^24 bound, although UInt32 itself reaches
// far higher.
double unsigned_large(std::size_t i, std::uint32_t b) {
    return static_cast<double>(i * 40961 % 16000000 + b);
}
// Steps of 0.25 from -50 to 49.75, plus the band: a quarter is a power of two, so these are exact
// in Float32 and Float64 alike.
double quarters(std::size_t i, std::uint32_t b) {
    return static_cast<double>(static_cast<long>(i % 400) - 200) * 0.25 + b;
}

// Writes the case's samples as Float64 ENVI and lets gdal_translate make
// `name` of the case's type, every 11th cell holding the nodata value.
std::string make_source(const std::filesystem::path& dir, const Case& c, const std::string& name,
                        const std::vector<std::string>& extra = {}) {
    // An empty `nodata` is tested by its first character. strtod also understands "nan", so the
    // NaN cases need no special path.
    const double nodata = *c.nodata ? std::strtod(c.nodata, nullptr) : 0.0;
    std::vector<double> samples;
    // Bands are written one after another, not interleaved. Where a nodata value is given, it goes
    // to cells 3, 14, 25 and so on, at the same places in each band.
    for (std::uint32_t b = 0; b < c.bands; ++b) {
        for (std::size_t i = 0; i < std::size_t{kW} * kH; ++i)
            samples.push_back(*c.nodata && i % 11 == 3 ? nodata : c.value(i, b));
    }
    const std::string bin = ot::write_envi(dir, name + "_raw", kW, kH, c.bands, samples, 5);
    const std::string out = (dir / name).string();
    std::vector<std::string> args = {"-ot", c.gdal_type, "-a_srs", "EPSG:4326", "-a_ullr",
                                     "10",  "50",        "11",     "49"};
    if (*c.nodata) {
        args.push_back("-a_nodata");
        args.push_back(c.nodata);
    }
    // Extra options have to go before the two file names, which close the argument list.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(bin);
    args.push_back(out);
    const std::string failed = ot::gdal_translate(args);
    // An empty string means success. ASSERT can't be used in a function that returns a value, so a
    // failed conversion is recorded here and the path is still returned; the caller's read then
    // fails as well.
    EXPECT_EQ(failed, "") << c.what;
    return out;
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before another program opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// What gdalinfo tells of each band, and the size and driver.
void expect_same_bands(const std::string& theirs, const std::string& ours, const std::string& what,
                       bool same_type = true) {
    auto a = ot::gdalinfo_json(theirs, {"-checksum"});
    auto b = ot::gdalinfo_json(ours, {"-checksum"});
    // A fatal assertion leaves only this helper, not the test that called it, so the remaining
    // rows of a table still run.
    ASSERT_TRUE(a && b) << what;
    EXPECT_EQ((*b)["driverShortName"], (*a)["driverShortName"]) << what;
    EXPECT_EQ((*b)["size"], (*a)["size"]) << what;
    const json& ab = (*a)["bands"];
    const json& bb = (*b)["bands"];
    // Fatal, as the loop below uses one index for both lists.
    ASSERT_EQ(bb.size(), ab.size()) << what;
    for (std::size_t i = 0; i < ab.size(); ++i) {
        for (const char* key :
             {"type", "colorInterpretation", "checksum", "noDataValue", "colorTable"}) {
            if (!same_type && std::string_view(key) == "type") continue;
            // A key missing on both sides compares as null with null and passes; missing on just
            // one side it fails. That is how a lost or an invented nodata value or colour table is
            // caught.
            EXPECT_EQ(bb[i].value(key, json()), ab[i].value(key, json()))
                << what << " band " << i + 1 << " " << key;
        }
    }
}

using Writer = orvella::base::Result<std::vector<std::uint8_t>> (*)(const od::RasterGrid&,
                                                                    std::optional<std::uint64_t>);

// Our reader's grid of `source`, written again by `write` (every band, or
// `band`) to `out`.
void write_ours(const std::string& source, const std::string& out, Writer write,
                std::optional<std::uint64_t> band, const std::string& what) {
    // Both steps must succeed before anything is written. On failure no file appears at `out`, and
    // a comparison made afterwards fails too.
    auto grid = od::geotiff::read_file(source, "source");
    ASSERT_TRUE(grid.has_value()) << what << ": " << grid.error();
    auto bytes = write(*grid, band);
    ASSERT_TRUE(bytes.has_value()) << what << ": " << bytes.error();
    write_bytes(out, *bytes);
}

// nullopt stands for a file that can't be opened as well as for an absent tag. The text is
// returned as stored, so spelling can be compared and not just the number.
std::optional<std::string> nodata_tag(const std::string& path) {
    auto source = od::geotiff::open_file_decoder(path);
    if (!source) return std::nullopt;
    // The source is moved into the decoder, so `source` must not be used after this.
    auto decoder =
        od::geotiff::Decoder::open(std::move(*source), od::geotiff::DecoderLimits::whole());
    if (!decoder) return std::nullopt;
    return decoder->tag_ascii(od::geotiff::tag::kGdalNodata);
}

class RasterExportGdal : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so machines without GDAL's tools report
    // these tests as skipped, not failed. Both programs are needed: one makes the fixtures and the
    // other judges the results.
    void SetUp() override {
        if (!ot::gdal_program("gdal_translate") || !ot::gdal_program("gdalinfo"))
            GTEST_SKIP() << "gdal-bin missing";
    }
    // gtest builds a new fixture object for each test, so each has its own directory and file
    // names need to be unique only within one test.
    ot::TempDir dir;
};

// This and the next function have exactly the signature of Writer, so a table row can hold either
// as a plain function pointer.
orvella::base::Result<std::vector<std::uint8_t>> striped(const od::RasterGrid& g,
                                                         std::optional<std::uint64_t> band) {
    return od::export_geotiff(g, band);
}

orvella::base::Result<std::vector<std::uint8_t>> cloud_optimised(
    const od::RasterGrid& g, std::optional<std::uint64_t> band) {
    return od::write_cog_bytes(g, band);
}

// The striped writer keeps every type; the cloud-optimised one every band of
// a raster that isn't a colour one, in bytes, 16-bit words or floats.
TEST_F(RasterExportGdal, GeoTiffKeepsSampleTypeBandsAndNodata) {
    // `wider`: the type our file may hold instead of the source's.
    struct Row {
        Case c;
        Writer write;
        // Null means that the type has to match the source's.
        const char* wider = nullptr;
    };
    // The nodata values sit at the edges of their types. -2147483647 needs 31 bits, and a float
    // would round it to -2147483648; likewise 4294967295 would become 4294967296, and -1e300 is
    // far outside the float range. A double holds all of them, which is why the cloud-optimised
    // Int32 row expects Float64.
    const Row rows[] = {
        {{"byte", "Byte", 1, "", bytes}, striped},
        {{"byte with nodata", "Byte", 1, "255", bytes}, striped},
        {{"uint16, two bands", "UInt16", 2, "0", words}, striped},
        {{"int16, three plain bands", "Int16", 3, "-32768", signed_words}, striped},
        {{"uint32", "UInt32", 1, "4294967295", unsigned_large}, striped},
        {{"int32 with a nodata a float cannot hold", "Int32", 1, "-2147483647", large}, striped},
        {{"int32, five bands", "Int32", 5, "-9999", large}, striped},
        {{"float32 with nan", "Float32", 1, "nan", quarters}, striped},
        {{"float32, two bands", "Float32", 2, "-3.4028234663852886e+38", quarters}, striped},
        {{"float64", "Float64", 1, "-1e300", quarters}, striped},
        {{"float64 with nan", "Float64", 4, "nan", quarters}, striped},
        {{"cog: byte, two bands", "Byte", 2, "255", bytes}, cloud_optimised},
        {{"cog: uint16, three bands", "UInt16", 3, "0", words}, cloud_optimised},
        {{"cog: float32, five bands with nan", "Float32", 5, "nan", quarters}, cloud_optimised},
        {{"cog: float64", "Float64", 2, "-1e300", quarters}, cloud_optimised},
        {{"cog: int32 with a nodata a float cannot hold", "Int32", 1, "-2147483647", large},
         cloud_optimised,
         "Float64"},
    };
    int n = 0;
    for (const Row& row : rows) {
        const Case& c = row.c;
        const std::string stem = "case" + std::to_string(n++);
        const std::string source = make_source(dir.dir, c, stem + ".tif");
        const std::string ours = dir.at(stem + ".ours.tif");
        write_ours(source, ours, row.write, std::nullopt, c.what);
        // With a wider type only the "type" key is left out; checksum, nodata and colour meaning
        // must still agree, and the exact type is checked just below.
        expect_same_bands(source, ours, c.what, row.wider == nullptr);
        if (row.wider) {
            auto info = ot::gdalinfo_json(ours);
            ASSERT_TRUE(info) << c.what;
            EXPECT_EQ((*info)["bands"][0]["type"], row.wider) << c.what;
        }
        // The nodata text as GDAL spells it ("nan" for NaN).
        EXPECT_EQ(nodata_tag(ours).has_value(), nodata_tag(source).has_value()) << c.what;
        // Only NaN is compared as text. Numbers may be spelled in more than one way, and their
        // values were already compared through gdalinfo's noDataValue.
        if (std::string(c.nodata) == "nan") EXPECT_EQ(nodata_tag(ours), nodata_tag(source));
    }
}

TEST_F(RasterExportGdal, GeoTiffOfOneChosenBand) {
    const Case c{"int16, three bands", "Int16", 3, "-1", signed_words};
    const std::string source = make_source(dir.dir, c, "three.tif");
    const std::string second = dir.at("second.tif");
    // gdal_translate counts bands from 1 while our writers count from 0, so "-b 2" here and band 1
    // below pick the same band.
    ASSERT_EQ(ot::gdal_translate({"-b", "2", source, second}), "");
    const std::string ours = dir.at("second.ours.tif");
    write_ours(source, ours, striped, 1, c.what);
    expect_same_bands(second, ours, c.what);
}

TEST_F(RasterExportGdal, PngAsGdalWritesIt) {
    const Case cases[] = {
        {"grey", "Byte", 1, "", bytes},           {"grey with nodata", "Byte", 1, "7", bytes},
        {"grey and alpha", "Byte", 2, "", bytes}, {"rgb with nodata", "Byte", 3, "0", bytes},
        {"rgba", "Byte", 4, "", bytes},           {"uint16 grey", "UInt16", 1, "", words},
        {"uint16 rgb", "UInt16", 3, "", words},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string stem = "png" + std::to_string(n++);
        // The colour meaning GDAL's PNG driver gives the bands.
        std::vector<std::string> colours;
        // A single band keeps GDAL's default. The meanings are stored in the source TIFF, so
        // GDAL's PNG and ours start from the same description, and colorInterpretation can be
        // compared band by band.
        if (c.bands == 2) colours = {"-colorinterp", "gray,alpha"};
        if (c.bands == 3) colours = {"-colorinterp", "red,green,blue"};
        if (c.bands == 4) colours = {"-colorinterp", "red,green,blue,alpha"};
        const std::string source = make_source(dir.dir, c, stem + ".tif", colours);
        const std::string theirs = dir.at(stem + ".gdal.png");
        ASSERT_EQ(ot::gdal_translate({"-of", "PNG", source, theirs}), "") << c.what;
        const std::string ours = dir.at(stem + ".ours.png");
        write_ours(source, ours, od::picture::export_png, std::nullopt, c.what);
        expect_same_bands(theirs, ours, c.what);
    }
}

TEST_F(RasterExportGdal, PaletteKeepsItsColourTable) {
    // A palette raster as GDAL makes one: a VRT of byte indexes with a colour
    // table and a nodata index, translated to GeoTIFF.
    std::vector<std::uint8_t> indexes(std::size_t{kW} * kH);
    // Multiplying by 3 modulo 5 visits 0, 3, 1, 4, 2 in turn, so all five palette entries occur,
    // including 4, the nodata index.
    for (std::size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = static_cast<std::uint8_t>(i * 3 % 5);
    const std::string bin = ot::write_envi(dir.dir, "indexes", kW, kH, 1, indexes, 1);
    const std::string vrt = dir.at("palette.vrt");
    // As in write_bytes, the temporary stream is closed when the statement ends, so the VRT is
    // complete before gdal_translate reads it.
    std::ofstream(vrt) << "<VRTDataset rasterXSize=\"" << kW << "\" rasterYSize=\"" << kH
                       << "\"><SRS>EPSG:4326</SRS><GeoTransform>10,0.05,0,50,0,-0.1</GeoTransform>"
                          "<VRTRasterBand dataType=\"Byte\" band=\"1\"><NoDataValue>4</NoDataValue>"
                          "<ColorInterp>Palette</ColorInterp><ColorTable>"
                          "<Entry c1=\"255\" c2=\"0\" c3=\"0\" c4=\"255\"/>"
                          "<Entry c1=\"0\" c2=\"255\" c3=\"0\" c4=\"255\"/>"
                          "<Entry c1=\"0\" c2=\"0\" c3=\"255\" c4=\"255\"/>"
                          "<Entry c1=\"9\" c2=\"90\" c3=\"200\" c4=\"255\"/>"
                          "<Entry c1=\"1\" c2=\"2\" c3=\"3\" c4=\"255\"/></ColorTable>"
                          "<SimpleSource><SourceFilename>"
                       << bin
                       << "</SourceFilename><SourceBand>1</SourceBand></SimpleSource>"
                          "</VRTRasterBand></VRTDataset>";
    const std::string source = dir.at("palette.tif");
    ASSERT_EQ(ot::gdal_translate({vrt, source}), "");
    const std::string ours_tif = dir.at("palette.ours.tif");
    write_ours(source, ours_tif, striped, std::nullopt, "palette GeoTIFF");
    expect_same_bands(source, ours_tif, "palette GeoTIFF");
    // Both PNGs are made from the same palette TIFF, so the second half checks the PNG writer's
    // palette and nodata separately from the GeoTIFF writer's.
    const std::string theirs_png = dir.at("palette.gdal.png");
    ASSERT_EQ(ot::gdal_translate({"-of", "PNG", source, theirs_png}), "");
    const std::string ours_png = dir.at("palette.ours.png");
    write_ours(source, ours_png, od::picture::export_png, std::nullopt, "palette PNG");
    expect_same_bands(theirs_png, ours_png, "palette PNG");
}

TEST_F(RasterExportGdal, PngRefusesWhatItCannotHold) {
    // PNG has integer samples without sign of at most 16 bits and no more than four channels. The
    // first three cases break the sample rule and the last the channel rule.
    const Case cases[] = {
        {"int16", "Int16", 1, "", signed_words},
        {"float32", "Float32", 1, "", quarters},
        {"int32", "Int32", 1, "", large},
        {"five bands", "Byte", 5, "", bytes},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string stem = "refused" + std::to_string(n++);
        const std::string source = make_source(dir.dir, c, stem + ".tif");
        auto grid = od::geotiff::read_file(source, stem);
        // Reading has to work, so that the refusal below can only come from the PNG writer.
        ASSERT_TRUE(grid.has_value()) << c.what << ": " << grid.error();
        auto bytes = od::picture::export_png(*grid, std::nullopt);
        ASSERT_FALSE(bytes.has_value()) << c.what;
        // Only the start of the message is fixed: rfind with position 0 matches at the very
        // beginning or not at all.
        EXPECT_EQ(bytes.error().rfind("unsupported file type: ", 0), 0u) << bytes.error();
    }
}

// A JPEG of grey and of RGB samples as GDAL reads it: its driver, size and
// bands, and band means within the loss of quality 90 of the samples' own.
TEST_F(RasterExportGdal, JpegOfGreyAndRgb) {
    for (const std::uint32_t channels : {1u, 3u}) {
        std::vector<std::uint8_t> samples(std::size_t{kW} * kH * channels);
        std::vector<double> sums(channels, 0.0);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Column times 5 plus 60 per channel. In the third channel this passes 255 from column
            // 28 on, where 140 + 120 = 260 is stored as 4. The sum adds the stored byte, so the
            // expected mean follows the wrapped values.
            samples[i] = static_cast<std::uint8_t>((i / channels % kW) * 5 + (i % channels) * 60);
            sums[i % channels] += samples[i];
        }
        auto bytes = od::picture::encode_jpeg(samples, kW, kH, channels, 90);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        const std::string path = dir.at("picture" + std::to_string(channels) + ".jpg");
        write_bytes(path, *bytes);
        // With -stats gdalinfo computes the band statistics, which supply the "mean" read below.
        // Checksums would be of no use, since JPEG doesn't keep the samples exactly.
        auto info = ot::gdalinfo_json(path, {"-stats"});
        ASSERT_TRUE(info) << path;
        EXPECT_EQ((*info)["driverShortName"], "JPEG");
        EXPECT_EQ((*info)["size"], (json{kW, kH}));
        ASSERT_EQ((*info)["bands"].size(), channels);
        for (std::uint32_t c = 0; c < channels; ++c) {
            EXPECT_EQ((*info)["bands"][c]["type"], "Byte");
            EXPECT_NEAR((*info)["bands"][c]["mean"].get<double>(), sums[c] / (std::size_t{kW} * kH),
                        2.0)
                << "band " << c + 1 << " of " << channels;
        }
    }
    // The buffer has the right length for two channels, so the refusal is about the channel count.
    // The line after it covers a picture without any pixels.
    const std::vector<std::uint8_t> two(std::size_t{kW} * kH * 2);
    EXPECT_FALSE(od::picture::encode_jpeg(two, kW, kH, 2, 90).has_value());
    EXPECT_FALSE(od::picture::encode_jpeg({}, 0, 0, 3, 90).has_value());
}

}  // namespace raster_export_gdal_test
