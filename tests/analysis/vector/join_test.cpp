/*
 * Runs the spatial join and the count of points within polygons on small in-memory layers and
 * compares the resulting rows, field names and messages with answers worked out by hand. A fake
 * host supplies the layers and selections, a tool is run on JSON parameters, and the new layer it
 * returns is flattened to one text per row for comparison. Larger generated layers are checked
 * against a plain GEOS test of every pair, which covers the grid index and the threaded count. The
 * last part loads the same World Atlas files into a GeoPackage and expects SQLite's spatial
 * queries to agree row by row.
 */
#include "analysis/vector/join.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/runs.hpp"
#include "analysis/tools.hpp"
#include "analysis/vector/planar.hpp"
#include "data/geojson/geojson.hpp"
#include "data/read/opened.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis {
namespace {

using nlohmann::json;

// The type defaults to Text, so a test names a type just where it matters, as for the integer size
// column of the join points.
data::Field field(std::string name, data::FieldType type = data::FieldType::Text) {
    return {std::move(name), type, std::nullopt};
}

// The ring is closed by repeating its first corner, so a box has five vertices. The copy limit
// test counts on that number.
geom::Geometry box(double x0, double y0, double x1, double y1) {
    return geom::Geometry(
        geom::MultiPolygon{{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}});
}

// A box with a square hole.
geom::Geometry holed_box(double x0, double y0, double x1, double y1, double h0, double h1) {
    // The hole runs the opposite way round from the outer ring: the outer goes right first, the
    // hole goes up first.
    return geom::Geometry(
        geom::MultiPolygon{{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}},
                             {{h0, h0}, {h0, h1}, {h1, h1}, {h1, h0}, {h0, h0}}}}});
}

// A feature's values are matched to the fields by position. A feature without a geometry is passed
// as nullopt and still becomes a row.
data::Dataset layer(
    std::string name, geom::GeometryType type, std::vector<data::Field> fields,
    std::vector<std::pair<std::optional<geom::Geometry>, std::vector<data::Value>>> features) {
    data::Dataset ds(std::move(name), type, std::move(fields));
    for (auto& [geometry, attrs] : features) ds.push_feature(std::move(geometry), std::move(attrs));
    return ds;
}

data::Value text(std::string s) {
    return data::Value::text(std::move(s));
}
data::Value integer(std::int64_t i) {
    return data::Value::integer(i);
}

// Targets: a box holding three of the join points, and a feature without a
// shape. Join points: a, b and c inside the box (in that order), d outside.
tests::FakeToolHost join_host() {
    // Tests rely on the order here: zones is layer 0, which several of them replace, and sites is
    // layer 1.
    tests::FakeToolHost host;
    host.layers.push_back(layer("zones", geom::GeometryType::Polygon, {field("zone")},
                                {{box(0, 0, 10, 10), {text("Z1")}}, {std::nullopt, {text("Z2")}}}));
    // Point c at (10, 3) lies exactly on the box's right edge. It intersects the box but is
    // neither within it nor contained by it, which is what tells the relations apart in the cases
    // below.
    host.layers.push_back(layer("sites", geom::GeometryType::Point,
                                {field("site"), field("size", data::FieldType::Integer)},
                                {{geom::Geometry::point(5, 5), {text("a"), integer(1)}},
                                 {geom::Geometry::point(1, 9), {text("b"), integer(2)}},
                                 {geom::Geometry::point(10, 3), {text("c"), integer(3)}},
                                 {geom::Geometry::point(20, 20), {text("d"), integer(4)}}}));
    return host;
}

// Each row's values as display texts joined by "|", and "-" for no geometry.
std::vector<std::string> row_texts(const data::Dataset& ds) {
    // For a join of sites to zones a row reads zone, join count, site, size, geometry mark:
    // "Z1|3|a|1|g" is zone Z1 with three matches, carrying the values of point a and having a
    // shape.
    std::vector<std::string> out;
    for (const data::Feature& f : ds.features()) {
        std::string row;
        for (const data::Value& v : f.attrs) row += v.to_text() + "|";
        row += f.geometry ? "g" : "-";
        out.push_back(row);
    }
    return out;
}

std::vector<std::string> field_names(const data::Dataset& ds) {
    std::vector<std::string> out;
    for (const data::Field& f : ds.fields) out.push_back(f.name);
    return out;
}

// The reference points into the output passed in, so that output must outlive it. std::get throws
// if the tool returned another kind of result, which fails the test.
const data::Dataset& new_layer(const ToolOutput& out) {
    return std::get<NewLayer>(out.result).dataset;
}

