/*
 * Turns what a user or a command names as a data source into a cleaned entry of the session's
 * lists. Two ways lead in: DataSource::from_params reads a source given outright, and
 * Session::remember_source derives one from the parameters of an adding command through a table of
 * rules. Both give an uncleaned source; sources::normalize then checks the kind, redacts and
 * measures the address, settles the name and filters the extra texts. SourceLists::add and
 * push_recent run that step before they compare or store, so entries are matched by their redacted
 * addresses.
 */
#include "engine/sources.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "data/db/credentials.hpp"
#include "data/s3_address.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

namespace credentials = data::db::credentials;
using data::db::find_userinfo_end;
using data::db::percent_decode;
using data::db::strip_control_chars_n;

namespace text = base::text;

namespace {

// The single message for an address that normalize refuses, whether it is empty, too long, holds
// control characters or is an S3 form that does not parse.
constexpr std::string_view kNeedsAddress =
    "a source needs an address (a path, web address or connection)";
// Limits names derived from an address; names given by the caller have their own, larger limit,
// kMaxNameChars.
constexpr std::size_t kMaxNameFromAddress = 80;

// Built from kKinds, so error messages follow that array when a kind is added or removed.
std::string kinds_list() {
    std::string out;
    for (std::string_view k : sources::kKinds) {
        if (!out.empty()) out.append(", ");
        out.append(k);
    }
    return out;
}

// Looks the kind up exactly. The table has to be kept in step with kKinds: a kind without a row
// gives an empty view, which to_json writes as an empty "addWith".
std::string_view add_with(std::string_view kind) {
    static constexpr std::pair<std::string_view, std::string_view> kHints[] = {
        {"file", "layer.addData {path}"},
        {"url", "layer.addUrl {url}"},
        {"tiles", "map.addTiles {url}"},
        {"service", "service.layers {url}, then service.add {url, layer}"},
        {"database", "info.databaseTables {database}, then layer.addDatabase {database, layer?}"},
        {"zarr", "raster.zarrInfo, then layer.addZarr {url or path, variable}"},
        {"stac", "stac.collections {url} and stac.search {url, collections}"},
        {"sample", "layer.addSample {name}"},
        {"s3", "s3.list, then layer.addUrl {url: s3://\u2026}"},
    };
    for (const auto& [k, hint] : kHints) {
        if (k == kind) return hint;
    }
    return {};
}

// Name and extra texts do not count. Two sources with the same kind and address but a different
// "layer" extra are therefore one entry, and the later one takes the place of the earlier.
bool same_source(const DataSource& a, const DataSource& b) {
    return a.kind == b.kind && a.address == b.address;
}

// Sets a key of the extra texts, keeping the keys in byte order.
void set_extra(SourceExtra& extra, std::string key, std::string value) {
    // The binary search relies on the keys being sorted already, and inserting at the found
    // position keeps them so. A key that is present has its value overwritten, so no key appears
    // twice.
    auto it =
        std::lower_bound(extra.begin(), extra.end(), key,
                         [](const auto& member, const std::string& k) { return member.first < k; });
    if (it != extra.end() && it->first == key) {
        it->second = std::move(value);
    } else {
        extra.emplace(it, std::move(key), std::move(value));
    }
}

// Whether a parameter holds a text that is not blank: that text, trimmed.
std::optional<std::string> non_empty_param(const nlohmann::json& params, std::string_view key) {
    // param_str gives an empty text for a blank parameter; turning that into none here lets
    // callers go on to a fallback.
    auto value = sources::param_str(params, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// How the adding commands' parameters become a recent source.
enum class AddressRule : std::uint8_t { NonEmpty, AnyText };

// One row tells how one command's parameters are read. The address is sought in order:
// address_key, then fallback_key, then fallback_address. With AnyText a blank address counts as
// found, which ends the search with an empty text.
struct RecordRule {
    std::string_view id;
    std::string_view kind;
    std::string_view address_key;
    AddressRule rule = AddressRule::NonEmpty;
    std::string_view fallback_key;      // a non-empty text tried when the address key gives none
    std::string_view fallback_address;  // used when neither gives one
    bool named = false;                 // "name" when a text
    std::array<std::string_view, 2> extras{};  // copied when not blank
    std::string_view text_extra;               // copied when a text, even an empty one
};

// Rows are filled by position, so a new field in RecordRule must go at the end or every row has to
// change. The parameter names and kinds here must match the commands' own; a kind outside kKinds
// would be refused by normalize.
constexpr RecordRule kRecordRules[] = {
    {"service.add", "service", "url", AddressRule::NonEmpty, {}, {}, false, {"layer", "type"}, {}},
    {"service.import",
     "service",
     "url",
     AddressRule::NonEmpty,
     {},
     {},
     false,
     {"layer", "type"},
     {}},
    {"layer.addUrl", "url", "url", AddressRule::NonEmpty, {}, {}, true, {"layer"}, {}},
    {"layer.addDownload", "url", "url", AddressRule::NonEmpty, {}, {}, true, {"layer"}, {}},
    {"map.addTiles", "tiles", "url", AddressRule::AnyText, {}, {}, true, {}, "kind"},
    {"stac.addCube",
     "stac",
     "url",
     AddressRule::NonEmpty,
     {},
     sources::kDefaultStacApi,
     false,
     {"collection", "asset"},
     {}},
    {"stac.addAsset", "stac", "url", AddressRule::AnyText, {}, {}, false, {"asset"}, {}},
    {"layer.addData", "file", "path", AddressRule::NonEmpty, {}, {}, true, {"layer"}, {}},
    {"layer.addZarr", "zarr", "url", AddressRule::NonEmpty, "path", {}, false, {"variable"}, {}},
    {"layer.addDatabase",
     "database",
     "database",
     AddressRule::NonEmpty,
     {},
     {},
     false,
     {"layer"},
     {}},
    {"layer.addSample", "sample", "name", AddressRule::NonEmpty, {}, {}, false, {}, {}},
};

}  // namespace

// Measures how often the character class switches, since words rarely mix cases and digits while
// random keys do. "a1B2c3D4e5F6g7H8i9J0" has 19 changes in 20 letters and digits, and 190 >= 60
// makes it a secret. "NorthernRoadNetworkMap" has 3 changes in 22 letters, and 30 >= 66 fails.
bool looks_like_secret(std::string_view value) {
    std::string_view s = text::trim(value);
    // Counts characters after trimming, not bytes, so multi-byte text does not reach the limit
    // early.
    if (text::char_count(s) < 20) return false;
    enum Class : std::uint8_t { None, Lower, Upper, Digit };
    std::size_t classified = 0;
    std::size_t changes = 0;
    Class prev = None;
    while (!s.empty()) {
        const auto d = text::decode_one(s);
        s.remove_prefix(d.len);
        if (d.valid && text::is_white_space(d.cp)) return false;
        Class cls = None;
        if (d.cp >= 'a' && d.cp <= 'z')
            cls = Lower;
        else if (d.cp >= 'A' && d.cp <= 'Z')
            cls = Upper;
        else if (d.cp >= '0' && d.cp <= '9')
            cls = Digit;
        if (cls != None) {
            ++classified;
            // A capital before small letters is how words start, not a change.
            if (prev != None && prev != cls && !(prev == Upper && cls == Lower)) ++changes;
        }
        // A character outside the three classes resets the comparison: in "ab-12" the step from b
        // to 1 is no change, because the hyphen stands between them.
        prev = cls;
    }
    // The 30 % limit in whole numbers, which avoids a division and its rounding.
    return 10 * changes >= 3 * classified;
}

// Writes the address as it is held. Redaction happens in sources::normalize, so a source straight
// from from_params or remember_source still shows whatever its address carried.
nlohmann::json DataSource::to_json() const {
    nlohmann::json j = nlohmann::json::object();
    j["kind"] = kind;
    j["name"] = name;
    j["address"] = address;
    if (!extra.empty()) {
        nlohmann::json members = nlohmann::json::object();
        for (const auto& [key, value] : extra) members[key] = value;
        j["extra"] = std::move(members);
    }
    j["addWith"] = std::string(add_with(kind));
    return j;
}

// Only the types of the members are checked here; whether the kind is known and the address usable
// is left to normalize. A "name" or "extra" of the wrong type is ignored rather than refused.
base::Result<DataSource> DataSource::from_params(const nlohmann::json& params) {
    if (!params.is_object()) return base::fail("kind is required (" + kinds_list() + ")");
    const auto kind = params.find("kind");
    if (kind == params.end() || !kind->is_string())
        return base::fail("kind is required (" + kinds_list() + ")");
    const auto address = params.find("address");
    if (address == params.end() || !address->is_string()) return base::fail("address is required");
    DataSource source;
    source.kind = std::string(text::trim(kind->get_ref<const std::string&>()));
    source.address = address->get<std::string>();
    if (const auto name = params.find("name"); name != params.end() && name->is_string()) {
        source.name = name->get<std::string>();
    }
    if (const auto extra = params.find("extra"); extra != params.end() && extra->is_object()) {
        // Object members come in key order; only texts can ever be kept.
        for (auto it = extra->begin(); it != extra->end(); ++it) {
            if (it->is_string()) source.extra.emplace_back(it.key(), it->get<std::string>());
        }
    }
    return source;
}

// The pointer leads into this object and is valid only as long as it lives. Changes made through
// it do not count up revision; the caller has to do that.
base::Result<std::vector<DataSource>*> SourceLists::list_mut(std::string_view list) {
    if (list == "saved") return &saved;
    if (list == "recent") return &recent;
    if (list == "favourites") return &favourites;
    return base::fail("unknown list '" + std::string(list) + "' (favourites, saved or recent)");
}

base::Result<DataSource> SourceLists::add(std::string_view list, DataSource source) {
    // Runs before the list is looked up, so a bad source is reported ahead of a wrong list name,
    // and the comparison below sees a redacted address.
    auto normalized = sources::normalize(std::move(source));
    if (!normalized) return base::fail(normalized.error());
    auto target = list_mut(list);
    if (!target) return base::fail(target.error());
    std::vector<DataSource>& entries = **target;
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const DataSource& e) { return same_source(e, *normalized); });
    // Checked before the limit, so a full list still accepts a new name or new extra texts for an
    // entry it already holds.
    if (same != entries.end()) {
        *same = *normalized;
    } else if (entries.size() >= kMaxKept) {
        return base::fail("up to " + std::to_string(kMaxKept) + " sources in " + std::string(list));
    } else {
        entries.push_back(*normalized);
    }
    // Reached only after an entry was replaced or appended; the failing paths above leave both the
    // list and the counter untouched.
    ++revision;
    return normalized;
}

