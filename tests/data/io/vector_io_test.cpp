/*
 * Checks how vector files are recognised, opened, moved between coordinate systems and exported.
 * Bytes in memory or a file on disk are matched to a reader by name and content, and the result is
 * a dataset carrying its name, source and warnings. Later tests send such datasets through
 * reprojection and through the exporters, and read some of the output back. The shapefile tests
 * cover the replacement of a whole set of files and the conversion of single values. The tests
 * share no state: those that write files do so in a temporary folder of their own.
 */
#include "data/io/vector_io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/atomic_file.hpp"
#include "data/io/vector_io_internal.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace orvella::data;
using orvella::geom::Coord;
using orvella::geom::Geometry;

namespace {

// The span borrows the characters, so the string has to outlive the use of the result. A literal
// passed straight in ends at its first zero byte, which is why inputs containing zeros are built
// as std::string with an explicit length.
std::span<const std::uint8_t> B(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using orvella::tests::TempDir;

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string,
// so a missing file shows up as a failed comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// No coordinate system is set, and the dataset then counts as longitude/latitude, which the
// reprojection and export tests rely on.
Dataset points_dataset() {
    Dataset ds("pts", orvella::geom::GeometryType::Point,
               {Field{"name", FieldType::Text, {}}, Field{"pop", FieldType::Integer, {}}});
    ds.push_feature(Geometry::point(2.35, 48.85), {Value::text("Paris"), Value::integer(2100000)});
    ds.push_feature(Geometry::point(4.83, 45.76), {Value::text("Lyon"), Value::integer(513000)});
    return ds;
}

}  // namespace

TEST(VectorIo, SniffFormat) {
    using S = std::string;
    // The length is given because the signature starts with zero bytes. All twelve bytes are
    // needed: the same string cut to eleven is not recognised below.
    const S jp2("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12);
    // In a LAS header the byte at offset 104 is the point format, and its high bit marks LASzip
    // compression. The base string stops just before that byte and still counts as "las";
    // appending 0x80 makes it "laz", and 0x03 leaves it "las".
    S las(104, '\0');
    las.replace(0, 4, "LASF");
    S laz = las + S(1, '\x80') + "rest";
    S las_low = las + S(1, '\x03');
    struct Case {
        S bytes;
        // Empty when the content matches no known format.
        std::optional<std::string_view> want;
    };
    // Signatures come first, then text. A byte order mark and leading white space are skipped
    // before "{" or "[" means GeoJSON, and this holds even when control bytes follow. Delimited
    // text needs two lines with equal field counts, so "a,b" alone and "a,b" over "1,2,3" fail,
    // while blank lines in between are passed over. A control byte rules CSV out. In XML the first
    // known element wins, so kml before gpx is "kml".
    const std::vector<Case> cases = {
        {jp2, "jp2"},
        {jp2.substr(0, 11), std::nullopt},
        {S("\xFF\x4F\xFF\x51", 4), "j2k"},
        {"fgb", "fgb"},
        {"fg", std::nullopt},
        {"fgb\n", "fgb"},
        {S("II\x2A\x00", 4), "tif"},
        {S("MM\x00\x2B", 4), "tif"},
        {S("PK\x03\x04", 4), "zip"},
        {S("PK\x05\x06", 4) + S(18, '\0'), std::nullopt},
        {"PAR1xxxx", "parquet"},
        {S("SQLite format 3\0", 16), "gpkg"},
        {las, "las"},
        {laz, "laz"},
        {las_low, "las"},
        {"\xEF\xBB\xBF\n\r\n  \t{\"type\":1}", "geojson"},
        {"[1,2]", "geojson"},
        {"a,b\n1,2\n", "csv"},
        {"a,b\n1,2,3\n", std::nullopt},
        {"a;b\r\n1;2\r\n", "csv"},
        {"a,b", std::nullopt},
        {"a,b\n\n \n1,2", "csv"},
        {"a|b\n1|2", "csv"},
        {"<?xml version=\"1.0\"?><kml><gpx>", "kml"},
        {"<?xml version=\"1.0\"?><gpx version=\"1.1\">", "gpx"},
        {"<?xml version=\"1.0\"?><rss version=\"2.0\"></rss>", std::nullopt},
        {S("a,b\n1,2\0", 8), std::nullopt},
        {"a,b\n1,\x1B"
         "2",
         std::nullopt},
        {S("{\0\x01", 3), "geojson"},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sniff_format(B(c.bytes)), c.want) << "input: " << c.bytes;
    }
}

TEST(VectorIo, ExtensionsStemsAndSniffedPaths) {
    // Case and folders don't matter, but the name needs a stem: ".kml" and "kml" have no
    // extension. GeoJSON names are outside this group although their content could be sniffed too.
    EXPECT_TRUE(is_sniffed_vector_path("ROUTE.GPX"));
    EXPECT_TRUE(is_sniffed_vector_path("/x/world.topojson"));
    EXPECT_FALSE(is_sniffed_vector_path("a.geojson"));
    EXPECT_FALSE(is_sniffed_vector_path("a.json"));
    EXPECT_FALSE(is_sniffed_vector_path(".kml"));
    EXPECT_FALSE(is_sniffed_vector_path("kml"));

    // Only the last component is searched, so the dot in "dir.v2" is ignored. The result is in
    // lower case, and an extension that is not valid UTF-8 counts as none.
    EXPECT_EQ(name_extension("dir.v2/Roads.SHP"), "shp");
    EXPECT_EQ(name_extension("dir.v2/roads"), std::nullopt);
    EXPECT_EQ(name_extension(".."), std::nullopt);
    EXPECT_EQ(name_extension("a.\xFF"), std::nullopt);
    // The stem keeps its letter case, and a leading dot belongs to the name, so ".hidden" stays
    // whole. This differs from address_layer_name, which turns ".fgb" into "layer". The fallback
    // "layer" is for names that are not valid UTF-8 or are empty.
    EXPECT_EQ(layer_name_of("/data/Roads.SHP"), "Roads");
    EXPECT_EQ(layer_name_of("/data/.hidden"), ".hidden");
    EXPECT_EQ(layer_name_of("/data/\xFF.csv"), "layer");
    EXPECT_EQ(layer_name_of("/data/"), "layer");
}

TEST(VectorIo, OpenVectorFileRefusals) {
    struct Case {
        std::string name;
        std::string bytes;
        DataError::Kind kind;
        std::string text;
    };
    // The extension chooses the refusal and the content is looked at afterwards. For
    // "roads.tsv.bak" the last extension decides. Parts of a shapefile get advice on what to add,
    // because one buffer cannot bring its companions. The text cases use FF and FE, which do not
    // occur in UTF-8, and C3, which opens a two-byte letter but is followed by a quote.
    const std::vector<Case> cases = {
        {"points", "a,b\n1,2", DataError::Kind::UnsupportedFileType,
         "no extension in points to tell its format"},
        {"roads.tsv.bak", "x", DataError::Kind::UnsupportedFileType, "bak"},
        {"r.shp", "x", DataError::Kind::UnsupportedFileType,
         "shp on its own: add it together with its .dbf, which it needs, and its .shx and .prj if "
         "it has them "
         "(pick or drop them at once), or add them zipped"},
        {"r.DBF", "x", DataError::Kind::UnsupportedFileType,
         "dbf on its own: it is part of a Shapefile; add it together with its .shp"},
        {"r.cpg", "x", DataError::Kind::UnsupportedFileType,
         "cpg on its own: it is part of a Shapefile; add it together with its .shp"},
        {"x.csv", "a,b\n\xFF,2", DataError::Kind::Message, "x.csv is not UTF-8 text"},
        {"x.geojson", "{\"a\":\"\xC3\"}", DataError::Kind::Message, "x.geojson is not UTF-8 text"},
        {"/d/a.json", "\xFE", DataError::Kind::Message, "/d/a.json is not UTF-8 text"},
        {"a.topojson", "\xFE", DataError::Kind::Message, "a.topojson is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        auto r = io::open_vector_file(c.name, B(c.bytes));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        // text() is the message without the prefix for its kind, so the kind is compared
        // separately above.
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
    // to_text() puts the kind's prefix in front. The folder is dropped from this message, whereas
    // the UTF-8 message for "/d/a.json" keeps the full path.
    auto none = io::open_vector_file("/in/points", B("x"));
    EXPECT_EQ(none.error().to_text(),
              "unsupported file type: no extension in points to tell its format");
}

TEST(VectorIo, XmlNobodyReadsIsNamed) {
    // The file is well-formed XML whose root belongs to no supported format. The error must name
    // the file and what can be read, not report a parse failure.
    auto r = io::open_by_content("/in/doc.xml", B("<?xml version=\"1.0\"?><catalog/>"));
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().to_text(),
        "/in/doc.xml: an XML file Orvella doesn't read (it reads GeoRSS, LandXML, KML and GPX)");
}

TEST(VectorIo, XmlAndPbfContentChoice) {
    const std::string not_read =
        ": an XML file Orvella doesn't read (it reads GeoRSS, LandXML, KML and GPX)";
    const std::string not_osm =
        ": a .pbf that isn't OpenStreetMap data (vector tiles are added with Add Tile Layer)";
    // An OpenStreetMap extract: a blob header whose type stands in the first 64 bytes.
    std::string osm = std::string("\x00\x00\x00\x0d\x0a\x09OSMHeader\x18\x7c", 15);
    // The count of 15 ends the string right after "OSMHeader", and the filler 01 follows up to 80
    // bytes. The leading length says 13: tag, size and name use 11 of them, so two filler bytes
    // fall inside the header. The first announces a 64-bit field and a single byte remains for it,
    // which produces the reader's error expected below.
    osm.resize(80, '\x01');
    // The name starts at offset 60 and runs to 68, so it is not complete within the first 64 bytes
    // and must not count.
    std::string late_osm(60, '\x01');
    late_osm += "OSMHeader";
    // The start of a vector tile with a layer called "water". With 94 bytes it is long enough for
    // the test, so it is refused for lacking the OpenStreetMap name, not for its size.
    const std::string tile =
        std::string("\x1a\x8b\x02\x0a\x05water\x12\x1a\x08\x01", 14) + std::string(80, '\x02');
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    };
    // The landmarks must stand near the start: 5000 blanks before <LandXML/> hide the root
    // element. The 20-byte extract contains the whole name and is still refused, so finding the
    // name is not enough for so short an input. Refused .pbf files count as an unsupported type,
    // while the XML message has no such prefix.
    const std::vector<Case> cases = {
        // A news feed without places is no GeoRSS document.
        {"/in/news.xml", R"(<?xml version="1.0"?><rss version="2.0"><channel/></rss>)",
         "/in/news.xml" + not_read},
        {"/in/late.xml", std::string(5000, ' ') + "<LandXML/>", "/in/late.xml" + not_read},
        {"/in/t.pbf", tile, "unsupported file type: /in/t.pbf" + not_osm},
        {"/in/short.pbf", osm.substr(0, 20), "unsupported file type: /in/short.pbf" + not_osm},
        {"/in/late.pbf", late_osm, "unsupported file type: /in/late.pbf" + not_osm},
        // Past the test, the bytes go to the OpenStreetMap reader, which finds
        // the blob header's filler (01: a 64-bit field) cut off by its end.
        {"/in/osm.PBF", osm, "not a readable OSM PBF file: a 64-bit field"},
    };
    for (const Case& c : cases) {
        auto r = io::open_by_content(c.name, B(c.bytes));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_text(), c.text) << c.name;
    }
    // Opening by name must give the same refusal as opening by content, with the relative path
    // quoted as it was passed in.
    auto named = io::open_vector_file("tiles/3.pbf", B(tile));
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().to_text(), "unsupported file type: tiles/3.pbf" + not_osm);
}

