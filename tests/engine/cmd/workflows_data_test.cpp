// The data workflows through the session. data.profile: the World Atlas
// countries against their own GeoJSON text, a layer without fields, a layer
// read in place profiled over all its features, and the layer errors.
// data.explore, data.similar and data.convert: their parameter edge cases,
// and the World Atlas layers against numpy, scipy and ogrinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "base/text.hpp"
#include "engine/gp/gp_testing.hpp"
#include "engine/session.hpp"
#include "gdal_fixtures.hpp"
#include "map/source_testing.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;

std::string wfd_atlas_path(const char* file) {
    return (std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
            "assets/world-atlas" / file)
        .string();
}

std::string wfd_countries_path() {
    return wfd_atlas_path("countries-default.geojson");
}

// A failed run is recorded as a non-fatal failure and a null json comes back. Callers keep the
// answer const, and a const null throws on a lookup by key, so the test stops there instead of
// comparing against made-up values. r.error() sits in the streamed message, which gtest evaluates
// only when the check fails.
json wfd_profile(Session& s, const json& params) {
    auto r = s.run("data.profile", params);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
}

// Linear search by exact name; nullptr when no record matches. The pointer points into `answer`,
// so the answer must be a variable that outlives it, not a temporary.
const json* wfd_field(const json& answer, const std::string& name) {
    for (const json& f : answer["fields"]) {
        if (f["field"] == name) return &f;
    }
    return nullptr;
}

// The expected figures are counted from the raw GeoJSON with plain json parsing, so they owe
// nothing to the layer import that the profile reads from.
TEST(WorkflowsData, CountriesProfileMatchesTheirGeoJson) {
    const std::string path = wfd_countries_path();
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const json text = json::parse(in);
    const json& features = text["features"];

    Session s(Project::create("P"));
    auto added = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(added) << added.error();
    // The layer just added is the last one, and its name is what the command is given. The
    // answer's "layer" is compared with the dataset's name below, which is stored apart from the
    // layer's name.
    const std::string layer = s.map().layers.back().name;
    // Taken after the import, so whatever the import puts on the undo stack stays out of the
    // comparison at the end.
    const std::size_t steps = s.history.undo_stack.size();
    const json out = wfd_profile(s, {{"layer", layer}});
    EXPECT_EQ(out["features"], features.size());
    EXPECT_EQ(out["layer"], s.map().layers.back().dataset.name);

    // One record per field, in field order, each with every key.
    const auto& fields = s.map().layers.back().dataset.fields;
    // Fatal on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(out["fields"].size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const json& f = out["fields"][i];
        EXPECT_EQ(f["field"], fields[i].name);
        for (const char* key :
             {"count", "distinct", "max", "mean", "min", "nulls", "top", "truncated", "type"})
            EXPECT_TRUE(f.contains(key)) << key;
        // Expected to be the full feature count for every field, so "count" counts rows, with the
        // nulls among them reported separately under "nulls".
        EXPECT_EQ(f["count"], features.size());
    }

    // The continent field: distinct names, nulls and the most frequent one
    // counted from the file itself.
    std::map<std::string, std::uint64_t> continents;
    // A feature counts as missing when the key is absent and also when it holds JSON null or
    // another non-text value. All of these must come out as a null in the Text field.
    std::uint64_t missing = 0;
    double pop_min = 0, pop_max = 0, pop_sum = 0;
    bool first = true;
    for (const json& f : features) {
        const json& p = f["properties"];
        if (p.contains("continent") && p["continent"].is_string())
            ++continents[p["continent"].get<std::string>()];
        else
            ++missing;
        // get<double>() throws on a null or a text, so the test relies on every country in the
        // file having a numeric pop_est.
        const double pop = p["pop_est"].get<double>();
        // The first value seeds both bounds. Without the flag the starting 0 would win as the
        // minimum of a column of positive numbers.
        pop_min = first ? pop : std::min(pop_min, pop);
        pop_max = first ? pop : std::max(pop_max, pop);
        pop_sum += pop;
        first = false;
    }
    // max_element returns the first of equal maxima and the map is sorted by name, so a tie would
    // go to the name that sorts first. The iterator is dereferenced below, which needs at least
    // one continent.
    const auto most =
        std::max_element(continents.begin(), continents.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    const json* continent = wfd_field(out, "continent");
    ASSERT_NE(continent, nullptr);
    EXPECT_EQ((*continent)["distinct"], continents.size());
    EXPECT_EQ((*continent)["nulls"], missing);
    // "top" lists [value, count] pairs, the most frequent first. json({name, count}) builds a
    // two-element array here: an initializer list turns into an object only when every element is
    // itself a pair starting with a text.
    EXPECT_EQ((*continent)["top"][0], json({most->first, most->second}));
    // A Text field keeps the "mean" key, but with null as its value.
    EXPECT_TRUE((*continent)["mean"].is_null());
    EXPECT_EQ((*continent)["truncated"], false);

    const json* pop = wfd_field(out, "pop_est");
    ASSERT_NE(pop, nullptr);
    // Minimum and maximum are values picked from the column, so they must match exactly. The mean
    // depends on the order of the additions, so it gets a tolerance scaled to the largest value.
    EXPECT_EQ((*pop)["min"].get<double>(), pop_min);
    EXPECT_EQ((*pop)["max"].get<double>(), pop_max);
    EXPECT_NEAR((*pop)["mean"].get<double>(), pop_sum / features.size(), 1e-6 * pop_max);

    // Changes nothing: no undo step.
    EXPECT_EQ(s.history.undo_stack.size(), steps);
}

// With empty parameters the command works on the active layer, which is the one just added.
// Comparing the whole answer also pins that "fields" stays present as an empty array and that no
// other key appears.
TEST(WorkflowsData, ALayerWithoutFieldsListsNoFields) {
    Session s(Project::create("P"));
    data::Dataset ds("dots", geom::GeometryType::Point, {});
    for (int i = 0; i < 3; ++i) ds.push_feature(geom::Geometry::point(i, i), {});
    s.add_layer(std::move(ds));
    const json out = wfd_profile(s, json::object());
    EXPECT_EQ(out, json({{"features", 3}, {"fields", json::array()}, {"layer", "dots"}}));
}

// At namespace scope because std::min takes its arguments by reference. The lambda below captures
// nothing, so it could not bind a reference to a local constant; the local kAll is only read by
// value there.
constexpr std::uint64_t kWfdStreamed = 40;

