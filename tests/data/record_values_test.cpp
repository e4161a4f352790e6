/*
 * Checks how raw attribute values read from several geodata formats turn into the common Value,
 * Field and optional text types. Each test builds small inputs in memory, calls one conversion or
 * lookup and compares the whole result, so length and order count as much as content. The tests
 * share no state and can run in any order. Two questions run through them: what a missing value
 * becomes, and which entry wins when names repeat or differ only in case.
 */
#include "data/record_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing.hpp"

namespace {

using orvella::data::Field;
using orvella::data::FieldType;
using orvella::data::TextPair;
using orvella::data::Value;
namespace shp = orvella::data::shp;
namespace gml = orvella::data::gml;
namespace kml = orvella::data::kml;
namespace osm = orvella::data::osm;
namespace geoparquet = orvella::data::geoparquet;
namespace sqlite = orvella::data::sqlite;
namespace csv = orvella::data::csv;

using orvella::tests::kInf;
using orvella::tests::kNaN;
// Leaves the third member empty, so a test states only a name and a type.
Field field(const char* name, FieldType ty) {
    return Field{name, ty, std::nullopt};
}

// ---- dBase records ----

struct DbfCase {
    // Printed when a case fails, since all cases share one assertion.
    const char* what;
    shp::DbfValue in;
    Value expect;
};

// Absent values give null, while blank or empty character data gives empty text. Non-finite
// numbers differ by kind: Numeric turns them into null, Float keeps infinity. A DateTime gives
// null even when its date is valid.
TEST(DbfValue, EveryKind) {
    // The bytes E3 80 80 are U+3000, the ideographic space, so trimming must know Unicode white
    // space and not just ASCII. Years are padded to at least four digits and never cut: 24 gives
    // 0024, 12345 stays whole. 0.1f is widened as it stands, to about 0.1000000015, which is not
    // equal to the double 0.1. Memo text keeps its outer blanks, unlike character text.
    const DbfCase cases[] = {
        {"character absent", shp::DbfCharacter{std::nullopt}, Value::null()},
        {"character trimmed", shp::DbfCharacter{std::string("  Main St \xE3\x80\x80")},
         Value::text("Main St")},
        {"character blanks", shp::DbfCharacter{std::string("     ")}, Value::text("")},
        {"character empty", shp::DbfCharacter{std::string()}, Value::text("")},
        {"numeric absent", shp::DbfNumeric{std::nullopt}, Value::null()},
        {"numeric nan", shp::DbfNumeric{kNaN}, Value::null()},
        {"numeric infinite", shp::DbfNumeric{-kInf}, Value::null()},
        {"numeric", shp::DbfNumeric{12.5}, Value::real(12.5)},
        {"numeric whole", shp::DbfNumeric{3.0}, Value::real(3.0)},
        {"logical absent", shp::DbfLogical{std::nullopt}, Value::null()},
        {"logical true", shp::DbfLogical{true}, Value::boolean(true)},
        {"logical false", shp::DbfLogical{false}, Value::boolean(false)},
        {"date absent", shp::DbfDateValue{std::nullopt}, Value::null()},
        {"date", shp::DbfDateValue{shp::DbfDate{2024, 3, 7}}, Value::text("2024-03-07")},
        {"date small year", shp::DbfDateValue{shp::DbfDate{24, 3, 7}}, Value::text("0024-03-07")},
        {"date wide year", shp::DbfDateValue{shp::DbfDate{12345, 12, 31}},
         Value::text("12345-12-31")},
        {"float absent", shp::DbfFloat{std::nullopt}, Value::null()},
        {"float widened", shp::DbfFloat{0.1f}, Value::real(double(0.1f))},
        {"float infinite kept", shp::DbfFloat{std::numeric_limits<float>::infinity()},
         Value::real(kInf)},
        {"integer", shp::DbfInteger{-42}, Value::integer(-42)},
        {"integer min", shp::DbfInteger{std::numeric_limits<std::int32_t>::min()},
         Value::integer(-2147483648LL)},
        {"currency", shp::DbfCurrency{19.99}, Value::real(19.99)},
        {"datetime", shp::DbfDateTime{shp::DbfDate{2024, 1, 2}, 3600000}, Value::null()},
        {"double", shp::DbfDouble{-1.5}, Value::real(-1.5)},
        {"memo keeps blanks", shp::DbfMemo{"  note  "}, Value::text("  note  ")},
        {"memo empty", shp::DbfMemo{""}, Value::text("")},
    };
    for (const auto& c : cases) EXPECT_EQ(shp::dbf_value(c.in), c.expect) << c.what;
}

// Kept apart from the table above because NaN is not equal to itself, so comparing with an
// expected Value would not show that it came through.
TEST(DbfValue, NotANumberPassesThroughDoubleCurrencyAndFloat) {
    for (const shp::DbfValue& v :
         {shp::DbfValue(shp::DbfDouble{kNaN}), shp::DbfValue(shp::DbfCurrency{kNaN}),
          shp::DbfValue(shp::DbfFloat{std::numeric_limits<float>::quiet_NaN()})}) {
        Value out = shp::dbf_value(v);
        // ASSERT leaves the test on a wrong kind, so the dereference below is reached only for a
        // Float.
        ASSERT_EQ(out.kind(), Value::Kind::Float);
        EXPECT_TRUE(std::isnan(*out.as_float()));
    }
}

TEST(DbfRecordValues, LookupByExactNameInFieldOrder) {
    // POP occurs twice and the first entry wins, giving 10 and not 99. NAME and name are separate
    // keys, and the field called Name matches neither of them.
    shp::DbfRecord rec{
        {"NAME", shp::DbfCharacter{std::string(" A ")}},
        {"POP", shp::DbfNumeric{10.0}},
        {"POP", shp::DbfNumeric{99.0}},
        {"name", shp::DbfMemo{"lower"}},
    };
    std::vector<Field> fields{field("POP", FieldType::Double), field("NAME", FieldType::Text),
                              field("Name", FieldType::Text), field("AREA", FieldType::Double),
                              field("name", FieldType::Text)};
    // Results follow the order of the fields, not that of the record, and a field without an entry
    // still takes its place as null.
    EXPECT_EQ(shp::record_values(fields, rec),
              (std::vector<Value>{Value::real(10.0), Value::text("A"), Value::null(), Value::null(),
                                  Value::text("lower")}));
    EXPECT_TRUE(shp::record_values({}, rec).empty());
    // An empty record gives one null for each of the five fields, not an empty list.
    EXPECT_EQ(shp::record_values(fields, {}), std::vector<Value>(5, Value::null()));
}

// ---- GML ----

TEST(GmlFeatureValues, ParsedAsFieldTypeMissingIsNull) {
    // Values arrive as text and are trimmed before the field type is applied, so " 12 " becomes
    // the integer 12. A blank value becomes null even for a text field, where a blank dBase
    // character value becomes empty text. NAME finds neither name nor Name.
    gml::Record rec{{"pop", " 12 "}, {"area", "2.5"}, {"name", "  x "},
                    {"ok", "yes"},   {"blank", " "},  {"Name", "other"}};
    std::vector<Field> fields{field("pop", FieldType::Integer), field("area", FieldType::Double),
                              field("name", FieldType::Text),   field("ok", FieldType::Boolean),
                              field("blank", FieldType::Text),  field("gone", FieldType::Text),
                              field("NAME", FieldType::Text)};
    EXPECT_EQ(
        gml::feature_values(fields, rec),
        (std::vector<Value>{Value::integer(12), Value::real(2.5), Value::text("x"),
                            Value::boolean(true), Value::null(), Value::null(), Value::null()}));
}

TEST(GmlFieldsFromNames, OneFieldPerNameWithInferredType) {
    // Types are inferred over all records: area holds 2 and 2.5, so it is Double, while id holds
    // only whole numbers. The leading zeros of 007 make code Text although 8 alone looks numeric.
    // A name with only empty values, or with none at all, falls back to Text.
    std::vector<gml::Record> recs{
        gml::Record{{"id", "1"}, {"area", "2"}, {"code", "007"}},
        gml::Record{{"id", "2"}, {"area", "2.5"}, {"code", "8"}, {"note", ""}},
    };
    // This order differs from that of the records, and the result has to follow it.
    std::vector<std::string> names{"note", "area", "id", "code", "missing"};
    EXPECT_EQ(gml::fields_from_names(names, recs),
              (std::vector<Field>{field("note", FieldType::Text), field("area", FieldType::Double),
                                  field("id", FieldType::Integer), field("code", FieldType::Text),
                                  field("missing", FieldType::Text)}));
}

// ---- KML extended data and OSM tags ----

TEST(PairLookups, FirstExactMatchOrNone) {
    // An empty value that is present, as for name, must stay distinct from no match at all. The
    // second pop entry is never returned.
    std::vector<TextPair> pairs{{"pop", "10"}, {"Pop", "20"}, {"pop", "30"}, {"name", ""}};
    std::vector<std::string> names{"pop", "Pop", "POP", "name", "x"};
    using Opt = std::optional<std::string>;
    const std::vector<Opt> expect{Opt("10"), Opt("20"), std::nullopt, Opt(""), std::nullopt};
    EXPECT_EQ(kml::extended_data_values(names, pairs), expect);
    EXPECT_EQ(osm::tag_values(names, pairs), expect);
    // The sized constructor makes five empty optionals, one for each name asked.
    EXPECT_EQ(osm::tag_values(names, {}), std::vector<Opt>(5));
    EXPECT_TRUE(kml::extended_data_values({}, pairs).empty());
}

// ---- GeoParquet rows ----

TEST(GeoparquetColumnValues, ShortRowsGiveNull) {
    // The rows hold 2, 1, 0 and 3 values. Column 1 therefore exists only in the first and last
    // rows, and the two between must yield null so that results stay lined up with rows. Infinity
    // passes through unchanged here.
    std::vector<std::vector<Value>> rows{
        {Value::integer(1), Value::text("a")},
        {Value::integer(2)},
        {},
        {Value::integer(4), Value::real(kInf), Value::boolean(true)},
    };
    EXPECT_EQ(
        geoparquet::column_values(rows, 1),
        (std::vector<Value>{Value::text("a"), Value::null(), Value::null(), Value::real(kInf)}));
    EXPECT_EQ(geoparquet::column_values(rows, 0),
              (std::vector<Value>{Value::integer(1), Value::integer(2), Value::null(),
                                  Value::integer(4)}));
    // An index beyond every row still gives one null per row.
    EXPECT_EQ(geoparquet::column_values(rows, 99), std::vector<Value>(4, Value::null()));
    EXPECT_TRUE(geoparquet::column_values({}, 0).empty());
}

// ---- SQLite key columns ----

TEST(SqliteKeyColumnPositions, Table) {
    // Both id and ID are present, at positions 1 and 3, to show that the earlier column wins even
    // when the later one matches the case of the key exactly.
    const std::vector<std::string> columns{"geom", "id", "Name", "ID", "\xC3\xA9t\xC3\xA9"};
    struct Case {
        std::vector<std::string> keys;
        // Empty when any key cannot be found: there is no partial list.
        std::optional<std::vector<std::size_t>> expect;
    };
    // Positions come back in key order, so name, id gives 2, 1. The accented key in capitals
    // differs in bytes that ASCII folding leaves alone, so it finds nothing. The key i shows that
    // a prefix is no match. No keys at all is a success with an empty list, not a failure.
    const Case cases[] = {
        {{"ID"}, std::vector<std::size_t>{1}},  // first match, case ignored
        {{"name", "id"}, std::vector<std::size_t>{2, 1}},
        {{"\xC3\xA9t\xC3\xA9"}, std::vector<std::size_t>{4}},
        {{"\xC3\x89T\xC3\x89"}, std::nullopt},  // only A-Z fold
        {{"id", "missing"}, std::nullopt},
        {{"i"}, std::nullopt},
        {{}, std::vector<std::size_t>{}},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlite::key_column_positions(c.keys, columns), c.expect);
    EXPECT_EQ(sqlite::key_column_positions(std::vector<std::string>{"id"}, {}), std::nullopt);
}

// ---- delimited-text header ----

TEST(CsvTrimmedHeader, UnicodeWhiteSpaceAtBothEnds) {
    // C2 A0 is the no-break space and E2 80 83 the em space. White space inside a cell stays, and
    // blank cells become empty strings rather than being dropped, so header positions still match
    // the columns.
    std::vector<std::string> cells{" x ", "\ty\r", "\xC2\xA0name\xE2\x80\x83", "a b", "", "   "};
    EXPECT_EQ(csv::trimmed_header(cells),
              (std::vector<std::string>{"x", "y", "name", "a b", "", ""}));
}

}  // namespace
