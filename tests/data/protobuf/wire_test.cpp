/*
 * Checks the protobuf wire readers down to the single byte. The helper walk drives next_field over
 * a whole message and writes what it meets as text, so a case can compare the fields, the end and
 * the fault as one string. Other tests look at the cursor position, views into the input, packed
 * lists with their size limit, and zigzag and delta decoding. The last test covers Reader, where a
 * key is read first and then the value its type calls for.
 */
#include "data/protobuf/wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace wire_test {

namespace pb = orvella::data::protobuf;
using Bytes = std::vector<std::uint8_t>;
using Kind = pb::ProtoValue::Kind;

const std::string kLead = "not a readable OSM PBF file: ";

// What a whole walk of a message gives: one line per field, then the fault.
std::string walk(const Bytes& bytes) {
    pb::ProtoCursor c(bytes);
    std::string out;
    for (;;) {
        // The result has two levels: an empty outer one is a fault, an empty inner one is the end
        // of the message. Reading a field moves the cursor on, which is what ends the loop.
        auto f = pb::next_field(c);
        if (!f) return out + "error: " + f.error().to_text();
        if (!*f) return out + "end";
        const pb::ProtoField& field = **f;
        out += std::to_string(field.number) + ":";
        switch (field.value.kind) {
            case Kind::Varint:
                out += "v" + std::to_string(field.value.varint);
                break;
            case Kind::Bytes:
                out += "b" + std::to_string(field.value.bytes.size());
                break;
            case Kind::Skipped:
                out += "s";
                break;
        }
        out += " ";
    }
}

TEST(ProtobufWire, NextFieldCases) {
    Bytes ten_continuing(10, 0x80);
    Bytes key_tenth_high = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81};
    struct Case {
        const char* label;
        Bytes in;
        std::string want;
    };
    // A key is the field number times 8 plus the wire type: 0x12 is field 2, type 2. Varints carry
    // 7 bits a byte, lowest first, so 0x96 0x01 is 22 + 128 = 150. The huge length is 2^64 - 1,
    // which would wrap if added to a position and must still be refused. The large key is 2^64 -
    // 8, which is field 2^61 - 1 of type 0.
    const std::vector<Case> cases = {
        {"empty message", {}, "end"},
        {"varint 150", {0x08, 0x96, 0x01}, "1:v150 end"},
        {"empty bytes", {0x12, 0x00}, "2:b0 end"},
        {"field 0 is not refused", {0x00, 0x05}, "0:v5 end"},
        {"key whose tenth byte continues", key_tenth_high, "error: " + kLead + "a field key"},
        {"key cut off", {0x80}, "error: " + kLead + "a field key"},
        {"varint missing", {0x08}, "error: " + kLead + "a varint"},
        {"varint cut off", {0x08, 0x96}, "error: " + kLead + "a varint"},
        {"varint of eleven bytes",
         [&] {
             // Key 0x08, ten bytes that all continue and a closing 0: a varint may take ten bytes,
             // so the eleventh is one too many.
             Bytes b{0x08};
             b.insert(b.end(), ten_continuing.begin(), ten_continuing.end());
             b.push_back(0);
             return b;
         }(),
         "error: " + kLead + "a varint"},
        {"length cut off", {0x0A, 0x80}, "error: " + kLead + "a length"},
        {"length one past the end",
         {0x0A, 0x02, 0x41},
         "error: " + kLead + "a length past the end"},
        {"length ending at the end", {0x0A, 0x02, 0x41, 0x42}, "1:b2 end"},
        {"huge length",
         {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         "error: " + kLead + "a length past the end"},
        {"64-bit field short", {0x09, 1, 2, 3, 4, 5, 6, 7}, "error: " + kLead + "a 64-bit field"},
        {"64-bit field whole", {0x09, 1, 2, 3, 4, 5, 6, 7, 8}, "1:s end"},
        {"32-bit field with 3 left", {0x0D, 1, 2, 3}, "error: " + kLead + "a 32-bit field"},
        {"32-bit field with 4 left", {0x0D, 1, 2, 3, 4}, "1:s end"},
        {"group start", {0x0B}, "error: " + kLead + "a field of an unknown wire type"},
        {"group end", {0x0C}, "error: " + kLead + "a field of an unknown wire type"},
        {"wire type 6", {0x0E}, "error: " + kLead + "a field of an unknown wire type"},
        {"wire type 7", {0x0F}, "error: " + kLead + "a field of an unknown wire type"},
        {"fields in a row",
         {0x08, 0x01, 0x12, 0x01, 0x00, 0x1D, 0, 0, 0, 0, 0x20, 0x7F},
         "1:v1 2:b1 3:s 4:v127 end"},
        {"large field number",
         {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00},
         "2305843009213693951:v0 end"},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.in), c.want) << c.label;
}

TEST(ProtobufWire, TenthVarintByteGivesOnlyItsLowestBit) {
    for (std::uint8_t tenth : {std::uint8_t{0x01}, std::uint8_t{0x7F}}) {
        // Nine bytes fill bits 0 to 62 and the tenth starts at bit 63, so 0x7F has room for one
        // bit and gives the same 2^63 + 1 as 0x01. Its upper bits are dropped without a fault.
        Bytes b = {0x08, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, tenth};
        pb::ProtoCursor c(b);
        auto f = pb::next_field(c);
        ASSERT_TRUE(f && *f);
        EXPECT_EQ((*f)->value.varint, (std::uint64_t{1} << 63) + 1) << int(tenth);
        EXPECT_EQ(c.position, b.size());
    }
}

