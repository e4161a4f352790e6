// S3 connections: their checks, the process-wide registry with the tokens that
// tie saved connections to registrations, the bucket map, AWS profile files and
// the JSON description. Lock order: the registry lock, then the bucket-map lock
// inside it; never the other way round.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "data/s3_address.hpp"
#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/forms.hpp"
#include "tiles/fetch/s3.hpp"
#include "tiles/fetch/s3_registry.hpp"

namespace orvella::tiles::s3 {

namespace {

namespace text = base::text;

// One text for an unknown token, a token that binds nothing and no token at all, so by_token,
// allow_bucket and connection_address fail alike.
constexpr std::string_view kChooseConnection =
    "Choose a saved S3 connection before opening this source.";
constexpr std::string_view kSampleEndpoint = "https://s3.example.com";
// Compared with the count of connections under other names. The two messages that mention the
// limit spell out 32, so they must change along with it.
constexpr std::size_t kMaxConnections = 32;
// Names beyond this are cut off without an error, unlike those beyond kMaxGranted, which
// allow_bucket refuses.
constexpr std::size_t kMaxBuckets = 64;
constexpr std::size_t kMaxGranted = 256;
// With the map full, a further pair is simply not remembered.
constexpr std::size_t kMaxBucketPairs = 4096;
constexpr std::size_t kMaxIniLines = 10'000;

// Ties a token to a connection by name, not by pointer, so entries stay right when the connection
// vector moves its elements. register_saved keeps at most one entry per token and one per
// connection name.
struct TokenEntry {
    std::string token;
    std::string saved_id;
    std::string connection_name;
    // Filled by allow_bucket and reported by by_token; serves_bucket doesn't look at it.
    std::vector<std::string> granted_buckets;
};

// One lock covers both vectors because they refer to each other by name: a connection and its
// token entry must come and go under the same hold.
struct Registry {
    std::mutex lock;
    std::vector<S3Connection> connections;
    std::vector<TokenEntry> tokens;
};

struct BucketMap {
    std::mutex lock;
    // A bucket appears at most once, since remember_bucket erases its earlier pair first; a
    // connection may have many.
    std::vector<std::pair<std::string, std::string>> pairs;  // (connection name, bucket)
};

// Leaked on purpose: fetcher threads may still sign requests while the
// process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}
BucketMap& bucket_map() {
    static auto* m = new BucketMap;
    return *m;
}
// Holds the last value handed out. It starts at 0, so the first token is 1 and zero stays free to
// mean "no token", as is_token_text requires.
std::atomic<std::uint64_t>& token_counter() {
    static auto* c = new std::atomic<std::uint64_t>(0);
    return *c;
}

bool is_token_text(std::string_view token) {
    // The exact form new_token prints: 16 lower-case hex digits, not all zero. "000000000000000a"
    // passes; the same text with a capital A doesn't.
    if (token.size() != 16) return false;
    bool nonzero = false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        nonzero = nonzero || c != '0';
    }
    return nonzero;
}

// Callers hold the registry lock.
bool is_bound(const Registry& r, std::string_view name) {
    return std::any_of(r.tokens.begin(), r.tokens.end(),
                       [&](const TokenEntry& e) { return e.connection_name == name; });
}
// Leaves out the connection about to be replaced: with 32 registered, one of them "a", registering
// "a" again counts 31 and passes, while a new name counts 32 and is refused.
std::size_t others_than(const Registry& r, std::string_view name) {
    return static_cast<std::size_t>(
        std::count_if(r.connections.begin(), r.connections.end(),
                      [&](const S3Connection& c) { return c.name != name; }));
}
// Drops the connection of that name, the token entries naming it and its
// bucket pairs. The registry lock is held; the bucket-map lock is taken here.
void drop_name(Registry& r, const std::string& name) {
    // The name is compared while elements are being erased and moved, so it must not refer to a
    // string inside the registry; callers pass one of their own.
    std::erase_if(r.connections, [&](const S3Connection& c) { return c.name == name; });
    std::erase_if(r.tokens, [&](const TokenEntry& e) { return e.connection_name == name; });
    auto& m = bucket_map();
    std::lock_guard bl(m.lock);
    std::erase_if(m.pairs, [&](const auto& p) { return p.first == name; });
}

// The connection the token is bound to, with its entry; none when the token
// binds nothing. Callers hold the registry lock.
std::optional<std::pair<const TokenEntry*, const S3Connection*>> bound_to(const Registry& r,
                                                                          std::string_view token) {
    // The returned pointers lead into the registry's vectors: use or copy what they point at
    // before the lock is released or either vector changes.
    const auto e = std::find_if(r.tokens.begin(), r.tokens.end(),
                                [&](const TokenEntry& t) { return t.token == token; });
    if (e == r.tokens.end()) return std::nullopt;
    const auto c =
        std::find_if(r.connections.begin(), r.connections.end(),
                     [&](const S3Connection& o) { return o.name == e->connection_name; });
    // An entry whose connection isn't there counts as unbound, just like an unknown token.
    if (c == r.connections.end()) return std::nullopt;
    return std::pair{&*e, &*c};
}

using detail::contains;
using text::has_control;

}  // namespace

