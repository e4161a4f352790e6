#pragma once
// Files named by a web address, read in place by byte ranges.
//
// Format readers are synchronous parsers over a seekable stream. To run one
// against a web address the read driver retries it: each attempt runs against
// the bytes already cached; a read of bytes not yet cached fails at once with
// the would-block error "waiting for the file's bytes" and records what was
// wanted. After the attempt the wanted bytes become a few byte-range requests
// for the process-wide fetch hook; when the round's last reply is stored the
// parser runs again from the start. An attempt that wanted nothing is final.
//
// Locks (the hook slot, the file list, each file, each round) are held only
// for bookkeeping, never while the hook, the operation or the completion runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// What the hook is asked for besides the address: a tag and two values.
struct ByteRequest {
    enum class Kind : std::uint8_t { Range = 0, Tail = 1, Whole = 2 };
    Kind kind = Kind::Whole;
    // Range: bytes from `first` up to, not including, `second`.
    // Tail: the last `first` bytes of the file. Whole: neither is read.
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    static ByteRequest range(std::uint64_t start, std::uint64_t end) {
        return {Kind::Range, start, end};
    }
    static ByteRequest tail(std::uint64_t length) { return {Kind::Tail, length, 0}; }
    static ByteRequest whole() { return {Kind::Whole, 0, 0}; }
    bool operator==(const ByteRequest&) const = default;
};

struct FetchFailure {
    enum class Kind : std::uint8_t {
        Dropped = 0,   // abandoned ("dropped: the view moved on")
        PastEnd = 1,   // the range lies past the end of the file (HTTP 416)
        NoRanges = 2,  // the server answered the whole body instead of the range
        Other = 3,     // anything else; `message` tells
    };
    Kind kind = Kind::Other;
    std::string message;

    static FetchFailure dropped() { return {Kind::Dropped, {}}; }
    static FetchFailure past_end() { return {Kind::PastEnd, {}}; }
    static FetchFailure no_ranges() { return {Kind::NoRanges, {}}; }
    static FetchFailure other(std::string text) { return {Kind::Other, std::move(text)}; }
};

// The answer to one request: the bytes, or why there are none.
using FetchReply = std::variant<std::vector<std::uint8_t>, FetchFailure>;
// Called exactly once, from any thread, before or after the hook returns.
using FetchReplyFn = std::move_only_function<void(FetchReply)>;
// The fetch hook: (address, request, reply).
using Fetcher = std::function<void(const std::string&, const ByteRequest&, FetchReplyFn)>;

// A view of cached bytes: part of a shared buffer, valid after the block it
// came from has been evicted or replaced. An empty view has no buffer.
struct ByteView {
    SharedBytes buffer;
    std::size_t offset = 0;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const {
        return buffer ? std::span<const std::uint8_t>(buffer->data() + offset, size)
                      : std::span<const std::uint8_t>();
    }
};

// The tail buffer; the caller takes its last bytes.
struct TailView {
    SharedBytes bytes;
    bool whole_file = false;
};

struct CachedBlock {
    SharedBytes bytes;
    std::uint64_t stamp = 0;  // last use
};
using BlockMap = std::map<std::uint64_t, CachedBlock>;

// One remote file, shared by everyone reading that address.
class RemoteFile {
  public:
    struct WantedRange {
        std::uint64_t read_id = 0;
        std::uint64_t start = 0;
        std::uint64_t end = 0;  // saturating
        bool exact = false;
    };
    struct WantedTail {
        std::uint64_t read_id = 0;
        std::uint64_t length = 0;
    };
    // One cached block as seen from outside: where, how long, last use.
    struct BlockInfo {
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        std::uint64_t stamp = 0;
        bool operator==(const BlockInfo&) const = default;
    };

    static constexpr std::uint64_t kCacheLimit = 640ull << 20;
    static constexpr std::uint64_t kGranularity = 64ull << 10;
    static constexpr std::uint64_t kMergeGap = 16ull << 10;
    static constexpr std::uint64_t kMaxRequest = 16ull << 20;

    explicit RemoteFile(std::string address) : address_(std::move(address)) {}
    RemoteFile(const RemoteFile&) = delete;
    RemoteFile& operator=(const RemoteFile&) = delete;

    const std::string& address() const { return address_; }

    // A view of `length` bytes at `offset` (cut to a known length; empty at or
    // past the end), or nothing after recording a wanted range.
    std::optional<ByteView> read(std::uint64_t offset, std::uint64_t length, bool exact);
    // A view of at least one byte from `offset` to the end of its block, or
    // nothing after recording a non-exact wanted range of `length` (at least 1)
    // bytes. At or past a known length: an empty view.
    std::optional<ByteView> read_some(std::uint64_t offset, std::uint64_t length);
    // The tail buffer when it holds at least `length` bytes or the whole file,
    // or nothing after recording a wanted tail.
    std::optional<TailView> tail(std::uint64_t length);
    // Whether an exact read would find the bytes (recording them when not).
    bool has(std::uint64_t offset, std::uint64_t length);

