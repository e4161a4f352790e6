// Test helpers: a decoded vector tile written back as Mapbox Vector Tile
// bytes (version 2, uncompressed), and a reader that serves fixed bytes
// (tiles, style documents, sprites) to the fetch cache, so that tests reach
// the tiles they describe through the cache and its real decoder.
// Coordinates are rounded to whole tile units; a ring's closing repeat is
// left to the ClosePath command.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tiles/fetch/held_replies.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/vector_tile.hpp"

namespace orvella::tests::mvt {

// A protobuf writer that writes whatever it is told, hostile bytes too
// (any field number and wire type, lengths that lie, raw bytes).
class WireOut {
  public:
    std::vector<std::uint8_t> bytes;

    WireOut& varint(std::uint64_t v) {
        for (; v >= 0x80; v >>= 7) bytes.push_back(static_cast<std::uint8_t>(v | 0x80));
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    WireOut& tag(std::uint64_t field, std::uint32_t wire) { return varint(field << 3 | wire); }
    WireOut& number(std::uint64_t field, std::uint64_t v) { return tag(field, 0).varint(v); }
    WireOut& raw(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    WireOut& block(std::uint64_t field, const std::vector<std::uint8_t>& body) {
        return tag(field, 2).varint(body.size()).raw(body);
    }
    WireOut& text(std::uint64_t field, std::string_view s) {
        return block(field, std::vector<std::uint8_t>(s.begin(), s.end()));
    }
    WireOut& packed(std::uint64_t field, const std::vector<std::uint32_t>& values) {
        WireOut run;
        for (std::uint32_t v : values) run.varint(v);
        return block(field, run.bytes);
    }
    WireOut& fixed32(std::uint64_t field, std::uint32_t v) {
        tag(field, 5);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    WireOut& fixed64(std::uint64_t field, std::uint64_t v) {
        tag(field, 1);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    WireOut& float64(std::uint64_t field, double d) {
        std::uint64_t u = 0;
        std::memcpy(&u, &d, sizeof u);
        return fixed64(field, u);
    }
};

// zlib (window_bits 15) or gzip (31) compression of `in`; level 0 stores
// the bytes as they are.
inline std::vector<std::uint8_t> deflate_bytes(const std::vector<std::uint8_t>& in, int window_bits,
                                               int level = 6) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&zs, in.size()) + 64);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline std::uint32_t zigzag(std::int64_t v) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) << 1) ^
                                      static_cast<std::uint64_t>(v >> 63));
}

inline std::vector<std::uint32_t> geometry_of(const tiles::VectorTileFeature& f) {
    std::vector<std::uint32_t> out;
    std::int64_t cx = 0, cy = 0;
    const auto move_to = [&](const tiles::TilePoint& p) {
        const auto x = static_cast<std::int64_t>(std::lround(p.x)),
                   y = static_cast<std::int64_t>(std::lround(p.y));
        out.push_back(zigzag(x - cx));
        out.push_back(zigzag(y - cy));
        cx = x, cy = y;
    };
    for (std::size_t i = 0; i < f.part_count(); ++i) {
        auto part = f.part(i);
        if (part.empty()) continue;
        if (f.geometry_type == tiles::TileGeometryType::Polygon && part.size() > 1 &&
            part.front() == part.back())
            part = part.first(part.size() - 1);
        if (f.geometry_type == tiles::TileGeometryType::Point) {
            out.push_back(1 | static_cast<std::uint32_t>(part.size()) << 3);
            for (const auto& p : part) move_to(p);
            continue;
        }
        out.push_back(1 | 1 << 3);
        move_to(part[0]);
        out.push_back(2 | static_cast<std::uint32_t>(part.size() - 1) << 3);
        for (std::size_t k = 1; k < part.size(); ++k) move_to(part[k]);
        if (f.geometry_type == tiles::TileGeometryType::Polygon) out.push_back(7 | 1 << 3);
    }
    return out;
}

