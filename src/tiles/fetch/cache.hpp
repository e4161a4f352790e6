#pragma once
// The fetch cache: the process-wide memory of the decoded answers drawing asks
// for again and again (tiles, styles, sprites, tile-service descriptions). It
// answers at once with what it holds; on a miss it queues the fetch through
// the per-host schedule, and the answer is decoded once where it arrives.
// Nobody is called back: the generation counter and the pending count tell
// observers that something changed or is still outstanding.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "tiles/fetch/pool.hpp"

namespace orvella::tiles {

// A premultiplied 8-bit RGBA picture, rows from the top.
struct PictureAnswer {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// A vector tile: its decoded layers, or, while no decoder is installed, its
// inflated bytes (a decoded tile keeps no bytes: nothing reads them again).
struct VectorTileAnswer {
    std::vector<std::uint8_t> bytes;
    // The decoded layers, owned by the vector-tile reader (none until one is
    // installed; see `cache::set_vector_decoder`).
    std::shared_ptr<const void> layers;
};
struct JsonAnswer {
    std::shared_ptr<const nlohmann::json> value;
};
struct EmptyAnswer {};

struct CachedAnswer {
    std::variant<PictureAnswer, VectorTileAnswer, JsonAnswer, EmptyAnswer> value;
    // The bytes the answer is accounted at, measured once by `decode_answer`
    // (0: not measured; `answer_size` then works it out).
    std::uint64_t size = 0;
};
using SharedAnswer = std::shared_ptr<const CachedAnswer>;

namespace cache {

inline constexpr std::uint64_t kEvictAbove = 402653184;  // 384 MiB
inline constexpr std::uint64_t kEvictTo = 301989888;     // 288 MiB
inline constexpr std::uint64_t kMaxAnswerBytes = 16ull << 20;

struct Ready {
    SharedAnswer answer;
};
struct Loading {};
struct Failed {
    std::string message;
};
using Answer = std::variant<Ready, Loading, Failed>;

Answer request(std::string_view address, AnswerKind kind);
SharedAnswer peek(std::string_view address);
void reload_all();
void forget(std::string_view address);

// Decoding of answers, on the thread that delivers them.
base::Result<SharedAnswer> decode_answer(std::vector<std::uint8_t> bytes, AnswerKind kind);
base::Result<PictureAnswer> decode_picture(std::span<const std::uint8_t> bytes);
// The raw picture form a tile reader may answer instead of a picture file:
// the magic, width and height (u32, little-endian), then width x height
// straight-alpha RGBA pixels, rows from the top. Taken without any decoding.
inline constexpr std::string_view kRawPictureMagic = "ORVELLA-RGBA";
inline constexpr std::size_t kRawPictureHeader = 20;
std::vector<std::uint8_t> raw_picture(std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> pixels);
// The bytes an answer is accounted at: by its real size, so that no kind of
// answer escapes the cache's budget. A picture counts its pixel bytes
// (width x height x 4); a vector tile its inflated bytes plus its decoded
// layers; a JSON value at least its text's length (a walk of the value, each
// node 16 bytes plus its strings and member names); an empty answer 64.
std::uint64_t answer_size(const CachedAnswer& answer);

// The vector-tile reader installs its decoder here: (inflated bytes) to its
// layers and the bytes they take (0 when it does not measure them: twice the
// tile's bytes are then assumed), or the error message; with none installed
// the inflated bytes are kept undecoded.
struct DecodedLayers {
    std::shared_ptr<const void> layers;
    std::uint64_t bytes = 0;
};
using VectorDecoder = std::function<base::Result<DecodedLayers>(std::span<const std::uint8_t>)>;
void set_vector_decoder(VectorDecoder decoder);

// Counters, read without any lock.
std::uint64_t generation();
std::uint64_t pending();
// Raises the pending count for a byte-range fetch a reader counts itself.
void add_pending();
// The answer-arrived signal: raises the generation.
void answer_arrived();
// The request-finished signal: raises the generation, lowers the pending count.
void request_finished();

// Bytes accounted and entries held, for tests.
std::uint64_t total_bytes();
std::size_t entry_count();

// Clears are registered by the caches of the tile system above the fetch
// layer (sources, archives, styled drawing), run by `reload_all` in order.
void on_reload(std::function<void()> clear);
// Forgetting of one file by those caches, run by `forget`.
void on_forget(std::function<void(const std::string&)> forget_file);
// The archive tile readers ("pmtiles:", "cog:", "mbtiles:") install
// themselves by address prefix; a started job whose address begins with a
// registered prefix goes to its reader, any other to `fetch::submit`. The
// reader calls the reply exactly once. Tests register prefixes of their own.
void set_tile_reader(std::string prefix,
                     std::function<void(std::string address, fetch::ReplyFn reply)> reader);

namespace testing {
// A monotonic clock for tests (an empty function restores the real one).
void set_clock(std::function<Instant()> now);
// Empties the cache, the schedule and the counters between tests.
void reset();
}  // namespace testing

}  // namespace cache
}  // namespace orvella::tiles