bool is_bucket_name(std::string_view name) {
    // Also guarantees that front() and back() below have a character to read. "logs.2024-a"
    // passes; "-logs", "Logs" and "ab" don't.
    if (name.size() < 3 || name.size() > 63) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (char c : name) {
        if (!alnum(c) && c != '.' && c != '-') return false;
    }
    return alnum(name.front()) && alnum(name.back());
}

base::Result<void> check_credentials(const S3Credentials& credentials) {
    // Lengths are in bytes. An absent session token is fine, but one that is present and empty is
    // refused. The error is a fixed text, so no part of a key ends up in a message.
    const auto fits = [](std::string_view s, std::size_t max) {
        return !s.empty() && s.size() <= max && !has_control(s, true);
    };
    if (!fits(credentials.access_key_id, 128) || !fits(credentials.secret_access_key, 256) ||
        (credentials.session_token && !fits(*credentials.session_token, 4096)))
        return base::fail("the access key, secret or session token isn't well formed");
    return {};
}

std::string origin(std::string_view scheme, std::string_view host) {
    const std::string s = text::ascii_lowercase(scheme);
    std::string h = text::ascii_lowercase(host);
    const std::string_view port = s == "https" ? ":443" : ":80";
    if (h.ends_with(port)) h.resize(h.size() - port.size());
    return s + "://" + h;
}

base::Result<std::string> normalize_endpoint(std::string_view endpoint) {
    std::string_view t = text::trim(endpoint);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    const std::string T(t);
    std::size_t scheme_len = 0;
    if (text::starts_with_ignore_case(t, "https://"))
        scheme_len = 5;
    else if (text::starts_with_ignore_case(t, "http://"))
        scheme_len = 4;
    else
        return base::fail(T + ": an endpoint is an https:// (or http://) address");
    // The 3 skips "://"; scheme_len counts the letters alone, so the same number cuts out the
    // scheme for origin below.
    const std::string_view host = t.substr(scheme_len + 3);
    // A path, query, fragment or user information is refused rather than dropped, so the user
    // learns that it would not be used.
    if (host.empty() || host.find_first_of("/?#@") != std::string_view::npos)
        return base::fail(T + ": an endpoint is a scheme and a host (and port), such as " +
                          std::string(kSampleEndpoint));
    std::string result = origin(t.substr(0, scheme_len), host);
    // The address check sees the normalised text, the same one that is returned and stored.
    if (auto refused = fetch::check_address(result)) return base::fail(std::move(*refused));
    return result;
}

base::Result<S3Credentials> check_keys(std::string_view access_key_id,
                                       std::string_view secret_access_key) {
    S3Credentials credentials{std::string(access_key_id), std::string(secret_access_key),
                              std::nullopt};
    if (auto ok = check_credentials(credentials); !ok) return base::fail(std::move(ok.error()));
    return credentials;
}

// Works on its own copy and returns that, so a failure leaves nothing half changed. The endpoint
// is normalised before the credentials are looked at, because the plain-http check at the end
// reads it.
base::Result<S3Connection> S3Connection::validate(S3Connection c) {
    c.name = std::string(text::trim(c.name));
    if (c.name.empty() || text::char_count(c.name) > 64 || has_control(c.name))
        return base::fail("a connection needs a name of up to 64 characters");

    if (c.endpoint) {
        const std::string_view e = text::trim(*c.endpoint);
        if (e.empty()) {
            // A blank endpoint becomes none, so that it compares equal to an absent one when
            // register_saved decides whether grants survive.
            c.endpoint.reset();
        } else {
            auto normal = normalize_endpoint(e);
            if (!normal) return base::fail(normal.error());
            c.endpoint = std::move(*normal);
        }
    }

    c.region = std::string(text::trim(c.region));
    if (c.region.empty()) c.region = "us-east-1";
    const bool region_ok =
        c.region.size() <= 32 && std::all_of(c.region.begin(), c.region.end(), [](char ch) {
            return text::is_ascii_letter(ch) || text::is_ascii_digit(ch) || ch == '-' || ch == '_';
        });
    if (!region_ok) return base::fail("'" + c.region + "' isn't a region name");

    std::vector<std::string> buckets;
    // Blank entries are skipped, but one malformed name fails the whole connection.
    for (const auto& b : c.buckets) {
        const std::string_view t = text::trim(b);
        if (t.empty()) continue;
        if (!is_bucket_name(t)) return base::fail("'" + std::string(t) + "' isn't a bucket name");
        buckets.emplace_back(t);
    }
    // Cut after the checks: the first 64 names stay, yet a malformed 70th still fails above.
    if (buckets.size() > kMaxBuckets) buckets.resize(kMaxBuckets);
    c.buckets = std::move(buckets);

    if (c.credentials) {
        // Without credentials this block is skipped, so an unsigned connection may use a plain
        // http endpoint on any host that check_address accepts.
        if (auto ok = check_credentials(*c.credentials); !ok) return base::fail(ok.error());
        // Keys in the clear may reach only this computer or the local network.
        if (c.endpoint) {
            if (auto refused = detail::plain_http_refusal(*c.endpoint))
                return base::fail(std::move(*refused));
        }
    }
    return c;
}

