// The codec's pieces on small hand-made byte strings: the Thrift compact
// reader (skipping, hostile counts, depth, truncation), the footer and
// schema, the RLE/bit-packed hybrid and levels, each value decoder and the
// decompressors, with the faults each must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/codec_internal.hpp"
#include "data/parquet/reader.hpp"
#include "data/parquet/writer.hpp"

namespace parquet_codec_units_test {

namespace pq = orvella::data::parquet;
namespace pd = orvella::data::parquet::detail;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters one for one, embedded zeros included, with no terminator or length prefix
// added. Expected sizes such as the 5 of "hello" therefore count exactly the visible characters.
Bytes str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// Joins the parts in the order given. Tests use it to put a hand-written header or trailer around
// a readable payload, so the offsets of the result are the running sums of the part sizes.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <class T>
std::string error_of(const std::variant<T, std::string>& v) {
    // A success yields a fixed marker instead of an empty string. A search for an expected message
    // then fails on it and prints something readable, and comparing with the marker itself checks
    // that some error came back when its wording does not matter.
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v)
                                                  : std::string("<no error>");
}

// Runs `f` expecting a DecodeError whose text contains `part`.
template <class F>
void expect_decode_error(F&& f, const std::string& part) {
    // Only DecodeError is caught here. An exception of another type leaves the helper and fails
    // the test through gtest, so the kind of exception is checked as well as its text. ADD_FAILURE
    // records the failure without throwing, so it can stand inside the try block.
    try {
        f();
        ADD_FAILURE() << "no error, expected one containing '" << part << "'";
    } catch (const pd::DecodeError& e) {
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
}

// ---- Thrift and the footer

TEST(ParquetThrift, HostileFootersAreRefused) {
    // In a compact-protocol field header the high four bits are the step from the previous field
    // id and the low four the type. 0x7c is thus field 7 of type 12, a struct, and each 0x1c opens
    // another struct as field 1 of the one before. That makes 101 nested structs, and the 101 zero
    // bytes are their stops.
    Bytes deep = {0x7c};  // field 7 (unknown to the reader), a struct
    for (int i = 0; i < 100; ++i) deep.push_back(0x1c);
    deep.insert(deep.end(), 101, 0x00);
    // Each entry is a footer with one planted fault. The list count decodes to 4294967295 and the
    // map count to 33554431 with only a byte or two left, so a reader has to compare counts with
    // the remaining input before reserving room. The string claims 127 bytes and has 2. In the
    // last entry the varint is 35 one bits, which zigzag turns into -17179869184, too small for a
    // 32-bit version.
    const struct {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"deep nesting", deep, "nests too deeply"},
        {"a list count past the bytes",
         {0x29, 0xfc, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00},
         "longer than the bytes left"},
        {"a map count past the bytes",
         {0x7b, 0xff, 0xff, 0xff, 0x0f, 0x55, 0x00},
         "longer than the bytes left"},
        {"a truncated varint", {0x15, 0x80, 0x80}, "ends early"},
        {"an over-long varint",
         {0x16, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x00},
         "number"},
        {"a string past the bytes", {0x68, 0x7f, 'a', 'b'}, "longer than the bytes left"},
        {"a missing stop", {0x15, 0x02}, "ends early"},
        {"an unknown field type", {0x1d, 0x00}, "unknown metadata field type"},
        {"a version beyond 32 bits", {0x15, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x00}, "out of range"},
    };
    for (const auto& c : cases) {
        auto r = pq::parse_file_metadata(c.bytes);
        EXPECT_NE(error_of(r).find(c.error), std::string::npos) << c.what << ": " << error_of(r);
    }
}

