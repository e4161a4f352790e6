// The FlatGeobuf writer: files read back by our reader, by GDAL's ogrinfo and
// by the npm flatgeobuf package (the same features for the same boxes), and
// the Hilbert order and packed R-tree behind the index.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "data/crs/wkt.hpp"
#include "data/fgb/format.hpp"
#include "data/fgb/packed_rtree.hpp"
#include "data/fgb/source.hpp"
#include "data/fgb/steps.hpp"
#include "data/fgb/write.hpp"
#include "fgb/header_generated.h"
#include "gdal_fixtures.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace fgb_write_test {

namespace od = orvella::data;
namespace fgb = orvella::data::fgb;
namespace geom = orvella::geom;
using orvella::tests::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Handed to fgb_peer.mjs as its first argument; npm_read also looks here for the flatgeobuf folder
// and returns nothing without it, so the tests that need the package skip instead of failing.
constexpr const char* kModules = "/opt/orvella-node/node_modules";

geom::Geometry square(double x, double y, double side) {
    return geom::Geometry(geom::MultiPolygon{
        {{{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}}}}});
}

// Every field type, with a Null and a short value list among the features.
std::vector<od::Field> all_fields() {
    // The order is part of the fixture: values_of fills rows by position, and the ogrinfo test
    // expects these names in this sequence.
    return {{"count", od::FieldType::Integer, std::nullopt},
            {"ratio", od::FieldType::Double, std::nullopt},
            {"label", od::FieldType::Text, std::nullopt},
            {"flag", od::FieldType::Boolean, std::nullopt}};
}

// The first value is unique for each i the tests use, which matching by "count" depends on.
// Ordinary rows hold i * 1000003 - 5, so -5 for 0 and 999998 for 1, while short rows hold the bare
// i (3, 10, 17 and so on), far below the second ordinary key.
std::vector<od::Value> values_of(std::int64_t i) {
    if (i % 7 == 3) return {od::Value::integer(i)};  // shorter than the fields
    // Row 0 gives -5, Null, a label with a non-ASCII letter and a quote, and true; row 1 gives
    // 999998, 0.25, "f1" and false. The odd label checks text encoding and quoting on the way
    // through each reader.
    return {od::Value::integer(i * 1000003 - 5),
            i % 5 == 0 ? od::Value::null() : od::Value::real(i * 0.25),
            od::Value::text("f" + std::to_string(i) + (i % 3 == 0 ? " é\"x" : "")),
            od::Value::boolean(i % 2 == 0)};
}

// The values a reader gives back: missing positions as Null.
std::vector<od::Value> read_values_of(std::int64_t i) {
    auto v = values_of(i);
    // The 4 must match the number of fields in all_fields(); a full row is left as it is, and a
    // short one such as row 3 becomes 3, Null, Null, Null.
    v.resize(4, od::Value::null());
    return v;
}

// `n` features in a grid over (10..30, 40..50), with geometry kind `kind`;
// every fifth of a Point dataset a MultiPoint. Ids are 1..n.
od::Dataset grid(geom::GeometryType kind, int n) {
    // Forty features to a row, with cells 0.5 wide and 0.25 high: feature 45 sits at x = 12.5, y =
    // 40.25. No shape is wider than 0.4 or higher than 0.2, so the boxes of neighbouring features
    // do not touch and a box query has a clear answer.
    od::Dataset d("grid layer", kind, all_fields());
    std::vector<od::Feature> fs;
    for (int i = 0; i < n; ++i) {
        const double x = 10 + (i % 40) * 0.5, y = 40 + (i / 40) * 0.25;
        geom::Geometry g;
        switch (kind) {
            case geom::GeometryType::Point:
                // Feature 0 is a MultiPoint too, so a Point grid of two or more features mixes
                // both kinds, which the tests on header type 0 and "Unknown (any)" rely on.
                g = i % 5 == 0 ? geom::Geometry(geom::MultiPoint{{{x, y}, {x + 0.1, y + 0.1}}})
                               : geom::Geometry::point(x, y);
                break;
            case geom::GeometryType::Polyline:
                // Every fourth feature has two separate lines and the others one line of three
                // vertices, so both multi-part and single-part lines go through the writer.
                g = geom::Geometry(geom::MultiLineString{
                    i % 4 == 0
                        ? std::vector<geom::Line>{{{x, y}, {x + 0.1, y}},
                                                  {{x, y + 0.1}, {x + 0.2, y + 0.15}}}
                        : std::vector<geom::Line>{{{x, y}, {x + 0.2, y + 0.1}, {x + 0.3, y}}}});
                break;
            default: {
                // Squares with a hole; every third a two-part multipolygon.
                geom::Polygon p{{{x, y}, {x + 0.2, y}, {x + 0.2, y + 0.2}, {x, y + 0.2}, {x, y}},
                                {{x + 0.05, y + 0.05},
                                 {x + 0.05, y + 0.1},
                                 {x + 0.1, y + 0.1},
                                 {x + 0.05, y + 0.05}}};
                // The outer ring runs counterclockwise and the hole clockwise. The round trip
                // compares geometries for equality, so rings and vertices have to come back in
                // this order.
                geom::MultiPolygon mp{{p}};
                if (i % 3 == 0)
                    mp.polygons.push_back(
                        {{{x + 0.3, y}, {x + 0.4, y}, {x + 0.4, y + 0.1}, {x + 0.3, y}}});
                g = geom::Geometry(mp);
            }
        }
        // The id is the grid position plus one; tests go back from a feature to its expected
        // values with read_values_of(f.id - 1).
        fs.push_back(od::Feature{static_cast<std::uint64_t>(i + 1), g, values_of(i)});
    }
    d.set_features(std::move(fs));
    return d;
}