base::Result<std::string> new_token() {
    // Each caller claims the value after the one it read. When another thread was faster, the
    // failed exchange reloads `value` and the loop tries again, so no two calls get the same
    // token. At the largest value it stops instead of wrapping round to zero.
    auto& counter = token_counter();
    std::uint64_t value = counter.load();
    while (value != UINT64_MAX) {
        if (counter.compare_exchange_weak(value, value + 1)) {
            // 16 digits and the terminating zero: counter 0 gives "0000000000000001".
            char buf[17];
            std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value + 1));
            return std::string(buf, 16);
        }
    }
    return base::fail("S3 connection tokens are used up");
}

base::Result<void> S3Connection::register_unbound(S3Connection connection) {
    auto valid = validate(std::move(connection));
    if (!valid) return base::fail(valid.error());
    auto& r = registry();
    std::lock_guard lock(r.lock);
    // Tested before drop_name, so a refused registration leaves the registry as it was.
    if (others_than(r, valid->name) >= kMaxConnections) return base::fail("up to 32 connections");
    // Replacing a name also drops its token entry, with the grants in it, and its remembered
    // buckets; a formerly saved connection becomes unbound.
    drop_name(r, valid->name);
    r.connections.push_back(std::move(*valid));
    return {};
}

// Binds a connection to a token. Every check that can refuse comes before the first drop_name, so
// an error leaves earlier registrations in place. The grants are copied out first, since dropping
// the old name erases the entry that holds them.
base::Result<void> S3Connection::register_saved(S3Connection connection, std::string_view token,
                                                std::string_view saved_id) {
    if (!is_token_text(token)) return base::fail("not a saved S3 connection token");
    if (saved_id.empty() || saved_id.size() > 64)
        return base::fail("a saved connection needs an id");
    auto valid = validate(std::move(connection));
    if (!valid) return base::fail(valid.error());
    S3Connection& c = *valid;

    auto& r = registry();
    std::lock_guard lock(r.lock);
    if (others_than(r, c.name) >= kMaxConnections) return base::fail("up to 32 connections");

    // What the user granted survives a new registration of the same saved
    // connection as long as it still points at the same service.
    std::vector<std::string> granted;
    for (const auto& e : r.tokens) {
        if (e.token != token || e.saved_id != saved_id) continue;
        const auto old =
            std::find_if(r.connections.begin(), r.connections.end(),
                         [&](const S3Connection& o) { return o.name == e.connection_name; });
        // Both endpoints have been through validate, so equal services compare equal, and two
        // absent endpoints match as well. New keys or another region keep the grants; another
        // endpoint starts with none.
        if (old != r.connections.end() && old->endpoint == c.endpoint) granted = e.granted_buckets;
        break;
    }

    drop_name(r, c.name);
    // One token binds one connection: an earlier registration under this
    // token with another name goes.
    for (;;) {
        const auto other = std::find_if(r.tokens.begin(), r.tokens.end(),
                                        [&](const TokenEntry& e) { return e.token == token; });
        if (other == r.tokens.end()) break;
        // A copy, because drop_name erases the entry this string lives in. That erasure also makes
        // each round remove at least one entry, so the loop ends.
        const std::string name = other->connection_name;
        drop_name(r, name);
    }
    // Must come before the next push, which moves `c` and its name away.
    r.tokens.push_back(
        TokenEntry{std::string(token), std::string(saved_id), c.name, std::move(granted)});
    r.connections.push_back(std::move(c));
    return {};
}

