// The one HTTP exchange of the assistant, over libcurl: a fresh easy handle
// per call, proxies chosen here from the environment, the kept reply
// headers, the body under its cap, and the failure texts and kinds.
#include "assistant/provider/transport.hpp"

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "base/no_proxy.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "tiles/fetch/client.hpp"

namespace orvella::assistant::transport {

namespace {

namespace text = base::text;

// The text after "http://" or "https://" up to the first "/", "?" or "#".
std::string_view authority_of(std::string_view rest) {
    return rest.substr(0, rest.find_first_of("/?#"));
}

// The host of an authority without user information: inside brackets, or
// before the first ":".
std::string_view host_of(std::string_view authority) {
    // The last "@" is the divider, so user information that itself holds an "@" is dropped whole.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // An IPv6 address has colons of its own, so the brackets bound it: "[::1]:8080" gives "::1".
    if (authority.starts_with('[')) {
        authority.remove_prefix(1);
        return authority.substr(0, authority.find(']'));
    }
    return authority.substr(0, authority.find(':'));
}

// A dotted IPv4 address in the private ranges or this computer's 127/8.
bool private_ipv4(std::string_view host) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    while (true) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        // A leading zero is refused because some address readers take such a part as octal and
        // would reach a different host than the one judged here.
        if (part.size() >= 2 && part.front() == '0') return false;
        // Checked before the write below, so a fifth part cannot run past the array.
        if (count == parts.size()) return false;
        const auto n = base::parse_u64(part, false);
        if (!n || *n > 255) return false;
        parts[count++] = *n;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    if (count != parts.size()) return false;
    // The second part decides for 172: 172.16 to 172.31 are private, 172.32 is not.
    return parts[0] == 10 || parts[0] == 127 ||
           (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) ||
           (parts[0] == 192 && parts[1] == 168);
}

// `cause` goes into the message, while `kind` steers the retry: retry_delay repeats only
// ConnectFailed.
struct ErrnoCause {
    int number;
    std::string_view cause;
    TransportFailure kind;
};

// What the network said when a connection could not be used.
constexpr ErrnoCause kErrnoCauses[] = {
    {ECONNREFUSED, "connection refused", TransportFailure::ConnectFailed},
    {ENOTCONN, "not connected", TransportFailure::ConnectFailed},
    {EADDRNOTAVAIL, "address not available", TransportFailure::ConnectFailed},
    {ECONNRESET, "connection reset", TransportFailure::Other},
    {ECONNABORTED, "connection aborted", TransportFailure::Other},
    {EHOSTUNREACH, "host unreachable", TransportFailure::Other},
    {ENETUNREACH, "network unreachable", TransportFailure::Other},
    {EADDRINUSE, "address in use", TransportFailure::Other},
    {ETIMEDOUT, "connection timed out", TransportFailure::TimedOut},
};

ChatgptError failure(std::string message, TransportFailure kind) {
    ChatgptError e = ChatgptError::from_message(std::move(message));
    e.transport = kind;
    return e;
}

// The first set one of the proxy variables, unless the exception list names
// the host; empty for a direct connection.
std::string proxy_for(std::string_view host) {
    // Searched in this order whatever the scheme of the address, so ALL_PROXY wins over
    // HTTPS_PROXY. A variable set to nothing counts as unset.
    static constexpr const char* kProxyVariables[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                      "https_proxy", "HTTP_PROXY", "http_proxy"};
    const char* proxy = nullptr;
    for (const char* name : kProxyVariables) {
        if (const char* v = std::getenv(name); v && *v) {
            proxy = v;
            break;
        }
    }
    if (!proxy) return {};
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (const char* v = std::getenv(name); v && *v) {
            if (base::no_proxy_matches(v, host)) return {};
            // Only the first non-empty exception list is consulted; when it does not name the
            // host, the other spelling is not tried.
            break;
        }
    }
    return proxy;
}

bool header_text_ok(std::string_view s) {
    // The length is given because the NUL would otherwise end the literal. A line break could
    // start a further header line, and a NUL would cut the text short when it is passed on as a C
    // string.
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool visible_ascii(std::string_view s) {
    // Unsigned, so bytes above 0x7f compare as large values and are refused instead of turning
    // negative.
    for (const unsigned char c : s)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

// What the two libcurl callbacks and `send` share during one call. It lives on the stack of
// `send`, which hands its address to libcurl and reads the results after the transfer ends.
struct Exchange {
    CURL* curl = nullptr;
    std::size_t cap = kReplyCap;
    const ChunkObserver* observer = nullptr;
    // The kept headers of the latest head, by their place in `kKeptHeaders`;
    // `seen` marks a name whose first value was met (kept or not).
    std::array<std::optional<std::string>, std::size(kKeptHeaders)> kept;
    std::array<bool, std::size(kKeptHeaders)> seen{};
    // Set at the end of the final head; it parts failures while reading the reply from failures to
    // reach the provider.
    bool head_done = false;
    std::optional<bool> success;  // 2xx, asked once the body starts
    bool over_cap = false;
    std::string body;
    std::exception_ptr observer_error;
};

// Called by libcurl with one header line at a time, not NUL-terminated. Returning any number but
// `n` would abort the transfer, so lines of no interest return `n` too.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new head (after an interim 1xx one) starts its headers afresh.
        x.kept = {};
        x.seen = {};
        return n;
    }
    if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &code);
        // The blank line after an interim 1xx head does not count, since the real reply is still
        // to come.
        if (code >= 200) x.head_done = true;
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string name = text::ascii_lowercase(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (std::size_t i = 0; i < std::size(kKeptHeaders); ++i) {
        if (name != kKeptHeaders[i] || x.seen[i]) continue;
        // Marked before the value is judged, so the first value decides even when it is unfit: a
        // later duplicate never takes its place.
        x.seen[i] = true;
        if (visible_ascii(value)) x.kept[i] = std::string(value);
    }
    return n;
}

