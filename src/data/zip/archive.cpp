/*
 * Reads Zip archives held in memory: open lists the members from the central directory, and read
 * passes one member's unpacked bytes to a sink in pieces. open settles the directory's bounds and
 * the members' layout, while encryption, local signature and compression method are left to
 * check_member, which read runs first. The archive refers to the caller's bytes without copying
 * them, so they must outlive it. Size and checksum are compared after the sink has had the bytes,
 * so its output counts only once read has succeeded.
 */
#include "data/zip/archive.hpp"

#include <algorithm>
#include <utility>

#include "base/bytes.hpp"
#include "data/zip/zip_internal.hpp"

namespace orvella::data::zip {
namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kEncryptedFlag = 0x0001;

auto invalid(std::string_view detail) {
    return base::fail("invalid Zip archive: " + std::string(detail));
}

}  // namespace

base::Result<Archive> Archive::open(std::span<const std::uint8_t> bytes) {
    const auto end = detail::find_end_record(bytes);
    if (!end) return invalid("could not find the end of central directory");
    if (end->disk != 0 || end->dir_disk != 0)
        return base::fail("unsupported Zip archive: archives spanning several disks");
    // The directory cannot list more entries than its bytes hold.
    if (end->dir_offset > end->at || end->count * detail::kCentralFixed > end->at - end->dir_offset)
        return invalid("the central directory lies outside the archive");

    Archive archive;
    archive.bytes_ = bytes;
    archive.entries_.reserve(end->count);
    std::uint64_t at = end->dir_offset;
    for (std::uint32_t i = 0; i < end->count; ++i) {
        const auto header = detail::read_central_header(bytes, at);
        if (!header) return invalid("damaged central directory header");
        ArchiveEntry e;
        e.name = std::string(header->name);
        e.is_link = header->is_link();
        e.encrypted = (header->flags & kEncryptedFlag) != 0;
        e.size = header->size;
        e.packed_size = header->packed_size;
        e.method = header->method;
        e.crc = header->crc;
        e.header_offset = header->local_offset;
        archive.entries_.push_back(std::move(e));
    }
    // Each member's local header and data lie before the next member's (or
    // the directory): members sharing or overlapping their bytes would let a
    // small archive make a reader inflate the same data once per entry.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(archive.entries_.size());
    for (const ArchiveEntry& e : archive.entries_)
        spans.emplace_back(e.header_offset, e.packed_size);
    // The directory may list members in any order; sorting by offset puts each one next to the
    // member that follows it in the file.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::uint64_t limit = i + 1 < spans.size() ? spans[i + 1].first : end->dir_offset;
        const auto [offset, packed] = spans[i];
        // The data starts after the local header's own name and extra field.
        const auto data_at = detail::member_data_offset(bytes, offset, packed);
        // The tests before the subtraction keep it from wrapping. A member with data at 40 and 100
        // packed bytes passes with a limit of 140 and fails with 139. Two entries with the same
        // offset fail too, as the data of the first starts past its limit.
        if (offset > limit || !data_at || *data_at > limit || limit - *data_at < packed)
            return invalid("members overlap");
    }
    return archive;
}

std::optional<std::size_t> Archive::find(std::string_view name) const {
    // Names are compared exactly, and the first entry wins when a name occurs twice.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [name](const ArchiveEntry& e) { return e.name == name; });
    if (it == entries_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - entries_.begin());
}

base::Result<void> Archive::check_member(std::size_t index) const {
    if (index >= entries_.size()) return base::fail("specified file not found in archive");
    const ArchiveEntry& e = entries_[index];
    if (e.encrypted)
        return base::fail("unsupported Zip archive: Password required to decrypt file");
    // The offset has to be accepted before the signature is loaded, because the load itself checks
    // no bounds.
    if (!detail::member_data_offset(bytes_, e.header_offset, e.packed_size) ||
        base::load_le<std::uint32_t>(bytes_.data() + e.header_offset) != detail::kLocalSignature)
        return invalid("damaged local file header");
    if (e.method != kStored && e.method != kDeflated)
        return base::fail("unsupported Zip archive: compression method " +
                          std::to_string(e.method));
    return {};
}

base::Result<std::uint64_t> Archive::read(std::size_t index, std::uint64_t cap,
                                          const PieceSink& sink) const {
    // Must come before the dereference below: it has shown that index is in range and that the
    // data offset exists.
    if (auto ok = check_member(index); !ok) return base::fail(std::move(ok.error()));
    const ArchiveEntry& e = entries_[index];
    const std::uint64_t data_at =
        *detail::member_data_offset(bytes_, e.header_offset, e.packed_size);
    const auto data =
        bytes_.subspan(static_cast<std::size_t>(data_at), static_cast<std::size_t>(e.packed_size));

    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    std::optional<std::string> sink_error;
    // Both methods send their output through here, so the count and checksum cover exactly what
    // the sink was offered. The sink's error is kept aside because the return value can only say
    // stop.
    const auto take = [&](std::span<const std::uint8_t> piece) {
        produced += piece.size();
        crc = detail::crc32_update(crc, piece);
        if (auto r = sink(piece); !r) {
            sink_error = std::move(r.error());
            return false;
        }
        return true;
    };

    bool at_end = false;
    if (e.method == kStored) {
        const std::uint64_t n = std::min<std::uint64_t>(data.size(), cap);
        for (std::uint64_t off = 0; off < n; off += detail::kPieceBytes) {
            const std::uint64_t len = std::min<std::uint64_t>(detail::kPieceBytes, n - off);
            if (!take(data.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len))))
                return base::fail(std::move(*sink_error));
        }
        // With 300 stored bytes a cap of 100 leaves this false, and a cap of 300 makes it true. An
        // empty member skips the loop and still counts as read to its end.
        at_end = n == data.size();
    } else {
        switch (detail::inflate_pieces(data, cap, take)) {
            case detail::InflateEnd::End:
                at_end = true;
                break;
            // Reaching the cap is no error: at_end stays false, the checks below are skipped and
            // the count so far is returned.
            case detail::InflateEnd::Cap:
                break;
            case detail::InflateEnd::Stopped:
                return base::fail(std::move(*sink_error));
            case detail::InflateEnd::Truncated:
                return base::fail("i/o error: the compressed data ends too early");
            case detail::InflateEnd::Corrupt:
                return base::fail("i/o error: corrupt deflate stream");
        }
    }
    // A member read only up to the cap cannot be checked; its caller refuses
    // it for its size anyway.
    if (at_end) {
        if (produced != e.size) return base::fail("i/o error: the member's size does not match");
        if (crc != e.crc) return base::fail("i/o error: invalid checksum");
    }
    return produced;
}

}  // namespace orvella::data::zip
