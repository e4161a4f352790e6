// The shapefile writer: which features get which shape, the dBase columns and
// cells, and the byte layout of the .shp, .shx and .dbf files (ESRI shapefile
// and dBase III), all built in memory.
#include "data/shp/write.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "data/crs/prj.hpp"
#include "data/dates.hpp"
#include "data/read/rules.hpp"
#include "data/shp/dbase_values.hpp"

namespace orvella::data::shp {

namespace {

namespace text = base::text;
using geom::Coord;

// Ten bytes leave at least one zero in the 11-byte name slot that dbf_header pads, so a name there
// is always terminated.
constexpr std::size_t kNameBytes = 10;
// The longest suffix, "_99999", takes 6 of the 10 name bytes and leaves 4 for the base.
constexpr std::uint32_t kMaxSuffix = 99999;
// Column widths are stored in one byte, so this cap also keeps the cast in columns_of from losing
// bits.
constexpr std::size_t kMaxTextWidth = 254;
constexpr std::uint8_t kIntegerWidth = 18;
// double_decimals shares these 24 characters between sign, integer digits, point and decimals;
// change the two together.
constexpr std::uint8_t kDoubleWidth = 24;
constexpr std::uint8_t kMaxDecimals = 15;
// Record contents, offsets and file lengths are counted in 16-bit words in
// signed 32-bit fields.
constexpr std::uint64_t kMaxWords = std::numeric_limits<std::int32_t>::max();

// The values are written as they stand into the file headers and into each shape record, so they
// are part of the format and cannot be renumbered.
enum ShapeType : std::int32_t {
    kNullShape = 0,
    kPoint = 1,
    kPolyLine = 3,
    kPolygon = 5,
    kMultiPoint = 8
};

// ---- little- and big-endian byte appends ----

// A byte buffer written at its end. It grows by doubling and hands out room
// for each write at once, so the many small writes of a large set stay cheap.
class Bytes {
  public:
    // Counts the bytes written, not the room held in buf_. write_dataset takes record offsets and
    // file lengths from it.
    std::size_t size() const { return size_; }
    void reserve(std::size_t n) {
        // Only adds room: size_ stays as it is, and a smaller request changes nothing.
        if (n > buf_.size()) buf_.resize(n);
    }
    // The bytes written, the buffer given up.
    std::vector<std::uint8_t> take() {
        // Cuts off the spare room first, so the vector handed out holds just the written bytes.
        // The move leaves buf_ empty and size_ is zero again, so the object can be filled anew, as
        // write_dataset does with its header buffer.
        buf_.resize(size_);
        size_ = 0;
        return std::move(buf_);
    }

