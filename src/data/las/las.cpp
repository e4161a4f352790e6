// Reading LAS and LAZ point files into point datasets. Both entry points (the
// bytes of a whole file, or a file read by seeking) run the same steps over a
// small byte-source interface, so every check and every text is shared.
#include "data/las/las.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "base/bytes.hpp"
#include "base/read_file.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"
#include "data/crs/geokey_crs.hpp"
#include "data/las/laz.hpp"
#include "data/read/limits.hpp"

namespace orvella::data::las {

namespace {

// The most header bytes looked at. The last field parse_header reads, the 64-bit point count at
// 247, ends at byte 255, inside this.
constexpr std::size_t kHeaderLook = 375;
// Caps the walk over one record list, since the header's 32-bit count can claim billions. A
// payload above kMaxVlrPayload is stepped over, not treated as an error.
constexpr std::uint64_t kMaxVlrs = 1000;
constexpr std::uint64_t kMaxVlrPayload = 1048576;
// Indexed by point format, 0 to 10, so the format must be range-checked first. Longer records are
// accepted; decode_point leaves their extra bytes alone.
constexpr std::uint16_t kMinRecordLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
constexpr const char* kCutBuffer = "failed to fill whole buffer";

DataError not_readable(const std::string& reason) {
    return DataError::message("not a readable LAS file (" + reason + ")");
}

// Where the reader takes its bytes from. `read` fills `out` from `offset`:
// true when every byte was there; an i/o failure is reported through `error`.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // `read` returns false both for a short source and for a failed one; this tells them apart.
    // The default suits a source that has no i/o to fail.
    virtual std::optional<DataError> error() const { return std::nullopt; }
    // The result refers to the source's bytes or descriptor without owning them, so the source has
    // to outlive the decoding.
    virtual LazInput laz_input() const = 0;
};

class MemorySource final : public Source {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Compares by subtraction, so a huge offset can't wrap the sum: with 100 bytes, 20 asked
        // at offset 90 fails because 20 > 10.
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }
    LazInput laz_input() const override {
        LazInput in;
        in.size = bytes_.size();
        in.whole = bytes_;
        auto bytes = bytes_;
        // Captures a copy of the span, not `this`, so the callback depends on the bytes staying
        // alive but not on this object.
        in.read_at = [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
            if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
            if (!out.empty()) std::memcpy(out.data(), bytes.data() + offset, out.size());
            return true;
        };
        return in;
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// Positioned reads of one opened file, served from an 8 KiB buffer that
// holds the bytes around the last read, so a walk over nearby records costs
// one system call per buffer. Chunk reads of the LAZ codec bypass the buffer
// (positioned reads on the descriptor are safe from several threads).
bool pread_all(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n, int& err) {
    // pread may return fewer bytes than asked, so the loop goes on until the whole range is
    // filled.
    while (n > 0) {
        // off_t is signed, and a larger offset would turn negative in the cast. `err` stays
        // untouched, so the caller sees missing bytes, not an i/o failure.
        if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) return false;
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        // Zero means the end of the file. It is also reported without an error code, which lets
        // callers word it as a cut-off file.
        if (got == 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

class FileSource final : public Source {
  public:
    static constexpr std::size_t kBuffer = 8192;
    explicit FileSource(base::ReadHandle handle) : handle_(std::move(handle)) {}
    std::uint64_t size() const override { return handle_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > size() || out.size() > size() - offset) return false;
        if (out.empty()) return true;
        // A request larger than the buffer goes straight to `out`; the buffer keeps its bytes and
        // stays valid for later small reads.
        if (out.size() > kBuffer)
            return pread_all(handle_.fd(), offset, out.data(), out.size(), errno_);
        // The whole request must lie in the buffer. With bytes 0 to 8191 held, 34 bytes at 8180
        // end at 8214, so the buffer is refilled from 8180. The initial length of 0 makes the
        // first read miss.
        if (!(offset >= buf_start_ && offset + out.size() <= buf_start_ + buf_len_)) {
            // The checks above guarantee that `want` covers the request: in a 10000-byte file, 60
            // bytes at 9000 fetch min(8192, 1000) = 1000 bytes.
            const std::uint64_t want = std::min<std::uint64_t>(kBuffer, size() - offset);
            if (!pread_all(handle_.fd(), offset, buffer_, static_cast<std::size_t>(want), errno_)) {
                // A failed read may have overwritten part of the buffer, so it is marked empty;
                // otherwise a later hit would return a mix of old and new bytes.
                buf_len_ = 0;
                return false;
            }
            buf_start_ = offset;
            buf_len_ = want;
        }
        std::memcpy(out.data(), buffer_ + (offset - buf_start_), out.size());
        return true;
    }
    std::optional<DataError> error() const override {
        if (errno_ == 0) return std::nullopt;
        return DataError::io(std::error_code(errno_, std::generic_category()));
    }
    LazInput laz_input() const override {
        LazInput in;
        in.size = size();
        const int fd = handle_.fd();
        const std::uint64_t length = size();
        // Each call has its own `err` and captures only values, so parallel calls share no state.
        // A failure here therefore doesn't show in error().
        in.read_at = [fd, length](std::uint64_t offset, std::span<std::uint8_t> out) {
            if (offset > length || out.size() > length - offset) return false;
            int err = 0;
            return pread_all(fd, offset, out.data(), out.size(), err);
        };
        return in;
    }

  private:
    base::ReadHandle handle_;
    std::uint8_t buffer_[kBuffer];
    std::uint64_t buf_start_ = 0, buf_len_ = 0;
    // Set by a failing read and not cleared by later good ones, so error() keeps reporting it.
    int errno_ = 0;
};

// Picks the records later steps use: the WKT text (2112, under whatever user id), the laszip
// parameters, and the GeoKey directory with its doubles and ASCII values. Other payloads are
// stepped over without being loaded.
bool wanted_record(const std::string& user_id, std::uint16_t record_id) {
    return record_id == 2112 || (user_id == "laszip encoded" && record_id == 22204) ||
           (user_id == "LASF_Projection" &&
            (record_id == 34735 || record_id == 34736 || record_id == 34737));
}

// A user id fills a fixed 16-byte field padded with NULs. "laszip encoded" has 14 characters, so
// the two padding bytes must go before the comparisons can match.
std::string trailing_nuls_removed(std::string s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Walks a chain of records, each header giving the distance to the next, and returns the wanted
// ones in file order. Ordinary headers take 54 bytes with a 16-bit payload length; extended ones
// take 60 with a 64-bit length at the same offset, 20.
std::variant<std::vector<LasVlr>, DataError> read_vlrs_from(Source& src, std::uint64_t start,
                                                            std::uint64_t count, bool extended,
                                                            bool stop_at_point_data,
                                                            std::uint64_t point_data_offset) {
    std::vector<LasVlr> kept;
    const std::size_t header_len = extended ? 60 : 54;
    std::uint64_t pos = start;
    const std::uint64_t n = std::min(count, kMaxVlrs);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint8_t h[60];
        if (!src.read(pos, std::span<std::uint8_t>(h, header_len))) {
            // An i/o failure ends the read with an error, but a list that merely runs off the end
            // of the source keeps the records found so far.
            if (auto e = src.error()) return std::move(*e);
            break;
        }
        const std::span<const std::uint8_t> hs(h, header_len);
        std::string user_id = trailing_nuls_removed(
            base::text::decode_lossy(std::string_view(reinterpret_cast<const char*>(h + 2), 16)));
        const std::uint16_t record_id = base::load_le<std::uint16_t>(hs.data() + 18);
        const std::uint64_t payload_len = extended ? base::load_le<std::uint64_t>(hs.data() + 20)
                                                   : base::load_le<std::uint16_t>(hs.data() + 20);
        // An extended length can be close to 2^64, so the sums saturate instead of wrapping back
        // into the file. A saturated position lies past the end, and the next header read fails.
        const std::uint64_t payload_at = base::sat_add_u64(pos, header_len);
        const std::uint64_t payload_end = base::sat_add_u64(payload_at, payload_len);
        // Advances before the tests below, so that `continue` steps over a skipped record. A
        // record at 227 with a 192-byte payload has its payload at 281 and the next header at 473.
        pos = payload_end;
        // A record reaching into the point data is not believed. Positions only grow, so the
        // records after it fail this test too.
        if (stop_at_point_data && payload_end > point_data_offset) continue;
        if (!wanted_record(user_id, record_id) || payload_len > kMaxVlrPayload) continue;
        // Unlike a missing header, a wanted payload that runs past the end is an error. The test
        // comes before the buffer is sized.
        if (payload_at > src.size() || payload_len > src.size() - payload_at) {
            return DataError::io(std::string(kCutBuffer));
        }
        LasVlr vlr;
        vlr.user_id = std::move(user_id);
        vlr.record_id = record_id;
        vlr.payload.resize(static_cast<std::size_t>(payload_len));
        if (!src.read(payload_at, vlr.payload)) {
            if (auto e = src.error()) return std::move(*e);
            return DataError::io(std::string(kCutBuffer));
        }
        kept.push_back(std::move(vlr));
    }
    return kept;
}

// The horizontal part of a compound WKT: the text from the earliest
// horizontal keyword to the bracket that closes it (brackets inside quoted
// names do not count); the whole text when there is none or it never closes.
std::string horizontal_part(const std::string& text) {
    // The upper-case copy serves only for searching. It is changed byte for byte, so its indexes
    // fit `text`, from which the result is cut with its original case.
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!(upper.starts_with("COMPD_CS") || upper.starts_with("COMPOUNDCRS"))) return text;
    // npos is the largest value, so `min` passes over keywords that aren't found. The earliest
    // match wins: in a projected system PROJCS[ comes before the GEOGCS[ nested inside it, and the
    // whole projection is kept.
    std::size_t best = std::string::npos;
    for (const char* key : {"PROJCS[", "GEOGCS[", "PROJCRS[", "GEOGCRS[", "GEODCRS["}) {
        best = std::min(best, upper.find(key));
    }
    if (best == std::string::npos) return text;
    // The keyword's own bracket raises the depth to 1, and the bracket that returns it to 0 ends
    // the part. COMPD_CS["a",PROJCS["b",GEOGCS["c"]],VERT_CS["d"]] gives PROJCS["b",GEOGCS["c"]].
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = best; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled quote inside a name flips the flag twice and so leaves it as it was.
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '[') ++depth;
        if (c == ']' && --depth == 0) return text.substr(best, i + 1 - best);
    }
    return text;
}

