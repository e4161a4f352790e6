/*
 * Turns WKB bytes into geometries and geometries back into bytes. On the way in, read_record reads
 * a header, branches on its type and recurses into collections, while the shared Cursor moves
 * forward and usable parts gather in one PartSink; finish_parts then makes the geometry. A false
 * return means unreadable bytes and ends the whole read, whereas an unusable part is dropped and
 * reading goes on. On the way out, encoded_size measures the record, append_geometry makes that
 * much room, and encode fills it through an unchecked pointer, so those two must agree byte for
 * byte.
 */
#include "geom/wkb.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/bytes.hpp"
#include "geom/arcs.hpp"

namespace orvella::geom::wkb {

namespace {

static_assert(sizeof(Coord) == 16 && std::is_trivially_copyable_v<Coord> &&
                  std::is_standard_layout_v<Coord>,
              "a Coord must be two packed doubles so point lists can be copied in bulk");

constexpr bool kLittleHost = std::endian::native == std::endian::little;
// The eleven exponent bits of an IEEE 754 double. They are all set for infinities and NaN, and for
// no finite value.
constexpr std::uint64_t kExponent = 0x7FF0000000000000ull;

// Kept as a small code while reading; why_text turns it into words in the calls that return an
// error, and parse drops it.
enum class Why : std::uint8_t { Truncated, ByteOrder, Type, Count, Depth };

std::string why_text(Why why) {
    switch (why) {
        case Why::Truncated:
            return "WKB record ends early";
        case Why::ByteOrder:
            return "WKB byte order is neither 0 nor 1";
        case Why::Type:
            return "unknown WKB geometry type";
        case Why::Count:
            return "WKB count exceeds the bytes that remain";
        case Why::Depth:
            return "WKB collections nest deeper than 8 levels";
    }
    return "unreadable WKB";
}

constexpr std::endian endian_of(ByteOrder order) {
    return order == ByteOrder::Little ? std::endian::little : std::endian::big;
}

// Does not check bounds: the caller must have made sure that four bytes are there.
inline std::uint32_t load_u32(const std::uint8_t* p, ByteOrder order) {
    return base::load_as<std::uint32_t>(p, endian_of(order));
}

inline std::uint64_t load_u64(const std::uint8_t* p, ByteOrder order) {
    return base::load_as<std::uint64_t>(p, endian_of(order));
}

inline bool finite_bits(std::uint64_t bits) {
    return (bits & kExponent) != kExponent;
}

// Low-level reading; every failure records why and returns false.
struct Reader {
    // A reference, so the position moves in the caller's cursor, and stays moved when a later step
    // fails.
    Cursor& c;
    // Means something only after a call has returned false.
    Why why = Why::Truncated;

    bool fail(Why w) {
        why = w;
        return false;
    }

    bool u32(ByteOrder order, std::uint32_t& out) {
        if (c.remaining() < 4) return fail(Why::Truncated);
        out = load_u32(c.data + c.pos, order);
        c.pos += 4;
        return true;
    }

    // One position of `ordinates` values; only x and y are kept.
    bool position(unsigned ordinates, ByteOrder order, Coord& out, bool& finite) {
        // All ordinates are stepped over, though just the first two are loaded: with Z and M a
        // position takes 32 bytes, of which 16 are used.
        const std::size_t bytes = std::size_t{ordinates} * 8;
        if (c.remaining() < bytes) return fail(Why::Truncated);
        const std::uint64_t bx = load_u64(c.data + c.pos, order);
        const std::uint64_t by = load_u64(c.data + c.pos + 8, order);
        c.pos += bytes;
        out.x = std::bit_cast<double>(bx);
        out.y = std::bit_cast<double>(by);
        finite = finite_bits(bx) && finite_bits(by);
        return true;
    }

