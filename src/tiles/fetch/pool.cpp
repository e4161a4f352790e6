// The tile fetcher pool: the per-host schedule in front of the fetch cache's
// jobs, the native fetch queue and the 32 fetcher threads behind it.
#include "tiles/fetch/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/log.hpp"
#include "base/string_hash.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/fetch_internal.hpp"
#include "tiles/fetch/forms.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::tiles {

namespace {

constexpr std::uint64_t kCompactStart = 2048;
constexpr std::size_t kQueueCapacity = 512;
constexpr int kFetcherCount = 32;
constexpr std::size_t kThreadNameMax = 15;  // Linux keeps 15 bytes of a name
constexpr auto kStaleAfter = std::chrono::milliseconds(1500);
constexpr std::string_view kNativeLogTarget = "orvella_tiles::cache::native";

using HostCounts = base::StringMap<std::uint32_t>;

// Lowers a host's count, dropping the entry when it would reach 0.
void release_host(HostCounts& counts, const std::string& host) {
    const auto it = counts.find(host);
    if (it == counts.end()) return;
    if (it->second <= 1) {
        counts.erase(it);
    } else {
        --it->second;
    }
}

std::uint32_t count_of(const HostCounts& counts, std::string_view host) {
    const auto it = counts.find(host);
    return it == counts.end() ? 0 : it->second;
}

// Process-wide and never destroyed: fetcher threads use it until their host
// stops them, and a host that never does exits with them still running.
struct ScheduleState {
    std::mutex mu;
    std::vector<schedule::Job> waiting;  // oldest first
    HostCounts in_flight;
    std::uint64_t compact_at = kCompactStart;
};

ScheduleState& schedule_state() {
    static auto* s = new ScheduleState;
    return *s;
}

}  // namespace

namespace schedule {

std::unique_lock<std::mutex> lock() {
    return std::unique_lock(schedule_state().mu);
}

bool is_stale(std::string_view address, Instant reference) {
    const auto last = cache::detail::last_request_locked(address);
    if (!last) return true;
    if (*last > reference) return false;
    return reference - *last > kStaleAfter;
}

PushResult push(Job job, Instant reference) {
    auto& s = schedule_state();
    PushResult out;
    auto& count = s.in_flight[job.host];
    if (count < address::host_limit(job.host)) {
        ++count;
        out.start = std::move(job);
        return out;
    }
    s.waiting.push_back(std::move(job));
    if (s.waiting.size() > s.compact_at) {
        std::vector<Job> kept;
        kept.reserve(s.waiting.size());
        for (auto& waiting : s.waiting) {
            if (is_stale(waiting.address, reference)) {
                out.dropped.push_back(std::move(waiting));
            } else {
                kept.push_back(std::move(waiting));
            }
        }
        s.waiting = std::move(kept);
        // The threshold follows the live jobs, so a long list of wanted jobs
        // is not swept again on every push.
        const std::uint64_t twice = 2 * static_cast<std::uint64_t>(s.waiting.size());
        s.compact_at = twice <= kCompactStart + 1 ? kCompactStart : twice;
    }
    return out;
}

FinishResult finish(std::string_view host, Instant reference) {
    auto& s = schedule_state();
    FinishResult out;
    const std::string key(host);
    release_host(s.in_flight, key);
    const std::uint32_t limit = address::host_limit(host);
    std::vector<bool> taken(s.waiting.size(), false);
    bool any = false;
    for (std::size_t i = s.waiting.size(); i-- > 0;) {
        if (count_of(s.in_flight, host) >= limit) break;
        Job& job = s.waiting[i];
        if (is_stale(job.address, reference)) {
            taken[i] = true;
            any = true;
            out.dropped.push_back(std::move(job));
        } else if (job.host == host) {
            taken[i] = true;
            any = true;
            ++s.in_flight[key];
            out.start.push_back(std::move(job));
        }
    }
    if (any) {
        std::size_t to = 0;
        for (std::size_t i = 0; i < s.waiting.size(); ++i) {
            if (taken[i]) continue;
            if (to != i) s.waiting[to] = std::move(s.waiting[i]);
            ++to;
        }
        s.waiting.resize(to);
    }
    if (s.waiting.empty()) s.compact_at = kCompactStart;
    return out;
}

std::size_t waiting_count() {
    auto l = lock();
    return schedule_state().waiting.size();
}

std::uint64_t compact_at() {
    auto l = lock();
    return schedule_state().compact_at;
}

namespace detail {
void reset_locked() {
    auto& s = schedule_state();
    s.waiting.clear();
    s.in_flight.clear();
    s.compact_at = kCompactStart;
}
}  // namespace detail

}  // namespace schedule

