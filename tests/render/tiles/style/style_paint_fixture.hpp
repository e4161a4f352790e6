/*
 * Writes small vector tiles by hand and paints styles over them without a network. sp_encode turns
 * plain SpLayer values into bytes, serve files them under the addresses that the sources of
 * style_of expand to, and the reader set in SetUp hands them out when painting asks. A test serves
 * its tiles first, then builds a style and a view and calls paint, which draws once to start the
 * fetches and once for the result. The test and the reader share the served bytes and the request
 * counts behind one mutex.
 */
#pragma once
// Vector tiles written as real protobuf bytes and served through the fetch
// cache by a test tile reader, so that painting runs the decoder, the cache
// and the source-tile listing as a frame does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "render/pixmap.hpp"
#include "render/tiles/style/style_paint.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/source/tile_url.hpp"
#include "tiles/vector/style.hpp"
#include "tiles/vector/vector_tile.hpp"

namespace orvella::render::style_paint_h5 {

// The tile reader is registered for this prefix, so sp_address and the source templates in
// style_of must both start with it.
inline const std::string kSpPrefix = "paint-h5:";
// The side of the Web Mercator world in metres, 2 * pi * 6378137.
inline constexpr double kSpWorld = 40075016.68557849;

// ---- a small MVT writer ----
struct SpFeature {
    int type = 3;  // 1 point, 2 line, 3 polygon
    // Parts in tile units; polygon rings without their closing repeat.
    std::vector<std::vector<std::pair<int, int>>> parts;
    // Values are text or double, the two kinds sp_encode can write.
    std::vector<std::pair<std::string, std::variant<std::string, double>>> props;
};
struct SpLayer {
    std::string name;
    std::vector<SpFeature> features;
    std::uint32_t extent = 4096;
};

// Writes seven bits at a time, lowest first, with the top bit set on each byte but the last. 300
// becomes 0xAC 0x02, and 0 still takes one byte.
inline void sp_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}
// Writes the key, the length and then the body; wire type 2 marks a length-prefixed field, so
// field 3 has the key 26.
inline void sp_bytes(std::string& out, int field, const std::string& body) {
    sp_varint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
    sp_varint(out, body.size());
    out += body;
}
// Folds the sign into the lowest bit so that small negative steps stay short as varints: 0, -1, 1
// and -3 become 0, 1, 2 and 5.
inline std::uint32_t sp_zigzag(int v) {
    return static_cast<std::uint32_t>((v << 1) ^ (v >> 31));
}

// Messages are built from the inside out, because each one is written after its length and so must
// be complete first.
inline std::string sp_encode(const std::vector<SpLayer>& layers) {
    std::string tile;
    for (const SpLayer& layer : layers) {
        std::string l;
        sp_varint(l, (15 << 3) | 0), sp_varint(l, 2);
        sp_bytes(l, 1, layer.name);
        std::vector<std::string> keys;
        std::vector<std::variant<std::string, double>> values;
        std::string features;
        for (const SpFeature& f : layer.features) {
            std::string fb;
            std::string tags, geometry;
            for (const auto& [k, v] : f.props) {
                // Features refer to keys and values by index, so equal ones are stored once per
                // layer. Two features with c=red and c=blue give one key and two values, with the
                // tags 0 0 and 0 1.
                std::size_t ki = 0, vi = 0;
                while (ki < keys.size() && keys[ki] != k) ++ki;
                if (ki == keys.size()) keys.push_back(k);
                while (vi < values.size() && values[vi] != v) ++vi;
                if (vi == values.size()) values.push_back(v);
                sp_varint(tags, ki), sp_varint(tags, vi);
            }
            // Coordinates are written as steps from the previous point. The cursor starts at 0, 0
            // for each feature and carries on from one part to the next.
            int cx = 0, cy = 0;
            const auto delta = [&](std::pair<int, int> p) {
                sp_varint(geometry, sp_zigzag(p.first - cx));
                sp_varint(geometry, sp_zigzag(p.second - cy));
                cx = p.first, cy = p.second;
            };
            if (f.type == 1) {
                std::vector<std::pair<int, int>> all;
                for (const auto& part : f.parts) all.insert(all.end(), part.begin(), part.end());
                // All points share one MoveTo whose count sits above the three command bits: two
                // points give 1 | 2 << 3 = 17.
                sp_varint(geometry, 1 | (all.size() << 3));
                for (const auto& p : all) delta(p);
            } else {
                for (const auto& part : f.parts) {
                    sp_varint(geometry, 1 | (1 << 3));
                    // Needs a part with at least one point. A rectangle becomes MoveTo 9, LineTo
                    // 26 for its other three corners, and ClosePath 15.
                    delta(part[0]);
                    sp_varint(geometry, 2 | ((part.size() - 1) << 3));
                    for (std::size_t i = 1; i < part.size(); ++i) delta(part[i]);
                    if (f.type == 3) sp_varint(geometry, 7 | (1 << 3));
                }
            }
            if (!tags.empty()) sp_bytes(fb, 2, tags);
            sp_varint(fb, (3 << 3) | 0), sp_varint(fb, static_cast<std::uint64_t>(f.type));
            sp_bytes(fb, 4, geometry);
            sp_bytes(features, 2, fb);
        }
        // Keys and values are complete only after the last feature, so the features are gathered
        // apart and the two tables written behind them.
        l += features;
        for (const auto& k : keys) sp_bytes(l, 3, k);
        for (const auto& v : values) {
            std::string vb;
            if (const auto* s = std::get_if<std::string>(&v)) {
                sp_bytes(vb, 1, *s);
            } else {
                sp_varint(vb, (3 << 3) | 1);
                const double d = std::get<double>(v);
                std::uint64_t bits = 0;
                std::memcpy(&bits, &d, 8);
                // Shifting puts the lowest byte first, as the format wants, whatever the byte
                // order of the machine.
                for (int i = 0; i < 8; ++i) vb.push_back(static_cast<char>(bits >> (8 * i)));
            }
            sp_bytes(l, 4, vb);
        }
        sp_varint(l, (5 << 3) | 0), sp_varint(l, layer.extent);
        sp_bytes(tile, 3, l);
    }
    return tile;
}

