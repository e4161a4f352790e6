// OBJ files of feature layers: boxes, polylines and prisms, heights and the
// errors of share.export3d.
#include "engine/export3d.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace export3d_test_h5 {

using nlohmann::json;

// Small layers built in memory are exported as OBJ text, whose vertex, face and line records are
// then checked by number. Each test that exports makes its own Session and adds a dataset here,
// which also selects the layer so that the export finds it without a layer parameter. The text is
// split by e3_lines and e3_numbers. A vertex reads x, height, minus northing, and indices count
// from 1 over the whole file. The Export3dBuild tests call the builder's functions directly, while
// the Export3dCommand tests run share.export3d and look at the file, the answer and the errors.
std::uint32_t e3_add_layer(Session& s, data::Dataset ds, const std::string& name = "Layer") {
    // The name is set before the dataset is moved into the layer; ds is not read after that.
    ds.name = name;
    map::Map& m = s.map_mut().first;
    const auto id = m.take_next_layer_id();
    map::Layer layer = map::Layer::from_dataset(id, std::move(ds));
    layer.name = name;
    m.layers.push_back(std::move(layer));
    s.selection.active_layer = id;
    return id;
}

// The heights may be fewer than the points: a point past their end gets an empty value, which
// makes the export fall back to its height parameter.
data::Dataset e3_points(std::vector<geom::Coord> points, std::vector<data::Value> heights = {}) {
    data::Dataset ds("pts", geom::GeometryType::Point, {{"height", data::FieldType::Double, {}}});
    for (std::size_t i = 0; i < points.size(); ++i) {
        ds.push_feature(geom::Geometry::point(points[i].x, points[i].y),
                        {i < heights.size() ? heights[i] : data::Value()});
    }
    return ds;
}

// Makes one feature of one polygon, the first ring being the outer one and the others its holes.
// The dataset has no fields, so the attribute list is empty.
data::Dataset e3_polygon(geom::Polygon rings) {
    data::Dataset ds("poly", geom::GeometryType::Polygon, {});
    ds.push_feature(geom::Geometry(geom::MultiPolygon{{std::move(rings)}}), {});
    return ds;
}

