// The table, row index and row formats of file geodatabases, over bytes
// built here field by field.
#include "data/filegdb/table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "gdb_writer.hpp"

namespace orvella {
namespace {

namespace fg = data::filegdb;
namespace w = tests::gdbw;
using w::Bytes;

// Builds integers, headers, row indexes and rows as raw bytes, feeds them to the reader and
// compares the result with exact values or exact error texts. The tests go up in layers: integer
// forms first, then the table header, then the row index, and at the end rows, which need a header
// read from the same bytes to be decoded. Refusal cases mostly start from good bytes with one
// thing changed, so that the expected message points at a single check. The spans handed to the
// reader borrow from their buffer, which must outlive the call.
std::span<const std::uint8_t> span_of(const Bytes& b) {
    return {b.data(), b.size()};
}

// Both forms carry seven bits per byte, low bits first, with 0x80 meaning that more follows. The
// signed form gives up bit 0x40 of its first byte for the sign, which leaves six bits there. So
// 0xC0 0x01 is 64 + 128 = 192 unsigned, but signed it is minus (1 << 6) = -64.
TEST(FileGdbIntegers, VarintFormsAndCounts) {
    const struct {
        Bytes bytes;
        std::optional<std::uint64_t> unsigned_value;
        std::optional<std::int64_t> signed_value;
    } cases[] = {
        {{0x00}, 0, 0},
        {{0x7F}, 127, -63},
        {{0x41}, 65, -1},
        {{0x80, 0x01}, 128, 64},
        {{0xC0, 0x01}, 192, -64},
        {{0x80}, std::nullopt, std::nullopt},  // runs past the end
        // Ten bytes with a last byte of 1: the top bit.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         std::numeric_limits<std::uint64_t>::max(),
         -std::numeric_limits<std::int64_t>::max()},
        // A tenth byte above 1 breaks the form.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, std::nullopt, std::nullopt},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        fg::Cursor a{span_of(c.bytes)};
        EXPECT_EQ(fg::read_varuint(a), c.unsigned_value);
        // A second cursor over the same bytes, because the first read has already moved its own.
        fg::Cursor b{span_of(c.bytes)};
        EXPECT_EQ(fg::read_varint(b), c.signed_value);
    }
    // A count is bounded by the bytes after it and by 2^24.
    const struct {
        Bytes bytes;
        // Size in bytes of one counted item; the count times this size is weighed against the
        // bytes left after the varint.
        std::size_t item;
        std::optional<std::uint64_t> count;
    } counts[] = {
        {{0x01}, 2, 1},                      // one item always passes the room test
        {{0x02, 0, 0, 0}, 2, std::nullopt},  // 3 bytes left hold one 2-byte item
        {{0x02, 0, 0, 0, 0}, 2, 2},
        {{0x80, 0x80, 0x80, 0x08}, 1, std::nullopt},  // 2^24 + ... too large
    };
    for (const auto& c : counts) {
        fg::Cursor cur{span_of(c.bytes)};
        EXPECT_EQ(fg::read_count(cur, c.item), c.count);
    }
    // The count 2^24 + 1 takes four varint bytes, and the buffer still holds 2^24 + 5 bytes after
    // them. One-byte items would therefore fit, so only the fixed upper bound can refuse this
    // count.
    Bytes big(0x1000001 + 8, 0);
    w::Bytes head;
    w::put_varuint(head, 0x1000001);
    std::copy(head.begin(), head.end(), big.begin());
    fg::Cursor cur{span_of(big)};
    EXPECT_FALSE(fg::read_count(cur, 1));
}

// Each damaged table keeps the parts before its damage intact, so the reader gets as far as the
// check under test. Errors are compared whole, kind and text, so changing a message breaks this
// test too.
TEST(FileGdbHeader, RefusalsAndMessages) {
    using E = data::DataError;
    w::TableSpec spec;
    spec.fields = {{"OBJECTID", 6, false}, {"name", 4}};
    const Bytes good = w::make_table(spec, {}).table;
    Bytes negative = good;
    const std::int64_t minus = -1;
    // Byte 32 of the 40-byte file header holds the 64-bit position of the field section; a
    // negative one is refused as a header error.
    std::memcpy(negative.data() + 32, &minus, 8);
    Bytes no_field_header = good;
    // The field section starts at byte 40 and its 16-bit field count sits 12 bytes in. Eleven
    // bytes end before the count, while thirteen hold only its first half, hence two different
    // messages.
    no_field_header.resize(40 + 11);
    Bytes no_count = good;
    no_count.resize(40 + 13);
    Bytes too_many = good;
    const std::uint16_t n = 4097;
    std::memcpy(too_many.data() + 40 + 12, &n, 2);
    Bytes cut = good;
    // With no rows the table ends inside its last field description, so losing one byte leaves
    // that field incomplete. It gets the same answer as an unknown field type.
    cut.pop_back();
    w::TableSpec raster = spec;
    raster.fields.push_back({"r", 9});
    w::TableSpec seventeen = spec;
    // The unknown type comes first here, ahead of good fields, whereas the type 9 field above
    // comes last: the position makes no difference to the refusal.
    seventeen.fields.insert(seventeen.fields.begin(), {"x", 17});
    const struct {
        Bytes bytes;
        E error;
    } cases[] = {
        {Bytes(39, 0), E::message("unreadable table (header)")},
        {negative, E::message("unreadable table (header)")},
        {no_field_header, E::message("unreadable table (field header)")},
        {no_count, E::message("unreadable table (field count)")},
        {too_many, E::message("unreadable table (field count)")},
        {cut, E::unsupported_file_type("a field this reader doesn't know (a raster field?)")},
        {w::make_table(raster, {}).table,
         E::unsupported_file_type("a field this reader doesn't know (a raster field?)")},
        {w::make_table(seventeen, {}).table,
         E::unsupported_file_type("a field this reader doesn't know (a raster field?)")},
    };
    for (const auto& c : cases) {
        auto h = fg::read_table_header(span_of(c.bytes));
        // Must stop the test on success, since an error may only be read from a result that
        // failed.
        ASSERT_FALSE(h);
        EXPECT_EQ(h.error(), c.error) << h.error().to_text();
    }
    EXPECT_EQ(E::unsupported_file_type("x").to_text(), "unsupported file type: x");
    // The good header: an object id (never nullable) and a text field whose
    // default length is the one-byte varint 0.
    auto h = fg::read_table_header(span_of(good));
    ASSERT_TRUE(h) << h.error().to_text();
    ASSERT_EQ(h->fields.size(), 2u);
    EXPECT_EQ(h->fields[0].name, "OBJECTID");
    // The null bit is optional: the object id has none at all, while the text field has bit number
    // 0. Bits are numbered over nullable fields alone, so a field's bit can differ from its place
    // in the list.
    EXPECT_FALSE(h->fields[0].null_bit);
    EXPECT_EQ(h->fields[1].null_bit, 0u);
    EXPECT_EQ(h->nullable_count, 1u);
    EXPECT_EQ(h->kind, fg::GeometryKind::None);
    EXPECT_FALSE(h->geometry);
}

TEST(FileGdbHeader, GeometryParameters) {
    w::TableSpec spec;
    spec.geometry_type = 9;
    spec.has_z = true;
    spec.crs_wkt = "GEOGCS[\"x\"]";
    spec.x_origin = -400;
    spec.y_origin = -300;
    spec.xy_scale = 1e6;
    spec.z_origin = -50;
    spec.z_scale = 100;
    // Two geometry fields on purpose: the checks below want the first of them, at index 1, as the
    // shape field, with both counted as nullable.
    spec.fields = {{"OBJECTID", 6, false}, {"SHAPE", 7}, {"SHAPE2", 7}};
    // Both the M and the Z parameters, then the Z parameters alone: Z is the
    // pair that bit 2 announces either way.
    for (std::uint8_t flags : {std::uint8_t(0x07), std::uint8_t(0x05)}) {
        spec.geometry_flags = flags;
        // The table is a temporary that is gone once this statement ends, so the checks below also
        // rely on the header keeping its own copies of names and text.
        auto h = fg::read_table_header(span_of(w::make_table(spec, {}).table));
        ASSERT_TRUE(h) << h.error().to_text();
        EXPECT_EQ(h->kind, fg::GeometryKind::Multipatch);
        ASSERT_TRUE(h->geometry);
        EXPECT_EQ(h->geometry->crs_text, "GEOGCS[\"x\"]");
        EXPECT_EQ(h->geometry->x_origin, -400);
        EXPECT_EQ(h->geometry->y_origin, -300);
        EXPECT_EQ(h->geometry->xy_scale, 1e6);
        EXPECT_EQ(h->geometry->z_origin, -50) << int(flags);
        EXPECT_EQ(h->geometry->z_scale, 100) << int(flags);
        EXPECT_EQ(h->shape_field, 1u);
        EXPECT_EQ(h->nullable_count, 2u);
    }
    // Without bit 2 no Z parameters are announced, so the scale reads as 1.0 although the spec
    // still says 100.
    spec.geometry_flags = 0x01;
    auto h = fg::read_table_header(span_of(w::make_table(spec, {}).table));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->geometry->z_scale, 1.0);
    // A scale of 0 is refused.
    spec.xy_scale = 0;
    EXPECT_FALSE(fg::read_table_header(span_of(w::make_table(spec, {}).table)));
}

