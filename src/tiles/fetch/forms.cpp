// The in-process address forms: markers riding in the address text, the
// host key per-host limits count by, and addresses made fit for messages.
#include "tiles/fetch/forms.hpp"

#include <algorithm>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/s3_address.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::tiles::fetch {

// Pure text work on addresses and error sentences, with no state kept between calls. The strip
// functions each take one marker off an address and hand back its number, or the whole address
// unchanged when the marker is absent or malformed; plain_address chains them to reach the
// resource itself. authority_of cuts a web address into views, on which host_key and redact both
// build, so the text passed to it must outlive its result. Error sentences are sorted by their
// wording, so a change to that wording also changes the kind found here.
ErrorKind error_kind(std::string_view text) {
    if (text == kDropped) return ErrorKind::Dropped;
    if (text == kStopped) return ErrorKind::Stopped;
    if (status_of(text) == 416) return ErrorKind::PastEnd;
    if (text.ends_with(kNoRanges)) {
        text.remove_suffix(kNoRanges.size());
        // The separator must come before the sentence, so the bare sentence with no address in
        // front counts as Other.
        if (text.ends_with(": ")) return ErrorKind::NoRanges;
    }
    return ErrorKind::Other;
}

std::string larger_than(std::uint64_t limit) {
    return "larger than " + std::to_string(limit) + " bytes";
}

bool passed_limit(std::string_view text, std::uint64_t limit) {
    // The words before the number are compared too, so "larger than 15 bytes" doesn't pass for a
    // limit of 5.
    return text.ends_with(larger_than(limit));
}

FetchError FetchError::from_message(std::string message) {
    FetchError e;
    auto s = status_of(message);
    // A status below 400 stays out of the error: "HTTP 304" keeps its message but leaves status
    // empty.
    if (s && *s >= 400) e.status = s;
    e.message = std::move(message);
    return e;
}

std::optional<std::uint16_t> status_of(std::string_view text) {
    text = base::text::trim(text);
    for (std::string_view prefix : {std::string_view("http status: "), std::string_view("HTTP ")}) {
        // The length must match exactly, so a status inside a longer sentence, or one of four
        // digits, is not taken for one.
        if (text.size() != prefix.size() + 3 || !text.starts_with(prefix)) continue;
        std::string_view digits = text.substr(prefix.size());
        if (!base::text::all_ascii_digits(digits)) return std::nullopt;
        // "416" gives 400 + 10 + 6; three digits reach 999 at most, which fits 16 bits.
        return static_cast<std::uint16_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 +
                                          (digits[2] - '0'));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    return base::parse_u64(text, true);
}

std::pair<std::string, std::optional<std::uint64_t>> strip_download(std::string_view address) {
    if (address.starts_with(kDownloadPrefix))
        return {std::string(address.substr(kDownloadPrefix.size())), kDownloadLimit};
    if (address.starts_with(kDownloadLimitPrefix)) {
        std::string_view rest = address.substr(kDownloadLimitPrefix.size());
        auto colon = rest.find(':');
        if (colon != std::string_view::npos) {
            // The address can only lower the limit: 1073741824 is cut to kDownloadLimit,
            // 536870912. An unreadable number leaves the prefix in place.
            if (auto n = parse_u64(rest.substr(0, colon)))
                return {std::string(rest.substr(colon + 1)), std::min(*n, kDownloadLimit)};
        }
    }
    return {std::string(address), std::nullopt};
}

std::pair<std::string, std::optional<std::uint64_t>> strip_tail(std::string_view address) {
    auto at = address.rfind(kTailMarker);
    if (at != std::string_view::npos) {
        auto n = parse_u64(address.substr(at + kTailMarker.size()));
        // All the text after the last marker must be the number, and a tail of 0 bytes is refused;
        // otherwise the marker stays part of the address.
        if (n && *n > 0) return {std::string(address.substr(0, at)), n};
    }
    return {std::string(address), std::nullopt};
}