// A number as ogrinfo prints a Real (%.15g).
std::string num(double v) {
    // Fifteen significant digits with sign, point and exponent take well under 64 characters, so
    // the text is not cut.
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

// Reports a write error as a non-fatal failure and hands back empty bytes, because the fatal
// ASSERT macros can't be used in a function that returns a value. The calling test goes on after a
// failure here.
Bytes write_ok(const od::Dataset& d, const od::Crs& crs) {
    auto r = fgb::write_dataset(d, crs);
    if (auto* e = std::get_if<od::DataError>(&r)) ADD_FAILURE() << e->to_text();
    return r.index() == 0 ? std::get<0>(std::move(r)) : Bytes{};
}

// Opens a shared copy of the bytes, so the source does not depend on the caller's vector.
fgb::FlatGeobufSource open_ok(const Bytes& bytes) {
    auto r = fgb::FlatGeobufSource::open_bytes(std::make_shared<const Bytes>(bytes), "fallback");
    if (auto* e = std::get_if<od::DataError>(&r)) {
        // The test is already marked as failed here; a one-point file stands in because a source
        // has to be returned. Should that file fail to open as well, std::get throws and ends the
        // test.
        ADD_FAILURE() << e->to_text();
        return std::get<0>(fgb::FlatGeobufSource::open_bytes(
            std::make_shared<const Bytes>(
                write_ok(grid(geom::GeometryType::Point, 1), od::Crs::lonlat())),
            "x"));
    }
    return std::get<0>(std::move(r));
}

// No box asks for the whole file. Callers pass a limit above the number of features they expect,
// so that a result is not cut short and then mistaken for a wrong selection.
od::FeatureQueryResult query_ok(const od::FeatureProvider& p, std::optional<geom::Extent> box,
                                std::uint64_t limit) {
    auto r = p.query(od::FeatureQuery{box, limit});
    if (auto* e = std::get_if<od::DataError>(&r)) ADD_FAILURE() << e->to_text();
    return r.index() == 0 ? std::get<0>(std::move(r)) : od::FeatureQueryResult{};
}

// The features a dataset's feature (by its value "count") maps to, read back:
// the reader's ids are file positions, so features are matched by values.
std::map<std::int64_t, od::Feature> by_first_value(const std::vector<od::Feature>& fs) {
    // Needs an integer in the first position of every feature: at(0) throws on an empty row. Of
    // two features with the same value the later one would replace the earlier, hence the unique
    // "count" values in values_of.
    std::map<std::int64_t, od::Feature> out;
    for (const auto& f : fs) out[*f.attrs.at(0).as_int()] = f;
    return out;
}

TEST(FlatGeobufWrite, HilbertValuesWalkTheGridCellByCell) {
    // The first 256 positions fill the 16 x 16 corner, each next to the one before.
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> at;
    // All 256 cells must give different values below 256, which together prove that the corner is
    // filled with no gap and no repeat.
    for (std::uint32_t x = 0; x < 16; ++x)
        for (std::uint32_t y = 0; y < 16; ++y) {
            const std::uint64_t d = fgb::hilbert_value(x, y);
            ASSERT_LT(d, 256u);
            ASSERT_TRUE(at.emplace(d, std::pair{x, y}).second) << "two cells at " << d;
        }
    // A Manhattan distance of 1 means one step sideways or up or down, never a diagonal or a jump.
    // The casts to int matter, since the unsigned difference 3 - 4 would wrap around.
    for (std::uint64_t d = 1; d < 256; ++d) {
        const auto [ax, ay] = at[d - 1];
        const auto [bx, by] = at[d];
        EXPECT_EQ(std::abs(int(ax) - int(bx)) + std::abs(int(ay) - int(by)), 1) << d;
    }
    // The curve starts in the corner (0, 0) and ends at (65535, 0): the grid of 65536 x 65536
    // cells has 2^32 positions, so the last one is 0xFFFFFFFF.
    EXPECT_EQ(fgb::hilbert_value(0, 0), 0u);
    EXPECT_EQ(fgb::hilbert_value(65535, 0), 0xFFFFFFFFull);
    EXPECT_EQ(fgb::hilbert_value(70000, 0), 0xFFFFFFFFull);  // clamped to the grid
    // Ordering: boxes near each other along the curve come together; a box
    // without a finite centre comes first; ties keep their order.
    const geom::Extent ext{0, 0, 100, 100};
    // The expected order is by index into this list: the empty box 2, then the equal boxes 1 and 3
    // near the curve's start as they came, then 4 at the top left, and 0 at the bottom right,
    // where the curve ends.
    std::vector<geom::Extent> boxes{
        {99, 1, 99, 1}, {1, 1, 1, 1}, geom::Extent::empty(), {1, 1, 1, 1}, {1, 99, 1, 99}};
    EXPECT_EQ(fgb::hilbert_order(boxes, ext), (std::vector<std::uint64_t>{2, 1, 3, 4, 0}));
}

TEST(FlatGeobufWrite, PackedTreeCoversEachLevelInRuns) {
    // Leaf i spans x from i to i + 0.5 and y from 0 to i % 3, so each parent's box can be worked
    // out by hand; the offsets i * 100 are markers that show whether a leaf was moved or changed.
    std::vector<fgb::IndexNode> leaves;
    for (int i = 0; i < 40; ++i)
        leaves.push_back(
            {geom::Extent{double(i), 0, double(i) + 0.5, double(i % 3)}, std::uint64_t(i) * 100});
    // With 16 children to a node, 40 leaves need 3 parents (16, 16 and 8 leaves), and those 3 need
    // one root.
    const auto nodes = fgb::pack_rtree(leaves, 16);
    ASSERT_TRUE(nodes);
    // 40 leaves, 3 nodes above them, one root: 44 nodes, root first.
    ASSERT_EQ(nodes->size(), 44u);
    EXPECT_EQ((*nodes)[0].box, (geom::Extent{0, 0, 39.5, 2}));
    // Above the leaves an offset is the position of the first child in the node list: the root's
    // children begin at node 1, straight after it.
    EXPECT_EQ((*nodes)[0].offset, 1u);
    for (int k = 0; k < 3; ++k) {
        const auto& n = (*nodes)[1 + k];
        // The leaves begin at node 4, after the root and its three children, so the runs start at
        // nodes 4, 20 and 36.
        EXPECT_EQ(n.offset, 4u + 16 * k);
        EXPECT_EQ(n.box.min_x, 16.0 * k);
        // The last parent has only leaves 32 to 39 below it, so its box ends at 39.5 and not at
        // 47.5 as a full run would.
        EXPECT_EQ(n.box.max_x, std::min(16.0 * k + 15.5, 39.5));
    }
    // The last leaf sits in the last place, node 43, with box and offset as given: packing keeps
    // the leaves in the order of the input, so sorting along the curve has to come before it.
    EXPECT_EQ((*nodes)[4 + 39], leaves[39]);
    // One leaf still has a root above it; nothing to index gives no tree.
    EXPECT_EQ(fgb::pack_rtree(std::span(leaves).first(1), 16)->size(), 2u);
    EXPECT_FALSE(fgb::pack_rtree({}, 16));
}

// One run of the round trip: the grid's kind and size, and the raw geometry type byte expected in
// the written header.
struct RoundTrip {
    geom::GeometryType kind;
    int features;
    std::uint8_t header_type;
};

class FlatGeobufWriteRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Writes a grid, opens the bytes again, and checks in turn the source's info, the raw header,
// every feature, and box queries against a plain scan of the dataset.
TEST_P(FlatGeobufWriteRoundTrip, ReadsBackWithItsIndex) {
    const RoundTrip c = GetParam();
    const od::Dataset d = grid(c.kind, c.features);
    const Bytes bytes = write_ok(d, od::Crs::lonlat());
    const auto src = open_ok(bytes);
    const od::SourceInfo& info = src.info();
    EXPECT_EQ(info.name, "grid layer");
    EXPECT_EQ(info.feature_count, std::optional<std::uint64_t>(c.features));
    EXPECT_TRUE(info.has_index);
    EXPECT_EQ(info.geometry_type, c.kind);
    EXPECT_EQ(info.crs, "EPSG:4326");
    EXPECT_TRUE(info.warnings.empty());
    EXPECT_EQ(info.fields, all_fields());
    // Built up from the features' own extents and compared without tolerance: the doubles have to
    // pass through the header unchanged.
    geom::Extent want = geom::Extent::empty();
    for (const auto& f : d.features()) want.include(f.geometry->extent());
    EXPECT_EQ(info.extent, want);
    // The header's type byte.
    const auto* h = FlatGeobuf::GetSizePrefixedHeader(bytes.data() + 8);
    // The header is read in place, eight bytes in, past the magic bytes; h points into `bytes`,
    // which has to stay alive and unchanged while it is used.
    EXPECT_EQ(static_cast<std::uint8_t>(h->geometry_type()), c.header_type);
    EXPECT_EQ(h->index_node_size(), 16);

    // Everything comes back, geometry and values, whatever the order.
    const auto all = query_ok(src, std::nullopt, 1000000);
    // Checked before matching by key, since a lost or doubled feature would be harder to recognise
    // from the map alone.
    ASSERT_EQ(all.features.size(), std::size_t(c.features));
    EXPECT_EQ(all.unreadable, 0u);
    const auto back = by_first_value(all.features);
    for (const auto& f : d.features()) {
        const std::int64_t key = *f.attrs[0].as_int();
        auto it = back.find(key);
        ASSERT_NE(it, back.end()) << key;
        // Exact equality, so a changed vertex, a reordered part or a dropped hole shows up here.
        EXPECT_EQ(it->second.geometry, f.geometry) << key;
        EXPECT_EQ(it->second.attrs, read_values_of(static_cast<std::int64_t>(f.id - 1))) << key;
    }
    // Index order: ids are file positions; box queries through the index
    // give exactly the features whose boxes meet the box.
    std::mt19937 rng(7);
    for (int t = 0; t < 30; ++t) {
        // The corners are drawn from a range one unit wider than the grid's area on each side, so
        // some boxes hang over the edge or miss the features. The fixed seed repeats the same
        // sequence on each run.
        std::uniform_real_distribution<double> ux(9, 31), uy(39, 51), us(0, 6);
        const double x = ux(rng), y = uy(rng), w = us(rng), hgt = us(rng) / 2;
        const geom::Extent box{x, y, x + w, y + hgt};
        std::set<std::int64_t> want_keys;
        for (const auto& f : d.features()) {
            const auto e = f.geometry->extent();
            // Strict comparisons, so a feature that just touches the edge of the box counts as
            // meeting it. This scan does not use the index and gives the answer the index has to
            // match.
            if (!(e.max_x < box.min_x || e.min_x > box.max_x || e.max_y < box.min_y ||
                  e.min_y > box.max_y))
                want_keys.insert(*f.attrs[0].as_int());
        }
        std::set<std::int64_t> got;
        for (const auto& f : query_ok(src, box, 1000000).features) got.insert(*f.attrs[0].as_int());
        EXPECT_EQ(got, want_keys) << t;
    }
}

// The sizes leave unfilled nodes at the end of a level: 1000 leaves need 63, 4 and 1 nodes above
// them, 517 need 33, 3 and 1, and 300 need 19, 2 and 1. The single polygon checks the smallest
// tree, one leaf under a root.
INSTANTIATE_TEST_SUITE_P(Kinds, FlatGeobufWriteRoundTrip,
                         ::testing::Values(RoundTrip{geom::GeometryType::Point, 1000, 0},
                                           RoundTrip{geom::GeometryType::Polyline, 517, 5},
                                           RoundTrip{geom::GeometryType::Polygon, 300, 6},
                                           RoundTrip{geom::GeometryType::Polygon, 1, 6}));

TEST(FlatGeobufWrite, CoordinateSystemTable) {
    const od::Dataset d = grid(geom::GeometryType::Polygon, 5);
    // A null org means the header must name no authority at all; read_as is the system our reader
    // reports for the written file.
    struct Case {
        od::Crs crs;
        const char* org;
        int code;
        const char* read_as;
    };
    // A Lambert conic given by its parameters, with no EPSG code of its own, to exercise the path
    // where the header describes the system by WKT alone.
    auto custom = od::Crs::parse(
        "+proj=lcc +lat_1=45 +lat_2=50 +lat_0=40 +lon_0=10 +x_0=0 +y_0=0 +ellps=GRS80 +units=m "
        "+no_defs");
    ASSERT_TRUE(custom) << custom.error();
    // For the custom system the expected header has no org and code 0, and the reader then reports
    // EPSG:4326; the full description is still in the WKT compared below.
    const Case cases[] = {{od::Crs::lonlat(), "EPSG", 4326, "EPSG:4326"},
                          {od::Crs::web_mercator(), "EPSG", 3857, "EPSG:3857"},
                          {od::Crs::epsg(32633), "EPSG", 32633, "EPSG:32633"},
                          {*custom, nullptr, 0, "EPSG:4326"}};
    for (const Case& c : cases) {
        const Bytes bytes = write_ok(d, c.crs);
        const auto* crs = FlatGeobuf::GetSizePrefixedHeader(bytes.data() + 8)->crs();
        ASSERT_NE(crs, nullptr);
        if (c.org) {
            // A missing org is compared as an empty string, so the failure message shows it
            // plainly.
            EXPECT_STREQ(crs->org() ? crs->org()->c_str() : "", c.org);
        } else {
            EXPECT_EQ(crs->org(), nullptr);
        }
        EXPECT_EQ(crs->code(), c.code);
        const auto wkt = od::crs::to_wkt(c.crs);
        ASSERT_TRUE(wkt) << c.read_as;
        // The WKT is expected for the EPSG systems as well as the custom one, character for
        // character as to_wkt gives it.
        EXPECT_EQ(crs->wkt() ? crs->wkt()->str() : "", *wkt);
        EXPECT_EQ(open_ok(bytes).info().crs, c.read_as);
    }
}

// A point layer's header says Point or MultiPoint when every feature is one,
// so a reader that trusts the header (one reading by web address among them)
// knows the kind; Unknown only when the two are mixed.
TEST(FlatGeobufWrite, PointLayerHeaderTypeFollowsItsFeatures) {
    struct Case {
        const char* what;
        int multi_every;  // every n-th feature a MultiPoint; 0 none, 1 all
        std::uint8_t header_type;
    };
    // With 3, features 0, 3, 6 and so on to 18 are MultiPoints, 7 of the 20, so the header type
    // has to be 0.
    for (const Case c : {Case{"points", 0, 1}, Case{"multipoints", 1, 4}, Case{"mixed", 3, 0}}) {
        od::Dataset d("pts", geom::GeometryType::Point, all_fields());
        std::vector<od::Feature> fs;
        for (int i = 0; i < 20; ++i) {
            // The test for 0 has to come first, since i % 0 is undefined; with 1 the remainder is
            // 0 for every i.
            const bool multi = c.multi_every != 0 && i % c.multi_every == 0;
            geom::Geometry g =
                multi ? geom::Geometry(geom::MultiPoint{{{double(i), 1}, {double(i) + 0.5, 2}}})
                      : geom::Geometry::point(i, 1);
            fs.push_back(od::Feature{std::uint64_t(i + 1), g, values_of(i)});
        }
        // A feature without geometry does not count as mixing.
        fs.push_back(od::Feature{21, std::nullopt, values_of(21)});
        // Passed as a copy, because fs is still needed below to compare the geometries read back.
        d.set_features(fs);
        const Bytes bytes = write_ok(d, od::Crs::lonlat());
        // The eight magic bytes and the four-byte size prefix come before the header itself, so
        // anything this short has no header to read. A failed write gives empty bytes and stops
        // here.
        ASSERT_GT(bytes.size(), 12u) << c.what;
        const auto* h = FlatGeobuf::GetSizePrefixedHeader(bytes.data() + 8);
        EXPECT_EQ(static_cast<std::uint8_t>(h->geometry_type()), c.header_type) << c.what;
        // Read back whatever the header says.
        const auto src = open_ok(bytes);
        // The header byte differs between the three cases, yet the reader reports the same kind
        // for each.
        EXPECT_EQ(src.info().geometry_type, geom::GeometryType::Point) << c.what;
        const auto all = query_ok(src, std::nullopt, 100);
        // Twenty and not 21: the feature without geometry is not written.
        ASSERT_EQ(all.features.size(), 20u) << c.what;
        const auto back = by_first_value(all.features);
        for (int i = 0; i < 20; ++i) {
            // Features 3, 10 and 17 have short rows that hold the bare i as "count", so the key
            // computed below would not find them.
            if (i % 7 == 3) continue;  // keyed by a value these share
            const auto it = back.find(i * 1000003 - 5);
            ASSERT_NE(it, back.end()) << c.what << " " << i;
            EXPECT_EQ(it->second.geometry, fs[std::size_t(i)].geometry) << c.what << " " << i;
        }
    }
}

// What the writer makes, its own reader opens: a header over the readers'
// 10 MiB limit is refused rather than written.
TEST(FlatGeobufWrite, HeaderOverTenMebibytesIsRefused) {
    // Eleven names of 1 MiB each make 11,534,336 bytes against a limit of 10,485,760, so the names
    // alone take the header over it. Each name repeats its own letter, which keeps them distinct.
    std::vector<od::Field> fields;
    for (int i = 0; i < 11; ++i)
        fields.push_back(
            {std::string(1 << 20, char('a' + i)), od::FieldType::Integer, std::nullopt});
    od::Dataset d("wide", geom::GeometryType::Point, fields);
    d.set_features({od::Feature{1, geom::Geometry::point(1, 2), {}}});
    auto r = fgb::write_dataset(d, od::Crs::lonlat());
    // The result is a variant with the bytes at index 0 and the error at index 1; the index is
    // checked first because std::get throws on the wrong one.
    ASSERT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<1>(r).to_text(), "FlatGeobuf: a header larger than 10 MiB");
    // Just under the limit is written and reads back.
    fields.resize(9);
    od::Dataset ok_d("wide", geom::GeometryType::Point, fields);
    ok_d.set_features({od::Feature{1, geom::Geometry::point(1, 2), {}}});
    EXPECT_EQ(open_ok(write_ok(ok_d, od::Crs::lonlat())).info().fields.size(), 9u);
}

