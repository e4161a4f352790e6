/*
 * Builds small OSM PBF files and single blocks in memory with the Pb writer and checks what the
 * reader makes of them. Whole files go through osm::read_store, where framing, compression,
 * required features and block order are checked; single blocks go straight to
 * osm::read_primitive_block, which adds to a store the test passes in. That store may be filled
 * beforehand, which is how the limits are reached without huge inputs. The numbers given to Pb are
 * protobuf field numbers, and fields reach the wire in the order of the calls, which several tests
 * depend on.
 */
#include "data/osm/pbf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/osm/pbf_writer.hpp"
#include "data/read/limits.hpp"

namespace osm_pbf_test {

namespace osm = orvella::data::osm;
using orvella::data::DataError;
using orvella::tests::pbf::as_bytes;
using orvella::tests::pbf::blob;
using orvella::tests::pbf::framed;
using orvella::tests::pbf::header_block;
using orvella::tests::pbf::Pb;
using orvella::tests::pbf::primitive_block;

// Opens the error text of malformed files. Unsupported compression and features have another
// opening, so the cases below write those texts out in full.
const std::string kLead = "not a readable OSM PBF file: ";

// Stands before the data in cases whose fault lies further on; without it a file fails with "no
// OSMHeader block" instead.
std::string header() {
    return framed("OSMHeader", blob(header_block()));
}

// A dense group of nodes (id, lat, lon in granularity units) with key/value
// indexes already interleaved.
Pb dense(std::initializer_list<std::int64_t> ids, std::initializer_list<std::int64_t> lats,
         std::initializer_list<std::int64_t> lons, std::initializer_list<std::uint64_t> kv = {}) {
    // Callers give absolute values and delta() stores the differences. The three lists need not be
    // equally long, which DenseNodeTags uses.
    Pb d;
    d.delta(1, ids).delta(8, lats).delta(9, lons);
    // Without tags, field 10 is left out altogether rather than written empty.
    if (kv.size() > 0) d.packed(10, kv);
    Pb g;
    // A group holds dense nodes in field 2; plain nodes, ways and relations go in fields 1, 3 and
    // 4, as the later tests write them.
    g.msg(2, d);
    return g;
}

// Folds success and failure into one string so that a single table can hold both. "read" cannot be
// mistaken for an error, since those texts all have a longer opening.
std::string error_of(const std::string& file) {
    auto r = osm::read_store(as_bytes(file));
    if (r) return "read";
    return r.error().to_text();
}

// The name has to start at offset 4 or later, after the four-byte length, and end within the first
// 64 bytes: 55 + 9 = 64 passes, 56 + 9 = 65 does not. Input of 63 bytes is refused even with the
// name in place.
TEST(OsmPbf, IsPbf) {
    std::string at4 = std::string(4, '\0') + "OSMHeader";
    at4.resize(64, 'x');
    std::string at55 = std::string(55, 'x') + "OSMHeader";
    std::string at56 = std::string(56, 'x') + "OSMHeader";
    std::string at3 = std::string(3, 'x') + "OSMHeader";
    at3.resize(64, 'x');
    EXPECT_TRUE(osm::is_pbf(as_bytes(at4)));
    EXPECT_FALSE(osm::is_pbf(as_bytes(at4.substr(0, 63))));
    EXPECT_TRUE(osm::is_pbf(as_bytes(at55)));
    EXPECT_FALSE(osm::is_pbf(as_bytes(at56)));
    EXPECT_FALSE(osm::is_pbf(as_bytes(at3)));
    EXPECT_TRUE(osm::is_pbf(as_bytes(orvella::tests::pbf::file({}))));
}

TEST(OsmPbf, FramingAndBlobFaults) {
    // The smallest useful data blob: one dense node without tags. Cases that append it and expect
    // "read" would show a fault in what stands before it.
    const std::string data = framed("OSMData", blob(primitive_block({""}, dense({1}, {1}, {1}))));
    // A header of exactly 65536 bytes: the type, the size, and filler in an unknown field.
    auto header_of_length = [](std::size_t n, std::string_view type, std::uint64_t size) {
        Pb h;
        h.bytes(1, type).varint(3, size);
        // A length from 16384 to 2097151 takes three varint bytes, so with the one-byte key of
        // field 9 the header comes to exactly n. A small n would break that sum, or wrap the
        // unsigned subtraction.
        const std::size_t fill = n - h.b.size() - 4;  // key and a 3-byte length
        h.bytes(9, std::string(fill, 'f'));
        std::string out;
        const auto len = static_cast<std::uint32_t>(h.b.size());
        // The length before a block header is four bytes, highest first: 65536 is written 00 01 00
        // 00.
        for (int s : {24, 16, 8, 0}) out += static_cast<char>(len >> s);
        return out + h.b;
    };
    const std::string raw_header = blob(header_block());
    std::string exact = header_of_length(65536, "OSMHeader", raw_header.size()) + raw_header;
    std::string over = header_of_length(65537, "OSMHeader", raw_header.size()) + raw_header;
    Pb huge_size;
    // All 64 bits set, so adding this size to any offset above zero would wrap round and seem to
    // fit in the file.
    huge_size.bytes(1, "OSMData").varint(3, ~std::uint64_t{0});
    // The header is 20 bytes, 9 for the type and 11 for the size, so one byte holds its length.
    // The explicit count of 3 is needed because a plain literal would end at its first zero.
    std::string overflow =
        std::string("\0\0\0", 3) + static_cast<char>(huge_size.b.size()) + huge_size.b;
    Pb both;  // zlib data, then raw data: the raw data wins
    // The order matters: a reader that took the first data field would inflate this text and fail
    // on its first byte, 'g', whose low three bits give wire type 7.
    both.bytes(3, orvella::tests::pbf::zlib("garbage that is no block"))
        .bytes(1, primitive_block({""}, dense({1}, {1}, {1})));
    Pb bad_zlib;
    bad_zlib.bytes(3, "not zlib at all");
    // Field 2 only states the uncompressed size, so this blob carries no data and is a fault. The
    // empty raw field below is data of length zero and reads as a block with nothing in it.
    Pb no_data;
    no_data.varint(2, 5);
    Pb empty_raw;
    empty_raw.bytes(1, "");
    const std::string big(orvella::data::osm::kMaxBlockBytes + 1, '\0');
    const std::string at_cap(orvella::data::osm::kMaxBlockBytes, '\0');
    // Used in a blob of type "Other", so the case shows that the size limit holds even for blobs
    // whose content is then passed over.
    Pb oversized;
    oversized.bytes(3, orvella::tests::pbf::zlib(big));
    Pb capped;  // exactly 32 MiB once inflated, in a blob of a type that is passed over
    capped.bytes(3, orvella::tests::pbf::zlib(at_cap));
    // The payloads are no valid streams, yet the expected error names the compression and not
    // damage: the presence of the field is enough.
    Pb lzma, lz4, zstd;
    lzma.bytes(4, "x");
    lz4.bytes(6, "x");
    zstd.bytes(7, "x");
    // Raw data wins over zlib data, but it does not rescue a blob that also has an unsupported
    // field.
    Pb raw_then_lzma;
    raw_then_lzma.bytes(1, "").bytes(4, "x");
    // Each case owns its file bytes, and the wanted text is compared whole. The label tells which
    // row failed.
    struct Case {
        const char* label;
        std::string file;
        std::string want;
    };
    // One to three bytes at the end cannot hold a four-byte length. The header past the end
    // promises 16 bytes and holds one. The malformed block is the byte 0x0b, field 1 with wire
    // type 3, a group start that the reader refuses.
    const std::vector<Case> cases = {
        {"header and data", header() + data, "read"},
        {"one stray byte", header() + data + "\x01", kLead + "a block length"},
        {"three stray bytes", header() + data + std::string(3, '\0'), kLead + "a block length"},
        {"header of 65536 bytes", exact, "read"},
        {"header of 65537 bytes", over, kLead + "a block header too large"},
        {"header past the end", std::string("\0\0\0\x10\x0a", 5),
         kLead + "a block header past the end"},
        {"blob size overflowing", header() + overflow, kLead + "a blob size"},
        {"blob past the end", header() + data.substr(0, data.size() - 1),
         kLead + "a blob past the end"},
        {"zlib then raw", header() + framed("OSMData", both.b), "read"},
        {"damaged zlib", header() + framed("OSMData", bad_zlib.b),
         kLead + "a damaged or oversized compressed block"},
        {"zlib past 32 MiB", header() + framed("Other", oversized.b),
         kLead + "a damaged or oversized compressed block"},
        {"zlib of exactly 32 MiB", header() + framed("Other", capped.b), "read"},
        {"no data", header() + framed("OSMData", no_data.b), kLead + "an empty block"},
        {"empty raw block", header() + framed("OSMData", empty_raw.b), "read"},
        {"unknown blob type", header() + framed("Whatever", blob("anything at all")), "read"},
        {"only data", data, kLead + "no OSMHeader block"},
        {"empty file", "", kLead + "no OSMHeader block"},
        {"LZMA", header() + framed("OSMData", lzma.b),
         "unsupported file type: OSM PBF blocks compressed with LZMA, LZ4 or Zstandard"},
        {"LZ4", header() + framed("OSMData", lz4.b),
         "unsupported file type: OSM PBF blocks compressed with LZMA, LZ4 or Zstandard"},
        {"Zstandard", header() + framed("OSMData", zstd.b),
         "unsupported file type: OSM PBF blocks compressed with LZMA, LZ4 or Zstandard"},
        {"raw, then LZMA", header() + framed("OSMData", raw_then_lzma.b),
         "unsupported file type: OSM PBF blocks compressed with LZMA, LZ4 or Zstandard"},
        {"malformed block", header() + framed("OSMData", blob("\x0b")),
         kLead + "a field of an unknown wire type"},
        // The first fault in file order is reported, whatever follows it.
        {"damage before a framing fault", header() + framed("OSMData", bad_zlib.b) + data + "\x01",
         kLead + "a damaged or oversized compressed block"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.file), c.want) << c.label;
}

TEST(OsmPbf, RequiredFeatures) {
    struct Case {
        std::vector<std::string_view>
            features;  // a list the case owns: an initializer_list member would dangle
        std::string want;
    };
    // Names match by exact case, so "densenodes" is refused although "DenseNodes" is known. The
    // error quotes the name as the file has it.
    const std::vector<Case> cases = {
        {{"OsmSchema-V0.6", "DenseNodes", "LocationsOnWays"}, "read"},
        {{"OsmSchema-V0.6", "Sort.Type_then_ID", "Has_Metadata", "HistoricalInformation"}, "read"},
        {{"OsmSchema-V0.6", "ChangesetsOnly"},
         "unsupported file type: OSM PBF feature 'ChangesetsOnly'"},
        {{"densenodes"}, "unsupported file type: OSM PBF feature 'densenodes'"},
    };
    for (const Case& c : cases) {
        // A header with no data after it is a complete file, so the supported lists give "read".
        const std::string file = framed("OSMHeader", blob(header_block(c.features), true));
        EXPECT_EQ(error_of(file), c.want);
    }
    // The table compares texts only; this pins the error kind as well.
    auto r = osm::read_store(as_bytes(framed("OSMHeader", blob(header_block({"Nope"})))));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DataError::Kind::UnsupportedFileType);
}

