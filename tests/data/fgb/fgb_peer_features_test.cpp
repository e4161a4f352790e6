// The FlatGeobuf reader's features beside GDAL's reading of the same files,
// which ogr2ogr wrote: every field type ogr2ogr writes, nulls, Z and M
// ordinates, multi-part shapes and collections, read whole from the file and
// from memory; box queries against the features whose extents meet the box,
// worked out from GDAL's features.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "data/fgb/reader_internal.hpp"
#include "data/fgb/source.hpp"
#include "data/gdal_rows.hpp"
#include "gdal_fixtures.hpp"
#include "peer_lonlat.hpp"
#include "temp_dir.hpp"

namespace fgb_peer_features_test {

namespace od = orvella::data;
namespace fgb = orvella::data::fgb;
namespace geom = orvella::geom;
using orvella::tests::TempDir;

// One row per shape, the typed columns partly empty (null).
constexpr const char* kTable = R"csv(WKT,i,big,r,s,d,dt,b,sh,f
"POINT Z (1 2 3)",1,5000000000,1.5,a,2024-01-02,2024-01-02T03:04:05Z,1,12,1.25
"LINESTRING M (0 0 5,1 1 6,2 0 7)",,,,,,,,,
"POLYGON ZM ((0 0 1 2,4 0 1 2,4 4 1 2,0 0 1 2),(1 1 1 1,2 1 1 1,2 2 1 1,1 1 1 1))",-3,-9000000000,-2.25,"x y",1999-12-31,,0,-5,-0.5
"MULTIPOLYGON (((10 10,11 10,11 11,10 10)),((12 12,13 12,13 13,12 12),(12.2 12.1,12.8 12.1,12.8 12.7,12.2 12.1)))",4,4,4,ü,,,,,
"MULTILINESTRING Z ((0 0 1,1 1 1),(2 2 2,3 3 3))",5,5,5,t,,,,,
"MULTIPOINT M ((1 1 1),(2 2 2))",6,6,6,u,,,,,
"GEOMETRYCOLLECTION (POINT (1 1),LINESTRING (0 0,1 1),POLYGON ((5 5,6 5,6 6,5 5)),POLYGON ((7 7,8 7,8 8,7 7)))",7,7,7,v,,,,,
"POINT (-170.5 -80.25)",8,8,8,"",,,,,
)csv";
// One type for each column of the table, in the same order and starting with the WKT column.
// Without them the CSV columns would not carry these exact types. The `big` column needs 64 bits:
// 5000000000 doesn't fit in 32.
constexpr const char* kTableTypes =
    R"csv("String","Integer","Integer64","Real","String","Date","DateTime","Integer(Boolean)","Integer(Int16)","Real(Float32)")csv";

// Every row of ours as GDAL's feature in the same place: the same geometry,
// each field's value equal to GDAL's (a field GDAL leaves out is null).
void expect_as_gdal(const std::vector<od::Feature>& ours, const std::vector<od::Field>& fields,
                    const nlohmann::json& gdal) {
    // The loop pairs rows by position, so both sides must have the same length and the same order.
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(ours.size(), gdal.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("feature " + std::to_string(i));
        // Ids are the one-based place of the feature in the file, which the box query test relies
        // on to look features up.
        EXPECT_EQ(ours[i].id, i + 1);
        const nlohmann::json& props = gdal[i].at("properties");
        ASSERT_EQ(ours[i].attrs.size(), fields.size());
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const std::string& name = fields[k].name;
            const od::Value theirs =
                props.contains(name) ? od::Value::from_json(props[name]) : od::Value::null();
            EXPECT_EQ(ours[i].attrs[k], theirs) << name << ": ours " << ours[i].attrs[k].to_text()
                                                << ", GDAL's " << theirs.to_text();
        }
        // GDAL's geometry goes through the project's GeoJSON parser, so both sides are compared as
        // the same type.
        const auto expected = od::geojson::parse_geometry(gdal[i].at("geometry"));
        ASSERT_TRUE(expected.has_value());
        ASSERT_TRUE(ours[i].geometry.has_value());
        EXPECT_TRUE(*ours[i].geometry == *expected) << gdal[i].at("geometry").dump();
    }
}

