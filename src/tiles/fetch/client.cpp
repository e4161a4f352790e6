// The one HTTP GET of the system, on libcurl. libcurl only moves bytes here:
// redirects, statuses, ranges and size limits are decided by `fetch_url`
// itself, and every connection is checked on the address it really opens.
#include "tiles/fetch/client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/no_proxy.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/earthdata.hpp"
#include "tiles/fetch/s3.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::tiles::fetch {

namespace {

constexpr std::string_view kUserAgent = "Orvella/0.4.0 (+https://orvella.dev)";
constexpr std::uint64_t kLocalReserve = 16ull << 20;
constexpr std::uint64_t kProbeRead = 64;
// Bodies of answers that are not read (redirects, errors) are drained up to
// this many bytes so the connection can serve the next request.
constexpr std::uint64_t kDrain = 64 << 10;
constexpr int kMaxRedirects = 5;

// Test seams and the MBTiles reader: process-wide, leaked (fetcher threads
// of a host that never stops them still run at exit).
struct Globals {
    std::mutex mutex;
    std::vector<std::string> resolve;
    std::string ca_file;
    MbtilesFetch mbtiles;
    std::atomic<bool> loopback_public{false};
};

Globals& globals() {
    static auto* g = new Globals;
    return *g;
}

std::atomic<bool> g_all_stopped{false};

bool stop_wanted(const std::atomic<bool>* cancel) noexcept {
    return g_all_stopped.load(std::memory_order_acquire) ||
           (cancel && cancel->load(std::memory_order_acquire));
}

// libcurl's progress call: a non-zero answer ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return stop_wanted(static_cast<const std::atomic<bool>*>(cancel)) ? 1 : 0;
}

bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

FetchOutcome failure(std::string message) {
    return FetchOutcome{std::nullopt, FetchError::from_message(std::move(message))};
}
FetchOutcome failure(std::string message, std::uint16_t status) {
    return FetchOutcome{std::nullopt, FetchError{std::move(message), status}};
}
FetchOutcome refused_reach(std::string message) {
    FetchOutcome out = failure(std::move(message));
    out.error.refused_reach = true;
    return out;
}
FetchOutcome success(Bytes body) {
    return FetchOutcome{std::move(body), {}};
}

std::string wrong_range(std::string_view address) {
    return redact(address) + ": the server answered with the wrong byte range";
}
std::string no_ranges(std::string_view address) {
    return redact(address) + ": " + std::string(kNoRanges);
}

// ---- Proxies --------------------------------------------------------------
// The proxy is chosen here from the environment (as libcurl would) so that
// the socket check knows whether it is looking at the proxy's address.

std::optional<std::string> env(const std::string& lower) {
    if (const char* v = std::getenv(lower.c_str()); v && *v) return std::string(v);
    const std::string upper = base::text::ascii_uppercase(lower);
    if (const char* v = std::getenv(upper.c_str()); v && *v) return std::string(v);
    return std::nullopt;
}

bool no_proxy_for(std::string_view host) {
    auto list = env("no_proxy");
    return list && base::no_proxy_matches(*list, host);
}

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // without brackets, user part or port
};

UrlParts url_parts(std::string_view url) {
    const auto a = authority_of(url);
    if (!a) return {};
    return UrlParts{base::text::ascii_lowercase(a->scheme), std::string(a->host)};
}

std::string proxy_for(const UrlParts& p) {
    if (p.scheme.empty() || no_proxy_for(p.host)) return {};
    if (auto v = env(p.scheme + "_proxy")) return *v;
    if (auto v = env("all_proxy")) return *v;
    return {};
}

// ---- The socket check -----------------------------------------------------

struct SocketCheck {
    std::string host;
    HostReach name_reach = HostReach::Public;
    bool public_only = false;
    bool proxied = false;
    // The request carries keys over plain http: only this computer or the
    // local network may receive it, whatever the name resolved to.
    bool keys_in_clear = false;
    std::optional<std::string> refusal;
    // The refusal was for the address's reach (not for keys in clear).
    bool refused_reach = false;
    std::optional<std::string> failure;  // an exception inside the callback
};