    // A counted point list appended to `out` (which must be empty).
    bool points(unsigned ordinates, ByteOrder order, std::vector<Coord>& out, bool& finite) {
        std::uint32_t n;
        if (!u32(order, n)) return false;
        // The product below is taken in 64 bits: a u32 count times at most 32 cannot overflow, so
        // a huge count fails the test instead of wrapping past it. Three positions of 3 ordinates
        // need 3 * 24 = 72 bytes.
        const std::size_t stride = std::size_t{ordinates} * 8;
        // Checked before allocating: a list can claim no more than the bytes hold.
        if (std::uint64_t{n} * stride > c.remaining()) return fail(Why::Count);
        const std::uint8_t* src = c.data + c.pos;
        c.pos += std::size_t{n} * stride;
        out.resize(n);
        // Leaves before any copying, since the data pointer of an empty vector may be null. An
        // empty list counts as finite.
        if (n == 0) {
            finite = true;
            return true;
        }
        Coord* dst = out.data();
        std::uint64_t bad = 0;
        // Here the bytes already have the memory layout of Coord, so one bulk copy does. Another
        // byte order, or a Z or M between the pairs, needs the loop in the else branch.
        if (order == ByteOrder::Little && kLittleHost && ordinates == 2) {
            std::memcpy(static_cast<void*>(dst), src, std::size_t{n} * 16);
            const std::uint8_t* raw = reinterpret_cast<const std::uint8_t*>(dst);
            for (std::size_t i = 0; i < std::size_t{n} * 2; ++i) {
                std::uint64_t bits;
                std::memcpy(&bits, raw + i * 8, 8);
                // Same test as finite_bits, gathered with OR rather than an early exit: the
                // position has already moved past the list, and one bad value marks the whole
                // list.
                bad |= static_cast<std::uint64_t>((bits & kExponent) == kExponent);
            }
        } else {
            // Stepping by the stride skips Z and M, which follow x and y in each position.
            for (std::size_t i = 0; i < n; ++i, src += stride) {
                const std::uint64_t bx = load_u64(src, order);
                const std::uint64_t by = load_u64(src + 8, order);
                dst[i].x = std::bit_cast<double>(bx);
                dst[i].y = std::bit_cast<double>(by);
                bad |= static_cast<std::uint64_t>(!finite_bits(bx)) |
                       static_cast<std::uint64_t>(!finite_bits(by));
            }
        }
        finite = bad == 0;
        return true;
    }
};

using Kind = PartKind;
// Every member of every collection, whatever its kind, lands in the list of
// its kind, and the geometry is built from them at the end.
using Sink = PartSink;

// Room for a collection's members, reserved in the list of the kind of its
// first kept member.
struct Scope {
    bool reserved = false;
    std::size_t members = 0;  // member count of the collection (0 at the top)

