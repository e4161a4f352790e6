// The Buffer tool over a small point layer: how it reads its distance and
// units, what it says, what it keeps of the input, and its merged outline
// against GEOS's union of the separate buffers in Web Mercator.
#include "analysis/geodesic/buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/runs.hpp"
#include "analysis/tools.hpp"
#include "analysis/vector/buffer_peers.hpp"
#include "analysis/vector/params.hpp"
#include "data/io/facades.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis {
namespace buffer_test {

using nlohmann::json;

// Three towns, two of them 40 km apart, and a row without a shape.
data::Dataset towns() {
    // The row without a shape sits at position 2, between usable points. Positions in the input
    // and in a tool's output therefore differ: towns 0, 1 and 3 become output features 0, 1 and 2,
    // and a test that mixed up the two numberings would fail.
    data::Dataset d("towns", geom::GeometryType::Point,
                    {{"n", data::FieldType::Integer, std::nullopt},
                     {"name", data::FieldType::Text, std::nullopt}});
    d.push_feature(geom::Geometry::point(10, 45),
                   {data::Value::integer(1), data::Value::text("a")});
    d.push_feature(geom::Geometry::point(10.5, 45),
                   {data::Value::integer(2), data::Value::text("b")});
    d.push_feature(std::nullopt, {data::Value::integer(3), data::Value::text("c")});
    d.push_feature(geom::Geometry::point(-60, -20),
                   {data::Value::integer(4), data::Value::text("d")});
    return d;
}

// Each call builds a new host with its own copy of the layer, so a selection set in one case can't
// leak into the next.
tests::FakeToolHost host_with_towns() {
    tests::FakeToolHost host;
    host.layers.push_back(towns());
    return host;
}

// The parameters are taken by value, so adding the input name leaves the caller's case table as it
// was.
json with_input(json params) {
    params["input"] = "towns";
    return params;
}

// The reference points into the output passed in, which must outlive it. Callers first assert that
// the run succeeded, and std::get throws if the result holds something other than a new layer.
const data::Dataset& layer_of(const ToolOutput& out) {
    return std::get<NewLayer>(out.result).dataset;
}

TEST(BufferTool, ReadsTheDistanceAndUnitsAndSaysWhatItMade) {
    struct Case {
        json params;
        std::string answer;  // the message, or the error
        bool fails = false;
    };
    // The limit is checked from both sides and after conversion: 16404199 feet times 0.3048 is
    // 4999999.86 m and passes, while 3107 miles times 1.609344 is 5000.23 km and fails. It applies
    // to the size of the number, so -6000 is refused although -5 runs and makes nothing. 1e308
    // miles is beyond what a double can hold in metres and must still end in the limit error.
    const std::vector<Case> cases = {
        {{{"distance", " 12.5 "}}, "Buffer: 3 features at 12.5 Kilometers"},
        {{{"distance", 100.0}}, "Buffer: 3 features at 100 Kilometers"},
        {{{"distance", 0.5}, {"units", ""}}, "Buffer: 3 features at 0.5 Kilometers"},
        {{{"distance", 1.5}, {"units", "Miles"}}, "Buffer: 3 features at 1.5 Miles"},
        {{{"distance", 1500}, {"units", "meters"}}, "Buffer: 3 features at 1500 Meters"},
        {{{"distance", 5000}, {"units", "Kilometers"}}, "Buffer: 3 features at 5000 Kilometers"},
        {{{"distance", "16404199"}, {"units", "Feet"}}, "Buffer: 3 features at 16404199 Feet"},
        {{{"distance", 0}}, "Buffer: 0 features at 0 Kilometers"},
        {{{"distance", -5}}, "Buffer: 0 features at -5 Kilometers"},
        {{{"distance", "12km"}}, "Distance must be a number", true},
        {{{"distance", "inf"}}, "Distance must be a number", true},
        {{{"distance", json::array({1})}}, "Distance must be a number", true},
        {{{"distance", 5000.001}}, "Distance is too large (limit 5000 km)", true},
        {{{"distance", 3107}, {"units", "Miles"}}, "Distance is too large (limit 5000 km)", true},
        {{{"distance", -6000}}, "Distance is too large (limit 5000 km)", true},
        {{{"distance", 1e308}, {"units", "Miles"}}, "Distance is too large (limit 5000 km)", true},
    };
    // These cases go through the catalogue's run, which is why "meters" comes back as "Meters" and
    // an empty unit as Kilometers.
    for (const Case& c : cases) {
        tests::FakeToolHost host = host_with_towns();
        const auto out = run("buffer", host, with_input(c.params));
        if (c.fails) {
            // The error is only read once the run is known to have failed, since calling error()
            // on an expected that holds a value is undefined.
            ASSERT_FALSE(out) << c.params.dump();
            EXPECT_EQ(out.error(), c.answer) << c.params.dump();
            continue;
        }
        ASSERT_TRUE(out) << c.params.dump() << " " << out.error();
        EXPECT_EQ(out->messages, std::vector<std::string>{c.answer}) << c.params.dump();
        // Dropping the eight characters of "Buffer: " leaves the count in front, and stoul stops
        // at the space after it: "3 features at 100 Kilometers" gives 3. The layer is thus held to
        // the number the message claims.
        EXPECT_EQ(layer_of(*out).feature_count(), std::stoul(c.answer.substr(8)));
    }
}

// The run function itself, without the catalogue's checks in front: its
// own errors, in the order it checks them.
TEST(BufferTool, ChecksTheDistanceThenTheUnitsThenTheLimit) {
    // The bad unit is quoted as it was typed, so the text must match the "Furlongs" in the cases
    // below.
    const std::string units_error =
        "Units must be one of Kilometers, Meters, Miles, Feet (not 'Furlongs')";
    // Where a case breaks two rules, the expected error shows which check comes first: "x" with
    // Furlongs reports the distance, and 6000 with Furlongs reports the units before any limit. A
    // missing distance and a null one get the same answer as text that is no number.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"distance", "x"}, {"units", "Furlongs"}}, "Distance must be a number"},
        {{{"units", "Kilometers"}}, "Distance must be a number"},
        {{{"distance", nullptr}}, "Distance must be a number"},
        {{{"distance", 10}, {"units", "Furlongs"}}, units_error},
        {{{"distance", 6000}, {"units", "Furlongs"}}, units_error},
    };
    for (const auto& [params, error] : cases) {
        tests::FakeToolHost host = host_with_towns();
        const auto out = run_buffer(host, with_input(params));
        ASSERT_FALSE(out) << params.dump();
        EXPECT_EQ(out.error(), error) << params.dump();
    }
    tests::FakeToolHost host = host_with_towns();
    const auto missing = run_buffer(host, {{"input", "nowhere"}, {"distance", 1}});
    ASSERT_FALSE(missing);
    tests::FakeToolHost other = host_with_towns();
    // The expected wording is taken from layer_param itself, so this checks that the tool passes
    // that error on unchanged and doesn't tie the test to its text.
    auto named = layer_param(other, json{{"input", "nowhere"}}, "input");
    ASSERT_FALSE(named);
    EXPECT_EQ(missing.error(), named.error());
}