TEST(VectorIo, OpensGeoJsonAndCsvWithSources) {
    const std::string gj =
        R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"n":"a"}}]})";
    auto r = io::open_vector_file("/up/Cities.GeoJSON", B(gj));
    ASSERT_TRUE(r) << r.error().to_text();
    // The name is the stem without folder or extension, in its own letter case, while the source
    // keeps the path exactly as given.
    EXPECT_EQ(r->dataset.name, "Cities");
    EXPECT_EQ(r->dataset.source, "/up/Cities.GeoJSON");
    ASSERT_EQ(r->dataset.feature_count(), 1u);

    // open_by_content returns a list of layers, each with its overlays next to the dataset read. A
    // CSV yields one layer without overlays, its points taken from the lon and lat columns.
    auto layers = io::open_by_content("pts.csv", B("name,lon,lat\nA,1.5,2.5\nB,3,4\n"));
    ASSERT_TRUE(layers) << layers.error().to_text();
    ASSERT_EQ(layers->size(), 1u);
    EXPECT_TRUE((*layers)[0].overlays.empty());
    EXPECT_EQ((*layers)[0].read.dataset.source, "pts.csv");
    EXPECT_EQ((*layers)[0].read.dataset.feature_count(), 2u);

    // There is no second layer to mention, so no warning is added; the topology test shows the
    // opposite case.
    auto first = io::open_first_by_content("pts.csv", B("name,lon,lat\nA,1.5,2.5\n"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->warnings.empty());
}

