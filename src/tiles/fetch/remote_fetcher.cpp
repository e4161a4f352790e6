#include "tiles/fetch/remote_fetcher.hpp"

#include <mutex>
#include <utility>

#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/cache.hpp"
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

struct RangeJob {
    data::FetchReplyFn reply;
    PendingShare pending;

    void operator()(fetch::FetchReply answer) {
        try {
            if (reply) reply(range_reply(std::move(answer)));
        } catch (...) {
            // The data layer's reply catches its own failures; nothing to add.
        }
        reply = nullptr;
        pending.release();
    }
};

void answer_now(data::FetchReplyFn& reply, data::FetchReply answer) {
    try {
        reply(std::move(answer));
    } catch (...) {
    }
}

}  // namespace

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
        case data::ByteRequest::Kind::Whole: break;
    }
    return job;
}

data::FetchReply range_reply(fetch::FetchReply answer) {
    if (auto* bytes = std::get_if<fetch::Bytes>(&answer)) return std::move(*bytes);
    std::string& message = std::get<std::string>(answer);
    if (message == fetch::kDropped) return data::FetchFailure::dropped();
    if (fetch::status_of(message) == 416) return data::FetchFailure::past_end();
    if (std::string_view rest = message; rest.ends_with(fetch::kNoRanges)) {
        rest.remove_suffix(fetch::kNoRanges.size());
        if (rest.ends_with(": ")) return data::FetchFailure::no_ranges();
    }
    return data::FetchFailure::other(std::move(message));
}

void fetch_range(const std::string& address, const data::ByteRequest& request, data::FetchReplyFn reply) {
    if (auto refused = fetch::check_address(address)) {
        answer_now(reply, data::FetchFailure::other(std::move(*refused)));
        return;
    }
    if (request.kind == data::ByteRequest::Kind::Range && request.second <= request.first) {
        answer_now(reply, std::vector<std::uint8_t>{});
        return;
    }
    std::string job = job_address(address, request);
    fetch::submit(std::move(job), RangeJob{std::move(reply), PendingShare{}});
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        data::remote::set_fetcher([](const std::string& address, const data::ByteRequest& request,
                                     data::FetchReplyFn reply) { fetch_range(address, request, std::move(reply)); });
    });
}

}  // namespace orvella::tiles::remote
