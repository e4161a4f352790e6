// Reading a layer's rows for the model: filters, sorting, fields and limits,
// checked against GDAL's SQL on the same World Atlas file.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/tools/run.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"
#include "engine/project.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "engine/share/peer_run.hpp"
#include "map/layer.hpp"

namespace orvella::assistant::tools_read_features_tests {
namespace {

using nlohmann::json;
using tools::read_features;

// Builds a new sample session on each call, so a test can add layers, change a selection or log
// messages without another test seeing it.
engine::Session atlas() {
    return engine::Session(engine::sample::world_atlas(map::Worldview::Default));
}

// Climbs two levels up from ORVELLA_TEST_DATA before going down into the assets. The macro must
// hold a path without a trailing slash, since parent_path of "a/b/" is "a/b" and the result would
// end up one level too deep.
std::string cities_file() {
    return (std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
            "assets/world-atlas/cities.geojson")
        .string();
}

// Keeps the rows in the order they were returned, so comparing the list also checks the sorting. A
// row without a name makes at() throw, which fails the test instead of leaving a gap.
std::vector<std::string> names_of(const json& value) {
    std::vector<std::string> names;
    for (const auto& row : value.at("rows")) names.push_back(row.at("name").get<std::string>());
    return names;
}

// The layer is read and checked for an error before GDAL is called, so a failing read shows up
// even on a machine without the GDAL programs. The comparisons that follow, the fixed total
// included, run only where both programs are found.
TEST(tools_read_features, largest_cities_match_gdal_sql) {
    auto s = atlas();
    const auto got = read_features(s, {{"layer", "Cities"},
                                       {"where", "pop_max > 10000000"},
                                       {"order_by", "pop_max"},
                                       {"descending", true},
                                       {"limit", 3}});
    ASSERT_TRUE(got) << got.error();
    // The SQL repeats the filter, order and limit of the call above. Writing to /vsistdout/ puts
    // the CSV in the captured output, so no temporary file is needed.
    const auto sql = tests::run_peer(
        "ogr2ogr",
        {"-f", "CSV", "/vsistdout/", "-dialect", "SQLite", "-sql",
         "SELECT name FROM cities WHERE pop_max > 10000000 ORDER BY pop_max DESC LIMIT 3",
         cities_file()});
    // The summary counts the features that pass the filter with no limit applied. That makes it
    // the figure to hold against "matched", which must not shrink to the 3 rows returned.
    const auto info = tests::run_peer(
        "ogrinfo", {"-ro", "-al", "-so", "-where", "pop_max > 10000000", cities_file()});
    // Only a missing program skips the test. A program that ran and failed is caught by the exit
    // code checks below, with its error output shown.
    if (!sql || !info) GTEST_SKIP() << "ogr2ogr or ogrinfo is not installed";
    ASSERT_EQ(sql->code, 0) << sql->err;
    ASSERT_EQ(info->code, 0) << info->err;

    std::vector<std::string> expected;
    std::istringstream lines(sql->out);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        // Trimming drops a carriage return that getline leaves at the end of a line, and turns a
        // line of blanks into an empty one that is then skipped.
        line = std::string(base::text::trim(line));
        if (line.empty()) continue;
        // Keeps the first column. Without a comma, find gives npos and substr keeps the whole
        // line. The names compared here must hold no comma themselves.
        const std::string name = line.substr(0, line.find(','));
        // Takes off the quotes CSV may put around a text: a quoted Tokyo is 7 characters long, and
        // substr(1, 5) leaves the 5 letters. The size check keeps a lone quote from making the
        // length wrap around.
        expected.push_back(name.size() > 1 && name.front() == '"' ? name.substr(1, name.size() - 2)
                                                                  : name);
    }
    ASSERT_EQ(expected.size(), 3u) << sql->out;
    EXPECT_EQ(names_of(*got), expected);

