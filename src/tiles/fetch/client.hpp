#pragma once
// The one HTTP GET of the whole system. `fetch_url` takes a client and an
// address text (with any in-process form of forms.hpp), follows redirects
// itself (each hop checked), reads byte ranges even from servers that refuse
// suffix ranges, sends the Earthdata token only to Earthdata hosts, signs S3
// requests and bounds every answer by size.
//
// Every connection is checked on its real socket address: a host that is
// never fetched (link-local, metadata, unspecified) is refused whatever name
// led there, and a public name that resolves into this computer or the local
// network is refused too (no DNS rebinding). Clients made by
// `FetchClient::public_only` refuse every address that is not public.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tiles/fetch/forms.hpp"

namespace orvella::tiles::fetch {

using Bytes = std::vector<std::uint8_t>;

struct ClientSettings {
    // The overall limit of one request, from name resolution to the last byte.
    std::uint64_t seconds = 60;
    std::uint32_t nanos = 0;
    // Refuse every resolved address that is not public.
    bool public_only = false;
    // Idle connections kept for reuse, in all and to one host.
    std::uint32_t max_idle = 32;
    std::uint32_t max_idle_per_host = 16;
    // Once this is set, a transfer under way stops at its next progress call
    // (at least about once a second, even while the server says nothing) and
    // a new one fails before it connects, both with `kStopped`. None: only
    // `stop_all_transfers` stops them.
    std::shared_ptr<const std::atomic<bool>> cancel;
    // When false, an answer that redirects fails the exchange instead of
    // being followed.
    bool follow_redirects = true;
    // The "User-Agent" header's value; empty: the product's (`user_agent()`).
    std::string user_agent;
};

// libcurl's process-wide set-up (and that of the TLS library under it), done
// once. A host calls it on its main thread before any fetcher can start, so
// the set-up never races the exit handlers it registers; clients made without
// it do it themselves on first use.
void init_transfers();
// Stops every transfer under way and fails every later one with `kStopped`,
// in every client; for the end of the process, never undone.
void stop_all_transfers() noexcept;
bool transfers_stopped() noexcept;

// An HTTP/1.1 client with a pool of idle connections; cheap to copy (copies
// share the pool) and usable from several threads at once.
class FetchClient {
  public:
    explicit FetchClient(const ClientSettings& settings);
    // The client with the `PublicOnly` resolver and the given time limit.
    static FetchClient public_only(std::uint64_t seconds, std::uint32_t nanos);
    const ClientSettings& settings() const;

    struct Impl;
    const std::shared_ptr<Impl>& impl() const { return impl_; }

  private:
    std::shared_ptr<Impl> impl_;
};

// The body bytes of the answer, or the error.
struct FetchOutcome {
    std::optional<Bytes> body;
    FetchError error;
    bool ok() const { return body.has_value(); }
};
// The settings' time limit bounds the whole exchange, every redirect, retry
// and probe included: each attempt gets only the time that remains.
FetchOutcome fetch_url(const FetchClient& client, std::string_view address);

namespace detail {
// The time an attempt may still take before `deadline`, in whole
// milliseconds rounded up; none once the deadline has come.
std::optional<long> remaining_ms(std::chrono::steady_clock::time_point deadline,
                                 std::chrono::steady_clock::time_point now);
// `fetch_url` of a web address with the whole exchange ending at `deadline`
// instead of the settings' limit from now (for tests of the shared deadline).
FetchOutcome fetch_web_until(const FetchClient& client, std::string_view address,
                             std::chrono::steady_clock::time_point deadline);
}  // namespace detail

// A POST of a JSON body ("Content-Type" and "Accept" application/json); the
// answer's body or "http status: N" for anything outside 200 to 299.
FetchOutcome post_json(const FetchClient& client, std::string_view address, std::string_view body);

// "mbtiles:" addresses are read by the MBTiles reader once it installs
// itself here (it parses the tile address, checks the source and reads the
// tile; a tile the archive lacks is an empty body). Until then such an
// address fails with the address and ": MBTiles archives aren't read here".
using MbtilesFetch = std::function<FetchOutcome(std::string_view address)>;
void set_mbtiles_reader(MbtilesFetch reader);

// The product's User-Agent header value.
std::string_view user_agent();

namespace testing {
// Names resolved to fixed addresses ("host:port:address", as libcurl's
// resolve list), so tests can give a public-looking name to a loopback server.
void set_resolve_overrides(std::vector<std::string> entries);
// When set, loopback socket addresses count as public at connect time, so a
// test name that resolves to a loopback server is not refused as rebinding.
void set_loopback_public(bool on);
// A CA bundle for https test servers (empty: the system's).
void set_ca_file(std::string path);
}  // namespace testing

}  // namespace orvella::tiles::fetch
