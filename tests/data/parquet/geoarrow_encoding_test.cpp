// GeoParquet files in the native nested encodings, written by arrow-rs
// (parquet-wasm) through tests/data/parquet/geoarrow_peer.mjs: every row's
// geometry agrees with what hyparquet reads from the same file, and a system
// given as PROJJSON without an EPSG id is read through PROJ, as cs2cs
// converts the same coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "data/parquet/geoparquet_testing.hpp"
#include "data/parquet/source.hpp"
#include "data/provider.hpp"

namespace geoarrow_encoding_test {

using namespace orvella;
using namespace orvella::data;
using nlohmann::json;
namespace gp = orvella::tests::geoparquet;

// Both tests call this first and skip when it is false. Beyond the shared peer check it looks only
// for the two module directories and does not load them, so an incomplete install still gets as
// far as running the script.
bool have_arrow_peer() {
    return gp::have_peer() &&
           std::filesystem::exists(std::filesystem::path(gp::kModules) / "parquet-wasm") &&
           std::filesystem::exists(std::filesystem::path(gp::kModules) / "apache-arrow");
}

std::string script() {
    // Resolved from the compile-time path of this source file, so the script must still sit beside
    // it in the source tree when the tests run.
    return (std::filesystem::path(__FILE__).parent_path() / "geoarrow_peer.mjs").string();
}

// The peer's rows: name and nested [x, y] arrays (null for none).
std::vector<json> peer_rows(const std::string& path) {
    // Started through env so that node is found on PATH. The checks here and in make are EXPECT
    // because gtest's fatal assertions need a function returning void; callers of this one assert
    // that the rows are not empty before going on.
    auto run = tests::run_program("/usr/bin/env", {"node", script(), "read", path});
    EXPECT_TRUE(run.exited) << run.output;
    std::vector<json> rows;
    std::istringstream in(run.output);
    std::string line;
    // The peer prints one JSON value per line. Blank lines are skipped because json::parse throws
    // on empty input.
    while (std::getline(in, line))
        if (!line.empty()) rows.push_back(json::parse(line));
    return rows;
}

std::string make(const tests::TempDir& dir, const std::string& encoding,
                 std::vector<std::string> extra = {}) {
    // The name is made of the encoding and the number of extra arguments: "point" with none gives
    // point0.parquet, with four point4.parquet. Two calls in one directory that agree in both
    // would write the same file.
    const std::string out = dir.at(encoding + std::to_string(extra.size()) + ".parquet");
    std::vector<std::string> args = {"node", script(), "make", encoding, out};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = tests::run_program("/usr/bin/env", args);
    EXPECT_TRUE(run.exited) << run.output;
    return out;
}

// A geometry as the nested [x, y] arrays of its encoding, parts without
// coordinates left out as the reader leaves them out.
json nested(const geom::Geometry& g, int depth) {
    const auto coords = [](const std::vector<geom::Coord>& cs) {
        json out = json::array();
        for (const auto& c : cs) out.push_back(json::array({c.x, c.y}));
        return out;
    };
    // Each kind is first wrapped to the full multipolygon nesting, and the returns at the end peel
    // off the levels its encoding lacks.
    json all = json::array();  // polygons > rings > points
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                // A point (3, 4) becomes [[[[3, 4]]]], and depth 0 peels that back to [3, 4].
                all = json::array({json::array({coords({v.c})})});
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                all = json::array({json::array({coords(v.points)})});
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                // A single linestring also arrives as a MultiLineString; depth 1 then takes its
                // first line, while depth 2 keeps the whole list of lines.
                json lines = json::array();
                for (const auto& l : v.lines) lines.push_back(coords(l));
                all = json::array({lines});
            } else {
                for (const auto& p : v.polygons) {
                    json rings = json::array();
                    for (const auto& r : p) rings.push_back(coords(r));
                    all.push_back(rings);
                }
            }
        },
        g.value);
    // Depth is the number of list levels around a coordinate pair. Below 3 the first member is
    // taken at each level peeled, so those encodings rely on the geometry having just one polygon,
    // or one line, there.
    if (depth == 3) return all;
    if (depth == 2) return all[0];
    if (depth == 1) return all[0][0];
    return all[0][0][0];
}