TEST(ParquetThrift, UnknownFieldsOfEveryTypeAreSkipped) {
    // A header whose high four bits are zero is the long form: the id follows as a zigzag varint,
    // so 0x28, which is 40, means field 20. The last field needs this form because ids step from
    // 30 back to 6, which a positive step cannot express. Plain integers are zigzag too, so 0x04
    // is 2, while a byte value such as 0x7f is taken as it stands. The bool of field 2 lives in
    // its header's type and has no payload to skip.
    const Bytes good = {
        0x15, 0x04,  // 1: version 2
        0x11,        // 2: a bool where a list belongs (skipped)
        0x13, 0x7f,  // 3: num_rows as a byte, 127
        0x07, 0x28, 0,    0,    0,   0,   0,    0,   0xf0,
        0x3f,                                              // long-form id 20: a double (skipped)
        0x0c, 0x3c,                                        // long-form id 30: a struct (skipped)
        0x19, 0x25, 0x02, 0x04,                            //   1: list<i32> [1, 2]
        0x1b, 0x01, 0x86, 0x02, 'h', 'i', 0x06,            //   2: map<binary,i64> {"hi": 3}
        0x1a, 0x11, 0x01,                                  //   3: set<bool> {true}
        0x00,                                              // end of struct 30
        0x08, 0x0c, 0x06, 'w',  'r', 'i', 't',  'e', 'r',  // long-form id 6: created_by
        0x00,
    };
    auto r = pq::parse_file_metadata(good);
    ASSERT_TRUE(std::holds_alternative<pq::FileMetaData>(r)) << error_of(r);
    const auto& md = std::get<pq::FileMetaData>(r);
    EXPECT_EQ(md.version, 2);
    EXPECT_EQ(md.num_rows, 127);
    // This field comes after the skipped ones, so it reads correctly only if each skip consumed
    // exactly its own bytes. A skip one byte short or long would shift the header and the string.
    EXPECT_EQ(md.created_by, "writer");
}

TEST(ParquetThrift, FootersRoundTripThroughTheWriter) {
    pq::FileMetaData md;
    md.version = 2;
    // The row count is larger than 32 bits can hold, so a writer or reader that narrowed it would
    // fail the comparison below.
    md.num_rows = 1234567890123;
    md.created_by = "unit";
    md.key_value_metadata = {{"geo", std::string("{\"version\":\"1.1.0\"}")},
                             {"empty", std::nullopt}};
    pq::SchemaElement root;
    root.name = "schema";
    root.num_children = 2;
    pq::SchemaElement g;
    g.name = "geometry";
    g.type = pq::PhysicalType::ByteArray;
    g.repetition = pq::Repetition::Optional;
    pq::SchemaElement x;
    x.name = "x";
    x.type = pq::PhysicalType::Double;
    x.repetition = pq::Repetition::Required;
    // The schema is a flat list in depth-first order with the root first. The root's two children
    // are the two entries after it, so changing the list means changing num_children too.
    md.schema = {root, g, x};
    pq::RowGroup rg;
    rg.num_rows = 10;
    rg.total_byte_size = 99;
    // The two chunks differ in type, path, sizes and offset so that a mix-up between columns
    // shows. For i = 1 the compressed size is 100 + 1 = 101 and the data page offset 4 + 100 * 1 =
    // 104, the numbers checked after parsing.
    for (int i = 0; i < 2; ++i) {
        pq::ColumnChunk c;
        pq::ColumnMetaData m;
        m.type = i == 0 ? pq::PhysicalType::ByteArray : pq::PhysicalType::Double;
        m.encodings = {pq::Encoding::Plain, pq::Encoding::Rle};
        m.path_in_schema = {i == 0 ? "geometry" : "x"};
        m.codec = pq::Codec::Snappy;
        m.num_values = 10;
        m.total_compressed_size = 100 + i;
        m.total_uncompressed_size = 200 + i;
        m.data_page_offset = 4 + 100 * i;
        pq::Statistics st;
        // The explicit length of 8 is needed because the literal starts with zero bytes, at which
        // a plain C string would end. The bytes are the little-endian doubles -1.0 and, for the
        // maximum, 1.0.
        st.min_value = std::string("\x00\x00\x00\x00\x00\x00\xf0\xbf", 8);
        st.max_value = std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8);
        st.null_count = 0;
        m.statistics = st;
        c.meta_data = m;
        c.file_offset = m.data_page_offset;
        rg.columns.push_back(c);
    }
    md.row_groups = {rg};
    auto r = pq::parse_file_metadata(pq::serialize_file_metadata(md));
    ASSERT_TRUE(std::holds_alternative<pq::FileMetaData>(r)) << error_of(r);
    const auto& back = std::get<pq::FileMetaData>(r);
    EXPECT_EQ(back.num_rows, md.num_rows);
    EXPECT_EQ(back.created_by, md.created_by);
    ASSERT_EQ(back.key_value_metadata.size(), 2u);
    EXPECT_EQ(back.key_value_metadata[0].value, md.key_value_metadata[0].value);
    ASSERT_EQ(back.schema.size(), 3u);
    EXPECT_EQ(back.schema[1].name, "geometry");
    EXPECT_EQ(back.schema[2].type, pq::PhysicalType::Double);
    ASSERT_EQ(back.row_groups.size(), 1u);
    const auto& m1 = *back.row_groups[0].columns[1].meta_data;
    EXPECT_EQ(m1.path_in_schema, std::vector<std::string>{"x"});
    EXPECT_EQ(m1.data_page_offset, 104);
    EXPECT_EQ(m1.total_compressed_size, 101);
    // This must be a fatal check, since the next one dereferences the optional statistics.
    ASSERT_TRUE(m1.statistics);
    EXPECT_EQ(m1.statistics->min_value,
              md.row_groups[0].columns[1].meta_data->statistics->min_value);
    EXPECT_EQ(m1.encodings, md.row_groups[0].columns[1].meta_data->encodings);

    pq::PageHeader h;
    h.type = pq::PageType::DataPageV2;
    h.uncompressed_page_size = 70;
    h.compressed_page_size = 50;
    pq::DataPageHeaderV2 v2;
    v2.num_values = 10;
    v2.num_nulls = 2;
    v2.num_rows = 10;
    v2.definition_levels_byte_length = 3;
    // The format treats a missing is_compressed as true. False therefore survives the round trip
    // only if the writer really stores it and the reader does not fall back to the default.
    v2.is_compressed = false;
    h.data_page_header_v2 = v2;
    Bytes hb = pq::serialize_page_header(h);
    const std::size_t header_size = hb.size();
    // Three bytes stand in for page data after the header. The parser has to stop at the header's
    // own end and report that position in used, because a page's data is found by it.
    hb.insert(hb.end(), {1, 2, 3});
    std::size_t used = 0;
    auto ph = pq::parse_page_header(hb, used);
    ASSERT_TRUE(std::holds_alternative<pq::PageHeader>(ph)) << error_of(ph);
    EXPECT_EQ(used, header_size);
    const auto& back_h = std::get<pq::PageHeader>(ph);
    ASSERT_TRUE(back_h.data_page_header_v2);
    EXPECT_FALSE(back_h.data_page_header_v2->is_compressed);
    EXPECT_EQ(back_h.data_page_header_v2->num_nulls, 2);
    EXPECT_EQ(back_h.data_page_header_v2->definition_levels_byte_length, 3);
}