// The layer's own dataset holds 2 features while its provider can deliver 40. A count of 40 in the
// answer therefore shows that the profile queried the source and did not stop at the loaded view.
TEST(WorkflowsData, ALayerReadInPlaceIsProfiledWhole) {
    constexpr std::uint64_t kAll = kWfdStreamed;
    // Plays the data source: it looks only at the query's limit and starts at the first feature on
    // every call. A limit of 10 yields ids 1 to 10 with n from 1 to 10, a total of 40 and complete
    // = false; a limit of 40 or more yields everything and complete = true.
    const auto script = [](const data::FeatureQuery& q) -> MapScriptedProvider::Answer {
        const std::size_t take = static_cast<std::size_t>(std::min(q.limit, kWfdStreamed));
        data::FeatureQueryResult r;
        for (std::size_t i = 0; i < take; ++i) {
            data::Feature f;
            f.id = i + 1;
            f.geometry = geom::Geometry::point(static_cast<double>(i), 0);
            f.attrs = {data::Value::integer(static_cast<std::int64_t>(i + 1))};
            r.features.push_back(std::move(f));
        }
        r.estimated_total = kAll;
        r.complete = take == kAll;
        return r;
    };
    data::SourceInfo info;
    info.name = "stream";
    info.geometry_type = geom::GeometryType::Point;
    info.feature_count = kAll;
    info.fields = {{"n", data::FieldType::Integer, std::nullopt}};
    auto provider = std::make_shared<MapScriptedProvider>(script, info);

    Session s(Project::create("P"));
    map::SourceLayer source;
    source.path = "stream.fgb";
    source.handle = provider;
    // m refers to the session's own map, which is why the layer pushed through it is found by
    // s.map() at the end.
    auto [m, index] = s.map_mut();
    (void)index;
    // The id comes from the map's own counter, so it cannot clash with a layer added through the
    // session. It is kept because the layer is moved away before it is used again.
    const auto id = m.take_next_layer_id();
    map::Layer l = map::Layer::from_source(std::move(source), id);
    l.name = "stream";
    l.dataset.name = "stream";
    // The layer is put together by hand, so the fields have to be copied from the provider's
    // description to match the attributes its features carry.
    l.dataset.fields = info.fields;
    std::vector<data::Feature> view;
    // The view repeats the provider's first two features with the same ids and values, as if only
    // part of the source had been loaded.
    for (std::uint64_t i = 0; i < 2; ++i) {
        data::Feature f;
        f.id = i + 1;
        f.geometry = geom::Geometry::point(static_cast<double>(i), 0);
        f.attrs = {data::Value::integer(static_cast<std::int64_t>(i + 1))};
        view.push_back(std::move(f));
    }
    l.dataset.set_features(std::move(view));
    m.layers.push_back(std::move(l));
    s.selection.active_layer = id;

    // The layer is addressed by its numeric id here, where the test above used its name.
    const json out = wfd_profile(s, {{"layer", id}});
    EXPECT_EQ(out["features"], kAll);
    ASSERT_EQ(out["fields"].size(), 1u);
    EXPECT_EQ(out["fields"][0]["count"], kAll);
    // n runs from 1 to 40 without repeats, so the distinct count equals the row count and the
    // maximum is 40. With only the view read, all three would be 2.
    EXPECT_EQ(out["fields"][0]["distinct"], kAll);
    EXPECT_EQ(out["fields"][0]["max"], 40.0);
    EXPECT_EQ(out["fields"][0]["type"], "Long");
    // The loaded view stays as it was.
    EXPECT_EQ(s.map().find_layer(id)->dataset.feature_count(), 2u);
}