TEST(VectorIo, OpenPathReadsFilesAndChecksSizes) {
    TempDir t;
    const fs::path csv = t.put("towns.csv", "name,lon,lat\nA,1,2\n");
    auto r = io::open_path(csv);
    ASSERT_TRUE(r) << r.error().to_text();
    EXPECT_EQ(r->dataset.name, "towns");
    // From disk, the source is the full path of the file and not its bare name.
    EXPECT_EQ(r->dataset.source, csv.string());

    auto missing = io::open_path(t.dir / "nope.geojson");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), DataError::Kind::Io);

    // A lone .dbf on disk gets the short message. The long advice about adding its companions
    // belongs to open_vector_file, which is handed bytes and can't look beside the file.
    auto lone = io::open_path(t.put("a.dbf", "x"));
    ASSERT_FALSE(lone);
    EXPECT_EQ(lone.error().to_text(), "unsupported file type: dbf");

    // The same kind of broken text is a plain Message when it comes from memory, but an Io error
    // when it is read from a path.
    auto bad = io::open_path(t.put("bad.csv", "a,b\n\xFF,1\n"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DataError::Kind::Io);

    // A .json file that is not a topology is GeoJSON; text that is not UTF-8
    // fails the same way whichever reader would have taken it.
    auto plain = io::open_path(
        t.put("p.json",
              R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},)"
              R"("geometry":{"type":"Point","coordinates":[1,2]}}]})"));
    ASSERT_TRUE(plain) << plain.error().to_text();
    EXPECT_EQ(plain->dataset.feature_count(), 1u);
    // Both extensions are tried because .json is first checked for being a topology, and that
    // detour must not change the error.
    for (const char* name : {"bad.json", "bad.geojson"}) {
        auto not_utf8 =
            io::open_path(t.put(name, "{\"type\":\"FeatureCollection\",\"features\":[\xFF]}"));
        ASSERT_FALSE(not_utf8);
        EXPECT_EQ(not_utf8.error().to_text(), "i/o: stream did not contain valid UTF-8") << name;
    }

    // A .dbf one byte over the limit stops a shapefile before anything is read.
    const fs::path shp = t.put("big.shp", "shp");
    fs::path dbf = t.put("big.dbf", "");
    // resize_file sets the length without the test having to write the data. The limit is
    // 268435456 bytes, 256 times 1024 times 1024, and this is one more. The .shp holds just three
    // letters, so an error about size and not about its content shows that the check on the
    // companion comes first.
    fs::resize_file(dbf, 268435457);
    auto big = io::open_path(shp);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().to_text(), "file is too large (268435457 bytes)");
    // Exactly the limit is allowed. Only the check is called here, as opening would go on to read
    // the whole file.
    fs::resize_file(dbf, 268435456);
    EXPECT_TRUE(io::check_file_size(dbf));
    auto huge_csv = t.put("huge.csv", "");
    fs::resize_file(huge_csv, 268435457);
    EXPECT_EQ(io::open_path(huge_csv).error().to_text(), "file is too large (268435457 bytes)");
    // The size of a file that isn't there is an error, not zero.
    EXPECT_EQ(io::check_file_size(t.dir / "none").error().kind(), DataError::Kind::Io);
}

