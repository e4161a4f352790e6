/*
 * Decodes the bytes of one record by reading its shape type first and then the fixed offsets that
 * type implies. decode_record sends polylines and polygons through for_each_part, which checks
 * counts, length and part order before part_points copies coordinates, while points and
 * multipoints are read directly. record_box looks only at the leading bytes, so a box can be had
 * without decoding the points. The functions keep no state between calls; failure comes back as an
 * empty optional, an Unreadable record or a box of NaNs. The last functions pair column names with
 * field kinds.
 */
#include "data/shp/record.hpp"

#include <algorithm>
#include <cmath>

#include "base/bytes.hpp"
#include "data/read/limits.hpp"
#include "data/read/names.hpp"
#include "data/read/opened.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rings.hpp"
#include "data/read/rules.hpp"

namespace orvella::data::shp {

namespace {

// Does no bounds check of its own: every caller must first have shown that at + 16 lies within the
// content.
geom::Coord le_coord(std::span<const std::uint8_t> b, std::size_t at) {
    return {base::load_le<double>(b.data() + at), base::load_le<double>(b.data() + at + 8)};
}

bool one_of(std::int32_t t, std::initializer_list<std::int32_t> set) {
    for (std::int32_t s : set)
        if (s == t) return true;
    return false;
}

// Relies on the defaults of DecodedRecord: kind Unreadable and no geometry.
DecodedRecord unreadable() {
    return DecodedRecord{};
}

DecodedRecord shape(geom::Geometry g) {
    return DecodedRecord{DecodedRecord::Kind::Shape, std::move(g)};
}

// The lower bound matters as much as the upper one, because callers widen the count to unsigned 64
// bits afterwards. A part count of -1 would wrap there: 44 + 4 * parts would come to 40, and a
// 44-byte record would pass the length test.
bool count_in_range(std::int32_t n) {
    return n >= 0 && n <= kMaxRecordCount;
}

// Polylines and polygons: each part that holds points, as a list of points,
// handed to `take` in order, after `begin` is told the part and point counts;
// false when the record does not read (then some parts may have been handed
// over already). A part without points carries no geometry and is left out
// here, so that what the record costs in memory follows its points, not its
// part starts (millions of empty parts fit in a few bytes each).
template <class Begin, class Take>
bool for_each_part(std::span<const std::uint8_t> c, Begin&& begin, Take&& take) {
    // The fixed head is 44 bytes: type (4), box (32), part count (4) and point count (4). The box
    // is not looked at here.
    if (c.size() < 44) return false;
    const std::int32_t parts = base::load_le<std::int32_t>(c.data() + 36);
    const std::int32_t points = base::load_le<std::int32_t>(c.data() + 40);
    if (!count_in_range(parts) || !count_in_range(points)) return false;
    // Both counts are at most 2^24, so this cannot overflow 64 bits.
    const std::uint64_t need = 44 + 4 * std::uint64_t(parts) + 16 * std::uint64_t(points);
    if (c.size() < need) return false;
    // Called only once the length test has passed, so `begin` may size buffers from counts that
    // the content really backs.
    begin(parts, points);
    for (std::int32_t j = 0; j < parts; ++j) {
        const std::int32_t start = base::load_le<std::int32_t>(c.data() + 44 + 4 * std::size_t(j));
        const std::int32_t end =
            j + 1 < parts ? base::load_le<std::int32_t>(c.data() + 44 + 4 * std::size_t(j + 1))
                          : points;
        // A part ends where the next one starts, the last at the point count, so starts may repeat
        // but not fall. With 10 points and starts 0, 4, 4 the ranges are 0..4, 4..4 (skipped
        // below) and 4..10. A negative next start is caught by start > end.
        if (start < 0 || start > end || end > points) return false;
        if (start == end) continue;
        bool invalid = false;
        std::vector<geom::Coord> part =
            part_points(c, std::uint32_t(parts), std::uint32_t(start), std::uint32_t(end), invalid);
        if (invalid) return false;
        take(std::move(part));
    }
    return true;
}

// The parts of a polyline, each a list of points, or none.
std::optional<std::vector<std::vector<geom::Coord>>> multi_part(std::span<const std::uint8_t> c) {
    std::vector<std::vector<geom::Coord>> out;
    const bool read = for_each_part(
        c,
        [&](std::int32_t parts, std::int32_t points) {
            // Ranges do not overlap and empty ones are dropped, so there can be no more lists than
            // points; the smaller count is enough.
            out.reserve(std::size_t(std::min(parts, points)));
        },
        [&](std::vector<geom::Coord> part) { out.push_back(std::move(part)); });
    if (!read) return std::nullopt;
    return out;
}

// A polygon record's rings straight into polygons, or none: each ring
// flagged outer when it runs clockwise, the first one always starting a
// polygon and every later outer ring another, inner rings holes of the
// polygon started last. The same polygons as
// `group_rings_into_polygons(ring_orientations(*multi_part(c)))`, without
// the lists between.
std::optional<geom::MultiPolygon> polygon_parts(std::span<const std::uint8_t> c) {
    geom::MultiPolygon out;
    const bool read = for_each_part(
        c, [](std::int32_t, std::int32_t) {},
        [&](geom::Ring ring) {
            // The direction must be tested before the ring is moved away on the next line. Rings
            // running clockwise, counter, counter, clockwise give two polygons: the first with two
            // holes, the second with none. A counter-clockwise first ring still opens a polygon,
            // since there is none yet to be a hole of.
            if (out.polygons.empty() || ring_runs_clockwise(ring)) out.polygons.emplace_back();
            out.polygons.back().push_back(std::move(ring));
        });
    // A later part can fail after earlier rings were stored; the partial result is then dropped as
    // a whole.
    if (!read) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::int32_t> record_shape_type(std::span<const std::uint8_t> content) {
    if (content.size() < 4) return std::nullopt;
    return base::load_le<std::int32_t>(content.data());
}

// Z and M variants share a branch with their plain type because x and y sit at the same offsets in
// all three. A record with zero parts or zero points decodes to an empty geometry of kind Shape,
// which is distinct from a null shape.
DecodedRecord decode_record(std::span<const std::uint8_t> c) {
    const auto type = record_shape_type(c);
    if (!type) return unreadable();
    const std::int32_t t = *type;
    if (t == 0) return DecodedRecord{DecodedRecord::Kind::Null, std::nullopt};
    if (one_of(t, {1, 11, 21})) {
        if (c.size() < 20) return unreadable();
        return shape(geom::Geometry(geom::Point{le_coord(c, 4)}));
    }
    if (one_of(t, {3, 13, 23})) {
        auto parts = multi_part(c);
        if (!parts) return unreadable();
        return shape(geom::Geometry(geom::MultiLineString{std::move(*parts)}));
    }
    if (one_of(t, {5, 15, 25})) {
        auto polygons = polygon_parts(c);
        if (!polygons) return unreadable();
        return shape(geom::Geometry(std::move(*polygons)));
    }
    if (one_of(t, {8, 18, 28})) {
        if (c.size() < 40) return unreadable();
        const std::int32_t n = base::load_le<std::int32_t>(c.data() + 36);
        // The range test has to come first, so that the widening to unsigned only ever sees a
        // non-negative count. Three points need 40 + 48 = 88 bytes.
        if (!count_in_range(n) || c.size() < 40 + 16 * std::uint64_t(n)) return unreadable();
        auto points = multipoint_points(c, std::uint32_t(n));
        if (!points) return unreadable();
        return shape(geom::Geometry(geom::MultiPoint{std::move(*points)}));
    }
    return unreadable();
}

bool RecordBox::usable() const {
    return std::isfinite(min_x) && std::isfinite(min_y) && std::isfinite(max_x) &&
           std::isfinite(max_y) && min_x <= max_x && min_y <= max_y;
}

bool RecordBox::same_as(const RecordBox& o) const {
    // Plain == would make a box of NaNs differ from itself. Zero and negative zero compare equal.
    auto eq = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    return eq(min_x, o.min_x) && eq(min_y, o.min_y) && eq(max_x, o.max_x) && eq(max_y, o.max_y);
}

// The cast rounds to the nearest float, which may lie on either side of v, so one step down is
// taken only when it landed above. For 0.1 the nearest float is about 0.1000000015, and the result
// is its lower neighbour, about 0.099999994.
float f32_floor(double v) {
    float f = static_cast<float>(v);
    if (double(f) > v && f != -std::numeric_limits<float>::infinity())
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// Mirror of f32_floor: 0.1 already casts to a float above it and is returned unchanged.
float f32_ceil(double v) {
    float f = static_cast<float>(v);
    if (double(f) < v && f != std::numeric_limits<float>::infinity())
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

RecordBox record_box(std::span<const std::uint8_t> c) {
    const auto type = record_shape_type(c);
    if (!type || *type < 0 || *type > 31) return RecordBox{};
    double min_x, min_y, max_x, max_y;
    // Type 31 is listed here although decode_record reports it as unreadable, so such a record can
    // have a box without having a geometry.
    if (one_of(*type, {3, 5, 8, 13, 15, 18, 23, 25, 28, 31})) {
        if (c.size() < 36) return RecordBox{};
        min_x = base::load_le<double>(c.data() + 4);
        min_y = base::load_le<double>(c.data() + 12);
        max_x = base::load_le<double>(c.data() + 20);
        max_y = base::load_le<double>(c.data() + 28);
    } else if (one_of(*type, {1, 11, 21})) {
        if (c.size() < 20) return RecordBox{};
        // Both sides start equal, but outward rounding may separate them: a coordinate with no
        // exact float yields a box one float step wide, still holding the point.
        min_x = max_x = base::load_le<double>(c.data() + 4);
        min_y = max_y = base::load_le<double>(c.data() + 12);
    } else {
        return RecordBox{};
    }
    // Only finiteness is tested. A stored box with min above max is passed on as it is, and
    // usable() is what tells it apart.
    if (!std::isfinite(min_x) || !std::isfinite(min_y) || !std::isfinite(max_x) ||
        !std::isfinite(max_y))
        return RecordBox{};
    return RecordBox{f32_floor(min_x), f32_floor(min_y), f32_ceil(max_x), f32_ceil(max_y)};
}

std::optional<std::vector<geom::Coord>> multipoint_points(std::span<const std::uint8_t> c,
                                                          std::uint32_t count) {
    // The last point ends at byte 40 + 16 * count; checked before anything is reserved.
    if (std::uint64_t(c.size()) < 40 + 16 * std::uint64_t(count)) return std::nullopt;
    std::vector<geom::Coord> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(le_coord(c, 40 + 16 * std::size_t(i)));
    return out;
}

// `invalid` is only ever set, never cleared, so the caller must start it at false and test it
// afterwards: the points read before the stop are still returned. An empty or reversed range gives
// an empty list without setting it.
std::vector<geom::Coord> part_points(std::span<const std::uint8_t> c, std::uint32_t parts,
                                     std::uint32_t start, std::uint32_t end, bool& invalid) {
    std::vector<geom::Coord> out;
    if (end <= start) return out;
    const std::uint64_t first = 44 + 4 * std::uint64_t(parts);
    // Reserve only what the content can hold.
    const std::uint64_t room = c.size() > first ? (c.size() - first) / 16 : 0;
    // With 2 parts the points begin at byte 52, so 100 bytes of content have room for 3 points,
    // and a request for 1000 reserves just 3.
    out.reserve(std::size_t(std::min<std::uint64_t>(end - start, room)));
    for (std::uint32_t i = start; i < end; ++i) {
        const std::uint64_t at = first + 16 * std::uint64_t(i);
        if (at + 16 > c.size()) {
            invalid = true;
            break;
        }
        out.push_back(le_coord(c, std::size_t(at)));
    }
    return out;
}

namespace {

struct LetterKind {
    char letter;
    FieldType kind;
};

constexpr LetterKind kWholeReadKinds[] = {
    {'C', FieldType::Text},   {'D', FieldType::Text},    {'F', FieldType::Double},
    {'N', FieldType::Double}, {'L', FieldType::Boolean}, {'Y', FieldType::Double},
    {'T', FieldType::Text},   {'I', FieldType::Integer}, {'B', FieldType::Double},
    {'M', FieldType::Text},
};

}  // namespace

std::optional<FieldType> whole_read_field_type(char letter) {
    for (const auto& lk : kWholeReadKinds)
        if (lk.letter == letter) return lk.kind;
    return std::nullopt;
}

std::vector<std::pair<std::string, FieldType>> dbf_fields(std::span<const std::string> names,
                                                          std::span<const dbf::DbfField> columns) {
    // The shorter list sets the limit, so neither index below can run past its end.
    const std::size_t n = std::min(names.size(), columns.size());
    std::vector<std::pair<std::string, FieldType>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Skipped columns close up the result: for DeletionFlag, NAME and AREA, NAME lands at
        // position 0. Positions in the result therefore cannot be used to index `columns`.
        if (names[i] == "DeletionFlag") continue;
        if (auto kind = whole_read_field_type(columns[i].letter)) out.emplace_back(names[i], *kind);
    }
    return out;
}

std::vector<Field> fields_from_names(std::span<const std::pair<std::string, FieldType>> pairs) {
    std::vector<Field> out;
    out.reserve(pairs.size());
    for (const auto& [name, kind] : pairs) out.push_back(Field{name, kind, std::nullopt});
    return out;
}

// Takes the kind stored in each descriptor instead of looking up its letter, and leaves nothing
// out, so entry i always describes column i, unlike in dbf_fields.
std::vector<Field> fields_from_pairs(std::span<const std::string> names,
                                     std::span<const dbf::DbfField> columns) {
    const std::size_t n = std::min(names.size(), columns.size());
    std::vector<Field> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(Field{names[i], columns[i].kind, std::nullopt});
    return out;
}

DataError index_error(std::string_view text) {
    return DataError::message("Shapefile: " + std::string(text));
}

}  // namespace orvella::data::shp
