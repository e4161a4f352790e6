// Minimum Bounding Geometry, Feature To Point and Export Features over small
// layers, and over the World Atlas countries checked with GDAL's SQLite
// dialect (SpatiaLite's ST_ConvexHull, ST_Area and ST_Within).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/runs.hpp"
#include "analysis/tools.hpp"
#include "data/expression.hpp"
#include "data/io/facades.hpp"
#include "gdal_fixtures.hpp"
#include "geom/web_mercator.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace features_test {

using geom::Coord;
using nlohmann::json;

using tests::box;

using tests::polygons;

// A polygon layer "parcels" of boxes one degree wide along the equator, each
// with its index as "n" and a name.
data::Dataset parcels(int count, std::string name = "parcels") {
    data::Dataset d(std::move(name), geom::GeometryType::Polygon,
                    {{"n", data::FieldType::Integer, std::nullopt},
                     {"name", data::FieldType::Text, std::nullopt}});
    for (int i = 0; i < count; ++i) {
        // Box i covers longitudes 2i to 2i + 1, leaving a gap of one degree before the next. Box
        // 5, for example, runs from 10 to 11. The tests work out expected extents from this, and
        // rely on "n" being equal to the position.
        d.push_feature(polygons({box(i * 2.0, 0, i * 2.0 + 1, 1)}),
                       {data::Value::integer(i), data::Value::text("p" + std::to_string(i))});
    }
    return d;
}

using Ran = tests::NewLayerRun;
const auto run_tool = &tests::new_layer_of;

// A missing geometry or one of another kind gives a shared empty value, so callers can check the
// polygon count without testing for null. Otherwise the reference points into the feature, whose
// layer must stay alive.
const geom::MultiPolygon& multipolygon_of(const data::Feature& f) {
    static const geom::MultiPolygon none;
    if (!f.geometry) return none;
    const auto* mp = std::get_if<geom::MultiPolygon>(&f.geometry->value);
    return mp ? *mp : none;
}

// The planar area of a ring taken to Web Mercator with the forward formula.
double mercator_area(const geom::Ring& ring) {
    // Half the sum of the cross products of neighbouring corners. The ring must be closed, since
    // no edge is added from the last corner back to the first; the absolute value makes the
    // winding direction irrelevant. For plane corners (0,0), (2,0), (2,1), (0,1), (0,0) the
    // products are 0, 2, 2 and 0, giving 4 / 2 = 2. Writing the bound as i + 1 keeps an empty ring
    // from wrapping the unsigned size.
    double sum = 0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const Coord a = geom::web_mercator_forward(ring[i].x, ring[i].y);
        const Coord b = geom::web_mercator_forward(ring[i + 1].x, ring[i + 1].y);
        sum += a.x * b.y - b.x * a.y;
    }
    return std::abs(sum) / 2;
}

Coord point_of(const data::Feature& f) {
    // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded
    // here and a default coordinate returned, which lets the calling test carry on.
    EXPECT_TRUE(f.geometry);
    if (!f.geometry) return {};
    const auto* p = std::get_if<geom::Point>(&f.geometry->value);
    EXPECT_NE(p, nullptr);
    return p ? p->c : Coord{};
}

