/*
 * Turns text, numeric codes and saved forms into packed coordinate-system handles, and turns a
 * handle into a transform to and from WGS 84 longitude/latitude. Parsing ends in a fixed handle,
 * an EPSG lookup or the custom registry. EPSG texts sit in a process-wide atomic table, while
 * custom entries sit behind a mutex and are reached through the index in the handle. Journals form
 * a stack per thread and decide whether newly registered entries stay or are rolled back. Building
 * a transform resolves the handle once, so later conversions touch neither the table nor the
 * registry.
 */
#include "data/crs/crs.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "data/crs/crs_tables.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/wkt.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::data {

namespace {

// The conversion constants are fixed to these literals so that every build
// gives the same bits.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compared by value wherever typed entries are counted, so an entry with this label counts as
// typed wherever it came from.
constexpr std::string_view kTypedLabel = "Custom PROJ";
constexpr std::string_view kWgs84Definition = "+proj=longlat +datum=WGS84 +no_defs";
constexpr std::string_view kAeqdProbe =
    "+proj=aeqd +lat_0=0 +lon_0=0 +datum=WGS84 +units=m +no_defs";

// Gives none if either coordinate is NaN or infinite, so a conversion that overflowed is reported
// as a failure instead of passing on a bad point.
std::optional<geom::Coord> finite_or_none(double x, double y) {
    geom::Coord c{x, y};
    if (!geom::is_finite(c)) return std::nullopt;
    return c;
}

bool contains(std::string_view s, std::string_view what) {
    return s.find(what) != std::string_view::npos;
}

// Longitude/latitude definitions under any of the library's names for them.
bool is_longlat_text(std::string_view proj4) {
    return contains(proj4, "+proj=longlat") || contains(proj4, "+proj=latlong") ||
           contains(proj4, "+proj=lonlat") || contains(proj4, "+proj=latlon");
}

// ---------------------------------------------------------------------------
// EPSG definitions: the library's table, then the extra table, each code
// looked up once per process and kept.
// ---------------------------------------------------------------------------

// Marks a code known to have no definition.
const std::string kNoDefinition;

// One slot for each 16-bit code, so indexing needs no range check. Null means not looked up yet,
// the address of kNoDefinition means known to be missing, and any other pointer is a heap string.
std::array<std::atomic<const std::string*>, 65536>& definition_cache() {
    static std::array<std::atomic<const std::string*>, 65536> cache{};
    return cache;
}

// Returns null for a code without a definition. A string once stored in a slot is neither replaced
// nor freed, so callers may keep pointers and views into it.
const std::string* raw_definition(std::uint16_t code) {
    auto& slot = definition_cache()[code];
    // The acquire load pairs with the release in the exchange below, so a thread that sees the
    // pointer also sees the finished string.
    if (const std::string* known = slot.load(std::memory_order_acquire)) {
        return known == &kNoDefinition ? nullptr : known;
    }
    const std::string* found = &kNoDefinition;
    if (code != 0) {
        if (auto text = proj::epsg_proj_text(code)) {
            found = new std::string(std::move(*text));
        } else if (auto extra = crs::extra_epsg_definition(code)) {
            found = new std::string(*extra);
        }
    }
    // The slot is filled only if it is still null. Threads racing on one code may each build a
    // string, but they all return the address that was stored first.
    const std::string* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, found, std::memory_order_acq_rel)) {
        // Another thread stored the same code first; keep its text.
        if (found != &kNoDefinition) delete found;
        // A failed exchange has written the winner's pointer into `expected`; it may also be the
        // no-definition marker, which the return below handles.
        found = expected;
    }
    return found == &kNoDefinition ? nullptr : found;
}

// ---------------------------------------------------------------------------
// The custom registry
// ---------------------------------------------------------------------------

struct Registry {
    // Guards every other field. `entries` and `owner` must keep the same length, and a slot with a
    // non-zero owner holds an entry.
    std::mutex lock;
    // A slot emptied by a journal's rollback holds null until it is reused.
    std::vector<std::shared_ptr<const CustomCrs>> entries;
    // Per slot: the token of the journal that added the entry and may still
    // take it back, or 0 once the entry is settled.
    std::vector<std::uint64_t> owner;
    // Smaller than entries.size() when there are gaps: five slots with slot 2 emptied give 4. The
    // capacity limit is tested against this count.
    std::size_t live = 0;          // non-null entries
    std::size_t typed_labels = 0;  // entries labelled "Custom PROJ"
};

