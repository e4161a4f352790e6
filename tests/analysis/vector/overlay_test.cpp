// Clip and Erase over small layers: which features and parts are kept,
// their kinds and coordinates, selections on either layer, a self-crossing
// outline on either side, and the areas GEOS's geosop gives for the same
// overlay in Web Mercator.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/runs.hpp"
#include "analysis/tools.hpp"
#include "analysis/vector/planar.hpp"
#include "geom/web_mercator.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis {
namespace overlay_test {

using geom::Coord;
using nlohmann::json;

// The ring is closed by repeating its first corner, and with x0 < x1 and y0 < y1 it runs
// counter-clockwise. Holes are built with the same helper, so in these tests a hole runs the same
// way round as its outer ring and is told apart only by its place in the polygon's ring list.
geom::Ring box_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}
// Wraps even a single polygon as a MultiPolygon. The area checks look for that alternative of the
// geometry variant and fail on another one.
geom::Geometry polygons(std::vector<geom::Polygon> parts) {
    return geom::Geometry(geom::MultiPolygon{std::move(parts)});
}
geom::Geometry box(double x0, double y0, double x1, double y1) {
    return polygons({{box_ring(x0, y0, x1, y1)}});
}
// Gives a MultiLineString with one line, so an input that a clip cuts in two shows up as a change
// in the number of lines.
geom::Geometry line(std::vector<Coord> coords) {
    return geom::Geometry(geom::MultiLineString{{std::move(coords)}});
}
// Corners in the order that makes the outline cross itself in the middle.
geom::Geometry bow_tie(double x0, double y0, double x1, double y1) {
    // With (0, 0, 4, 4) the path goes (0,0), (4,4), (4,0), (0,4) and back, so the two diagonals
    // cross at (2,2). What it encloses is a left and a right triangle, traced in opposite
    // directions, and their signed areas cancel to zero unless the outline is repaired.
    return polygons({{{{x0, y0}, {x1, y1}, {x1, y0}, {x0, y1}, {x0, y0}}}});
}

// A layer of the geometries, each with its position as "n".
data::Dataset layer(std::string name, geom::GeometryType type,
                    std::vector<std::optional<geom::Geometry>> geometries) {
    // The single attribute "n" lets a test tell which input an output feature came from, whatever
    // id the output gives it.
    data::Dataset d(std::move(name), type, {{"n", data::FieldType::Integer, std::nullopt}});
    // A missing geometry still uses up a position, so "n" is the index in the list given and not a
    // count of the features that have a shape.
    for (std::size_t i = 0; i < geometries.size(); ++i)
        d.push_feature(std::move(geometries[i]), {data::Value::integer(std::int64_t(i))});
    return d;
}

// The clip area of most cases: a ten-degree square with a hole in the middle.
data::Dataset holed_area() {
    // The hole covers 4 to 6 both ways, so the centre (5,5) is outside the area although it is
    // within the outer ring.
    return layer("area", geom::GeometryType::Polygon,
                 {polygons({{box_ring(0, 0, 10, 10), box_ring(4, 4, 6, 6)}})});
}

using Ran = tests::NewLayerRun;
const auto run_tool = &tests::new_layer_of;

// The area of a MultiPolygon in Web Mercator, as GEOS measures it.
double mercator_area(const geom::Geometry& geometry) {
    // This function returns a value, so it can't use the ASSERT macros. It records a failed EXPECT
    // and then returns -1, which can't pass for a real area since those are never negative.
    const auto* mp = std::get_if<geom::MultiPolygon>(&geometry.value);
    EXPECT_NE(mp, nullptr);
    if (!mp) return -1;
    // The vertices are projected first, so the area comes out in squared projected metres, the
    // same plane in which the geosop results are measured.
    auto made = planar::to_geos(planar::MultiPolygon{mercator_polygons(*mp)});
    EXPECT_TRUE(made);
    if (!made) return -1;
    auto value = planar::area(*made);
    return value ? *value : -1;
}

