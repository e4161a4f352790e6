// The GeoPackage reader: files ogr2ogr wrote from the World Atlas (with and
// without an R-tree, in three coordinate systems) read back as GDAL reads
// them, and hand-made files for the opening rules, the query paths, the
// value conversions and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <tuple>

#include "data/gpkg/gpkg.hpp"
#include "data/gpkg/gpkg_fixtures.hpp"
#include "data/gpkg/sqlite_internal.hpp"
#include "data/io/sources.hpp"
#include "data/value_convert.hpp"
#include "temp_dir.hpp"

namespace gpkg_read_test {

namespace od = orvella::data;
namespace gpkg = orvella::data::gpkg;
namespace geom = orvella::geom;
using orvella::tests::TempDir;
using namespace orvella::tests::gpkg_fixtures;
using nlohmann::json;

// ---- against GDAL ----

struct PeerCase {
    // Base name of a World Atlas file, such as "rivers"; atlas_path adds the folder and the
    // .geojson ending.
    std::string atlas;
    std::string srs;  // the file's system
    // False adds the layer option SPATIAL_INDEX=NO. GDAL's GeoPackage driver builds an R-tree
    // unless told not to, so true needs no option. The same flag is what has_index must report
    // after opening.
    bool index;
    std::vector<std::string> extra;  // more ogr2ogr options
};

// The features ogr2ogr reads from a file, in longitude/latitude, by id.
std::map<std::uint64_t, json> peer_features(const TempDir& dir, const std::string& gpkg_path,
                                            const std::string& name) {
    // The peer is written as GeoJSON in longitude/latitude because the reader also hands its
    // coordinates out that way. -preserve_fid keeps the row ids, without which the features could
    // not be paired by id. Nine decimals mean a peer coordinate may be off by up to 5e-10 from
    // rounding alone.
    const std::string out = dir.at(name + ".peer.geojson");
    EXPECT_EQ(ogr2ogr({"-f", "GeoJSON", "-preserve_fid", "-t_srs", "EPSG:4326", "-lco",
                       "COORDINATE_PRECISION=9", out, gpkg_path}),
              "");
    std::map<std::uint64_t, json> by_id;
    // Parsing with exceptions off gives a discarded value for missing or broken output. The map
    // then comes back empty, and the caller's size comparison fails with the case's label instead
    // of an exception ending the test.
    const json doc = json::parse(TempDir::read(out), nullptr, false);
    if (doc.is_discarded()) return by_id;
    // A repeated id would overwrite the earlier feature and leave the map short, which the
    // caller's comparison of sizes then shows.
    for (const json& f : doc["features"]) by_id[f["id"].get<std::uint64_t>()] = f;
    return by_id;
}

// Lays coordinates out as x, y, x, y, the order in which flatten walks GeoJSON's nested arrays, so
// both sides compare number by number. Only two numbers per vertex are written, so the peer must
// be two-dimensional too or the lengths differ.
std::vector<double> ours_flat(const geom::Geometry& g) {
    std::vector<geom::Coord> cs;
    g.push_coords(cs);
    std::vector<double> out;
    for (const auto& c : cs) {
        out.push_back(c.x);
        out.push_back(c.y);
    }
    return out;
}

TEST(GeoPackageRead, WorldAtlasAsGdalReadsIt) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    TempDir dir;
    // The cases vary one thing at a time: index or none, points, lines or polygons, and stored
    // system. The extra options trim the input before it is projected: -spat selects by a box in
    // the source's longitude/latitude, and -clipsrc spat_extent also cuts the shapes at that box.
    const std::vector<PeerCase> cases = {
        {"cities", "EPSG:4326", true, {}},
        {"cities", "EPSG:4326", false, {}},
        {"cities", "EPSG:3857", true, {}},
        {"countries-default", "EPSG:4326", true, {}},
        {"countries-default",
         "EPSG:3857",
         false,
         {"-spat", "-170", "-80", "170", "80", "-clipsrc", "spat_extent"}},
        {"rivers", "EPSG:4326", false, {}},
        {"cities", "EPSG:27700", true, {"-spat", "-10", "49", "3", "61"}},
        // Kept within the system's area of use, where transformations agree.
        {"countries-default",
         "EPSG:27700",
         false,
         {"-spat", "-8", "50", "1.7", "60.8", "-clipsrc", "spat_extent"}},
    };
    // Counts up when the path is made, so the later names in a case use the next number: the first
    // case reads f0.gpkg and writes f1.peer.geojson and box1.geojson. What matters is that no two
    // cases share an output file.
    int n = 0;
    for (const PeerCase& c : cases) {
        const std::string label = c.atlas + " " + c.srs + (c.index ? " indexed" : " plain");
        const std::string path = dir.at("f" + std::to_string(n++) + ".gpkg");
        // The table is named "layer" whatever the input, so the expected info.name is the same in
        // each case. The input is longitude/latitude, so -t_srs makes ogr2ogr project it and the
        // reader has to project it back.
        std::vector<std::string> args = {"-f", "GPKG", "-nln", "layer", "-t_srs", c.srs};
        if (!c.index) args.insert(args.end(), {"-lco", "SPATIAL_INDEX=NO"});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // ogr2ogr takes the destination first and the source after it; the options in front may
        // come in any order.
        args.insert(args.end(), {path, atlas_path(c.atlas).string()});
        ASSERT_EQ(ogr2ogr(args), "") << label;
        auto source = open_table(path);
        ASSERT_TRUE(source) << label;
        const od::SourceInfo& info = source->info();
        EXPECT_EQ(info.kind, "GeoPackage");
        EXPECT_EQ(info.name, "layer");
        EXPECT_EQ(info.crs, c.srs) << label;
        EXPECT_EQ(info.has_index, c.index) << label;
        EXPECT_TRUE(info.warnings.empty())
            << label << ": " << (info.warnings.empty() ? "" : info.warnings[0]);
        auto summary = orvella::tests::ogrinfo_summary(path);
        ASSERT_TRUE(summary) << summary.error();
        // An ASSERT, as the later comparisons rely on the opening having seen the whole table. The
        // expected number is read from the same file by ogrinfo, so clipping in a case needs no
        // number written here.
        ASSERT_EQ(info.feature_count, summary->count) << label;
        // The fields as GDAL lists them, in order.
        ASSERT_EQ(info.fields.size(), summary->fields.size()) << label;
        for (std::size_t i = 0; i < info.fields.size(); ++i)
            EXPECT_EQ(info.fields[i].name, summary->fields[i].name);

        const auto peer = peer_features(dir, path, "f" + std::to_string(n));
        // The limit is far above the size of these layers, so the reader has no reason to thin the
        // rows, and the answer must be complete.
        const od::FeatureQueryResult all = query(*source, 1'000'000);
        EXPECT_TRUE(all.complete) << label;
        EXPECT_EQ(all.unreadable, 0u) << label;
        // Equal sizes here, together with finding each id in the peer below, rule out features
        // lost on either side as long as the ids are distinct.
        ASSERT_EQ(all.features.size(), peer.size()) << label;
        for (const od::Feature& f : all.features) {
            auto found = peer.find(f.id);
            ASSERT_NE(found, peer.end()) << label << " id " << f.id;
            // A property that GDAL leaves out and one it writes as null both count as null. The
            // contains test has to come first, because indexing a const json object with a key it
            // lacks is not allowed.
            const json& props = found->second["properties"];
            for (std::size_t i = 0; i < info.fields.size(); ++i) {
                const json want =
                    props.contains(info.fields[i].name) ? props[info.fields[i].name] : json();
                // Attributes stand in the order of info.fields, so one index serves both. The kind
                // of the JSON value picks the comparison: integers are tested before the last
                // branch, which compares as floating point and would otherwise also take whole
                // numbers.
                const od::Value& got = f.attrs[i];
                if (want.is_null())
                    EXPECT_TRUE(got.is_null()) << label;
                else if (want.is_string())
                    EXPECT_EQ(got, od::Value::text(want.get<std::string>())) << label;
                else if (want.is_number_integer())
                    EXPECT_EQ(got, od::Value::integer(want.get<std::int64_t>())) << label;
                else
                    EXPECT_EQ(got.as_float(), want.get<double>()) << label;
            }
            std::vector<double> want;
            flatten(found->second["geometry"]["coordinates"], want);
            const std::vector<double> got = ours_flat(*f.geometry);
            // Checked with ASSERT because the loop below indexes both vectors up to the length of
            // one of them.
            ASSERT_EQ(got.size(), want.size()) << label << " id " << f.id;
            // Data stored in EPSG:4326 is not transformed, so only the peer's rounding to nine
            // decimals separates the two sides. Other systems go through a projection and back in
            // two implementations; 1e-7 degrees is about a centimetre on the ground.
            const double tolerance = c.srs == "EPSG:4326" ? 2e-9 : 1e-7;
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], want[i], tolerance) << label << " id " << f.id;
        }
        // A box: the same features as GDAL's spatial filter (points only:
        // GDAL also tests polygon shapes against the box).
        if (c.atlas == "cities") {
            // The order is min x, min y, max x, max y, the same as the four -spat numbers below.
            // -spat_srs tells GDAL that the box is in longitude/latitude, which matters where the
            // file is stored in metres.
            const geom::Extent box{-5, 45, 15, 55};
            const std::string out = dir.at("box" + std::to_string(n) + ".geojson");
            ASSERT_EQ(ogr2ogr({"-f", "GeoJSON", "-preserve_fid", "-spat", "-5", "45", "15", "55",
                               "-spat_srs", "EPSG:4326", out, path}),
                      "");
            std::set<std::uint64_t> want;
            const json doc = json::parse(TempDir::read(out));
            for (const json& f : doc["features"]) want.insert(f["id"].get<std::uint64_t>());
            const od::FeatureQueryResult boxed = query(*source, 1'000'000, box);
            std::set<std::uint64_t> got;
            for (const od::Feature& f : boxed.features) got.insert(f.id);
            EXPECT_EQ(got, want) << label;
            EXPECT_TRUE(boxed.complete) << label;
            // With a limit above the number of matches the estimate has to be exact, for the
            // indexed files and the plain ones alike.
            EXPECT_EQ(boxed.estimated_total, want.size()) << label;
        }
    }
}