// For blocks that must read without fault into an empty store. read_primitive_block returns the
// fault, so a false result is success. Tests of the limits call it themselves because they need a
// store that is already partly full.
osm::OsmStore block_store(const std::string& block) {
    osm::OsmStore store;
    auto fault = osm::read_primitive_block(as_bytes(block), store);
    EXPECT_FALSE(fault) << fault->to_text();
    return store;
}

TEST(OsmPbf, PlainNodesAndIgnoredKeys) {
    Pb g;
    Pb n1, n2, n3;
    // In a plain node fields 2 and 3 are parallel lists of string table indexes for keys and
    // values, and fields 8 and 9 are latitude and longitude.
    n1.sint(1, 5).packed(2, {1}).packed(3, {2}).sint(8, 100).sint(9, -200);    // created_by only
    n2.sint(1, -6).packed(2, {1, 3}).packed(3, {2, 4}).sint(8, 1).sint(9, 2);  // created_by, name
    n3.sint(1, 7).packed(2, {3, 9}).packed(3, {4, 4}).sint(8, 0).sint(9, 0).packed(
        2, {3});  // last list counts
    g.msg(1, n1).msg(1, n2).msg(1, n3);
    auto store = block_store(primitive_block({"", "created_by", "JOSM", "name", "Alpha"}, g));
    ASSERT_EQ(store.nodes.size(), 3u);
    // OsmNode takes the longitude before the latitude. The raw 100 times granularity 100 is 10000
    // nanodegrees, which is 100 units of 1e-7 degree.
    EXPECT_EQ(store.nodes[0], (osm::OsmNode{5, -200, 100}));  // granularity 100: 1e-7 degree units
    EXPECT_EQ(store.nodes[1].id, -6);
    // Every node is kept by position so that ways can find it, but only nodes with a tag left
    // after the ignored keys are listed here. Node 5 has created_by alone and so drops out.
    ASSERT_EQ(store.tagged_nodes.size(), 2u);
    EXPECT_EQ(store.tagged_nodes[0].id, -6);
    EXPECT_EQ(store.tagged_nodes[0].tags, (std::vector<osm::OsmTag>{{"name", "Alpha"}}));
    // Tagged nodes hold their position in degrees as doubles, not in the compact units of the node
    // table.
    EXPECT_DOUBLE_EQ(store.tagged_nodes[0].lat, 1e-7);
    EXPECT_DOUBLE_EQ(store.tagged_nodes[0].lon, 2e-7);
    EXPECT_EQ(store.tagged_nodes[1].tags, (std::vector<osm::OsmTag>{{"name", "Alpha"}}));
}

