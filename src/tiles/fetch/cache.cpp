// The fetch cache: decoded answers by address, the jobs it queues through
// the per-host schedule, the dispatcher that hands started jobs to their
// fetchers, and the two progress counters.
#include "tiles/fetch/cache.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/log.hpp"
#include "base/string_hash.hpp"
#include "data/remote/remote.hpp"
#include "tiles/fetch/entry.hpp"
#include "tiles/fetch/fetch_internal.hpp"
#include "tiles/fetch/forms.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::tiles::cache {

namespace {

// How long request repeats a failure before it queues the address again: one that arrived at
// second 10 is still given at second 69 and retried at second 70.
constexpr auto kFailureMemory = std::chrono::seconds(60);
constexpr std::string_view kLogTarget = "orvella_tiles::cache";

enum class Phase : std::uint8_t { Ready, Loading, Failed };

// The settled state a job hands back: an answer with its accounted size, or
// a failure; both with the instant they arrived.
struct Settled {
    Phase phase = Phase::Failed;
    SharedAnswer answer;
    std::uint64_t size = 0;
    std::string message;
    Instant at{};
};

// A new Entry is Loading with no answer, so assigning Entry{} over an old failure is enough to
// start it afresh.
struct Entry {
    Settled state{Phase::Loading, nullptr, 0, {}, {}};
    Instant last_request{};
    // The value of CacheState::clock at the last use, a count rather than a time; eviction removes
    // the lowest first.
    std::uint64_t use_stamp = 0;
};

// Process-wide and never destroyed: fetcher threads settle jobs until their
// host stops them, and a host that never does (a test program) exits with
// them still running.
struct CacheState {
    // Guards the fields below. Where the schedule's lock is needed too, as in request, insert and
    // reset, that one is taken first; the opposite order in one place could deadlock.
    std::mutex mu;
    base::StringMap<Entry> entries;
    // The sum of the sizes of the Ready entries; Loading and Failed ones weigh nothing. Whatever
    // removes or replaces a Ready entry must take its size off here, or eviction would start too
    // early.
    std::uint64_t total_bytes = 0;
    std::uint64_t clock = 0;
    std::optional<Instant> latest_request;
};
CacheState& state() {
    static auto* s = new CacheState;
    return *s;
}

struct Counters {
    std::atomic<std::uint64_t> generation{0};
    // Raised once for each queued job and lowered once when it settles or the schedule drops it.
    std::atomic<std::uint64_t> pending{0};
};
Counters& counters() {
    static auto* c = new Counters;
    return *c;
}

// Lowers the pending count by n, never below 0.
void lower_pending(std::uint64_t n) {
    if (n == 0) return;
    auto& p = counters().pending;
    std::uint64_t cur = p.load();
    // A failed exchange loads the current value into cur, so the floor at 0 is worked out again
    // from what another thread left.
    while (!p.compare_exchange_weak(cur, cur >= n ? cur - n : 0)) {
    }
}

struct ClockSlot {
    std::mutex mu;
    std::function<Instant()> now;
};
ClockSlot& clock_slot() {
    static auto* c = new ClockSlot;
    return *c;
}
Instant now() {
    std::function<Instant()> f;
    {
        std::lock_guard l(clock_slot().mu);
        // Copied so that the clock runs without the lock held, and may itself call set_clock.
        f = clock_slot().now;
    }
    return f ? f() : std::chrono::steady_clock::now();
}

using Reader = std::function<void(std::string, fetch::ReplyFn)>;
struct Hooks {
    std::mutex mu;
    // Searched in order of registration. The shared pointer keeps a reader alive for a call in
    // progress while set_tile_reader puts another in its place.
    std::vector<std::pair<std::string, std::shared_ptr<Reader>>> readers;
    std::vector<std::function<void()>> reloads;
    std::vector<std::function<void(const std::string&)>> forgets;
};
Hooks& hooks() {
    static auto* h = new Hooks;
    return *h;
}

struct DispatchQueue {
    std::mutex mu;
    std::vector<schedule::Job> jobs;
    std::atomic<bool> dispatching{false};
};
DispatchQueue& dispatch_queue() {
    static auto* d = new DispatchQueue;
    return *d;
}

// Removes the `Loading` entries of jobs the schedule dropped as stale; with
// both locks held.
void settle_dropped_locked(CacheState& s, const std::vector<schedule::Job>& dropped) {
    for (const auto& job : dropped) {
        const auto it = s.entries.find(job.address);
        if (it != s.entries.end() && it->second.state.phase == Phase::Loading) s.entries.erase(it);
    }
}

void subtract(std::uint64_t& total, std::uint64_t n) {
    total = total >= n ? total - n : 0;
}

// Drops settled entries, least recently used first, until the total is at most kEvictTo. With 100
// bytes held and a target of 70, oldest entries of 20, 0 and 20 bytes all go, leaving 60; the 0 is
// a failure, removed on the way though it frees nothing. The caller holds s.mu.
void evict_locked(CacheState& s) {
    struct Candidate {
        const std::string* key;
        std::uint64_t stamp;
        std::uint64_t size;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(s.entries.size());
    for (const auto& [key, e] : s.entries) {
        // A Loading entry stands for a job still under way; without it, the next request for the
        // address would queue a second job.
        if (e.state.phase == Phase::Loading) continue;
        candidates.push_back({&key, e.use_stamp, e.state.phase == Phase::Ready ? e.state.size : 0});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.stamp < b.stamp; });
    std::vector<std::string> doomed;
    for (const auto& c : candidates) {
        if (s.total_bytes <= kEvictTo) break;
        // The key is copied because the candidates point at keys inside the map, which erasing
        // destroys.
        doomed.push_back(*c.key);
        subtract(s.total_bytes, c.size);
    }
    for (const auto& key : doomed) s.entries.erase(key);
}

void dispatch(std::vector<schedule::Job> jobs);

// Given to a fetcher as the job's one-shot reply. However it ends (after
// its reply, or dropped by a fetcher that never replied), it settles the
// job exactly once.
class CompletionGuard {
  public:
    CompletionGuard(std::string address, std::string host, AnswerKind kind)
        : address_(std::move(address)), host_(std::move(host)), kind_(kind) {}
    CompletionGuard(const CompletionGuard&) = delete;
    CompletionGuard& operator=(const CompletionGuard&) = delete;
    ~CompletionGuard() { settle(); }