// ---- hand-made files ----

TEST(GeoPackageRead, OpeningRefusalsAndTableChoice) {
    {
        // The second argument leaves the metadata tables out, so this is a sound SQLite file that
        // is no GeoPackage. The refusal carries SQLite's own message for the first metadata table
        // asked for.
        Fixture f("CREATE TABLE x (a);", false);
        EXPECT_EQ(open_error(f.done()), "not a GeoPackage: no such table: gpkg_geometry_columns");
    }
    Fixture f(
        "CREATE TABLE b (fid INTEGER PRIMARY KEY, geom BLOB); CREATE TABLE roads (fid INTEGER "
        "PRIMARY KEY, geom BLOB);"
        "CREATE TABLE a (fid INTEGER PRIMARY KEY, geom BLOB);");
    // Registered as b, roads, a, which is neither sorted nor reversed, so the sorted list in the
    // messages cannot come from insertion order.
    for (const char* t : {"b", "roads", "a"}) ASSERT_EQ(register_table(*f.db, t), "");
    const std::string path = f.done();
    // With no table asked for, the first name in sorted order opens and a warning lists the
    // choices. Naming a table, as done below with "ROADS", matches without regard to letter case,
    // gives back the stored spelling and drops the warning.
    auto first = open_table(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->info().name, "a");
    EXPECT_EQ(first->info().warnings,
              std::vector<std::string>{"the first of 3 feature tables (a, b, roads)"});
    auto roads = open_table(path, "ROADS");
    ASSERT_TRUE(roads);
    EXPECT_EQ(roads->info().name, "roads");
    EXPECT_TRUE(roads->info().warnings.empty());
    EXPECT_EQ(open_error(path, "x"), "no feature table 'x' (tables: a, b, roads)");
    // The layer lister lists the same, sorted.
    auto listed = od::list_file_layers(path);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(listed));
    EXPECT_EQ(std::get<std::vector<std::string>>(listed),
              (std::vector<std::string>{"a", "b", "roads"}));

    // The metadata tables exist here but list nothing, which has to read differently from a file
    // that lacks them.
    Fixture empty;
    EXPECT_EQ(open_error(empty.done()), "the GeoPackage has no feature tables");
    TempDir d;
    // The junk is 4096 bytes long, so it is refused for its content and not for being too short to
    // hold a header. The two cases after it differ in kind: a path that does not exist, which a
    // read-only open does not create, and a path whose byte 0xFF cannot occur in UTF-8.
    EXPECT_EQ(open_error(d.put("junk.gpkg", std::string(4096, 'x')).string()),
              "not a GeoPackage: file is not a database");
    EXPECT_EQ(open_error(d.at("missing.gpkg")), "GeoPackage: unable to open database file");
    EXPECT_EQ(open_error(std::string("bad\xff.gpkg")), "GeoPackage: the path is not valid text");
}

TEST(GeoPackageRead, CoordinateSystemsAndNotes) {
    // Each case edits the reference table, which starts with one row for 4326, and then registers
    // a table under srs_id. The row's organisation and its code decide the system, so id 9001
    // gives EPSG:3857. Without a row, 4326 and 3857 stand for themselves, while 27700 falls back
    // to longitude/latitude with a note. The ids 0 and -1 fall back without one.
    struct Case {
        std::string rows;  // gpkg_spatial_ref_sys rows beyond WGS 84
        std::int64_t srs_id;
        std::string crs;
        std::vector<std::string> notes;
    } cases[] = {
        {"INSERT INTO gpkg_spatial_ref_sys VALUES ('m', 9001, 'EPSG', 3857, '', '');",
         9001,
         "EPSG:3857",
         {}},
        {"INSERT INTO gpkg_spatial_ref_sys VALUES ('m', 9002, 'epsg', 27700, '', '');",
         9002,
         "EPSG:27700",
         {}},
        {"", 4326, "EPSG:4326", {}},
        {"DELETE FROM gpkg_spatial_ref_sys;", 4326, "EPSG:4326", {}},
        {"DELETE FROM gpkg_spatial_ref_sys;", 3857, "EPSG:3857", {}},
        {"",
         27700,
         "EPSG:4326",
         {"its coordinate system (srs_id 27700) has no EPSG code; read as longitude/latitude"}},
        {"INSERT INTO gpkg_spatial_ref_sys VALUES ('c', 100000, 'NONE', 100000, '', '');",
         100000,
         "EPSG:4326",
         {"its coordinate system (srs_id 100000) has no EPSG code; read as longitude/latitude"}},
        {"INSERT INTO gpkg_spatial_ref_sys VALUES ('u', 5, 'EPSG', 1, '', '');",
         5,
         "EPSG:4326",
         {"unknown coordinate system EPSG:1; read as longitude/latitude"}},
        {"", 0, "EPSG:4326", {}},
        {"", -1, "EPSG:4326", {}},
    };
    for (const Case& c : cases) {
        // The case's rows are put straight in front of the CREATE TABLE, so a non-empty text must
        // end with a semicolon.
        Fixture f(c.rows + "CREATE TABLE t (fid INTEGER PRIMARY KEY, geom BLOB);");
        ASSERT_EQ(register_table(*f.db, "t", "POINT", c.srs_id), "");
        auto s = open_table(f.done());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->info().crs, c.crs) << c.srs_id;
        EXPECT_EQ(s->info().warnings, c.notes) << c.srs_id;
    }
    // Web Mercator coordinates come out in longitude/latitude, the stored
    // extent too.
    Fixture f(
        "CREATE TABLE t (fid INTEGER PRIMARY KEY, geom BLOB);"
        "INSERT INTO gpkg_contents VALUES ('t', 'features', 't', 0, 0, 1113194.9079327357, "
        "1118889.9748579594, 3857);");
    // No reference row for 3857 is added, so this part also relies on that id being understood by
    // itself.
    ASSERT_EQ(register_table(*f.db, "t", "POINT", 3857), "");
    // Both metre values are 10 degrees in Web Mercator: x is 10 times about 111319.49, and y is
    // larger because the projection stretches with latitude. The fid of 7 in a table of one row
    // shows that the id comes from the key and not from the row's position.
    ASSERT_EQ(f.db->run("INSERT INTO t VALUES (7, ?1)",
                        {gp_boxed(geom::Geometry::point(1113194.9079327357, 1118889.9748579594))}),
              "");
    auto s = open_table(f.done());
    ASSERT_TRUE(s);
    // This extent was put into gpkg_contents in metres. Had it been handed on as stored, max_x
    // would be about 1113194.9 and not 10.
    EXPECT_NEAR(s->info().extent.max_x, 10.0, 1e-9);
    EXPECT_NEAR(s->info().extent.max_y, 10.0, 1e-9);
    auto r = query(*s, 10);
    ASSERT_EQ(r.features.size(), 1u);
    EXPECT_EQ(r.features[0].id, 7u);
    const auto& p = std::get<geom::Point>(r.features[0].geometry->value);
    EXPECT_NEAR(p.c.x, 10.0, 1e-9);
    EXPECT_NEAR(p.c.y, 10.0, 1e-9);
}

