#pragma once
// A small PMTiles version 3 writer for tests: builds archives from a map of
// tiles with a chosen compression for directories and for tiles, root and
// leaf directories, run-length entries for repeated tiles and a metadata
// document. It computes tile ids and encodes directories on its own, so the
// reader is checked against an independent writer (and both against the npm
// reader).
//
// Typical use:
//   pmtiles_fixture::Tiles tiles;
//   tiles[{0, 0, 0}] = pmtiles_fixture::bytes_of("root tile");
//   pmtiles_fixture::Options options;
//   options.tile_compression = pmtiles_fixture::Compress::Gzip;
//   pmtiles_fixture::write("/tmp/x/world.pmtiles", tiles, options);
//
// Programs that don't link the Brotli encoder define
// PMTILES_FIXTURE_NO_BROTLI before including this (Brotli then throws).
#ifndef PMTILES_FIXTURE_NO_BROTLI
#include <brotli/encode.h>
#endif
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace pmtiles_fixture {

using Bytes = std::vector<std::uint8_t>;

enum class Compress : std::uint8_t { None = 1, Gzip = 2, Brotli = 3, Zstd = 4 };

struct Key {
    std::uint8_t z = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    auto operator<=>(const Key&) const = default;
};
using Tiles = std::map<Key, Bytes>;

struct Entry {
    std::uint64_t tile_id = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t run_length = 0;
};

struct Options {
    Compress internal_compression = Compress::Gzip;
    Compress tile_compression = Compress::None;
    std::uint8_t tile_type = 1;  // 1 MVT, 2 PNG, 3 JPEG, 4 WebP, 5 AVIF
    // The metadata document's text (written with the internal compression);
    // empty writes no metadata at all (length 0).
    std::string metadata = "{}";
    // Entries per leaf directory; 0 keeps every entry in the root when it
    // fits in the first 16 KiB, else uses leaves of 4096 entries.
    std::size_t leaf_entries = 0;
    // Levels of leaf directories when leaf_entries is set (each level splits
    // the level above into directories of leaf_entries entries).
    std::size_t leaf_levels = 1;
    // Consecutive tile ids with the same bytes become one run-length entry.
    bool run_lengths = true;
    // Identical bytes anywhere are stored once (entries share an offset).
    bool deduplicate = true;
    // Zoom range and bounds; by default taken from the tiles (zooms) and
    // the whole world (bounds).
    int min_zoom = -1;
    int max_zoom = -1;
    double min_lon = -180, min_lat = -85, max_lon = 180, max_lat = 85;
    double center_lon = 0, center_lat = 0;
    std::uint8_t center_zoom = 0;
};

// Options with the given compressions and directory layout.
inline Options layout(Compress internal, Compress tiles, std::size_t leaf_entries = 0,
                      std::size_t leaf_levels = 1) {
    Options o;
    o.internal_compression = internal;
    o.tile_compression = tiles;
    o.leaf_entries = leaf_entries;
    o.leaf_levels = leaf_levels;
    return o;
}

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The PMTiles tile id: tiles of all lower zooms first, then the Hilbert
// index of (x, y) on this zoom's grid.
inline std::uint64_t tile_id(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    std::uint64_t base = 0;
    for (std::uint8_t i = 0; i < z; ++i) base += std::uint64_t{1} << (2 * i);
    const std::uint64_t n = std::uint64_t{1} << z;
    std::uint64_t rx = 0, ry = 0, d = 0;
    std::uint64_t tx = x, ty = y;
    for (std::uint64_t s = n / 2; s > 0; s /= 2) {
        rx = (tx & s) > 0 ? 1 : 0;
        ry = (ty & s) > 0 ? 1 : 0;
        d += s * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                tx = s - 1 - tx;
                ty = s - 1 - ty;
            }
            std::swap(tx, ty);
        }
    }
    return base + d;
}

