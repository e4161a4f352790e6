#pragma once
// Zip archives in memory: one reader for every caller that takes archives from
// users (zipped data sets, KMZ, workbook containers, project packages) and one
// writer for every archive the system produces. Stored and deflated members of
// single-disk archives only; no encryption, no ZIP64.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvella::data::zip {

// One member: its stored name (UTF-8, invalid sequences replaced by U+FFFD,
// separators kept as stored) and its uncompressed bytes.
struct ZipMember {
    std::string name;
    std::vector<std::uint8_t> bytes;

    bool operator==(const ZipMember&) const = default;
};

using MemberFilter = std::function<bool(std::string_view)>;

// What a filter may know of an entry before any of its data is read: the
// decoded name, whether a Unix archiver stored it as a symbolic link (host
// byte 3 in "version made by", S_IFLNK in the high half of the external
// attributes), and the uncompressed size the central directory declares. A
// link's data is the path it points to, never file content.
struct EntryInfo {
    std::string_view name;
    bool is_link = false;
    std::uint64_t size = 0;
};
using EntryFilter = std::function<bool(const EntryInfo&)>;

// No caller may take more than this many uncompressed bytes out of one archive.
inline constexpr std::uint64_t kMaxBudget = 1073741824ULL;  // 1 GiB
inline constexpr std::uint32_t kMaxEntries = 10000;

// Reads every member that `filter` accepts (folders, names ending in "/", are
// always skipped), checking sizes and CRC-32. `budget` caps the sum of the
// declared uncompressed sizes of the kept members; it is further capped at 1 GiB.
// Members come back in central-directory order.
base::Result<std::vector<ZipMember>> read_members(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t budget, const MemberFilter& filter);
// The same with a filter that also sees how each entry was stored.
base::Result<std::vector<ZipMember>> read_entries(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t budget, const EntryFilter& filter);

// The file entries whose names end in ".kml" (ASCII case ignored), and every
// file entry, in central-directory order, under `budget` uncompressed bytes.
// Failures carry the reader's own messages.
base::Result<std::vector<ZipMember>> read_kml_entries(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t budget);
base::Result<std::vector<ZipMember>> read_all_entries(std::span<const std::uint8_t> bytes,
                                                      std::uint64_t budget);

// A file entry as the central directory lists it; `size` is the declared
// uncompressed size, which reading the member checks.
struct EntryName {
    std::string name;
    bool is_link = false;
    std::uint64_t size = 0;

    bool operator==(const EntryName&) const = default;
};
// The file entries (folders left out) in central-directory order, without
// reading any member's data: the entries, in the order, that a filter of
// read_entries is shown.
base::Result<std::vector<EntryName>> list_entries(std::span<const std::uint8_t> bytes);
// The members at these positions of list_entries (ascending, repeats allowed
// and read once), in that order, under `budget` uncompressed bytes.
base::Result<std::vector<ZipMember>> read_listed(std::span<const std::uint8_t> bytes,
                                                 std::uint64_t budget,
                                                 std::span<const std::size_t> positions);

// Member filters of the callers.
bool is_data_member(std::string_view name);    // zipped data-file imports
bool is_kml_member(std::string_view name);     // KMZ documents: ends in ".kml", ASCII case ignored
bool is_workbook_part(std::string_view name);  // ends in ".xml" or ".bin", case as stored

// Builds a whole archive: deflated (level 6) when that is shorter, else stored;
// fixed time stamps, so the same members always give the same bytes.
// Fails with "the archive is too large for a zip file" past any 16/32-bit limit.
base::Result<std::vector<std::uint8_t>> write_archive(const std::vector<ZipMember>& members);

// CRC-32 of the zip format (IEEE 802.3, reflected); 0 for no bytes.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace orvella::data::zip