// The empty session comes first, since "select a layer" can only be the answer while nothing is
// active. Once the raster is added, the same empty parameters reach it and give the raster error
// instead.
TEST(WorkflowsData, LayerErrorsAreTheCommandsErrors) {
    tests::TempDir dir;
    const std::string tif = dir.at("cells.tif");
    {
        const auto bytes = gp_testing::tiff_bytes(4, 4);
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before layer.addData opens it.
        std::ofstream(tif, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    Session s(Project::create("P"));
    auto none = s.run("data.profile", json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "select a layer in the Layers pane first");

    auto added = s.run("layer.addData", {{"path", tif}});
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(s.map().layers.back().is_raster());
    struct Case {
        json params;
        std::string error;
    };
    // The first case reaches the raster as the active layer and the second by name; both must be
    // refused alike. A text that matches no layer and a number that matches no id have separate
    // messages.
    const std::vector<Case> cases = {
        {json::object(), "this works on feature layers"},
        {{{"layer", s.map().layers.back().name}}, "this works on feature layers"},
        {{{"layer", "nowhere"}}, "no layer named 'nowhere'"},
        {{{"layer", 999}}, "no layer with id 999"},
    };
    for (const Case& c : cases) {
        auto r = s.run("data.profile", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error(), c.error);
    }
}

// ---- data.explore, data.similar, data.convert ----

// A point layer "stats" of six features: Name (Text), a and b (Double, the
// same numbers 0..5), c (Integer, always 4), label (Text holding numbers)
// and s (Double, one value a text with spaces around a number, one Null).
data::Dataset wfd_stats() {
    using data::FieldType;
    using data::Value;
    // The columns are chosen for their relations: a and b are twins, so they correlate 1; c has no
    // spread, so it has no correlation and adds nothing to a distance; label looks numeric but is
    // Text, so it must be refused as a numeric field.
    data::Dataset ds("stats", geom::GeometryType::Point,
                     {{"Name", FieldType::Text, std::nullopt},
                      {"a", FieldType::Double, std::nullopt},
                      {"b", FieldType::Double, std::nullopt},
                      {"c", FieldType::Integer, std::nullopt},
                      {"label", FieldType::Text, std::nullopt},
                      {"s", FieldType::Double, std::nullopt}});
    // Indexed by feature number below, so it needs six entries. The Null at index 3 is what
    // removes feature 3 from correlations and distances that involve s.
    const std::vector<Value> s_values = {Value::real(1), Value::text(" 2.5 "), Value::real(3),
                                         Value::null(),  Value::real(4),       Value::real(10)};
    for (int i = 0; i < 6; ++i) {
        // Other tests rely on these numbers: feature 5 lies at (5, 2.5), and the label of feature
        // 1 is 1 * 7 = "7".
        ds.push_feature(geom::Geometry::point(i, i * 0.5),
                        {Value::text("P" + std::to_string(i)), Value::real(i), Value::real(i),
                         Value::integer(4), Value::text(std::to_string(i * 7)), s_values[i]});
    }
    return ds;
}

// Names the command and its parameters on failure, so a failing row in a table of cases can be
// told from the others. Returns a null json when the run fails.
json wfd_ok(Session& s, const char* command, const json& params) {
    auto r = s.run(command, params);
    EXPECT_TRUE(r) << command << " " << params.dump() << ": " << r.error();
    return r ? *r : json();
}

// The counterpart of wfd_ok for runs that must fail. An unexpected success is reported with its
// answer and gives an empty text, so a comparison with the expected message fails as well.
std::string wfd_error(Session& s, const char* command, const json& params) {
    auto r = s.run(command, params);
    EXPECT_FALSE(r) << command << " " << params.dump() << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
}

// A session holding a one-raster layer (made active) and, under it, `stats`.
struct WfdSession {
    // Declared before the session, so it is destroyed after it: the raster file's folder still
    // exists while the session is being torn down.
    tests::TempDir dir;
    Session s{Project::create("P")};
    std::uint32_t stats = 0;
    std::string raster;

    // The stats layer goes in first so that the raster ends up last, where layers.back() finds it.
    // The raster is then the active layer, which is why tests using this session name "stats" in
    // their parameters. The check is EXPECT_TRUE because gtest's ASSERT macros return and cannot
    // be used in a constructor.
    WfdSession() {
        stats = s.add_layer(wfd_stats());
        const std::string tif = dir.at("cells.tif");
        const auto bytes = gp_testing::tiff_bytes(4, 4);
        std::ofstream(tif, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        auto added = s.run("layer.addData", {{"path", tif}});
        EXPECT_TRUE(added) << added.error();
        raster = s.map().layers.back().name;
    }
    // A layer "words" whose one field holds a number written as text.
    void add_words() {
        // The value would parse as a number, but the field's type is Text. The layer therefore
        // counts as having no numeric field.
        data::Dataset words("words", geom::GeometryType::Point,
                            {{"t", data::FieldType::Text, std::nullopt}});
        words.push_feature(geom::Geometry::point(0, 0), {data::Value::text("12")});
        s.add_layer(std::move(words));
    }
};

TEST(WorkflowsDataExplore, BinsAreClampedOrDefaulted) {
    WfdSession w;
    struct Case {
        json bins;  // null: no "bins" key
        std::size_t want;
    };
    // Whole numbers are clamped to 2..100, so 0 and 1 give 2, and 1000 and 1e300 give 100. Whether
    // a number is whole goes by its value: 2.0 is accepted as 2 and -0.0 as 0, which clamps to 2.
    // A negative number, a fraction, a text, a boolean, an array or a missing key gives the
    // default of 10.
    const Case cases[] = {
        {nullptr, 10}, {1, 2},
        {0, 2},        {1000, 100},
        {2.5, 10},     {-3, 10},
        {7, 7},        {100, 100},
        {2.0, 2},      {"5", 10},
        {true, 10},    {1e300, 100},
        {-0.0, 2},     {json::array({4}), 10},
    };
    for (const Case& c : cases) {
        json params = {{"layer", "stats"}, {"fields", {"a"}}};
        // Null stands for leaving the key out, so no row of this table sends an explicit null.
        if (!c.bins.is_null()) params["bins"] = c.bins;
        const json out = wfd_ok(w.s, "data.explore", params);
        ASSERT_EQ(out["histograms"].size(), 1u) << out.dump();
        EXPECT_EQ(out["histograms"][0]["counts"].size(), c.want) << c.bins.dump();
    }
}

TEST(WorkflowsDataExplore, FieldsHistogramsAndCorrelations) {
    WfdSession w;
    const std::size_t steps = w.s.history.undo_stack.size();
    // Every numeric field in field order; the Text field of numbers is not one.
    const json all = wfd_ok(w.s, "data.explore", {{"layer", "stats"}, {"bins", 4}});
    EXPECT_EQ(all["fields"], json({"a", "b", "c", "s"}));
    ASSERT_EQ(all["histograms"].size(), 4u);
    EXPECT_EQ(all["histograms"][0]["field"], "a");
    // Values 0 to 5 in 4 bins make bins 1.25 wide: 0 and 1 fall in the first, 2 in the second, 3
    // in the third, 4 in the last. The maximum, 5, lies on the upper edge and belongs to the last
    // bin, not to a fifth one.
    EXPECT_EQ(all["histograms"][0]["counts"], json({2, 1, 1, 2}));
    // The text " 2.5 " in a Double field counts as 2.5; the Null does not count.
    const json& s_hist = all["histograms"][3];
    EXPECT_EQ(s_hist["field"], "s");
    EXPECT_EQ(s_hist["min"], 1.0);
    EXPECT_EQ(s_hist["max"], 10.0);
    // From 1 to 10 the bins are 2.25 wide, with edges at 3.25, 5.5 and 7.75. The values 1, 2.5 and
    // 3 share the first bin, 4 is in the second, the third is empty and 10 closes the last. The
    // counts add up to 5, one less than the features, because of the Null.
    EXPECT_EQ(s_hist["counts"], json({3, 1, 0, 1}));

    // Identical columns correlate 1; the constant column is null in its whole
    // row and column, its diagonal included.
    const json& m = all["correlation"];
    // Rows and columns follow the order of "fields": 0 is a, 1 is b, 2 is c and 3 is s.
    ASSERT_EQ(m.size(), 4u);
    for (const json& row : m) ASSERT_EQ(row.size(), 4u);
    EXPECT_NEAR(m[0][1].get<double>(), 1.0, 1e-12);
    EXPECT_NEAR(m[1][0].get<double>(), 1.0, 1e-12);
    EXPECT_NEAR(m[0][0].get<double>(), 1.0, 1e-12);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(m[2][i].is_null()) << i;
        EXPECT_TRUE(m[i][2].is_null()) << i;
    }
    // a against s over the five features where both have a number.
    EXPECT_NEAR(m[0][3].get<double>(), 0.8786841218374859, 1e-12);
    EXPECT_EQ(m[0][3], m[3][0]);
    EXPECT_EQ(w.s.history.undo_stack.size(), steps);

    // Chosen by name in the order given, letter case ignored.
    const json two = wfd_ok(w.s, "data.explore", {{"layer", "stats"}, {"fields", {"S", "A"}}});
    // The answer uses the layer's own spelling of the names, not the one in the request.
    EXPECT_EQ(two["fields"], json({"s", "a"}));
    EXPECT_EQ(two["histograms"][0]["field"], "s");
    // The answer holds exactly three keys: fields, histograms and correlation.
    EXPECT_EQ(two.size(), 3u);
    // A field named again counts once, where it was first named, however long
    // the list of repeats.
    json repeats = json::array({"S", "a"});
    for (int i = 0; i < 20000; ++i) repeats.push_back(i % 2 ? "s" : "A");
    const json once = wfd_ok(w.s, "data.explore", {{"layer", "stats"}, {"fields", repeats}});
    EXPECT_EQ(once["fields"], json({"s", "a"}));
    EXPECT_EQ(once["correlation"], two["correlation"]);
    // "fields" that is not an array means every numeric field.
    const json other = wfd_ok(w.s, "data.explore", {{"layer", "stats"}, {"fields", "a"}});
    EXPECT_EQ(other["fields"], all["fields"]);
}

TEST(WorkflowsDataExplore, Errors) {
    WfdSession w;
    w.add_words();
    struct Case {
        json params;
        std::string error;
    };
    // An empty list gives the same message as a layer without numeric fields. One entry that is
    // not a text fails the whole request, even next to a valid name. A field that exists but is
    // Text is reported just like a field that is not there.
    const std::vector<Case> cases = {
        {{{"layer", "stats"}, {"fields", json::array()}}, "the layer has no numeric fields"},
        {{{"layer", "words"}}, "the layer has no numeric fields"},
        {{{"layer", "stats"}, {"fields", {"a", 1}}}, "fields are names"},
        {{{"layer", "stats"}, {"fields", {"a", "label"}}}, "no numeric field 'label'"},
        {{{"layer", "stats"}, {"fields", {"Name"}}}, "no numeric field 'Name'"},
        {{{"layer", "nowhere"}}, "no layer named 'nowhere'"},
        {{{"layer", w.raster}}, "this works on feature layers"},
    };
    for (const Case& c : cases) EXPECT_EQ(wfd_error(w.s, "data.explore", c.params), c.error);
    // The message quotes the name it was given, so a name of 3000 letters has to be shortened. The
    // start must survive, and the whole message must stay under 200 bytes.
    const std::string long_name(3000, 'z');
    const std::string e =
        wfd_error(w.s, "data.explore", {{"layer", "stats"}, {"fields", {long_name}}});
    EXPECT_TRUE(e.starts_with("no numeric field 'zzz")) << e;
    EXPECT_LT(e.size(), 200u);
}

// A layer of one feature and `count` Double fields f0, f1, ...
data::Dataset wfd_wide(std::size_t count) {
    // Names and values grow in step, because a feature needs one value per field. One feature is
    // enough, since the tests on this layer look only at the number and order of the fields.
    std::vector<data::Field> fields;
    std::vector<data::Value> values;
    for (std::size_t i = 0; i < count; ++i) {
        fields.push_back({"f" + std::to_string(i), data::FieldType::Double, std::nullopt});
        values.push_back(data::Value::real(double(i)));
    }
    data::Dataset ds("wide", geom::GeometryType::Point, std::move(fields));
    ds.push_feature(geom::Geometry::point(0, 0), std::move(values));
    return ds;
}

// The matrix grows with the square of the fields, so a wide layer names the
// ones it explores; repeats are dropped before they are counted.
TEST(WorkflowsDataExplore, AtMostFiveHundredFields) {
    // 501 fields is one more than the limit. The request is refused when the fields are left out
    // and also when all 501 are named, so naming them does not lift the limit.
    Session s(Project::create("P"));
    s.add_layer(wfd_wide(501));
    const std::string too_many =
        "the layer has more than 500 numeric fields; name the ones to explore in fields";
    EXPECT_EQ(wfd_error(s, "data.explore", {{"layer", "wide"}}), too_many);
    json all = json::array();
    for (int i = 0; i < 501; ++i) all.push_back("f" + std::to_string(i));
    EXPECT_EQ(wfd_error(s, "data.explore", {{"layer", "wide"}, {"fields", all}}), too_many);

    // Dropping f0 leaves f1 to f500, exactly 500 names. That must pass, so the limit itself is
    // allowed.
    all.erase(all.begin());
    const json five_hundred = wfd_ok(s, "data.explore", {{"layer", "wide"}, {"fields", all}});
    ASSERT_EQ(five_hundred["fields"].size(), 500u);
    EXPECT_EQ(five_hundred["fields"][0], "f1");
    EXPECT_EQ(five_hundred["correlation"].size(), 500u);
    EXPECT_EQ(five_hundred["correlation"][499].size(), 500u);

    json repeated = json::array();
    // A thousand entries, twice the limit, but only two different fields. Counting before dropping
    // the repeats would refuse this list. Entry 0 is "f3" and entry 1 is "F7", which gives the
    // order expected below.
    for (int i = 0; i < 1000; ++i) repeated.push_back(i % 2 ? "F7" : "f3");
    const json two = wfd_ok(s, "data.explore", {{"layer", "wide"}, {"fields", repeated}});
    EXPECT_EQ(two["fields"], json({"f3", "f7"}));
}

// numpy's Pearson correlation over the features where both fields read as
// numbers, straight from the GeoJSON; "null" for fewer than 3 or a constant.
constexpr const char* kWfdCorrelationScript = R"(import sys, json, math
import numpy as np
doc = json.load(open(sys.argv[1]))
names = sys.argv[2].split(',')
def number(v):
    if isinstance(v, bool):
        return 1.0 if v else 0.0
    if isinstance(v, (int, float)):
        return float(v) if math.isfinite(v) else None
    if isinstance(v, str):
        try:
            x = float(v.strip())
        except ValueError:
            return None
        return x if math.isfinite(x) else None
    return None
cols = [[number(f['properties'].get(n)) for f in doc['features']] for n in names]
for a in cols:
    out = []
    for b in cols:
        pairs = [(x, y) for x, y in zip(a, b) if x is not None and y is not None]
        x = np.array([p[0] for p in pairs])
        y = np.array([p[1] for p in pairs])
        if len(pairs) < 3 or np.all(x == x[0]) or np.all(y == y[0]):
            out.append('null')
        else:
            out.append(repr(float(np.corrcoef(x, y)[0, 1])))
    print(' '.join(out))
)";

// The columns handed to numpy are the ones the command itself chose, in its order, so cell (i, j)
// means the same pair of fields on both sides.
TEST(WorkflowsDataExplore, CitiesCorrelationAgreesWithNumpy) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string path = wfd_atlas_path("cities.geojson");
    Session s(Project::create("P"));
    auto added = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(added) << added.error();
    const json out = wfd_ok(s, "data.explore", json::object());
    ASSERT_GE(out["fields"].size(), 3u) << out.dump();
    std::string names;
    // Joined with commas because the script splits its argument on commas; a field name containing
    // one would be taken for two columns.
    for (const json& f : out["fields"]) names += (names.empty() ? "" : ",") + f.get<std::string>();

    tests::TempDir dir;
    const std::string script = dir.put("corr.py", kWfdCorrelationScript).string();
    auto peer = tests::run_peer("python3", {script, path, names});
    ASSERT_TRUE(peer) << peer.error();
    // Reading word by word ignores line breaks, so the script's rows arrive as one stream. The
    // loops go row by row to consume it in the order it was printed.
    std::istringstream lines(*peer);
    const json& m = out["correlation"];
    ASSERT_EQ(m.size(), out["fields"].size());
    std::string word;
    std::size_t cells = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        for (std::size_t j = 0; j < m.size(); ++j, ++cells) {
            ASSERT_TRUE(lines >> word) << *peer;
            // Where numpy's side has no correlation, the command must answer null and not 0 or
            // some other number.
            if (word == "null") {
                EXPECT_TRUE(m[i][j].is_null()) << i << "," << j;
            } else {
                ASSERT_TRUE(m[i][j].is_number()) << i << "," << j;
                // An absolute tolerance is enough, since correlations lie between -1 and 1.
                EXPECT_NEAR(m[i][j].get<double>(), std::stod(word), 1e-9) << i << "," << j;
            }
        }
    }
    // After the last expected cell the stream must be used up; one more word would mean the two
    // matrices differ in size.
    EXPECT_FALSE(lines >> word) << "the peer has more cells";
}