// Writes a version 3 index: a 16-byte header, the stored blocks of 1024 offsets each, then a
// trailer with the bitmap's word count, three zero words and the bitmap itself. Without a bitmap
// the trailer is just a zero count.
Bytes index_v3(std::uint32_t rows, std::uint32_t stored_blocks,
               std::optional<std::vector<std::uint32_t>> bitmap, std::uint32_t width = 4) {
    Bytes b;
    w::put<std::uint32_t>(b, 3);
    w::put<std::uint32_t>(b, stored_blocks);
    w::put<std::uint32_t>(b, rows);
    w::put<std::uint32_t>(b, width);
    // Stored entry i holds offset i + 100, low byte first, so an offset read back tells which
    // stored entry it came from.
    for (std::uint64_t i = 0; i < std::uint64_t{stored_blocks} * 1024; ++i)
        for (std::uint32_t k = 0; k < width; ++k)
            b.push_back(static_cast<std::uint8_t>((i + 100) >> (8 * k)));
    if (bitmap) {
        w::put<std::int32_t>(b, static_cast<std::int32_t>(bitmap->size()));
        for (int i = 0; i < 3; ++i) w::put<std::uint32_t>(b, 0);
        for (std::uint32_t word : *bitmap) w::put<std::uint32_t>(b, word);
    } else {
        w::put<std::int32_t>(b, 0);
    }
    return b;
}