TEST(GeoPackageRead, SchemaColumnsAndFieldTypes) {
    Fixture f(
        "CREATE TABLE t (fid INTEGER PRIMARY KEY, GEOM BLOB, a BOOLEAN, b BIGINT, c DOUBLE "
        "PRECISION, d DATETIME,"
        " e BLOB, g FLOATING POINT, h NUMERIC(10,2), i, j VARCHAR(5), k REAL);"
        "CREATE TABLE u (code TEXT PRIMARY KEY, geom BLOB, n INT);");
    // The column was created as GEOM and is registered here as geom. It must still be recognised
    // as the geometry and kept out of the fields.
    ASSERT_EQ(register_table(*f.db, "t"), "");
    ASSERT_EQ(register_table(*f.db, "u"), "");
    const std::string path = f.done();
    auto t = open_table(path, "t");
    ASSERT_TRUE(t);
    using FT = od::FieldType;
    // Neither fid nor the geometry column appears, and the rest keep their declared order.
    // "FLOATING POINT" becomes Integer because its last word contains INT, the same substring rule
    // SQLite uses for affinity. A BLOB column and one with no type are both Text fields.
    const std::vector<od::Field> want = {
        {"a", FT::Boolean, std::nullopt}, {"b", FT::Integer, std::nullopt},
        {"c", FT::Double, std::nullopt},  {"d", FT::Text, std::nullopt},
        {"e", FT::Text, std::nullopt},    {"g", FT::Integer, std::nullopt},
        {"h", FT::Double, std::nullopt},  {"i", FT::Text, std::nullopt},
        {"j", FT::Text, std::nullopt},    {"k", FT::Double, std::nullopt}};
    EXPECT_EQ(t->info().fields, want);
    // A text primary key is a field; reads then go by row id.
    auto u = open_table(path, "u");
    ASSERT_TRUE(u);
    // Only an integer primary key serves as the feature id and is hidden. Here code is the key but
    // holds text, so it stays visible to the user as an ordinary field.
    EXPECT_EQ(u->info().fields, (std::vector<od::Field>{{"code", FT::Text, std::nullopt},
                                                        {"n", FT::Integer, std::nullopt}}));
}

TEST(GeoPackageRead, DeclaredAndSampledGeometryTypes) {
    // The ring repeats its first point at the end, as WKB polygons require. The square and the
    // line are of different kinds, so the result tells which row was used.
    const geom::Geometry square(geom::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}});
    const geom::Geometry line(geom::MultiLineString{{{{0, 0}, {1, 1}}}});
    // A declared type that names one kind settles the answer without a look at the rows: POINT
    // stays Point although its row holds a polygon, and Surface needs no row. GEOMETRY and
    // GEOMETRYCOLLECTION say too little, so rows are sampled until one gives a kind; with only
    // NULLs the answer is None.
    struct Case {
        std::string declared;
        std::vector<Db::Bound> rows;
        geom::GeometryType want;
    } cases[] = {
        {"GEOMETRY", {std::monostate{}, gp_blob(square)}, geom::GeometryType::Polygon},
        {"GEOMETRY", {std::monostate{}, std::monostate{}}, geom::GeometryType::None},
        // Unreadable and empty blobs are passed over; plain WKB counts.
        {"GEOMETRYCOLLECTION",
         {Bytes{'G', 'P', 0}, gp_blob(square, 0x11), *geom::wkb::write_geometry(line)},
         geom::GeometryType::Polyline},
        {"multicurve", {gp_blob(square)}, geom::GeometryType::Polyline},
        {"POINT", {gp_blob(square)}, geom::GeometryType::Point},
        {"Surface", {}, geom::GeometryType::Polygon},
    };
    for (const Case& c : cases) {
        Fixture f("CREATE TABLE t (fid INTEGER PRIMARY KEY, geom BLOB);");
        ASSERT_EQ(register_table(*f.db, "t", c.declared), "");
        // Rows go in without a fid, so SQLite numbers them in this order, and the unusable ones
        // come before the one that decides.
        for (const auto& row : c.rows)
            ASSERT_EQ(f.db->run("INSERT INTO t (geom) VALUES (?1)", {row}), "");
        auto s = open_table(f.done());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->info().geometry_type, c.want) << c.declared;
    }
}

// A table of `n` points (i, i) with fids 1..n, with or without an R-tree.
std::string grid_file(Fixture& f, int n, bool rtree) {
    // The BEGIN at the end of this batch opens a transaction that lasts until the COMMIT below.
    // Without it each insert would be a transaction of its own with its own sync to disk, which is
    // slow for 10,000 rows.
    EXPECT_EQ(
        f.db->exec("CREATE TABLE pts (fid INTEGER PRIMARY KEY, geom BLOB, v INTEGER); BEGIN;"), "");
    EXPECT_EQ(register_table(*f.db, "pts"), "");
    if (rtree)
        EXPECT_EQ(
            f.db->exec(
                "CREATE VIRTUAL TABLE rtree_pts_geom USING rtree(id, minx, maxx, miny, maxy);"),
            "");
    for (int i = 1; i <= n; ++i) {
        // The points form a grid of 100 columns half a unit apart; i / 100 is integer division.
        // Point 310 lies at (5, 1.5) and point 10,000 at (0, 50). Since i starts at 1, the place
        // (0, 0) stays empty and the first row has 99 points.
        const double x = (i % 100) * 0.5, y = (i / 100) * 0.5;
        EXPECT_EQ(f.db->run("INSERT INTO pts VALUES (?1, ?2, ?3)",
                            {std::int64_t{i}, gp_boxed(geom::Geometry::point(x, y)),
                             std::int64_t{i * 10}}),
                  "");
        // Binding each number twice makes a box of no size. An R-tree keeps 32-bit floats, and
        // multiples of 0.5 this small fit them exactly, which is why the test can compare the
        // index's extent with exact numbers.
        if (rtree)
            EXPECT_EQ(f.db->run("INSERT INTO rtree_pts_geom VALUES (?1, ?2, ?2, ?3, ?3)",
                                {std::int64_t{i}, x, y}),
                      "");
    }
    EXPECT_EQ(f.db->exec("COMMIT;"), "");
    // The builder's connection has to close before the path is handed out; the fixture itself must
    // outlive the reader, as its directory holds the file.
    return f.done();
}