// The peer's value with empty parts removed; null when nothing is left.
json pruned(const json& v, int depth) {
    // At depth 0 the value is a coordinate pair itself and passes unchanged.
    if (v.is_null() || depth == 0) return v;
    json out = json::array();
    for (const json& member : v) {
        json p = pruned(member, depth - 1);
        // Points (depth 1) are all kept; above them, members that came back null or empty are
        // dropped. At depth 2, [[], [[1, 2], [3, 4]]] becomes [[[1, 2], [3, 4]]].
        if (depth == 1 || (!p.is_null() && !p.empty())) out.push_back(p);
    }
    // Returning null rather than an empty array lets emptiness climb: [[[]]] at depth 3 ends as
    // null, the same as a row with no geometry.
    return out.empty() ? json() : out;
}

// The map points into r.features, so the result must outlive it and stay unmodified.
std::map<std::uint64_t, const Feature*> by_id(const FeatureQueryResult& r) {
    std::map<std::uint64_t, const Feature*> out;
    for (const Feature& f : r.features) out[f.id] = &f;
    return out;
}

TEST(GeoArrowEncoding, EveryEncodingAsHyparquetReadsIt) {
    if (!have_arrow_peer()) GTEST_SKIP() << "node with parquet-wasm and hyparquet is missing";
    tests::TempDir dir;
    const struct {
        const char* encoding;
        int depth;
        geom::GeometryType kind;
    } cases[] = {
        {"point", 0, geom::GeometryType::Point},
        {"linestring", 1, geom::GeometryType::Polyline},
        {"multipoint", 1, geom::GeometryType::Point},
        {"polygon", 2, geom::GeometryType::Polygon},
        {"multilinestring", 2, geom::GeometryType::Polyline},
        {"multipolygon", 3, geom::GeometryType::Polygon},
    };
    for (const auto& c : cases) {
        const std::string path = make(dir, c.encoding);
        const std::vector<json> rows = peer_rows(path);
        ASSERT_FALSE(rows.empty()) << c.encoding;
        auto opened = parquet::open_local_chunked(path, "layer");
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<parquet::GeoParquetSource>>(opened))
            << c.encoding << ": " << std::get<DataError>(opened).to_text();
        const auto& source = *std::get<0>(opened);
        EXPECT_EQ(source.info().geometry_type, c.kind) << c.encoding;
        EXPECT_EQ(source.info().feature_count, rows.size()) << c.encoding;
        ASSERT_EQ(source.info().fields.size(), 1u) << c.encoding;
        EXPECT_EQ(source.info().fields[0].name, "name");
        auto queried = source.query(FeatureQuery{std::nullopt, 1000});
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(queried)) << c.encoding;
        const auto& result = std::get<FeatureQueryResult>(queried);
        const auto ours = by_id(result);
        std::uint64_t without = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const json want = pruned(rows[i]["geometry"], c.depth);
            // Feature ids are the row number plus one: row 0 of the peer is feature 1.
            auto found = ours.find(i + 1);
            // A row with no geometry, or with only empty parts, must be absent from the result and
            // is counted for the comparison with unreadable below.
            if (want.is_null()) {
                ++without;
                EXPECT_EQ(found, ours.end()) << c.encoding << " row " << i;
                continue;
            }
            ASSERT_NE(found, ours.end()) << c.encoding << " row " << i;
            ASSERT_TRUE(found->second->geometry);
            EXPECT_EQ(nested(*found->second->geometry, c.depth), want)
                << c.encoding << " row " << i;
            EXPECT_EQ(found->second->attrs[0], Value::text(rows[i]["name"].get<std::string>()));
        }
        // Makes sure the file really holds such rows; otherwise the checks for them would pass
        // without testing anything.
        EXPECT_GT(without, 0u) << c.encoding;
        EXPECT_EQ(result.unreadable, without) << c.encoding;
        // A box query keeps the rows that meet it, as the peer's coordinates say.
        const geom::Extent box{-60, -40, 30, 10};
        auto boxed = source.query(FeatureQuery{box, 1000});
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(boxed));
        for (const Feature& f : std::get<FeatureQueryResult>(boxed).features) {
            ASSERT_TRUE(f.geometry);
            // Three checks together pin the boxed result: each feature meets the box, each id is
            // in the unfiltered result, and the count equals the number of unfiltered features
            // that meet it.
            EXPECT_TRUE(FeatureQuery::matches(*f.geometry, FeatureQuery{box, 1}));
            EXPECT_TRUE(ours.count(f.id)) << c.encoding;
        }
        std::size_t meeting = 0;
        for (const Feature& f : result.features)
            meeting += FeatureQuery::matches(*f.geometry, FeatureQuery{box, 1}) ? 1 : 0;
        EXPECT_EQ(std::get<FeatureQueryResult>(boxed).features.size(), meeting) << c.encoding;
        // A box that met nothing would let an empty answer pass.
        EXPECT_GT(meeting, 0u) << c.encoding;
    }
}