// The innermost journal open on this thread.
thread_local crs::RegistrationJournal* t_journal = nullptr;
// Incremented before use, so the first token is 1 and 0 stays free to mean a settled entry.
std::atomic<std::uint64_t> g_journal_tokens{0};

Registry& registry() {
    static Registry r;
    return r;
}

// The parse runs once and its result, success or error, is copied to every caller.
base::Result<proj::Definition> wgs84_definition() {
    static const base::Result<proj::Definition> def = proj::Definition::parse(kWgs84Definition);
    return def;
}

// ---------------------------------------------------------------------------
// Parsing helpers
// ---------------------------------------------------------------------------

bool all_ascii_digits(std::string_view s) {
    // Without this test an empty text would pass the loop and count as digits.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Screens a definition typed by a user, token by token, before registering it under the typed
// label. The first refused parameter ends the work with nothing registered.
base::Result<Crs> parse_typed_proj(std::string_view text) {
    if (text.size() > crs::kMaxTypedDefinitionBytes)
        return base::fail("coordinate system definition is too long");
    // The caller matched "+proj=" in any letter case, so the first five characters are rewritten
    // in lower case: "+PROJ=utm" becomes "+proj=utm".
    std::string definition = "+proj";
    definition += text.substr(5);
    for (std::string_view token : base::text::white_space_words(definition)) {
        // All leading plus signs are dropped, so "init=x", "+init=x" and "++init=x" are tested
        // under the same key.
        std::string_view bare = token;
        while (!bare.empty() && bare.front() == '+') bare.remove_prefix(1);
        std::string_view key = bare, value;
        // A token without '=' is all key and has an empty value.
        if (auto eq = bare.find('='); eq != std::string_view::npos) {
            key = bare.substr(0, eq);
            value = bare.substr(eq + 1);
        }
        if (crs::is_forbidden_parameter(key, value)) {
            return base::fail("parameter '+" + std::string(bare) +
                              "' is not allowed in coordinate system definition");
        }
        // Applies to the value of any key, so "+datum=../x" is refused even though "datum" itself
        // is an allowed key.
        if (contains(value, "..") || contains(value, "/") || contains(value, "\\")) {
            return base::fail(
                "file path in parameter is not allowed in coordinate system definition");
        }
    }
    CustomCrs entry;
    entry.proj4 = std::move(definition);
    entry.label = std::string(kTypedLabel);
    return Crs::register_custom(std::move(entry), true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Crs
// ---------------------------------------------------------------------------

bool Crs::operator==(const Crs& o) const {
    // Handles are kept canonical (unused bits cleared), so equal systems pack alike.
    return bits_ == o.bits_;
}

std::uint64_t pack_optional(const std::optional<Crs>& crs) {
    return crs ? crs->packed() : std::uint64_t(Crs::kNoneKind);
}

// Bits with an unknown kind survive from_packed unchanged, so the validity test is what turns
// them, and the absent marker, into none.
std::optional<Crs> unpack_optional(std::uint64_t bits) {
    Crs c = Crs::from_packed(bits);
    if (!c.valid()) return std::nullopt;
    return c;
}

// Tries the forms in a fixed order, and a text that matches an early form is not offered to later
// ones: a bad WKT text reports the WKT error.
base::Result<Crs> Crs::parse(std::string_view input) {
    const std::string_view text = base::text::trim(input);
    // 1. WKT.
    if (contains(text, "[")) {
        // The bracket test has to come first because WKT often holds AUTHORITY["EPSG",...], which
        // would also satisfy the code test further down.
        auto r = crs::wkt_to_proj(text);
        if (!r) return base::fail(std::move(r.error()));
        return r->crs;
    }
    // 2. A typed PROJ text.
    if (base::text::starts_with_ignore_case(text, "+proj=")) {
        return parse_typed_proj(text);
    }
    const std::string upper = base::text::ascii_uppercase(text);
    // 3. CRS84 names (the OGC name and URN forms).
    if (upper.size() > 4 && upper.ends_with("CRS84")) return lonlat();
    // 4. VN-2000 names.
    const std::string reduced = base::text::alnum_upper(text);
    // The bare name does not say which zone is meant, so it is refused with the choices listed. It
    // must be tested before the prefix test, which it would also match.
    if (reduced == "VN2000") {
        return base::fail(
            "coordinate system '" + base::text::quoted_prefix(text) +
            "' is ambiguous: specify 'VN-2000 / UTM zone 48N' (vn2000Utm48, EPSG:3405), "
            "'VN-2000 / UTM zone 49N' (vn2000Utm49, EPSG:3406), or TM-3 ('vn2000tm3' / "
            "'VN-2000 / TM-3')");
    }
    if (reduced.starts_with("VN2000")) {
        // A recognised name can still fail when its code has no definition; it then gets the same
        // error as an unrecognised one.
        if (auto code = crs::vn2000_code(text)) {
            if (auto c = from_code(*code)) return *c;
        }
        return base::fail("unknown coordinate system '" + base::text::quoted_prefix(text) + "'");
    }
    // 5. Codes.
    std::string_view code_part = text;
    // Keeps what follows the last ':' or '/': "EPSG:4326" gives "4326" and
    // "urn:ogc:def:crs:EPSG::3405" gives "3405".
    if (auto cut = text.find_last_of(":/"); cut != std::string_view::npos)
        code_part = text.substr(cut + 1);
    code_part = base::text::trim(code_part);
    // A trailing number alone is not enough: "foo/4326" is neither all digits nor mentions EPSG,
    // so it falls through to the general error.
    const bool code_text = all_ascii_digits(text) || contains(upper, "EPSG");
    if (code_text) {
        // The 32-bit limit protects the cast below: 4294971622 would otherwise wrap round to 4326.
        // Larger numbers get the general error.
        if (auto n = base::parse_u64(code_part, true); n && *n <= 0xFFFF'FFFFull) {
            if (auto c = from_code(std::uint32_t(*n))) return *c;
            return base::fail("unknown coordinate system EPSG:" + std::to_string(*n));
        }
    }
    return base::fail("'" + base::text::quoted_prefix(text) +
                      "': give a coordinate system as EPSG:<code>, WKT, or +proj string");
}

std::optional<Crs> Crs::from_code(std::uint32_t code) {
    // These aliases need no table entry. They must be matched before the range test, since 102100,
    // 102113 and 900913 are all above 65535.
    switch (code) {
        case 4326:
            return lonlat();
        case 3857:
        case 3785:
        case 102100:
        case 102113:
        case 900913:
            return web_mercator();
        default:
            break;
    }
    // Must precede the narrowing casts, or 69862 would be looked up as 4326.
    if (code > 0xFFFF) return std::nullopt;
    if (!crs::epsg_definition(std::uint16_t(code))) return std::nullopt;
    return epsg(std::uint16_t(code));
}

// Finds the entry with the same PROJ text or stores a new one in the first empty slot, else at the
// end. The limits are tested only after the search, so a known text still resolves when the
// registry is full.
base::Result<Crs> Crs::register_custom(CustomCrs entry, bool typed) {
    // The definition is checked before the registry is touched, so that the
    // lock is never held while the library works.
    if (auto err = crs::custom_definition_error(entry.proj4)) return base::fail(std::move(*err));

    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // The size itself stands for "no empty slot found".
    std::size_t free_slot = r.entries.size();
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        const auto& found = r.entries[i];
        if (!found) {
            // The scan goes on past a gap, because the same text may sit in a later slot and
            // stopping here would store it twice.
            if (free_slot == r.entries.size()) free_slot = i;
            continue;
        }
        // Texts are compared byte for byte, so definitions that differ only in spacing or
        // parameter order get separate entries.
        if (found->proj4 != entry.proj4) continue;
        // Found from outside the journals that may take it back: someone else
        // now holds it, so it stays.
        if (r.owner[i] != 0) {
            // An entry owned by any journal in this thread's stack is still "own". If another
            // thread finds an entry owned by token 7, the owner becomes 0 and journal 7 will skip
            // it on rollback.
            bool own = false;
            for (auto* j = t_journal; j && !own; j = j->outer_) own = j->token_ == r.owner[i];
            if (!own) r.owner[i] = 0;
        }
        if (found->geotiff_keys.empty() && !entry.geotiff_keys.empty()) {
            // A later GeoTIFF definition of the same text adds its keys.
            if (found->label == kTypedLabel) --r.typed_labels;
            if (entry.label == kTypedLabel) ++r.typed_labels;
            // The slot gets a new object, so existing handles see the added keys, while holders of
            // the old shared pointer keep an unchanged entry.
            r.entries[i] = std::make_shared<const CustomCrs>(std::move(entry));
        }
        // Kind 3 goes in the low bits and the slot in the upper 32: slot 5 packs to
        // 0x0000000500000003.
        return from_packed(3u | (std::uint64_t(i) << 32));
    }
    if (r.live >= crs::kMaxCustomEntries)
        return base::fail("too many coordinate systems defined by files");
    // The limit binds only typed requests, but the count it is compared with includes every entry
    // bearing the typed label.
    if (typed && r.typed_labels >= crs::kMaxTypedEntries) {
        return base::fail("too many coordinate systems typed as PROJ strings");
    }
    // Room is made before anything changes, so the push_back below cannot fail for lack of memory
    // and leave a stored entry that its journal does not know about.
    if (t_journal) t_journal->added_.reserve(t_journal->added_.size() + 1);
    // Has to read the label before `entry` is moved from below.
    if (entry.label == kTypedLabel) ++r.typed_labels;
    if (free_slot == r.entries.size()) {
        r.entries.emplace_back();
        r.owner.push_back(0);
    }
    r.entries[free_slot] = std::make_shared<const CustomCrs>(std::move(entry));
    r.owner[free_slot] = t_journal ? t_journal->token_ : 0;
    ++r.live;
    if (t_journal) t_journal->added_.push_back(static_cast<std::uint32_t>(free_slot));
    return from_packed(3u | (std::uint64_t(free_slot) << 32));
}

std::string Crs::code_text() const {
    switch (kind()) {
        case CrsKind::LonLat:
            return "EPSG:4326";
        case CrsKind::WebMercator:
            return "EPSG:3857";
        case CrsKind::Epsg:
            return "EPSG:" + std::to_string(epsg_code());
        case CrsKind::Custom:
            // The entry can be gone although the handle is well formed, for instance after a
            // journal rolled it back.
            if (auto c = custom()) return c->label;
            return "an unknown custom coordinate system";
    }
    return "an unknown coordinate system";
}

// Decided from the definition text alone, without building a transform. A code or index that finds
// no definition gives false.
bool Crs::is_geographic() const {
    switch (kind()) {
        case CrsKind::LonLat:
            return true;
        case CrsKind::WebMercator:
            return false;
        case CrsKind::Epsg: {
            auto def = crs::epsg_definition(epsg_code());
            return def && is_longlat_text(*def);
        }
        case CrsKind::Custom: {
            auto c = custom();
            return c && is_longlat_text(c->proj4);
        }
    }
    return false;
}

// Gives null for other kinds, for an index past the end and for an emptied slot. The returned
// pointer shares ownership, so the entry stays usable after the lock is released or the slot is
// emptied.
std::shared_ptr<const CustomCrs> Crs::custom() const {
    if (!valid() || kind() != CrsKind::Custom) return nullptr;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const std::size_t i = custom_index();
    if (i >= r.entries.size()) return nullptr;
    return r.entries[i];
}

SavedCrs Crs::to_saved() const {
    switch (kind()) {
        case CrsKind::LonLat:
            return SavedCrs{SavedCrs::LonLat{}};
        case CrsKind::WebMercator:
            return SavedCrs{SavedCrs::WebMercator{}};
        case CrsKind::Epsg:
            return SavedCrs{SavedCrs::Epsg{epsg_code()}};
        case CrsKind::Custom:
            // Saves the text and label in place of the index, which means nothing in another
            // process. The GeoTIFF keys are not carried over.
            if (auto c = custom()) return SavedCrs{SavedCrs::Proj{c->proj4, c->label}};
            break;
    }
    // A handle that names no system has no saved form; longitude/latitude is
    // the system's meeting point and the safest reading.
    return SavedCrs{SavedCrs::LonLat{}};
}

base::Result<Crs> SavedCrs::to_crs() const {
    if (std::holds_alternative<LonLat>(v)) return Crs::lonlat();
    if (std::holds_alternative<WebMercator>(v)) return Crs::web_mercator();
    if (const auto* e = std::get_if<Epsg>(&v)) return Crs::epsg(e->code);
    const auto& p = std::get<Proj>(v);
    CustomCrs entry;
    entry.proj4 = p.proj4;
    entry.label = p.label;
    // Passing false skips the limit on typed entries, so a saved system labelled "Custom PROJ" is
    // not refused by it, though it still adds to that count.
    return Crs::register_custom(std::move(entry), false);
}

// ---------------------------------------------------------------------------
// crs:: functions
// ---------------------------------------------------------------------------

namespace crs {

bool aeqd_supported() {
    static const bool supported = proj::Definition::parse(kAeqdProbe).has_value();
    return supported;
}

namespace detail {

// The flag is applied after the cached lookup, so the cache holds the same text for either value
// of it.
std::optional<std::string_view> epsg_definition_with(std::uint16_t code, bool aeqd_ok) {
    const std::string* def = raw_definition(code);
    if (!def) return std::nullopt;
    if (!aeqd_ok && contains(*def, "+proj=aeqd")) return std::nullopt;
    return std::string_view(*def);
}

// The longer message is given only when a definition exists and the projection is what rules it
// out; an unknown code gets the plain one.
std::string unsupported_code_message_with(std::uint32_t code, bool aeqd_ok) {
    if (code <= 0xFFFF && !aeqd_ok) {
        const std::string* def = raw_definition(std::uint16_t(code));
        if (def && contains(*def, "+proj=aeqd")) {
            return "the coordinate system EPSG:" + std::to_string(code) +
                   " (azimuthal equidistant) can't be used in the web app: open the file in the "
                   "desktop app";
        }
    }
    return "the coordinate system EPSG:" + std::to_string(code) + " isn't supported";
}

}  // namespace detail

// The sinusoidal reader has three outcomes: an error text, a usable sinusoidal that needs no
// library, or "not sinusoidal", which alone is passed to the library. CrsTransform::make splits
// custom systems the same way.
std::optional<std::string> custom_definition_error(std::string_view proj4) {
    auto sinu = geom::sinusoidal_from_proj(proj4);
    if (auto* err = std::get_if<std::string>(&sinu)) return std::string(proj4) + ": " + *err;
    if (std::holds_alternative<geom::NotSinusoidal>(sinu)) {
        auto def = proj::Definition::parse(proj4);
        if (!def) return std::string(proj4) + ": " + def.error();
    }
    return std::nullopt;
}

std::optional<std::string_view> epsg_definition(std::uint16_t code) {
    return detail::epsg_definition_with(code, aeqd_supported());
}

std::optional<std::uint16_t> epsg_code_of(const Crs& crs) {
    switch (crs.kind()) {
        case CrsKind::LonLat:
            return 4326;
        case CrsKind::WebMercator:
            return 3857;
        case CrsKind::Epsg:
            return crs.epsg_code();
        case CrsKind::Custom:
            break;
    }
    return std::nullopt;
}

std::string unsupported_code_message(std::uint32_t code) {
    return detail::unsupported_code_message_with(code, aeqd_supported());
}

// Matches the whole reduced name, so "VN-2000 / UTM zone 48N" is found as "VN2000UTMZONE48N",
// while an unlisted zone gives none.
std::optional<std::uint16_t> vn2000_code(std::string_view text) {
    struct Name {
        std::string_view reduced;
        std::uint16_t code;
    };
    static constexpr Name kNames[] = {
        {"VN200048", 3405},         {"VN200048N", 3405},       {"VN2000UTM48", 3405},
        {"VN2000UTM48N", 3405},     {"VN2000UTMZONE48", 3405}, {"VN2000UTMZONE48N", 3405},
        {"VN200049", 3406},         {"VN200049N", 3406},       {"VN2000UTM49", 3406},
        {"VN2000UTM49N", 3406},     {"VN2000UTMZONE49", 3406}, {"VN2000UTMZONE49N", 3406},
        {"VN2000TM3", 5897},        {"VN2000TM3105", 5897},    {"VN2000TM3VIETNAM", 5897},
        {"VN2000TM3LON0105", 5897},
    };
    const std::string reduced = base::text::alnum_upper(text);
    for (const auto& n : kNames)
        if (n.reduced == reduced) return n.code;
    return std::nullopt;
}

bool is_forbidden_parameter(std::string_view key, std::string_view value) {
    const std::string k = base::text::ascii_lowercase(key);
    // A substring test, so it covers PROJ's "nadgrids" and "geoidgrids" alike.
    if (contains(k, "grid")) return true;
    // "model" names a deformation-model file.
    if (k == "catalog" || k == "init" || k == "file" || k == "step" || k == "model") return true;
    // "proj" is refused for this one value only; "+proj=utm" passes.
    return k == "proj" && base::text::eq_ignore_ascii_case(value, "pipeline");
}

std::size_t registry_size() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.live;
}

void reset_registry() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.entries.clear();
    r.owner.clear();
    r.live = 0;
    r.typed_labels = 0;
}

// `outer_` must take the enclosing journal before the body makes this one the innermost.
RegistrationJournal::RegistrationJournal() : outer_(t_journal), token_(++g_journal_tokens) {
    t_journal = this;
}

// Hands the noted entries to the enclosing journal, or settles them with owner 0 if there is none.
// The journal stays open, so entries added after this call are rolled back unless it is called
// again.
void RegistrationJournal::commit() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (const std::uint32_t i : added_) {
        // A noted slot may no longer be this journal's: a lookup from outside may have settled it,
        // or a registry reset may have removed it.
        if (i >= r.owner.size() || r.owner[i] != token_) continue;
        r.owner[i] = outer_ ? outer_->token_ : 0;
        if (outer_) outer_->added_.push_back(i);
    }
    added_.clear();
}

