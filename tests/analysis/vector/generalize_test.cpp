// Dissolve and Simplify over small layers, and over the World Atlas: the
// continents' unions against SpatiaLite's ST_Union (through GDAL's SQLite
// dialect) and the simplified rivers against geosop's Douglas-Peucker on
// the rivers GDAL takes to Web Mercator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/runs.hpp"
#include "analysis/tools.hpp"
#include "analysis/vector/params.hpp"
#include "analysis/vector/planar.hpp"
#include "analysis/vector/simplify_peers.hpp"
#include "data/io/facades.hpp"
#include "gdal_fixtures.hpp"
#include "geom/simplify.hpp"
#include "geom/web_mercator.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace generalize_test {

using data::Value;
using geom::Coord;
using nlohmann::json;

using tests::box;
using tests::polygons;

using Ran = tests::NewLayerRun;
const auto run_tool = &tests::new_layer_of;

// Runs a tool that is expected to fail and gives back its error text. If the run succeeds, the
// failure is recorded here and the empty string returned, since a successful result has no error
// to read; the caller's comparison with a message then fails too.
std::string failure_of(tests::FakeToolHost& host, const std::string& tool, const json& params) {
    auto out = analysis::run(tool, host, params);
    EXPECT_FALSE(out) << tool << " " << params.dump();
    return out ? std::string() : out.error();
}

// The area of a lon/lat MultiPolygon on the Web Mercator plane, by GEOS.
double mercator_area(const std::optional<geom::Geometry>& geometry) {
    // A feature without geometry has area 0, so callers can compare it with an expected 0 without
    // a case of their own.
    if (!geometry) return 0.0;
    // This throws for any other kind of geometry, so a dissolved feature has to be a MultiPolygon
    // even when it has a single part.
    const auto& mp = std::get<geom::MultiPolygon>(geometry->value);
    auto made = planar::to_geos(planar::MultiPolygon{mercator_polygons(mp)});
    EXPECT_TRUE(made);
    // The ASSERT macros cannot be used in a function that returns a value, so the check above
    // records the failure and this line leaves before the missing result is read.
    if (!made) return 0.0;
    return *planar::area(*made);
}

// ---- dissolve ----

// A polygon layer "zones" with one value field "v" (alias "Value") whose
// features are boxes a degree wide along the equator, one per value; a
// Value::null() in `short_at` positions gives that feature no attributes.
data::Dataset zones(const std::vector<Value>& values, std::vector<std::size_t> short_at = {}) {
    data::Dataset d("zones", geom::GeometryType::Polygon,
                    {{"v", data::FieldType::Text, std::string("Value")}});
    std::vector<data::Feature> features;
    for (std::size_t i = 0; i < values.size(); ++i) {
        data::Feature f;
        f.id = i + 1;
        // Two degrees from one box to the next leaves a gap of one degree, so no two boxes touch
        // and the features differ in their values, not in how they meet.
        const double x = static_cast<double>(i) * 2.0;
        f.geometry = polygons({box(x, 0, x + 1, 1)});
        // A position in `short_at` gets an empty attribute list, which is not the same as a list
        // holding a Null; whatever `values` has at that position is not used.
        if (std::find(short_at.begin(), short_at.end(), i) == short_at.end()) f.attrs = {values[i]};
        features.push_back(std::move(f));
    }
    d.set_features(std::move(features));
    return d;
}

// The values of one field as texts, in row order. A row too short for the field throws instead of
// being passed over.
std::vector<std::string> texts_of(const data::Dataset& d, std::size_t field) {
    std::vector<std::string> out;
    for (const data::Feature& f : d.features()) out.push_back(f.attrs.at(field).to_text());
    return out;
}
// Reads the count from the last attribute, since Dissolve puts it after the field it groups by, or
// alone when there is no such field. The value must be an integer, as it is read without a check.
std::vector<std::int64_t> counts_of(const data::Dataset& d) {
    std::vector<std::int64_t> out;
    for (const data::Feature& f : d.features()) out.push_back(*f.attrs.back().as_int());
    return out;
}
// The kinds of the first attribute, which is the grouping field when one was given. They are
// needed beside the texts because Int 1, Float 1.0 and the text "1" all print as "1".
std::vector<data::Value::Kind> kinds_of(const data::Dataset& d) {
    std::vector<data::Value::Kind> out;
    for (const data::Feature& f : d.features()) out.push_back(f.attrs.front().kind());
    return out;
}