    void handle_reply(fetch::FetchReply reply) noexcept;
    void settle() noexcept;

  private:
    void insert();

    std::string address_;
    std::string host_;
    AnswerKind kind_;
    // Empty until a reply is turned into an answer or a failure. If it is still empty at settling,
    // insert removes the Loading entry, so a later request can queue the address again.
    std::optional<Settled> state_;
    bool settled_ = false;
};

// Decodes on the calling thread with no cache lock held, and only stores the outcome in state_;
// the entry changes when the guard settles. An exception from decoding becomes a failure with its
// message.
void CompletionGuard::handle_reply(fetch::FetchReply reply) noexcept {
    try {
        if (auto* message = std::get_if<std::string>(&reply)) {
            // The queue's answer to a job it dropped: not done, not failed.
            if (fetch::is_dropped(*message)) return;
            base::log::debug(kLogTarget, fetch::redact(address_) + ": " + *message);
            state_ = Settled{Phase::Failed, nullptr, 0, std::move(*message), now()};
            return;
        }
        auto decoded = decode_answer(std::move(std::get<fetch::Bytes>(reply)), kind_);
        if (!decoded) {
            base::log::debug(kLogTarget, fetch::redact(address_) + ": " + decoded.error());
            state_ = Settled{Phase::Failed, nullptr, 0, decoded.error(), now()};
            return;
        }
        const std::uint64_t size = answer_size(**decoded);
        state_ = Settled{Phase::Ready, std::move(*decoded), size, {}, now()};
    } catch (const std::exception& e) {
        try {
            state_ = Settled{Phase::Failed, nullptr, 0, e.what(), now()};
        } catch (...) {
            // Copying the message can throw as well, for instance when memory is short; the job
            // then settles as if it had no reply.
            state_.reset();
        }
    } catch (...) {
        state_.reset();
    }
}

void CompletionGuard::settle() noexcept {
    if (settled_) return;
    settled_ = true;
    try {
        insert();
    } catch (...) {
        // Settling must not fail the fetcher that dropped the guard.
    }
}

// Settles the job in three steps: the outcome goes into its entry, the schedule learns that the
// host has finished a job and names those to start next, and the counters move last. A caller that
// sees the new generation therefore finds the answer already in place.
void CompletionGuard::insert() {
    const Instant t = now();
    auto& s = state();
    {
        std::lock_guard l(s.mu);
        const auto it = s.entries.find(address_);
        if (!state_) {
            if (it != s.entries.end() && it->second.state.phase == Phase::Loading)
                s.entries.erase(it);
        } else {
            const Phase phase = state_->phase;
            const std::uint64_t size = state_->size;
            // Stamped with the present clock, not that of the request, so that an answer long in
            // coming is not the first to go in the eviction below.
            Entry e{std::move(*state_), {}, s.clock};
            if (it != s.entries.end()) {
                // An arriving answer is no request, so the time of the last real one is carried
                // over.
                e.last_request = it->second.last_request;
                // The old answer's bytes come off before the new size is added, or the same
                // address would be counted twice.
                if (it->second.state.phase == Phase::Ready)
                    subtract(s.total_bytes, it->second.state.size);
                it->second = std::move(e);
            } else {
                e.last_request = t;
                s.entries.emplace(address_, std::move(e));
            }
            if (phase == Phase::Ready) s.total_bytes += size;
            if (s.total_bytes > kEvictAbove) evict_locked(s);
        }
    }
    std::vector<schedule::Job> start;
    {
        auto schedule_lock = schedule::lock();
        std::lock_guard l(s.mu);
        auto finished = schedule::finish(host_, s.latest_request.value_or(t));
        settle_dropped_locked(s, finished.dropped);
        lower_pending(finished.dropped.size());
        start = std::move(finished.start);
    }
    // Called with both locks released: a fetcher may reply before it returns, which settles that
    // job on this thread and takes the same locks again.
    dispatch(std::move(start));
    request_finished();
}

std::shared_ptr<Reader> reader_for(std::string_view address) {
    std::lock_guard l(hooks().mu);
    for (const auto& [prefix, reader] : hooks().readers) {
        if (address.starts_with(prefix)) return reader;
    }
    return nullptr;
}

void hand_out(schedule::Job job) {
    // The guard copies the address and host, since the address is moved out of the job below. From
    // here on, losing the reply in any way destroys the guard and so settles the job.
    auto guard = std::make_unique<CompletionGuard>(job.address, job.host, job.kind);
    fetch::ReplyFn reply = [g = std::move(guard)](fetch::FetchReply answer) mutable {
        if (!g) return;  // a second call of the one-shot reply does nothing
        g->handle_reply(std::move(answer));
        // Destroying the guard settles the job now, even if the fetcher keeps the used reply for
        // longer.
        g.reset();
    };
    if (auto reader = reader_for(job.address)) {
        (*reader)(std::move(job.address), std::move(reply));
    } else {
        fetch::submit(std::move(job.address), std::move(reply));
    }
}

void dispatch(std::vector<schedule::Job> jobs) {
    auto& d = dispatch_queue();
    if (!jobs.empty()) {
        std::lock_guard l(d.mu);
        for (auto& job : jobs) d.jobs.push_back(std::move(job));
    }
    for (;;) {
        // One thread hands jobs out at a time; a reply called before its
        // fetcher returns nests here and only appends.
        if (d.dispatching.exchange(true, std::memory_order_acq_rel)) return;
        for (;;) {
            std::optional<schedule::Job> job;
            {
                std::lock_guard l(d.mu);
                if (d.jobs.empty()) break;
                // Taken from the back, so the job added last is handed out first.
                job = std::move(d.jobs.back());
                d.jobs.pop_back();
            }
            try {
                hand_out(std::move(*job));
            } catch (...) {
                // The job's guard settled it when the reply was destroyed.
            }
        }
        d.dispatching.store(false, std::memory_order_release);
        // Looks again after the flag is cleared. A job added between the empty check above and the
        // clearing belongs to a thread that saw the flag set and left, so without this look it
        // would wait for some later dispatch.
        std::lock_guard l(d.mu);
        if (d.jobs.empty()) return;
    }
}

}  // namespace

