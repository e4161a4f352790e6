// Calculate Geometry Attributes run on small layers: the values it writes
// against PROJ's geod (lengths, perimeters) and the equal-area plane
// (areas), the fields it adds or reuses, and what it leaves alone.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/tools.hpp"
#include "analysis/vector/measure_peers.hpp"
#include "analysis/vector/params.hpp"

namespace orvella::analysis {
namespace {

using data::Dataset;
using data::Field;
using data::FieldType;
using data::Value;
using geom::Coord;
using geom::Geometry;
using nlohmann::json;

// Tests that take their expected values from the outside programs skip unless all three are there,
// even one that needs geod alone. Tests with literal expectations do not ask.
bool have_peers() {
    for (const char* peer : {"/usr/bin/geod", "/usr/bin/proj", "/usr/bin/ogrinfo"}) {
        if (!std::filesystem::exists(peer)) return false;
    }
    return true;
}

// The layer the run hands back to replace the input's data.
Dataset updated(tests::FakeToolHost& host, const std::string& name) {
    // The changed layer comes back as a dataset in the result and the host keeps its old one, so a
    // caller who wants to run again on the outcome has to put it back into the host first.
    auto out = run("calculateGeometry", host, json{{"input", name}});
    EXPECT_TRUE(out) << out.error();
    // The empty dataset makes the field count assertions in the callers stop the test before they
    // index into it.
    if (!out) return Dataset();
    EXPECT_EQ(out->messages,
              std::vector<std::string>{"Calculated geometry attributes for " + name});
    const auto* update = std::get_if<UpdateLayer>(&out->result);
    EXPECT_TRUE(update);
    return update ? update->dataset : Dataset();
}

// Gives NAN when the field is missing or holds no number, and EXPECT_NEAR fails on NAN, so a
// missing value cannot pass for a measured 0. Asking for "length_km" also finds a field stored as
// LENGTH_KM.
double number_at(const Dataset& d, std::size_t row, std::string_view field) {
    const auto index = d.field_index(field);
    EXPECT_TRUE(index) << field;
    if (!index) return NAN;
    const auto v = d.features().at(row).attrs.at(*index).as_float();
    EXPECT_TRUE(v) << field << " of row " << row;
    return v.value_or(NAN);
}

TEST(CalculateGeometry, PolygonsGetTheAreaAndTheClosedPerimeter) {
    if (!have_peers()) GTEST_SKIP() << "PROJ's geod and proj and GDAL's ogrinfo are needed";
    // The same square is measured closed and without its repeated last point, and both must give
    // the same result. The hole is wound the other way round from the outline.
    const std::vector<Coord> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const std::vector<Coord> open(square.begin(), square.end() - 1);
    const std::vector<Coord> hole = {{0.2, 0.2}, {0.2, 0.4}, {0.4, 0.4}, {0.4, 0.2}, {0.2, 0.2}};
    // On the sphere the short way from 179 to -179 is 2 degrees, so geod can walk the ring as
    // stored. On the flat plane of the area peer it would be 358 degrees wide, so that ring
    // continues to 181 instead.
    const std::vector<Coord> east = {{179, 10}, {-179, 10}, {-179, 11}, {179, 11}};
    const std::vector<Coord> east_for_peer = {{179, 10}, {181, 10}, {181, 11}, {179, 11}};
    struct Case {
        const char* what;
        std::optional<Geometry> geometry;
        std::vector<std::vector<Coord>> rings_for_peer;  // outline first, then holes
        std::vector<std::vector<Coord>> walked;          // every ring the perimeter walks
    };
    const std::vector<Case> cases = {
        {"square stored closed", Geometry(geom::MultiPolygon{{{square}}}), {square}, {square}},
        {"square stored open", Geometry(geom::MultiPolygon{{{open}}}), {open}, {open}},
        {"square with a hole",
         Geometry(geom::MultiPolygon{{{square, hole}}}),
         {square, hole},
         {square, hole}},
        {"across the antimeridian",
         Geometry(geom::MultiPolygon{{{east}}}),
         {east_for_peer},
         {east}},
        {"no geometry", std::nullopt, {}, {}},
        // A shape of another kind in a polygon layer measures nothing.
        {"a line", Geometry(geom::MultiLineString{{square}}), {}, {}},
    };
    tests::FakeToolHost host;
    Dataset layer("parcels", geom::GeometryType::Polygon, {Field{"name", FieldType::Text, {}}});
    // Row i of the layer is case i, and the checks below rely on it. The case's own text is stored
    // as the attribute, to show later that existing values survive.
    for (const auto& c : cases) layer.push_feature(c.geometry, {Value::text(c.what)});
    host.layers.push_back(layer);

    const Dataset out = updated(host, "parcels");
    ASSERT_EQ(out.fields.size(), 3u);
    EXPECT_EQ(out.fields[1], (Field{"area_km2", FieldType::Double, {}}));
    EXPECT_EQ(out.fields[2], (Field{"perimeter_km", FieldType::Double, {}}));
    ASSERT_EQ(out.feature_count(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        double area = 0;
        for (std::size_t r = 0; r < c.rings_for_peer.size(); ++r) {
            const double ring = tests::equal_area(c.rings_for_peer[r]);
            // The sign comes from the position in the list and not from the winding: the first
            // ring counts in full and the later ones are taken off. The perimeter, in contrast,
            // adds up outline and holes alike.
            area += r == 0 ? ring : -ring;
        }
        double perimeter = 0;
        for (const auto& ring : c.walked) perimeter += tests::geod_ring(ring);
        // The tolerance is relative, one part in 1e9. Where the expected area is 0, as for the row
        // without geometry and the line, it shrinks to 0 too, so those rows must hold exactly 0
        // and not null.
        EXPECT_NEAR(number_at(out, i, "area_km2"), area / 1e6, 1e-9 * std::abs(area / 1e6))
            << c.what;
        EXPECT_NEAR(number_at(out, i, "perimeter_km"), perimeter / 1000.0, 1e-9) << c.what;
        EXPECT_EQ(out.features()[i].attrs[0], Value::text(c.what));
    }
    // The one-degree square, stored open or closed.
    for (const std::size_t row : {0u, 1u}) {
        // Fixed figures back up the peers. A degree along the equator is about 111.195 km; four
        // such sides would make 444.78, and the northern one is slightly shorter, which gives
        // 444.76.
        EXPECT_NEAR(number_at(out, row, "area_km2"), 12363.72, 0.01);
        EXPECT_NEAR(number_at(out, row, "perimeter_km"), 444.76, 0.01);
    }
    // The layer the host holds is not written.
    EXPECT_EQ(host.layers[0].fields.size(), 1u);
    EXPECT_EQ(host.layers[0].features(), layer.features());
}

TEST(CalculateGeometry, LinesGetTheirLengthAndASecondRunReusesTheFields) {
    if (!have_peers()) GTEST_SKIP() << "PROJ's geod is needed";
    const std::vector<Coord> equator = {{0, 0}, {1, 0}};
    const std::vector<Coord> flight = {{-73.99, 40.73}, {2.35, 48.86}, {139.69, 35.69}};
    tests::FakeToolHost host;
    // A field of that name already there, in other letter case and of
    // another type, is written where it is.
    Dataset layer(
        "roads", geom::GeometryType::Polyline,
        {Field{"LENGTH_KM", FieldType::Integer, {}}, Field{"id", FieldType::Integer, {}}});
    layer.push_feature(Geometry(geom::MultiLineString{{equator}}),
                       {Value::integer(5), Value::integer(1)});
    // The length is the sum over the parts: the long route, the equator leg and a part with a
    // single point, which adds nothing.
    layer.push_feature(Geometry(geom::MultiLineString{{flight, equator, {{3, 3}}}}),
                       {Value::null(), Value::integer(2)});
    layer.push_feature(std::nullopt, {Value::integer(9), Value::integer(3)});
    // A point in a line layer measures 0, as does the row without geometry, and in both the 9
    // already stored has to be overwritten.
    layer.push_feature(Geometry::point(1, 2), {Value::integer(9), Value::integer(4)});
    host.layers.push_back(layer);
    // The selection does not limit the rows measured.
    host.selections.push_back({"roads", {1}});

    const Dataset first = updated(host, "roads");
    ASSERT_EQ(first.fields.size(), 2u);
    // The reused field keeps its spelling and its Integer type, while the checks below expect the
    // length in it with its fraction, 111.195 and not 111.
    EXPECT_EQ(first.fields[0], (Field{"LENGTH_KM", FieldType::Integer, {}}));
    // Lines are walked open, without the leg back to the start that a ring gets.
    const double equator_km = tests::geod_path(equator, false) / 1000.0;
    const std::vector<double> want = {
        equator_km, tests::geod_path(flight, false) / 1000.0 + equator_km, 0.0, 0.0};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(number_at(first, i, "length_km"), want[i], 1e-9) << i;
    }
    EXPECT_NEAR(number_at(first, 0, "length_km"), 111.195, 0.001);

    // Run again on its own result: the values are overwritten, no field added.
    host.layers[0] = first;
    // Row 0 gets another shape before the second run, so that the value left by the first run
    // cannot satisfy the check.
    host.layers[0].features_mut()[0].geometry = Geometry(geom::MultiLineString{{flight}});
    const Dataset second = updated(host, "roads");
    EXPECT_EQ(second.fields, first.fields);
    EXPECT_NEAR(number_at(second, 0, "length_km"), tests::geod_path(flight, false) / 1000.0, 1e-9);
}

// Coordinates are copied, not calculated, so they are compared exactly and no peer is needed. The
// multipoint gives its first member (3, 4), not the mean (4, 5), and a row without geometry gets
// nulls where a line or polygon layer would get 0.
TEST(CalculateGeometry, PointsAndTablesGetTheRepresentativePoint) {
    tests::FakeToolHost host;
    Dataset points("stops", geom::GeometryType::Point, {});
    points.push_feature(Geometry::point(12.5, -41.25), {});
    points.push_feature(Geometry(geom::MultiPoint{{{3, 4}, {5, 6}}}), {});
    points.push_feature(std::nullopt, {});
    Dataset table("visits", geom::GeometryType::None, {Field{"n", FieldType::Integer, {}}});
    table.push_feature(std::nullopt, {Value::integer(1)});
    table.push_feature(Geometry::point(-7, 8), {Value::integer(2)});
    host.layers = {points, table};

    const Dataset out = updated(host, "stops");
    ASSERT_EQ(out.fields.size(), 2u);
    EXPECT_EQ(out.fields[0].name, "point_x");
    EXPECT_EQ(out.fields[1].name, "point_y");
    const std::vector<std::vector<Value>> want = {
        {Value::real(12.5), Value::real(-41.25)},
        {Value::real(3), Value::real(4)},
        {Value::null(), Value::null()},
    };
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(out.features()[i].attrs, want[i]) << i;

    // A table without a geometry type is treated like a point layer. The new fields follow the
    // existing n, and a row that does carry a point still has its coordinates written.
    const Dataset rows = updated(host, "visits");
    ASSERT_EQ(rows.fields.size(), 3u);
    EXPECT_EQ(rows.features()[0].attrs,
              (std::vector<Value>{Value::integer(1), Value::null(), Value::null()}));
    EXPECT_EQ(rows.features()[1].attrs,
              (std::vector<Value>{Value::integer(2), Value::real(-7), Value::real(8)}));
}

// The fields are added whether or not there are rows to fill, so an empty polygon layer still ends
// up with both.
TEST(CalculateGeometry, AnEmptyLayerGetsTheFieldsAndAnUnknownOneEndsTheRun) {
    tests::FakeToolHost host;
    host.layers.emplace_back("none yet", geom::GeometryType::Polygon, std::vector<Field>{});
    const Dataset empty = updated(host, "none yet");
    EXPECT_EQ(empty.fields, (std::vector<Field>{{"area_km2", FieldType::Double, {}},
                                                {"perimeter_km", FieldType::Double, {}}}));
    EXPECT_EQ(empty.feature_count(), 0u);

    // The expected words are taken from layer_param itself, so the check is that the tool passes
    // the refusal on unchanged, whatever its wording.
    const auto direct = layer_param(host, json{{"input", "nowhere"}}, "input");
    ASSERT_FALSE(direct);
    const auto out = run("calculateGeometry", host, json{{"input", "nowhere"}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), direct.error());
}

}  // namespace
}  // namespace orvella::analysis
