/*
 * Tests how the format registry picks a descriptor from a file's content, extension, opening bytes
 * or form on disk, and how files are then opened through it. The fixture tests share one folder of
 * sample files, written once with GDAL's programs, and skip themselves when the program they check
 * for is not installed. The plain tests need no GDAL program: they feed short texts, build small
 * folders, or add a made-up format to a registry of their own.
 */
#include "data/io/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "base/text.hpp"
#include "data/io/vector_io.hpp"
#include "gdal_fixtures.hpp"
#include "pts/format.hpp"
#include "temp_dir.hpp"

namespace registry_test {

using namespace orvella;
namespace io = data::io;

// Copies by length, so zero bytes inside the text are kept.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    return bytes_of(tests::TempDir::read(path));
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A LAS 1.2 header start: the signature, and the point format byte at 104
// (compressed records set its top bits).
std::vector<std::uint8_t> las_head(std::uint8_t point_format) {
    // 227 bytes is the full header size of LAS 1.2; the fields not set below stay zero.
    std::vector<std::uint8_t> b(227, 0);
    b[0] = 'L', b[1] = 'A', b[2] = 'S', b[3] = 'F';
    // The major and minor version numbers, each in its own byte.
    b[24] = 1, b[25] = 2;
    b[104] = point_format;
    return b;
}

// One file per format that has a content test, written by GDAL's programs
// where GDAL writes the format, and the kind word `sniff_format` gives it.
struct SniffCase {
    std::string format;
    std::string file;
    std::string kind;
};

// Owns the folder of sample files that its tests share. GoogleTest makes a new fixture object for
// each test, so the folder hangs on a static pointer that lives from suite set-up to tear-down.
// Tests may add files to it, and those stay for the tests that run later.
class RegistrySniff : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new tests::TempDir();
        const std::string source =
            dir_->put("source.geojson", R"({"type":"FeatureCollection","features":[)"
                                        R"({"type":"Feature","properties":{"name":"a"},)"
                                        R"("geometry":{"type":"Point","coordinates":[1,2]}},)"
                                        R"({"type":"Feature","properties":{"name":"b"},)"
                                        R"("geometry":{"type":"Point","coordinates":[3,4]}}]})")
                .string();
        // Returning early leaves only source.geojson in the folder, so each test has to check for
        // its program before it relies on the converted files.
        if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("gdal_translate")) return;
        for (const auto& [driver, file] :
             std::vector<std::pair<std::string, std::string>>{{"GPKG", "points.gpkg"},
                                                              {"FlatGeobuf", "points.fgb"},
                                                              {"KML", "points.kml"},
                                                              {"GPX", "points.gpx"},
                                                              {"CSV", "points.csv"},
                                                              {"GeoJSON", "points.geojson"}}) {
            std::vector<std::string> args{"-f", driver, dir_->at(file), source};
            // The CSV driver leaves the geometry out unless told otherwise; this writes it as a
            // WKT column. The option goes in front of the arguments already listed.
            if (driver == "CSV") args.insert(args.begin(), {"-lco", "GEOMETRY=AS_WKT"});
            (void)tests::run_gdal("ogr2ogr", args);
        }
        // A grid of 4 by 4 cells in one band needs 16 one-byte values. It is the common source of
        // the raster samples below, whose conversion results are dropped here: a failed one shows
        // up only when a test reads its file.
        const std::string bin = tests::write_envi<std::uint8_t>(
            dir_->dir, "grid", 4, 4, 1, std::vector<std::uint8_t>(16, 7), 1);
        (void)tests::gdal_translate({"-of", "GTiff", bin, dir_->at("grid.tif")});
        (void)tests::gdal_translate({"-of", "JP2OpenJPEG", bin, dir_->at("grid.jp2")});
        (void)tests::gdal_translate(
            {"-of", "JP2OpenJPEG", "-co", "CODEC=J2K", bin, dir_->at("grid.j2k")});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static tests::TempDir* dir_;
};
// A static member that is not inline needs this one definition outside the class.
tests::TempDir* RegistrySniff::dir_ = nullptr;