// Rolls back whatever is still owned. Journals must end on their own thread in reverse order of
// creation, since this puts `outer_` back as the innermost.
RegistrationJournal::~RegistrationJournal() {
    t_journal = outer_;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (const std::uint32_t i : added_) {
        if (i >= r.owner.size() || r.owner[i] != token_) continue;
        if (r.entries[i]->label == kTypedLabel) --r.typed_labels;
        // The slot is emptied, not erased, because erasing would shift later entries and change
        // what their handles name.
        r.entries[i].reset();
        r.owner[i] = 0;
        --r.live;
    }
    // Trimming from the end moves no other entry: slots A, null, B, null shrink to A, null, B, and
    // the inner gap waits for reuse.
    while (!r.entries.empty() && !r.entries.back()) {
        r.entries.pop_back();
        r.owner.pop_back();
    }
}

}  // namespace crs

// ---------------------------------------------------------------------------
// CrsTransform
// ---------------------------------------------------------------------------

namespace {

// Builds the one transformer that serves both directions. Its source is the given system, so
// Forward leads to longitude/latitude and Inverse leads back.
base::Result<CrsTransform::Proj> library_transform(std::string_view definition,
                                                   std::string_view error_prefix) {
    auto src = proj::Definition::parse(definition);
    if (!src) return base::fail(std::string(error_prefix) + ": " + src.error());
    auto wgs = wgs84_definition();
    if (!wgs) return base::fail(wgs.error());
    auto t = proj::Transformer::create(*src, *wgs, proj::AngleUnit::Degrees);
    if (!t) return base::fail(std::string(error_prefix) + ": " + t.error());
    CrsTransform::Proj p;
    p.to_wgs84 = std::make_shared<const proj::Transformer>(std::move(*t));
    p.degrees = src->is_geographic();
    return p;
}

}  // namespace