TEST(GeoPackageRead, EvenSamplesOnBothPaths) {
    // Both paths run the same checks on the same points, so that a file with an index and one
    // without answer alike except where the thinning differs.
    for (const bool rtree : {false, true}) {
        Fixture f;
        auto s = open_table(grid_file(f, 10'000, rtree));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->info().has_index, rtree);
        EXPECT_EQ(s->info().feature_count, 10'000u);
        // The R-tree's extent stands in for the missing contents row.
        if (rtree)
            EXPECT_EQ(s->info().extent, (geom::Extent{0, 0, 49.5, 50}));
        else
            EXPECT_TRUE(s->info().extent.is_empty());
        // Without a box: rows 0, 10, 20, ... of the table.
        auto all = query(*s, 1000);
        // 10,000 rows for a limit of 1,000 gives a step of 10.
        ASSERT_EQ(all.features.size(), 1000u) << rtree;
        // Rows 0, 10 and 20 carry the fids 1, 11 and 21, hence 1 + 10 * i. Feature 3 is therefore
        // fid 31, whose v is 310, and this ties the attributes to the right row as well.
        for (std::size_t i = 0; i < all.features.size(); ++i)
            ASSERT_EQ(all.features[i].id, 1 + 10 * i) << rtree;
        EXPECT_EQ(all.estimated_total, 10'000u);
        EXPECT_FALSE(all.complete);
        EXPECT_EQ(all.features[3].attrs, std::vector<od::Value>{od::Value::integer(310)});
        // A box holding 2,000 of them, asked for at most 500.
        const geom::Extent box{-1, -1, 100, 9.9};
        auto sample = query(*s, 500, box);
        EXPECT_EQ(sample.estimated_total, 1999u) << rtree;
        // The index takes every fourth candidate; the scan halves its list
        // whenever it passes the limit.
        if (rtree)
            EXPECT_EQ(sample.features.size(), 500u);
        else
            EXPECT_TRUE(sample.features.size() >= 250 && sample.features.size() <= 500)
                << sample.features.size();
        // A thinned answer must not claim to be complete, or a caller would take the sample for
        // all there is.
        EXPECT_FALSE(sample.complete);
        for (const auto& feature : sample.features)
            ASSERT_LE(std::get<geom::Point>(feature.geometry->value).c.y, 9.9);
        if (rtree) {
            // Every fourth candidate, in the index's order.
            std::set<std::uint64_t> ids;
            // The set drops repeats, so 500 different ids show that no candidate was returned
            // twice.
            for (const auto& feature : sample.features) ids.insert(feature.id);
            EXPECT_EQ(ids.size(), 500u);
        }
        // A box that holds everything asked for: complete.
        auto small = query(*s, 1000, geom::Extent{0, 0, 4.5, 0});
        // On the line y = 0, x from 0 to 4.5 would hold ten grid places, but (0, 0) is empty, so
        // nine remain. Points 9 and 1 also show that the box includes its edges: x = 4.5 and y = 0
        // both count.
        EXPECT_EQ(small.features.size(), 9u) << rtree;
        EXPECT_TRUE(small.complete) << rtree;
        // Outside the layer, and an inverted box: nothing, complete.
        for (const geom::Extent& nowhere :
             {geom::Extent{120, 60, 130, 70}, geom::Extent{10, 10, 5, 5}}) {
            // The first box lies beyond the grid, whose largest x is 49.5. The second has its
            // minimum above its maximum and has to match nothing rather than be turned round or
            // reported as an error.
            auto none = query(*s, 1000, nowhere);
            EXPECT_TRUE(none.features.empty()) << rtree;
            EXPECT_TRUE(none.complete) << rtree;
            EXPECT_EQ(none.estimated_total, 0u) << rtree;
        }
        // A view within a budget of no bytes refuses its one feature.
        auto view = s->load_view(od::FeatureQuery{std::nullopt, 100}, 0);
        // An error is wanted here because not even one feature fits; an empty answer would look
        // like an empty layer.
        ASSERT_TRUE(std::holds_alternative<od::DataError>(view));
        EXPECT_EQ(std::get<od::DataError>(view).to_text(), od::kFeatureOverBudget);
        // The row limit is above the table's size, so only the 200,000 bytes can bound this
        // answer. It must come back smaller yet not empty, where the budget of zero above gave an
        // error.
        auto fitted = s->load_view(od::FeatureQuery{std::nullopt, 100000}, 200'000);
        ASSERT_TRUE(std::holds_alternative<od::FeatureQueryResult>(fitted));
        EXPECT_LE(od::feature_list_heap_size(std::get<od::FeatureQueryResult>(fitted).features),
                  200'000u);
        EXPECT_FALSE(std::get<od::FeatureQueryResult>(fitted).features.empty());
    }
}

TEST(GeoPackageRead, RowsLeftOutAndUnreadable) {
    Fixture f(
        "CREATE TABLE t (fid INTEGER PRIMARY KEY, geom, name TEXT);"
        "CREATE VIRTUAL TABLE rtree_t_geom USING rtree(id, minx, maxx, miny, maxy);");
    ASSERT_EQ(register_table(*f.db, "t"), "");
    const geom::Geometry p = geom::Geometry::point(1, 2);
    // The position plus one is the fid. The comments separate three outcomes: read, left out
    // without a word, and counted as unreadable. The flag byte explains two of them: 0x11 is the
    // little-endian bit plus the empty bit, and 0x0B is the little-endian bit plus envelope code
    // 5, as 0x0B >> 1 is 5.
    const std::vector<Db::Bound> geometries = {
        gp_boxed(p),                                    // 1 read
        std::monostate{},                               // 2 no geometry: left out
        gp_blob(p, 0x11),                               // 3 the empty flag: left out
        std::string("POINT(1 2)"),                      // 4 text: unreadable
        Bytes{'G', 'P', 0},                             // 5 too short: unreadable
        gp_blob(p, 0x0B),                               // 6 envelope code 5: unreadable
        Bytes{'G', 'P', 0, 3, 0, 0, 0, 0, 0, 0, 0, 0},  // 7 shorter than its header: unreadable
        *geom::wkb::write_geometry(p),                  // 8 plain WKB: read
        Bytes{'G', 'P', 0, 1, 0, 0, 0, 0, 1, 2},        // 9 broken WKB: unreadable
        gp_blob(p, 0x03, {NAN, NAN, NAN, NAN}),         // 10 NaN envelope: as none, read
    };
    for (std::size_t i = 0; i < geometries.size(); ++i) {
        ASSERT_EQ(f.db->run("INSERT INTO t VALUES (?1, ?2, ?3)",
                            {std::int64_t(i + 1), geometries[i], "n" + std::to_string(i + 1)}),
                  "");
        // Each row gets an index entry at (1, 2), even those without a usable geometry. Otherwise
        // the query with a box would never meet them, and its count of unreadable rows would
        // differ from the scan's.
        ASSERT_EQ(
            f.db->run("INSERT INTO rtree_t_geom VALUES (?1, 1, 1, 2, 2)", {std::int64_t(i + 1)}),
            "");
    }
    const std::string path = f.done();
    auto s = open_table(path);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->info().has_index);
    // No box makes the reader go through the table; the box around (1, 2) takes it through the
    // R-tree. Both must give the same features and the same count.
    for (const std::optional<geom::Extent>& box :
         {std::optional<geom::Extent>(), std::optional(geom::Extent{0, 0, 5, 5})}) {
        auto r = query(*s, 100, box);
        std::vector<std::uint64_t> ids;
        for (const auto& feature : r.features) ids.push_back(feature.id);
        EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 8, 10})) << box.has_value();
        // The five are the rows 4, 5, 6, 7 and 9. Rows 2 and 3 hold no geometry, which is not a
        // fault, so they are in neither the features nor this count.
        EXPECT_EQ(r.unreadable, 5u) << box.has_value();
        EXPECT_EQ(r.features[0].attrs, std::vector<od::Value>{od::Value::text("n1")});
    }
}

TEST(GeoPackageRead, ValuesAsEachFieldTypeReadsThem) {
    using FT = od::FieldType;
    using SV = gpkg::StoredValue;
    // Builds a stored value with only the member its class uses; the others keep zero or empty, so
    // a case cannot pass by reading the wrong one unnoticed.
    auto stored = [](SV::Class c, std::int64_t i = 0, double r = 0, std::string b = {}) {
        return SV{c, i, r, std::move(b)};
    };
    // The stored class decides first and the field type second. Whole reals become integers only
    // up to a bound: -8,500,000,000,000,001 converts, while 9e15 stays real. Numbers in a Text
    // field stay numbers, blobs become base64 text there and null in an Integer field, and text
    // that does not parse as the field's number is null.
    const struct {
        SV value;
        FT type;
        od::Value want;
    } cases[] = {
        {stored(SV::Class::Null), FT::Integer, od::Value::null()},
        {stored(SV::Class::Blob, 0, 0, "ab"), FT::Text, od::Value::text("YWI=")},
        {stored(SV::Class::Blob, 0, 0, "ab"), FT::Integer, od::Value::null()},
        {stored(SV::Class::Integer, 5), FT::Double, od::Value::real(5)},
        {stored(SV::Class::Integer, 0), FT::Boolean, od::Value::boolean(false)},
        {stored(SV::Class::Integer, -3), FT::Boolean, od::Value::boolean(true)},
        {stored(SV::Class::Integer, 7), FT::Text, od::Value::integer(7)},
        {stored(SV::Class::Integer, 7), FT::Integer, od::Value::integer(7)},
        {stored(SV::Class::Real, 0, 3.0), FT::Integer, od::Value::integer(3)},
        {stored(SV::Class::Real, 0, 3.5), FT::Integer, od::Value::real(3.5)},
        {stored(SV::Class::Real, 0, 9e15), FT::Integer, od::Value::real(9e15)},
        {stored(SV::Class::Real, 0, -8.5e15 - 1), FT::Integer,
         od::Value::integer(-8'500'000'000'000'001)},
        {stored(SV::Class::Real, 0, 2.5), FT::Boolean, od::Value::real(2.5)},
        {stored(SV::Class::Real, 0, 2.5), FT::Text, od::Value::real(2.5)},
        {stored(SV::Class::Text, 0, 0, "caf\xc3\xa9"), FT::Text, od::Value::text("caf\xc3\xa9")},
        {stored(SV::Class::Text, 0, 0, "a\xff"), FT::Text, od::Value::text("a\xef\xbf\xbd")},
        {stored(SV::Class::Text, 0, 0, " 12 "), FT::Integer, od::Value::integer(12)},
        {stored(SV::Class::Text, 0, 0, "abc"), FT::Integer, od::Value::null()},
        {stored(SV::Class::Text, 0, 0, "2.5"), FT::Double, od::Value::real(2.5)},
        {stored(SV::Class::Text, 0, 0, "Yes"), FT::Boolean, od::Value::boolean(true)},
        {stored(SV::Class::Text, 0, 0, "no"), FT::Boolean, od::Value::boolean(false)},
    };
    // Each rule is checked on column_value alone first, without SQLite's affinity changing the
    // value before the conversion sees it.
    for (const auto& c : cases)
        EXPECT_EQ(gpkg::column_value(c.value, c.type), c.want) << c.value.bytes;

    // The same rules on rows read from a file. A column without a declared
    // type is a Text field that keeps what was stored; a REAL that is whole
    // is stored as an integer by the column's affinity.
    Fixture f(
        "CREATE TABLE t (fid INTEGER PRIMARY KEY, geom BLOB, s, i INTEGER, j INTEGER, d REAL, b "
        "BOOLEAN, x TEXT);");
    ASSERT_EQ(register_table(*f.db, "t"), "");
    const Bytes at_origin = gp_boxed(geom::Geometry::point(0, 0));
    // A row with good attributes but no geometry. It is left out, so the two features below are
    // rows 2 and 3.
    ASSERT_EQ(f.db->exec("INSERT INTO t VALUES (1, NULL, 1, 1, 1, 1, 1, 'x')"), "");
    // INTEGER affinity stores 3.0 as the integer 3 but must keep 3.5 as a real, and REAL affinity
    // turns 2 into 2.0. The blob X'00' stays a blob in the TEXT column and comes out as base64,
    // "AA==".
    ASSERT_EQ(f.db->run("INSERT INTO t VALUES (2, ?1, 4, 3.0, 3.5, 2, 0, X'00')", {at_origin}), "");
    // Values that do not suit their columns: a blob and the text abc under INTEGER, and n/a under
    // REAL, all of which read as null. "yes" is accepted as a true boolean, and TEXT affinity
    // stores 12 as the text "12".
    ASSERT_EQ(
        f.db->run("INSERT INTO t VALUES (3, ?1, 2.5, X'01', 'abc', 'n/a', 'yes', 12)", {at_origin}),
        "");
    auto s = open_table(f.done());
    ASSERT_TRUE(s);
    auto r = query(*s, 10);
    ASSERT_EQ(r.features.size(), 2u);
    // The kind is put in front of the text so that an integer and a real which print alike still
    // differ, and a failure shows both in readable form.
    auto texts = [](const std::vector<od::Value>& values) {
        std::vector<std::string> out;
        for (const auto& v : values)
            out.push_back(std::to_string(int(v.kind())) + ":" + v.to_text());
        return out;
    };
    EXPECT_EQ(texts(r.features[0].attrs),
              texts({od::Value::integer(4), od::Value::integer(3), od::Value::real(3.5),
                     od::Value::real(2), od::Value::boolean(false), od::Value::text("AA==")}));
    EXPECT_EQ(texts(r.features[1].attrs),
              texts({od::Value::real(2.5), od::Value::null(), od::Value::null(), od::Value::null(),
                     od::Value::boolean(true), od::Value::text("12")}));
}

TEST(GeoPackageRead, GeometryHeaders) {
    using Status = gpkg::GpkgHeader::Status;
    // "GP", version, flags, SRID, then the envelope values in either byte order.
    auto header_blob = [](std::uint8_t flags, std::initializer_list<double> box, bool big_endian) {
        // Flag bit 0 set means little-endian, bits 1 to 3 hold the envelope code and 0x10 marks an
        // empty geometry. The four bytes after the flags are the same for both byte orders, which
        // is harmless here because no case compares the SRID.
        Bytes b = {'G', 'P', 0, flags, 0x10, 0x0F, 0, 0};
        for (double v : box) {
            Bytes one;
            put_f64(one, v);
            // put_f64 writes the lowest byte first, so reversing each group of eight gives the
            // big-endian form. The order of the numbers themselves must not change.
            if (big_endian) std::reverse(one.begin(), one.end());
            b.insert(b.end(), one.begin(), one.end());
        }
        return b;
    };
    // Flags 0x03 are little-endian with envelope code 1, four doubles in the order min x, max x,
    // min y, max y. The numbers 1, 2, 3, 4 therefore mean x from 1 to 2 and y from 3 to 4, which
    // an Extent writes as {1, 3, 2, 4}.
    Bytes le = header_blob(0x03, {1.0, 2.0, 3.0, 4.0}, false);
    // One byte stands in for the WKB. The header parser does not judge it; it only has to find
    // where it starts.
    le.push_back(0xAA);
    const Bytes be = header_blob(0x02, {1.0, 2.0, 3.0, 4.0}, true);
    // Min x of 2 is above max x of 1. Such a box is ignored, but its 32 bytes still have to be
    // skipped to reach the WKB.
    const Bytes inverted = header_blob(0x03, {2.0, 1.0, 3.0, 4.0}, false);
    const Bytes nan_box = header_blob(0x03, {std::nan(""), 2.0, 3.0, 4.0}, false);
    // Flags 0x05 carry code 2, which adds a z range: six doubles, 48 bytes. Only x and y reach the
    // extent, yet the WKB must be looked for after all 48.
    Bytes xyz = header_blob(0x05, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, false);
    xyz.push_back(0x01);
    // 80 bytes is more than the 8 of the header and the 64 of the largest envelope the format
    // defines. The blob is thus refused for its code, 0x0A >> 1 = 5, and not for its length.
    Bytes code5(80, 0);
    code5[0] = 'G';
    code5[1] = 'P';
    code5[3] = 0x0A;
    // Unusable means no geometry can be taken from the blob, while NoEnvelope still leaves WKB to
    // read with its box unknown. A blob that does not begin with GP is taken as plain WKB and
    // keeps all its bytes, but one that begins with GP and is cut short is not.
    const struct {
        std::string name;
        Bytes blob;
        Status status;
        std::optional<geom::Extent> envelope;
        std::size_t wkb_bytes;
    } cases[] = {
        {"no bytes", {}, Status::Unusable, std::nullopt, 0},
        {"one byte", {'G'}, Status::Unusable, std::nullopt, 0},
        {"plain WKB keeps every byte", {1, 1, 0, 0, 0}, Status::NoEnvelope, std::nullopt, 5},
        {"GP alone", {'G', 'P'}, Status::Unusable, std::nullopt, 0},
        {"GP of 3", {'G', 'P', 0}, Status::Unusable, std::nullopt, 0},
        {"header only", {'G', 'P', 0, 0x01, 0, 0, 0, 0}, Status::NoEnvelope, std::nullopt, 0},
        {"header cut", {'G', 'P', 0, 0x01, 0, 0, 0}, Status::Unusable, std::nullopt, 0},
        {"little-endian box", le, Status::Envelope, geom::Extent{1, 3, 2, 4}, 1},
        {"big-endian box", be, Status::Envelope, geom::Extent{1, 3, 2, 4}, 0},
        {"inverted box: WKB after the 32 bytes", inverted, Status::NoEnvelope, std::nullopt, 0},
        {"NaN bound", nan_box, Status::NoEnvelope, std::nullopt, 0},
        {"xyz envelope of 48 bytes", xyz, Status::Envelope, geom::Extent{1, 3, 2, 4}, 1},
        {"code 2 short", header_blob(0x04, {1.0, 2.0, 3.0, 4.0}, false), Status::Unusable,
         std::nullopt, 0},
        {"code 5", code5, Status::Unusable, std::nullopt, 0},
        {"empty flag, no envelope",
         {'G', 'P', 0, 0x11, 0, 0, 0, 0},
         Status::Unusable,
         std::nullopt,
         0},
        {"empty flag with a box", header_blob(0x13, {1.0, 2.0, 3.0, 4.0}, false), Status::Unusable,
         std::nullopt, 0},
        {"empty flag, big-endian box", header_blob(0x12, {1.0, 2.0, 3.0, 4.0}, true),
         Status::Unusable, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const gpkg::GpkgHeader h = gpkg::geometry_header(c.blob);
        EXPECT_EQ(h.status, c.status) << c.name;
        EXPECT_EQ(h.envelope(), c.envelope) << c.name;
        EXPECT_EQ(h.wkb.size(), c.wkb_bytes) << c.name;
        if (h.status != Status::Unusable) {
            // The WKB is a view into the blob, not a copy, so it must end exactly where the blob
            // ends. This catches a wrong start that the size alone might hide, and it means that
            // the blob has to outlive the header.
            EXPECT_EQ(h.wkb.data() + h.wkb.size(), c.blob.data() + c.blob.size()) << c.name;
        }
    }
    // The two byte orders read the same four numbers.
    const gpkg::GpkgHeader a = gpkg::geometry_header(le);
    const gpkg::GpkgHeader b = gpkg::geometry_header(be);
    EXPECT_EQ(std::tuple(a.min_x, a.max_x, a.min_y, a.max_y),
              std::tuple(b.min_x, b.max_x, b.min_y, b.max_y));
    // Comparing the two byte orders with each other would also pass if both were read wrongly in
    // the same way, so the numbers are checked as well.
    EXPECT_EQ(std::tuple(a.min_x, a.max_x, a.min_y, a.max_y), std::tuple(1.0, 2.0, 3.0, 4.0));
}

TEST(GeoPackageRead, PlainField) {
    const std::string name = "height";
    const od::Field f = od::Field::make(name, od::FieldType::Double);
    // The two-argument maker leaves the third member unset. An empty name is accepted as it is.
    EXPECT_EQ(f, (od::Field{"height", od::FieldType::Double, std::nullopt}));
    EXPECT_EQ(od::Field::make("", od::FieldType::Text).name, "");
}

TEST(GeoPackageRead, QuotedIdentifiersAndTableNames) {
    // A table and columns whose names need quoting read like any other.
    Fixture f(
        "CREATE TABLE \"ro\"\"ads; DROP\" (\"f\"\"id\" INTEGER PRIMARY KEY, \"g e\" BLOB, "
        "\"na\"\"me\" TEXT);"
        "CREATE VIRTUAL TABLE \"rtree_ro\"\"ads; DROP_g e\" USING rtree(id, minx, maxx, miny, "
        "maxy);");
    // The names are bound as values here, so they are given raw, with one quote mark. In the SQL
    // text around this line the same name stands in double quotes with its inner quote doubled.
    ASSERT_EQ(register_table(*f.db, "ro\"ads; DROP", "POINT", 4326, "g e"), "");
    ASSERT_EQ(f.db->run("INSERT INTO \"ro\"\"ads; DROP\" VALUES (3, ?1, 'x')",
                        {gp_boxed(geom::Geometry::point(1, 1))}),
              "");
    ASSERT_EQ(f.db->exec("INSERT INTO \"rtree_ro\"\"ads; DROP_g e\" VALUES (3, 1, 1, 1, 1)"), "");
    auto s = open_table(f.done());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->info().has_index);
    // The box sends the query through the index, whose name is put together from the table and the
    // column, so that name must be quoted correctly too. Fid 3 joins the index entry to its row.
    auto r = query(*s, 10, geom::Extent{0, 0, 2, 2});
    ASSERT_EQ(r.features.size(), 1u);
    EXPECT_EQ(r.features[0].id, 3u);
    EXPECT_EQ(r.features[0].attrs, std::vector<od::Value>{od::Value::text("x")});
}

// Sets the step budget and the time limit of connections opened while the
// value lives, and restores both when it goes.
struct Limits {
    // Member initialisers run before the constructor's body, so both old values are read before
    // either is changed. Moving these reads below the setters would save the new values and never
    // restore the old ones.
    std::uint64_t saved_budget = gpkg::step_budget();
    std::chrono::milliseconds saved_time = gpkg::query_time_limit();
    Limits(std::uint64_t budget, std::chrono::milliseconds time) {
        gpkg::set_step_budget(budget);
        gpkg::set_query_time_limit(time);
    }
    ~Limits() {
        gpkg::set_step_budget(saved_budget);
        gpkg::set_query_time_limit(saved_time);
    }
};

// The World Atlas cities as ogr2ogr writes them, in a file of its own.
std::string atlas_cities(const TempDir& dir, const std::string& name) {
    const std::string path = dir.at(name);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ(ogr2ogr({"-f", "GPKG", "-nln", "cities", path, atlas_path("cities").string()}), "");
    return path;
}

TEST(GeoPackageRead, RunawayViewsAreStopped) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    // Each case leaves one limit so high that it cannot be the one that fires. The error text is
    // the same for both, so this is the only way to tell which limit stopped the query.
    constexpr std::uint64_t kNoBudget = std::numeric_limits<std::uint64_t>::max();
    constexpr auto kNoTime = std::chrono::hours(1);
    // The views become the file's one feature table.
    const std::string recursive =
        "CREATE VIEW v AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
        "SELECT x AS fid, NULL AS geom FROM c;";
    // 243^4 rows: it ends, hours later.
    const std::string cross =
        "CREATE VIEW v AS SELECT a.fid AS fid, a.geom AS geom FROM cities a, cities b, cities c, "
        "cities d;";
    const struct {
        const char* what;
        std::string view;
        std::uint64_t budget;
        std::chrono::milliseconds time;
    } cases[] = {
        {"a recursive view, by the step budget", recursive, 5'000'000, kNoTime},
        {"a recursive view, by the clock", recursive, kNoBudget, std::chrono::milliseconds(50)},
        {"a cross join, by the clock", cross, kNoBudget, std::chrono::milliseconds(50)},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = atlas_cities(dir, "v" + std::to_string(n++) + ".gpkg");
        {
            Db db(path);
            // The view's text must end with a semicolon as the DELETE follows it directly.
            // Removing the registration of cities leaves v as the one feature table, so opening
            // without a name picks it. The enclosing block closes this writer before the reader
            // starts.
            ASSERT_EQ(db.exec(c.view + "DELETE FROM gpkg_geometry_columns;"), "");
            ASSERT_EQ(register_table(db, "v"), "");
        }
        // Has to exist before the file is opened, as a connection takes its limits when it is
        // made. It goes at the end of each round, so one case's limits do not reach the next
        // round's setup.
        const Limits limits(c.budget, c.time);
        // The opening itself must give up; no query for features is made. Without the limits this
        // line would not return for the recursive view, which has no last row.
        EXPECT_EQ(open_error(path), "GeoPackage: a query ran too long and was stopped");
        // Through the format table as well, the file named in front.
        auto opened = od::open_chunked_source(path, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<od::DataError>(opened));
        EXPECT_EQ(std::get<od::DataError>(opened).to_text(),
                  "GeoPackage: a query ran too long and was stopped");
    }
}

TEST(GeoPackageRead, HealthyReadsAreNotTimed) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    // With no time at all, a file whose statements give their rows quickly
    // still reads whole, by a scan and through its R-tree, as GDAL reads it.
    TempDir dir;
    const std::string path = atlas_cities(dir, "c.gpkg");
    auto summary = orvella::tests::ogrinfo_summary(path);
    ASSERT_TRUE(summary) << summary.error();
    // The step budget stays at its default while the base time is zero, so a limit that struck
    // healthy statements would show up here at once.
    const Limits limits(gpkg::kDefaultStepBudget, std::chrono::milliseconds(0));
    auto s = open_table(path);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->info().has_index);
    EXPECT_EQ(s->info().feature_count, summary->count);
    const od::FeatureQueryResult all = query(*s, 1'000'000);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(all.features.size(), summary->count);
    // The layer's own extent as the box should lose nothing, including the cities that lie on its
    // edge.
    const od::FeatureQueryResult boxed = query(*s, 1'000'000, summary->extent);
    EXPECT_EQ(boxed.features.size(), summary->count);
    // Each connection's limit grows with its file's size.
    auto c = od::open_sqlite_readonly(path);
    ASSERT_TRUE(std::holds_alternative<gpkg::Connection>(c));
    // The expected limit is worked out from the same base of zero and the file's size, so what
    // remains is the part that grows with the file. This shows that the connection takes its own
    // file into account and not the bare setting.
    EXPECT_EQ(std::get<gpkg::Connection>(c).state().time_limit,
              od::query_time_limit(std::chrono::milliseconds(0), std::filesystem::file_size(path)));
}

TEST(GeoPackageRead, QueryTimeLimitGrowsWithTheFile) {
    using std::chrono::milliseconds;
    constexpr std::uint64_t kMiB = 1 << 20;
    // The rows show one second added for each 64 MiB: 640 MiB on a base of 2 s gives 12 s, and 32
    // MiB on none gives 500 ms. A negative base counts as zero. The last two rows hold the largest
    // possible size and base, where the sum must stop at kQueryTimeMost and not overflow.
    const struct {
        milliseconds base;
        std::uint64_t bytes;
        milliseconds want;
    } cases[] = {
        {milliseconds(2000), 0, milliseconds(2000)},
        {milliseconds(2000), 64 * kMiB, milliseconds(3000)},
        {milliseconds(2000), 640 * kMiB, milliseconds(12000)},
        {milliseconds(0), 32 * kMiB, milliseconds(500)},
        {milliseconds(-5), 0, milliseconds(0)},
        {milliseconds(2000), std::numeric_limits<std::uint64_t>::max(), od::kQueryTimeMost},
        {milliseconds::max(), 1, od::kQueryTimeMost},
    };
    for (const auto& c : cases)
        EXPECT_EQ(od::query_time_limit(c.base, c.bytes), c.want)
            << c.base.count() << " ms, " << c.bytes << " bytes";
}

TEST(GeoPackageRead, HotJournalIsToldAndLeftAsItIs) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    TempDir dir;
    const std::string original = atlas_cities(dir, "w.gpkg");
    std::filesystem::create_directories(dir.at("copy"));
    const std::string path = dir.at("copy/x.gpkg");
    // SQLite looks for a journal under the database's name with "-journal" added, so the copy's
    // journal must be renamed along with the file.
    const std::string journal = path + "-journal";
    {
        // A writer in the middle of a transaction, its page cache so small
        // that changed pages already reached the file: the file and its
        // journal copied then are what a writer killed there leaves.
        Db writer(original);
        ASSERT_EQ(
            writer.exec("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1; BEGIN IMMEDIATE; "
                        "DELETE FROM cities;"),
            "");
        // Both copies are taken while the transaction is open. The ROLLBACK below restores the
        // original and removes its journal, so copying any later would give a clean file and
        // nothing to test. The original stays whole and supplies the expected count.
        std::filesystem::copy_file(original, path);
        std::filesystem::copy_file(original + "-journal", journal);
        ASSERT_EQ(writer.exec("ROLLBACK;"), "");
    }
    // The library's own shell, reading only, cannot read it either.
    const auto shell = orvella::tests::gdal_program("sqlite3");
    if (shell)
        EXPECT_FALSE(orvella::tests::run_gdal("sqlite3",
                                              {"-readonly", path, "SELECT count(*) FROM cities;"}));
    auto summary = orvella::tests::ogrinfo_summary(original);
    ASSERT_TRUE(summary) << summary.error();
    // Contents are kept from before the reader is tried, so that the later comparison shows
    // neither the file nor the journal was changed by the two refused attempts.
    const std::string file_before = TempDir::read(path);
    const std::string journal_before = TempDir::read(journal);
    const std::string told =
        "GeoPackage: the file has an unfinished write (x.gpkg-journal beside it, left by a program "
        "that stopped "
        "while writing): open it once in a program that may write to it, such as sqlite3, which "
        "rolls that write "
        "back; removing the journal instead would leave the file damaged";
    EXPECT_EQ(open_error(path), told);
    // Listing layers is a separate way into the file and has to give the same explanation, not an
    // empty list.
    auto listed = od::list_file_layers(path);
    ASSERT_TRUE(std::holds_alternative<od::DataError>(listed));
    EXPECT_EQ(std::get<od::DataError>(listed).to_text(), told);
    EXPECT_EQ(TempDir::read(path), file_before);
    EXPECT_EQ(TempDir::read(journal), journal_before);
    // Doing as told: the shell, writing, rolls the write back, and the file
    // then reads as GDAL reads the original.
    if (!shell) GTEST_SKIP() << "sqlite3 is missing (Debian package sqlite3)";
    auto counted = orvella::tests::run_gdal("sqlite3", {path, "SELECT count(*) FROM cities;"});
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, std::to_string(summary->count) + "\n");
    // Once the write is rolled back the shell deletes the journal, and that is what lets the
    // read-only open below succeed.
    EXPECT_FALSE(std::filesystem::exists(journal));
    auto s = open_table(path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info().feature_count, summary->count);
}