// Compares bounds in degrees with a fixed margin. At the equator 1e-9 degrees is about a tenth of
// a millimetre, which leaves room for rounding but not for a wrong cut.
void expect_extent(const geom::Extent& got, const geom::Extent& want) {
    EXPECT_NEAR(got.min_x, want.min_x, 1e-9);
    EXPECT_NEAR(got.min_y, want.min_y, 1e-9);
    EXPECT_NEAR(got.max_x, want.max_x, 1e-9);
    EXPECT_NEAR(got.max_y, want.max_y, 1e-9);
}

// What one input feature should give.
struct Case {
    // Shown in the trace when a check fails, since the cases share one checking function.
    std::string what;
    geom::GeometryType type;
    geom::Geometry input;
    std::optional<geom::Geometry> want;  // none: the feature is not in the output
    // Set for the point cases, where the output must equal the wanted coordinates to the last bit.
    // Cases without it are compared by extent, area and number of lines.
    bool exact = false;                  // the same coordinates, not only the same place
};

// Runs one feature against the holed area and checks the message, the layer's name and type, and
// then the feature itself. It serves both tools, and the branches on the tool name hold the points
// where their output differs.
void check_case(const std::string& tool, const Case& c) {
    SCOPED_TRACE(tool + ": " + c.what);
    tests::FakeToolHost host;
    host.layers.push_back(layer("input", c.type, {c.input}));
    host.layers.push_back(holed_area());
    // The tool's name is also the key of its second layer, so this gives {"input": "input",
    // "clip": "area"} for clip and has "erase" as the second key for erase.
    const json params = {{"input", "input"}, {tool, "area"}};
    const Ran ran = run_tool(host, tool, params);
    const std::string count = c.want ? "1" : "0";
    EXPECT_EQ(ran.messages,
              (std::vector<std::string>{tool == "clip" ? "Clip: " + count + " features kept"
                                                       : "Erase: " + count + " features remain"}));
    // No "output" is given, so the name is built from the input layer's name and the tool's
    // suffix.
    EXPECT_EQ(ran.layer.name, tool == "clip" ? "input_Clip" : "input_Erase");
    // Clip passes on the input's geometry type, while Erase makes a polygon layer even from points
    // or lines. Its output is then empty, but the type is still checked.
    EXPECT_EQ(ran.layer.geometry_type, tool == "clip" ? c.type : geom::GeometryType::Polygon);
    // This has to be an ASSERT, because the lines below read the first feature and would go past
    // the end of an empty layer.
    ASSERT_EQ(ran.layer.feature_count(), c.want ? 1u : 0u);
    if (!c.want) return;
    const data::Feature& f = ran.layer.features()[0];
    EXPECT_EQ(f.id, 1u);
    EXPECT_EQ(f.attrs, (std::vector<data::Value>{data::Value::integer(0)}));
    ASSERT_TRUE(f.geometry);
    // Compares the kind of geometry held by the variant. A multipoint that loses all but one of
    // its points must come back as a Point and not as a MultiPoint of one.
    EXPECT_EQ(f.geometry->value.index(), c.want->value.index());
    if (c.exact) {
        EXPECT_EQ(*f.geometry, *c.want);
        return;
    }
    // An overlay may start a ring at another corner or run it the other way, so equal coordinates
    // are too much to ask. Extent and area together show the same place and size.
    expect_extent(f.geometry->extent(), c.want->extent());
    if (std::holds_alternative<geom::MultiPolygon>(c.want->value)) {
        const double want = mercator_area(*c.want);
        // The margin is relative, since a box a few degrees wide has an area in the order of 1e10
        // to 1e12 square metres and a fixed margin would mean little.
        EXPECT_NEAR(mercator_area(*f.geometry), want, 1e-9 * want);
    }
    // The extent alone can't show a gap. The line across the hole spans 0 to 10 with or without
    // it, and only the count of two lines proves that the middle was cut out.
    if (const auto* lines = std::get_if<geom::MultiLineString>(&c.want->value)) {
        const auto& got = std::get<geom::MultiLineString>(f.geometry->value);
        EXPECT_EQ(got.lines.size(), lines->lines.size());
    }
}