TEST(Dissolve, GroupsByKindAndValueInTheOrderFirstMet) {
    using K = data::Value::Kind;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string what;
        std::vector<Value> values;
        std::vector<std::size_t> short_at;
        std::vector<K> kinds;
        std::vector<std::string> texts;
        std::vector<std::int64_t> counts;
    };
    // The groups come in the order in which their first row was met, and each row of the output
    // stands for one group. In the first case rows 0 and 3 share the Int 1, which gives the counts
    // 2, 1, 1. In the last case rows 1 and 2 have no attributes, so the second "x" is never
    // stored: "x" counts one row and the Null group two.
    const Case cases[] = {
        {"Int 1, Float 1.0 and the text 1 apart",
         {Value::integer(1), Value::real(1.0), Value::text("1"), Value::integer(1)},
         {},
         {K::Int, K::Float, K::Text},
         {"1", "1", "1"},
         {2, 1, 1}},
        {"0.0 and -0.0 together, the value first met kept",
         {Value::real(-0.0), Value::real(2.5), Value::real(0.0)},
         {},
         {K::Float, K::Float},
         {"-0", "2.5"},
         {2, 1}},
        {"every NaN apart",
         {Value::real(nan), Value::real(nan), Value::real(3)},
         {},
         {K::Float, K::Float, K::Float},
         {"NaN", "NaN", "3"},
         {1, 1, 1}},
        {"text byte for byte, case counts",
         {Value::text("a"), Value::text("A"), Value::text("a"), Value::text("a ")},
         {},
         {K::Text, K::Text, K::Text},
         {"a", "A", "a "},
         {2, 1, 1}},
        {"booleans and Nulls",
         {Value::boolean(true), Value::null(), Value::boolean(false), Value::boolean(true),
          Value::null()},
         {},
         {K::Bool, K::Null, K::Bool},
         {"True", "<Null>", "False"},
         {2, 2, 1}},
        {"a short attribute list joins the Null group",
         {Value::text("x"), Value::null(), Value::text("x")},
         {1, 2},
         {K::Text, K::Null},
         {"x", "<Null>"},
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tests::FakeToolHost host;
        host.layers.push_back(zones(c.values, c.short_at));
        const Ran ran = run_tool(host, "dissolve", {{"input", "zones"}, {"field", "v"}});
        // The message gives the number of groups written, not the number of rows read.
        EXPECT_EQ(ran.messages, std::vector<std::string>{
                                    "Dissolve: " + std::to_string(c.kinds.size()) + " features"});
        EXPECT_EQ(kinds_of(ran.layer), c.kinds);
        // The NaN case is judged by its kinds and counts; its texts are not compared.
        if (c.what != "every NaN apart") EXPECT_EQ(texts_of(ran.layer, 0), c.texts);
        EXPECT_EQ(counts_of(ran.layer), c.counts);
    }
}