// The points as decoded, before any transform. The largest colour value is gathered alongside,
// because the colour scale can only be chosen once all kept points are known.
struct Decoded {
    std::vector<LasPoint> points;
    std::uint16_t max_colour = 0;
};

// Both the compressed and the uncompressed path add points through here, which keeps max_colour in
// step with `points`.
void keep_point(Decoded& out, std::span<const std::uint8_t> record, const LasHeader& header) {
    LasPoint p = decode_point(record, header.point_format, header);
    if (p.rgb) out.max_colour = std::max({out.max_colour, (*p.rgb)[0], (*p.rgb)[1], (*p.rgb)[2]});
    out.points.push_back(p);
}

// The order here must match the order in which read_from pushes attribute values, because those
// carry no names.
std::vector<Field> point_fields(std::uint8_t format) {
    std::vector<Field> fields = {{"z", FieldType::Double, std::nullopt},
                                 {"intensity", FieldType::Integer, std::nullopt},
                                 {"classification", FieldType::Integer, std::nullopt},
                                 {"return", FieldType::Integer, std::nullopt}};
    // These must be the formats for which decode_point finds a colour. The minimum record lengths
    // reach the end of the colour in each (format 2: 20 + 6 = 26; format 7: 30 + 6 = 36), so a
    // full-length record has as many values as fields.
    if (format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10) {
        for (const char* c : {"red", "green", "blue"})
            fields.push_back({c, FieldType::Integer, std::nullopt});
    }
    return fields;
}