TEST(ConvexHull, GroupingDecidesFieldsAndFeatures) {
    tests::FakeToolHost host;
    host.layers.push_back(parcels(10));
    // The selection holds for every case below: it decides which boxes are enclosed, while the
    // "count" field still reports the whole layer.
    host.selections.push_back({"parcels", {2, 3, 5}});
    struct Case {
        json group;
        std::size_t hulls;
        std::vector<std::string> fields;
    };
    // Blank text and no group at all behave like "All", and "none" is accepted in any case.
    // Grouping also settles the fields: one hull carries only a count, whereas separate hulls keep
    // the input's own columns.
    const Case cases[] = {
        {"All", 1, {"count"}},      {" ", 1, {"count"}},        {json(), 1, {"count"}},
        {"none", 3, {"n", "name"}}, {"NONE", 3, {"n", "name"}}, {"None", 3, {"n", "name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group.dump());
        json params = {{"input", "parcels"}};
        // A null group in the table means that the parameter is left out altogether, not that null
        // is passed.
        if (!c.group.is_null()) params["group"] = c.group;
        const Ran ran = run_tool(host, "convexHull", params);
        EXPECT_EQ(ran.messages, (std::vector<std::string>{"Minimum Bounding Geometry: " +
                                                          std::to_string(c.hulls) + " hulls"}));
        EXPECT_EQ(ran.layer.name, "parcels_Hull");
        EXPECT_EQ(ran.layer.geometry_type, geom::GeometryType::Polygon);
        EXPECT_FALSE(ran.layer.crs);
        EXPECT_FALSE(ran.layer.source);
        std::vector<std::string> names;
        for (const auto& f : ran.layer.fields) names.push_back(f.name);
        EXPECT_EQ(names, c.fields);
        ASSERT_EQ(ran.layer.feature_count(), c.hulls);
        if (c.hulls == 1) {
            // One hull around the three selected boxes, counting all ten.
            const data::Feature& f = ran.layer.features()[0];
            EXPECT_EQ(f.attrs, (std::vector<data::Value>{data::Value::integer(10)}));
            const auto& mp = multipolygon_of(f);
            ASSERT_EQ(mp.polygons.size(), 1u);
            ASSERT_EQ(mp.polygons[0].size(), 1u);
            // Selected boxes 2, 3 and 5 begin at longitude 4 and end at 11, so these bounds show
            // that box 9, ending at 19, was not enclosed.
            const geom::Extent e = f.geometry->extent();
            EXPECT_NEAR(e.min_x, 4, 1e-9);
            EXPECT_NEAR(e.max_x, 11, 1e-9);
            // All boxes share the latitudes 0 to 1, so their hull is the full rectangle with the
            // gaps filled in. Its sides follow meridians and parallels, which are straight in Web
            // Mercator, so the four corners of box(4, 0, 11, 1) are enough for the expected area.
            EXPECT_NEAR(mercator_area(mp.polygons[0][0]), mercator_area(box(4, 0, 11, 1)[0]),
                        1e-6 * mercator_area(box(4, 0, 11, 1)[0]));
        } else {
            // These are both the selected positions and the "n" values, in selection order. The
            // output ids are still counted from 1.
            const std::int64_t rows[] = {2, 3, 5};
            for (std::size_t i = 0; i < 3; ++i) {
                const data::Feature& f = ran.layer.features()[i];
                EXPECT_EQ(f.attrs[0], data::Value::integer(rows[i]));
                EXPECT_EQ(f.id, i + 1);
                const auto& mp = multipolygon_of(f);
                ASSERT_EQ(mp.polygons.size(), 1u);
                // A box is already convex, so its hull must have the area of the box itself.
                const geom::Ring square = box(rows[i] * 2.0, 0, rows[i] * 2.0 + 1, 1)[0];
                EXPECT_NEAR(mercator_area(mp.polygons[0][0]), mercator_area(square),
                            1e-6 * mercator_area(square));
            }
        }
    }

    // A group that is no text: the catalogue's check refuses it, and the run
    // itself, called past that check, encloses all features.
    const json numbered = {{"input", "parcels"}, {"group", 5}};
    EXPECT_FALSE(analysis::run("convexHull", host, numbered));
    const auto direct = run_convex_hull(host, numbered);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(direct->messages, std::vector<std::string>{"Minimum Bounding Geometry: 1 hulls"});
}

TEST(ConvexHull, EmptyMissingAndPolarInputs) {
    tests::FakeToolHost host;
    host.layers.push_back(parcels(0));
    data::Dataset odd = parcels(2, "odd");
    // Position 0 loses its shape, so the per-feature results below are shifted by one: outputs 0
    // to 3 come from inputs 1 to 4.
    odd.features_mut()[0].geometry.reset();
    // A box reaching the pole and a single point.
    odd.push_feature(polygons({box(10, 80, 20, 90)}), {});
    odd.push_feature(geom::Geometry::point(5, 5), {});
    // Two points and a vertex that is not finite.
    odd.push_feature(geom::Geometry(geom::MultiPoint{{{1, 2}, {3, 4}, {tests::kInf, 0}}}), {});
    host.layers.push_back(odd);

    // The all-features hull of an empty layer is still one feature.
    const Ran empty = run_tool(host, "convexHull", {{"input", "parcels"}});
    EXPECT_EQ(empty.messages, std::vector<std::string>{"Minimum Bounding Geometry: 1 hulls"});
    ASSERT_EQ(empty.layer.feature_count(), 1u);
    EXPECT_EQ(empty.layer.features()[0].attrs[0], data::Value::integer(0));
    EXPECT_FALSE(empty.layer.features()[0].geometry);

    // Per feature: the one without geometry is absent.
    const Ran each = run_tool(host, "convexHull", {{"input", "odd"}, {"group", "None"}});
    EXPECT_EQ(each.messages, std::vector<std::string>{"Minimum Bounding Geometry: 4 hulls"});
    ASSERT_EQ(each.layer.feature_count(), 4u);
    // An "n" of 1 in first place proves that the shapeless row 0 was the one left out.
    EXPECT_EQ(each.layer.features()[0].attrs[0], data::Value::integer(1));
    // The polar box is held at the projection's limit.
    const geom::Extent polar = each.layer.features()[1].geometry->extent();
    // Only the top edge moves, from 90 down to the limit near 85.05; the lower edge at 80 is
    // within range and must stay put.
    EXPECT_NEAR(polar.max_y, geom::kWebMercatorMaxLat, 1e-9);
    EXPECT_NEAR(polar.min_y, 80, 1e-9);
    // A single point gives a flat ring at the point.
    const auto& flat = multipolygon_of(each.layer.features()[2]);
    ASSERT_EQ(flat.polygons.size(), 1u);
    // Four coordinates are the least a closed polygon ring may have, so even a single point has to
    // be repeated to fill one.
    ASSERT_GE(flat.polygons[0][0].size(), 4u);
    for (const Coord c : flat.polygons[0][0]) {
        EXPECT_NEAR(c.x, 5, 1e-9);
        EXPECT_NEAR(c.y, 5, 1e-9);
    }
    // Two points give a flat closed ring through both.
    const auto& line = multipolygon_of(each.layer.features()[3]);
    ASSERT_EQ(line.polygons.size(), 1u);
    const geom::Ring& ring = line.polygons[0][0];
    ASSERT_GE(ring.size(), 4u);
    EXPECT_EQ(ring.front(), ring.back());
    // The bounds are those of (1,2) and (3,4) alone. Had the infinite vertex taken part, its y of
    // 0 would have pulled the lower edge below 2.
    const geom::Extent e = each.layer.features()[3].geometry->extent();
    EXPECT_NEAR(e.min_x, 1, 1e-9);
    EXPECT_NEAR(e.max_x, 3, 1e-9);
    EXPECT_NEAR(e.min_y, 2, 1e-9);
    EXPECT_NEAR(e.max_y, 4, 1e-9);

    // A geometry without a finite vertex still has its feature, without a hull.
    data::Dataset hollow = parcels(1, "hollow");
    // This geometry is present but has no usable vertex, unlike the missing one above. The feature
    // is therefore kept with its values and counted in the message, and only its shape is empty.
    hollow.push_feature(geom::Geometry(geom::MultiPoint{{{tests::kNaN, tests::kNaN}}}),
                        {data::Value::integer(7), data::Value::text("nan")});
    host.layers.push_back(hollow);
    const Ran kept = run_tool(host, "convexHull", {{"input", "hollow"}, {"group", "None"}});
    EXPECT_EQ(kept.messages, std::vector<std::string>{"Minimum Bounding Geometry: 2 hulls"});
    ASSERT_EQ(kept.layer.feature_count(), 2u);
    EXPECT_TRUE(kept.layer.features()[0].geometry);
    EXPECT_FALSE(kept.layer.features()[1].geometry);
    EXPECT_EQ(kept.layer.features()[1].attrs,
              (std::vector<data::Value>{data::Value::integer(7), data::Value::text("nan")}));
}

TEST(ToolInputs, NamesSelectionsAndLayerErrors) {
    tests::FakeToolHost host;
    host.layers.push_back(parcels(4));
    // The same four boxes are offered as a table with id 7, so the cases can tell lookup by name
    // from lookup by number.
    host.tables.emplace(7, parcels(4, "table"));
    // A stale position is skipped, a repeated one taken twice.
    host.selections.push_back({"parcels", {1, 9, 1}});
    // This selection would cut the table to one row. The case with input 7 expects all four, which
    // proves that it isn't applied there.
    host.selections.push_back({"table", {0}});
    struct Case {
        json params;
        std::string name;
        std::size_t count;
    };
    // Both tools share these input rules and differ only in the suffix of the default output name,
    // so one set of cases serves for the two.
    for (const std::string tool : {"featureToPoint", "exportFeatures"}) {
        const std::string suffix = tool == "featureToPoint" ? "_Points" : "_Export";
        // Blank output text and a value that isn't text both fall back to the input's name plus
        // the suffix, while real text is trimmed. The input name matches without regard to case.
        // Selection {1, 9, 1} on four boxes leaves two features.
        const Case cases[] = {
            {{{"input", "parcels"}, {"output", "   "}}, "parcels" + suffix, 2},
            {{{"input", "parcels"}, {"output", 12}}, "parcels" + suffix, 2},
            {{{"input", "PARCELS"}, {"output", " mine \t"}}, "mine", 2},
            // By id the table is taken whole, its selection never asked for.
            {{{"input", 7}}, "table" + suffix, 4},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(tool + " " + c.params.dump());
            const Ran ran = run_tool(host, tool, c.params);
            EXPECT_EQ(ran.layer.name, c.name);
            EXPECT_EQ(ran.layer.feature_count(), c.count);
        }
        struct Failure {
            json input;
            std::string error;
        };
        // The JSON type picks the lookup: text is sought among the layer names and a number among
        // the table ids, each with its own error.
        for (const Failure& f : {Failure{"nothing", "no layer named 'nothing'"},
                                 Failure{3, "no standalone table with id 3"}}) {
            // The catalogue's run is called directly here because the test needs the error it
            // returns, not a finished layer.
            auto out = analysis::run(tool, host, {{"input", f.input}});
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), f.error);
        }
    }
}