TEST(FileGdbRowIndex, BlocksBitmapsAndRefusals) {
    // 6,144 rows, two stored blocks, the bitmap marking logical blocks 0 and 5.
    auto rows = fg::read_row_index(span_of(index_v3(6144, 2, std::vector<std::uint32_t>{0x21})));
    ASSERT_TRUE(rows) << rows.error().to_text();
    ASSERT_EQ(rows->size(), 2048u);
    EXPECT_EQ(rows->front(), (fg::RowEntry{1, 100}));
    EXPECT_EQ((*rows)[1023], (fg::RowEntry{1024, 1123}));
    EXPECT_EQ((*rows)[1024], (fg::RowEntry{5121, 1124}));
    EXPECT_EQ(rows->back(), (fg::RowEntry{6144, 2147}));
    // Without a bitmap, rows past R are not read; zero offsets are deleted rows.
    Bytes sparse = w::make_index({0, 40, 0, 77});
    auto plain = fg::read_row_index(span_of(sparse));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (std::vector<fg::RowEntry>{{2, 40}, {4, 77}}));
    // Offsets of 5 and 6 bytes.
    for (std::uint32_t width : {5u, 6u}) {
        // The first offset needs all five bytes, so a reader that took only four would lose its
        // top byte, 0x01.
        auto wide = fg::read_row_index(span_of(w::make_index({0x0102030405ULL, 7}, width)));
        ASSERT_TRUE(wide);
        EXPECT_EQ(*wide, (std::vector<fg::RowEntry>{{1, 0x0102030405ULL}, {2, 7}}));
    }

    using E = data::DataError;
    // These version 4 buffers grow from one another: the bare header lacks the 64-bit row count,
    // the next lacks the trailer, and the last two differ only in the trailer word. A 1 there
    // means missing blocks and is refused; a 0 is accepted.
    Bytes v4;
    w::put<std::uint32_t>(v4, 4);
    w::put<std::uint32_t>(v4, 0);
    w::put<std::uint32_t>(v4, 0);
    w::put<std::uint32_t>(v4, 4);
    Bytes v4_count = v4;
    w::put<std::int64_t>(v4_count, 5);
    Bytes v4_missing = v4_count;
    w::put<std::uint32_t>(v4_missing, 1);
    Bytes v4_ok = v4_count;
    w::put<std::uint32_t>(v4_ok, 0);
    Bytes v5 = w::make_index({1});
    v5[0] = 5;
    Bytes negative_rows = w::make_index({1});
    const std::int32_t minus = -1;
    // The row count of a version 3 index is the 32-bit number at byte 8, after the version and the
    // block count.
    std::memcpy(negative_rows.data() + 8, &minus, 4);
    Bytes bad_bitmap = index_v3(10, 1, std::vector<std::uint32_t>{1});
    // Leaves half of the only bitmap word, so the announced word count no longer fits the bytes.
    bad_bitmap.resize(bad_bitmap.size() - 2);
    const struct {
        Bytes bytes;
        E error;
    } cases[] = {
        {Bytes(11, 0), E::message("unreadable row index (header)")},
        {index_v3(1, 1, std::nullopt, 7), E::message("unreadable row index (offset size)")},
        {Bytes{3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0},
         E::message("unreadable row index (block count)")},
        {v5, E::unsupported_file_type("row index version 5")},
        {negative_rows, E::message("unreadable row index (row count)")},
        {v4, E::message("unreadable row index (row count)")},
        {v4_count, E::message("unreadable row index (trailer)")},
        {v4_missing, E::unsupported_file_type("a row index with missing blocks")},
        {bad_bitmap, E::message("unreadable row index (bitmap)")},
    };
    for (const auto& c : cases) {
        auto r = fg::read_row_index(span_of(c.bytes));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error) << r.error().to_text();
    }
    auto ok = fg::read_row_index(span_of(v4_ok));
    ASSERT_TRUE(ok);
    // Five rows are announced but no block is stored, so there are no entries to list, and that is
    // not an error.
    EXPECT_TRUE(ok->empty());
}