// Empty options show the defaults: intersect, one row per target, unmatched targets kept. The
// message gives two numbers: the rows written and the pairs matched.
TEST(SpatialJoin, WritesRowsByOperationAndKeptTargets) {
    struct Case {
        json options;
        std::vector<std::string> rows;
        std::string message;
    };
    // In the first case Z1 meets a, b and c, so its count is 3, yet the single row carries the
    // values of a, the first match in join order. Z2 has no shape, so it gets count 0 and nulls.
    // Dropping unmatched targets removes its row but leaves the 3 matches as they are.
    const std::vector<Case> cases = {
        {json::object(),
         {"Z1|3|a|1|g", "Z2|0|<Null>|<Null>|-"},
         "Spatial Join: 2 features joined (3 matches)"},
        {{{"operation", "Join one to many"}},
         {"Z1|3|a|1|g", "Z1|3|b|2|g", "Z1|3|c|3|g", "Z2|0|<Null>|<Null>|-"},
         "Spatial Join: 4 features joined (3 matches)"},
        {{{"keepAll", "Keep only matching"}},
         {"Z1|3|a|1|g"},
         "Spatial Join: 1 features joined (3 matches)"},
        {{{"operation", "join ONE to many"}, {"keepAll", "keep only matching"}},
         {"Z1|3|a|1|g", "Z1|3|b|2|g", "Z1|3|c|3|g"},
         "Spatial Join: 3 features joined (3 matches)"},
        // Within: a box is not within a point; Contains: the box holds a and
        // b inside, c lies on its edge (not contained).
        {{{"match", "Within"}},
         {"Z1|0|<Null>|<Null>|g", "Z2|0|<Null>|<Null>|-"},
         "Spatial Join: 2 features joined (0 matches)"},
        {{{"match", "Contains"}, {"operation", "Join one to many"}},
         {"Z1|2|a|1|g", "Z1|2|b|2|g", "Z2|0|<Null>|<Null>|-"},
         "Spatial Join: 3 features joined (2 matches)"},
        // Only the choice's own spelling picks a relation here.
        {{{"match", "contains"}},
         {"Z1|3|a|1|g", "Z2|0|<Null>|<Null>|-"},
         "Spatial Join: 2 features joined (3 matches)"},
        {{{"match", 7}},
         {"Z1|3|a|1|g", "Z2|0|<Null>|<Null>|-"},
         "Spatial Join: 2 features joined (3 matches)"},
    };
    // The host is built anew for each case, so no case can see what an earlier run did to it.
    for (const Case& c : cases) {
        tests::FakeToolHost host = join_host();
        json params = {{"target", "zones"}, {"join", "sites"}};
        // The case's options are laid over the two layer names, so an option a case leaves out is
        // really absent from the parameters and the tool's default applies.
        params.update(c.options);
        const auto out = run_spatial_join(host, params);
        ASSERT_TRUE(out) << c.options.dump() << ": " << out.error();
        EXPECT_EQ(out->messages, std::vector<std::string>{c.message}) << c.options.dump();
        const data::Dataset& ds = new_layer(*out);
        EXPECT_EQ(row_texts(ds), c.rows) << c.options.dump();
        EXPECT_EQ(ds.name, "zones_SpatialJoin");
        EXPECT_EQ(ds.geometry_type, geom::GeometryType::Polygon);
    }
}

// Runs the same parameters by two routes: through the driver, which first brings a choice to its
// listed spelling, and straight into the tool, which compares the text as it stands.
TEST(SpatialJoin, WithinAndContainsFromTheRunDriverTakeAnyCase) {
    tests::FakeToolHost host = join_host();
    // Points within the box: the driver spells "within" as "Within".
    const auto out =
        run("spatialJoin", host, {{"target", "sites"}, {"join", "zones"}, {"match", "within"}});
    ASSERT_TRUE(out) << out.error();
    // With sites as the target, the columns are site, size, count and zone. Point c on the edge
    // gets 0 here because a boundary point is not within a polygon, while a and b inside get 1.
    EXPECT_EQ(
        row_texts(new_layer(*out)),
        (std::vector<std::string>{"a|1|1|Z1|g", "b|2|1|Z1|g", "c|3|0|<Null>|g", "d|4|0|<Null>|g"}));
    // The same text handed to the run function straight is no choice's
    // spelling, so it intersects: c on the edge counts.
    const auto direct =
        run_spatial_join(host, {{"target", "sites"}, {"join", "zones"}, {"match", "within"}});
    // Three matches instead of two show that the relation fell back to intersecting: a, b and now
    // also c.
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(direct->messages,
              std::vector<std::string>{"Spatial Join: 4 features joined (3 matches)"});
}

