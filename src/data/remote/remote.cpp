/*
 * Reads remote files through an installed fetcher without waiting inside a read. A read that
 * misses the cache records the bytes it wants under the thread's current read id and returns
 * nothing, which RemoteReader turns into the pending error. drive() runs an attempt, gathers its
 * wants into merged requests, hands them to the fetcher and, once the last reply is stored, runs
 * the attempt again, until a run wants nothing more. Each RemoteFile guards its blocks, tail and
 * length with its own mutex; the hook and the file list have separate locks.
 */
#include "data/remote/remote.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "base/saturate.hpp"
#include "data/read/rules.hpp"

namespace orvella::data {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Marks the misses recorded on this thread with the read they belong to. Zero means no read is
// active; take_wanted() for another read discards wants marked zero.
thread_local std::uint64_t tl_read_id = 0;

// The hook slot and the file list are reached from whatever thread delivers
// a reply, so they are made on first use and never destroyed: a thread the
// host has not joined (an exit road that skips the joining) finds them whole.
struct HookSlot {
    std::mutex mutex;
    std::shared_ptr<const Fetcher> fetcher;
};
HookSlot& hook_slot() {
    static auto* slot = new HookSlot;
    return *slot;
}

struct FileSlot {
    std::mutex mutex;
    std::vector<std::shared_ptr<RemoteFile>> files;  // oldest first
};
FileSlot& file_slot() {
    static auto* slot = new FileSlot;
    return *slot;
}

// Starts at 1 because 0 stands for no active read.
std::atomic<std::uint64_t> g_next_read_id{1};

// Hands out a share of the hook, so a caller can run it without the lock and it stays alive even
// if set_fetcher() replaces it meanwhile.
std::shared_ptr<const Fetcher> current_fetcher() {
    HookSlot& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    return slot.fetcher;
}

// A reply that answers at most once. A fetcher that throws, or lets its reply
// go without calling it, still ends the request: with an error, so the read
// it belongs to cannot wait for ever.
struct ReplyOnce {
    struct State {
        std::atomic<bool> answered{false};
        FetchReplyFn inner;
        // While the hook call runs, a reply let go unanswered is only noted:
        // the call's own end (or its exception) answers it then.
        std::mutex mutex;
        // Starts true because the state is made just before the hook is called; call_hook() clears
        // it once the hook has returned or thrown.
        bool in_call = true;
        bool orphaned = false;
    };
    std::shared_ptr<State> state;

    explicit ReplyOnce(std::shared_ptr<State> s) : state(std::move(s)) {}
    // Moving leaves the source with a null state, so the destructor of a moved-from reply does
    // nothing and only the final holder can report an unanswered request.
    ReplyOnce(ReplyOnce&& o) noexcept = default;
    ReplyOnce& operator=(ReplyOnce&&) = delete;
    ReplyOnce(const ReplyOnce&) = delete;

