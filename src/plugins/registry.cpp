// The plugin registry: its address rules, its download and the reading of
// its document. The document (up to 64 MiB) is read in one forward pass
// straight into the entries; no tree of the whole text is built.
#include "plugins/registry.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/codec.hpp"
#include "base/record.hpp"
#include "base/text.hpp"
#include "plugins/blocklist.hpp"
#include "plugins/folder.hpp"
#include "plugins/manifest/state.hpp"
#include "plugins/text_rules.hpp"
#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/entry.hpp"
#include "tiles/fetch/forms.hpp"

// ORVELLA_PLUGIN_REGISTRY, the registry browsed when no other is named, is
// defined by the build (a cache variable of CMakeLists.txt).

namespace orvella::plugins::registry {

namespace {

namespace record = base::record;
using record::In;

constexpr std::uint64_t kFetchSeconds = 120;
constexpr std::size_t kMaxLanguages = 64;
constexpr std::size_t kMaxLanguageCode = 16;
constexpr std::size_t kMaxTranslation = 2000;
constexpr std::size_t kMaxPythonChars = 16;

// The members of an entry, in the order of its list form.
enum Member : std::size_t {
    kId,
    kName,
    kVersion,
    kDescription,
    kAuthor,
    kHomepage,
    kLicense,
    kCategories,
    kPackage,
    kSha256,
    kSize,
    kMinVersion,
    kPermissions,
    kI18n,
    kRuntime,
    kPython,
    kMemberCount,
};
constexpr std::array<std::string_view, kMemberCount> kKeys = {
    "id",          "name",       "version", "description", "author", "homepage",
    "license",     "categories", "package", "sha256",      "size",   "minOrvellaVersion",
    "permissions", "i18n",       "runtime", "python",
};
constexpr bool is_required(std::size_t m) {
    return m == kId || m == kName || m == kVersion || m == kPackage || m == kSha256;
}

using lenient::text_value;

// A list whose elements `element` reads, each saying whether it was of the
// right kind; false when the value is no list or an element was wrong.
template <class F>
bool list_value(In& in, F&& element) {
    if (in.value_start() != '[') {
        in.capture_value();
        return false;
    }
    bool good = true;
    record::read_container(in, false, [&] {
        bool first = true;
        while (in.next_element(first))
            if (!element()) good = false;
    });
    return good;
}

// The same for an object: `member(key)` is called with the reader at the value.
template <class F>
bool object_value(In& in, F&& member) {
    if (in.value_start() != '{') {
        in.capture_value();
        return false;
    }
    bool good = true;
    record::read_map_with(in, [&](std::string_view key) {
        if (!member(std::string(key))) good = false;
    });
    return good;
}

std::optional<std::size_t> index_of(std::string_view word,
                                    std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == word) return i;
    return std::nullopt;
}

// A word of `names`, its index; false for another word or kind. The word may
// also be written as an object whose only key is the word, its value null.
template <std::size_t N>
bool word_value(In& in, const std::array<std::string_view, N>& names, std::size_t& out) {
    const unsigned char c = in.value_start();
    if (c == '"') {
        const auto i = index_of(in.string(), names);
        if (i) out = *i;
        return i.has_value();
    }
    if (c != '{') {
        in.capture_value();
        return false;
    }
    std::size_t keys = 0;
    std::optional<std::size_t> word;
    record::read_map_with(in, [&](std::string_view key) {
        ++keys;
        word = keys == 1 ? index_of(key, names) : std::nullopt;
        if (!word || !in.take_null()) {
            word.reset();
            in.capture_value();
        }
    });
    if (keys != 1 || !word) return false;
    out = *word;
    return true;
}

const std::array<std::string_view, 3>& runtime_names() {
    static const std::array<std::string_view, 3> names = {
        runtime_name(Runtime::Wasm), runtime_name(Runtime::Process), runtime_name(Runtime::Skills)};
    return names;
}
const std::array<std::string_view, 3>& permission_names() {
    static const std::array<std::string_view, 3> names = {permission_name(Permission::Edit),
                                                          permission_name(Permission::Files),
                                                          permission_name(Permission::Network)};
    return names;
}

// Translation keys are held as hashes under the process's own key: nobody
// outside can aim two keys at one hash.
std::uint64_t mark(std::string_view text) {
    return base::keyed_hash(text);
}

// Translations, read once the rest of the entry is known: only the texts of
// the entry's name and description in languages of short codes, each of at
// most kMaxTranslation bytes, can survive, so only those are kept. Of a key
// given twice the later value counts, its kind included: a key whose value
// that counts is of the wrong kind makes the whole unreadable, so such keys
// are kept as marks until a later value of the right kind clears them. The
// marks are hashes, so what is kept of a document full of them stays a
// small multiple of its own size.
bool i18n_value(In& in, const Entry& e,
                std::map<std::string, std::map<std::string, std::string>>& out) {
    out.clear();
    // Language code → its texts that can survive (short codes only).
    std::map<std::string, std::map<std::string, std::string>> kept;
    // Hash of a language code → the hashes of its keys whose value that
    // counts is of the wrong kind; and the codes whose value is no object.
    std::unordered_map<std::uint64_t, std::unordered_set<std::uint64_t>> wrong_keys;
    std::unordered_set<std::uint64_t> wrong_codes;
    if (!object_value(in, [&](std::string code) {
            const std::uint64_t code_mark = mark(code);
            const bool short_code = code.size() <= kMaxLanguageCode;
            std::map<std::string, std::string> texts;
            std::unordered_set<std::uint64_t> wrong;
            const bool object = object_value(in, [&](std::string source) {
                std::string text;
                const std::uint64_t source_mark = mark(source);
                if (!text_value(in, text)) {
                    texts.erase(source);
                    wrong.insert(source_mark);
                    return true;
                }
                wrong.erase(source_mark);
                if (short_code && text.size() <= kMaxTranslation &&
                    (source == e.name || source == e.description))
                    texts.insert_or_assign(std::move(source), std::move(text));
                else
                    texts.erase(source);
                return true;
            });
            // A code given again replaces what the earlier value left.
            kept.erase(code);
            wrong_keys.erase(code_mark);
            wrong_codes.erase(code_mark);
            if (!object) {
                wrong_codes.insert(code_mark);
                return true;
            }
            if (!wrong.empty()) wrong_keys.emplace(code_mark, std::move(wrong));
            if (!texts.empty()) kept.emplace(std::move(code), std::move(texts));
            return true;
        }))
        return false;
    if (!wrong_codes.empty() || !wrong_keys.empty()) return false;
    out = std::move(kept);
    return true;
}

// One member of an entry into the entry; false when its value is of the wrong
// kind (or an unknown word). The translations' text is only kept in `i18n`
// to be read once the name and description that count are known.
bool read_member(In& in, std::size_t member, Entry& e, std::string_view& i18n) {
    switch (member) {
        case kId:
            return text_value(in, e.id);
        case kName:
            return text_value(in, e.name);
        case kVersion:
            return text_value(in, e.version);
        case kDescription:
            return text_value(in, e.description);
        case kAuthor:
            return text_value(in, e.author);
        case kHomepage:
            return text_value(in, e.homepage);
        case kLicense:
            return text_value(in, e.license);
        case kCategories:
            e.categories.clear();
            return list_value(in, [&] {
                std::string text;
                if (!text_value(in, text)) return false;
                e.categories.push_back(std::move(text));
                return true;
            });
        case kPackage:
            return text_value(in, e.package);
        case kSha256:
            return text_value(in, e.sha256);
        case kSize: {
            const unsigned char c = in.value_start();
            if (c != '-' && (c < '0' || c > '9')) {
                in.capture_value();
                return false;
            }
            // Only a whole number written without a point or an exponent.
            const auto n = in.number();
            if (n.kind != base::json::Number::Kind::Unsigned) return false;
            e.size = n.u;
            return true;
        }
        case kMinVersion:
            return text_value(in, e.min_orvella_version);
        case kPermissions:
            e.permissions.clear();
            return list_value(in, [&] {
                std::size_t i = 0;
                if (!word_value(in, permission_names(), i)) return false;
                e.permissions.push_back(static_cast<Permission>(i));
                return true;
            });
        case kI18n:
            if (in.value_start() != '{') {
                in.capture_value();
                return false;
            }
            i18n = in.capture_value();
            return true;
        case kRuntime: {
            std::size_t i = 0;
            if (!word_value(in, runtime_names(), i)) return false;
            e.runtime = static_cast<Runtime>(i);
            return true;
        }
        default:
            if (in.take_null()) {
                e.python.reset();
                return true;
            }
            e.python.emplace();
            return text_value(in, *e.python);
    }
}

// One element of the list; the entry when it is a readable one. Members a
// later occurrence replaces count for nothing, their kind included.
std::optional<Entry> read_entry(In& in) {
    Entry e;
    std::array<bool, kMemberCount> present{};
    std::string_view i18n;
    if (!lenient::read_record_form(in, kKeys, present,
                                   [&](std::size_t m) { return read_member(in, m, e, i18n); }))
        return std::nullopt;
    for (std::size_t m = 0; m < kMemberCount; ++m)
        if (!present[m] && is_required(m)) return std::nullopt;
    if (present[kI18n]) {
        // A span of the document already read over, so its syntax is sound.
        bool good = false;
        if (!record::read_text(i18n, [&](In& inner) { good = i18n_value(inner, e, e.i18n); }) ||
            !good)
            return std::nullopt;
    }
    // A member given only with the wrong kind was refused above, so the ones
    // left out still hold their defaults.
    return e;
}

bool is_lower_hex_digest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// "3", or "3." and more dot-separated runs of 1 to 3 decimal digits, in at
// most 16 characters.
bool is_python_version(std::string_view s) {
    if (s.empty() || s.size() > kMaxPythonChars) return false;
    if (s != "3" && !s.starts_with("3.")) return false;
    std::size_t run = 0;
    for (const char c : s) {
        if (c == '.') {
            if (run == 0) return false;
            run = 0;
        } else if (c >= '0' && c <= '9') {
            if (++run > 3) return false;
        } else {
            return false;
        }
    }
    return run > 0;
}

void clean(Entry& e) {
    if (!e.homepage.starts_with("https://") && !e.homepage.starts_with("http://"))
        e.homepage.clear();
    if (e.python && (e.runtime != Runtime::Process || !is_python_version(*e.python)))
        e.python.reset();
    // Only translations that may be shown were kept; of the languages the
    // first kMaxLanguages in ascending byte order of their codes remain.
    if (e.i18n.size() > kMaxLanguages)
        e.i18n.erase(std::next(e.i18n.begin(), kMaxLanguages), e.i18n.end());
}

// The checks an entry must pass besides being readable; `package` is
// resolved here.
bool passes(Entry& e, std::string_view registry_address) {
    if (!is_valid_id(e.id)) return false;
    if (!parse_version(e.version)) return false;
    if (!is_lower_hex_digest(e.sha256)) return false;
    if (base::text::trim(e.name).empty()) return false;
    e.package = resolve_url(registry_address, e.package);
    return check_url(e.package);
}

struct Reading {
    std::string_view registry_address;
    std::vector<Entry> entries;
    std::unordered_set<std::string, base::KeyedHash, std::equal_to<>> ids;