// One key and one value entry per property (no sharing: the decoder must
// resolve indexes either way).
inline std::vector<std::uint8_t> encode_tile(const tiles::VectorTile& tile) {
    WireOut out;
    for (const tiles::VectorTileLayer& layer : tile) {
        WireOut l;
        l.number(15, 2);
        l.text(1, layer.name);
        std::vector<std::string> keys;
        std::vector<std::vector<std::uint8_t>> values;
        for (const tiles::VectorTileFeature& f : layer.features) {
            WireOut fo;
            if (f.id) fo.number(1, *f.id);
            std::vector<std::uint32_t> tags;
            for (const tiles::TileProperty& p : f.properties) {
                tags.push_back(static_cast<std::uint32_t>(keys.size()));
                tags.push_back(static_cast<std::uint32_t>(values.size()));
                keys.push_back(p.key);
                WireOut v;
                if (const auto* s = std::get_if<std::string>(&p.value)) v.text(1, *s);
                if (const auto* d = std::get_if<double>(&p.value)) v.float64(3, *d);
                if (const auto* b = std::get_if<bool>(&p.value)) v.number(7, *b ? 1 : 0);
                values.push_back(v.bytes);
            }
            if (!tags.empty()) fo.packed(2, tags);
            fo.number(3, static_cast<std::uint64_t>(f.geometry_type));
            fo.packed(4, geometry_of(f));
            l.block(2, fo.bytes);
        }
        for (const auto& k : keys) l.text(3, k);
        for (const auto& v : values) l.block(4, v);
        l.number(5, layer.extent);
        out.block(3, l.bytes);
    }
    return out.bytes;
}

// A feature from its parts (each a list of points).
inline tiles::VectorTileFeature feature(tiles::TileGeometryType type,
                                        const std::vector<std::vector<tiles::TilePoint>>& parts,
                                        std::vector<tiles::TileProperty> properties = {}) {
    tiles::VectorTileFeature f;
    f.geometry_type = type;
    for (const auto& part : parts) {
        f.points.insert(f.points.end(), part.begin(), part.end());
        f.part_ends.push_back(static_cast<std::uint32_t>(f.points.size()));
    }
    f.properties = std::move(properties);
    return f;
}

// Answers every fetch under a prefix at once: the bytes put for its address,
// or a 404 failure.
class ServedBytes {
  public:
    void install(const std::string& prefix) {
        held_.install(prefix);
        held_.set_hook([this](std::string address, tiles::fetch::ReplyFn&& reply) {
            std::unique_lock lock(mu_);
            auto it = bytes_.find(address);
            if (it == bytes_.end()) {
                lock.unlock();
                reply(std::string("http status: 404"));
                return;
            }
            tiles::fetch::Bytes bytes = it->second;
            lock.unlock();
            reply(tiles::fetch::FetchReply{std::move(bytes)});
        });
    }
    void put(const std::string& address, tiles::fetch::Bytes bytes) {
        std::lock_guard lock(mu_);
        bytes_[address] = std::move(bytes);
    }
    void clear() { held_.clear(); }

    // A style document served at `url` and resolved as a style layer's source.
    tiles::TileSourceSpec style(const std::string& url, const std::string& document) {
        put(url, tiles::fetch::Bytes(document.begin(), document.end()));
        tiles::TileSourceSpec spec;
        spec.kind = tiles::SourceKind::Style;
        spec.url = url;
        for (int i = 0; i < 5 && std::holds_alternative<tiles::SourcePending>(
                                     tiles::resolve_tile_source(spec));
             ++i) {
        }
        const tiles::Resolution r = tiles::resolve_tile_source(spec);
        const auto* message = std::get_if<std::string>(&r);
        EXPECT_TRUE(std::holds_alternative<tiles::SharedSource>(r))
            << (message ? *message : "pending") << document;
        return spec;
    }

  private:
    std::mutex mu_;
    std::map<std::string, tiles::fetch::Bytes> bytes_;
    held::HeldReplies held_;
};

}  // namespace orvella::tests::mvt
