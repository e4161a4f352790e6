/*
 * Turns the bytes of an OSM PBF extract into an OsmStore. A framing stage cuts the input into
 * blobs in file order, a parallel stage inflates each blob and decodes its block into a BlockPart
 * of its own, and a merging stage appends the parts to the store in file order, so decoding
 * threads never touch the store. Text is charged twice: to the block's budget while decoding and
 * to the store's total while merging. A framing, decoding or header fault fails the whole read,
 * whereas an element beyond a store limit is dropped, or loses its tags, and sets the size-cap
 * flag.
 */
#include "data/osm/pbf.hpp"

#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/cores.hpp"
#include "base/text.hpp"
#include "data/inflate.hpp"
#include "data/protobuf/wire.hpp"
#include "data/read/limits.hpp"

namespace orvella::data::osm {

namespace {

using Bytes = std::span<const std::uint8_t>;
using protobuf::ProtoCursor;
using protobuf::ProtoField;
using Kind = protobuf::ProtoValue::Kind;

DataError unreadable(std::string_view piece) {
    std::string text(protobuf::kUnreadable);
    text += piece;
    return DataError::message(std::move(text));
}

// Text that is not valid UTF-8 is converted instead of failing the read. Since the string table
// holds the converted strings, all text budgets count their sizes, not those of the bytes in the
// file.
std::string lossy(Bytes b) {
    const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
    if (base::text::is_valid_utf8(s)) return std::string(s);
    return base::text::decode_lossy(s);
}

// Walks a message, calling `on(field)` for each field; the first fault of the
// wire reader (or of `on`) ends the walk.
template <class On>
std::optional<DataError> walk(Bytes message, On&& on) {
    ProtoCursor cursor(message);
    for (;;) {
        auto next = protobuf::next_field(cursor);
        if (!next) return next.error();
        // An empty result without an error is the end of the message, so an empty message is
        // walked successfully without a single call of `on`.
        if (!*next) return std::nullopt;
        if (auto fault = on(**next)) return fault;
    }
}

// The readers test the wire type along with the field number, so a known number with another wire
// type is skipped like an unknown field and its value stays at the default.
bool is_bytes(const ProtoField& f) {
    return f.value.kind == Kind::Bytes;
}
bool is_varint(const ProtoField& f) {
    return f.value.kind == Kind::Varint;
}

// The elements of one block before they join the store: a block is decoded
// on any thread, then merged in file order, where the limits are applied.
struct BlockPart {
    // The nodes as the block gives them; they join the store through
    // `add_node` with the block's coordinate parameters.
    struct RawNode {
        std::int64_t id = 0;
        std::int64_t lat = 0;
        std::int64_t lon = 0;
    };
    // Kept with the raw nodes because they are converted only at the merge, whereas the
    // coordinates carried by ways are converted while decoding.
    BlockCoords coords;
    std::vector<RawNode> nodes;
    // The tags of the tagged nodes, by the node's position in `nodes`, in order.
    std::vector<std::pair<std::size_t, std::vector<OsmTag>>> node_tags;
    std::vector<OsmWay> ways;
    // In file order; none for a relation whose type keeps it out.
    std::vector<std::optional<OsmRelation>> relations;
    // The text copied out of the block's string table, against the
    // copied-text limit of the block's bytes; once it is passed the block's
    // further elements are left out, and the store is told.
    CopiedTextBudget text{0};
    // Carried to the store's size-cap flag by `merge`, since decoding has no access to the store.
    bool capped = false;