// Runs header, records, coordinate system, points and features in that order. Problems that leave
// nothing usable return an error; those that still leave a dataset become warnings led by the
// layer name.
std::variant<LasRead, DataError> read_from(Source& src, const std::string& name,
                                           const std::optional<Crs>& given) {
    // 1. The header.
    const std::size_t look =
        static_cast<std::size_t>(std::min<std::uint64_t>(src.size(), kHeaderLook));
    std::vector<std::uint8_t> first(look);
    // An empty source passes this read, since zero bytes are asked for, and is then refused by
    // parse_header for its missing signature.
    if (!src.read(0, first)) {
        if (auto e = src.error()) return std::move(*e);
        return DataError::io(std::string(kCutBuffer));
    }
    auto parsed = parse_header(first);
    if (auto* e = std::get_if<DataError>(&parsed)) return std::move(*e);
    LasHeader header = std::get<LasHeader>(parsed);
    // A count of uncompressed records the file's bytes cannot hold (a header
    // that lies, or a file cut off) is told as the header's, and the records
    // the file holds are read.
    std::optional<std::string> untrue_count;
    // Only uncompressed records have a fixed size to check against. With 3400 bytes after the
    // offset and 34-byte records, room is 100, so a claimed 1000 becomes 100. The division is
    // sound because parse_header requires at least 20 bytes per record.
    if (!header.compressed) {
        const std::uint64_t size = src.size();
        const std::uint64_t room = size > header.point_data_offset
                                       ? (size - header.point_data_offset) / header.record_length
                                       : 0;
        if (header.point_count > room) {
            // The local variable hides the function of the same name, hence the `data::` in front.
            untrue_count = data::untrue_count("the header", header.point_count, "points") +
                           ": it holds " + std::to_string(room);
            header.point_count = room;
        }
    }

    // 2. The variable-length records.
    auto ordinary = read_vlrs_from(src, header.header_size, header.vlr_count, false, true,
                                   header.point_data_offset);
    if (auto* e = std::get_if<DataError>(&ordinary)) return std::move(*e);
    std::vector<LasVlr> vlrs = std::move(std::get<std::vector<LasVlr>>(ordinary));
    // Extended records exist from version 1.4 on. An error in their list is dropped and the
    // ordinary records still serve. They are appended last, so searches that take the first match
    // prefer an ordinary record.
    if (header.version_minor == 4 && header.evlr_start != 0 && header.evlr_count != 0) {
        auto extended = read_vlrs_from(src, header.evlr_start, header.evlr_count, true, false, 0);
        if (auto* list = std::get_if<std::vector<LasVlr>>(&extended)) {
            for (auto& v : *list) vlrs.push_back(std::move(v));
        }
    }

    LasRead out;
    const std::string lead = name + ": ";
    if (untrue_count) out.warnings.push_back(lead + *untrue_count);
    // 3. The coordinate system.
    std::optional<Crs> crs = given;
    bool crs_warned = false;
    // A system given by the caller wins, and the file's own is then not looked up.
    if (!crs) {
        auto found = crs_from_vlrs(vlrs);
        if (auto* text = std::get_if<std::string>(&found)) {
            out.warnings.push_back(lead + *text + "; coordinates are kept as they are");
            // Keeps step 5 from adding a second warning about the same lack of a coordinate
            // system.
            crs_warned = true;
        } else {
            crs = std::get<std::optional<Crs>>(found);
        }
    }
    // Heights in the unit the keys name are given in metres.
    const double height_factor = height_to_metre(vlrs).value_or(1.0);
    // 4. Bounds that look like longitude/latitude.
    const bool lonlat_bounds = std::fabs(header.min_x) <= 180 && std::fabs(header.max_x) <= 180 &&
                               std::fabs(header.min_y) <= 90 && header.max_y >= -90 &&
                               header.max_y <= 90;
    // 5. The transform.
    std::optional<CrsTransform> transform;
    // A system that can't be converted is not fatal: `transform` stays empty and step 12 passes x
    // and y through unchanged.
    if (crs) {
        auto made = CrsTransform::make(*crs);
        if (made) {
            transform = std::move(*made);
        } else {
            out.warnings.push_back(lead + "the coordinate system: " + made.error() +
                                   "; coordinates are kept as they are");
        }
    } else if (!crs_warned && !lonlat_bounds) {
        // Bounds within ±180 and ±90 raise no warning, as the coordinates may already be degrees.
        // A max_x of 500000 does raise it.
        out.warnings.push_back(
            lead + "the file doesn't say its coordinate system; coordinates are kept as they are");
    }
    // 6. The empty dataset.
    out.dataset = Dataset(name, geom::GeometryType::Point, point_fields(header.point_format));
    // Returns after the dataset has its fields, so a file without points still has its columns. A
    // compressed file with no points gets here without needing a laszip record.
    if (header.point_count == 0) return out;

    // 7. Which points.
    const std::uint64_t considered =
        header.compressed ? std::min(header.point_count, kMaxCompressedPoints) : header.point_count;
    // Rounds the division up without an addition that could overflow. If kMaxPoints were 1000,
    // 2500 points would give 2 + 1 = 3, and records 0, 3, ... 2499 would make 834 points, under
    // the limit.
    const std::uint64_t stride =
        std::max<std::uint64_t>(1, considered / kMaxPoints + (considered % kMaxPoints != 0));
    Decoded decoded;
    // Also bounded by the file's size, so a false count can't reserve far more than the file could
    // hold. Compressed records are smaller than record_length, so for them this is only a first
    // guess and the vector may grow.
    decoded.points.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        kMaxPoints,
        std::min<std::uint64_t>(considered / stride + 1, src.size() / header.record_length + 1))));

    if (!header.compressed) {
        // 8. Uncompressed records, only the kept ones read.
        std::vector<std::uint8_t> record(header.record_length);
        for (std::uint64_t i = 0; i < header.point_count && decoded.points.size() < kMaxPoints;
             i += stride) {
            const std::uint64_t at = base::sat_add_u64(header.point_data_offset,
                                                       base::sat_mul_u64(i, header.record_length));
            // Step 1 already cut the count to what the file holds, so this is not the usual way
            // out. The points read so far are kept.
            if (!src.read(at, record)) {
                out.warnings.push_back(lead + "the file ends before its last points");
                break;
            }
            keep_point(decoded, record, header);
        }
    } else {
        // 9. Compressed points through the codec.
        const LasVlr* laszip = nullptr;
        // Takes the first laszip record. The pointer refers into `vlrs`, which must not change
        // until the record has been parsed.
        for (const auto& v : vlrs) {
            if (v.user_id == "laszip encoded" && v.record_id == 22204) {
                laszip = &v;
                break;
            }
        }
        // Without this record the layout of the compressed points is unknown, so there is nothing
        // to fall back on.
        if (!laszip) return missing_laszip_error();
        if (header.point_count > kMaxCompressedPoints) {
            out.warnings.push_back(lead + "only its first " + std::to_string(kMaxCompressedPoints) +
                                   " of " + std::to_string(header.point_count) +
                                   " points are read (use a smaller extract for the rest)");
        }
        // The codec reports problems as plain text; here and after decoding they become errors led
        // by "LAZ: ".
        auto info = parse_laszip_record(laszip->payload, header.record_length);
        if (auto* e = std::get_if<std::string>(&info)) return DataError::message("LAZ: " + *e);
        const LasHeader& h = header;
        auto passed = decode_points(
            std::get<LazInfo>(info), src.laz_input(), header.point_data_offset, header.point_count,
            header.record_length, considered, stride,
            [&decoded, &h](std::uint64_t, std::span<const std::uint8_t> record) {
                // Enforces the point limit on this path, as the loop condition does for
                // uncompressed records. The callback changes `decoded` without a lock, so its
                // calls must not overlap.
                if (decoded.points.size() < kMaxPoints) keep_point(decoded, record, h);
            },
            LazFields::Shown);
        if (auto* e = std::get_if<std::string>(&passed)) return DataError::message("LAZ: " + *e);
        const std::uint64_t n = std::get<std::uint64_t>(passed);
        // `n` is measured against `considered`, not against the thinned points. A partial result
        // is kept with a warning; only when no point was kept does the read fail.
        if (n < considered) {
            if (n == 0 || decoded.points.empty()) {
                return not_readable(
                    "its compressed points couldn't be read (a damaged file, or one written with a "
                    "LAZ variant "
                    "Orvella doesn't read)");
            }
            out.warnings.push_back(lead + "decompression stopped after " + std::to_string(n) +
                                   " of " + std::to_string(considered) +
                                   " points (a damaged or cut-off file)");
        }
    }

    // 11. Thinning.
    if (stride > 1) {
        // Counts the points kept before conversion, so any that step 12 drops are still included
        // in this number.
        out.warnings.push_back(lead + std::to_string(decoded.points.size()) + " of its " +
                               std::to_string(header.point_count) +
                               " points are shown, evenly spread");
    }
    // 12. Features.
    const bool full_range = decoded.max_colour >= 256;
    std::vector<Feature> features;
    features.reserve(decoded.points.size());
    std::uint64_t unreadable = 0;
    for (std::size_t i = 0; i < decoded.points.size(); ++i) {
        const LasPoint& p = decoded.points[i];
        double x = p.x, y = p.y;
        if (transform) {
            // A point that can't be converted is counted and left out, so one bad record doesn't
            // lose the rest.
            auto c = transform->to_lonlat(x, y);
            if (!c) {
                ++unreadable;
                continue;
            }
            x = c->x;
            y = c->y;
        }
        // Needed without a transform too: finite header values can still overflow, as a scale of
        // 1e300 times a raw value of 2 billion gives infinity.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            ++unreadable;
            continue;
        }
        Feature f;
        // The index among the decoded points, so dropped points leave gaps: if point 1 fails, the
        // ids run 0, 2. With a stride of 3, id 2 is record 6 of an uncompressed file.
        f.id = i;
        f.geometry = geom::Geometry::point(x, y);
        // Seven values with colour, four without, pushed in the order point_fields declares.
        f.attrs.reserve(p.rgb ? 7 : 4);
        // The transform takes only x and y; the height is scaled on its own. A factor of 0.3048
        // turns 100 into 30.48, and without a known unit the factor is 1.
        f.attrs.push_back(Value::real(p.z * height_factor));
        f.attrs.push_back(Value::integer(p.intensity));
        f.attrs.push_back(Value::integer(p.classification));
        f.attrs.push_back(Value::integer(p.return_number));
        if (p.rgb) {
            // One choice holds for the whole dataset, so colours stay comparable. If no kept value
            // reaches 256 they are taken as 8-bit and left alone; otherwise each loses its low
            // byte: 65280 becomes 255, and 200 in the same file becomes 0.
            for (std::uint16_t c : *p.rgb)
                f.attrs.push_back(Value::integer(full_range ? c >> 8 : c));
        }
        features.push_back(std::move(f));
    }
    out.dataset.set_features(std::move(features));
    // 13. Unconvertible points.
    if (unreadable > 0) {
        out.warnings.push_back(lead + std::to_string(unreadable) +
                               " points couldn't be converted to longitude/latitude");
    }
    out.unreadable = unreadable;
    return out;
}

}  // namespace