    void u8(std::uint8_t v) { *grow(1) = v; }
    void le16(std::uint16_t v) {
        std::uint8_t* p = grow(2);
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
    }
    void le32(std::uint32_t v) {
        std::uint8_t* p = grow(4);
        // Lowest byte first whatever the host's byte order: 1000 (0x3E8) becomes E8 03 00 00.
        for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
    }
    void be32(std::uint32_t v) {
        std::uint8_t* p = grow(4);
        // Highest byte first: 9994 (0x270A) becomes 00 00 27 0A.
        for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
    }
    void f64(double v) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        std::uint8_t* p = grow(8);
        for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(bits >> (8 * i));
    }
    void text(std::string_view s) {
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!s.empty()) std::memcpy(grow(s.size()), s.data(), s.size());
    }
    void fill(std::uint8_t v, std::size_t n) {
        if (n) std::memset(grow(n), v, n);
    }
    // Writes over bytes already written.
    void put_le32(std::size_t at, std::uint32_t v) {
        // Neither this nor put_bytes checks bounds or moves size_: the range must have been
        // written already.
        for (int i = 0; i < 4; ++i) buf_[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    }
    void put_bytes(std::size_t at, std::span<const std::uint8_t> bytes) {
        std::memcpy(buf_.data() + at, bytes.data(), bytes.size());
    }

  private:
    std::uint8_t* grow(std::size_t n) {
        // The subtraction cannot wrap because size_ never exceeds buf_.size(). With 98 of 100
        // bytes used, a request for 4 grows the buffer to max(200, 102) = 200. The pointer
        // returned holds only until the next write, which may move the buffer.
        if (buf_.size() - size_ < n) buf_.resize(std::max(buf_.size() * 2, size_ + n));
        std::uint8_t* p = buf_.data() + size_;
        size_ += n;
        return p;
    }

    // Its length is the room available; bytes from size_ on are spare and not part of the output.
    std::vector<std::uint8_t> buf_;
    std::size_t size_ = 0;
};

// Appends the finite points of `ring` to `flat` as a closed ring; false (and
// nothing appended) when it encloses nothing.
bool append_ring(std::span<const Coord> ring, std::vector<Coord>& flat) {
    const std::size_t start = flat.size();
    for (const Coord& c : ring)
        if (geom::is_finite(c)) flat.push_back(c);
    // Sets a stored closing point aside so that open and closed input count alike: A B C A is
    // counted as three points, and A B A as two, which is too few. Non-finite points are gone by
    // now, so they cannot hide the closing one.
    if (flat.size() - start >= 2 && flat.back() == flat[start]) flat.pop_back();
    if (flat.size() - start < 3) {
        // Takes back only this ring's points, leaving the rings appended earlier untouched.
        flat.resize(start);
        return false;
    }
    // Pushing a vector's own element is valid even when the push reallocates.
    flat.push_back(flat[start]);
    return true;
}

// Outer rings run clockwise, holes anticlockwise.
void orient_ring(std::span<Coord> ring, bool outer) {
    // The ring must already be closed, since only its stored edges are summed. A positive sum is
    // taken as anticlockwise. A zero sum leaves the order alone, and reversing keeps the ring
    // closed because its first and last points are equal.
    const double a = geom::ring_shoelace_sum(ring, geom::RingEdges::StoredOnly);
    if ((outer && a > 0.0) || (!outer && a < 0.0)) std::reverse(ring.begin(), ring.end());
}

// One feature's shape, flattened: every point in order, and where each part starts.
struct Shape {
    std::vector<Coord> points;
    // Indexes into `points`, not byte offsets. Stays empty for points and multipoints, which have
    // no parts.
    std::vector<std::uint32_t> starts;
    void clear() {
        // Clearing keeps the vectors' capacity, so the one Shape reused for all features seldom
        // allocates.
        points.clear();
        starts.clear();
    }
};

// Fills `shape` with what is written of the geometry under `type`; false when
// nothing is.
bool shape_of(const geom::Geometry& g, ShapeType type, Shape& shape) {
    shape.clear();
    switch (type) {
        case kPoint: {
            const auto* p = std::get_if<geom::Point>(&g.value);
            if (!p || !geom::is_finite(p->c)) return false;
            shape.points.push_back(p->c);
            return true;
        }
        case kMultiPoint: {
            // A layer written as multipoints may still hold single points; each becomes a set of
            // one.
            if (const auto* p = std::get_if<geom::Point>(&g.value)) {
                if (geom::is_finite(p->c)) shape.points.push_back(p->c);
            } else if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value)) {
                for (const Coord& c : mp->points)
                    if (geom::is_finite(c)) shape.points.push_back(c);
            }
            return !shape.points.empty();
        }
        case kPolyLine: {
            const auto* ml = std::get_if<geom::MultiLineString>(&g.value);
            if (!ml) return false;
            for (const geom::Line& line : ml->lines) {
                const std::size_t start = shape.points.size();
                for (const Coord& c : line)
                    if (geom::is_finite(c)) shape.points.push_back(c);
                // A part needs two finite points. Cutting back to `start` keeps later indexes
                // right: lines with 3, 1 and 2 finite points give five points and the starts 0 and
                // 3.
                if (shape.points.size() - start < 2) {
                    shape.points.resize(start);
                    continue;
                }
                shape.starts.push_back(static_cast<std::uint32_t>(start));
            }
            return !shape.starts.empty();
        }
        case kPolygon: {
            const auto* mp = std::get_if<geom::MultiPolygon>(&g.value);
            if (!mp) return false;
            for (const geom::Polygon& poly : mp->polygons) {
                if (poly.empty()) continue;
                for (std::size_t r = 0; r < poly.size(); ++r) {
                    const std::size_t start = shape.points.size();
                    if (!append_ring(poly[r], shape.points)) {
                        if (r == 0) break;  // no outer ring: the polygon is dropped
                        // A hole that encloses nothing is left out alone; the outer ring and the
                        // other holes stay.
                        continue;
                    }
                    // The new ring is the tail of `points`, so the subspan covers it alone. The
                    // span is made after the append because growth may have moved the points.
                    orient_ring(std::span<Coord>(shape.points).subspan(start), r == 0);
                    shape.starts.push_back(static_cast<std::uint32_t>(start));
                }
            }
            return !shape.starts.empty();
        }
        case kNullShape:
            break;
    }
    return false;
}