    void reset() {
        entries.clear();
        ids.clear();
    }
    void read_list(In& in) {
        reset();
        // About one entry in 300 bytes at most, so a short document reserves
        // little; the limit of elements bounds it too.
        ids.reserve(std::min<std::size_t>(kMaxRegistryEntries, in.text().size() / 300));
        lenient::read_capped_list(in, kMaxRegistryEntries, [&] {
            auto e = read_entry(in);
            if (!e || !passes(*e, registry_address)) return;
            if (!ids.insert(e->id).second) return;
            clean(*e);
            entries.push_back(std::move(*e));
        });
    }
};

void sort_by_name(std::vector<Entry>& entries) {
    const auto order = order_by_lower_name(
        entries.size(), [&](std::size_t i) -> std::string_view { return entries[i].name; });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

}  // namespace

std::string user_agent() {
    return "Orvella/" + std::string(kProgramVersion);
}

std::string_view default_address() {
    return ORVELLA_PLUGIN_REGISTRY;
}

bool is_default_address(std::string_view address) {
    const std::string_view trimmed = base::text::trim(address);
    return trimmed.empty() || trimmed == default_address();
}

bool check_url(std::string_view address) {
    if (address.starts_with("https://")) return true;
    for (const std::string_view prefix : {"http://localhost", "http://127.0.0.1"}) {
        if (!address.starts_with(prefix)) continue;
        const std::string_view rest = address.substr(prefix.size());
        if (!rest.empty() && rest[0] != ':' && rest[0] != '/' && rest[0] != '?' && rest[0] != '#')
            return false;
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        return authority.find('@') == std::string_view::npos;
    }
    return false;
}

std::string resolve_url(std::string_view base, std::string_view reference) {
    if (reference.find("://") != std::string_view::npos) return std::string(reference);
    const std::size_t scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos) return std::string(reference);
    const std::size_t p = scheme_end + 3;
    if (reference.starts_with('/')) {
        const std::size_t slash = base.find('/', p);
        return std::string(base.substr(0, slash)) + std::string(reference);
    }
    const std::size_t last = base.rfind('/');
    std::string out = last != std::string_view::npos && last >= p
                          ? std::string(base.substr(0, last + 1))
                          : std::string(base) + "/";
    while (reference.starts_with("./")) reference.remove_prefix(2);
    out += reference;
    return out;
}

