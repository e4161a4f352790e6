#pragma once
// PMTiles version 3 archives read in place by byte ranges, wherever they lie:
// a web server, an S3-compatible store or a local file. The header (with the
// root directory and the metadata) is read once per archive, leaf directories
// as tiles need them, each tile by one range read. Every step continues in
// the callback of its read; nothing here blocks but `wait_for_header`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"
#include "tiles/fetch/entry.hpp"

namespace orvella::tiles::pmtiles {

enum class Compression : std::uint8_t { None, Gzip, Brotli, Zstd };

struct Entry {
    std::uint64_t tile_id = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t run_length = 0;
    bool operator==(const Entry&) const = default;
};
// Entries in file order (ascending tile id); shared read-only once parsed.
using Directory = std::vector<Entry>;
using SharedDirectory = std::shared_ptr<const Directory>;

struct Header {
    double min_lon = 0, min_lat = 0, max_lon = 0, max_lat = 0;
    base::JsonValue metadata;  // null when absent or unreadable
    std::uint64_t leaf_directories_offset = 0;
    std::uint64_t leaf_directories_length = 0;
    std::uint64_t tile_data_offset = 0;
    std::uint64_t tile_data_length = 0;
    SharedDirectory root;
    std::uint8_t min_zoom = 0;
    std::uint8_t max_zoom = 0;
    std::uint8_t tile_type = 0;  // 0 unknown, 1 MVT, 2 PNG, 3 JPEG, 4 WebP, 5 AVIF
    // The place and zoom the archive suggests opening at; none when the
    // header ends before them.
    struct Center {
        double lon = 0, lat = 0;
        std::uint8_t zoom = 0;
        bool operator==(const Center&) const = default;
    };
    std::optional<Center> center;
    Compression internal_compression = Compression::None;
    Compression tile_compression = Compression::None;
};
using SharedHeader = std::shared_ptr<const Header>;

// The archive's answer to a tile request: the tile's bytes (an empty vector
// when the archive has no such tile) or a message; called exactly once.
using Reply = fetch::ReplyFn;

// The fetch cache's reader of "pmtiles:{z}/{x}/{y}@{archive}" addresses.
void fetch_tile(std::string address, Reply reply);

using HeaderCallback = std::move_only_function<void(base::Result<SharedHeader>)>;
void with_header(const std::string& archive, HeaderCallback callback);

struct Pending {};
struct Failed {
    std::string message;
};
using HeaderState = std::variant<Pending, SharedHeader, Failed>;
// Never waits: an unknown archive, or one failed 60 s ago or more, starts its
// header read and answers Pending.
HeaderState header_state(const std::string& archive);
// Blocks at most `limit`; "{archive}: no answer in {seconds} s" on time-out.
base::Result<SharedHeader> wait_for_header(const std::string& archive,
                                           std::chrono::nanoseconds limit);

// False for "orvella-s3:" (exact case) and, ASCII case ignored, "http://",
// "https://" and "s3://" addresses; true otherwise.
bool is_local(std::string_view address);
// Nothing for a full local ".pmtiles" path (bare or after "file://").
base::Result<void> check_local_path(std::string_view address);

std::string attribution(const base::JsonValue& metadata);
std::vector<std::string> vector_layer_ids(const base::JsonValue& metadata);

// All web layers reloaded: Ready and Failed headers and Ready leaves go.
void clear_caches();
// One archive forgotten (its header unless Loading, its Ready leaves).
void forget(const std::string& archive);

// The pieces of the format, open for tests and fuzz targets.
std::uint64_t tile_id(std::uint8_t z, std::uint32_t x, std::uint32_t y);
base::Result<Directory> parse_directory(std::span<const std::uint8_t> bytes);
base::Result<std::vector<std::uint8_t>> decompress(Compression compression,
                                                   std::span<const std::uint8_t> bytes);
// The header checks of the first read's bytes (root directory parsed,
// metadata left null), without any reading.
base::Result<Header> parse_header(std::span<const std::uint8_t> bytes);

// Leaf directories and their accounted bytes, for tests.
std::size_t leaf_count();
std::uint64_t leaf_bytes();

// Parsed leaf directories are kept up to 256 of them and up to this many
// accounted bytes (entries x 32); settled headers up to 256 archives and up
// to kMaxHeaderBytes (root entries x 32 plus the metadata text).
inline constexpr std::size_t kMaxLeafEntries = 256;
inline constexpr std::uint64_t kMaxLeafBytes = 64ull << 20;
inline constexpr std::size_t kMaxSettledHeaders = 256;
inline constexpr std::uint64_t kMaxHeaderBytes = 256ull << 20;

namespace testing {
// A monotonic clock for the failure memory (an empty function restores the
// real one).
void set_clock(std::function<std::chrono::steady_clock::time_point()> now);
// Another byte bound for the leaf cache (0 restores kMaxLeafBytes).
void set_leaf_byte_limit(std::uint64_t bytes);
// Another byte bound for the settled headers (0 restores kMaxHeaderBytes),
// and the accounted bytes of the Ready ones.
void set_header_byte_limit(std::uint64_t bytes);
std::uint64_t header_bytes();
// Empties the header map and the leaf cache, restores the clock and bound.
void reset();
// Archives in the header map (any state).
std::size_t header_count();
}  // namespace testing

}  // namespace orvella::tiles::pmtiles