TEST(ParquetFooter, OpenRefusesBadTails) {
    // Wraps the bytes in an in-memory source and returns the error text of opening it, so each
    // tail below can be tested in one line.
    auto open = [](Bytes b) {
        auto src = pq::memory_source(std::make_shared<const Bytes>(std::move(b)));
        return error_of(pq::ParquetFile::open(src));
    };
    EXPECT_NE(open(str("PAR1")).find("too short"), std::string::npos);
    EXPECT_NE(open(str("PAR1xxxxxxxxxxxxPAR2")).find("no PAR1"), std::string::npos);
    // The four bytes before the closing magic are the little-endian footer length, here 2147483647
    // in a file of 16 bytes. The length has to be checked against the file size before it is used
    // to find where the footer starts.
    EXPECT_NE(open(cat({str("PAR1xxxx"), {0xff, 0xff, 0xff, 0x7f}, str("PAR1")}))
                  .find("longer than the file"),
              std::string::npos);
    // PARE in place of PAR1 marks a file with an encrypted footer, which gets a message of its own
    // instead of the general one for a wrong magic.
    EXPECT_NE(open(cat({str("PAR1xxxx"), {0x04, 0, 0, 0}, str("PARE")})).find("encrypted"),
              std::string::npos);
    // A footer that is not Thrift.
    EXPECT_NE(open(cat({str("PAR1"), {0x15}, {0x01, 0, 0, 0}, str("PAR1")})), "<no error>");
}