    // Reserves at most once per collection, on top of what the list already holds. A claimed
    // 1000000 members reserves 65536 places and the rest grow as usual; a count of 0 or 1 reserves
    // nothing. Reserving may move the list, so references into it must not be used afterwards.
    void keep(Kind k, Sink& sink) {
        if (reserved) return;
        reserved = true;
        const std::size_t room = std::min(members, kMaxReserve);
        if (room <= 1) return;
        if (k == Kind::Points) sink.points.reserve(sink.points.size() + room);
        if (k == Kind::Lines) sink.lines.reserve(sink.lines.size() + room);
        if (k == Kind::Polygons) sink.polygons.reserve(sink.polygons.size() + room);
    }
};

// The base type codes read.
enum Base : std::uint32_t {
    // Codes 4 to 7 have no name here but pass read_header, and read_record handles them in its
    // default branch together with 11 and 12.
    kPoint = 1,
    kLineString = 2,
    kPolygon = 3,
    kCircularString = 8,
    kCompoundCurve = 9,
    kCurvePolygon = 10,
    kMultiCurve = 11,
    kMultiSurface = 12,
};

// What the bytes before a body say. Each nested record has its own, so byte order and ordinate
// count may differ from those of the record around it.
struct Header {
    ByteOrder order = ByteOrder::Little;
    std::uint32_t base = 0;
    unsigned ordinates = 2;
};

// The byte order, the type (the SRID after it skipped) and what they say.
bool read_header(Reader& r, unsigned depth, Header& h) {
    // Tested before a byte is read, which bounds the recursion of the functions below: depth 8 is
    // still read, depth 9 fails.
    if (depth > kMaxDepth) return r.fail(Why::Depth);
    Cursor& c = r.c;
    if (c.remaining() < 1) return r.fail(Why::Truncated);
    const std::uint8_t order_byte = c.data[c.pos];
    if (order_byte > 1) return r.fail(Why::ByteOrder);
    ++c.pos;
    h.order = static_cast<ByteOrder>(order_byte);
    std::uint32_t type;
    if (!r.u32(h.order, type)) return false;
    if (type & 0x20000000u) {  // SRID flag: the SRID itself is not used
        if (c.remaining() < 4) return r.fail(Why::Truncated);
        c.pos += 4;
    }
    // Dimensions may come from the EWKB high bits or the ISO thousands. 0x80000001 gives base 1
    // with Z, so 3 ordinates; 3002 gives base 2 with Z and M, so 4. When both forms announce Z it
    // is counted once, because the two are joined by OR.
    const bool z_flag = (type & 0x80000000u) != 0;
    const bool m_flag = (type & 0x40000000u) != 0;
    const std::uint32_t code = type & 0x0FFFFFFFu;
    const std::uint32_t thousands = code / 1000;
    h.base = code % 1000;
    if (thousands >= 4 || h.base < 1 || h.base > kMultiSurface) return r.fail(Why::Type);
    const bool has_z = z_flag || thousands == 1 || thousands == 3;
    const bool has_m = m_flag || thousands == 2 || thousands == 3;
    h.ordinates = 2u + (has_z ? 1u : 0u) + (has_m ? 1u : 0u);
    return true;
}

// The body of a LineString, CircularString or CompoundCurve appended to
// `out` as one run of positions, arcs linearised; a joint two pieces share
// is kept once. `usable` is cleared by a non-finite position or an arc list
// that is no chain of arcs; `header` is what was read before the body.
bool read_curve_body(Reader& r, unsigned depth, const Header& header, Sink& sink,
                     std::vector<Coord>& out, bool& usable) {
    // False means the bytes cannot be read. A curve that is merely unusable still returns true
    // with the position past its body, so the caller can go on to the next record.
    switch (header.base) {
        case kLineString: {
            // Read apart from `out`, because points() fills its vector from index 0 and would
            // overwrite the pieces already joined.
            std::vector<Coord> piece;
            bool finite;
            if (!r.points(header.ordinates, header.order, piece, finite)) return false;
            if (!finite) usable = false;
            // Becomes 1 or 0: when `out` ends at (1, 1) and the piece starts there, the piece's
            // first position is skipped. Positions that differ are both kept.
            const std::size_t skip = !out.empty() && !piece.empty() && out.back() == piece.front();
            out.insert(out.end(), piece.begin() + static_cast<std::ptrdiff_t>(skip), piece.end());
            return true;
        }
        case kCircularString: {
            std::vector<Coord> piece;
            bool finite;
            if (!r.points(header.ordinates, header.order, piece, finite)) return false;
            // An empty arc list adds nothing, is not counted as a curve and leaves the run usable.
            if (piece.empty()) return true;
            ++sink.curves;
            // The finite test comes first, so linearise_arc_chain is not run on NaN or infinite
            // positions.
            if (!finite || !linearise_arc_chain(piece, out)) usable = false;
            return true;
        }
        case kCompoundCurve: {
            std::uint32_t count;
            if (!r.u32(header.order, count)) return false;
            // Each member needs at least its order byte and 4-byte type, so 10 members need 50
            // bytes.
            if (std::uint64_t{count} * 5 > r.c.remaining()) return r.fail(Why::Count);
            for (std::uint32_t i = 0; i < count; ++i) {
                Header member;
                if (!read_header(r, depth + 1, member)) return false;
                if (member.base != kLineString && member.base != kCircularString &&
                    member.base != kCompoundCurve)
                    return r.fail(Why::Type);
                // Passing the same `out` and `usable` on joins all pieces into one run, and one
                // bad piece spoils the whole curve.
                if (!read_curve_body(r, depth + 1, member, sink, out, usable)) return false;
            }
            return true;
        }
        default:
            // Reached when a ring of a CurvePolygon is not a curve record, as read_polygon_body
            // passes the ring's type on unchecked.
            return r.fail(Why::Type);
    }
}

// The body of a Polygon (rings as point lists) or a CurvePolygon (rings as
// curve records) as one polygon of `sink`, or none when its outline is unusable.
bool read_polygon_body(Reader& r, unsigned depth, const Header& header, Sink& sink, Scope& scope) {
    Cursor& c = r.c;
    std::uint32_t ring_count;
    if (!r.u32(header.order, ring_count)) return false;
    // The smallest ring is a bare 4-byte count in a Polygon, and a 5-byte record header in a
    // CurvePolygon.
    const std::uint64_t least = header.base == kPolygon ? 4 : 5;
    if (std::uint64_t{ring_count} * least > c.remaining()) return r.fail(Why::Count);
    // Built in place at the end of the list, so each exit that does not keep the polygon has to
    // pop it. The reference stays good during the loop because reading rings adds no polygons to
    // the sink.
    Polygon& poly = sink.polygons.emplace_back();
    poly.reserve(ring_count);
    // Without any ring there is no outline, and the polygon is dropped.
    bool outline_ok = ring_count > 0;
    for (std::uint32_t i = 0; i < ring_count; ++i) {
        Ring& ring = poly.emplace_back();
        bool usable = true;
        bool read = false;
        if (header.base == kPolygon) {
            read = r.points(header.ordinates, header.order, ring, usable);
        } else {
            Header member;
            read = read_header(r, depth + 1, member) &&
                   read_curve_body(r, depth + 1, member, sink, ring, usable);
        }
        if (!read) {
            sink.polygons.pop_back();
            return false;
        }
        // Three positions are enough; whether the ring is closed is not checked.
        if (!usable || ring.size() < 3) {
            // An unusable outline voids the polygon, an unusable hole
            // is dropped; either way the later rings are still read.
            if (i == 0) outline_ok = false;
            // Once the outline is popped, a hole can come to sit first in `poly`. The verdict is
            // therefore held in outline_ok by ring number, not read from `poly` afterwards.
            poly.pop_back();
        }
    }
    if (!outline_ok) {
        sink.polygons.pop_back();
    } else {
        // Must come after the last use of `poly`, which this may leave dangling.
        scope.keep(Kind::Polygons, sink);
    }
    return true;
}

// Reads one record with everything nested in it. `scope` belongs to the enclosing collection and
// is told of each part kept directly in it. True with nothing added to the sink is a valid
// outcome, such as an empty point.
bool read_record(Reader& r, unsigned depth, Sink& sink, Scope& scope) {
    Header h;
    if (!read_header(r, depth, h)) return false;
    Cursor& c = r.c;
    switch (h.base) {
        case kPoint: {
            Coord p;
            bool finite;
            if (!r.position(h.ordinates, h.order, p, finite)) return false;
            // An empty point is written as NaN, NaN: no geometry.
            if (finite) {
                scope.keep(Kind::Points, sink);
                sink.points.push_back(p);
            }
            return true;
        }
        case kLineString: {
            // Read straight into the list to spare a copy, hence the pop on both the unreadable
            // and the unusable path.
            Line& line = sink.lines.emplace_back();
            bool finite;
            if (!r.points(h.ordinates, h.order, line, finite)) {
                sink.lines.pop_back();
                return false;
            }
            if (!finite || line.size() < 2) {
                sink.lines.pop_back();
            } else {
                scope.keep(Kind::Lines, sink);
            }
            return true;
        }
        case kCircularString:
        case kCompoundCurve: {
            // Gathered outside the sink and moved in only once it proves usable, so nothing has to
            // be undone on failure.
            Line line;
            bool usable = true;
            if (!read_curve_body(r, depth, h, sink, line, usable)) return false;
            if (usable && line.size() >= 2) {
                scope.keep(Kind::Lines, sink);
                sink.lines.push_back(std::move(line));
            }
            return true;
        }
        case kPolygon:
        case kCurvePolygon:
            return read_polygon_body(r, depth, h, sink, scope);
        // Members are not checked against the collection's own type: a polygon inside a MultiPoint
        // is read and joins the polygons.
        default: {
            std::uint32_t count;
            if (!r.u32(h.order, count)) return false;
            // No member is shorter than 5 bytes.
            if (std::uint64_t{count} * 5 > c.remaining()) return r.fail(Why::Count);
            // A fresh scope per collection, so a nested one reserves by its own count and leaves
            // the outer scope's single reservation unspent.
            Scope inner;
            inner.members = count;
            for (std::uint32_t i = 0; i < count; ++i)
                if (!read_record(r, depth + 1, sink, inner)) return false;
            return true;
        }
    }
}

// ---- writing ----

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// Writes without bounds checks and moves `p` on; the caller must have sized the buffer for the
// full record first.
struct Out {
    std::uint8_t* p;