    // The atomic exchange lets exactly one caller through, whichever thread it is on; later
    // answers are dropped. Exceptions from the inner reply are swallowed, as this also runs from a
    // destructor.
    static void answer(State& s, FetchReply reply) noexcept {
        if (s.answered.exchange(true)) return;
        try {
            s.inner(std::move(reply));
        } catch (...) {
        }
        // The closure holds the read's state; let it go with the answer.
        s.inner = nullptr;
    }
    void operator()(FetchReply reply) {
        if (state) answer(*state, std::move(reply));
    }
    ~ReplyOnce() {
        if (!state || state->answered.load()) return;
        {
            std::lock_guard lock(state->mutex);
            // A hook that throws usually destroys its reply while unwinding, before call_hook()
            // can catch the exception. Noting it here instead of answering lets the exception's
            // text reach the reader rather than the general let-go message.
            if (state->in_call) {
                state->orphaned = true;
                return;
            }
        }
        answer(*state, FetchFailure::other(kLetGo));
    }
    static constexpr const char* kLetGo = "the fetcher let the request go without an answer";
};

// Calls the hook with a guarded reply; an exception from the hook answers
// the request with its text (unless the hook had answered already).
void call_hook(const Fetcher& hook, const std::string& address, const ByteRequest& request,
               FetchReplyFn reply) noexcept {
    // Allocated before the reply is moved anywhere, so that if this fails the reply is still whole
    // and can carry the out-of-memory answer.
    std::shared_ptr<ReplyOnce::State> state;
    try {
        state = std::make_shared<ReplyOnce::State>();
    } catch (...) {
        try {
            reply(FetchFailure::other("out of memory"));
        } catch (...) {
        }
        return;
    }
    state->inner = std::move(reply);
    std::optional<std::string> thrown;
    try {
        hook(address, request, FetchReplyFn(ReplyOnce(state)));
    } catch (...) {
        try {
            thrown = "the fetcher failed: " + remote::detail::exception_text();
        } catch (...) {
            // Building the text failed too. An empty message still marks the call as thrown, so
            // the request is answered.
            thrown.emplace();
        }
    }
    bool orphaned = false;
    {
        // The same mutex guards the destructor's check, so a reply let go on another thread is
        // either noted before this point and answered below, or sees in_call false and answers
        // itself. No order of the two leaves the request open.
        std::lock_guard lock(state->mutex);
        state->in_call = false;
        orphaned = state->orphaned;
    }
    if (thrown) {
        ReplyOnce::answer(*state, FetchFailure::other(std::move(*thrown)));
    } else if (orphaned) {
        ReplyOnce::answer(*state, FetchFailure::other(ReplyOnce::kLetGo));
    }
}

SharedBytes share(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace

// ---- RemoteFile ----

std::optional<ByteView> RemoteFile::read(std::uint64_t offset, std::uint64_t length, bool exact) {
    std::lock_guard lock(mutex_);
    return read_locked(offset, length, exact);
}

// Uses the same path as a read, so a miss also records the range as wanted. The span is first cut
// to the known length: in a file of 100 bytes, has(90, 20) needs only bytes 90 to 99.
bool RemoteFile::has(std::uint64_t offset, std::uint64_t length) {
    std::lock_guard lock(mutex_);
    return read_locked(offset, length, true).has_value();
}

// The only candidate is the last block starting at or before the offset, since blocks never
// overlap. A block at 0 with 100 bytes holds offset 99 but not 100, which gives end().
BlockMap::iterator RemoteFile::block_at(std::uint64_t offset) {
    auto it = blocks_.upper_bound(offset);
    if (it == blocks_.begin()) return blocks_.end();
    --it;
    return offset - it->first < it->second.bytes->size() ? it : blocks_.end();
}

std::optional<ByteView> RemoteFile::read_locked(std::uint64_t offset, std::uint64_t length,
                                                bool exact) {
    // Cuts the span to the known end: with length 1000, a read of 100 at 950 becomes 50. At or
    // past the end it becomes 0 and returns an empty view, which means end of file, whereas
    // nullopt means the bytes are still to come.
    if (length_) length = offset >= *length_ ? 0 : std::min(length, *length_ - offset);
    if (length == 0) return ByteView{};
    ++clock_;
    if (auto it = block_at(offset); it != blocks_.end()) {
        const std::uint64_t size = it->second.bytes->size();
        const std::uint64_t within = offset - it->first;
        // A hit needs one block to hold the whole span. Touching blocks are merged when stored, so
        // a span reaching beyond its block has a gap and the full range is asked for. Comparing
        // with size - within avoids overflow in offset + length.
        if (length <= size - within) {
            it->second.stamp = clock_;
            return ByteView{it->second.bytes, static_cast<std::size_t>(within),
                            static_cast<std::size_t>(length)};
        }
    }
    wanted_ranges_.push_back(
        WantedRange{tl_read_id, offset, base::sat_add_u64(offset, length), exact});
    return std::nullopt;
}

std::optional<ByteView> RemoteFile::read_some(std::uint64_t offset, std::uint64_t length) {
    std::lock_guard lock(mutex_);
    // Past the known end there is nothing to wait for.
    if (length_ && offset >= *length_) return ByteView{};
    // A length of zero is raised to one so that a miss asks for at least one byte. On a hit the
    // length is not used as a limit: the view runs to the end of the block.
    length = std::max<std::uint64_t>(length, 1);
    ++clock_;
    if (auto it = block_at(offset); it != blocks_.end()) {
        const std::uint64_t within = offset - it->first;
        it->second.stamp = clock_;
        return ByteView{it->second.bytes, static_cast<std::size_t>(within),
                        static_cast<std::size_t>(it->second.bytes->size() - within)};
    }
    wanted_ranges_.push_back(
        WantedRange{tl_read_id, offset, base::sat_add_u64(offset, length), false});
    return std::nullopt;
}

std::optional<TailView> RemoteFile::tail(std::uint64_t length) {
    std::lock_guard lock(mutex_);
    // State 1 means the stored tail is the whole file, so it answers a request of any length.
    // Otherwise the tail serves only if it is at least as long as asked.
    if (tail_state_ == 1) return TailView{tail_, true};
    if (tail_state_ == 0 && tail_ && tail_->size() >= length) return TailView{tail_, false};
    wanted_tails_.push_back(WantedTail{tl_read_id, length});
    return std::nullopt;
}

void RemoteFile::store(std::uint64_t start, std::uint64_t asked, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    store_locked(start, asked, std::move(bytes));
}

void RemoteFile::store_locked(std::uint64_t start, std::uint64_t asked,
                              std::vector<std::uint8_t> bytes) {
    // No block reaches past the last offset there is.
    if (bytes.size() > kMaxU64 - start) bytes.resize(static_cast<std::size_t>(kMaxU64 - start));
    // Fewer bytes than asked for means the file ends there: 1000 bytes for a request of 4096 at
    // 8192 set the length to 9192. The smallest end seen is kept, and an empty reply can set the
    // length without adding a block.
    const std::uint64_t received = bytes.size();
    const std::uint64_t end = start + received;
    if (received < asked) length_ = length_ ? std::min(*length_, end) : end;
    if (received == 0) return;
    ++clock_;

    // Overlapping and touching blocks collapse with the new bytes into one
    // block; the new bytes win where they overlap.
    const std::vector<std::uint64_t> touching =
        remote_cache::overlapping_merged_pieces(blocks_, start, received);
    std::uint64_t lo = start;
    std::uint64_t hi = end;
    for (const std::uint64_t at : touching) {
        const auto& old = *blocks_.at(at).bytes;
        lo = std::min(lo, at);
        hi = std::max(hi, at + old.size());
    }
    SharedBytes block;
    if (touching.empty()) {
        block = share(std::move(bytes));
    } else {
        // Each old block overlaps or touches the new piece, so lo to hi is covered without holes.
        // With blocks 0-100 and 150-300 and new bytes 100-160, the result is one block 0-300, and
        // bytes 150-159 come from the new piece because it is copied last.
        std::vector<std::uint8_t> merged(static_cast<std::size_t>(hi - lo));
        for (const std::uint64_t at : touching) {
            const auto& old = *blocks_.at(at).bytes;
            std::memcpy(merged.data() + (at - lo), old.data(), old.size());
        }
        std::memcpy(merged.data() + (start - lo), bytes.data(), bytes.size());
        block = share(std::move(merged));
        // The old blocks leave both the map and the byte count before the merged one is added. In
        // the example above the count goes from 250 to 0 and then to 300.
        for (const std::uint64_t at : touching) {
            auto it = blocks_.find(at);
            cached_bytes_ -= it->second.bytes->size();
            blocks_.erase(it);
        }
    }
    cached_bytes_ += block->size();
    blocks_.emplace(lo, CachedBlock{std::move(block), clock_});

    // Drops the least recently used blocks until the cache fits. The block just stored is spared,
    // or a read waiting for it could miss again each round; it may therefore exceed the limit
    // alone, and the loop then stops for want of a victim.
    while (cached_bytes_ > kCacheLimit) {
        const auto victim = remote_read::eviction_victim(blocks_, lo);
        if (!victim) break;
        auto it = blocks_.find(*victim);
        cached_bytes_ -= it->second.bytes->size();
        blocks_.erase(it);
    }
}

void RemoteFile::store_tail(std::uint64_t asked, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // A tail shorter than asked must be the entire file, which also gives its length. A reply of
    // exactly the asked size proves nothing about what lies before it, so it counts as a partial
    // tail.
    const bool whole = bytes.size() < asked;
    if (whole) length_ = bytes.size();
    std::vector<std::uint8_t> copy;
    if (whole) copy = bytes;
    tail_ = share(std::move(bytes));
    tail_state_ = whole ? 1 : 0;
    // The whole file also goes into the block map so that range reads can use it. Passing 0 as the
    // asked size keeps this store from changing the length set above.
    if (whole) store_locked(0, 0, std::move(copy));
}

// Removes the wants of one read and turns them into requests. Wants of other reads stay queued for
// their own call. Several tail wants collapse into one of the greatest length, placed after the
// ranges.
std::vector<ByteRequest> RemoteFile::take_wanted(std::uint64_t read_id) {
    std::vector<remote::ReadRequest> mine;
    std::uint64_t tail = 0;
    bool any_tail = false;
    std::optional<std::uint64_t> length;
    {
        std::lock_guard lock(mutex_);
        length = length_;
        std::vector<WantedRange> rest;
        for (const WantedRange& w : wanted_ranges_) {
            if (w.read_id == read_id) {
                mine.push_back(remote::ReadRequest{w.read_id, w.start, w.end, w.exact});
            } else if (w.read_id != 0) {
                rest.push_back(w);
            }
        }
        wanted_ranges_ = std::move(rest);
        std::vector<WantedTail> rest_tails;
        for (const WantedTail& w : wanted_tails_) {
            if (w.read_id == read_id) {
                tail = std::max(tail, w.length);
                any_tail = true;
            } else if (w.read_id != 0) {
                rest_tails.push_back(w);
            }
        }
        wanted_tails_ = std::move(rest_tails);
    }

    // Rounding, cutting to the length and dropping empty spans.
    std::vector<remote::ByteRange> spans = remote::request_ranges(std::move(mine), length);
    std::sort(
        spans.begin(), spans.end(),
        [](const remote::ByteRange& a, const remote::ByteRange& b) { return a.start < b.start; });
    std::vector<remote::ByteRange> merged;
    for (const remote::ByteRange& s : spans) {
        // Joins spans whose gap is at most kMergeGap, trading some unneeded bytes for fewer
        // requests. If the gap limit were 100, spans 0-50 and 120-200 would become 0-200. Sorting
        // by start makes comparing with the last span enough.
        if (!merged.empty() && s.start <= base::sat_add_u64(merged.back().end, kMergeGap)) {
            merged.back().end = std::max(merged.back().end, s.end);
        } else {
            merged.push_back(s);
        }
    }
    std::vector<ByteRequest> out;
    for (const remote::ByteRange& m : merged) {
        // Cuts long spans into consecutive requests. If kMaxRequest were 1000, 0-2500 would give
        // 0-1000, 1000-2000 and 2000-2500.
        for (std::uint64_t s = m.start; s < m.end;) {
            const std::uint64_t e = std::min(m.end, base::sat_add_u64(s, kMaxRequest));
            out.push_back(ByteRequest::range(s, e));
            s = e;
        }
    }
    if (any_tail) out.push_back(ByteRequest::tail(tail));
    return out;
}

std::optional<std::uint64_t> RemoteFile::known_length() const {
    std::lock_guard lock(mutex_);
    return length_;
}

std::uint64_t RemoteFile::cached_bytes() const {
    std::lock_guard lock(mutex_);
    return cached_bytes_;
}

std::vector<RemoteFile::BlockInfo> RemoteFile::blocks() const {
    std::lock_guard lock(mutex_);
    std::vector<BlockInfo> out;
    out.reserve(blocks_.size());
    for (const auto& [start, b] : blocks_)
        out.push_back(BlockInfo{start, b.bytes->size(), b.stamp});
    return out;
}

// ---- the block map ----

namespace remote_cache {

namespace {

// The blocks from `it` on that overlap or touch [start, start + length).
std::vector<std::uint64_t> pieces_from(const BlockMap& blocks, BlockMap::const_iterator it,
                                       std::uint64_t start, std::uint64_t length) {
    const std::uint64_t new_end = base::sat_add_u64(start, length);
    std::vector<std::uint64_t> out;
    // Both comparisons include equality so that blocks that merely touch the piece are found too.
    // For a piece 100-200, a block 0-100 and a block 200-300 both count.
    for (; it != blocks.end() && it->first <= new_end; ++it) {
        const std::uint64_t size = it->second.bytes ? it->second.bytes->size() : 0;
        if (base::sat_add_u64(it->first, size) >= start) out.push_back(it->first);
    }
    return out;
}

}  // namespace

std::vector<std::uint64_t> overlapping_pieces(const BlockMap& blocks, std::uint64_t start,
                                              std::uint64_t length) {
    // Every block starting at or before the new end is looked at: a long
    // block starting far below may still reach the new piece.
    return pieces_from(blocks, blocks.begin(), start, length);
}

std::vector<std::uint64_t> overlapping_merged_pieces(const BlockMap& blocks, std::uint64_t start,
                                                     std::uint64_t length) {
    // One step back is enough only because the stored blocks neither overlap nor touch: an earlier
    // block ends before the one stepped to begins. A map without that property needs
    // overlapping_pieces().
    auto it = blocks.upper_bound(start);
    if (it != blocks.begin()) --it;
    return pieces_from(blocks, it, start, length);
}

}  // namespace remote_cache

// ---- eviction and the pending error ----

namespace remote_read {

DataError pending_error() {
    return DataError::message(kPending);
}

// Recognised by its exact text, so a caller that adds a prefix or rewords the pending error makes
// it look like a real failure.
bool is_pending(const DataError& e) {
    return e.kind() == DataError::Kind::Message && e.text() == kPending;
}

// Picks the lowest stamp, and on a tie the lowest offset. With stamps 5 at 0, 3 at 100 and 9 at
// 200 just stored, the victim is 100. Returns none when no other block exists.
std::optional<std::uint64_t> eviction_victim(const BlockMap& blocks, std::uint64_t just_stored) {
    std::optional<std::uint64_t> victim;
    std::uint64_t best = 0;
    for (const auto& [start, b] : blocks) {
        if (start == just_stored) continue;
        if (!victim || b.stamp < best) {
            victim = start;
            best = b.stamp;
        }
    }
    return victim;
}

}  // namespace remote_read

// ---- the hook and the file list ----

namespace remote {

// An empty fetcher uninstalls the hook. Calls already under way keep their own share of the old
// one.
void set_fetcher(Fetcher fetcher) {
    std::shared_ptr<const Fetcher> next;
    if (fetcher) next = std::make_shared<const Fetcher>(std::move(fetcher));
    std::shared_ptr<const Fetcher> previous;
    {
        HookSlot& slot = hook_slot();
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.fetcher, std::move(next));
    }
    // The old hook is released outside the lock.
}

// Finds or creates the shared file for an address. A found file moves to the back, so the front is
// the one least recently asked for and is dropped when the list is full. Holders of a dropped file
// can go on using it, but the next request for its address starts with an empty cache.
std::shared_ptr<RemoteFile> file(const std::string& address) {
    std::shared_ptr<RemoteFile> dropped;  // released after the lock
    FileSlot& slot = file_slot();
    std::lock_guard lock(slot.mutex);
    std::vector<std::shared_ptr<RemoteFile>>& files = slot.files;
    auto it = std::find_if(files.begin(), files.end(), [&](const std::shared_ptr<RemoteFile>& f) {
        return f->address() == address;
    });
    if (it != files.end()) {
        std::shared_ptr<RemoteFile> f = std::move(*it);
        files.erase(it);
        files.push_back(f);
        return f;
    }
    auto f = std::make_shared<RemoteFile>(address);
    if (files.size() >= kMaxFiles) {
        dropped = std::move(files.front());
        files.erase(files.begin());
    }
    files.push_back(f);
    return f;
}

// Splits the list in place, keeping the order of the rest. The removed files are returned so that
// the caller decides when they are released.
FileList forget_address(FileList& list, const std::string& address) {
    FileList taken;
    FileList kept;
    kept.reserve(list.size());
    for (std::shared_ptr<RemoteFile>& f : list) {
        if (f && f->address() == address) {
            taken.push_back(std::move(f));
        } else {
            kept.push_back(std::move(f));
        }
    }
    list = std::move(kept);
    return taken;
}

void unregister(const std::string& address) {
    FileList dropped;  // released after the lock
    FileSlot& slot = file_slot();
    std::lock_guard lock(slot.mutex);
    dropped = forget_address(slot.files, address);
}

void forget_all() {
    std::vector<std::shared_ptr<RemoteFile>> dropped;
    FileSlot& slot = file_slot();
    std::lock_guard lock(slot.mutex);
    dropped.swap(slot.files);
}

std::uint64_t next_read_id() {
    return g_next_read_id.fetch_add(1);
}

std::uint64_t current_read_id() {
    return tl_read_id;
}

// Restores the previous id on leaving, so scopes can nest when a fetcher answers at once and the
// next round runs inside the current call.
ReadIdScope::ReadIdScope(std::uint64_t id) : saved_(tl_read_id) {
    tl_read_id = id;
}
ReadIdScope::~ReadIdScope() {
    tl_read_id = saved_;
}

void fetch_whole(const std::string& address, FetchReplyFn reply) {
    const std::shared_ptr<const Fetcher> hook = current_fetcher();
    if (!hook) {
        try {
            reply(FetchFailure::other("no fetcher installed"));
        } catch (...) {
        }
        return;
    }
    call_hook(*hook, address, ByteRequest::whole(), std::move(reply));
}

// ---- the read driver ----

namespace detail {

// Call only from inside a catch block: the bare throw raises the current exception again, and with
// none active it ends the program.
std::string exception_text() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        try {
            return e.what();
        } catch (...) {
        }
    } catch (...) {
    }
    return "an unknown failure";
}

namespace {

struct ReadRound {
    std::mutex mutex;
    std::optional<std::string> first_error;
    std::size_t pending = 0;
    // Set by the reply that completes the round, so the next round or the failure is started once.
    bool taken = false;
};

// What one reply stored, or the message it brought.
std::optional<std::string> apply_reply(RemoteFile& file, const ByteRequest& request,
                                       FetchReply reply) {
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&reply)) {
        switch (request.kind) {
            case ByteRequest::Kind::Range:
                file.store(request.first, request.second - request.first, std::move(*bytes));
                break;
            case ByteRequest::Kind::Tail:
                file.store_tail(request.first, std::move(*bytes));
                break;
            case ByteRequest::Kind::Whole: {
                const std::uint64_t n = bytes->size();
                file.store(0, n, std::move(*bytes));
                break;
            }
        }
        return std::nullopt;
    }
    FetchFailure& failure = std::get<FetchFailure>(reply);
    switch (failure.kind) {
        case FetchFailure::Kind::Dropped:
            // Nothing is stored and no error is set, so the next attempt misses the same bytes and
            // asks again, within the round limit.
            return std::nullopt;
        case FetchFailure::Kind::PastEnd:
            if (request.kind == ByteRequest::Kind::Range) {
                // Storing no bytes for a range that asked for some sets the known length to at
                // most its start. The repeated read then gets an empty view instead of a failure.
                file.store(request.first, request.second - request.first, {});
                return std::nullopt;
            }
            return std::string("the last bytes asked for past the end of the file");
        case FetchFailure::Kind::NoRanges:
            return std::string(
                "the server doesn't answer byte-range requests (can't be read in place)");
        case FetchFailure::Kind::Other:
            return std::move(failure.message);
    }
    return std::nullopt;
}

