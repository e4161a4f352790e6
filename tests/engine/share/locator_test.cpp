// Locator files and the place search, run as a user runs them: share.locator
// writes the file, locator.find reads it back through Session::run.
#include "engine/share/locator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/dataset.hpp"
#include "engine/items.hpp"
#include "engine/project.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "engine/share/share_runs.hpp"
#include "geom/geometry.hpp"
#include "map/map.hpp"
#include "map/worldview.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::engine {
namespace locator_test {

using nlohmann::json;

using share_runs::run_err;
using share_runs::run_ok;

void lt_write(const std::string& path, std::string_view text) {
    // Binary mode keeps line ends as given, which matters where a test expects an exact line and
    // column. The stream is a temporary, so the file is closed at the end of the statement and can
    // be read at once.
    std::ofstream(path, std::ios::binary) << text;
}

// One feature of the test layer: its geometry (none for a row without one)
// and its NAME and POP values.
struct Town {
    // Without a value the feature has no geometry, and the locator holds no entry for it.
    std::optional<geom::Geometry> geometry;
    data::Value name;
    data::Value pop = data::Value::null();
};

Town town(std::string name, double x, double y) {
    return {geom::Geometry::point(x, y), data::Value::text(std::move(name))};
}

// A project whose one map holds the point layer "Towns" (fields NAME, Text,
// and POP, Integer).
std::unique_ptr<Session> towns_session(const std::vector<Town>& towns) {
    auto s = std::make_unique<Session>(Project::create("P"));
    map::Map& m = s->project.maps[0];
    data::Dataset ds("Towns", geom::GeometryType::Point,
                     {data::Field::make("NAME", data::FieldType::Text),
                      data::Field::make("POP", data::FieldType::Integer)});
    // Features keep the order given, which is also the order of the entries in the file. The
    // values follow the order of the fields.
    for (const Town& t : towns) ds.add_feature(t.geometry, {t.name, t.pop});
    auto layer = map::Layer::from_dataset(m.take_next_layer_id(), std::move(ds));
    layer.name = "Towns";
    m.layers.push_back(std::move(layer));
    return s;
}

// (text, score) of each match, in order.
std::vector<std::pair<std::string, int>> texts_and_scores(const json& found) {
    std::vector<std::pair<std::string, int>> out;
    // at() throws when a member is absent, so a result in another form fails the test and is not
    // read as empty.
    for (const json& m : found.at("matches")) {
        out.emplace_back(m.at("text").get<std::string>(), m.at("score").get<int>());
    }
    return out;
}

// Ranks one entry against one query. Level 0 is the whole text, 1 its beginning, 2 the beginning
// of a later word and 3 another place inside it; no value means no match.
TEST(LocatorMatch, LevelsOfOneEntry) {
    struct Case {
        std::string entry;
        std::string query;  // lowered here, as the caller does
        std::optional<int> level;
    };
    // In "Saint-Denis" the hyphen ends a word: "denis" starts one and gets 2, while "t-de" starts
    // in the middle of one and gets 3. In "Ñandú-Ñu" the query fails at the first word and fits
    // the second. "mans x" finds nothing in "Le Mans", as part of a query is not enough.
    const std::vector<Case> cases = {
        {"Saint-Denis", "denis", 2},
        {"Saint-Denis", "saint-d", 1},
        {"Saint-Denis", "t-de", 3},
        {"Saint-Denis", "SAINT-DENIS", 0},
        {"Saint-Denis", "nice", std::nullopt},
        {"North Springfield", "north spr", 1},
        {"Springfield Gardens", "north spr", std::nullopt},
        {"North Springfield", "field", 3},
        // The entry is lower-cased in full, not only its ASCII letters.
        {"ÉVORA", "évora", 0},
        {"São Paulo", "PAULO", 2},
        // Letters beyond ASCII and digits belong to the word: no word starts here.
        {"Aÿbc", "bc", 3},
        {"A1b", "b", 3},
        {"Route 66", "66", 2},
        {"Ñandú-Ñu", "ñu", 2},
        // A word must hold the whole query.
        {"Le Mans", "man", 2},
        {"Le Mans", "mans x", std::nullopt},
    };
    for (const Case& c : cases) {
        // rank_match lowers the entry itself but takes the query already lowered, so the test does
        // that with the same function.
        const auto m = locator::rank_match(base::text::to_lower(c.query), {c.entry, 1.0, 2.0});
        ASSERT_EQ(m.has_value(), c.level.has_value()) << c.entry << " / " << c.query;
        if (!m) continue;
        EXPECT_EQ(m->level, *c.level) << c.entry << " / " << c.query;
        // The match carries the entry in its own spelling, not the lowered text used for
        // comparing.
        EXPECT_EQ(m->entry.text, c.entry);
    }
}

// The score follows from the level: 0 gives 100 and 3 gives 25. The searches below give 75 and 50
// for the levels between, so each level costs 25.
TEST(LocatorMatch, ResultObjects) {
    const std::vector<locator::Match> matches = {
        {0, {"A", 1.5, -2.0}},
        {3, {"B", tests::kNaN, tests::kInf}},
    };
    json out = json::array();
    locator::match_json(matches, out);
    // JSON has no NaN or infinity, so both become null. The members are sorted by name, which
    // keeps the dumped text fixed.
    EXPECT_EQ(out.dump(), R"([{"lat":-2.0,"lon":1.5,"score":100,"text":"A"},)"
                          R"({"lat":null,"lon":null,"score":25,"text":"B"}])");
}

// Matches come by score, then the shorter text first, then by their order in the file.
TEST(LocatorFind, SpringfieldOrderAndScores) {
    tests::TempDir dir;
    // Springfielders is last in the layer but comes second for "spring": its 14 characters go
    // before the 19 of "Springfield Gardens" at the same score.
    auto s = towns_session({town("Springfield", 1, 1), town("Springfield Gardens", 2, 2),
                            town("North Springfield", 3, 3), town("Springfielders", 4, 4)});
    const std::string path = dir.at("towns.ovraloc");
    run_ok(*s, "share.locator", {{"layer", "Towns"}, {"path", path}});

    using Found = std::vector<std::pair<std::string, int>>;
    const Found spring = {{"Springfield", 75},
                          {"Springfielders", 75},
                          {"Springfield Gardens", 75},
                          {"North Springfield", 50}};
    // Blanks round the query are dropped, the wide space U+3000 included, and letter case is
    // ignored, so the first three queries agree. For "field" all four entries score 25 and length
    // alone orders them: 11, 14, 17 and 19 characters.
    const std::vector<std::pair<std::string, Found>> cases = {
        {"spring", spring},
        {"SPRING", spring},
        {"  spring\u3000", spring},
        {"field",
         {{"Springfield", 25},
          {"Springfielders", 25},
          {"North Springfield", 25},
          {"Springfield Gardens", 25}}},
        {"north spr", {{"North Springfield", 75}}},
        {"springfield",
         {{"Springfield", 100},
          {"Springfielders", 75},
          {"Springfield Gardens", 75},
          {"North Springfield", 50}}},
        {"gardens x", {}},
    };
    for (const auto& [query, want] : cases) {
        const json found = run_ok(*s, "locator.find", {{"locator", path}, {"text", query}});
        EXPECT_EQ(texts_and_scores(found), want) << query;
    }
    // Without "locator" the search reads the one this session shared last. The point's x comes
    // back as "lon" and its y as "lat".
    const json one = run_ok(*s, "locator.find", {{"text", "north"}});
    EXPECT_EQ(one, json::parse(R"({"matches":[{"lat":3.0,"lon":3.0,"score":75,)"
                               R"("text":"North Springfield"}]})"));
}

TEST(LocatorFind, Limits) {
    tests::TempDir dir;
    Locator loc{"Places", {"NAME"}, {}};
    // 150 entries are more than the highest limit of 100, so the cap shows in the counts.
    for (int i = 0; i < 150; ++i) loc.entries.push_back({"Place " + std::to_string(i), 0.0, 0.0});
    const std::string path = dir.at("places.ovraloc");
    lt_write(path, locator::write_file(loc));
    auto s = towns_session({});

    // Whole numbers from 0 up are brought into 1 to 100, so 0 gives 1 and 500 gives 100; 7.0
    // counts as whole. A negative number, a fraction, a text, a Boolean or null is treated as not
    // given and yields the default 10.
    const std::vector<std::pair<json, std::size_t>> cases = {
        {0, 1},    {500, 100}, {"5", 10},           {7, 7},     {7.0, 7}, {-3, 10},
        {2.5, 10}, {true, 10}, {json(nullptr), 10}, {100, 100},
    };
    for (const auto& [limit, count] : cases) {
        const json found =
            run_ok(*s, "locator.find", {{"locator", path}, {"text", "place"}, {"limit", limit}});
        EXPECT_EQ(found.at("matches").size(), count) << limit.dump();
    }
    EXPECT_EQ(
        run_ok(*s, "locator.find", {{"locator", path}, {"text", "place"}}).at("matches").size(),
        10u);
    // Shorter texts first, file order among equals: the ten one-digit places.
    const json found = run_ok(*s, "locator.find", {{"locator", path}, {"text", "place"}});
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(found.at("matches")[i].at("text"), "Place " + std::to_string(i));
    }
    // The ten one-digit places take the indexes 0 to 9 and the 90 two-digit ones 10 to 99, so the
    // last of 100 is "Place 99".
    const json last =
        run_ok(*s, "locator.find", {{"locator", path}, {"text", "place"}, {"limit", 100}});
    EXPECT_EQ(last.at("matches")[99].at("text"), "Place 99");
}