TEST(ParquetSchema, LeafColumnsCarryTheirLevels) {
    // Builds one schema entry. A group has no physical type and gives a child count, while a leaf
    // has a type and passes nullopt for the count, leaving num_children unset.
    auto el = [](const char* name, std::optional<pq::PhysicalType> t, pq::Repetition r,
                 std::optional<int> kids) {
        pq::SchemaElement e;
        e.name = name;
        e.type = t;
        e.repetition = r;
        if (kids) e.num_children = *kids;
        return e;
    };
    using R = pq::Repetition;
    // The tree is flattened depth first: the root's three children are id, pts and name, and pts
    // holds list, which holds element. Each child count must match the entries that follow, and
    // the faulty schemas below are made by breaking that match.
    const std::vector<pq::SchemaElement> schema = {
        el("schema", std::nullopt, R::Required, 3),
        el("id", pq::PhysicalType::Int64, R::Required, std::nullopt),
        el("pts", std::nullopt, R::Optional, 1),
        el("list", std::nullopt, R::Repeated, 1),
        el("element", pq::PhysicalType::Float, R::Optional, std::nullopt),
        el("name", pq::PhysicalType::ByteArray, R::Optional, std::nullopt),
    };
    auto r = pq::leaf_columns(schema);
    ASSERT_TRUE(std::holds_alternative<std::vector<pq::LeafColumn>>(r)) << error_of(r);
    const auto& leaves = std::get<std::vector<pq::LeafColumn>>(r);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0].dotted_path(), "id");
    EXPECT_EQ(leaves[0].max_definition_level, 0);
    EXPECT_EQ(leaves[1].dotted_path(), "pts.list.element");
    // An optional or repeated ancestor, or the leaf itself, adds one definition level, and a
    // repeated one adds a repetition level as well. For pts.list.element that is 1 + 1 + 1 = 3
    // definition levels and 1 repetition level. The required root adds nothing.
    EXPECT_EQ(leaves[1].max_definition_level, 3);
    EXPECT_EQ(leaves[1].max_repetition_level, 1);
    EXPECT_EQ(leaves[1].schema_index, 4u);
    EXPECT_EQ(leaves[2].dotted_path(), "name");
    EXPECT_EQ(leaves[2].max_definition_level, 1);

    auto bad = schema;
    // The root now promises a fourth child, but the list ends after name.
    bad[0].num_children = 4;
    EXPECT_NE(error_of(pq::leaf_columns(bad)).find("past its end"), std::string::npos);
    bad = schema;
    bad[5].type.reset();
    EXPECT_NE(error_of(pq::leaf_columns(bad)).find("without a type"), std::string::npos);
    bad = schema;
    // With two children the root is complete after id and pts, which leaves name at index 5
    // belonging to no group.
    bad[0].num_children = 2;
    EXPECT_NE(error_of(pq::leaf_columns(bad)).find("outside its tree"), std::string::npos);
    EXPECT_NE(error_of(pq::leaf_columns({})).find("empty"), std::string::npos);
}

// ---- levels and the RLE / bit-packed hybrid