std::optional<S3Connection> S3Connection::registry_get(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    for (const auto& c : r.connections) {
        // Hands out a copy, credentials included, which stays valid after the lock is released.
        if (c.name == name) return c;
    }
    return std::nullopt;
}

bool S3Connection::registry_remove(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    // drop_name reports nothing, so the change in size tells whether the name was there. The match
    // is exact, while registered names were trimmed by validate.
    const std::size_t before = r.connections.size();
    drop_name(r, std::string(name));
    return r.connections.size() != before;
}

std::vector<S3Connection> saved_connections() {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    // In order of registration; registering a name again moves it to the end.
    return r.connections;
}

bool S3Connection::serves_bucket(const S3Connection& connection, std::string_view bucket) {
    // The connection's own list needs no lock. The map lock is taken just for remembered pairs, so
    // a caller may hold the registry lock here but not the map lock.
    if (contains(connection.buckets, bucket)) return true;
    auto& m = bucket_map();
    std::lock_guard lock(m.lock);
    return std::any_of(m.pairs.begin(), m.pairs.end(), [&](const auto& p) {
        return p.first == connection.name && p.second == bucket;
    });
}

std::optional<S3Connection> S3Connection::find_for_bucket(std::string_view bucket) {
    // Connections bound to a token are passed over even if they list the bucket; among the others
    // the earliest registered wins.
    return detail::first_unbound([&](const S3Connection& c) { return serves_bucket(c, bucket); });
}

std::optional<S3Connection> detail::first_unbound(
    const std::function<bool(const S3Connection&)>& pick) {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    for (const auto& c : r.connections) {
        // `pick` runs with the registry lock held, and std::mutex can't be locked twice by one
        // thread: it must not call anything that takes that lock, such as registry_get.
        // serves_bucket takes the map lock alone, which fits the lock order.
        if (!is_bound(r, c.name) && pick(c)) return c;
    }
    return std::nullopt;
}

base::Result<std::pair<S3Connection, bool>> S3Connection::by_token(
    std::string_view token, std::optional<std::string_view> bucket) {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    const auto bound = bound_to(r, token);
    if (!bound) return base::fail(std::string(kChooseConnection));
    const auto [entry, connection] = *bound;
    // The flag reflects the user's grants alone, not the connection's bucket list or the bucket
    // map, and is false when no bucket was asked about.
    return std::pair{*connection, bucket && contains(entry->granted_buckets, *bucket)};
}

base::Result<void> allow_bucket(std::string_view token, std::string_view bucket) {
    if (!is_bucket_name(bucket))
        return base::fail("'" + std::string(bucket) + "' isn't a bucket name");
    auto& r = registry();
    std::lock_guard lock(r.lock);
    for (auto& e : r.tokens) {
        if (token.empty() || e.token != token) continue;
        // Looked up before the limit, so granting a bucket again succeeds even when 256 are
        // already held.
        if (contains(e.granted_buckets, bucket)) return {};
        if (e.granted_buckets.size() >= kMaxGranted)
            return base::fail("too many buckets for one connection");
        e.granted_buckets.emplace_back(bucket);
        return {};
    }
    return base::fail(std::string(kChooseConnection));
}

void remember_bucket(std::string_view connection_name, std::string_view bucket) {
    // registry_get releases the registry lock before the map lock is taken, so the two are not
    // held in the wrong order.
    if (!is_bucket_name(bucket) || !S3Connection::registry_get(connection_name)) return;
    auto& m = bucket_map();
    std::lock_guard lock(m.lock);
    // The latest connection to claim a bucket gets it. Erasing first also frees a place, so a
    // known bucket can change connection while the map is full.
    std::erase_if(m.pairs, [&](const auto& p) { return p.second == bucket; });
    if (m.pairs.size() < kMaxBucketPairs) m.pairs.emplace_back(connection_name, bucket);
}

std::optional<std::string> connection_token(std::string_view connection_name) {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    for (const auto& e : r.tokens) {
        if (e.connection_name == connection_name) return e.token;
    }
    return std::nullopt;
}

base::Result<std::string> connection_address(std::optional<std::string_view> token,
                                             std::string_view address) {
    // None means no bound connection, and an empty string means a connection without an endpoint;
    // a plain string would mix the two up. It is a copy, so the address is formatted after the
    // lock is released.
    std::optional<std::string> endpoint;
    if (token) {
        auto& r = registry();
        std::lock_guard lock(r.lock);
        if (const auto bound = bound_to(r, *token)) endpoint = bound->second->endpoint.value_or("");
    }
    if (!endpoint) return base::fail(std::string(kChooseConnection));
    return data::S3Address::format(*token, *endpoint, address);
}