inline Bytes compress(Compress how, const Bytes& in) {
    switch (how) {
        case Compress::None:
            return in;
        case Compress::Gzip: {
            z_stream zs{};
            if (deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("deflateInit2");
            Bytes out(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
            zs.next_in = const_cast<Bytef*>(in.data());
            zs.avail_in = static_cast<uInt>(in.size());
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&zs, Z_FINISH);
            deflateEnd(&zs);
            if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
            out.resize(zs.total_out);
            return out;
        }
        case Compress::Brotli: {
#ifdef PMTILES_FIXTURE_NO_BROTLI
            throw std::runtime_error("this program writes no Brotli");
#else
            std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
            if (size == 0) size = in.size() + 64;
            Bytes out(size);
            if (!BrotliEncoderCompress(6, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                       in.data(), &size, out.data()))
                throw std::runtime_error("BrotliEncoderCompress");
            out.resize(size);
            return out;
#endif
        }
        case Compress::Zstd: {
            Bytes out(ZSTD_compressBound(in.size()));
            const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
            if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
            out.resize(n);
            return out;
        }
    }
    return in;
}

inline void put_varint(Bytes& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// The directory encoding, uncompressed: count, id deltas, run lengths,
// lengths, offsets (0 for "right behind the previous entry", else offset+1).
inline Bytes encode_directory(const std::vector<Entry>& entries) {
    Bytes out;
    put_varint(out, entries.size());
    std::uint64_t last = 0;
    for (const Entry& e : entries) {
        put_varint(out, e.tile_id - last);
        last = e.tile_id;
    }
    for (const Entry& e : entries) put_varint(out, e.run_length);
    for (const Entry& e : entries) put_varint(out, e.length);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length)
            put_varint(out, 0);
        else
            put_varint(out, entries[i].offset + 1);
    }
    return out;
}