bool is_loopback(const IpAddress& ip) {
    if (!ip.v6) return ip.bytes[0] == 127;
    for (int i = 0; i < 15; ++i)
        if (ip.bytes[i] != 0) return false;
    return ip.bytes[15] == 1;
}

// The refusal of a socket address, if any (recorded in `check`).
bool refuse_socket(SocketCheck* check, curlsocktype purpose, const struct curl_sockaddr* a) {
    if (purpose == CURLSOCKTYPE_IPCXN && !check->proxied) {
        std::optional<IpAddress> ip;
        if (a->family == AF_INET && a->addrlen >= sizeof(sockaddr_in)) {
            std::array<std::uint8_t, 4> b{};
            std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in*>(&a->addr)->sin_addr, 4);
            ip = IpAddress::v4(b[0], b[1], b[2], b[3]);
        } else if (a->family == AF_INET6 && a->addrlen >= sizeof(sockaddr_in6)) {
            IpAddress v{};
            v.v6 = true;
            std::memcpy(v.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&a->addr)->sin6_addr,
                        16);
            ip = v;
        }
        bool refuse = !ip;
        if (ip) {
            HostReach reach = ip_reach(*ip);
            if (globals().loopback_public.load() && is_loopback(*ip)) reach = HostReach::Public;
            // A public name must not lead into this computer or the local
            // network, whatever it resolves to at this moment.
            refuse = reach == HostReach::Never ||
                     (reach == HostReach::LocalNetwork &&
                      (check->public_only || check->name_reach == HostReach::Public));
            if (check->keys_in_clear && reach == HostReach::Public) {
                check->refusal =
                    check->host +
                    " resolves to a public address, and S3 keys aren't sent there over plain http";
                return true;
            }
        }
        if (refuse) {
            check->refusal =
                check->host +
                " resolves to this computer or the local network, which isn't fetched from here";
            check->refused_reach = true;
            return true;
        }
    }
    return false;
}

curl_socket_t open_socket(void* data, curlsocktype purpose, struct curl_sockaddr* a) noexcept {
    auto* check = static_cast<SocketCheck*>(data);
    // No exception may cross libcurl's C frames.
    try {
        if (refuse_socket(check, purpose, a)) return CURL_SOCKET_BAD;
    } catch (const std::exception& e) {
        check->failure = e.what();
        return CURL_SOCKET_BAD;
    }
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// ---- One transfer ---------------------------------------------------------

// What to do with the body of an answer, chosen once its status is known.
struct BodyPlan {
    bool keep = false;        // keep the bytes (else drain them)
    std::uint64_t limit = 0;  // kept: more than this is an overflow; drained: stop after this
};

struct Transfer {
    CURL* easy = nullptr;
    std::function<BodyPlan(long)> plan;
    std::optional<BodyPlan> chosen;
    Bytes body;
    std::uint64_t received = 0;
    bool overflow = false;               // a kept body went past its limit
    bool stopped = false;                // the transfer was ended here on purpose
    std::optional<std::string> failure;  // an exception inside a callback ended it
    // Headers of the final answer (interim 1xx answers are forgotten).
    std::optional<std::string> location;
    std::optional<std::string> content_range;
};

size_t on_header_body(Transfer* t, char* data, size_t n) {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->location.reset();
        t->content_range.reset();
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (base::text::eq_ignore_ascii_case(name, "location"))
        t->location = std::string(value);
    else if (base::text::eq_ignore_ascii_case(name, "content-range"))
        t->content_range = std::string(value);
    return n;
}

size_t on_body_chunk(Transfer* t, char* data, size_t n) {
    if (!t->chosen) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        t->chosen = t->plan ? t->plan(status) : BodyPlan{true, kDefaultLimit};
        // Grown chunk by chunk, a body of a few hundred kilobytes is copied
        // and re-mapped many times over (large blocks are mmap'd, and every
        // unmap is costly with 32 fetcher threads), so it is given its room
        // at once when the answer says how long it is. A length that lies
        // costs at most the reserve cap (a few MiB, since
        // 32 fetchers may each hold one while a server stalls); the limit still bounds what is
        // kept.
        curl_off_t announced = -1;
        if (t->chosen->keep &&
            curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0) {
            constexpr std::uint64_t kReserveCap = 4ull << 20;
            const std::uint64_t room =
                std::min({static_cast<std::uint64_t>(announced), t->chosen->limit, kReserveCap});
            t->body.reserve(static_cast<std::size_t>(room));
        }
    }
    const BodyPlan& p = *t->chosen;
    const std::uint64_t room = p.limit - std::min(p.limit, t->received);
    if (p.keep) {
        if (n > room) {
            t->body.insert(t->body.end(), data, data + room);
            t->received += room;
            t->overflow = true;
            t->stopped = true;
            return 0;
        }
        t->body.insert(t->body.end(), data, data + n);
        t->received += n;
        return n;
    }
    t->received += n;
    if (t->received >= p.limit) {
        t->stopped = true;
        return 0;
    }
    return n;
}