geom::Extent extent_of(std::span<const Coord> points) {
    geom::Extent e;
    for (const Coord& c : points) e.include(c);
    return e;
}

// Always 32 bytes, both minimums before both maximums; the content lengths in write_dataset count
// on that.
void put_box(Bytes& b, const geom::Extent& e) {
    b.f64(e.min_x);
    b.f64(e.min_y);
    b.f64(e.max_x);
    b.f64(e.max_y);
}

DataError codec_error(std::string_view what) {
    return DataError::message("Shapefile: " + std::string(what));
}

// The 100-byte header shared by the .shp and the .shx.
void main_header(Bytes& b, std::uint32_t words, ShapeType type, const geom::Extent& box) {
    // File code and length are big-endian while version, type and box are little-endian. The
    // pieces add up to 4 + 20 + 4 + 4 + 4 + 32 + 32 = 100 bytes, the size that lets write_dataset
    // put a finished header over the first one.
    b.be32(9994);
    b.fill(0, 20);
    // The length of the whole file in 16-bit words, this header included.
    b.be32(words);
    b.le32(1000);
    b.le32(static_cast<std::uint32_t>(type));
    put_box(b, box);
    b.fill(0, 32);  // z and m ranges
}

// ---- dBase columns ----

struct Column {
    std::string name;
    char type = 'C';
    std::uint8_t width = 1;
    std::uint8_t decimals = 0;
};

std::string cut_name(std::string_view name, std::size_t bytes) {
    return std::string(text::cut_at_char_boundary(name, bytes));
}

// The eight digits YYYYMMDD of a date or date-time text ("2021-03-04",
// "2021-03-04T05:06:07Z"): the calendar date as written, its time and zone
// dropped as GDAL drops them in a shapefile's Date field. None for any other
// value.
std::optional<std::string> date_digits(const Value& v) {
    const std::string* text = v.as_text();
    // Numbers and other kinds are refused, so only real text can make a column a date column.
    if (!text || v.kind() != Value::Kind::Text) return std::nullopt;
    const std::string_view t = text::trim(*text);
    // The length test comes first because it guards the fixed positions read after it.
    if (t.size() < 10 || t[4] != '-' || t[7] != '-' || !parse_date(t)) return std::nullopt;
    if (t.size() > 10 && t[10] != 'T' && t[10] != ' ') return std::nullopt;
    std::string digits;
    // Steps over the dashes at 4 and 7, so "2021-03-04T05:06:07Z" gives "20210304". The result has
    // exactly eight characters, the width of a 'D' column.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        digits += t[i];
    }
    return digits;
}

// Whether a Text column holds dates: at least one value, and every value
// not Null a date text.
bool is_date_column(std::span<const Feature> features, std::size_t i) {
    bool any = false;
    for (const Feature& f : features) {
        // Nulls and missing attributes have no say. A column with nothing else ends with `any`
        // false and is written as text, as is one that mixes "2021-03-04" with "unknown".
        if (i >= f.attrs.size() || f.attrs[i].is_null()) continue;
        if (!date_digits(f.attrs[i])) return false;
        any = true;
    }
    return any;
}

