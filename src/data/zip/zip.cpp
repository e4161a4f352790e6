/*
 * Reads and writes whole zip archives held in memory. A read runs through read_entries: it finds
 * the end record, follows its offset to the central directory, asks a filter about each file
 * entry, and only then locates, unpacks and checks the data of those accepted. The other readers
 * are thin filters over that walk, and listing is the same walk with a filter that refuses
 * everything. Writing builds the members and the directory side by side and joins them at the end.
 * The helpers in the detail namespace report a bare absence or outcome, and their callers choose
 * the error text.
 */
#include "data/zip/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "data/zip/zip_internal.hpp"

namespace orvella::data::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
using detail::kLocalSignature;
constexpr std::size_t kEndRecordSize = 22;
// The comment length is a 16-bit field, so an end record can start at most 22 + 65535 = 65557
// bytes before the end of the archive. This bounds the backward search in find_end_record.
constexpr std::size_t kLongestComment = 65535;
using detail::kCentralFixed;
using detail::kLocalFixed;
// The host system in the high byte of "version made by" and the file type
// bits of a Unix mode (kept in the high half of the external attributes).
constexpr std::uint16_t kHostUnix = 3;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;
// One text covers a missing end record, a bad directory header and member data that would run past
// the end of the bytes.
constexpr const char* kNotZip = "not a zip archive (or a damaged one)";
constexpr const char* kTooLargeForZip = "the archive is too large for a zip file";

// Zip fields are little-endian: 0x0800 goes out as 00 08. Bits above the low 16 are dropped, so
// callers check ranges first.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// The low half goes first, which keeps the whole value little-endian: 0x04034B50 becomes 50 4B 03
// 04.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

enum class InflateOutcome { Ok, Broken };

// Raw deflate with the output capped at `limit` bytes. Output that would pass
// the cap, a stream that ends before its final block, or any format error is
// Broken; a complete stream that gives fewer bytes is Ok and the caller checks
// the length.
InflateOutcome inflate_capped(std::span<const std::uint8_t> in, std::uint64_t limit,
                              std::vector<std::uint8_t>& out) {
    // The taker always returns true, so the outcome is never Stopped; Cap, Truncated and Corrupt
    // all fold into Broken. On Broken, `out` may already hold the bytes produced before the
    // failure.
    const auto end = detail::inflate_pieces(in, limit, [&out](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
    });
    return end == detail::InflateEnd::End ? InflateOutcome::Ok : InflateOutcome::Broken;
}

// Raw deflate at level 6; nullopt-like empty result with ok=false on a zlib failure.
bool deflate_raw(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    z_stream zs{};
    // Negative window bits select raw deflate without the zlib header and trailer, which is the
    // form zip members use. inflate_pieces passes the same value.
    if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // deflateBound gives the worst-case length, so a single deflate call with Z_FINISH has room
    // for the whole stream and no output loop is needed.
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // Only Z_STREAM_END means the final block was written; Z_OK here would mean output is still
    // pending, and the truncated result must not be used.
    const bool ok = rc == Z_STREAM_END;
    out.resize(ok ? zs.total_out : 0);
    deflateEnd(&zs);
    return ok;
}

