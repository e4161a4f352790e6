/*
 * Checks how PostgreSQL cell values become C++ values, in both the binary and the text form. The
 * first tests call the decoders directly with a type, a form flag and bytes; a value that does not
 * fit its type, width or spelling gives nullopt. The QueryResult tests read whole rows and add
 * nulls, positions outside the result and the lifetime of views over a move. The last test turns
 * client errors into a DataError, setting password requests apart.
 */
#include "data/postgis/values.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/postgis/client.hpp"
#include "data/postgis/session.hpp"

namespace orvella::data::postgres {
namespace {

namespace v = values;

// The big-endian bytes of an unsigned value of `size` bytes.
std::string pgv_be(std::uint64_t x, std::size_t size) {
    std::string out;
    // Highest byte first: pgv_be(0xFFFE, 2) pushes 0xFF at i = 1, then 0xFE at i = 0. Bytes above
    // size are dropped, and size may be at most 8, since a shift by 64 bits or more is undefined.
    for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<char>(x >> (8 * i)));
    return out;
}

TEST(PostgresValues, IntegersByTypeFormAndRange) {
    struct Case {
        std::uint32_t type;
        bool binary;
        std::string bytes;
        std::optional<std::int64_t> want;
    };
    // Binary bytes must have the width of the type and are read as two's complement, so 0xFFFE as
    // int2 is -2; an oid is unsigned and stays 4294967295. Text may carry one plus sign, must be
    // used up whole and must fit the type.
    const Case cases[] = {
        {v::kInt2, true, pgv_be(0xFFFE, 2), -2},
        {v::kInt2, true, pgv_be(7, 4), std::nullopt},  // wrong width
        {v::kInt4, true, pgv_be(0x80000000u, 4), INT32_MIN},
        {v::kInt8, true, pgv_be(0x7FFFFFFFFFFFFFFFull, 8), INT64_MAX},
        {v::kInt8, true, pgv_be(0xFFFFFFFFFFFFFFFFull, 8), -1},
        {v::kOid, true, pgv_be(0xFFFFFFFFu, 4), 4294967295LL},
        {v::kInt4, false, "-2147483648", INT32_MIN},
        {v::kInt4, false, "2147483648", std::nullopt},  // beyond int4
        {v::kInt2, false, "+12", 12},
        {v::kInt2, false, "+-12", std::nullopt},
        {v::kInt8, false, "9223372036854775808", std::nullopt},
        {v::kInt8, false, "12a", std::nullopt},
        {v::kInt8, false, "", std::nullopt},
        {v::kText, false, "12", std::nullopt},  // not an integer type
        {v::kFloat8, true, pgv_be(1, 8), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(v::integer(c.type, c.binary, c.bytes), c.want) << c.type << " " << c.bytes;
}

TEST(PostgresValues, FloatsWidenAndReadTheServersWords) {
    EXPECT_EQ(v::floating(v::kFloat8, true, pgv_be(std::bit_cast<std::uint64_t>(-2.25), 8)), -2.25);
    // The float's own rounding survives the widening, so the result equals 1.1f as a double and
    // not the double 1.1.
    EXPECT_EQ(v::floating(v::kFloat4, true, pgv_be(std::bit_cast<std::uint32_t>(1.1f), 4)),
              static_cast<double>(1.1f));
    EXPECT_EQ(v::floating(v::kFloat4, true, pgv_be(0, 8)), std::nullopt);
    EXPECT_EQ(v::floating(v::kFloat8, false, "1.7976931348623157e+308"),
              std::numeric_limits<double>::max());
    EXPECT_EQ(v::floating(v::kFloat8, false, "-Infinity"),
              -std::numeric_limits<double>::infinity());
    // NaN is unequal to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(*v::floating(v::kFloat8, false, "NaN")));
    EXPECT_EQ(v::floating(v::kFloat4, false, "0.1"), static_cast<double>(0.1f));
    EXPECT_EQ(v::floating(v::kFloat8, false, "+3"), 3.0);
    // Special values count in the server's spelling, so inf and nan are refused although C++
    // number parsing knows them. Hex, a decimal comma, two signs and a trailing space are refused
    // too.
    for (const char* bad : {"", "inf", "nan", "0x1p3", "1,5", "+-1", "1.5 "})
        EXPECT_EQ(v::floating(v::kFloat8, false, bad), std::nullopt) << bad;
    EXPECT_EQ(v::floating(v::kInt4, false, "3"), std::nullopt);
}

TEST(PostgresValues, BooleansAndTexts) {
    EXPECT_EQ(v::boolean(v::kBool, true, std::string(1, '\1')), true);
    // Built by count, because a literal holding just a zero byte would convert to an empty string.
    EXPECT_EQ(v::boolean(v::kBool, true, std::string(1, '\0')), false);
    EXPECT_EQ(v::boolean(v::kBool, true, std::string(1, '\2')), std::nullopt);
    EXPECT_EQ(v::boolean(v::kBool, false, "t"), true);
    EXPECT_EQ(v::boolean(v::kBool, false, "true"), std::nullopt);
    EXPECT_EQ(v::boolean(v::kInt2, false, "t"), std::nullopt);

    EXPECT_EQ(v::text(v::kText, true, "Zürich"), "Zürich");
    EXPECT_EQ(v::text(v::kVarchar, true, ""), "");
    // Binary numbers are written out in decimal: 0xFFFF as int2 is -1.
    EXPECT_EQ(v::text(v::kInt2, true, pgv_be(0xFFFF, 2)), "-1");
    EXPECT_EQ(v::text(v::kFloat8, true, pgv_be(std::bit_cast<std::uint64_t>(0.1), 8)), "0.1");
    EXPECT_EQ(v::text(v::kBool, true, std::string(1, '\1')), "t");
    EXPECT_EQ(v::text(v::kBytea, true, "\x01\x02"), std::nullopt);
    EXPECT_EQ(v::text(v::kBytea, false, "\\x0102"), "\\x0102");  // text form as sent
}

TEST(PostgresValues, ByteaHexText) {
    using Bytes = std::vector<std::uint8_t>;
    // Two hex digits of either case make one byte. The extra parentheses keep the commas inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(v::bytea_hex("\\x00ff10"), (Bytes{0x00, 0xFF, 0x10}));
    EXPECT_EQ(v::bytea_hex("\\xAbCd"), (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(v::bytea_hex("\\x"), Bytes{});
    for (const char* bad : {"", "\\", "x00", "\\x0", "\\x0g", "\\X00", "\\000"})
        EXPECT_EQ(v::bytea_hex(bad), std::nullopt) << bad;
}

TEST(PostgresQueryResult, ReadsBinaryValuesByType) {
    // The arguments are the column types, the binary flag and the rows; the second row is null
    // everywhere but in column 1. The bytea cell gives its length because it holds a zero byte.
    const auto r = QueryResult::make(
        {v::kInt4, v::kInt8, v::kFloat4, v::kText, v::kBool, v::kBytea}, true,
        {{pgv_be(0xFFFFFFFFu, 4), pgv_be(5000000000ull, 8),
          pgv_be(std::bit_cast<std::uint32_t>(2.5f), 4), std::string("roads"), std::string(1, '\1'),
          std::string("\x01\x00\x02", 3)},
         {std::nullopt, pgv_be(7, 8), std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
    ASSERT_EQ(r.rows(), 2u);
    ASSERT_EQ(r.columns(), 6u);
    EXPECT_EQ(r.i32(0, 0), -1);
    EXPECT_EQ(r.i64(0, 1), 5000000000LL);
    EXPECT_EQ(r.i32(0, 1), std::nullopt);  // does not fit
    // The column is int8, but a value that fits may be read as 32 bits.
    EXPECT_EQ(r.i32(1, 1), 7);
    EXPECT_EQ(r.f64(0, 2), 2.5);
    EXPECT_EQ(r.f64(0, 0), std::nullopt);  // an integer is not a float
    EXPECT_EQ(r.text(0, 3), "roads");
    EXPECT_EQ(r.boolean(0, 4), true);
    const auto b = r.bytes(0, 5);
    ASSERT_TRUE(b);
    EXPECT_EQ(std::vector<std::uint8_t>(b->begin(), b->end()),
              (std::vector<std::uint8_t>{1, 0, 2}));
    EXPECT_EQ(r.bytes(0, 3), std::nullopt);  // text is not bytea
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(r.text(1, c).has_value(), c == 1) << c;
    EXPECT_EQ(r.i32(2, 0), std::nullopt);  // no such row
    EXPECT_EQ(r.i32(0, 6), std::nullopt);  // no such column
}

TEST(PostgresQueryResult, TextFormDecodesByteaOnceAndRowViewsFollowAMove) {
    auto r = QueryResult::make(
        {v::kText, v::kInt4, v::kBytea, v::kFloat8}, false,
        {{std::string("a"), std::string("12"), std::string("\\x0a0b"), std::string("0.5")},
         {std::string("b"), std::string("x"), std::string("\\x"), std::string("Infinity")}});
    const auto first = r.bytes(0, 2);
    const auto again = r.bytes(0, 2);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->data(), again->data());  // decoded once, kept in the result
    EXPECT_EQ(std::vector<std::uint8_t>(first->begin(), first->end()),
              (std::vector<std::uint8_t>{0x0A, 0x0B}));
    EXPECT_EQ(r.bytes(1, 2)->size(), 0u);

    const auto views = r.row_views();
    ASSERT_EQ(views.size(), 2u);
    QueryResult moved = std::move(r);
    EXPECT_EQ(moved.rows(), 2u);
    // A moved-from result counts as empty rather than keeping its old row count.
    EXPECT_EQ(r.rows(), 0u);
    // The views made before the move read the moved result.
    EXPECT_EQ(views[0]->text(0), "a");
    EXPECT_EQ(views[0]->i32(1), 12);
    EXPECT_EQ(views[1]->i32(1), std::nullopt);
    EXPECT_EQ(views[1]->f64(3), std::numeric_limits<double>::infinity());
    EXPECT_EQ(moved.row(9).text(0), std::nullopt);  // outside the rows
    // The decoded bytes keep their address through the move, so the view taken from r earlier
    // stays valid.
    EXPECT_EQ(moved.bytes(0, 2)->data(), first->data());
}

TEST(PostgresErrors, PasswordKindsAndTexts) {
    struct Case {
        ClientError e;
        DataError want;
    };
    // Server code 28P01 or a true last field asks for a password, each enough alone; 28000 without
    // the flag stays a plain message. A deadline reads in seconds, so kClientDeadline shows as 150
    // s.
    const Case cases[] = {
        {{ClientError::Kind::Server, "28P01", "password authentication failed for user \"gis\"",
          false},
         DataError::password_required("password authentication failed for user \"gis\"")},
        {{ClientError::Kind::Connection, "", "fe_sendauth: no password supplied", true},
         DataError::password_required("fe_sendauth: no password supplied")},
        {{ClientError::Kind::Server, "28000", "no pg_hba.conf entry", false},
         DataError::message("no pg_hba.conf entry")},
        {{ClientError::Kind::Server, "42P01", "relation \"x\" does not exist", false},
         DataError::message("relation \"x\" does not exist")},
        {{ClientError::Kind::Deadline, "", deadline_text(kClientDeadline), false},
         DataError::message("the server took longer than 150 s")},
    };
    for (const Case& c : cases) EXPECT_EQ(error_text(c.e), c.want) << c.e.text;
    EXPECT_EQ(deadline_text(std::chrono::milliseconds(2000)), "the server took longer than 2 s");
}

}  // namespace
}  // namespace orvella::data::postgres
