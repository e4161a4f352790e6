// Projection specs: the built-in presets, the grammar of spec texts, and the canonical
// description (PROJ text and title) of every spec a map may hold.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "data/crs/crs.hpp"
#include "data/crs/crs_tables.hpp"
#include "map/projection/projection.hpp"
#include "map/projection/projection_internal.hpp"

namespace orvella::map {

namespace text = base::text;
using base::fail;
using base::Result;

namespace projection {

namespace {

constexpr std::string_view kVnTowgs =
    "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0."
    "252906278";

// Names the parameters a spec may change on a preset. None means that any parameter is refused,
// not that the PROJ text lacks such values.
enum class ParamList : std::uint8_t { None, Meridian, Conic };

// Both bounds are inclusive. 180 is accepted for lon_0, but parse_spec stores it as -180.
constexpr PresetParam kMeridianParams[] = {{"lon_0", -180, 180}};
// This order is the order of overrides in a ParsedSpec, and so of the values in a title, whatever
// order the user typed them in.
constexpr PresetParam kConicParams[] = {
    {"lon_0", -180, 180}, {"lat_1", -89, 89}, {"lat_2", -89, 89}};

// The parameter list of each preset, row by row with PRESETS.
constexpr std::array<ParamList, kPresetCount> kPresetLists = {
    ParamList::Meridian, ParamList::Meridian, ParamList::Meridian, ParamList::Meridian,
    ParamList::Meridian, ParamList::Meridian, ParamList::Meridian, ParamList::Meridian,
    ParamList::Meridian, ParamList::Meridian, ParamList::Meridian, ParamList::None,
    ParamList::None,     ParamList::Conic,    ParamList::Conic,    ParamList::Meridian,
    ParamList::None,     ParamList::None,
};

// The returned span points at constants with static storage, so callers may keep it. None gives an
// empty span, which parse_spec takes to mean that the preset accepts no parameters.
std::span<const PresetParam> params_of(ParamList l) {
    switch (l) {
        case ParamList::Meridian:
            return kMeridianParams;
        case ParamList::Conic:
            return kConicParams;
        case ParamList::None:
            break;
    }
    return {};
}

// The pointer must point into PRESETS, as those from preset_by_id and from the loop in parse_spec
// do. Subtraction on a pointer into another array would be undefined.
std::size_t preset_index(const ProjectionPreset* p) {
    return static_cast<std::size_t>(p - PRESETS.data());
}

// The match is exact, case included. Typed names go through the case-insensitive loop in
// parse_spec instead.
const ProjectionPreset* preset_by_id(std::string_view id) {
    for (const auto& p : PRESETS) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::string num(double v) {
    return base::plain_number(v);
}

std::string two_decimals(double v) {
    // The longest finite double has 309 digits before the point. With a sign, the point and two
    // decimals that makes 313 characters, so 400 is enough for every finite value.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    if (r.ec != std::errc{}) return num(v);
    return std::string(buf, r.ptr);
}

// Digits without leading zeros ("0" when all are zeros).
std::string_view strip_zeros(std::string_view digits) {
    // The loop stops before the last digit, so "0042" gives "42" and "000" gives "0". Empty text
    // stays empty.
    std::size_t i = 0;
    while (i + 1 < digits.size() && digits[i] == '0') ++i;
    return digits.substr(i);
}

// Expects ASCII digits only and does not check for them, so callers test the text first. Empty
// text gives 0.
std::optional<std::uint64_t> digits_value(std::string_view digits, std::uint64_t limit) {
    std::uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps v at or below the limit before the next multiplication,
        // so a long run of digits cannot wrap round. With limit 65535, "65536" reaches 6553 and
        // then 65536, and is refused.
        if (v > limit) return std::nullopt;
    }
    return v;
}

}  // namespace

// The rows must stay in step with kPresetLists, which is indexed by position. Each parameter in a
// preset's list must also appear as a +name= word in its PROJ text, because describe puts an
// override in by replacing that word and would otherwise leave it out of the result.
const std::array<ProjectionPreset, kPresetCount> PRESETS = {{
    {"equirectangular", "Equirectangular (Plate Carrée)",
     "+proj=eqc +lat_ts=0 +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"miller", "Miller Cylindrical", "+proj=mill +lon_0=0 +R_A +datum=WGS84 +units=m +no_defs"},
    {"mollweide", "Mollweide (equal-area world)",
     "+proj=moll +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"cylindricalEqualArea", "Lambert Cylindrical Equal Area",
     "+proj=cea +lon_0=0 +lat_ts=0 +datum=WGS84 +units=m +no_defs"},
    {"robinson", "Robinson", "+proj=robin +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"equalEarth", "Equal Earth", "+proj=eqearth +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"naturalEarth", "Natural Earth", "+proj=natearth +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"winkelTripel", "Winkel Tripel", "+proj=wintri +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"eckertIV", "Eckert IV (equal-area world)",
     "+proj=eck4 +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"northPolar", "North Polar Stereographic",
     "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"southPolar", "South Polar Stereographic",
     "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +datum=WGS84 +units=m +no_defs"},
    {"europeEqualArea", "Europe Equal Area (ETRS89 LAEA)",
     "+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 +units=m +no_defs"},
    {"usaAlbers", "USA Contiguous Albers Equal Area",
     "+proj=aea +lat_0=23 +lon_0=-96 +lat_1=29.5 +lat_2=45.5 +datum=NAD83 +units=m +no_defs"},
    {"albers", "Albers Equal Area Conic",
     "+proj=aea +lat_0=0 +lon_0=0 +lat_1=20 +lat_2=50 +datum=WGS84 +units=m +no_defs"},
    {"lambertConformal", "Lambert Conformal Conic",
     "+proj=lcc +lat_0=0 +lon_0=0 +lat_1=20 +lat_2=50 +datum=WGS84 +units=m +no_defs"},
    {"vn2000tm3", "VN-2000 / TM-3 (Vietnam)",
     "+proj=tmerc +lat_0=0 +lon_0=105 +k=0.9999 +x_0=500000 +y_0=0 +ellps=WGS84 "
     "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0."
     "252906278 "
     "+units=m +no_defs"},
    {"vn2000Utm48", "VN-2000 / UTM zone 48N",
     "+proj=utm +zone=48 +ellps=WGS84 "
     "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0."
     "252906278 "
     "+units=m +no_defs"},
    {"vn2000Utm49", "VN-2000 / UTM zone 49N",
     "+proj=utm +zone=49 +ellps=WGS84 "
     "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0."
     "252906278 "
     "+units=m +no_defs"},
}};

std::span<const PresetParam> preset_params(std::string_view id) {
    const ProjectionPreset* p = preset_by_id(id);
    // An unknown id and a preset without parameters both give an empty span, so a caller cannot
    // tell them apart from this result.
    if (!p) return {};
    return params_of(kPresetLists[preset_index(p)]);
}

// Reads a preset's own value out of its PROJ text, so defaults are not kept in a second table. For
// "lon_0", the word "+lon_0=105" has '=' at index 6 and the number from index 7 on, giving 105.
// There is no value if the preset is unknown or no such word holds a number.
std::optional<double> preset_value(std::string_view id, std::string_view name) {
    const ProjectionPreset* p = preset_by_id(id);
    if (!p) return std::nullopt;
    for (std::string_view tok : base::text::white_space_words(p->proj)) {
        // The word needs room for '+', the name and '='. This test must come first, since the next
        // line indexes the character after the name.
        if (tok.size() < name.size() + 2 || tok[0] != '+') continue;
        // Requiring '=' right after the name stops a name from matching a longer key that begins
        // with it, as "lat" would with "+lat_ts=70".
        if (tok.substr(1, name.size()) != name || tok[1 + name.size()] != '=') continue;
        if (auto v = base::parse_f64(tok.substr(name.size() + 2))) return v;
    }
    return std::nullopt;
}

// Builds spec text that parse_spec can read back: "albers" with lon_0 = 105 becomes "albers
// +lon_0=105". It only appends, so a preset spec that already sets the same parameter ends up with
// it twice, which parse_spec refuses.
std::string with_overrides(std::string_view base, std::span<const Override> overrides) {
    std::string out(base);
    for (const auto& [name, value] : overrides) {
        out += " +";
        out += name;
        out += '=';
        base::append_plain_number(out, value);
    }
    return out;
}

// Has three outcomes: an error for text that can only be a mistake, an empty optional for text
// that names no preset, and a ParsedSpec. In the last one, overrides hold only values that differ
// from the preset's own, in list order, so equivalent spellings give equal results.
Result<std::optional<ParsedSpec>> parse_spec(std::string_view spec) {
    std::string_view s = text::trim(spec);
    std::string_view head = s;
    std::string_view rest;
    // The first '+' ends the name: "albers +lon_0=105" splits into "albers" and "lon_0=105". The
    // rest therefore starts without its '+', and the loop below relies on that.
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        head = text::trim(s.substr(0, plus));
        rest = s.substr(plus + 1);
    }

    // The bare name fits three presets with different coordinates, so it is refused instead of
    // being settled by table order. This happens even when parameters follow.
    if (text::alnum_upper(head) == "VN2000") {
        return fail("coordinate system '" + std::string(head) +
                    "' is ambiguous: specify 'VN-2000 / UTM zone 48N' (vn2000Utm48, EPSG:3405), "
                    "'VN-2000 / UTM zone 49N' (vn2000Utm49, EPSG:3406), or TM-3 ('vn2000tm3' / "
                    "'VN-2000 / TM-3')");
    }

    // Spellings that vn2000_code maps to 3405, 3406 or 5897 resolve to the matching preset, so
    // describe gives them the preset's text and title and does not go on to the EPSG table.
    const std::optional<std::uint16_t> vn = data::crs::vn2000_code(head);
    const ProjectionPreset* preset = nullptr;
    for (const auto& p : PRESETS) {
        bool by_code =
            vn && ((*vn == 3405 && p.id == "vn2000Utm48") ||
                   (*vn == 3406 && p.id == "vn2000Utm49") || (*vn == 5897 && p.id == "vn2000tm3"));
        if (text::eq_ignore_ascii_case(head, p.id) || text::eq_ignore_ascii_case(head, p.title) ||
            by_code) {
            preset = &p;
            break;
        }
    }

    if (!preset) {
        // A province only stands for a central meridian of the TM-3 preset, so it is looked up
        // only when no parameters follow.
        if (text::trim(rest).empty()) {
            if (auto m = province_meridian(head)) {
                ParsedSpec out{preset_by_id("vn2000tm3"), {}};
                // A province whose meridian is the preset's own 105 gets no override and so equals
                // plain vn2000tm3.
                if (*m != preset_value("vn2000tm3", "lon_0"))
                    out.overrides.emplace_back("lon_0", *m);
                return std::optional<ParsedSpec>(std::move(out));
            }
        }
        // Text that starts with '+', such as "+proj=merc", has no name in front and is a raw PROJ
        // string.
        if (head.empty() && !rest.empty()) {
            return fail("PROJ strings aren't taken: pick a preset, or an EPSG or ESRI code");
        }
        // This catches parameters on a code, such as "EPSG:3857 +lon_0=10". Without an '=' the
        // text goes back as naming no preset, and describe reports it as unknown.
        if (rest.find('=') != std::string_view::npos) {
            return fail("only presets take parameters: '" + std::string(head) + "' isn't one");
        }
        // A success that holds nothing: describe goes on to try the text as an ESRI or EPSG code.
        return std::optional<ParsedSpec>();
    }

    const std::string id(preset->id);
    const auto params = params_of(kPresetLists[preset_index(preset)]);
    // One optional value per parameter of the list, in list order.
    std::vector<std::optional<double>> given(params.size());

    std::size_t pos = 0;
    // The <= allows a last, empty piece when the rest is empty or ends in '+'. The loop ends
    // because pos becomes size + 1 once no further '+' is found. Splitting at every '+' also means
    // a value cannot carry a plus sign: "lon_0=+10" breaks into "lon_0=" and "10".
    while (pos <= rest.size()) {
        std::size_t next = rest.find('+', pos);
        if (next == std::string_view::npos) next = rest.size();
        std::string_view piece = text::trim(rest.substr(pos, next - pos));
        pos = next + 1;
        if (piece.empty()) continue;

        auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            return fail("a parameter is +key=value, not '+" + std::string(piece) + "'");
        }
        // Checked for each piece that is not empty, so a stray '+' after a preset without
        // parameters is still accepted.
        if (params.empty()) return fail(id + " takes no parameters");
        std::string_view key = text::trim(piece.substr(0, eq));
        std::string_view value = text::trim(piece.substr(eq + 1));
        std::size_t k = 0;
        while (k < params.size() && !text::eq_ignore_ascii_case(key, params[k].name)) ++k;
        if (k == params.size()) {
            std::string names;
            for (std::size_t i = 0; i < params.size(); ++i) {
                if (i) names += ", ";
                names += params[i].name;
            }
            return fail(id + " takes " + names + ", not '" + std::string(key) + "'");
        }
        const PresetParam& prm = params[k];
        const std::string name(prm.name);
        auto number = base::parse_f64(value);
        // The finiteness test must come before the range test: both range comparisons are false
        // for a NaN, which would then pass as valid.
        if (!number || !std::isfinite(*number)) {
            return fail(name + " is a number of degrees, not '" + std::string(value) + "'");
        }
        double v = *number;
        if (v < prm.min || v > prm.max) {
            return fail(name + " is from " + num(prm.min) + " to " + num(prm.max) +
                        " degrees, not " + num(v));
        }
        // A repeat is refused even when both values agree. The range was checked first, so a bad
        // second value is reported as bad, not as a repeat.
        if (given[k]) return fail(name + " is given twice");
        // 180 and -180 are the same meridian. Keeping only -180 gives both spellings the same
        // description.
        if (name == "lon_0" && v == 180.0) {
            v = -180.0;
        } else if (v == 0.0) {
            v = 0.0;  // no negative zero
        }
        given[k] = v;
    }

