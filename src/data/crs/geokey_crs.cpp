/*
 * Turns the three lists of a GeoKey directory into a coordinate system, or into a message saying
 * why there is none. crs_of_keys wraps the lists in a KeyLists, whose readers all go through
 * key_value, and then tries the possible sources in a fixed order: a projected EPSG code, a
 * conversion code over a geographic base, the Web Mercator keys, an ESRI text in a citation, and
 * last the separate projection parameters. The first source that applies decides, so moving a step
 * changes how files are read. Systems composed here pass through registered, which stores copies
 * of the keys. KeyLists only refers to the lists, so they must outlive it.
 */
#include "data/crs/geokey_crs.hpp"

#include <cmath>
#include <string_view>

#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/crs/proj_adapter.hpp"

namespace orvella::data::geokey {

namespace {

using namespace keys;

// The same transformation code as case 7 in user_projection; google_mercator tests for it before
// that function is reached.
constexpr std::uint16_t kCtMercator = 7;

// Put in front of messages here, so callers of crs_of_keys and user_projection show them without
// adding a prefix of their own.
const std::string kLead = "GeoTIFF: ";

// In UTF-8 the bytes after the first of a character have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80,
// while a lead byte such as 0xC3 gives 0xC0. key_value uses this to notice a text range that cuts
// a character in two.
bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Fills each "{}" of the template with the next number, written plainly.
std::string fill(std::string_view tmpl, std::initializer_list<double> values) {
    std::string out;
    auto it = values.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // Once the values run out, a further "{}" is copied as it stands, and surplus values are
        // ignored. The order and number of the values must therefore match the template by hand;
        // nothing checks them.
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && it != values.end()) {
            base::append_plain_number(out, *it++);
            ++i;
        } else {
            out += tmpl[i];
        }
    }
    return out;
}

bool only_white_space(std::string_view s) {
    return base::text::trim(s).empty();
}

// A code naming a system, not "undefined" (0) nor "user-defined".
std::optional<std::uint16_t> named_code(std::optional<std::uint16_t> v) {
    // Folding both special values into "none" lets callers test a code with a plain truth check.
    if (!v || *v == 0 || *v == kUserDefined) return std::nullopt;
    return v;
}

// A length unit: its PROJ words, metres per unit, and its name.
struct LinearUnit {
    std::string words;
    // Has to agree with the words: user_projection scales offsets by this factor while the PROJ
    // text states the unit through the words.
    double to_metre = 1.0;
    std::string name;
};

// Serves both the horizontal and the vertical unit key. A code outside these three gives none, and
// the caller decides what that means.
std::optional<LinearUnit> unit_of_code(std::uint16_t code) {
    switch (code) {
        case 9001:
            return LinearUnit{"+units=m", 1.0, "metre"};
        case 9002:
            return LinearUnit{"+units=ft", 0.3048, "foot"};
        case 9003:
            // The US survey foot is 1200/3937 metre, about 6e-7 metre longer than the foot of
            // 0.3048, so the two need separate entries.
            return LinearUnit{"+units=us-ft", 0.3048006096012192, "US survey foot"};
        default:
            return std::nullopt;
    }
}

// The unit ProjLinearUnitsGeoKey names: feet and US survey feet by code,
// otherwise the unit size key when it gives one, otherwise metres for the
// metre's code; none when the keys name no unit.
std::optional<LinearUnit> linear_unit(const KeyLists& k) {
    const auto code = k.short_of(kLinearUnits);
    // These codes come before the size key so that the text gets PROJ's own unit name rather than
    // a rounded +to_meter. An absent code compares unequal to both.
    if (code == std::uint16_t{9002} || code == std::uint16_t{9003}) return unit_of_code(*code);
    if (auto size = k.number_of(kLinearUnitSize); size && *size > 0.0) {
        // A size this close to one becomes the metre with a factor of exactly 1.0, which later ==
        // 1.0 tests rely on.
        if (std::fabs(*size - 1.0) <= 1e-12) return unit_of_code(9001);
        return LinearUnit{"+to_meter=" + base::plain_number(*size), *size,
                          base::plain_number(*size) + " metre"};
    }
    // Tested after the size key: code 9001 with a size of 0.3048 gives a unit of 0.3048 metre, and
    // only without a positive size does the code decide.
    if (code == std::uint16_t{9001}) return unit_of_code(9001);
    // Callers treat this differently: user_projection and conversion_code assume metres, while
    // projected_code keeps the system's own unit.
    return std::nullopt;
}