// Must append exactly col.width bytes in every case: records have no separators, so one cell of
// another length would shift all that follow.
void put_cell(Bytes& b, const Column& col, const DbaseValue& v) {
    switch (v.kind) {
        case DbaseValue::Kind::Numeric: {
            const std::size_t n = v.text ? v.text->size() : 0;
            // Needs text no longer than the column, as the unsigned difference would otherwise
            // wrap. "42" in 18 characters gets 16 blanks before it, and a value without text is
            // all blanks.
            b.fill(' ', col.width - n);  // numbers are right-aligned
            if (v.text) b.text(*v.text);
            break;
        }
        case DbaseValue::Kind::Character: {
            // Longer text is cut to the column's width and shorter text is padded after it, so the
            // cell is full either way.
            const std::size_t n = v.text ? std::min<std::size_t>(v.text->size(), col.width) : 0;
            if (v.text) b.text(std::string_view(*v.text).substr(0, n));
            b.fill(' ', col.width - n);
            break;
        }
        case DbaseValue::Kind::Logical:
            // A blank is read as unknown (GDAL takes "?" for a text).
            b.u8(v.logical ? (*v.logical ? 'T' : 'F') : ' ');
            break;
    }
}

// Builds one column per field in field order. write_dataset relies on this when it uses one index
// for the column, the field and the attribute.
std::vector<Column> columns_of(const Dataset& ds) {
    const std::vector<std::string> names = column_names(ds.fields);
    std::vector<Column> cols;
    cols.reserve(ds.fields.size());
    for (std::size_t i = 0; i < ds.fields.size(); ++i) {
        Column c;
        c.name = names[i];
        switch (ds.fields[i].ty) {
            case FieldType::Integer:
                c.type = 'N';
                c.width = kIntegerWidth;
                break;
            case FieldType::Double:
                c.type = 'N';
                c.width = kDoubleWidth;
                // Depends on the values of the whole column, so the features are scanned before
                // any record is written.
                c.decimals = double_decimals(ds.features(), i);
                break;
            case FieldType::Text:
                // Tested before the text width, because a date column has a fixed width of 8 and
                // stores digits only.
                if (is_date_column(ds.features(), i)) {
                    c.type = 'D';
                    c.width = 8;
                    break;
                }
                c.type = 'C';
                c.width = static_cast<std::uint8_t>(
                    std::min(text_field_width(ds.features(), i, 1), kMaxTextWidth));
                break;
            case FieldType::Boolean:
                c.type = 'L';
                c.width = 1;
                break;
        }
        cols.push_back(std::move(c));
    }
    return cols;
}

DataResult<Bytes> dbf_header(const std::vector<Column>& cols) {
    // Starts at 1 for the deletion mark in front of each record.
    std::uint64_t record_len = 1;
    for (const Column& c : cols) record_len += c.width;
    // 32 bytes of fixed header, 32 for each column and 1 end mark. The length is stored in 16
    // bits, so 2046 columns (65505 bytes) fit and 2047 (65537) do not.
    const std::uint64_t header_len = 32 * std::uint64_t(cols.size()) + 33;
    if (header_len > 0xFFFF)
        return codec_error("the attribute table would have " + std::to_string(cols.size()) +
                           " columns, more than the dBase format holds");
    if (record_len > 0xFFFF)
        return codec_error("an attribute record would be " + std::to_string(record_len) +
                           " bytes long, more than the dBase format holds");
    Bytes b;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    b.u8(0x03);  // dBase III without memo
    // Years count from 1900, as tm_year does, so 2021 is stored as 121; the clamp keeps the value
    // within one byte.
    b.u8(static_cast<std::uint8_t>(std::clamp(local.tm_year, 0, 255)));
    b.u8(static_cast<std::uint8_t>(local.tm_mon + 1));
    b.u8(static_cast<std::uint8_t>(local.tm_mday));
    b.le32(0);  // record count, filled in at the end
    b.le16(static_cast<std::uint16_t>(header_len));
    b.le16(static_cast<std::uint16_t>(record_len));
    b.fill(0, 17);
    b.u8(0xF0);  // language driver: the text is UTF-8 (the .cpg says so too)
    b.fill(0, 2);
    for (const Column& c : cols) {
        b.text(c.name);
        // Relies on column_names giving at most 10 bytes, since a name over 11 would make this
        // difference wrap. Each descriptor is 11 + 1 + 4 + 1 + 1 + 14 = 32 bytes, as header_len
        // assumes.
        b.fill(0, 11 - c.name.size());
        b.u8(static_cast<std::uint8_t>(c.type));
        b.fill(0, 4);
        b.u8(c.width);
        b.u8(c.decimals);
        b.fill(0, 14);
    }
    // Ends the list of columns; it is the last byte counted in header_len.
    b.u8(0x0D);
    return b;
}

}  // namespace

