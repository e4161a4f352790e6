/*
 * Holds the small steps that format readers and exporters lean on: choosing a program, table or
 * CRS node, cleaning names, converting values, and arranging geometry and byte ranges. The steps
 * are largely independent, and many take their input by value so that strings and rings can be
 * moved into the result. Ring lists pass through close_rings before they are nested, while
 * ring_orientations adds the flags that grouping needs. Half-precision samples take one of two
 * routes with equal results, picked by a processor test whose answer is kept for the life of the
 * program.
 */
#include "data/read/rules.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "data/raster_steps.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/read/rings.hpp"

namespace orvella::data {
namespace {

// The end a byte range is given when rounding it up would not fit in 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// ---- programs ----

std::optional<std::filesystem::path> find_program_in(std::span<const std::string> folders,
                                                     std::string_view file_name) {
    for (const std::string& folder : folders) {
        const std::filesystem::path dir(folder);
        // A relative folder would make the program found depend on the current directory, so it is
        // passed over.
        if (!dir.is_absolute()) continue;
        const std::filesystem::path candidate = dir / std::filesystem::path(std::string(file_name));
        struct stat st {};
        // stat follows links, so a link is judged by its target: one to a program is accepted and
        // one to a folder is not. Folders are tried in the order given and the first match wins.
        if (::stat(candidate.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
        return candidate;
    }
    return std::nullopt;
}

// Takes the provider over and destroys it before returning, so the caller cannot go on reading
// from it.
bool has_any_feature(std::unique_ptr<FeatureProvider> provider) {
    if (!provider) return false;
    bool any = false;
    {
        auto answer = provider->query(FeatureQuery{std::nullopt, 1});
        // An answer that holds anything but a FeatureQueryResult leaves `any` false, so a query
        // without a result reads as having no features.
        if (const auto* r = std::get_if<FeatureQueryResult>(&answer)) any = !r->features.empty();
    }  // the answer's features go first, then the provider
    provider.reset();
    return any;
}

DataError no_features_error() {
    return DataError::message("GDAL found no features to read");
}

namespace duckdb {
std::optional<DuckdbTable> match_table(std::vector<DuckdbTable> tables, std::string_view wanted) {
    for (DuckdbTable& t : tables) {
        // A table "roads" in schema "geo" answers to both "geo.roads" and "roads". The first match
        // in list order wins, so for a bare name found in two schemas the earlier table is taken.
        const std::string qualified = t.schema == "main" ? t.name : t.schema + "." + t.name;
        if (base::text::eq_ignore_ascii_case(wanted, qualified) ||
            base::text::eq_ignore_ascii_case(wanted, t.name))
            return std::move(t);
    }
    return std::nullopt;
}
}  // namespace duckdb

// ---- metadata and naming ----

namespace mbtiles {
TileDataFormat tile_format_from_name(std::string_view value) {
    const std::string v = base::text::ascii_lowercase(base::text::trim(value));
    if (v == "png") return TileDataFormat::Png;
    if (v == "jpg" || v == "jpeg") return TileDataFormat::Jpeg;
    if (v == "webp") return TileDataFormat::Webp;
    if (v == "pbf" || v == "mvt") return TileDataFormat::Pbf;
    return TileDataFormat::Other;
}

std::optional<std::uint8_t> zoom_value(std::span<const MetadataRow> rows, std::string_view key) {
    for (const MetadataRow& row : rows) {
        if (!base::text::eq_ignore_ascii_case(row.name, key)) continue;
        auto x = base::parse_f64(base::text::trim(row.value));
        // The first row with the key decides: when its value is no finite number the result is
        // none, even if a later row repeats the key.
        if (!x || !std::isfinite(*x)) return std::nullopt;
        // Clamping comes before the cast, because converting a double that does not fit in the
        // integer type is undefined. "30" gives 24, "-3" gives 0 and "5.9" gives 5.
        const double clamped = std::clamp(*x, 0.0, 24.0);
        return static_cast<std::uint8_t>(std::trunc(clamped));
    }
    return std::nullopt;
}
}  // namespace mbtiles

namespace wkt {
std::optional<WktNode> find_crs_node(std::vector<WktValue> items) {
    static constexpr std::string_view kCrsKeywords[] = {
        "GEOGCS",   "PROJCS",      "GEODCRS",      "GEOGCRS",      "PROJCRS",
        "BOUNDCRS", "GEODETICCRS", "PROJECTEDCRS", "GEOGRAPHICCRS"};
    // Looks through the given items in order without descending into their children. The node
    // found is moved out, which is fine because the list belongs to this call.
    for (WktValue& item : items) {
        WktNode* node = item.as_node();
        if (!node) continue;
        for (std::string_view k : kCrsKeywords)
            if (base::text::eq_ignore_ascii_case(node->keyword, k)) return std::move(*node);
    }
    return std::nullopt;
}
}  // namespace wkt

namespace filegdb {
std::vector<std::string> user_table_names(std::vector<CatalogRow> rows, std::size_t max_count) {
    std::vector<std::string> out;
    for (CatalogRow& row : rows) {
        // The maximum counts names kept, not rows looked at, so skipped rows do not use it up.
        if (out.size() >= max_count) break;
        if (!row.name) continue;
        if (row.name->starts_with("GDB_")) continue;
        // A row without a format passes; one with a format must have exactly 0 or 1, and a NaN
        // fails both comparisons.
        if (row.file_format && !(*row.file_format == 0.0 || *row.file_format == 1.0)) continue;
        out.push_back(std::move(*row.name));
    }
    return out;
}
}  // namespace filegdb

namespace zarr {
std::vector<std::string> texts_not_in(std::vector<std::string> fresh,
                                      std::span<const std::string> collected) {
    std::vector<std::string> out;
    for (std::string& t : fresh) {
        bool seen = false;
        // Compares with `collected` alone, so a text that occurs twice in `fresh` is kept twice.
        for (const std::string& c : collected) seen = seen || c == t;
        if (!seen) out.push_back(std::move(t));
    }
    return out;
}
}  // namespace zarr

namespace wcs {
std::optional<std::string> first_tiff_format(std::span<const std::string> formats) {
    // Lower case is used for the comparison only; "image/tiff" and "GeoTIFF" both match, and the
    // name is returned as it was written.
    for (const std::string& f : formats)
        if (base::text::ascii_lowercase(f).find("tif") != std::string::npos) return f;
    return std::nullopt;
}
}  // namespace wcs

namespace kml {
std::vector<std::string> new_field_names(std::span<const std::string> candidates,
                                         std::span<const Field> defined) {
    std::vector<std::string> out;
    for (const std::string& c : candidates) {
        bool known = false;
        // Letter case is ignored, so "Name" is not new when a field "name" is defined.
        for (const Field& f : defined) known = known || base::text::eq_ignore_ascii_case(f.name, c);
        if (!known) out.push_back(c);
    }
    return out;
}
}  // namespace kml

namespace raster {
std::vector<RasterBand> name_bands(std::vector<std::vector<float>> bands,
                                   std::optional<double> nodata) {
    std::vector<RasterBand> out;
    out.reserve(bands.size());
    std::uint32_t count = 0;
    // A no-data value that is not finite marks nothing.
    make_bands(std::move(bands), count, nodata && std::isfinite(*nodata) ? nodata : std::nullopt,
               out);
    return out;
}
}  // namespace raster

namespace {
bool stem_character(char32_t cp) {
    // ASCII is decided by an explicit list, which leaves out separators, full stops and other
    // punctuation.
    if (cp < 0x80) {
        return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') ||
               (cp >= U'0' && cp <= U'9') || cp == U' ' || cp == U'-' || cp == U'_';
    }
    // Beyond ASCII the Unicode tables decide: letters and numbers of any script pass, such as "é"
    // or "²", while symbols such as "€" do not.
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
}  // namespace

std::string safe_file_stem(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // Each character that is refused or cannot be decoded becomes one underscore: "a/b.c"
        // turns into "a_b_c". The result therefore holds no folder separator and no extension.
        const base::text::Decoded d = base::text::decode_one(text);
        if (d.valid && stem_character(d.cp)) {
            out.append(text.substr(0, d.len));
        } else {
            out.push_back('_');
        }
        // The loop relies on d.len being at least 1, for invalid bytes too; otherwise it would not
        // end.
        text.remove_prefix(d.len);
    }
    return out;
}

namespace exports {
std::string zip_member_stem(std::string_view dataset_name) {
    std::string stem = safe_file_stem(dataset_name);
    if (base::text::trim(stem).empty()) return "layer";
    return stem;
}

std::vector<zip::ZipMember> zip_members(std::string_view stem, std::vector<Piece> pieces) {
    std::vector<zip::ZipMember> out;
    out.reserve(pieces.size());
    // All members share one stem and differ by extension, "roads.shp" beside "roads.dbf"; `ext` is
    // expected without its full stop.
    for (Piece& p : pieces)
        out.push_back(zip::ZipMember{std::string(stem) + "." + p.ext, std::move(p.bytes)});
    return out;
}
}  // namespace exports

namespace parquet {
std::vector<std::optional<std::vector<std::uint8_t>>> byte_values(
    std::vector<std::optional<std::vector<std::uint8_t>>> values) {
    return values;
}

std::vector<std::optional<std::string>> text_values(
    std::vector<std::optional<std::vector<std::uint8_t>>> values) {
    std::vector<std::optional<std::string>> out;
    out.reserve(values.size());
    for (auto& v : values) {
        if (!v) {
            // An absent value keeps its place, so the output has one entry per input and rows stay
            // aligned with other columns.
            out.emplace_back();
            continue;
        }
        out.emplace_back(base::text::decode_lossy(
            std::string_view(reinterpret_cast<const char*>(v->data()), v->size())));
        // Swapping with an empty vector gives the memory back at once, which clear() would not, so
        // the raw bytes and the decoded text of a large column are not all held together.
        std::vector<std::uint8_t>().swap(*v);
    }
    return out;
}
}  // namespace parquet

float half_to_single(std::uint16_t h) {
    // A half has 1 sign bit, 5 exponent bits with a bias of 15 and 10 fraction bits; a single has
    // 8 exponent bits with a bias of 127 and 23 fraction bits. Each half has an exact single, so
    // nothing is rounded.
    const std::uint32_t sign = std::uint32_t(h >> 15) << 31;
    const std::uint32_t exp = (h >> 10) & 0x1F;
    std::uint32_t frac = h & 0x3FF;
    std::uint32_t bits;
    if (exp == 0) {
        if (frac == 0) {
            bits = sign;
        } else {
            // Subnormal: shift until the leading one becomes the hidden bit.
            std::int32_t e = 127 - 15 + 1;
            // For 0x0001 the fraction needs ten shifts to reach 0x400, taking e from 113 to 103,
            // which is 2 to the power -24. A zero fraction was handled above and would loop
            // forever here.
            while ((frac & 0x400) == 0) {
                frac <<= 1;
                --e;
            }
            frac &= 0x3FF;
            bits = sign | (std::uint32_t(e) << 23) | (frac << 13);
        }
    } else if (exp == 0x1F) {
        // A zero fraction is infinity. Any other is a NaN: the quiet bit is set and the payload
        // moves up by 13 bits.
        bits = sign | 0x7F800000u | (frac ? (0x400000u | (frac << 13)) : 0u);
    } else {
        // 0x3C00 has exponent 15, which becomes 127 with a zero fraction: 1.0. For exponents under
        // 15 the unsigned subtraction wraps, and adding 127 brings it back into range.
        bits = sign | ((exp - 15 + 127) << 23) | (frac << 13);
    }
    return std::bit_cast<float>(bits);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {
// The processor's own conversion, four samples at a time; it gives exactly
// what the portable conversion above gives (signalling NaNs made quiet with
// their payload kept), only faster on large bands.
__attribute__((target("f16c"))) void halves_by_f16c(const std::uint16_t* in, float* out,
                                                    std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Loads exactly 8 bytes, the four halves of this group, without needing alignment; the
        // loop bound keeps it from reading past the input. Up to three samples remain for the loop
        // below.
        const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_ps(out + i, _mm_cvtph_ps(h));
    }
    for (; i < n; ++i) out[i] = half_to_single(in[i]);
}

// F16C, plus the operating system's saving of the AVX registers that its
// VEX-coded instruction needs.
bool cpu_has_f16c() {
    // The test runs once, on the first call, and the language makes that initialisation safe
    // between threads.
    static const bool yes = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        const bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0,
                   f16c = (c & (1u << 29)) != 0;
        // This must come before xgetbv, which is an illegal instruction unless the operating
        // system has enabled XSAVE.
        if (!osxsave || !avx || !f16c) return false;
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return (lo & 0x6u) == 0x6u;  // SSE and AVX state enabled
    }();
    return yes;
}
}  // namespace
#endif

std::vector<float> half_to_single(std::vector<std::uint16_t> halves) {
    std::vector<float> out(halves.size());
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Asked at run time because the target attribute compiles the instruction in whatever the
    // build's baseline is; running it on a processor without F16C would end the program.
    if (cpu_has_f16c()) {
        halves_by_f16c(halves.data(), out.data(), halves.size());
        return out;
    }
#endif
    for (std::size_t i = 0; i < halves.size(); ++i) out[i] = half_to_single(halves[i]);
    return out;
}

// ---- geometry and byte ranges ----

geom::GeometryType majority_geometry_type(std::uint64_t points, std::uint64_t lines,
                                          std::uint64_t polygons) {
    // Without this line three zeros would count as a tie and come out as polygons.
    if (points == 0 && lines == 0 && polygons == 0) return geom::GeometryType::None;
    if (polygons >= std::max(points, lines)) return geom::GeometryType::Polygon;
    if (lines >= points) return geom::GeometryType::Polyline;
    return geom::GeometryType::Point;
}

std::vector<std::vector<geom::Coord>> close_rings(std::vector<std::vector<geom::Coord>> rings) {
    std::vector<std::vector<geom::Coord>> out;
    for (auto& ring : rings) {
        if (ring.empty()) continue;
        const geom::Coord first = ring.front();
        const geom::Coord last = ring.back();
        // The ends are compared exactly, so a last point that is off by a rounding error gets a
        // closing point added.
        if (!(last.x == first.x && last.y == first.y)) ring.push_back(first);
        // Four is a triangle with its first point repeated. Three distinct points are closed to 4
        // and kept; two become 3 and are dropped.
        if (ring.size() >= 4) out.push_back(std::move(ring));
    }
    return out;
}

std::vector<std::pair<std::vector<geom::Coord>, bool>> ring_orientations(
    std::vector<std::vector<geom::Coord>> rings) {
    std::vector<std::pair<std::vector<geom::Coord>, bool>> out;
    out.reserve(rings.size());
    for (auto& ring : rings) {
        // Read while the ring still has its points, before the move on the next line. The flag is
        // true for clockwise rings, which group_rings_into_polygons takes as outer ones.
        const bool clockwise = ring_runs_clockwise(ring);
        out.emplace_back(std::move(ring), clockwise);
    }
    return out;
}

std::vector<Point3> transform_points_3d(const std::vector<Point3>& points, const Affine3x4& m) {
    std::vector<Point3> out;
    out.reserve(points.size());
    for (const Point3& q : points) {
        // The matrix is stored row by row, four numbers to a row, with the shift in the last
        // place: m[3], m[7] and m[11].
        out.push_back(Point3{m[0] * q.x + m[1] * q.y + m[2] * q.z + m[3],
                             m[4] * q.x + m[5] * q.y + m[6] * q.z + m[7],
                             m[8] * q.x + m[9] * q.y + m[10] * q.z + m[11]});
    }
    return out;
}

void transform_parts(std::vector<std::vector<Point3>>& parts, const Affine3x4& m) {
    for (auto& part : parts) part = transform_points_3d(part, m);
}

namespace remote {
std::vector<ByteRange> request_ranges(std::vector<ReadRequest> requests,
                                      std::optional<std::uint64_t> file_length) {
    std::vector<ByteRange> out;
    out.reserve(requests.size());
    for (const ReadRequest& r : requests) {
        std::uint64_t start = r.start;
        std::uint64_t end = r.end;
        if (!r.exact) {
            // Widens the range to whole blocks, start down and end up. With a block of A bytes,
            // A+1 to 2A+1 becomes A to 3A. Exact requests skip this.
            start = start / kAlignment * kAlignment;
            if (end % kAlignment != 0) {
                const std::uint64_t q = end / kAlignment + 1;
                // Tests the block count before multiplying, since the product could wrap to a
                // small end.
                end = q > kMax / kAlignment ? kMax : q * kAlignment;
            }
        }
        if (file_length) {
            // Done after the rounding, which may have pushed the end past the end of the file.
            start = std::min(start, *file_length);
            end = std::min(end, *file_length);
        }
        // Empty ranges are dropped, so the result can be shorter than the requests and must not be
        // matched to them by index.
        if (start < end) out.push_back(ByteRange{start, end});
    }
    return out;
}
}  // namespace remote

namespace fgb {
std::pair<std::vector<std::pair<std::uint64_t, std::uint64_t>>,
          std::vector<std::pair<std::uint64_t, std::uint64_t>>>
split_runs(std::vector<std::uint64_t> items, std::uint64_t first, std::uint64_t step) {
    // A step of zero would divide by zero below; as 1 it sends every item to the first list.
    if (step == 0) step = 1;
    std::pair<std::vector<std::pair<std::uint64_t, std::uint64_t>>,
              std::vector<std::pair<std::uint64_t, std::uint64_t>>>
        out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Positions are cut into runs of 32 and every step-th run goes to the first list. With
        // `first` 30, `step` 2 and four items, positions 30 and 31 (run 0) go to the first list,
        // 32 and 33 (run 1) to the second.
        const std::uint64_t pos = first + i;
        if ((pos / 32) % step == 0)
            out.first.emplace_back(pos, items[i]);
        else
            out.second.emplace_back(pos, items[i]);
    }
    return out;
}
}  // namespace fgb

}  // namespace orvella::data

// ---- record decoding pieces ----

namespace orvella::data {

namespace csv {
std::vector<Value> record_values(std::span<const std::string> cells,
                                 std::span<const FieldSlot> fields) {
    std::vector<Value> out;
    out.reserve(fields.size());
    for (const FieldSlot& f : fields) {
        // A record shorter than the header reads as empty cells, so each field still gets a value.
        std::string_view cell =
            f.position < cells.size() ? std::string_view(cells[f.position]) : std::string_view();
        // An apostrophe before a formula character is the usual guard against spreadsheets running
        // the cell, so it is taken off: "'=1" reads as "=1", while "'abc" keeps its apostrophe.
        // The view moves and the cell itself is unchanged.
        if (cell.size() >= 2 && cell[0] == '\'') {
            const char c = cell[1];
            if (c == '+' || c == '-' || c == '=' || c == '@' || c == '\t' || c == '\r')
                cell.remove_prefix(1);
        }
        out.push_back(Value::parse_typed(cell, f.ty));
    }
    return out;
}
}  // namespace csv

namespace osm {
std::vector<RelationMember> relation_members(std::span<const std::int64_t> ids,
                                             std::span<const std::int32_t> types,
                                             std::span<const std::int32_t> roles,
                                             std::span<const std::string> strings) {
    // The lists run in parallel, so the shortest bounds the loop, and kMaxRelationMembers caps how
    // much is reserved.
    const std::size_t n = std::min({ids.size(), types.size(), roles.size(), kMaxRelationMembers});
    std::vector<RelationMember> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        RelationMember m{ids[i], types[i], {}};
        // The sign is tested before the cast, which would turn a negative index into a huge one. A
        // role outside the string table leaves the member with an empty role.
        if (roles[i] >= 0 && static_cast<std::size_t>(roles[i]) < strings.size())
            m.role = strings[static_cast<std::size_t>(roles[i])];
        out.push_back(std::move(m));
    }
    return out;
}
}  // namespace osm

namespace filegdb {
std::string guid_hex(std::span<const std::uint8_t> guid, std::span<const std::size_t> positions) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    const std::size_t limit = std::min<std::size_t>(guid.size(), 16);
    for (std::size_t p : positions) {
        // `positions` sets the order in which bytes are written. Those past the end of the data
        // are skipped, so a short input gives a shorter text.
        if (p >= limit) continue;
        out += kHex[guid[p] >> 4];
        out += kHex[guid[p] & 0xF];
    }
    return out;
}

namespace {
// Drops z and keeps the points as given, without repeating the first one at the end.
geom::Polygon ring_of(std::span<const Point3> pts) {
    geom::Ring ring;
    ring.reserve(pts.size());
    for (const Point3& p : pts) ring.push_back(geom::Coord{p.x, p.y});
    return geom::Polygon{std::move(ring)};
}
}  // namespace

std::vector<geom::Polygon> triangle_polygons(std::span<const Point3> points, std::size_t count) {
    std::vector<geom::Polygon> out;
    // Each triangle takes three points of its own and an incomplete one is left out: 7 points with
    // a count of 5 give two triangles.
    for (std::size_t k = 0; k < count && 3 * k + 3 <= points.size(); ++k)
        out.push_back(ring_of(points.subspan(3 * k, 3)));
    return out;
}

std::vector<geom::Polygon> strip_polygons(std::span<const Point3> points, std::size_t window,
                                          std::size_t count) {
    std::vector<geom::Polygon> out;
    // A window of zero would otherwise give `count` polygons without points.
    if (window == 0) return out;
    // Neighbouring windows overlap and move on by one point: 5 points with a window of 3 give at
    // most three polygons, starting at points 0, 1 and 2.
    for (std::size_t k = 0; k < count && k + window <= points.size(); ++k)
        out.push_back(ring_of(points.subspan(k, window)));
    return out;
}
}  // namespace filegdb