// Reads fields at fixed offsets, checking before each load that its bytes are there, so a cut
// header is reported by the first required field it lacks. On success the later steps may rely on
// a format up to 10, a sufficient record length, finite nonzero scales and point data that starts
// after the header.
std::variant<LasHeader, DataError> parse_header(std::span<const std::uint8_t> first) {
    const auto b = first.first(std::min<std::size_t>(first.size(), kHeaderLook));
    const std::size_t n = b.size();
    if (n < 4 || std::memcmp(b.data(), "LASF", 4) != 0) return not_readable("no LASF signature");
    if (n < 26) return not_readable("version");
    LasHeader h;
    h.version_major = b[24];
    h.version_minor = b[25];
    // Versions 1.0 to 1.4 pass; 1.5 or 2.0 is refused as unsupported, not as damaged.
    if (h.version_major != 1 || h.version_minor >= 5) {
        return DataError::unsupported_file_type("LAS " + std::to_string(h.version_major) + "." +
                                                std::to_string(h.version_minor));
    }
    if (n < 96) return not_readable("header size");
    h.header_size = base::load_le<std::uint16_t>(b.data() + 94);
    if (n < 100) return not_readable("point data offset");
    h.point_data_offset = base::load_le<std::uint32_t>(b.data() + 96);
    h.vlr_count = n >= 104 ? base::load_le<std::uint32_t>(b.data() + 100) : 0;
    if (n < 105) return not_readable("point format");
    // The top two bits of the format byte mark compressed points (LAZ).
    const std::uint8_t format_byte = b[104];
    // The low six bits hold the format: 131 & 63 = 3, and 131 >= 64 marks it compressed.
    h.point_format = format_byte & 63;
    h.compressed = format_byte >= 64;
    // Must come before the length check below, which uses the format as an index into an array of
    // eleven.
    if (h.point_format > 10) {
        // Told as written: 99 is format 35 with a compression bit, not "35".
        std::string told = "LAS point format " + std::to_string(format_byte);
        if (h.compressed) told += " (format " + std::to_string(h.point_format) + ", compressed)";
        return DataError::unsupported_file_type(told);
    }
    if (n < 107) return not_readable("record length");
    h.record_length = base::load_le<std::uint16_t>(b.data() + 105);
    if (h.record_length < kMinRecordLength[h.point_format])
        return not_readable("records shorter than their format");
    if (n < 111) return not_readable("point count");
    // The 32-bit count, which stands unless a 1.4 header gives a nonzero 64-bit one below.
    h.point_count = base::load_le<std::uint32_t>(b.data() + 107);
    if (h.version_minor == 4 && n >= 247) {
        h.evlr_start = base::load_le<std::uint64_t>(b.data() + 235);
        h.evlr_count = base::load_le<std::uint32_t>(b.data() + 243);
    }
    // Only a full 1.4 header has this field. With a shorter header, bytes 247 to 254 can belong to
    // the first record after it. A zero leaves the 32-bit count in force.
    if (h.version_minor == 4 && h.header_size >= 375 && n >= 255) {
        const std::uint64_t count64 = base::load_le<std::uint64_t>(b.data() + 247);
        if (count64 != 0) h.point_count = count64;
    }
    const std::string bad = "scale, offset or bounds";
    double* scales[3] = {&h.scale_x, &h.scale_y, &h.scale_z};
    for (int i = 0; i < 3; ++i) {
        const std::size_t at = 131 + 8 * std::size_t(i);
        if (n < at + 8) return not_readable(bad);
        *scales[i] = base::load_le<double>(b.data() + at);
        // An infinite or NaN scale would spoil that coordinate in all the points, so the file is
        // refused here.
        if (!std::isfinite(*scales[i])) return not_readable(bad);
    }
    // A zero scale would collapse all the points onto the offset along that axis.
    if (h.scale_x == 0 || h.scale_y == 0 || h.scale_z == 0) return not_readable("a zero scale");
    // The file stores the maximum before the minimum on each axis: max_x at 179, min_x at 187. The
    // last value, min_z at 219, ends at byte 227, which is the smallest header size accepted
    // below.
    const std::pair<double*, std::size_t> rest[] = {
        {&h.offset_x, 155}, {&h.offset_y, 163}, {&h.offset_z, 171},
        {&h.min_x, 187},    {&h.min_y, 203},    {&h.min_z, 219},
        {&h.max_x, 179},    {&h.max_y, 195},    {&h.max_z, 211}};
    for (const auto& [field, at] : rest) {
        if (n < at + 8) return not_readable(bad);
        *field = base::load_le<double>(b.data() + at);
        if (!std::isfinite(*field)) return not_readable(bad);
    }
    if (h.header_size < 227) return not_readable("header size");
    // Point data inside the header would make header bytes decode as points.
    if (h.point_data_offset < h.header_size) return not_readable("point data offset");
    return h;
}