    // Must be called before the text is copied: a false result tells the caller to leave the copy
    // out, and the flag is then already set.
    bool take_text(std::uint64_t bytes) {
        if (text.charge(bytes)) return true;
        capped = true;
        return false;
    }
};

// Calls `on(key, value)` for each tag that the key and value index lists
// name: pairs up to the shorter list, indexes inside the table, keys not
// ignored.
template <class On>
void for_each_tag(std::span<const std::uint64_t> keys, std::span<const std::uint64_t> values,
                  std::span<const std::string> strings, On&& on) {
    const std::size_t n = std::min(keys.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A bad index drops only its own pair. With 10 strings, keys 1, 12, 3 and values 2, 4, 5
        // give the pairs (1, 2) and (3, 5).
        if (keys[i] >= strings.size() || values[i] >= strings.size()) continue;
        const std::string& key = strings[keys[i]];
        if (is_ignored_key(key)) continue;
        on(key, strings[values[i]]);
    }
}

std::uint64_t text_of(const std::vector<OsmTag>& tags) {
    std::uint64_t n = 0;
    for (const OsmTag& t : tags) n += t.first.size() + t.second.size();
    return n;
}

// Lists reused from element to element, so that decoding allocates only what
// it keeps.
struct Scratch {
    // Contents survive from one element to the next, so each reader first clears every list whose
    // field may be absent; otherwise an element without tags would take over those of its
    // predecessor. `budgeted_tags` expects the key indexes in `a` and the value indexes in `b`.
    std::vector<std::uint64_t> a, b, c, d, e;
    std::vector<std::int64_t> ids, lats, lons;
};

// A packed list field into `out`; its last occurrence counts.
std::optional<DataError> packed(const ProtoField& f, std::vector<std::uint64_t>& out) {
    return protobuf::packed_varints_into(f.value.bytes, out);
}

// `raw` is overwritten as a work list, so it must be one the caller does not need at that point:
// `read_way` passes `c` and `read_relation` passes `e`, because their `a` and `b` already hold
// keys and values.
std::optional<DataError> packed_delta(const ProtoField& f, std::vector<std::uint64_t>& raw,
                                      std::vector<std::int64_t>& out) {
    if (auto fault = protobuf::packed_varints_into(f.value.bytes, raw)) return fault;
    protobuf::delta_decode_into(raw, out);
    return std::nullopt;
}

// A signed 64-bit number read from a varint's bits.
std::int64_t as_signed(std::uint64_t v) {
    // Way and relation ids and the block offsets are plain varints in two's complement, not
    // zigzag: a varint with all 64 bits set is -1.
    return static_cast<std::int64_t>(v);
}

// An index as a 32-bit member field: one that does not fit names nothing.
std::int32_t index32(std::uint64_t v) {
    // 2^31 - 1 is the largest index kept; 2^31 and above become -1, where a bare cast could wrap
    // round to a valid but wrong index.
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::int32_t>(v)
               : -1;
}

// Shared by all the elements of a block and only read once the groups are being decoded.
struct Block {
    std::vector<std::string> strings;
    BlockCoords coords;
};

// An element's tags, copied only when their text fits the block's budget;
// none (the element is to be left out) when it does not.
std::optional<std::vector<OsmTag>> budgeted_tags(const Scratch& s, const Block& blk,
                                                 BlockPart& part) {
    std::uint64_t bytes = 0;
    // Counting and copying both go through `for_each_tag`, so the bytes charged are exactly those
    // that `tag_pairs` copies; ignored keys and bad indexes cost nothing.
    for_each_tag(s.a, s.b, blk.strings,
                 [&](const std::string& k, const std::string& v) { bytes += k.size() + v.size(); });
    if (!part.take_text(bytes)) return std::nullopt;
    return tag_pairs(s.a, s.b, blk.strings);
}

void store_node(std::int64_t id, std::int64_t lat, std::int64_t lon, std::vector<OsmTag>&& tags,
                BlockPart& part) {
    // The position is taken before the node is appended, so it is the node's own index. The
    // entries therefore stand in ascending order, which `merge` relies on to match them in one
    // pass.
    if (!tags.empty()) part.node_tags.emplace_back(part.nodes.size(), std::move(tags));
    part.nodes.push_back(BlockPart::RawNode{id, lat, lon});
}

std::optional<DataError> read_node(const Block& blk, Bytes body, Scratch& s, BlockPart& part) {
    std::int64_t id = 0, lat = 0, lon = 0;
    s.a.clear();
    s.b.clear();
    auto fault = walk(body, [&](const ProtoField& f) -> std::optional<DataError> {
        if (f.number == 1 && is_varint(f))
            id = protobuf::zigzag(f.value.varint);
        else if (f.number == 2 && is_bytes(f))
            return packed(f, s.a);
        else if (f.number == 3 && is_bytes(f))
            return packed(f, s.b);
        else if (f.number == 8 && is_varint(f))
            lat = protobuf::zigzag(f.value.varint);
        else if (f.number == 9 && is_varint(f))
            lon = protobuf::zigzag(f.value.varint);
        return std::nullopt;
    });
    if (fault) return fault;
    // A node whose tags do not fit still places the ways through it.
    store_node(id, lat, lon, budgeted_tags(s, blk, part).value_or(std::vector<OsmTag>{}), part);
    return std::nullopt;
}

std::optional<DataError> read_dense(const Block& blk, Bytes body, Scratch& s, BlockPart& part) {
    s.ids.clear();
    s.lats.clear();
    s.lons.clear();
    // Cleared because the tag list is absent when no node of the group has a tag; the loop below
    // then finds no pairs and stores every node untagged.
    s.d.clear();
    auto fault = walk(body, [&](const ProtoField& f) -> std::optional<DataError> {
        if (!is_bytes(f)) return std::nullopt;
        switch (f.number) {
            case 1:
                return packed_delta(f, s.a, s.ids);
            case 8:
                return packed_delta(f, s.a, s.lats);
            case 9:
                return packed_delta(f, s.a, s.lons);
            case 10:
                return packed(f, s.d);
            default:
                return std::nullopt;
        }
    });
    if (fault) return fault;
    // Nodes without all three of id, latitude and longitude are left out: 5 ids with 4 latitudes
    // and 5 longitudes give 4 nodes.
    const std::size_t n = std::min({s.ids.size(), s.lats.size(), s.lons.size()});
    const std::vector<std::uint64_t>& kv = s.d;
    const std::size_t table = blk.strings.size();
    // Walks one node's pairs from `at`: up to a key index of 0 (consumed) or
    // the end of the list; a key without its value ends the list.
    auto node_pairs = [&](std::size_t& at, auto&& on) {
        while (at < kv.size()) {
            const std::uint64_t k = kv[at++];
            if (k == 0) break;
            if (at >= kv.size()) break;
            const std::uint64_t v = kv[at++];
            // Both indexes are consumed by now, so skipping a pair keeps the list in step for the
            // pairs and nodes that follow.
            if (k >= table || v >= table) continue;
            const std::string& key = blk.strings[k];
            if (is_ignored_key(key)) continue;
            on(key, blk.strings[v]);
        }
    };
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The pairs are walked twice, first to count their bytes and move `j` to the next node,
        // then from `from` to copy them if they fit. With the list 1 2 0 0 3 4 0, node 0 gets the
        // pair (1, 2), node 1 nothing and node 2 the pair (3, 4). `j` moves on even when the tags
        // are refused, so later nodes still read their own pairs.
        std::size_t from = j;
        std::uint64_t bytes = 0;
        node_pairs(
            j, [&](const std::string& k, const std::string& v) { bytes += k.size() + v.size(); });
        std::vector<OsmTag> tags;
        if (part.take_text(bytes))
            node_pairs(
                from, [&](const std::string& k, const std::string& v) { tags.emplace_back(k, v); });
        // As in `read_node`, a node refused its tags is stored all the same, because ways and
        // relations may need its position.
        store_node(s.ids[i], s.lats[i], s.lons[i], std::move(tags), part);
    }
    return std::nullopt;
}

std::optional<DataError> read_way(const Block& blk, Bytes body, Scratch& s, BlockPart& part) {
    std::int64_t id = 0;
    s.a.clear();
    s.b.clear();
    s.ids.clear();
    s.lats.clear();
    s.lons.clear();
    auto fault = walk(body, [&](const ProtoField& f) -> std::optional<DataError> {
        if (f.number == 1 && is_varint(f)) id = as_signed(f.value.varint);
        if (!is_bytes(f)) return std::nullopt;
        switch (f.number) {
            case 2:
                return packed(f, s.a);
            case 3:
                return packed(f, s.b);
            case 8:
                return packed_delta(f, s.c, s.ids);
            case 9:
                return packed_delta(f, s.c, s.lats);
            case 10:
                return packed_delta(f, s.c, s.lons);
            default:
                return std::nullopt;
        }
    });
    if (fault) return fault;
    auto tags = budgeted_tags(s, blk, part);
    // Unlike a node, a way whose tags do not fit is left out whole. A way that has no tags to
    // begin with is kept, as a relation may use it as a member.
    if (!tags) return std::nullopt;
    OsmWay way;
    way.id = id;
    way.refs.assign(s.ids.begin(), s.ids.end());
    way.tags = std::move(*tags);
    // Own coordinates are taken only when there is one for each node reference, so that position i
    // in `coords` belongs to reference i. With any other count `coords` stays empty and the way
    // depends on the node table.
    if (!s.ids.empty() && s.lats.size() == s.ids.size() && s.lons.size() == s.ids.size())
        way.coords = decode_points(blk.coords, s.lats, s.lons);
    part.ways.push_back(std::move(way));
    return std::nullopt;
}

std::optional<DataError> read_relation(const Block& blk, Bytes body, Scratch& s, BlockPart& part) {
    std::int64_t id = 0;
    s.a.clear();
    s.b.clear();
    s.c.clear();
    s.d.clear();
    s.ids.clear();
    auto fault = walk(body, [&](const ProtoField& f) -> std::optional<DataError> {
        if (f.number == 1 && is_varint(f)) id = as_signed(f.value.varint);
        if (!is_bytes(f)) return std::nullopt;
        switch (f.number) {
            case 2:
                return packed(f, s.a);
            case 3:
                return packed(f, s.b);
            case 8:
                return packed(f, s.c);
            case 9:
                return packed_delta(f, s.e, s.ids);
            case 10:
                return packed(f, s.d);
            default:
                return std::nullopt;
        }
    });
    if (fault) return fault;
    auto tags = budgeted_tags(s, blk, part);
    if (!tags) {
        part.relations.emplace_back();  // still counts toward the relations limit
        return std::nullopt;
    }
    OsmRelation rel;
    rel.id = id;
    rel.tags = std::move(*tags);
    const auto type = std::find_if(rel.tags.begin(), rel.tags.end(),
                                   [](const OsmTag& t) { return t.first == "type"; });
    // Decided by the first tag with the key "type"; a later one is not looked at. The tags were
    // charged to the block's budget before this test, so relations kept out here use it up too.
    if (type == rel.tags.end() || (type->second != "multipolygon" && type->second != "boundary")) {
        part.relations.emplace_back();
        return std::nullopt;
    }
    // The member lists run in parallel and the shortest one decides: 3 ids with 2 types and 3
    // roles give 2 members. Members beyond kMaxRelationMembers are cut off while the relation
    // itself stays.
    const std::size_t n = std::min({s.ids.size(), s.c.size(), s.d.size(), kMaxRelationMembers});
    std::vector<std::int32_t> types(n), roles(n);
    std::uint64_t role_bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        types[i] = index32(s.d[i]);
        roles[i] = index32(s.c[i]);
        // The sign test comes first, because an index of -1 cast to size_t would be a huge number.
        // A role outside the table costs nothing here.
        if (roles[i] >= 0 && static_cast<std::size_t>(roles[i]) < blk.strings.size())
            role_bytes += blk.strings[static_cast<std::size_t>(roles[i])].size();
    }
    // Roles are charged apart from the tags and before `relation_members` builds the members; one
    // long role named by thousands of members counts thousands of times.
    if (!part.take_text(role_bytes)) {
        part.relations.emplace_back();
        return std::nullopt;
    }
    rel.members = relation_members(std::span(s.ids).first(n), types, roles, blk.strings);
    part.relations.emplace_back(std::move(rel));
    return std::nullopt;
}