// A joined field takes the prefix plus its own name, and a number from 2 upwards is added until
// the name is free. Names are compared without regard to case, against the target's fields and the
// ones added before.
TEST(SpatialJoin, NamesNewFieldsApartFromTakenOnes) {
    struct Case {
        std::vector<std::string> target_fields;
        json prefix;  // null: not given
        std::vector<std::string> names;
    };
    // In the first case join_count is taken, and JOIN_COUNT_2 blocks join_count_2, so the count
    // becomes join_count_3. A missing prefix gives "join_", whereas a prefix that is not a string,
    // such as 5, acts like an empty one.
    const std::vector<Case> cases = {
        {{"join_count", "JOIN_COUNT_2"},
         nullptr,
         {"join_count", "JOIN_COUNT_2", "join_count_3", "join_site", "join_size"}},
        {{"site"}, "", {"site", "join_count", "site_2", "size"}},
        {{"Site", "site_2"}, "", {"Site", "site_2", "join_count", "site_3", "size"}},
        {{"site"}, 5, {"site", "join_count", "site_2", "size"}},
        {{"x"}, "p_", {"x", "join_count", "p_site", "p_size"}},
        // The prefix is used as written, blanks included.
        {{"x"}, " ", {"x", "join_count", " site", " size"}},
    };
    for (const Case& c : cases) {
        tests::FakeToolHost host = join_host();
        std::vector<data::Field> fields;
        for (const auto& name : c.target_fields) fields.push_back(field(name));
        // Replaces zones by a layer with the case's field names. The feature carries no values,
        // since just the names and types of the output fields are looked at.
        host.layers[0] =
            layer("zones", geom::GeometryType::Polygon, fields, {{box(0, 0, 1, 1), {}}});
        json params = {{"target", "zones"}, {"join", "sites"}};
        // A null prefix is left out of the parameters altogether instead of being sent as a JSON
        // null, so the case tests the absent option.
        if (!c.prefix.is_null()) params["prefix"] = c.prefix;
        const auto out = run_spatial_join(host, params);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(field_names(new_layer(*out)), c.names) << params.dump();
        // The count field comes directly after the target's own fields, so its index equals their
        // number. It must be an integer field whatever name it ended up with.
        EXPECT_EQ(new_layer(*out).fields[c.target_fields.size()].ty, data::FieldType::Integer);
    }
}

// Selections decide which features take part and in what order, and a repeated index repeats the
// feature.
TEST(SpatialJoin, FollowsSelectionsAndNamesItsOutput) {
    tests::FakeToolHost host = join_host();
    // Join features 2 and 0 (in that order, 9 is stale), target 0 twice.
    host.selections = {{"sites", {2, 9, 0}}, {"zones", {0, 0}}};
    // The stale index 9 is skipped, so each pass over target 0 finds two matches, c before a. Two
    // passes make four rows, and the count stays 2 in each of them. The output name is trimmed of
    // its blanks.
    const auto out = run_spatial_join(host, {{"target", "zones"},
                                             {"join", "sites"},
                                             {"operation", "Join one to many"},
                                             {"output", "  joined  "}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(new_layer(*out).name, "joined");
    EXPECT_EQ(row_texts(new_layer(*out)),
              (std::vector<std::string>{"Z1|2|c|3|g", "Z1|2|a|1|g", "Z1|2|c|3|g", "Z1|2|a|1|g"}));
    // Neither layer exists here. The error names the target, so the target is looked up before the
    // join layer.
    tests::FakeToolHost missing = join_host();
    const auto failed = run_spatial_join(missing, {{"target", "nowhere"}, {"join", "alsonot"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no layer named 'nowhere'");
}

// The limit is inclusive: four rows pass a limit of 4 and fail one of 3. A limit of 0 refuses as
// well, so it does not mean unlimited.
TEST(SpatialJoin, RefusesAJoinOfMoreRowsThanItsLimit) {
    const json params = {{"target", "zones"}, {"join", "sites"}, {"operation", "Join one to many"}};
    // The box's three matches and the empty target's row make four.
    for (std::uint64_t limit : {0, 2, 3}) {
        tests::FakeToolHost host = join_host();
        const auto out = spatial_join::run(host, params, limit);
        ASSERT_FALSE(out) << limit;
        EXPECT_EQ(out.error(), "Spatial Join: the join would write more than " +
                                   std::to_string(limit) +
                                   " rows; join one to one, or join fewer features");
    }
    tests::FakeToolHost host = join_host();
    ASSERT_TRUE(spatial_join::run(host, params, 4));
    // Pins the default row limit, so that changing it has to be a deliberate step in both places.
    EXPECT_EQ(spatial_join::kMaxRows, 50'000'000u);
}

// A shape that cannot be used in a relation must not fail the whole run. Its row stays in the
// output with its geometry, a count of 0 and nulls.
TEST(SpatialJoin, ShapesGeosRefusesRelateToNothing) {
    tests::FakeToolHost host = join_host();
    // A ring of two corners, and a bow tie whose ring crosses itself.
    host.layers[0] = layer(
        "zones", geom::GeometryType::Polygon, {field("zone")},
        {{geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {10, 10}}}}}), {text("short")}},
         {geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}}}}),
          {text("bow")}}});
    for (const char* match : {"Intersects", "Contains", "Within"}) {
        const auto out = run_spatial_join(host, {{"target", "zones"},
                                                 {"join", "sites"},
                                                 {"match", match},
                                                 {"operation", "Join one to many"}});
        ASSERT_TRUE(out) << out.error();
        // The extent of the two-corner ring is 0 to 10 on both axes and covers a, b and c. A count
        // of 0 therefore shows that overlapping extents alone never make a match.
        EXPECT_EQ(row_texts(new_layer(*out))[0], "short|0|<Null>|<Null>|g") << match;
    }
}