base::Result<std::vector<std::uint8_t>> fetch(std::string_view address, std::uint64_t max_bytes) {
    // An address from a document may be of any length and hold anything. A
    // refused one is shown as given (its user part may be why it is
    // refused); one that was fetched as every fetch message shows it, without
    // a key its user part or query may carry.
    if (!check_url(address))
        return base::fail(base::text::quoted_prefix(address, tiles::fetch::kShownAddressChars) +
                          ": only HTTPS addresses are allowed");
    const std::string shown = tiles::fetch::redact(address);
    // The system's own address rules too (no blanks or control characters,
    // never a link-local or metadata endpoint), checked here once: their
    // message names the address already, so it is not prefixed again, and
    // the client part below does not check it a second time.
    if (auto refused = tiles::fetch::check_address(address)) return base::fail(*refused);
    tiles::fetch::ClientSettings settings;
    settings.seconds = kFetchSeconds;
    // One request per client: nothing to keep for reuse.
    settings.max_idle = 0;
    settings.max_idle_per_host = 0;
    // A local http address is answered by this computer: a redirect from it
    // could lead anywhere, so none is followed.
    settings.follow_redirects = address.starts_with("https://");
    settings.user_agent = user_agent();
    auto answer = tiles::fetch::fetch_checked(settings, address, max_bytes);
    if (!answer) {
        const std::uint64_t cap = std::min(max_bytes, tiles::fetch::kDownloadLimit);
        if (tiles::fetch::passed_limit(answer.error(), cap))
            return base::fail(shown + " is larger than " + std::to_string(max_bytes >> 20) + " MB");
        return base::fail(shown + ": " + answer.error());
    }
    return std::move(*answer);
}