std::optional<DataError> read_group(const Block& blk, Bytes body, Scratch& s, BlockPart& part) {
    return walk(body, [&](const ProtoField& f) -> std::optional<DataError> {
        if (!is_bytes(f)) return std::nullopt;
        switch (f.number) {
            case 1:
                return read_node(blk, f.value.bytes, s, part);
            case 2:
                return read_dense(blk, f.value.bytes, s, part);
            case 3:
                return read_way(blk, f.value.bytes, s, part);
            case 4:
                return read_relation(blk, f.value.bytes, s, part);
            // Other group fields, such as changesets, are passed over without a fault.
            default:
                return std::nullopt;
        }
    });
}

// A PrimitiveBlock's elements. Groups are decoded after the whole block has
// been walked, so that the string table, granularity and offsets apply
// wherever they stand in it.
std::optional<DataError> decode_block(Bytes body, BlockPart& part) {
    // The budget follows the size of the block after inflation, not that of the compressed blob.
    part.text = CopiedTextBudget(body.size());
    Block blk;
    std::vector<Bytes> groups;
    auto fault = walk(body, [&](const ProtoField& f) -> std::optional<DataError> {
        if (f.number == 1 && is_bytes(f)) {
            return walk(f.value.bytes, [&](const ProtoField& g) -> std::optional<DataError> {
                // Every entry is appended, even an empty one, since elements name strings by their
                // position in this table.
                if (g.number == 1 && is_bytes(g)) blk.strings.push_back(lossy(g.value.bytes));
                return std::nullopt;
            });
        }
        if (f.number == 2 && is_bytes(f)) groups.push_back(f.value.bytes);
        if (!is_varint(f)) return std::nullopt;
        if (f.number == 17) {
            const std::int64_t g = as_signed(f.value.varint);
            // A granularity of 0 would put every node of the block on its offset, so it counts as
            // 1; a negative one falls back to the default of 100.
            blk.coords.granularity = g == 0 ? 1 : g < 0 ? 100 : g;
        } else if (f.number == 19) {
            blk.coords.lat_offset = as_signed(f.value.varint);
        } else if (f.number == 20) {
            blk.coords.lon_offset = as_signed(f.value.varint);
        }
        return std::nullopt;
    });
    if (fault) return fault;
    part.coords = blk.coords;
    Scratch s;
    for (Bytes g : groups)
        if (auto bad = read_group(blk, g, s, part)) return bad;
    return std::nullopt;
}