// ---- steps ----

std::vector<Coord> finite_points(std::span<const Coord> points) {
    std::vector<Coord> out;
    out.reserve(points.size());
    for (const Coord& c : points)
        if (geom::is_finite(c)) out.push_back(c);
    return out;
}

std::optional<geom::Ring> writable_ring(std::span<const Coord> ring) {
    geom::Ring out;
    // Uses the same append_ring as shape_of, so both keep the same rings. The direction is not
    // changed here; shape_of turns rings afterwards.
    if (!append_ring(ring, out)) return std::nullopt;
    return out;
}

std::vector<geom::Ring> inner_rings(std::span<const geom::Ring> rings) {
    std::vector<geom::Ring> out;
    // Goes through every ring it is given, so the caller must leave the outer ring out of the
    // span.
    for (const geom::Ring& r : rings)
        if (auto w = writable_ring(r)) out.push_back(std::move(*w));
    return out;
}

std::vector<geom::Line> line_parts(std::span<const geom::Line> parts) {
    std::vector<geom::Line> out;
    for (const geom::Line& p : parts) {
        geom::Line kept = finite_points(p);
        // The same limit of two points that shape_of applies to the parts of a polyline.
        if (kept.size() >= 2) out.push_back(std::move(kept));
    }
    return out;
}

std::vector<std::string> column_names(std::span<const Field> fields) {
    std::vector<std::string> given;
    given.reserve(fields.size());
    // Names given so far, ASCII letters lowered.
    std::unordered_set<std::string> lowered;
    auto taken = [&](std::string_view name) {
        return lowered.count(text::ascii_lowercase(name)) > 0;
    };
    for (const Field& f : fields) {
        std::string base = cut_name(text::trim(f.name), kNameBytes);
        if (base.empty()) base = "FIELD";
        std::string name = base;
        if (taken(name)) {
            for (std::uint32_t k = 1; k <= kMaxSuffix; ++k) {
                const std::string suffix = "_" + std::to_string(k);
                // Shortens the base by the suffix's length to stay within 10 bytes.
                // "population_2010" and "population_2020" are both cut to "population"; the first
                // keeps it and the second becomes "populati_1".
                std::string candidate = cut_name(base, kNameBytes - suffix.size()) + suffix;
                if (!taken(candidate)) {
                    name = std::move(candidate);
                    break;
                }
            }
        }
        // Records the name actually given, suffix included, so a later field really called
        // "populati_1" is seen as a duplicate too.
        lowered.insert(text::ascii_lowercase(name));
        given.push_back(std::move(name));
    }
    return given;
}

std::uint8_t double_decimals(std::span<const Feature> features, std::size_t field) {
    double largest = 0.0;
    for (const Feature& f : features) {
        if (field >= f.attrs.size()) continue;
        // The sign is dropped because its place is reserved below. A NaN compares false inside
        // std::max and leaves `largest` as it was.
        if (auto x = f.attrs[field].as_f64()) largest = std::max(largest, std::fabs(*x));
    }
    if (!(largest >= 1.0)) return kMaxDecimals;
    // Integer digits, made exact where log10 rounds across a power of ten.
    int digits = static_cast<int>(std::floor(std::log10(largest))) + 1;
    // The first test corrects a log10 rounded up to the next power of ten, the second one rounded
    // down below it. One digit too many would cost a decimal, and one too few would leave the
    // largest value short of room.
    if (digits > 1 && std::pow(10.0, digits - 1) > largest) --digits;
    if (largest >= std::pow(10.0, digits)) ++digits;
    // The 2 stands for sign and point. An 11-digit number leaves 24 - 13 = 11 decimals, 4 digits
    // would leave 18 and are held to 15, and from 22 digits on there are none.
    return static_cast<std::uint8_t>(
        std::clamp(int(kDoubleWidth) - (digits + 2), 0, int(kMaxDecimals)));
}

