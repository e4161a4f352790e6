#include "geom/wkb.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/bytes.hpp"

namespace orvella::geom::wkb {

namespace {

static_assert(sizeof(Coord) == 16 && std::is_trivially_copyable_v<Coord> &&
                  std::is_standard_layout_v<Coord>,
              "a Coord must be two packed doubles so point lists can be copied in bulk");

constexpr bool kLittleHost = std::endian::native == std::endian::little;
constexpr std::uint64_t kExponent = 0x7FF0000000000000ull;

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
    Cursor& c;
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
        const std::size_t stride = std::size_t{ordinates} * 8;
        // Checked before allocating: a list can claim no more than the bytes hold.
        if (std::uint64_t{n} * stride > c.remaining()) return fail(Why::Count);
        const std::uint8_t* src = c.data + c.pos;
        c.pos += std::size_t{n} * stride;
        out.resize(n);
        if (n == 0) {
            finite = true;
            return true;
        }
        Coord* dst = out.data();
        std::uint64_t bad = 0;
        if (order == ByteOrder::Little && kLittleHost && ordinates == 2) {
            std::memcpy(static_cast<void*>(dst), src, std::size_t{n} * 16);
            const std::uint8_t* raw = reinterpret_cast<const std::uint8_t*>(dst);
            for (std::size_t i = 0; i < std::size_t{n} * 2; ++i) {
                std::uint64_t bits;
                std::memcpy(&bits, raw + i * 8, 8);
                bad |= static_cast<std::uint64_t>((bits & kExponent) == kExponent);
            }
        } else {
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

enum class Kind : std::uint8_t { Unset, Points, Lines, Polygons };

// Gathers the kept parts while records are read. Each collection is a scope: it
// takes the kind of its first kept member, keeps only members of that kind,
// and hands its parts to the enclosing scope, which drops them when its own
// kind differs. Leaves append straight into the shared lists, so a collection
// of a million polygons builds no per-member geometry.
struct Sink {
    std::vector<Coord> points;
    std::vector<Line> lines;
    std::vector<Polygon> polygons;
};

struct Scope {
    Kind kind = Kind::Unset;
    std::size_t members = 0;  // member count of the collection (0 at the top)

    // Whether a kept part of `k` belongs in this scope; the first one decides.
    bool accept(Kind k, Sink& sink) {
        if (kind == Kind::Unset) {
            kind = k;
            const std::size_t room = std::min(members, kMaxReserve);
            if (room > 1) {
                if (k == Kind::Points) sink.points.reserve(sink.points.size() + room);
                if (k == Kind::Lines) sink.lines.reserve(sink.lines.size() + room);
                if (k == Kind::Polygons) sink.polygons.reserve(sink.polygons.size() + room);
            }
            return true;
        }
        return kind == k;
    }
};

bool read_record(Reader& r, unsigned depth, Sink& sink, Scope& scope) {
    if (depth > kMaxDepth) return r.fail(Why::Depth);
    Cursor& c = r.c;
    if (c.remaining() < 1) return r.fail(Why::Truncated);
    const std::uint8_t order_byte = c.data[c.pos];
    if (order_byte > 1) return r.fail(Why::ByteOrder);
    ++c.pos;
    const ByteOrder order = static_cast<ByteOrder>(order_byte);
    std::uint32_t type;
    if (!r.u32(order, type)) return false;
    if (type & 0x20000000u) {  // SRID flag: the SRID itself is not used
        if (c.remaining() < 4) return r.fail(Why::Truncated);
        c.pos += 4;
    }
    const bool z_flag = (type & 0x80000000u) != 0;
    const bool m_flag = (type & 0x40000000u) != 0;
    const std::uint32_t code = type & 0x0FFFFFFFu;
    const std::uint32_t thousands = code / 1000;
    const std::uint32_t base = code % 1000;
    if (thousands >= 4 || base < 1 || base > 7) return r.fail(Why::Type);
    const bool has_z = z_flag || thousands == 1 || thousands == 3;
    const bool has_m = m_flag || thousands == 2 || thousands == 3;
    const unsigned ordinates = 2u + (has_z ? 1u : 0u) + (has_m ? 1u : 0u);

    switch (base) {
        case 1: {
            Coord p;
            bool finite;
            if (!r.position(ordinates, order, p, finite)) return false;
            // An empty point is written as NaN, NaN: no geometry.
            if (finite && scope.accept(Kind::Points, sink)) sink.points.push_back(p);
            return true;
        }
        case 2: {
            Line& line = sink.lines.emplace_back();
            bool finite;
            if (!r.points(ordinates, order, line, finite)) {
                sink.lines.pop_back();
                return false;
            }
            if (!finite || line.size() < 2 || !scope.accept(Kind::Lines, sink))
                sink.lines.pop_back();
            return true;
        }
        case 3: {
            std::uint32_t ring_count;
            if (!r.u32(order, ring_count)) return false;
            if (std::uint64_t{ring_count} * 4 > c.remaining()) return r.fail(Why::Count);
            Polygon& poly = sink.polygons.emplace_back();
            poly.reserve(ring_count);
            bool outline_ok = ring_count > 0;
            for (std::uint32_t i = 0; i < ring_count; ++i) {
                Ring& ring = poly.emplace_back();
                bool finite;
                if (!r.points(ordinates, order, ring, finite)) {
                    sink.polygons.pop_back();
                    return false;
                }
                if (!finite || ring.size() < 3) {
                    // An unusable outline voids the polygon, an unusable hole
                    // is dropped; either way the later rings are still read.
                    if (i == 0) outline_ok = false;
                    poly.pop_back();
                }
            }
            if (!outline_ok || !scope.accept(Kind::Polygons, sink)) sink.polygons.pop_back();
            return true;
        }
        default: {
            std::uint32_t count;
            if (!r.u32(order, count)) return false;
            // No member is shorter than 5 bytes.
            if (std::uint64_t{count} * 5 > c.remaining()) return r.fail(Why::Count);
            const std::size_t mark_points = sink.points.size();
            const std::size_t mark_lines = sink.lines.size();
            const std::size_t mark_polygons = sink.polygons.size();
            Scope inner;
            inner.members = count;
            for (std::uint32_t i = 0; i < count; ++i)
                if (!read_record(r, depth + 1, sink, inner)) return false;
            if (inner.kind == Kind::Unset) return true;  // nothing kept: no geometry
            if (!scope.accept(inner.kind, sink)) {
                sink.points.resize(mark_points);
                sink.lines.resize(mark_lines);
                sink.polygons.resize(mark_polygons);
            }
            return true;
        }
    }
}

Geometry build(Sink& sink, Kind kind) {
    switch (kind) {
        case Kind::Points:
            if (sink.points.size() == 1) return Geometry(Point{sink.points.front()});
            return Geometry(MultiPoint{std::move(sink.points)});
        case Kind::Lines:
            return Geometry(MultiLineString{std::move(sink.lines)});
        default:
            return Geometry(MultiPolygon{std::move(sink.polygons)});
    }
}

// ---- writing ----

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

struct Out {
    std::uint8_t* p;

    void u8(std::uint8_t v) { *p++ = v; }
    void u32(std::uint32_t v) {
        base::store_le(p, v);
        p += 4;
    }
    void header(std::uint32_t type) {
        u8(1);
        u32(type);
    }
    void coords(const std::vector<Coord>& v) {
        if constexpr (kLittleHost) {
            if (!v.empty()) std::memcpy(p, v.data(), v.size() * 16);
            p += v.size() * 16;
        } else {
            for (const Coord& c : v) {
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
    if (ordinates < 2 || ordinates > 4) return base::fail("WKB positions have 2 to 4 ordinates");
    Reader r{cursor};
    PointList out;
    if (!r.points(ordinates, order, out.coords, out.all_finite)) return base::fail(why_text(r.why));
    return out;
}

base::Result<std::optional<Geometry>> read_geometry(Cursor& cursor, unsigned depth) {
    Reader r{cursor};
    Sink sink;
    Scope top;
    if (!read_record(r, depth, sink, top)) return base::fail(why_text(r.why));
    if (top.kind == Kind::Unset) return std::optional<Geometry>{};
    return std::optional<Geometry>{build(sink, top.kind)};
}

std::optional<Geometry> parse(std::span<const std::uint8_t> bytes) {
    Cursor c(bytes);
    Reader r{c};
    Sink sink;
    Scope top;
    if (!read_record(r, 0, sink, top) || top.kind == Kind::Unset) return std::nullopt;
    return build(sink, top.kind);
}

std::optional<Geometry> parse(std::string_view bytes) {
    return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size()));
}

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
    const std::optional<std::size_t> size = encoded_size(g);
    if (!size) return base::fail(kTooLong);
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