// Owned by the reply closure, so the file, the round and the attempt stay alive until the request
// is answered, however late that is.
struct ReplyContext {
    ByteRequest request;
    std::shared_ptr<RemoteFile> file;
    std::shared_ptr<ReadRound> round_state;
    std::shared_ptr<Attempts> attempts;
    std::uint64_t read_id = 0;
    std::uint32_t round = 0;
};

void on_reply(const ReplyContext& c, FetchReply reply) noexcept {
    std::optional<std::string> message;
    try {
        message = apply_reply(*c.file, c.request, std::move(reply));
    } catch (...) {
        message = exception_text();
    }
    bool last = false;
    std::optional<std::string> error;
    {
        std::lock_guard lock(c.round_state->mutex);
        // Only the first message is kept, and it is reported once all replies of the round are in,
        // so no reply is still storing bytes for this read when it fails.
        if (message && !c.round_state->first_error) c.round_state->first_error = std::move(message);
        if (c.round_state->pending > 0) --c.round_state->pending;
        if (c.round_state->pending == 0 && !c.round_state->taken) {
            c.round_state->taken = true;
            last = true;
            error = std::move(c.round_state->first_error);
        }
    }
    if (!last) return;
    if (error) {
        try {
            const std::string& address = c.file->address();
            std::string text =
                error->starts_with(address) ? std::move(*error) : address + ": " + *error;
            c.attempts->fail(DataError::message(std::move(text)));
        } catch (...) {
            c.attempts->fail(DataError::message("out of memory"));
        }
        return;
    }
    drive(c.file, c.attempts, c.read_id, c.round + 1);
}

}  // namespace

