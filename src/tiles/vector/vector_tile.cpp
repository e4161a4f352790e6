/*
 * Decodes vector tile messages into layers of features with absolute points, part ends and
 * properties, and gives the tile cache a decoder that does this and reports the memory held. A
 * message is read from the outside in: tile, layer, then feature, with one property budget and one
 * set of scratch lists passed down through all the layers. A broken tile or layer structure fails
 * the whole decode, while a damaged feature is dropped and a damaged value only loses the
 * properties that name it. Sizes taken from the message are bounded before memory is reserved or
 * points are added for them.
 */
#include "tiles/vector/vector_tile.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>

#include "base/text.hpp"
#include "data/protobuf/wire.hpp"
#include "tiles/fetch/cache.hpp"

namespace orvella::tiles {

namespace {

namespace wire = data::protobuf;
using data::inflate_if_compressed;
using data::starts_gzip;
using data::starts_zlib;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kMaxLayers = 4096;
// The limit holds for each of the three lists separately. Entries past it are read over but not
// stored, so the indexes of those already kept do not change.
constexpr std::size_t kMaxLayerItems = 1048576;  // features, keys and values of one layer
constexpr std::size_t kFeatureReserve = 4096;
// A flat charge for each kept property, so that pairs with an empty key and empty text still use
// up the budget.
constexpr std::uint64_t kPairOverhead = 16;
constexpr std::uint64_t kNumberCost = 8;

// The text is copied out of the message, so the decoded tile does not depend on the input bytes
// staying alive.
std::string lossy_text(Bytes b) {
    return base::text::decode_lossy(
        std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// One value message; the last field read wins, and any damage leaves none.
std::optional<TileValue> read_value(Bytes body) {
    // An empty result still takes its place in the layer's value table: features name values by
    // index, and leaving it out would shift all later ones.
    wire::Reader r(body);
    std::optional<TileValue> value;
    while (!r.done()) {
        std::uint32_t field = 0;
        std::uint8_t type = 0;
        if (!r.key(field, type)) return std::nullopt;
        std::uint64_t v = 0;
        if (field == 1 && type == wire::kLength) {
            Bytes text;
            if (!r.bytes(text)) return std::nullopt;
            value = lossy_text(text);
        } else if (field == 2 && type == wire::kFixed32) {
            std::uint32_t bits = 0;
            if (!r.fixed32(bits)) return std::nullopt;
            value = static_cast<double>(std::bit_cast<float>(bits));
        } else if (field == 3 && type == wire::kFixed64) {
            if (!r.fixed64(v)) return std::nullopt;
            value = std::bit_cast<double>(v);
        } else if (field >= 4 && field <= 7 && type == wire::kVarint) {
            if (!r.varint(v)) return std::nullopt;
            switch (field) {
                case 4:
                    // Every number kind ends up as a double, so integers beyond 2^53 in size may
                    // be rounded. Here the 64 bits are first read as signed, which brings negative
                    // values back.
                    value = static_cast<double>(static_cast<std::int64_t>(v));
                    break;
                case 5:
                    value = static_cast<double>(v);
                    break;
                case 6:
                    // Zigzag coding keeps the sign in the lowest bit: 3 gives 1 ^ -1 = -2, and 4
                    // gives 2 ^ 0 = 2.
                    value = static_cast<double>(static_cast<std::int64_t>(v >> 1) ^
                                                -static_cast<std::int64_t>(v & 1));
                    break;
                default:
                    value = v != 0;
                    break;
            }
        } else if (!r.skip(type)) {
            return std::nullopt;
        }
    }
    return value;
}

// Appends a packed (or single) field of unsigned 32-bit values.
bool read_packed_u32(wire::Reader& r, std::uint8_t type, std::vector<std::uint32_t>& out) {
    // Values are appended, so a field split over several runs builds one list. On failure the list
    // may already hold part of a run; the caller then drops the feature. Values wider than 32 bits
    // keep their low 32 bits.
    std::uint64_t v = 0;
    if (type == wire::kVarint) {
        if (!r.varint(v)) return false;
        out.push_back(static_cast<std::uint32_t>(v));
        return true;
    }
    if (type != wire::kLength) return false;
    Bytes run;
    if (!r.bytes(run)) return false;
    // Each value takes at least one byte: this bounds what the run may add.
    // The list grows by doubling, so that a feature of many short runs costs
    // linear work rather than one copy of the whole list per run.
    if (out.size() + run.size() > out.capacity())
        out.reserve(std::max(out.size() + run.size(), 2 * out.size()));
    wire::Reader in(run);
    while (!in.done()) {
        if (!in.varint(v)) return false;
        out.push_back(static_cast<std::uint32_t>(v));
    }
    return true;
}

// Stops at the limits of the type, because signed overflow is undefined. A sum can overflow only
// when both terms have the same sign, so the sign of b tells which limit was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// Maps 0, 1, 2, 3 to 0, -1, 1, -2. The term ~(v & 1) + 1 is zero for even input and all ones for
// odd input, computed unsigned so that nothing overflows.
std::int32_t zigzag32(std::uint32_t v) {
    return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1));
}

// Runs the geometry commands into the feature's points and part ends;
// false drops the feature.
bool decode_geometry(std::span<const std::uint32_t> cmds, VectorTileFeature& f) {
    // The type must be set before this runs, since it decides which commands are allowed and when
    // a part ends. Each entry of `ends` is the index just past a part's last point. For a polygon,
    // 9 4 4 26 10 0 0 10 9 0 15 moves to (2,2), draws to (7,2), (7,7) and (2,7), then closes with
    // (2,2) again: five points and one end, 5.
    const TileGeometryType type = f.geometry_type;
    auto& points = f.points;
    auto& ends = f.part_ends;
    // Each point takes two parameters; what discarded rings leave unused is
    // given back after the run.
    points.reserve(cmds.size() / 2 + 1);
    // The cursor runs on through all the parts, as each parameter pair is relative to the point
    // before it. Discarding points does not move it back. It is kept in 64 bits, and rounding to
    // float happens only in the stored point, so errors do not add up.
    std::int64_t x = 0, y = 0;
    std::size_t current = 0;  // where the line or ring being built starts in `points`
    const std::size_t n = cmds.size();
    std::size_t i = 0;
    auto next_point = [&]() -> bool {
        if (n - i < 2) return false;
        x = saturating_add(x, zigzag32(cmds[i]));
        y = saturating_add(y, zigzag32(cmds[i + 1]));
        i += 2;
        points.push_back(TilePoint{static_cast<float>(x), static_cast<float>(y)});
        return true;
    };
    while (i < n) {
        // The low three bits name the command and the rest is its repeat count: 26 is 3 × 8 + 2, a
        // LineTo with three points.
        const std::uint32_t id = cmds[i] & 7;
        const std::uint32_t count = cmds[i] >> 3;
        ++i;
        switch (id) {
            case 1:  // MoveTo
                if (type == TileGeometryType::Point) {
                    // Checking the count against the parameters left, by division so that it
                    // cannot overflow, refuses a huge count before any point is added. It also
                    // means next_point cannot fail in the loop, so its result is ignored.
                    if (count > (n - i) / 2) return false;
                    for (std::uint32_t k = 0; k < count; ++k) {
                        next_point();
                        // Each point is a part of its own, so a feature of three points has the
                        // ends 1, 2, 3.
                        ends.push_back(static_cast<std::uint32_t>(points.size()));
                    }
                    // Marks these points as finished; otherwise the resize after the loop would
                    // remove them.
                    current = points.size();
                    break;
                }
                if (count != 1) return false;
                // Lines have no closing command, so the next MoveTo ends the one before it. A line
                // of a single point is not kept.
                if (type == TileGeometryType::LineString && points.size() - current > 1) {
                    ends.push_back(static_cast<std::uint32_t>(points.size()));
                    current = points.size();
                }
                points.resize(current);  // an unfinished line or unclosed ring is let go
                if (!next_point()) return false;
                break;
            case 2:  // LineTo
                // A line needs a starting point. After ClosePath nothing is open, so a LineTo
                // without a new MoveTo drops the feature.
                if (type == TileGeometryType::Point || points.size() == current) return false;
                if (count > (n - i) / 2) return false;
                for (std::uint32_t k = 0; k < count; ++k) next_point();
                break;
            case 7:  // ClosePath
                if (type != TileGeometryType::Polygon || count != 1) return false;
                // Three distinct entries are the least a ring needs; the first is then repeated,
                // so a kept ring has at least four points. A shorter ring is discarded without
                // dropping the feature.
                if (points.size() - current >= 3) {
                    points.push_back(points[current]);
                    ends.push_back(static_cast<std::uint32_t>(points.size()));
                    current = points.size();
                } else {
                    points.resize(current);
                }
                break;
            default:
                return false;
        }
    }
    // The last line has no MoveTo after it and is ended here. What still lies beyond `current`
    // afterwards is an unfinished part, which the resize removes.
    if (type == TileGeometryType::LineString && points.size() - current > 1) {
        ends.push_back(static_cast<std::uint32_t>(points.size()));
        current = points.size();
    }
    points.resize(current);
    if (points.capacity() > 2 * points.size()) points.shrink_to_fit();
    return !ends.empty();
}

// Features refer to both lists by position, so the order of reading must be kept and an unreadable
// value stays as an empty entry.
struct LayerTables {
    std::vector<std::string> keys;
    std::vector<std::optional<TileValue>> values;
};

// Scratch lists reused across the features of one tile, so that a feature
// costs no allocation beyond what it keeps.
struct FeatureScratch {
    std::vector<std::uint32_t> tags;
    std::vector<std::uint32_t> geometry;
};

// An empty result means the feature is dropped and the layer goes on. The budget is touched only
// after the geometry has been accepted, so a dropped feature takes nothing from it.
std::optional<VectorTileFeature> decode_feature(Bytes body, const LayerTables& tables,
                                                std::uint64_t& budget, FeatureScratch& scratch) {
    wire::Reader r(body);
    VectorTileFeature f;
    scratch.tags.clear();
    scratch.geometry.clear();
    while (!r.done()) {
        std::uint32_t field = 0;
        std::uint8_t type = 0;
        if (!r.key(field, type)) return std::nullopt;
        std::uint64_t v = 0;
        if (field == 1 && type == wire::kVarint) {
            if (!r.varint(v)) return std::nullopt;
            f.id = v;
        } else if (field == 3 && type == wire::kVarint) {
            if (!r.varint(v)) return std::nullopt;
            f.geometry_type =
                v >= 1 && v <= 3 ? static_cast<TileGeometryType>(v) : TileGeometryType::Unknown;
        } else if (field == 2) {
            // Unlike the fields above, a wrong wire type here is not skipped: read_packed_u32
            // refuses it and the feature is dropped.
            if (!read_packed_u32(r, type, scratch.tags)) return std::nullopt;
        } else if (field == 4) {
            if (!read_packed_u32(r, type, scratch.geometry)) return std::nullopt;
        } else if (!r.skip(type)) {
            return std::nullopt;
        }
    }
    if (f.geometry_type == TileGeometryType::Unknown) return std::nullopt;
    // Geometry is decoded after all fields are read, because the type may come after the commands
    // in the message.
    if (!decode_geometry(scratch.geometry, f)) return std::nullopt;

    // Two passes over the tags: the first counts the pairs the budget takes,
    // so that what is reserved is what is kept, however many tags name
    // nothing; the second takes them.
    const auto& tags = scratch.tags;
    auto take_pairs = [&](auto&& take) {
        // Tags are pairs of key index and value index; a lone last tag is ignored. Pairs naming an
        // unknown key or an empty value are passed over at no cost, and repeated keys are all
        // kept.
        for (std::size_t t = 0; t + 1 < tags.size(); t += 2) {
            const std::uint32_t k = tags[t];
            const std::uint32_t vi = tags[t + 1];
            if (k >= tables.keys.size() || vi >= tables.values.size() || !tables.values[vi])
                continue;
            const std::string& key = tables.keys[k];
            const TileValue& value = *tables.values[vi];
            const auto* text = std::get_if<std::string>(&value);
            // The key "name" with the text "Oslo" costs 4 + 4 + 16 = 24, and with a number 4 + 8 +
            // 16 = 28.
            const std::uint64_t cost =
                key.size() + (text != nullptr ? text->size() : kNumberCost) + kPairOverhead;
            // The first pair that does not fit ends the list, even if a later one would be small
            // enough. The feature is still kept with the properties taken so far.
            if (budget < cost) break;
            budget -= cost;
            take(key, value);
        }
    };
    const std::uint64_t budget_before = budget;
    std::size_t pairs = 0;
    take_pairs([&](const std::string&, const TileValue&) { ++pairs; });
    if (pairs == 0) return f;
    // The second pass must start from the same budget as the first. It then stops at the same
    // pair, matches the reserved count, and the pairs are charged once.
    budget = budget_before;
    f.properties.reserve(pairs);
    take_pairs([&](const std::string& key, const TileValue& value) {
        f.properties.push_back(TileProperty{key, value});
    });
    return f;
}

base::Result<VectorTileLayer> decode_layer(Bytes body, std::uint64_t& budget,
                                           FeatureScratch& scratch) {
    wire::Reader r(body);
    VectorTileLayer layer;
    // Bodies are only noted as views into the message and decoded after the loop, since the keys
    // and values they refer to may follow them in the layer.
    std::vector<Bytes> feature_bodies;
    LayerTables tables;
    while (!r.done()) {
        std::uint32_t field = 0;
        std::uint8_t type = 0;
        if (!r.key(field, type)) return base::fail("malformed layer field key");
        Bytes b;
        if (field == 1 && type == wire::kLength) {
            if (!r.bytes(b)) return base::fail("truncated layer name");
            layer.name = lossy_text(b);
        } else if (field == 2 && type == wire::kLength) {
            if (!r.bytes(b)) return base::fail("truncated feature");
            if (feature_bodies.size() < kMaxLayerItems) feature_bodies.push_back(b);
        } else if (field == 3 && type == wire::kLength) {
            if (!r.bytes(b)) return base::fail("truncated key");
            if (tables.keys.size() < kMaxLayerItems) tables.keys.push_back(lossy_text(b));
        } else if (field == 4 && type == wire::kLength) {
            if (!r.bytes(b)) return base::fail("truncated value");
            if (tables.values.size() < kMaxLayerItems) tables.values.push_back(read_value(b));
        } else if (field == 5 && type == wire::kVarint) {
            std::uint64_t v = 0;
            if (!r.varint(v)) return base::fail("truncated extent");
            // An extent of zero or beyond 32 bits is replaced by 4096, so the stored extent is
            // never set to zero here.
            layer.extent = v >= 1 && v <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(v) : 4096;
        } else if (!r.skip(type)) {
            return base::fail("malformed layer field");
        }
    }
    // Features dropped on decode take no room: a modest start, then doubling.
    layer.features.reserve(std::min<std::size_t>(feature_bodies.size(), kFeatureReserve));
    for (const Bytes f : feature_bodies) {
        if (auto feature = decode_feature(f, tables, budget, scratch))
            layer.features.push_back(std::move(*feature));
    }
    // Gives memory back only when the spare room is over an eighth: with 800 features, a capacity
    // above 900 is trimmed.
    if (layer.features.capacity() > layer.features.size() + layer.features.size() / 8)
        layer.features.shrink_to_fit();
    return layer;
}

std::uint64_t string_heap(const std::string& s) {
    // Short texts live inside the string object itself.
    const auto* self = reinterpret_cast<const char*>(&s);
    const bool inside = s.data() >= self && s.data() < self + sizeof(std::string);
    return inside ? 0 : s.capacity() + 1;
}

}  // namespace

base::Result<VectorTile> decode_vector_tile(std::span<const std::uint8_t> message) {
    wire::Reader r(message);
    VectorTile tile;
    // One budget serves the whole tile, so layers early in the message use it first and later ones
    // may keep their geometry but lose properties.
    std::uint64_t budget = kTilePropertyBudget;
    FeatureScratch scratch;
    while (!r.done()) {
        std::uint32_t field = 0;
        std::uint8_t type = 0;
        if (!r.key(field, type)) return base::fail("malformed field key");
        if (field == 3 && type == wire::kLength) {
            Bytes body;
            if (!r.bytes(body)) return base::fail("truncated layer");
            // The body has already been read past, so layers over the limit are ignored while the
            // rest of the message is still checked.
            if (tile.size() >= kMaxLayers) continue;
            auto layer = decode_layer(body, budget, scratch);
            if (!layer) return base::fail(std::move(layer.error()));
            tile.push_back(std::move(*layer));
        } else if (!r.skip(type)) {
            return base::fail("malformed tile field");
        }
    }
    return tile;
}

base::Result<VectorTile> unpack_vector_tile(std::span<const std::uint8_t> bytes) {
    // Compression is recognised from the leading bytes; all other input is decoded as it stands.
    // The inflated buffer may go once this returns, because the tile holds copies.
    if (starts_gzip(bytes) || starts_zlib(bytes)) {
        auto inflated = inflate_if_compressed(bytes);
        if (!inflated) return base::fail(std::move(inflated.error()));
        return decode_vector_tile(*inflated);
    }
    return decode_vector_tile(bytes);
}

namespace vector_tile {

std::shared_ptr<const VectorTile> layers_of(const std::shared_ptr<const CachedAnswer>& answer) {
    if (!answer) return nullptr;
    const auto* tile = std::get_if<VectorTileAnswer>(&answer->value);
    // The installed decoder below is what puts layers into an answer.
    if (tile == nullptr || !tile->layers) return nullptr;
    // The cast is unchecked and relies on the layers being a VectorTile. The result shares
    // ownership with them, so they stay alive even when the answer is released.
    return std::static_pointer_cast<const VectorTile>(tile->layers);
}

// Counts capacities rather than sizes, because spare room in the lists is memory held too.
std::uint64_t memory_size(const VectorTile& tile) {
    std::uint64_t total = sizeof(VectorTile) + tile.capacity() * sizeof(VectorTileLayer);
    for (const auto& layer : tile) {
        total += string_heap(layer.name) + layer.features.capacity() * sizeof(VectorTileFeature);
        for (const auto& f : layer.features) {
            total += f.points.capacity() * sizeof(TilePoint) +
                     f.part_ends.capacity() * sizeof(std::uint32_t) +
                     f.properties.capacity() * sizeof(TileProperty);
            for (const auto& p : f.properties) {
                total += string_heap(p.key);
                if (const auto* text = std::get_if<std::string>(&p.value))
                    total += string_heap(*text);
            }
        }
    }
    return total;
}

void install_decoder() {
    // The cache inflates the body before it hands it over.
    cache::set_vector_decoder(
        [](std::span<const std::uint8_t> bytes) -> base::Result<cache::DecodedLayers> {
            auto tile = decode_vector_tile(bytes);
            if (!tile) return base::fail(std::move(tile.error()));
            auto shared = std::make_shared<const VectorTile>(std::move(*tile));
            // Measured before the return, because the braces below are evaluated in order and
            // `shared` is empty once it has been moved from.
            const std::uint64_t size = memory_size(*shared);
            return cache::DecodedLayers{std::move(shared), size};
        });
}

}  // namespace vector_tile

}  // namespace orvella::tiles
