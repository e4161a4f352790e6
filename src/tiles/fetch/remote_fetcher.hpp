#pragma once
// The data layer's fetch hook for files read by web address: each byte range
// becomes a background job for the tile fetchers, counted in the pending
// count from its submission until its answer has been handed on, and the
// fetch answer becomes the data layer's range answer.
#include <string>
#include <string_view>

#include "data/remote/remote.hpp"
#include "tiles/fetch/entry.hpp"

namespace orvella::tiles::remote {

// Puts the fetcher into the data layer's hook; once per process (later calls
// do nothing). Every session's construction calls it.
void install();
// Checks the address (no referring document), answers an empty range at once
// and submits any other request as a download job.
void fetch_range(const std::string& address, const data::ByteRequest& request, data::FetchReplyFn reply);
// "orvella-download:" + the address + the range ("#orvella-range=first-last",
// both inclusive) or tail ("#orvella-tail=n") marker; nothing for a whole file.
std::string job_address(std::string_view address, const data::ByteRequest& request);
// A fetch job's answer as a range answer: a dropped job, a 416, a server that
// ignores ranges, or any other message.
data::FetchReply range_reply(fetch::FetchReply answer);

}  // namespace orvella::tiles::remote