TEST(FeatureToPoint, WidestStretchLabelPointsAndMissingGeometry) {
    tests::FakeToolHost host;
    data::Dataset d("shapes", geom::GeometryType::Polygon,
                    {{"k", data::FieldType::Text, std::nullopt}});
    // A small island first, then a wide one: the wide one wins.
    d.push_feature(polygons({box(0, 0, 1, 1), box(10, 0, 20, 2)}), {data::Value::text("two")});
    d.push_feature(std::nullopt, {data::Value::text("none")});
    d.push_feature(geom::Geometry(geom::MultiPoint{{{3, 4}, {5, 6}}}), {data::Value::text("mp")});
    // The expected point (1,1) is the line's middle vertex and, as the two halves mirror each
    // other, also halfway along it. For the multipoint before it, the first point is the answer.
    d.push_feature(geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}, {2, 0}}}}),
                   {data::Value::text("line")});
    // Polygons without rings give no point.
    d.push_feature(polygons({geom::Polygon{}}), {data::Value::text("ringless")});
    host.layers.push_back(d);

    const Ran ran = run_tool(host, "featureToPoint", {{"input", "shapes"}});
    EXPECT_EQ(ran.messages, std::vector<std::string>{"Feature To Point: 5 points"});
    EXPECT_EQ(ran.layer.geometry_type, geom::GeometryType::Point);
    EXPECT_FALSE(ran.layer.crs);
    // No feature is dropped: the shapeless and the ringless one keep their rows without a point,
    // and the "5 points" of the message counts them too. This differs from the hull tool with
    // group None, which leaves out a feature without geometry.
    ASSERT_EQ(ran.layer.feature_count(), 5u);
    const auto& f = ran.layer.features();
    const Coord wide = point_of(f[0]);
    EXPECT_NEAR(wide.x, 15, 1e-9);
    EXPECT_GT(wide.y, 0);
    EXPECT_LT(wide.y, 2);
    // The values are compared with d, which the test still holds after adding it to the host.
    EXPECT_EQ(f[0].attrs, d.features()[0].attrs);
    EXPECT_FALSE(f[1].geometry);
    EXPECT_EQ(f[1].attrs[0], data::Value::text("none"));
    EXPECT_EQ(point_of(f[2]), (Coord{3, 4}));
    EXPECT_EQ(point_of(f[3]), (Coord{1, 1}));
    EXPECT_FALSE(f[4].geometry);
}