void drive(std::shared_ptr<RemoteFile> file, std::shared_ptr<Attempts> attempts,
           std::uint64_t read_id, std::uint32_t round) noexcept {
    try {
        {
            // The id is set only while the attempt runs, so its misses on this thread can be
            // picked out by take_wanted() below.
            ReadIdScope scope(read_id);
            attempts->run();
        }
        const std::vector<ByteRequest> requests = file->take_wanted(read_id);
        // No recorded want means the attempt found all its bytes, so its result stands.
        if (requests.empty()) return attempts->finish();

        std::uint64_t total = 0;
        for (const ByteRequest& r : requests) {
            if (r.kind == ByteRequest::Kind::Range)
                total = base::sat_add_u64(total, r.second - r.first);
        }
        if (total > kMaxRoundBytes) {
            return attempts->fail(DataError::message(file->address() + ": a read asked for " +
                                                     std::to_string(total / 1048576) +
                                                     " MB of the file at once"));
        }
        // Checked after the attempt has run, so bytes from the last allowed round are still used.
        // The limit also bounds the nesting when a hook answers inside its own call.
        if (round >= kMaxRounds) {
            return attempts->fail(
                DataError::message(file->address() + ": still needed more of the file after " +
                                   std::to_string(kMaxRounds) + " rounds of reading"));
        }
        const std::shared_ptr<const Fetcher> hook = current_fetcher();
        if (!hook) {
            return attempts->fail(DataError::unsupported_file_type(
                "reading files by their web address (no fetcher)"));
        }
        auto state = std::make_shared<ReadRound>();
        // The full count is set before any call; counting up per call would let an immediate first
        // reply end the round early.
        state->pending = requests.size();
        // Every reply closure is made before the first call: a hook that
        // answers at once may finish the round (and start the next) inside
        // its call, and the closures must not need anything after that.
        std::vector<FetchReplyFn> replies;
        replies.reserve(requests.size());
        for (const ByteRequest& r : requests) {
            auto context = std::make_shared<const ReplyContext>(
                ReplyContext{r, file, state, attempts, read_id, round});
            replies.emplace_back(
                [context](FetchReply reply) { on_reply(*context, std::move(reply)); });
        }
        for (std::size_t i = 0; i < requests.size(); ++i)
            call_hook(*hook, file->address(), requests[i], std::move(replies[i]));
    } catch (...) {
        // Only running out of memory before the first request gets here: no
        // reply can still be on its way.
        attempts->fail(DataError::message(file->address() + ": " + exception_text()));
    }
}

}  // namespace detail

}  // namespace remote