TEST(Clip, KeepsThePartsInsideTheArea) {
    using T = geom::GeometryType;
    const auto point = [](double x, double y) { return geom::Geometry(geom::Point{{x, y}}); };
    const auto points = [](std::vector<Coord> c) {
        return geom::Geometry(geom::MultiPoint{std::move(c)});
    };
    // A point on the boundary counts as inside, and that goes for the hole's ring as well as the
    // outer one. The line along y = 5 enters at 0, stops at the hole from 4 to 6 and leaves at 10,
    // which gives two pieces. The 3 to 7 square lies around the hole, so it keeps its outline and
    // gains the hole.
    const Case cases[] = {
        {"point inside", T::Point, point(2, 3), point(2, 3), true},
        {"point on the outer ring", T::Point, point(0, 5), point(0, 5), true},
        {"point on a corner", T::Point, point(10, 10), point(10, 10), true},
        {"point on the hole's ring", T::Point, point(4, 5), point(4, 5), true},
        {"point inside the hole", T::Point, point(5, 5), std::nullopt},
        {"point outside", T::Point, point(20, 20), std::nullopt},
        {"multipoint with one point inside", T::Point, points({{20, 20}, {2.5, 2.25}}),
         point(2.5, 2.25), true},
        {"multipoint with two inside, in input order", T::Point,
         points({{3, 8}, {20, 20}, {5, 5}, {2, 2}}), points({{3, 8}, {2, 2}}), true},
        {"multipoint all outside", T::Point, points({{20, 20}, {5, 5}}), std::nullopt},
        {"line crossing the square and the hole", T::Polyline, line({{-5, 5}, {15, 5}}),
         geom::Geometry(geom::MultiLineString{{{{0, 5}, {4, 5}}, {{6, 5}, {10, 5}}}})},
        {"line inside", T::Polyline, line({{1, 1}, {2, 3}, {3, 1}}),
         line({{1, 1}, {2, 3}, {3, 1}})},
        {"line outside", T::Polyline, line({{11, 1}, {12, 3}}), std::nullopt},
        {"polygon inside", T::Polygon, box(1, 1, 3, 3), box(1, 1, 3, 3)},
        {"polygon outside", T::Polygon, box(11, 1, 13, 3), std::nullopt},
        {"polygon inside the hole", T::Polygon, box(4.5, 4.5, 5.5, 5.5), std::nullopt},
        {"polygon across the edge", T::Polygon, box(8, 1, 12, 3), box(8, 1, 10, 3)},
        {"polygon around the hole", T::Polygon, box(3, 3, 7, 7),
         polygons({{box_ring(3, 3, 7, 7), box_ring(4, 4, 6, 6)}})},
    };
    for (const Case& c : cases) check_case("clip", c);
}

TEST(Erase, RemovesThePartsInsideTheArea) {
    using T = geom::GeometryType;
    // The wanted shapes are the counterparts of the clip cases: the box from 8 to 12 keeps 10 to
    // 12, and the 3 to 7 square keeps just the part over the hole, 4 to 6. The point and the line
    // both lie clear of the area, so they are dropped for their kind and not because something
    // covered them.
    const Case cases[] = {
        {"polygon inside", T::Polygon, box(1, 1, 3, 3), std::nullopt},
        {"polygon outside", T::Polygon, box(11, 1, 13, 3), box(11, 1, 13, 3)},
        {"polygon inside the hole", T::Polygon, box(4.5, 4.5, 5.5, 5.5), box(4.5, 4.5, 5.5, 5.5)},
        {"polygon across the edge", T::Polygon, box(8, 1, 12, 3), box(10, 1, 12, 3)},
        {"polygon around the hole", T::Polygon, box(3, 3, 7, 7), box(4, 4, 6, 6)},
        {"a point is never kept", T::Point, geom::Geometry(geom::Point{{20, 20}}), std::nullopt},
        {"a line is never kept", T::Polyline, line({{11, 1}, {12, 3}}), std::nullopt},
    };
    for (const Case& c : cases) check_case("erase", c);
}