    // The answer to a request of `asked` bytes at `start`: fewer bytes mark the
    // file's end; the bytes join their touching neighbours as one block.
    void store(std::uint64_t start, std::uint64_t asked, std::vector<std::uint8_t> bytes);
    // The answer to a tail request of `asked` bytes; fewer means the whole file.
    void store_tail(std::uint64_t asked, std::vector<std::uint8_t> bytes);
    // The requests for what `read_id` wanted: 64 KiB-rounded unless exact, cut
    // to the known length, merged across gaps of up to 16 KiB, split at 16 MiB,
    // then one tail for the longest tail wanted. Entries of other reads stay,
    // except those of no read (id 0), which are dropped.
    std::vector<ByteRequest> take_wanted(std::uint64_t read_id);

    // Observers for callers and tests.
    std::optional<std::uint64_t> known_length() const;
    std::uint64_t cached_bytes() const;
    std::vector<BlockInfo> blocks() const;

  private:
    // The block holding the byte at `offset`, or the end.
    BlockMap::iterator block_at(std::uint64_t offset);
    std::optional<ByteView> read_locked(std::uint64_t offset, std::uint64_t length, bool exact);
    void store_locked(std::uint64_t start, std::uint64_t asked, std::vector<std::uint8_t> bytes);

    const std::string address_;
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> length_;
    std::vector<WantedRange> wanted_ranges_;
    std::vector<WantedTail> wanted_tails_;
    SharedBytes tail_;
    std::uint8_t tail_state_ = 2;  // 2: none yet, 1: the whole file, 0: the last bytes only
    BlockMap blocks_;
    std::uint64_t cached_bytes_ = 0;
    std::uint64_t clock_ = 0;
};

namespace remote_cache {
// The starts, ascending, of the cached blocks that overlap or touch the piece
// [start, start + length): a block ending exactly where the piece begins and
// one beginning exactly where it ends both count. Ends saturate at the top of
// the 64-bit range instead of wrapping.
std::vector<std::uint64_t> overlapping_pieces(const BlockMap& blocks, std::uint64_t start,
                                              std::uint64_t length);
// The same for a map whose blocks neither overlap nor touch (a file's own
// map, merged on every store): only the last block starting at or before
// `start` can reach the piece from below, so the walk begins there, in
// logarithmic time instead of from the first block.
std::vector<std::uint64_t> overlapping_merged_pieces(const BlockMap& blocks, std::uint64_t start,
                                                     std::uint64_t length);
}  // namespace remote_cache

namespace remote_read {
// The would-block error of reads of bytes not yet cached.
inline constexpr const char* kPending = "waiting for the file's bytes";
DataError pending_error();
bool is_pending(const DataError& e);
// The block to evict next: the least recently used one other than the block
// at `just_stored` (the lowest offset among equal stamps), or none.
std::optional<std::uint64_t> eviction_victim(const BlockMap& blocks, std::uint64_t just_stored);
}  // namespace remote_read

// What a read run through the driver gives: its value or the error.
template <class T>
using RemoteResult = std::variant<T, DataError>;

namespace remote {

inline constexpr std::size_t kMaxFiles = 32;
inline constexpr std::uint64_t kMaxRoundBytes = 512ull << 20;
inline constexpr std::uint32_t kMaxRounds = 48;

using FileList = std::vector<std::shared_ptr<RemoteFile>>;

// Installs the process-wide hook (an empty one uninstalls it).
void set_fetcher(Fetcher fetcher);
// Takes every file of exactly that address (same bytes; letter case counts)
// out of the list, keeping the others in order. The taken files are handed
// back so the caller lets them go after unlocking the list; a file lives on
// while a reader still holds it.
FileList forget_address(FileList& list, const std::string& address);
// The shared file of an address, made the most recently used; a new one when
// the address is not listed. The list keeps the 32 most recently used files.
std::shared_ptr<RemoteFile> file(const std::string& address);
void unregister(const std::string& address);
void forget_all();
std::uint64_t next_read_id();
// The read id of the attempt running on this thread; 0 when none.
std::uint64_t current_read_id();

// Sets this thread's read id for its lifetime (the driver's attempts use it;
// so may callers that read a file outside the driver).
class ReadIdScope {
  public:
    explicit ReadIdScope(std::uint64_t id);
    ~ReadIdScope();
    ReadIdScope(const ReadIdScope&) = delete;
    ReadIdScope& operator=(const ReadIdScope&) = delete;