TEST(FlatGeobufWrite, RefusalsAndEmptyFiles) {
    // The layer's kind alone causes this refusal; the table has no features at all.
    od::Dataset table("t", geom::GeometryType::None, all_fields());
    auto r = fgb::write_dataset(table, od::Crs::lonlat());
    ASSERT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<1>(r).to_text(),
              "unsupported file type: a table without geometry as FlatGeobuf");

    // A point among lines is refused as a whole.
    od::Dataset mixed = grid(geom::GeometryType::Polyline, 3);
    // The lines on either side are valid, so the error shows that the writer does not drop the odd
    // feature and carry on.
    mixed.features_mut()[1].geometry = geom::Geometry::point(1, 2);
    r = fgb::write_dataset(mixed, od::Crs::lonlat());
    ASSERT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<1>(r).to_text(),
              "FlatGeobuf: a point geometry can't be written in a line layer");

    // No features, or none with geometry: header and columns only, and no
    // index (node size 0) that readers would refuse for having no items.
    for (int n : {0, 4}) {
        od::Dataset d = grid(geom::GeometryType::Point, n);
        for (auto& f : d.features_mut()) f.geometry.reset();
        const Bytes bytes = write_ok(d, od::Crs::lonlat());
        EXPECT_EQ(FlatGeobuf::GetSizePrefixedHeader(bytes.data() + 8)->index_node_size(), 0);
        const auto src = open_ok(bytes);
        EXPECT_EQ(src.info().feature_count, std::optional<std::uint64_t>(0));
        EXPECT_FALSE(src.info().has_index);
        // The columns survive without any rows, so the layer's structure can still be read from an
        // empty file.
        EXPECT_EQ(src.info().fields, all_fields());
        EXPECT_TRUE(src.info().extent.is_empty());
        EXPECT_TRUE(query_ok(src, std::nullopt, 10).features.empty());
    }
    // Features without geometry are passed over, the others kept.
    od::Dataset some = grid(geom::GeometryType::Point, 10);
    // One of ten loses its geometry, and the header's count must be the 9 features written, not
    // the 10 in the dataset.
    some.features_mut()[4].geometry.reset();
    EXPECT_EQ(open_ok(write_ok(some, od::Crs::lonlat())).info().feature_count,
              std::optional<std::uint64_t>(9));
}