    void u8(std::uint8_t v) { *p++ = v; }
    void u32(std::uint32_t v) {
        base::store_le(p, v);
        p += 4;
    }
    // The leading 1 declares little-endian, which the writers below keep to on every host. Order
    // byte and type make 5 bytes.
    void header(std::uint32_t type) {
        u8(1);
        u32(type);
    }
    void coords(const std::vector<Coord>& v) {
        if constexpr (kLittleHost) {
            // memcpy must not be given a null pointer even for zero bytes, and an empty vector may
            // have one.
            if (!v.empty()) std::memcpy(p, v.data(), v.size() * 16);
            p += v.size() * 16;
        } else {
            for (const Coord& c : v) {
                // Reached on a big-endian host, where the bits are reversed to match the declared
                // order.
                std::uint64_t x = std::byteswap(std::bit_cast<std::uint64_t>(c.x));
                std::uint64_t y = std::byteswap(std::bit_cast<std::uint64_t>(c.y));
                std::memcpy(p, &x, 8);
                std::memcpy(p + 8, &y, 8);
                p += 16;
            }
        }
    }
    void point(Coord c) {
        header(1);
        if constexpr (kLittleHost) {
            std::memcpy(p, &c, 16);
        } else {
            std::uint64_t x = std::byteswap(std::bit_cast<std::uint64_t>(c.x));
            std::uint64_t y = std::byteswap(std::bit_cast<std::uint64_t>(c.y));
            std::memcpy(p, &x, 8);
            std::memcpy(p + 8, &y, 8);
        }
        p += 16;
    }
};

// The casts to 32 bits lose nothing because append_geometry first calls encoded_size, which
// refuses longer lists. Any change to the layout here has to be made there too, or the writes miss
// the space set aside.
void encode(const Geometry& g, Out& o) {
    if (const auto* pt = std::get_if<Point>(&g.value)) {
        o.point(pt->c);
    } else if (const auto* mp = std::get_if<MultiPoint>(&g.value)) {
        o.header(4);
        o.u32(static_cast<std::uint32_t>(mp->points.size()));
        for (const Coord& c : mp->points) o.point(c);
    } else if (const auto* ml = std::get_if<MultiLineString>(&g.value)) {
        o.header(5);
        o.u32(static_cast<std::uint32_t>(ml->lines.size()));
        for (const Line& l : ml->lines) {
            o.header(2);
            o.u32(static_cast<std::uint32_t>(l.size()));
            o.coords(l);
        }
    } else {
        const auto& polys = std::get<MultiPolygon>(g.value).polygons;
        o.header(6);
        o.u32(static_cast<std::uint32_t>(polys.size()));
        for (const Polygon& poly : polys) {
            o.header(3);
            o.u32(static_cast<std::uint32_t>(poly.size()));
            // Rings are not records of their own: they have a count but no header, so 4 bytes of
            // overhead where a line has 9.
            for (const Ring& ring : poly) {
                o.u32(static_cast<std::uint32_t>(ring.size()));
                o.coords(ring);
            }
        }
    }
}

const char* const kTooLong = "WKB cannot hold a list of more than 4294967295 entries";

}  // namespace

base::Result<PointList> read_points(Cursor& cursor, unsigned ordinates, ByteOrder order) {
    // points() loads y from 8 bytes into each position, so fewer than 2 ordinates would read
    // beyond the stride that was checked.
    if (ordinates < 2 || ordinates > 4) return base::fail("WKB positions have 2 to 4 ordinates");
    Reader r{cursor};
    PointList out;
    if (!r.points(ordinates, order, out.coords, out.all_finite)) return base::fail(why_text(r.why));
    return out;
}

base::Result<std::optional<Geometry>> read_geometry(Cursor& cursor, unsigned depth,
                                                    ReadNotes* notes) {
    Reader r{cursor};
    Sink sink;
    Scope top;
    // Starting at the caller's `depth` makes a record embedded in another format count toward the
    // same nesting limit.
    if (!read_record(r, depth, sink, top)) return base::fail(why_text(r.why));
    return finish_parts(sink, notes);
}

std::optional<Geometry> parse(std::span<const std::uint8_t> bytes, ReadNotes* notes) {
    // A local cursor, so the caller learns neither where the record ended nor why it could not be
    // read.
    Cursor c(bytes);
    Reader r{c};
    Sink sink;
    Scope top;
    if (!read_record(r, 0, sink, top)) return std::nullopt;
    return finish_parts(sink, notes);
}

std::optional<Geometry> parse(std::string_view bytes, ReadNotes* notes) {
    return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size()),
                 notes);
}