// Passing position 0 to rfind tests only the start of a line. The prefixes include the space, so
// "v " takes vertex records and nothing that merely begins with v.
std::vector<std::string> e3_lines(const std::string& text, std::string_view prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

// Drops the record letter and its space, then reads numbers until one fails. The line must have at
// least two characters, or substr throws. For a vertex, index 1 of the result is the height.
std::vector<double> e3_numbers(const std::string& line) {
    std::istringstream in(line.substr(2));
    std::vector<double> out;
    for (double x; in >> x;) out.push_back(x);
    return out;
}

// ASSERT cannot be used in a function that returns a value, so a failed build is noted with EXPECT
// and gives an empty text, on which the callers' counts then fail.
std::string e3_build(Session& s, json params = json::object()) {
    auto text = export3d::build(s, params);
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
    return text ? *text : std::string();
}

// The cases fit a half width of a twentieth of the height, but at least 1: 100 gives 5, while 10
// would give 0.5 and gets 1.
TEST(Export3dBuild, PointBoxHalfWidthFollowsHeight) {
    struct Case {
        double height;
        double half;
    };
    for (const Case& c : {Case{10, 1}, Case{100, 5}, Case{5, 1}, Case{-5, 1}}) {
        Session s(Project::create("P"));
        // A single point is its own extent corner, so the box is centred on the local origin and
        // its corners lie at plus and minus the half width.
        e3_add_layer(s, e3_points({{10, 20}}));
        const std::string text = e3_build(s, {{"height", c.height}});
        const auto v = e3_lines(text, "v ");
        ASSERT_EQ(v.size(), 8u) << c.height;
        // Bottom corners written with a bare 0 height, the top at the height.
        EXPECT_EQ(v[0], "v " + std::string(c.half == 1 ? "-1.00" : "-5.00") + " 0 " +
                            (c.half == 1 ? "-1.00" : "-5.00"))
            << c.height;
        // A height below 0 is held at 0, so the box for -5 is flat but still has all its vertices
        // and faces.
        const double top = std::max(c.height, 0.0);
        EXPECT_DOUBLE_EQ(e3_numbers(v[4])[1], top) << c.height;
        EXPECT_DOUBLE_EQ(e3_numbers(v[1])[0] - e3_numbers(v[0])[0], 2 * c.half) << c.height;
        const auto f = e3_lines(text, "f ");
        ASSERT_EQ(f.size(), 6u);
        // Vertices 1 to 4 are the bottom and 5 to 8 the top above them. A wall goes along a bottom
        // edge and back along the top, 1 2 6 5, and the bottom face runs backwards.
        EXPECT_EQ(f[0], "f 1 2 6 5");
        EXPECT_EQ(f[5], "f 4 3 2 1");
    }
}

TEST(Export3dBuild, SecondBoxIndicesFollowTheFirst) {
    Session s(Project::create("P"));
    e3_add_layer(s, e3_points({{0, 0}, {0.001, 0.001}}));
    const auto f = e3_lines(e3_build(s), "f ");
    ASSERT_EQ(f.size(), 12u);
    // The first box uses up 8 vertices, so the second one's first wall is 1 2 6 5 plus 8, which is
    // 9 10 14 13.
    EXPECT_EQ(f[6], "f 9 10 14 13");
}

TEST(Export3dBuild, ClosedAndOpenRingsGiveTheSameText) {
    const geom::Ring open = {{0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}};
    geom::Ring closed = open;
    closed.push_back(open.front());
    Session a(Project::create("P"));
    e3_add_layer(a, e3_polygon({open}));
    Session b(Project::create("P"));
    e3_add_layer(b, e3_polygon({closed}));
    const std::string ta = e3_build(a);
    EXPECT_EQ(ta, e3_build(b));
    // Four corners at the bottom and four at the top; keeping the repeated closing point would
    // give ten.
    EXPECT_EQ(e3_lines(ta, "v ").size(), 8u);
}

TEST(Export3dBuild, SquareWithHoleMakesWallsRoofAndFloor) {
    const geom::Ring outer = {{0, 0}, {0.04, 0}, {0.04, 0.04}, {0, 0.04}, {0, 0}};
    const geom::Ring hole = {{0.01, 0.01}, {0.01, 0.03}, {0.03, 0.03}, {0.03, 0.01}, {0.01, 0.01}};
    Session s(Project::create("P"));
    e3_add_layer(s, e3_polygon({outer, hole}));
    const std::string text = e3_build(s, {{"height", 12}});
    const auto v = e3_lines(text, "v ");
    // Four outer and four hole corners make eight base vertices, numbered 1 to 8, and the same
    // eight follow at the roof as 9 to 16.
    ASSERT_EQ(v.size(), 16u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NE(v[i].find(" 0.00 "), std::string::npos) << v[i];
    EXPECT_DOUBLE_EQ(e3_numbers(v[8])[1], 12.0);
    std::vector<std::vector<double>> quads, triangles;
    for (const auto& f : e3_lines(text, "f ")) {
        const auto ids = e3_numbers(f);
        (ids.size() == 4 ? quads : triangles).push_back(ids);
    }
    ASSERT_EQ(quads.size(), 8u);
    // The last outer wall closes the ring; the first hole wall starts at 5.
    EXPECT_EQ(quads[3], (std::vector<double>{4, 1, 9, 12}));
    // A roof vertex has the number of its base vertex plus 8, so the wall over 5 and 6 returns
    // through 14 and 13.
    EXPECT_EQ(quads[4], (std::vector<double>{5, 6, 14, 13}));
    EXPECT_EQ(quads[7], (std::vector<double>{8, 5, 13, 16}));
    // Eight roof triangles, each followed by its reversed floor triangle.
    ASSERT_EQ(triangles.size(), 16u);
    // Eight corners with one hole split into 8 + 2 - 2 = 8 triangles. The floor triangle has each
    // index 8 lower and in reverse order so that it faces the other way: a roof of 9 10 11 would
    // have the floor 3 2 1.
    for (std::size_t i = 0; i < triangles.size(); i += 2) {
        const auto& roof = triangles[i];
        const auto& floor = triangles[i + 1];
        EXPECT_EQ(floor, (std::vector<double>{roof[2] - 8, roof[1] - 8, roof[0] - 8}));
        for (double id : roof) EXPECT_GT(id, 8);
    }
}

TEST(Export3dBuild, DegeneratePartsAreSkipped) {
    Session s(Project::create("P"));
    data::Dataset ds("mixed", geom::GeometryType::Polygon, {});
    // A hole of two points is dropped; the outer ring stays.
    ds.push_feature(
        geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}}, {{0.2, 0.2}, {0.3, 0.3}}}}}),
        {});
    // The first path has one point and makes no line; the second has three and is kept.
    ds.push_feature(geom::Geometry(geom::MultiLineString{{{{0, 0}}, {{0, 0}, {1, 1}, {2, 1}}}}),
                    {});
    e3_add_layer(s, std::move(ds));
    const std::string text = e3_build(s);
    // The triangle gives three corners at two heights, 6 vertices, and the line adds one per
    // point. Skipped parts take no numbers, so the line starts at 7.
    EXPECT_EQ(e3_lines(text, "v ").size(), 6u + 3u);
    EXPECT_EQ(e3_lines(text, "l "), (std::vector<std::string>{"l 7 8 9"}));
}