// ---- peers ----

bool have(const std::string& program) {
    // `command -v` tells through its exit status whether the shell finds the name. The name goes
    // into the command text as it is, so it should be a plain program name.
    return orvella::tests::run_program("/bin/sh", {"-c", "command -v " + program}).exited;
}

std::string write_file(const TempDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir.at(name);
    // The stream is a temporary, closed at the end of this statement, so the data is handed over
    // before another program is given the path. Opening it truncates a file left from an earlier
    // pass.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// What `ogrinfo -ro -al` reports of one layer.
struct OgrLayer {
    // srs_tail holds the line with the coordinate system's own id, from "ID[" on.
    std::string name, geometry, srs_tail;
    std::uint64_t count = 0;
    double extent[4] = {0, 0, 0, 0};
    std::vector<std::string> fields;  // "name:Type"
    // Per feature: field name -> printed value, and the geometry's WKT word.
    std::vector<std::map<std::string, std::string>> features;
    // Runs parallel to `features`: the same index means the same feature.
    std::vector<std::string> shapes;
};

// Goes through the report line by line, with `fields` marking the stretch between the "Data axis"
// line and the first feature. The order of the branches matters, since a line is taken by the
// first one that fits.
OgrLayer parse_ogrinfo(const std::string& text) {
    OgrLayer out;
    std::istringstream in(text);
    std::string line;
    bool fields = false;
    while (std::getline(in, line)) {
        // rfind with position 0 tests for a prefix without searching the rest of the line. The
        // lambda reads the current `line` by reference.
        auto after = [&](const std::string& lead) -> std::optional<std::string> {
            if (line.rfind(lead, 0) != 0) return std::nullopt;
            return line.substr(lead.size());
        };
        if (auto v = after("Layer name: "))
            out.name = *v;
        else if (auto g = after("Geometry: "))
            out.geometry = *g;
        else if (auto c = after("Feature Count: "))
            out.count = std::stoull(*c);
        else if (auto e = after("Extent: ")) {
            std::sscanf(e->c_str(), "(%lf, %lf) - (%lf, %lf)", &out.extent[0], &out.extent[1],
                        &out.extent[2], &out.extent[3]);
        } else if (line.rfind("    ID[", 0) == 0 || line.rfind("ID[", 0) == 0) {
            // The leading text is matched with exactly four spaces or none, so ids nested deeper
            // in the WKT, such as those of units or axes, are passed over. A later match replaces
            // an earlier one.
            out.srs_tail = line.substr(line.find("ID["));
        } else if (line.rfind("Data axis", 0) == 0) {
            // Column lines are looked for after this point only, which keeps earlier lines
            // containing ": " from being read as columns. This line may contain ": " itself, so
            // its branch has to stand before the one for columns.
            fields = true;
        } else if (line.rfind("OGRFeature(", 0) == 0) {
            fields = false;
            // Both lists grow together, so the lines that follow can fill in the last entry of
            // each.
            out.features.emplace_back();
            out.shapes.emplace_back();
        } else if (fields && line.find(": ") != std::string::npos) {
            // Keeps the name and the first word of the type and drops the width: "count: Integer64
            // (0.0)" becomes "count:Integer64". Without a second space the length is huge and
            // substr stops at the end of the line.
            const auto colon = line.find(": ");
            out.fields.push_back(line.substr(0, colon) + ":" +
                                 line.substr(colon + 2, line.find(' ', colon + 2) - colon - 2));
        } else if (!out.features.empty() && line.rfind("  ", 0) == 0) {
            // An attribute line such as "  count (Integer64) = -5" gives "count" and "-5"; the 4
            // skips ") = ". The name ends at the first space, so field names with spaces would be
            // cut.
            const auto eq = line.find(") = ");
            if (eq != std::string::npos) {
                out.features.back()[line.substr(2, line.find(' ', 2) - 2)] = line.substr(eq + 4);
            } else {
                // An indented line without ") = " is taken as the geometry, and its first word is
                // kept: "  POINT (10 40)" gives "POINT".
                out.shapes.back() = line.substr(2, line.find(' ', 2) - 2);
            }
        }
    }
    return out;
}

TEST(FlatGeobufWritePeers, OgrinfoReadsWhatWeWrite) {
    auto ogrinfo = orvella::tests::gdal_program("ogrinfo");
    if (!ogrinfo) GTEST_SKIP() << "ogrinfo is missing (Debian package gdal-bin)";
    TempDir dir;
    struct Case {
        geom::GeometryType kind;
        od::Crs crs;
        const char* geometry_name;
        const char* srs_id;
    };
    // Lines and polygons are written as multi types even when a feature has one part, while the
    // Point grid mixes both kinds and so has no single type to show. The second bracket in each id
    // closes the whole WKT, so it is the id of the system itself.
    const Case cases[] = {
        {geom::GeometryType::Polygon, od::Crs::web_mercator(), "Multi Polygon",
         "ID[\"EPSG\",3857]]"},
        {geom::GeometryType::Polyline, od::Crs::lonlat(), "Multi Line String",
         "ID[\"EPSG\",4326]]"},
        {geom::GeometryType::Point, od::Crs::epsg(32633), "Unknown (any)", "ID[\"EPSG\",32633]]"}};
    for (const Case& c : cases) {
        const od::Dataset d = grid(c.kind, 120);
        const std::string path = write_file(dir, "peer.fgb", write_ok(d, c.crs));
        const auto run = orvella::tests::run_program(*ogrinfo, {"-ro", "-al", path});
        ASSERT_TRUE(run.exited) << run.output;
        const OgrLayer layer = parse_ogrinfo(run.output);
        EXPECT_EQ(layer.name, "grid layer");
        EXPECT_EQ(layer.count, 120u);
        EXPECT_EQ(layer.geometry, c.geometry_name);
        EXPECT_EQ(layer.srs_tail, c.srs_id);
        geom::Extent want = geom::Extent::empty();
        for (const auto& f : d.features()) want.include(f.geometry->extent());
        // ogrinfo prints the extent with a limited number of decimals, so it can't be compared
        // exactly as in the round trip.
        EXPECT_NEAR(layer.extent[0], want.min_x, 1e-6);
        EXPECT_NEAR(layer.extent[1], want.min_y, 1e-6);
        EXPECT_NEAR(layer.extent[2], want.max_x, 1e-6);
        EXPECT_NEAR(layer.extent[3], want.max_y, 1e-6);
        EXPECT_EQ(layer.fields,
                  (std::vector<std::string>{"count:Integer64", "ratio:Real", "label:String",
                                            "flag:Integer(Boolean)"}));
        // Values per feature, matched by "count".
        ASSERT_EQ(layer.features.size(), 120u);
        // The file is in index order and not in the dataset's, so this maps each "count" to the
        // feature's place in the report.
        std::map<std::int64_t, std::size_t> at;
        for (std::size_t i = 0; i < layer.features.size(); ++i)
            at[std::stoll(layer.features[i].at("count"))] = i;
        // A repeated "count" would make the map smaller than the list of features.
        ASSERT_EQ(at.size(), 120u);
        for (const auto& f : d.features()) {
            const auto v = read_values_of(static_cast<std::int64_t>(f.id - 1));
            const std::size_t i = at.at(*v[0].as_int());
            const auto& p = layer.features[i];
            // A value that is left out of the report and one printed as "(null)" both count as
            // Null, so the test does not depend on which form ogrinfo uses.
            auto printed = [&](const char* name) {
                auto it = p.find(name);
                return it == p.end() || it->second == "(null)" ? std::string("(null)") : it->second;
            };
            EXPECT_EQ(printed("ratio"), v[1].is_null() ? "(null)" : num(*v[1].as_float()));
            EXPECT_EQ(printed("label"), v[2].is_null() ? "(null)" : *v[2].as_text());
            EXPECT_EQ(printed("flag"), v[3].is_null() ? "(null)" : (*v[3].as_bool() ? "1" : "0"));
            // Only the point layer keeps single and multi apart feature by feature; the other two
            // kinds come out as their multi type throughout.
            const std::string want_type = c.kind == geom::GeometryType::Point
                                              ? (f.geometry->tag() == 1 ? "MULTIPOINT" : "POINT")
                                          : c.kind == geom::GeometryType::Polyline
                                              ? "MULTILINESTRING"
                                              : "MULTIPOLYGON";
            EXPECT_EQ(layer.shapes[i], want_type);
        }
    }
}

// Runs the npm flatgeobuf script over a file for the boxes; none when node
// or the package is missing.
std::optional<nlohmann::json> npm_read(const TempDir& dir, const std::string& path,
                                       const std::vector<geom::Extent>& boxes) {
    if (!have("node") || !std::filesystem::exists(std::filesystem::path(kModules) / "flatgeobuf"))
        return std::nullopt;
    // Each box goes to the script as an array in the order min x, min y, max x, max y.
    nlohmann::json jb = nlohmann::json::array();
    for (const auto& b : boxes) jb.push_back({b.min_x, b.min_y, b.max_x, b.max_y});
    const std::string boxes_path = dir.put("boxes.json", jb.dump()).string();
    // The script is found beside this source file through __FILE__, so the source tree has to be
    // where it was when the test was compiled.
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "fgb_peer.mjs").string();
    const auto run =
        orvella::tests::run_program("/usr/bin/env", {"node", script, kModules, path, boxes_path});
    EXPECT_TRUE(run.exited) << run.output;
    // The last argument turns exceptions off: output that isn't JSON gives a discarded value, and
    // the check below can show what the script printed.
    auto j = nlohmann::json::parse(run.output, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << run.output;
    // An object and not an empty optional, because callers take the latter as a missing program
    // and would skip a test that has in fact failed.
    if (j.is_discarded()) return nlohmann::json::object();
    return j;
}

// Boxes start inside `over` and are at most a quarter of its width and height, so some reach past
// its edge. Over 10..30 by 40..50 that means up to 5 by 2.5. The same seed gives the same boxes
// again.
std::vector<geom::Extent> random_boxes(const geom::Extent& over, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<geom::Extent> out;
    const double w = over.max_x - over.min_x, h = over.max_y - over.min_y;
    for (int i = 0; i < n; ++i) {
        std::uniform_real_distribution<double> u(0, 1);
        const double x = over.min_x + u(rng) * w, y = over.min_y + u(rng) * h;
        // Braces evaluate their items from left to right, so the width is drawn before the height
        // and the sequence is well defined.
        out.push_back({x, y, x + u(rng) * w / 4, y + u(rng) * h / 4});
    }
    return out;
}

// Our index search (ids of the features whose index boxes meet each box)
// beside npm flatgeobuf's, which selects by the same index boxes.
void compare_boxes(const fgb::FlatGeobufSource& src, const nlohmann::json& peer,
                   const std::vector<geom::Extent>& boxes, bool exact_boxes) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(peer["boxes"].size(), boxes.size());
    std::size_t nonempty = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        std::set<std::uint64_t> theirs;
        // Both sides must number features by file position from the same start, or equal
        // selections would look different.
        for (const auto& id : peer["boxes"][i]) theirs.insert(id.get<std::uint64_t>());
        std::set<std::uint64_t> ours;
        for (const auto& f : query_ok(src, boxes[i], 2000000).features) ours.insert(f.id);
        nonempty += !theirs.empty();
        if (exact_boxes) {
            EXPECT_EQ(ours, theirs) << "box " << i;
        } else {
            // They select by index boxes; we also test the geometry: ours are a subset.
            for (auto id : ours) EXPECT_TRUE(theirs.count(id)) << "box " << i << " id " << id;
        }
    }
    // Guards against a comparison of empty sets: of 40 boxes, at least 14 have to select
    // something.
    EXPECT_GT(nonempty, boxes.size() / 3);
}

