// Which URL an S3 address is fetched at and whether the request is signed,
// and the signing itself (AWS Signature Version 4 with an unsigned payload).
// Signing keys are derived again for every request; nothing is cached.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "data/s3_address.hpp"
#include "tiles/fetch/forms.hpp"
#include "tiles/fetch/s3.hpp"
#include "tiles/fetch/s3_registry.hpp"

namespace orvella::tiles::s3 {

namespace {

namespace text = base::text;

constexpr std::string_view kChooseConnection =
    "Choose a saved S3 connection before opening this source.";
// resolve_saved gives this one answer for a differing endpoint, host or bucket alike. Errors from
// the token lookup itself are passed on with their own text.
constexpr std::string_view kNoLongerMatches =
    "The saved S3 connection no longer matches this source.";
// Used twice for each signature: as the x-amz-content-sha256 header and as the last line of the
// canonical request. The two must agree, or the service computes another signature.
constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// The first label of the public service's domain, which a region never is.
constexpr std::string_view kDomainLabel = kDomain.substr(0, kDomain.find('.'));

// Lets tests pin the time that goes into signatures. seconds counts while set is true; both are
// atomics, so requests may read them on other threads.
struct ClockOverride {
    std::atomic<bool> set{false};
    std::atomic<std::int64_t> seconds{0};
};
// Created on first use and left allocated for the life of the process, so a request still running
// during static destruction finds it intact.
ClockOverride& clock_override() {
    static auto* c = new ClockOverride;
    return *c;
}

// Seconds since 1970 from the pinned clock if one is set, else from the system clock. A time
// before 1970 becomes 0.
std::int64_t now_seconds() {
    auto& c = clock_override();
    std::int64_t s = 0;
    if (c.set.load())
        s = c.seconds.load();
    else
        s = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
    return std::max<std::int64_t>(s, 0);
}

using detail::contains;
using text::has_control;

S3Request unsigned_request(std::string url) {
    return S3Request{std::move(url), {}, false};
}

// The region R of a host written "s3." R "." D, or none.
std::optional<std::string> service_host_region(std::string_view host) {
    // With D standing for the domain, the tail is ".D", and the length check keeps "s3." and the
    // tail from sharing a dot: "s3.D" passes both text tests but is one character too short, so it
    // has no region. "s3.eu-west-1.D" gives "eu-west-1".
    const std::string tail = "." + std::string(kDomain);
    if (!host.starts_with("s3.") || !host.ends_with(tail) || host.size() < 3 + tail.size())
        return std::nullopt;
    return std::string(host.substr(3, host.size() - 3 - tail.size()));
}

// Nothing between the "/" that ends the authority and the first "?" or "#".
bool names_no_path(std::string_view after_scheme) {
    // "h", "h?x" and "h/?x" name no path; "h/a" does, and so does "h//", because the second slash
    // counts as content.
    const std::size_t end = after_scheme.find_first_of("/?#");
    if (end == std::string_view::npos || after_scheme[end] != '/') return true;
    const std::string_view rest = after_scheme.substr(end + 1);
    return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

// Views into the string given to split_web, which must outlive them. An absent query differs from
// an empty one: "h/p" has none, "h/p?" has an empty one, and canonical_url keeps that difference.
struct WebParts {
    std::string_view scheme;
    std::string_view host_part;  // after "://" up to the first "/" or "?"
    std::string_view path;       // up to the first "?"
    std::optional<std::string_view> query;
};

// Splits a web address as the signing sees it: the fragment dropped.
std::optional<WebParts> split_web(std::string_view url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    if (const std::size_t hash = url.find('#'); hash != std::string_view::npos)
        url = url.substr(0, hash);
    if (url.size() < sep + 3) return std::nullopt;
    WebParts p;
    p.scheme = url.substr(0, sep);
    std::string_view rest = url.substr(sep + 3);
    const std::size_t host_end = rest.find_first_of("/?");
    p.host_part = rest.substr(0, host_end);
    rest = host_end == std::string_view::npos ? std::string_view{} : rest.substr(host_end);
    const std::size_t q = rest.find('?');
    p.path = rest.substr(0, q);
    if (q != std::string_view::npos) p.query = rest.substr(q + 1);
    return p;
}

// A header value as it is signed: trimmed, inner runs of blanks as one space.
std::string header_value(std::string_view v) {
    v = detail::ascii_trim(v);
    std::string out;
    bool blank = false;
    for (char c : v) {
        if (detail::is_ascii_blank(c)) {
            blank = true;
            continue;
        }
        // The space is written when the next visible character arrives, so a run of blanks yields
        // a single one: "a", space, tab, "b" becomes "a b".
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Brings a query into the form the signature is computed over: names and values decoded, encoded
// again in one uniform way, then sorted. "b=2&&a" becomes "a=&b=2": the empty piece disappears and
// a name without "=" gets an empty value.
std::string canonical_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
            pairs.emplace_back(base::percent_encode(uri_decode(name)),
                               base::percent_encode(uri_decode(value)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    // Sorting comes after encoding because the signature rules order the encoded text. Pairs
    // compare by name first and by value for repeated names.
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [n, v] : pairs) {
        if (!out.empty()) out += '&';
        out += n;
        out += '=';
        out += v;
    }
    return out;
}

// Makes the address canonical, checks that its host may receive keys, then signs it. The request
// carries the canonical URL rather than the address passed in, since the path sent must be the
// path that was signed.
base::Result<S3Request> signed_request(std::string_view address, std::string_view region,
                                       const S3Credentials& credentials) {
    auto url = canonical_url(address);
    if (!url) return base::fail(url.error());
    // Keys and tokens never go over plain http to a host on the public network.
    if (auto refused = detail::plain_http_refusal(*url)) return base::fail(std::move(*refused));
    // The clock is read once and its text passed down, so the x-amz-date header and the signature
    // carry the same moment.
    auto headers = signed_headers(*url, region, credentials, amz_date(now_seconds()));
    if (!headers) return base::fail(headers.error());
    return S3Request{std::move(*url), std::move(*headers), true};
}

}  // namespace

namespace testing {
// The seconds are stored before the flag, so a reader that sees the flag newly set also finds the
// value. An empty argument returns to the system clock.
void set_clock_seconds(std::optional<std::int64_t> seconds) {
    auto& c = clock_override();
    c.seconds.store(seconds.value_or(0));
    c.set.store(seconds.has_value());
}
}  // namespace testing

// Decodes percent escapes and turns "+" into a space, as in a query; a path has to protect its
// plus signs first, as canonical_url does. Malformed escapes stay as written: "%41+%zz" gives "A
// %zz". The bytes are gathered first and decoded as text at the end, so a character spread over
// several escapes, such as "%C3%A9", is whole by then.
std::string uri_decode(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && text::hex_digit(s[i + 1]) >= 0 &&
            text::hex_digit(s[i + 2]) >= 0) {
            bytes += static_cast<char>(text::hex_digit(s[i + 1]) * 16 + text::hex_digit(s[i + 2]));
            i += 2;
        } else if (s[i] == '+') {
            bytes += ' ';
        } else {
            bytes += s[i];
        }
    }
    return text::decode_lossy(bytes);
}

std::string object_url(std::string_view bucket, std::string_view key,
                       const S3Connection* connection) {
    const std::string k = base::percent_encode(key, true);
    const std::string b(bucket);
    const std::string d(kDomain);
    if (connection && connection->endpoint) return *connection->endpoint + "/" + b + "/" + k;
    // The dot belongs to the region text, so without a connection both vanish and the host reads
    // "s3.D" with no doubled dot.
    const std::string region = connection ? "." + connection->region : std::string();
    if (bucket.find('.') == std::string_view::npos)
        return "https://" + b + ".s3" + region + "." + d + "/" + k;
    return "https://s3" + region + "." + d + "/" + b + "/" + k;
}

base::Result<std::pair<std::string, std::string>> parse_s3_url(std::string_view address) {
    const std::string a(address);
    if (!text::starts_with_ignore_case(address, "s3://"))
        return base::fail(a + ": not an s3:// address");
    const std::string_view rest = address.substr(5);
    const std::size_t slash = rest.find('/');
    const std::string_view bucket = rest.substr(0, slash);
    const std::string_view key =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (!is_bucket_name(bucket))
        return base::fail(a + ": '" + std::string(bucket) + "' isn't a bucket name");
    // The limit counts bytes, not characters, and equals the one parse_listing applies to the keys
    // it reads.
    if (key.size() > 1024 || has_control(key))
        return base::fail(a + ": the key isn't one S3 takes");
    return std::pair{std::string(bucket), std::string(key)};
}

// Looks for the bucket in the host first, then in the first path segment. rest must begin with the
// authority, since its first slash is taken as the start of the path. "tiles.s3.eu-west-1.D" gives
// "tiles" whatever the path; "s3.eu-west-1.D/tiles/a" gives "tiles" from the path. Matching is
// case-sensitive, so callers lower-case the host beforehand.
std::optional<std::string> bucket_from_host(std::string_view host, std::string_view rest) {
    if (const std::size_t p = host.find(".s3."); p != std::string_view::npos)
        return std::string(host.substr(0, p));
    if (const std::size_t p = host.find(".s3-"); p != std::string_view::npos)
        return std::string(host.substr(0, p));
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view after = rest.substr(slash + 1);
    const std::string_view segment = after.substr(0, after.find_first_of("/?#"));
    if (!is_bucket_name(segment)) return std::nullopt;
    return std::string(segment);
}

std::string region_from_host(std::string_view address, std::string_view fallback) {
    if (const std::size_t sep = address.find("://"); sep != std::string_view::npos)
        address = address.substr(sep + 3);
    std::string_view host = address.substr(0, address.find_first_of("/?#"));
    host = host.substr(0, host.find(':'));
    std::string_view t;
    if (const std::size_t p = host.find(".s3."); p != std::string_view::npos)
        t = host.substr(p + 4);
    else if (host.starts_with("s3."))
        t = host.substr(3);
    else if (const std::size_t q = host.find(".s3-"); q != std::string_view::npos)
        t = host.substr(q + 4);
    else if (host.starts_with("s3-"))
        t = host.substr(3);
    else
        return std::string(fallback);
    const std::string_view region = t.substr(0, t.find('.'));
    // These labels sit where a region would but aren't one. For "tiles.s3.D" the next label is the
    // start of the domain itself, so the fallback is used.
    if (region.empty() || region == kDomainLabel || region == "dualstack")
        return std::string(fallback);
    return std::string(region);
}

// host comes without its port, so an origin_text that still has one differs from it and the answer
// is no. The leading dot in the domain test keeps out hosts that merely end in the same letters.
bool is_service_host(std::string_view scheme, std::string_view origin_text, std::string_view host) {
    if (scheme != "https" || origin_text != "https://" + std::string(host)) return false;
    if (!host.ends_with("." + std::string(kDomain))) return false;
    return host.starts_with("s3.") || host.starts_with("s3-") ||
           host.find(".s3.") != std::string_view::npos ||
           host.find(".s3-") != std::string_view::npos;
}

base::Result<std::pair<std::string, S3Connection>> resolve_saved(std::string_view address) {
    auto parsed = data::S3Address::parse(address);
    if (!parsed) return base::fail(parsed.error());
    // Parsing has three outcomes: an error, text that isn't a saved address, and a saved address.
    if (!*parsed) return base::fail("not a saved S3 address");
    const data::S3Address& saved = **parsed;
    if (saved.token.empty()) return base::fail(std::string(kChooseConnection));
    const std::string token(saved.token);
    const auto mismatch = [] { return base::fail(std::string(kNoLongerMatches)); };

    // Stays empty for the public service. A given endpoint is normalized so that mere differences
    // in spelling don't count as a mismatch in the comparisons below.
    std::optional<std::string> saved_endpoint;
    if (const std::string_view e = text::trim(saved.endpoint); !e.empty()) {
        auto normal = normalize_endpoint(e);
        if (!normal) return mismatch();
        saved_endpoint = std::move(*normal);
    }
    const std::string_view inner = saved.address;

    if (text::starts_with_ignore_case(inner, "s3://")) {
        auto parts = parse_s3_url(inner);
        if (!parts) return mismatch();
        const auto& [bucket, key] = *parts;
        auto bound = S3Connection::by_token(token, bucket);
        if (!bound) return base::fail(bound.error());
        auto& [connection, granted] = *bound;
        // Two absent endpoints are equal, while an absent and a present one differ, so an address
        // saved for the public service won't pass with a connection to a private endpoint. The
        // bucket must be listed by the connection or granted by the lookup.
        if (connection.endpoint != saved_endpoint ||
            !(contains(connection.buckets, bucket) || granted))
            return mismatch();
        std::string url = object_url(bucket, key, &connection);
        return std::pair{std::move(url), std::move(connection)};
    }

    const std::size_t sep = inner.find("://");
    if (sep == std::string_view::npos) return mismatch();
    // Whatever isn't https is treated as http, which is_service_host refuses when no endpoint was
    // saved.
    const std::string scheme =
        text::eq_ignore_ascii_case(inner.substr(0, sep), "https") ? "https" : "http";
    const std::string_view after = inner.substr(sep + 3);
    const std::size_t auth_end = after.find_first_of("/?#");
    const std::string_view authority = after.substr(0, auth_end);
    // With user information the real host comes after the "@", so the text in front could look
    // like the expected host while the request goes elsewhere.
    if (authority.find('@') != std::string_view::npos) return mismatch();
    const std::string org = origin(scheme, authority);
    std::string_view host =
        org.starts_with("https://") ? std::string_view(org).substr(8) : std::string_view{};
    host = host.substr(0, host.find(':'));

    std::string_view path =
        auth_end == std::string_view::npos ? std::string_view{} : after.substr(auth_end);
    path = path.substr(0, path.find_first_of("?#"));
    // Leading slashes are skipped, so "//tiles/a" yields "tiles". This is used for endpoints,
    // where the bucket is the first part of the path.
    std::string_view first_segment = path;
    while (!first_segment.empty() && first_segment.front() == '/') first_segment.remove_prefix(1);
    first_segment = first_segment.substr(0, first_segment.find_first_of("/?#"));

    std::optional<std::string> bucket;
    bool place_ok = false;
    bool service_level = false;
    std::optional<std::string> region;
    if (!saved_endpoint) {
        bucket = bucket_from_host(host, after);
        place_ok = is_service_host(scheme, org, host);
        service_level = names_no_path(after);
        if (service_level) region = service_host_region(host);
    } else {
        if (!first_segment.empty()) bucket = std::string(first_segment);
        place_ok = org == *saved_endpoint;
        service_level = std::all_of(path.begin(), path.end(), [](char c) { return c == '/'; });
    }

    auto bound = S3Connection::by_token(
        token, bucket ? std::optional<std::string_view>(*bucket) : std::nullopt);
    if (!bound) return base::fail(bound.error());
    auto& [connection, granted] = *bound;
    // An address with a bucket needs that bucket listed or granted. One without must be
    // service-level and, on the public service, name the connection's own region; an absent region
    // equals no string, so it fails.
    bool reads = false;
    if (bucket)
        reads = contains(connection.buckets, *bucket) || granted;
    else
        reads = service_level && (saved_endpoint || region == connection.region);
    if (connection.endpoint != saved_endpoint || !place_ok || !reads) return mismatch();
    return std::pair{std::string(inner), std::move(connection)};
}

base::Result<S3Request> request_for(std::string_view address) {
    if (address.starts_with(data::S3Address::kPrefix)) {
        auto resolved = resolve_saved(address);
        if (!resolved) return base::fail(resolved.error());
        auto& [url, connection] = *resolved;
        if (!connection.credentials) return unsigned_request(std::move(url));
        // On the public service the region in the host wins over the connection's, since the
        // signature must name the region that answers. The URL is lower-cased because
        // region_from_host compares exact letters.
        const std::string region =
            connection.endpoint ? connection.region
                                : region_from_host(text::ascii_lowercase(url), connection.region);
        return signed_request(url, region, *connection.credentials);
    }

    bool anonymous = false;
    if (address.starts_with(fetch::kAnonymousPrefix)) {
        address.remove_prefix(fetch::kAnonymousPrefix.size());
        // A saved address demands its connection, which contradicts an anonymous request, so the
        // combination is refused rather than fetched unsigned.
        if (address.starts_with(data::S3Address::kPrefix))
            return base::fail("not a saved S3 address");
        anonymous = true;
    }

    if (text::starts_with_ignore_case(address, "s3://")) {
        auto parts = parse_s3_url(address);
        if (!parts) return base::fail(parts.error());
        const auto& [bucket, key] = *parts;
        std::optional<S3Connection> connection;
        // Without a lookup an anonymous address also ignores any registered endpoint and goes to
        // the public service's host without a region.
        if (!anonymous) connection = S3Connection::find_for_bucket(bucket);
        std::string url = object_url(bucket, key, connection ? &*connection : nullptr);
        // A connection without credentials still decides the endpoint and region in the URL; the
        // request just goes out unsigned.
        if (connection && connection->credentials)
            return signed_request(url, connection->region, *connection->credentials);
        return unsigned_request(std::move(url));
    }

    const std::size_t sep = address.find("://");
    if (anonymous || sep == std::string_view::npos) return unsigned_request(std::string(address));
    const std::string_view authority =
        address.substr(sep + 3, address.substr(sep + 3).find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return unsigned_request(std::string(address));

    // Matching looks at the lower-cased address; the address as given is signed.
    const std::string lower = text::ascii_lowercase(address);
    const std::string_view lower_view = lower;
    // sep was found in the original address; ASCII lower-casing keeps every length, so the offset
    // holds here as well. These views point into lower, which must stay alive until the matching
    // is done.
    const std::string_view scheme = lower_view.substr(0, sep);
    const std::string_view after = lower_view.substr(sep + 3);
    const std::string_view lower_authority = after.substr(0, after.find_first_of("/?#"));
    const std::string org = origin(scheme, lower_authority);
    const std::string_view host = lower_authority.substr(0, lower_authority.find(':'));

    // An exact endpoint match is tried before the public service, and the earliest registered
    // match wins. Each of the pick functions here requires credentials, which is what allows them
    // to be dereferenced at the end.
    std::optional<S3Connection> chosen = detail::first_unbound(
        [&](const S3Connection& c) { return c.credentials && c.endpoint && *c.endpoint == org; });
    std::string region;
    if (chosen) {
        region = chosen->region;
    } else if (is_service_host(scheme, org, host)) {
        // Once a bucket is found, a connection has to serve that bucket; the region match below is
        // for addresses that name none. A bucket nobody serves therefore ends in an unsigned
        // request.
        if (auto bucket = bucket_from_host(host, after)) {
            chosen = detail::first_unbound([&](const S3Connection& c) {
                return c.credentials && !c.endpoint && S3Connection::serves_bucket(c, *bucket);
            });
        } else if (auto r = service_host_region(host); r && names_no_path(after)) {
            chosen = detail::first_unbound([&](const S3Connection& c) {
                return c.credentials && !c.endpoint && c.region == *r;
            });
        }
        // A connection set to us-east-1 that serves a bucket addressed at "tiles.s3.eu-west-1.D"
        // signs for eu-west-1. Its own region is used when the host names none.
        if (chosen) region = region_from_host(lower, chosen->region);
    }
    if (!chosen) return unsigned_request(std::string(address));
    return signed_request(address, region, *chosen->credentials);
}

// Works from the saved text alone, without consulting the registered connections. Returns an empty
// optional for text that isn't a saved address, and an error for one that can't be read.
base::Result<std::optional<std::string>> web_address(std::string_view address) {
    auto parsed = data::S3Address::parse(address);
    if (!parsed) return base::fail(parsed.error());
    if (!*parsed) return std::optional<std::string>();
    const data::S3Address& saved = **parsed;
    if (!text::starts_with_ignore_case(saved.address, "s3://"))
        return std::optional<std::string>(saved.address);
    auto parts = parse_s3_url(saved.address);
    if (!parts) return base::fail(parts.error());
    S3Connection c;
    // The saved text doesn't supply a region here, so a fixed one fills the host. With an endpoint
    // it has no effect on the URL.
    c.region = "us-east-1";
    if (const std::string_view e = text::trim(saved.endpoint); !e.empty()) {
        auto normal = normalize_endpoint(e);
        if (!normal) return base::fail(normal.error());
        c.endpoint = std::move(*normal);
    }
    return std::optional<std::string>(object_url(parts->first, parts->second, &c));
}

base::Result<std::string> object_address(std::string_view address) {
    if (address.starts_with(data::S3Address::kPrefix)) {
        auto resolved = resolve_saved(address);
        if (!resolved) return base::fail(resolved.error());
        return std::move(resolved->first);
    }
    bool anonymous = false;
    if (address.starts_with(fetch::kAnonymousPrefix)) {
        address.remove_prefix(fetch::kAnonymousPrefix.size());
        anonymous = true;
    }
    auto parts = parse_s3_url(address);
    if (!parts) return base::fail(parts.error());
    std::optional<S3Connection> connection;
    if (!anonymous) connection = S3Connection::find_for_bucket(parts->first);
    return object_url(parts->first, parts->second, connection ? &*connection : nullptr);
}

std::optional<std::string> bucket_of(std::string_view address, bool path_style) {
    if (text::starts_with_ignore_case(address, "s3://")) {
        auto parts = parse_s3_url(address);
        if (!parts) return std::nullopt;
        return std::move(parts->first);
    }
    const std::size_t sep = address.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string_view after = address.substr(sep + 3);
    const std::size_t auth_end = after.find_first_of("/?#");
    const std::string_view authority = after.substr(0, auth_end);
    if (path_style) {
        std::string_view path =
            auth_end == std::string_view::npos ? std::string_view{} : after.substr(auth_end);
        if (!path.empty() && path.front() != '/')
            return std::nullopt;  // a query or fragment: no path
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        const std::string_view segment = path.substr(0, path.find_first_of("/?#"));
        if (!is_bucket_name(segment)) return std::nullopt;
        return std::string(segment);
    }
    const std::string host = text::ascii_lowercase(authority.substr(0, authority.find(':')));
    return bucket_from_host(host, text::ascii_lowercase(after));
}

base::Result<std::string> canonical_url(std::string_view url) {
    auto parts = split_web(url);
    if (!parts) return base::fail(std::string(url) + ": not a web address");
    std::string path;
    if (parts->path.empty()) {
        path = "/";
    } else {
        std::string_view rest = parts->path;
        bool first = true;
        while (true) {
            // Splitting happens before decoding, so an escaped slash is decoded inside its own
            // segment and doesn't become a separator.
            const std::size_t slash = rest.find('/');
            std::string segment(rest.substr(0, slash));
            // uri_decode would read "+" as a space, but in a path it is a literal plus. Escaping
            // it first lets "a+b" come through decoding as "a+b".
            std::string plus_kept;
            for (char c : segment) {
                if (c == '+')
                    plus_kept += "%2B";
                else
                    plus_kept += c;
            }
            // The path starts with "/", so the first segment is empty and gets no slash in front.
            // Empty segments are kept: "/a//b" comes out with both slashes, since they may be part
            // of the key.
            if (!first) path += '/';
            first = false;
            path += base::percent_encode(uri_decode(plus_kept));
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }
    std::string out = std::string(parts->scheme) + "://" + std::string(parts->host_part) + path;
    if (parts->query) {
        out += '?';
        out += *parts->query;
    }
    return out;
}

// Formats UTC time as in "19700101T000000Z" for 0. sign takes the first eight characters as the
// day, so the date has to stay at the front without separators.
std::string amz_date(std::int64_t seconds) {
    // Days and seconds of the day, floored so times before 1970 stay in range.
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    // Division rounds toward zero, so -1 first gives day 0 and remainder -1. The correction makes
    // that day -1 and second 86399, which is 19691231T235959Z.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    // An era is 400 years, or 146097 days; the subtraction for negative z makes the division round
    // down. For 719468 the era is 4 and doe is 135080, which leads to yoe 369 and doy 306.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. With doy 306, mp is 10 and the day is 1; the month becomes
    // January, which belongs to the next calendar year, hence 369 + 1600 + 1 = 1970.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rem / 3600),
                  static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
    return buf;
}

// Expects a URL already made canonical, because its path enters the signature as it stands. date
// must be in the form amz_date produces. The authorization header is added after signing, so it
// isn't among the signed names.
base::Result<std::vector<std::pair<std::string, std::string>>> signed_headers(
    std::string_view url, std::string_view region, const S3Credentials& credentials,
    std::string_view date) {
    auto parts = split_web(url);
    if (!parts) return base::fail(std::string(url) + ": not a web address");
    const std::string org = origin(parts->scheme, parts->host_part);
    const std::string host = org.substr(org.find("://") + 3);
    std::vector<std::pair<std::string, std::string>> headers{
        {"host", host},
        {"x-amz-content-sha256", std::string(kUnsignedPayload)},
        {"x-amz-date", std::string(date)},
    };
    // Added before signing so that the token is covered by the signature along with the other
    // headers.
    if (credentials.session_token)
        headers.emplace_back("x-amz-security-token", *credentials.session_token);
    const std::string path = parts->path.empty() ? std::string("/") : std::string(parts->path);
    const SignParts sign_parts{"GET", path, parts->query.value_or(std::string_view{}), headers,
                               kUnsignedPayload};
    std::string authorization = sign(sign_parts, region, "s3", date, credentials);
    headers.emplace_back("authorization", std::move(authorization));
    return headers;
}

// Computes the authorization value in stages: canonical request, its hash inside the text to sign,
// a key derived for this day, region and service, then the signature. Order and line breaks are
// fixed by the protocol; one changed byte gives a signature the service rejects.
std::string sign(const SignParts& parts, std::string_view region, std::string_view service,
                 std::string_view date, const S3Credentials& credentials) {
    const std::string_view stamp = date.substr(0, 8);

    std::vector<std::pair<std::string, std::string>> headers;
    headers.reserve(parts.headers.size());
    for (const auto& [name, value] : parts.headers)
        headers.emplace_back(text::ascii_lowercase(name), header_value(value));
    // Header names are sorted after lower-casing. The loop below builds the header lines and the
    // list of names together, so both have the same order.
    std::sort(headers.begin(), headers.end());
    std::string canonical_headers;
    std::string signed_names;
    for (const auto& [name, value] : headers) {
        canonical_headers += name + ":" + value + "\n";
        if (!signed_names.empty()) signed_names += ';';
        signed_names += name;
    }

    // canonical_headers already ends in a line break, so the one added after it produces the blank
    // line the format requires before the signed names.
    const std::string canonical_request =
        std::string(parts.method) + "\n" + std::string(parts.path) + "\n" +
        canonical_query(parts.query) + "\n" + canonical_headers + "\n" + signed_names + "\n" +
        std::string(parts.payload_hash);
    // The scope stands both in the text to sign and in the credential, and its parts must match
    // the inputs of the key derivation below.
    const std::string scope = std::string(stamp) + "/" + std::string(region) + "/" +
                              std::string(service) + "/aws4_request";
    const std::string to_sign = "AWS4-HMAC-SHA256\n" + std::string(date) + "\n" + scope + "\n" +
                                base::sha256_hex(canonical_request);

    // Digests are raw bytes and may contain zeros, so the length is passed explicitly instead of
    // relying on a terminator.
    const auto as_text = [](const std::vector<std::uint8_t>& b) {
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    };
    // Each digest becomes the key of the next step, in the order day, region, service, closing
    // word. The steps can't be swapped.
    std::string key = as_text(hmac_sha256("AWS4" + credentials.secret_access_key, stamp));
    key = as_text(hmac_sha256(key, region));
    key = as_text(hmac_sha256(key, service));
    key = as_text(hmac_sha256(key, "aws4_request"));
    const std::string signature = base::hex_lower(hmac_sha256(key, to_sign));

    return "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
           ", SignedHeaders=" + signed_names + ", Signature=" + signature;
}

std::vector<std::uint8_t> hmac_sha256(std::string_view key, std::string_view message) {
    // The buffer has room for the largest digest the library produces and is cut to the length
    // actually written, 32 bytes for SHA-256.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    static const char kNoKey = 0;  // an empty key still needs a valid pointer
    HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(),
         &length);
    out.resize(length);
    return out;
}

}  // namespace orvella::tiles::s3