TEST(ParquetRle, RunsAndPackedGroups) {
    // An RLE run of five 3s, then one bit-packed group of 0..7 at 3 bits.
    const Bytes b = {0x0a, 0x03, 0x03, 0x88, 0xc6, 0xfa};
    // The low bit of a run header picks the kind. 0x0a is even, so it is a repeated run of 10 / 2
    // = 5 values with the value in the next byte. 0x03 is odd, so it is 3 / 2 = 1 group of 8
    // packed values, taking 3 bytes at 3 bits each, lowest bits first.
    pd::RleHybridDecoder d(b, 3);
    std::uint32_t out[13];
    d.get(out, 13);
    const std::uint32_t want[13] = {3, 3, 3, 3, 3, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_TRUE(std::equal(out, out + 13, want));
    // The decoder keeps its place between calls, so after the 13 values one more request finds no
    // further run.
    expect_decode_error([&] { d.get(out, 1); }, "end early");

    // A run declaring two groups holding the bytes of one: the first eight
    // values read, the ninth does not.
    const Bytes short_run = {0x05, 0x88, 0xc6, 0xfa};
    pd::RleHybridDecoder s(short_run, 3);
    s.get(out, 8);
    EXPECT_EQ(out[7], 7u);
    expect_decode_error([&] { s.get(out, 1); }, "end early");

    // A huge RLE run costs only what is asked.
    const Bytes huge = {0xfe, 0xff, 0xff, 0xff, 0x0f, 0x01};
    // The header decodes to 4294967294, an even number, so the run is 2147483647 ones long. Only
    // 13 are asked for, and no storage of the run's length should be needed.
    pd::RleHybridDecoder h(huge, 1);
    h.get(out, 13);
    EXPECT_EQ(out[12], 1u);

    expect_decode_error([] { pd::RleHybridDecoder(Bytes{}, 33); }, "above 32");
    // An RLE value wider than its bit width.
    const Bytes wide = {0x02, 0x05};
    // The header 0x02 is a run of one value, and that value is 5, while 2 bits hold at most 3. The
    // byte has room for more than the width allows, so the value needs a check of its own.
    pd::RleHybridDecoder w(wide, 2);
    expect_decode_error([&] { w.get(out, 1); }, "wider");
}

TEST(ParquetLevels, PrefixedRleAndDeprecatedBitPacking) {
    std::int16_t out[8];
    // Prefixed RLE: length 2, a run of 8 ones at 1 bit.
    const Bytes rle = {0x02, 0, 0, 0, 0x10, 0x01, 0xee};
    // The result is the number of bytes used: 4 for the length prefix and 2 for the run. The final
    // 0xee belongs to whatever follows the levels and must not be counted.
    EXPECT_EQ(pd::decode_levels(rle, pq::Encoding::Rle, 1, 8, true, out), 6u);
    EXPECT_EQ(out[7], 1);
    // The deprecated BIT_PACKED levels go most significant bit first.
    const Bytes msb = {0x05, 0x39, 0x77};
    // Read from the top bit, 0x05 0x39 0x77 splits into 000 001 010 011 100 101 110 111, the
    // levels 0 to 7. Eight levels at 3 bits take exactly 3 bytes.
    EXPECT_EQ(pd::decode_levels(msb, pq::Encoding::BitPacked, 7, 8, false, out), 3u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], i);
    // The level above the maximum shows why a width check is not enough. A maximum of 2 needs 2
    // bits, and 2 bits can also hold 3, so the run decodes properly and each level still has to be
    // compared with the column's maximum.
    const struct {
        const char* what;
        Bytes bytes;
        pq::Encoding enc;
        int max;
        const char* error;
    } bad[] = {
        {"length past the page",
         {0x09, 0, 0, 0, 0x10, 0x01},
         pq::Encoding::Rle,
         1,
         "longer than their page"},
        {"no length", {0x09, 0}, pq::Encoding::Rle, 1, "end early"},
        {"a level above the maximum",
         {0x02, 0, 0, 0, 0x10, 0x03},
         pq::Encoding::Rle,
         2,
         "above its column"},
        {"bit-packed too short", {0x05}, pq::Encoding::BitPacked, 7, "end early"},
        {"another encoding", {0, 0, 0, 0}, pq::Encoding::Plain, 1, "unsupported"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        expect_decode_error([&] { pd::decode_levels(c.bytes, c.enc, c.max, 8, true, out); },
                            c.error);
    }
}

// ---- value decoders

TEST(ParquetDecode, PlainValuesAndTheirBounds) {
    pq::ColumnValues v;
    v.type = pq::PhysicalType::ByteArray;
    const Bytes ba = {2, 0, 0, 0, 'h', 'i', 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(pd::decode_plain(ba, pq::PhysicalType::ByteArray, 0, 3, v), ba.size());
    // The entries of ends are running totals, so value i occupies the bytes from the previous end
    // up to ends[i]. The empty second value repeats the end before it, giving 2, 2, 5.
    EXPECT_EQ(v.ends, (std::vector<std::uint64_t>{2, 2, 5}));
    EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), "hiabc");

    pq::ColumnValues b;
    // Booleans are packed from the lowest bit upward. The first byte gives 1, 0, 1, 0, 0, 1, 0, 1,
    // and the ninth value is the lowest bit of the second byte.
    const Bytes bits = {0b10100101, 0b1};
    pd::decode_plain(bits, pq::PhysicalType::Boolean, 0, 9, b);
    EXPECT_EQ(b.booleans, (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1}));

    // In the huge count, 2^40 values of 4 bytes would need 4 TiB while 8 bytes are present. The
    // count has to be refused against the input before output is sized from it. The other short
    // inputs miss by little: 15 bytes where two int64 values need 16, and 8 bits where 9 booleans
    // are asked for.
    const struct {
        const char* what;
        Bytes bytes;
        pq::PhysicalType type;
        std::int32_t len;
        std::size_t n;
        const char* error;
    } bad[] = {
        {"int64 short", Bytes(15), pq::PhysicalType::Int64, 0, 2, "fewer values"},
        {"a huge count", Bytes(8), pq::PhysicalType::Int32, 0, std::size_t{1} << 40,
         "fewer values"},
        {"a length past the page",
         {9, 0, 0, 0, 'x'},
         pq::PhysicalType::ByteArray,
         0,
         1,
         "longer than its page"},
        {"a length prefix cut", {9, 0}, pq::PhysicalType::ByteArray, 0, 1, "fewer values"},
        {"booleans short", {0xff}, pq::PhysicalType::Boolean, 0, 9, "fewer values"},
        {"a zero fixed length", Bytes(4), pq::PhysicalType::FixedLenByteArray, 0, 1,
         "positive length"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        pq::ColumnValues out;
        expect_decode_error([&] { pd::decode_plain(c.bytes, c.type, c.len, c.n, out); }, c.error);
    }
}