TEST(ClipAndErase, LatitudesBeyondTheMercatorLimitComeBackAtIt) {
    // The latitude at which the Web Mercator map ends as a square. Beyond it the projected y grows
    // without bound towards the pole, so the tools hold latitudes to this value.
    constexpr double kLimit = 85.05112878;
    tests::FakeToolHost host;
    // The first box lies under the cap, which spans -10 to 10 in longitude, and the second is well
    // to the east of it. Clip should therefore keep the first and Erase the second.
    host.layers.push_back(
        layer("polar", geom::GeometryType::Polygon, {box(-5, 84, 5, 89), box(20, 84, 30, 89.5)}));
    // The second track ends at the pole itself, where the unclamped projection has no finite y.
    host.layers.push_back(layer("tracks", geom::GeometryType::Polyline,
                                {line({{0, 84}, {0, 89}}), line({{1, 80}, {1, 90}})}));
    host.layers.push_back(layer("cap", geom::GeometryType::Polygon, {box(-10, 80, 10, 89.9)}));
    // The input's top at 89 and the cap's top at 89.9 are both above the limit, so the result ends
    // at the limit, while the bottom edge at 84 is ordinary and must survive the trip through the
    // projection.
    const Ran clipped = run_tool(host, "clip", {{"input", "polar"}, {"clip", "cap"}});
    ASSERT_EQ(clipped.layer.feature_count(), 1u);
    EXPECT_NEAR(clipped.layer.features()[0].geometry->extent().max_y, kLimit, 1e-7);
    EXPECT_NEAR(clipped.layer.features()[0].geometry->extent().min_y, 84, 1e-9);
    const Ran lines = run_tool(host, "clip", {{"input", "tracks"}, {"clip", "cap"}});
    ASSERT_EQ(lines.layer.feature_count(), 2u);
    for (const data::Feature& f : lines.layer.features()) {
        EXPECT_NEAR(f.geometry->extent().max_y, kLimit, 1e-7);
    }
    // This track starts on the cap's lower edge at 80, so nothing is cut from its southern end.
    EXPECT_NEAR(lines.layer.features()[1].geometry->extent().min_y, 80, 1e-9);
    // The feature beside the cap passes through unchanged but for the clamp.
    const Ran erased = run_tool(host, "erase", {{"input", "polar"}, {"erase", "cap"}});
    EXPECT_EQ(erased.messages, (std::vector<std::string>{"Erase: 1 features remain"}));
    ASSERT_EQ(erased.layer.feature_count(), 1u);
    expect_extent(erased.layer.features()[0].geometry->extent(), {20, 84, 30, kLimit});
}