TEST(WorkflowsDataSimilar, RowsCountsAndFields) {
    WfdSession w;
    // Ranked by the distance of a and s together (b equals a, c is constant).
    const json out = wfd_ok(w.s, "data.similar", {{"layer", "stats"}, {"row", 0}});
    ASSERT_TRUE(out.contains("similar"));
    EXPECT_EQ(out.size(), 1u);
    const json& list = out["similar"];
    // Feature 3 has no s, so it never appears; the reference is left out.
    std::vector<std::uint64_t> rows;
    for (const json& e : list) {
        rows.push_back(e["row"].get<std::uint64_t>());
        EXPECT_TRUE(e["distance"].is_number());
    }
    // From feature 0 the differences in a are 1, 2, 4 and 5, and in s 1.5, 2, 3 and 9, for
    // features 1, 2, 4 and 5. Both grow together, so this order holds however the columns are
    // scaled.
    EXPECT_EQ(rows, (std::vector<std::uint64_t>{1, 2, 4, 5}));
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_LE(list[i - 1]["distance"].get<double>(), list[i]["distance"].get<double>());

    struct Case {
        json params;
        std::vector<std::uint64_t> rows;
    };
    // A count of 0 is raised to 1, and 2.0 counts as 2. A fraction or a negative number falls back
    // to the default, which is large enough here to return everything; a huge count simply returns
    // what there is. In the row 2 case the distances in a are 1 for features 1 and 3, 2 for 0 and
    // 4, and 3 for 5, which gives 1, 3, 0, 4, 5.
    const std::vector<Case> cases = {
        {{{"layer", "stats"}, {"row", 0}, {"count", 0}}, {1}},
        {{{"layer", "stats"}, {"row", 0}, {"count", 2}}, {1, 2}},
        {{{"layer", "stats"}, {"row", 0}, {"count", 2.0}}, {1, 2}},
        {{{"layer", "stats"}, {"row", 0}, {"count", 2.5}}, {1, 2, 4, 5}},
        {{{"layer", "stats"}, {"row", 0}, {"count", -1}}, {1, 2, 4, 5}},
        {{{"layer", "stats"}, {"row", 0}, {"count", 1e12}}, {1, 2, 4, 5}},
        // Only a: feature 3 takes part again, and equal distances keep
        // feature order.
        {{{"layer", "stats"}, {"row", 2}, {"fields", {"A"}}}, {1, 3, 0, 4, 5}},
        // The reference has no s: no profile, an empty answer.
        {{{"layer", "stats"}, {"row", 3}}, {}},
        // A row given as a text is no row: the selection is used (below).
    };
    for (const Case& c : cases) {
        const json got = wfd_ok(w.s, "data.similar", c.params);
        std::vector<std::uint64_t> found;
        for (const json& e : got["similar"]) found.push_back(e["row"].get<std::uint64_t>());
        EXPECT_EQ(found, c.rows) << c.params.dump();
    }
}