inline Pixmap sp_picture(std::uint32_t w = 512, std::uint32_t h = 512) {
    return *Pixmap::create(w, h);
}

// A polygon ring as a rectangle in tile units.
inline std::vector<std::pair<int, int>> sp_rect(int x0, int y0, int x1, int y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The order of z, x and y has to match the template in style_of, or the reader finds no entry.
inline std::string sp_address(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    return kSpPrefix + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
}

// Serves the tiles the test put under their addresses ("r/..." addresses as
// raw pictures); anything else is an empty tile.
class StylePaintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tiles::cache::testing::reset();
        tiles::vector_tile::install_decoder();
        clear_feature_box_cache();
        tiles::cache::set_tile_reader(
            kSpPrefix, [this](std::string address, tiles::fetch::ReplyFn reply) {
                std::string body;
                {
                    std::lock_guard lock(mu);
                    // Counted before the lookup, so requests for tiles that were not served count
                    // too.
                    ++asked[address];
                    if (auto it = served.find(address); it != served.end()) body = it->second;
                }
                // Called after the lock is released, so a reply that sets off another request
                // cannot block on mu.
                reply(tiles::fetch::FetchReply{tiles::fetch::Bytes(body.begin(), body.end())});
            });
    }
    void TearDown() override {
        // The reader from SetUp holds this fixture's pointer. Replacing it keeps later requests
        // from reaching a destroyed object; they get an error instead.
        tiles::cache::set_tile_reader(kSpPrefix, [](std::string, tiles::fetch::ReplyFn reply) {
            reply(std::string("gone"));
        });
        tiles::cache::testing::reset();
        clear_feature_box_cache();
    }

    void serve(std::uint8_t z, std::uint32_t x, std::uint32_t y,
               const std::vector<SpLayer>& layers) {
        std::lock_guard lock(mu);
        served[sp_address(z, x, y)] = sp_encode(layers);
    }
    void serve_picture(std::uint8_t z, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                       std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
        const auto raw = tiles::cache::raw_picture(w, h, rgba);
        std::lock_guard lock(mu);
        served[kSpPrefix + "r/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
               std::to_string(y)] = std::string(raw.begin(), raw.end());
    }

    // A style over the served tiles with the given layers.
    static tiles::MapStyle style_of(const nlohmann::json& layers,
                                    const nlohmann::json& extra = nlohmann::json::object()) {
        nlohmann::json doc = {
            {"version", 8},
            {"sources",
             {{"v", {{"type", "vector"}, {"tiles", {kSpPrefix + "{z}/{x}/{y}"}}}},
              {"r",
               {{"type", "raster"}, {"tileSize", 512}, {"tiles", {kSpPrefix + "r/{z}/{x}/{y}"}}}}}},
            {"layers", layers}};
        // A key in extra replaces the whole entry, so passing "sources" drops both "v" and "r".
        for (const auto& [k, v] : extra.items()) doc[k] = v;
        auto style = tiles::MapStyle::from_json(base::JsonValue(doc));
        EXPECT_TRUE(style.has_value());
        return style ? std::move(*style) : tiles::MapStyle{};
    }

    // The view of a w × h picture whose top-left corner is the north-west
    // corner of tile (x, y) of zoom z, at 512 pixels a tile.
    static tiles::PaintView view_of(std::uint8_t z, std::uint32_t x, std::uint32_t y,
                                    float ratio = 1) {
        const tiles::MercatorBox b = tiles::tile_box(x, y, z);
        // A ratio of 2 halves the resolution, so a tile then covers 1024 picture pixels.
        return tiles::PaintView{b.west, b.north, (b.east - b.west) / 512.0 / ratio, ratio};
    }
    static tiles::MercatorBox area_of(const Pixmap& pm, const tiles::PaintView& v) {
        // Mercator y grows to the north, so the southern edge is the origin minus the picture's
        // height.
        return tiles::MercatorBox{v.origin_x, v.origin_y - pm.height() * v.resolution,
                                  v.origin_x + pm.width() * v.resolution, v.origin_y};
    }

    // Paints twice: the first pass only starts the fetches, which the reader
    // answers at once.
    tiles::SymbolCollector paint(Pixmap& pm, const tiles::MapStyle& style,
                                 const tiles::PaintView& v, PaintMode mode = PaintMode::All) {
        const auto area = area_of(pm, v);
        {
            // The first pass gets its own picture and collector, so nothing is blended twice or
            // collected twice in the result.
            auto scratch = Pixmap::create(pm.width(), pm.height());
            tiles::SymbolCollector first;
            paint_style_layers(&*scratch, pm.width(), pm.height(), area, style, v, mode, first);
        }
        tiles::SymbolCollector collector;
        paint_style_layers(&pm, pm.width(), pm.height(), area, style, v, mode, collector);
        return collector;
    }

    std::mutex mu;
    std::map<std::string, std::string> served;
    std::map<std::string, int> asked;
};

}  // namespace orvella::render::style_paint_h5