TEST(Export3dBuild, NameWhiteSpaceBecomesUnderscores) {
    Session s(Project::create("P"));
    // A tab and two spaces give three underscores, and the three bytes of the ideographic space
    // give just one, as characters are counted and not bytes. The literal is split before C
    // because C would otherwise be read as a further hex digit.
    e3_add_layer(s, e3_points({{1, 1}}),
                 "A\t  B\xe3\x80\x80"
                 "C");
    const std::string text = e3_build(s);
    EXPECT_EQ(text.rfind("# A___B_C exported by Orvella\no A___B_C\nv ", 0), 0u)
        << text.substr(0, 60);
}

// A usable value of the named field wins, otherwise the height parameter counts, and either is
// multiplied by zScale. The parameter is held between 0 and 10,000,000 before scaling, so 40 times
// 1e6 may reach 4e7. A field value is not held at 0: -7 stays -7. For the overflow case, 1e303
// times 1e6 is 1e309, beyond the range of a double.
TEST(Export3dBuild, HeightsFromFieldParametersAndClamps) {
    struct Case {
        json params;
        data::Value value;
        double top;
    };
    const std::vector<Case> cases = {
        {{{"height", -5}}, data::Value(), 0.0},
        {{{"height", 20'000'000}}, data::Value(), 10'000'000.0},
        {{{"height", "30"}, {"zScale", 2}}, data::Value(), 60.0},
        {{{"height", 30}, {"zScale", 0}}, data::Value::real(50), 0.0},
        {{{"heightField", "HEIGHT"}, {"zScale", 2}}, data::Value::real(25), 50.0},
        {{{"heightField", "height"}}, data::Value::real(-7), -7.0},
        {{{"heightField", "height"}}, data::Value::text(" 12.5 "), 12.5},
        {{{"heightField", "height"}}, data::Value::boolean(true), 1.0},
        {{{"heightField", "height"}, {"height", 40}, {"zScale", 2}}, data::Value(), 80.0},
        {{{"heightField", "height"}, {"height", 40}}, data::Value::text("tall"), 40.0},
        {{{"heightField", "height"}, {"height", 40}}, data::Value::real(std::nan("")), 40.0},
        // A value that overflows once scaled falls back to the parameter too.
        {{{"heightField", "height"}, {"height", 40}, {"zScale", 1e6}},
         data::Value::real(1e303),
         4e7},
        // A height field that is not a text is ignored.
        {{{"heightField", 3}, {"height", 40}}, data::Value::real(25), 40.0},
    };
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        e3_add_layer(s, e3_points({{5, 5}}, {c.value}));
        const auto v = e3_lines(e3_build(s, c.params), "v ");
        ASSERT_EQ(v.size(), 8u) << c.params.dump();
        // Vertex 5, at index 4, is the first corner of the box's top.
        EXPECT_DOUBLE_EQ(e3_numbers(v[4])[1], c.top) << c.params.dump();
    }
}

