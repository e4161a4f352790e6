#include "data/db/sql.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvella::data::sql {
namespace {

struct SqlRecord {
    std::string schema;
    std::string table;
    std::string column;
};

TEST(SqlText, QuotesIdentifiers) {
    struct Case {
        std::string name, double_quoted, bracketed;
    };
    const std::vector<Case> cases = {
        {"roads", "\"roads\"", "[roads]"},
        {"", "\"\"", "[]"},
        // Two double quotes become four, in one pair.
        {"a\"b\"c", "\"a\"\"b\"\"c\"", "[a\"b\"c]"},
        {"a]b", "\"a]b\"", "[a]]b]"},
        {"x\"; DROP TABLE t; --", "\"x\"\"; DROP TABLE t; --\"", "[x\"; DROP TABLE t; --]"},
        {std::string("nul\0byte", 8), std::string("\"nul\0byte\"", 10),
         std::string("[nul\0byte]", 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_identifier(c.name), c.double_quoted) << c.name;
        EXPECT_EQ(quote_bracketed(c.name), c.bracketed) << c.name;
    }
    // A name of five characters holding one double quote becomes eight.
    EXPECT_EQ(quote_identifier("ab\"cd").size(), 8u);
}

TEST(SqlText, NumbersSelectItemsFromTheFirstIndex) {
    const std::vector<std::string> exprs = {"\"id\"", "ST_AsBinary(g)", "\"name\""};
    EXPECT_EQ(select_aliases(exprs, 0),
              (std::vector<std::string>{"\"id\" AS c0", "ST_AsBinary(g) AS c1", "\"name\" AS c2"}));
    const std::vector<std::string> geom = {"geom"};
    EXPECT_EQ(select_aliases(geom, 1), (std::vector<std::string>{"geom AS c1"}));
    // The sampled form numbers the expressions after the first from 1.
    EXPECT_EQ(select_aliases(std::span(exprs).subspan(1), 1),
              (std::vector<std::string>{"ST_AsBinary(g) AS c1", "\"name\" AS c2"}));
    EXPECT_TRUE(select_aliases({}, 0).empty());
    EXPECT_TRUE(select_aliases({}, 7).empty());
}

TEST(SqlText, TableNamesMatchCatalogueRecords) {
    const SqlRecord roads{"public", "roads", "geom"};
    struct Case {
        std::string name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"roads", true},
        {"ROADS", true},
        {"public.roads", true},
        {"PUBLIC.Roads:GEOM", true},
        {"roads:geom", true},
        {"roads:", false},
        {"roads:geom2", false},
        {"road", false},
        {"roadsx", false},
        {"other.roads", false},
        {"public.roads.x", false},
        {"public_roads", false},
        {"", false},
        {":geom", false},
        // Only ASCII letters fold: a Kelvin sign is not a K.
        {"ro\xE2\x84\xAA"
         "ds",
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(table_matches(roads, c.name), c.matches) << c.name;

    // The first ":" splits: "a:b:c" is table a with column b:c.
    EXPECT_TRUE(table_matches(SqlRecord{"s", "a", "b:c"}, "a:b:c"));
    EXPECT_FALSE(table_matches(SqlRecord{"s", "a", "b"}, "a:b:c"));
    // A table whose own name holds a dot matches its name or schema.table.
    const SqlRecord dotted{"gis", "a.b", "g"};
    EXPECT_TRUE(table_matches(dotted, "a.b"));
    EXPECT_TRUE(table_matches(dotted, "GIS.A.B"));
    EXPECT_FALSE(table_matches(dotted, "gis.a"));
    // An empty column part never matches, even a record whose column is empty.
    EXPECT_FALSE(table_matches(SqlRecord{"s", "t", ""}, "t:"));
    EXPECT_TRUE(table_matches(SqlRecord{"s", "t", ""}, "t"));
}

}  // namespace
}  // namespace orvella::data::sql