bool is_registered(std::optional<std::string_view> token, std::string_view saved_id,
                   std::string_view connection_name) {
    auto& r = registry();
    std::lock_guard lock(r.lock);
    for (const auto& e : r.tokens) {
        // For a bound name both the token and the saved id must match, and asking without a token
        // gives false. An unbound name is found below only when no token is given; the saved id
        // plays no part there.
        if (e.connection_name == connection_name)
            return token && *token == e.token && saved_id == e.saved_id;
    }
    return !token && std::any_of(r.connections.begin(), r.connections.end(),
                                 [&](const S3Connection& c) { return c.name == connection_name; });
}

nlohmann::json S3Connection::to_json(const S3Connection& connection) {
    nlohmann::json j = nlohmann::json::object();
    j["buckets"] = connection.buckets;
    j["endpoint"] =
        connection.endpoint ? nlohmann::json(*connection.endpoint) : nlohmann::json(nullptr);
    j["name"] = connection.name;
    j["region"] = connection.region;
    // Tells whether there are credentials, without putting any of them into the JSON.
    j["signed"] = connection.credentials.has_value();
    return j;
}

// Collects the pairs of every section with this name, in order and with repeated keys kept, so the
// caller decides which one counts. Indentation is trimmed away, so an indented line is read as an
// ordinary pair.
std::vector<std::pair<std::string, std::string>> ini_section(std::string_view ini,
                                                             std::string_view section) {
    std::vector<std::pair<std::string, std::string>> out;
    bool inside = false;
    std::size_t lines = 0;
    while (!ini.empty() && lines < kMaxIniLines) {
        ++lines;
        const std::size_t nl = ini.find('\n');
        // For a last line without a newline, `nl` is npos and substr takes all that is left.
        std::string_view line = ini.substr(0, nl);
        ini = nl == std::string_view::npos ? std::string_view{} : ini.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim(line);
        if (line.empty()) continue;
        if (line.front() == '[') {
            while (!line.empty() && line.front() == '[') line.remove_prefix(1);
            while (!line.empty() && line.back() == ']') line.remove_suffix(1);
            inside = text::trim(line) == section;
            continue;
        }
        // Comment signs count at the start of a line only: "region = a # b" has the value "a # b".
        if (!inside || line.front() == '#' || line.front() == ';') continue;
        // Splits at the first equals sign, so "k = a=b" gives "k" and "a=b".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace_back(std::string(text::trim(line.substr(0, eq))),
                         std::string(text::trim(line.substr(eq + 1))));
    }
    return out;
}

S3ProfileSettings profile_settings(std::string_view credentials_text, std::string_view config_text,
                                   std::string_view profile) {
    // The two files name their sections differently: profile "dev" is [dev] in the credentials
    // text but [profile dev] in the config text, while "default" is [default] in both.
    const auto creds = ini_section(credentials_text, profile);
    const auto config =
        ini_section(config_text, profile == "default" ? std::string("default")
                                                      : "profile " + std::string(profile));
    // The first pair with the key decides, even when its value is empty.
    const auto setting = [&](std::string_view key) -> std::optional<std::string> {
        // The credentials text is searched first, so its region or endpoint wins over the
        // config's.
        for (const auto* list : {&creds, &config}) {
            for (const auto& [k, v] : *list) {
                if (text::eq_ignore_ascii_case(k, key))
                    return v.empty() ? std::nullopt : std::optional(v);
            }
        }
        return std::nullopt;
    };
    S3ProfileSettings out;
    auto key = setting("aws_access_key_id");
    auto secret = setting("aws_secret_access_key");
    // Half a key pair gives no credentials, and a session token by itself is ignored. Nothing is
    // checked for form here; validate does that on registration.
    if (key && secret)
        out.credentials =
            S3Credentials{std::move(*key), std::move(*secret), setting("aws_session_token")};
    out.region = setting("region");
    out.endpoint = setting("endpoint_url");
    return out;
}

bool detail::is_ascii_blank(char c) {
    // A fixed set, independent of the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view detail::ascii_trim(std::string_view s) {
    while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool detail::contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::optional<std::string> detail::plain_http_refusal(std::string_view address) {
    address = detail::ascii_trim(address);
    if (!text::starts_with_ignore_case(address, "http://")) return std::nullopt;
    if (fetch::host_reach(address) == fetch::HostReach::LocalNetwork) return std::nullopt;
    // The authority without user information.
    const auto parts = fetch::authority_of(address);
    return origin("http", parts ? parts->authority : std::string_view()) +
           ": S3 keys are sent only over https (or to this computer or the local network)";
}

}  // namespace orvella::tiles::s3
