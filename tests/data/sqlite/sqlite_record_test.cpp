/*
 * Feeds hand-built byte arrays and SQL strings to the varint reader, the record decoders, the
 * tokenizer and the CREATE TABLE parser. A record here is a header, made of its own size and one
 * serial type per field, followed by the field bodies in the same order. The varint, record and
 * schema results are tested for success before their value or error is read. Expected values are
 * written out by hand, except in the last test, which uses the plain decoder as the reference for
 * the one that takes over its input. The tests share no state.
 */
#include "data/sqlite/sqlite_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvella::data::sqlite {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The arguments are the buffer, an exclusive limit and a start offset; the result pairs the value
// with the offset after it. Each of the first eight bytes gives seven bits, high group first, and
// its top bit says that more follow. So 0x82 0x80 0x01 is 2 * 16384 + 0 * 128 + 1 = 32769.
TEST(SqliteVarint, ReadsOneToNineBytes) {
    struct Case {
        Bytes bytes;
        std::uint64_t value;
        std::size_t next;
    };
    const Case cases[] = {
        {{0x00}, 0, 1},
        {{0x7F}, 127, 1},
        {{0x81, 0x00}, 128, 2},
        {{0x82, 0x80, 0x01}, (2u << 14) | 1u, 3},
        // Nine bytes: the ninth adds all eight bits.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ~std::uint64_t{0}, 9},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, 9},
    };
    // The last case has eight bytes that carry only the continuation bit, so the value comes from
    // the ninth alone, while the next offset is still 9.
    for (const auto& c : cases) {
        auto v = sqlite_varint(c.bytes, c.bytes.size(), 0);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->first, c.value);
        EXPECT_EQ(v->second, c.next);
    }
}

TEST(SqliteVarint, StopsAtItsLimit) {
    const Bytes bytes{0x05, 0x81, 0x01, 0x02};
    EXPECT_FALSE(sqlite_varint(bytes, 2, 1));  // needs byte 2
    EXPECT_FALSE(sqlite_varint(bytes, 4, 4));  // starts at the limit
    // The varint at offset 1 is 0x81 0x01, or 1 * 128 + 1 = 129. It fills offsets 1 and 2, so 3 is
    // the smallest limit that admits it.
    auto v = sqlite_varint(bytes, 3, 1);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->first, 129u);
    // A limit beyond the buffer is the buffer's end.
    const Bytes cut{0x80, 0x80};
    // Both bytes ask for another one, so a reader that trusted the limit of 100 would run off the
    // buffer.
    EXPECT_FALSE(sqlite_varint(cut, 100, 0));
}