base::Result<CrsTransform> CrsTransform::make(const Crs& crs) {
    // Kinds outside the four known ones stop here, before the switch.
    if (!crs.valid()) return base::fail("unknown coordinate system");
    switch (crs.kind()) {
        case CrsKind::LonLat:
            return identity();
        case CrsKind::WebMercator:
            return web_mercator();
        case CrsKind::Epsg: {
            const std::uint16_t code = crs.epsg_code();
            auto def = crs::epsg_definition(code);
            if (!def) return base::fail("unknown coordinate system EPSG:" + std::to_string(code));
            auto p = library_transform(*def, "EPSG:" + std::to_string(code));
            if (!p) return base::fail(std::move(p.error()));
            return CrsTransform(std::move(*p));
        }
        case CrsKind::Custom: {
            // Holding the shared pointer keeps the text and label alive below even if the registry
            // drops the entry meanwhile.
            auto entry = crs.custom();
            if (!entry) return base::fail("an unknown custom coordinate system");
            auto sinu = geom::sinusoidal_from_proj(entry->proj4);
            // Sinusoidal systems are converted by the geometry code, so they are picked out before
            // the library is asked.
            if (auto* s = std::get_if<geom::Sinusoidal>(&sinu)) return sinusoidal(*s);
            if (auto* err = std::get_if<std::string>(&sinu))
                return base::fail(entry->label + ": " + *err);
            auto p = library_transform(entry->proj4, entry->label);
            if (!p) return base::fail(std::move(p.error()));
            return CrsTransform(std::move(*p));
        }
    }
    return base::fail("unknown coordinate system");
}