// The block's elements into the store, in order, under the limits.
void merge(BlockPart&& part, OsmStore& store) {
    if (part.capped) store.size_capped = true;
    // Whether an element's text still fits the store; counted when it does.
    auto take_text = [&store](std::uint64_t bytes) {
        // Written as a subtraction so that a huge `bytes` cannot overflow a sum. It does not wrap
        // as long as `store.text` is within the limit, which holds from the initial 0 on because
        // this is where it grows.
        if (bytes > kMaxStoreText - store.text) return false;
        store.text += bytes;
        return true;
    };
    std::size_t next_tags = 0;
    for (std::size_t i = 0; i < part.nodes.size(); ++i) {
        const BlockPart::RawNode& n = part.nodes[i];
        std::vector<OsmTag> tags;
        // One cursor is enough because `node_tags` is in ascending node order: with tags at
        // positions 2 and 7, the cursor waits on the first entry until i is 2, then on the second
        // until i is 7.
        if (next_tags < part.node_tags.size() && part.node_tags[next_tags].first == i)
            tags = std::move(part.node_tags[next_tags++].second);
        // Tags the store's text no longer holds are dropped as a full list
        // of tagged nodes drops them; the node still places its ways.
        if (!tags.empty() && store.tagged_nodes.size() < store.bounds.tagged &&
            !take_text(text_of(tags))) {
            store.size_capped = true;
            tags.clear();
        }
        add_node(part.coords, store.nodes, store.tagged_nodes, store.size_capped, n.id, n.lat,
                 n.lon, std::move(tags), store.bounds);
    }
    for (OsmWay& w : part.ways) {
        // The text is charged last, so a way refused for its count or references leaves the text
        // total unchanged. Only the way at hand is dropped: a later one with fewer references or
        // less text may still fit.
        if (store.ways.size() >= kMaxWays || store.way_refs + w.refs.size() > kMaxWayRefs ||
            !take_text(text_of(w.tags))) {
            store.size_capped = true;
            continue;
        }
        store.way_refs += w.refs.size();
        store.ways.push_back(std::move(w));
    }
    for (std::optional<OsmRelation>& r : part.relations) {
        // Tested before the empty entries are skipped, so a relation whose type keeps it out also
        // sets the flag once the list is full, though it takes no place in it.
        if (store.relations.size() >= kMaxRelations) {
            store.size_capped = true;
            continue;
        }
        if (!r) continue;
        std::uint64_t bytes = text_of(r->tags);
        for (const OsmMember& m : r->members) bytes += m.role.size();
        if (take_text(bytes))
            store.relations.push_back(std::move(*r));
        else
            store.size_capped = true;
    }
}