TEST(WorkflowsDataSimilar, TheSelectionIsTheReferenceAndCanBeReplaced) {
    WfdSession w;
    // A second layer with the same data and its own selection. The errors below show that a
    // selection on another layer is not taken as the reference for stats.
    const std::uint32_t other = w.s.add_layer(wfd_stats());
    ASSERT_TRUE(w.s.select_features(other, std::vector<std::uint64_t>{0, 1}, SelectMethod::New));
    // No row and no selection on stats.
    EXPECT_EQ(wfd_error(w.s, "data.similar", {{"layer", "stats"}}),
              "select a feature (or give row)");
    // A text or a negative number counts as no row at all. The command then looks for a selection
    // on stats, finds none and gives the same message as without a row.
    EXPECT_EQ(wfd_error(w.s, "data.similar", {{"layer", "stats"}, {"row", "1"}}),
              "select a feature (or give row)");
    EXPECT_EQ(wfd_error(w.s, "data.similar", {{"layer", "stats"}, {"row", -1}}),
              "select a feature (or give row)");

    // The first selected feature is the reference.
    ASSERT_TRUE(w.s.select_features(w.stats, std::vector<std::uint64_t>{5, 0}, SelectMethod::Add));
    const json from_selection = wfd_ok(w.s, "data.similar", {{"layer", "stats"}, {"count", 1}});
    const json from_row =
        wfd_ok(w.s, "data.similar", {{"layer", "stats"}, {"row", 5}, {"count", 1}});
    EXPECT_EQ(from_selection, from_row);
    // Feature 4 is the closest to 5 in every column that varies: 1 away in a and b, and 6 away in
    // s.
    EXPECT_EQ(from_row["similar"][0]["row"], 4);

    // Selecting: the found features and the reference, every other layer's
    // selection cleared.
    const std::size_t steps = w.s.history.undo_stack.size();
    // From feature 1, both 2 and 0 are 1 away in a, but in s they are 0.5 and 1.5 away, so 2 ranks
    // first. The selection keeps that ranking and puts the reference last: 2, 0, 1. Changing the
    // selection of both layers is a single undo step.
    wfd_ok(w.s, "data.similar", {{"layer", "stats"}, {"row", 1}, {"count", 2}, {"select", true}});
    EXPECT_EQ(w.s.map().find_layer(w.stats)->selection, (std::vector<std::uint64_t>{2, 0, 1}));
    EXPECT_TRUE(w.s.map().find_layer(other)->selection.empty());
    EXPECT_EQ(w.s.history.undo_stack.size(), steps + 1);
    // An empty answer still selects the reference.
    const json none =
        wfd_ok(w.s, "data.similar", {{"layer", "stats"}, {"row", 3}, {"select", "yes"}});
    EXPECT_EQ(none["similar"], json::array());
    EXPECT_EQ(w.s.map().find_layer(w.stats)->selection, (std::vector<std::uint64_t>{3}));
    // select false leaves the selection alone.
    wfd_ok(w.s, "data.similar", {{"layer", "stats"}, {"row", 0}, {"select", false}});
    EXPECT_EQ(w.s.map().find_layer(w.stats)->selection, (std::vector<std::uint64_t>{3}));
}