// libcurl's callbacks: an exception (memory, a plan that throws) must not
// cross libcurl's C frames; it ends the transfer and is reported by `perform`.
template <size_t (*F)(Transfer*, char*, size_t)>
size_t guarded(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    try {
        return F(t, data, size * count);
    } catch (const std::exception& e) {
        t->failure = e.what();
    } catch (...) {
        t->failure = "an unknown error";
    }
    t->stopped = true;
    return size * count == 0 ? 1 : 0;
}

}  // namespace

// ---- The client -----------------------------------------------------------

struct FetchClient::Impl {
    ClientSettings settings;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex pool_mutex;
    // Idle easy handles, each with the one live connection it keeps for
    // reuse, and the host key that connection leads to.
    std::vector<std::pair<CURL*, std::string>> idle;

    explicit Impl(const ClientSettings& s) : settings(s) {
        init_transfers();
        share = curl_share_init();
        if (share) {
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }
    ~Impl() {
        for (auto& [e, key] : idle) curl_easy_cleanup(e);
        if (share) curl_share_cleanup(share);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)
            ->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST]
            .lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)
            ->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST]
            .unlock();
    }

    // A handle whose connection leads to `key` when there is one (so it is
    // reused), else the most recently idle one.
    CURL* take(const std::string& key) {
        {
            std::lock_guard guard(pool_mutex);
            if (!idle.empty()) {
                auto it = std::find_if(idle.rbegin(), idle.rend(),
                                       [&](const auto& h) { return h.second == key; });
                auto pos = it == idle.rend() ? idle.end() - 1 : std::prev(it.base());
                CURL* e = pos->first;
                idle.erase(pos);
                curl_easy_reset(e);
                return e;
            }
        }
        return curl_easy_init();
    }
    // Kept while fewer than `max_idle` handles, and fewer than
    // `max_idle_per_host` to this host, are idle.
    void give(CURL* e, const std::string& key) {
        {
            std::lock_guard guard(pool_mutex);
            const auto same = static_cast<std::size_t>(std::count_if(
                idle.begin(), idle.end(), [&](const auto& h) { return h.second == key; }));
            if (idle.size() < settings.max_idle && same < settings.max_idle_per_host) {
                idle.emplace_back(e, key);
                return;
            }
        }
        curl_easy_cleanup(e);
    }
    std::size_t idle_count() {
        std::lock_guard guard(pool_mutex);
        return idle.size();
    }
};

FetchClient::FetchClient(const ClientSettings& settings)
    : impl_(std::make_shared<Impl>(settings)) {}

void init_transfers() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void stop_all_transfers() noexcept {
    g_all_stopped.store(true, std::memory_order_release);
}

bool transfers_stopped() noexcept {
    return g_all_stopped.load(std::memory_order_acquire);
}

FetchClient FetchClient::public_only(std::uint64_t seconds, std::uint32_t nanos) {
    ClientSettings s;
    s.seconds = seconds;
    s.nanos = nanos;
    s.public_only = true;
    return FetchClient(s);
}

const ClientSettings& FetchClient::settings() const {
    return impl_->settings;
}

