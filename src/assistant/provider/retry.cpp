/*
 * Decides whether a finished exchange is worth repeating and after what wait. retry_delay sorts
 * the outcome first: a failed connection gets plain backoff, while a reply must pass the status
 * list and the check of its error code before its retry-after headers are read, with backoff as
 * the fallback. retry_delay_for_reply asks that first; when it gets none, a 2xx reply with a
 * listed read error is recast as a 503 and sent down the same path. The only changeable shared
 * state is the clock behind a mutex, against which HTTP dates become waits.
 */
#include "assistant/provider/retry.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

#include "base/json.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "data/dates.hpp"

namespace orvella::assistant {

namespace {

using std::chrono::seconds;

constexpr std::uint32_t kMaxBackoffSeconds = 30;
constexpr Delay kMaxAskedDelay = seconds(120);
// Stands for any asked delay too long to honour, whatever its size.
constexpr Delay kTooLong = kMaxAskedDelay + seconds(1);

constexpr std::uint16_t kRetriedStatuses[] = {408, 429, 500, 502, 503, 504, 529};

// Codes that say asking again cannot help (quota, billing, plan limits).
constexpr std::string_view kNeverRetriedCodes[] = {
    "insufficient_quota", "usage_limit_reached", "billing_hard_limit_reached",
    "subscription_sharing_user_not_eligible", "subscription_sharing_usage_limit_exceeded"};

// Codes of a successful reply whose stream broke off for a passing reason.
constexpr std::string_view kRetriedAs503Codes[] = {"server_error", "rate_limit_exceeded",
                                                   "overloaded_error", "rate_limit_error"};

// Matched with exact case; the position plus one is the month number.
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::mutex clock_mutex;
// Hands out a reference so the setter can replace the function; callers hold clock_mutex while
// they use it.
std::function<UnixNow()>& test_clock() {
    static std::function<UnixNow()> clock;
    return clock;
}

UnixNow clock_now() {
    {
        std::lock_guard lock(clock_mutex);
        // Runs with the mutex held, so a test clock must not call set_clock_for_testing itself.
        if (test_clock()) return test_clock()();
    }
    return now_unix_seconds();
}

template <class T, std::size_t N>
bool listed(const T& value, const T (&list)[N]) {
    return std::ranges::find(list, value) != std::end(list);
}

// Gives 2, 4, 8 and 16 seconds for 0 to 3 retries and 30 from 4 on; testing before the shift keeps
// a large count from shifting out of range.
Delay backoff(std::uint32_t retries) {
    // 2^(n+1) stays below 30 only up to n = 3.
    const std::uint32_t secs = retries < 4 ? (2u << retries) : kMaxBackoffSeconds;
    return seconds(std::min(secs, kMaxBackoffSeconds));
}

// Compares names byte for byte and returns the first match; the pointer is into `reply` and lasts
// no longer than it.
const std::string* header(const TransportReply& reply, std::string_view name) {
    for (const auto& [n, v] : reply.headers)
        if (n == name) return &v;
    return nullptr;
}

// Whether the body's error code ("/error/code", else "/error/type" when the
// first finds nothing) says that asking again cannot help.
bool never_retried(const std::string& body) {
    const auto parsed = base::json::parse(body);
    // A body that is not JSON names no code, so it does not block a retry.
    if (!parsed) return false;
    const nlohmann::json& value = parsed.value();
    static const nlohmann::json::json_pointer kCode("/error/code");
    static const nlohmann::json::json_pointer kType("/error/type");
    // The type is consulted only when no code member exists: a code that is null or a number still
    // counts as found, and the answer is then false.
    const nlohmann::json::json_pointer& where = value.contains(kCode) ? kCode : kType;
    if (!value.contains(where)) return false;
    const nlohmann::json& code = value.at(where);
    return code.is_string() &&
           listed(std::string_view(code.get_ref<const std::string&>()), kNeverRetriedCodes);
}

// A field of digits only whose value lies within [low, high].
std::optional<std::uint64_t> field(std::string_view text, std::uint64_t low, std::uint64_t high) {
    if (!base::text::all_ascii_digits(text)) return std::nullopt;
    const auto v = base::parse_u64(text, false);
    if (!v || *v < low || *v > high) return std::nullopt;
    return v;
}

// The delay a retry-after header asks for, or none when it reads as neither
// a non-negative number of seconds nor an HTTP date.
std::optional<Delay> asked_delay(std::string_view value) {
    value = base::text::trim(value);
    // Numbers are tried before dates, and a negative or non-finite one ends here with none instead
    // of being read as a date.
    if (const auto secs = base::parse_f64(value)) {
        if (!std::isfinite(*secs) || *secs < 0) return std::nullopt;
        // Keeps the conversion to nanoseconds in range.
        if (*secs > 121) return kTooLong;
        // Rounds to the nearest nanosecond, so 1.5 becomes 1500000000. A value such as 120.5
        // passes here and is turned down later by requested_or_backoff.
        return Delay(std::llround(*secs * 1e9));
    }
    const auto moment = transport::parse_http_date(value);
    if (!moment) return std::nullopt;
    const UnixNow now = clock_now();
    const std::uint64_t now_secs = now.after_epoch ? now.seconds : 0;
    // A date already reached means no wait, and returning here keeps the unsigned subtraction
    // below from wrapping.
    if (*moment <= now_secs) return Delay(0);
    const std::uint64_t wait = *moment - now_secs;
    return wait > 121 ? kTooLong : seconds(wait);
}

// Tries retry-after-ms, then retry-after, then backoff, moving on only when a header is absent or
// unreadable. A readable but too long wait does not move on: 121500 ms becomes kTooLong and ends
// in none.
std::optional<Delay> requested_or_backoff(const TransportReply& reply, std::uint32_t retries) {
    std::optional<Delay> delay;
    if (const auto* ms = header(reply, "retry-after-ms"))
        if (const auto v = base::parse_u64(base::text::trim(*ms)))
            delay = *v > 121000 ? kTooLong : Delay(std::chrono::milliseconds(*v));
    if (!delay)
        if (const auto* after = header(reply, "retry-after")) delay = asked_delay(*after);
    if (!delay) return backoff(retries);
    if (*delay > kMaxAskedDelay) return std::nullopt;
    return delay;
}

}  // namespace

UnixNow now_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Handled before the cast, since a negative count would wrap to a huge unsigned number.
    if (since.count() < 0) return {0, false};
    return {static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(since).count()), true};
}