TEST(ProtobufWire, ExhaustedCursorStaysPut) {
    Bytes b = {0x08, 0x01};
    pb::ProtoCursor c(b);
    ASSERT_TRUE(pb::next_field(c));
    // A read at the end succeeds with no field, so asking again is not a fault and does not move
    // the cursor.
    auto end = pb::next_field(c);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    EXPECT_EQ(c.position, 2u);
}

TEST(ProtobufWire, BytesAreViewsIntoTheMessage) {
    Bytes b = {0x0A, 0x03, 'a', 'b', 'c'};
    pb::ProtoCursor c(b);
    auto f = pb::next_field(c);
    ASSERT_TRUE(f && *f);
    // The view starts behind the key and the length byte, in b itself, so b has to outlive the
    // field.
    EXPECT_EQ((*f)->value.bytes.data(), b.data() + 2);
}

TEST(ProtobufWire, PackedVarints) {
    struct Case {
        const char* label;
        Bytes in;
        std::vector<std::uint64_t> want;
    };
    // A broken value ends the list without an error and keeps those before it: 0x83 announces a
    // byte that is not there, and after ten continuing bytes the final 0x01 is not taken as a new
    // value.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"last cut off", {0x01, 0x02, 0x83}, {1, 2}},
        {"multi-byte", {0x96, 0x01, 0x00}, {150, 0}},
        {"tenth byte continuing",
         {0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
         {5}},
    };
    for (const Case& c : cases) {
        auto r = pb::packed_varints(c.in);
        ASSERT_TRUE(r) << c.label;
        EXPECT_EQ(*r, c.want) << c.label;
    }
    const Bytes full(pb::kMaxPackedValues, 0x01);
    auto at_limit = pb::packed_varints(full);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->size(), 1048576u);
    Bytes over = full;
    over.push_back(0x01);
    auto too_many = pb::packed_varints(over);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().to_text(),
              "an OSM PBF block holds a list of more than 1048576 values");
    EXPECT_EQ(too_many.error().kind(), orvella::data::DataError::Kind::Message);
    // A broken value after a full list is dropped before the count is checked.
    Bytes full_then_cut = full;
    full_then_cut.push_back(0x80);
    EXPECT_TRUE(pb::packed_varints(full_then_cut));
}

TEST(ProtobufWire, ZigzagAndDeltas) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Even n stands for n / 2 and odd n for -(n + 1) / 2, so the two largest inputs reach both
    // ends of the signed range.
    EXPECT_EQ(pb::zigzag(0), 0);
    EXPECT_EQ(pb::zigzag(1), -1);
    EXPECT_EQ(pb::zigzag(2), 1);
    EXPECT_EQ(pb::zigzag(3), -2);
    EXPECT_EQ(pb::zigzag(kMax - 1), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(pb::zigzag(kMax), std::numeric_limits<std::int64_t>::min());
    // The numbers are the zigzag differences 1, 1 and -1, and the running sums are 1, 2 and 1.
    EXPECT_EQ(pb::delta_decode(std::vector<std::uint64_t>{2, 2, 1}),
              (std::vector<std::int64_t>{1, 2, 1}));
    EXPECT_TRUE(pb::delta_decode(std::vector<std::uint64_t>{}).empty());
    // The running sum wraps instead of overflowing.
    EXPECT_EQ(pb::delta_decode(std::vector<std::uint64_t>{kMax - 1, 2}),
              (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min()}));
}

// The pointer-pair reader of the tile readers shares the varint code but
// keeps its own rules: a key of field number 0 is refused.
TEST(ProtobufWire, ReaderKeepsItsRules) {
    std::uint32_t field = 0;
    std::uint8_t type = 0;
    const Bytes zero = {0x00, 0x05};
    pb::Reader r0(zero);
    EXPECT_FALSE(r0.key(field, type));
    // The number does not fit the 32-bit field variable, so the key is refused rather than cut
    // down to 0.
    const Bytes big = {0x80, 0x80, 0x80, 0x80, 0x80, 0x01};  // field number 2^32
    pb::Reader rb(big);
    EXPECT_FALSE(rb.key(field, type));
    // 0x12 is field 2 with two body bytes; 0x0D is field 5 with a 32-bit value, lowest byte first,
    // hence 0x04030201.
    const Bytes ok = {0x12, 0x02, 0x41, 0x42, 0x0D, 1, 2, 3, 4};
    pb::Reader r(ok);
    ASSERT_TRUE(r.key(field, type));
    EXPECT_EQ(field, 2u);
    EXPECT_EQ(type, pb::kLength);
    std::span<const std::uint8_t> body;
    ASSERT_TRUE(r.bytes(body));
    EXPECT_EQ(body.size(), 2u);
    ASSERT_TRUE(r.key(field, type));
    std::uint32_t fixed = 0;
    ASSERT_TRUE(r.fixed32(fixed));
    EXPECT_EQ(fixed, 0x04030201u);
    EXPECT_TRUE(r.done());
    const Bytes group = {0x0B};
    pb::Reader rg(group);
    // Unlike next_field, the reader accepts the key of a group start and refuses at skip.
    ASSERT_TRUE(rg.key(field, type));
    EXPECT_FALSE(rg.skip(type));
}

}  // namespace wire_test