constexpr std::array<std::string_view, 6> kKnownFeatures{
    "OsmSchema-V0.6",    "DenseNodes",   "HistoricalInformation",
    "Sort.Type_then_ID", "Has_Metadata", "LocationsOnWays"};

std::optional<DataError> check_header(Bytes body) {
    return walk(body, [&](const ProtoField& f) -> std::optional<DataError> {
        // Field 4 lists the features a reader must support, so one unknown name there fails the
        // read. Optional features have another field number and are passed over.
        if (f.number != 4 || !is_bytes(f)) return std::nullopt;
        const std::string feature = lossy(f.value.bytes);
        if (std::find(kKnownFeatures.begin(), kKnownFeatures.end(), feature) ==
            kKnownFeatures.end())
            return DataError::unsupported_file_type("OSM PBF feature '" +
                                                    base::text::quoted_prefix(feature) + "'");
        return std::nullopt;
    });
}

// A blob of type Other is still unpacked by `decode`, so damage or unsupported compression in it
// fails the read, but its contents are ignored and its part stays empty.
enum class BlobType : std::uint8_t { Data, Header, Other };

// One blob as the framing finds it, then as the decoding leaves it.
struct Job {
    BlobType type = BlobType::Other;
    // A view into the caller's input, not a copy, so the input must outlive the job.
    Bytes blob;
    std::optional<DataError> fault;
    BlockPart part;
};