namespace {

struct Request {
    std::string url;
    bool post = false;
    std::string_view post_body;
    std::optional<std::string> range;
    std::vector<std::string> headers;
    std::function<BodyPlan(long)> plan;
    // The end of the whole exchange this attempt belongs to; none: the
    // settings' limit for this attempt alone.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Signed S3 request over plain http: refused unless the socket address
    // is this computer or the local network.
    bool keys_in_clear = false;
};

struct Answer {
    long status = 0;
    Transfer transfer;
    std::optional<std::string> error;  // a failure to send or receive
    bool refused_reach = false;        // the socket check refused the address's reach
};

struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    void add(const std::string& s) {
        if (auto* l = curl_slist_append(list, s.c_str())) list = l;
    }
};

// "timed out" is how callers recognise a time-out.
constexpr std::string_view kTimedOut = "the request timed out";

// The settings' limit in milliseconds, at least one.
long limit_ms(const ClientSettings& settings) {
    const std::uint64_t ms64 = settings.seconds > static_cast<std::uint64_t>(LONG_MAX / 2000)
                                   ? static_cast<std::uint64_t>(LONG_MAX / 2)
                                   : settings.seconds * 1000 + settings.nanos / 1000000;
    return static_cast<long>(std::max<std::uint64_t>(ms64, 1));
}

// The end of an exchange starting now; none for a limit too far off to
// matter (and to be added to the clock).
std::optional<std::chrono::steady_clock::time_point> deadline_from_now(
    const ClientSettings& settings) {
    constexpr long kFarOff = 100L * 365 * 24 * 3600 * 1000;
    const long ms = limit_ms(settings);
    if (ms >= kFarOff) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// One request through the client. Statuses are never errors here.
Answer perform(const FetchClient& client, const Request& req) {
    Answer answer;
    FetchClient::Impl& impl = *client.impl();
    const std::atomic<bool>* cancel = impl.settings.cancel.get();
    if (stop_wanted(cancel)) {
        answer.error = std::string(kStopped);
        return answer;
    }
    const std::string pool_key = host_key(req.url);
    CURL* easy = impl.take(pool_key);
    if (!easy) {
        answer.error = "could not start a web request";
        return answer;
    }
    // The handle goes back to the pool however this ends, its options
    // (pointers to this call's locals) cleared; its connection stays.
    struct GiveBack {
        FetchClient::Impl& impl;
        CURL* easy;
        const std::string& key;
        ~GiveBack() {
            curl_easy_reset(easy);
            impl.give(easy, key);
        }
    } give_back{impl, easy, pool_key};
    Transfer& t = answer.transfer;
    t.easy = easy;
    t.plan = req.plan;
    std::array<char, CURL_ERROR_SIZE + 1> error{};

    const UrlParts parts = url_parts(req.url);
    SocketCheck check;
    check.host = parts.host;
    check.name_reach = host_reach(req.url);
    check.public_only = impl.settings.public_only;
    check.keys_in_clear = req.keys_in_clear;
    const std::string proxy = proxy_for(parts);
    check.proxied = !proxy.empty();

    CurlList headers;
    for (const auto& h : req.headers) headers.add(h);
    CurlList resolve;
    std::string ca_file;
    {
        auto& g = globals();
        std::lock_guard lock(g.mutex);
        for (const auto& r : g.resolve) resolve.add(r);
        ca_file = g.ca_file;
    }

    long timeout_ms = limit_ms(impl.settings);
    if (req.deadline) {
        const auto left = detail::remaining_ms(*req.deadline, std::chrono::steady_clock::now());
        if (!left) {
            answer.error = std::string(kTimedOut);
            return answer;
        }
        timeout_ms = std::min(timeout_ms, *left);
    }

    curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(
        easy, CURLOPT_USERAGENT,
        impl.settings.user_agent.empty() ? kUserAgent.data() : impl.settings.user_agent.c_str());
    // One live connection per idle handle, so the pool's counts of handles
    // are counts of connections.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    // The proxy decision is made here alone: libcurl's own reading of
    // no_proxy differs, and a direct connection it chose would skip the
    // socket check.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (impl.share) curl_easy_setopt(easy, CURLOPT_SHARE, impl.share);
    if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    if (resolve.list) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.list);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &check);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    // A kept connection was checked under the rules of the request that
    // opened it; keys in clear need their own check of the socket.
    if (req.keys_in_clear) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &guarded<on_header_body>);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &guarded<on_body_chunk>);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if (req.range) curl_easy_setopt(easy, CURLOPT_RANGE, req.range->c_str());
    if (req.post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.post_body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(req.post_body.size()));
    }
    if (headers.list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);

    const CURLcode code = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    if (t.failure || check.failure) {
        answer.error = t.failure ? *t.failure : *check.failure;
    } else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.stopped)) {
        if (code == CURLE_ABORTED_BY_CALLBACK && stop_wanted(cancel)) {
            answer.error = std::string(kStopped);
        } else if (check.refusal) {
            answer.error = *check.refusal;
            answer.refused_reach = check.refused_reach;
        } else {
            std::string message =
                error[0] ? std::string(error.data()) : std::string(curl_easy_strerror(code));
            // Callers recognise a time-out by these words.
            if (code == CURLE_OPERATION_TIMEDOUT &&
                message.find("timed out") == std::string::npos &&
                message.find("timeout") == std::string::npos)
                message = "the request timed out: " + message;
            answer.error = std::move(message);
        }
    }
    t.easy = nullptr;
    return answer;
}