// Positions are metres from the corner of the layer's extent, and a line is drawn at the height
// with one vertex per point. They are written with two decimals, so the tolerance of 0.006 covers
// a rounding of up to 0.005.
TEST(Export3dBuild, LocalPlaneStartsAtTheExtentCorner) {
    Session s(Project::create("P"));
    data::Dataset ds("line", geom::GeometryType::Polyline, {});
    ds.push_feature(geom::Geometry(geom::MultiLineString{{{{10, 60}, {10.001, 60}}}}), {});
    e3_add_layer(s, std::move(ds));
    const auto v = e3_lines(e3_build(s, {{"height", 3}}), "v ");
    ASSERT_EQ(v.size(), 2u);
    // The origin itself: no "-0.00" for minus a northing of 0.
    EXPECT_EQ(v[0], "v 0.00 3.00 0.00");
    // 0.001 degree of longitude at 60 degrees north: about 55.66 m.
    EXPECT_NEAR(e3_numbers(v[1])[0], 6378137.0 * 0.001 * M_PI / 180.0 * 0.5, 0.006);
}

TEST(Export3dBuild, DefinitionQueryLeavesFeaturesOut) {
    Session s(Project::create("P"));
    const auto id =
        e3_add_layer(s, e3_points({{0, 0}, {1, 1}}, {data::Value::real(5), data::Value::real(50)}));
    // Of the heights 5 and 50 only the second passes the query, which leaves one box of 8 vertices
    // where two would give 16.
    ASSERT_TRUE(s.map_mut().first.find_layer(id)->set_definition_query("height > 10").has_value());
    EXPECT_EQ(e3_lines(e3_build(s), "v ").size(), 8u);
}

TEST(Export3dBuild, Errors) {
    struct Case {
        std::string what;
        data::Dataset ds;
        json params;
        std::string error;
    };
    data::Dataset no_geometry("none", geom::GeometryType::Point, {});
    // The layer has a feature, but that feature has no geometry: a count of features alone would
    // not find this error.
    no_geometry.push_feature(std::nullopt, {});
    std::vector<Case> cases;
    cases.push_back({"no geometry", no_geometry, json::object(), "the layer has no geometry"});
    // Without the repeated closing point only two points are left, too few for a ring. The layer
    // does have geometry, so the error is the later one.
    cases.push_back({"two-point outer ring", e3_polygon({{{0, 0}, {1, 1}, {0, 0}}}), json::object(),
                     "nothing to export"});
    cases.push_back(
        {"missing field", e3_points({{0, 0}}), {{"heightField", "elev"}}, "no field 'elev'"});
    cases.push_back({"unknown layer", e3_points({{0, 0}}), {{"layer", 99}}, "no layer with id 99"});
    for (auto& c : cases) {
        Session s(Project::create("P"));
        // The dataset is moved out of the case, which is why the loop takes its cases by non-const
        // reference.
        e3_add_layer(s, std::move(c.ds));
        const auto text = export3d::build(s, c.params);
        ASSERT_FALSE(text.has_value()) << c.what;
        EXPECT_EQ(text.error(), c.error) << c.what;
    }
}