std::optional<geom::Coord> CrsTransform::to_lonlat(double x, double y) const {
    // A non-finite input never converts, whatever the variant: the spherical
    // formulas would otherwise turn an infinite northing into the pole.
    if (!geom::is_finite(geom::Coord{x, y})) return std::nullopt;
    if (std::holds_alternative<Identity>(v_)) return finite_or_none(x, y);
    if (std::holds_alternative<WebMercator>(v_)) {
        const geom::Coord c = geom::web_mercator_inverse(x, y);
        return finite_or_none(c.x, c.y);
    }
    if (const auto* p = std::get_if<Proj>(&v_)) {
        // The result is written back into x and y, which are this call's own copies, and is then
        // checked for finiteness.
        if (!p->to_wgs84->transform(x, y, proj::Direction::Forward)) return std::nullopt;
        return finite_or_none(x, y);
    }
    const auto& s = std::get<geom::Sinusoidal>(v_);
    auto r = s.inverse(x, y);
    if (!r) return std::nullopt;
    return finite_or_none(r->x, r->y);
}

std::optional<geom::Coord> CrsTransform::from_lonlat(double lon, double lat) const {
    // An infinite latitude would otherwise be clamped into a finite northing.
    if (!geom::is_finite(geom::Coord{lon, lat})) return std::nullopt;
    if (std::holds_alternative<Identity>(v_)) return finite_or_none(lon, lat);
    if (std::holds_alternative<WebMercator>(v_)) {
        const geom::Coord c = geom::web_mercator_forward(lon, lat);
        return finite_or_none(c.x, c.y);
    }
    if (const auto* p = std::get_if<Proj>(&v_)) {
        // The same transformer as in to_lonlat, run backwards: degrees go in and the system's own
        // values come out.
        if (!p->to_wgs84->transform(lon, lat, proj::Direction::Inverse)) return std::nullopt;
        return finite_or_none(lon, lat);
    }
    const auto& s = std::get<geom::Sinusoidal>(v_);
    auto r = s.forward(lon, lat);
    if (!r) return std::nullopt;
    return finite_or_none(r->x, r->y);
}