TEST(LocatorShare, FileForm) {
    tests::TempDir dir;
    // The extent runs from 0 to 3 and from 0 to 1, so its entries stand at the centre, (1.5, 0.5).
    Town line{geom::Geometry(geom::MultiLineString{{{{0.0, 0.0}, {3.0, 1.0}}}}),
              data::Value::text("Beta"), data::Value::integer(12)};
    Town bare{std::nullopt, data::Value::text("No Place")};
    Town far = town("Far", 0.0, 0.0);
    // 1e308 + 1.7e308 is beyond the largest double, about 1.8e308, so the centre's x is not finite
    // while its y stays 0.
    far.geometry = geom::Geometry(geom::MultiPoint{{{1e308, 0.0}, {1.7e308, 0.0}}});
    std::string long_name;
    // 600 characters, of which the file keeps 500. The cut counts characters and not bytes, so no
    // "é" is split.
    for (int i = 0; i < 600; ++i) long_name += "é";
    Town alpha = town("  Alpha \t", 0.1, -2.0);
    alpha.pop = data::Value::integer(7);
    auto s = towns_session({alpha, line, bare, far, town(long_name, 5.0, 6.0)});

    const std::string path = dir.at("form.ovraloc");
    // "name" finds NAME and is written in the layer's spelling, 7 is passed over because it is not
    // a text, and "POP" adds the numbers as texts.
    const json shared =
        run_ok(*s, "share.locator",
               {{"layer", "Towns"}, {"path", path}, {"fields", json::array({"name", 7, "POP"})}});
    const auto text = items::read_file_param({{"path", path}});
    ASSERT_TRUE(text.has_value());
    // Each feature gives its entries field by field: Alpha and then 7, Beta and then 12. The
    // feature without a geometry and the Null POP values give none.
    std::string cut;
    for (int i = 0; i < 500; ++i) cut += "é";
    // The centre of an extent whose sum overflows is not finite: null.
    EXPECT_EQ(*text, R"({"name":"Towns","fields":["NAME","POP"],"entries":[)"
                     R"(["Alpha",0.1,-2.0],["7",0.1,-2.0],["Beta",1.5,0.5],["12",1.5,0.5],)"
                     R"(["Far",null,0.0],[")" +
                         cut + R"(",5.0,6.0]]})");
    EXPECT_EQ(shared.at("bytes"), text->size());
    // Sharing also records an item in the project, which the search without "locator" just below
    // relies on.
    EXPECT_EQ(s->project.shared.back().kind, "locator");
    EXPECT_EQ(s->project.shared.back().name, "Towns");

    // The entry whose x is not finite is found with a null "lon".
    const json far_found = run_ok(*s, "locator.find", {{"text", "far"}});
    EXPECT_EQ(far_found.dump(), R"({"matches":[{"lat":0.0,"lon":null,"score":100,"text":"Far"}]})");

    // What the writer gives reads back the same.
    const auto back = locator::read_file(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->name, "Towns");
    EXPECT_EQ(back->fields, (std::vector<std::string>{"NAME", "POP"}));
    ASSERT_EQ(back->entries.size(), 6u);
    // The null is read as NaN and written as null again, so the second writing gives the same
    // text.
    EXPECT_TRUE(std::isnan(back->entries[4].lon));
    EXPECT_EQ(locator::write_file(*back), *text);
}