// The PROJ text with its unit words replaced by the unit's.
std::string with_unit(std::string_view text, const LinearUnit& unit) {
    // Copies the text word by word, leaving out the old unit words. With feet, "+proj=utm +zone=33
    // +units=m +no_defs" becomes "+proj=utm +zone=33 +units=ft +no_defs". Offsets such as +x_0
    // stay as they are, because PROJ reads them in metres whatever the output unit is.
    std::string out;
    bool placed = false;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        // Empty words come from doubled spaces; dropping them leaves single spaces in the result.
        if (word.empty() || word.starts_with("+units=") || word.starts_with("+to_meter=")) continue;
        if (word == "+no_defs" && !placed) {
            out += unit.words + " ";
            placed = true;
        }
        out += std::string(word) + " ";
    }
    // Without a +no_defs word the unit goes at the end, after the space that follows the last
    // word.
    if (!placed) out += unit.words;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Metres per unit of a PROJ text.
std::optional<double> text_to_metre(std::string_view text) {
    // Reading the factor through the library gives +units= and +to_meter= the same treatment, so
    // projected_code can compare numbers instead of words.
    auto def = proj::Definition::parse(text);
    if (!def) return std::nullopt;
    return def->to_meter();
}

// The tolerance is relative to a above 1 and a fixed 1e-12 below it. The foot and the US survey
// foot differ by about 6e-7 and so stay distinct.
bool same_factor(double a, double b) {
    return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(a));
}

// The text after "ESRI PE String = " in the projection's or the file's
// citation.
std::optional<std::string> esri_projection_text(const KeyLists& k) {
    static constexpr std::string_view kMark = "ESRI PE String = ";
    // The projected system's citation is read first, so its text wins when both citations hold
    // one.
    for (std::uint16_t key : {kPcsCitation, kCitation}) {
        const auto text = k.text_of(key);
        if (!text) continue;
        const std::size_t at = text->find(kMark);
        if (at == std::string::npos) continue;
        std::string wkt = text->substr(at + kMark.size());
        // The citation may go on after the text, behind a bar.
        if (const std::size_t bar = wkt.find('|'); bar != std::string::npos) wkt.resize(bar);
        // A mark followed by nothing but white space doesn't end the search; the other citation
        // may still hold the text.
        if (!only_white_space(wkt)) return wkt;
    }
    return std::nullopt;
}

// The keys older tools wrote for spherical Web Mercator: a user-defined
// Mercator on the WGS 84 ellipsoid, its citation naming it, no offsets.
bool google_mercator(const KeyLists& k) {
    static constexpr std::string_view kName = "Google Maps Global Mercator";
    bool named = false;
    for (std::uint16_t key : {kPcsCitation, kCitation}) {
        if (auto text = k.text_of(key); text && text->find(kName) != std::string::npos)
            named = true;
    }
    // A missing transformation key compares unequal to the code, so the name alone is never
    // enough.
    if (!named || k.short_of(kCoordTransform) != kCtMercator) return false;
    // Any one of the four keys is enough, since writers don't fill in all of them.
    const bool wgs84 = k.short_of(kGeographicType) == std::uint16_t{4326} ||
                       k.short_of(kGeodeticDatum) == std::uint16_t{6326} ||
                       k.short_of(kEllipsoid) == std::uint16_t{7030} ||
                       k.number_of(kSemiMajor) == 6378137.0;
    // Within a group the first key that holds a number decides, and a group with none counts as
    // zero.
    const auto zero = [&](std::initializer_list<std::uint16_t> keys) {
        return k.first_number(keys).value_or(0.0) == 0.0;
    };
    // Scale and unit must also be 1. An absent scale counts as 1, and absent unit keys give the
    // default LinearUnit, whose factor is 1.0.
    return wgs84 && zero({3080, 3084, 3088}) && zero({3082, 3086}) && zero({3083, 3087}) &&
           k.first_number({3092, 3093}).value_or(1.0) == 1.0 &&
           linear_unit(k).value_or(LinearUnit{}).to_metre == 1.0;
}