std::string_view last_component(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// The length test comes first because the subtraction is unsigned and would wrap for a tail longer
// than `s`. The comparison is case-sensitive, so callers that ignore case lowercase the name
// beforehand.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

namespace detail {

std::optional<EndRecord> find_end_record(std::span<const std::uint8_t> bytes) {
    const std::uint64_t len = bytes.size();
    if (len < kEndRecordSize) return std::nullopt;
    // The match nearest the end wins.
    const std::uint64_t highest = len - kEndRecordSize;
    // With 100000 bytes the search covers offsets 99978 down to 34443, one for each possible
    // comment length. Shorter archives are searched down to offset 0.
    const std::uint64_t lowest =
        len > kEndRecordSize + kLongestComment ? len - (kEndRecordSize + kLongestComment) : 0;
    // The test compares before it decrements, so the body sees `highest` down to `lowest`
    // inclusive and an unsigned `p` can still stop at 0. For a 22-byte archive both limits are 0
    // and the body runs once, with p = 0.
    for (std::uint64_t p = highest + 1; p-- > lowest;) {
        const std::uint8_t* at = bytes.data() + p;
        if (base::load_le<std::uint32_t>(at) != kEndSignature) continue;
        EndRecord end;
        end.at = p;
        end.disk = base::load_le<std::uint16_t>(at + 4);
        end.dir_disk = base::load_le<std::uint16_t>(at + 6);
        end.count = base::load_le<std::uint16_t>(at + 10);
        end.dir_offset = base::load_le<std::uint32_t>(at + 16);
        return end;
    }
    return std::nullopt;
}

bool CentralHeader::is_link() const {
    // The host must be tested too, since the high half of the attributes holds a Unix mode only
    // for that host. For example, external 0xA1FF0000 shifts to octal 0120777, and masking leaves
    // 0120000, a link.
    return (made_by >> 8) == kHostUnix && ((external >> 16) & kUnixTypeMask) == kUnixLink;
}

std::optional<CentralHeader> read_central_header(std::span<const std::uint8_t> bytes,
                                                 std::uint64_t& at) {
    const std::uint64_t len = bytes.size();
    const std::uint64_t h = at;
    // The sum is 64-bit, so a directory offset near the 32-bit limit cannot wrap round and pass
    // the check. The bounds test must stay ahead of the signature load.
    if (h + kCentralFixed > len ||
        base::load_le<std::uint32_t>(bytes.data() + h) != kCentralSignature)
        return std::nullopt;
    const std::uint8_t* p = bytes.data() + h;
    CentralHeader c;
    c.made_by = base::load_le<std::uint16_t>(p + 4);
    c.flags = base::load_le<std::uint16_t>(p + 8);
    c.method = base::load_le<std::uint16_t>(p + 10);
    c.crc = base::load_le<std::uint32_t>(p + 16);
    c.packed_size = base::load_le<std::uint32_t>(p + 20);
    c.size = base::load_le<std::uint32_t>(p + 24);
    const std::uint64_t nlen = base::load_le<std::uint16_t>(p + 28);
    const std::uint64_t elen = base::load_le<std::uint16_t>(p + 30);
    const std::uint64_t clen = base::load_le<std::uint16_t>(p + 32);
    c.external = base::load_le<std::uint32_t>(p + 38);
    c.local_offset = base::load_le<std::uint32_t>(p + 42);
    // Only the name has to lie inside the bytes, because it is the only variable part read. An
    // extra field or comment that runs past the end leaves `at` out of range, and the next call
    // then returns nothing.
    if (h + kCentralFixed + nlen > len) return std::nullopt;
    c.name = std::string_view(reinterpret_cast<const char*>(p + kCentralFixed),
                              static_cast<std::size_t>(nlen));
    // `at` moves only on success; after a failure it still points at the header that could not be
    // read.
    at = h + kCentralFixed + nlen + elen + clen;
    return c;
}

std::optional<std::uint64_t> member_data_offset(std::span<const std::uint8_t> bytes,
                                                std::uint64_t local_offset,
                                                std::uint64_t packed_size) {
    const std::uint64_t len = bytes.size();
    if (local_offset + kLocalFixed > len) return std::nullopt;
    // The name and extra lengths come from the local header itself, as its extra field may differ
    // in length from the directory's copy. A header at 100 with a 5-byte name and no extra field
    // puts the data at 100 + 30 + 5 = 135.
    const std::uint64_t data_at = local_offset + kLocalFixed +
                                  base::load_le<std::uint16_t>(bytes.data() + local_offset + 26) +
                                  base::load_le<std::uint16_t>(bytes.data() + local_offset + 28);
    // Data that ends exactly at the last byte passes, and so does an empty member whose data would
    // start there.
    if (data_at + packed_size > len) return std::nullopt;
    return data_at;
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    // Starting from the earlier result makes calls chain: feeding a buffer in several parts gives
    // the same value as feeding it at once. An empty span skips the loop and returns `crc`
    // unchanged.
    uLong running = crc;
    std::size_t at = 0;
    // zlib takes 32-bit lengths; large buffers go in slices.
    while (at < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        running = ::crc32(running, bytes.data() + at, static_cast<uInt>(n));
        at += n;
    }
    return static_cast<std::uint32_t>(running);
}

InflateEnd inflate_pieces(std::span<const std::uint8_t> in, std::uint64_t cap,
                          const std::function<bool(std::span<const std::uint8_t>)>& take) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return InflateEnd::Corrupt;
    // zlib counts input in 32-bit units; the central directory's sizes are 32-bit
    // so the compressed span always fits.
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    // A member capped small (most of a workbook's or a KMZ's) needs no more
    // room than its cap.
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::clamp<std::uint64_t>(cap, 1, kPieceBytes)));
    std::uint64_t produced = 0;
    InflateEnd end = InflateEnd::Corrupt;
    for (;;) {
        // Full: one byte of scratch tells whether the stream would go on.
        std::uint8_t probe = 0;
        // Once the cap is reached, a one-byte probe separates a stream that is finished from one
        // that has more. With cap 5, a 5-byte stream yields nothing into the probe and ends as
        // End, while a 6-byte stream fills it and ends as Cap. A cap of 0 probes from the first
        // round, so an empty stream still ends as End.
        const bool probing = produced >= cap;
        const uInt room =
            probing ? 1u : static_cast<uInt>(std::min<std::uint64_t>(piece.size(), cap - produced));
        zs.next_out = probing ? &probe : piece.data();
        zs.avail_out = room;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const uInt got = room - zs.avail_out;
        // The probe byte is neither counted nor handed to `take`, which keeps the output within
        // the cap.
        if (probing && got > 0) {
            end = InflateEnd::Cap;
            break;
        }
        if (got > 0) {
            produced += got;
            // `piece` is overwritten in the next round, so the taker has to copy what it wants to
            // keep before it returns.
            if (!take(std::span<const std::uint8_t>(piece.data(), got))) {
                end = InflateEnd::Stopped;
                break;
            }
        }
        // The return code is looked at only after the bytes are handed on, because one inflate
        // call can both deliver the last bytes and report the end. Testing it earlier would lose
        // that last piece.
        if (rc == Z_STREAM_END) {
            end = InflateEnd::End;
            break;
        }
        // Z_BUF_ERROR only means that this call could make no progress, so it is left to the
        // truncation test below. Pieces delivered before a format error have already reached the
        // taker.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            end = InflateEnd::Corrupt;
            break;
        }
        // No progress possible: the input ran out before the stream ended.
        if (got == 0 && (zs.avail_in == 0 || rc == Z_BUF_ERROR)) {
            end = InflateEnd::Truncated;
            break;
        }
    }
    inflateEnd(&zs);
    return end;
}

}  // namespace detail

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    return detail::crc32_update(0, bytes);
}