void SourceLists::push_recent(DataSource source) {
    auto normalized = sources::normalize(std::move(source));
    if (!normalized) return;
    // Taking the equal entry out first keeps the list free of duplicates and means that reopening
    // a known source pushes no other one out. It must also come before the insertion, which moves
    // the normalised source away.
    std::erase_if(recent, [&](const DataSource& e) { return same_source(e, *normalized); });
    recent.insert(recent.begin(), std::move(*normalized));
    // One entry is added per call, so a list of 20 grows to 21 and loses its last, oldest one.
    if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
    ++revision;
}

namespace sources {

base::Result<DataSource> normalize(DataSource source) {
    if (std::find(kKinds.begin(), kKinds.end(), source.kind) == kKinds.end()) {
        return base::fail("unknown kind '" + source.kind + "' (" + kinds_list() + ")");
    }

    // Comes first because everything after it works on the cleaned address: the length check, the
    // name derived from it and the comparison in the lists. A secret removed here cannot return
    // through a derived name.
    source.address = redact_address(source.address);
    // A saved S3 address is as long as the address it wraps (and its head).
    std::size_t length = source.address.size();
    // Control characters and invalid UTF-8 are refused in an address, while in a name control
    // characters are merely stripped: changing an address could make it point elsewhere.
    bool readable = text::is_valid_utf8(source.address) && !text::has_control(source.address);
    const auto split = split_archive_prefix(source.address);
    // An S3 address may stand behind an archive prefix, so the part after the prefix is parsed
    // when there is one. An error means a malformed S3 form; success without a value means some
    // other kind of address.
    const auto parsed =
        data::S3Address::parse(split ? split->second : std::string_view(source.address));
    if (!parsed) {
        readable = false;
    } else if (parsed->has_value()) {
        // Replaces the full length by that of the wrapped address plus the archive head, so the
        // parts that the saved form adds do not use up the 2,048 bytes.
        length = (*parsed)->address.size() + (split ? split->first.size() : 0);
    }
    if (!readable || source.address.empty() || length > kMaxAddressBytes)
        return base::fail(std::string(kNeedsAddress));

    source.name = strip_control_chars_n(text::trim(source.name), kMaxNameChars);
    if (source.name.empty()) source.name = name_from_address(source.address);

    // Brings equal keys together for the duplicate check below, and being stable keeps them in the
    // order given, so the first acceptable value wins. With "layer" given as 600 bytes and then as
    // "roads", the first is skipped for its size and "roads" is kept.
    std::stable_sort(source.extra.begin(), source.extra.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    SourceExtra kept;
    for (auto& [key, value] : source.extra) {
        // Counts kept members only, so rejected ones take no place. As the keys are sorted, those
        // beyond the eighth in byte order are the ones dropped.
        if (kept.size() == kMaxExtraMembers) break;
        if (!kept.empty() && kept.back().first == key) continue;
        if (key.size() > kMaxExtraKeyBytes || value.size() > kMaxExtraValueBytes) continue;
        if (credentials::is_secret_name(key) || !text::is_valid_utf8(key) ||
            !text::is_valid_utf8(value))
            continue;
        kept.emplace_back(std::move(key), std::move(value));
    }
    source.extra = std::move(kept);
    return source;
}

// Tries the special forms before the general one, and the order matters: each branch returns, so a
// form that reached the "://" branch too early would lose parts it needs, such as the user of a
// MySQL address.
std::string redact_address(std::string_view address) {
    // The forms below are recognised by how an address starts: white space in
    // front must not let one pass with its password.
    const std::string_view s = text::trim(address);
    // A saved S3 address behind an archive prefix: the head stays as it is.
    if (const auto split = split_archive_prefix(s);
        split && split->second.starts_with(data::S3Address::kPrefix)) {
        // The recursion works on the shorter text after the "@", so it ends; the same holds for
        // the wrapped address below.
        return std::string(split->first) + redact_address(split->second);
    }
    // A saved S3 address keeps its form; only the address it wraps is cleaned.
    if (const auto parsed = data::S3Address::parse(s); parsed && parsed->has_value()) {
        const data::S3Address& saved = **parsed;
        auto formatted =
            data::S3Address::format(saved.token, saved.endpoint, redact_address(saved.address));
        if (formatted) return std::move(*formatted);
    }
    // MySQL keeps its user; its secret query items go as they go everywhere.
    if (credentials::is_mysql_address(s))
        return credentials::url_without_secrets(s).value_or(std::string(s));
    if (auto split = credentials::split_password(s)) return std::move(split->address);
    if (text::starts_with_ignore_case(s, "postgres:") ||
        text::starts_with_ignore_case(s, "postgresql:") ||
        text::starts_with_ignore_case(s, "pg:")) {
        // An address that cannot be read becomes empty instead of being passed on with its
        // password, and normalize then refuses it.
        std::string hidden = credentials::redact_postgres_address(s).value_or(std::string());
        // Query parameters are stripped only from the URL form; a text without "://" is left as
        // redact_postgres_address made it.
        if (hidden.find("://") != std::string::npos) credentials::strip_secret_params(hidden);
        return hidden;
    }
    if (const std::size_t sep = s.find("://"); sep != std::string_view::npos) {
        std::string_view rest = s.substr(sep + 3);
        // A generic address loses its whole user information and its fragment.
        if (const auto at = find_userinfo_end(rest)) rest.remove_prefix(*at + 1);
        rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
        std::string out(s.substr(0, sep + 3));
        out.append(rest);
        credentials::strip_secret_params(out);
        return out;
    }
    // No known form and no "://", as with a file path: only the white space around it is gone.
    return std::string(s);
}

std::optional<std::string> shareable_address(std::string_view address) {
    std::string shared = redact_address(address);
    // Compared with the trimmed text because redact_address trims too; otherwise a mere leading
    // space would count as something taken out.
    if (shared == text::trim(address)) return std::nullopt;
    return shared;
}

// Changes the caller's texts in place through pointers that must not be null. The result matches
// the input by index, so the originals can be put back after writing. It still holds the full
// addresses, secrets included, and must not go into the shared file itself.
std::vector<std::optional<std::string>> make_shareable(const std::vector<std::string*>& addresses) {
    std::vector<std::optional<std::string>> replaced(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (auto shared = shareable_address(*addresses[i])) {
            replaced[i] = std::exchange(*addresses[i], std::move(*shared));
        }
    }
    return replaced;
}

std::string name_from_address(std::string_view address) {
    std::string_view s = address.substr(0, std::min(address.find_first_of("?#"), address.size()));
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    if (const std::size_t slash = s.find_last_of("/\\"); slash != std::string_view::npos)
        s.remove_prefix(slash + 1);
    // A dot in first place is no extension, so ".cache" keeps its name instead of becoming empty.
    if (const std::size_t dot = s.rfind('.'); dot != std::string_view::npos && dot > 0)
        s = s.substr(0, dot);
    s = text::first_chars(s, kMaxNameFromAddress);
    // Nothing is left of an address such as "/", so its own beginning serves as the name.
    if (s.empty()) s = text::first_chars(address, kMaxNameFromAddress);
    return std::string(s);
}

// Both parts are views into the given text, which must outlive them. The prefixes are matched with
// their case, and a prefix without a later "@" counts as no split at all.
std::optional<std::pair<std::string_view, std::string_view>> split_archive_prefix(
    std::string_view address) {
    for (std::string_view prefix : {std::string_view("pmtiles:"), std::string_view("cog:")}) {
        if (!address.starts_with(prefix)) continue;
        const std::size_t at = address.find('@', prefix.size());
        if (at == std::string_view::npos) return std::nullopt;
        return std::pair{address.substr(0, at + 1), address.substr(at + 1)};
    }
    return std::nullopt;
}

// A blank text comes back as an empty string, not as none; callers that treat blank as missing use
// non_empty_param.
std::optional<std::string> param_str(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return std::nullopt;
    const auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return std::string(text::trim(it->get_ref<const std::string&>()));
}

void copy_param(SourceExtra& extra, const nlohmann::json& params, std::string_view key) {
    if (auto value = non_empty_param(params, key))
        set_extra(extra, std::string(key), std::move(*value));
}

}  // namespace sources

// Only builds the source and stores nothing. For "layer.addZarr" with a blank "url", "path" set to
// "/d/t.zarr" and "variable" set to "temp", the path becomes the address, the kind is "zarr" and
// the extra texts hold variable = temp.
std::optional<DataSource> Session::remember_source(std::string_view id,
                                                   const nlohmann::json& params) const {
    if (!params.is_object()) return std::nullopt;
    const auto rule = std::find_if(std::begin(kRecordRules), std::end(kRecordRules),
                                   [&](const RecordRule& r) { return r.id == id; });
    // Commands without a row open nothing worth remembering here, which is no error.
    if (rule == std::end(kRecordRules)) return std::nullopt;

    std::optional<std::string> address = rule->rule == AddressRule::NonEmpty
                                             ? non_empty_param(params, rule->address_key)
                                             : sources::param_str(params, rule->address_key);
    if (!address && !rule->fallback_key.empty())
        address = non_empty_param(params, rule->fallback_key);
    if (!address && !rule->fallback_address.empty()) address = std::string(rule->fallback_address);
    if (!address) return std::nullopt;

    DataSource source;
    source.kind = std::string(rule->kind);
    source.address = std::move(*address);
    if (rule->named) source.name = sources::param_str(params, "name").value_or(std::string());
    for (std::string_view key : rule->extras) {
        // Rows with fewer than two extras leave empty keys in the fixed array; these are skipped.
        if (!key.empty()) sources::copy_param(source.extra, params, key);
    }
    if (!rule->text_extra.empty()) {
        // Unlike copy_param this keeps a blank text, so an empty "kind" of map.addTiles is
        // recorded as empty rather than left out.
        if (auto value = sources::param_str(params, rule->text_extra)) {
            set_extra(source.extra, std::string(rule->text_extra), std::move(*value));
        }
    }
    return source;
}

}  // namespace orvella::engine