// A part or hole of fewer than three corners bounds nothing; the rest of the
// shape still relates and counts.
TEST(SpatialJoin, ASliverPartOrHoleLeavesTheRestOfTheShape) {
    tests::FakeToolHost host = join_host();
    // The first part is the usual box with a two-point hole, the second a two-point part near (30,
    // 30). Together their extent reaches from 0 to 31 and so covers point d at (20, 20), which
    // still must not be counted.
    const geom::Geometry shape(
        geom::MultiPolygon{{{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{2, 2}, {3, 3}}}},
                            {{{{30, 30}, {31, 31}}}}}});
    host.layers[0] =
        layer("zones", geom::GeometryType::Polygon, {field("zone")}, {{shape, {text("S")}}});
    const auto joined = run_spatial_join(host, {{"target", "zones"}, {"join", "sites"}});
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(row_texts(new_layer(*joined)), std::vector<std::string>{"S|3|a|1|g"});
    // The counting tool gets the same shape, so both tools have to drop the sliver pieces in the
    // same way.
    const auto counted = run_count_points(host, {{"polygons", "zones"}, {"points", "sites"}});
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(counted->messages, std::vector<std::string>{"Summarize Within: 3 points counted"});
}

// Copied data is limited apart from the number of rows, since a few targets with many vertices can
// fill memory long before the row limit is reached.
TEST(SpatialJoin, RefusesAJoinThatCopiesMoreThanItsLimit) {
    const json params = {{"target", "zones"}, {"join", "sites"}, {"operation", "Join one to many"}};
    // Three rows of the box (5 vertices and 4 values each) and the empty
    // target's row of 4 values copy 31.
    tests::FakeToolHost refused = join_host();
    // The row limit of 100 is far above the four rows, so the refusal can come from the copy limit
    // alone. The sum is 3 * (5 + 4) + 4 = 31, one more than allowed.
    const auto out = spatial_join::run(refused, params, spatial_join::Limits{100, 30});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(),
              "Spatial Join: the join would copy more than 30 vertices and values; join one to "
              "one, or join fewer features");
    tests::FakeToolHost host = join_host();
    // A sum equal to the limit is accepted: 31 of 31.
    EXPECT_TRUE(spatial_join::run(host, params, spatial_join::Limits{100, 31}));
    EXPECT_EQ(spatial_join::kMaxCopied, 200'000'000u);
}

// The grid merely narrows down the candidates, so a join that uses it must give the same rows in
// the same order as testing each target against each join feature.
TEST(SpatialJoin, TheGridFindsWhatEveryPairTestFinds) {
    // Join boxes of a few sizes over a field of 30 x 30 degrees, and targets
    // of points and boxes among them.
    std::vector<geom::Extent> extents;
    std::vector<std::pair<std::optional<geom::Geometry>, std::vector<data::Value>>> joins, targets;
    for (int i = 0; i < 60; ++i) {
        // The corners repeat after 30 steps, so boxes i and i + 30 share a corner but differ in
        // width by 2: box 0 is 0.5 wide and box 30 is 2.5. This gives nested boxes as well as
        // scattered ones.
        const double x = (i * 7) % 30, y = (i * 11) % 30, w = 0.5 + (i % 4);
        joins.push_back({box(x, y, x + w, y + w), {integer(i)}});
    }
    // A join feature without a shape has to be skipped without shifting the positions of the
    // others.
    joins.push_back({std::nullopt, {integer(99)}});
    for (int i = 0; i < 40; ++i) {
        // Join boxes have their sides at multiples of 0.5, so a target x ending in .25 never falls
        // on one of their vertical sides. Odd targets are points, even ones boxes of 2 by 1.
        const double x = (i * 13) % 31 + 0.25, y = (i * 5) % 31 + 0.5;
        targets.push_back({i % 2 ? geom::Geometry::point(x, y) : box(x, y, x + 2, y + 1), {}});
    }
    tests::FakeToolHost host;
    host.layers.push_back(layer("t", geom::GeometryType::Polygon, {}, targets));
    host.layers.push_back(layer("j", geom::GeometryType::Polygon, {field("n")}, joins));
    // A missing shape still adds an extent, so that a position in this list remains the index of
    // the join feature.
    for (const auto& [g, attrs] : joins) extents.push_back(g ? g->extent() : geom::Extent{});
    const auto grid = spatial_join::GridIndex::build(extents);
    ASSERT_TRUE(grid);
    // There are 61 extents, and the whole part of their square root is 7.
    EXPECT_EQ(grid->cells_per_axis(), 7u);

    const auto out =
        run_spatial_join(host, {{"target", "t"}, {"join", "j"}, {"operation", "Join one to many"}});
    ASSERT_TRUE(out) << out.error();
    // Every pair tested, in join order.
    std::vector<std::string> expected;
    std::uint64_t total = 0;
    // The slow reference: the target is prepared once and tested against each join shape, both
    // projected by the same function. Matches are gathered in join order, the order the tool's
    // rows must have.
    for (const auto& [tg, tattrs] : targets) {
        auto ts = planar::to_geos(mercator_geometry(*tg));
        ASSERT_TRUE(ts);
        auto tp = planar::Prepared::make(std::move(*ts));
        ASSERT_TRUE(tp);
        std::vector<std::string> found;
        for (const auto& [jg, jattrs] : joins) {
            if (!jg) continue;
            auto js = planar::to_geos(mercator_geometry(*jg));
            ASSERT_TRUE(js);
            auto hit = tp->intersects(*js);
            ASSERT_TRUE(hit);
            if (*hit) found.push_back(jattrs[0].to_text());
        }
        total += found.size();
        // The count is repeated on each of the target's rows, so the rows can be written only
        // after all of its matches are known.
        for (const auto& n : found)
            expected.push_back(std::to_string(found.size()) + "|" + n + "|g");
        if (found.empty()) expected.push_back("0|<Null>|g");
    }
    // Guards against an empty agreement: if hardly any pair met, equal rows would prove little.
    EXPECT_GT(total, 20u);
    EXPECT_EQ(row_texts(new_layer(*out)), expected);
}