TEST(ClipAndErase, SelectionsOnEitherLayerAndFreshIds) {
    tests::FakeToolHost host;
    // Against the two squares below, row 0 lies in the first, rows 1 and 3 in the second, row 2
    // has no geometry and row 4 lies outside both.
    data::Dataset input = layer(
        "input", geom::GeometryType::Polygon,
        {box(1, 1, 2, 2), box(21, 1, 22, 2), std::nullopt, box(23, 3, 24, 4), box(41, 1, 42, 2)});
    // Gives the input ids that differ from those a new layer starts with, so an output that copied
    // them would fail the id check below.
    for (data::Feature& f : input.features_mut()) f.id *= 10;
    host.layers.push_back(std::move(input));
    host.layers.push_back(
        layer("area", geom::GeometryType::Polygon, {box(0, 0, 10, 10), box(20, 0, 30, 10)}));
    struct Selected {
        std::string what;
        // Row positions, not feature ids. An empty list stands for no selection, which means the
        // whole layer is used.
        std::vector<std::uint64_t> input, area;
        std::vector<std::int64_t> clip_kept, erase_kept;  // the "n" of each output feature
    };
    // In "some input rows" the selection 4, 3, 2, 0 clips to 3, 0: row 4 is outside, row 2 has no
    // shape, and the order of the selection is kept. A selection with only stale positions means
    // no rows, not the whole layer, so a stale area erases nothing and rows 0, 1, 3 and 4 remain.
    const Selected cases[] = {
        {"no selection", {}, {}, {0, 1, 3}, {4}},
        {"the second square only", {}, {1}, {1, 3}, {0, 4}},
        {"some input rows", {4, 3, 2, 0}, {}, {3, 0}, {4}},
        {"both", {0, 1}, {0}, {0}, {1}},
        {"stale input rows only", {99}, {}, {}, {}},
        {"stale area rows only", {}, {7}, {}, {0, 1, 3, 4}},
    };
    for (const Selected& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces both selections at once, so nothing from the previous case is left on the
        // shared host.
        host.selections = {{"input", c.input}, {"area", c.area}};
        for (const std::string tool : {"clip", "erase"}) {
            const Ran ran = run_tool(host, tool, {{"input", "input"}, {tool, "area"}});
            const auto& want = tool == "clip" ? c.clip_kept : c.erase_kept;
            ASSERT_EQ(ran.layer.feature_count(), want.size()) << tool;
            for (std::size_t i = 0; i < want.size(); ++i) {
                const data::Feature& f = ran.layer.features()[i];
                // Ids count up from 1 in output order, even where that order differs from the
                // input's, as with 3, 0.
                EXPECT_EQ(f.id, i + 1) << tool;
                EXPECT_EQ(f.attrs, (std::vector<data::Value>{data::Value::integer(want[i])}))
                    << tool;
            }
        }
    }
}

TEST(ClipAndErase, AnAreaWithoutPolygonsKeepsNothingAndRemovesNothing) {
    tests::FakeToolHost host;
    // The third feature has no geometry. Erase removes nothing here, yet its count is 2, because a
    // feature without a shape is not carried over.
    host.layers.push_back(layer("input", geom::GeometryType::Polygon,
                                {box(1, 1, 2, 2), box(21, 1, 22, 2), std::nullopt}));
    host.layers.push_back(layer("empty", geom::GeometryType::Polygon, {std::nullopt}));
    // The output name also shows trimming: the spaces around "kept" are gone from the layer's
    // name.
    const Ran clipped =
        run_tool(host, "clip", {{"input", "input"}, {"clip", "empty"}, {"output", "  kept "}});
    EXPECT_EQ(clipped.messages, (std::vector<std::string>{"Clip: 0 features kept"}));
    EXPECT_EQ(clipped.layer.name, "kept");
    const Ran erased = run_tool(host, "erase", {{"input", "input"}, {"erase", "empty"}});
    EXPECT_EQ(erased.messages, (std::vector<std::string>{"Erase: 2 features remain"}));
    ASSERT_EQ(erased.layer.feature_count(), 2u);
    expect_extent(erased.layer.features()[1].geometry->extent(), {21, 1, 22, 2});
}

TEST(ClipAndErase, ParameterErrors) {
    tests::FakeToolHost host;
    host.layers.push_back(holed_area());
    host.layers.push_back(
        layer("cities", geom::GeometryType::Point, {geom::Geometry(geom::Point{{1, 1}})}));
    // Parameters that must be refused, with the whole message. A missing input reads as an empty
    // layer name, a number is looked up as a table id, and a layer that exists but holds points is
    // refused as the second layer of either tool.
    struct Bad {
        std::string tool;
        json params;
        std::string error;
    };
    const Bad cases[] = {
        {"clip", {{"clip", "area"}}, "no layer named ''"},
        {"clip", {{"input", "cities"}, {"clip", "cities"}}, "'cities' is not a polygon layer"},
        {"clip", {{"input", "cities"}, {"clip", "nothing"}}, "no layer named 'nothing'"},
        {"erase", {{"input", 7}, {"erase", "area"}}, "no standalone table with id 7"},
        {"erase", {{"input", "area"}, {"erase", "cities"}}, "'cities' is not a polygon layer"},
    };
    for (const Bad& c : cases) {
        // Calls the tools directly, because the result itself is wanted here: each case must give
        // an error and no layer.
        const auto out = c.tool == "clip" ? run_clip(host, c.params) : run_erase(host, c.params);
        ASSERT_FALSE(out) << c.params.dump();
        EXPECT_EQ(out.error(), c.error);
    }
}