base::Result<std::vector<ZipMember>> read_members(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t budget,
                                                  const MemberFilter& filter) {
    // An empty filter is passed on as empty, and read_entries then accepts nothing. Wrapped in the
    // lambda below, it would throw std::bad_function_call at the first file entry.
    if (!filter) return read_entries(bytes, budget, EntryFilter{});
    return read_entries(bytes, budget, [&filter](const EntryInfo& e) { return filter(e.name); });
}

base::Result<std::vector<ZipMember>> read_entries(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t budget, const EntryFilter& filter) {
    const auto end = detail::find_end_record(bytes);
    if (!end) return base::fail(kNotZip);
    const std::uint32_t count = end->count;
    if (count > kMaxEntries) {
        return base::fail("the archive holds " + std::to_string(count) + " entries; at most " +
                          std::to_string(kMaxEntries) + " can be read");
    }
    std::uint64_t h = end->dir_offset;
    // `remaining` starts no higher than kMaxBudget, whatever the caller asks for, and shrinks with
    // each accepted member.
    std::uint64_t remaining = std::min(budget, kMaxBudget);

    std::vector<ZipMember> members;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each call moves `h` on to the next header, so skipped entries must still be parsed to
        // reach the later ones.
        const auto header = detail::read_central_header(bytes, h);
        if (!header) return base::fail(kNotZip);
        const std::uint16_t method = header->method;
        const std::uint32_t crc = header->crc;
        const std::uint64_t csize = header->packed_size;
        const std::uint64_t usize = header->size;
        std::string name = base::text::decode_lossy(header->name);

        // Folders are dropped before the filter sees them, so they take no position in
        // list_entries or read_listed.
        if (!name.empty() && name.back() == '/') continue;
        // The filter runs exactly once for each file entry reached, in directory order;
        // read_listed counts these calls to know its position. EntryInfo::name views the local
        // `name`, which is gone by the next entry.
        if (!filter || !filter(EntryInfo{name, header->is_link(), usize})) continue;

        // The data range is checked only for accepted entries, so listing an archive does not fail
        // on a member whose data is out of range.
        const auto data_at = detail::member_data_offset(bytes, header->local_offset, csize);
        if (!data_at) return base::fail(kNotZip);

        // Declared sizes are charged before anything is decoded, so a bomb stops
        // at the budget.
        if (usize > kMaxBudget || usize > remaining) return base::fail(name + " is too large");
        // With a budget of 100, a 60-byte member leaves 40, and a following 50-byte member fails
        // the whole read. Members already unpacked are then discarded, not returned.
        remaining -= usize;

        const auto data =
            bytes.subspan(static_cast<std::size_t>(*data_at), static_cast<std::size_t>(csize));
        std::vector<std::uint8_t> out;
        if (method == 0) {
            if (csize != usize) return base::fail(name + " is damaged (wrong size)");
            out.assign(data.begin(), data.end());
        } else if (method == 8) {
            // The declared size serves as the output cap, so a stream that holds more than it
            // declared is refused without its excess being stored.
            if (inflate_capped(data, usize, out) != InflateOutcome::Ok)
                return base::fail(name + " is damaged");
        } else {
            return base::fail(name + " uses an unsupported compression (" + std::to_string(method) +
                              ")");
        }
        // Catches a deflate stream that ended properly but gave fewer bytes than declared, which
        // inflate_capped accepts.
        if (out.size() != usize) return base::fail(name + " is damaged (wrong size)");
        if (crc32(out) != crc) return base::fail(name + " is damaged (checksum mismatch)");
        // `name` is moved last because the error messages above still need it.
        members.push_back(ZipMember{std::move(name), std::move(out)});
    }
    return members;
}