namespace transport {

void set_clock_for_testing(std::function<UnixNow()> clock) {
    std::lock_guard lock(clock_mutex);
    test_clock() = std::move(clock);
}

std::optional<std::uint64_t> parse_http_date(std::string_view text) {
    const auto words = base::text::white_space_words(text);
    if (words.size() != 6 || words[5] != "GMT") return std::nullopt;
    // The weekday in words[0] is not checked, only that a word stands there.
    const auto day = field(words[1], 1, 31);
    const auto month = std::ranges::find(kMonths, words[2]);
    const auto year = words[3].size() == 4 ? field(words[3], 1970, 9999) : std::nullopt;
    if (!day || month == std::end(kMonths) || !year) return std::nullopt;
    const std::string_view clock = words[4];
    // The size is tested first so that indexes 2 and 5 exist.
    if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return std::nullopt;
    const auto hour = field(clock.substr(0, 2), 0, 23);
    const auto minute = field(clock.substr(3, 2), 0, 59);
    // 60 admits a leap second.
    const auto second = field(clock.substr(6, 2), 0, 60);
    if (!hour || !minute || !second) return std::nullopt;
    const std::int64_t days = data::days_from_civil(
        static_cast<std::int64_t>(*year), static_cast<int>(month - std::begin(kMonths)) + 1,
        static_cast<int>(*day));
    // Years from 1970 on keep `days` from being negative before the cast. For 06 Nov 1994 08:49:37
    // it is 9075 days plus 31777 seconds, 784111777.
    return static_cast<std::uint64_t>(days) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<Delay> retry_delay(const SendResult& outcome, std::uint32_t retries) {
    if (const auto* failure = std::get_if<ChatgptError>(&outcome)) {
        // Only a failed connection is repeated; after a timeout or another failure the request may
        // already have reached the provider.
        if (failure->transport == TransportFailure::ConnectFailed) return backoff(retries);
        return std::nullopt;
    }
    const auto& reply = std::get<TransportReply>(outcome);
    if (!listed(reply.status, kRetriedStatuses)) return std::nullopt;
    if (never_retried(reply.body)) return std::nullopt;
    return requested_or_backoff(reply, retries);
}

std::optional<Delay> retry_delay_for_reply(const SendResult& outcome, const ReadResult& read,
                                           std::uint32_t retries) {
    if (auto delay = retry_delay(outcome, retries)) return delay;
    const auto* reply = std::get_if<TransportReply>(&outcome);
    // Only a 2xx reply goes on, so a 429 refused above for its quota code stays refused.
    if (reply == nullptr || !reply->succeeded()) return std::nullopt;
    const ChatgptError* error = nullptr;
    if (const auto* failed = std::get_if<ChatgptError>(&read))
        error = failed;
    else if (const auto& carried = std::get<ModelReply>(read).error)
        error = &*carried;
    if (error == nullptr || !error->code ||
        !listed(std::string_view(*error->code), kRetriedAs503Codes))
        return std::nullopt;
    // Keeps the headers so that a retry-after is still honoured, and leaves out the body so that
    // the error-code check has nothing to match.
    TransportReply unavailable{503, reply->headers, {}};
    return retry_delay(unavailable, retries);
}

}  // namespace transport
}  // namespace orvella::assistant