// Ties three answers together for each sample: the kind word from the bytes, the descriptor found
// from the bytes, and the descriptor found from the file name.
TEST_F(RegistrySniff, EachContentTestAgreesWithSniffFormatAndTheExtension) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    // GeoParquet and point clouds GDAL does not write here: our writer and
    // small generated headers stand in.
    data::Dataset ds("pts", geom::GeometryType::Point, {});
    ds.push_feature(geom::Geometry(geom::Point{{1, 2}}), {});
    ASSERT_TRUE(io::export_dataset(ds, dir_->dir / "p.parquet", data::Crs::lonlat()));
    dir_->put("cloud.las", text_of(las_head(3)));
    // 0x83 is 0x80 + 3: the same point format 3 as the file above with the top bit set, which is
    // what turns the expected kind from "las" to "laz".
    dir_->put("cloud.laz", text_of(las_head(0x83)));
    std::filesystem::copy_file(std::string(ORVELLA_TEST_DATA) + "/zip/parcels.zip",
                               dir_->dir / "parcels.zip");

    // Each row gives descriptor id, file, kind word. Several kinds may share one id: "jp2" and
    // "j2k" both belong to "jpeg2000", as "las" and "laz" both belong to "las".
    const std::vector<SniffCase> cases{
        {"jpeg2000", "grid.jp2", "jp2"},     {"jpeg2000", "grid.j2k", "j2k"},
        {"raster", "grid.tif", "tif"},       {"zip", "parcels.zip", "zip"},
        {"parquet", "p.parquet", "parquet"}, {"fgb", "points.fgb", "fgb"},
        {"gpkg", "points.gpkg", "gpkg"},     {"las", "cloud.las", "las"},
        {"las", "cloud.laz", "laz"},         {"kml", "points.kml", "kml"},
        {"gpx", "points.gpx", "gpx"},        {"geojson", "points.geojson", "geojson"},
        {"csv", "points.csv", "csv"},
    };
    std::set<std::string> covered;
    for (const SniffCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = file_bytes(dir_->dir / c.file);
        // Stops at a sample that came out empty, since the checks below would say nothing useful
        // about it.
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(data::sniff_format(bytes), std::optional<std::string_view>(c.kind));
        const auto sniffed = io::registry().by_content(bytes);
        ASSERT_TRUE(sniffed);
        EXPECT_EQ(sniffed->format->id, c.format);
        // The format the content names is the one the file's extension names.
        EXPECT_EQ(io::registry().by_name(c.file), sniffed->format);
        covered.insert(c.format);
    }
    // Works in the other direction: a registered format that has a content test but no row above
    // fails here. Whoever adds such a format must add a sample for it too.
    for (const data::FormatDescriptor* f : io::registry().formats())
        if (f->sniff) EXPECT_TRUE(covered.contains(std::string(f->id))) << f->id << " has no case";
}

// The layer names a descriptor lists are those GDAL lists for the same file.
TEST_F(RegistrySniff, LayerListsAgreeWithOgrinfo) {
    if (!tests::gdal_program("ogrinfo")) GTEST_SKIP() << "gdal-bin is not installed";
    const std::string path = dir_->at("points.gpkg");
    auto listed = tests::run_gdal("ogrinfo", {"-q", path});
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> peer;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        // "1: points (Point)"
        const std::size_t colon = line.find(": ");
        // Lines without a numbered layer entry are passed over.
        if (colon == std::string::npos) continue;
        const std::size_t end = line.find(" (", colon);
        // In "1: points (Point)" the colon is at 1 and " (" at 9, so 9 - 1 - 2 = 6 characters from
        // position 3 give "points". With no " (" the count is npos and the rest of the line is
        // taken.
        peer.push_back(line.substr(colon + 2, end == std::string::npos ? end : end - colon - 2));
    }
    const data::FormatDescriptor* gpkg = io::registry().by_path(path);
    // The layer list is an optional callback, so it is tested before the call, together with the
    // descriptor pointer.
    ASSERT_TRUE(gpkg && gpkg->list_layers);
    auto names = gpkg->list_layers(path);
    ASSERT_TRUE(names) << names.error().to_text();
    EXPECT_EQ(*names, peer);
    // Two empty lists would compare equal, so this makes sure there was something to compare.
    EXPECT_FALSE(peer.empty());
}