namespace fetch {

namespace {

struct FetchJob {
    std::string address;
    std::string host;
    std::uint32_t limit = 0;
    ReplyFn reply;
};

// Answers a reply, keeping its failure to itself.
void answer_reply(ReplyFn& reply, FetchReply answer) noexcept {
    if (!reply) return;
    try {
        reply(std::move(answer));
    } catch (...) {
        // The job's owner settles it; its failure is not ours.
    }
}

// Answers a reply with one of the queue's own texts (`kStopped`, `kDropped`).
// Should even that text not be made, the reply goes unanswered and its
// owner's end settles it as dropped.
void answer_with(ReplyFn& reply, std::string_view text) noexcept {
    if (!reply) return;
    try {
        reply(FetchReply{std::string(text)});
    } catch (...) {
    }
}

}  // namespace

struct FetcherPool::State {
    explicit State(PoolSettings s) : settings(std::move(s)) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        cancel = flag;
        settings.client.cancel = std::move(flag);
        client.emplace(settings.client);
    }

    PoolSettings settings;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::optional<FetchClient> client;
    std::mutex mu;
    std::condition_variable wake;
    std::deque<FetchJob> jobs;  // oldest first, at most settings.capacity
    HostCounts in_flight;
    bool stopping = false;
    std::vector<std::thread> threads;
    // Held by `stop` from start to end, so a second caller returns only once
    // the threads are joined.
    std::mutex stop_mu;
};

namespace {

// The pool whose fetcher runs on this thread; none on other threads.
thread_local const FetcherPool::State* tl_pool = nullptr;

// A job a fetcher has taken, with the host slot it holds. Whatever happens
// between taking the job and handing its answer on, the slot is given back
// once and the job's owner is answered once (as dropped when no answer was
// handed on), so a failure on the way costs the host no slot for good and
// leaves no caller waiting.
class TakenJob {
  public:
    TakenJob(FetcherPool::State& q, FetchJob job) noexcept : q_(q), job_(std::move(job)) {}
    TakenJob(const TakenJob&) = delete;
    TakenJob& operator=(const TakenJob&) = delete;
    ~TakenJob() {
        give_back_slot();
        ReplyFn to_call = std::move(job_.reply);
        job_.reply = nullptr;
        answer_with(to_call, kDropped);
    }

    const std::string& address() const { return job_.address; }

    // Gives the slot back, then hands the answer on; a reply's own failure is
    // its own business.
    void answer(FetchReply reply) noexcept {
        give_back_slot();
        ReplyFn to_call = std::move(job_.reply);
        job_.reply = nullptr;
        answer_reply(to_call, std::move(reply));
    }

  private:
    void give_back_slot() noexcept {
        if (!std::exchange(holds_slot_, false)) return;
        {
            std::lock_guard l(q_.mu);
            release_host(q_.in_flight, job_.host);
        }
        // One freed slot lets at most one more job start, so one waiting
        // fetcher is woken, not all of them: a wake-up storm per answer costs
        // more than the fetches themselves on a fast server. A fetcher waits
        // only after finding no job it may take, so no startable job is missed.
        q_.wake.notify_one();
    }

    FetcherPool::State& q_;
    FetchJob job_;
    bool holds_slot_ = true;
};

// Takes the newest job whose host has a free slot, waiting for one; the
// slot is counted before the lock is let go. None once the pool stops.
std::optional<FetchJob> take_job(FetcherPool::State& q) {
    std::unique_lock l(q.mu);
    for (;;) {
        if (q.stopping) return std::nullopt;
        for (auto it = q.jobs.end(); it != q.jobs.begin();) {
            --it;
            if (count_of(q.in_flight, it->host) < it->limit) {
                FetchJob job = std::move(*it);
                q.jobs.erase(it);
                ++q.in_flight[job.host];
                return job;
            }
        }
        q.wake.wait(l);
    }
}

// The body of every fetcher thread, until its pool stops.
void fetcher_main(FetcherPool::State& q) {
    tl_pool = &q;
    for (;;) {
        try {
            std::optional<FetchJob> taken = take_job(q);
            if (!taken) return;
            TakenJob job(q, std::move(*taken));
            FetchReply reply;
            try {
                auto outcome = fetch_url(*q.client, job.address());
                if (outcome.ok()) {
                    reply = std::move(*outcome.body);
                } else {
                    reply = std::move(outcome.error.message);
                }
            } catch (const std::exception& e) {
                reply = std::string(e.what());
            } catch (...) {
                reply = std::string("the fetch failed");
            }
            job.answer(std::move(reply));
        } catch (...) {
            // Nothing leaves a fetcher thread; it takes the next job.
        }
    }
}

}  // namespace

