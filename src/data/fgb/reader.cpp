#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "data/fgb/reader_internal.hpp"
#include "data/read/limits.hpp"
#include "fgb/feature_generated.h"
#include "fgb/header_generated.h"
#include "geom/parts.hpp"
#include "geom/wkb.hpp"

namespace orvella::data::fgb::detail {

namespace {

namespace fb = ::FlatGeobuf;

constexpr const char* kOutsideLevel = "an index node points outside its level";
// Largest feature read at once from the length its index leaves give.
constexpr std::uint64_t kMaxExpectedBytes = 65536;
// Index nodes read at once when their ranges follow one another (40 KiB).
constexpr std::uint64_t kNodesPerRead = 1024;
constexpr const char* kFeaturePastEnd = "a feature runs past the end of the file";
constexpr const char* kRepeatedTables = "the header repeats its tables";
// The verifier's limits: nesting depth, tables, and (its default) 2 GiB.
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

// The file's text as UTF-8, invalid sequences replaced.
std::string utf8_text(std::string_view bytes) {
    if (base::text::is_valid_utf8(bytes)) return std::string(bytes);
    return base::text::decode_lossy(bytes);
}

std::optional<std::string> text_of(const flatbuffers::String* s) {
    if (!s) return std::nullopt;
    return utf8_text(std::string_view(s->c_str(), s->size()));
}

// ---- geometry as little-endian two-dimensional well-known binary ----

// Writes within a byte budget: a table that many entries of a vector share
// would otherwise be written out once per entry, so a small feature could ask
// for gigabytes. Once the budget runs out nothing more is written and
// `exhausted` tells the geometry is unreadable.
class WkbOut {
  public:
    explicit WkbOut(std::size_t budget) : remaining_(budget) {}

    std::vector<std::uint8_t> bytes;
    bool exhausted() const { return exhausted_; }

    void header(std::uint32_t type) {
        if (!take(5)) return;
        bytes.push_back(1);
        u32_unchecked(type);
    }
    void u32(std::uint32_t v) {
        if (take(4)) u32_unchecked(v);
    }
    void f64(double d) {
        if (take(8)) f64_unchecked(d);
    }
    // Points [from, to) of the flat x, y list.
    void coords(const flatbuffers::Vector<double>& xy, std::uint32_t from, std::uint32_t to) {
        if (!take(std::size_t{to - from} * 16)) return;
        for (std::uint32_t i = from; i < to; ++i) {
            f64_unchecked(xy.Get(2 * i));
            f64_unchecked(xy.Get(2 * i + 1));
        }
    }

  private:
    bool take(std::size_t n) {
        if (exhausted_ || n > remaining_) {
            exhausted_ = true;
            return false;
        }
        remaining_ -= n;
        return true;
    }
    void u32_unchecked(std::uint32_t v) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void f64_unchecked(double d) {
        std::uint64_t v = std::bit_cast<std::uint64_t>(d);
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        std::uint8_t b[8];
        std::memcpy(b, &v, 8);
        bytes.insert(bytes.end(), b, b + 8);
    }

    std::size_t remaining_;
    bool exhausted_ = false;
};

// The point count of a geometry's x, y list; none when the list is odd.
std::optional<std::uint32_t> point_count(const fb::Geometry& g) {
    const auto* xy = g.xy();
    if (!xy) return 0;
    if (xy->size() % 2 != 0) return std::nullopt;
    return xy->size() / 2;
}

// The runs [from, to) of points that the ends list cuts; one run of all
// points without ends. None when an end goes backwards or past the points.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> runs(const fb::Geometry& g,
                                                                         std::uint32_t n) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const auto* ends = g.ends();
    if (!ends || ends->size() == 0) {
        out.emplace_back(0, n);
        return out;
    }
    out.reserve(ends->size());
    std::uint32_t from = 0;
    for (std::uint32_t e : *ends) {
        if (e < from || e > n) return std::nullopt;
        out.emplace_back(from, e);
        from = e;
    }
    return out;
}

bool write_polygon(const fb::Geometry& g, WkbOut& w) {
    const auto n = point_count(g);
    if (!n) return false;
    const auto rings = runs(g, *n);
    if (!rings) return false;
    w.header(3);
    w.u32(static_cast<std::uint32_t>(rings->size()));
    for (auto [from, to] : *rings) {
        w.u32(to - from);
        if (to > from) w.coords(*g.xy(), from, to);
    }
    return true;
}