TEST(VectorIo, MidFilesAndCompanions) {
    TempDir t;
    const fs::path mif = t.put("data.mif", "");
    EXPECT_EQ(io::find_mid_file(mif), std::nullopt);
    fs::create_directory(t.dir / "data.mid");  // a folder is not a file
    // This name differs from the folder just by letter case, so the test needs a file system that
    // tells the two apart.
    t.put("data.Mid", "");
    EXPECT_EQ(io::find_mid_file(mif), t.dir / "data.Mid");
    // With both files present the all-capitals extension is preferred to the mixed one.
    t.put("data.MID", "");
    EXPECT_EQ(io::find_mid_file(mif), t.dir / "data.MID");

    // The key is the path in lower case without its extension, so files of one set share it.
    // Lowering touches ASCII letters alone: the bytes C3 89, a capital É, stay as they are. An
    // ending that is not UTF-8 is no extension and remains part of the key.
    EXPECT_EQ(io::companion_key("Dir/Roads.SHP"), "dir/roads");
    EXPECT_EQ(io::companion_key("Dir/Roads"), "dir/roads");
    EXPECT_EQ(io::companion_key("Dir/R\xC3\x89.\xFF"), "dir/r\xC3\x89.\xFF");
    // Slots are optional so that a taken path can be emptied without moving the others.
    std::vector<std::optional<std::string>> paths = {"a/Roads.SHP", "a/roads.DBF", "a/other.dbf",
                                                     "a/ROADS.dbf"};
    auto key = io::companion_key("a/Roads.SHP");
    // The first match in list order is handed out and its slot cleared, so a repeated call moves
    // on to the next match and ends with nothing. "a/other.dbf" has another key and is passed
    // over.
    EXPECT_EQ(io::take_companion(paths, key, "dbf"), "a/roads.DBF");
    EXPECT_FALSE(paths[1].has_value());
    EXPECT_EQ(io::take_companion(paths, key, "dbf"), "a/ROADS.dbf");
    EXPECT_EQ(io::take_companion(paths, key, "dbf"), std::nullopt);
    EXPECT_EQ(io::take_companion(paths, key, "prj"), std::nullopt);
}

TEST(VectorIo, GroupRingsIntoPolygons) {
    using R = std::vector<Coord>;
    // The ring h lies within a, not within b, and has just three points. It can still be added to
    // both polygons because grouping goes by order and flag, not by geometry.
    const R a{{0, 0}, {0, 1}, {1, 1}, {0, 0}}, b{{5, 5}, {5, 6}, {6, 6}, {5, 5}},
        h{{0.1, 0.1}, {0.2, 0.2}, {0.1, 0.1}};
    // First ring starts a polygon even when flagged inner; inner rings join the last polygon.
    Geometry g = group_rings_into_polygons({{a, false}, {h, false}, {b, true}, {h, false}});
    const auto& mp = std::get<orvella::geom::MultiPolygon>(g.value);
    ASSERT_EQ(mp.polygons.size(), 2u);
    EXPECT_EQ(mp.polygons[0], (orvella::geom::Polygon{a, h}));
    EXPECT_EQ(mp.polygons[1], (orvella::geom::Polygon{b, h}));
    // No rings give a multipolygon without polygons, not a missing geometry.
    Geometry empty = group_rings_into_polygons({});
    EXPECT_TRUE(std::get<orvella::geom::MultiPolygon>(empty.value).polygons.empty());
}