TEST(Registry, NoTwoFormatsOwnOneExtensionAndClaimsSayWhichWins) {
    const auto rows = io::registry().formats();
    std::set<std::string_view> ids;
    std::map<std::string_view, std::string_view> owner;
    for (const data::FormatDescriptor* f : rows) {
        EXPECT_TRUE(ids.insert(f->id).second) << f->id;
        for (std::string_view ext : f->extensions) {
            EXPECT_EQ(base::text::ascii_lowercase(ext), ext);
            // emplace leaves an existing entry alone, so on a clash "at" still points to the first
            // owner and the message can name both formats.
            const auto [at, fresh] = owner.emplace(ext, f->id);
            EXPECT_TRUE(fresh) << ext << ": " << at->second << " and " << f->id;
        }
        // A format may only write extensions that it also owns.
        for (std::string_view ext : f->written_extensions) EXPECT_TRUE(f->owns(ext)) << ext;
    }
    // A shared extension goes to the first format whose claim passes on the
    // opening bytes, else to its owner; ".xml" has no owner.
    struct Claim {
        std::string name;
        std::string text;
        std::optional<std::string_view> format;
    };
    // The second gpx row hides "<kml" in an XML comment, so a claim that merely searched the text
    // for that tag would choose wrongly. The "<html/>" row passes no claim and has no owner to
    // fall back on.
    const std::vector<Claim> claims{
        {"a.json", R"({"type":"Topology","objects":{}})", "topojson"},
        {"a.json", R"({"type":"FeatureCollection","features":[]})", "geojson"},
        {"a.xml", R"(<LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2"/>)", "landxml"},
        {"a.xml", R"(<rss xmlns:georss="http://www.georss.org/georss"><channel/></rss>)", "feed"},
        {"a.xml", "<gpx><!-- <kml --></gpx>", "gpx"},
        {"a.xml", "<kml/>", "kml"},
        {"a.xml", "<html/>", std::nullopt},
    };
    for (const Claim& c : claims) {
        const data::FormatDescriptor* f = io::registry().by_name_and_head(c.name, bytes_of(c.text));
        EXPECT_EQ(f ? std::optional<std::string_view>(f->id) : std::nullopt, c.format) << c.text;
    }
    EXPECT_EQ(io::registry().by_extension("xml"), nullptr);
}

TEST(Registry, PathsByTheirFormOnDisk) {
    tests::TempDir dir;
    std::filesystem::create_directories(dir.dir / "p.gdb");
    std::filesystem::create_directories(dir.dir / "cube");
    // Turns a null descriptor into an empty string, so a path no format takes can be compared like
    // the others.
    const auto id_of = [](const std::string& path) {
        const data::FormatDescriptor* f = io::registry().by_path(path);
        return f ? std::string(f->id) : std::string();
    };
    EXPECT_EQ(id_of(dir.at("p.gdb")), "gdal-vector");
    EXPECT_EQ(id_of(dir.at("p.gdb") + "/"), "gdal-vector");
    EXPECT_EQ(id_of(dir.at("cube")), "");
    // The same two paths are asked about again after these files are added. The table file moves
    // p.gdb from "gdal-vector" to "filegdb", and .zgroup makes the plain folder a "zarr" store, so
    // the checks above must run before this point.
    dir.put("p.gdb/a00000001.gdbtable", "x");
    dir.put("cube/.zgroup", "{}");
    EXPECT_EQ(id_of(dir.at("p.gdb")), "filegdb");
    EXPECT_EQ(id_of(dir.at("cube")), "zarr");
    // A workbook is told by the final component alone, after "\\" too.
    EXPECT_EQ(id_of("c:\\books\\t.XLSX"), "workbook");
    // The final component is "t", so the ".xlsx" in the folder part does not count.
    EXPECT_EQ(id_of("books.xlsx\\t"), "");
}

// A format the program does not know, added as one row of a test registry.
TEST(Registry, AMadeUpFormatOpensThroughItsRow) {
    tests::TempDir dir;
    const std::string text = "# pts\n1.5 2.5 first well\n\n-3 4 second\n";
    const auto path = dir.put("sites.pts", text);
    // Yields a registry that has the extra row, while the program's own stays as it was: the open
    // below, which is given no registry, still refuses the file.
    const io::Registry formats = io::registry().with(tests::pts::kFormat);

    auto refused = io::open_path(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), data::DataError::unsupported_file_type("pts"));

    auto read = io::open_path(path, formats);
    ASSERT_TRUE(read) << read.error().to_text();
    const data::Dataset& ds = read->dataset;
    EXPECT_EQ(ds.name, "sites");
    EXPECT_EQ(ds.source, path.string());
    // Of the four lines, the comment and the blank one give no feature.
    ASSERT_EQ(ds.feature_count(), 2u);
    EXPECT_EQ(ds.features()[0].geometry, geom::Geometry(geom::Point{{1.5, 2.5}}));
    EXPECT_EQ(ds.features()[0].attrs[0], data::Value::text("first well"));
    EXPECT_EQ(ds.features()[1].geometry, geom::Geometry(geom::Point{{-3, 4}}));

    auto layers = io::open_by_content("sites.pts", bytes_of(text), {}, formats);
    ASSERT_TRUE(layers);
    ASSERT_EQ(layers->size(), 1u);
    // Bytes have no path, so the source is the name that was passed in; the file opened above kept
    // its full path.
    EXPECT_EQ(layers->front().read.dataset.source, "sites.pts");
    const auto sniffed = formats.by_content(bytes_of(text));
    ASSERT_TRUE(sniffed);
    // Compares addresses: the registry hands back the very row it was given, not a copy, so that
    // row has to outlive the registry.
    EXPECT_EQ(sniffed->format, &tests::pts::kFormat);

    // The third word is missing, and the reader's own message comes through the opening call
    // unchanged.
    auto bad = io::open_vector_file("bad.pts", bytes_of("1 2\n"), formats);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), data::DataError::message("line 1: give x, y and a name"));
}

}  // namespace registry_test