  private:
    std::uint64_t saved_;
};

// Downloads the whole file through the hook; with none installed the reply is
// "no fetcher installed" at once.
void fetch_whole(const std::string& address, FetchReplyFn reply);

namespace detail {
// One read driven through rounds, with its value type hidden.
class Attempts {
  public:
    virtual ~Attempts() = default;
    // Runs the operation once, keeping its result.
    virtual void run() noexcept = 0;
    // Hands the kept result, or an error, to the completion (once at most).
    virtual void finish() noexcept = 0;
    virtual void fail(DataError e) noexcept = 0;
};
void drive(std::shared_ptr<RemoteFile> file, std::shared_ptr<Attempts> attempts,
           std::uint64_t read_id, std::uint32_t round) noexcept;
// The text of an exception thrown by an operation or a completion.
std::string exception_text() noexcept;
}  // namespace detail

template <class T>
using RemoteResult = data::RemoteResult<T>;

// The read driver: runs `op` against the file's cache, fetches what it wanted
// and runs it again, until an attempt wants nothing; then `on_done` gets that
// attempt's result, success or error. Returns once the first round's requests are
// out or `on_done` has run. Later attempts and the completion run on the
// thread that delivered the round's last reply. `op` may run many times;
// `on_done` runs exactly once.
template <class T>
void read_with(std::shared_ptr<RemoteFile> file, std::function<RemoteResult<T>()> op,
               std::move_only_function<void(RemoteResult<T>)> on_done, std::uint64_t read_id,
               std::uint32_t round) {
    class Typed final : public detail::Attempts {
      public:
        Typed(std::function<RemoteResult<T>()> op,
              std::move_only_function<void(RemoteResult<T>)> done)
            : op_(std::move(op)), done_(std::move(done)) {}
        void run() noexcept override {
            result_.reset();
            try {
                result_.emplace(op_());
            } catch (...) {
                try {
                    result_.emplace(DataError::message(detail::exception_text()));
                } catch (...) {
                }
            }
        }
        void finish() noexcept override {
            if (!result_) return fail(DataError::message("the read ended without a result"));
            deliver(std::move(*result_));
        }
        void fail(DataError e) noexcept override {
            try {
                deliver(RemoteResult<T>(std::in_place_index<1>, std::move(e)));
            } catch (...) {
            }
        }

      private:
        void deliver(RemoteResult<T> r) noexcept {
            if (finished_.exchange(true)) return;
            result_.reset();
            try {
                done_(std::move(r));
            } catch (...) {
                // Nobody is left to tell.
            }
        }
        std::function<RemoteResult<T>()> op_;
        std::move_only_function<void(RemoteResult<T>)> done_;
        std::optional<RemoteResult<T>> result_;
        std::atomic<bool> finished_{false};
    };
    detail::drive(std::move(file), std::make_shared<Typed>(std::move(op), std::move(on_done)),
                  read_id, round);
}

}  // namespace remote

// A readable, seekable stream over a remote file for format readers. Reads of
// bytes not yet cached fail with `remote_read::pending_error`.
class RemoteReader {
  public:
    using Pieces = std::unordered_map<std::uint64_t, SharedBytes>;
    struct SeekFrom {
        enum class Kind : std::uint8_t { Start, End, Current };
        Kind kind = Kind::Start;
        std::uint64_t start = 0;
        std::int64_t delta = 0;
        static SeekFrom from_start(std::uint64_t n) { return {Kind::Start, n, 0}; }
        static SeekFrom from_end(std::int64_t d) { return {Kind::End, 0, d}; }
        static SeekFrom from_current(std::int64_t d) { return {Kind::Current, 0, d}; }
    };
    static constexpr const char* kUnknownLength = "the file's length isn't known";
    static constexpr const char* kSeekOutside = "a seek outside the file";

    explicit RemoteReader(std::shared_ptr<RemoteFile> file,
                          std::shared_ptr<const Pieces> pieces = nullptr)
        : file_(std::move(file)), pieces_(std::move(pieces)) {}

    // Up to `buffer.size()` bytes at the position; 0 at the end of the file.
    base::Outcome<std::size_t, DataError> read(std::span<std::uint8_t> buffer);
    // Fills the whole buffer; the end of the file first fails. None: done.
    std::optional<DataError> read_exact(std::span<std::uint8_t> buffer);
    // Appends everything up to the end of the file; returns the count.
    base::Outcome<std::size_t, DataError> read_to_end(std::vector<std::uint8_t>& out);
    // Reads into the first non-empty buffer only.
    base::Outcome<std::size_t, DataError> read_vectored(
        std::span<const std::span<std::uint8_t>> buffers);
    base::Outcome<std::uint64_t, DataError> seek(SeekFrom from);
    std::optional<DataError> seek_relative(std::int64_t delta);
    base::Outcome<std::uint64_t, DataError> stream_len() const;
    void rewind() { position_ = 0; }
    std::uint64_t position() const { return position_; }

    const std::shared_ptr<RemoteFile>& file() const { return file_; }

  private:
    std::shared_ptr<RemoteFile> file_;
    std::shared_ptr<const Pieces> pieces_;
    std::uint64_t position_ = 0;
    std::uint64_t piece_start_ = 0;
    SharedBytes piece_;
};

}  // namespace orvella::data