TEST(ParquetDecode, DeltaBinaryPacked) {
    // Block 128 in 4 miniblocks, 5 values from 1, deltas of 1 at 0 bits.
    const Bytes ones = {0x80, 0x01, 0x04, 0x05, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00};
    std::vector<std::int64_t> out;
    // Miniblocks of width 0 have no data bytes, so the stream ends right after the four widths and
    // all ten bytes are consumed.
    EXPECT_EQ(pd::decode_delta_binary_packed(ones, 5, out), ones.size());
    EXPECT_EQ(out, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

    // Wrapping: from the largest int64 a delta of 1 gives the smallest.
    Bytes wrap = {0x80, 0x01, 0x04, 0x02};
    wrap.insert(wrap.end(),
                {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});  // zigzag(INT64_MAX)
    // The block has a minimum delta of 1, written as zigzag 2, and four zero widths. The sum has
    // to wrap modulo 2^64, which needs unsigned arithmetic, since overflow of a signed addition is
    // undefined in C++.
    wrap.insert(wrap.end(), {0x02, 0x00, 0x00, 0x00, 0x00});
    out.clear();
    pd::decode_delta_binary_packed(wrap, 2, out);
    EXPECT_EQ(out, (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::min()}));

    // Deltas at 2 bits with min delta -1: values 10, 9, 11, 12.
    // 3 deltas -1, 2, 1 → minus min -1 → 0, 3, 2 at 2 bits: 0b00101100 (LSB first: 0,3,2,0).
    const Bytes packed = {0x08, 0x01, 0x04, 0x14, 0x01, 0x02, 0b00101100};
    out.clear();
    pd::decode_delta_binary_packed(packed, 4, out);
    EXPECT_EQ(out, (std::vector<std::int64_t>{10, 9, 11, 12}));

    // A count of zero miniblocks must be caught before the block size is divided by it. The
    // miniblock cut short declares 64-bit deltas and has no data after the width, unlike the short
    // but sufficient one above. Asking for 6 values of a stream that declares 5 is also an error.
    const struct {
        const char* what;
        Bytes bytes;
        std::size_t n;
        const char* error;
    } bad[] = {
        {"a bit width above 64", {0x80, 0x01, 0x04, 0x05, 0x02, 0x02, 65, 0, 0, 0}, 5, "above 64"},
        {"more values than declared", ones, 6, "fewer values"},
        {"a block size not of eights", {0x0c, 0x04, 0x05, 0x02}, 5, "block size"},
        {"no miniblocks", {0x80, 0x01, 0x00, 0x05, 0x02}, 5, "block size"},
        {"a miniblock cut short", {0x08, 0x01, 0x04, 0x14, 0x01, 0x40}, 4, "ends early"},
        {"truncated header", {0x80}, 1, "ends early"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        std::vector<std::int64_t> o;
        expect_decode_error([&] { pd::decode_delta_binary_packed(c.bytes, c.n, o); }, c.error);
    }
}

// A DELTA_BINARY_PACKED run of `v` (all deltas zero-width after the min).
Bytes dbp_const_deltas(std::int64_t first, std::int64_t delta, std::size_t n) {
    // Zigzag puts the sign in the lowest bit so that small negative numbers stay short: -1 becomes
    // 1 and 2 becomes 4. The cast comes before the shift so that the shift is done on an unsigned
    // number.
    auto zz = [](std::int64_t x) {
        return (static_cast<std::uint64_t>(x) << 1) ^ static_cast<std::uint64_t>(x >> 63);
    };
    // Writes seven bits at a time, lowest first, with the top bit set while more follow, so 128
    // becomes 0x80 0x01. The loop tests at its end because zero still needs one byte.
    auto uleb = [](Bytes& b, std::uint64_t v) {
        do {
            std::uint8_t c = v & 0x7f;
            v >>= 7;
            b.push_back(v ? (c | 0x80) : c);
        } while (v);
    };
    Bytes b;
    uleb(b, 128);
    uleb(b, 4);
    uleb(b, n);
    uleb(b, zz(first));
    // The first value lives in the header, so a single value has no block after it. Only one block
    // of 128 deltas is written, which limits n to 129.
    if (n > 1) {
        uleb(b, zz(delta));
        b.insert(b.end(), {0, 0, 0, 0});
    }
    return b;
}

TEST(ParquetDecode, DeltaByteArrays) {
    // Lengths 2, 2, 2 then "abcdef".
    Bytes dlba = cat({dbp_const_deltas(2, 0, 3), str("abcdef")});
    pq::ColumnValues v;
    EXPECT_EQ(pd::decode_delta_length_byte_array(dlba, 3, v), dlba.size());
    EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), "abcdef");
    EXPECT_EQ(v.ends, (std::vector<std::uint64_t>{2, 4, 6}));
    pq::ColumnValues shortv;
    expect_decode_error(
        [&] {
            // The lengths add up to 6 while only 3 bytes of text follow them.
            pd::decode_delta_length_byte_array(cat({dbp_const_deltas(2, 0, 3), str("abc")}), 3,
                                               shortv);
        },
        "longer than their page");
    pq::ColumnValues neg;
    expect_decode_error(
        [&] { pd::decode_delta_length_byte_array(cat({dbp_const_deltas(-1, 0, 1)}), 1, neg); },
        "out of range");

    // Prefixes 0, 2, 3; suffixes "ab", "c", "d": ab, abc, abcd.
    // Prefix lengths 0, 2, 3 need two deltas (2, 1): min 1, widths of 1 bit.
    Bytes prefixes = {0x80, 0x01, 0x04, 0x03, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00};
    prefixes.insert(prefixes.end(), 4, 0);  // the miniblock: deltas 2-1=1, 1-1=0 at 1 bit
    // Ten header bytes come first, so index 10 is the start of the 32-delta miniblock, which takes
    // 4 bytes at 1 bit. The stored bits 1 and 0 plus the minimum 1 give deltas 2 and 1, hence the
    // prefixes 0, 2, 3.
    prefixes[10] = 0b01;
    Bytes suffixes = cat({Bytes{0x80, 0x01, 0x04, 0x03, 0x04, 0x01, 0x01, 0x00, 0x00, 0x00},
                          Bytes(4, 0), str("abcd")});
    // Suffix lengths 2, 1, 1: deltas -1, 0 → min -1, widths 1 bit: 0, 1.
    suffixes[10] = 0b10;
    pq::ColumnValues out;
    // No length separates the two parts, so the decoder can find the suffixes only by where the
    // prefix stream ends. The padding of its miniblock to the full 4 bytes therefore matters here.
    Bytes whole = cat({prefixes, suffixes});
    EXPECT_EQ(pd::decode_delta_byte_array(whole, pq::PhysicalType::ByteArray, 0, 3, out),
              whole.size());
    // Each value is rebuilt from the one before: ab, then ab + c, then abc + d. The output holds
    // them in full, 2 + 3 + 4 = 9 bytes, although the input stores only the four suffix bytes.
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "ababcabcd");
    EXPECT_EQ(out.ends, (std::vector<std::uint64_t>{2, 5, 9}));

    // A prefix longer than the value before it.
    Bytes bad_prefix = cat({dbp_const_deltas(1, 0, 1), dbp_const_deltas(1, 0, 1), str("z")});
    pq::ColumnValues o2;
    expect_decode_error(
        [&] { pd::decode_delta_byte_array(bad_prefix, pq::PhysicalType::ByteArray, 0, 1, o2); },
        "shared prefix");
}

