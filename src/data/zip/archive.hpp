#pragma once
// A zip archive opened in memory whose members are read one at a time as
// streams, for callers that must bound what they take out of an archive by
// the bytes it really produces (plugin packages and their unpacking), not by
// what its directory declares. Stored and deflated members of single-disk
// archives; no ZIP64. Names are the stored bytes, unchanged.
//
// Error texts are the archive reader's own and reach users inside their
// callers' messages: "invalid Zip archive: " + a detail, "unsupported Zip
// archive: " + a detail ("Password required to decrypt file" for an
// encrypted member), "specified file not found in archive", and "i/o error: "
// + the cause for a member whose data is damaged (a CRC-32 mismatch, a
// truncated or corrupt deflate stream).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvella::data::zip {

// One central-directory entry, as stored.
struct ArchiveEntry {
    std::string name;                 // the stored bytes of the name
    bool is_link = false;             // a Unix archiver stored it as a symbolic link
    bool encrypted = false;           // general-purpose flag bit 0
    std::uint64_t size = 0;           // declared uncompressed size
    std::uint64_t packed_size = 0;    // declared compressed size
    std::uint16_t method = 0;         // 0 stored, 8 deflated, else unsupported
    std::uint32_t crc = 0;            // declared CRC-32
    std::uint64_t header_offset = 0;  // of its local header
};

// Takes each piece of a member's uncompressed bytes, in order; an error stops
// the read and is returned by it unchanged.
using PieceSink = std::function<base::Result<void>(std::span<const std::uint8_t>)>;

class Archive {
  public:
    // Reads the end record and the central directory. The bytes must outlive
    // the archive. Members whose local headers and data overlap are refused
    // ("invalid Zip archive: members overlap"), so no byte of the archive is
    // read as the data of two members.
    static base::Result<Archive> open(std::span<const std::uint8_t> bytes);

    std::size_t size() const { return entries_.size(); }
    const ArchiveEntry& entry(std::size_t index) const { return entries_[index]; }
    const std::vector<ArchiveEntry>& entries() const { return entries_; }
    // The first entry whose stored name equals `name` byte for byte.
    std::optional<std::size_t> find(std::string_view name) const;

    // Checks the member's local header, method and encryption before any data
    // is read: "unsupported Zip archive: Password required to decrypt file",
    // "unsupported Zip archive: compression method N", "invalid Zip archive:
    // …" for a damaged local header.
    base::Result<void> check_member(std::size_t index) const;

    // Streams the member's uncompressed bytes to `sink` in pieces of at most
    // 64 KiB, stopping once `cap` bytes have been produced; returns how many
    // were produced (at most `cap`). The CRC-32 is verified, and the size
    // checked against the declared one, only when the member was read to its
    // end within the cap: a mismatch fails with "i/o error: …". Failures of
    // `check_member` come first. Memory used is bounded by the piece size,
    // whatever the member declares.
    base::Result<std::uint64_t> read(std::size_t index, std::uint64_t cap,
                                     const PieceSink& sink) const;

  private:
    std::span<const std::uint8_t> bytes_;
    std::vector<ArchiveEntry> entries_;
};

}  // namespace orvella::data::zip