TEST(ExportFeatures, WhereSelectionAndParseFailure) {
    tests::FakeToolHost host;
    host.layers.push_back(parcels(6));
    data::Dataset chosen = parcels(6, "chosen");
    // Feature 4 loses its shape but is still expected in the results, since export, unlike the
    // hulls, doesn't ask for a geometry.
    chosen.features_mut()[4].geometry.reset();
    host.layers.push_back(chosen);
    host.selections.push_back({"chosen", {1, 4}});
    struct Case {
        json params;
        std::vector<std::int64_t> kept;
    };
    // The filter and the selection must both hold. On "chosen", "n < 3 OR name LIKE 'p4'" matches
    // 0, 1, 2 and 4, and the selection {1, 4} leaves 1 and 4. A blank filter keeps everything, and
    // one that matches nothing still gives a layer, with 0 features.
    const Case cases[] = {
        {{{"input", "parcels"}, {"where", "   "}}, {0, 1, 2, 3, 4, 5}},
        {{{"input", "parcels"}}, {0, 1, 2, 3, 4, 5}},
        {{{"input", "parcels"}, {"where", " n >= 3 "}}, {3, 4, 5}},
        {{{"input", "parcels"}, {"where", "name IS NULL"}}, {}},
        {{{"input", "chosen"}, {"where", "n = 4"}}, {4}},
        {{{"input", "chosen"}, {"where", "n < 3 OR name LIKE 'p4'"}}, {1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        const Ran ran = run_tool(host, "exportFeatures", c.params);
        EXPECT_EQ(ran.messages,
                  std::vector<std::string>{"Export Features: " + std::to_string(c.kept.size()) +
                                           " features"});
        EXPECT_EQ(ran.layer.geometry_type, geom::GeometryType::Polygon);
        ASSERT_EQ(ran.layer.feature_count(), c.kept.size());
        const data::Dataset& input = *host.layer_by_name(c.params["input"].get<std::string>());
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            // The kept numbers serve as positions because "n" equals the position in parcels.
            const data::Feature& in = input.features()[static_cast<std::size_t>(c.kept[i])];
            EXPECT_EQ(ran.layer.features()[i].attrs, in.attrs);
            EXPECT_EQ(ran.layer.features()[i].geometry, in.geometry);
        }
    }
    // The three texts fail for different reasons: a missing operand, a field the layer doesn't
    // have and a parenthesis left open. The wanted error is taken from the parser, given the same
    // layer because field names are resolved against it, so the tool has to pass the message on
    // unaltered.
    for (const std::string where : {"n >", "nope = 1", "n = 'x' AND ("}) {
        auto expected = data::FilterExpression::parse(where, host.layers[0]);
        ASSERT_FALSE(expected) << where;
        auto out = analysis::run("exportFeatures", host, {{"input", "parcels"}, {"where", where}});
        ASSERT_FALSE(out) << where;
        EXPECT_EQ(out.error(), expected.error());
    }
}

// ---- the World Atlas countries against SpatiaLite ----

std::filesystem::path atlas_countries() {
    // This goes up two levels from the test data directory. A trailing slash in the macro would
    // use up one of the steps, as parent_path() then removes only the slash.
    return std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
           "assets/world-atlas/countries-default.geojson";
}

data::Dataset read_countries() {
    auto read = data::io::read_geojson_text(tests::TempDir::read(atlas_countries()), "countries");
    // The conditional keeps error() from being called on a successful read, which would be
    // undefined. A failure is recorded here and an empty layer returned, so the feature counts
    // asserted by the callers fail as well.
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? read->dataset : data::Dataset{};
}

// The countries as GeoJSON multipolygons with every latitude held within the
// Web Mercator limit, which the tools do and GDAL's projection does not.
std::string held_countries_geojson(const data::Dataset& countries) {
    json features = json::array();
    // Every feature is written, even one whose geometry is no multipolygon and so gets an empty
    // list of parts. Skipping it would shift the features after it and pair hulls with the wrong
    // countries.
    for (const data::Feature& f : countries.features()) {
        json parts = json::array();
        for (const geom::Polygon& polygon : multipolygon_of(f).polygons) {
            json rings = json::array();
            for (const geom::Ring& ring : polygon) {
                json coords = json::array();
                for (const Coord c : ring) {
                    // The clamp has to come before the projection, because Mercator's y grows
                    // without bound towards a pole: a vertex at -90 is written at about -85.05.
                    // Longitudes are left alone.
                    coords.push_back({c.x, std::clamp(c.y, -geom::kWebMercatorMaxLat,
                                                      geom::kWebMercatorMaxLat)});
                }
                rings.push_back(coords);
            }
            parts.push_back(rings);
        }
        features.push_back({{"type", "Feature"},
                            {"properties", json::object()},
                            {"geometry", {{"type", "MultiPolygon"}, {"coordinates", parts}}}});
    }
    return json{{"type", "FeatureCollection"}, {"features", features}}.dump();
}

std::vector<double> sqlite_numbers(const std::string& file, const std::string& sql) {
    // The last argument matches the alias "a" that both queries give their result column, so a new
    // query needs the same alias. On failure the list is empty, and the callers' size checks stop
    // them before they index it.
    auto values = tests::ogr_sql_numbers(file, sql, "a");
    EXPECT_TRUE(values) << values.error();
    return values ? *values : std::vector<double>{};
}

TEST(WorldAtlasPeers, EveryHullHasSpatiaLitesArea) {
    if (!std::filesystem::exists("/usr/bin/ogr2ogr")) GTEST_SKIP() << "GDAL is not installed";
    tests::FakeToolHost host;
    host.layers.push_back(read_countries());
    ASSERT_EQ(host.layers[0].feature_count(), 177u);
    // Group None is needed to get one hull for each country; the default would enclose all of them
    // in one.
    const Ran ran = run_tool(host, "convexHull", {{"input", "countries"}, {"group", "None"}});
    EXPECT_EQ(ran.messages, std::vector<std::string>{"Minimum Bounding Geometry: 177 hulls"});
    ASSERT_EQ(ran.layer.feature_count(), 177u);

    tests::TempDir dir;
    const auto source = dir.put("held.geojson", held_countries_geojson(host.layers[0]));
    const std::string gpkg = dir.at("countries.gpkg");
    // Projecting while converting means that SpatiaLite builds and measures its hulls in the same
    // plane as mercator_area. The -nln option names the table "c", which the query below relies
    // on, and PROMOTE_TO_MULTI gives single and multiple polygons one common type.
    auto made = tests::run_peer("ogr2ogr", {"-f", "GPKG", gpkg, source.string(), "-t_srs",
                                            "EPSG:3857", "-nlt", "PROMOTE_TO_MULTI", "-nln", "c"});
    ASSERT_TRUE(made) << made.error();
    // Sorting by fid puts the areas in the order of the features written, so index i means the
    // same country on both sides.
    const std::vector<double> peer =
        sqlite_numbers(gpkg, "SELECT ST_Area(ST_ConvexHull(geom)) AS a FROM c ORDER BY fid");
    ASSERT_EQ(peer.size(), 177u);
    for (std::size_t i = 0; i < peer.size(); ++i) {
        const auto& mp = multipolygon_of(ran.layer.features()[i]);
        ASSERT_EQ(mp.polygons.size(), 1u) << i;
        // With a single ring there are no holes, so the area of ring 0 is the area of the whole
        // hull.
        ASSERT_EQ(mp.polygons[0].size(), 1u) << i;
        const double ours = mercator_area(mp.polygons[0][0]);
        // The tolerance scales with each area because countries differ in size by many orders of
        // magnitude.
        EXPECT_NEAR(ours, peer[i], 1e-6 * peer[i])
            << i << " " << ran.layer.features()[i].attrs[0].to_text();
    }
}

TEST(WorldAtlasPeers, EveryInsidePointIsWithinItsCountry) {
    if (!std::filesystem::exists("/usr/bin/ogr2ogr")) GTEST_SKIP() << "GDAL is not installed";
    tests::FakeToolHost host;
    host.layers.push_back(read_countries());
    const Ran ran = run_tool(host, "featureToPoint", {{"input", "countries"}});
    EXPECT_EQ(ran.messages, std::vector<std::string>{"Feature To Point: 177 points"});
    ASSERT_EQ(ran.layer.feature_count(), 177u);

    tests::TempDir dir;
    std::string points;
    data::io::write_geojson_text(ran.layer, points);
    const auto points_file = dir.put("points.geojson", points);
    const std::string gpkg = dir.at("both.gpkg");
    // This run creates the file and has to come first, as the next one opens it with -update to
    // add the points beside the countries. The countries keep their own coordinates here, without
    // the clamping used for the hulls.
    auto countries = tests::run_peer("ogr2ogr", {"-f", "GPKG", gpkg, atlas_countries().string(),
                                                 "-nlt", "PROMOTE_TO_MULTI", "-nln", "c"});
    ASSERT_TRUE(countries) << countries.error();
    // The -a_srs option only labels the points as EPSG:4326 and moves nothing, so both layers are
    // compared in plain longitude and latitude.
    auto added = tests::run_peer("ogr2ogr", {"-update", "-f", "GPKG", gpkg, points_file.string(),
                                             "-a_srs", "EPSG:4326", "-nln", "p"});
    ASSERT_TRUE(added) << added.error();
    // Both layers keep the features in order, so equal fids pair a point with
    // its country.
    const std::vector<double> within = sqlite_numbers(
        gpkg,
        "SELECT CAST(ST_Within(p.geom, c.geom) AS REAL) AS a FROM c JOIN p ON p.fid = c.fid "
        "ORDER BY c.fid");
    // The join drops any fid found on one side only, so the full count also shows that no country
    // is without a partner.
    ASSERT_EQ(within.size(), 177u);
    for (std::size_t i = 0; i < within.size(); ++i)
        EXPECT_EQ(within[i], 1.0) << i << " " << ran.layer.features()[i].attrs[0].to_text();
}

}  // namespace features_test
}  // namespace orvella::analysis