bool write_geometry(const fb::Geometry& g, std::uint8_t type, WkbOut& w) {
    const auto n = point_count(g);
    if (!n) return false;
    switch (type) {
        case 1:  // Point
            w.header(1);
            if (*n == 0) {
                // The empty point: no geometry.
                w.f64(std::numeric_limits<double>::quiet_NaN());
                w.f64(std::numeric_limits<double>::quiet_NaN());
            } else {
                w.coords(*g.xy(), 0, 1);
            }
            return true;
        case 2:  // LineString
            w.header(2);
            w.u32(*n);
            if (*n > 0) w.coords(*g.xy(), 0, *n);
            return true;
        case 3:
            return write_polygon(g, w);  // Polygon
        case 4:                          // MultiPoint
            w.header(4);
            w.u32(*n);
            for (std::uint32_t i = 0; i < *n; ++i) {
                w.header(1);
                w.coords(*g.xy(), i, i + 1);
            }
            return true;
        case 5: {  // MultiLineString
            const auto lines = runs(g, *n);
            if (!lines) return false;
            w.header(5);
            w.u32(static_cast<std::uint32_t>(lines->size()));
            for (auto [from, to] : *lines) {
                w.header(2);
                w.u32(to - from);
                if (to > from) w.coords(*g.xy(), from, to);
            }
            return true;
        }
        case 6: {  // MultiPolygon
            const auto* parts = g.parts();
            if (!parts || parts->size() == 0) {
                // A single polygon stored without parts.
                w.header(6);
                w.u32(1);
                return write_polygon(g, w);
            }
            w.header(6);
            w.u32(parts->size());
            for (const fb::Geometry* part : *parts)
                if (!part || !write_polygon(*part, w) || w.exhausted()) return false;
            return true;
        }
        case 7: {  // GeometryCollection
            const auto* parts = g.parts();
            w.header(7);
            w.u32(parts ? parts->size() : 0);
            if (parts) {
                for (const fb::Geometry* part : *parts) {
                    if (!part ||
                        !write_geometry(*part, static_cast<std::uint8_t>(part->type()), w) ||
                        w.exhausted())
                        return false;
                }
            }
            return true;
        }
        default:
            return false;  // curves, surfaces and unknown codes
    }
}

// The written form is at most about twice the table (a 16-byte point
// becomes at most 21 bytes, a part's table at least 8 bytes a 9-byte
// header); a geometry that needs more repeats shared tables.
std::size_t geometry_budget(std::size_t table_bytes) {
    return 2 * table_bytes + 64;
}

// ---- geometry built straight from the arrays ----

// Builds the geometry the well-known binary above reads back as, without
// writing it: the same parts are kept and dropped (empty points, lines of
// fewer than two positions, rings of fewer than three, non-finite
// positions, rings cut out of order, unknown or curve types, collections
// nested deeper than the binary reader allows) and the same byte budget is
// charged before each part is built, so a table shared between many entries
// is refused at the same point and never copied out.
class DirectBuilder {
  public:
    explicit DirectBuilder(std::size_t budget) : remaining_(budget) {}

    bool geometry(const fb::Geometry& g, std::uint8_t type, unsigned depth) {
        if (depth > geom::wkb::kMaxDepth) return false;
        const auto n = point_count(g);
        if (!n) return false;
        switch (type) {
            case 1:  // Point
                if (!take(5 + 16)) return false;
                if (*n > 0) point(*g.xy(), 0);
                return true;
            case 2:  // LineString
                if (!take(9 + std::size_t{*n} * 16)) return false;
                line(*g.xy(), 0, *n);
                return true;
            case 3:
                return polygon(g);
            case 4:  // MultiPoint
                if (!take(9) || (*n > 0 && depth + 1 > geom::wkb::kMaxDepth)) return false;
                if (!take(std::size_t{*n} * 21)) return false;
                if (sink_.points.empty()) sink_.points.reserve(*n);
                for (std::uint32_t i = 0; i < *n; ++i) point(*g.xy(), i);
                return true;
            case 5: {  // MultiLineString
                const auto lines = runs(g, *n);
                if (!lines || !take(9)) return false;
                if (!lines->empty() && depth + 1 > geom::wkb::kMaxDepth) return false;
                for (auto [from, to] : *lines) {
                    if (!take(9 + std::size_t{to - from} * 16)) return false;
                    line(*g.xy(), from, to);
                }
                return true;
            }
            case 6: {  // MultiPolygon
                if (!take(9) || depth + 1 > geom::wkb::kMaxDepth) return false;
                const auto* parts = g.parts();
                if (!parts || parts->size() == 0) return polygon(g);
                for (const fb::Geometry* part : *parts)
                    if (!part || !polygon(*part)) return false;
                return true;
            }
            case 7: {  // GeometryCollection
                if (!take(9)) return false;
                const auto* parts = g.parts();
                if (!parts) return true;
                for (const fb::Geometry* part : *parts) {
                    if (!part ||
                        !geometry(*part, static_cast<std::uint8_t>(part->type()), depth + 1))
                        return false;
                }
                return true;
            }
            default:
                return false;  // curves, surfaces and unknown codes
        }
    }