// Library-backed systems take the single-call path; the others go point by point through to_lonlat
// and so keep its finiteness rules.
std::size_t CrsTransform::to_lonlat_many(std::span<geom::Coord> points) const {
    if (const auto* p = std::get_if<Proj>(&v_))
        return p->to_wgs84->transform_many(points, proj::Direction::Forward);
    std::size_t ok = 0;
    for (auto& c : points) {
        if (auto r = to_lonlat(c.x, c.y)) {
            c = *r;
            ++ok;
        } else {
            // A failed point keeps its place so that positions still match the input: three points
            // with a bad middle one return 2 and leave NaN at index 1.
            c = geom::Coord{kNaN, kNaN};
        }
    }
    return ok;
}

// Mirrors to_lonlat_many in the other direction, with the same count and the same NaN marking of
// failed points.
std::size_t CrsTransform::from_lonlat_many(std::span<geom::Coord> points) const {
    if (const auto* p = std::get_if<Proj>(&v_))
        return p->to_wgs84->transform_many(points, proj::Direction::Inverse);
    std::size_t ok = 0;
    for (auto& c : points) {
        if (auto r = from_lonlat(c.x, c.y)) {
            c = *r;
            ++ok;
        } else {
            c = geom::Coord{kNaN, kNaN};
        }
    }
    return ok;
}

}  // namespace orvella::data