namespace detail {
// The caller holds the cache's lock, as this takes none.
std::optional<Instant> last_request_locked(std::string_view address) {
    auto& s = state();
    const auto it = s.entries.find(address);
    if (it == s.entries.end()) return std::nullopt;
    return it->second.last_request;
}
}  // namespace detail

// Answers from the entry when it can, and otherwise queues a job and returns Loading. The entry is
// made Loading under the same lock that looked it up, so of two threads asking at once only one
// queues the job. The reply may already have arrived when this returns; the caller sees it by
// asking again.
Answer request(std::string_view address, AnswerKind kind) {
    const Instant t = now();
    auto& s = state();
    {
        std::lock_guard l(s.mu);
        ++s.clock;
        s.latest_request = t;
        const auto it = s.entries.find(address);
        if (it != s.entries.end()) {
            Entry& e = it->second;
            e.use_stamp = s.clock;
            e.last_request = t;
            switch (e.state.phase) {
                case Phase::Ready:
                    return Ready{e.state.answer};
                case Phase::Loading:
                    return Loading{};
                case Phase::Failed:
                    // A failure can be stamped later than t, when another thread settled it after
                    // t was read; it then counts as fresh.
                    if (!(e.state.at <= t && t - e.state.at >= kFailureMemory))
                        return Failed{e.state.message};
                    break;
            }
            e = Entry{};
            e.last_request = t;
            e.use_stamp = s.clock;
        } else {
            Entry e;
            e.last_request = t;
            e.use_stamp = s.clock;
            s.entries.emplace(std::string(address), std::move(e));
        }
    }
    // Raised before the job can start. A reply inside dispatch would otherwise lower a count of 0,
    // which stays 0, and the later increase would leave 1 pending for good.
    counters().pending.fetch_add(1);
    schedule::Job job{std::string(address), fetch::host_key(address), kind};
    std::vector<schedule::Job> start;
    {
        auto schedule_lock = schedule::lock();
        std::lock_guard l(s.mu);
        // Another thread may have made a request since the first lock was released, so the latest
        // time is read again instead of using t.
        auto pushed = schedule::push(std::move(job), s.latest_request.value_or(t));
        settle_dropped_locked(s, pushed.dropped);
        lower_pending(pushed.dropped.size());
        if (pushed.start) start.push_back(std::move(*pushed.start));
    }
    dispatch(std::move(start));
    return Loading{};
}