std::pair<std::string, std::optional<std::pair<std::uint64_t, std::uint64_t>>> strip_range(
    std::string_view address) {
    auto at = address.rfind(kRangeMarker);
    if (at != std::string_view::npos) {
        std::string_view value = address.substr(at + kRangeMarker.size());
        auto dash = value.find('-');
        if (dash != std::string_view::npos) {
            auto first = parse_u64(value.substr(0, dash));
            auto last = parse_u64(value.substr(dash + 1));
            // Both ends are inclusive, so "5-5" is one byte, while "9-5" is no range and leaves
            // the address whole.
            if (first && last && *last >= *first)
                return {std::string(address.substr(0, at)), std::pair{*first, *last}};
        }
    }
    return {std::string(address), std::nullopt};
}

std::string plain_address(std::string_view address) {
    std::string text = strip_download(address).first;
    // The tail goes before the range because each must end the text to be read: in
    // "x#orvella-range=0-9#orvella-tail=4" the range parses only once the tail is off.
    text = strip_tail(text).first;
    text = strip_range(text).first;
    std::string_view view = text;
    if (view.starts_with(kPmtilesPrefix) || view.starts_with(kCogPrefix)) {
        auto at = view.find('@');
        if (at != std::string_view::npos) return address::split_fragment(view.substr(at + 1)).first;
    }
    return text;
}

std::optional<AuthorityParts> authority_of(std::string_view address) {
    const auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    AuthorityParts p;
    p.scheme = address.substr(0, scheme_end);
    std::string_view after = address.substr(scheme_end + 3);
    // Without a path, query or fragment the search gives npos, and min turns that into the end of
    // the text, leaving rest empty.
    const auto authority_end = std::min(after.find_first_of("/?#"), after.size());
    p.rest = after.substr(authority_end);
    p.authority = after.substr(0, authority_end);
    // The last "@" ends the user information, so "u:p@q@h" still leaves only "h".
    if (const auto at = p.authority.rfind('@'); at != std::string_view::npos)
        p.authority.remove_prefix(at + 1);
    std::string_view hostport = p.authority;
    if (hostport.starts_with('[')) {
        const auto close = hostport.find(']');
        // For "[::1]:8080" the bracket closes at 4, giving the host "::1" and the port from 6 on.
        // An unclosed bracket takes all that follows as host, with no port.
        p.host = hostport.substr(
            1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        if (close != std::string_view::npos && hostport.substr(close + 1).starts_with(':'))
            p.port = hostport.substr(close + 2);
    } else {
        const auto colon = hostport.find(':');
        p.host = hostport.substr(0, colon);
        if (colon != std::string_view::npos) p.port = hostport.substr(colon + 1);
    }
    return p;
}

std::string host_key(std::string_view address) {
    if (address.starts_with(kMbtilesPrefix) || address.starts_with(kLocalFilePrefix)) return {};
    const std::string shown = data::display_address(address);
    // The parts point into shown, which therefore has to stay a named local. The port remains in
    // the key, so "h:81" and "h:82" are counted apart.
    const auto parts = authority_of(shown);
    if (!parts) return {};
    return base::text::ascii_lowercase(parts->authority);
}

std::string redact(std::string_view address) {
    const auto parts = authority_of(address);
    if (!parts) return base::text::quoted_prefix(address, kShownAddressChars);
    // User information may hold a password or a token: never shown.
    std::string_view tail = parts->rest;
    auto fragment = tail.find('#');
    if (fragment != std::string_view::npos) tail = tail.substr(0, fragment);
    auto query = tail.find('?');
    std::string out(parts->scheme);
    out += "://";
    out += parts->authority;
    out += tail.substr(0, query);
    // Query strings carry API keys and access tokens: only their presence shows.
    if (query != std::string_view::npos) out += "?\u2026";
    return base::text::quoted_prefix(out, kShownAddressChars);
}

}  // namespace orvella::tiles::fetch