// The first 200,000 features are looked at; those without a geometry count.
TEST(LocatorShare, FirstFeaturesOnly) {
    tests::TempDir dir;
    std::vector<Town> many(locator::kMaxFeatures + 1, town("x", 0, 0));
    // Has no geometry, so it gives no entry but still uses up one of the places.
    many[0] = {std::nullopt, data::Value::text("First")};
    // The last feature inside the limit; the next line sets the first one outside it.
    many[locator::kMaxFeatures - 1] = town("Kept", 1, 1);
    many[locator::kMaxFeatures] = town("Left", 2, 2);
    auto s = towns_session(many);
    // Marks the end of the log, so that only entries made by the sharing are looked at.
    const std::uint64_t logged = s->log.count;
    run_ok(*s, "share.locator", {{"layer", "Towns"}, {"path", dir.at("many.ovraloc")}});
    bool told = false;
    for (const auto& e : s->entries_since(logged))
        told =
            told || e.text == "Towns's locator holds its first 200000 features; 1 were left out.";
    EXPECT_TRUE(told);
    for (const auto& [query, count] :
         std::vector<std::pair<std::string, std::size_t>>{{"kept", 1}, {"left", 0}, {"first", 0}}) {
        EXPECT_EQ(run_ok(*s, "locator.find", {{"text", query}}).at("matches").size(), count)
            << query;
    }
    const auto back =
        locator::read_file(*items::read_file_param({{"path", dir.at("many.ovraloc")}}));
    ASSERT_TRUE(back.has_value());
    // 200000 features looked at, less the one without a geometry.
    EXPECT_EQ(back->entries.size(), locator::kMaxFeatures - 1);
}