// No refused outlines leave the message as it was. One and two check that both the noun and the
// verb follow the number: "1 feature ... was" against "2 features ... were".
TEST(ClipAndErase, MessageCountsTheFeaturesGeosRefused) {
    EXPECT_EQ(with_skipped_outlines("Clip: 3 features kept", 0), "Clip: 3 features kept");
    EXPECT_EQ(with_skipped_outlines("Clip: 3 features kept", 1),
              "Clip: 3 features kept; 1 feature with an invalid outline was skipped");
    EXPECT_EQ(with_skipped_outlines("Erase: 0 features remain", 2),
              "Erase: 0 features remain; 2 features with an invalid outline were skipped");
}

// The Web Mercator WKT of a lon/lat MultiPolygon, every vertex mapped forward.
std::string mercator_wkt(const geom::Geometry& geometry) {
    return tests::multipolygon_wkt(mercator_polygons(std::get<geom::MultiPolygon>(geometry.value)));
}

// The area of what geosop makes of `a`: repaired by its make-valid, then put
// through `op` with `b`, all in Web Mercator.
double geosop_area(const geom::Geometry& a, const geom::Geometry& b, const std::string& op) {
    // Holds the files passed between the two geosop runs, so it must live until the last run has
    // read them.
    tests::TempDir dir;
    const std::string a_file = dir.put("a.wkt", mercator_wkt(a) + "\n").string();
    const std::string b_file = dir.put("b.wkt", mercator_wkt(b) + "\n").string();
    // Only `a` is repaired, so callers must pass a `b` that is already valid. The overlay needs
    // valid input, and a crossing outline would not be that.
    auto valid = tests::run_peer("geosop", {"-a", a_file, "-f", "wkt", "makeValid"});
    EXPECT_TRUE(valid) << valid.error();
    if (!valid) return -1;
    const std::string repaired = dir.put("valid.wkt", *valid).string();
    auto done = tests::run_peer("geosop", {"-a", repaired, "-b", b_file, "-f", "wkt", op});
    EXPECT_TRUE(done) << done.error();
    if (!done) return -1;
    auto areas = tests::wkt_areas(*done);
    EXPECT_TRUE(areas) << areas.error();
    // One geometry on each side should give one result. Any other number returns -1, which the
    // caller's comparison with a real area then rejects.
    return areas && areas->size() == 1 ? areas->front() : -1;
}