// ---- RemoteReader ----

base::Outcome<std::size_t, DataError> RemoteReader::read(std::span<std::uint8_t> buffer) {
    // Returns before touching the file, so an empty buffer records no want.
    if (buffer.empty()) return std::size_t{0};
    if (pieces_ && !pieces_->empty()) {
        // A prefetched piece is entered only when the position equals its start. It then serves
        // reads until the position leaves it, by reading on or seeking, after which the cached
        // file takes over.
        auto it = pieces_->find(position_);
        if (it != pieces_->end() && it->second) {
            piece_start_ = it->first;
            piece_ = it->second;
        }
    }
    if (piece_) {
        if (position_ >= piece_start_ && position_ - piece_start_ < piece_->size()) {
            const std::size_t within = static_cast<std::size_t>(position_ - piece_start_);
            const std::size_t n = std::min(buffer.size(), piece_->size() - within);
            std::memcpy(buffer.data(), piece_->data() + within, n);
            position_ += n;
            return n;
        }
        piece_.reset();
    }
    const std::optional<ByteView> view = file_->read(position_, buffer.size(), false);
    if (!view) return remote_read::pending_error();
    const std::size_t n = std::min(buffer.size(), view->size);
    if (n > 0) std::memcpy(buffer.data(), view->bytes().data(), n);
    position_ += n;
    return n;
}

