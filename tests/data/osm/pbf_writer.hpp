// A tiny OSM PBF writer for tests: protobuf messages built field by field,
// blobs raw or zlib-compressed, and whole files of framed blobs, so that
// every corner of the format (and every way to break it) can be written by
// hand.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::tests::pbf {

// One protobuf message, field by field.
struct Pb {
    std::string b;

    Pb& raw_varint(std::uint64_t v) {
        while (v >= 0x80) {
            b += static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        b += static_cast<char>(v);
        return *this;
    }
    Pb& key(std::uint64_t field, unsigned type) { return raw_varint((field << 3) | type); }
    Pb& varint(std::uint64_t field, std::uint64_t v) { return key(field, 0).raw_varint(v); }
    Pb& sint(std::uint64_t field, std::int64_t v) { return varint(field, zz(v)); }
    Pb& bytes(std::uint64_t field, std::string_view s) {
        key(field, 2).raw_varint(s.size());
        b += s;
        return *this;
    }
    Pb& msg(std::uint64_t field, const Pb& m) { return bytes(field, m.b); }
    Pb& packed(std::uint64_t field, std::span<const std::uint64_t> vs) {
        Pb body;
        for (std::uint64_t v : vs) body.raw_varint(v);
        return bytes(field, body.b);
    }
    Pb& packed(std::uint64_t field, std::initializer_list<std::uint64_t> vs) {
        return packed(field, std::span<const std::uint64_t>(vs.begin(), vs.size()));
    }
    // Absolute values written as zigzag-encoded differences.
    Pb& delta(std::uint64_t field, std::span<const std::int64_t> vs) {
        std::vector<std::uint64_t> out;
        std::int64_t last = 0;
        for (std::int64_t v : vs) {
            out.push_back(zz(v - last));
            last = v;
        }
        return packed(field, out);
    }
    Pb& delta(std::uint64_t field, std::initializer_list<std::int64_t> vs) {
        return delta(field, std::span<const std::int64_t>(vs.begin(), vs.size()));
    }

    static std::uint64_t zz(std::int64_t v) {
        return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
    }
};

inline std::string zlib(std::string_view data) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 6);
    out.resize(n);
    return out;
}

// A Blob holding `data` raw, or zlib-compressed with its raw size.
inline std::string blob(std::string_view data, bool compressed = false) {
    Pb b;
    if (compressed)
        b.varint(2, data.size()).bytes(3, zlib(data));
    else
        b.bytes(1, data);
    return b.b;
}

// The 4-byte length, the BlobHeader and the Blob.
inline std::string framed(std::string_view type, std::string_view blob_bytes) {
    Pb header;
    header.bytes(1, type).varint(3, blob_bytes.size());
    const std::uint32_t n = static_cast<std::uint32_t>(header.b.size());
    std::string out;
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
    return out + header.b + std::string(blob_bytes);
}

inline std::string header_block(const std::vector<std::string_view>& required = {"OsmSchema-V0.6",
                                                                                 "DenseNodes"}) {
    Pb h;
    for (std::string_view f : required) h.bytes(4, f);
    h.bytes(16, "test writer");
    return h.b;
}

inline std::string string_table(std::initializer_list<std::string_view> strings) {
    Pb t;
    for (std::string_view s : strings) t.bytes(1, s);
    return t.b;
}

// A PrimitiveBlock of a string table (index 0 is the empty string by custom)
// and one group.
inline std::string primitive_block(std::initializer_list<std::string_view> strings,
                                   const Pb& group) {
    Pb block;
    block.bytes(1, string_table(strings)).msg(2, group);
    return block.b;
}

// A file: the header blob, then one data blob per block.
inline std::string file(std::initializer_list<std::string> blocks, bool compressed = true) {
    std::string out = framed("OSMHeader", blob(header_block(), compressed));
    for (const std::string& b : blocks) out += framed("OSMData", blob(b, compressed));
    return out;
}

// A file of four nodes, the closed way 10 around them (10°..10.01° east,
// 50°..50.01° north) and the multipolygon relation 7 (landuse=grass) that
// names way 10 as an outer member `members` times.
inline std::string repeated_member_file(std::size_t members) {
    Pb d;
    d.delta(1, {1, 2, 3, 4})
        .delta(8, {500000000, 500000000, 500100000, 500100000})
        .delta(9, {100000000, 100100000, 100100000, 100000000});
    Pb w;
    w.varint(1, 10).delta(8, {1, 2, 3, 4, 1});
    const std::vector<std::uint64_t> roles(members, 5), types(members, 1);
    const std::vector<std::int64_t> ids(members, 10);
    Pb rel;
    rel.varint(1, 7).packed(2, {1, 3}).packed(3, {2, 4}).packed(8, roles).delta(9, ids).packed(
        10, types);
    Pb g1, g2, g3;
    g1.msg(2, d);
    g2.msg(3, w);
    g3.msg(4, rel);
    const std::initializer_list<std::string_view> strings = {"",        "type",  "multipolygon",
                                                             "landuse", "grass", "outer"};
    return file(
        {primitive_block(strings, g1), primitive_block(strings, g2), primitive_block(strings, g3)});
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace orvella::tests::pbf