// Gives a Ready answer or null and never queues a job. It counts as a use for eviction but leaves
// last_request alone.
SharedAnswer peek(std::string_view address) {
    auto& s = state();
    std::lock_guard l(s.mu);
    ++s.clock;
    const auto it = s.entries.find(address);
    if (it == s.entries.end() || it->second.state.phase != Phase::Ready) return nullptr;
    it->second.use_stamp = s.clock;
    return it->second.state.answer;
}

void reload_all() {
    auto& s = state();
    {
        std::lock_guard l(s.mu);
        // Loading entries stay because their jobs are still to settle. As they weigh nothing, the
        // total is exactly 0 afterwards.
        std::erase_if(s.entries,
                      [](const auto& kv) { return kv.second.state.phase != Phase::Loading; });
        s.total_bytes = 0;
    }
    std::vector<std::function<void()>> clears;
    {
        std::lock_guard l(hooks().mu);
        // The hooks are copied and run without the lock, so one of them may register another hook.
        clears = hooks().reloads;
    }
    for (auto& clear : clears) clear();
    data::remote::forget_all();
    // Raised last, so that whoever asks again on seeing the new generation finds the old answers
    // gone.
    counters().generation.fetch_add(1);
}

void forget(std::string_view address) {
    const std::string file = address::split_fragment(fetch::strip_download(address).first).first;
    auto& s = state();
    {
        std::lock_guard l(s.mu);
        std::uint64_t freed = 0;
        // Keys are compared by their plain address, so one call can remove several entries of the
        // same file. Their sizes are gathered here and taken off the total once.
        std::erase_if(s.entries, [&](const auto& kv) {
            if (kv.second.state.phase == Phase::Loading || fetch::plain_address(kv.first) != file)
                return false;
            if (kv.second.state.phase == Phase::Ready) freed += kv.second.state.size;
            return true;
        });
        subtract(s.total_bytes, freed);
    }
    std::vector<std::function<void(const std::string&)>> forgets;
    {
        std::lock_guard l(hooks().mu);
        forgets = hooks().forgets;
    }
    for (auto& f : forgets) f(file);
    data::remote::unregister(file);
    counters().generation.fetch_add(1);
}

