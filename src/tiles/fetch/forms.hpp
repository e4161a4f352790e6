#pragma once
// The in-process address forms (size limits, byte ranges and tails riding in
// the address text), fetch errors and the host key that per-host limits count
// by. Addresses are plain text everywhere; a request's extra meaning travels
// in these markers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvella::tiles::fetch {

inline constexpr std::string_view kDownloadPrefix = "orvella-download:";
inline constexpr std::string_view kDownloadLimitPrefix = "orvella-download-limit:";
inline constexpr std::string_view kRangeMarker = "#orvella-range=";
inline constexpr std::string_view kTailMarker = "#orvella-tail=";
inline constexpr std::string_view kLocalFilePrefix = "local-file:";
inline constexpr std::string_view kMbtilesPrefix = "mbtiles:";
inline constexpr std::string_view kPmtilesPrefix = "pmtiles:";
inline constexpr std::string_view kCogPrefix = "cog:";
inline constexpr std::string_view kAnonymousPrefix = "orvella-anonymous:";
inline constexpr std::uint64_t kDefaultLimit = 16ull << 20;
inline constexpr std::uint64_t kDownloadLimit = 512ull << 20;
// What a queue answers a job it dropped; never a failure of the resource.
inline constexpr std::string_view kDropped = "dropped: the view moved on";
inline constexpr std::string_view kNoRanges = "the server doesn't answer byte-range requests";
// What a transfer stopped by its client's cancel flag or by `stop_all_transfers`
// answers, and what a stopped fetcher pool answers the jobs it no longer serves.
inline constexpr std::string_view kStopped = "the fetch was stopped: the program is ending";

// What a fetch error means to the code that handles it. Fetch answers travel
// as the sentences the user sees (a `FetchReply` holds one), the queue's own
// answers among them; callers ask for the kind rather than compare texts.
enum class ErrorKind : std::uint8_t {
    Dropped,   // the queue dropped the job (`kDropped`): not done, never a failure
    Stopped,   // stopped as the program ends (`kStopped`)
    PastEnd,   // HTTP 416: the range lies past the end of the resource
    NoRanges,  // "{address}: " then `kNoRanges`
    Other,
};
ErrorKind error_kind(std::string_view text);
inline bool is_dropped(std::string_view text) {
    return error_kind(text) == ErrorKind::Dropped;
}
// The error of a body that passed a size limit ("larger than {limit} bytes"),
// and whether an error ends with that of exactly `limit`.
std::string larger_than(std::uint64_t limit);
bool passed_limit(std::string_view text, std::uint64_t limit);

// The error of a fetch: the sentence shown to the user, for an HTTP answer
// of 400 or above its status, and whether the fetch was refused for where it
// led: a connection or a redirect into this computer, the local network or a
// host never fetched (a public name resolving there included), which a
// caller may put in its own words.
struct FetchError {
    std::string message;
    std::optional<std::uint16_t> status;
    bool refused_reach = false;
    static FetchError from_message(std::string message);
};

// "http status: NNN" or "HTTP NNN" (trimmed, exactly) gives NNN.
std::optional<std::uint16_t> status_of(std::string_view text);
// An unsigned 64-bit decimal: digits only, an optional leading "+", no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// (address without the marker, the limit / tail / first and last byte).
std::pair<std::string, std::optional<std::uint64_t>> strip_download(std::string_view address);
std::pair<std::string, std::optional<std::uint64_t>> strip_tail(std::string_view address);
std::pair<std::string, std::optional<std::pair<std::uint64_t, std::uint64_t>>> strip_range(
    std::string_view address);
// The resource behind an in-process form (markers off; for "pmtiles:" and
// "cog:" the archive address after the first "@" without its fragment).
std::string plain_address(std::string_view address);
// The text per-host limits are counted by: empty for "mbtiles:" and
// "local-file:" forms and texts without "://"; else the lower-case authority
// of the (saved-S3-unwrapped) address without user information.
std::string host_key(std::string_view address);

// The parts of a web address's authority, as views into the address text:
// the scheme (as written), the authority without user information, the host
// (brackets of an IPv6 literal taken off) and the port ("" when none), and
// what follows the authority (path, query and fragment).
struct AuthorityParts {
    std::string_view scheme;
    std::string_view authority;
    std::string_view host;
    std::string_view port;
    std::string_view rest;
};
// Nothing when the text has no "://".
std::optional<AuthorityParts> authority_of(std::string_view address);

// An address fit for logs and messages: user information and the query
// string are taken out ("https://u:p@h/x?key=s" gives "https://h/x?…"), and
// what is left is quoted as `base::text::quoted_prefix` quotes outside text,
// cut after kShownAddressChars characters (an address from a document or a
// redirect may be of any length and hold anything).
inline constexpr std::size_t kShownAddressChars = 200;
std::string redact(std::string_view address);

}  // namespace orvella::tiles::fetch