// "bytes A-B/TOTAL" or "bytes A-B/*": (A, B, TOTAL or none).
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view text) {
    text = base::text::trim(text);
    if (!base::text::starts_with_ignore_case(text, "bytes ")) return std::nullopt;
    text = base::text::trim(text.substr(6));
    auto dash = text.find('-');
    auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    auto a = base::parse_u64(text.substr(0, dash), false);
    auto b = base::parse_u64(text.substr(dash + 1, slash - dash - 1), false);
    if (!a || !b || *b < *a) return std::nullopt;
    ContentRange r{*a, *b, std::nullopt};
    std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        auto t = base::parse_u64(total, false);
        if (!t || *t <= *b) return std::nullopt;
        r.total = *t;
    }
    return r;
}

// A 206 answer must name the bytes asked for and carry exactly those it
// names: a wrong range would be stored as the wrong part of the resource.
// `last` is the last byte asked (none for a tail, where `tail` is its length).
bool range_answer_fits(const std::optional<std::string>& header, std::uint64_t body_size,
                       std::optional<std::pair<std::uint64_t, std::uint64_t>> asked,
                       std::optional<std::uint64_t> tail) {
    if (!header) return false;
    auto r = parse_content_range(*header);
    if (!r) return false;
    if (body_size != r->last - r->first + 1) return false;
    if (asked) {
        if (r->first != asked->first || r->last > asked->second) return false;
        // Shorter than asked only where a known total shows the resource ends.
        if (r->last < asked->second && (!r->total || r->last + 1 != *r->total)) return false;
        return true;
    }
    if (tail) {
        // A tail is only placed by the total it ends at.
        if (!r->total) return false;
        const std::uint64_t start = *r->total - std::min(*tail, *r->total);
        return r->first == start && r->last + 1 == *r->total;
    }
    return true;
}

std::optional<std::uint64_t> probe_total(const std::optional<std::string>& header) {
    if (!header || !visible_ascii(*header)) return std::nullopt;
    auto slash = header->find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto total =
        base::parse_u64(base::text::trim(std::string_view(*header).substr(slash + 1)), false);
    if (!total || *total == 0) return std::nullopt;
    // The probe asked for byte 0 alone; an answer naming other bytes is wrong.
    if (auto r = parse_content_range(*header); r && (r->first != 0 || r->last != 0))
        return std::nullopt;
    return total;
}