TEST(Export3dBuild, TooLargeTextIsRefused) {
    Session s(Project::create("P"));
    e3_add_layer(s, e3_points({{0, 0}, {1, 1}, {2, 2}}));
    const auto full = export3d::build(s, json::object());
    ASSERT_TRUE(full.has_value());
    // The third argument is the largest text size allowed, and it is inclusive: exactly the full
    // size passes and one byte less is refused.
    EXPECT_TRUE(export3d::build(s, json::object(), full->size()).has_value());
    const auto cut = export3d::build(s, json::object(), full->size() - 1);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), "the 3D file would be too large; export fewer features");
}

TEST(Export3dBuild, OpenRingsDropOnlyTheClosingPoint) {
    // An extent of zeros puts the origin at longitude and latitude 0. Points are still turned into
    // metres, as the last check shows, so only 0 keeps its value.
    const export3d::Plane identity_ish = export3d::plane_for(geom::Extent{0, 0, 0, 0});
    struct Case {
        geom::Ring ring;
        std::size_t kept;
    };
    // A last point equal to the first is dropped, but a ring of one point keeps it. NaN never
    // equals itself, so the ring that starts and ends with it is not seen as closed and keeps all
    // three.
    const std::vector<Case> cases = {
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, 4},
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4},
        {{{3, 3}}, 1},
        {{{3, 3}, {3, 3}}, 1},
        {{{std::nan(""), 0}, {1, 1}, {std::nan(""), 0}}, 3},
    };
    for (const Case& c : cases) {
        const auto out = export3d::open_rings({c.ring}, identity_ish);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].size(), c.kept);
    }
    const auto converted = export3d::open_rings({{{1, 0}, {0, 0}}}, identity_ish);
    // One degree of longitude at the equator is about 111,319.49 m.
    EXPECT_NEAR(converted[0][0].x, 6378137.0 * M_PI / 180.0, 1e-6);
}

TEST(Export3dCommand, WritesTheFileAndAnswersPathAndBytes) {
    tests::TempDir dir;
    Session s(Project::create("P"));
    e3_add_layer(s, e3_points({{0, 0}}));
    const std::string path = (dir.dir / "out.obj").string();
    const auto r = s.run("share.export3d", {{"path", path}});
    ASSERT_TRUE(r.has_value()) << r.error();
    std::ifstream in(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The command writes the same text that build returns, and the bytes it answers are the size
    // of the file.
    EXPECT_EQ(written, e3_build(s));
    EXPECT_EQ(*r, (json{{"path", path}, {"bytes", written.size()}}));
}

TEST(Export3dCommand, FailuresLeaveThePreviousFile) {
    tests::TempDir dir;
    Session s(Project::create("P"));
    data::Dataset empty("empty", geom::GeometryType::Point, {});
    e3_add_layer(s, std::move(empty));
    const std::string path = dir.put("keep.obj", "old").string();
    const auto r = s.run("share.export3d", {{"path", path}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the layer has no geometry");
    // No second name in the folder means that the failed export left no partial file beside the
    // old one.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"keep.obj"}));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "old");

    // A path that is not a text counts as no path.
    const auto no_path = s.run("share.export3d", {{"path", 5}});
    ASSERT_FALSE(no_path.has_value());
    EXPECT_EQ(no_path.error(), "path is required");

    Session t(Project::create("P"));
    e3_add_layer(t, e3_points({{0, 0}}));
    // The parent folder does not exist, so the text is built but cannot be written, and the error
    // then starts with the path.
    const std::string bad = (dir.dir / "missing" / "x.obj").string();
    const auto w = t.run("share.export3d", {{"path", bad}});
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().rfind(bad + ": ", 0), 0u) << w.error();
}

}  // namespace export3d_test_h5
}  // namespace orvella::engine