// Runs the same walk as read_from over bytes in memory, with the same limits and errors.
std::variant<std::vector<LasVlr>, DataError> read_vlrs(std::span<const std::uint8_t> content,
                                                       std::uint64_t start, std::uint64_t count,
                                                       bool extended, bool stop_at_point_data,
                                                       std::uint64_t point_data_offset) {
    MemorySource src(content);
    return read_vlrs_from(src, start, count, extended, stop_at_point_data, point_data_offset);
}

namespace {

constexpr std::string_view kGeoTiffLead = "GeoTIFF: ";

// The GeoKey directory of the projection records with its DOUBLE and ASCII
// values; none without a directory that holds a key.
struct GeoKeyLists {
    // Four header values, then four for each key; the fourth header value is the number of keys.
    std::vector<std::uint16_t> directory;
    std::vector<double> doubles;
    std::string ascii;
};

std::optional<GeoKeyLists> geokey_lists(std::span<const LasVlr> records) {
    // Doubles and ASCII values come from the first record with their id. A directory must also
    // have its 8-byte header and a nonzero key count at byte 6, so an empty one doesn't hide a
    // later one that has keys.
    const auto find = [&](std::uint16_t id) -> const LasVlr* {
        for (const auto& r : records) {
            if (r.user_id == "LASF_Projection" && r.record_id == id) {
                if (id != 34735) return &r;
                // The first directory that holds a key.
                if (r.payload.size() >= 8 &&
                    base::load_le<std::uint16_t>(r.payload.data() + 6) != 0)
                    return &r;
            }
        }
        return nullptr;
    };
    const LasVlr* dir = find(34735);
    if (dir == nullptr) return std::nullopt;
    GeoKeyLists out;
    // The header and at most 256 keys, 1028 values in all; the rest of a longer directory is cut.
    // Halving the size drops an odd last byte.
    const std::size_t shorts = std::min<std::size_t>(dir->payload.size() / 2, 4 + 4 * 256);
    out.directory.reserve(shorts);
    for (std::size_t i = 0; i < shorts; ++i)
        out.directory.push_back(base::load_le<std::uint16_t>(dir->payload.data() + 2 * i));
    if (const LasVlr* d = find(geokey::kDoubleParamsTag)) {
        // Stops before an incomplete last value and at 4096 values. Without such a record the list
        // stays empty, which is no error here.
        for (std::size_t at = 0; at + 8 <= d->payload.size() && out.doubles.size() < 4096; at += 8)
            out.doubles.push_back(base::load_le<double>(d->payload.data() + at));
    }
    if (const LasVlr* a = find(geokey::kAsciiParamsTag)) {
        out.ascii = base::text::decode_lossy(
            std::string_view(reinterpret_cast<const char*>(a->payload.data()), a->payload.size()));
    }
    return out;
}

}  // namespace