bool is_data_member(std::string_view name) {
    // macOS archivers add "__MACOSX" folders and "._" resource files.
    std::size_t start = 0;
    // Every folder on the path is tested, not just the file name, so "a/__MACOSX/b.csv" and
    // "a/._b.csv" are both refused.
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "__MACOSX" || part.starts_with("._")) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    const std::string_view last = last_component(name);
    if (last == "..") return false;
    const std::size_t dot = last.rfind('.');
    // A name whose only dot comes first, such as ".csv", counts as having no extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = base::text::ascii_lowercase(last.substr(dot + 1));
    if (ext.empty()) return false;

    if (ext.size() == 3) {
        // These three-letter extensions include companion files that cannot stand alone as a data
        // set, such as the index and attribute table of a shapefile; they must be kept with their
        // main file.
        static constexpr std::array<std::string_view, 6> side = {"shp", "shx", "dbf",
                                                                 "prj", "cpg", "mid"};
        if (std::find(side.begin(), side.end(), ext) != side.end()) return true;
        // Only the double extension is accepted: "city.osm.pbf" passes and "tile.pbf" does not.
        // The early return keeps a plain "pbf" from matching the table below.
        if (ext == "pbf") return ends_with(base::text::ascii_lowercase(name), ".osm.pbf");
        // Archives and plain notes inside the archive are never opened.
        if (ext == "zip" || ext == "txt") return false;
    }
    static constexpr std::array<std::string_view, 31> known = {
        "geojson", "json", "csv",  "tsv",     "txt",        "shp",    "zip",     "kml",
        "kmz",     "gpx",  "gpkg", "parquet", "geoparquet", "fgb",    "xlsx",    "xlsm",
        "xlsb",    "xls",  "ods",  "rss",     "atom",       "georss", "landxml", "xml",
        "gml",     "dxf",  "mif",  "pbf",     "topojson",   "las",    "laz"};
    return std::find(known.begin(), known.end(), ext) != known.end();
}

base::Result<std::vector<ZipMember>> read_kml_entries(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t budget) {
    // A symbolic link's data is the path it points to, never a document.
    return read_entries(bytes, budget,
                        [](const EntryInfo& e) { return !e.is_link && is_kml_member(e.name); });
}

base::Result<std::vector<ZipMember>> read_all_entries(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t budget) {
    // Links are left out for the same reason as in read_kml_entries, and as the filter refuses
    // them they use up none of the budget.
    return read_entries(bytes, budget, [](const EntryInfo& e) { return !e.is_link; });
}

base::Result<std::vector<EntryName>> list_entries(std::span<const std::uint8_t> bytes) {
    std::vector<EntryName> out;
    // A budget of 0 is enough, because every entry is refused before sizes are charged. The name
    // is copied into `out` since the view does not outlive the call.
    auto none = read_entries(bytes, 0, [&](const EntryInfo& e) {
        out.push_back(EntryName{std::string(e.name), e.is_link, e.size});
        return false;
    });
    if (!none) return base::fail(std::move(none.error()));
    return out;
}

base::Result<std::vector<ZipMember>> read_listed(std::span<const std::uint8_t> bytes,
                                                 std::uint64_t budget,
                                                 std::span<const std::size_t> positions) {
    std::size_t at = 0;
    return read_entries(bytes, budget, [&](const EntryInfo&) {
        // `at` advances on every call, kept or not, so it matches the index in list_entries.
        // Positions {0, 2, 2} keep the first and third entries, the third once. The binary search
        // needs ascending order, and a position past the last entry simply matches nothing.
        return std::binary_search(positions.begin(), positions.end(), at++);
    });
}