std::optional<DataError> RemoteReader::read_exact(std::span<std::uint8_t> buffer) {
    while (!buffer.empty()) {
        auto got = read(buffer);
        if (!got) return got.error();
        // Zero bytes for a non-empty buffer means end of file, which is an error here because the
        // buffer must be filled. Bytes copied before any failure stay consumed, and the position
        // is not moved back.
        if (*got == 0) return DataError::io("failed to fill whole buffer");
        buffer = buffer.subspan(*got);
    }
    return std::nullopt;
}

base::Outcome<std::size_t, DataError> RemoteReader::read_to_end(std::vector<std::uint8_t>& out) {
    std::size_t total = 0;
    for (;;) {
        const std::size_t old = out.size();
        // Grows by half the current size, at least 65536 bytes, then shrinks to what was read. On
        // failure the bytes appended so far remain in out.
        out.resize(old + std::max<std::size_t>(65536, old / 2));
        auto got = read(std::span<std::uint8_t>(out.data() + old, out.size() - old));
        out.resize(old + (got ? *got : 0));
        if (!got) return got.error();
        if (*got == 0) return total;
        total += *got;
    }
}

base::Outcome<std::size_t, DataError> RemoteReader::read_vectored(
    std::span<const std::span<std::uint8_t>> buffers) {
    for (const std::span<std::uint8_t>& b : buffers) {
        // Fills only the first non-empty buffer. Empty ones are skipped because their zero would
        // look like end of file.
        if (!b.empty()) return read(b);
    }
    return std::size_t{0};
}