TEST(LocatorShare, FieldChoices) {
    tests::TempDir dir;
    auto s = towns_session({town("Alpha", 1, 1)});
    const std::string path = dir.at("f.ovraloc");
    struct Case {
        json fields;
        std::string error;  // empty: written
    };
    // A list that names no text is an error even though the layer has a text field: the default
    // applies to a value that is not a list. Names must match whole, so "NAMES" does not find
    // NAME, and one unknown name fails the call even beside a good one.
    const std::vector<Case> cases = {
        {json::array({"NAME"}), ""},
        {json::array(), "pick the fields to search (the layer has no text fields)"},
        {json::array({7, false}), "pick the fields to search (the layer has no text fields)"},
        {json::array({"NAME", "Nome"}), "'Towns' has no field 'Nome'"},
        {json::array({"NAMES"}), "'Towns' has no field 'NAMES'"},
        {"NAME", ""},  // not a list: every text field
    };
    for (const Case& c : cases) {
        const json params = {{"layer", "Towns"}, {"path", path}, {"fields", c.fields}};
        if (c.error.empty()) {
            run_ok(*s, "share.locator", params);
        } else {
            EXPECT_EQ(run_err(*s, "share.locator", params), c.error) << c.fields.dump();
        }
    }
    // A layer without text fields needs them named.
    map::Map& m = s->project.maps[0];
    data::Dataset numbers("Counts", geom::GeometryType::Point,
                          {data::Field::make("N", data::FieldType::Integer)});
    numbers.add_feature(geom::Geometry::point(0, 0), {data::Value::integer(4)});
    auto layer = map::Layer::from_dataset(m.take_next_layer_id(), std::move(numbers));
    layer.name = "Counts";
    m.layers.push_back(std::move(layer));
    // Without "fields" the text fields are taken, and this layer has none.
    EXPECT_EQ(run_err(*s, "share.locator", {{"layer", "Counts"}, {"path", path}}),
              "pick the fields to search (the layer has no text fields)");
    // Naming the field, in either letter case, makes numbers searchable: 4 becomes the entry "4".
    run_ok(*s, "share.locator",
           {{"layer", "Counts"}, {"path", path}, {"fields", json::array({"n"})}});
    EXPECT_EQ(texts_and_scores(run_ok(*s, "locator.find", {{"text", "4"}})),
              (std::vector<std::pair<std::string, int>>{{"4", 100}}));
}