std::uint64_t generation() {
    return counters().generation.load();
}
std::uint64_t pending() {
    return counters().pending.load();
}
void add_pending() {
    counters().pending.fetch_add(1);
}
void answer_arrived() {
    counters().generation.fetch_add(1);
}
void request_finished() {
    // The generation rises before the count falls, so a caller that reads 0 pending and then the
    // generation does not miss this change.
    counters().generation.fetch_add(1);
    lower_pending(1);
}

std::uint64_t total_bytes() {
    std::lock_guard l(state().mu);
    return state().total_bytes;
}

std::size_t entry_count() {
    std::lock_guard l(state().mu);
    return state().entries.size();
}

void on_reload(std::function<void()> clear) {
    std::lock_guard l(hooks().mu);
    hooks().reloads.push_back(std::move(clear));
}

void on_forget(std::function<void(const std::string&)> forget_file) {
    std::lock_guard l(hooks().mu);
    hooks().forgets.push_back(std::move(forget_file));
}

void set_tile_reader(std::string prefix,
                     std::function<void(std::string address, fetch::ReplyFn reply)> reader) {
    auto shared = std::make_shared<Reader>(std::move(reader));
    std::lock_guard l(hooks().mu);
    for (auto& [p, r] : hooks().readers) {
        if (p == prefix) {
            // A known prefix keeps its place in the search order and only its reader changes.
            r = std::move(shared);
            return;
        }
    }
    hooks().readers.emplace_back(std::move(prefix), std::move(shared));
}

namespace testing {

// An empty function brings back the steady clock.
void set_clock(std::function<Instant()> clock) {
    std::lock_guard l(clock_slot().mu);
    clock_slot().now = std::move(clock);
}

// Clears entries, waiting jobs, counters and the test clock; tile readers and the reload and
// forget hooks stay registered.
void reset() {
    {
        auto schedule_lock = schedule::lock();
        std::lock_guard l(state().mu);
        schedule::detail::reset_locked();
        state().entries.clear();
        state().total_bytes = 0;
        state().clock = 0;
        state().latest_request.reset();
    }
    {
        std::lock_guard l(dispatch_queue().mu);
        dispatch_queue().jobs.clear();
    }
    counters().generation.store(0);
    counters().pending.store(0);
    set_clock({});
}

}  // namespace testing

}  // namespace orvella::tiles::cache