// The size byte counts itself: 11 is one byte plus ten types. Types from 12 up carry their length:
// even ones are blobs of (type - 12) / 2 bytes, odd ones texts of (type - 13) / 2.
TEST(SqliteRecord, DecodesEverySerialType) {
    // Header: size 10, types 0, 1, 2, 5, 7, 8, 9, 13+2*2 (text "hé" is 3 bytes: 19), 12+2*2 (blob
    // 2), 6.
    Bytes p{11, 0, 1, 2, 5, 7, 8, 9, 19, 16, 6};
    // Only seven of the ten fields have bytes here. Types 0, 8 and 9 stand for NULL, 0 and 1 and
    // take no room in the body, so a decoder that advanced for them would misread what follows.
    const Bytes body{0xFE,                                       // 1: -2
                     0x01, 0x00,                                 // 2: 256
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,         // 5: -2 from 48 bits
                     0x3F, 0xF8, 0,    0,    0,    0,    0, 0,   // 7: 1.5
                     'h',  0xC3, 0xA9,                           // text
                     0xDE, 0xAD,                                 // blob
                     0x80, 0,    0,    0,    0,    0,    0, 0};  // 6: int64 min
    p.insert(p.end(), body.begin(), body.end());
    auto r = decode_record(p);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 10u);
    EXPECT_TRUE((*r)[0].is_null());
    // Both -2 values check sign extension, from one byte here and from six bytes in field 3.
    EXPECT_EQ(*(*r)[1].integer(), -2);
    EXPECT_EQ(*(*r)[2].integer(), 256);
    EXPECT_EQ(*(*r)[3].integer(), -2);
    EXPECT_EQ(*(*r)[4].real(), 1.5);
    EXPECT_EQ(*(*r)[5].integer(), 0);
    EXPECT_EQ(*(*r)[6].integer(), 1);
    EXPECT_EQ(*(*r)[7].text(), "h\xC3\xA9");
    EXPECT_EQ(*(*r)[8].blob(), (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(*(*r)[9].integer(), std::numeric_limits<std::int64_t>::min());
}

TEST(SqliteRecord, ReplacesInvalidUtf8) {
    // Type 19 declares three bytes of text. 0xFF cannot occur in UTF-8, so it becomes U+FFFD,
    // which is three bytes long, and the text grows from three bytes to five.
    const Bytes p{2, 13 + 2 * 3, 'a', 0xFF, 'b'};
    auto r = decode_record(p);
    ASSERT_TRUE(r) << r.error();
    // The literal is split because a hex escape takes in every hex digit after it, and the b would
    // be read as part of \xBD.
    EXPECT_EQ(*(*r)[0].text(),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(SqliteRecord, RefusesBrokenRecords) {
    struct Case {
        Bytes bytes;
        std::string error;
    };
    // In the last case the nine-byte varint is 2^64 - 2, an even type, so it declares a blob of
    // (2^64 - 14) / 2 = 2^63 - 7 bytes. Adding that to the body offset of 10 exceeds the int64
    // range, so a signed end offset would overflow.
    const Case cases[] = {
        {{}, "record header"},
        {{9, 1}, "record header"},           // header size past the payload
        {{3, 0x81, 0x81}, "record header"},  // serial type varint cut by the payload end
        {{2, 10}, "a reserved serial type"},
        {{2, 11}, "a reserved serial type"},
        {{2, 6, 1, 2, 3}, "a record past its payload"},  // 8 bytes wanted, 3 there
        {{3, 13 + 2 * 5, 0, 'a'}, "a record past its payload"},
        // A blob size near 2^63 must not wrap anything.
        {{10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, "a record past its payload"},
    };
    for (const auto& c : cases) {
        auto r = decode_record(c.bytes);
        ASSERT_FALSE(r) << c.error;
        // The whole message is compared: a fixed prefix, then the reason for the case.
        EXPECT_EQ(r.error(), "not a readable SQLite database: " + c.error);
    }
}

TEST(SqliteRecord, StopsAtTheFieldsTheCallerUses) {
    // A header of 100,000 NULL types after a 3-byte text: one byte per field,
    // each of which would otherwise become a value.
    constexpr std::size_t kNulls = 100'000;
    const std::size_t header_size =
        3 + 1 + kNulls;  // a 3-byte size varint, the text's type, the NULLs
    // The header size is 3 + 1 + 100000 = 100004, which splits into the seven-bit groups 6, 13 and
    // 36 and is written as 0x86 0x8D 0x24. Three bytes hold sizes up to 2097151, so the first
    // group needs no mask.
    Bytes p{static_cast<std::uint8_t>(0x80 | (header_size >> 14)),
            static_cast<std::uint8_t>(0x80 | ((header_size >> 7) & 0x7F)),
            static_cast<std::uint8_t>(header_size & 0x7F), 13 + 2 * 3};
    // Fills the rest of the header with type 0. The NULLs have no body, so the three letters added
    // next are the entire body.
    p.resize(header_size, 0);
    p.insert(p.end(), {'a', 'b', 'c'});
    std::vector<RecordValue> out;
    // The same vector serves each call, so the size check also shows that a call replaces earlier
    // contents: appending would leave four values at cap 3.
    for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        ASSERT_TRUE(decode_record_into(p, out, cap));
        ASSERT_EQ(out.size(), cap);
        if (cap > 0) EXPECT_EQ(*out[0].text(), "abc");
        for (std::size_t i = 1; i < out.size(); ++i) EXPECT_TRUE(out[i].is_null());
    }
    // Without a cap every field is decoded: the text and all the NULLs.
    ASSERT_TRUE(decode_record_into(p, out));
    EXPECT_EQ(out.size(), kNulls + 1);
}

TEST(SqliteTokens, SplitsWordsQuotesAndPunctuation) {
    auto t = sql_tokens(
        "CREATE TABLE \"my \"\"t\"\"\"([a,b] INT, `c` -- note\n, 'x''y', d_1$ /* gone */ ü2)");
    // The flag records whether a token was quoted, so a quoted name can be told from a keyword or
    // bracket with the same spelling. Quotes are stripped, a doubled quote becomes one, and
    // comments leave no token.
    std::vector<SqlToken> want{
        {"CREATE", false}, {"TABLE", false}, {"my \"t\"", true}, {"(", false}, {"a,b", true},
        {"INT", false},    {",", false},     {"c", true},        {",", false}, {"x'y", true},
        {",", false},      {"d_1$", false},  {"ü2", false},      {")", false}};
    EXPECT_EQ(t, want);
    // Unterminated quotes and comments run to the end.
    EXPECT_EQ(sql_tokens("a 'open"), (std::vector<SqlToken>{{"a", false}, {"open", true}}));
    EXPECT_EQ(sql_tokens("a [open"), (std::vector<SqlToken>{{"a", false}, {"open", true}}));
    // An open comment yields nothing, whereas an open quote still yields the token read so far.
    EXPECT_EQ(sql_tokens("a /* open"), (std::vector<SqlToken>{{"a", false}}));
    // Unicode white space separates words.
    EXPECT_EQ(sql_tokens("a\u3000b"), (std::vector<SqlToken>{{"a", false}, {"b", false}}));
}

// The names, types and virtuals run in parallel, one entry per column in declaration order.
struct SchemaCase {
    const char* sql;
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<bool> virtuals;
    // Index of the column that stands for the rowid, empty if there is none. The cases need the
    // type INTEGER, in either letter case, and a key of that column alone. INT does not qualify,
    // nor does DESC in the column definition, though DESC in a table constraint does.
    std::optional<std::size_t> alias;
    // Set for WITHOUT ROWID tables only: the column indexes in stored order, key columns first and
    // the rest as declared. For a, b, c with PRIMARY KEY (c, a) that is 2, 0, 1. Virtual columns
    // are not stored and are left out, hence 0, 1, 3 for k, x, g, s.
    std::optional<std::vector<std::size_t>> key_order;
};

TEST(SqliteCreateTable, ReadsColumnsAliasesAndKeys) {
    using Keys = std::vector<std::size_t>;
    // Beyond keys, the cases fix how text is split. Declared types are respaced, so DECIMAL ( 10 ,
    // 2 ) becomes DECIMAL(10, 2), and they end before NOT NULL or GENERATED. Brackets and commas
    // inside quotes or comments separate nothing, and table constraints add no column.
    const SchemaCase cases[] = {
        {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)",
         {"id", "name"},
         {"INTEGER", "TEXT"},
         {false, false},
         0,
         {}},
        {"CREATE TABLE t(id INTEGER PRIMARY KEY DESC, v)",
         {"id", "v"},
         {"INTEGER", ""},
         {false, false},
         {},
         {}},
        {"CREATE TABLE t(id INTEGER, v, PRIMARY KEY (id DESC))",
         {"id", "v"},
         {"INTEGER", ""},
         {false, false},
         0,
         {}},
        {"CREATE TABLE t(id INT PRIMARY KEY, v)", {"id", "v"}, {"INT", ""}, {false, false}, {}, {}},
        {"CREATE TABLE t(a integer, b, PRIMARY KEY(a, b))",
         {"a", "b"},
         {"integer", ""},
         {false, false},
         {},
         {}},
        {"CREATE TABLE t(a, b, c, PRIMARY KEY (c, a)) WITHOUT ROWID",
         {"a", "b", "c"},
         {"", "", ""},
         {false, false, false},
         {},
         Keys{2, 0, 1}},
        {"CREATE TABLE t(a TEXT, b TEXT PRIMARY KEY, c) without rowid",
         {"a", "b", "c"},
         {"TEXT", "TEXT", ""},
         {false, false, false},
         {},
         Keys{1, 0, 2}},
        {"CREATE TABLE t(k PRIMARY KEY, x, g AS (x * 2), s AS (x * 2) STORED) WITHOUT ROWID",
         {"k", "x", "g", "s"},
         {"", "", "", ""},
         {false, false, true, false},
         {},
         Keys{0, 1, 3}},
        {"CREATE TABLE t(x, g INTEGER GENERATED ALWAYS AS (x + 1) VIRTUAL)",
         {"x", "g"},
         {"", "INTEGER"},
         {false, true},
         {},
         {}},
        {"CREATE TABLE t(price DECIMAL ( 10 , 2 ) NOT NULL, \"we)ird, name\" TEXT, [br,ack] "
         "VARCHAR(3))",
         {"price", "we)ird, name", "br,ack"},
         {"DECIMAL(10, 2)", "TEXT", "VARCHAR(3)"},
         {false, false, false},
         {},
         {}},
        {"CREATE TABLE t(a CHECK (a > 0), CONSTRAINT pk PRIMARY KEY (a), UNIQUE(a),)",
         {"a"},
         {""},
         {false},
         {},
         {}},
        {"CREATE TABLE \"(x\" /* (ignored */ (a -- ) comment\n , b)",
         {"a", "b"},
         {"", ""},
         {false, false},
         {},
         {}},
        // A later PRIMARY KEY constraint replaces an earlier one.
        {"CREATE TABLE t(a, b, PRIMARY KEY (a), PRIMARY KEY (b COLLATE nocase DESC)) WITHOUT ROWID",
         {"a", "b"},
         {"", ""},
         {false, false},
         {},
         Keys{1, 0}},
    };
    for (const auto& c : cases) {
        // Names the SQL in each failure, since the checks below are the same for all cases.
        SCOPED_TRACE(c.sql);
        auto s = parse_create_table(c.sql);
        ASSERT_TRUE(s) << s.error();
        std::vector<std::string> names, types;
        std::vector<bool> virtuals;
        for (const auto& col : s->columns) {
            names.push_back(col.name);
            types.push_back(col.declared_type);
            virtuals.push_back(col.is_virtual);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(virtuals, c.virtuals);
        EXPECT_EQ(s->rowid_alias, c.alias);
        EXPECT_EQ(s->key_order, c.key_order);
    }
}

TEST(SqliteCreateTable, RefusesWhatItCannotRead) {
    // In the third case the open quote swallows the rest of the text, so no bracket is ever seen.
    // The last three have column lists that read well, but without rowids the key decides the
    // stored order, so a missing key, an unknown column or a key without columns is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"CREATE TABLE t", "no column list"},
        {"CREATE TABLE t(a, b", "no column list"},
        {"CREATE TABLE 't(a)", "no column list"},
        {"CREATE TABLE t()", "no columns"},
        {"CREATE TABLE t(  ,  )", "no columns"},
        {"CREATE TABLE t(PRIMARY KEY (a))", "no columns"},
        {"CREATE TABLE t(a, b) WITHOUT ROWID",
         "a WITHOUT ROWID table without a readable primary key"},
        {"CREATE TABLE t(a, PRIMARY KEY (zz)) WITHOUT ROWID",
         "a WITHOUT ROWID table without a readable primary key"},
        {"CREATE TABLE t(a, PRIMARY KEY) WITHOUT ROWID",
         "a WITHOUT ROWID table without a readable primary key"},
    };
    for (const auto& [sql, error] : cases) {
        auto s = parse_create_table(sql);
        ASSERT_FALSE(s) << sql;
        EXPECT_EQ(s.error(), error) << sql;
    }
}

// The decoder may hand the payload's buffer to a blob instead of copying it, but only when that
// blob is the last field read. The values must come out the same either way.
TEST(SqliteRecord, LastBlobTakesThePayloadStorage) {
    // (record, fields read, whether the blob should reuse the payload buffer)
    struct Case {
        Bytes bytes;
        // Fields beyond the cap are not read. With a cap of 2 the trailing NULL no longer counts,
        // so the same record that had to copy its blob can reuse the buffer.
        std::size_t cap;
        bool reuses;
    };
    const Case cases[] = {
        {{3, 1, 18, 7, 1, 2, 3}, SIZE_MAX, true},         // int, 3-byte blob at the end
        {{3, 18, 1, 1, 2, 3, 7}, SIZE_MAX, false},        // blob before an int
        {{4, 1, 18, 0, 7, 1, 2, 3}, SIZE_MAX, false},     // a NULL after the blob
        {{4, 1, 18, 0, 7, 1, 2, 3}, 2, true},             // ... that is never read
        {{3, 1, 19, 7, 'a', 'b', 'c'}, SIZE_MAX, false},  // text, not a blob
    };
    for (const Case& c : cases) {
        // The reference is decoded in full and then cut to the cap, because decode_record is
        // called without one.
        auto expected = decode_record(c.bytes);
        ASSERT_TRUE(expected);
        if (c.cap < expected->size()) expected->resize(c.cap);
        Bytes payload = c.bytes;
        // Taken before the move, as afterwards the payload may no longer own this buffer.
        const std::uint8_t* storage = payload.data();
        std::vector<RecordValue> out;
        ASSERT_TRUE(decode_record_taking(std::move(payload), out, c.cap));
        EXPECT_EQ(out, *expected);
        const RecordValue::Blob* blob = out.size() >= 2 ? out[1].blob() : nullptr;
        // Equal pointers mean that the blob starts where the payload did, so its bytes were
        // shifted to the front. In the first case 1, 2, 3 move from offset 4 to offset 0.
        EXPECT_EQ(blob != nullptr && blob->data() == storage, c.reuses);
    }
    Bytes broken{3, 1, 18, 7, 1};  // the blob runs past the payload
    std::vector<RecordValue> out;
    EXPECT_FALSE(decode_record_taking(std::move(broken), out));
}

}  // namespace
}  // namespace orvella::data::sqlite