// ---- the writer ----

DataResult<ShpWriteResult> write_dataset(const Dataset& ds, const Crs& crs) {
    ShapeType type = kNullShape;
    switch (ds.geometry_type) {
        case geom::GeometryType::Point: {
            type = kPoint;
            // All shapes in a file share one type, so a single geometry with tag 1 makes the whole
            // layer multipoint.
            for (const Feature& f : ds.features())
                if (f.geometry && f.geometry->tag() == 1) type = kMultiPoint;
            break;
        }
        case geom::GeometryType::Polyline:
            type = kPolyLine;
            break;
        case geom::GeometryType::Polygon:
            type = kPolygon;
            break;
        case geom::GeometryType::None:
            // No feature is written for this type; the loop counts them all as left out and the
            // call ends in the error for tables.
            type = kNullShape;
            break;
    }

    const std::vector<Column> cols = columns_of(ds);
    auto dbf_head = dbf_header(cols);
    if (!dbf_head) return dbf_head.error();
    Bytes dbf = std::move(*dbf_head);
    Bytes shp, shx;
    // Room for every feature at its largest, so the buffers grow once.
    if (type != kNullShape) {
        const std::uint64_t n = ds.feature_count();
        std::uint64_t vertices = 0;
        for (const Feature& f : ds.features())
            if (f.geometry) vertices += f.geometry->vertex_count();
        std::uint64_t record_len = 1;
        for (const Column& c : cols) record_len += c.width;
        // 52 is the 8-byte record header plus the 44 fixed bytes of a line or polygon; 20 is a
        // vertex's 16 bytes plus 4 for a part start. Only room is set here, and grow() still adds
        // more when needed.
        shp.reserve(100 + 52 * n + 20 * vertices);
        shx.reserve(100 + 8 * n);
        dbf.reserve(dbf.size() + record_len * n + 1);
    }
    // These headers hold the place so that record offsets come out right from the start; the real
    // lengths and box are written over them at the end.
    main_header(shp, 0, type, geom::Extent{0, 0, 0, 0});
    main_header(shx, 0, type, geom::Extent{0, 0, 0, 0});

    ShpWriteResult result;
    geom::Extent box;
    std::uint32_t records = 0;
    Shape shape;
    const Value null_value;
    for (const Feature& f : ds.features()) {
        // Decided before anything is appended, so a skipped feature leaves no trace and the n-th
        // record of the .shp, .shx and .dbf is always the same feature.
        if (type == kNullShape || !f.geometry || !shape_of(*f.geometry, type, shape)) {
            ++result.left_out;
            continue;
        }
        const std::uint64_t n_points = shape.points.size(), n_parts = shape.starts.size();
        std::uint64_t content = 0;
        switch (type) {
            case kPoint:
                // Shape type (4 bytes) and two doubles.
                content = 20;
                break;
            case kMultiPoint:
                // Type (4), box (32) and point count (4) make 40 bytes, then 16 for each point.
                content = 40 + 16 * n_points;
                break;
            default:
                // As for multipoints, plus 4 for the part count and 4 for each part start. A
                // triangle stored as one closed ring of 4 points takes 44 + 4 + 64 = 112 bytes, or
                // 56 words.
                content = 44 + 4 * n_parts + 16 * n_points;
                break;
        }
        // Where this record's header begins, so it is read before anything is appended. The first
        // record is at 100 / 2 = 50, and the division is exact because all pieces have even
        // lengths.
        const std::uint64_t offset_words = shp.size() / 2;
        // The 4 is the record header in words. Checking where the record ends also keeps the final
        // file length within its field.
        if (content / 2 > kMaxWords || offset_words + 4 + content / 2 > kMaxWords)
            return codec_error("feature " + std::to_string(f.id) +
                               " would take the .shp file past the format's 4 GiB limit");
        if (records == std::numeric_limits<std::int32_t>::max())
            return codec_error("more records than the format holds");
        // Raised before use, as record numbers start at 1.
        ++records;

        // The index entry repeats the record's offset and content length; that length leaves out
        // the 8-byte record header.
        shx.be32(static_cast<std::uint32_t>(offset_words));
        shx.be32(static_cast<std::uint32_t>(content / 2));
        shp.be32(records);
        shp.be32(static_cast<std::uint32_t>(content / 2));
        shp.le32(static_cast<std::uint32_t>(type));
        const geom::Extent e = extent_of(shape.points);
        box.include(e);
        // A point record has neither box nor counts, only the coordinates.
        if (type == kPoint) {
            shp.f64(shape.points[0].x);
            shp.f64(shape.points[0].y);
        } else {
            put_box(shp, e);
            if (type != kMultiPoint) shp.le32(static_cast<std::uint32_t>(n_parts));
            shp.le32(static_cast<std::uint32_t>(n_points));
            if (type != kMultiPoint)
                for (std::uint32_t s : shape.starts) shp.le32(s);
            for (const Coord& c : shape.points) {
                shp.f64(c.x);
                shp.f64(c.y);
            }
        }

        dbf.u8(' ');  // not deleted
        for (std::size_t i = 0; i < cols.size(); ++i) {
            // A feature with fewer attributes than there are fields gets null cells, so its record
            // keeps the full length.
            const Value& v = i < f.attrs.size() ? f.attrs[i] : null_value;
            if (cols[i].type == 'D') {
                const auto digits = date_digits(v);
                // An empty date is written as GDAL writes one: eight zeros,
                // which readers take for null (blanks read as unset).
                dbf.text(digits ? std::string_view(*digits) : std::string_view("00000000"));
                continue;
            }
            put_cell(dbf, cols[i], dbase_value(v, ds.fields[i].ty, cols[i].decimals));
        }
    }
    // Checked after the loop, so it covers both a table and a layer whose shapes were all left
    // out.
    if (records == 0) {
        return DataError::unsupported_file_type(
            type == kNullShape ? "a table without geometry as a Shapefile"
                               : "a layer with no features to draw as a Shapefile");
    }
    dbf.u8(0x1A);  // end of file
    // The count sits at byte 4, after the version byte and the three date bytes.
    dbf.put_le32(4, records);

    // The headers get the lengths and the box of what was written.
    Bytes head;
    main_header(head, static_cast<std::uint32_t>(shp.size() / 2), type, box);
    const std::vector<std::uint8_t> shp_head = head.take();
    shp.put_bytes(0, shp_head);
    // take() emptied `head`, so the second header starts at byte 0 again. Both lengths must be
    // read before the files are taken below, because take() sets the size to zero.
    main_header(head, static_cast<std::uint32_t>(shx.size() / 2), type, box);
    shx.put_bytes(0, head.take());

    result.files.push_back({"shp", shp.take()});
    result.files.push_back({"shx", shx.take()});
    result.files.push_back({"dbf", dbf.take()});
    // Other systems go through prj_text, which may give nothing; the set then has no .prj piece.
    std::optional<std::string> prj = crs.kind() == CrsKind::LonLat
                                         ? std::optional<std::string>(std::string(kLonLatPrj))
                                         : prj_text(crs);
    if (prj) result.files.push_back({"prj", std::vector<std::uint8_t>(prj->begin(), prj->end())});
    constexpr std::string_view kCpg = "UTF-8";
    result.files.push_back({"cpg", std::vector<std::uint8_t>(kCpg.begin(), kCpg.end())});
    return result;
}

}  // namespace orvella::data::shp