FetchOutcome read_local(std::string_view address) {
    std::string_view rest = address.substr(kLocalFilePrefix.size());
    auto [path_text, range] = strip_range(rest);
    if (!range) return failure("a local read without a range");
    std::string path = path_text;
    if (path.starts_with("file://")) path.erase(0, 7);
    // Non-blocking, so that a FIFO or a device can't hold the thread before
    // it is turned away below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return failure(path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return failure(path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return failure(path + ": not a regular file");
    if (range->first > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(fd, static_cast<off_t>(range->first), SEEK_SET) < 0)
        return failure(std::strerror(
            range->first > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ? EINVAL
                                                                                         : errno));
    const std::uint64_t span = range->second - range->first;
    std::uint64_t want = span == std::numeric_limits<std::uint64_t>::max() ? span : span + 1;
    // One read holds at most what a download may: a range past that fails
    // at once when the file is that long, and a file growing while it is
    // read is cut off one byte past the limit.
    if (want > kDownloadLimit && static_cast<std::uint64_t>(info.st_size) > range->first &&
        static_cast<std::uint64_t>(info.st_size) - range->first > kDownloadLimit)
        return failure(larger_than(kDownloadLimit));
    want = std::min(want, kDownloadLimit + 1);
    Bytes body;
    body.reserve(static_cast<std::size_t>(std::min(want, kLocalReserve)));
    std::array<std::uint8_t, 1 << 16> buffer;
    while (want > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(want, buffer.size()));
        const ssize_t n = ::read(fd, buffer.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(std::strerror(errno));
        }
        if (n == 0) break;
        body.insert(body.end(), buffer.data(), buffer.data() + n);
        want -= static_cast<std::uint64_t>(n);
    }
    if (body.size() > kDownloadLimit) return failure(larger_than(kDownloadLimit));
    return success(std::move(body));
}

FetchOutcome fetch_web(const FetchClient& client, std::string_view text,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto [after_download, download_limit] = strip_download(text);
    const std::uint64_t limit = download_limit.value_or(kDefaultLimit);
    auto [after_tail, tail_marker] = strip_tail(after_download);
    auto [address, range_marker] = strip_range(after_tail);

    auto s3 = s3::request_for(address);
    if (!s3) return failure(s3.error());

    std::string current = s3->url;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range = range_marker;
    // A tail counts only without a range.
    std::optional<std::uint64_t> tail = range ? std::nullopt : tail_marker;
    std::optional<std::uint64_t> probe_tail;  // set while the attempt is a size probe
    int redirects = 0;

    for (;;) {
        const bool probe = probe_tail.has_value();
        Request req;
        req.url = current;
        req.deadline = deadline;
        if (probe)
            req.range = "0-0";
        else if (range)
            req.range = std::to_string(range->first) + "-" + std::to_string(range->second);
        else if (tail)
            req.range = "-" + std::to_string(*tail);
        if (req.range) req.headers.push_back("Accept-Encoding: identity");
        // S3 headers go with every attempt at the address they were made
        // for (the probe and the range after a 501 too), never after a
        // redirect.
        if (redirects == 0) {
            for (const auto& [name, value] : s3->headers)
                req.headers.push_back(name + ": " + value);
            req.keys_in_clear =
                s3->is_signed && base::text::starts_with_ignore_case(current, "http://");
        }
        if (!s3->is_signed)
            if (auto bearer = earthdata::bearer_header(current))
                req.headers.push_back("Authorization: " + *bearer);
        const bool earthdata_host = earthdata::is_earthdata_host(current);
        req.plan = [&](long status) -> BodyPlan {
            if (status == 401 && earthdata_host) return {false, 0};
            if (status == 501 && tail && !range && !probe) return {false, kDrain};
            if (probe && status < 300) return {false, kProbeRead};
            if (status >= 300 || status == 204 || status < 200) return {false, kDrain};
            if (range && status != 206 && range->first != 0) return {false, 0};
            if (tail && status != 206) return {true, std::min(limit, *tail)};
            return {true, limit};
        };
        Answer a = perform(client, req);
        if (a.error) return a.refused_reach ? refused_reach(*a.error) : failure(*a.error);
        const long status = a.status;
        Transfer& t = a.transfer;

        if (status == 401 && earthdata_host) return failure(earthdata::login_message(address), 401);
        if (status == 501 && tail && !range && !probe) {
            probe_tail = tail;
            tail.reset();
            continue;
        }
        if (probe && status < 300) {
            auto total = status == 206 ? probe_total(t.content_range) : std::nullopt;
            if (!total) return failure(no_ranges(address));
            const std::uint64_t wanted = probe_tail.value_or(0);
            range = std::pair{*total - std::min(wanted, *total), *total - 1};
            probe_tail.reset();
            continue;
        }
        if (status >= 400) return failure("http status: " + std::to_string(status));
        if (status >= 300) {
            if (!client.settings().follow_redirects)
                return failure("the server answered with a redirect (HTTP " +
                               std::to_string(status) + "), which isn't followed for this address");
            if (s3->is_signed)
                return failure(redact(address) +
                               ": the S3 endpoint answered with a redirect (HTTP " +
                               std::to_string(status) +
                               "), which a signed request doesn't follow: check the connection's "
                               "region and endpoint");
            if (!t.location || t.location->empty() || !visible_ascii(*t.location))
                return failure("a redirect with no Location");
            std::string next = address::join(current, *t.location);
            if (earthdata_host && earthdata::is_login_host(next))
                return failure(earthdata::login_message(address), 401);
            if (auto refused = address_refusal(next, current))
                return refused->reach ? refused_reach(std::move(refused->message))
                                      : failure(std::move(refused->message));
            if (base::text::starts_with_ignore_case(current, "https://") &&
                !base::text::starts_with_ignore_case(next, "https://"))
                return failure(redact(next) + ": a redirect from https to http");
            if (++redirects > kMaxRedirects) return failure("too many redirects");
            current = std::move(next);
            continue;
        }
        if (status == 204) return success({});
        if (range && status != 206 && range->first != 0) return failure(no_ranges(address));
        if (status < 200) return failure("HTTP " + std::to_string(status));
        if (tail && status != 206) {
            if (t.overflow) {
                if (*tail <= limit) return failure(no_ranges(address));
                return failure(larger_than(limit));
            }
            return success(std::move(t.body));
        }
        if (t.overflow) return failure(larger_than(limit));
        if (status == 206 && (range || tail)) {
            if (!range_answer_fits(t.content_range, t.body.size(), range, tail))
                return failure(wrong_range(address));
        } else if (range && status != 206 && t.body.size() > range->second - range->first + 1) {
            return failure(no_ranges(address));
        }
        return success(std::move(t.body));
    }
}

}  // namespace