TEST(GeoPackageRead, ListedTableThatIsNotThereOpensWithoutCount) {
    // gpkg_geometry_columns names a table the file lacks: its count cannot
    // even be prepared, and the opening goes on without one.
    Fixture f;
    ASSERT_EQ(register_table(*f.db, "ghost"), "");
    auto s = open_table(f.done());
    ASSERT_TRUE(s);
    // The count is optional, and here it must be absent rather than zero, since zero would claim
    // that the table was read and found empty. The failure comes out at the first query instead.
    EXPECT_FALSE(s->info().feature_count);
    auto q = s->query(od::FeatureQuery{});
    ASSERT_TRUE(std::holds_alternative<od::DataError>(q));
    EXPECT_TRUE(std::get<od::DataError>(q).to_text().starts_with("GeoPackage: "))
        << std::get<od::DataError>(q).to_text();
}

TEST(GeoPackageRead, LockPoisonedAndConnectionRules) {
    Fixture f;
    // Twenty points, all on y = 0 with x from 0.5 to 10. The box used by the threads below ends at
    // x = 3 and so holds points 1 to 6.
    auto s = open_table(grid_file(f, 20, true));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->supports_chunks());
    auto chunks = s->for_each_chunk(od::FeatureQuery{}, 1000,
                                    [](std::vector<od::Feature>&&) { return std::nullopt; });
    ASSERT_TRUE(std::holds_alternative<od::DataError>(chunks));
    EXPECT_EQ(std::get<od::DataError>(chunks).to_text(), od::kNoChunkTraversal);
    EXPECT_EQ(s->remote_file(), nullptr);
    // Queries from several threads at once share the one connection in turn.
    std::vector<std::thread> threads;
    // The threads only count their good answers, and the total is checked after the joins: 4
    // threads times 20 queries is 80. One failed or mixed-up answer makes the sum fall short.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                auto r = s->query(od::FeatureQuery{geom::Extent{0, 0, 3, 3}, 100});
                if (auto* ok = std::get_if<od::FeatureQueryResult>(&r);
                    ok && ok->features.size() == 6)
                    ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 80);
    // Must come after the joins, as from here on each query is expected to fail. query has an
    // error to return, while sample_geometry_type returns a bare type and so answers None.
    s->poison_for_test();
    auto r = s->query(od::FeatureQuery{std::nullopt, 10});
    ASSERT_TRUE(std::holds_alternative<od::DataError>(r));
    EXPECT_EQ(std::get<od::DataError>(r).to_text(), "GeoPackage connection poisoned");
    EXPECT_EQ(s->sample_geometry_type(), geom::GeometryType::None);
}