// Checks when a grid is built, how fine it is, and what a query may return.
TEST(SpatialJoin, UsesTheGridFromSeventeenCandidates) {
    struct Case {
        std::size_t candidates;
        bool spread;
        std::optional<std::size_t> cells;
    };
    // The side is the whole part of the square root of the number of candidates: 17 gives 4 and
    // 100 gives 10. It is capped at 256, as for 70000, whose root is about 264. Up to 16
    // candidates there is no grid.
    const std::vector<Case> cases = {
        {16, true, std::nullopt}, {17, true, 4},      {17, false, 4},
        {100, true, 10},          {70000, true, 256}, {0, true, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<geom::Extent> extents;
        for (std::size_t i = 0; i < c.candidates; ++i) {
            // Spread extents step along the diagonal and start over after 100. Otherwise they all
            // lie on one spot, where a grid separates nothing but must still be built correctly.
            const double x = c.spread ? double(i % 100) : 0.0;
            extents.push_back({x, x, x + 0.5, x + 0.5});
        }
        const auto grid = spatial_join::GridIndex::build(extents);
        ASSERT_EQ(grid.has_value(), c.cells.has_value()) << c.candidates;
        if (!grid) continue;
        EXPECT_EQ(grid->cells_per_axis(), *c.cells);
        std::vector<std::uint32_t> near;
        // The query box lies inside extent 0, so index 0 must be found and, as the list is sorted,
        // must come first.
        grid->candidates({0.1, 0.1, 0.2, 0.2}, near);
        ASSERT_FALSE(near.empty());
        EXPECT_EQ(near.front(), 0u);
        // An extent may lie in several cells, yet must be reported once and in ascending order.
        // The join depends on this to write its rows in join order without repeats.
        EXPECT_TRUE(std::is_sorted(near.begin(), near.end()));
        EXPECT_EQ(std::adjacent_find(near.begin(), near.end()), near.end());
        // The vector still holds the last result, so an empty list shows that the call clears it
        // first. It also shows that a query beyond the extents is not pulled into the border
        // cells.
        grid->candidates({500, 500, 600, 600}, near);
        EXPECT_TRUE(near.empty());
    }
    // Extents covering more than a million cells in all: no grid.
    std::vector<geom::Extent> wide(20, geom::Extent{0, 0, 100, 100});
    wide.push_back({0, 0, 0.1, 0.1});
    // This makes 4021 extents, hence 63 cells a side by the rule above, or 3969 in all. Each of
    // the 4020 wide extents covers them all, which comes to nearly 16 million entries.
    for (int i = 0; i < 4000; ++i) wide.push_back({0, 0, 100, 100});
    EXPECT_FALSE(spatial_join::GridIndex::build(wide));
}

// ---- Summarize Within ----

TEST(CountPoints, CountsPointsOnEdgesOnceAndHolesNever) {
    struct Case {
        std::string name;
        geom::Geometry point;
        std::int64_t count;  // in the holed box (0..10, hole 4..6)
    };
    // A feature counts once if any part of it touches the polygon, however many of its members do.
    // The hole's edge belongs to the polygon's boundary and so counts, while the open inside of
    // the hole does not.
    const std::vector<Case> cases = {
        {"inside", geom::Geometry::point(1, 1), 1},
        {"on the outer edge", geom::Geometry::point(10, 5), 1},
        {"on a corner", geom::Geometry::point(0, 0), 1},
        {"in the hole", geom::Geometry::point(5, 5), 0},
        {"on the hole's edge", geom::Geometry::point(4, 5), 1},
        {"outside", geom::Geometry::point(11, 5), 0},
        {"two members inside", geom::Geometry(geom::MultiPoint{{{1, 1}, {2, 2}}}), 1},
        {"one member inside", geom::Geometry(geom::MultiPoint{{{1, 1}, {20, 20}}}), 1},
        {"no member inside", geom::Geometry(geom::MultiPoint{{{5, 5}, {20, 20}}}), 0},
        {"a line across", geom::Geometry(geom::MultiLineString{{{{-5, 1}, {15, 1}}}}), 1},
        {"a polygon over it", box(-1, -1, 0.5, 0.5), 1},
        {"an empty multipoint", geom::Geometry(geom::MultiPoint{}), 0},
    };
    for (const Case& c : cases) {
        tests::FakeToolHost host;
        host.layers.push_back(layer("areas", geom::GeometryType::Polygon, {field("n")},
                                    {{holed_box(0, 0, 10, 10, 4, 6), {text("a")}}}));
        host.layers.push_back(layer("pts", geom::GeometryType::Point, {}, {{c.point, {}}}));
        const auto out = run_count_points(host, {{"polygons", "areas"}, {"points", "pts"}});
        ASSERT_TRUE(out) << c.name << ": " << out.error();
        const data::Dataset& ds = new_layer(*out);
        // With a single polygon, the count in its row and the total in the message must be the
        // same number.
        EXPECT_EQ(row_texts(ds), (std::vector<std::string>{"a|" + std::to_string(c.count) + "|g"}))
            << c.name;
        EXPECT_EQ(out->messages,
                  std::vector<std::string>{"Summarize Within: " + std::to_string(c.count) +
                                           " points counted"})
            << c.name;
    }
}

// Each polygon is counted on its own, so a point in an overlap counts for both boxes, and features
// that are not usable polygons keep their rows with a count of 0.
TEST(CountPoints, CountsEveryPolygonAndOnlyChosenPoints) {
    tests::FakeToolHost host;
    // Two overlapping boxes, a line, a feature without a shape, an invalid
    // ring; an existing Text point_count column.
    data::Dataset areas = layer(
        "areas", geom::GeometryType::Polygon, {field("point_count"), field("k")},
        {{box(0, 0, 10, 10), {text("old"), text("A")}},
         {box(5, 5, 15, 15), {text("old"), text("B")}},
         {geom::Geometry(geom::MultiLineString{{{{0, 0}, {10, 10}}}}), {text("x"), text("L")}},
         {std::nullopt, {text("y"), text("N")}},
         {geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {10, 10}}}}}), {text("z"), text("S")}}});
    areas.source = "areas.geojson";
    host.layers.push_back(areas);
    host.layers.push_back(layer("pts", geom::GeometryType::Point, {},
                                {{geom::Geometry::point(7, 7), {}},
                                 {geom::Geometry::point(1, 1), {}},
                                 {std::nullopt, {}},
                                 {geom::Geometry::point(14, 14), {}}}));
    // The polygons' selection is never asked for; the points' is honoured.
    host.selections = {{"areas", {0}}, {"pts", {0, 2, 0, 3}}};
    const auto out =
        run_count_points(host, {{"polygons", "areas"}, {"points", "pts"}, {"output", 3}});
    ASSERT_TRUE(out) << out.error();
    const data::Dataset& ds = new_layer(*out);
    // The output parameter is the number 3, not a text, so the default name built from the polygon
    // layer is used.
    EXPECT_EQ(ds.name, "areas_Summarize");
    // The result is a new layer and must not claim to come from the file its polygons were read
    // from.
    EXPECT_FALSE(ds.source);
    // An existing point_count column is reused in place: it keeps its Text type, but its values
    // are overwritten with integers.
    EXPECT_EQ(ds.fields[0].ty, data::FieldType::Text);
    EXPECT_EQ(row_texts(ds),
              (std::vector<std::string>{"2|A|g", "3|B|g", "0|L|g", "0|N|-", "0|S|g"}));
    EXPECT_EQ(ds.features()[0].attrs[0], integer(2));
    EXPECT_EQ(out->messages, std::vector<std::string>{"Summarize Within: 5 points counted"});
    // The input keeps its own values.
    EXPECT_EQ(host.layers[0].features()[0].attrs[0], text("old"));
}