TEST(VectorIo, DatasetToCrs) {
    Dataset ds = points_dataset();
    ds.push_feature(std::nullopt, {Value::text("nowhere"), Value::null()});
    // The dataset is already in longitude/latitude, so the result shares the features and nothing
    // is copied.
    auto same = io::dataset_to_crs(ds, Crs::lonlat());
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->shares_features_with(ds));

    Dataset polar("p", orvella::geom::GeometryType::Point, {});
    polar.push_feature(Geometry::point(10, 89.9), {});
    auto wm = io::dataset_to_crs(polar, Crs::web_mercator());
    ASSERT_TRUE(wm) << wm.error().to_text();
    // Web Mercator grows without bound towards the pole; latitude 89.9 would land near 44.9
    // million metres. The expected value is the edge of the usual square, so the latitude is
    // clamped and the feature not refused.
    EXPECT_NEAR(std::get<orvella::geom::Point>(wm->features()[0].geometry->value).c.y, 20037508.34,
                1.0);

    auto l93 = Crs::parse("EPSG:2154");
    ASSERT_TRUE(l93);
    auto moved = io::dataset_to_crs(ds, *l93);
    ASSERT_TRUE(moved) << moved.error().to_text();
    EXPECT_FALSE(moved->shares_features_with(ds));
    // The coordinates have moved, but the crs field still holds the dataset's own system. A caller
    // has to remember which system it asked for and can't read it from the result.
    EXPECT_EQ(moved->crs, ds.crs);
    // A feature without geometry passes through and keeps its place, so positions still match the
    // input.
    EXPECT_FALSE(moved->features()[2].geometry.has_value());
    EXPECT_EQ(ds.features()[0].geometry,
              Geometry::point(2.35, 48.85));  // the original is untouched
    const auto p = std::get<orvella::geom::Point>(moved->features()[0].geometry->value).c;
    EXPECT_NEAR(p.x, 652000, 2000);
    EXPECT_NEAR(p.y, 6862000, 2000);

    // NaN can't be projected. The message counts from one and includes the feature without
    // geometry: Paris, Lyon, "nowhere", then this one as number 4.
    ds.push_feature(Geometry::point(0, std::nan("")), {});
    auto bad = io::dataset_to_crs(ds, *l93);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_text(), "feature 4 can't be placed in EPSG:2154");
}

TEST(VectorIo, RedefineCrs) {
    Dataset ds("p", orvella::geom::GeometryType::Point, {});
    ds.push_feature(Geometry::point(1000, 2000), {});
    ds.push_feature(std::nullopt, {});
    // The numbers already stored are read anew as Web Mercator metres and turned into degrees. One
    // degree is about 111319.49 metres there, so 1000 gives 0.008983 and 2000 gives 0.017966. The
    // crs field then records the system chosen.
    auto r = io::redefine_crs(ds, Crs::web_mercator());
    ASSERT_TRUE(r) << r.error().to_text();
    const auto c = std::get<orvella::geom::Point>(r->features()[0].geometry->value).c;
    EXPECT_NEAR(c.x, 0.008983, 1e-5);
    EXPECT_NEAR(c.y, 0.017966, 1e-5);
    EXPECT_EQ(r->crs, Crs::web_mercator());
    EXPECT_FALSE(r->features()[1].geometry.has_value());

    // Redefining twice equals redefining once with the last system.
    auto l93 = Crs::parse("EPSG:2154");
    ASSERT_TRUE(l93);
    Dataset file("f", orvella::geom::GeometryType::Point, {});
    // This is the origin of EPSG:2154, which lies at 3 degrees east and 46.5 north, so the
    // expected result is known without another calculation.
    file.push_feature(Geometry::point(700000, 6600000), {});
    auto once = io::redefine_crs(file, *l93);
    auto via = io::redefine_crs(file, Crs::web_mercator());
    ASSERT_TRUE(once && via);
    // "via" holds degrees worked out under the wrong system. To agree with "once", redefining has
    // to go back through the recorded system to 700000, 6600000 before reading those numbers as
    // EPSG:2154.
    auto twice = io::redefine_crs(*via, *l93);
    ASSERT_TRUE(twice) << twice.error().to_text();
    const auto a = std::get<orvella::geom::Point>(once->features()[0].geometry->value).c;
    const auto b = std::get<orvella::geom::Point>(twice->features()[0].geometry->value).c;
    EXPECT_NEAR(a.x, b.x, 1e-7);
    EXPECT_NEAR(a.y, b.y, 1e-7);
    EXPECT_NEAR(a.x, 3.0, 0.01);
    EXPECT_NEAR(a.y, 46.5, 0.01);

    // With geometry lost at import, the original coordinates can't be recovered from the dataset.
    // The call must refuse, even for plain longitude/latitude.
    file.crs_incomplete = true;
    auto lost = io::redefine_crs(file, Crs::lonlat());
    ASSERT_FALSE(lost);
    EXPECT_EQ(
        lost.error().to_text(),
        "geometry was lost during import; import the original file again with a crs override");
}

TEST(VectorIo, DefaultExportCrs) {
    auto e2263 = Crs::parse("EPSG:2263");
    auto custom = Crs::parse(
        "+proj=tmerc +lat_0=0 +lon_0=3 +k=1 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs");
    // error() is read only when parsing the custom system failed.
    ASSERT_TRUE(e2263 && custom) << (custom ? "" : custom.error());
    Dataset ds = points_dataset();
    // The default is the dataset's own system where the format can record it, and
    // longitude/latitude otherwise. GeoJSON and KML fall back in each case tried. FlatGeobuf falls
    // back for the custom system, which has no EPSG code, while a shapefile or its zip keeps it.
    // The extension is compared without regard to case.
    EXPECT_EQ(io::default_export_crs(ds, "shp"), Crs::lonlat());
    ds.crs = *e2263;
    EXPECT_EQ(io::default_export_crs(ds, "geojson"), Crs::lonlat());
    EXPECT_EQ(io::default_export_crs(ds, "gpkg"), *e2263);
    EXPECT_EQ(io::default_export_crs(ds, "SHP"), *e2263);
    ds.crs = *custom;
    EXPECT_EQ(io::default_export_crs(ds, "fgb"), Crs::lonlat());
    EXPECT_EQ(io::default_export_crs(ds, "shp"), *custom);
    EXPECT_EQ(io::default_export_crs(ds, "Zip"), *custom);
    EXPECT_EQ(io::default_export_crs(ds, "kml"), Crs::lonlat());
}