namespace detail {

FetchOutcome fetch_web_until(const FetchClient& client, std::string_view address,
                             std::chrono::steady_clock::time_point deadline) {
    try {
        return fetch_web(client, address, deadline);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

std::optional<long> remaining_ms(std::chrono::steady_clock::time_point deadline,
                                 std::chrono::steady_clock::time_point now) {
    if (deadline <= now) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<long>(std::min<std::int64_t>(left, LONG_MAX));
}

}  // namespace detail

FetchOutcome fetch_url(const FetchClient& client, std::string_view address) {
    try {
        if (address.starts_with(kMbtilesPrefix)) {
            MbtilesFetch reader;
            {
                auto& g = globals();
                std::lock_guard lock(g.mutex);
                reader = g.mbtiles;
            }
            if (!reader)
                return failure(std::string(address) + ": MBTiles archives aren't read here");
            return reader(address);
        }
        if (address.starts_with(kLocalFilePrefix)) return read_local(address);
        return fetch_web(client, address, deadline_from_now(client.settings()));
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

FetchOutcome post_json(const FetchClient& client, std::string_view address, std::string_view body) {
    try {
        Request req;
        req.url = std::string(address);
        req.post = true;
        req.post_body = body;
        req.headers = {"Content-Type: application/json", "Accept: application/json", "Expect:"};
        req.plan = [](long status) -> BodyPlan {
            if (status < 200 || status > 299) return {false, kDrain};
            return {true, kDefaultLimit};
        };
        Answer a = perform(client, req);
        if (a.error) return failure(*a.error);
        if (a.status < 200 || a.status > 299)
            return failure("http status: " + std::to_string(a.status));
        if (a.transfer.overflow) return failure(larger_than(kDefaultLimit));
        return success(std::move(a.transfer.body));
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

void set_mbtiles_reader(MbtilesFetch reader) {
    auto& g = globals();
    std::lock_guard lock(g.mutex);
    g.mbtiles = std::move(reader);
}

std::string_view user_agent() {
    return kUserAgent;
}

namespace testing {

void set_resolve_overrides(std::vector<std::string> entries) {
    auto& g = globals();
    std::lock_guard lock(g.mutex);
    g.resolve = std::move(entries);
}

void set_loopback_public(bool on) {
    globals().loopback_public.store(on);
}

void set_ca_file(std::string path) {
    auto& g = globals();
    std::lock_guard lock(g.mutex);
    g.ca_file = std::move(path);
}

}  // namespace testing

}  // namespace orvella::tiles::fetch