TEST(GeoPackageRead, BytesGoThroughAPrivateCopyThatIsDeleted) {
    Fixture f;
    const std::string path = grid_file(f, 30, true);
    const std::string text = TempDir::read(path);
    const Bytes bytes(text.begin(), text.end());
    // Lists the copies by the name pattern with this process's id in it, so that files of other
    // test processes running at the same time do not disturb the comparison.
    auto temp_files = [] {
        std::set<std::string> names;
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
            const std::string n = e.path().filename().string();
            if (n.starts_with("orvella-" + std::to_string(::getpid()) + "-") &&
                n.ends_with(".gpkg"))
                names.insert(e.path().string());
        }
        return names;
    };
    const auto before = temp_files();
    {
        auto opened = od::open_geopackage_bytes(bytes, std::string("PTS"));
        ASSERT_TRUE(std::holds_alternative<od::GeoPackageSource>(opened));
        auto& s = std::get<od::GeoPackageSource>(opened);
        EXPECT_EQ(s.info().name, "pts");
        EXPECT_EQ(query(s, 100).features.size(), 30u);
        const auto during = temp_files();
        // Exactly one more file than before while the source is open. The loop skips those that
        // were there already and checks the new one.
        ASSERT_EQ(during.size(), before.size() + 1);
        for (const auto& p : during) {
            if (before.count(p)) continue;
            struct stat st {};
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            // Read and write for the owner and nothing for anyone else, since the temporary
            // directory is shared with other users.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    // The source went out of scope with the block above, and its copy has to be gone by now, with
    // no call to close it.
    EXPECT_EQ(temp_files(), before);
    // A failed open leaves nothing behind either.
    auto bad = od::open_geopackage_bytes(Bytes(100, 7), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<od::DataError>(bad));
    EXPECT_EQ(temp_files(), before);
    // Through the streamed-source factories, by file and by bytes.
    auto by_bytes =
        od::open_indexed_source("x.GPKG", std::make_shared<const Bytes>(bytes), std::nullopt);
    // With bytes there is only the name to go by, and its ending is in capitals here, so the
    // choice of reader must ignore letter case.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<od::FeatureProvider>>(by_bytes));
    EXPECT_EQ(std::get<std::unique_ptr<od::FeatureProvider>>(by_bytes)->info().feature_count, 30u);
    auto by_file = od::open_chunked_source(path, std::string("pts"));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<od::FeatureProvider>>(by_file));
    EXPECT_TRUE(std::get<std::unique_ptr<od::FeatureProvider>>(by_file)->info().has_index);
}

