#pragma once
// The byte ranges of a remote GeoTIFF fetched so far, and a reader over them
// that never blocks: a read of bytes that are not kept records the missing
// range and fails, so that the caller can fetch that range and try again.
// A part file is such a set of ranges stored in a file of its own format.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/raster/tiff_decoder.hpp"

namespace orvella::data::geotiff {

// One kept range's bytes: immutable, shared between every reader and copy.
using KeptBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The first 16 bytes of a part file.
inline constexpr std::string_view kPartFileMagic = "Orvella parts 1\n";
// A part file holds at most this many parts.
inline constexpr std::uint64_t kMaxPartFileParts = 1'048'576;
// The error of a read that reaches bytes not kept.
inline constexpr std::string_view kBytesNotReadYet = "orvella: bytes not read yet";

// The first byte range a reader missed, [start, end). Shared between a reader
// and the code that runs it; only the first miss is kept.
class MissRecord {
  public:
    // Records the range unless one is recorded already.
    void record(std::uint64_t start, std::uint64_t end);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> get() const;

  private:
    mutable std::mutex mutex_;
    bool set_ = false;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
};

class KeptPartsReader;

// The kept ranges of one GeoTIFF by start offset. Shared between readers and
// never changed while shared: `insert` changes a private copy.
struct KeptParts {
    std::map<std::uint64_t, KeptBytes> parts;

    // The reader with (start -> bytes) added, replacing a range that began at
    // the same offset. Readers that shared the old map keep seeing it as it
    // was. The reader's length, miss record and position are unchanged.
    static KeptPartsReader insert(KeptPartsReader reader, std::uint64_t start, KeptBytes bytes);
};

// A readable, seekable view of kept ranges. A read copies from one range
// only; a read of bytes not kept records the miss and fails with "orvella:
// bytes not read yet".
class KeptPartsReader final : public ByteSource {
  public:
    KeptPartsReader(std::optional<std::uint64_t> length, std::shared_ptr<KeptParts> parts,
                    std::shared_ptr<MissRecord> miss);
    KeptPartsReader(const KeptPartsReader&) = default;
    KeptPartsReader(KeptPartsReader&&) = default;
    KeptPartsReader& operator=(const KeptPartsReader&) = default;
    KeptPartsReader& operator=(KeptPartsReader&&) = default;

    base::Result<std::size_t> read(std::span<std::uint8_t> out) override;
    base::Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override;

    // The same length and kept ranges, with a new miss record, at position 0.
    KeptPartsReader fresh() const;

    // The remote file's total length, when known.
    const std::optional<std::uint64_t>& length() const { return length_; }
    const KeptParts& kept() const { return *parts_; }
    const std::shared_ptr<MissRecord>& miss() const { return miss_; }
    std::uint64_t position() const { return position_; }

  private:
    friend struct KeptParts;
    std::optional<std::uint64_t> length_;
    std::shared_ptr<KeptParts> parts_;
    std::shared_ptr<MissRecord> miss_;
    std::uint64_t position_ = 0;
};

// The reader of a part file's bytes (an empty miss record, position 0), or
// none when they are not a sound part file.
std::optional<KeptPartsReader> read_part_file(std::span<const std::uint8_t> bytes);

// The outcome of a read over kept ranges: the value; the first range that
// must be fetched before trying again; or why the file has to be read whole.
struct NeedsBytes {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const NeedsBytes&) const = default;
};
struct ReadWhole {
    std::string reason;
    bool operator==(const ReadWhole&) const = default;
};
template <class T>
struct OpenOutcome {
    std::variant<T, NeedsBytes, ReadWhole> v;

    T* ready() { return std::get_if<0>(&v); }
    const T* ready() const { return std::get_if<0>(&v); }
    const NeedsBytes* needs_bytes() const { return std::get_if<1>(&v); }
    const ReadWhole* read_whole() const { return std::get_if<2>(&v); }
};

}  // namespace orvella::data::geotiff