FetcherPool::FetcherPool(PoolSettings settings)
    : state_(std::make_unique<State>(std::move(settings))) {
    State& q = *state_;
    std::lock_guard l(q.mu);
    for (int n = 0; n < q.settings.threads; ++n) {
        try {
            std::thread t([&q] { fetcher_main(q); });
            std::string name = q.settings.name + std::to_string(n);
            if (name.size() > kThreadNameMax) name.resize(kThreadNameMax);
            pthread_setname_np(t.native_handle(), name.c_str());
            q.threads.push_back(std::move(t));
        } catch (const std::system_error& e) {
            base::log::error(kNativeLogTarget,
                             "could not start a tile fetcher: " + e.code().message());
        } catch (const std::exception& e) {
            base::log::error(kNativeLogTarget,
                             std::string("could not start a tile fetcher: ") + e.what());
        }
    }
}

FetcherPool::~FetcherPool() {
    stop();
}

void FetcherPool::enqueue(std::string address, ReplyFn reply) {
    State& q = *state_;
    FetchJob job;
    job.host = host_key(address);
    job.limit = address::host_limit(job.host);
    job.address = std::move(address);
    job.reply = std::move(reply);
    ReplyFn dropped;
    bool refused = false;
    {
        std::lock_guard l(q.mu);
        if (q.stopping) {
            refused = true;
        } else {
            q.jobs.push_back(std::move(job));
            if (q.jobs.size() > q.settings.capacity) {
                dropped = std::move(q.jobs.front().reply);
                q.jobs.pop_front();
            }
        }
    }
    if (refused) return answer_with(job.reply, kStopped);
    // One new job: one fetcher to take it (see give_back_slot).
    q.wake.notify_one();
    answer_with(dropped, kDropped);
}

std::size_t FetcherPool::queued_count() const {
    std::lock_guard l(state_->mu);
    return state_->jobs.size();
}

std::size_t FetcherPool::thread_count() const {
    std::lock_guard l(state_->mu);
    return state_->threads.size();
}

void FetcherPool::stop() noexcept {
    State& q = *state_;
    const bool own_thread = tl_pool == &q;
    // A fetcher stopping its own pool (an exit called from a reply) cannot
    // wait for itself: it raises the flags and leaves the joining to others.
    std::unique_lock<std::mutex> stop_lock(q.stop_mu, std::defer_lock);
    if (!own_thread) stop_lock.lock();
    std::deque<FetchJob> waiting;
    std::vector<std::thread> threads;
    {
        std::lock_guard l(q.mu);
        q.stopping = true;
        q.cancel->store(true, std::memory_order_release);
        waiting.swap(q.jobs);
        if (!own_thread) threads.swap(q.threads);
    }
    q.wake.notify_all();
    // Answered newest first, as they would have been served; a reply may
    // submit again and is answered at once.
    while (!waiting.empty()) {
        ReplyFn reply = std::move(waiting.back().reply);
        waiting.pop_back();
        answer_with(reply, kStopped);
    }
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
}

namespace {

// The process's tile fetchers, started on first use and never destroyed:
// `stop_fetchers` joins their threads, and what a late caller finds is a
// stopped pool, never a destroyed one.
std::atomic<FetcherPool*> g_pool{nullptr};

FetcherPool& process_pool() {
    static FetcherPool* pool = [] {
        PoolSettings settings;
        settings.client.seconds = 30;
        settings.client.nanos = 0;
        settings.client.public_only = false;
        settings.client.max_idle = 32;
        settings.client.max_idle_per_host = 16;
        settings.threads = kFetcherCount;
        settings.capacity = kQueueCapacity;
        settings.name = "orvella-tiles-";
        auto* made = new FetcherPool(std::move(settings));
        g_pool.store(made, std::memory_order_release);
        return made;
    }();
    return *pool;
}

}  // namespace

void enqueue(std::string address, ReplyFn reply) {
    process_pool().enqueue(std::move(address), std::move(reply));
}

std::size_t queued_count() {
    return process_pool().queued_count();
}

void stop_fetchers() noexcept {
    stop_all_transfers();
    if (FetcherPool* pool = g_pool.load(std::memory_order_acquire)) pool->stop();
}

}  // namespace fetch

}  // namespace orvella::tiles