bool is_curve_or_collection(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 5 || bytes[0] > 1) return false;
    const std::uint32_t code =
        load_u32(bytes.data() + 1, static_cast<ByteOrder>(bytes[0])) & 0x0FFFFFFFu;
    const std::uint32_t base = code % 1000;
    // Follows the limits in read_header, with 7 as the lowest code wanted: 1007 reduces to 7 and
    // gives true, 1006 reduces to 6 and gives false. The mask above has already removed the EWKB
    // flags.
    return code < 4000 && base >= 7 && base <= kMultiSurface;
}

// Adds up what encode will write: 21 bytes for a point, 9 for a header with its count, 4 for a
// ring's count and 16 per position. One polygon with a single ring of 4 positions takes 9 + 9 + 4
// + 64 = 86 bytes.
std::optional<std::size_t> encoded_size(const Geometry& g) {
    if (std::holds_alternative<Point>(g.value)) return 21;
    if (const auto* mp = std::get_if<MultiPoint>(&g.value)) {
        if (mp->points.size() > kMaxCount) return std::nullopt;
        return 9 + 21 * mp->points.size();
    }
    if (const auto* ml = std::get_if<MultiLineString>(&g.value)) {
        if (ml->lines.size() > kMaxCount) return std::nullopt;
        std::size_t n = 9;
        for (const Line& l : ml->lines) {
            if (l.size() > kMaxCount) return std::nullopt;
            n += 9 + 16 * l.size();
        }
        return n;
    }
    const auto& polys = std::get<MultiPolygon>(g.value).polygons;
    if (polys.size() > kMaxCount) return std::nullopt;
    std::size_t n = 9;
    for (const Polygon& poly : polys) {
        if (poly.size() > kMaxCount) return std::nullopt;
        n += 9;
        for (const Ring& ring : poly) {
            if (ring.size() > kMaxCount) return std::nullopt;
            n += 4 + 16 * ring.size();
        }
    }
    return n;
}

base::Result<void> append_geometry(const Geometry& g, std::vector<std::uint8_t>& out) {
    // Measured before `out` is touched, so a refusal leaves the caller's bytes as they were.
    const std::optional<std::size_t> size = encoded_size(g);
    if (!size) return base::fail(kTooLong);
    // Kept as an offset because resize may move the buffer; the write pointer is taken only
    // afterwards.
    const std::size_t start = out.size();
    out.resize(start + *size);
    Out o{out.data() + start};
    encode(g, o);
    return {};
}

base::Result<std::vector<std::uint8_t>> write_geometry(const Geometry& g) {
    std::vector<std::uint8_t> out;
    if (base::Result<void> r = append_geometry(g, out); !r) return base::fail(std::move(r.error()));
    return out;
}

}  // namespace orvella::geom::wkb