TEST(FlatGeobufWritePeers, NpmFlatgeobufReadsWhatWeWrite) {
    TempDir dir;
    const od::Dataset d = grid(geom::GeometryType::Point, 1000);
    const Bytes bytes = write_ok(d, od::Crs::lonlat());
    const std::string path = write_file(dir, "points.fgb", bytes);
    const auto boxes = random_boxes({10, 40, 30, 50}, 40, 11);
    const auto peer = npm_read(dir, path, boxes);
    if (!peer) GTEST_SKIP() << "node or the npm flatgeobuf package is missing (scripts/setup.sh)";
    const auto src = open_ok(bytes);
    // Points: an index box is the geometry's box, so both select alike.
    compare_boxes(src, *peer, boxes, true);
    ASSERT_EQ((*peer)["features"].size(), 1000u);
    // The count comes from the header as the package reads it, apart from the number of features
    // it went through.
    EXPECT_EQ((*peer)["header"]["count"], 1000);
    const auto all = query_ok(src, std::nullopt, 2000000);
    ASSERT_EQ(all.features.size(), 1000u);
    for (std::size_t i = 0; i < 1000; ++i) {
        const auto& theirs = (*peer)["features"][i];
        const od::Feature& ours = all.features[i];
        // Our ids run from 1 in file order. The package's list is expected in that order too, so
        // the two can be compared by position without matching on "count".
        ASSERT_EQ(ours.id, i + 1);
        EXPECT_EQ(theirs["type"], ours.geometry->tag() == 1 ? "MultiPoint" : "Point");
        EXPECT_EQ(theirs["properties"]["count"], *ours.attrs[0].as_int());
        // Short rows have no label or flag, and those are not compared here; "count" is present in
        // every row and is checked for all.
        if (ours.attrs[2].as_text()) {
            EXPECT_EQ(theirs["properties"]["label"], *ours.attrs[2].as_text());
        }
        if (ours.attrs[3].as_bool()) {
            EXPECT_EQ(theirs["properties"]["flag"], *ours.attrs[3].as_bool());
        }
    }
}

