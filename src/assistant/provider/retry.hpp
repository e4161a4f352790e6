#pragma once
// Whether a failed exchange is worth asking again, and how long to wait
// first: backoff 2^(n+1) seconds (at most 30) after n retries, a delay the
// provider asks for honoured up to 120 seconds, a longer one meaning no retry.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "assistant/provider/chatgpt_error.hpp"
#include "assistant/provider/reply_types.hpp"
#include "assistant/provider/types.hpp"

namespace orvella::assistant {

// Whole seconds since 1970-01-01 00:00 UTC; `after_epoch` is false when the
// clock stands before that date (seconds then 0).
struct UnixNow {
    std::uint64_t seconds = 0;
    bool after_epoch = true;
};
UnixNow now_unix_seconds();

namespace transport {

// The clock the HTTP-date waits are counted from; the system clock unless a
// test sets its own (an empty function restores the system clock).
void set_clock_for_testing(std::function<UnixNow()> clock);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT": weekday, day, month name,
// year, hh:mm:ss, "GMT", separated by white space) as seconds since 1970;
// none when it does not read so.
std::optional<std::uint64_t> parse_http_date(std::string_view text);

// The delay before asking again after `retries` retries, or none.
std::optional<Delay> retry_delay(const SendResult& outcome, std::uint32_t retries);
// The same, knowing what reading the reply gave: a 2xx reply whose read
// error carries a code that is retried as 503 is delayed like a 503.
std::optional<Delay> retry_delay_for_reply(const SendResult& outcome, const ReadResult& read,
                                           std::uint32_t retries);

}  // namespace transport
}  // namespace orvella::assistant