// Has three outcomes: a system, an empty optional when the records name none, or a text saying why
// the named one can't be used, which read_from turns into a warning. WKT text is tried before the
// GeoKeys.
std::variant<std::optional<Crs>, std::string> crs_from_vlrs(std::span<const LasVlr> records) {
    for (const auto& r : records) {
        if (r.record_id != 2112) continue;
        std::string text = trailing_nuls_removed(base::text::decode_lossy(
            std::string_view(reinterpret_cast<const char*>(r.payload.data()), r.payload.size())));
        text = std::string(base::text::trim(text));
        // A blank WKT record counts as none: the search ends and the GeoKeys decide.
        if (text.empty()) break;
        auto parsed = Crs::parse(horizontal_part(text));
        // WKT that is present but not understood ends the lookup with its error; the GeoKeys are
        // not tried in its place.
        if (!parsed) return parsed.error();
        return std::optional<Crs>(*parsed);
    }
    const auto keys = geokey_lists(records);
    if (!keys) return std::optional<Crs>();
    auto named = geokey::crs_of_keys(keys->directory, keys->doubles, keys->ascii);
    if (named.crs) return named.crs;
    // An identified code makes the clearest message, so it goes before the general problem text.
    if (named.epsg_code)
        return "EPSG:" + std::to_string(*named.epsg_code) +
               " isn't a coordinate system Orvella converts";
    if (named.problem) {
        // The keys' wording names the format they come from.
        std::string_view text = *named.problem;
        if (text.starts_with(kGeoTiffLead)) text.remove_prefix(kGeoTiffLead.size());
        // Copied into a string because the view refers to `named`, which ends with this function.
        return std::string(text);
    }
    return std::optional<Crs>();
}