od::FeatureQueryResult query(const fgb::FlatGeobufSource& s, std::optional<geom::Extent> box) {
    auto r = s.query(od::FeatureQuery{box, 1000000});
    if (auto* e = std::get_if<od::DataError>(&r)) {
        // A failure is recorded and an empty result returned, since ASSERT can't be used in a
        // function that returns a value. The caller's own checks then run against no features.
        ADD_FAILURE() << e->to_text();
        return {};
    }
    return std::get<od::FeatureQueryResult>(std::move(r));
}

// Every feature of the file, its geometry built from the arrays and by way
// of its well-known binary.
void expect_geometry_paths_agree(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes,
                                 std::size_t features) {
    // The features are walked by hand, without the source class: each read starts where the last
    // one said the next feature begins.
    auto b = fgb::detail::Bytes::over(bytes);
    auto read = fgb::detail::read_header(b);
    ASSERT_TRUE(std::holds_alternative<fgb::detail::Header>(read));
    // A reference into `read`, which therefore has to stay alive for the whole walk.
    const auto& header = std::get<fgb::detail::Header>(read);
    fgb::detail::FeatureCursor cursor;
    std::uint64_t position = header.features_start;
    for (std::size_t i = 0; i < features; ++i) {
        std::uint64_t next = 0;
        // An engaged result is an error. On success `next` holds the position after this feature.
        ASSERT_FALSE(cursor.read(b, position, next).has_value());
        const auto direct = cursor.geometry(header);
        // Both ways could agree on no geometry at all, so the presence of one is checked
        // separately.
        EXPECT_TRUE(direct.has_value()) << i;
        EXPECT_EQ(direct, cursor.geometry_by_wkb(header)) << i;
        position = next;
    }
    // After the last feature the position must be the end of the file: nothing is left over, and
    // the count given was the true one.
    EXPECT_EQ(position, b.size());
}

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const std::string& path) {
    const std::string text = TempDir::read(path);
    // The pointer is shared so that the same bytes can serve the in-memory source and the geometry
    // walk.
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// `source` converted by ogr2ogr with `options` into the FlatGeobuf `path`,
// and GDAL's features of it; none (and a failure) when ogr2ogr fails.
std::optional<nlohmann::json> written_and_read(const TempDir& dir,
                                               const std::vector<std::string>& options,
                                               const std::string& source, const std::string& path) {
    std::vector<std::string> args = {"-f", "FlatGeobuf"};
    args.insert(args.end(), options.begin(), options.end());
    // ogr2ogr takes the destination before the source.
    args.insert(args.end(), {path, source});
    if (const auto made = orvella::tests::run_gdal("ogr2ogr", args); !made) {
        ADD_FAILURE() << made.error();
        return std::nullopt;
    }
    // GDAL reads back the converted file, not the source. Whatever the conversion changed, such as
    // the order of features or their ordinates, is then the same on both sides of the comparison.
    auto gdal = orvella::tests::gdal_features(path, dir, {});
    if (!gdal) {
        ADD_FAILURE() << gdal.error();
        return std::nullopt;
    }
    return std::move(*gdal);
}

struct TableCase {
    // Also the name of the file written for the case.
    const char* what;
    std::vector<std::string> options;
};

TEST(FlatGeobufPeer, EveryFieldTypeAndShapeAsGdalReadsThem) {
    // Without ogr2ogr there is nothing to compare with, so the test is skipped rather than failed.
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    // Files with and without a spatial index are laid out differently, since the index lies
    // between the header and the features and its writer sorts them. The `-dim` rows force the
    // same ordinates on every shape, whereas the first two leave each as the table has it.
    const std::vector<TableCase> cases = {
        {"indexed", {"-lco", "SPATIAL_INDEX=YES"}},
        {"plain", {"-lco", "SPATIAL_INDEX=NO"}},
        {"xyzm_indexed", {"-dim", "XYZM", "-lco", "SPATIAL_INDEX=YES"}},
        {"xyz_plain", {"-dim", "XYZ", "-lco", "SPATIAL_INDEX=NO"}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string csv = dir.put("table.csv", kTable).string();
        // GDAL finds the types by name, so this file must stand beside table.csv with the same
        // stem, and be there before the conversion runs.
        dir.put("table.csvt", kTableTypes);
        const std::string path = dir.at(std::string(c.what) + ".fgb");
        const auto gdal = written_and_read(dir, c.options, csv, path);
        ASSERT_TRUE(gdal);
        ASSERT_EQ(gdal->size(), 8u);

        auto from_file = fgb::FlatGeobufSource::open_file(path, "table");
        // Index 0 of the variant is the opened source and the other alternative an error. It is
        // checked before the `std::get` calls below, which would throw on the wrong one.
        ASSERT_EQ(from_file.index(), 0u) << std::get<od::DataError>(from_file).to_text();
        const auto bytes = bytes_of(path);
        auto from_memory = fgb::FlatGeobufSource::open_bytes(bytes, "table");
        ASSERT_EQ(from_memory.index(), 0u) << std::get<od::DataError>(from_memory).to_text();
        // Both ways of opening go through the same checks. The pointers lead into the two variants
        // above, which outlive the loop.
        for (const auto* source : {&std::get<0>(from_file), &std::get<0>(from_memory)}) {
            const od::FeatureQueryResult all = query(*source, std::nullopt);
            EXPECT_EQ(all.unreadable, 0u);
            EXPECT_TRUE(all.complete);
            expect_as_gdal(all.features, source->info().fields, *gdal);
            // Every feature's box meets the world.
            const od::FeatureQueryResult world = query(*source, geom::Extent{-180, -90, 180, 90});
            // A query with a box must give the same features in the same order as one without.
            EXPECT_EQ(world.features, all.features);
        }
        expect_geometry_paths_agree(bytes, gdal->size());
    }
}

// ---- box queries ----

// 400 features of every kind scattered over a part of the world, in sizes
// from a fraction of a degree to a few degrees; `k` is the feature's number.
std::string scattered_layer() {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    // A fixed seed gives the same layer on each run, so a failure can be repeated.
    std::uint64_t seed = 12345;
    auto next = [&]() {
        // The multiplication wraps modulo 2^64, as unsigned arithmetic does. Dropping the low 11
        // bits leaves 53, as many as a double holds exactly, so the quotient is at least 0 and
        // below 1.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(seed >> 11) / double(1ULL << 53);
    };
    // `std::to_string` writes six decimals. The first and last position of a ring come from the
    // same numbers and so the same text, which keeps the ring closed.
    auto pos = [](double x, double y) {
        return "[" + std::to_string(x) + "," + std::to_string(y) + "]";
    };
    for (int k = 0; k < 400; ++k) {
        // x lies in -40 to 40, y in -30 to 30 and r in 0.1 to 3.1. With the offsets below, at most
        // 2r, no feature gets beyond 47 degrees east or west or 37 degrees north or south.
        const double x = -40 + 80 * next(), y = -30 + 60 * next(), r = 0.1 + 3 * next();
        const std::string ring = "[" + pos(x, y) + "," + pos(x + r, y) + "," + pos(x + r, y + r) +
                                 "," + pos(x, y + r * 0.5) + "," + pos(x, y) + "]";
        // A small triangle inside the ring: its top is at y + 0.5r, and the slanting upper edge of
        // the ring is already at y + 0.7r where x + 0.4r is.
        const std::string hole =
            "[" + pos(x + r * 0.4, y + r * 0.3) + "," + pos(x + r * 0.6, y + r * 0.3) + "," +
            pos(x + r * 0.6, y + r * 0.5) + "," + pos(x + r * 0.4, y + r * 0.3) + "]";
        std::string g;
        // Each kind gets 80 of the 400 features.
        switch (k % 5) {
            case 0:
                g = R"({"type":"Point","coordinates":)" + pos(x, y) + "}";
                break;
            case 1:
                g = R"({"type":"LineString","coordinates":[)" + pos(x, y) + "," +
                    pos(x + r, y + r) + "," + pos(x + 2 * r, y) + "]}";
                break;
            case 2:
                g = R"({"type":"Polygon","coordinates":[)" + ring + "," + hole + "]}";
                break;
            case 3:
                // The second part lies below and to the left with a gap between the two, so the
                // extent covers ground that neither part does. A box in that gap must still return
                // the feature.
                g = R"({"type":"MultiPolygon","coordinates":[[)" + ring + "],[[" +
                    pos(x - r, y - r) + "," + pos(x - r * 0.5, y - r) + "," +
                    pos(x - r * 0.5, y - r * 0.5) + "," + pos(x - r, y - r) + "]]]}";
                break;
            default:
                g = R"({"type":"MultiLineString","coordinates":[[)" + pos(x, y) + "," +
                    pos(x + r, y) + "],[" + pos(x, y - r) + "," + pos(x + r, y - 2 * r) + "]]}";
        }
        // Every third label, from k = 0 on, is null, so the larger layer mixes missing and present
        // values as well.
        out += std::string(k ? "," : "") + R"({"type":"Feature","properties":{"k":)" +
               std::to_string(k) + R"(,"label":)" +
               (k % 3 ? "\"f" + std::to_string(k) + "\"" : std::string("null")) +
               R"(},"geometry":)" + g + "}";
    }
    return out + "]}";
}

// The box of every position under a GeoJSON geometry.
geom::Extent extent_of(const nlohmann::json& geometry) {
    std::vector<geom::Coord> positions;
    // A geometry collection has no coordinates of its own, so they are gathered from its members.
    if (geometry.contains("geometries")) {
        for (const auto& member : geometry["geometries"])
            orvella::tests::collect_positions(member.at("coordinates"), positions);
    } else {
        orvella::tests::collect_positions(geometry.at("coordinates"), positions);
    }
    // The box starts empty and grows by each position.
    geom::Extent e;
    for (const geom::Coord& c : positions) e.include(c);
    return e;
}

TEST(FlatGeobufPeer, BoxQueriesGiveTheFeaturesWhoseExtentsMeetTheBox) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    TempDir dir;
    const std::string source = dir.put("scattered.geojson", scattered_layer()).string();
    // The box at 50 to 60 east lies beyond the reach of the generated features, and the one from
    // -100 to 100 holds them all. The point has equal minimum and maximum, so it finds just the
    // features whose extent covers it.
    const std::vector<geom::Extent> boxes = {
        {-10, -5, 10, 5},         // the middle
        {-45, -35, -30, -20},     // a corner
        {0.5, 0.5, 0.5, 0.5},     // a point
        {-100, -80, 100, 80},     // everything
        {50, 40, 60, 50},         // nothing
        {-20.25, 3.5, -2, 30.7},  // cutting features
    };
    for (const char* index : {"SPATIAL_INDEX=YES", "SPATIAL_INDEX=NO"}) {
        SCOPED_TRACE(index);
        // "SPATIAL_INDEX=" has 14 characters, so `index[14]` is the Y or N after it. It keeps the
        // two files apart and tells below whether an index is expected.
        const std::string path = dir.at(std::string("scattered_") + index[14] + ".fgb");
        const auto gdal = written_and_read(dir, {"-lco", index}, source, path);
        ASSERT_TRUE(gdal);
        ASSERT_EQ(gdal->size(), 400u);
        auto opened = fgb::FlatGeobufSource::open_file(path, "scattered");
        ASSERT_EQ(opened.index(), 0u) << std::get<od::DataError>(opened).to_text();
        const fgb::FlatGeobufSource& s = std::get<0>(opened);
        EXPECT_EQ(s.info().has_index, index[14] == 'Y');
        // The unfiltered features are checked against GDAL once and then serve as the reference
        // for each box.
        const od::FeatureQueryResult all = query(s, std::nullopt);
        expect_as_gdal(all.features, s.info().fields, *gdal);

        for (const geom::Extent& box : boxes) {
            SCOPED_TRACE(std::to_string(box.min_x) + " " + std::to_string(box.min_y));
            // Worked out by brute force from GDAL's geometries, so the answer doesn't depend on
            // the reader or its index.
            std::set<std::uint64_t> expected;
            for (std::size_t i = 0; i < gdal->size(); ++i) {
                const geom::Extent e = extent_of((*gdal)[i].at("geometry"));
                // The comparisons include equality: an extent that only touches the edge of the
                // box counts as meeting it.
                if (e.max_x >= box.min_x && e.min_x <= box.max_x && e.max_y >= box.min_y &&
                    e.min_y <= box.max_y)
                    expected.insert(i + 1);
            }
            const od::FeatureQueryResult r = query(s, box);
            std::set<std::uint64_t> got;
            for (const od::Feature& f : r.features) {
                got.insert(f.id);
                // Guards the lookup on the next line, where the one-based id becomes an index.
                ASSERT_LE(f.id, all.features.size());
                EXPECT_EQ(f, all.features[f.id - 1]);
            }
            // A set drops repeats, so equal sizes prove that no feature came back twice.
            EXPECT_EQ(got.size(), r.features.size());
            EXPECT_EQ(got, expected);
            // The estimate has to be exact here, with and without an index.
            EXPECT_EQ(r.estimated_total, expected.size());
            EXPECT_TRUE(r.complete);
        }
    }
}

}  // namespace fgb_peer_features_test
