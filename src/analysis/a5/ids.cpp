// Cell ids: validity, resolution, encoding and decoding, children and hex
// text.
#include <array>
#include <bit>
#include <charconv>
#include <string>

#include "analysis/a5/a5.hpp"
#include "analysis/a5/dodecahedron.hpp"
#include "analysis/a5/serial.hpp"

namespace orvella::analysis::a5 {

namespace {

// A slot counts curve positions over the whole grid: the quintant, 0 to 59, sits from bit 58 up,
// and the 58 bits below hold the place along its curve, enough for the 4^29 positions of
// resolution 30. A coarser cell stands for a run of slots and is converted by its first one.
constexpr int kQuintantShift = 58;
constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kQuintantShift) - 1;
constexpr std::uint64_t kQuintantSlots = std::uint64_t{1} << kQuintantShift;
constexpr std::uint64_t kWorldSlots = 60 * kQuintantSlots;
using detail::kFirstCurveResolution;
using detail::kRes30Quintants;
// Most children one call gives.
constexpr std::uint64_t kMaxChildren = std::uint64_t{1} << 26;

// The tag bit of a resolution (0..29).
constexpr std::uint64_t tag_of(int resolution) {
    if (resolution == 0) return std::uint64_t{1} << 57;
    if (resolution == 1) return std::uint64_t{1} << 56;
    // This tag is half the cell's span of slots, so it falls in bits that the first slot leaves
    // clear: resolution 2 spans 2^56 slots and uses bit 55, resolution 29 spans 4 and uses bit 1.
    const int bit = 59 - 2 * resolution;
    return std::uint64_t{1} << (bit < 0 ? 0 : bit);
}

// log2 of the slots one cell of a resolution (2..30) spans.
constexpr int slot_bits(int resolution) {
    return 60 - 2 * resolution;
}

// Six quintant bits, 58 position bits and a tag do not fit in 64 bits, so the lowest set bit
// selects a layout: bit 0 leaves five bits for quintants 0 to 31, bit 2 leaves three for 32 to 39,
// and bit 4 leaves one for 40 and 41. Expects an id already known to be of resolution 30.
std::uint64_t res30_to_slot(CellId id) {
    if (id & 1) return (id >> 59) << kQuintantShift | ((id >> 1) & kPositionMask);
    if (id & 0b100) return ((id >> 61) + 32) << kQuintantShift | ((id >> 3) & kPositionMask);
    return ((id >> 63) + 40) << kQuintantShift | ((id >> 5) & kPositionMask);
}

CellId slot_to_res30(std::uint64_t slot) {
    const std::uint64_t q = slot >> kQuintantShift;
    const std::uint64_t s = slot & kPositionMask;
    if (q < 32) return q << 59 | s << 1 | 1;
    if (q < 40) return (q - 32) << 61 | s << 3 | 0b100;
    return (q - 40) << 63 | s << 5 | 0b10000;
}

// The resolution of a valid id (the world cell -1), none otherwise.
std::optional<int> checked_resolution(CellId id) {
    if (id == kWorldCell) return -1;
    const int bit = std::countr_zero(id);
    if (bit < 56) {
        // Odd tag bits from 55 down to 1 mean resolutions 2 to 29, as in (59 - 55) / 2 = 2, while
        // resolution 30 uses even bits up to 4, so the two cannot be confused. The bound on id
        // keeps the quintant below 60.
        if (bit % 2 == 1) {
            if (id < kWorldSlots) return (59 - bit) >> 1;
            return std::nullopt;
        }
        if (bit <= 4) return kMaxResolution;
        return std::nullopt;
    }
    const std::uint64_t top = id >> kQuintantShift;
    if (bit == 57 && top < 12) return 0;
    if (bit == 56 && top < 60) return 1;
    return std::nullopt;
}

std::uint64_t first_slot(CellId id, int resolution) {
    // The top bits of a resolution 0 id hold the face, not the quintant, so they are multiplied by
    // 5: face 3 starts at quintant 15.
    if (resolution == 0) return 5 * (id >> kQuintantShift) << kQuintantShift;
    if (resolution == 1) return (id >> kQuintantShift) << kQuintantShift;
    if (resolution == kMaxResolution) return res30_to_slot(id);
    return id - tag_of(resolution);
}

CellId slot_to_cell(std::uint64_t slot, int resolution) {
    if (resolution < 0) return kWorldCell;
    if (resolution == 0) return ((slot >> kQuintantShift) / 5) << kQuintantShift | tag_of(0);
    if (resolution < kMaxResolution) return slot + tag_of(resolution);
    return slot_to_res30(slot);
}

}  // namespace