TEST(LocatorShare, BlankTextsGiveNoEntries) {
    tests::TempDir dir;
    auto s = towns_session({town("   ", 1, 1),
                            town("\u3000\t", 2, 2),
                            town("", 3, 3),
                            {geom::Geometry::point(4, 4), data::Value::null()}});
    const std::string path = dir.at("blank.ovraloc");
    run_ok(*s, "share.locator", {{"layer", "Towns"}, {"path", path}});
    const auto text = items::read_file_param({{"path", path}});
    ASSERT_TRUE(text.has_value());
    // A layer that yields no entries still gives a file, which can be searched and finds nothing.
    EXPECT_EQ(*text, R"({"name":"Towns","fields":["NAME"],"entries":[]})");
    EXPECT_EQ(run_ok(*s, "locator.find", {{"text", "a"}}), json::parse(R"({"matches":[]})"));
}

TEST(LocatorFind, ZoomGoesToTheBestMatch) {
    tests::TempDir dir;
    // Both towns match "lisboa", with scores 100 and 50, so the zoom must choose the first.
    auto s = towns_session({town("Lisboa", -9.14, 38.72), town("Porto Lisboa", 10, 10)});
    run_ok(*s, "share.locator", {{"layer", "Towns"}, {"path", dir.at("z.ovraloc")}});
    const json before = run_ok(*s, "map.camera", json::object());

    // No match: the map stays.
    EXPECT_EQ(run_ok(*s, "locator.find", {{"text", "madrid"}, {"zoom", true}}),
              json::parse(R"({"matches":[]})"));
    EXPECT_EQ(run_ok(*s, "map.camera", json::object()), before);
    // Zoom off (absent or a text other than the true words): the map stays.
    run_ok(*s, "locator.find", {{"text", "lisboa"}, {"zoom", "no"}});
    EXPECT_EQ(run_ok(*s, "map.camera", json::object()), before);

    const json found = run_ok(*s, "locator.find", {{"text", "lisboa"}, {"zoom", "yes"}});
    EXPECT_EQ(found.at("matches").size(), 2u);
    const json after = run_ok(*s, "map.camera", json::object());
    // Compared within 1e-6 degrees and not exactly, which leaves room for rounding in the camera.
    EXPECT_NEAR(after.at("lon").get<double>(), -9.14, 1e-6);
    EXPECT_NEAR(after.at("lat").get<double>(), 38.72, 1e-6);
}

TEST(LocatorFind, ZoomOutsideTheRangeFails) {
    tests::TempDir dir;
    // 500 is no longitude. The entry goes straight into the file; reading and searching accept it,
    // and it is the zoom that fails.
    Locator loc{"Bad", {"NAME"}, {{"Nowhere", 500.0, 0.0}}};
    const std::string path = dir.at("bad.ovraloc");
    lt_write(path, locator::write_file(loc));
    auto s = towns_session({});
    EXPECT_EQ(run_err(*s, "locator.find", {{"locator", path}, {"text", "now"}, {"zoom", true}}),
              "longitude must be within ±180 and latitude within ±90");
    EXPECT_EQ(run_ok(*s, "locator.find", {{"locator", path}, {"text", "now"}}).at("matches").size(),
              1u);
}

TEST(LocatorFind, WhichLocator) {
    tests::TempDir dir;
    auto s = std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
    // Nothing has been shared yet, so there is no newest locator to fall back on.
    EXPECT_EQ(run_err(*s, "locator.find", {{"text", "san"}}),
              "share a locator first (Share As › Locator)");
    const std::string cities = dir.at("cities.ovraloc");
    const std::string countries = dir.at("countries.ovraloc");
    run_ok(*s, "share.locator", {{"layer", "Cities"}, {"path", cities}});
    // Shared second, so this is the one a search without "locator" reads.
    run_ok(*s, "share.locator", {{"layer", "Countries"}, {"path", countries}});

    const auto from = [&](const json& params) {
        return run_ok(*s, "locator.find", params).at("matches");
    };
    const json by_name = from({{"locator", "CITIES"}, {"text", "san"}, {"limit", 100}});
    const json by_path = from({{"locator", cities}, {"text", "san"}, {"limit", 100}});
    const json newest = from({{"text", "san"}, {"limit", 100}});
    const json countries_path = from({{"locator", countries}, {"text", "san"}, {"limit", 100}});
    // Without this check the comparison below could hold for two empty lists.
    EXPECT_FALSE(by_name.empty());
    EXPECT_EQ(by_name, by_path);
    EXPECT_EQ(newest, countries_path);
    EXPECT_NE(newest, by_name);

    // The null pointer stands for leaving "text" out.
    for (const char* text : std::initializer_list<const char*>{"", "  \t", nullptr}) {
        json params = {{"locator", cities}};
        if (text) params["text"] = text;
        EXPECT_EQ(run_err(*s, "locator.find", params), "text is required");
    }
    EXPECT_EQ(run_err(*s, "locator.find", {{"locator", cities}, {"text", 5}}), "text is required");

    // A name of no item is a path; a missing file gives the file reader's error.
    const std::string missing = dir.at("nowhere.ovraloc");
    // The reader is asked for its own error, and the search must pass that on unchanged.
    const auto expected = items::read_file_param({{"path", missing}});
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(run_err(*s, "locator.find", {{"locator", missing}, {"text", "san"}}),
              expected.error());
}