// Days since 1899-12-30 for a count of milliseconds since 1970.
double days_of(double ms) {
    return ms / 86400000.0 + 25569.0;
}

TEST(FileGdbRows, ValuesOfEveryKind) {
    w::TableSpec spec;
    spec.fields = {{"OBJECTID", 6, false},
                   {"i16", 0},
                   {"i32", 1},
                   {"f32", 2},
                   {"f64", 3},
                   {"s", 4},
                   {"when", 5},
                   {"day", 14},
                   {"time", 15},
                   {"tz", 16},
                   {"g", 10},
                   {"bin", 8},
                   {"i64", 13}};
    // The first three groups are stored low byte first and the last eight bytes in reading order:
    // 78 56 34 12 reads as 12345678, but 23 45 stays 2345.
    const Bytes guid = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB, 0x01, 0xEF,
                        0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01};
    Bytes tz;
    w::put<double>(tz, 25569.5);
    // The zone offset is in minutes: -330 is -05:30. The expected texts keep the stored clock time
    // and only append the offset; nothing is shifted to UTC.
    w::put<std::int16_t>(tz, -330);
    Bytes tz_plus;
    w::put<double>(tz_plus, 25569.0);
    w::put<std::int16_t>(tz_plus, 330);
    // One row with every nullable field present, in field order, since values carry no tags and
    // are found only by their order. Just the zone value and the double vary between rows.
    const auto full = [&](const Bytes& offset_value, double f64) {
        return w::RowBody(12)
            .num<std::int16_t>(-5)
            .num<std::int32_t>(70000)
            .num<float>(std::numeric_limits<float>::quiet_NaN())
            .num<double>(f64)
            .text("Zürich")
            .num<double>(25569.0)
            .num<double>(days_of(86400000.0 * 365))
            .num<double>(0.75)
            .raw(offset_value)
            .raw(guid)
            .blob({1, 2, 3})
            .num<std::int64_t>(-(std::int64_t{1} << 40))
            .bytes();
    };
    Bytes all_null_body = w::RowBody(12).bytes();
    // Twelve nullable fields take twelve null bits: all of the first byte and the low four of the
    // second. A set bit means null, and such a field has no bytes in the body.
    all_null_body[0] = 0xFF;
    all_null_body[1] = 0x0F;
    const Bytes huge = w::RowBody(12)
                           .null(0)
                           .null(1)
                           .null(2)
                           .null(3)
                           .null(4)
                           .num<double>(1e12)
                           .null(6)
                           .null(7)
                           .null(8)
                           .null(9)
                           .null(10)
                           .null(11)
                           .bytes();
    Bytes short_text = w::RowBody(12).null(0).null(1).null(2).null(3).text("abc").bytes();
    // 0xEF clears bit 4 alone, the text field's bit. Its length still says 3 after the last letter
    // is dropped, so the text reaches one byte too far.
    short_text[0] = 0xEF;  // only the text field present
    short_text[1] = 0x0F;
    short_text.pop_back();
    const auto t = w::make_table(
        spec, {full(tz, 2.5), full(tz_plus, std::nan("")), all_null_body, huge, short_text});
    auto h = fg::read_table_header(span_of(t.table));
    ASSERT_TRUE(h) << h.error().to_text();

    using V = data::Value;
    auto row = fg::read_row(*h, span_of(t.table), t.offsets[0]);
    ASSERT_TRUE(row);
    // The first value is Null because the row body holds nothing for the object id; the other
    // twelve follow the field list.
    const std::vector<V> expected = {V(),
                                     V::integer(-5),
                                     V::integer(70000),
                                     V(),  // NaN
                                     V::real(2.5),
                                     V::text("Zürich"),
                                     V::text("1970-01-01T00:00:00"),
                                     V::text("1971-01-01"),
                                     V::text("18:00:00"),
                                     V::text("1970-01-01T12:00:00-05:30"),
                                     V::text("{12345678-ABCD-EF01-2345-6789ABCDEF01}"),
                                     V::text("AQID"),  // the blob's bytes in Base64
                                     V::integer(-(std::int64_t{1} << 40))};
    EXPECT_EQ(row->values, expected);
    auto plus = fg::read_row(*h, span_of(t.table), t.offsets[1]);
    ASSERT_TRUE(plus);
    EXPECT_EQ(plus->values[4], V());
    EXPECT_EQ(plus->values[9], V::text("1970-01-01T00:00:00+05:30"));
    // Every nullable field null: no bytes taken.
    auto nulls = fg::read_row(*h, span_of(t.table), t.offsets[2]);
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->values, std::vector<V>(13));
    // A date whose milliseconds reach 1e16 is Null.
    auto big = fg::read_row(*h, span_of(t.table), t.offsets[3]);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->values[6], V());
    // A text one byte past the row fails the whole row, as does a row that
    // runs past the file.
    EXPECT_FALSE(fg::read_row(*h, span_of(t.table), t.offsets[4]));
    // One offset leaves two bytes before the end of the table and the other lies beyond it; both
    // must come back as failures.
    EXPECT_FALSE(fg::read_row(*h, span_of(t.table), t.table.size() - 2));
    EXPECT_FALSE(fg::read_row(*h, span_of(t.table), t.table.size() + 10));
}