TEST(BufferTool, EachFeatureKeepsItsValuesAndTheSelectionLimitsThem) {
    tests::FakeToolHost host = host_with_towns();
    const auto out = run("buffer", host, with_input({{"distance", 10}}));
    ASSERT_TRUE(out) << out.error();
    const data::Dataset& layer = layer_of(*out);
    EXPECT_EQ(layer.name, "towns_Buffer");
    EXPECT_EQ(layer.geometry_type, geom::GeometryType::Polygon);
    EXPECT_EQ(layer.fields, towns().fields);
    ASSERT_EQ(layer.feature_count(), 3u);
    // Input positions of the three shapes, in output order. Position 2 is left out because it has
    // no geometry, which also makes the dereference in the loop valid.
    const std::vector<std::size_t> from = {0, 1, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        const data::Feature& f = layer.features()[i];
        // Ids are numbered afresh from 1 with no gap, so the town at input position 3 gets id 3.
        EXPECT_EQ(f.id, i + 1);
        EXPECT_EQ(f.attrs, towns().features()[from[i]].attrs);
        // The coordinate is copied because towns() returns a temporary that is gone at the end of
        // the statement; a reference into it would dangle.
        const geom::Coord c = std::get<geom::Point>(towns().features()[from[i]].geometry->value).c;
        // The tool's 10 is in the default kilometres and geodesic_buffer is given 10000, so exact
        // equality pins the conversion as well as the geometry call. The shape itself isn't judged
        // here, only that the tool hands on the same result.
        EXPECT_EQ(f.geometry, geodesic::geodesic_buffer(geom::Geometry::point(c.x, c.y), 10000));
    }

    tests::FakeToolHost selected = host_with_towns();
    // Selections are positions, and their order is kept: 3 gives "d" first and 0 gives "a" second.
    // Position 2 has no shape and 99 is past the four rows, so both drop out and two features
    // remain.
    selected.selections = {{"towns", {3, 0, 2, 99}}};
    const auto some = run("buffer", selected, with_input({{"distance", 10}, {"output", " mine "}}));
    ASSERT_TRUE(some) << some.error();
    EXPECT_EQ(some->messages, std::vector<std::string>{"Buffer: 2 features at 10 Kilometers"});
    const data::Dataset& kept = layer_of(*some);
    EXPECT_EQ(kept.name, "mine");
    ASSERT_EQ(kept.feature_count(), 2u);
    EXPECT_EQ(kept.features()[0].attrs[1], data::Value::text("d"));
    EXPECT_EQ(kept.features()[1].attrs[1], data::Value::text("a"));
    EXPECT_EQ(kept.features()[0].id, 1u);
    EXPECT_EQ(kept.features()[1].id, 2u);
}

