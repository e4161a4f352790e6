#pragma once
// The blocking fetch entry points commands and clients use, and `submit`, the
// road of background fetch jobs to the tile fetcher pool.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "tiles/fetch/client.hpp"

namespace orvella::tiles::fetch {

// The body, or the message of the failure.
using BytesResult = base::Result<Bytes>;

BytesResult bytes(std::string_view address, std::uint64_t limit, std::uint64_t seconds,
                  std::uint32_t nanos);
// 60 s, with a hint added to time-out messages.
BytesResult bytes_for_command(std::string_view address, std::uint64_t limit);
// Through a `public_only` client: nothing in this computer or the local network.
BytesResult bytes_with_client(std::string_view address, std::uint64_t limit, std::uint64_t seconds,
                              std::uint32_t nanos);
// `bytes_with_client` with the whole error, so a caller can tell a refusal
// for reach (`FetchError::refused_reach`) from other failures.
FetchOutcome outcome_with_client(std::string_view address, std::uint64_t limit,
                                 std::uint64_t seconds, std::uint32_t nanos);
// One GET within `limit` bytes through a client of `settings`, for a caller
// that has run `check_address` itself (and says the address in its own
// messages); the message of a failure as the client gives it.
BytesResult fetch_checked(const ClientSettings& settings, std::string_view address,
                          std::uint64_t limit);
// A JSON POST through the caller's client; the address is the caller's to check.
BytesResult json(const FetchClient& client, std::string_view address, std::string_view body);

// What a background job hands to its reply: the body bytes or a message.
using FetchReply = std::variant<Bytes, std::string>;
// Called exactly once, on a fetcher thread or (dropped) on the caller's.
using ReplyFn = std::move_only_function<void(FetchReply)>;
void submit(std::string address, ReplyFn reply);

}  // namespace orvella::tiles::fetch
