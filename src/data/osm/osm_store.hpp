#pragma once
// What an OpenStreetMap PBF extract holds, gathered from all its blocks: every
// node compactly (so that ways find their vertices), the tagged nodes in full
// precision with their tags, the ways, and the multipolygon and boundary
// relations.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/read/rules.hpp"
#include "data/record_values.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::osm {

// The limits of one read; an element beyond one is dropped and sets the
// store's size-cap flag.
inline constexpr std::size_t kMaxNodes = 40000000;
inline constexpr std::size_t kMaxTaggedNodes = 40000000;
inline constexpr std::size_t kMaxWays = 10000000;
inline constexpr std::uint64_t kMaxWayRefs = 80000000;
inline constexpr std::size_t kMaxRelations = 1000000;
// The tag and role text the store may hold. A few bytes of a block can name
// one long string again and again, so each block copies out no more than the
// copied-text limit of its bytes (`CopiedTextBudget`), and the blocks
// together no more than this; real extracts of the sizes read here hold a
// few hundred megabytes of it at most.
inline constexpr std::uint64_t kMaxStoreText = std::uint64_t{1} << 30;

// A block's coordinate parameters, in nanodegrees: a raw coordinate stands
// for offset + granularity x raw, the integer steps saturating (a result
// beyond the 64-bit range is held at the nearest bound).
struct BlockCoords {
    std::int64_t granularity = 100;
    std::int64_t lat_offset = 0;
    std::int64_t lon_offset = 0;
    std::int64_t nano_lat(std::int64_t raw) const;
    std::int64_t nano_lon(std::int64_t raw) const;
};

// The most nodes and tagged nodes a store takes; one beyond either is
// dropped and sets the store's size-cap flag.
struct NodeBounds {
    std::size_t nodes = kMaxNodes;
    std::size_t tagged = kMaxTaggedNodes;
};

// A node as ways look it up: its id and its position in 1e-7 degree.
struct OsmNode {
    std::int64_t id = 0;
    std::int32_t lon = 0;
    std::int32_t lat = 0;
    bool operator==(const OsmNode&) const = default;
};
static_assert(sizeof(OsmNode) == 16);

using OsmTag = TextPair;  // key, value

// A node with at least one tag, in full precision (degrees).
struct OsmTaggedNode {
    double lon = 0.0;
    double lat = 0.0;
    std::int64_t id = 0;
    std::vector<OsmTag> tags;
};

struct OsmWay {
    std::vector<std::int64_t> refs;
    std::vector<OsmTag> tags;
    std::int64_t id = 0;
    // The way's own coordinates, when the file carries locations on ways.
    std::optional<std::vector<geom::Coord>> coords;
};

// Type (0 node, 1 way, 2 relation, as the file gives it), member id and role.
using OsmMember = RelationMember;

struct OsmRelation {
    std::vector<OsmMember> members;
    std::int64_t id = 0;
    std::vector<OsmTag> tags;
};

// Every node of an extract, held in fixed chunks of 2^20 so that the list
// grows without ever copying what it holds (40 million nodes take 640 MB and
// never twice that while growing). Sorted in place by id for lookups.
class NodeTable {
  public:
    static constexpr unsigned kChunkBits = 20;
    static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void push_back(const OsmNode& node) {
        if ((size_ & (kChunk - 1)) == 0 && (size_ >> kChunkBits) == chunks_.size())
            chunks_.push_back(std::make_unique_for_overwrite<OsmNode[]>(kChunk));
        chunks_[size_ >> kChunkBits][size_ & (kChunk - 1)] = node;
        ++size_;
    }
    OsmNode& operator[](std::size_t i) { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
    const OsmNode& operator[](std::size_t i) const {
        return chunks_[i >> kChunkBits][i & (kChunk - 1)];
    }

    // Sorts by id, in place; a table already in order (as extracts usually
    // are) is only checked.
    void sort_by_id();
    // The node of that id by binary search in a sorted table, or none.
    const OsmNode* find(std::int64_t id) const;

    template <class Table, class Ref>
    class Iter {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = OsmNode;
        using difference_type = std::ptrdiff_t;
        using pointer = Ref*;
        using reference = Ref&;
        Iter() = default;
        Iter(Table* t, std::ptrdiff_t i) : t_(t), i_(i) {}
        reference operator*() const { return (*t_)[static_cast<std::size_t>(i_)]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const {
            return (*t_)[static_cast<std::size_t>(i_ + n)];
        }
        Iter& operator++() { return ++i_, *this; }
        Iter& operator--() { return --i_, *this; }
        Iter operator++(int) { return Iter(t_, i_++); }
        Iter operator--(int) { return Iter(t_, i_--); }
        Iter& operator+=(difference_type n) { return i_ += n, *this; }
        Iter& operator-=(difference_type n) { return i_ -= n, *this; }
        friend Iter operator+(Iter a, difference_type n) { return a += n; }
        friend Iter operator+(difference_type n, Iter a) { return a += n; }
        friend Iter operator-(Iter a, difference_type n) { return a -= n; }
        friend difference_type operator-(const Iter& a, const Iter& b) { return a.i_ - b.i_; }
        friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }
        friend auto operator<=>(const Iter& a, const Iter& b) { return a.i_ <=> b.i_; }

      private:
        Table* t_ = nullptr;
        std::ptrdiff_t i_ = 0;
    };
    using iterator = Iter<NodeTable, OsmNode>;
    using const_iterator = Iter<const NodeTable, const OsmNode>;
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, static_cast<std::ptrdiff_t>(size_)); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, static_cast<std::ptrdiff_t>(size_)); }

  private:
    std::vector<std::unique_ptr<OsmNode[]>> chunks_;
    std::size_t size_ = 0;
};

struct OsmStore {
    NodeTable nodes;
    std::vector<OsmTaggedNode> tagged_nodes;
    std::vector<OsmWay> ways;
    std::vector<OsmRelation> relations;
    std::uint64_t way_refs = 0;  // node references of the stored ways
    std::uint64_t text = 0;      // bytes of tag keys, values and roles held
    bool size_capped = false;    // some element was dropped at a limit
    NodeBounds bounds;           // the limits of `nodes` and `tagged_nodes`
};

}  // namespace orvella::data::osm
