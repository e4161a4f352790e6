/*
 * Serves reads from whichever byte ranges have been fetched so far, and notes the first one that
 * was wanted but absent. A read that misses writes to the MissRecord and fails; whoever shares
 * that record can fetch the range, add it with insert and start again with a fresh reader. Readers
 * share one map of ranges, which insert copies first when another holds it. read_part_file builds
 * such a reader from stored bytes, checking each size before using it.
 */
#include "data/raster/kept_parts.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/saturate.hpp"

namespace orvella::data::geotiff {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t le64(const std::uint8_t* p) {
    return uint_at(p, 8, true);
}

}  // namespace

// Test and write happen under one lock, so of two threads missing at once one range is kept whole.
void MissRecord::record(std::uint64_t start, std::uint64_t end) {
    std::lock_guard lock(mutex_);
    if (set_) return;
    set_ = true;
    start_ = start;
    end_ = end;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> MissRecord::get() const {
    std::lock_guard lock(mutex_);
    if (!set_) return std::nullopt;
    return std::pair{start_, end_};
}

// Null pointers are replaced by empty objects, because the methods use both without checking.
KeptPartsReader::KeptPartsReader(std::optional<std::uint64_t> length,
                                 std::shared_ptr<KeptParts> parts, std::shared_ptr<MissRecord> miss)
    : length_(length),
      parts_(parts ? std::move(parts) : std::make_shared<KeptParts>()),
      miss_(miss ? std::move(miss) : std::make_shared<MissRecord>()) {}

KeptPartsReader KeptPartsReader::fresh() const {
    return KeptPartsReader(length_, parts_, std::make_shared<MissRecord>());
}

base::Result<std::size_t> KeptPartsReader::read(std::span<std::uint8_t> out) {
    if (out.empty()) return std::size_t{0};
    // At or past a known end this is the end of the file, not a miss.
    if (length_ && position_ >= *length_) return std::size_t{0};
    const auto& map = parts_->parts;
    // The range starting last at or before the position is the only one tried. With 100 bytes kept
    // at 0 and 50 at 200, position 210 finds 40 bytes there, while position 150 lies past the
    // first range and is a miss.
    auto it = map.upper_bound(position_);
    if (it != map.begin()) {
        --it;
        const std::uint64_t start = it->first;
        const std::uint64_t size = it->second ? it->second->size() : 0;
        const std::uint64_t inside = position_ - start;
        if (inside < size) {
            std::uint64_t n = std::min<std::uint64_t>(out.size(), size - inside);
            if (length_) n = std::min(n, *length_ - position_);
            std::memcpy(out.data(), it->second->data() + inside, static_cast<std::size_t>(n));
            position_ = base::sat_add_u64(position_, n);
            return static_cast<std::size_t>(n);
        }
    }
    // The whole request is recorded, clipped to a known length: 100 bytes wanted at 150 give [150,
    // 250). The position doesn't move.
    std::uint64_t end = base::sat_add_u64(position_, out.size());
    if (length_) end = std::min(end, *length_);
    miss_->record(position_, end);
    return base::fail(std::string(kBytesNotReadYet));
}

base::Result<std::uint64_t> KeptPartsReader::seek(SeekFrom from, std::int64_t offset) {
    std::uint64_t base = 0;
    switch (from) {
        case SeekFrom::Start:
            base = 0;
            break;
        case SeekFrom::Current:
            base = position_;
            break;
        case SeekFrom::End:
            if (length_) {
                base = *length_;
            } else if (!parts_->parts.empty()) {
                // Without a known length, the end of the last kept range serves as the end, or 0
                // if nothing is kept.
                const auto& last = *parts_->parts.rbegin();
                base = base::sat_add_u64(last.first, last.second ? last.second->size() : 0);
            }
            break;
    }
    std::uint64_t target = 0;
    if (offset >= 0) {
        const auto add = static_cast<std::uint64_t>(offset);
        if (add > kU64Max - base) return base::fail("seek before the start");
        target = base + add;
    } else {
        // Negate through unsigned arithmetic: -INT64_MIN does not fit an int64.
        const std::uint64_t back = ~static_cast<std::uint64_t>(offset) + 1;
        if (back > base) return base::fail("seek before the start");
        target = base - back;
    }
    // A failed seek returns earlier and leaves the position as it was.
    position_ = target;
    return target;
}

KeptPartsReader KeptParts::insert(KeptPartsReader reader, std::uint64_t start, KeptBytes bytes) {
    // Another reader holding the map sees it unchanged: change a copy.
    if (reader.parts_.use_count() > 1) reader.parts_ = std::make_shared<KeptParts>(*reader.parts_);
    reader.parts_->parts.insert_or_assign(start, std::move(bytes));
    return reader;
}

std::optional<KeptPartsReader> read_part_file(std::span<const std::uint8_t> bytes) {
    const std::uint64_t n = bytes.size();
    if (n < 16 || std::memcmp(bytes.data(), kPartFileMagic.data(), 16) != 0) return std::nullopt;
    if (n < 32) return std::nullopt;
    // The count lies at byte 24, after the magic and the total length at 16. Parts follow from
    // byte 32, each as start, length and bytes.
    const std::uint64_t count = le64(bytes.data() + 24);
    if (count > kMaxPartFileParts) return std::nullopt;
    const std::uint64_t total = le64(bytes.data() + 16);
    std::optional<std::uint64_t> length;
    // The largest 64-bit value stands for an unknown length.
    if (total != kU64Max) length = total;
    KeptPartsReader reader(length, std::make_shared<KeptParts>(), std::make_shared<MissRecord>());
    std::uint64_t at = 32;
    for (std::uint64_t i = 0; i < count; ++i) {
        // `at` never exceeds n, so this subtraction can't wrap.
        if (n - at < 16) return std::nullopt;
        const std::uint64_t s = le64(bytes.data() + at);
        const std::uint64_t l = le64(bytes.data() + at + 8);
        at += 16;
        // This has to come before the sum s + l is formed below.
        if (l > kU64Max - s) return std::nullopt;
        if (length && s + l > *length) return std::nullopt;
        if (l > n - at) return std::nullopt;
        auto copy = std::make_shared<const std::vector<std::uint8_t>>(
            bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + l));
        // Moving the reader in keeps its map singly owned, so insert doesn't copy the map for each
        // part.
        reader = KeptParts::insert(std::move(reader), s, std::move(copy));
        at += l;
    }
    // Bytes left over after the last part make the file invalid.
    if (at != n) return std::nullopt;
    return reader;
}

}  // namespace orvella::data::geotiff