// Text in a table not marked as UTF-8 is read as UTF-16, low byte first. The broken tail, 0xD83D
// without its partner plus one odd byte, becomes a single U+FFFD, and the "ab" before it survives.
TEST(FileGdbRows, Utf16TextAndShapeSlices) {
    w::TableSpec spec;
    spec.utf8 = false;
    spec.geometry_type = 1;
    spec.fields = {{"OBJECTID", 6, false}, {"s", 4}, {"SHAPE", 7}};
    Bytes utf16;
    w::put_utf16(utf16, "ab");
    utf16.push_back(0x3D);  // a lone high surrogate, then an odd last byte
    utf16.push_back(0xD8);
    utf16.push_back(0x41);
    const Bytes shape = w::point_shape(5, 6);
    // The text goes in as a blob because a length in bytes followed by raw bytes is the form
    // needed, and the text helper couldn't carry the broken ending.
    const auto t = w::make_table(spec, {w::RowBody(2).blob(utf16).blob(shape).bytes()});
    auto h = fg::read_table_header(span_of(t.table));
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->utf8);
    auto row = fg::read_row(*h, span_of(t.table), t.offsets[0]);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->values[1], data::Value::text("ab\xEF\xBF\xBD"));
    ASSERT_TRUE(row->shape);
    // The slice's position counts from the start of the table, not of the row, and its length
    // leaves out the length prefix. The geometry is handed over only this way; its place among the
    // values stays Null.
    EXPECT_EQ(Bytes(t.table.begin() + row->shape->pos,
                    t.table.begin() + row->shape->pos + row->shape->len),
              shape);
    EXPECT_EQ(row->values[2], data::Value());
}

}  // namespace
}  // namespace orvella
