// The glTF scene of a map: built from small maps and read back through the
// document and its embedded buffer, and the written file checked by the
// Khronos validator.
#include "engine/share/web_scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "data/dataset.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "geom/geometry.hpp"
#include "map/map.hpp"
#include "map/worldview.hpp"
#include "peer_run.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace web_scene_test {

using data::Value;
using nlohmann::json;
using V3 = std::array<double, 3>;

// The last test looks here for a gltf-validator directory and hands the path to the node script.
// When that directory is absent the test skips its validator stage.
constexpr const char* kModules = "/opt/orvella-node/node_modules";

// A scene read back: the document and its buffer.
struct Scene {
    json doc;
    // Decoded bytes of buffer 0. Buffer view offsets count from its start, so it must stay whole
    // and in its original order.
    std::vector<std::uint8_t> bin;

    // Follows accessor to buffer view to byte offset, then copies 12 bytes a vertex. It reads no
    // accessor offset and no stride, so it holds only for tightly packed positions that start
    // their view. The floats widen to double exactly, so callers may compare values such as 30.0
    // with EXPECT_EQ.
    std::vector<V3> positions(std::size_t accessor) const {
        const json& a = doc["accessors"][accessor];
        const json& v = doc["bufferViews"][a["bufferView"].get<std::size_t>()];
        EXPECT_EQ(a["componentType"], 5126);
        std::vector<V3> out;
        const std::size_t at = v["byteOffset"].get<std::size_t>();
        for (std::size_t i = 0; i < a["count"].get<std::size_t>(); ++i) {
            float f[3];
            std::memcpy(f, bin.data() + at + 12 * i, 12);
            out.push_back({f[0], f[1], f[2]});
        }
        return out;
    }
    // Works like positions, but copies the whole run at once: 4 bytes an index, in the host's byte
    // order. The component type 5125 is glTF's unsigned 32-bit integer; any other width would be
    // misread here.
    std::vector<std::uint32_t> indices(std::size_t accessor) const {
        const json& a = doc["accessors"][accessor];
        const json& v = doc["bufferViews"][a["bufferView"].get<std::size_t>()];
        EXPECT_EQ(a["componentType"], 5125);
        std::vector<std::uint32_t> out(a["count"].get<std::size_t>());
        std::memcpy(out.data(), bin.data() + v["byteOffset"].get<std::size_t>(), 4 * out.size());
        return out;
    }
    // The reference points into doc, so the Scene must outlive it. The mesh and primitive must
    // exist, because the const lookup of the JSON library does not create what is missing.
    const json& primitive(std::size_t mesh, std::size_t k) const {
        return doc["meshes"][mesh]["primitives"][k];
    }
};

// The checks are non-fatal, so reading goes on after a mismatch. Text that fails to decode becomes
// an empty buffer, which the byteLength comparison then reports.
Scene read_scene(const std::string& text) {
    Scene s;
    s.doc = json::parse(text);
    const std::string uri = s.doc["buffers"][0]["uri"];
    const std::string prefix = "data:application/octet-stream;base64,";
    EXPECT_EQ(uri.substr(0, prefix.size()), prefix);
    s.bin = base::base64_decode(uri.substr(prefix.size())).value_or(std::vector<std::uint8_t>{});
    EXPECT_EQ(s.bin.size(), s.doc["buffers"][0]["byteLength"].get<std::size_t>());
    return s;
}

// The corners run south-west, south-east, north-east, north-west and back to the first. Tests rely
// on this order: vertices 0 and 1 span the width, and 0 and 2 are opposite corners. The fifth
// point only closes the ring, so a flat square is expected to give 4 positions.
geom::Polygon square(double x, double y, double side) {
    // Counter-clockwise in longitude and latitude, closed.
    return {{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}}};
}

// Each polygon becomes a feature of its own, with no attribute values. Tests that need a value for
// the text field "h" set it afterwards through features_mut. The shapes are taken by value because
// their rings are moved out.
data::Dataset polygons(std::vector<geom::Polygon> shapes) {
    data::Dataset ds("shapes", geom::GeometryType::Polygon,
                     {data::Field::make("h", data::FieldType::Text)});
    for (auto& p : shapes) ds.push_feature(geom::Geometry(geom::MultiPolygon{{std::move(p)}}), {});
    return ds;
}