TEST(BufferTool, DissolvingAllLeavesOneFeatureWithoutFields) {
    tests::FakeToolHost host = host_with_towns();
    // Circles of 30 km around towns 40 km apart overlap, as 30 + 30 is more than 40. A distance
    // below 20 would leave three parts and break the polygon count further down.
    const auto merged = run("buffer", host, with_input({{"distance", 30}, {"dissolve", "All"}}));
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->messages, std::vector<std::string>{"Buffer: 1 features at 30 Kilometers"});
    const data::Dataset& one = layer_of(*merged);
    EXPECT_TRUE(one.fields.empty());
    ASSERT_EQ(one.feature_count(), 1u);
    EXPECT_TRUE(one.features()[0].attrs.empty());
    // The two near towns' circles merge; the far one stays apart.
    EXPECT_EQ(std::get<geom::MultiPolygon>(one.features()[0].geometry->value).polygons.size(), 2u);

    // Nothing made: the fields stay and no feature is written.
    tests::FakeToolHost empty = host_with_towns();
    // A negative distance yields no buffer, so this reaches the dissolve step with nothing to
    // merge.
    const auto none = run("buffer", empty, with_input({{"distance", -5}, {"dissolve", "All"}}));
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->messages, std::vector<std::string>{"Buffer: 0 features at -5 Kilometers"});
    EXPECT_EQ(layer_of(*none).fields, towns().fields);
    EXPECT_EQ(layer_of(*none).feature_count(), 0u);
    // Only the exact text merges ("all" is made "All" by the catalogue's
    // check, so the run function is called directly).
    tests::FakeToolHost lower = host_with_towns();
    // With the lower-case text the run still succeeds and falls back to one buffer for each shape,
    // rather than reporting an error.
    const auto apart = run_buffer(lower, with_input({{"distance", 30}, {"dissolve", "all"}}));
    ASSERT_TRUE(apart) << apart.error();
    EXPECT_EQ(layer_of(*apart).feature_count(), 3u);
}

TEST(BufferTool, TheMergedAreaIsGeosUnionOfTheSeparateBuffers) {
    // Both programs are needed: one projects the layers, the other measures them. Without either
    // there is nothing to compare with, so the test is skipped and not failed.
    if (!std::filesystem::exists("/usr/bin/ogr2ogr") || !std::filesystem::exists("/usr/bin/geosop"))
        GTEST_SKIP() << "GDAL or GEOS's geosop is not installed";
    tests::TempDir dir;
    // Files go into the test's own temporary directory, which is declared before the lambda and
    // outlives the calls made through it.
    const auto write = [&](const data::Dataset& layer, const std::string& name) {
        std::string text;
        data::io::write_geojson_text(layer, text);
        return dir.put(name, text).string();
    };
    // At 30 km the near circles overlap partly, at 45 km each also covers the other's centre, and
    // 2500 km tries outlines that span many degrees.
    for (const double km : {30.0, 45.0, 2500.0}) {
        tests::FakeToolHost host = host_with_towns();
        const auto apart = run("buffer", host, with_input({{"distance", km}}));
        const auto merged =
            run("buffer", host, with_input({{"distance", km}, {"dissolve", "All"}}));
        ASSERT_TRUE(apart && merged);
        const auto separate = tests::mercator_wkt(write(layer_of(*apart), "apart.geojson"));
        const auto whole = tests::mercator_wkt(write(layer_of(*merged), "merged.geojson"));
        ASSERT_TRUE(separate && whole) << (separate ? whole.error() : separate.error());
        // Three separate buffers and one dissolved feature are expected before measuring, so a
        // line lost on the way through the CSV can't pass for a difference in area.
        ASSERT_EQ(separate->size(), 3u);
        ASSERT_EQ(whole->size(), 1u);
        // The separate buffers are united by GEOS first, so their overlap counts once; the tool's
        // outline is measured as it stands. Overlap left in or area lost by the tool's own merge
        // would show up as a difference.
        const auto want = tests::geosop_area(*separate, true);
        const auto got = tests::geosop_area(*whole, false);
        ASSERT_TRUE(want && got);
        // The tolerance is one part in a million of the wanted area, because the areas grow by a
        // factor of thousands between 30 km and 2500 km and no fixed number of square metres would
        // suit both.
        EXPECT_NEAR(*got, *want, *want * 1e-6) << km;
    }
}

}  // namespace buffer_test
}  // namespace orvella::analysis