// Where the next blob lies: its type and its bytes, or the framing fault.
// `offset` moves past the blob.
std::optional<DataError> frame(Bytes bytes, std::size_t& offset, Job& job) {
    const std::size_t size = bytes.size();
    // The caller guarantees that `offset` is below the size, so the subtraction cannot wrap. One
    // to three bytes left at the end of the input are a fault, not padding.
    if (size - offset < 4) return unreadable("a block length");
    const std::uint32_t length =
        (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
        (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
    if (length > kMaxBlobHeader) return unreadable("a block header too large");
    const std::size_t header_start = offset + 4;
    // Compared with the bytes that remain, so that `subspan` below stays within the input.
    if (length > size - header_start) return unreadable("a block header past the end");
    std::string type;
    std::uint64_t datasize = 0;
    auto fault = walk(bytes.subspan(header_start, length),
                      [&](const ProtoField& f) -> std::optional<DataError> {
                          if (f.number == 1 && is_bytes(f))
                              type = lossy(f.value.bytes);
                          else if (f.number == 3 && is_varint(f))
                              datasize = f.value.varint;
                          return std::nullopt;
                      });
    if (fault) return fault;
    const std::uint64_t blob_start = header_start + length;
    std::uint64_t blob_end = 0;
    // `datasize` is any 64-bit number the file gives, so the sum is checked for wrapping before it
    // is compared with the input size; a wrapped end could look like a valid one. A missing size
    // counts as 0 and gives an empty blob, which `decode` reports as an empty block.
    if (__builtin_add_overflow(blob_start, datasize, &blob_end)) return unreadable("a blob size");
    if (blob_end > size) return unreadable("a blob past the end");
    job.type = type == "OSMData"     ? BlobType::Data
               : type == "OSMHeader" ? BlobType::Header
                                     : BlobType::Other;
    job.blob = bytes.subspan(blob_start, datasize);
    offset = blob_end;
    return std::nullopt;
}

// The blob's data (raw, or inflated at once), then its block decoded.
std::optional<DataError> decode(Job& job) {
    std::optional<Bytes> data;
    // Declared outside the walk because `data` may point into it until the block has been decoded;
    // strings and elements are copied out by then.
    std::vector<std::uint8_t> inflated;
    std::uint64_t raw_size = 0;
    auto fault = walk(job.blob, [&](const ProtoField& f) -> std::optional<DataError> {
        if (f.number == 2 && is_varint(f)) raw_size = f.value.varint;
        if (!is_bytes(f)) return std::nullopt;
        switch (f.number) {
            case 1:
                data = f.value.bytes;
                return std::nullopt;
            case 3: {
                auto out =
                    inflate_zlib(f.value.bytes, kMaxBlockBytes, std::min(raw_size, kMaxBlockBytes));
                if (!out) return unreadable("a damaged or oversized compressed block");
                inflated = std::move(*out);
                data = Bytes(inflated);
                return std::nullopt;
            }
            case 4:
            case 6:
            case 7:
                return DataError::unsupported_file_type(
                    "OSM PBF blocks compressed with LZMA, LZ4 or Zstandard");
            default:
                return std::nullopt;
        }
    });
    if (fault) return fault;
    if (!data) return unreadable("an empty block");
    if (job.type == BlobType::Data) return decode_block(*data, job.part);
    if (job.type == BlobType::Header) return check_header(*data);
    return std::nullopt;
}

}  // namespace

std::int32_t compact_degrees(std::int64_t nanodegrees) {
    // Division truncates toward zero, so 199 and -199 become 1 and -1. 180 degrees are 1800000000
    // units, which fits 32 bits; the clamp acts only beyond about 214.7 degrees, where a bare cast
    // would wrap to another place.
    const std::int64_t v = nanodegrees / 100;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::vector<geom::Coord> decode_points(const BlockCoords& block, std::span<const std::int64_t> lats,
                                       std::span<const std::int64_t> lons) {
    const std::size_t n = std::min(lats.size(), lons.size());
    std::vector<geom::Coord> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(geom::Coord{static_cast<double>(block.nano_lon(lons[i])) * 1e-9,
                                  static_cast<double>(block.nano_lat(lats[i])) * 1e-9});
    return out;
}

void add_node(const BlockCoords& block, NodeTable& nodes, std::vector<OsmTaggedNode>& tagged,
              bool& too_large, std::int64_t id, std::int64_t raw_lat, std::int64_t raw_lon,
              std::vector<OsmTag>&& tags, const NodeBounds& bounds) {
    const std::int64_t lat = block.nano_lat(raw_lat);
    const std::int64_t lon = block.nano_lon(raw_lon);
    // The two lists have separate limits: a tagged node can still join `tagged` when `nodes` is
    // full, and a node refused by `tagged` can still serve the ways through it.
    if (nodes.size() < bounds.nodes)
        nodes.push_back(OsmNode{id, compact_degrees(lon), compact_degrees(lat)});
    else
        too_large = true;
    if (tags.empty()) return;
    if (tagged.size() < bounds.tagged) {
        tagged.push_back(OsmTaggedNode{static_cast<double>(lon) * 1e-9,
                                       static_cast<double>(lat) * 1e-9, id, std::move(tags)});
    } else {
        too_large = true;
        tags.clear();
    }
}

bool is_ignored_key(std::string_view key) {
    static constexpr std::array<std::string_view, 9> kIgnored{
        "created_by", "converted_by", "source", "time", "ele", "note", "todo", "fixme", "FIXME"};
    if (key.starts_with("openGeoDB:")) return true;
    return std::find(kIgnored.begin(), kIgnored.end(), key) != kIgnored.end();
}

std::vector<OsmTag> tag_pairs(std::span<const std::uint64_t> keys,
                              std::span<const std::uint64_t> values,
                              std::span<const std::string> strings) {
    std::vector<OsmTag> out;
    for_each_tag(keys, values, strings,
                 [&](const std::string& k, const std::string& v) { out.emplace_back(k, v); });
    return out;
}

bool is_pbf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 64) return false;
    // Skips the 4 length bytes and looks for the blob type in bytes 4 to 63. Nothing is parsed, so
    // a match does not mean that the extract can be read.
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()) + 4, 60);
    return head.find("OSMHeader") != std::string_view::npos;
}