// The ids of a PROJJSON document taken out, all the way down.
void drop_ids(json& j) {
    if (j.is_object()) {
        // PROJJSON gives an identifier as a single "id" or a list "ids", and nested members such
        // as the base system carry their own. Both keys go before the loop, so the object is not
        // changed while it is iterated.
        j.erase("id");
        j.erase("ids");
        for (auto& [k, v] : j.items()) drop_ids(v);
    } else if (j.is_array()) {
        for (auto& v : j) drop_ids(v);
    }
}

TEST(GeoArrowEncoding, ProjJsonWithoutIdThroughProj) {
    if (!have_arrow_peer()) GTEST_SKIP() << "node with parquet-wasm and hyparquet is missing";
    auto projinfo =
        tests::run_program("/usr/bin/env", {"projinfo", "-q", "-o", "PROJJSON", "EPSG:32633"});
    if (!projinfo.exited) GTEST_SKIP() << "projinfo (proj-bin) is missing";
    json crs = json::parse(projinfo.output);
    drop_ids(crs);
    // Shows that there was an id to remove, so that its absence from crs means drop_ids did the
    // work.
    ASSERT_NE(projinfo.output.find("\"id\""), std::string::npos);
    ASSERT_EQ(crs.dump().find("\"id\""), std::string::npos);
    tests::TempDir dir;
    const std::string crs_path = dir.put("crs.json", crs.dump()).string();
    const std::string path = make(dir, "point", {crs_path, "500000", "5000000", "1000"});
    const std::vector<json> rows = peer_rows(path);
    ASSERT_FALSE(rows.empty());

    // PROJ's own conversion of the peer's coordinates.
    std::string input;
    for (const json& r : rows) {
        // The reader leaves these rows out too, so skipping them keeps line k of the cs2cs input
        // paired with feature k.
        if (r["geometry"].is_null()) continue;
        // std::to_string writes six decimals, a micrometre in this metre-based system and far
        // below the tolerance used at the end.
        input += std::to_string(r["geometry"][0].get<double>()) + " " +
                 std::to_string(r["geometry"][1].get<double>()) + "\n";
    }
    const std::string in_path = dir.put("in.txt", input).string();
    // A shell is needed for the input redirection. OGC:CRS84 puts longitude first, matching the x,
    // y order of the features.
    auto cs2cs =
        tests::run_program("/bin/sh", {"-c", "cs2cs -f %.10f EPSG:32633 OGC:CRS84 < " + in_path});
    ASSERT_TRUE(cs2cs.exited) << cs2cs.output;
    std::vector<geom::Coord> want;
    std::istringstream lines(cs2cs.output);
    // cs2cs prints a third column, the height, which must be read to stay in step and is then
    // ignored.
    double lon = 0, lat = 0, z = 0;
    while (lines >> lon >> lat >> z) want.push_back({lon, lat});

    auto opened = parquet::open_local_chunked(path, "layer");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<parquet::GeoParquetSource>>(opened))
        << std::get<DataError>(opened).to_text();
    const auto& source = *std::get<0>(opened);
    EXPECT_TRUE(source.info().warnings.empty())
        << (source.info().warnings.empty() ? "" : source.info().warnings[0]);
    // With no id left to report, the layer's system is expected under the name in the PROJJSON.
    EXPECT_EQ(source.info().crs, crs["name"].get<std::string>());
    auto queried = source.query(FeatureQuery{std::nullopt, 1000});
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(queried));
    const auto& features = std::get<FeatureQueryResult>(queried).features;
    // Fatal because the loop indexes want by feature position; it also catches cs2cs output that
    // stopped parsing early.
    ASSERT_EQ(features.size(), want.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        const auto& p = std::get<geom::Point>(features[i].geometry->value).c;
        // Within 3 m: 3e-5 degrees of latitude, and of longitude at 45°.
        EXPECT_NEAR(p.x, want[i].x, 3e-5) << i;
        EXPECT_NEAR(p.y, want[i].y, 3e-5) << i;
    }
}

}  // namespace geoarrow_encoding_test