// The counts of a single-threaded run are first proved against GEOS and then serve as the standard
// for runs on other numbers of threads.
TEST(CountPoints, GivesTheSameCountsOnAnyNumberOfThreads) {
    tests::FakeToolHost host;
    std::vector<std::pair<std::optional<geom::Geometry>, std::vector<data::Value>>> boxes, points;
    for (int i = 0; i < 300; ++i) {
        // Boxes are 1 to 9 degrees wide and half as high, and many overlap, so that a point often
        // belongs to several of them.
        const double x = (i * 37) % 170 - 85, y = (i * 23) % 80 - 40, w = 1 + i % 9;
        boxes.push_back({box(x, y, x + w, y + w * 0.5), {}});
    }
    for (int i = 0; i < 5000; ++i)
        points.push_back({geom::Geometry::point((i * 7919) % 18000 / 100.0 - 90,
                                                (i * 104729) % 9000 / 100.0 - 45),
                          {}});
    // Shapes that spread: members a few degrees apart, and short lines.
    for (int i = 0; i < 200; ++i) {
        // A shape reaching over several degrees can touch a box that does not hold its first
        // vertex, so looking up a single position would miss it.
        const double x = (i * 31) % 170 - 85, y = (i * 17) % 80 - 40;
        points.push_back({i % 2
                              ? geom::Geometry(geom::MultiPoint{{{x, y}, {x + 3, y + 1}}})
                              : geom::Geometry(geom::MultiLineString{{{{x, y}, {x + 0.5, y + 4}}}}),
                          {}});
    }
    host.layers.push_back(layer("boxes", geom::GeometryType::Polygon, {}, boxes));
    host.layers.push_back(layer("pts", geom::GeometryType::Point, {}, points));
    const json params = {{"polygons", "boxes"}, {"points", "pts"}};
    const auto one = count_points::run(host, params, 1);
    ASSERT_TRUE(one) << one.error();
    // Every box against every point, by GEOS.
    std::uint64_t total = 0;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        auto shape = planar::to_geos(mercator_geometry(*boxes[b].first));
        ASSERT_TRUE(shape);
        auto prepared = planar::Prepared::make(std::move(*shape));
        ASSERT_TRUE(prepared);
        std::int64_t n = 0;
        for (const auto& [p, attrs] : points) {
            auto point = planar::to_geos(mercator_geometry(*p));
            ASSERT_TRUE(point);
            const auto hit = prepared->intersects(*point);
            ASSERT_TRUE(hit);
            n += *hit ? 1 : 0;
        }
        // The box layer has no fields of its own, so the count is attribute 0.
        EXPECT_EQ(new_layer(*one).features()[b].attrs[0], integer(n)) << b;
        total += n;
    }
    EXPECT_GT(total, 1000u);
    // Whole features are compared, so their order and geometry must not depend on the threads
    // either. A thread count of 0 is accepted and must give the same result.
    for (unsigned threads : {2u, 7u, 0u}) {
        const auto many = count_points::run(host, params, threads);
        ASSERT_TRUE(many) << many.error();
        EXPECT_EQ(new_layer(*many).features(), new_layer(*one).features()) << threads;
        EXPECT_EQ(many->messages, one->messages);
    }
}