TEST(GeoPackageRead, SqlSteps) {
    using FT = od::FieldType;
    // The order of the tests shows in the mixed names: boolint is Boolean, so BOOL is tried before
    // INT, and FLOATING INT is Integer, so INT is tried before FLOAT. BLOB gives no type at all,
    // and a name that matches nothing is Text.
    const std::pair<std::string, std::optional<FT>> declared[] = {{"BOOLEAN", FT::Boolean},
                                                                  {"BIGINT", FT::Integer},
                                                                  {"TINYINT", FT::Integer},
                                                                  {"POINT", FT::Integer},
                                                                  {"DOUBLE PRECISION", FT::Double},
                                                                  {"DATETIME", FT::Text},
                                                                  {"DATE", FT::Text},
                                                                  {"VARCHAR", FT::Text},
                                                                  {"BLOB", std::nullopt},
                                                                  {"blob", std::nullopt},
                                                                  {"FLOATING INT", FT::Integer},
                                                                  {"FLOATING POINT", FT::Integer},
                                                                  {"", FT::Text},
                                                                  {"decimal(8,2)", FT::Double},
                                                                  {"boolint", FT::Boolean},
                                                                  {"real", FT::Double},
                                                                  {"Real", FT::Double},
                                                                  {"integer", FT::Integer},
                                                                  {"nvarchar(40)", FT::Text},
                                                                  {"NUMERIC", FT::Double},
                                                                  {"float", FT::Double}};
    for (const auto& [type, want] : declared)
        EXPECT_EQ(od::sqlite::declared_field_type(type), want) << type;
    // The text is split into pieces because a hex escape takes in all hex digits after it: without
    // the break, \x01 followed by b would be one escape. C2 85 is the control character U+0085 and
    // goes, whereas C2 A0, the no-break space, stays.
    EXPECT_EQ(od::strip_control_chars("a\x01"
                                      "b\x7f"
                                      "c\xc2\x85"
                                      "d\xc2\xa0\n"),
              "abcd\xc2\xa0");

    // The table names a statement gives: text rows only, in its order.
    TempDir dir;
    {
        Db db(dir.at("n.db"));
        // The column has no declared type, so each value keeps its class: 7 stays an integer and
        // X'61' a blob. The blob's one byte is the letter a, so a reader that ignored the class
        // would list a twice.
        ASSERT_EQ(
            db.exec("CREATE TABLE gpkg_geometry_columns (table_name);"
                    "INSERT INTO gpkg_geometry_columns VALUES ('b'), (7), (NULL), (X'61'), ('a');"),
            "");
    }
    auto c = od::open_sqlite_readonly(dir.at("n.db"));
    ASSERT_TRUE(std::holds_alternative<gpkg::Connection>(c));
    auto& connection = std::get<gpkg::Connection>(c);
    // The sorting is done by this statement; feature_table_names keeps the order it is given. The
    // statement is declared after the connection and is therefore finished before the connection
    // closes.
    gpkg::Statement s(connection.state(),
                      "SELECT table_name FROM gpkg_geometry_columns ORDER BY table_name");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(gpkg::feature_table_names(s), (std::vector<std::string>{"a", "b"}));
    // The connection refuses to write.
    EXPECT_TRUE(gpkg::exec(connection.state(), "CREATE TABLE z (a);").has_value());
}

}  // namespace gpkg_read_test