TEST(ParquetDecode, ByteStreamSplit) {
    // Two floats 1.0f (00 00 80 3f) and -2.0f (00 00 00 c0) in four streams.
    const Bytes f = {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x3f, 0xc0};
    pq::ColumnValues v;
    // Byte k of value i sits at position k * n + i. With n = 2, value 0 collects positions 0, 2,
    // 4, 6, which are 00 00 80 3f, and value 1 collects 1, 3, 5, 7, which are 00 00 00 c0.
    EXPECT_EQ(pd::decode_byte_stream_split(f, pq::PhysicalType::Float, 0, 2, v), 8u);
    EXPECT_EQ(v.floats, (std::vector<float>{1.0f, -2.0f}));
    pq::ColumnValues fl;
    pd::decode_byte_stream_split(Bytes{1, 2, 3, 4}, pq::PhysicalType::FixedLenByteArray, 2, 2, fl);
    EXPECT_EQ(fl.bytes, (Bytes{1, 3, 2, 4}));
    pq::ColumnValues bad;
    expect_decode_error(
        [&] { pd::decode_byte_stream_split(Bytes(7), pq::PhysicalType::Double, 0, 1, bad); },
        "fewer");
    // Values of varying length have no fixed number of streams, so this type is refused even
    // though bytes are present.
    expect_decode_error(
        [&] { pd::decode_byte_stream_split(Bytes(8), pq::PhysicalType::ByteArray, 0, 1, bad); },
        "unsupported");
}

