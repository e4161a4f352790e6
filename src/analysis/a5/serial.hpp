#pragma once
// The layout of a cell id's 64 bits. The top six bits of a cell's first slot
// name its quintant (face * 5 + quintant along the face's curve), the next 58
// bits its position along the quintant's curve; the lowest set bit (the tag)
// tells the resolution. Resolution 30 has three compressed forms (tags in bits
// 0, 2 and 4) that spend fewer bits on the quintant.
#include <cstdint>
#include <optional>

#include "analysis/a5/a5.hpp"

namespace orvella::analysis::a5::detail {

// The first resolution whose cells lie along a quintant's curve (resolution 0
// is a face, 1 a quintant).
inline constexpr int kFirstCurveResolution = 2;
// Quintants 42 to 59 have no room for resolution 30.
inline constexpr int kRes30Quintants = 42;

// A cell taken apart: its face, its segment (the quintant's place along the
// face), its position along the quintant's curve and its resolution (-1 for
// the world cell).
struct CellParts {
    int origin = 0;
    int segment = 0;
    std::uint64_t s = 0;
    int resolution = -1;
};

// None for a value that is no cell.
std::optional<CellParts> decode(CellId id);
// The id of a cell's parts; a resolution-30 cell of a quintant without room
// for that resolution is given as its resolution-29 parent. None when the
// parts are out of range.
std::optional<CellId> encode(const CellParts& parts);

}  // namespace orvella::analysis::a5::detail