TEST(WorkflowsDataSimilar, Errors) {
    WfdSession w;
    w.add_words();
    struct Case {
        json params;
        std::string error;
    };
    // Rows run from 0 to 5, so 6 is the first one past the end. 1e20 does not fit a 64-bit integer
    // and must still be answered with "no such row", not wrapped to some valid row.
    const std::vector<Case> cases = {
        {{{"layer", "stats"}, {"row", 6}}, "no such row"},
        {{{"layer", "stats"}, {"row", 1e20}}, "no such row"},
        {{{"layer", "stats"}, {"row", 0}, {"fields", json::array()}},
         "the layer has no numeric fields to compare"},
        {{{"layer", "words"}, {"row", 0}}, "the layer has no numeric fields to compare"},
        {{{"layer", "stats"}, {"row", 0}, {"fields", {true}}}, "fields are names"},
        {{{"layer", "stats"}, {"row", 0}, {"fields", {"label"}}}, "no numeric field 'label'"},
        // Any kind of layer is taken; a raster has no features.
        {{{"layer", w.raster}, {"row", 0}}, "no such row"},
        {{{"layer", "nowhere"}, {"row", 0}}, "no layer named 'nowhere'"},
    };
    for (const Case& c : cases) EXPECT_EQ(wfd_error(w.s, "data.similar", c.params), c.error);
}

// SciPy standardises each column over the features that have a number there
// (population deviation) and measures from the reference row; rows missing a
// number drop out, the rest ranked by a stable sort.
constexpr const char* kWfdSimilarScript = R"(import sys, json
import numpy as np
from scipy.spatial.distance import cdist
from scipy.stats import zscore
doc = json.load(open(sys.argv[1]))
names = sys.argv[2].split(',')
query = int(sys.argv[3])
def number(v):
    if isinstance(v, bool):
        return 1.0 if v else 0.0
    return float(v) if isinstance(v, (int, float)) else float('nan')
table = np.array([[number(f['properties'].get(n)) for n in names] for f in doc['features']])
z = zscore(table, axis=0, nan_policy='omit')
sd = np.nanstd(table, axis=0)
z[:, sd == 0] = (table - np.nanmean(table, axis=0))[:, sd == 0]
d = cdist(z[query:query + 1], z)[0]
order = [int(i) for i in np.argsort(d, kind='stable') if i != query and not np.isnan(d[i])]
for i in order[:int(sys.argv[4])]:
    print(i, repr(float(d[i])))
)";

TEST(WorkflowsDataSimilar, CitiesAgreeWithScipy) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string path = wfd_atlas_path("cities.geojson");
    Session s(Project::create("P"));
    auto added = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(added) << added.error();
    // The field names come from data.explore, while the data.similar calls below name none. The
    // comparison therefore also depends on both commands picking the same numeric fields by
    // default.
    const json fields = wfd_ok(s, "data.explore", json::object())["fields"];
    ASSERT_GE(fields.size(), 2u);
    std::string names;
    for (const json& f : fields) names += (names.empty() ? "" : ",") + f.get<std::string>();

    tests::TempDir dir;
    const std::string script = dir.put("similar.py", kWfdSimilarScript).string();
    for (const int query : {0, 17, 120}) {
        auto peer = tests::run_peer("python3", {script, path, names, std::to_string(query), "30"});
        ASSERT_TRUE(peer) << peer.error();
        // The script prints a row number and a distance per line, so the flat list alternates
        // between them: entry i has its row at 2 * i and its distance at 2 * i + 1, making 60
        // numbers for 30 rows.
        const std::vector<double> numbers = tests::numbers_in(*peer);
        const json got = wfd_ok(s, "data.similar", {{"row", query}, {"count", 30}})["similar"];
        ASSERT_EQ(got.size(), 30u);
        ASSERT_EQ(numbers.size(), 2 * got.size()) << *peer;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]["row"].get<double>(), numbers[2 * i]) << query << " " << i;
            // The tolerance is absolute near zero and grows with the distance: 1e-9 at 0, and 5e-9
            // at a distance of 4. The rows above are compared exactly, so the ranking has to
            // agree, ties included.
            EXPECT_NEAR(got[i]["distance"].get<double>(), numbers[2 * i + 1],
                        1e-9 * (1 + numbers[2 * i + 1]))
                << query << " " << i;
        }
    }
}