namespace detail {

std::optional<CellParts> decode(CellId id) {
    const auto r = checked_resolution(id);
    if (!r) return std::nullopt;
    if (*r < 0) return CellParts{0, 0, 0, -1};
    const std::uint64_t slot = first_slot(id, *r);
    const int quintant = static_cast<int>(slot >> kQuintantShift);
    const int origin = quintant / 5;
    if (origin >= 12) return std::nullopt;
    if (*r == 0) return CellParts{origin, 0, 0, 0};
    // Ids number a face's quintants from its first one. With first_quintant 2, stored quintant 4
    // is segment (4 + 2) % 5 = 1, and encode gets back (1 - 2 + 5) % 5 = 4.
    const int segment = (quintant + origins()[origin].first_quintant) % 5;
    const std::uint64_t s =
        *r < kFirstCurveResolution ? 0 : (slot & kPositionMask) >> slot_bits(*r);
    return CellParts{origin, segment, s, *r};
}

std::optional<CellId> encode(const CellParts& parts) {
    CellParts p = parts;
    if (p.resolution > kMaxResolution || p.resolution < -1) return std::nullopt;
    if (p.resolution == -1) return kWorldCell;
    if (p.origin < 0 || p.origin >= 12 || p.segment < 0 || p.segment > 4) return std::nullopt;
    if (p.resolution == 0) return slot_to_cell(5 * std::uint64_t(p.origin) * kQuintantSlots, 0);
    const Origin& o = origins()[p.origin];
    const int quintant = 5 * p.origin + (p.segment - o.first_quintant + 5) % 5;
    // Quintants that have no resolution 30 layout fall back to the parent cell, where s = 7
    // becomes 1. The id returned can therefore be coarser than the resolution asked for.
    if (p.resolution == kMaxResolution && quintant >= kRes30Quintants) {
        p.resolution = kMaxResolution - 1;
        p.s >>= 2;
    }
    std::uint64_t offset = 0;
    if (p.resolution >= kFirstCurveResolution) {
        const int bits = slot_bits(p.resolution);
        // Refuses a place past the quintant's end, such as s = 4 at resolution 2, which would
        // spill into the quintant bits.
        if (p.s >= (kQuintantSlots >> bits)) return std::nullopt;
        offset = p.s << bits;
    }
    return slot_to_cell((std::uint64_t(quintant) << kQuintantShift) + offset, p.resolution);
}

}  // namespace detail

std::uint64_t cell_count(int resolution) {
    if (resolution < 0 || resolution > kMaxResolution) return 0;
    if (resolution == 0) return 12;
    return std::uint64_t{60} << (2 * (resolution - 1));
}

const std::vector<CellId>& res0_cells() {
    static const std::vector<CellId> cells = [] {
        std::vector<CellId> out;
        for (std::uint64_t o = 0; o < 12; ++o) out.push_back(o << kQuintantShift | tag_of(0));
        return out;
    }();
    return cells;
}

bool is_cell(CellId id) {
    return checked_resolution(id).has_value();
}