    ParsedSpec out{preset, {}};
    for (std::size_t k = 0; k < params.size(); ++k) {
        if (!given[k]) continue;
        auto own = preset_value(preset->id, params[k].name);
        // A value equal to the preset's own is dropped, so "albers +lat_1=20" is described exactly
        // like "albers".
        if (own && *own == *given[k]) continue;
        out.overrides.emplace_back(std::string(params[k].name), *given[k]);
    }
    return std::optional<ParsedSpec>(std::move(out));
}

// Tries the forms in a fixed order: local view, preset or province, ESRI code, EPSG code. Text
// that fits none of them is an error, and so is a recognised form with a bad value.
Result<SpecDescription> describe(std::string_view spec) {
    const std::string_view t = text::trim(spec);

    // This prefix is matched in lower case only, whereas "esri" and "epsg" are compared after
    // lowercasing.
    if (t.starts_with("local:")) {
        std::vector<double> nums;
        bool ok = true;
        std::string_view body = t.substr(6);
        std::size_t pos = 0;
        while (true) {
            std::size_t comma = body.find(',', pos);
            std::string_view piece = text::trim(
                body.substr(pos, comma == std::string_view::npos ? body.npos : comma - pos));
            auto v = base::parse_f64(piece);
            if (!v || !std::isfinite(*v)) ok = false;
            // A piece that is not a number still takes a place in the list, so the scan runs to
            // the end and one check below covers both bad numbers and a wrong count. "local:1,2,"
            // has three pieces and is refused.
            nums.push_back(v.value_or(0));
            if (comma == std::string_view::npos) break;
            pos = comma + 1;
        }
        if (!ok || nums.size() != 2) return fail("a local view is local:lon,lat");
        // Only longitudes outside [-180, 180) are wrapped, so one typed inside
        // keeps its exact value (105.85 stays 105.85).
        double lon = nums[0];
        if (!(lon >= -180.0 && lon < 180.0)) {
            // Shifts by 180 so that the window starts at 0, reduces, and shifts back: 190 becomes
            // 370, then 10, then -170.
            lon = std::fmod(lon + 180.0, 360.0);
            // fmod keeps the sign of its first operand. For -190 it gives -10, which needs one
            // more turn to become 350 and then 170.
            if (lon < 0) lon += 360.0;
            lon -= 180.0;
        }
        // An excessive latitude is pulled in, not refused: 95 becomes 89, and both the PROJ text
        // and the title show the 89.
        double lat = std::clamp(nums[1], -89.0, 89.0);
        SpecDescription d;
        d.proj = "+proj=aeqd +lat_0=" + num(lat) + " +lon_0=" + num(lon) +
                 " +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs";
        d.title = "Local (" + two_decimals(lon) + "°, " + two_decimals(lat) + "°)";
        return d;
    }

    auto parsed = parse_spec(t);
    if (!parsed) return fail(std::move(parsed.error()));

    if (*parsed) {
        const ParsedSpec& ps = **parsed;
        const ProjectionPreset& p = *ps.preset;
        // Gives the value in effect and whether the spec set it itself. The flag lets the error
        // below mark a parallel the user never typed. A preset without standard parallels yields
        // no value and skips that check.
        auto lookup = [&](std::string_view name) -> std::pair<std::optional<double>, bool> {
            for (const auto& [n, v] : ps.overrides) {
                if (n == name) return {v, true};
            }
            return {preset_value(p.id, name), false};
        };
        auto [lat1, lat1_given] = lookup("lat_1");
        auto [lat2, lat2_given] = lookup("lat_2");
        // A sum below 1 means an average below 0.5. "albers +lat_1=-50" is refused because the
        // preset's own lat_2 of 50 brings the sum to 0.
        if (lat1 && lat2 && std::fabs(*lat1 + *lat2) < 1.0) {
            const char* own = " (the preset's own)";
            return fail("standard parallels " + num(*lat1) + (lat1_given ? "" : own) + " and " +
                        num(*lat2) + (lat2_given ? "" : own) +
                        " average within 0.5° of the equator, which makes no cone: pick a "
                        "cylindrical projection");
        }
        SpecDescription d;
        if (ps.overrides.empty()) {
            d.proj = std::string(p.proj);
            d.title = std::string(p.title);
            return d;
        }
        bool first = true;
        // Overrides replace their words in place, so the order of the PROJ text does not change:
        // for vn2000tm3 with lon_0 = 107.75, "+lon_0=105" becomes "+lon_0=107.75" and the other
        // words are copied.
        for (std::string_view tok : base::text::white_space_words(p.proj)) {
            std::string piece(tok);
            for (const auto& [n, v] : ps.overrides) {
                if (tok.size() > n.size() + 1 && tok[0] == '+' && tok.substr(1, n.size()) == n &&
                    tok[1 + n.size()] == '=') {
                    piece = "+" + n + "=" + num(v);
                    break;
                }
            }
            if (!first) d.proj += ' ';
            d.proj += piece;
            first = false;
        }
        // The title lists only the overrides, as in "Albers Equal Area Conic (lat_1=10,
        // lat_2=40)".
        d.title = std::string(p.title) + " (";
        for (std::size_t i = 0; i < ps.overrides.size(); ++i) {
            if (i) d.title += ", ";
            d.title += ps.overrides[i].first + "=" + num(ps.overrides[i].second);
        }
        d.title += ")";
        return d;
    }

    const std::string l = text::ascii_lowercase(t);
    // Keeps the user's own capitals for error messages, while matching uses the lowercased copy.
    const std::string tq(t);
    if (l.empty()) return fail("unknown projection '" + tq + "'");

    auto skip_separators = [](std::string_view s) {
        std::size_t i = 0;
        while (i < s.size() && (s[i] == ' ' || s[i] == ':')) ++i;
        return s.substr(i);
    };

    std::string_view lv = l;
    // A separator or digit must follow the prefix. Bare "esri" or a word such as "esrix" falls
    // through to the EPSG part, which refuses it as an unknown projection.
    if (lv.starts_with("esri") && lv.size() > 4 &&
        (lv[4] == ' ' || lv[4] == ':' || (lv[4] >= '0' && lv[4] <= '9'))) {
        std::string_view digits = skip_separators(lv.substr(4));
        if (!base::text::all_ascii_digits(digits))
            return fail("unknown coordinate system '" + tq + "'");
        std::string v(strip_zeros(digits));
        // The limit is the largest 32-bit value, so the cast below loses nothing. A larger code
        // leaves def empty and is reported like any unknown code.
        auto code = digits_value(v, 0xFFFF'FFFFull);
        std::optional<std::string_view> def;
        if (code) def = data::crs::esri_definition(static_cast<std::uint32_t>(*code));
        if (!def) return fail("unknown coordinate system ESRI:" + v);
        return SpecDescription{std::string(*def), "ESRI:" + v};
    }

    // A number without a prefix is read as an EPSG code, so "3857" and "epsg:3857" give the same
    // result.
    std::string_view digits = lv;
    if (lv.starts_with("epsg")) {
        digits = skip_separators(lv.substr(4));
        if (digits.empty()) return fail("unknown projection '" + tq + "'");
    }
    if (!base::text::all_ascii_digits(digits)) return fail("unknown projection '" + tq + "'");
    std::string v(strip_zeros(digits));
    // Without this limit the 16-bit cast would turn 65536 into 0 and look up the wrong code.
    auto code = digits_value(v, 0xFFFF);
    std::optional<std::string_view> def;
    if (code) def = data::crs::epsg_definition(static_cast<std::uint16_t>(*code));
    if (!def) return fail("unknown coordinate system EPSG:" + v);
    // The table also holds systems that cannot serve as a map's projection. Longitude and latitude
    // systems are recognised by the PROJ text of their definition, so no list of codes is needed.
    if (def->find("+proj=longlat") != std::string_view::npos) {
        return fail("EPSG:" + v + " is in degrees: pick a projected coordinate system");
    }
    // Geocentric systems give positions in space relative to the Earth's centre, not on a plane.
    if (def->find("+proj=geocent") != std::string_view::npos) {
        return fail("EPSG:" + v + " isn't a map projection");
    }
    return SpecDescription{std::string(*def), "EPSG:" + v};
}

}  // namespace projection

}  // namespace orvella::map