TEST(ClipAndErase, ASelfCrossingOutlineIsRepairedOnEitherSide) {
    // The expected areas come from an outside program, so without it there is nothing to compare
    // with and the test is skipped, not failed.
    if (!tests::run_peer("geosop", {"--help"})) GTEST_SKIP() << "geosop is missing";
    const geom::Geometry crossing = bow_tie(0, 0, 4, 4);
    // Its left edge at x = 1 cuts through the left triangle of the crossing shape, so both Clip
    // and Erase have something to keep.
    const geom::Geometry right = box(1, -1, 10, 10);
    tests::FakeToolHost host;
    host.layers.push_back(layer("input", geom::GeometryType::Polygon, {crossing, box(2, 5, 3, 6)}));
    host.layers.push_back(layer("right", geom::GeometryType::Polygon, {right}));
    for (const std::string tool : {"clip", "erase"}) {
        SCOPED_TRACE(tool);
        const Ran ran = run_tool(host, tool, {{"input", "input"}, {tool, "right"}});
        // The small box at (2,5) lies wholly within the right-hand polygon: Clip keeps it beside
        // the cut shape, and Erase removes it.
        const std::size_t count = tool == "clip" ? 2 : 1;
        ASSERT_EQ(ran.layer.feature_count(), count);
        EXPECT_EQ(ran.messages.size(), 1u);
        // A repaired outline must not be counted with the ones GEOS refused, so the message may
        // not mention skipping.
        EXPECT_EQ(ran.messages[0].find("skipped"), std::string::npos) << ran.messages[0];
        const double want =
            geosop_area(crossing, right, tool == "clip" ? "intersection" : "difference");
        EXPECT_NEAR(mercator_area(*ran.layer.features()[0].geometry), want, 1e-9 * want);
    }

    // A crossing outline among the clip polygons: the rest of the area still
    // clips, and the crossing one counts as GEOS repairs it.
    tests::FakeToolHost area_host;
    // The point (21,1) is in the plain box, (1,2) in the left triangle and (3,2) in the right one.
    // The point (2,0.5) is within the bounds of the crossing outline but below the crossing at
    // (2,2), so it is outside both triangles, and (50,50) is far from everything.
    area_host.layers.push_back(
        layer("points", geom::GeometryType::Point,
              {geom::Geometry(geom::Point{{21, 1}}), geom::Geometry(geom::Point{{1, 2}}),
               geom::Geometry(geom::Point{{2, 0.5}}), geom::Geometry(geom::Point{{3, 2}}),
               geom::Geometry(geom::Point{{50, 50}})}));
    area_host.layers.push_back(
        layer("area", geom::GeometryType::Polygon, {bow_tie(0, 0, 4, 4), box(20, 0, 30, 10)}));
    const Ran ran = run_tool(area_host, "clip", {{"input", "points"}, {"clip", "area"}});
    // The repaired outline is two triangles meeting at the crossing.
    EXPECT_EQ(ran.messages, (std::vector<std::string>{"Clip: 3 features kept"}));
    ASSERT_EQ(ran.layer.feature_count(), 3u);
    // The values of "n" are 0, 1 and 3, which shows that the gap below the crossing did not count
    // as area.
    EXPECT_EQ(ran.layer.features()[0].attrs[0], data::Value::integer(0));
    EXPECT_EQ(ran.layer.features()[1].attrs[0], data::Value::integer(1));
    EXPECT_EQ(ran.layer.features()[2].attrs[0], data::Value::integer(3));
}

// A crossing outline wholly inside the clip area, or wholly apart from the
// erase area, takes no overlay, yet comes out repaired as the overlay would
// give it; so does a polygon given twice over.
TEST(ClipAndErase, OutlinesThatTakeAShortcutAreRepairedToo) {
    if (!tests::run_peer("geosop", {"--help"})) GTEST_SKIP() << "geosop is missing";
    // Two parts with the same ring overlap completely, which makes the multipolygon invalid
    // although each part is valid by itself.
    const geom::Geometry twice(geom::MultiPolygon{
        {{{{0, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 0}}}, {{{0, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 0}}}}});
    // Hides the Case declared earlier in the namespace. It pairs a tool with the geosop operation
    // that should give the same area.
    struct Case {
        const char* tool;
        geom::Geometry area;
        const char* op;
    };
    // The clip box from -1 to 10 contains both shapes whole, and the erase box from 20 to 30
    // touches neither. The shape should come out uncut in both cases, so a difference can only
    // come from the repair.
    const Case cases[] = {
        {"clip", box(-1, -1, 10, 10), "intersection"},
        {"erase", box(20, 20, 30, 30), "difference"},
    };
    for (const geom::Geometry& shape : {bow_tie(0, 0, 4, 4), twice}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.tool);
            tests::FakeToolHost host;
            host.layers.push_back(layer("input", geom::GeometryType::Polygon, {shape}));
            host.layers.push_back(layer("area", geom::GeometryType::Polygon, {c.area}));
            const Ran ran = run_tool(host, c.tool, {{"input", "input"}, {c.tool, "area"}});
            ASSERT_EQ(ran.layer.feature_count(), 1u);
            const geom::Geometry& got = *ran.layer.features()[0].geometry;
            const auto* mp = std::get_if<geom::MultiPolygon>(&got.value);
            ASSERT_NE(mp, nullptr);
            auto made = planar::to_geos(planar::MultiPolygon{mercator_polygons(*mp)});
            ASSERT_TRUE(made);
            // Equal areas don't prove that the rings no longer cross or overlap, so validity is
            // checked separately.
            EXPECT_TRUE(*planar::is_valid(*made));
            const double want = geosop_area(shape, c.area, c.op);
            EXPECT_NEAR(mercator_area(got), want, 1e-9 * want);
        }
    }
}