TEST(OsmPbf, TagPairs) {
    const std::vector<std::string> strings = {"",  "source", "Source", "openGeoDB:x", "openGeoDB",
                                              "v", "FIXME",  "fixme",  "ele",         "name"};
    const std::vector<std::uint64_t> keys = {1, 2, 3, 4, 6, 7, 8, 9, 99, 9};
    const std::vector<std::uint64_t> values = {5, 5, 5, 5, 5, 5, 5, 5, 5, 99, 5};
    EXPECT_EQ(osm::tag_pairs(keys, values, strings),
              (std::vector<osm::OsmTag>{{"Source", "v"}, {"openGeoDB", "v"}, {"name", "v"}}));
    // The prefix with its colon is what is ignored, even with nothing after it; "openGeoDB" alone
    // was kept above.
    EXPECT_TRUE(osm::is_ignored_key("openGeoDB:"));
    EXPECT_FALSE(osm::is_ignored_key("Created_by"));
}

TEST(OsmPbf, BlockNumbersApplyWhereverTheyStand) {
    // The group comes first, then the string table, granularity 0 and offsets.
    Pb block;
    // The node's tags and position can be worked out only once the later fields are known, so the
    // reader may not decode groups as it meets them. Offsets are plain varints, not zigzag, hence
    // the cast of the negative one.
    block.msg(2, dense({1}, {10}, {20}, {1, 2, 0}))
        .bytes(1, orvella::tests::pbf::string_table({"", "name", "X"}))
        .varint(17, 0)
        .varint(19, 1000)
        .varint(20, static_cast<std::uint64_t>(-2000));
    auto store = block_store(block.b);
    ASSERT_EQ(store.tagged_nodes.size(), 1u);
    // Granularity 0 counts as 1: 10 * 1 + 1000 = 1010 nanodegrees, and 20 * 1 - 2000 = -1980.
    EXPECT_DOUBLE_EQ(store.tagged_nodes[0].lat, 1010e-9);
    EXPECT_DOUBLE_EQ(store.tagged_nodes[0].lon, -1980e-9);
    EXPECT_EQ(store.tagged_nodes[0].tags, (std::vector<osm::OsmTag>{{"name", "X"}}));
    EXPECT_EQ(store.nodes[0].lat, 10);   // 1010 nanodegrees, truncated
    EXPECT_EQ(store.nodes[0].lon, -19);  // toward zero
    // A negative granularity reads as 100.
    Pb neg;
    neg.varint(17, static_cast<std::uint64_t>(-5)).msg(2, dense({1}, {3}, {4}));
    auto s2 = block_store(neg.b);
    // 3 * 100 is 300 nanodegrees, or 3 units. The block has no string table either, and untagged
    // nodes read without one.
    EXPECT_EQ(s2.nodes[0], (osm::OsmNode{1, 4, 3}));
}

