/*
 * Checks when a failed provider request is tried again and how long to wait first. retry_delay()
 * is given the outcome of a send and the number of retries so far, and returns a delay, or nothing
 * to give up; retry_delay_for_reply() also looks at errors found inside a successful reply. Most
 * cases sit in tables of outcome and expected delay. Dates in headers are measured against the
 * current time, so tests that use them hold a FixedClock while they run.
 */
#include "assistant/provider/retry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvella::assistant {
namespace retry_tests {

using namespace std::chrono_literals;
using MaybeDelay = std::optional<Delay>;

// 1994-11-06 08:49:37 UTC.
constexpr std::uint64_t kSunday = 784111777;

// A fixed clock for the life of the value.
struct FixedClock {
    // Copies the time into the callback, so the callback does not depend on the caller's value
    // staying alive.
    explicit FixedClock(UnixNow now) {
        transport::set_clock_for_testing([now] { return now; });
    }
    // Passes an empty clock and not the earlier one, so two of these must not overlap: the end of
    // the inner one would also clear the outer one's time.
    ~FixedClock() { transport::set_clock_for_testing({}); }
};

TransportReply reply(std::uint16_t status, std::vector<Header> headers = {},
                     std::string body = {}) {
    return {status, std::move(headers), std::move(body)};
}

// Sets only the kind of transport failure, which is what the retry choice for a failed send
// depends on here.
ChatgptError failure(TransportFailure kind) {
    ChatgptError e = ChatgptError::from_message("failed");
    e.transport = kind;
    return e;
}

// The weekday needs a comma or not, as "Xyz" shows, and is not checked against the date. White
// space may be a tab, a no-break space or repeated, and the day may have one digit, but the month
// and GMT must match in case. Years from 1970 to 9999 pass. A leap second is accepted, so 23:59:60
// on the last day of 9999 counts as the first second after it.
TEST(provider_retry, parse_http_date) {
    const struct {
        std::string_view text;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kSunday},
        {"Xyz 06 Nov 1994 08:49:37 GMT", kSunday},
        {"  Sun,\t6\u00a0Nov  1994 08:49:37 GMT ", kSunday},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Fri, 31 Dec 9999 23:59:60 GMT", 253402300800},
        {"Sat, 29 Feb 2020 12:00:00 GMT", 1582977600},
        {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 NOV 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 November 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1969 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 10000 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT extra", std::nullopt},
        {"Sun, +6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(transport::parse_http_date(c.text), c.expected) << c.text;
}

// The wait starts at 2 seconds and doubles with each retry: 2, 4, 8, 16. The next step would be 32
// and is held at 30.
TEST(provider_retry, backoff_grows_to_thirty_seconds) {
    const SendResult refused = failure(TransportFailure::ConnectFailed);
    // The last two counts check that doubling is bounded before it is worked out, since shifting a
    // number by 31 or more places can overflow or be undefined.
    const std::pair<std::uint32_t, Delay> cases[] = {
        {0, 2s}, {1, 4s}, {2, 8s}, {3, 16s}, {4, 30s}, {5, 30s}, {31, 30s}, {4000000000u, 30s}};
    for (const auto& [retries, expected] : cases) {
        EXPECT_EQ(transport::retry_delay(refused, retries), MaybeDelay(expected)) << retries;
        // A refused connection and a 503 without headers must follow the same schedule.
        EXPECT_EQ(transport::retry_delay(reply(503), retries), MaybeDelay(expected)) << retries;
    }
}

// Only some server errors are tried again: 529 is, while 501, 505 and 528 are not, so the choice
// cannot be a plain range test. Among the send failures, only a connection that could not be made
// is retried.
TEST(provider_retry, failures_and_statuses) {
    const struct {
        SendResult outcome;
        MaybeDelay expected;
    } cases[] = {
        {failure(TransportFailure::ConnectFailed), 2s},
        {failure(TransportFailure::TimedOut), std::nullopt},
        {failure(TransportFailure::Other), std::nullopt},
        {failure(TransportFailure::None), std::nullopt},
        {reply(408), 2s},
        {reply(429), 2s},
        {reply(500), 2s},
        {reply(502), 2s},
        {reply(503), 2s},
        {reply(504), 2s},
        {reply(529), 2s},
        {reply(200), std::nullopt},
        {reply(400), std::nullopt},
        {reply(401), std::nullopt},
        {reply(501), std::nullopt},
        {reply(505), std::nullopt},
        {reply(528), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* r = std::get_if<TransportReply>(&c.outcome);
        EXPECT_EQ(transport::retry_delay(c.outcome, 0), c.expected)
            << (r ? std::to_string(r->status) : "failure");
    }
}

// Each reply is a 429, which would normally wait 2 seconds, so an empty result means the code in
// the body stopped the retry. The type counts only when there is no code member: a code of null,
// 429 or "rate_limited" hides it. Matching respects case and looks only inside the error object,
// and a body that does not parse is treated as having no code.
TEST(provider_retry, error_codes_never_retried) {
    const struct {
        std::string body;
        MaybeDelay expected;
    } cases[] = {
        {R"({"error":{"code":"insufficient_quota"}})", std::nullopt},
        {R"({"error":{"code":"usage_limit_reached"}})", std::nullopt},
        {R"({"error":{"code":"billing_hard_limit_reached"}})", std::nullopt},
        {R"({"error":{"code":"subscription_sharing_user_not_eligible"}})", std::nullopt},
        {R"({"error":{"code":"subscription_sharing_usage_limit_exceeded"}})", std::nullopt},
        {R"({"error":{"type":"insufficient_quota"}})", std::nullopt},
        {R"({"error":{"code":null,"type":"insufficient_quota"}})", 2s},
        {R"({"error":{"code":429,"type":"insufficient_quota"}})", 2s},
        {R"({"error":{"code":"rate_limited","type":"insufficient_quota"}})", 2s},
        {R"({"error":{"code":"INSUFFICIENT_QUOTA"}})", 2s},
        {R"({"error":"insufficient_quota"})", 2s},
        {R"({"code":"insufficient_quota"})", 2s},
        {R"({"error":{"code":"insufficient_quota"})", 2s},
        {"insufficient_quota", 2s},
        {"", 2s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transport::retry_delay(reply(429, {}, c.body), 0), c.expected) << c.body;
}

// Two retries have been made, so the normal wait is 8 seconds. In this table 8s therefore means
// that the header could not be used.
TEST(provider_retry, asked_delays) {
    // The time matches the dates in the table: 08:50:07 is 30 seconds ahead and 08:51:37 is
    // exactly 120, the longest wait allowed. One second more gives up instead of shortening the
    // wait, and a date in the past means no wait.
    FixedClock clock({kSunday, true});
    // The millisecond header wins wherever it stands, but an unreadable one falls through to the
    // other. A number too large to parse counts as unreadable and gives 8s, while
    // 18446744073709551615, the largest 64-bit value, parses and is over the limit. The same split
    // separates 1e400 from 1e300. Fractions round to the nearest nanosecond, so 0.6 becomes 1.
    // Header names are matched in lower case only.
    const struct {
        std::vector<Header> headers;
        MaybeDelay expected;
    } cases[] = {
        {{{"retry-after-ms", "1500"}}, 1500ms},
        {{{"retry-after-ms", " +1500 "}}, 1500ms},
        {{{"retry-after-ms", "0"}}, 0ns},
        {{{"retry-after-ms", "120000"}}, 120s},
        {{{"retry-after-ms", "120001"}}, std::nullopt},
        {{{"retry-after-ms", "99999999999999999999"}}, 8s},
        {{{"retry-after-ms", "18446744073709551615"}}, std::nullopt},
        {{{"retry-after-ms", "1.5"}}, 8s},
        {{{"retry-after-ms", "-1"}}, 8s},
        {{{"retry-after-ms", "soon"}, {"retry-after", "3"}}, 3s},
        {{{"retry-after", "3"}, {"retry-after-ms", "250"}}, 250ms},
        {{{"retry-after", "121"}}, std::nullopt},
        {{{"retry-after", "120"}}, 120s},
        {{{"retry-after", "0.25"}}, 250ms},
        {{{"retry-after", " 1e1 "}}, 10s},
        {{{"retry-after", "0.0000000004"}}, 0ns},
        {{{"retry-after", "0.0000000006"}}, 1ns},
        {{{"retry-after", "0"}}, 0ns},
        {{{"retry-after", "-5"}}, 8s},
        {{{"retry-after", "inf"}}, 8s},
        {{{"retry-after", "nan"}}, 8s},
        {{{"retry-after", "1e400"}}, 8s},
        {{{"retry-after", "1e300"}}, std::nullopt},
        {{{"retry-after", "soon"}}, 8s},
        {{{"retry-after", ""}}, 8s},
        {{{"retry-after", "Sun, 06 Nov 1994 08:50:07 GMT"}}, 30s},
        {{{"retry-after", "Sun, 06 Nov 1994 08:51:37 GMT"}}, 120s},
        {{{"retry-after", "Sun, 06 Nov 1994 08:51:38 GMT"}}, std::nullopt},
        {{{"retry-after", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 0ns},
        {{{"retry-after", "Sat, 05 Nov 1994 08:49:37 GMT"}}, 0ns},
        {{{"retry-after", "Sun, 06 nov 1994 08:50:07 GMT"}}, 8s},
        {{{"Retry-After", "1"}}, 8s},
    };
    for (const auto& c : cases) {
        // Builds a readable list of the headers, because the expected delay alone would not show
        // which row failed.
        std::string shown;
        for (const auto& [n, v] : c.headers) shown += n + ": " + v + "; ";
        EXPECT_EQ(transport::retry_delay(reply(503, c.headers), 2), c.expected) << shown;
    }
}

TEST(provider_retry, date_against_a_clock_before_1970) {
    // A clock before 1970 reports 0 seconds with the flag off. The date must still be measured
    // from 0, giving 30 seconds, and not be dropped in favour of the normal 2.
    FixedClock clock({0, false});
    const Delay expected = 30s;
    EXPECT_EQ(
        transport::retry_delay(reply(503, {{"retry-after", "Thu, 01 Jan 1970 00:00:30 GMT"}}), 0),
        MaybeDelay(expected));
}

// The header asks for one second, yet nothing is returned, so the code in the body has to be
// checked before any requested delay.
TEST(provider_retry, never_retried_code_beats_asked_delay) {
    const TransportReply r =
        reply(429, {{"retry-after", "1"}}, R"({"error":{"code":"insufficient_quota"}})");
    EXPECT_EQ(transport::retry_delay(r, 0), std::nullopt);
}

// Without a code the reply has no error at all, which stands for a normal, successful answer.
ModelReply model_reply_with(std::optional<std::string> code) {
    ModelReply m;
    if (code) {
        ChatgptError e = ChatgptError::from_message("stream error");
        e.code = std::move(code);
        m.error = std::move(e);
    }
    return m;
}

// Without a code there is still an error, only one that gives nothing to decide on, so it must not
// be retried.
ChatgptError read_error(std::optional<std::string> code) {
    ChatgptError e = ChatgptError::from_message("read failed");
    e.code = std::move(code);
    return e;
}

TEST(provider_retry, successful_reply_with_a_passing_error) {
    const std::vector<Header> none;
    const std::vector<Header> asks = {{"retry-after", "5"}};
    // An error inside the reply is considered only when the HTTP status is in the 200s; 301 and
    // 400 are refused even with a code that would pass. The requested delay and its limit still
    // apply, so 5 is used and 500 gives up. Codes match by exact case.
    const struct {
        SendResult outcome;
        ReadResult read;
        std::uint32_t retries;
        MaybeDelay expected;
    } cases[] = {
        {reply(200), read_error("overloaded_error"), 0, 2s},
        {reply(200), read_error("server_error"), 1, 4s},
        {reply(200), read_error("rate_limit_exceeded"), 5, 30s},
        {reply(200), read_error("rate_limit_error"), 0, 2s},
        {reply(200), model_reply_with("overloaded_error"), 2, 8s},
        {reply(204, asks), read_error("overloaded_error"), 0, 5s},
        {reply(299, {{"retry-after", "500"}}), read_error("overloaded_error"), 0, std::nullopt},
        // The body is not read again: a never-retried code in it does not count.
        {reply(200, none, R"({"error":{"code":"insufficient_quota"}})"), read_error("server_error"),
         0, 2s},
        {reply(200), read_error("invalid_request_error"), 0, std::nullopt},
        {reply(200), read_error(std::nullopt), 0, std::nullopt},
        {reply(200), model_reply_with("context_length_exceeded"), 0, std::nullopt},
        {reply(200), model_reply_with(std::nullopt), 0, std::nullopt},
        {reply(200), read_error("Overloaded_Error"), 0, std::nullopt},
        {reply(400), read_error("overloaded_error"), 0, std::nullopt},
        {reply(301), read_error("overloaded_error"), 0, std::nullopt},
        {failure(TransportFailure::TimedOut), read_error("overloaded_error"), 0, std::nullopt},
        // A retried outcome keeps its own delay.
        {reply(503, asks), read_error("invalid_request_error"), 0, 5s},
        {failure(TransportFailure::ConnectFailed), read_error(std::nullopt), 3, 16s},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // An outcome that is retried by itself ignores what was read: the 503 keeps its 5 seconds
        // despite an error that would not pass, and the refused connection waits 16 after three
        // retries.
        EXPECT_EQ(transport::retry_delay_for_reply(c.outcome, c.read, c.retries), c.expected)
            << "case " << i;
    }
}

TEST(provider_retry, clock) {
    // Reads the real clock, so this passes only if earlier tests have removed their fixed one and
    // the machine's time is roughly right.
    const UnixNow now = now_unix_seconds();
    EXPECT_TRUE(now.after_epoch);
    // Later than this code was written.
    EXPECT_GT(now.seconds, 1700000000u);
}

}  // namespace retry_tests
}  // namespace orvella::assistant