// The file and its index come from GDAL here, so this checks our reader's search apart from our
// writer.
TEST(FlatGeobufWritePeers, OgrMadeWorldFileSelectsAsNpmDoes) {
    auto ogr2ogr = orvella::tests::gdal_program("ogr2ogr");
    if (!ogr2ogr) GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    TempDir dir;
    for (const char* name : {"countries-default", "cities", "rivers"}) {
        const std::string src_path =
            std::string("/work/shared/data/world-atlas/") + name + ".geojson";
        // The skip leaves the whole test, so one missing file also leaves out the names after it.
        if (!std::filesystem::exists(src_path)) GTEST_SKIP() << "the world atlas data is missing";
        const std::string path = dir.at(std::string(name) + ".fgb");
        const auto run =
            orvella::tests::run_program(*ogr2ogr, {"-f", "FlatGeobuf", path, src_path});
        ASSERT_TRUE(run.exited) << run.output;
        const auto boxes = random_boxes({-180, -80, 180, 80}, 40, 5);
        const auto peer = npm_read(dir, path, boxes);
        if (!peer)
            GTEST_SKIP() << "node or the npm flatgeobuf package is missing (scripts/setup.sh)";
        auto opened = fgb::FlatGeobufSource::open_file(path, name);
        // The text after ASSERT is evaluated on failure only; otherwise std::get<1> would throw
        // for a source that opened well.
        ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened).to_text();
        // For "cities" the two selections must be equal; for the other layers ours has to lie
        // within the package's.
        compare_boxes(std::get<0>(opened), *peer, boxes, std::string(name) == "cities");
    }
}

}  // namespace fgb_write_test