    std::optional<geom::Geometry> finish() { return geom::finish_parts(sink_, nullptr); }

  private:
    bool take(std::size_t n) {
        if (n > remaining_) return false;
        remaining_ -= n;
        return true;
    }

    // Copies points [from, to) of the flat x, y list; false when one is not
    // finite.
    static bool copy_coords(const flatbuffers::Vector<double>& xy, std::uint32_t from,
                            std::uint32_t to, std::vector<geom::Coord>& out) {
        const std::size_t count = to - from;
        out.resize(count);
        if (count == 0) return true;
        const std::uint8_t* src = xy.Data() + std::size_t{from} * 16;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(static_cast<void*>(out.data()), src, count * 16);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                out[i].x = base::load_le<double>(src + 16 * i);
                out[i].y = base::load_le<double>(src + 16 * i + 8);
            }
        }
        std::uint64_t bad = 0;
        for (std::size_t i = 0; i < count * 2; ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, src + i * 8, 8);
            bad |= static_cast<std::uint64_t>((bits & kExponentBits) == kExponentBits);
        }
        return bad == 0;
    }

    void point(const flatbuffers::Vector<double>& xy, std::uint32_t i) {
        const geom::Coord c{xy.Get(2 * i), xy.Get(2 * i + 1)};
        if (geom::is_finite(c)) sink_.points.push_back(c);
    }

    void line(const flatbuffers::Vector<double>& xy, std::uint32_t from, std::uint32_t to) {
        if (to - from < 2) return;
        geom::Line& l = sink_.lines.emplace_back();
        if (!copy_coords(xy, from, to, l)) sink_.lines.pop_back();
    }

    // A polygon from the list's rings; its outline unusable drops it, an
    // unusable hole is left out.
    bool polygon(const fb::Geometry& g) {
        const auto n = point_count(g);
        if (!n) return false;
        const auto rings = runs(g, *n);
        if (!rings || !take(9)) return false;
        geom::Polygon& poly = sink_.polygons.emplace_back();
        poly.reserve(rings->size());
        bool outline_ok = !rings->empty();
        for (std::size_t i = 0; i < rings->size(); ++i) {
            const auto [from, to] = (*rings)[i];
            if (!take(4 + std::size_t{to - from} * 16)) {
                sink_.polygons.pop_back();
                return false;
            }
            bool usable = to - from >= 3;
            if (usable) {
                geom::Ring& ring = poly.emplace_back();
                usable = copy_coords(*g.xy(), from, to, ring);
                if (!usable) poly.pop_back();
            }
            if (!usable && i == 0) outline_ok = false;
        }
        if (!outline_ok) sink_.polygons.pop_back();
        return true;
    }

    static constexpr std::uint64_t kExponentBits = 0x7FF0000000000000ull;
    std::size_t remaining_;
    geom::PartSink sink_;
};

// ---- property values ----

// The fixed size of a value of `type`; 0 for the length-prefixed types, none
// for an unknown code.
std::optional<std::size_t> fixed_size(std::uint8_t type) {
    switch (static_cast<ColumnType>(type)) {
        case ColumnType::Byte:
        case ColumnType::UByte:
        case ColumnType::Bool:
            return 1;
        case ColumnType::Short:
        case ColumnType::UShort:
            return 2;
        case ColumnType::Int:
        case ColumnType::UInt:
        case ColumnType::Float:
            return 4;
        case ColumnType::Long:
        case ColumnType::ULong:
        case ColumnType::Double:
            return 8;
        case ColumnType::String:
        case ColumnType::Json:
        case ColumnType::DateTime:
        case ColumnType::Binary:
            return 0;
        default:
            return std::nullopt;
    }
}