// The name the citations give, or the fallback.
std::string citation_label(const KeyLists& k, std::string fallback) {
    // The general citation is used only when the projected one is absent; a projected citation
    // that is present but blank leads to the fallback.
    std::optional<std::string> name = k.text_of(kPcsCitation);
    if (!name) name = k.text_of(kCitation);
    // A citation carrying an ESRI text is a definition rather than a name, so it isn't used as a
    // label.
    if (name && !only_white_space(*name) && name->find("ESRI PE String") == std::string::npos)
        return std::move(*name);
    return fallback;
}

}  // namespace

// Gives none both for an absent key and for one stored as a double or text; nothing is converted
// between kinds.
std::optional<std::uint16_t> KeyLists::short_of(std::uint16_t key) const {
    auto v = key_value(dir, doubles, ascii, key);
    if (!v) return std::nullopt;
    if (const auto* s = std::get_if<std::uint16_t>(&v->v)) return *s;
    return std::nullopt;
}

// A value stored as a short isn't widened here. Infinities and NaN count as absent, so the
// arithmetic and the PROJ texts built from these numbers start from finite input.
std::optional<double> KeyLists::number_of(std::uint16_t key) const {
    auto v = key_value(dir, doubles, ascii, key);
    if (!v) return std::nullopt;
    if (const auto* d = std::get_if<double>(&v->v); d && std::isfinite(*d)) return *d;
    return std::nullopt;
}

std::optional<std::string> KeyLists::text_of(std::uint16_t key) const {
    auto v = key_value(dir, doubles, ascii, key);
    if (!v) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&v->v)) return *s;
    return std::nullopt;
}

// The order of the list is the order of preference. A key that is absent, of another kind or not
// finite is passed over.
std::optional<double> KeyLists::first_number(std::initializer_list<std::uint16_t> keys) const {
    for (std::uint16_t k : keys) {
        if (auto v = number_of(k)) return v;
    }
    return std::nullopt;
}

