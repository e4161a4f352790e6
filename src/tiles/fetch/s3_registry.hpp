#pragma once
// What the S3 request side needs from the connection registry beyond the
// public lookups: a walk over the unbound connections under the registry lock,
// and the rule that keeps keys off plain http to hosts on the public network.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/fetch/s3.hpp"

namespace orvella::tiles::s3::detail {

// A copy of the first unbound registered connection that `pick` accepts,
// walking in registration order with the registry lock held (`pick` may call
// `S3Connection::serves_bucket`, which takes the bucket-map lock inside it).
std::optional<S3Connection> first_unbound(const std::function<bool(const S3Connection&)>& pick);

// Keys and tokens travel in the clear over http: they may go only to this
// computer or the local network. The message when `address` (an endpoint or
// a URL to sign) is an http address of any other host; none otherwise.
std::optional<std::string> plain_http_refusal(std::string_view address);

// Small text rules the S3 routines share.
bool is_ascii_blank(char c);
// Without ASCII blanks (space, tab, line breaks, form feed, vertical tab) at both ends.
std::string_view ascii_trim(std::string_view s);
bool contains(const std::vector<std::string>& list, std::string_view item);

}  // namespace orvella::tiles::s3::detail