TEST(VectorIo, ExportRefusals) {
    TempDir t;
    auto e2154 = Crs::parse("EPSG:2154");
    auto custom = Crs::parse(
        "+proj=tmerc +lat_0=0 +lon_0=3 +k=1 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs");
    ASSERT_TRUE(e2154 && custom);
    const Dataset ds = points_dataset();
    struct Case {
        std::string file;
        Crs crs;
        std::string text;
    };
    // The missing extension is reported the same way in both systems, so it is found before the
    // system is considered. FlatGeobuf and GeoPackage refuse the custom definition for want of an
    // EPSG code; default_export_crs avoids this for FlatGeobuf by proposing longitude/latitude.
    const std::vector<Case> cases = {
        {"roads.csv", *e2154,
         "unsupported file type: .csv in EPSG:2154 (it holds longitude/latitude only)"},
        {"roads", Crs::lonlat(), "unsupported file type: no extension in roads to tell its format"},
        {"roads", *e2154, "unsupported file type: no extension in roads to tell its format"},
        {"roads.tsv", Crs::lonlat(), "unsupported file type: tsv"},
        {"roads.mif", Crs::lonlat(), "unsupported file type: mif"},
        {"roads.fgb", *custom,
         "unsupported file type: .fgb in " + custom->code_text() +
             ": give the system as an EPSG code"},
        {"roads.gpkg", *custom,
         "unsupported file type: .gpkg in " + custom->code_text() +
             ": give the system as an EPSG code"},
    };
    for (const Case& c : cases) {
        auto r = io::export_dataset(ds, t.dir / c.file, c.crs);
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().to_text(), c.text) << c.file;
    }
    // Checked after the whole table and before folders are made below: a refused export must leave
    // nothing behind, not even a temporary file.
    EXPECT_TRUE(t.names().empty());
    // A folder is never replaced by an export, whatever its name.
    for (const char* name : {"out", "out.geojson"}) {
        // "out" has no extension, yet the message is about the folder, so that check comes before
        // the one for the format.
        fs::create_directory(t.dir / name);
        auto r = io::export_dataset(ds, t.dir / name, Crs::lonlat());
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().to_text(),
                  (t.dir / name).string() + " is a folder: give the name of a file to export to");
        EXPECT_TRUE(fs::is_directory(t.dir / name));
    }
}

TEST(VectorIo, ExportGeoJsonAndCsvReadBack) {
    TempDir t;
    Dataset ds = points_dataset();
    ds.push_feature(std::nullopt, {Value::text("Nowhere"), Value::integer(1)});
    const fs::path gj = t.dir / "out.geojson";
    // An existing file must be replaced completely; leftovers of "old" would spoil the reading
    // below.
    t.put("out.geojson", "old");
    auto n = io::export_dataset(ds, gj, Crs::lonlat());
    ASSERT_TRUE(n) << n.error().to_text();
    // The result is not the number of features written: it is 0 here although three go out, one of
    // them without geometry.
    EXPECT_EQ(*n, 0u);
    const std::string text = slurp(gj);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto back = io::open_path(gj);
    ASSERT_TRUE(back) << back.error().to_text();
    ASSERT_EQ(back->dataset.feature_count(), 3u);
    EXPECT_EQ(back->dataset.features()[0].geometry, ds.features()[0].geometry);
    // The missing geometry survives the round trip as missing and does not become an empty shape.
    EXPECT_FALSE(back->dataset.features()[2].geometry.has_value());
    EXPECT_EQ(back->dataset.features()[1].attrs[0], Value::text("Lyon"));

    const fs::path csv = t.dir / "out.csv";
    // The CSV gets the dataset without the "Nowhere" row, so both features read back have
    // coordinates.
    ASSERT_TRUE(io::export_dataset(points_dataset(), csv, Crs::lonlat()));
    auto cback = io::open_path(csv);
    ASSERT_TRUE(cback) << cback.error().to_text();
    ASSERT_EQ(cback->dataset.feature_count(), 2u);
    EXPECT_EQ(cback->dataset.features()[1].geometry, Geometry::point(4.83, 45.76));
    // Just the two exported files may remain, with no temporary ones beside them.
    EXPECT_EQ(t.names(), (std::vector<std::string>{"out.csv", "out.geojson"}));

    // The parent folder doesn't exist, and the export fails without creating it.
    auto missing = io::export_dataset(ds, t.dir / "no" / "x.geojson", Crs::lonlat());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), DataError::Kind::Io);
}