// ---- against GDAL's SQLite dialect on a GeoPackage of the World Atlas ----

std::filesystem::path atlas(const std::string& name) {
    return std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
           "assets/world-atlas" / (name + ".geojson");
}

// EXPECT is used because an ASSERT cannot return from a function with a result. A failed read
// gives an empty dataset, which the fixture's check of the country count then stops.
data::Dataset read_atlas(const std::string& name, const std::string& layer_name) {
    std::ifstream in(atlas(name));
    std::stringstream text;
    text << in.rdbuf();
    auto read = data::geojson::read(text.str(), layer_name);
    EXPECT_TRUE(read) << read.error();
    return read ? read->dataset : data::Dataset();
}

// Per row of an ogrinfo listing, the values of the named fields in order.
std::vector<std::vector<std::string>> ogrinfo_rows(const std::string& listing,
                                                   const std::vector<std::string>& names) {
    std::vector<std::vector<std::string>> rows;
    // Takes a line such as "  n (Integer) = 3" apart into the field name n and the value 3. The
    // match must span the whole line.
    const std::regex value(R"(^  (\w+) \(\w+\) = (.*)$)");
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        // A feature's heading opens a new row filled with nulls, so a field the listing leaves out
        // reads as null.
        if (line.starts_with("OGRFeature(")) rows.emplace_back(names.size(), "<Null>");
        std::smatch m;
        // Lines before the first feature belong to no row, and lines that are not field values are
        // passed over.
        if (rows.empty() || !std::regex_match(line, m, value)) continue;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // ogrinfo writes a null as "(null)". It is turned into the text the program's own
            // values show, so both sides compare as plain strings.
            if (m[1] == names[i]) rows.back()[i] = m[2] == "(null)" ? "<Null>" : m[2].str();
        }
    }
    return rows;
}

