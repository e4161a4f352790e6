#include "tiles/fetch/remote_fetcher.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/forms.hpp"

namespace orvella::tiles::remote {

namespace {

// One count in the pending-fetch count, given back exactly once: when the
// job's answer has been handed on, or when the job is let go unanswered (a
// queue that failed to take it), so the count always returns to zero.
class PendingShare {
  public:
    PendingShare() { cache::add_pending(); }
    PendingShare(PendingShare&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    PendingShare& operator=(PendingShare&&) = delete;
    PendingShare(const PendingShare&) = delete;
    ~PendingShare() { release(); }
    void release() noexcept {
        if (std::exchange(held_, false)) cache::request_finished();
    }

  private:
    bool held_ = true;
};

// A reply to hand on, with its count.
struct HandOn {
    data::FetchReplyFn reply;
    PendingShare pending;
};

void hand_on(HandOn& job, data::FetchReply answer) noexcept {
    try {
        if (job.reply) job.reply(std::move(answer));
    } catch (...) {
        // The data layer's reply catches its own failures; nothing to add.
    }
    job.reply = nullptr;
    job.pending.release();
}

// A dropped answer usually completes a read's round, and the read then asks
// again at once; that submission can drop another job, whose answer starts
// another round, and so on. Dropped answers that arrive while this thread
// is already handing one on therefore wait here and are handed on in turn by
// the outermost one, so the chain runs as a loop, not as ever deeper calls.
struct DroppedAnswers {
    bool running = false;
    std::deque<HandOn> waiting;
};
thread_local DroppedAnswers tl_dropped;

void hand_on_dropped(HandOn job) noexcept {
    DroppedAnswers& d = tl_dropped;
    if (d.running) {
        try {
            d.waiting.push_back(std::move(job));
            return;
        } catch (...) {
            // No room to wait: answered in place (push_back left it whole).
        }
        hand_on(job, data::FetchFailure::dropped());
        return;
    }
    d.running = true;
    hand_on(job, data::FetchFailure::dropped());
    while (!d.waiting.empty()) {
        HandOn next = std::move(d.waiting.front());
        d.waiting.pop_front();
        hand_on(next, data::FetchFailure::dropped());
    }
    d.running = false;
}

// The fetch job of one range request. The data layer's reply is called
// exactly once: with the answer, or, when the job is let go without being
// called (a queue or reader that discarded it, a fetcher that failed on the
// way), as dropped, so the read's round still completes and asks again.
class RangeJob {
  public:
    explicit RangeJob(data::FetchReplyFn reply) : job_{std::move(reply), PendingShare{}} {}
    RangeJob(RangeJob&& o) noexcept
        : job_(std::move(o.job_)), live_(std::exchange(o.live_, false)) {}
    RangeJob& operator=(RangeJob&&) = delete;
    RangeJob(const RangeJob&) = delete;
    ~RangeJob() {
        if (std::exchange(live_, false)) hand_on_dropped(std::move(job_));
    }

    void operator()(fetch::FetchReply answer) {
        if (!live_) return;
        // Should this throw, the job stays live and its end answers dropped.
        data::FetchReply reply = range_reply(std::move(answer));
        live_ = false;
        const auto* failure = std::get_if<data::FetchFailure>(&reply);
        if (failure && failure->kind == data::FetchFailure::Kind::Dropped) {
            hand_on_dropped(std::move(job_));
        } else {
            hand_on(job_, std::move(reply));
        }
    }

  private:
    HandOn job_;
    bool live_ = true;
};

void answer_now(data::FetchReplyFn& reply, data::FetchReply answer) {
    try {
        reply(std::move(answer));
    } catch (...) {
    }
}

}  // namespace

fetch::ReplyFn range_job(data::FetchReplyFn reply) {
    return RangeJob{std::move(reply)};
}

std::string job_address(std::string_view address, const data::ByteRequest& request) {
    std::string job(fetch::kDownloadPrefix);
    job += address;
    switch (request.kind) {
        case data::ByteRequest::Kind::Range:
            job += fetch::kRangeMarker;
            job += std::to_string(request.first);
            job += '-';
            job += std::to_string(request.second - 1);
            break;
        case data::ByteRequest::Kind::Tail:
            job += fetch::kTailMarker;
            job += std::to_string(request.first);
            break;
        case data::ByteRequest::Kind::Whole:
            break;
    }
    return job;
}

data::FetchReply range_reply(fetch::FetchReply answer) {
    if (auto* bytes = std::get_if<fetch::Bytes>(&answer)) return std::move(*bytes);
    std::string& message = std::get<std::string>(answer);
    switch (fetch::error_kind(message)) {
        case fetch::ErrorKind::Dropped:
            return data::FetchFailure::dropped();
        case fetch::ErrorKind::PastEnd:
            return data::FetchFailure::past_end();
        case fetch::ErrorKind::NoRanges:
            return data::FetchFailure::no_ranges();
        case fetch::ErrorKind::Stopped:
        case fetch::ErrorKind::Other:
            break;
    }
    return data::FetchFailure::other(std::move(message));
}

void fetch_range(const std::string& address, const data::ByteRequest& request,
                 data::FetchReplyFn reply) {
    if (auto refused = fetch::check_address(address)) {
        answer_now(reply, data::FetchFailure::other(std::move(*refused)));
        return;
    }
    if (request.kind == data::ByteRequest::Kind::Range && request.second <= request.first) {
        answer_now(reply, std::vector<std::uint8_t>{});
        return;
    }
    std::string job = job_address(address, request);
    fetch::submit(std::move(job), range_job(std::move(reply)));
}

void install() {
    // The session that installs the hook runs on the host's main thread,
    // before any fetcher exists: libcurl is set up here, not by a fetcher.
    fetch::init_transfers();
    static std::once_flag once;
    std::call_once(once, [] {
        data::remote::set_fetcher(
            [](const std::string& address, const data::ByteRequest& request,
               data::FetchReplyFn reply) { fetch_range(address, request, std::move(reply)); });
    });
}

}  // namespace orvella::tiles::remote