TEST(WorkflowsDataConvert, EveryFormatAsText) {
    WfdSession w;
    const std::size_t steps = w.s.history.undo_stack.size();
    // Converts stats without a path, in which case the text is the only key of the answer. Keys in
    // `extra` are laid over the base parameters. If "text" were absent, the empty default would
    // let the searches below fail normally.
    const auto text_of = [&](const char* format, json extra = json::object()) {
        json params = {{"layer", "stats"}, {"format", format}};
        params.update(extra);
        const json out = wfd_ok(w.s, "data.convert", params);
        EXPECT_EQ(out.size(), 1u) << out.dump();
        return out.value("text", std::string());
    };
    const json geojson = json::parse(text_of("geojson"));
    EXPECT_EQ(geojson["type"], "FeatureCollection");
    EXPECT_EQ(geojson["features"].size(), 6u);
    EXPECT_EQ(geojson["features"][1]["properties"]["Name"], "P1");
    const std::string compact = text_of("geojson");
    EXPECT_EQ(compact.find('\n'), std::string::npos) << "compact JSON";

    const std::string csv = text_of("csv");
    EXPECT_NE(csv.find("Name"), std::string::npos) << csv;
    EXPECT_NE(csv.find("P5"), std::string::npos) << csv;
    const std::string wkt = text_of("wkt");
    // The geometry column comes first, followed by the fields in layer order.
    EXPECT_TRUE(wkt.starts_with("wkt,Name,a,b,c,label,s\n")) << wkt;
    EXPECT_NE(wkt.find("POINT (5 2.5)"), std::string::npos) << wkt;

    // The field called Name labels placemarks and waypoints unless nameField
    // names another field; a nameField that names no field falls back to it.
    struct Case {
        const char* format;
        json extra;
        const char* label;  // the second feature's label
    };
    // The label looked for belongs to feature 1, whose Name is "P1" and whose label is "7". The
    // field is matched ignoring letter case, as "LABEL" shows, and a nameField that is not a text
    // is treated like one that names no field.
    const Case cases[] = {
        {"kml", json::object(), "<name>P1</name>"},
        {"kml", {{"nameField", "LABEL"}}, "<name>7</name>"},
        {"kml", {{"nameField", "nowhere"}}, "<name>P1</name>"},
        {"kml", {{"nameField", 3}}, "<name>P1</name>"},
        {"gpx", json::object(), "<name>P1</name>"},
        {"gpx", {{"nameField", "label"}}, "<name>7</name>"},
        {"gpx", {{"nameField", "nowhere"}}, "<name>P1</name>"},
    };
    for (const Case& c : cases) {
        const std::string text = text_of(c.format, c.extra);
        EXPECT_NE(text.find(c.label), std::string::npos) << c.format << " " << c.extra.dump();
    }
    EXPECT_NE(text_of("kml").find("<kml"), std::string::npos);
    EXPECT_NE(text_of("gpx").find("<gpx"), std::string::npos);
    // Converting to text leaves no undo step, whatever the format.
    EXPECT_EQ(w.s.history.undo_stack.size(), steps);
}

TEST(WorkflowsDataConvert, WritesAFileAtomically) {
    WfdSession w;
    // The text answered without a path is the reference: the file must hold the same bytes, and
    // "bytes" must be its length.
    const std::string text =
        wfd_ok(w.s, "data.convert", {{"layer", "stats"}, {"format", "wkt"}})["text"];
    const std::string path = w.dir.at("out.csv");
    const json out =
        wfd_ok(w.s, "data.convert", {{"layer", "stats"}, {"format", "wkt"}, {"path", path}});
    // With a path the answer holds only the size and the path; the text itself is not repeated in
    // it.
    EXPECT_EQ(out, json({{"bytes", text.size()}, {"path", path}}));
    EXPECT_EQ(tests::TempDir::read(path), text);
    // Written again over the old file, with a path given as written.
    const std::string relative = w.dir.at("./again.json");
    const json again = wfd_ok(w.s, "data.convert",
                              {{"layer", "stats"}, {"format", "geojson"}, {"path", relative}});
    EXPECT_EQ(again["path"], relative);

    // A folder that does not exist: the path, ": " and the system's text;
    // nothing is left behind.
    const std::string missing = w.dir.at("no/such/out.csv");
    const std::string e =
        wfd_error(w.s, "data.convert", {{"layer", "stats"}, {"format", "csv"}, {"path", missing}});
    EXPECT_TRUE(e.starts_with(missing + ": ")) << e;
    // The 2 is for the ": " after the path, so the system's message must not be empty.
    EXPECT_GT(e.size(), missing.size() + 2);
    EXPECT_FALSE(std::filesystem::exists(w.dir.at("no")));
    // A folder in the file's place.
    std::filesystem::create_directories(w.dir.at("taken"));
    const std::string taken = w.dir.at("taken");
    EXPECT_TRUE(
        wfd_error(w.s, "data.convert", {{"layer", "stats"}, {"format", "csv"}, {"path", taken}})
            .starts_with(taken + ": "));
    EXPECT_TRUE(std::filesystem::is_directory(taken));
}

TEST(WorkflowsDataConvert, Errors) {
    WfdSession w;
    struct Case {
        json params;
        std::string error;
    };
    // A missing, a numeric and a null format are all "required". Any text that is not an exact
    // name is "unknown": unlike field names, formats are matched with letter case, and a leading
    // space is not trimmed.
    const std::vector<Case> cases = {
        {{{"layer", "stats"}}, "format is required"},
        {{{"layer", "stats"}, {"format", 3}}, "format is required"},
        {{{"layer", "stats"}, {"format", nullptr}}, "format is required"},
        {{{"layer", "stats"}, {"format", "GeoJSON"}}, "unknown format 'GeoJSON'"},
        {{{"layer", "stats"}, {"format", "KML"}}, "unknown format 'KML'"},
        {{{"layer", "stats"}, {"format", " csv"}}, "unknown format ' csv'"},
        {{{"layer", "stats"}, {"format", "shp"}}, "unknown format 'shp'"},
        {{{"layer", w.raster}, {"format", "csv"}}, "this works on feature layers"},
        {{{"layer", "nowhere"}, {"format", "csv"}}, "no layer named 'nowhere'"},
    };
    for (const Case& c : cases) EXPECT_EQ(wfd_error(w.s, "data.convert", c.params), c.error);
    // An unknown format with a path writes nothing.
    const std::string path = w.dir.at("never.json");
    EXPECT_EQ(
        wfd_error(w.s, "data.convert", {{"layer", "stats"}, {"format", "GeoJSON"}, {"path", path}}),
        "unknown format 'GeoJSON'");
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string e =
        wfd_error(w.s, "data.convert", {{"layer", "stats"}, {"format", std::string(4000, 'f')}});
    EXPECT_TRUE(e.starts_with("unknown format 'fff")) << e;
    EXPECT_LT(e.size(), 200u);
}