base::Result<std::vector<Entry>> parse(std::string_view text, std::string_view registry_address) {
    using lenient::ListShape;
    ListShape shape = ListShape::Other;
    Reading reading{registry_address, {}, {}};
    auto r = record::read_text(text, [&](In& in) {
        shape = lenient::read_listed(
            in, "plugins", [&] { reading.read_list(in); }, [&] { reading.reset(); });
    });
    if (!r) return base::fail("the plugin registry isn't valid JSON: " + r.error());
    if (shape == ListShape::Object) return base::fail("the plugin registry has no 'plugins' list");
    if (shape == ListShape::Other) return base::fail("the plugin registry isn't a list of plugins");
    sort_by_name(reading.entries);
    return std::move(reading.entries);
}

base::Result<std::vector<std::string>> fetch_blocklist(std::string_view address,
                                                       std::string_view text) {
    auto list = Blocklist::parse(text);
    if (!list) return base::fail(std::move(list.error()));
    if (is_default_address(address)) {
        // The cache is a convenience for the next start: failing to keep it
        // changes nothing now.
        if (const auto folder = plugins::dir()) {
            std::error_code ec;
            std::filesystem::create_directories(*folder, ec);
            if (!ec) (void)base::write_atomic(*folder / "blocklist.json", text);
        }
    }
    return apply_blocklist(address, std::move(*list));
}

}  // namespace orvella::plugins::registry