// Looks only at the GeoKeys, so a file that describes itself in WKT alone gets no factor, and
// read_from then uses 1.
std::optional<double> height_to_metre(std::span<const LasVlr> records) {
    const auto keys = geokey_lists(records);
    if (!keys) return std::nullopt;
    return geokey::vertical_unit_to_metre(keys->directory, keys->doubles, keys->ascii);
}

// Decodes one uncompressed record image; the compressed path hands over records of the same
// layout, so both use it.
LasPoint decode_point(std::span<const std::uint8_t> record, std::uint8_t format,
                      const LasHeader& header) {
    LasPoint p;
    // Byte 16 is the furthest one read before the colours, hence 17. A shorter record returns a
    // point with its default values.
    if (record.size() < 17) return p;
    // Coordinates are signed: loading unsigned and then casting keeps the bit pattern, so
    // 0xFFFFFFFF becomes -1.
    const auto i32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(base::load_le<std::uint32_t>(record.data() + at));
    };
    // A raw 123456 with scale 0.01 and offset 500000 gives 501234.56.
    p.x = double(i32(0)) * header.scale_x + header.offset_x;
    p.y = double(i32(4)) * header.scale_y + header.offset_y;
    p.z = double(i32(8)) * header.scale_z + header.offset_z;
    p.intensity = base::load_le<std::uint16_t>(record.data() + 12);
    // Formats 0 to 5 pack the return number in three bits and the class in five, below flag bits:
    // a byte 15 of 0xA2 gives class 2. Later formats use four bits and a whole byte, 16, for the
    // class.
    if (format <= 5) {
        p.return_number = record[14] & 7;
        p.classification = record[15] & 31;
    } else {
        p.return_number = record[14] & 15;
        p.classification = record[16];
    }
    // Zero can stand for "no colour" because offset 0 holds x. Formats 3 and 5 have eight bytes of
    // GPS time before the colour, which moves it from 20 to 28.
    std::size_t colour = 0;
    if (format == 2) colour = 20;
    if (format == 3 || format == 5) colour = 28;
    if (format == 7 || format == 8 || format == 10) colour = 30;
    if (colour != 0 && record.size() >= colour + 6) {
        p.rgb =
            std::array<std::uint16_t, 3>{base::load_le<std::uint16_t>(record.data() + colour),
                                         base::load_le<std::uint16_t>(record.data() + colour + 2),
                                         base::load_le<std::uint16_t>(record.data() + colour + 4)};
    }
    return p;
}

