// The blocking fetch entry points and the road of background jobs.
#include "tiles/fetch/entry.hpp"

#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/entry_forms.hpp"
#include "tiles/fetch/pool.hpp"

namespace orvella::tiles::fetch {

namespace detail {

// The limit travels inside the address text, so fetch_url takes no separate size argument. For a
// limit of 1000, if that is under kDownloadLimit, the number and a colon are put between the
// prefix and the address; from kDownloadLimit up no number is written.
std::string with_limit(std::string_view address, std::uint64_t limit) {
    if (limit >= kDownloadLimit) return std::string(kDownloadPrefix) + std::string(address);
    return std::string(kDownloadLimitPrefix) + std::to_string(limit) + ":" + std::string(address);
}

// Works on the wording alone, since bytes_for_command has only a message left by then. The match
// is case-sensitive, so a message saying "Timeout" gets no hint.
std::string timeout_hint(std::string message) {
    if (message.find("timeout") != std::string::npos ||
        message.find("timed out") != std::string::npos)
        message +=
            " (a large file: add it with Add Data \u203a From URL, which downloads in the "
            "background)";
    return message;
}

}  // namespace detail

namespace {

// ok() has to be tested before the body is dereferenced. Of an error only the message survives
// here; callers that need the reach flag take the FetchOutcome itself.
BytesResult bytes_of(FetchOutcome out) {
    if (!out.ok()) return base::fail(std::move(out.error.message));
    return std::move(*out.body);
}

// The address is checked before any client is made. The limit goes
// outermost: the fetch takes it off before it reads any other form
// (`kAnonymousPrefix` among them).
FetchOutcome outcome_with(const ClientSettings& settings, std::string_view address,
                          std::uint64_t limit) {
    // A refusal ends here with no body and no request made, and its reach is copied into the error
    // for callers of outcome_with_client.
    if (auto refused = address_refusal(address))
        return {std::nullopt, FetchError{std::move(refused->message), {}, refused->reach}};
    return fetch_url(FetchClient(settings), detail::with_limit(address, limit));
}

ClientSettings settings_for(std::uint64_t seconds, std::uint32_t nanos) {
    ClientSettings s;
    s.seconds = seconds;
    s.nanos = nanos;
    // One request per client: nothing to keep for reuse.
    s.max_idle = 0;
    s.max_idle_per_host = 0;
    return s;
}

}  // namespace

BytesResult fetch_checked(const ClientSettings& settings, std::string_view address,
                          std::uint64_t limit) {
    return bytes_of(fetch_url(FetchClient(settings), detail::with_limit(address, limit)));
}

BytesResult bytes(std::string_view address, std::uint64_t limit, std::uint64_t seconds,
                  std::uint32_t nanos) {
    return bytes_of(outcome_with(settings_for(seconds, nanos), address, limit));
}

BytesResult bytes_for_command(std::string_view address, std::uint64_t limit) {
    auto r = bytes(address, limit, 60, 0);
    if (!r) return base::fail(detail::timeout_hint(std::move(r.error())));
    return r;
}

BytesResult bytes_with_client(std::string_view address, std::uint64_t limit, std::uint64_t seconds,
                              std::uint32_t nanos) {
    return bytes_of(outcome_with_client(address, limit, seconds, nanos));
}

FetchOutcome outcome_with_client(std::string_view address, std::uint64_t limit,
                                 std::uint64_t seconds, std::uint32_t nanos) {
    ClientSettings s = settings_for(seconds, nanos);
    // Has to be set before outcome_with runs, because the client is built there from these
    // settings.
    s.public_only = true;
    return outcome_with(s, address, limit);
}

BytesResult json(const FetchClient& client, std::string_view address, std::string_view body) {
    // Unlike the GET routines, no limit is written into the address here.
    return bytes_of(post_json(client, address, body));
}

void submit(std::string address, ReplyFn reply) {
    // Both arguments are moved on, as a ReplyFn cannot be copied; the result arrives through the
    // reply, not as a return value.
    enqueue(std::move(address), std::move(reply));
}

}  // namespace orvella::tiles::fetch