Value property_value(std::uint8_t type, const std::uint8_t* p, std::size_t length) {
    switch (static_cast<ColumnType>(type)) {
        case ColumnType::Byte:
            return Value::integer(base::load_le<std::int8_t>(p));
        case ColumnType::UByte:
            return Value::integer(base::load_le<std::uint8_t>(p));
        case ColumnType::Bool:
            return Value::boolean(*p != 0);
        case ColumnType::Short:
            return Value::integer(base::load_le<std::int16_t>(p));
        case ColumnType::UShort:
            return Value::integer(base::load_le<std::uint16_t>(p));
        case ColumnType::Int:
            return Value::integer(base::load_le<std::int32_t>(p));
        case ColumnType::UInt:
            return Value::integer(base::load_le<std::uint32_t>(p));
        case ColumnType::Long:
            return Value::integer(base::load_le<std::int64_t>(p));
        case ColumnType::ULong: {
            const auto v = base::load_le<std::uint64_t>(p);
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return Value::integer(static_cast<std::int64_t>(v));
            return Value::real(static_cast<double>(v));
        }
        case ColumnType::Float:
            return Value::real(base::load_le<float>(p));
        case ColumnType::Double:
            return Value::real(base::load_le<double>(p));
        case ColumnType::String:
        case ColumnType::Json:
        case ColumnType::DateTime: {
            return Value::text(
                utf8_text(std::string_view(reinterpret_cast<const char*>(p), length)));
        }
        default:
            return Value::null();  // Binary
    }
}

// The kind of value a field of type `ty` holds.
Value::Kind value_kind_of(FieldType ty) {
    switch (ty) {
        case FieldType::Integer:
            return Value::Kind::Int;
        case FieldType::Double:
            return Value::Kind::Float;
        case FieldType::Boolean:
            return Value::Kind::Bool;
        case FieldType::Text:
            break;
    }
    return Value::Kind::Text;
}

}  // namespace

DataError codec_error(const std::string& text) {
    return DataError::message("FlatGeobuf: " + text);
}

// ---- bytes ----

std::variant<Bytes, DataError> Bytes::open_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DataError::io(std::error_code(errno, std::generic_category()));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const std::error_code ec(errno, std::generic_category());
        ::close(fd);
        return DataError::io(ec);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return DataError::io(std::make_error_code(std::errc::is_a_directory));
    }
    Bytes out;
    out.file_.emplace(fd, kFileBuffer, true);
    out.fd_ = fd;
    out.size_ = static_cast<std::uint64_t>(st.st_size);
    return out;
}

Bytes Bytes::over(SharedBytes bytes) {
    Bytes out;
    out.size_ = bytes ? bytes->size() : 0;
    out.memory_ = std::move(bytes);
    return out;
}

Bytes Bytes::remote(std::shared_ptr<RemoteFile> file) {
    Bytes out;
    out.remote_ = std::move(file);
    return out;
}

std::uint64_t Bytes::size() const {
    if (remote_) return remote_->known_length().value_or(std::numeric_limits<std::uint64_t>::max());
    return size_;
}

std::optional<DataError> Bytes::ensure(std::uint64_t offset, std::uint64_t length) {
    if (!remote_) return std::nullopt;
    if (length > kMaxRemoteFeatureBytes) return codec_error("a feature larger than 256 MiB");
    if (!remote_->has(offset, length)) return remote_read::pending_error();
    return std::nullopt;
}

std::optional<DataError> Bytes::read(std::uint64_t offset, std::span<std::uint8_t> dest) {
    const std::uint64_t size = this->size();
    if (offset > size || dest.size() > size - offset)
        return codec_error("a read past the end of the file");
    if (dest.empty()) return std::nullopt;
    if (remote_) {
        const std::optional<ByteView> view = remote_->read(offset, dest.size(), true);
        if (!view) return remote_read::pending_error();
        // Short: the file ends inside the range.
        if (view->size < dest.size()) return codec_error("a read past the end of the file");
        std::memcpy(dest.data(), view->bytes().data(), dest.size());
        return std::nullopt;
    }
    if (memory_) {
        std::memcpy(dest.data(), memory_->data() + offset, dest.size());
        return std::nullopt;
    }
    if (const std::error_code ec = file_->seek_to(offset, dest)) return DataError::io(ec);
    return std::nullopt;
}