namespace fgb_write_test {

// Rows without geometry are left out and counted as such by the export, and
// a file without features has no index: GDAL and the npm reader both read
// what is written, an empty file included.
TEST(FlatGeobufWritePeers, RowsWithoutGeometryAndEmptyFilesReadByPeers) {
    auto ogrinfo = orvella::tests::gdal_program("ogrinfo");
    if (!ogrinfo) GTEST_SKIP() << "ogrinfo (gdal-bin) is missing";
    TempDir dir;
    struct Case {
        const char* what;
        int features;
        std::set<int> without;  // positions without geometry
    };
    const Case cases[] = {{"some without geometry", 30, {4, 11, 20}},
                          {"none with geometry", 4, {0, 1, 2, 3}},
                          {"no features", 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        od::Dataset d = grid(geom::GeometryType::Polygon, c.features);
        for (int i : c.without) d.features_mut()[std::size_t(i)].geometry.reset();
        const std::string path = dir.at("rows.fgb");
        // The three cases share one path, so the file of the previous case is removed and can't be
        // read by mistake if a write leaves nothing behind. Removing a file that does not exist is
        // no error.
        std::filesystem::remove(path);
        auto exported = fgb::kFormat.write(d, path, od::Crs::lonlat());
        ASSERT_TRUE(exported) << exported.error().to_text();
        // The export returns how many rows it left out: 3 of 30 in the first case, which leaves
        // 27, all 4 in the second, and 0 in the last.
        EXPECT_EQ(*exported, c.without.size());
        const std::size_t kept = std::size_t(c.features) - c.without.size();

        const auto gdal = orvella::tests::ogrinfo_summary(path);
        ASSERT_TRUE(gdal) << gdal.error();
        EXPECT_EQ(gdal->count, kept);
        const auto run = orvella::tests::run_program(*ogrinfo, {"-ro", "-al", path});
        ASSERT_TRUE(run.exited) << run.output;
        const OgrLayer layer = parse_ogrinfo(run.output);
        // GDAL's rows are the ones with geometry, by their "count" value.
        std::set<std::string> gdal_rows, ours;
        for (const auto& values : layer.features) gdal_rows.insert(values.at("count"));
        for (int i = 0; i < c.features; ++i)
            if (!c.without.count(i)) ours.insert(d.features()[std::size_t(i)].attrs[0].to_text());
        // Equal counts would not show which rows were dropped; comparing the "count" values proves
        // that the right ones were kept.
        EXPECT_EQ(gdal_rows, ours);

        // No boxes are given, since the header and the full list of features are enough here.
        const auto peer = npm_read(dir, path, {});
        // Goes on with the next case instead of skipping, so that the GDAL checks still run for
        // all three.
        if (!peer) continue;  // node or the npm package is missing
        EXPECT_EQ((*peer)["header"]["count"], kept);
        std::set<std::string> npm_rows;
        // The numbers are turned into text to be compared with the same set as GDAL's rows.
        for (const auto& f : (*peer)["features"])
            npm_rows.insert(std::to_string(f["properties"]["count"].get<std::int64_t>()));
        EXPECT_EQ(npm_rows, ours);
    }
}

}  // namespace fgb_write_test