// Collects the body and shows it to the observer as it arrives. Returning 0 for a non-empty block
// makes libcurl stop with a write error; `over_cap` or `observer_error` then tells `send` the real
// reason.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Written as a subtraction so that no sum can overflow; the stored size never exceeds the cap,
    // so it cannot wrap either. The bytes counted are those after gzip unpacking.
    if (n > x.cap - x.body.size()) {
        x.over_cap = true;
        return 0;
    }
    if (!x.success) {
        long code = 0;
        curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &code);
        x.success = code >= 200 && code <= 299;
    }
    std::string_view rest(data, n);
    while (!rest.empty()) {
        const std::string_view piece = rest.substr(0, kReadUnit);
        rest.remove_prefix(piece.size());
        // Only a 2xx body is observed, so the text of an error reply is stored but not shown as
        // output. The second test covers an observer that is an empty function.
        if (*x.success && x.observer && *x.observer) {
            try {
                (*x.observer)(piece);
            } catch (...) {
                // Carried past libcurl's C frames and thrown again after.
                x.observer_error = std::current_exception();
                return 0;
            }
        }
        x.body.append(piece);
    }
    return n;
}

// One deleter for both libcurl types, so handle and header list are freed on each way out of
// `send`, the rethrow included.
struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// "couldn't reach" causes and kinds of a failure before the reply head.
std::pair<std::string, TransportFailure> connect_cause(CURL* curl, CURLcode code,
                                                       const char* error_text) {
    if (code == CURLE_COULDNT_RESOLVE_HOST)
        return {"host not found", TransportFailure::ConnectFailed};
    // A timeout while still connecting lands here as well and is TimedOut, so retry_delay does not
    // repeat it.
    if (code == CURLE_OPERATION_TIMEDOUT)
        return {"timeout: " + std::string(error_text), TransportFailure::TimedOut};
    long os_errno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
    // A refusal met on an earlier address of the name says nothing about why
    // a later step failed: only a failed connection is read as never sent.
    for (const auto& e : kErrnoCauses)
        if (e.number == os_errno &&
            (code == CURLE_COULDNT_CONNECT || e.kind != TransportFailure::ConnectFailed))
            return {std::string(e.cause), e.kind};
    // No listed errno matched, but libcurl still says that no connection was made, so this stays
    // retryable.
    if (code == CURLE_COULDNT_CONNECT)
        return {"connection failed", TransportFailure::ConnectFailed};
    return {error_text, TransportFailure::Other};
}

}  // namespace

// Lets https go to any host but plain http only to this computer, local names and private IPv4
// addresses, so that keys and prompts do not cross the internet unencrypted. The scheme must be in
// lower case.
bool address_allowed(std::string_view address) {
    const std::string_view a = text::trim(address);
    bool https = false;
    std::string_view rest;
    if (a.starts_with("https://")) {
        https = true;
        rest = a.substr(8);
    } else if (a.starts_with("http://")) {
        rest = a.substr(7);
    } else {
        return false;
    }
    const std::string_view authority = authority_of(rest);
    // User information is refused under https too.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    if (https) return true;
    const std::string host = text::ascii_lowercase(host_of(authority));
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1" ||
        host.ends_with(".local"))
        return true;
    return private_ipv4(host);
}

// A request that accepts an event stream gets the streaming cap, others the plain one. The header
// name is matched in any case, its value only in lower case.
std::size_t reply_limit(const ProviderRequest& request) {
    for (const auto& [name, value] : request.headers)
        if (name.size() == 6 && text::ascii_lowercase(name) == "accept" &&
            value.find("text/event-stream") != std::string::npos)
            return kStreamReplyCap;
    return kReplyCap;
}

std::string origin_of(std::string_view address) {
    const auto sep = address.find("://");
    const std::string_view scheme =
        sep == std::string_view::npos ? std::string_view() : address.substr(0, sep);
    std::string_view host =
        authority_of(sep == std::string_view::npos ? address : address.substr(sep + 3));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    return std::string(scheme) + "://" + std::string(host);
}