base::Outcome<std::uint64_t, DataError> RemoteReader::seek(SeekFrom from) {
    switch (from.kind) {
        case SeekFrom::Kind::Start:
            position_ = from.start;
            return position_;
        case SeekFrom::Kind::End:
            // Seeking from the end is refused even if the file's length has become known, and the
            // position stays as it was.
            return DataError::unsupported(kUnknownLength);
        case SeekFrom::Kind::Current: {
            if (auto failed = seek_relative(from.delta)) return std::move(*failed);
            return position_;
        }
    }
    return DataError::unsupported(kUnknownLength);
}

std::optional<DataError> RemoteReader::seek_relative(std::int64_t delta) {
    std::uint64_t next = 0;
    bool bad = false;
    if (delta >= 0) {
        bad = __builtin_add_overflow(position_, static_cast<std::uint64_t>(delta), &next);
    } else {
        // Negating the smallest 64-bit value directly would overflow, so one is added before and
        // after: for -5 this gives 4 + 1 = 5. Moving back past zero is refused and leaves the
        // position unchanged.
        const std::uint64_t back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
        bad = back > position_;
        next = position_ - back;
    }
    if (bad) return DataError::message(kSeekOutside);
    position_ = next;
    return std::nullopt;
}

base::Outcome<std::uint64_t, DataError> RemoteReader::stream_len() const {
    return DataError::unsupported(kUnknownLength);
}

}  // namespace orvella::data
