/*
 * Narrows a GeoParquet read to the row groups that matter and turns decoded columns into attribute
 * values. candidate_row_groups drops the groups whose covering box cannot meet the query box, and
 * partly_covered_row_groups then picks from such a list the groups whose rows still need a test of
 * their own. These lists hold row group indexes, so the result of one step can be the input of the
 * next. The column functions at the end share one loop that maps row slots to values. Nothing is
 * kept between calls.
 */
#include "data/parquet/steps.hpp"

#include <nlohmann/json.hpp>

#include "geom/wkb.hpp"

namespace orvella::data::parquet {

std::optional<std::array<std::vector<std::string>, 4>> covering_bbox_paths(
    const nlohmann::json& bbox) {
    if (!bbox.is_object()) return std::nullopt;
    std::array<std::vector<std::string>, 4> out;
    const char* keys[4] = {"xmin", "ymin", "xmax", "ymax"};
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = bbox.find(keys[i]);
        // One bad key voids all four paths. An empty array still counts as present and gives an
        // empty path.
        if (it == bbox.end() || !it->is_array()) return std::nullopt;
        for (const auto& member : *it) {
            if (member.is_string()) out[i].push_back(member.get<std::string>());
        }
    }
    return out;
}

namespace {

// Edges count as meeting: a group over x 0..10 and a box over x 10..20 share x = 10 and pass the x
// test.
bool meets(const geom::Extent& group, const geom::Extent& box) {
    return group.min_x <= box.max_x && group.max_x >= box.min_x && group.min_y <= box.max_y &&
           group.max_y >= box.min_y;
}

}  // namespace

std::vector<std::size_t> candidate_row_groups(const std::optional<geom::Extent>& box,
                                              const std::optional<CoveringColumns>& covering,
                                              std::span<const RowGroup> row_groups) {
    std::vector<std::size_t> out;
    // A NaN bound fails these comparisons too, so such a box is treated like an inverted one.
    const bool proper = box && box->min_x <= box->max_x && box->min_y <= box->max_y;
    for (std::size_t i = 0; i < row_groups.size(); ++i) {
        if (!box || !covering) {
            out.push_back(i);
            continue;
        }
        auto group = row_group_covering_box(row_groups, i, *covering);
        // The missing covering box is tested first, since nothing then rules the group out, not
        // even an improper box.
        if (!group || (proper && meets(*group, *box))) out.push_back(i);
    }
    return out;
}

std::vector<std::size_t> thin_row_groups(std::span<const std::size_t> groups, std::uint64_t n) {
    if (n == 0) n = 1;
    std::vector<std::size_t> out;
    for (std::uint64_t i = 0; i < groups.size(); i += n) {
        out.push_back(groups[i]);
        // Stops before i += n can wrap around for a huge n. With 5 groups and n = 2 it takes
        // positions 0, 2 and 4, then ends as 5 - 4 <= 2.
        if (groups.size() - i <= n) break;
    }
    return out;
}

std::vector<std::size_t> partly_covered_row_groups(std::span<const std::size_t> groups,
                                                   const std::optional<geom::Extent>& box,
                                                   const std::optional<CoveringColumns>& covering,
                                                   std::span<const RowGroup> row_groups) {
    std::vector<std::size_t> out;
    if (!box || !covering) return out;
    for (std::size_t g : groups) {
        auto group = row_group_covering_box(row_groups, g, *covering);
        // Without a covering box nothing shows that all rows lie inside, so the group has to be
        // tested.
        if (!group || !box->holds(*group)) out.push_back(g);
    }
    return out;
}

std::vector<std::size_t> row_groups_with_hits(std::span<const std::size_t> groups,
                                              std::span<const std::vector<bool>> hits) {
    std::vector<std::size_t> out;
    const std::size_t n = std::min(groups.size(), hits.size());
    for (std::size_t i = 0; i < n; ++i) {
        for (bool h : hits[i]) {
            if (h) {
                out.push_back(groups[i]);
                // One hit is enough; going on would list the same group again.
                break;
            }
        }
    }
    return out;
}

std::optional<RowPoint> point_in_box(std::span<const std::uint8_t> value, std::uint64_t row,
                                     const geom::Extent& box) {
    auto g = geom::wkb::parse(value);
    if (!g) return std::nullopt;
    const auto* p = std::get_if<geom::Point>(&g->value);
    // A one-point collection reads as a point; only a point record counts.
    if (!p || value.size() < 5) return std::nullopt;
    // Byte 0 is the byte order and bytes 1 to 4 the type code; the size test above keeps these
    // reads in bounds.
    const std::uint8_t order = value[0];
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is byte 1 for order 1 and byte 4 otherwise, so 01 01 00 00 00 and 00 00
        // 00 00 01 both give code 1.
        const std::uint32_t b = value[order == 1 ? 1 + i : 4 - i];
        code |= b << (8 * i);
    }
    // ISO codes 1, 1001, 2001, 3001 and EWKB flags over 1 are points.
    if ((code & 0x0FFFFFFFu) % 1000 != 1) return std::nullopt;
    if (!box.contains(p->c.x, p->c.y)) return std::nullopt;
    return RowPoint{row, p->c.x, p->c.y};
}

namespace {

template <class T, class Convert>
std::vector<Value> row_values(RowSlots rows, std::span<const T> values, Convert&& convert) {
    std::vector<Value> out;
    out.reserve(rows.size());
    for (const auto& slot : rows) {
        // The result has one entry per row in either case, which keeps columns aligned with each
        // other by row.
        if (slot && *slot < values.size()) {
            out.push_back(convert(values[*slot]));
        } else {
            out.push_back(Value::null());
        }
    }
    return out;
}

Value scaled_integer(std::int64_t v, std::optional<double> scale_factor) {
    // Multiplied, not divided by a power of ten: the factor is the column's
    // own 10^-scale.
    return scale_factor ? Value::real(static_cast<double>(v) * *scale_factor) : Value::integer(v);
}

}  // namespace

std::vector<Value> boolean_values(RowSlots rows, std::span<const std::uint8_t> values) {
    return row_values(rows, values, [](std::uint8_t v) { return Value::boolean(v != 0); });
}

std::vector<Value> double_values(RowSlots rows, std::span<const double> values) {
    return row_values(rows, values, [](double v) { return Value::real(v); });
}

std::vector<Value> float_values(RowSlots rows, std::span<const float> values) {
    return row_values(rows, values, [](float v) { return Value::real(static_cast<double>(v)); });
}

std::vector<Value> int32_values(RowSlots rows, std::span<const std::int32_t> values,
                                std::optional<double> scale_factor, bool unsigned_values) {
    // The cast to 32 bits unsigned comes before the widening: a stored -1 becomes 4294967295,
    // while widening first would keep it at -1.
    return row_values(rows, values, [&](std::int32_t v) {
        const std::int64_t n =
            unsigned_values ? static_cast<std::int64_t>(static_cast<std::uint32_t>(v)) : v;
        return scaled_integer(n, scale_factor);
    });
}

std::vector<Value> int64_values(RowSlots rows, std::span<const std::int64_t> values,
                                std::optional<double> scale_factor) {
    return row_values(rows, values,
                      [&](std::int64_t v) { return scaled_integer(v, scale_factor); });
}

}  // namespace orvella::data::parquet