// The directory is a four-value header followed by groups of key, location, count and offset. With
// {1,1,0,1, 3072,0,1,32633} the scan starts at index 4, finds key 3072 with location 0 and returns
// the short 32633. The first group with the key settles the answer, even when its values can't be
// read.
std::optional<GeoKeyValue> key_value(const std::vector<std::uint16_t>& directory,
                                     const std::vector<double>& doubles, const std::string& ascii,
                                     std::uint16_t key) {
    // The header's key count is not trusted: every complete group is scanned.
    for (std::size_t i = 4; i + 4 <= directory.size(); i += 4) {
        if (directory[i] != key) continue;
        const std::uint16_t location = directory[i + 1];
        // Held as size_t so that adding offset and count can't wrap at 16 bits: 65535 + 65535
        // stays 131070.
        const std::size_t count = directory[i + 2];
        const std::size_t offset = directory[i + 3];
        switch (location) {
            case 0:
                // Location 0 means that the fourth value is the key's value itself, not an offset.
                return GeoKeyValue{directory[i + 3]};
            case kDoubleParamsTag:
                // Only the first double of the entry is read, whatever its count.
                if (offset < doubles.size()) return GeoKeyValue{doubles[offset]};
                return std::nullopt;
            case kAsciiParamsTag: {
                const std::size_t end = offset + count;
                // This also keeps the offset at or below the size, which substr needs in order not
                // to throw; a count of 0 at the very end gives an empty text.
                if (end > ascii.size()) return std::nullopt;
                // A range that starts or ends inside a UTF-8 character would yield broken text, so
                // the entry is refused as a whole.
                if (offset < ascii.size() && is_continuation_byte(ascii[offset]))
                    return std::nullopt;
                if (end < ascii.size() && is_continuation_byte(ascii[end])) return std::nullopt;
                std::string text = ascii.substr(offset, count);
                while (!text.empty() && (text.back() == '|' || text.back() == '\0'))
                    text.pop_back();
                return GeoKeyValue{std::move(text)};
            }
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// Collects the parameters first, then writes the PROJ text in three parts: projection, datum and
// unit. Only a missing or unsupported transformation code fails; other absent parameters get
// defaults.
base::Result<std::pair<std::string, std::string>> user_projection(
    const std::vector<std::uint16_t>& directory, const std::vector<double>& doubles,
    const std::string& ascii) {
    const KeyLists k{directory, doubles, ascii};

    // Linear unit.
    const LinearUnit unit = linear_unit(k).value_or(LinearUnit{"+units=m", 1.0, "metre"});
    const double factor = unit.to_metre;

    // Each list holds alternative keys for one quantity, and the first that holds a number wins.
    // The lists apply to every transformation code alike.
    const double lat0 = k.first_number({3081, 3085, 3089}).value_or(0.0);
    const double lon0 = k.first_number({3080, 3084, 3088, 3095}).value_or(0.0);
    // File offsets are in the file's unit but PROJ takes +x_0 and +y_0 in metres: 500000 US survey
    // feet become about 152400.3048.
    const double x0 = k.first_number({3082, 3086, 3090}).value_or(0.0) * factor;
    const double y0 = k.first_number({3083, 3087, 3091}).value_or(0.0) * factor;
    const double k0 = k.first_number({3092, 3093}).value_or(1.0);
    // A missing standard parallel falls back to the origin latitude, so with lat0 = 45 and neither
    // key present both parallels are 45.
    const double sp1 = k.number_of(3078).value_or(lat0);
    const double sp2 = k.number_of(3079).value_or(lat0);

    const auto transform = k.short_of(kCoordTransform);
    if (!transform)
        return base::fail(kLead + "the file's own projection isn't described in its keys");
    std::string projection;
    switch (*transform) {
        case 1:
            projection = fill("+proj=tmerc +lat_0={} +lon_0={} +k_0={} +x_0={} +y_0={}",
                              {lat0, lon0, k0, x0, y0});
            break;
        case 7:
            projection = fill("+proj=merc +lon_0={} +k_0={} +x_0={} +y_0={}", {lon0, k0, x0, y0});
            break;
        case 8:
            projection = fill("+proj=lcc +lat_1={} +lat_2={} +lat_0={} +lon_0={} +x_0={} +y_0={}",
                              {sp1, sp2, lat0, lon0, x0, y0});
            break;
        case 9:
            // The one-parallel form of the conic: the origin latitude doubles as the parallel and
            // the scale applies, whereas case 8 takes two parallels and no scale.
            projection = fill("+proj=lcc +lat_1={} +lat_0={} +lon_0={} +k_0={} +x_0={} +y_0={}",
                              {lat0, lat0, lon0, k0, x0, y0});
            break;
        case 10:
            projection =
                fill("+proj=laea +lat_0={} +lon_0={} +x_0={} +y_0={}", {lat0, lon0, x0, y0});
            break;
        case 11:
            projection = fill("+proj=aea +lat_1={} +lat_2={} +lat_0={} +lon_0={} +x_0={} +y_0={}",
                              {sp1, sp2, lat0, lon0, x0, y0});
            break;
        case 12:
            projection =
                fill("+proj=aeqd +lat_0={} +lon_0={} +x_0={} +y_0={}", {lat0, lon0, x0, y0});
            break;
        case 14:
            projection = fill("+proj=stere +lat_0={} +lon_0={} +k_0={} +x_0={} +y_0={}",
                              {lat0, lon0, k0, x0, y0});
            break;
        case 15:
            // Here the latitude key gives the parallel of true scale and its sign picks the pole:
            // -71 gives +lat_0=-90 +lat_ts=-71. A latitude of 0 goes to the north pole.
            projection = fill("+proj=stere +lat_0={} +lat_ts={} +lon_0={} +k_0={} +x_0={} +y_0={}",
                              {lat0 < 0.0 ? -90.0 : 90.0, lat0, lon0, k0, x0, y0});
            break;
        case 16:
            projection = fill("+proj=sterea +lat_0={} +lon_0={} +k_0={} +x_0={} +y_0={}",
                              {lat0, lon0, k0, x0, y0});
            break;
        case 17:
            projection =
                fill("+proj=eqc +lat_ts={} +lon_0={} +x_0={} +y_0={}", {sp1, lon0, x0, y0});
            break;
        case 24:
            projection = fill("+proj=sinu +lon_0={} +x_0={} +y_0={}", {lon0, x0, y0});
            break;
        case 28:
            projection =
                fill("+proj=cea +lat_ts={} +lon_0={} +x_0={} +y_0={}", {sp1, lon0, x0, y0});
            break;
        default:
            return base::fail(kLead + "the file's own projection (coordinate transformation " +
                              std::to_string(*transform) + ") isn't supported");
    }

    // Datum.
    const auto g = k.short_of(kGeographicType);
    const auto d = k.short_of(kGeodeticDatum);
    const auto e = k.short_of(kEllipsoid);
    std::string datum;
    // Any one of the three keys settles the datum, and the tests run in order, so keys that name
    // both WGS 84 and another datum read as WGS 84.
    if (g == std::uint16_t{4326} || d == std::uint16_t{6326} || e == std::uint16_t{7030}) {
        datum = "+datum=WGS84";
    } else if (g == std::uint16_t{4269} || d == std::uint16_t{6269} || e == std::uint16_t{7019}) {
        // The zero shift treats coordinates on this datum as coinciding with WGS 84.
        datum = "+ellps=GRS80 +towgs84=0,0,0";
    } else if (g == std::uint16_t{4267} || d == std::uint16_t{6267} || e == std::uint16_t{7008}) {
        // Names only the ellipsoid, so this text carries no shift to WGS 84.
        datum = "+ellps=clrk66";
    } else {
        const auto a = k.number_of(kSemiMajor);
        const auto rf = k.number_of(kInvFlattening);
        const auto b = k.number_of(kSemiMinor);
        // The inverse flattening is preferred to the minor axis. Each pair needs positive values,
        // and without a usable pair the datum defaults to WGS 84.
        if (a && *a > 0.0 && rf && *rf > 0.0) {
            datum = fill("+a={} +rf={}", {*a, *rf});
        } else if (a && *a > 0.0 && b && *b > 0.0) {
            datum = fill("+a={} +b={}", {*a, *b});
        } else {
            datum = "+datum=WGS84";
        }
    }

    // Name.
    std::optional<std::string> name = k.text_of(kPcsCitation);
    if (!name) name = k.text_of(kCitation);
    std::string label =
        name && !only_white_space(*name) ? std::move(*name) : std::string("Custom projection");

    // The unit words affect output coordinates only; the offsets in the projection part are in
    // metres already.
    return std::pair<std::string, std::string>{
        projection + " " + datum + " " + unit.words + " +no_defs", std::move(label)};
}

namespace {

// A system of the keys' own, registered with copies of the keys.
KeyCrs registered(std::string proj4, std::string label, const KeyLists& k) {
    // The lists are copied because KeyLists only borrows them and the registered system outlives
    // the call.
    CustomCrs entry;
    entry.proj4 = std::move(proj4);
    entry.label = std::move(label);
    entry.geotiff_keys = k.dir;
    entry.geotiff_doubles = k.doubles;
    entry.geotiff_ascii = k.ascii;
    KeyCrs out;
    auto reg = Crs::register_custom(std::move(entry), false);
    if (reg) {
        out.crs = *reg;
    } else {
        // A refused registration leaves the system empty and reports the reason, so a caller sees
        // one or the other.
        out.problem = kLead + reg.error();
    }
    return out;
}

// An EPSG projected system, in the unit the keys name when that differs from
// the system's own.
KeyCrs projected_code(std::uint16_t code, const KeyLists& k) {
    KeyCrs out;
    out.epsg_code = code;
    out.crs = Crs::from_code(code);
    const auto unit = linear_unit(k);
    // The plain system, or none for an unknown code, is returned when there is no unit to compare.
    // The code stays in the result either way, so a caller can name the one that wasn't found.
    if (!out.crs || !unit || out.crs->kind() != CrsKind::Epsg) return out;
    const auto text = crs::epsg_definition(code);
    if (!text) return out;
    const auto own = text_to_metre(*text);
    if (!own || same_factor(*own, unit->to_metre)) return out;
    // Built when the factors differ: EPSG:32633 is in metres, so keys naming the foot give a
    // custom system labelled "EPSG:32633 in foot" unless a citation names it.
    KeyCrs made =
        registered(with_unit(*text, *unit),
                   citation_label(k, "EPSG:" + std::to_string(code) + " in " + unit->name), k);
    // Records the code the system came from, although the system itself is now a custom one in
    // another unit.
    made.epsg_code = code;
    return made;
}

// A projection given by its EPSG conversion code over the geographic system.
std::optional<KeyCrs> conversion_code(std::uint16_t conversion, const KeyLists& k) {
    auto base = named_code(k.short_of(kGeographicType));
    // A datum of the EPSG range 6001-6999 has its geographic system at 4001-4999.
    if (const auto datum = named_code(k.short_of(kGeodeticDatum));
        !base && datum && *datum > 6000 && *datum < 7000) {
        // For example datum 6326 gives geographic system 4326. This is used only when the keys
        // don't name the geographic system directly.
        base = static_cast<std::uint16_t>(*datum - 2000);
    }
    if (!base) return std::nullopt;
    const LinearUnit unit = linear_unit(k).value_or(LinearUnit{"+units=m", 1.0, "metre"});
    // A UTM zone on WGS 84 is one of the EPSG systems.
    if (*base == 4326 && unit.to_metre == 1.0) {
        // Conversion 16033 becomes 32600 + 33 = 32633, and in the southern branch 16133 becomes
        // 32733. Going through projected_code gives the file a real EPSG system rather than a
        // custom one.
        if (conversion >= 16001 && conversion <= 16060)
            return projected_code(static_cast<std::uint16_t>(32600 + conversion - 16000), k);
        if (conversion >= 16101 && conversion <= 16160)
            return projected_code(static_cast<std::uint16_t>(32700 + conversion - 16100), k);
    }
    auto made = proj::epsg_projected_proj_text(*base, conversion);
    // Returning none rather than a problem lets crs_of_keys go on to the citation texts and the
    // separate parameters.
    if (!made) return std::nullopt;
    // The library builds the projected system in metres, so only another unit needs its words
    // replaced.
    std::string text = unit.to_metre == 1.0 ? std::move(made->first) : with_unit(made->first, unit);
    return registered(std::move(text), citation_label(k, std::move(made->second)), k);
}

// The system an ESRI projection text describes.
KeyCrs esri_text(const std::string& wkt) {
    // Leaves epsg_code empty, since the system comes from a text and not from a code in the keys.
    KeyCrs out;
    auto parsed = Crs::parse(wkt);
    if (parsed) {
        out.crs = *parsed;
    } else {
        out.problem = kLead + "the file's ESRI projection text: " + parsed.error();
    }
    return out;
}

}  // namespace

KeyCrs crs_of_keys(const std::vector<std::uint16_t>& directory, const std::vector<double>& doubles,
                   const std::string& ascii) {
    const KeyLists k{directory, doubles, ascii};
    const auto model = k.short_of(kModelType);
    const auto pcs = named_code(k.short_of(kProjectedType));
    const auto projection = named_code(k.short_of(kProjection));
    const auto geographic = named_code(k.short_of(kGeographicType));
    const auto esri = esri_projection_text(k);
    const bool projected_model = model == std::uint16_t{1};
    // A file that names no model (or a user-defined one) is projected when
    // its keys describe a projection.
    const bool other_model = !model || *model == kUserDefined || *model == 0;
    // An explicit model other than 1 isn't overridden by projection keys; those count only when
    // the model is absent, 0 or user-defined.
    const bool projected =
        projected_model ||
        (other_model && (pcs || projection || k.short_of(kCoordTransform) || esri));

    if (!projected) {
        KeyCrs out;
        // Even here a projected code is preferred to the geographic one. With neither, the empty
        // result has no problem text, which tells the caller that the keys name nothing.
        out.epsg_code = pcs ? pcs : geographic;
        if (out.epsg_code) out.crs = Crs::from_code(*out.epsg_code);
        return out;
    }
    if (pcs) return projected_code(*pcs, k);
    if (projection) {
        if (auto made = conversion_code(*projection, k)) return std::move(*made);
    }
    // Must come before the ESRI text and the general path, which would otherwise make a separate
    // custom system of these keys instead of the built-in Web Mercator.
    if (google_mercator(k)) return KeyCrs{Crs::web_mercator(), std::nullopt, std::nullopt};
    if (esri) return esri_text(*esri);
    auto made = user_projection(directory, doubles, ascii);
    if (!made) return KeyCrs{std::nullopt, made.error(), std::nullopt};
    // Only this last path reports a missing or unsupported projection; the earlier ones have
    // either returned or passed.
    return registered(std::move(made->first), std::move(made->second), k);
}

// Knows only the three units of unit_of_code. Any other code gives none, and no unit size key is
// consulted for heights.
std::optional<double> vertical_unit_to_metre(const std::vector<std::uint16_t>& directory,
                                             const std::vector<double>& doubles,
                                             const std::string& ascii) {
    const KeyLists k{directory, doubles, ascii};
    const auto code = k.short_of(kVerticalUnits);
    if (!code) return std::nullopt;
    if (auto unit = unit_of_code(*code)) return unit->to_metre;
    return std::nullopt;
}

}  // namespace orvella::data::geokey