inline void put_u64(Bytes& out, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_i32(Bytes& out, std::size_t at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}
inline std::int32_t e7(double degrees) {
    return static_cast<std::int32_t>(degrees * 10000000.0 + (degrees < 0 ? -0.5 : 0.5));
}

// The 127-byte header for the given sections.
struct Sections {
    std::uint64_t root_offset = 127, root_length = 0;
    std::uint64_t metadata_offset = 0, metadata_length = 0;
    std::uint64_t leaf_offset = 0, leaf_length = 0;
    std::uint64_t data_offset = 0, data_length = 0;
    std::uint64_t addressed = 0, entries = 0, contents = 0;
};
inline Bytes encode_header(const Sections& s, const Options& o, std::uint8_t min_zoom,
                           std::uint8_t max_zoom) {
    Bytes h(127, 0);
    std::memcpy(h.data(), "PMTiles", 7);
    h[7] = 3;
    put_u64(h, 8, s.root_offset);
    put_u64(h, 16, s.root_length);
    put_u64(h, 24, s.metadata_offset);
    put_u64(h, 32, s.metadata_length);
    put_u64(h, 40, s.leaf_offset);
    put_u64(h, 48, s.leaf_length);
    put_u64(h, 56, s.data_offset);
    put_u64(h, 64, s.data_length);
    put_u64(h, 72, s.addressed);
    put_u64(h, 80, s.entries);
    put_u64(h, 88, s.contents);
    h[96] = 1;  // clustered: tile data in tile id order
    h[97] = static_cast<std::uint8_t>(o.internal_compression);
    h[98] = static_cast<std::uint8_t>(o.tile_compression);
    h[99] = o.tile_type;
    h[100] = min_zoom;
    h[101] = max_zoom;
    put_i32(h, 102, e7(o.min_lon));
    put_i32(h, 106, e7(o.min_lat));
    put_i32(h, 110, e7(o.max_lon));
    put_i32(h, 114, e7(o.max_lat));
    h[118] = o.center_zoom;
    put_i32(h, 119, e7(o.center_lon));
    put_i32(h, 123, e7(o.center_lat));
    return h;
}

// The whole archive's bytes.
inline Bytes build(const Tiles& tiles, const Options& o = {}) {
    // Tiles in id order; their (compressed) bytes laid out in the data section.
    std::vector<std::pair<std::uint64_t, const Bytes*>> by_id;
    std::uint8_t zmin = 255, zmax = 0;
    for (const auto& [key, bytes] : tiles) {
        by_id.emplace_back(tile_id(key.z, key.x, key.y), &bytes);
        zmin = std::min(zmin, key.z);
        zmax = std::max(zmax, key.z);
    }
    if (tiles.empty()) zmin = zmax = 0;
    std::sort(by_id.begin(), by_id.end());

    Bytes data;
    std::map<Bytes, std::pair<std::uint64_t, std::uint64_t>>
        stored;  // compressed bytes -> (offset, length)
    std::vector<Entry> entries;
    std::uint64_t contents = 0;
    for (const auto& [id, raw] : by_id) {
        // An empty tile is an entry of no bytes, whatever the compression.
        Bytes packed = raw->empty() ? Bytes{} : compress(o.tile_compression, *raw);
        if (o.run_lengths && !entries.empty()) {
            Entry& last = entries.back();
            if (last.tile_id + last.run_length == id && last.length == packed.size() &&
                std::equal(packed.begin(), packed.end(),
                           data.begin() + static_cast<std::ptrdiff_t>(last.offset))) {
                ++last.run_length;
                continue;
            }
        }
        std::uint64_t offset = data.size();
        auto found = o.deduplicate ? stored.find(packed) : stored.end();
        if (found != stored.end()) {
            offset = found->second.first;
        } else {
            data.insert(data.end(), packed.begin(), packed.end());
            ++contents;
            if (o.deduplicate)
                stored.emplace(packed, std::pair{offset, std::uint64_t{packed.size()}});
        }
        entries.push_back(Entry{id, offset, packed.size(), 1});
    }

    // Directories: the root alone, or levels of leaves under it.
    const auto encoded = [&](const std::vector<Entry>& e) {
        return compress(o.internal_compression, encode_directory(e));
    };
    Bytes root = encoded(entries);
    Bytes leaves;
    std::size_t per_leaf = o.leaf_entries;
    if (per_leaf == 0 && 127 + root.size() > 16384) per_leaf = 4096;
    if (per_leaf > 0) {
        std::vector<Entry> level = entries;
        const std::size_t levels = std::max<std::size_t>(1, o.leaf_levels);
        for (std::size_t l = 0; l < levels; ++l) {
            std::vector<Entry> upper;
            for (std::size_t i = 0; i < level.size(); i += per_leaf) {
                std::vector<Entry> chunk(level.begin() + static_cast<std::ptrdiff_t>(i),
                                         level.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(level.size(), i + per_leaf)));
                Bytes leaf = encoded(chunk);
                upper.push_back(Entry{chunk.front().tile_id, leaves.size(), leaf.size(), 0});
                leaves.insert(leaves.end(), leaf.begin(), leaf.end());
            }
            level = std::move(upper);
        }
        root = encoded(level);
    }

    const Bytes metadata =
        o.metadata.empty() ? Bytes{} : compress(o.internal_compression, bytes_of(o.metadata));
    Sections s;
    s.root_offset = 127;
    s.root_length = root.size();
    s.metadata_offset = s.root_offset + s.root_length;
    s.metadata_length = metadata.size();
    s.leaf_offset = s.metadata_offset + s.metadata_length;
    s.leaf_length = leaves.size();
    s.data_offset = s.leaf_offset + s.leaf_length;
    s.data_length = data.size();
    s.addressed = tiles.size();
    s.entries = entries.size();
    s.contents = contents;
    const auto min_zoom = static_cast<std::uint8_t>(o.min_zoom >= 0 ? o.min_zoom : zmin);
    const auto max_zoom = static_cast<std::uint8_t>(o.max_zoom >= 0 ? o.max_zoom : zmax);

    Bytes out = encode_header(s, o, min_zoom, max_zoom);
    out.insert(out.end(), root.begin(), root.end());
    out.insert(out.end(), metadata.begin(), metadata.end());
    out.insert(out.end(), leaves.begin(), leaves.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline void save(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// Builds the archive and writes it to `path`; returns its bytes.
inline Bytes write(const std::string& path, const Tiles& tiles, const Options& o = {}) {
    Bytes bytes = build(tiles, o);
    save(path, bytes);
    return bytes;
}

// Every tile of zooms [min_zoom, max_zoom], each with its own text
// "tile z/x/y" (handy for many-tile archives with leaves).
inline Tiles pyramid(std::uint8_t min_zoom, std::uint8_t max_zoom) {
    Tiles tiles;
    for (std::uint8_t z = min_zoom; z <= max_zoom; ++z)
        for (std::uint32_t x = 0; x < (1u << z); ++x)
            for (std::uint32_t y = 0; y < (1u << z); ++y)
                tiles[{z, x, y}] = bytes_of("tile " + std::to_string(z) + "/" + std::to_string(x) +
                                            "/" + std::to_string(y));
    return tiles;
}

}  // namespace pmtiles_fixture
