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

// Sets libcurl up (`fetch::init_transfers`) and puts the fetcher into the
// data layer's hook; once per process (later calls do nothing). Every
// session's construction calls it.
void install();
// Checks the address (no referring document), answers an empty range at once
// and submits any other request as a download job.
void fetch_range(const std::string& address, const data::ByteRequest& request,
                 data::FetchReplyFn reply);
// The fetch job's reply for a data-layer reply: counted in the pending count
// from now until the answer has been handed on; it turns the fetch answer into
// a range answer. A job let go without being called answers dropped, so a
// read never waits for an answer that cannot come. Dropped answers handed on
// while this thread is handing on another one wait until that one returns.
fetch::ReplyFn range_job(data::FetchReplyFn reply);
// "orvella-download:" + the address + the range ("#orvella-range=first-last",
// both inclusive) or tail ("#orvella-tail=n") marker; nothing for a whole file.
std::string job_address(std::string_view address, const data::ByteRequest& request);
// A fetch job's answer as a range answer: a dropped job, a 416, a server that
// ignores ranges, or any other message.
data::FetchReply range_reply(fetch::FetchReply answer);

}  // namespace orvella::tiles::remote