TEST(VectorIo, NameFieldIndex) {
    std::vector<Field> f = {{"names", FieldType::Text, {}},
                            {"NAME", FieldType::Text, {}},
                            {"name", FieldType::Text, {}}};
    // The comparison ignores case but needs the whole word, so "names" doesn't match. "NAME" wins
    // over the exact "name" because it stands earlier.
    EXPECT_EQ(io::name_field_index(f), 1u);
    f.erase(f.begin() + 1, f.end());
    EXPECT_EQ(io::name_field_index(f), std::nullopt);
}

namespace {
// Each piece contains its tag and its extension, such as "new:shp", so reading a file back shows
// both whether it was replaced and whether it got the right content.
std::vector<io::WrittenPiece> pieces(std::string_view tag) {
    std::vector<io::WrittenPiece> out;
    for (std::string_view ext : {"shp", "shx", "dbf"}) {
        std::string s = std::string(tag) + ":" + std::string(ext);
        out.push_back({std::string(ext), std::vector<std::uint8_t>(s.begin(), s.end())});
    }
    return out;
}
}  // namespace

TEST(VectorIo, FileSetCommitReplacesAndDropsStaleSideFiles) {
    TempDir t;
    for (const char* n : {"Roads.SHP", "Roads.shx", "Roads.dbf", "Roads.prj", "Roads.CPG",
                          "Roads.qix", "Roads.sbn", "Other.prj"})
        t.put(n, "old");
    // The target keeps its spelling "Roads.SHP". Side files of the same stem that the new set
    // doesn't bring, here .prj, .CPG, .qix and .sbn, must go, since they would describe the old
    // data. "Other.prj" has another stem and stays.
    auto r = io::commit_file_set(t.dir / "Roads.SHP", pieces("new"));
    ASSERT_TRUE(r) << r.error().to_text();
    EXPECT_EQ(t.names(),
              (std::vector<std::string>{"Other.prj", "Roads.SHP", "Roads.dbf", "Roads.shx"}));
    EXPECT_EQ(slurp(t.dir / "Roads.SHP"), "new:shp");
    EXPECT_EQ(slurp(t.dir / "Roads.dbf"), "new:dbf");
}

TEST(VectorIo, FileSetCommitRollsBackOnFailedStep) {
    TempDir t;
    for (const char* n : {"set.shp", "set.shx", "set.dbf", "set.prj"})
        t.put(n, std::string("old ") + n);
    // Every rename up to the failing one succeeds; the failing one stands for
    // a file another program holds open.
    for (int fail_at = 0; fail_at < 7; ++fail_at) {
        int calls = 0;
        io::detail::RenameFn flaky = [&](const fs::path& a, const fs::path& b) -> std::error_code {
            // The counter also runs during the rollback, and a single call per round fails, so the
            // renames that put the old files back go through.
            if (calls++ == fail_at) return std::make_error_code(std::errc::permission_denied);
            std::error_code ec;
            fs::rename(a, b, ec);
            return ec;
        };
        auto r = io::detail::commit_file_set_with(t.dir / "set.shp", pieces("new"), flaky);
        ASSERT_FALSE(r) << fail_at;
        EXPECT_EQ(r.error().kind(), DataError::Kind::Io);
        // The names must match exactly, so neither new pieces nor files set aside may be left. The
        // contents are compared next, because the right names could still hold new data.
        EXPECT_EQ(t.names(), (std::vector<std::string>{"set.dbf", "set.prj", "set.shp", "set.shx"}))
            << fail_at;
        for (const char* n : {"set.shp", "set.shx", "set.dbf", "set.prj"})
            EXPECT_EQ(slurp(t.dir / n), std::string("old ") + n) << fail_at;
    }
}