    const std::string marker = "Feature Count: ";
    const std::size_t at = info->out.find(marker);
    ASSERT_NE(at, std::string::npos) << info->out;
    // stoull stops at the first character that is not a digit, so the rest of the summary after
    // the count does no harm.
    EXPECT_EQ(got->at("matched"), std::stoull(info->out.substr(at + marker.size())));
    // The total is the layer's row count before the filter, the same 243 that the next test finds
    // as "matched" when no filter is given.
    EXPECT_EQ(got->at("total"), 243);
    EXPECT_EQ(got->at("layer"), "Cities");
}

// Covers two things: how a limit outside its range or of the wrong type is read, and which setting
// wins when the order_by suffix and the descending flag disagree.
TEST(tools_read_features, limits_and_directions) {
    auto s = atlas();
    struct Case {
        const char* name;
        json arguments;
        std::size_t rows;
    };
    // A numeric limit is brought into the range 1 to 200, so 0 gives 1 row and 500 gives 200. A
    // limit given as text is not converted: "5" gives the default of 20 rows, not 5. The last case
    // also finds the layer by a name in lower case.
    const Case cases[] = {
        {"limit 0 is one", {{"layer", "Cities"}, {"limit", 0}}, 1},
        {"limit above the maximum", {{"layer", "Cities"}, {"limit", 500}}, 200},
        {"limit as text is the default", {{"layer", "Cities"}, {"limit", "5"}}, 20},
        {"no limit", {{"layer", "cities"}}, 20},
    };
    for (const auto& c : cases) {
        const auto got = read_features(s, c.arguments);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(got->at("rows").size(), c.rows) << c.name;
        // The limit shortens only the rows. The match count stays at 243 in all four cases, which
        // is how a reader can tell that rows were left out.
        EXPECT_EQ(got->at("matched"), 243) << c.name;
    }

    // Returns the pop_max values in row order. It uses EXPECT because the ASSERT macros return
    // without a value, which a lambda returning a vector can't do. Converting a value that is not
    // a number to double throws.
    const auto descending = [&](const json& arguments) {
        const auto got = read_features(s, arguments);
        EXPECT_TRUE(got) << got.error();
        std::vector<double> values;
        for (const auto& row : got->at("rows")) values.push_back(row.at("pop_max"));
        return values;
    };
    const auto by_flag = descending(
        {{"layer", "Cities"}, {"order_by", "pop_max"}, {"descending", true}, {"limit", 10}});
    // The suffix wins over the flag: DESC sorts downwards although descending is false, and Asc
    // below sorts upwards although it is true. The field name and the suffix are read in any case,
    // and the two spaces before Asc do no harm.
    const auto by_suffix = descending(
        {{"layer", "Cities"}, {"order_by", "POP_MAX DESC"}, {"descending", false}, {"limit", 10}});
    const auto ascending = descending(
        {{"layer", "Cities"}, {"order_by", "pop_max  Asc"}, {"descending", true}, {"limit", 10}});
    // Read backwards, a descending list is ascending, so is_sorted over the reverse iterators
    // checks the direction and still accepts equal neighbours.
    EXPECT_TRUE(std::is_sorted(by_flag.rbegin(), by_flag.rend()));
    EXPECT_EQ(by_flag, by_suffix);
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    // Ten equal values would pass both sorting checks. The smallest value being below the largest
    // shows that the two calls really read opposite ends of the layer.
    EXPECT_LT(ascending.front(), by_flag.front());
}

TEST(tools_read_features, fields_rows_and_errors) {
    auto s = atlas();
    // The field is asked for as NAME, but the row carries it as "name": the match ignores case and
    // the member takes the layer's own spelling.
    const auto chosen = read_features(s, {{"layer", "Cities"}, {"fields", {"NAME"}}, {"limit", 1}});
    ASSERT_TRUE(chosen) << chosen.error();
    const json& row = chosen->at("rows").at(0);
    EXPECT_EQ(row.at("_row"), 0);
    EXPECT_EQ(row.at("name"), "Vatican City");
    EXPECT_EQ(row.at("_lon"), 12.453);
    EXPECT_EQ(row.at("_lat"), 41.903);
    // The four members are _row, _lon, _lat and the one chosen field. The row number and the
    // position come along even when they are not asked for.
    EXPECT_EQ(row.size(), 4u);

    // Arguments that are an array count as having no layer. One entry that is not text refuses the
    // whole field list. In the last case the direction is taken off before the field is looked up,
    // so the message quotes 'nope' and not 'nope desc'.
    const std::pair<json, std::string> failures[] = {
        {json::object(), "layer is required"},
        {json::array(), "layer is required"},
        {{{"layer", "Cities"}, {"fields", {"name", 3}}}, "fields must be field names (strings)"},
        {{{"layer", "Cities"}, {"fields", {"nope"}}}, "Cities has no field 'nope'"},
        {{{"layer", "Cities"}, {"order_by", "nope desc"}}, "Cities has no field 'nope'"},
    };
    for (const auto& [arguments, error] : failures) {
        const auto got = read_features(s, arguments);
        ASSERT_FALSE(got) << arguments.dump();
        EXPECT_EQ(got.error(), error);
    }
    const auto no_layer = read_features(s, {{"layer", "Atlantis"}});
    ASSERT_FALSE(no_layer);
    // The expected text comes from the session's own layer lookup, so the tool must pass that
    // message on unchanged, and a new wording there needs no change here.
    EXPECT_EQ(no_layer.error(), s.layer_param({{"layer", "Atlantis"}}).error());
    {
        // Gives the active map a raster layer, made by setting raster on a layer with an empty
        // dataset. It is asked for as "relief", while the message uses the stored name "Relief".
        auto& layers = s.project.maps[s.project.active_map].layers;
        layers.push_back(map::Layer::from_dataset(900, data::Dataset()));
        layers.back().name = "Relief";
        layers.back().raster = map::RasterLayer{};
        const auto raster = read_features(s, {{"layer", "relief"}});
        ASSERT_FALSE(raster);
        EXPECT_EQ(raster.error(),
                  "Relief is a raster layer; it has no rows (try the raster.info command)");
    }
    // The comparison lacks its right side. Only the presence of a message is checked, so the
    // wording of the expression parser stays free to change.
    const auto bad_where = read_features(s, {{"layer", "Cities"}, {"where", "pop_max >"}});
    ASSERT_FALSE(bad_where);
    EXPECT_FALSE(bad_where.error().empty());

    // A field named many times is one member of each row; an unknown name is
    // quoted no longer than a short prefix.
    const auto repeated =
        read_features(s, {{"layer", "Cities"},
                          {"fields", json(std::vector<std::string>(100000, "Name"))},
                          {"limit", 200}});
    ASSERT_TRUE(repeated) << repeated.error();
    // 100000 repeats of "Name" must give the same row as one "NAME" did above: four members, with
    // the name in it once.
    EXPECT_EQ(repeated->at("rows").at(0), chosen->at("rows").at(0));
    const auto unknown =
        read_features(s, {{"layer", "Cities"}, {"fields", {std::string(5000, 'f')}}});
    ASSERT_FALSE(unknown);
    // The message keeps the first 200 characters of the name and then gives its full length, so a
    // very long name can't flood the answer.
    EXPECT_EQ(unknown.error(), "Cities has no field '" + std::string(200, 'f') +
                                   "\u2026 (cut: 5000 characters in all)'");

    // Fields that are not an array, or an empty one, give every field.
    const auto all =
        read_features(s, {{"layer", "Cities"}, {"fields", json::array()}, {"limit", 1}});
    ASSERT_TRUE(all);
    // The 3 stands for _row, _lon and _lat, which come on top of the layer's own fields.
    EXPECT_EQ(all->at("rows").at(0).size(),
              3 + s.map().find_layer_by_name("Cities")->dataset.fields.size());
}

// A null layer means the active layer, which is why each call here passes null and the first one
// still reports "Cities".
TEST(tools_read_features, selection_and_the_active_layer) {
    auto s = atlas();
    // The pointer leads into the map's list of layers. It stays valid because no layer is added or
    // removed in this test.
    map::Layer* cities = s.project.maps[s.project.active_map].find_layer_by_name("Cities");
    ASSERT_NE(cities, nullptr);
    s.selection.active_layer = cities->id;

    // An empty selection with selected set gives no rows and no error. It must not fall back to
    // the whole layer.
    const auto none = read_features(s, {{"layer", nullptr}, {"selected", true}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->at("matched"), 0);
    EXPECT_TRUE(none->at("rows").empty());
    EXPECT_EQ(none->at("layer"), "Cities");

    // 9999 lies beyond the 243 rows and is dropped without an error, which leaves 3 matches. The
    // rows come back as 7, 2, 5, in the order of the selection and not in row order.
    cities->selection = {7, 2, 9999, 5};
    const auto picked =
        read_features(s, {{"layer", nullptr}, {"selected", true}, {"fields", {"name"}}});
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(picked->at("matched"), 3);
    std::vector<int> rows;
    for (const auto& row : picked->at("rows")) rows.push_back(row.at("_row"));
    EXPECT_EQ(rows, (std::vector<int>{7, 2, 5}));

    // The filter keeps only the selected rows it matches, in selection order.
    const auto& features = cities->dataset.features();
    // Reads pop_max straight from the dataset, so the threshold below does not depend on the tool
    // being tested. The row must exist and hold a number.
    const auto pop = [&](std::size_t i) {
        return *features[i].attrs[*cities->dataset.field_index("pop_max")].as_f64();
    };
    // The smallest of the three populations is the threshold. The filter uses a strict comparison,
    // so that row falls out and the two larger ones stay: with 3, 5 and 9 the filter is "> 3" and
    // keeps 5 and 9.
    const double below = std::min({pop(7), pop(2), pop(5)});
    const auto filtered = read_features(
        s,
        {{"layer", nullptr}, {"selected", true}, {"where", "pop_max > " + std::to_string(below)}});
    ASSERT_TRUE(filtered) << filtered.error();
    EXPECT_EQ(filtered->at("matched"), 2);
}

// In a layer read in place the selection counts positions in the loaded view, while the tool's
// rows count positions in the whole data. The test makes the two differ and checks that the tool
// translates between them.
TEST(tools_read_features, the_selection_of_a_layer_read_in_place_names_its_own_features) {
    engine::Session s(engine::Project::create("P"));
    auto added = s.run("layer.addData", {{"path", cities_file()}, {"stream", true}});
    ASSERT_TRUE(added) << added.error();
    // Calling back() on an empty list is undefined, so an empty map gives a null pointer, which
    // the next check reports.
    map::Layer* layer = s.project.maps[s.project.active_map].layers.empty()
                            ? nullptr
                            : &s.project.maps[s.project.active_map].layers.back();
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(layer->is_read_in_place());
    // The list of features below is a reference into this result, so it has to stay alive to the
    // end of the test.
    auto whole = layer->read_all_features();
    ASSERT_TRUE(whole) << whole.error();
    const auto& all = whole->features();
    // Features 5 and 2 are taken by index below, so there must be at least six.
    ASSERT_GT(all.size(), 5u);
    // The loaded view holds whole-data features 5 and 2, in that order; the
    // selection is the view's first.
    layer->dataset.set_features({all[5], all[2]});
    // Position 0 of the view is feature 5 of the whole data. A tool that took the selection for a
    // whole-data index would return row 0 instead.
    layer->selection = {0};
    const std::size_t name = *whole->field_index("name");

    const auto picked =
        read_features(s, {{"layer", layer->name}, {"selected", true}, {"fields", {"name"}}});
    ASSERT_TRUE(picked) << picked.error();
    // The total counts the whole data, not the two features in the loaded view.
    EXPECT_EQ(picked->at("total"), all.size());
    ASSERT_EQ(picked->at("rows").size(), 1u);
    EXPECT_EQ(picked->at("rows")[0].at("_row"), 5);
    EXPECT_EQ(picked->at("rows")[0].at("name"), *all[5].attrs[name].as_text());
}

// A layer of one field holding the values given, added to the active map.
std::uint32_t layer_of(engine::Session& s, std::vector<data::Value> values) {
    // The one field is declared as Text, yet the values put into it may be of any type. That lets
    // the sorting test mix numbers, texts, a boolean and a null in one column.
    data::Dataset d("Mixed", geom::GeometryType::None,
                    {data::Field::make("v", data::FieldType::Text)});
    // Each feature has no geometry. Rows are numbered in the order of the values given, which the
    // expected row lists rely on.
    for (auto& v : values) d.push_feature(std::nullopt, {std::move(v)});
    return s.add_layer(std::move(d));
}

// Sorting goes by what a value can be read as, not by the type of its field: numbers come first,
// then texts, then null.
TEST(tools_read_features, sort_key_classes) {
    using data::Value;
    auto s = atlas();
    const double inf = std::numeric_limits<double>::infinity();
    const std::uint32_t id =
        layer_of(s, {Value::text("apple"), Value::null(), Value::text("10"), Value::text("9"),
                     Value::real(inf), Value::integer(-2), Value::boolean(true),
                     Value::text("Banana"), Value::text(" 1e1 "), Value::real(0.5)});
    struct Case {
        const char* order_by;
        std::vector<std::size_t> rows;
    };
    // Numbers (10 and " 1e1 " equal, kept in row order), then texts in lower
    // case ("inf" among them), then the null, whichever the direction.
    const Case cases[] = {
        {"v", {5, 9, 6, 3, 2, 8, 0, 7, 4, 1}},
        {"v desc", {2, 8, 3, 6, 9, 5, 4, 7, 0, 1}},
    };
    for (const auto& c : cases) {
        // No limit is given, and the ten rows fit within the default of 20, so the whole order can
        // be compared. In the ascending case -2, 0.5, true, "9", "10" and " 1e1 " come first, with
        // true placed between 0.5 and 9.
        const auto got = read_features(s, {{"layer", id}, {"order_by", c.order_by}});
        ASSERT_TRUE(got) << got.error();
        std::vector<std::size_t> rows;
        for (const auto& row : got->at("rows")) rows.push_back(row.at("_row"));
        EXPECT_EQ(rows, c.rows) << c.order_by;
    }

    // As plain text "10" would come before "9". Here they sort as the numbers they spell, so "9"
    // comes first going up and "10" going down, while "apple" and the null keep their places at
    // the end.
    const std::uint32_t plain =
        layer_of(s, {Value::text("apple"), Value::null(), Value::text("10"), Value::text("9")});
    const auto up = read_features(s, {{"layer", plain}, {"order_by", "v"}});
    const auto down = read_features(s, {{"layer", plain}, {"order_by", "v"}, {"descending", true}});
    ASSERT_TRUE(up && down);
    const auto texts = [](const json& v) {
        std::vector<json> out;
        for (const auto& row : v.at("rows")) out.push_back(row.at("v"));
        return out;
    };
    // The rows still carry the texts "9" and "10". Reading them as numbers affects the order only,
    // not the values returned.
    EXPECT_EQ(texts(*up), (std::vector<json>{"9", "10", "apple", nullptr}));
    EXPECT_EQ(texts(*down), (std::vector<json>{"10", "9", "apple", nullptr}));
}

// The filter leaves far more rows than the limit, so the count of matches, the choice of the top
// rows and the order of equal keys are all checked on a large layer.
TEST(tools_read_features, many_matches_with_a_filter_and_a_small_limit) {
    auto s = atlas();
    data::Dataset d("Many", geom::GeometryType::None,
                    {data::Field::make("n", data::FieldType::Integer)});
    const std::size_t count = 50000;
    for (std::size_t i = 0; i < count; ++i) {
        // 7919 and 1000 share no factor, so each block of 1000 rows holds every value from 0 to
        // 999 once, in a scattered order. Over 50 blocks each value occurs 50 times, and the ten
        // values from 990 up give the 500 matches.
        d.push_feature(std::nullopt,
                       {data::Value::integer(static_cast<std::int64_t>((i * 7919) % 1000))});
    }
    const std::uint32_t id = s.add_layer(std::move(d));
    const auto got = read_features(
        s, {{"layer", id}, {"where", "n >= 990"}, {"order_by", "n desc"}, {"limit", 5}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->at("matched"), 500);
    std::vector<std::size_t> rows;
    for (const auto& row : got->at("rows")) {
        // There are 50 rows with 999, more than the limit of 5, so no lower value may appear. The
        // first of them are rows 321, 1321 and 2321.
        EXPECT_EQ(row.at("n"), 999);
        rows.push_back(row.at("_row"));
    }
    // Equal keys keep their row order.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    EXPECT_EQ(rows.size(), 5u);
}

}  // namespace
}  // namespace orvella::assistant::tools_read_features_tests
