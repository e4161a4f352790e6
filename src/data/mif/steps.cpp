/*
 * Turns raw MapInfo text into typed values and coordinates through independent helpers that share
 * no state. Attribute text is first cut into rows, and each row is then matched to the field list,
 * with gaps read as empty text. A projection clause is cut into parameters, whose numbers are read
 * on demand, so a missing one is reported only when it is asked for.
 */
#include "data/mif/steps.hpp"

#include <cmath>
#include <numbers>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/read/table.hpp"

namespace orvella::data::mif {

namespace {

namespace text = base::text;

// The first white-space-separated word of a text, white space in front skipped.
std::string_view first_word(std::string_view s) {
    s = text::trim_start(s);
    std::size_t end = 0;
    while (end < s.size()) {
        const text::Decoded d = text::decode_one(s.substr(end));
        // Bytes that do not decode belong to the word, so a damaged character cannot cut it short.
        if (d.valid && text::is_white_space(d.cp)) break;
        end += d.len;
    }
    return s.substr(0, end);
}

}  // namespace

csv::TextRows read_mid_rows(std::string_view mid_text, char delimiter, std::size_t keep,
                            std::size_t max_rows) {
    // A byte order mark may be repeated when files were joined.
    return csv::rows_as_text(text::skip_boms(mid_text), delimiter, keep, max_rows);
}

std::vector<Value> row_values(std::span<const Field> fields, const std::vector<std::string>* row,
                              std::size_t first) {
    std::vector<Value> out;
    out.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string_view cell;
        // Checking `first` before subtracting keeps the unsigned difference from wrapping. With
        // `first` 3 and a row of 4 cells, field 0 gets cell 3 and field 1 gets empty text.
        if (row && first <= row->size() && i < row->size() - first) cell = (*row)[first + i];
        out.push_back(Value::parse_typed(cell, fields[i].ty));
    }
    return out;
}

std::vector<std::string> split_params(std::string_view s, std::size_t max_pieces) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() < max_pieces) {
        const std::size_t comma = s.find(',', start);
        std::string_view piece =
            text::trim(s.substr(start, comma == std::string_view::npos ? s.npos : comma - start));
        while (piece.starts_with('"')) piece.remove_prefix(1);
        while (piece.ends_with('"')) piece.remove_suffix(1);
        out.emplace_back(piece);
        // Leaving only after the piece is stored gives "a,b," three pieces, the last one empty,
        // and gives empty input one empty piece.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::vector<geom::Coord> ellipse_ring(double x1, double y1, double x2, double y2) {
    // Halved before adding: the same values as halving the sum and the
    // difference, without overflowing to infinity for corners near the ends
    // of the double range.
    const double cx = x1 / 2.0 + x2 / 2.0;
    const double cy = y1 / 2.0 + y2 / 2.0;
    // The absolute value lets the corners come in either order. Corners (0, 0) and (4, 2) give
    // centre (2, 1) with radii 2 and 1, so the ring starts at (4, 1).
    const double rx = std::abs(x2 / 2.0 - x1 / 2.0);
    const double ry = std::abs(y2 / 2.0 - y1 / 2.0);
    std::vector<geom::Coord> ring;
    ring.reserve(73);
    for (int i = 0; i <= 72; ++i) {
        const double t = static_cast<double>(i) / 72.0 * (2.0 * std::numbers::pi);
        ring.push_back(geom::Coord{cx + rx * std::cos(t), cy + ry * std::sin(t)});
    }
    return ring;
}

std::optional<double> SplitLine::field_is_number(std::size_t index) const {
    if (index >= fields.size()) return std::nullopt;
    const std::string_view word = first_word(fields[index]);
    if (word.empty()) return std::nullopt;
    return base::parse_f64(word);
}

base::Outcome<double, DataError> SplitLine::number_field_or_error(std::int64_t projection_type,
                                                                  double scale,
                                                                  std::size_t index) const {
    // The scale is applied only to a number that was read; a blank field becomes the error, not
    // zero.
    if (auto v = field_is_number(index)) return *v * scale;
    return DataError::message("projection " + std::to_string(projection_type) +
                              " lacks its parameters");
}

}  // namespace orvella::data::mif