std::optional<DataError> Bytes::read_exact(std::uint64_t offset, std::span<std::uint8_t> dest) {
    if (!file_ || dest.empty()) return read(offset, dest);
    if (offset > size_ || dest.size() > size_ - offset)
        return codec_error("a read past the end of the file");
    for (std::size_t done = 0; done < dest.size();) {
        const ssize_t got =
            ::pread(fd_, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return DataError::io(std::error_code(errno, std::generic_category()));
        if (got == 0) return DataError::io(io::ForwardFileError::cut_short);
        done += static_cast<std::size_t>(got);
    }
    return std::nullopt;
}

// ---- header ----

std::variant<Header, DataError> read_header(Bytes& bytes) {
    const std::uint64_t size = bytes.size();
    if (size < 12) return codec_error(kMissingMagic);
    std::uint8_t lead[12];
    if (auto e = bytes.read(0, lead)) return *std::move(e);
    if (std::memcmp(lead, "fgb", 3) != 0 || lead[3] > 3 || std::memcmp(lead + 4, "fgb", 3) != 0)
        return codec_error(kMissingMagic);
    const std::uint32_t length = base::load_le<std::uint32_t>(lead + 8);
    if (length < 8 || length > kMaxHeaderBytes)
        return codec_error("Illegal header size: " + std::to_string(length));
    if (length > size - 12) return codec_error("the header runs past the end of the file");

    // The table is read from an aligned copy that starts at its size prefix,
    // as it was written.
    std::vector<std::uint8_t> table(std::size_t{length} + 4);
    if (auto e = bytes.read(8, table)) return *std::move(e);
    flatbuffers::Verifier verifier(table.data(), table.size(), kMaxDepth, kMaxTables);
    if (!fb::VerifySizePrefixedHeaderBuffer(verifier))
        return codec_error("the header is not a valid header table");
    const fb::Header* h = fb::GetSizePrefixedHeader(table.data());

    // Every string of a genuine header is stored once, so together they never
    // pass its length; more means tables shared between many entries, which
    // would be copied out once per entry. Counted before each copy.
    std::uint64_t copied = 0;
    auto over_budget = [&](const flatbuffers::String* s) {
        if (s) copied += s->size();
        return copied > length;
    };

    Header out;
    over_budget(h->name());  // alone it fits: the table holds it
    if (auto name = text_of(h->name())) out.name = std::move(*name);
    if (const auto* env = h->envelope()) out.envelope.assign(env->begin(), env->end());
    out.geometry_type = static_cast<std::uint8_t>(h->geometry_type());
    if (const auto* cols = h->columns()) {
        out.columns.reserve(cols->size());
        for (const fb::Column* c : *cols) {
            if (over_budget(c->name())) return codec_error(kRepeatedTables);
            out.columns.push_back(
                Column{text_of(c->name()).value_or(""), static_cast<std::uint8_t>(c->type())});
        }
    }
    out.features_count = h->features_count();
    out.index_node_size = h->index_node_size();
    if (const fb::Crs* crs = h->crs()) {
        if (over_budget(crs->org()) || over_budget(crs->wkt())) return codec_error(kRepeatedTables);
        out.crs = CrsEntry{text_of(crs->org()), crs->code(), text_of(crs->wkt())};
    }

    out.index_start = 12 + std::uint64_t{length};
    out.features_start = out.index_start;
    if (out.features_count > 0 && out.index_node_size > 0) {
        if (out.index_node_size == 1)
            return codec_error("an index node size of 1 lays out no index");
        // The leaves alone take 40 bytes per feature: a count the file cannot
        // hold is refused before anything is sized from it.
        if (out.features_count > (size - out.index_start) / kNodeBytes)
            return codec_error(untrue_count("the header", out.features_count, "features"));
        auto levels = level_bounds(out.features_count, out.index_node_size);
        if (!levels) return codec_error("an index for an impossible number of features");
        const std::uint64_t nodes = levels->front().second;
        if (nodes > (size - out.index_start) / kNodeBytes)
            return codec_error("the index runs past the end of the file");
        out.features_start = out.index_start + nodes * kNodeBytes;
        out.levels = std::move(*levels);
    }
    // Each feature takes its 4-byte length and at least a root offset and a
    // table of 4 bytes each. (With an index the leaves alone refuse such a
    // count above.) A file of unknown length is never judged.
    constexpr std::uint64_t kMinFeatureBytes = 12;
    if (out.levels.empty() && out.features_count > (size - out.features_start) / kMinFeatureBytes) {
        out.untrue_count = out.features_count;
        out.features_count = 0;
    }
    return out;
}

// ---- index search ----

std::optional<DataError> index_visit(
    Bytes& bytes, const Header& header, const geom::Extent& box,
    const std::function<std::optional<DataError>(const Hit&)>& on_hit) {
    if (header.levels.empty()) return std::nullopt;
    const std::uint64_t node_size = header.index_node_size;
    std::vector<NodeRange> ranges{header.levels.back()};
    std::vector<std::uint8_t> buffer;
    // Features are written in leaf order, so the leaves' offsets increase;
    // leaves naming one feature again would have it read once per leaf.
    std::optional<std::uint64_t> last_leaf;
    for (std::size_t li = header.levels.size(); li-- > 0 && !ranges.empty();) {
        const NodeRange level = header.levels[li];
        const bool leaves = li == 0;
        std::vector<NodeRange> next;
        const NodeRange child = leaves ? NodeRange{} : header.levels[li - 1];
        std::uint64_t children_end = child.first;
        // Ranges that follow one another are read together, a bounded run of
        // nodes at a time.
        for (std::size_t i = 0; i < ranges.size();) {
            NodeRange r = ranges[i];
            for (++i; i < ranges.size() && ranges[i].first == r.second &&
                      r.second - r.first < kNodesPerRead;
                 ++i)
                r.second = ranges[i].second;
            // Below the leaves read, the next leaf's offset tells where the
            // last one's feature ends.
            const std::uint64_t extra = leaves && r.second < level.second ? 1 : 0;
            buffer.resize(static_cast<std::size_t>((r.second - r.first + extra) * kNodeBytes));
            if (auto e = bytes.read_exact(header.index_start + r.first * kNodeBytes, buffer))
                return *std::move(e);
            for (std::uint64_t k = r.first; k < r.second; ++k) {
                const std::uint8_t* p = buffer.data() + (k - r.first) * kNodeBytes;
                const double min_x = base::load_le<double>(p), min_y = base::load_le<double>(p + 8);
                const double max_x = base::load_le<double>(p + 16),
                             max_y = base::load_le<double>(p + 24);
                const std::uint64_t offset = base::load_le<std::uint64_t>(p + 32);
                if (max_x < box.min_x || max_y < box.min_y || box.max_x < min_x ||
                    box.max_y < min_y)
                    continue;
                if (leaves) {
                    if (last_leaf && offset <= *last_leaf)
                        return codec_error("the index's features are out of order");
                    last_leaf = offset;
                    const std::uint64_t end =
                        k + 1 < level.second
                            ? base::load_le<std::uint64_t>(p + kNodeBytes + 32)
                            : bytes.size() - std::min(bytes.size(), header.features_start);
                    if (auto e = on_hit(Hit{offset, k - level.first, end})) return e;
                    continue;
                }
                const std::uint64_t first[1] = {offset};
                const auto children = child_ranges(first, node_size, child);
                // Children come in node order and never twice, which bounds
                // the search by the size of the index.
                if (children.empty() || children.front().first < children_end)
                    return codec_error(kOutsideLevel);
                children_end = children.front().second;
                next.push_back(children.front());
            }
        }
        ranges = std::move(next);
    }
    return std::nullopt;
}

// ---- features ----

namespace {

// Reads the size prefix of the feature at `position` into `prefix`; `next` is
// where the feature ends, within the file.
std::optional<DataError> read_prefix(Bytes& bytes, std::uint64_t position,
                                     std::span<std::uint8_t, 4> prefix, std::uint64_t& next) {
    const std::uint64_t size = bytes.size();
    if (position > size || size - position < 4) return codec_error(kFeaturePastEnd);
    if (auto e = bytes.read(position, prefix)) return e;
    const std::uint32_t length = base::load_le<std::uint32_t>(prefix.data());
    if (length > size - position - 4) return codec_error(kFeaturePastEnd);
    next = position + 4 + length;
    return std::nullopt;
}

}  // namespace

std::optional<DataError> FeatureCursor::skip(Bytes& bytes, std::uint64_t position,
                                             std::uint64_t& next) {
    std::uint8_t prefix[4];
    return read_prefix(bytes, position, prefix, next);
}

std::optional<DataError> FeatureCursor::read_exact(Bytes& bytes, std::uint64_t position,
                                                   std::uint64_t expected, std::uint64_t& next) {
    const std::uint64_t size = bytes.size();
    if (expected < 4 || expected > kMaxExpectedBytes || bytes.remote() || position > size ||
        expected > size - position)
        return read(bytes, position, next);
    feature_ = {};
    buffer_.resize(static_cast<std::size_t>(expected));
    if (auto e = bytes.read_exact(position, buffer_)) return e;
    const std::uint32_t length = base::load_le<std::uint32_t>(buffer_.data());
    if (length > size - position - 4) return codec_error(kFeaturePastEnd);
    const std::uint64_t whole = 4 + std::uint64_t{length};
    buffer_.resize(static_cast<std::size_t>(whole));
    if (whole > expected) {
        auto rest = std::span(buffer_).subspan(static_cast<std::size_t>(expected));
        if (auto e = bytes.read_exact(position + expected, rest)) return e;
    }
    feature_ = buffer_;
    if (auto e = verify()) return e;
    next = position + whole;
    return std::nullopt;
}

std::optional<DataError> FeatureCursor::read(Bytes& bytes, std::uint64_t position,
                                             std::uint64_t& next) {
    buffer_.resize(4);
    std::uint64_t end = 0;
    if (auto e = read_prefix(bytes, position, std::span<std::uint8_t, 4>(buffer_.data(), 4), end))
        return e;
    // A remote file's length may not be known yet: its bytes are at hand
    // before the buffer is sized from the prefix.
    if (auto e = bytes.ensure(position + 4, end - position - 4)) return e;
    buffer_.resize(static_cast<std::size_t>(end - position));
    feature_ = {};
    if (auto e = bytes.read(position + 4, std::span(buffer_).subspan(4))) return e;
    feature_ = buffer_;
    if (auto e = verify()) return e;
    next = end;
    return std::nullopt;
}

std::optional<DataError> FeatureCursor::adopt(std::span<const std::uint8_t> feature) {
    if (reinterpret_cast<std::uintptr_t>(feature.data()) % 8 == 0) {
        feature_ = feature;
    } else {
        buffer_.assign(feature.begin(), feature.end());
        feature_ = buffer_;
    }
    return verify();
}

std::optional<DataError> FeatureCursor::verify() {
    flatbuffers::Verifier verifier(feature_.data(), feature_.size(), kMaxDepth, kMaxTables);
    if (!fb::VerifySizePrefixedFeatureBuffer(verifier)) {
        feature_ = {};
        return codec_error("a feature is not a valid feature table");
    }
    return std::nullopt;
}

void FeatureBlock::fill(Bytes& bytes, std::uint64_t position, std::uint64_t max_features) {
    fault.reset();
    offsets_.clear();
    start_ = position;
    const std::uint64_t size = bytes.size();
    if (position >= size || max_features == 0) return;
    // The bytes from `position`: all of them when held in memory, otherwise
    // a block, read again whole when its first feature is longer.
    std::uint64_t have = size - position;
    if (const std::uint8_t* memory = bytes.memory()) {
        data_ = memory + position;
    } else {
        have = std::min<std::uint64_t>(have, kTargetBytes);
        auto load = [&](std::uint64_t length) -> bool {
            storage_.resize(static_cast<std::size_t>((length + 7) / 8));
            auto* words = reinterpret_cast<std::uint8_t*>(storage_.data());
            if (auto e = bytes.read(position, std::span(words, static_cast<std::size_t>(length)))) {
                fault = std::move(e);
                return false;
            }
            data_ = words;
            return true;
        };
        if (!load(have)) return;
        if (have >= 4) {
            const std::uint64_t first = 4 + std::uint64_t{base::load_le<std::uint32_t>(data_)};
            if (first > have && first <= size - position && !load(have = first)) return;
        }
    }
    offsets_.push_back(0);
    std::uint64_t at = 0;
    while (offsets_.size() <= max_features && position + at < size) {
        if (size - position - at < 4) {
            fault = codec_error(kFeaturePastEnd);
            break;
        }
        if (have - at < 4) break;  // the next block reads it
        const std::uint32_t length = base::load_le<std::uint32_t>(data_ + at);
        if (length > size - position - at - 4) {
            fault = codec_error(kFeaturePastEnd);
            break;
        }
        if (4 + std::uint64_t{length} > have - at) break;
        at += 4 + std::uint64_t{length};
        offsets_.push_back(static_cast<std::size_t>(at));
    }
}

namespace {

// The feature's geometry table and the type that applies to it; none without
// a geometry. A geometry says its own type when the header's is Unknown (and
// may in a collection layer); otherwise the header's applies.
const fb::Geometry* geometry_table(std::span<const std::uint8_t> feature, const Header& header,
                                   std::uint8_t& type) {
    const fb::Geometry* g = fb::GetSizePrefixedFeature(feature.data())->geometry();
    if (!g) return nullptr;
    const auto own = static_cast<std::uint8_t>(g->type());
    type = own != 0 ? own : header.geometry_type;
    return g;
}

}  // namespace

std::optional<geom::Geometry> FeatureCursor::geometry(const Header& header) const {
    std::uint8_t type = 0;
    const fb::Geometry* g = geometry_table(feature_, header, type);
    if (!g) return std::nullopt;
    DirectBuilder b(geometry_budget(feature_.size()));
    if (!b.geometry(*g, type, 0)) return std::nullopt;
    return b.finish();
}

std::optional<geom::Geometry> FeatureCursor::geometry_by_wkb(const Header& header) const {
    std::uint8_t type = 0;
    const fb::Geometry* g = geometry_table(feature_, header, type);
    if (!g) return std::nullopt;
    WkbOut w(geometry_budget(feature_.size()));
    if (!write_geometry(*g, type, w) || w.exhausted()) return std::nullopt;
    return geom::wkb::parse(std::span<const std::uint8_t>(w.bytes));
}

bool FeatureCursor::values(const Header& header, std::span<const Field> fields,
                           std::vector<Value>& out) const {
    out.assign(fields.size(), Value::null());
    const fb::Feature* f = fb::GetSizePrefixedFeature(feature_.data());
    const auto* props = f->properties();
    if (!props) return true;
    // A feature may carry its own columns; its properties then follow them.
    const auto* own = f->columns();
    const std::size_t column_count = own ? own->size() : header.columns.size();
    auto column_type = [&](std::size_t i) -> std::uint8_t {
        return own ? static_cast<std::uint8_t>(
                         own->Get(static_cast<flatbuffers::uoffset_t>(i))->type())
                   : header.columns[i].type;
    };
    const std::uint8_t* p = props->data();
    const std::size_t size = props->size();
    std::size_t pos = 0;
    while (pos < size) {
        if (size - pos < 2) return false;
        const std::size_t column = base::load_le<std::uint16_t>(p + pos);
        pos += 2;
        // Without the column's type the value's length is unknown.
        if (column >= column_count) return false;
        const std::uint8_t type = column_type(column);
        const auto fixed = fixed_size(type);
        if (!fixed) return false;
        std::size_t length = *fixed;
        const std::uint8_t* value = p + pos;
        if (length == 0) {
            if (size - pos < 4) return false;
            length = base::load_le<std::uint32_t>(p + pos);
            pos += 4;
            value = p + pos;
        }
        if (size - pos < length) return false;
        pos += length;
        if (column >= fields.size()) continue;
        Value v = property_value(type, value, length);
        if (fields[column].ty == FieldType::Double && v.kind() == Value::Kind::Int)
            v = Value::real(static_cast<double>(*v.as_int()));
        // A feature's own columns may type a property unlike the header's
        // field: the value then has no place in the field. An unsigned value
        // past the signed range stays a Float in its Integer field rather
        // than being lost.
        const bool wide_unsigned = static_cast<ColumnType>(type) == ColumnType::ULong &&
                                   fields[column].ty == FieldType::Integer &&
                                   v.kind() == Value::Kind::Float;
        if (v.kind() != value_kind_of(fields[column].ty) && !wide_unsigned) v = Value::null();
        out[column] = std::move(v);
    }
    return true;
}

}  // namespace orvella::data::fgb::detail