// Holds the same two layers twice: in a GeoPackage for SQLite to query, and in the fake host for
// the tools. Both keep the order of the source files, which lets the tests pair rows by index.
class AtlasPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without the GDAL programs there is nothing to compare with, so the tests are skipped
        // rather than failed.
        if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("ogrinfo"))
            GTEST_SKIP() << "ogr2ogr or ogrinfo is missing (Debian package gdal-bin)";
        gpkg = dir.at("atlas.gpkg");
        for (const auto& [file, name] :
             {std::pair{"countries-default", "countries"}, std::pair{"cities", "cities"}}) {
            // The GeoPackage is projected to Web Mercator, because SQLite tests the coordinates as
            // stored and straight edges differ between projections. Promoting to multi types lets
            // single and multiple polygons share one layer.
            std::vector<std::string> args = {"-t_srs",           "EPSG:3857", "-nlt",
                                             "PROMOTE_TO_MULTI", "-nln",      name};
            // The first pass creates the file. The second has to open it for update to add its
            // layer beside the first.
            if (std::filesystem::exists(gpkg)) args.push_back("-update");
            args.push_back(gpkg);
            args.push_back(atlas(file).string());
            auto made = tests::run_peer("ogr2ogr", args);
            ASSERT_TRUE(made) << made.error();
        }
        host.layers.push_back(read_atlas("countries-default", "countries"));
        host.layers.push_back(read_atlas("cities", "cities"));
        ASSERT_EQ(host.layers[0].feature_count(), 177u);
    }

    // A failed query is reported here and gives no rows, so each test checks the number of rows
    // before it uses an index.
    std::vector<std::vector<std::string>> peer(const std::string& sql,
                                               const std::vector<std::string>& names) {
        auto listing =
            tests::run_peer("ogrinfo", {"-ro", "-q", "-dialect", "SQLite", "-sql", sql, gpkg});
        EXPECT_TRUE(listing) << listing.error();
        return listing ? ogrinfo_rows(*listing, names) : std::vector<std::vector<std::string>>{};
    }

    tests::TempDir dir;
    std::string gpkg;
    tests::FakeToolHost host;
};

TEST_F(AtlasPeer, CountPointsCountsWhatSqliteCounts) {
    // The inner query counts the cities per country, and sorting by fid puts the rows in the order
    // of the host's features.
    const auto expected = peer(
        "SELECT c.name AS name, (SELECT COUNT(*) FROM cities p WHERE ST_Intersects(c.geom, "
        "p.geom)) AS n FROM countries c ORDER BY c.fid",
        {"name", "n"});
    ASSERT_EQ(expected.size(), 177u);
    const auto out = run_count_points(host, {{"polygons", "countries"}, {"points", "cities"}});
    ASSERT_TRUE(out) << out.error();
    const data::Dataset& ds = new_layer(*out);
    const std::size_t count_field = *ds.field_index("point_count");
    const std::size_t name_field = *ds.field_index("name");
    std::int64_t total = 0, several = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const data::Feature& f = ds.features()[i];
        // Comparing the names confirms that row i and feature i are the same country before the
        // counts are judged.
        EXPECT_EQ(f.attrs[name_field].to_text(), expected[i][0]);
        EXPECT_EQ(f.attrs[count_field].to_text(), expected[i][1]) << expected[i][0];
        total += std::stoll(expected[i][1]);
        several += std::stoll(expected[i][1]) > 1;
    }
    // More than 20 countries must hold several cities, so that a tool which merely told none from
    // one would not pass.
    EXPECT_GT(several, 20);
    EXPECT_EQ(out->messages, std::vector<std::string>{"Summarize Within: " + std::to_string(total) +
                                                      " points counted"});
}

TEST_F(AtlasPeer, SpatialJoinJoinsWhatSqliteJoins) {
    // The lowest fid among the matching countries stands for the first match in join order, whose
    // values a one-to-one join carries. A city in no country gets a null name.
    const auto expected = peer(
        "SELECT c.name AS name, (SELECT COUNT(*) FROM countries p WHERE ST_Intersects(c.geom, "
        "p.geom)) AS n, (SELECT p.name FROM countries p WHERE ST_Intersects(c.geom, p.geom) "
        "ORDER BY p.fid LIMIT 1) AS join_name FROM cities c ORDER BY c.fid",
        {"name", "n", "join_name"});
    ASSERT_EQ(expected.size(), host.layers[1].feature_count());
    const auto out = run_spatial_join(host, {{"target", "cities"}, {"join", "countries"}});
    ASSERT_TRUE(out) << out.error();
    const data::Dataset& ds = new_layer(*out);
    const std::size_t name_field = *ds.field_index("name");
    const std::size_t count_field = *ds.field_index("join_count");
    const std::size_t joined_field = *ds.field_index("join_name");
    ASSERT_EQ(ds.feature_count(), expected.size());
    std::size_t matched = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const data::Feature& f = ds.features()[i];
        EXPECT_EQ(f.attrs[name_field].to_text(), expected[i][0]);
        EXPECT_EQ(f.attrs[count_field].to_text(), expected[i][1]) << expected[i][0];
        EXPECT_EQ(f.attrs[joined_field].to_text(), expected[i][2]) << expected[i][0];
        matched += expected[i][2] != "<Null>";
    }
    // Makes sure that the agreement rests on real matches and not on nulls on both sides.
    EXPECT_GT(matched, 150u);
}

}  // namespace
}  // namespace orvella::analysis
