#pragma once
// The one blocking HTTP exchange through which the assistant reaches every
// model provider (and the sign-in and team servers): the address checked
// first, one fresh client per call, an overall time limit, no redirects,
// every status a reply, the body read under a size cap and gzip decoded.
// It never retries; the caller decides what a status means.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/provider/reply_types.hpp"
#include "assistant/provider/types.hpp"

namespace orvella::assistant::transport {

inline constexpr std::string_view kUserAgent = "TimbrelPro-Desktop-GIS/1.0 Orvella/0.4.0";
inline constexpr std::size_t kReplyCap = 8388608;
inline constexpr std::size_t kStreamReplyCap = 67108864;
inline constexpr std::size_t kReadUnit = 8192;
// The reply headers kept, in this order, each at most once.
inline constexpr std::string_view kKeptHeaders[] = {"retry-after",      "retry-after-ms",
                                                    "x-request-id",     "openai-request-id",
                                                    "x-oai-request-id", "request-id"};
inline constexpr std::string_view kRefusedAddress =
    ": only HTTPS addresses, or plain HTTP on this computer or network, are allowed";

// https to any host; plain http only to this computer (localhost, ::1,
// 127/8), ".local" names and the private IPv4 ranges; never user
// information. A lexical check: nothing is resolved.
bool address_allowed(std::string_view address);
// 64 MiB for a request that accepts "text/event-stream", else 8 MiB.
std::size_t reply_limit(const ProviderRequest& request);
// The scheme, "://" and the host part (with its port) of an address, without
// user information, path, query or fragment.
std::string origin_of(std::string_view address);

// Called with each piece of a 2xx reply's body (at most `kReadUnit` bytes),
// on the calling thread, before the piece is kept.
using ChunkObserver = std::function<void(std::string_view piece)>;

// One exchange within `limit` (resolution, connection, TLS, sending and the
// whole body). Blocks; starts no thread; cannot be cancelled.
SendResult send(const ProviderRequest& request, Delay limit, const ChunkObserver& observer = {});

// The JSON values of a server-sent-events body's data events, in order;
// events without data or whose data is not JSON (such as "[DONE]") are left out.
std::vector<nlohmann::json> sse_events(std::string_view body);
// The same events handed one by one to `visit` as they are reached, without
// keeping them; `visit` returns false to stop.
void for_each_sse_event(std::string_view body, const std::function<bool(nlohmann::json&&)>& visit);
// The data of each event as its text, not parsed (several data lines joined
// by line feeds); `visit` returns false to stop.
void for_each_sse_payload(std::string_view body,
                          const std::function<bool(std::string_view)>& visit);

// The reply read by its wire kind; an error gets the reply's status and, when
// it has none, the request id, and loses a leading "HTTP {status}: ".
ReadResult read_reply(WireKind wire, const TransportReply& reply);

}  // namespace orvella::assistant::transport
