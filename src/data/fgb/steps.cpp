/*
 * Turns raw type codes into field and layer kinds, and works out where the nodes of a packed index
 * tree lie. The functions keep no state. The tree is handled in two steps: level_bounds gives one
 * node range per level, and child_ranges then clips the children of chosen nodes to one such
 * range.
 */
#include "data/fgb/steps.hpp"

#include <algorithm>
#include <limits>

#include "base/saturate.hpp"

namespace orvella::data::fgb {

FieldType column_field_type(std::uint8_t type) {
    // Any byte may be cast, since the enum's underlying type is fixed; codes without a name fall
    // to the default.
    switch (static_cast<ColumnType>(type)) {
        case ColumnType::Byte:
        case ColumnType::UByte:
        case ColumnType::Short:
        case ColumnType::UShort:
        case ColumnType::Int:
        case ColumnType::UInt:
        case ColumnType::Long:
        case ColumnType::ULong:
            return FieldType::Integer;
        case ColumnType::Bool:
            return FieldType::Boolean;
        case ColumnType::Float:
        case ColumnType::Double:
            return FieldType::Double;
        default:
            return FieldType::Text;
    }
}

Field column_field(std::string name, std::uint8_t type) {
    return Field{std::move(name), column_field_type(type), std::nullopt};
}

std::optional<geom::GeometryType> header_geometry_kind(std::uint8_t type) {
    switch (type) {
        case 1:
        case 4:
            return geom::GeometryType::Point;
        case 2:
        case 5:
            return geom::GeometryType::Polyline;
        case 3:
        case 6:
            return geom::GeometryType::Polygon;
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<NodeRange>> level_bounds(std::uint64_t count, std::uint64_t node_size) {
    // A node size of 0 would divide by zero, and with 1 the levels would never shrink, so the loop
    // would not end for counts above 1.
    if (count == 0 || count > kMaxIndexedFeatures || node_size < 2) return std::nullopt;
    std::vector<std::uint64_t> sizes;  // leaves first
    std::uint64_t n = count;
    std::uint64_t total = n;
    sizes.push_back(n);
    // A root always stands above the leaves, even over a single feature: the
    // writers lay out two nodes for one feature.
    do {
        n = n / node_size + (n % node_size != 0 ? 1 : 0);
        if (total > std::numeric_limits<std::uint64_t>::max() - n) return std::nullopt;
        total += n;
        sizes.push_back(n);
    } while (n != 1);
    std::vector<NodeRange> out;
    out.reserve(sizes.size());
    // Ranges are cut from the end backwards: 20 items at node size 16 give sizes 20, 2, 1 and
    // ranges [3, 23), [1, 3), [0, 1).
    std::uint64_t end = total;
    for (std::uint64_t size : sizes) {
        out.emplace_back(end - size, end);
        end -= size;
    }
    return out;
}

std::vector<NodeRange> child_ranges(std::span<const std::uint64_t> offsets, std::uint64_t node_size,
                                    NodeRange child_level) {
    std::vector<NodeRange> out;
    for (std::uint64_t c : offsets) {
        // The last node may have fewer children: offset 19 in level [3, 23) gives [19, 23), not
        // [19, 35).
        const std::uint64_t end = std::min(base::sat_add_u64(c, node_size), child_level.second);
        if (c < end && c >= child_level.first) out.emplace_back(c, end);
    }
    return out;
}

}  // namespace orvella::data::fgb