TEST(VectorIo, DbaseRecordValueRules) {
    const std::vector<Field> fields = {{"i", FieldType::Integer, {}},
                                       {"d", FieldType::Double, {}},
                                       {"t", FieldType::Text, {}},
                                       {"b", FieldType::Boolean, {}}};
    const std::vector<std::string> names = {"I", "D", "T", "B"};
    // Decimal places per field; the 2 belongs to the Double column, which is why its values are
    // written like "0.01".
    const std::vector<std::uint8_t> dec = {0, 2, 0, 0};
    using K = shp::DbaseValue::Kind;
    auto num = [](std::optional<std::string> s) {
        return shp::DbaseValue{K::Numeric, std::move(s), std::nullopt};
    };
    struct Case {
        std::size_t field;
        Value v;
        shp::DbaseValue want;
    };
    const std::string long_text(300, 'x');
    // The letter would end at byte 255. Cutting at 254 would leave half of it, so the whole letter
    // is dropped and 253 bytes remain.
    const std::string accented =
        std::string(253, 'a') + "\xC3\xA9";  // the two-byte letter would pass 254
    // Integers are kept up to 2 to the power 53, beyond which the field is left empty, as for
    // 1e18. Halves round away from zero, and -0.4 becomes "0" without a sign. In the Double column
    // 0.004 would print as zero and is left empty, while a true 0.0 is written. 1.25e20 takes 24
    // characters with its decimals and fits; 1.25e21 would need 25 and is left empty. Logical
    // fields accept numbers but not the text "true".
    const std::vector<Case> cases = {
        {0, Value::integer((std::int64_t{1} << 53) + 1), num(std::nullopt)},
        {0, Value::integer(std::int64_t{1} << 53), num("9007199254740992")},
        {0, Value::real(2.5), num("3")},
        {0, Value::real(-2.5), num("-3")},
        {0, Value::real(-0.4), num("0")},
        {0, Value::text(" 12 "), num("12")},
        {0, Value::text("abc"), num(std::nullopt)},
        {0, Value::boolean(true), num("1")},
        {0, Value::real(1e18), num(std::nullopt)},
        {0, Value::null(), num(std::nullopt)},
        {1, Value::real(0.004), num(std::nullopt)},
        {1, Value::real(0.005), num("0.01")},
        {1, Value::real(0.0), num("0.00")},
        {1, Value::real(INFINITY), num(std::nullopt)},
        {1, Value::real(1.25e20), num("125000000000000000000.00")},
        {1, Value::real(1.25e21), num(std::nullopt)},
        {2, Value::text(long_text), {K::Character, std::string(254, 'x'), std::nullopt}},
        {2, Value::text(accented), {K::Character, std::string(253, 'a'), std::nullopt}},
        {2, Value::integer(7), {K::Character, "7", std::nullopt}},
        {2, Value::null(), {K::Character, std::nullopt, std::nullopt}},
        {3, Value::boolean(false), {K::Logical, std::nullopt, false}},
        {3, Value::integer(5), {K::Logical, std::nullopt, true}},
        {3, Value::text("true"), {K::Logical, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        // Default values are Null, so the column under test is the only one filled, and the record
        // is looked up by that column's name.
        std::vector<Value> values(4);
        values[c.field] = c.v;
        auto rec = shp::dbase_record(values, fields, names, dec);
        ASSERT_EQ(rec.size(), 4u);
        EXPECT_EQ(rec.at(names[c.field]), c.want) << c.field << " " << c.v.to_text();
    }
    // Fewer values than fields read as Null; fewer names than fields cut the record.
    auto short_rec = shp::dbase_record(std::vector<Value>{Value::integer(1)}, fields,
                                       std::vector<std::string>{"A", "B"}, dec);
    ASSERT_EQ(short_rec.size(), 2u);
    EXPECT_EQ(short_rec.at("A").text, "1");
    EXPECT_EQ(short_rec.at("B").text, std::nullopt);
}

TEST(VectorIo, TopologyLayers) {
    const std::string topo =
        R"({"type":"Topology","arcs":[],"objects":{)"
        R"("a":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]},)"
        R"("b":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[3,4]}]},)"
        R"("c":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[5,6]}]}}})";
    // Each object of the topology becomes a layer of its own, in document order, and each carries
    // the source.
    auto all = io::open_by_content("/in/world.topojson", B(topo));
    ASSERT_TRUE(all) << all.error().to_text();
    ASSERT_EQ(all->size(), 3u);
    for (const auto& l : *all) EXPECT_TRUE(l.read.dataset.source.has_value());

    // The extension says JSON, so the content has to reveal the topology. One dataset can be
    // returned, and it is object "a" with its point (1, 2).
    auto first = io::open_vector_file("/in/x.JSON", B(topo));
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(first->dataset.source, "/in/x.JSON");
    ASSERT_EQ(first->dataset.feature_count(), 1u);
    EXPECT_EQ(first->dataset.features()[0].geometry, Geometry::point(1, 2));
    ASSERT_FALSE(first->warnings.empty());
    EXPECT_EQ((*all)[2].read.dataset.name, "world c");
    // The layers left out are named in the last warning, so the reader learns that data was passed
    // over. Their names are the file's stem followed by the object's, here "x b" and "x c".
    EXPECT_EQ(first->warnings.back(), "x.JSON: read its first layer; it also holds x b, x c");

    TempDir t;
    auto from_disk = io::open_path(t.put("w.json", topo));
    ASSERT_TRUE(from_disk) << from_disk.error().to_text();
    // rfind with position 0 can match at the start alone, so this tests how the warning begins.
    EXPECT_EQ(from_disk->warnings.back().rfind("w.json: read its first layer", 0), 0u);
    EXPECT_EQ(from_disk->dataset.source, (t.dir / "w.json").string());
}

TEST(VectorIo, OpensWorkbooksByPath) {
    // ORVELLA_TEST_DATA is a macro that has to be defined by the build and give the folder of the
    // test data.
    const std::filesystem::path book =
        std::filesystem::path(ORVELLA_TEST_DATA) / "spreadsheet" / "cities.xlsb";
    auto r = io::open_path(book);
    ASSERT_TRUE(r) << r.error().to_text();
    EXPECT_EQ(r->dataset.name, "cities");
    EXPECT_EQ(r->dataset.source, book.native());
    // A sheet without places still opens: its rows become features, and the geometry type None
    // says that they have no shape.
    EXPECT_EQ(r->dataset.geometry_type, orvella::geom::GeometryType::None);
    ASSERT_EQ(r->dataset.feature_count(), 2u);
    // The field is asserted to exist before the optional index is dereferenced on the next line.
    ASSERT_TRUE(r->dataset.field_index("city"));
    const std::size_t city = *r->dataset.field_index("city");
    // The umlaut shows that cell text arrives as UTF-8.
    EXPECT_EQ(r->dataset.features()[0].attrs[city].to_text(), "Zürich");
}