bool is_kml_member(std::string_view name) {
    return ends_with(base::text::ascii_lowercase(name), ".kml");
}

bool is_workbook_part(std::string_view name) {
    return ends_with(name, ".xml") || ends_with(name, ".bin");
}

base::Result<std::vector<std::uint8_t>> write_archive(const std::vector<ZipMember>& members) {
    constexpr std::uint64_t kMax16 = 65535;
    constexpr std::uint64_t kMax32 = 4294967295ULL;
    // The entry count is stored in 16 bits. This and the later range checks come before the casts,
    // which would otherwise silently cut a value down.
    if (members.size() > kMax16) return base::fail(kTooLargeForZip);

    std::vector<std::uint8_t> archive;
    std::vector<std::uint8_t> central;
    for (const ZipMember& m : members) {
        if (m.name.size() > kMax16 || m.bytes.size() > kMax32) return base::fail(kTooLargeForZip);
        const std::uint32_t crc = crc32(m.bytes);
        std::vector<std::uint8_t> packed;
        // Empty members skip deflate, and a zlib failure or a result that is not strictly shorter
        // falls back to storing the bytes as they are.
        const bool deflated =
            !m.bytes.empty() && deflate_raw(m.bytes, packed) && packed.size() < m.bytes.size();
        const std::vector<std::uint8_t>& data = deflated ? packed : m.bytes;
        const std::uint16_t method = deflated ? 8 : 0;
        // Taken before the local header is written, as the directory entry must point at that
        // header and not at the data.
        const std::uint64_t offset = archive.size();
        if (offset > kMax32) return base::fail(kTooLargeForZip);

        // The sizes and CRC are known before the header goes out, so they stand in it directly and
        // no data descriptor has to follow the data. The fixed fields up to the name must add up
        // to kLocalFixed, 30 bytes.
        put32(archive, kLocalSignature);
        put16(archive, 20);      // version needed
        put16(archive, 0x0800);  // UTF-8 names
        put16(archive, method);
        put16(archive, 0);       // time
        put16(archive, 0x0021);  // 1 January 1980
        put32(archive, crc);
        put32(archive, static_cast<std::uint32_t>(data.size()));
        put32(archive, static_cast<std::uint32_t>(m.bytes.size()));
        put16(archive, static_cast<std::uint32_t>(m.name.size()));
        put16(archive, 0);
        archive.insert(archive.end(), m.name.begin(), m.name.end());
        archive.insert(archive.end(), data.begin(), data.end());

        // The directory has to follow the last member, so its entries collect in a separate
        // buffer. Method, CRC, sizes and name repeat the local header and must stay in step with
        // it.
        put32(central, kCentralSignature);
        // The high byte is 0, not the Unix host, so is_link is false for every member written
        // here.
        put16(central, 20);  // made by: MS-DOS attributes
        put16(central, 20);
        put16(central, 0x0800);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x0021);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, static_cast<std::uint32_t>(m.bytes.size()));
        put16(central, static_cast<std::uint32_t>(m.name.size()));
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, static_cast<std::uint32_t>(offset));
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    const std::uint64_t dir_offset = archive.size();
    // The directory's size and start are both 32-bit fields in the end record. One stored 3-byte
    // member named "a.csv" gives a start of 30 + 5 + 3 = 38 and a size of 46 + 5 = 51, and the
    // whole archive takes 38 + 51 + 22 = 111 bytes.
    if (dir_offset > kMax32 || central.size() > kMax32) return base::fail(kTooLargeForZip);
    archive.insert(archive.end(), central.begin(), central.end());
    put32(archive, kEndSignature);
    put16(archive, 0);
    put16(archive, 0);
    // The count is written twice, for this disk and for the whole archive; with a single disk the
    // two are equal. find_end_record reads the second.
    put16(archive, static_cast<std::uint32_t>(members.size()));
    put16(archive, static_cast<std::uint32_t>(members.size()));
    put32(archive, static_cast<std::uint32_t>(central.size()));
    put32(archive, static_cast<std::uint32_t>(dir_offset));
    // A comment length of 0 makes the end record the last 22 bytes, so find_end_record matches it
    // at the first offset it tries.
    put16(archive, 0);
    return archive;
}

}  // namespace orvella::data::zip