namespace mif {
std::optional<std::vector<geom::Coord>> coordinate_pairs(std::span<const std::string_view> tokens,
                                                         std::size_t first, std::size_t pairs) {
    // Never reserve more than the tokens could give: the pair count is read
    // from the file.
    if (first > tokens.size() || pairs > (tokens.size() - first) / 2 + 1) {
        // Zero pairs is a valid request wherever `first` points, and gives an empty list.
        if (pairs != 0) return std::nullopt;
    }
    std::vector<geom::Coord> out;
    out.reserve(pairs);
    base::NumberOptions opt;
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::size_t ix = first + 2 * k;
        // The test above is loose by one pair, so each pair is checked here as well. With 5
        // tokens, `first` 0 and 3 pairs it passes there, but the third pair would need token 5 and
        // the result is none.
        if (ix + 1 >= tokens.size() || ix + 1 < ix) return std::nullopt;
        auto x = base::parse_f64(tokens[ix], opt);
        auto y = base::parse_f64(tokens[ix + 1], opt);
        if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
        out.push_back(geom::Coord{*x, *y});
    }
    return out;
}
}  // namespace mif

namespace shp {
std::size_t text_field_width(std::span<const Feature> features, std::size_t field,
                             std::size_t width) {
    std::string buf;
    for (const Feature& f : features) {
        if (field >= f.attrs.size()) continue;
        buf.clear();
        f.attrs[field].fmt(buf);
        // Measured in bytes of the formatted text, not characters, and not below the width passed
        // in. Features that lack the field are skipped.
        width = std::max(width, buf.size());
    }
    return width;
}
}  // namespace shp

namespace crs {
std::string normalize_name(std::string_view name) {
    return base::text::alnum_upper(name);
}
}  // namespace crs

}  // namespace orvella::data