// A file's extension tells readers what it holds: each format is written
// only under its own (any letter case), or under a path without one.
TEST(WorkflowsDataConvert, ThePathsExtensionMustFitTheFormat) {
    WfdSession w;
    struct Case {
        const char* format;
        const char* file;
        const char* error;  // empty: written
    };
    // The extension is compared ignoring letter case, so .JSON and .Kml pass. A wkt text may go
    // into a .csv because it is a table with a header line. In "dotted.d/inside" the dot belongs
    // to the folder, so the file itself has no extension and is accepted.
    const Case cases[] = {
        {"geojson", "a.geojson", ""},
        {"geojson", "a.JSON", ""},
        {"geojson", "a.csv", "a geojson text is written to a .geojson or .json file"},
        {"csv", "b.csv", ""},
        {"csv", "b.txt", ""},
        {"csv", "b.geojson", "a csv text is written to a .csv or .txt file"},
        {"kml", "c.Kml", ""},
        {"kml", "c.kmz", "a kml text is written to a .kml file"},
        {"gpx", "d.gpx", ""},
        {"gpx", "d.xml", "a gpx text is written to a .gpx file"},
        {"wkt", "e.wkt", ""},
        {"wkt", "e.txt", ""},
        {"wkt", "e.csv", ""},
        {"wkt", "e.json", "a wkt text is written to a .csv, .txt or .wkt file"},
        {"wkt", "no_extension", ""},
        {"kml", "dotted.d/inside", ""},
    };
    // The folder has to exist beforehand, because the command does not create missing ones.
    std::filesystem::create_directories(w.dir.at("dotted.d"));
    for (const Case& c : cases) {
        const std::string path = w.dir.at(c.file);
        const json params = {{"layer", "stats"}, {"format", c.format}, {"path", path}};
        if (*c.error == '\0') {
            wfd_ok(w.s, "data.convert", params);
            EXPECT_TRUE(std::filesystem::is_regular_file(path)) << c.file;
        } else {
            // The expected message is built with the same helper that shortens quoted texts, so
            // the comparison holds even if the temporary folder's path is long. The refused file
            // names appear in one case each, so a file found afterwards could not come from an
            // earlier row.
            EXPECT_EQ(wfd_error(w.s, "data.convert", params),
                      base::text::quoted_prefix(path) + ": " + c.error);
            EXPECT_FALSE(std::filesystem::exists(path)) << c.file;
        }
    }
    // An enormous path is cut in the error.
    const std::string long_path = w.dir.at(std::string(3000, 'p') + ".shp");
    const std::string e = wfd_error(w.s, "data.convert",
                                    {{"layer", "stats"}, {"format", "csv"}, {"path", long_path}});
    EXPECT_TRUE(e.ends_with(": a csv text is written to a .csv or .txt file")) << e;
    EXPECT_LT(e.size(), 400u);
}

// KML and GPX have no place for a feature without a geometry: the ones left
// out are counted in the log, as a layer export counts them.
TEST(WorkflowsDataConvert, KmlAndGpxSayHowManyFeaturesWereLeftOut) {
    Session s(Project::create("P"));
    // One feature with a point and two without a geometry, so the count in the message is 2 and
    // differs from both the total of 3 and the 1 that is kept.
    data::Dataset d("mixed", geom::GeometryType::Point,
                    {{"name", data::FieldType::Text, std::nullopt}});
    d.push_feature(geom::Geometry::point(1, 2), {data::Value::text("kept")});
    d.push_feature(std::nullopt, {data::Value::text("bare")});
    d.push_feature(std::nullopt, {data::Value::text("bare too")});
    s.add_layer(std::move(d));
    // Scans the whole log on every call, so its result grows: after the KML run it holds one
    // message, after the GPX run two.
    const auto left_out = [&] {
        std::vector<std::string> infos;
        for (const auto& entry : s.log.entries) {
            if (entry.level == MessageLevel::Info &&
                entry.text.find("left out") != std::string::npos)
                infos.push_back(entry.text);
        }
        return infos;
    };
    // These three formats can write a feature without a geometry, so nothing is left out and
    // nothing may be logged.
    for (const char* format : {"geojson", "csv", "wkt"}) {
        wfd_ok(s, "data.convert", {{"layer", "mixed"}, {"format", format}});
        EXPECT_TRUE(left_out().empty()) << format;
    }
    const std::string said = "mixed: 2 features without a geometry were left out";
    const std::string kml =
        wfd_ok(s, "data.convert", {{"layer", "mixed"}, {"format", "kml"}})["text"];
    // "bare" is also the start of "bare too", so this one search covers both features that were
    // left out.
    EXPECT_EQ(kml.find("bare"), std::string::npos) << kml;
    EXPECT_EQ(left_out(), std::vector<std::string>{said});
    wfd_ok(s, "data.convert", {{"layer", "mixed"}, {"format", "gpx"}});
    EXPECT_EQ(left_out(), (std::vector<std::string>{said, said}));
}

TEST(WorkflowsDataConvert, WorldAtlasFilesReadBackInOgrinfo) {
    if (!tests::gdal_program("ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
    struct Case {
        const char* source;
        const char* format;
        const char* file;
    };
    // Together the rows cover all five formats. The wkt text is saved as .csv, one of the
    // extensions it may have, so that ogrinfo reads it as a CSV table.
    const Case cases[] = {
        {"countries-default.geojson", "wkt", "countries.csv"},
        {"countries-default.geojson", "kml", "countries.kml"},
        {"countries-default.geojson", "geojson", "countries.geojson"},
        {"cities.geojson", "gpx", "cities.gpx"},
        {"cities.geojson", "csv", "cities.csv"},
    };
    tests::TempDir dir;
    for (const Case& c : cases) {
        const std::string source = wfd_atlas_path(c.source);
        std::ifstream in(source);
        ASSERT_TRUE(in) << source;
        const std::size_t features = json::parse(in)["features"].size();
        // A new session for each case keeps the layer just added as the active one, so the
        // conversion below needs no layer name.
        Session s(Project::create("P"));
        auto added = s.run("layer.addData", {{"path", source}});
        ASSERT_TRUE(added) << added.error();
        const std::string path = dir.at(c.file);
        // "bytes" is checked against the size on disk, and the feature count against the source
        // file, so a cut-off file or dropped features would show.
        const json out = wfd_ok(s, "data.convert", {{"format", c.format}, {"path", path}});
        EXPECT_EQ(out["bytes"], std::filesystem::file_size(path)) << c.file;
        auto summary = tests::ogrinfo_summary(path);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary->count, features) << c.file;
        // GPX: the cities are the waypoints layer, listed first.
        if (std::string_view(c.format) == "gpx") EXPECT_EQ(summary->name, "waypoints");
    }
}

}  // namespace
}  // namespace orvella::engine