// Makes one attempt and leaves repeating to the caller. A reply of any status, 4xx and 5xx
// included, comes back as a TransportReply; a ChatgptError means that no complete reply was had.
// An exception from the observer leaves this function unchanged.
SendResult send(const ProviderRequest& request, Delay limit, const ChunkObserver& observer) {
    const std::string url(text::trim(request.url));
    const std::string origin = origin_of(url);
    if (!address_allowed(url))
        return failure(origin + std::string(kRefusedAddress), TransportFailure::None);
    const std::string unreachable = "couldn't reach " + origin + ": ";

    std::unique_ptr<curl_slist, CurlFree> headers;
    auto add = [&](const std::string& line) {
        // curl_slist_append copies the text and returns the head of the list, so ownership is let
        // go for the call and taken back from its result.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    add("User-Agent: " + std::string(kUserAgent));
    bool content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (!header_text_ok(name) || !header_text_ok(value))
            return failure(unreachable + "invalid header", TransportFailure::Other);
        if (text::ascii_lowercase(name) == "content-type") content_type = true;
        // libcurl drops a header written "Name:"; "Name;" sends it empty.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // No "Expect: 100-continue" wait, and no form type the request did not ask for.
    add("Expect:");
    if (!content_type) add("Content-Type:");

    tiles::fetch::init_transfers();
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle)
        return failure(unreachable + "the HTTP client could not be made", TransportFailure::Other);
    CURL* curl = handle.get();

    Exchange x;
    x.curl = curl;
    x.cap = reply_limit(request);
    x.observer = &observer;
    char error_text[CURL_ERROR_SIZE] = {};

    // Rounds nanoseconds up to whole milliseconds: 1500000 becomes 2.
    const auto ms = limit.count() / 1000000 + (limit.count() % 1000000 > 0 ? 1 : 0);
    // libcurl reads 0 as no time limit, so a limit that is zero or negative becomes 1 ms. The
    // upper bound matters where long has 32 bits.
    const long timeout = ms <= 0 ? 1L : ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms);
    // address_allowed has made sure that "://" is present. The views into the temporary from
    // substr last until the end of this statement, and proxy_for returns a string of its own.
    const std::string proxy =
        proxy_for(text::ascii_lowercase(host_of(authority_of(url.substr(url.find("://") + 3)))));

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
    // A redirect comes back as its 3xx reply. Following it would carry the request to an address
    // that address_allowed never judged.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    // Set even when empty: an empty text means a direct connection, while leaving the option out
    // would let libcurl read the proxy variables itself.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    // Keeps libcurl from applying its own reading of the exception list to the choice proxy_for
    // has made.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    // Without this the head of a proxy's CONNECT answer would reach on_header and, being a 200,
    // set head_done before the provider had replied.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The list is not copied, so `headers` must live until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);

    const std::string_view method = request.method;
    // Methods are compared in upper case. DELETE goes out without its body, and any method not
    // named here is sent as GET.
    const bool sends_body = method == "PUT" || method == "POST" || method == "PATCH";
    if (sends_body) {
        static const std::string kNoBody;
        // An absent body is sent as an empty one with a non-null pointer, because with null
        // POSTFIELDS libcurl would ask a read callback for the data.
        const std::string& body = request.body ? *request.body : kNoBody;
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The explicit size lets a body contain NUL bytes. POSTFIELDS only keeps the pointer, so
        // the string must stay unchanged through the transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        // Replaces only the method word; the body is still sent the way a POST sends it.
        if (method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method == "PUT" ? "PUT" : "PATCH");
    } else if (method == "DELETE") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(curl);
    // Comes before the code is looked at, since stopping for the observer also shows up as a
    // libcurl write error.
    if (x.observer_error) std::rethrow_exception(x.observer_error);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        TransportReply reply;
        reply.status = static_cast<std::uint16_t>(status);
        for (std::size_t i = 0; i < std::size(kKeptHeaders); ++i)
            if (x.kept[i])
                reply.headers.emplace_back(std::string(kKeptHeaders[i]), std::move(*x.kept[i]));
        reply.body = std::move(x.body);
        return reply;
    }
    if (error_text[0] == '\0')
        std::snprintf(error_text, sizeof error_text, "%s", curl_easy_strerror(code));
    // Tested before head_done, which is normally set by then too and would give only the general
    // write error.
    if (x.over_cap)
        return failure("reading the reply: the response body is larger than request limit: " +
                           std::to_string(x.cap),
                       TransportFailure::Other);
    // Once the final head has come the provider has handled the request, so even a timeout is
    // Other here and retry_delay does not repeat it.
    if (x.head_done)
        return failure("reading the reply: " + std::string(error_text), TransportFailure::Other);
    auto [cause, kind] = connect_cause(curl, code, error_text);
    return failure(unreachable + cause, kind);
}

}  // namespace orvella::assistant::transport