// Ids and names count from 1 in vector order, so the first dataset is "L1" with id 1. The first
// layer is the top one, and the scene lists layers from the bottom, so with two layers mesh 0 is
// "L2". The centre at 0, 0 is the scene's origin, and the resolution of 10 fixes the camera
// distance in CameraFollowsTheView.
map::Map scene_map(std::vector<data::Dataset> layers) {
    map::Map m;
    m.name = "Scene";
    m.camera.center = {0.0, 0.0};
    m.camera.res = 10.0;
    std::uint32_t id = 1;
    for (auto& ds : layers) {
        m.layers.push_back(map::Layer::from_dataset(id, std::move(ds)));
        // The increment comes last, so the layer's id and the number in its name agree.
        m.layers.back().name = "L" + std::to_string(id++);
    }
    return m;
}

// Uses a view of 800 by 600, which the camera test counts on. A failed build is recorded with its
// error and gives an empty Scene. The check has to be EXPECT, as GoogleTest's fatal assertions
// work only in functions that return void.
Scene build(const map::Map& m, web_scene::LeftOut* left_out = nullptr) {
    auto r = web_scene::build_gltf(m, 800, 600, left_out);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? read_scene(*r) : Scene{};
}

V3 sub(V3 a, V3 b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
// Applied to two edges of a triangle this gives its normal by the right-hand rule, so the sign
// shows which side the winding faces.
V3 cross(V3 a, V3 b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

TEST(WebScene, BytesEncodeAcrossPieces) {
    // Pieces of 4 MiB hold a number of bytes that is no multiple of three, so
    // groups of the base64 text straddle them.
    web_scene::Bytes bytes;
    // 6,000,000 bytes exceed one piece of 4,194,304, so a border is crossed. That size leaves a
    // remainder of 1 when divided by three. The multiplication wraps modulo 2^32 and varies the
    // bytes, so lost or swapped bytes would show.
    for (std::uint32_t i = 0; i < 1'500'000; ++i) bytes.u32(i * 2654435761u);
    web_scene::Bytes small;
    small.u32(0xDEADBEEF);
    bytes.append(std::move(small));
    bytes.f32(1.5f);
    // The moved-from object is read on purpose: append must leave its source empty.
    EXPECT_EQ(small.size(), 0u);
    ASSERT_EQ(bytes.size(), 4u * 1'500'002);
    const std::vector<std::uint8_t> flat = bytes.flat();
    ASSERT_EQ(flat.size(), bytes.size());
    // The byte at 6,000,000 is the first of the appended word. 0xDEADBEEF stored low byte first
    // begins with 0xEF.
    EXPECT_EQ(flat[4 * 1'500'000], 0xEF);
    // Starting from a non-empty string shows that draining appends to the text and keeps what was
    // there.
    std::string text = "x";
    bytes.drain_base64(text);
    EXPECT_EQ(text, "x" + base::base64_encode(flat));
    EXPECT_EQ(bytes.size(), 0u);
}

TEST(WebScene, ClosedSquareCountsWindingAndWalls) {
    struct Case {
        double height;
        std::size_t positions;
        std::size_t indices;
    };
    // The flat square has 4 corners and 2 triangles, so 6 indices. The raised one adds four walls
    // with 4 vertices and 2 triangles each: 4 + 16 = 20 positions and 6 + 24 = 30 indices. Walls
    // share no vertices with the top.
    for (const Case c : {Case{0.0, 4, 6}, Case{30.0, 20, 30}}) {
        map::Map m = scene_map({polygons({square(0.001, 0.001, 0.001)})});
        m.layers[0].extrusion = map::Extrusion{std::nullopt, c.height, 1.0};
        const Scene s = build(m);
        const json& p = s.primitive(0, 0);
        ASSERT_EQ(p["mode"], 4);
        const auto pos = s.positions(p["attributes"]["POSITION"]);
        const auto idx = s.indices(p["indices"]);
        ASSERT_EQ(pos.size(), c.positions);
        ASSERT_EQ(idx.size(), c.indices);
        // Metres east and south of the origin: the square lies north-east.
        for (std::size_t i = 0; i < 4; ++i) {
            // 0.001 degree is about 111 m at the equator, so every corner lies more than 100 m
            // east and north. North is negative z.
            EXPECT_GT(pos[i][0], 100.0);
            EXPECT_LT(pos[i][2], -100.0);
            EXPECT_EQ(pos[i][1], c.height);
        }
        // Vertices 0 and 2 are opposite corners, so their midpoint is the square's centre. Height
        // stays 0 because only x and z enter the wall check.
        const V3 centre{(pos[0][0] + pos[2][0]) / 2, 0, (pos[0][2] + pos[2][2]) / 2};
        for (std::size_t t = 0; t < idx.size(); t += 3) {
            const V3 n =
                cross(sub(pos[idx[t + 1]], pos[idx[t]]), sub(pos[idx[t + 2]], pos[idx[t]]));
            // The first six indices are the two top triangles; the walls follow. A flat square has
            // no more than these, so the other branch runs only for the raised case.
            if (t < 6) {
                EXPECT_GT(n[1], 0.0) << "top triangle " << t / 3 << " faces down";
            } else {
                // A wall's normal must be level and point the same way as the line from the centre
                // to one of its corners, which a positive dot product shows.
                const V3 out = sub(pos[idx[t]], centre);
                EXPECT_NEAR(n[1], 0.0, 1e-6);
                EXPECT_GT(n[0] * out[0] + n[2] * out[2], 0.0) << "wall " << t / 3 << " faces in";
            }
        }
    }
}

TEST(WebScene, HeightsFromTheField) {
    struct Case {
        Value value;
        double height;
    };
    // The fallback height is 7 and the factor 2, so text that is no number, null and infinity give
    // 14. Blanks around a number are ignored: 12.5 becomes 25. True counts as 1. The upper limit
    // applies after the factor: 1,500,000 doubles to 3,000,000 and is cut to 1,000,000. Negative
    // values end at 0.
    const std::vector<Case> cases = {
        {Value::text(" 12.5 "), 25.0}, {Value::text("twelve"), 14.0},
        {Value::null(), 14.0},         {Value::real(std::numeric_limits<double>::infinity()), 14.0},
        {Value::boolean(true), 2.0},   {Value::integer(1'500'000), 1'000'000.0},
        {Value::integer(-4), 0.0},
    };
    for (const auto& c : cases) {
        data::Dataset ds = polygons({square(0, 0, 0.001)});
        ds.features_mut()[0].attrs = {c.value};
        map::Map m = scene_map({ds});
        // The field is "h" but is asked for as "H", so the expected 25 also proves that the name
        // matches regardless of case.
        m.layers[0].extrusion = map::Extrusion{"H", 7.0, 2.0};
        const Scene s = build(m);
        const json& a = s.doc["accessors"][s.primitive(0, 0)["attributes"]["POSITION"].get<int>()];
        EXPECT_EQ(a["max"][1], c.height) << c.value.to_text();
        // A height of 0 must give the 4 flat vertices, not walls of no height.
        EXPECT_EQ(a["count"], c.height > 0 ? 20 : 4) << c.value.to_text();
    }
    // No value at the field's position at all.
    data::Dataset ds = polygons({square(0, 0, 0.001)});
    ds.features_mut()[0].attrs.clear();
    map::Map m = scene_map({ds});
    m.layers[0].extrusion = map::Extrusion{"h", 7.0, 2.0};
    const Scene s = build(m);
    // With the attribute list empty, the height falls back to 7 * 2 = 14, just as for null.
    EXPECT_EQ(s.doc["accessors"][0]["max"][1], 14.0);
}

TEST(WebScene, PinsAndLines) {
    struct Case {
        std::optional<double> height;
        double pin_top;
        double line_y;
    };
    // A pin is at least 50 high and grows only when the extrusion is taller, so 20 leaves it at 50
    // and 80 raises it to 80. Lines have no such minimum: they lie at 0 without an extrusion and
    // otherwise at its height.
    for (const Case c : {Case{std::nullopt, 50, 0}, Case{20.0, 50, 20}, Case{80.0, 80, 80}}) {
        data::Dataset pts("p", geom::GeometryType::Point, {});
        pts.push_feature(geom::Geometry::point(0, 0), {});
        // A multipoint gives one pin for each of its points. With the single point before it that
        // makes 3 pins, so 6 vertices.
        pts.push_feature(geom::Geometry(geom::MultiPoint{{{0.001, 0}, {0.002, 0}}}), {});
        data::Dataset lines("l", geom::GeometryType::Polyline, {});
        // The first part has 3 vertices, so 2 segments with 2 end points each: 4 positions, the
        // middle vertex written twice. The second part has a single vertex and must add nothing.
        lines.push_feature(
            geom::Geometry(geom::MultiLineString{{{{0, 0}, {0.001, 0}, {0.001, 0.001}}, {{5, 5}}}}),
            {});
        map::Map m = scene_map({pts, lines});
        for (auto& l : m.layers) {
            if (c.height) l.extrusion = map::Extrusion{std::nullopt, *c.height, 1.0};
        }
        const Scene s = build(m);
        // Bottom layer first: the lines, then the points.
        ASSERT_EQ(s.doc["meshes"].size(), 2u);
        const json& lp = s.primitive(0, 0);
        // Mode 1 is glTF's LINES, in which every two vertices form a separate segment.
        EXPECT_EQ(lp["mode"], 1);
        const auto lpos = s.positions(lp["attributes"]["POSITION"]);
        ASSERT_EQ(lpos.size(), 4u);
        for (const auto& v : lpos) EXPECT_EQ(v[1], c.line_y);
        const auto ppos = s.positions(s.primitive(1, 0)["attributes"]["POSITION"]);
        ASSERT_EQ(ppos.size(), 6u);
        // Vertices come in pairs, the foot on the ground at the even index and the top straight
        // above it at the odd one.
        for (std::size_t i = 0; i < 6; i += 2) {
            EXPECT_EQ(ppos[i][1], 0.0);
            EXPECT_EQ(ppos[i + 1][1], c.pin_top);
            EXPECT_EQ(ppos[i][0], ppos[i + 1][0]);
        }
        EXPECT_EQ(ppos[0][0], 0.0);
        EXPECT_EQ(ppos[0][2], 0.0);
    }
}

TEST(WebScene, ColoursMergeInByteOrder) {
    data::Dataset ds("g", geom::GeometryType::Polygon,
                     {data::Field::make("fill", data::FieldType::Text)});
    // The colours are given out of order and one comes twice, so the test sees both the sorting
    // and the merging.
    for (const char* fill : {"#20FF00", "#10FF00", "#2000FF", "#10FF00"}) {
        ds.push_feature(geom::Geometry(geom::MultiPolygon{{square(0, 0, 0.001)}}),
                        {Value::text(fill)});
    }
    map::Map m = scene_map({ds, ds});
    for (auto& l : m.layers) l.graphics = true;
    const Scene s = build(m);
    ASSERT_EQ(s.doc["meshes"].size(), 2u);
    // Expected order by red, then green, then blue byte, whatever order the features came in.
    const std::vector<std::array<double, 3>> order = {
        {0x10, 0xFF, 0}, {0x20, 0, 0xFF}, {0x20, 0xFF, 0}};
    std::set<std::size_t> materials;
    for (std::size_t mesh = 0; mesh < 2; ++mesh) {
        const json& prims = s.doc["meshes"][mesh]["primitives"];
        ASSERT_EQ(prims.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            const json& mat = s.doc["materials"][prims[k]["material"].get<std::size_t>()];
            materials.insert(prims[k]["material"].get<std::size_t>());
            for (int ch = 0; ch < 3; ++ch) {
                // Each channel is the byte divided by 255, compared exactly and with no colour
                // space conversion.
                EXPECT_EQ(mat["pbrMetallicRoughness"]["baseColorFactor"][ch], order[k][ch] / 255.0);
            }
            // The two squares filled #10FF00 share the first primitive, so 2 * 4 = 8 vertices; the
            // other colours have one square each.
            EXPECT_EQ(s.doc["accessors"][prims[k]["attributes"]["POSITION"].get<int>()]["count"],
                      k == 0 ? 8 : 4);
        }
    }
    // Both layers use the same three colours, yet 2 * 3 materials are expected: a material is not
    // shared between layers.
    EXPECT_EQ(materials.size(), 6u);
}

TEST(WebScene, DefaultSymbolAlphaAndMaterial) {
    const Scene s = build(scene_map({polygons({square(0, 0, 0.001)})}));
    const json& mat = s.doc["materials"][0];
    EXPECT_EQ(mat["pbrMetallicRoughness"]["baseColorFactor"][3].get<double>(), 0.6666666666666666);
    // The whole material is searched as text, so the member must be absent rather than hold some
    // default, even though the alpha is below 1.
    EXPECT_EQ(mat.dump().find("alphaMode"), std::string::npos);
    EXPECT_EQ(mat["doubleSided"], true);
    EXPECT_EQ(mat["pbrMetallicRoughness"]["metallicFactor"], 0.0);
    EXPECT_EQ(mat["pbrMetallicRoughness"]["roughnessFactor"], 0.9);
}

TEST(WebScene, FeatureBudgetFromTheBottomUp) {
    data::Dataset pts("p", geom::GeometryType::Point, {});
    for (int i = 0; i < 150'000; ++i) pts.push_feature(geom::Geometry::point(i * 1e-5, 0), {});
    web_scene::LeftOut left_out;
    const Scene s = build(scene_map({pts, pts}), &left_out);
    // Two layers of 150,000 points make 300,000 features. 100,000 left out means that 200,000 are
    // kept.
    EXPECT_EQ(left_out.features, 100'000u);
    EXPECT_EQ(left_out.polygons, 0u);
    ASSERT_EQ(s.doc["meshes"].size(), 2u);
    EXPECT_EQ(s.doc["meshes"][0]["name"], "L2");
    // The bottom layer is served first and keeps all its 150,000 points, at 2 vertices a pin.
    EXPECT_EQ(s.doc["accessors"][s.primitive(0, 0)["attributes"]["POSITION"].get<int>()]["count"],
              300'000);
    const auto top = s.positions(s.primitive(1, 0)["attributes"]["POSITION"]);
    // The top layer gets the 50,000 features that remain, so 100,000 vertices.
    ASSERT_EQ(top.size(), 100'000u);
    // The last pin is feature 49,999, so a layer that is cut keeps its first features. At about
    // 55.7 km a 32-bit float has steps of about 4 mm, which the tolerance of 0.01 allows for.
    EXPECT_NEAR(top.back()[0], 49'999 * 1e-5 * std::numbers::pi / 180 * 6378137.0, 0.01);
}

TEST(WebScene, PolygonsTheMeshingLeavesOut) {
    geom::Ring big;
    // 6000 vertices on a circle of one degree, which is over the 5000 that meshing accepts.
    for (int i = 0; i < 6000; ++i) {
        const double a = 2 * std::numbers::pi * i / 6000;
        big.push_back({std::cos(a), std::sin(a)});
    }
    // A hole of two distinct vertices is dropped; an outer ring of two is skipped.
    geom::Polygon holed = square(3, 3, 1);
    holed.push_back({{3.5, 3.5}, {3.6, 3.6}, {3.5, 3.5}});
    // Four features: the big ring, the square with its collapsed hole, a ring of two distinct
    // vertices and a polygon with no rings. Only the square is meshed, so the counts below are
    // those of a plain square, 4 and 6.
    const map::Map m = scene_map({polygons({{big}, holed, {{{9, 9}, {9.5, 9}, {9, 9}}}, {}})});
    web_scene::LeftOut left_out;
    const Scene s = build(m, &left_out);
    const json& p = s.primitive(0, 0);
    EXPECT_EQ(s.doc["accessors"][p["attributes"]["POSITION"].get<int>()]["count"], 4);
    EXPECT_EQ(s.doc["accessors"][p["indices"].get<int>()]["count"], 6);
    // The big ring, the two-vertex ring and the empty polygon are counted. The square is not,
    // although its hole was dropped.
    EXPECT_EQ(left_out.polygons, 3u);
    // The two counts are separate: a polygon that cannot be meshed does not count against the
    // feature budget.
    EXPECT_EQ(left_out.features, 0u);

    // The share tells what the scene left out.
    tests::TempDir dir;
    Project project = Project::create("P");
    project.maps = {m};
    Session session(std::move(project));
    // Taken before the command runs, so that only the messages it adds are searched.
    const std::size_t logged = session.log.count;
    ASSERT_TRUE(session.run("share.webScene", {{"path", dir.at("s.gltf")}}).has_value());
    std::vector<std::string> said;
    for (const auto& e : session.entries_since(logged)) said.push_back(e.text);
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "Scene's web scene leaves out 3 polygons it could not mesh (more than 5000 "
                        "vertices, or an outline the triangulation gives up on)."),
              said.end());
}

TEST(WebScene, CameraFollowsTheView) {
    struct Case {
        double bearing, pitch;
        double scene_bearing, scene_pitch;
    };
    // Bearings are brought into the range above -180 up to and including 180: 190 becomes -170 and
    // 540 becomes 180. Pitch stops at 85, and a pitch as tiny as 0.0000005 comes out as exactly 0.
    const std::vector<Case> cases = {{190, 0, -170, 0}, {-30, 45, -30, 45},   {540, 10, 180, 10},
                                     {0, 90, 0, 85},    {0, 0.0000005, 0, 0}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        map::Map m = scene_map({polygons({square(0, 0, 0.001)})});
        m.camera.bearing = c.bearing;
        m.camera.pitch = c.pitch;
        const Scene s = build(m);
        EXPECT_EQ(s.doc["extras"]["bearing"], c.scene_bearing) << c.bearing;
        EXPECT_EQ(s.doc["extras"]["pitch"], c.scene_pitch) << c.pitch;
        // The camera node comes after the layer nodes, so it is the last one.
        const json& node = s.doc["nodes"].back();
        ASSERT_EQ(node["name"], "View");
        const V3 t{node["translation"][0], node["translation"][1], node["translation"][2]};
        // Half the view's height on the ground is 300 * 10 = 3000, and the camera stands three
        // times as far away: 9000. This fits the field of view checked below, since 2 * atan(1/3)
        // is 0.6435, so an untilted view shows the same height of ground as the map.
        const double d = 0.5 * 600 * 10.0 * 3;
        EXPECT_NEAR(std::hypot(t[0], t[1], t[2]), d, 1e-6);
        // glTF stores a quaternion as x, y, z, w, so the scalar part is q[3].
        const std::array<double, 4> q{node["rotation"][0], node["rotation"][1], node["rotation"][2],
                                      node["rotation"][3]};
        // The camera looks along its -z: rotated, that must point at the origin.
        const auto rotate = [&](V3 v) {
            const V3 u{q[0], q[1], q[2]};
            const V3 a = cross(u, v);
            const V3 b = cross(u, a);
            V3 r;
            for (int i = 0; i < 3; ++i) r[i] = v[i] + 2 * (q[3] * a[i] + b[i]);
            return r;
        };
        // The translation has length d, so -t / d is the unit direction from the camera to the
        // origin.
        const V3 look = rotate({0, 0, -1});
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(look[i], -t[i] / d, 1e-9) << c.bearing << " " << c.pitch;
        // Looking straight down, the viewing direction says nothing about a turn around it, so the
        // up direction is checked as well.
        if (c.scene_pitch == 0 && c.scene_bearing == 0) {
            const V3 up = rotate({0, 1, 0});  // north, -z, at the top of the picture
            EXPECT_NEAR(up[2], -1.0, 1e-12);
        }
        const json& cam = s.doc["cameras"][0];
        EXPECT_EQ(cam["perspective"]["aspectRatio"], 800.0 / 600.0);
        EXPECT_EQ(cam["perspective"]["yfov"], 0.6435011087932844);
        EXPECT_EQ(cam["perspective"]["znear"], d / 1000);
    }
}

TEST(WebScene, NodesScenesAndDocumentForm) {
    map::Map m = scene_map({polygons({square(0, 0, 0.001)}), polygons({square(1, 1, 0.001)})});
    m.camera.center = {0.0, 0.0};
    // Calls build_gltf directly because the checks below need the raw text, not just the parsed
    // document.
    auto text = web_scene::build_gltf(m, 800, 600);
    ASSERT_TRUE(text.has_value());
    const Scene s = read_scene(*text);
    // Nodes 0 and 1 are the two layers from the bottom up, and node 2 is the camera.
    EXPECT_EQ(s.doc["scenes"], json::parse(R"([{"name":"Scene","nodes":[0,1,2]}])"));
    EXPECT_EQ(s.doc["nodes"][0], json::parse(R"({"mesh":0,"name":"L2"})"));
    EXPECT_EQ(s.doc["nodes"][1], json::parse(R"({"mesh":1,"name":"L1"})"));
    EXPECT_EQ(s.doc["nodes"][2]["camera"], 0);
    EXPECT_EQ(s.doc["scene"], 0);
    EXPECT_EQ(s.doc["asset"], json::parse(R"({"generator":"Orvella","version":"2.0"})"));
    EXPECT_EQ(s.doc["extras"]["origin"], json::parse("[0.0,0.0]"));
    EXPECT_EQ(s.doc["extras"]["units"],
              "metres east, up and south of origin (longitude, latitude)");
    // Members in ascending order: read keeping the text's order, the document
    // writes back as it does sorted.
    EXPECT_EQ(nlohmann::ordered_json::parse(*text).dump(), s.doc.dump());
    // Compact: the only blanks are those of the units text.
    EXPECT_EQ(std::count(text->begin(), text->end(), ' '), 8);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    // The JSON library treats 0 and 0.0 as equal, so comparing values would not notice a changed
    // number type. These checks hold counts and offsets to integers, and factors and bounds to
    // floats.
    EXPECT_TRUE(s.doc["accessors"][0]["count"].is_number_unsigned());
    EXPECT_TRUE(s.doc["bufferViews"][0]["byteOffset"].is_number_unsigned());
    EXPECT_TRUE(s.doc["materials"][0]["pbrMetallicRoughness"]["metallicFactor"].is_number_float());
    EXPECT_TRUE(s.doc["accessors"][0]["min"][1].is_number_float());
    EXPECT_EQ(text->find(
                  "{\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"max\":["),
              0u);
    // 34963 is the target glTF gives to buffer views that hold vertex indices.
    EXPECT_NE(text->find("\"target\":34963"), std::string::npos);
}

TEST(WebScene, GroundScaleFloor) {
    map::Map m = scene_map({polygons({square(0, 0, 1)})});
    // A view centre near the pole (as a map projection allows).
    m.camera.center = {0.0, 1e9};
    const Scene s = build(m);
    const double lat0 = s.doc["extras"]["origin"][1];
    ASSERT_GT(lat0, 85.06);
    const auto pos = s.positions(0);
    // One degree at the equator is about 111,319 m, and the ground scale may not fall below 0.01,
    // so the square is 1113.19 m wide. Without that floor its width would shrink towards nothing
    // as the origin nears the pole.
    const double east = std::numbers::pi / 180 * 6378137.0 * 0.01;
    EXPECT_NEAR(pos[1][0] - pos[0][0], east, 0.01);
}

TEST(WebScene, NothingToShowAndTooLarge) {
    // One message covers a hidden layer, a query that matches nothing and a feature without
    // geometry.
    const std::string none = "the map has no features to put in a scene";
    {
        map::Map m = scene_map({polygons({square(0, 0, 1)})});
        m.layers[0].visible = false;
        EXPECT_EQ(web_scene::build_gltf(m, 800, 600).error(), none);
    }
    {
        map::Map m = scene_map({polygons({square(0, 0, 1)})});
        m.layers[0].definition_query = "h = 'nothing'";
        EXPECT_EQ(web_scene::build_gltf(m, 800, 600).error(), none);
    }
    {
        data::Dataset ds = polygons({square(0, 0, 1)});
        ds.features_mut()[0].geometry.reset();
        EXPECT_EQ(web_scene::build_gltf(scene_map({ds}), 800, 600).error(), none);
    }
    // A hidden layer above a visible one leaves no node; a visible layer in
    // a hidden group is in the scene (only the layer's own flag counts).
    map::Map m = scene_map({polygons({square(0, 0, 1)}), polygons({square(0, 0, 1)})});
    m.layers[0].visible = false;
    map::LayerGroup hidden;
    hidden.id = 50;
    hidden.name = "hidden";
    hidden.visible = false;
    // The group holds the second layer, whose own flag is still on.
    hidden.children = {m.layers[1].id};
    m.groups.push_back(hidden);
    const Scene s = build(m);
    // One node for the layer that is left and one for the camera.
    EXPECT_EQ(s.doc["nodes"].size(), 2u);
    EXPECT_EQ(s.doc["nodes"][0]["name"], "L2");

    // A name that is not UTF-8 fails as the JSON library fails on it.
    map::Map bad = scene_map({polygons({square(0, 0, 1)})});
    bad.layers[0].name = "bad \xff";
    EXPECT_EQ(
        web_scene::build_gltf(bad, 800, 600).error().rfind("[json.exception.type_error.316]", 0),
        0u);
    // Once hidden, the layer's name is never written, so the error changes from the bad text to
    // the missing features.
    bad.layers[0].visible = false;
    EXPECT_EQ(web_scene::build_gltf(bad, 800, 600).error(), none);

    // Lines of many vertices give 24 bytes a vertex: a 30 MB layer, shared
    // by five layers, passes the bound after the fifth; one layer with the
    // big line six times passes it before its sixth feature.
    geom::Line line;
    // The latitude alternates, so neighbouring vertices always differ. 1,250,000 vertices make
    // 1,249,999 segments of 2 * 12 bytes, close to 30 MB.
    for (int i = 0; i < 1'250'000; ++i) line.push_back({i * 1e-6, (i % 2) * 1e-6});
    data::Dataset lines("l", geom::GeometryType::Polyline, {});
    lines.push_feature(geom::Geometry(geom::MultiLineString{{line}}), {});
    const std::string large = "the scene would be too large; share fewer features";
    EXPECT_EQ(
        web_scene::build_gltf(scene_map({lines, lines, lines, lines, lines}), 800, 600).error(),
        large);
    // A copy, not a reference: the loop adds to the same dataset, and growing its feature list
    // could leave a reference dangling.
    const geom::Geometry g = lines.features()[0].geometry.value();
    for (int i = 0; i < 5; ++i) lines.push_feature(g, {});
    EXPECT_EQ(web_scene::build_gltf(scene_map({lines}), 800, 600).error(), large);
}

TEST(WebScene, SampleAtlasThroughTheCommandAndTheValidator) {
    tests::TempDir dir;
    auto s = std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
    const std::string path = dir.at("world.gltf");
    auto r = s->run("share.webScene", {{"path", path}});
    ASSERT_TRUE(r.has_value()) << r.error();
    const Scene scene = read_scene(tests::TempDir::read(path));
    // Counts the layers that should give a mesh by the same conditions the scene applies: visible,
    // not raster and holding at least one feature.
    std::size_t with_features = 0;
    for (const auto& layer : s->map().layers) {
        if (layer.visible && !layer.is_raster() && layer.dataset.feature_count() > 0)
            ++with_features;
    }
    EXPECT_EQ(scene.doc["meshes"].size(), with_features);
    EXPECT_EQ(scene.doc["nodes"].size(), with_features + 1);
    EXPECT_EQ(scene.doc["scenes"][0]["name"], s->map().name);
    // Every top-face triangle of every mesh faces up.
    for (const auto& mesh : scene.doc["meshes"]) {
        for (const auto& p : mesh["primitives"]) {
            // Pins and lines have no faces; mode 4 is triangles.
            if (p["mode"] != 4) continue;
            const auto pos = scene.positions(p["attributes"]["POSITION"]);
            const auto idx = scene.indices(p["indices"]);
            for (std::size_t t = 0; t < idx.size(); t += 3) {
                const V3 n =
                    cross(sub(pos[idx[t + 1]], pos[idx[t]]), sub(pos[idx[t + 2]], pos[idx[t]]));
                // Three equal heights mark a level triangle, and walls fail this test. Exact
                // comparison works because the corners of one top face are written with the same
                // height.
                if (pos[idx[t]][1] == pos[idx[t + 1]][1] && pos[idx[t]][1] == pos[idx[t + 2]][1]) {
                    // Zero is allowed, so a triangle without area passes; only one that faces down
                    // fails.
                    ASSERT_GE(n[1], 0.0) << mesh["name"];
                }
            }
        }
    }
    // With the file gone, the read below can succeed only if the second command writes it again.
    // That command gets no path, so it must reuse the one from the first.
    std::filesystem::remove(path);
    ASSERT_TRUE(s->run("share.saveWebScene", json::object()).has_value());
    // The complete text is compared, embedded buffer included, so saving again must repeat the
    // first result byte for byte.
    EXPECT_EQ(tests::TempDir::read(path), scene.doc.dump());

    if (!std::filesystem::exists(std::string(kModules) + "/gltf-validator")) {
        GTEST_SKIP() << "gltf-validator is not installed";
    }
    // The script is found beside this source file, so the source tree must be present where the
    // test runs.
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "gltf_validate.js").string();
    auto ran = tests::run_peer("node", {script, kModules, path});
    if (!ran) GTEST_SKIP() << "node is not installed";
    ASSERT_EQ(ran->code, 0) << ran->err;
    const json report = json::parse(ran->out);
    // Only errors fail the test; warnings and hints in the report do not.
    EXPECT_EQ(report["numErrors"], 0) << report.dump();
}

}  // namespace web_scene_test
}  // namespace orvella::engine
