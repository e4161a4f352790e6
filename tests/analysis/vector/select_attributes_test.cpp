// Select Layer By Attribute as the catalogue runs it: the filter's rows as a
// selection, the filter parser's refusals, and the World Atlas countries
// against ogrinfo's own where clause.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/runs.hpp"
#include "analysis/tools.hpp"
#include "data/expression.hpp"
#include "data/io/facades.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "xml_writer_peers.hpp"

namespace orvella::analysis {
namespace {

using data::Value;
using nlohmann::json;
using Rows = std::vector<std::uint64_t>;

// Five towns at positions 0 to 4. Cedar has an explicit Null for pop and Elm has no value for it
// at all; the filter has to treat the two alike, which is why `pop IS NULL` expects rows 2 and 4.
data::Dataset towns() {
    data::Dataset ds("towns", geom::GeometryType::Point,
                     {{"name", data::FieldType::Text, std::nullopt},
                      {"pop", data::FieldType::Integer, std::nullopt}});
    ds.add_feature(geom::Geometry::point(0, 0), {Value::text("Ash"), Value::integer(500)});
    ds.add_feature(geom::Geometry::point(1, 0), {Value::text("Birch"), Value::integer(1500)});
    ds.add_feature(geom::Geometry::point(2, 0), {Value::text("Cedar"), Value::null()});
    ds.add_feature(geom::Geometry::point(3, 0), {Value::text("Dogwood"), Value::integer(2500)});
    ds.add_feature(geom::Geometry::point(4, 0), {Value::text("Elm")});  // fewer values
    // Ids that are not positions: the selection names positions.
    std::vector<data::Feature>& features = ds.features_mut();
    // The ids become 100, 107, 114, 121 and 128. None of them is also a position, so a selection
    // that returned ids by mistake could not pass.
    for (std::size_t i = 0; i < features.size(); ++i) features[i].id = 100 + 7 * i;
    return ds;
}

tests::FakeToolHost town_host() {
    tests::FakeToolHost host;
    host.layers.push_back(towns());
    return host;
}

TEST(SelectByAttributes, SelectsTheMatchingPositionsWhateverIsSelected) {
    struct Case {
        std::string where;
        Rows rows;
    };
    // For `pop > 1000` only 1500 and 2500 match, hence rows 1 and 3. The LIKE case finds the d
    // inside Cedar and at the end of Dogwood. A filter that matches nothing is still a success,
    // with an empty selection.
    const std::vector<Case> cases = {
        {"pop > 1000", {1, 3}},
        {"pop >= 500 AND pop < 2000", {0, 1}},
        // Unknown (a Null compared) is no match, nor is its negation.
        {"NOT pop > 1000", {0}},
        {"pop IS NULL", {2, 4}},
        {"name LIKE '%d%'", {2, 3}},
        {"pop > 1e9", {}},
    };
    for (const Case& c : cases) {
        tests::FakeToolHost host = town_host();
        // The layer's own selection plays no part.
        host.selections.push_back({"towns", {0, 2}});
        // The layer is asked for as TOWNS and found without regard to case; the selection and the
        // message then carry the layer's own name.
        const auto out = run("selectByAttributes", host, {{"input", "TOWNS"}, {"where", c.where}});
        ASSERT_TRUE(out) << c.where << ": " << out.error();
        const auto* selection = std::get_if<Selection>(&out->result);
        ASSERT_TRUE(selection) << c.where;
        EXPECT_EQ(selection->layer, "towns");
        EXPECT_EQ(selection->rows, c.rows) << c.where;
        ASSERT_EQ(out->messages.size(), 1u);
        // The wording does not change with the count: the NOT case, with its single row, reads
        // "Selected 1 features in towns".
        EXPECT_EQ(out->messages[0],
                  "Selected " + std::to_string(c.rows.size()) + " features in towns");
    }
}

TEST(SelectByAttributes, FiltersThatDoNotParseFailWithTheParsersWords) {
    const data::Dataset layer = towns();
    struct Case {
        json where;
        std::string text;  // what the parser is given
    };
    // A where value that is not text, such as the number 42, reaches the parser as the empty text
    // and not as "42". The other cases are a missing operand, an unknown field and a string
    // without its closing quote.
    const std::vector<Case> cases = {
        {"", ""},
        {json(42), ""},
        {"pop >", "pop >"},
        {"height > 3", "height > 3"},
        {"name = 'unclosed", "name = 'unclosed"},
    };
    for (const Case& c : cases) {
        // The expected error comes from the parser itself, so its wording can change without
        // touching this test. It needs the same layer because field names are checked against it:
        // `height` is refused only because towns has no such field.
        const auto parsed = data::FilterExpression::parse(c.text, layer);
        ASSERT_FALSE(parsed) << c.text;
        tests::FakeToolHost host = town_host();
        // Calls the run directly, without the catalogue in front of it, so that the parser's own
        // error is what comes back.
        const auto out = run_select_by_attributes(host, {{"input", "towns"}, {"where", c.where}});
        ASSERT_FALSE(out) << c.where.dump();
        EXPECT_EQ(out.error(), parsed.error()) << c.where.dump();
    }
    // Absent: the catalogue asks for it; the run itself reads the empty text.
    tests::FakeToolHost host = town_host();
    EXPECT_EQ(run("selectByAttributes", host, {{"input", "towns"}}).error(),
              "Select Layer By Attribute: 'Where Clause' is required");
    const auto absent = run_select_by_attributes(host, {{"input", "towns"}});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), data::FilterExpression::parse("", layer).error());
    const auto missing =
        run("selectByAttributes", host, {{"input", "roads"}, {"where", "pop > 1"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no layer named 'roads'");
}

// The names ogrinfo lists for a query, one per "  name (String) = " line.
std::multiset<std::string> ogr_names(const std::string& output) {
    // A multiset, since two features may share a name and each must count; the order in which
    // ogrinfo lists them plays no part.
    std::multiset<std::string> names;
    std::istringstream in(output);
    std::string line;
    const std::string tag = "  name (String) = ";
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. The line "  name (String) = Benin" gives "Benin", and lines for other
        // fields are passed over.
        if (line.rfind(tag, 0) == 0) names.insert(line.substr(tag.size()));
    }
    return names;
}

TEST(SelectByAttributes, WorldAtlasCountriesAsOgrinfoSelectsThem) {
    tests::TempDir dir;
    const std::filesystem::path file = dir.at("countries.geojson");
    std::filesystem::copy_file(tests::xml_writers::atlas_path("countries-default"), file);
    // Our reader and ogrinfo both work on this one copy, so a difference in the names comes from
    // the filter or the reading, not from the data.
    auto read = data::io::read_geojson_text(tests::TempDir::read(file), "countries");
    ASSERT_TRUE(read) << read.error();
    const data::Dataset& countries = read->dataset;
    const std::size_t name = *countries.field_index("name");
    for (const std::string where :
         {"pop_est > 100000000", "continent = 'Africa' AND pop_est < 1000000",
          "name LIKE 'B%' OR gdp_md >= 2000000"}) {
        // The same text goes to ogrinfo and to our parser, so a new filter added to this list must
        // be valid in both syntaxes.
        auto peer =
            tests::run_gdal("ogrinfo", {"-ro", "-al", "-q", "-where", where, file.string()});
        ASSERT_TRUE(peer) << peer.error();
        const std::multiset<std::string> expected = ogr_names(*peer);
        // Without this, a listing whose lines no longer fit the tag would give an empty set, and a
        // filter that selects nothing would then agree with it.
        ASSERT_FALSE(expected.empty()) << where;

        tests::FakeToolHost host;
        host.layers.push_back(countries);
        const auto out =
            run("selectByAttributes", host, {{"input", "countries"}, {"where", where}});
        ASSERT_TRUE(out) << out.error();
        std::multiset<std::string> got;
        // Rows are positions, so they index features() directly; the names found there are set
        // against ogrinfo's. As duplicates are kept, expected.size() is also the feature count in
        // the message.
        for (const std::uint64_t row : std::get<Selection>(out->result).rows)
            got.insert(countries.features()[row].attrs[name].to_text());
        EXPECT_EQ(got, expected) << where;
        EXPECT_EQ(out->messages.at(0),
                  "Selected " + std::to_string(expected.size()) + " features in countries");
    }
}

}  // namespace
}  // namespace orvella::analysis
