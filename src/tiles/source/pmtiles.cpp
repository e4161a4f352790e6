// PMTiles archives read in place by byte ranges: the header map, the leaf
// directory cache, the tile road and the format's pieces (tile ids,
// directories, varints, the header).
#include "tiles/source/pmtiles.hpp"

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/numtext.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"
#include "data/io/paths.hpp"
#include "data/protobuf/wire.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/forms.hpp"
#include "tiles/fetch/pool.hpp"
#include "tiles/source/archive_address.hpp"
#include "tiles/source/guarded_call.hpp"

namespace orvella::tiles::pmtiles {
namespace pmtiles_detail {

namespace wire = data::protobuf;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using RangeCallback = std::move_only_function<void(fetch::FetchReply)>;

// 16 MiB. read_range refuses longer reads, and start_header_read cuts the metadata length to this.
constexpr std::uint64_t kMaxRead = 16ull << 20;
// One read of 16 KiB is meant to bring the header and the whole root directory; parse_header_full
// refuses an archive whose root directory reaches past what came.
constexpr std::uint64_t kHeaderRead = 16384;
// The length of a whole version 3 header; its last nine bytes are the centre.
constexpr std::size_t kHeaderBytes = 127;
// 1,048,576 entries, checked before parse_directory allocates room for them.
constexpr std::uint64_t kMaxDirectoryEntries = 0x100000;
constexpr std::uint8_t kMaxZoom = 30;
// Compared when a directory points to a leaf. The root has depth 0 and pointers at depths 0 to 3
// are followed, so up to four levels of leaves are read and a pointer in the fourth is refused.
// This also ends directories that point back to themselves.
constexpr int kMaxDepth = 3;
constexpr auto kFailureMemory = std::chrono::seconds(60);
constexpr std::string_view kLogTarget = "orvella_tiles::pmtiles";

// Fills in this module's log target; what the callback throws is logged and goes no further.
template <class F, class... Args>
void call_guarded(F& f, Args&&... args) noexcept {
    tiles::call_guarded(kLogTarget, f, std::forward<Args>(args)...);
}

// ---- The clock and bounds (replaceable by tests) ----

struct Tuning {
    // Guards the three values below. It is taken while the header map's or the leaf cache's lock
    // is held, so code holding it must not take either of those.
    std::mutex mutex;
    std::function<TimePoint()> clock;
    std::uint64_t leaf_byte_limit = kMaxLeafBytes;
    std::uint64_t header_byte_limit = kMaxHeaderBytes;
};
Tuning& tuning() {
    static auto* t = new Tuning();  // left alive: fetcher threads may outlive statics
    return *t;
}
// The clock is copied out and called without the tuning lock.
TimePoint now() {
    std::function<TimePoint()> f;
    {
        std::lock_guard lock(tuning().mutex);
        f = tuning().clock;
    }
    return f ? f() : Clock::now();
}
std::uint64_t leaf_byte_limit() {
    std::lock_guard lock(tuning().mutex);
    return tuning().leaf_byte_limit;
}
std::uint64_t header_byte_limit() {
    std::lock_guard lock(tuning().mutex);
    return tuning().header_byte_limit;
}

// ---- Range reads ----

void read_range(const std::string& archive, std::uint64_t offset, std::uint64_t length,
                RangeCallback callback) {
    // Must come first: the end of the range is computed from length - 1, which would wrap round
    // for 0. Like the refusals below, this answers on the calling thread before read_range
    // returns, so callers must not hold a lock that their callback takes.
    if (length == 0) {
        call_guarded(callback, fetch::FetchReply{Bytes{}});
        return;
    }
    if (length > kMaxRead) {
        call_guarded(callback, fetch::FetchReply{std::to_string(length) +
                                                 " bytes is too large to read from an archive"});
        return;
    }
    // The end is inclusive: offset 0 and length 16384 ask for "0-16383" after the range marker.
    std::string ranged = archive;
    ranged += fetch::kRangeMarker;
    ranged += std::to_string(offset);
    ranged += '-';
    ranged += std::to_string(base::sat_add_u64(offset, length - 1));
    // Local archives have their path checked before a read is queued and go to the pool under the
    // local file prefix; the others are submitted as they are.
    const bool local = is_local(archive);
    if (local) {
        if (auto checked = check_local_path(archive); !checked) {
            call_guarded(callback, fetch::FetchReply{checked.error()});
            return;
        }
    }
    // Counted among the fetches in flight until the continuation has run, so
    // that a read it starts is counted before this one stops being counted
    // and a wait for an idle cache sees the whole chain.
    cache::add_pending();
    auto counted = [callback = std::move(callback)](fetch::FetchReply reply) mutable {
        struct Finished {
            ~Finished() { cache::request_finished(); }
        } finished;
        call_guarded(callback, std::move(reply));
    };
    if (local)
        fetch::enqueue(std::string(fetch::kLocalFilePrefix) + ranged, std::move(counted));
    else
        fetch::submit(std::move(ranged), std::move(counted));
}

// A directory or tile read must bring every byte it asked for: a shorter
// answer (an archive cut off, a file changed underneath) would otherwise be
// handed on as if it were whole.
base::Result<Bytes> whole_read(fetch::FetchReply reply, std::uint64_t length) {
    // A reply holds either a message or bytes, and the message is passed on unchanged. The size
    // must match exactly, so an answer that is too long is refused as well.
    if (auto* message = std::get_if<std::string>(&reply)) return base::fail(std::move(*message));
    Bytes bytes = std::move(std::get<Bytes>(reply));
    if (bytes.size() != length)
        return base::fail("the archive answered " + std::to_string(bytes.size()) + " of " +
                          std::to_string(length) + " bytes");
    return bytes;
}

// ---- The header map ----

enum class Phase : std::uint8_t { Loading, Ready, Failed };
// Which fields count depends on the phase: waiters while Loading, header and bytes while Ready,
// message and failed_at once Failed. An entry starts Loading, and finish_header settles it or
// removes it.
struct HeaderEntry {
    Phase phase = Phase::Loading;
    std::vector<HeaderCallback> waiters;
    SharedHeader header;
    std::string message;
    TimePoint failed_at{};
    std::uint64_t bytes = 0;  // accounted while Ready
};
// The two totals must change together with the entries under the mutex, since bound_settled
// decides from them without counting again.
struct HeaderMap {
    std::mutex mutex;
    std::unordered_map<std::string, HeaderEntry> entries;
    std::size_t settled = 0;        // Ready and Failed entries
    std::uint64_t ready_bytes = 0;  // accounted bytes of the Ready ones
};

// A Ready header holds its root directory (entries x 32 bytes) and its
// metadata (counted by the size of its text).
std::uint64_t accounted_header(const Header& h, std::uint64_t metadata_bytes) {
    const std::uint64_t root =
        h.root ? static_cast<std::uint64_t>(h.root->size()) * sizeof(Entry) : 0;
    return base::sat_add_u64(root, metadata_bytes);
}

// Removes one settled entry; with the lock held.
std::unordered_map<std::string, HeaderEntry>::iterator erase_settled(
    HeaderMap& m, std::unordered_map<std::string, HeaderEntry>::iterator it) {
    // The minimum keeps the total from wrapping below zero, which a plain subtraction could do
    // after a sum that was capped at the 64-bit limit. A Failed entry has 0 bytes and changes the
    // count alone.
    m.ready_bytes -= std::min(m.ready_bytes, it->second.bytes);
    --m.settled;
    return m.entries.erase(it);
}
// Left alive like the tuning, for replies that arrive while the process ends.
HeaderMap& header_map() {
    static auto* m = new HeaderMap();
    return *m;
}

bool expired(const HeaderEntry& e, TimePoint t) {
    // A clock that reads earlier than the failure keeps it remembered.
    return e.phase == Phase::Failed && t >= e.failed_at && t - e.failed_at >= kFailureMemory;
}

// Keeps the settled archives within `limit` and the Ready ones' accounted
// bytes within `bytes`, never touching Loading ones nor `keep`. Called with
// the map's lock held.
void bound_settled(HeaderMap& m, std::size_t limit, std::uint64_t bytes, const std::string* keep) {
    // The order is that of a hash map, so what goes first has nothing to do with age. When `keep`
    // or Loading entries are all that remain, the loop ends with the limits still exceeded.
    for (auto it = m.entries.begin();
         (m.settled > limit || m.ready_bytes > bytes) && it != m.entries.end();) {
        if (it->second.phase != Phase::Loading && (!keep || it->first != *keep)) {
            it = erase_settled(m, it);
        } else {
            ++it;
        }
    }
}

// Under the lock: Ready or fresh Failed answered from the entry; absent or
// expired set Loading (with the callback, if any), and Start tells the
// caller to start the read.
enum class Lookup : std::uint8_t { Ready, Failed, Waiting, Start };
// The callback is taken over for Waiting and Start and stays with the caller for Ready and Failed;
// with_header relies on this to answer it itself.
Lookup look_up_header(HeaderMap& m, const std::string& archive,
                      std::optional<HeaderCallback>& callback, SharedHeader& header,
                      std::string& message) {
    const TimePoint t = now();
    auto it = m.entries.find(archive);
    if (it != m.entries.end()) {
        HeaderEntry& e = it->second;
        // Requests that come while the read is under way join its waiters, so an archive is read
        // once for all of them.
        if (e.phase == Phase::Loading) {
            // header_state asks without a callback; it then just learns that the read is going on.
            if (callback) e.waiters.push_back(std::move(*callback));
            callback.reset();
            return Lookup::Waiting;
        }
        if (e.phase == Phase::Ready) {
            header = e.header;
            return Lookup::Ready;
        }
        if (!expired(e, t)) {
            message = e.message;
            return Lookup::Failed;
        }
        // An expired failure is dropped with its count, and the code below treats the archive as
        // one not seen before.
        erase_settled(m, it);
    }
    HeaderEntry fresh;
    if (callback) fresh.waiters.push_back(std::move(*callback));
    callback.reset();
    // The Loading entry must exist before the read starts, because finish_header discards an
    // outcome for which it finds none.
    m.entries.emplace(archive, std::move(fresh));
    return Lookup::Start;
}

// Settles a Loading entry and answers its waiters. When the entry is gone or already settled, the
// outcome is ignored and no waiter is called, so a second call for the same read, as from an
// exception handler, doesn't answer twice. metadata_bytes is the size of the decompressed metadata
// text.
void finish_header(const std::string& archive, base::Result<SharedHeader> outcome,
                   std::uint64_t metadata_bytes = 0) {
    std::vector<HeaderCallback> waiters;
    {
        HeaderMap& m = header_map();
        std::lock_guard lock(m.mutex);
        auto it = m.entries.find(archive);
        if (it != m.entries.end() && it->second.phase == Phase::Loading) {
            // Taken out under the lock and called after it is released: a waiter may ask for a
            // header again, and the mutex can't be locked twice by one thread.
            waiters = std::move(it->second.waiters);
            if (outcome) {
                const std::uint64_t bytes = accounted_header(**outcome, metadata_bytes);
                it->second = HeaderEntry{Phase::Ready, {}, *outcome, {}, {}, bytes};
                ++m.settled;
                m.ready_bytes = base::sat_add_u64(m.ready_bytes, bytes);
            } else if (fetch::is_dropped(outcome.error())) {
                // A dropped read leaves no failure behind, so the next request starts afresh; the
                // present waiters still get the message.
                m.entries.erase(it);
            } else {
                it->second = HeaderEntry{Phase::Failed, {}, nullptr, outcome.error(), now()};
                ++m.settled;
            }
            // The archive just settled is spared, so a header larger than the whole byte limit
            // stays until another archive settles.
            bound_settled(m, kMaxSettledHeaders, header_byte_limit(), &archive);
        }
    }
    // Each waiter gets its own copy of the result, and one that throws doesn't keep the next from
    // being called.
    for (HeaderCallback& w : waiters) {
        if (outcome)
            call_guarded(w, base::Result<SharedHeader>(*outcome));
        else
            call_guarded(w, base::Result<SharedHeader>(base::fail(outcome.error())));
    }
    cache::answer_arrived();
}

// Writes to `error` just for an unknown value, so callers pass an empty string and test whether it
// is still empty. 0 and 1 are both read as uncompressed.
Compression compression_of(std::uint8_t value, std::string_view what, std::string& error) {
    switch (value) {
        case 0:
        case 1:
            return Compression::None;
        case 2:
            return Compression::Gzip;
        case 3:
            return Compression::Brotli;
        case 4:
            return Compression::Zstd;
        default:
            error = "unknown " + std::string(what) + " compression " + std::to_string(value);
            return Compression::None;
    }
}

// Little-endian, built from the highest byte down: the bytes 01 02 followed by six zeros give
// 0x0201 = 513. The caller must have checked that eight bytes are there.
std::uint64_t u64_le(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}
// Little-endian ten-millionths of a degree. The step through a signed 32-bit number gives western
// and southern values: the bytes 00 1F 0A FA are 0xFA0A1F00, or -100000000, which is -10 degrees.
double degrees_e7(std::span<const std::uint8_t> b, std::size_t at) {
    const std::uint32_t u =
        static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
        static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    return static_cast<double>(static_cast<std::int32_t>(u)) / 10000000.0;
}

// The metadata offset and length ride beside the header while it is read.
struct HeaderWithMetadata {
    // The two numbers after the header are needed for one more read and not afterwards, so
    // parse_header drops them.
    Header header;
    std::uint64_t metadata_offset = 0;
    std::uint64_t metadata_length = 0;
};

// Expects the bytes from the start of the archive, as many as came. Each size check stands before
// the fields it covers, so a short input is refused with the most telling message and not read
// past its end. The root directory must lie within the same bytes, as it is decompressed and
// parsed here.
base::Result<HeaderWithMetadata> parse_header_full(std::span<const std::uint8_t> b) {
    if (b.size() < 7 || std::memcmp(b.data(), "PMTiles", 7) != 0)
        return base::fail("not a PMTiles archive");
    // With just the seven letters there is no version byte; it counts as version 0 and is refused
    // as such.
    const unsigned version = b.size() == 7 ? 0 : b[7];
    if (version != 3)
        return base::fail("PMTiles version " + std::to_string(version) + " isn't read (only 3)");
    const auto truncated = [] { return base::fail("a truncated PMTiles header"); };
    // Byte 97 is the next one read, so 98 bytes are needed; the later checks grow in the same way.
    if (b.size() < 98) return truncated();
    HeaderWithMetadata out;
    Header& h = out.header;
    std::string error;
    h.internal_compression = compression_of(b[97], "directories", error);
    if (!error.empty()) return base::fail(error);
    if (b.size() < 99) return truncated();
    h.tile_compression = compression_of(b[98], "tiles", error);
    if (!error.empty()) return base::fail(error);
    if (b.size() < 102) return truncated();
    // Type numbers from 6 up are treated as 0.
    h.tile_type = b[99] < 6 ? b[99] : 0;
    // The maximum is capped at 30 first and then caps the minimum, so min_zoom <= max_zoom <= 30
    // holds afterwards. A header with minimum 5 and maximum 3 ends up with 3 and 3.
    h.max_zoom = std::min<std::uint8_t>(b[101], kMaxZoom);
    h.min_zoom = std::min(b[100], h.max_zoom);
    // The last coordinate starts at byte 114 and takes four bytes, which ends at 118.
    if (b.size() < 118) return truncated();
    const std::uint64_t root_offset = u64_le(b, 8);
    const std::uint64_t root_length = u64_le(b, 16);
    out.metadata_offset = u64_le(b, 24);
    out.metadata_length = u64_le(b, 32);
    h.leaf_directories_offset = u64_le(b, 40);
    h.leaf_directories_length = u64_le(b, 48);
    h.tile_data_offset = u64_le(b, 56);
    h.tile_data_length = u64_le(b, 64);
    h.min_lon = degrees_e7(b, 102);
    h.min_lat = degrees_e7(b, 106);
    h.max_lon = degrees_e7(b, 110);
    h.max_lat = degrees_e7(b, 114);
    // The centre is optional: a header of 118 to 126 bytes is accepted without it.
    if (b.size() >= kHeaderBytes)
        h.center = Header::Center{degrees_e7(b, 119), degrees_e7(b, 123), b[118]};
    // The first test makes sure that the sum in the second can't wrap round and look small enough.
    if (root_length > std::numeric_limits<std::uint64_t>::max() - root_offset ||
        root_offset + root_length > b.size())
        return base::fail("the root directory isn't where it should be");
    auto raw = decompress(h.internal_compression, b.subspan(static_cast<std::size_t>(root_offset),
                                                            static_cast<std::size_t>(root_length)));
    if (!raw) return base::fail(raw.error());
    auto root = parse_directory(*raw);
    if (!root) return base::fail(root.error());
    // Shared by itself, so that find_tile can use the root and the leaves through the same kind of
    // pointer.
    h.root = std::make_shared<const Directory>(std::move(*root));
    return out;
}

// Metadata is an extra: when its read, decompression or parsing fails, the header is still
// finished as Ready, just without it. A dropped read is the exception.
void read_metadata(const std::string& archive, std::shared_ptr<Header> header, std::uint64_t offset,
                   std::uint64_t length) {
    read_range(archive, offset, length, [archive, header, length](fetch::FetchReply reply) mutable {
        // A dropped read is a job not done: the header is read again by the
        // next request rather than remembered without its metadata.
        if (auto* message = std::get_if<std::string>(&reply);
            message && fetch::is_dropped(*message)) {
            finish_header(archive, base::fail(*message));
            return;
        }
        std::uint64_t metadata_bytes = 0;
        try {
            if (auto bytes = whole_read(std::move(reply), length)) {
                if (auto plain = decompress(header->internal_compression, *bytes)) {
                    const std::string_view text(reinterpret_cast<const char*>(plain->data()),
                                                plain->size());
                    if (auto json = base::json::parse(text)) {
                        header->metadata = base::JsonValue(std::move(*json));
                        // Set after the metadata is in place, so a header without metadata isn't
                        // charged for it. The size is that of the decompressed text.
                        metadata_bytes = plain->size();
                    }
                }
            }
        } catch (const std::exception& e) {
            base::log::debug(kLogTarget, std::string("metadata left out: ") + e.what());
        }
        // Stands after the try block, so it is reached whether or not something was thrown, and
        // the waiters are answered either way.
        finish_header(archive, SharedHeader(std::move(header)), metadata_bytes);
    });
}

// The archive's entry must already be Loading. The chain is one read for the header and root, a
// second for the metadata if there is any, and then finish_header, which each path ends in; a path
// without it would leave the entry Loading and its waiters unanswered.
void start_header_read(const std::string& archive) {
    read_range(archive, 0, kHeaderRead, [archive](fetch::FetchReply reply) {
        try {
            if (auto* message = std::get_if<std::string>(&reply)) {
                finish_header(archive, base::fail(std::move(*message)));
                return;
            }
            auto parsed = parse_header_full(std::get<Bytes>(reply));
            if (!parsed) {
                // Named, as a failed read is: the message travels alone.
                finish_header(archive, base::fail(archive + ": " + parsed.error()));
                return;
            }
            // Still changeable here, because read_metadata adds to it; others see it once
            // finish_header has stored it as a shared header.
            auto header = std::make_shared<Header>(std::move(parsed->header));
            // Kept within what read_range accepts. Longer metadata is cut at 16 MiB, and
            // read_metadata leaves it out if the cut text can't be read.
            const std::uint64_t length = std::min(parsed->metadata_length, kMaxRead);
            if (length == 0) {
                finish_header(archive, SharedHeader(std::move(header)));
                return;
            }
            read_metadata(archive, std::move(header), parsed->metadata_offset, length);
        } catch (const std::exception& e) {
            // Without this answer the entry would stay Loading, and later requests would wait on a
            // read that had ended.
            finish_header(archive, base::fail(e.what()));
        }
    });
}

// ---- The leaf directory cache and the tile road ----

struct Continuation {
    // What find_tile needs to go on once a leaf has arrived. The depth is that of the directory
    // that pointed to the leaf, so leaf_arrived adds 1.
    std::string archive;
    SharedHeader header;
    std::uint64_t id = 0;
    int depth = 0;
    Reply reply;
};
// Loading with waiters, or Ready with a directory; a leaf that failed has no entry.
struct LeafEntry {
    SharedDirectory directory;  // null while Loading
    std::vector<Continuation> waiters;
};
// Keyed by archive and absolute offset. The map is ordered so that the leaves of one archive stand
// together, which forget uses. ready_bytes leaves out Loading entries, while the number of entries
// includes them.
struct LeafCache {
    std::mutex mutex;
    std::map<std::pair<std::string, std::uint64_t>, LeafEntry> entries;
    std::uint64_t ready_bytes = 0;
};
LeafCache& leaf_cache() {
    static auto* c = new LeafCache();
    return *c;
}
std::uint64_t accounted(const Directory& d) {
    return static_cast<std::uint64_t>(d.size()) * sizeof(Entry);
}

// Removes one Ready entry and its accounted bytes; with the lock held.
auto drop_leaf(LeafCache& c, decltype(LeafCache::entries)::iterator it) {
    // The directory must not be null, so callers test for a Ready entry first.
    c.ready_bytes -= accounted(*it->second.directory);
    return c.entries.erase(it);
}

// Removes Ready entries (never `keep`) until the cache is within `count`
// entries and `bytes`; with the lock held.
void evict_leaves(LeafCache& c, std::size_t count, std::uint64_t bytes,
                  const std::pair<std::string, std::uint64_t>* keep) {
    // Goes in key order, not by age. Loading entries are passed over because they hold waiters, so
    // the cache can stay above `count` when many reads are under way.
    for (auto it = c.entries.begin();
         it != c.entries.end() && (c.entries.size() > count || c.ready_bytes > bytes);) {
        if (it->second.directory && (!keep || it->first != *keep)) {
            it = drop_leaf(c, it);
        } else {
            ++it;
        }
    }
}

void find_tile(std::string archive, SharedHeader header, std::uint64_t id,
               SharedDirectory directory, int depth, Reply reply);

void answer(Reply& reply, fetch::FetchReply value) {
    call_guarded(reply, std::move(value));
}

// The counterpart of finish_header for leaves: checks, decompresses and parses the bytes, settles
// the entry, and then sends each waiter on into the leaf. A failure isn't remembered, so the next
// request for this leaf reads it again.
void leaf_arrived(const std::pair<std::string, std::uint64_t>& key, Compression compression,
                  std::uint64_t length, fetch::FetchReply reply) {
    // A placeholder, since a result needs some value; each way through the block below replaces
    // it.
    base::Result<SharedDirectory> outcome = base::fail("");
    try {
        auto bytes = whole_read(std::move(reply), length);
        if (!bytes) {
            outcome = base::fail(bytes.error());
        } else if (auto plain = decompress(compression, *bytes); !plain) {
            outcome = base::fail(plain.error());
        } else if (auto parsed = parse_directory(*plain); !parsed) {
            outcome = base::fail(parsed.error());
        } else {
            outcome = std::make_shared<const Directory>(std::move(*parsed));
        }
    } catch (const std::exception& e) {
        outcome = base::fail(e.what());
    }
    std::vector<Continuation> waiters;
    {
        LeafCache& c = leaf_cache();
        std::lock_guard lock(c.mutex);
        auto it = c.entries.find(key);
        // An entry that is gone or already Ready has no waiters to answer, and the outcome is
        // dropped.
        if (it != c.entries.end() && !it->second.directory) {
            waiters = std::move(it->second.waiters);
            if (outcome) {
                it->second.directory = *outcome;
                c.ready_bytes += accounted(**outcome);
                // Bounds the bytes alone; the number of entries was dealt with when this one was
                // added. The new leaf is spared, so one larger than the whole limit is still kept.
                evict_leaves(c, std::numeric_limits<std::size_t>::max(), leaf_byte_limit(), &key);
            } else {
                c.entries.erase(it);
            }
        }
    }
    // Runs without the lock because find_tile takes the same mutex. Each waiter goes on with its
    // own tile id, as tiles of one leaf share the read but not the entry.
    for (Continuation& w : waiters) {
        if (outcome)
            find_tile(std::move(w.archive), std::move(w.header), w.id, *outcome, w.depth + 1,
                      std::move(w.reply));
        else
            answer(w.reply, fetch::FetchReply{outcome.error()});
    }
}

// Walks from the given directory down to the tile's entry. Leaves in the cache are followed in the
// loop; for one that isn't, the request is parked as a Continuation and the function returns, to
// be entered again from leaf_arrived. Each way out either answers `reply` or hands it on, so it
// must not be touched after a move.
void find_tile(std::string archive, SharedHeader header, std::uint64_t id,
               SharedDirectory directory, int depth, Reply reply) {
    while (true) {
        const Directory& entries = *directory;
        // Finds the last entry whose id is not above `id`: with entries at 5 and 9 and id 7,
        // `after` is the entry at 9 and the one before it, at 5, may cover the tile. This needs
        // ascending ids, which parse_directory ensures.
        auto after =
            std::upper_bound(entries.begin(), entries.end(), id,
                             [](std::uint64_t v, const Entry& e) { return v < e.tile_id; });
        // The id lies before the first entry, or the directory is empty: the archive has no such
        // tile, which is an empty answer and not an error.
        if (after == entries.begin()) return answer(reply, fetch::FetchReply{Bytes{}});
        const Entry e = *(after - 1);
        // A run length of 0 marks a pointer to a leaf directory; other values say how many
        // consecutive ids share these bytes.
        if (e.run_length != 0) {
            // An entry at 5 with run length 3 covers 5, 6 and 7, so id 8 falls in a gap and gets
            // an empty answer.
            if (id >= base::sat_add_u64(e.tile_id, e.run_length))
                return answer(reply, fetch::FetchReply{Bytes{}});
            // Tile offsets count from the start of the tile data. The first test keeps the
            // addition in the read below from wrapping round; the second holds the tile inside the
            // data section, unless the header gives that section's length as 0, which sets no
            // bound.
            if (e.offset > std::numeric_limits<std::uint64_t>::max() - header->tile_data_offset ||
                (header->tile_data_length != 0 &&
                 base::sat_add_u64(e.offset, e.length) > header->tile_data_length))
                return answer(reply, fetch::FetchReply{std::string("a tile outside the archive")});
            // An entry of no bytes is a tile of no bytes, whatever the tile
            // compression (an empty Brotli stream is not valid Brotli).
            if (e.length == 0) return answer(reply, fetch::FetchReply{Bytes{}});
            // Copied out so that the callback doesn't have to hold the header during the read.
            const Compression compression = header->tile_compression;
            const std::uint64_t length = e.length;
            read_range(
                archive, header->tile_data_offset + e.offset, length,
                [compression, length, reply = std::move(reply)](fetch::FetchReply got) mutable {
                    // The outcome is gathered first and answered once after the try block, so the
                    // request gets its reply also when decompression throws.
                    fetch::FetchReply out{Bytes{}};
                    try {
                        auto bytes = whole_read(std::move(got), length);
                        if (!bytes) {
                            out = bytes.error();
                        } else if (auto plain = decompress(compression, *bytes)) {
                            out = std::move(*plain);
                        } else {
                            out = plain.error();
                        }
                    } catch (const std::exception& ex) {
                        out = std::string(ex.what());
                    }
                    answer(reply, std::move(out));
                });
            return;
        }
        // Tested for leaf pointers only; a tile entry found at this depth has already been served
        // above.
        if (depth > kMaxDepth)
            return answer(reply,
                          fetch::FetchReply{std::string("PMTiles directories nested too deep")});
        // Leaf offsets count from the start of the leaf section. Here a section length of 0 does
        // bound, so an archive without leaves refuses a pointer that asks for bytes.
        if (base::sat_add_u64(e.offset, e.length) > header->leaf_directories_length)
            return answer(reply,
                          fetch::FetchReply{std::string("a leaf directory outside the archive")});
        const std::uint64_t absolute = base::sat_add_u64(header->leaf_directories_offset, e.offset);
        auto key = std::make_pair(archive, absolute);
        {
            LeafCache& c = leaf_cache();
            // One lock covers both the search and the insertion below, so two requests for the
            // same leaf can't both find it missing and read it twice.
            std::unique_lock lock(c.mutex);
            auto it = c.entries.find(key);
            if (it != c.entries.end() && it->second.directory) {
                // The shared pointer keeps this leaf alive for the next round even if it is
                // evicted once the lock is released. `entries` is bound again at the top of the
                // loop.
                directory = it->second.directory;
                ++depth;
                continue;
            }
            if (it != c.entries.end()) {
                // Another request is already reading this leaf; this one joins it and starts
                // nothing.
                it->second.waiters.push_back(Continuation{std::move(archive), std::move(header), id,
                                                          depth, std::move(reply)});
                return;
            }
            // One Ready entry goes when the count is reached; Loading ones
            // are never removed.
            if (c.entries.size() >= kMaxLeafEntries)
                evict_leaves(c, c.entries.size() - 1, std::numeric_limits<std::uint64_t>::max(),
                             nullptr);
            LeafEntry fresh;
            // Archive and header are copied, not moved, because the read below still uses them.
            // The reply can be moved, as nothing after this answers it directly.
            fresh.waiters.push_back(Continuation{archive, header, id, depth, std::move(reply)});
            c.entries.emplace(key, std::move(fresh));
        }
        const Compression compression = header->internal_compression;
        const std::uint64_t length = e.length;
        // Started after the lock is released: read_range may answer at once on this thread, for a
        // length of 0 or one over the limit, and leaf_arrived then takes the same mutex.
        read_range(archive, absolute, length,
                   [key = std::move(key), compression, length](fetch::FetchReply got) mutable {
                       leaf_arrived(key, compression, length, std::move(got));
                   });
        return;
    }
}

// Varints: unsigned LEB128 of at most 10 bytes, read by the tiles' one wire
// reader.
base::Result<std::uint64_t> read_varint(std::span<const std::uint8_t> bytes, std::size_t& at) {
    // A position at or past the end gives an empty span, which fails as a truncated directory.
    // `at` moves only on success. The bytes AC 02 read as 44 + 2 * 128 = 300 and move it by 2.
    const std::span<const std::uint8_t> rest =
        at < bytes.size() ? bytes.subspan(at) : std::span<const std::uint8_t>{};
    wire::Reader r(rest);
    std::uint64_t value = 0;
    if (r.varint(value)) {
        // `rest` ends where `bytes` ends, so taking off what is left gives the position in the
        // whole input.
        at = bytes.size() - r.left();
        return value;
    }
    // With ten bytes at hand, only a tenth byte that still continues fails.
    return base::fail(rest.size() >= 10 ? "a varint too long" : "a truncated directory");
}

}  // namespace pmtiles_detail

// ---- Public operations ----

void fetch_tile(std::string address, Reply reply) {
    using namespace pmtiles_detail;
    auto parsed = address::parse_archive_tile(address, fetch::kPmtilesPrefix);
    if (!parsed) {
        answer(reply, fetch::FetchReply{address + ": not a PMTiles tile address"});
        return;
    }
    // A copy, because `parsed` is moved into the callback in the same call that needs the
    // archive's name.
    const std::string archive = parsed->archive;
    with_header(archive, [p = std::move(*parsed),
                          reply = std::move(reply)](base::Result<SharedHeader> header) mutable {
        if (!header) return answer(reply, fetch::FetchReply{header.error()});
        const SharedHeader h = std::move(*header);
        const TileAddress& t = p.tile;
        const std::uint64_t side = std::uint64_t{1} << t.z;
        // A tile outside the archive's zooms or outside the grid is answered as empty without a
        // directory search. At zoom 3 the grid has 8 tiles a side, so x and y go from 0 to 7.
        if (t.z < h->min_zoom || t.z > h->max_zoom || t.x >= side || t.y >= side)
            return answer(reply, fetch::FetchReply{Bytes{}});
        SharedDirectory root = h->root;
        find_tile(std::move(p.archive), h, tile_id(t.z, t.x, t.y), std::move(root), 0,
                  std::move(reply));
    });
}

namespace pmtiles_detail {

// The header map's answer to a request; an absent or expired archive is set
// Loading (with the callback, if any) and its read started.
struct Found {
    Lookup lookup;
    SharedHeader header;
    std::string message;
};
// `callback` still holds its function after Ready and Failed, and is empty after Waiting and
// Start.
Found find_or_start(const std::string& archive, std::optional<HeaderCallback>& callback) {
    Found found{Lookup::Waiting, nullptr, {}};
    {
        HeaderMap& m = header_map();
        std::lock_guard lock(m.mutex);
        found.lookup = look_up_header(m, archive, callback, found.header, found.message);
    }
    // Outside the lock, because a read that is refused at once, such as one with a bad local path,
    // reaches finish_header on this thread, and that locks the map again.
    if (found.lookup == Lookup::Start) start_header_read(archive);
    return found;
}

}  // namespace pmtiles_detail

// A header or failure already known is handed to the callback before this returns. Otherwise the
// callback is kept with the entry and called when the read ends, usually on another thread, so
// callers must be ready for both.
void with_header(const std::string& archive, HeaderCallback callback) {
    using namespace pmtiles_detail;
    std::optional<HeaderCallback> pending(std::move(callback));
    Found found = find_or_start(archive, pending);
    if (found.lookup == Lookup::Ready)
        call_guarded(*pending, base::Result<SharedHeader>(std::move(found.header)));
    else if (found.lookup == Lookup::Failed)
        call_guarded(*pending, base::Result<SharedHeader>(base::fail(std::move(found.message))));
}

// For callers that ask again and again: it doesn't wait, but the first question starts the read.
// Start and Waiting both come back as Pending, and a failure older than a minute turns into
// Pending too, as it starts a new read.
HeaderState header_state(const std::string& archive) {
    using namespace pmtiles_detail;
    std::optional<HeaderCallback> none;
    Found found = find_or_start(archive, none);
    if (found.lookup == Lookup::Ready) return found.header;
    if (found.lookup == Lookup::Failed) return Failed{std::move(found.message)};
    return Pending{};
}

// Blocks the calling thread for up to `limit`. Running out of time doesn't cancel the read: its
// result still settles the entry, and a later call can find it there.
base::Result<SharedHeader> wait_for_header(const std::string& archive,
                                           std::chrono::nanoseconds limit) {
    // Shared with the callback, so that an answer arriving after the time limit still has a live
    // promise to write to.
    auto promise = std::make_shared<std::promise<base::Result<SharedHeader>>>();
    auto future = promise->get_future();
    with_header(archive, [promise](base::Result<SharedHeader> outcome) {
        promise->set_value(std::move(outcome));
    });
    if (future.wait_for(limit) != std::future_status::ready) {
        const double seconds = std::chrono::duration<double>(limit).count();
        return base::fail(archive + ": no answer in " + base::plain_number(seconds) + " s");
    }
    return future.get();
}

// Whatever has none of these schemes counts as a file path, which read_range then has checked by
// check_local_path. The three web schemes match in either case, "orvella-s3:" just as written.
bool is_local(std::string_view address) {
    if (address.starts_with("orvella-s3:")) return false;
    for (std::string_view scheme : {"http://", "https://", "s3://"})
        if (base::text::starts_with_ignore_case(address, scheme)) return false;
    return true;
}

// Judges the address as text and picks the message by the kind of problem; a success returns an
// empty result.
base::Result<void> check_local_path(std::string_view address) {
    using Kind = data::ArchivePathProblem::Kind;
    const auto problem = data::archive_path_problem(address, ".pmtiles");
    if (!problem) return {};
    const std::string path(problem->path);
    if (problem->kind == Kind::WrongExtension)
        return base::fail("'" + path + "' isn't a .pmtiles file");
    return base::fail("'" + path + "': a PMTiles file is given by its full path on this computer");
}

// Metadata that isn't an object, a missing key and a value that isn't a string all give an empty
// string, so callers needn't tell them apart.
std::string attribution(const base::JsonValue& metadata) {
    const nlohmann::json& m = metadata.get();
    if (!m.is_object()) return {};
    auto it = m.find("attribution");
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Layers without a text id are skipped one by one and the rest keep their order; repeated ids are
// kept.
std::vector<std::string> vector_layer_ids(const base::JsonValue& metadata) {
    std::vector<std::string> ids;
    const nlohmann::json& m = metadata.get();
    if (!m.is_object()) return ids;
    auto layers = m.find("vector_layers");
    if (layers == m.end() || !layers->is_array()) return ids;
    for (const nlohmann::json& layer : *layers) {
        if (!layer.is_object()) continue;
        auto id = layer.find("id");
        if (id != layer.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
    return ids;
}

// Loading entries stay in both caches, since they hold the callbacks of requests still to be
// answered; their reads settle them as usual. The header lock is released before the leaf lock is
// taken, so the two aren't held together.
void clear_caches() {
    using namespace pmtiles_detail;
    {
        HeaderMap& m = header_map();
        std::lock_guard lock(m.mutex);
        std::erase_if(m.entries, [](const auto& kv) { return kv.second.phase != Phase::Loading; });
        // What remains is Loading, which is not counted in either total, so zero is exact.
        m.settled = 0;
        m.ready_bytes = 0;
    }
    LeafCache& c = leaf_cache();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.entries, [](const auto& kv) { return kv.second.directory != nullptr; });
    c.ready_bytes = 0;
}

// Does for one archive what clear_caches does for all: settled headers and leaves go, and those
// being read stay with their waiters.
void forget(const std::string& archive) {
    using namespace pmtiles_detail;
    {
        HeaderMap& m = header_map();
        std::lock_guard lock(m.mutex);
        auto it = m.entries.find(archive);
        if (it != m.entries.end() && it->second.phase != Phase::Loading) erase_settled(m, it);
    }
    LeafCache& c = leaf_cache();
    std::lock_guard lock(c.mutex);
    // Offset 0 is the smallest there is, so this finds the archive's first leaf, and the loop ends
    // at the first key of another archive.
    for (auto it = c.entries.lower_bound({archive, 0});
         it != c.entries.end() && it->first.first == archive;) {
        if (it->second.directory) {
            it = drop_leaf(c, it);
        } else {
            ++it;
        }
    }
}

// Numbers tiles zoom by zoom along a Hilbert curve, matching the ids in the directories. Zoom 0 is
// id 0; at zoom 1 the base is 1 and the tiles (0,0), (0,1), (1,1) and (1,0) get the ids 1, 2, 3
// and 4.
std::uint64_t tile_id(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    // Ids of zooms above 31 do not fit in 64 bits.
    if (z > 31) return std::numeric_limits<std::uint64_t>::max();
    // (4^z - 1) / 3 tiles on the zoom levels above, then the Hilbert index.
    const std::uint64_t base = ((std::uint64_t{1} << (2 * z)) - 1) / 3;
    std::uint64_t d = 0;
    std::uint64_t tx = x, ty = y;
    // `s` is half the side of the square still being divided, so each round settles one bit of x
    // and y. At zoom 0 it starts at 0 and the loop doesn't run.
    for (std::uint64_t s = z == 0 ? 0 : std::uint64_t{1} << (z - 1); s > 0; s >>= 1) {
        const std::uint64_t rx = (tx & s) ? 1 : 0;
        const std::uint64_t ry = (ty & s) ? 1 : 0;
        // The quadrants (rx, ry) come in the order (0,0), (0,1), (1,1), (1,0), numbered 0 to 3,
        // and each one passed over holds s * s tiles. For zoom 2, x 3, y 0, the first round adds 4
        // * 3 = 12 and the second 3; with the base 5 the id is 20, the last of that zoom.
        d += s * s * ((3 * rx) ^ ry);
        tx &= s - 1;
        ty &= s - 1;
        // Turns the two quadrants with ry 0 so that the curve inside them joins its neighbours.
        // The masks above leave tx and ty below s, so s - 1 - tx can't go below zero.
        if (ry == 0) {
            if (rx == 1) {
                tx = s - 1 - tx;
                ty = s - 1 - ty;
            }
            std::swap(tx, ty);
        }
    }
    return base + d;
}

// The entries are stored by column: first the count, then all id differences, all run lengths, all
// lengths and all offsets. Hence four passes over the same entries, whose order must not change.
// Bytes left over after the last column are ignored.
base::Result<Directory> parse_directory(std::span<const std::uint8_t> bytes) {
    using pmtiles_detail::read_varint;
    std::size_t at = 0;
    auto count = read_varint(bytes, at);
    if (!count) return base::fail(count.error());
    const std::uint64_t n = *count;
    // Four numbers of at least one byte each are needed per entry, so 100 entries can't fit in
    // fewer than 400 bytes. Checking this first stops a false count from allocating a large
    // directory; the bound on n comes before 4 * n so that the product can't overflow.
    if (n > pmtiles_detail::kMaxDirectoryEntries || 4 * n > bytes.size())
        return base::fail("a directory with more entries than it can hold");
    Directory entries(static_cast<std::size_t>(n));
    std::uint64_t id = 0;
    for (Entry& e : entries) {
        auto delta = read_varint(bytes, at);
        if (!delta) return base::fail(delta.error());
        // Refusing a sum past 64 bits keeps the ids from dropping back, which the binary search in
        // find_tile depends on.
        if (*delta > std::numeric_limits<std::uint64_t>::max() - id)
            return base::fail("tile ids overflow");
        // Ids are stored as differences, starting from 0: 5, 4 and 1 stand for the ids 5, 9 and
        // 10.
        id += *delta;
        e.tile_id = id;
    }
    for (Entry& e : entries) {
        auto v = read_varint(bytes, at);
        if (!v) return base::fail(v.error());
        e.run_length = *v;
    }
    for (Entry& e : entries) {
        auto v = read_varint(bytes, at);
        if (!v) return base::fail(v.error());
        e.length = *v;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto v = read_varint(bytes, at);
        if (!v) return base::fail(v.error());
        // A stored 0 means "right after the entry before": with that one at offset 100 and 50
        // bytes long, this one is at 150. Other values are the offset plus 1, so 1 stands for
        // offset 0. The first entry has none before it, and its 0 is read as offset 0.
        if (*v == 0 && i > 0)
            entries[i].offset = base::sat_add_u64(entries[i - 1].offset, entries[i - 1].length);
        else
            entries[i].offset = *v == 0 ? 0 : *v - 1;
    }
    return entries;
}

// The result has its root directory but no metadata, which lies elsewhere in the archive and is
// added by read_metadata.
base::Result<Header> parse_header(std::span<const std::uint8_t> bytes) {
    auto parsed = pmtiles_detail::parse_header_full(bytes);
    if (!parsed) return base::fail(parsed.error());
    return std::move(parsed->header);
}

// Includes leaves still being read, unlike leaf_bytes, which counts the Ready ones.
std::size_t leaf_count() {
    auto& c = pmtiles_detail::leaf_cache();
    std::lock_guard lock(c.mutex);
    return c.entries.size();
}

std::uint64_t leaf_bytes() {
    auto& c = pmtiles_detail::leaf_cache();
    std::lock_guard lock(c.mutex);
    return c.ready_bytes;
}

namespace testing {

// An empty function brings the steady clock back.
void set_clock(std::function<std::chrono::steady_clock::time_point()> now) {
    auto& t = pmtiles_detail::tuning();
    std::lock_guard lock(t.mutex);
    t.clock = std::move(now);
}

// 0 restores the built-in limit. Nothing is evicted here: the new limit applies when the next leaf
// arrives.
void set_leaf_byte_limit(std::uint64_t bytes) {
    auto& t = pmtiles_detail::tuning();
    std::lock_guard lock(t.mutex);
    t.leaf_byte_limit = bytes == 0 ? kMaxLeafBytes : bytes;
}

// As for leaves, 0 restores the built-in limit and the new one applies when the next header
// settles.
void set_header_byte_limit(std::uint64_t bytes) {
    auto& t = pmtiles_detail::tuning();
    std::lock_guard lock(t.mutex);
    t.header_byte_limit = bytes == 0 ? kMaxHeaderBytes : bytes;
}

std::uint64_t header_bytes() {
    auto& m = pmtiles_detail::header_map();
    std::lock_guard lock(m.mutex);
    return m.ready_bytes;
}

// Also removes Loading entries, unlike clear_caches: their waiters go without an answer, and a
// read that ends later finds no entry to settle. Tests should let reads finish before calling it.
void reset() {
    set_clock({});
    set_leaf_byte_limit(0);
    set_header_byte_limit(0);
    {
        auto& m = pmtiles_detail::header_map();
        std::lock_guard lock(m.mutex);
        m.entries.clear();
        m.settled = 0;
        m.ready_bytes = 0;
    }
    auto& c = pmtiles_detail::leaf_cache();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
    c.ready_bytes = 0;
}

// Includes archives still Loading and remembered failures.
std::size_t header_count() {
    auto& m = pmtiles_detail::header_map();
    std::lock_guard lock(m.mutex);
    return m.entries.size();
}

}  // namespace testing

}  // namespace orvella::tiles::pmtiles