bool is_compaction_marker(CellId value) {
    // The top bits read 60, one past the last quintant, and the lowest set bit is bit 6, which
    // checked_resolution refuses, so a marker is not taken for a cell. Bits 48 to 55 hold a
    // resolution.
    constexpr std::uint64_t kPrefix = std::uint64_t{60} << kQuintantShift;
    constexpr std::uint64_t kEnd = std::uint64_t{61} << kQuintantShift;
    constexpr std::uint64_t kTag = 0b1000000;
    return value >= kPrefix && value < kEnd && (value & 0b1111111) == kTag &&
           ((value >> 48) & 0xff) <= kMaxResolution;
}

std::optional<int> resolution(CellId id) {
    return checked_resolution(id);
}

base::Result<std::vector<CellId>> children(CellId id, int child_resolution) {
    const auto parts = detail::decode(id);
    if (!parts) return base::fail("not an A5 cell: 0x" + to_hex(id));
    const int current = parts->resolution;
    if (child_resolution < current) {
        return base::fail("the children's resolution (" + std::to_string(child_resolution) +
                          ") is coarser than the cell's (" + std::to_string(current) + ")");
    }
    if (child_resolution > kMaxResolution) {
        return base::fail("the children's resolution (" + std::to_string(child_resolution) +
                          ") is beyond the finest (" + std::to_string(kMaxResolution) + ")");
    }
    if (child_resolution == current) return std::vector<CellId>{id};

    const bool every_origin = current == -1;
    const bool every_segment = (current == -1 && child_resolution > 0) || current == 0;
    // Levels of the curve below the cell: resolutions 0 and 1 hold no curve.
    const int depth =
        child_resolution == 0 ? 0 : child_resolution - std::max(current, kFirstCurveResolution - 1);
    // Four children per level of depth. From resolution 0 to 3 the depth is 3 - 1 = 2, which gives
    // 16 per segment and 80 over the five segments. Child resolution 0 is set apart above because
    // the subtraction would give -1.
    const std::uint64_t per_segment = std::uint64_t{1} << (2 * depth);
    const std::uint64_t origins_n = every_origin ? 12 : 1;
    const std::uint64_t segments_n = every_segment ? 5 : 1;
    // per_segment is at most 4^29, so the product is checked step by step.
    if (per_segment > kMaxChildren || per_segment * segments_n * origins_n > kMaxChildren) {
        return base::fail("a cell of resolution " + std::to_string(current) + " has " +
                          std::to_string(per_segment * segments_n * origins_n) +
                          " children at resolution " + std::to_string(child_resolution) +
                          ", more than one call gives (" + std::to_string(kMaxChildren) + ")");
    }
    std::vector<CellId> out;
    out.reserve(per_segment * segments_n * origins_n);
    const std::uint64_t shifted = depth > 0 ? parts->s << (2 * depth) : parts->s;
    const auto& faces = detail::origins();
    for (std::uint64_t oi = 0; oi < origins_n; ++oi) {
        const int origin = every_origin ? static_cast<int>(oi) : parts->origin;
        const int first = faces[origin].first_quintant;
        for (std::uint64_t si = 0; si < segments_n; ++si) {
            // Starting at the face's first quintant makes encode store 0, 1, 2 and so on, so the
            // children come out in slot order.
            const int segment = every_segment ? static_cast<int>((si + first) % 5) : parts->segment;
            for (std::uint64_t i = 0; i < per_segment; ++i) {
                const auto child = detail::encode({origin, segment, shifted + i, child_resolution});
                if (!child) return base::fail("not an A5 cell: 0x" + to_hex(id));
                out.push_back(*child);
            }
        }
    }
    return out;
}

std::string to_hex(CellId id) {
    std::array<char, 16> buf{};
    const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), id, 16).ptr;
    return std::string(buf.data(), end);
}

std::optional<CellId> from_hex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Sixteen digits, leading zeros included, are what 64 bits hold, so the shifts below lose
    // nothing. A bare prefix is refused; whether the value is a cell is not checked here.
    if (text.empty() || text.size() > 16) return std::nullopt;
    CellId value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value << 4 | static_cast<CellId>(digit);
    }
    return value;
}

}  // namespace orvella::analysis::a5