TEST(LocatorFind, NotALocator) {
    tests::TempDir dir;
    auto s = towns_session({});
    const std::string path = dir.at("x.ovraloc");
    const std::string kPrefix = "not a Orvella locator: ";
    // Columns count from 1 and point at the value at fault: in the fourth case the text given for
    // "fields" starts at column 27. An entry that is too short is reported at its closing bracket,
    // one that is too long at the comma after the third value. Where the text ends early the
    // column is the last one read, 41, or 0 for an empty file. SECRET marks content taken from the
    // file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"SECRET":1}}]})",
         "missing member `name` at line 1 column 86"},
        {"{\"name\":\"a\",\n,\"SECRET\"}", "key must be a string at line 2 column 1"},
        {R"({"name":"a","fields":[]}SECRET)", "trailing characters at line 1 column 25"},
        {R"({"name":"SECRET","fields":"SECRET","entries":[]})",
         "fields must be a list of texts at line 1 column 27"},
        {R"({"name":"a","fields":["N",7],"entries":[]})",
         "fields must be a list of texts at line 1 column 27"},
        {R"({"name":7,"fields":[],"entries":[]})", "name must be a text at line 1 column 9"},
        {R"({"name":"a","fields":[],"entries":{"SECRET":1}})",
         "entries must be a list at line 1 column 35"},
        {R"({"name":"a","fields":[],"entries":[["SECRET",1]]})",
         "an entry must be [text, x, y] at line 1 column 47"},
        {R"({"name":"a","fields":[],"entries":[["a",1,2,"SECRET"]]})",
         "an entry must be [text, x, y] at line 1 column 44"},
        {R"({"name":"a","fields":[],"entries":[["a","SECRET",2]]})",
         "an entry must be [text, x, y] at line 1 column 41"},
        {R"({"name":"a","fields":[],"entries":[[7,1,2]]})",
         "an entry must be [text, x, y] at line 1 column 37"},
        {R"({"name":"a","name":"b","fields":[],"entries":[]})",
         "member `name` given twice at line 1 column 20"},
        {R"(["SECRET"])", "a locator is a JSON object at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"name":"a","fields":[],"entries":[],"x":)",
         "EOF while parsing a value at line 1 column 41"},
    };
    for (const auto& [content, error] : cases) {
        lt_write(path, content);
        const std::string got = run_err(*s, "locator.find", {{"locator", path}, {"text", "a"}});
        EXPECT_EQ(got, kPrefix + error) << content;
        // The message tells the place and the rule that was broken, and must not repeat what the
        // file holds.
        EXPECT_EQ(got.find("SECRET"), std::string::npos) << got;
    }
    // Members another program adds are passed over.
    lt_write(path, R"({"by":{"x":[1,2]},"name":"a","fields":[],"entries":[["a bc",1,null]]})");
    // A null y is accepted and comes out as a null "lat". "b" begins the second word of "a bc",
    // which is level 2 and so scores 50.
    EXPECT_EQ(run_ok(*s, "locator.find", {{"locator", path}, {"text", "b"}}).dump(),
              R"({"matches":[{"lat":null,"lon":1.0,"score":50,"text":"a bc"}]})");
}

}  // namespace locator_test
}  // namespace orvella::engine