// Many area polygons (an index over them) and many features (shared out
// over threads), each output checked with geosop's own overlay.
TEST(ClipAndErase, ManyPolygonsAgreeWithGeosop) {
    if (!tests::run_peer("geosop", {"--help"})) GTEST_SKIP() << "geosop is missing";
    // 36 squares, 3 degrees wide and 5 apart, which leaves gaps of 2 degrees between them.
    std::vector<std::optional<geom::Geometry>> squares;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) squares.push_back(box(i * 5, j * 5, i * 5 + 3, j * 5 + 3));
    }
    // 1600 cells placed 0.8 apart and running from -1 to about 31. Some fall wholly in a square,
    // some wholly in a gap and some across an edge, so each tool drops some, keeps some whole and
    // cuts others. Neighbouring rows overlap by 0.1, which does no harm because each cell is a
    // feature of its own.
    std::vector<std::optional<geom::Geometry>> cells;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j)
            cells.push_back(box(i * 0.8 - 1, j * 0.8 - 1, i * 0.8 - 0.2, j * 0.8 - 0.1));
    }
    tests::FakeToolHost host;
    host.layers.push_back(layer("cells", geom::GeometryType::Polygon, cells));
    host.layers.push_back(layer("squares", geom::GeometryType::Polygon, squares));

    tests::TempDir dir;
    std::string a_text;
    // One geometry per line, so that geosop gives one result for each cell, in the order of the
    // cells.
    for (const auto& cell : cells) a_text += mercator_wkt(*cell) + "\n";
    const std::string a_file = dir.put("cells.wkt", a_text).string();
    // The squares become one multipolygon, so each cell is overlaid with the whole set at once and
    // not with each square in turn. They don't touch, so together they are valid.
    geom::MultiPolygon all;
    for (const auto& square : squares)
        all.polygons.push_back(std::get<geom::MultiPolygon>(square->value).polygons[0]);
    const std::string b_file =
        dir.put("squares.wkt", mercator_wkt(geom::Geometry(std::move(all))) + "\n").string();
    for (const std::string tool : {"clip", "erase"}) {
        SCOPED_TRACE(tool);
        auto done = tests::run_peer("geosop", {"-a", a_file, "-b", b_file, "-f", "wkt",
                                               tool == "clip" ? "intersection" : "difference"});
        ASSERT_TRUE(done) << done.error();
        auto areas = tests::wkt_areas(*done);
        ASSERT_TRUE(areas) << areas.error();
        // Cells with nothing left are still listed here, so the two lists must be equally long
        // before the empty ones are taken out.
        ASSERT_EQ(areas->size(), cells.size());
        std::vector<double> want;
        for (const double a : *areas) {
            // The tools leave out features that come to nothing, so results without area are
            // dropped here too. The rest keep their order, and entry i can be compared with output
            // feature i, which also checks that the tool's output stays in input order.
            if (a > 0) want.push_back(a);
        }
        const Ran ran = run_tool(host, tool, {{"input", "cells"}, {tool, "squares"}});
        ASSERT_EQ(ran.layer.feature_count(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(mercator_area(*ran.layer.features()[i].geometry), want[i], 1e-9 * want[i])
                << i;
    }
}

}  // namespace overlay_test
}  // namespace orvella::analysis