DataError missing_laszip_error() {
    return not_readable("a LAZ file without its laszip record");
}

std::variant<LasRead, DataError> read_bytes(std::span<const std::uint8_t> content,
                                            const std::string& name,
                                            const std::optional<Crs>& crs) {
    MemorySource src(content);
    return read_from(src, name, crs);
}

// Only a failure to open is handled here; later i/o failures come back through the source's
// error(). The source stays alive until read_from returns, as the codec uses its descriptor.
std::variant<LasRead, DataError> read_file(const std::string& path, const std::string& name,
                                           const std::optional<Crs>& crs) {
    auto handle = base::ReadHandle::open(path);
    if (!handle) return DataError::io(handle.error());
    auto src = std::make_unique<FileSource>(std::move(*handle));
    return read_from(*src, name, crs);
}

// Takes off the lead that read_from puts before its warnings: for the name "a", "a: text" becomes
// "text". Notes without that lead pass unchanged, and the order and number of notes stay the same.
std::vector<std::string> strip_note_prefix(std::span<const std::string> notes,
                                           std::string_view name) {
    const std::string lead = std::string(name) + ": ";
    std::vector<std::string> out;
    out.reserve(notes.size());
    for (const auto& n : notes) out.push_back(n.starts_with(lead) ? n.substr(lead.size()) : n);
    return out;
}

}  // namespace orvella::data::las