TEST(ParquetDecode, DictionaryIndexesStayInTheDictionary) {
    pq::ColumnValues dict;
    dict.type = pq::PhysicalType::ByteArray;
    pd::decode_plain(Bytes{1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'}, pq::PhysicalType::ByteArray, 0,
                     2, dict);
    const std::uint32_t idx[] = {1, 0, 1};
    const std::uint8_t keep[] = {1, 0, 1};
    pq::ColumnValues out;
    out.type = dict.type;
    // The dictionary holds a and bc. Indexes 1, 0, 1 would give bc, a, bc, but the zero in keep
    // drops the middle one, leaving bcbc.
    pd::gather_dictionary(dict, 2, idx, 3, keep, out);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "bcbc");
    // Index 2 equals the dictionary's size, so it is the first one out of range and would expose a
    // bound that is off by one.
    const std::uint32_t past[] = {0, 2};
    expect_decode_error([&] { pd::gather_dictionary(dict, 2, past, 2, nullptr, out); },
                        "past the dictionary");
}

// ---- decompression

TEST(ParquetDecompress, EachCodecAndItsSizeCheck) {
    const Bytes hello = str("hello");
    // The streams store hello uncompressed inside each format so that they can be checked by hand.
    // Here 0x05 is the uncompressed length, and 0x10 is a literal tag holding the length less one,
    // shifted past two type bits: (5 - 1) * 4 = 16.
    const Bytes snappy = cat({{0x05, 0x10}, hello});
    const Bytes zlib =
        cat({{0x78, 0x01, 0x01, 0x05, 0x00, 0xfa, 0xff}, hello, {0x06, 0x2c, 0x02, 0x15}});
    const Bytes gzip =
        cat({{0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0xff, 0x01, 0x05, 0x00, 0xfa, 0xff},
             hello,
             {0x86, 0xa6, 0x10, 0x36, 0x05, 0, 0, 0}});
    const Bytes lz4raw = cat({{0x50}, hello});
    // This framing puts two big-endian sizes in front of the raw block, 5 bytes uncompressed and 6
    // compressed. The 6 are the token 0x50, meaning five literals and no match, and the text.
    const Bytes hadoop = cat({{0, 0, 0, 5, 0, 0, 0, 6, 0x50}, hello});
    const Bytes zstd = cat({{0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x05, 0x29, 0x00, 0x00}, hello});
    const struct {
        const char* what;
        pq::Codec codec;
        Bytes in;
    } good[] = {
        {"uncompressed", pq::Codec::Uncompressed, hello},
        {"snappy", pq::Codec::Snappy, snappy},
        {"gzip with a zlib header", pq::Codec::Gzip, zlib},
        {"gzip", pq::Codec::Gzip, gzip},
        {"lz4 raw", pq::Codec::Lz4Raw, lz4raw},
        {"lz4 hadoop", pq::Codec::Lz4, hadoop},
        {"lz4 raw under the old codec", pq::Codec::Lz4, lz4raw},
        {"zstd", pq::Codec::Zstd, zstd},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.what);
        // The old LZ4 codec appears twice in the table, framed and raw, so the decoder has to tell
        // the two apart from the bytes. Read as a frame, the raw block would claim an output far
        // larger than 5 bytes.
        auto r = pq::decompress(c.codec, c.in, 5);
        ASSERT_TRUE(std::holds_alternative<Bytes>(r)) << error_of(r);
        EXPECT_EQ(std::get<Bytes>(r), hello);
        // One byte more or less than declared is refused.
        EXPECT_NE(error_of(pq::decompress(c.codec, c.in, 4)), "<no error>");
        EXPECT_NE(error_of(pq::decompress(c.codec, c.in, 6)), "<no error>");
        // A cut stream is refused.
        Bytes cut(c.in.begin(), c.in.end() - 1);
        // For the zlib and gzip inputs the lost byte is in the trailer, after the whole text.
        // Producing five correct bytes is therefore not enough, and the stream must also be seen
        // to finish.
        EXPECT_NE(error_of(pq::decompress(c.codec, cut, 5)), "<no error>");
    }
    EXPECT_EQ(error_of(pq::decompress(pq::Codec::Lzo, hello, 5)),
              "LZO compression is not supported");
    // The input is valid, so the refusal comes from the declared size alone, one byte above the
    // limit.
    EXPECT_NE(error_of(pq::decompress(pq::Codec::Snappy, snappy, pq::kMaxPageBytes + 1))
                  .find("too large"),
              std::string::npos);
    // The cast makes a codec number with no supported meaning, as could be read from a file, and
    // it must end in an error instead of falling through the choice of codec.
    EXPECT_NE(error_of(pq::decompress(static_cast<pq::Codec>(42), hello, 5)).find("unknown"),
              std::string::npos);
}

}  // namespace parquet_codec_units_test