TEST(Dissolve, FieldsAndGeometryOfTheOutput) {
    tests::FakeToolHost host;
    data::Dataset d("parcels", geom::GeometryType::Polygon,
                    {{"Name", data::FieldType::Text, std::string("Parcel name")},
                     {"n", data::FieldType::Integer, std::nullopt}});
    // Two overlapping boxes and one apart in group "a"; "b" alone; a feature
    // without geometry and one whose ring cannot bound an area.
    d.push_feature(polygons({box(0, 0, 2, 2)}), {Value::text("a"), Value::integer(1)});
    // This box shares one square degree with the box before it. The union of the two is therefore
    // 4 + 4 - 1 = 7 square degrees, where a plain sum of the areas would give 8.
    d.push_feature(polygons({box(1, 1, 3, 3)}), {Value::text("a"), Value::integer(2)});
    // A feature without geometry takes no part at all: it is not counted, and when grouping by "n"
    // its value 3 forms no group. That is why the counts below add up to five and not six.
    d.push_feature(std::nullopt, {Value::text("a"), Value::integer(3)});
    d.push_feature(polygons({box(10, 0, 11, 1)}), {Value::text("b"), Value::integer(4)});
    d.push_feature(polygons({box(5, 5, 6, 6)}), {Value::text("a"), Value::integer(5)});
    // Two points make no ring with an area. Unlike the feature without geometry, this one is
    // counted and keeps its group, but the group ends up with no geometry.
    d.push_feature(polygons({{{{20, 0}, {21, 1}}}}), {Value::text("flat"), Value::integer(6)});
    host.layers.push_back(d);

    struct Case {
        json params;
        std::vector<std::string> fields;
        std::vector<std::int64_t> counts;
        std::vector<double> areas;  // in degrees squared of the boxes, 0 for no geometry
    };
    // A field of blanks means the same as no field: all rows go into one group, and the output has
    // just the count. " name " finds "Name", so blanks around it and its case do not matter. Group
    // "a" has three counted rows and an area of 7 + 1 = 8 square degrees, because the box at 5, 5
    // stands apart and becomes a second part.
    const Case cases[] = {
        {{{"input", "parcels"}}, {"count"}, {5}, {4 + 4 - 1 + 1 + 1}},
        {{{"input", "parcels"}, {"field", "  "}}, {"count"}, {5}, {4 + 4 - 1 + 1 + 1}},
        {{{"input", "parcels"}, {"field", " name "}}, {"Name", "count"}, {3, 1, 1}, {8, 1, 0}},
        {{{"input", "parcels"}, {"field", "n"}, {"output", " mine "}},
         {"n", "count"},
         {1, 1, 1, 1, 1},
         {4, 4, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        const Ran ran = run_tool(host, "dissolve", c.params);
        // Without an output name the layer is named after its input with "_Dissolve" added; a
        // given name is trimmed, so " mine " becomes "mine".
        EXPECT_EQ(ran.layer.name, c.params.contains("output") ? "mine" : "parcels_Dissolve");
        EXPECT_EQ(ran.layer.geometry_type, geom::GeometryType::Polygon);
        std::vector<std::string> names;
        for (const data::Field& f : ran.layer.fields) names.push_back(f.name);
        EXPECT_EQ(names, c.fields);
        EXPECT_EQ(ran.layer.fields.back(),
                  (data::Field{"count", data::FieldType::Integer, std::nullopt}));
        // The grouping field is carried over whole, with the input's spelling, type and alias, not
        // with the spelling used in the parameters.
        if (c.fields.size() == 2)
            EXPECT_EQ(ran.layer.fields[0], d.fields[*d.field_index(c.fields[0])]);
        EXPECT_EQ(counts_of(ran.layer), c.counts);
        // This stops the test when the number of groups is wrong, as the loop below indexes the
        // features by the expected list.
        ASSERT_EQ(ran.layer.feature_count(), c.areas.size());
        for (std::size_t i = 0; i < c.areas.size(); ++i) {
            const auto& geometry = ran.layer.features()[i].geometry;
            EXPECT_EQ(geometry.has_value(), c.areas[i] > 0) << i;
            // Boxes near the equator: a degree square is about 111.3 km each
            // way, stretched less than 1% north to 6 degrees.
            const double degree = geom::web_mercator_forward(1, 0).x;
            // The margin is 1% of the expected area but at least 1% of one square degree, which
            // leaves room for the northward stretch while a lost or doubled box would still show.
            EXPECT_NEAR(mercator_area(geometry), c.areas[i] * degree * degree,
                        1e-2 * std::max(c.areas[i], 1.0) * degree * degree)
                << i;
        }
    }
    // The selection decides the rows.
    host.selections.push_back({"parcels", {3, 0, 99}});
    // The selection names rows 3, 0 and 99. Its order counts, so "b" from row 3 comes before "a"
    // from row 0; 99 is past the end and is ignored. The other rows of "a" are not selected, which
    // leaves a count of 1.
    const Ran selected = run_tool(host, "dissolve", {{"input", "parcels"}, {"field", "Name"}});
    EXPECT_EQ(texts_of(selected.layer, 0), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(counts_of(selected.layer), (std::vector<std::int64_t>{1, 1}));
}

TEST(Dissolve, RefusesWhatItCannotDissolve) {
    tests::FakeToolHost host;
    host.layers.push_back(zones({Value::integer(1)}));
    data::Dataset points("points", geom::GeometryType::Point, {});
    points.push_feature(geom::Geometry::point(1, 2), {});
    host.layers.push_back(points);
    // Two names that differ only in case. "kind" matches neither exactly and could mean either, so
    // it is refused, while the exact "Kind" is accepted further down.
    data::Dataset twice("twice", geom::GeometryType::Polygon,
                        {{"Kind", data::FieldType::Text, std::nullopt},
                         {"KIND", data::FieldType::Text, std::nullopt}});
    host.layers.push_back(twice);
    EXPECT_EQ(failure_of(host, "dissolve", {{"input", "points"}}),
              "Dissolve needs a polygon layer");
    // The first letter picks the layer: "kind" goes to "twice", the third layer added, and
    // "nothing" to "zones", the first.
    for (const char* field : {"nothing", "kind"}) {
        // The expected text comes from the field lookup itself, so this checks that Dissolve
        // passes that error on unchanged, whatever its wording.
        auto expected = field_index(host.layers[field[0] == 'k' ? 2 : 0], field);
        ASSERT_FALSE(expected);
        EXPECT_EQ(failure_of(host, "dissolve",
                             {{"input", field[0] == 'k' ? "twice" : "zones"}, {"field", field}}),
                  expected.error());
    }
    // An empty polygon layer gives an empty output.
    const Ran empty = run_tool(host, "dissolve", {{"input", "twice"}, {"field", "Kind"}});
    // A layer without rows succeeds and gives no groups; an empty input is not an error.
    EXPECT_EQ(empty.messages, std::vector<std::string>{"Dissolve: 0 features"});
    EXPECT_EQ(empty.layer.feature_count(), 0u);
}

TEST(Dissolve, ACountFieldKeepsItsNameAndTheCountTakesTheNextFree) {
    tests::FakeToolHost host;
    // Grouping by a field that is itself called "count" would give the output two fields of the
    // same name.
    data::Dataset d("counted", geom::GeometryType::Polygon,
                    {{"count", data::FieldType::Integer, std::nullopt}});
    d.push_feature(polygons({box(0, 0, 1, 1)}), {Value::integer(7)});
    host.layers.push_back(d);
    const Ran ran = run_tool(host, "dissolve", {{"input", "counted"}, {"field", "count"}});
    ASSERT_EQ(ran.layer.fields.size(), 2u);
    EXPECT_EQ(ran.layer.fields[0].name, "count");
    EXPECT_EQ(ran.layer.fields[1].name, "count_2");
    // The input's 7 stays in the first field and the number of rows, 1, goes into the second, so
    // neither overwrites the other.
    EXPECT_EQ(ran.layer.features()[0].attrs,
              (std::vector<Value>{Value::integer(7), Value::integer(1)}));
}

// ---- simplify ----

// A line of three vertices at `latitude` whose middle vertex lies `offset`
// Mercator metres off the chord of 1000 km between the ends.
geom::Line bent_line(double latitude, double offset) {
    // The line is laid out in Mercator metres and then taken back to degrees, because the tool
    // gets degrees and projects them itself. The offset is thus exact on the plane where the
    // tolerance applies, apart from the rounding of the two conversions.
    const Coord start = geom::web_mercator_forward(10, latitude);
    const auto back = [](Coord p) { return geom::web_mercator_inverse(p.x, p.y); };
    // The middle vertex is halfway along the chord, so its distance from the chord is simply the
    // size of `offset`; the sign chooses north or south.
    return {back(start), back({start.x + 500000, start.y + offset}),
            back({start.x + 1000000, start.y})};
}

// A layer "things" with one feature, whose geometry may be missing. The one attribute is there to
// show that it is carried over to the output.
data::Dataset one_feature(geom::GeometryType type, std::optional<geom::Geometry> geometry) {
    data::Dataset d("things", type, {{"name", data::FieldType::Text, std::nullopt}});
    d.push_feature(std::move(geometry), {Value::text("it")});
    return d;
}

TEST(Simplify, EdgeCases) {
    // The bump of 0.001 degrees is about 111 m at the equator, so a tolerance of 1 km drops it and
    // a tolerance of 0 keeps it. The ring has six vertices with the closing one counted, and five
    // once the bump is gone.
    const geom::Geometry wavy_ring =
        polygons({{{{0, 0}, {1, 0.001}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}}});
    const geom::Geometry wavy_line(geom::MultiLineString{{{{0, 0}, {1, 0.001}, {2, 0}}}});
    struct Case {
        std::string what;
        geom::GeometryType type;
        std::optional<geom::Geometry> geometry;
        json tolerance;
        std::string message;
        std::optional<geom::Geometry> expected;  // compared within 1e-9 degrees
        bool kept = true;                        // whether the feature is in the output
    };
    // The tolerance is in kilometres and may be a number or a text. The ring is about 222 km wide,
    // so 1000 km leaves nothing of it; the feature then stays in the output without a geometry. A
    // feature that had no geometry to begin with is left out instead, which is the one case with
    // `kept` false. A line of a single vertex counts 1 before and 0 after, as a line needs two.
    const Case cases[] = {
        {"tolerance 0 keeps a line", geom::GeometryType::Polyline, wavy_line, 0,
         "Simplify: 3 → 3 vertices", wavy_line},
        {"tolerance 0 keeps a ring", geom::GeometryType::Polygon, wavy_ring, 0,
         "Simplify: 6 → 6 vertices", wavy_ring},
        {"a text tolerance with blanks", geom::GeometryType::Polyline, wavy_line, " 1 ",
         "Simplify: 3 → 2 vertices", geom::Geometry(geom::MultiLineString{{{{0, 0}, {2, 0}}}})},
        {"a negative tolerance acts as its size", geom::GeometryType::Polygon, wavy_ring, -1,
         "Simplify: 6 → 5 vertices", polygons({box(0, 0, 2, 2)})},
        {"a ring that collapses leaves no geometry", geom::GeometryType::Polygon, wavy_ring, 1000,
         "Simplify: 6 → 0 vertices", std::nullopt},
        {"points are copied", geom::GeometryType::Point,
         geom::Geometry(geom::MultiPoint{{{1, 2}, {3, 4}}}), 500, "Simplify: 2 → 2 vertices",
         geom::Geometry(geom::MultiPoint{{{1, 2}, {3, 4}}})},
        {"a point is one vertex", geom::GeometryType::Point, geom::Geometry::point(5, 6), 500,
         "Simplify: 1 → 1 vertices", geom::Geometry::point(5, 6)},
        {"lines too short to keep", geom::GeometryType::Polyline,
         geom::Geometry(geom::MultiLineString{{{{1, 1}}, {}}}), 1, "Simplify: 1 → 0 vertices",
         std::nullopt},
        {"no geometry is left out", geom::GeometryType::Polyline, std::nullopt, 1,
         "Simplify: 0 → 0 vertices", std::nullopt, false},
        // Near 85.03 degrees 1 km is 11.55 km on the plane, held to the
        // 11.47 km of 85 degrees: 11.49 km off the chord is beyond that,
        // 11.40 km within it.
        {"beyond 85 degrees the tolerance of 85: 11.49 km off kept", geom::GeometryType::Polyline,
         geom::Geometry(geom::MultiLineString{{bent_line(85.04, -11490)}}), 1,
         "Simplify: 3 → 3 vertices",
         geom::Geometry(geom::MultiLineString{{bent_line(85.04, -11490)}})},
        {"beyond 85 degrees the tolerance of 85: 11.40 km off dropped",
         geom::GeometryType::Polyline,
         geom::Geometry(geom::MultiLineString{{bent_line(-85.04, 11400)}}), 1,
         "Simplify: 3 → 2 vertices",
         geom::Geometry(
             geom::MultiLineString{{{bent_line(-85.04, 0).front(), bent_line(-85.04, 0).back()}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tests::FakeToolHost host;
        host.layers.push_back(one_feature(c.type, c.geometry));
        const Ran ran =
            run_tool(host, "simplify", {{"input", "things"}, {"tolerance", c.tolerance}});
        // The numbers in the message are sums over the whole layer, so a geometry that is missing
        // or has collapsed adds 0.
        EXPECT_EQ(ran.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(ran.layer.name, "things_Simplified");
        EXPECT_EQ(ran.layer.geometry_type, c.type);
        EXPECT_EQ(ran.layer.fields, host.layers[0].fields);
        // Features that lose their geometry are still counted here. The test must stop on a wrong
        // number, because the first feature is read next.
        ASSERT_EQ(ran.layer.feature_count(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        const data::Feature& got = ran.layer.features()[0];
        EXPECT_EQ(got.attrs, host.layers[0].features()[0].attrs);
        ASSERT_EQ(got.geometry.has_value(), c.expected.has_value());
        // Both sides are known to agree on having a geometry, so there is nothing more to compare
        // when none is expected.
        if (!c.expected) continue;
        std::vector<Coord> ours, theirs;
        got.geometry->push_coords(ours);
        c.expected->push_coords(theirs);
        // The flat coordinate lists do not say which kind of geometry they came from, so the tags
        // are compared as well.
        EXPECT_EQ(got.geometry->tag(), c.expected->tag());
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Vertices that are kept may have gone to the plane and back, so they are compared
            // within 1e-9 degrees, about a tenth of a millimetre on the ground.
            EXPECT_NEAR(ours[i].x, theirs[i].x, 1e-9) << i;
            EXPECT_NEAR(ours[i].y, theirs[i].y, 1e-9) << i;
        }
    }
}

TEST(Simplify, ToleranceMustBeANumber) {
    tests::FakeToolHost host;
    host.layers.push_back(one_feature(geom::GeometryType::Point, geom::Geometry::point(0, 0)));
    // A number followed by a unit, a number too large for a double, a boolean and a list are all
    // refused with the same message. True does not pass for 1 here, although it reads as 1 in a
    // field.
    for (const json& tolerance :
         {json("abc"), json("1 km"), json("1e999"), json(true), json::array()}) {
        SCOPED_TRACE(tolerance.dump());
        EXPECT_EQ(failure_of(host, "simplify", {{"input", "things"}, {"tolerance", tolerance}}),
                  "Tolerance must be a number");
    }
    // Without the check's default, the run itself refuses a missing tolerance.
    auto out = run_simplify(host, {{"input", "things"}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Tolerance must be a number");
}

TEST(Simplify, TheMercatorToleranceFollowsTheLatitude) {
    EXPECT_DOUBLE_EQ(geom::mercator_tolerance(1000, 0), 1000);
    // The Mercator plane is stretched by 1 / cos(latitude), so the tolerance has to grow by the
    // same factor to mean the same distance on the ground. At 60 degrees the cosine is 0.5, and
    // 1000 m become 2000.
    EXPECT_NEAR(geom::mercator_tolerance(1000, 60), 2000, 1e-9);
    // The latitude is held to 85 degrees, where 1 / cos is about 11.4737; without that limit the
    // factor near the pole would grow beyond bound.
    EXPECT_NEAR(geom::mercator_tolerance(1000, 89.9) / 1000, 11.4737, 1e-4);
    // The limit works on both sides of the equator, and the sign makes no difference.
    EXPECT_EQ(geom::mercator_tolerance(1000, -120), geom::mercator_tolerance(1000, 85));
    // A latitude that is not a number still gives a finite tolerance, 100 times the distance asked
    // for.
    EXPECT_DOUBLE_EQ(geom::mercator_tolerance(1000, std::nan("")), 100000);
}

TEST(Simplify, KeepsRowOrderAndTheSelection) {
    tests::FakeToolHost host;
    data::Dataset d("lines", geom::GeometryType::Polyline,
                    {{"n", data::FieldType::Integer, std::nullopt}});
    // Three hundred lines up to latitude 29.9, each with a middle vertex 0.0001 degrees, or some
    // 11 m, off its chord. A tolerance of 1 km takes that vertex from every line, which makes 900
    // vertices into 600.
    for (int i = 0; i < 300; ++i) {
        const double y = i * 0.1;
        d.push_feature(geom::Geometry(geom::MultiLineString{{{{0, y}, {1, y + 0.0001}, {2, y}}}}),
                       {Value::integer(i)});
    }
    host.layers.push_back(d);
    const Ran all = run_tool(host, "simplify", {{"input", "lines"}, {"tolerance", 1}});
    EXPECT_EQ(all.messages, std::vector<std::string>{"Simplify: 900 → 600 vertices"});
    ASSERT_EQ(all.layer.feature_count(), 300u);
    // The value of "n" is the row's own index, so a row out of place shows at once.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(all.layer.features()[i].attrs[0], Value::integer(i));
    // The selection is followed as it stands: its order is kept, the repeated 7 gives its row a
    // second time and 1000 is ignored because there is no such row. That makes three features of
    // three vertices each, and a tolerance of 0 keeps all nine.
    host.selections.push_back({"lines", {7, 2, 7, 1000}});
    const Ran some = run_tool(host, "simplify", {{"input", "lines"}, {"tolerance", 0}});
    EXPECT_EQ(some.messages, std::vector<std::string>{"Simplify: 9 → 9 vertices"});
    ASSERT_EQ(some.layer.feature_count(), 3u);
    EXPECT_EQ(some.layer.features()[0].attrs[0], Value::integer(7));
    EXPECT_EQ(some.layer.features()[1].attrs[0], Value::integer(2));
}

// ---- the World Atlas against the peers ----

std::filesystem::path atlas(const std::string& name) {
    // The atlas is found from the test data path, two folders up and then down into the assets, so
    // it does not depend on the folder the test is started in.
    return std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
           "assets/world-atlas" / (name + ".geojson");
}

// Reads one atlas layer and names it after its file, which is the name the tools are then given as
// input. A failed read is recorded and gives an empty layer; the callers check the number of
// features next and stop there.
data::Dataset read_atlas(const std::string& name) {
    auto read = data::io::read_geojson_text(tests::TempDir::read(atlas(name)), name);
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? read->dataset : data::Dataset{};
}

// The layer with every latitude held within the Web Mercator limit, as the
// tools hold it (GDAL's projection runs on towards the poles).
data::Dataset held(data::Dataset d) {
    // The layer was passed by value, so the clamping changes a copy and the layer the tool works
    // on stays as it was read.
    for (data::Feature& f : d.features_mut()) {
        // Features without geometry and geometries of other kinds are passed over unchanged.
        auto* mp = f.geometry ? std::get_if<geom::MultiPolygon>(&f.geometry->value) : nullptr;
        if (!mp) continue;
        for (geom::Polygon& polygon : mp->polygons) {
            for (geom::Ring& ring : polygon) {
                for (Coord& c : ring)
                    c.y = std::clamp(c.y, -geom::kWebMercatorMaxLat, geom::kWebMercatorMaxLat);
            }
        }
    }
    return d;
}

TEST(WorldAtlasPeers, ContinentsHaveSpatiaLitesUnionArea) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "GDAL is not installed";
    tests::FakeToolHost host;
    host.layers.push_back(read_atlas("countries-default"));
    // Besides fixing the size of the layer, this stops the test when the file could not be read.
    ASSERT_EQ(host.layers[0].feature_count(), 177u);
    const Ran ran =
        run_tool(host, "dissolve", {{"input", "countries-default"}, {"field", "continent"}});
    EXPECT_EQ(ran.messages, std::vector<std::string>{"Dissolve: 8 features"});

    tests::TempDir dir;
    std::string text;
    // The peer gets the latitudes already clamped. Otherwise the part of Antarctica beyond the
    // limit would reach further south on its plane than on the tool's, and the areas would differ
    // for a reason that has nothing to do with the union.
    data::io::write_geojson_text(held(host.layers[0]), text);
    const auto source = dir.put("held.geojson", text);
    const std::string gpkg = dir.at("countries.gpkg");
    // The projection to Web Mercator is done here, so that the areas computed in SQL are on the
    // same plane as those of mercator_area. The table is named "c" because the queries below refer
    // to it by that name.
    auto made = tests::run_peer(
        "ogr2ogr", {"-f", "GPKG", gpkg, source.string(), "-s_srs", "EPSG:4326", "-t_srs",
                    "EPSG:3857", "-nlt", "PROMOTE_TO_MULTI", "-nln", "c"});
    ASSERT_TRUE(made) << made.error();
    // Ordering by the smallest row id puts the groups in the order their first row was met, which
    // is the order Dissolve writes them in. The loop can then pair the two results by index
    // without matching names.
    const std::string groups = " FROM c GROUP BY continent ORDER BY MIN(fid)";
    // Both queries end in the same grouping and order, so entry i of the areas and entry i of the
    // counts belong to the same continent.
    auto areas = tests::ogr_sql_numbers(gpkg, "SELECT ST_Area(ST_Union(geom)) AS a" + groups, "a");
    auto counts = tests::ogr_sql_numbers(gpkg, "SELECT COUNT(*) AS a" + groups, "a");
    ASSERT_TRUE(areas && counts) << (areas ? counts.error() : areas.error());
    ASSERT_EQ(areas->size(), 8u);
    ASSERT_EQ(ran.layer.feature_count(), 8u);
    for (std::size_t i = 0; i < areas->size(); ++i) {
        const data::Feature& f = ran.layer.features()[i];
        SCOPED_TRACE(f.attrs[0].to_text());
        // The first attribute is the continent and the second the count. The peer's numbers come
        // back as doubles, which hold counts this small exactly.
        EXPECT_EQ(static_cast<double>(*f.attrs[1].as_int()), (*counts)[i]);
        // The margin is one part in a million of the peer's area, so large and small continents
        // are held to the same relative accuracy.
        EXPECT_NEAR(mercator_area(f.geometry), (*areas)[i], 1e-6 * (*areas)[i]);
    }
}

TEST(WorldAtlasPeers, RiversKeepTheVerticesGeosopKeeps) {
    // Both programs are needed: ogr2ogr projects the rivers and geosop simplifies them.
    if (!tests::gdal_program("ogr2ogr") || !std::filesystem::exists("/usr/bin/geosop"))
        GTEST_SKIP() << "GDAL or geosop is not installed";
    tests::FakeToolHost host;
    host.layers.push_back(read_atlas("rivers"));
    const data::Dataset& rivers = host.layers[0];
    ASSERT_EQ(rivers.feature_count(), 13u);
    const Ran ran = run_tool(host, "simplify", {{"input", "rivers"}, {"tolerance", 25}});
    ASSERT_EQ(ran.layer.feature_count(), 13u);

    tests::TempDir dir;
    const std::string mercator = dir.at("rivers3857.geojson");
    // Nine decimals of a metre are written so that rounding in the file cannot decide whether a
    // vertex lies just inside or just outside the tolerance.
    auto made = tests::run_peer("ogr2ogr", {"-t_srs", "EPSG:3857", "-lco", "COORDINATE_PRECISION=9",
                                            mercator, atlas("rivers").string()});
    ASSERT_TRUE(made) << made.error();
    // Read as plain numbers: the layer reader would take them back to degrees.
    const json peer_lines = json::parse(tests::TempDir::read(mercator))["features"];
    ASSERT_EQ(peer_lines.size(), 13u);
    // The vertices before are counted on the layer the tool was given, the vertices after on what
    // geosop kept, so the tool's message is checked against numbers it did not produce.
    std::uint64_t before = 0, after = 0;
    for (std::size_t r = 0; r < 13; ++r) {
        const data::Feature& river = rivers.features()[r];
        SCOPED_TRACE(river.attrs[0].to_text());
        before += river.geometry->vertex_count();
        // The tool's 25 km are given here in metres and stretched for the latitude of the river's
        // label point. Each river has one tolerance for its whole length, and geosop must be given
        // the same one for the vertices to agree.
        const double tolerance = geom::mercator_tolerance(25000, river.geometry->label_point()->y);
        const json& peer_geometry = peer_lines[r]["geometry"];
        // The peer's file has plain LineStrings while the tool's output is a MultiLineString, so
        // below it must hold exactly one line for the two to be compared.
        ASSERT_EQ(peer_geometry["type"], "LineString");
        planar::Line theirs_in;
        // The first two numbers of a position are x and y; anything after them would be ignored.
        for (const json& c : peer_geometry["coordinates"])
            theirs_in.push_back({c[0].get<double>(), c[1].get<double>()});
        const auto& ours = std::get<geom::MultiLineString>(ran.layer.features()[r].geometry->value);
        ASSERT_EQ(ours.lines.size(), 1u);
        // These vertices are in degrees, although the type is that of a planar line; they are
        // projected again below before they are compared.
        const planar::Line& kept = ours.lines[0];
        const planar::Line theirs = tests::geosop_simplified(theirs_in, tolerance);
        // The same number of vertices is required before they are compared one by one, since the
        // loop indexes `kept` by the length of the peer's line.
        ASSERT_EQ(kept.size(), theirs.size());
        after += theirs.size();
        for (std::size_t v = 0; v < theirs.size(); ++v) {
            const Coord back = geom::web_mercator_forward(kept[v].x, kept[v].y);
            // The margin is one millimetre on the plane, enough for the way to degrees and back
            // but far too small for a neighbouring vertex to pass as the right one.
            EXPECT_NEAR(back.x, theirs[v].x, 1e-3) << v;
            EXPECT_NEAR(back.y, theirs[v].y, 1e-3) << v;
        }
    }
    // More than two thirds of the vertices must be gone. If the tolerance had no effect, both
    // sides could agree on the untouched lines and the checks above would prove nothing.
    EXPECT_LT(after * 3, before);
    EXPECT_EQ(ran.messages, std::vector<std::string>{"Simplify: " + std::to_string(before) + " → " +
                                                     std::to_string(after) + " vertices"});
}

}  // namespace generalize_test
}  // namespace orvella::analysis
