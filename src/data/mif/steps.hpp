#pragma once
// Small steps of the MapInfo reader: .mid rows and their typed values, the
// parameters of a CoordSys clause and their numbers, and the ring of an
// ellipse.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/read/table.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::mif {

// The rows of a .mid text (leading byte order marks removed) split at
// `delimiter`, double quotes enclosing fields; blank lines give no row and a
// row the reader cannot read gives an empty row, so later rows keep their
// places. The first `max_rows` rows are kept, each with at most its first
// `keep` fields; the rest are only counted in `total`.
csv::TextRows read_mid_rows(std::string_view mid_text, char delimiter, std::size_t keep,
                            std::size_t max_rows = static_cast<std::size_t>(-1));

// One value per field: the row's text at position `first` + i for field i
// (the empty text when there is no row or no such position), read as the
// field's type (empty text and "<null>" in any case give Null).
std::vector<Value> row_values(std::span<const Field> fields, const std::vector<std::string>* row,
                              std::size_t first);

// The comma-separated parameters of a CoordSys clause, each trimmed of white
// space and then of double quotes at both ends; a trailing comma gives an
// empty last parameter. At most `max_pieces` are made: the text after the
// last of them is not looked at.
std::vector<std::string> split_params(std::string_view text,
                                      std::size_t max_pieces = static_cast<std::size_t>(-1));

// 73 points around the ellipse inscribed in the box of corners (x1, y1) and
// (x2, y2), anticlockwise in 5-degree steps from angle 0; the last point is
// computed, not copied from the first.
std::vector<geom::Coord> ellipse_ring(double x1, double y1, double x2, double y2);

// The fields of one record line.
struct SplitLine {
    std::vector<std::string> fields;

    // The number that the first white-space-separated word of field `index`
    // reads as (inf and nan count); none for a missing, blank or unreadable
    // field. The rest of the field is not looked at.
    std::optional<double> field_is_number(std::size_t index) const;
    // That number times `scale`, or the message "projection {type} lacks its
    // parameters".
    base::Outcome<double, DataError> number_field_or_error(std::int64_t projection_type,
                                                           double scale, std::size_t index) const;
};

}  // namespace orvella::data::mif