std::optional<DataError> read_primitive_block(std::span<const std::uint8_t> block,
                                              OsmStore& store) {
    BlockPart part;
    // Decoding goes into a separate part, so a faulty block leaves the store as it was.
    if (auto fault = decode_block(block, part)) return fault;
    merge(std::move(part), store);
    return std::nullopt;
}

base::Outcome<OsmStore, DataError> read_store(std::span<const std::uint8_t> bytes) {
    OsmStore store;
    std::optional<DataError> failure;
    bool header_seen = false;
    std::size_t offset = 0;
    // Set by the merging stage to stop the framing after a fault.
    std::atomic<bool> framing_done{false};
    // Blocks are inflated and decoded side by side; a few per processor are
    // in flight at once, which bounds the memory of blocks between framing
    // and merging. Framing and merging run in file order, so the first fault
    // in the file is the one reported and the limits see elements in order.
    const std::size_t in_flight = 2 * std::size_t{base::usable_cores()};
    tbb::parallel_pipeline(
        in_flight, tbb::make_filter<void, std::shared_ptr<Job>>(
                       tbb::filter_mode::serial_in_order,
                       [&](tbb::flow_control& fc) -> std::shared_ptr<Job> {
                           if (framing_done.load() || offset >= bytes.size()) {
                               fc.stop();
                               return nullptr;
                           }
                           auto job = std::make_shared<Job>();
                           job->fault = frame(bytes, offset, *job);
                           // No further blob can be located after a framing fault, but the faulty
                           // job still goes down the pipeline, so that a decoding fault in an
                           // earlier blob is reported first.
                           if (job->fault) framing_done = true;
                           return job;
                       }) &
                       tbb::make_filter<std::shared_ptr<Job>, std::shared_ptr<Job>>(
                           tbb::filter_mode::parallel,
                           [](std::shared_ptr<Job> job) {
                               if (!job->fault) job->fault = decode(*job);
                               return job;
                           }) &
                       tbb::make_filter<std::shared_ptr<Job>, void>(
                           tbb::filter_mode::serial_in_order, [&](std::shared_ptr<Job> job) {
                               // Jobs already in flight when a fault is met still arrive here;
                               // dropping them keeps the first fault from being overwritten.
                               if (failure) return;
                               if (job->fault) {
                                   failure = std::move(job->fault);
                                   framing_done = true;
                                   return;
                               }
                               if (job->type == BlobType::Header) header_seen = true;
                               // Header and other blobs have an empty part, so merging them
                               // changes nothing.
                               merge(std::move(job->part), store);
                           }));
    if (failure) return std::move(*failure);
    // Checked after the whole input, so the header may stand anywhere among the blobs. Empty input
    // ends here as well.
    if (!header_seen) return unreadable("no OSMHeader block");
    return store;
}

}  // namespace orvella::data::osm