// Both the product with the granularity and the sum with the offset leave the 64-bit range here.
// They must stop at the end of the range, since wrapping would move a node to the opposite side.
TEST(OsmPbf, PositionsSaturate) {
    Pb block;
    block.varint(17, 1000000)
        .varint(19, static_cast<std::uint64_t>(INT64_MAX))
        .msg(2, dense({1}, {INT64_MAX / 2}, {INT64_MIN / 2}));
    auto store = block_store(block.b);
    EXPECT_EQ(store.nodes[0].lat, INT32_MAX);
    EXPECT_EQ(store.nodes[0].lon, INT32_MIN);
    // Division by 100 truncates toward zero, giving -1 and not -2; what exceeds 32 bits is
    // clamped.
    EXPECT_EQ(osm::compact_degrees(-199), -1);
    EXPECT_EQ(osm::compact_degrees(INT64_MIN), INT32_MIN);
}

TEST(OsmPbf, DenseNodeTags) {
    const std::initializer_list<std::string_view> strings = {"",  "name",       "A",
                                                             "B", "created_by", "x"};
    // Node 1: name=A; node 2: created_by=x (ignored) and a pair out of range;
    // node 3: name=B and no closing 0.
    auto store = block_store(primitive_block(
        strings, dense({1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {1, 2, 0, 4, 5, 9, 2, 0, 1, 3})));
    ASSERT_EQ(store.nodes.size(), 3u);
    // In node 2's list the pair 9, 2 names no string but still uses up two entries. Were it
    // skipped as one, the closing 0 would be taken for a value and node 3 would get the wrong
    // tags.
    ASSERT_EQ(store.tagged_nodes.size(), 2u);
    EXPECT_EQ(store.tagged_nodes[0].id, 1);
    EXPECT_EQ(store.tagged_nodes[1].id, 3);
    EXPECT_EQ(store.tagged_nodes[1].tags, (std::vector<osm::OsmTag>{{"name", "B"}}));
    // A key without its value ends the list.
    auto dangling = block_store(primitive_block(strings, dense({1, 2}, {0, 0}, {0, 0}, {1, 2, 1})));
    // The pair before the dangling key is kept for node 1, and node 2 is left without tags.
    ASSERT_EQ(dangling.tagged_nodes.size(), 1u);
    EXPECT_EQ(dangling.tagged_nodes[0].tags.size(), 1u);
    // 5 ids, 5 latitudes, 4 longitudes: 4 nodes.
    auto short_list =
        block_store(primitive_block({""}, dense({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4})));
    EXPECT_EQ(short_list.nodes.size(), 4u);
}

TEST(OsmPbf, WaysAndOwnLocations) {
    Pb g;
    Pb w1, w2, w3;
    // Field 8 holds the node references. Fields 9 and 10, when present, are the way's own
    // latitudes and longitudes, delta coded in block granularity.
    w1.varint(1, 10).packed(2, {1}).packed(3, {2}).delta(8, {1, 2, 3});
    w2.varint(1, 11).delta(8, {1, 2}).delta(9, {100, 200}).delta(10, {-300, -400});
    w3.varint(1, 12).delta(8, {1, 2}).delta(9, {100}).delta(10, {-300, -400});
    g.msg(3, w1).msg(3, w2).msg(3, w3);
    auto store = block_store(primitive_block({"", "highway", "road"}, g));
    ASSERT_EQ(store.ways.size(), 3u);
    EXPECT_EQ(store.ways[0].refs, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(store.ways[0].tags, (std::vector<osm::OsmTag>{{"highway", "road"}}));
    EXPECT_FALSE(store.ways[0].coords);
    ASSERT_TRUE(store.ways[1].coords);
    ASSERT_EQ(store.ways[1].coords->size(), 2u);
    // x is the longitude: -400 * 100 nanodegrees is -400e-7 degrees.
    EXPECT_DOUBLE_EQ((*store.ways[1].coords)[1].x, -400e-7);
    EXPECT_DOUBLE_EQ((*store.ways[1].coords)[1].y, 200e-7);
    // Own coordinates count only when both lists match the references in length; otherwise all are
    // dropped and the way relies on its references.
    EXPECT_FALSE(store.ways[2].coords);  // one latitude short
    // 3 + 2 + 2, counted whether or not a way has its own coordinates.
    EXPECT_EQ(store.way_refs, 7u);
}

TEST(OsmPbf, RelationsKeptByType) {
    const std::initializer_list<std::string_view> strings = {
        "", "type", "multipolygon", "boundary", "route", "outer", "inner", "name"};
    Pb g;
    // Each relation has the same three members, so the tests differ in tags alone. Fields 8, 9 and
    // 10 are role indexes, delta-coded ids and member types; role 99 is outside the string table.
    auto rel = [](std::uint64_t id, std::initializer_list<std::uint64_t> k,
                  std::initializer_list<std::uint64_t> v) {
        Pb r;
        r.varint(1, id)
            .packed(2, k)
            .packed(3, v)
            .packed(8, {5, 6, 99})
            .delta(9, {100, 101, 102})
            .packed(10, {1, 1, 0});
        return r;
    };
    // Relation 3 is a route and is dropped, and 4 has "multipolygon" only as its name, which does
    // not count. Relation 5 has two type tags, multipolygon and then route.
    g.msg(4, rel(1, {1}, {2}))
        .msg(4, rel(2, {1}, {3}))
        .msg(4, rel(3, {1}, {4}))
        .msg(4, rel(4, {7}, {2}))
        .msg(4, rel(5, {7, 1, 1}, {2, 2, 4}));
    auto store = block_store(primitive_block(strings, g));
    ASSERT_EQ(store.relations.size(), 3u);
    EXPECT_EQ(store.relations[0].id, 1);
    EXPECT_EQ(store.relations[1].id, 2);
    EXPECT_EQ(store.relations[2].id, 5);  // the first type tag decides
    // A member is id, type, role, where type 1 is a way and 0 a node. The role out of range
    // becomes empty text, and the member stays.
    EXPECT_EQ(store.relations[0].members,
              (std::vector<osm::OsmMember>{{100, 1, "outer"}, {101, 1, "inner"}, {102, 0, ""}}));
    EXPECT_FALSE(store.size_capped);
}

TEST(OsmPbf, MemberTypesAndRolesBeyond32BitsNameNothing) {
    const std::initializer_list<std::string_view> strings = {"", "type", "multipolygon", "outer"};
    Pb r;
    // Cut to 32 bits, the role would be 3, "outer", and the type 1, a way, turning a meaningless
    // member into an outer ring. The full values must be checked before they are narrowed.
    r.varint(1, 1)
        .packed(2, {1})
        .packed(3, {2})
        .packed(8, {(std::uint64_t{1} << 32) + 3})
        .delta(9, {7})
        .packed(10, {(std::uint64_t{1} << 32) + 1});
    Pb g;
    g.msg(4, r);
    auto store = block_store(primitive_block(strings, g));
    ASSERT_EQ(store.relations.size(), 1u);
    ASSERT_EQ(store.relations[0].members.size(), 1u);
    EXPECT_NE(store.relations[0].members[0].type, 1);
    EXPECT_EQ(store.relations[0].members[0].role, "");
}

TEST(OsmPbf, LimitsDropAndFlag) {
    const std::initializer_list<std::string_view> strings = {"", "type", "route", "multipolygon"};
    Pb g;
    Pb other, kept;
    other.varint(1, 1).packed(2, {1}).packed(3, {2});
    kept.varint(1, 2).packed(2, {1}).packed(3, {3});
    g.msg(4, other);
    // A relation arriving after 1,000,000 are held sets the flag, even one
    // that its type would drop.
    osm::OsmStore full;
    // Default relations stand in for a million parsed ones; the reader looks at how many are held.
    full.relations.resize(osm::kMaxRelations);
    ASSERT_FALSE(osm::read_primitive_block(as_bytes(primitive_block(strings, g)), full));
    EXPECT_TRUE(full.size_capped);
    EXPECT_EQ(full.relations.size(), osm::kMaxRelations);
    // One short of the limit: a kept relation is stored, a dropped one sets nothing.
    osm::OsmStore almost;
    almost.relations.resize(osm::kMaxRelations - 1);
    Pb g2;
    // With room for one, the route is dropped by its type, the first multipolygon takes the last
    // place and the second finds none.
    g2.msg(4, other).msg(4, kept).msg(4, kept);
    ASSERT_FALSE(osm::read_primitive_block(as_bytes(primitive_block(strings, g2)), almost));
    EXPECT_EQ(almost.relations.size(), osm::kMaxRelations);
    EXPECT_TRUE(almost.size_capped);  // the second kept one
    // Way references: a way that would bring the total above 80,000,000 is dropped.
    osm::OsmStore refs;
    refs.way_refs = osm::kMaxWayRefs - 2;
    Pb w2, w3;
    w3.varint(1, 3).delta(8, {1, 2, 3});
    w2.varint(1, 4).delta(8, {1, 2});
    Pb g3;
    // Two references are left. The way with three is dropped and sets the flag, but reading goes
    // on and the way with two lands exactly on the limit.
    g3.msg(3, w3).msg(3, w2);
    ASSERT_FALSE(osm::read_primitive_block(as_bytes(primitive_block({""}, g3)), refs));
    ASSERT_EQ(refs.ways.size(), 1u);
    EXPECT_EQ(refs.ways[0].id, 4);
    EXPECT_EQ(refs.way_refs, osm::kMaxWayRefs);
    EXPECT_TRUE(refs.size_capped);
}

TEST(OsmPbf, TextNamedAgainAndAgainIsBounded) {
    // A block names one 1 MiB value from each of 300 dense nodes: a few bytes
    // each in the file, 300 MiB once copied. The tags stop at the block's
    // copied-text limit; every node still places ways.
    const std::string wide(std::size_t{1} << 20, 'x');
    // The ids serve as latitudes and longitudes too, as only the number of nodes matters here.
    std::vector<std::int64_t> ids;
    std::vector<std::uint64_t> kv;
    for (int i = 1; i <= 300; ++i) {
        ids.push_back(i);
        kv.insert(kv.end(), {1, 2, 0});
    }
    Pb d;
    d.delta(1, ids).delta(8, ids).delta(9, ids).packed(10, kv);
    Pb g;
    g.msg(2, d);
    auto store = block_store(primitive_block({"", "k", wide}, g));
    EXPECT_EQ(store.nodes.size(), 300u);
    // A tag costs the bytes of its key and value: 1 for "k" and 1048576 for the text.
    const std::uint64_t each = wide.size() + 1;
    // Whole tags only, hence the integer division. A node whose tag no longer fits leaves this
    // list but stays in the node table.
    EXPECT_EQ(store.tagged_nodes.size(), orvella::data::kMinCopiedTextBytes / each);
    EXPECT_LE(store.text, orvella::data::kMinCopiedTextBytes);
    EXPECT_TRUE(store.size_capped);

    // Across blocks the store's own budget holds: what no longer fits is
    // left out and flagged, what still fits is kept.
    osm::OsmStore nearly;
    // Three bytes remain. The way's "k" = "value" needs 6, so the whole way is left out, not just
    // its tag; the node after it needs 2 and still fits.
    nearly.text = osm::kMaxStoreText - 3;
    Pb way, node;
    way.varint(1, 7).packed(2, {1}).packed(3, {2}).delta(8, {1, 2});
    node.sint(1, 5).packed(2, {1}).packed(3, {1});
    Pb g2;
    g2.msg(3, way).msg(1, node);
    ASSERT_FALSE(
        osm::read_primitive_block(as_bytes(primitive_block({"", "k", "value"}, g2)), nearly));
    EXPECT_TRUE(nearly.ways.empty());
    ASSERT_EQ(nearly.tagged_nodes.size(), 1u);  // "k" = "k", 2 bytes
    EXPECT_EQ(nearly.text, osm::kMaxStoreText - 1);
    EXPECT_TRUE(nearly.size_capped);
}

TEST(OsmPbf, BlocksJoinInFileOrder) {
    std::string file = header();
    constexpr int kBlocks = 64;
    for (int b = 0; b < kBlocks; ++b) {
        std::vector<std::int64_t> ids;
        // The gap between blocks makes each id tell its block and its place in it, so swapped,
        // lost or repeated blocks show up. Index 250, for example, must hold id 2050: block 2,
        // node 50.
        for (int i = 0; i < 100; ++i) ids.push_back(b * 1000 + i);
        Pb d;
        d.delta(1, ids).delta(8, ids).delta(9, ids);
        Pb g;
        g.msg(2, d);
        file += framed("OSMData", blob(primitive_block({""}, g), b % 2 == 0));
    }
    auto store = osm::read_store(as_bytes(file));
    ASSERT_TRUE(store);
    ASSERT_EQ(store->nodes.size(), 6400u);
    for (std::size_t i = 0; i < store->nodes.size(); ++i)
        ASSERT_EQ(store->nodes[i].id, static_cast<std::int64_t>(i / 100 * 1000 + i % 100)) << i;
}

TEST(OsmPbf, NodeTableSortsInPlaceAndFinds) {
    osm::NodeTable t;
    // The table stores nodes in chunks, so sorting and searching have to work across the boundary
    // between two of them.
    const std::size_t n = osm::NodeTable::kChunk + 10;  // crosses a chunk
    // 7919 is prime, so unless n is a multiple of it the ids are 0 to n - 1 in scattered order,
    // each once. After sorting, the id must then equal the index.
    for (std::size_t i = 0; i < n; ++i)
        t.push_back(osm::OsmNode{static_cast<std::int64_t>((i * 7919) % n), 0, 0});
    t.sort_by_id();
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(t[i].id, static_cast<std::int64_t>(i));
    ASSERT_NE(t.find(12345), nullptr);
    EXPECT_EQ(t.find(12345)->id, 12345);
    EXPECT_EQ(t.find(-1), nullptr);
    // One past the largest id, as -1 is one below the smallest: a search that runs off either end
    // must give null.
    EXPECT_EQ(t.find(static_cast<std::int64_t>(n)), nullptr);
    EXPECT_EQ(osm::NodeTable().find(0), nullptr);
}

}  // namespace osm_pbf_test
