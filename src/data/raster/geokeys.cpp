/*
 * Turns a GeoTIFF's georeferencing tags into a transform, a no-data value and a coordinate system,
 * and turns a coordinate system back into GeoKeys. Reading gathers the raw tags first and
 * interprets them in a second step, so the interpretation also runs on tags that come without a
 * decoder. Writing repeats the keys a custom system already carries, or derives them from its PROJ
 * text and then reads them back as a check. That check compares positions instead of text, so a
 * parameter lost on the way ends in a refusal when it moves a test point.
 */
#include "data/raster/geokeys.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/wkt.hpp"
#include "data/raster.hpp"
#include "data/raster/tiff_decoder.hpp"
#include "geom/sinusoidal.hpp"

namespace orvella::data::geotiff {

namespace {

using namespace geokey::keys;

const std::string kLead = "GeoTIFF: ";

using geokey::KeyLists;

}  // namespace

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

GeoTags read_geo_tags(const Decoder& decoder) {
    GeoTags t;
    if (auto keys = decoder.tag_u16s(tag::kKeyDirectory)) {
        t.key_directory = std::move(*keys);
        // Kept apart from the list, so a directory that is present but empty can be told from an
        // absent one.
        t.has_key_directory = true;
    }
    if (auto d = decoder.tag_f64s(tag::kDoubleParams)) t.doubles = std::move(*d);
    if (auto a = decoder.tag_ascii(tag::kAsciiParams)) t.ascii = std::move(*a);
    t.pixel_scale = decoder.tag_f64s(tag::kPixelScale);
    t.tiepoint = decoder.tag_f64s(tag::kTiepoint);
    t.transformation = decoder.tag_f64s(tag::kTransformation);
    t.gdal_nodata = decoder.tag_ascii(tag::kGdalNodata);
    return t;
}

base::Result<GeoReferencing> read_georeferencing(const Decoder& decoder) {
    return read_georeferencing(read_geo_tags(decoder));
}

base::Result<GeoReferencing> read_georeferencing(const GeoTags& tags) {
    GeoReferencing g;
    const KeyLists keys{tags.key_directory, tags.doubles, tags.ascii};
    // An absent key compares unequal to 2, so a file that doesn't state its raster type is read as
    // naming cell corners.
    const bool pixel_is_point = keys.short_of(kRasterType) == std::uint16_t{2};
    const auto model = keys.short_of(kModelType);
    g.geographic_model = model == std::uint16_t{2};

    // Coordinate system.
    auto named = geokey::crs_of_keys(tags.key_directory, tags.doubles, tags.ascii);
    g.crs = named.crs;
    // A system that can't be made doesn't fail the read: the reason travels with the result and
    // the transform is still worked out.
    g.problem = std::move(named.problem);
    g.epsg_code = named.epsg_code;

    // Any one of these tags counts as a claim to be georeferenced. With a claim but no usable
    // transform the read fails; without one the image passes as ungeoreferenced, with the default
    // unit cells.
    const bool means_georeferenced = !tags.key_directory.empty() || tags.pixel_scale.has_value() ||
                                     tags.tiepoint.has_value() || tags.transformation.has_value();

    // The matrix is stored row by row and its first two rows give x and y, so eight values are
    // enough. It wins over scale and tiepoint when a file has both.
    const std::vector<double>* m =
        tags.transformation && tags.transformation->size() >= 8 ? &*tags.transformation : nullptr;
    const bool scale_tie = tags.pixel_scale && tags.pixel_scale->size() >= 2 && tags.tiepoint &&
                           tags.tiepoint->size() >= 6;
    if (m != nullptr) {
        const auto& v = *m;
        g.origin_x = v[3];
        g.pixel_width = v[0];
        g.origin_y = v[7];
        g.pixel_height = v[5];
        // The north-up fields above leave out the cross terms v[1] and v[4], so when either is set
        // the full transform is kept as well.
        if (!(v[1] == 0.0 && v[4] == 0.0)) {
            g.rotated = true;
            g.x0 = v[3];
            g.a = v[0];
            g.b = v[1];
            g.y0 = v[7];
            g.d = v[4];
            g.e = v[5];
        }
        g.georeferenced = true;
    } else if (scale_tie) {
        const double sx = (*tags.pixel_scale)[0];
        const double sy = (*tags.pixel_scale)[1];
        const auto& tp = *tags.tiepoint;
        // Steps back from the first tiepoint to the corner of cell (0, 0); further tiepoints are
        // ignored. With column 10, row 20 tied to (500000, 4000000) and 30 m cells, the origin is
        // (499700, 4000600). Rows run down while y runs up, hence the plus here and the negative
        // height below.
        g.origin_x = tp[3] - tp[0] * sx;
        g.origin_y = tp[4] + tp[1] * sy;
        g.pixel_width = sx;
        g.pixel_height = -sy;
        g.georeferenced = true;
    } else if (means_georeferenced) {
        return base::fail(kLead + "the file isn't georeferenced");
    } else {
        g.georeferenced = false;
    }
    if (g.georeferenced && pixel_is_point) {
        // The values name cell centres; the grid wants cell corners.
        g.origin_x -= g.pixel_width / 2.0;
        // The height is negative in a north-up image, so this moves the origin up: with a height
        // of -30, a centre at y 4000585 gives a corner at 4000600.
        g.origin_y -= g.pixel_height / 2.0;
        if (g.rotated) {
            // In a rotated grid the centre of cell (0, 0) is half a column step plus half a row
            // step from its corner, and both steps contribute to x and to y.
            g.x0 -= (g.a + g.b) / 2.0;
            g.y0 -= (g.d + g.e) / 2.0;
        }
    }

    // Text that isn't a number leaves the image without a no-data value instead of failing the
    // read.
    if (tags.gdal_nodata) {
        if (auto v = base::parse_f64(base::text::trim(*tags.gdal_nodata))) g.nodata = *v;
    }
    return g;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

const std::vector<double>& GeoKeys::doubles() const {
    // The accessor returns a reference, so a built-in system needs an empty list that outlives the
    // call. Otherwise the reference points into the shared entry and lasts as long as that does.
    static const std::vector<double> kNone;
    return custom ? custom->geotiff_doubles : kNone;
}

const std::string& GeoKeys::ascii() const {
    static const std::string kNone;
    return custom ? custom->geotiff_ascii : kNone;
}

std::vector<std::array<std::uint16_t, 4>> short_key_entries(
    const std::vector<std::pair<std::uint16_t, std::uint16_t>>& keys) {
    std::vector<std::array<std::uint16_t, 4>> out;
    out.reserve(keys.size());
    // Location 0 means the value sits in the entry itself, not in a parameter list.
    for (const auto& [key, value] : keys) out.push_back({key, 0, 1, value});
    return out;
}

std::vector<double> double_key_values(const std::vector<std::pair<std::uint16_t, double>>& keys) {
    std::vector<double> out;
    out.reserve(keys.size());
    for (const auto& kv : keys) out.push_back(kv.second);
    return out;
}

namespace {

// Keys for a PROJ text: none when the text uses something the key set cannot
// say (the caller words the refusal).
std::optional<GeoKeys> build_keys(const CustomCrs& entry) {
    // A parameter outside this list refuses the whole text. Dropping it instead could shift
    // positions, as with +towgs84 or +pm, and nothing in the keys would show it.
    static constexpr std::string_view kKnown[] = {"a",     "b",     "k",      "R",      "rf",
                                                  "x_0",   "y_0",   "k_0",    "proj",   "type",
                                                  "lat_0", "lon_0", "lat_1",  "lat_2",  "datum",
                                                  "ellps", "units", "lat_ts", "wktext", "no_defs"};
    const auto pairs = crs::geokey_pairs(entry.proj4);
    for (const auto& [key, value] : pairs) {
        if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown))
            return std::nullopt;
        // The linear unit is written below as 9001, the metre, whatever the text says, so another
        // unit has to be refused here.
        if (key == "units" && value != "m") return std::nullopt;
    }
    auto find = [&](std::string_view key) -> const std::string* {
        for (const auto& kv : pairs) {
            if (kv.first == key) return &kv.second;
        }
        return nullptr;
    };
    // A malformed or infinite number counts as missing and the defaults below take its place.
    auto number = [&](std::string_view key) -> std::optional<double> {
        const std::string* v = find(key);
        if (v == nullptr) return std::nullopt;
        auto n = base::parse_f64(*v);
        if (!n || !std::isfinite(*n)) return std::nullopt;
        return n;
    };

    const std::string* proj_word = find("proj");
    const std::string proj = proj_word ? *proj_word : std::string();

    std::optional<double> k = number("k_0");
    if (!k) k = number("k");
    const double scale = k.value_or(1.0);
    const bool unit_scale = std::fabs(scale - 1.0) <= 1e-12;
    // These five are the projections with a scale key in a branch below; for the others a scale
    // other than 1 would be lost.
    if (!unit_scale && proj != "lcc" && proj != "merc" && proj != "tmerc" && proj != "stere" &&
        proj != "sterea") {
        return std::nullopt;
    }

    const double lat_0 = number("lat_0").value_or(0.0);
    const double lon_0 = number("lon_0").value_or(0.0);
    const double x_0 = number("x_0").value_or(0.0);
    const double y_0 = number("y_0").value_or(0.0);
    const auto lat_1 = number("lat_1");
    const auto lat_2 = number("lat_2");
    const auto lat_ts = number("lat_ts");
    const bool polar = std::fabs(lat_0) == 90.0;

    // A latitude of true scale has a key just in these three cases. Mercator with lat_ts is
    // therefore refused, not written without it.
    if (find("lat_ts") != nullptr && proj != "eqc" && proj != "cea" &&
        !(proj == "stere" && polar)) {
        return std::nullopt;
    }

    std::uint16_t code = 0;
    std::vector<std::pair<std::uint16_t, double>> dbl;
    // Each branch picks the transformation code and the parameter keys that go with it. The same
    // quantity can have a different key from one projection to the next: lon_0 goes under 3080,
    // 3084, 3088 or 3095.
    if (proj == "tmerc") {
        code = 1;
        dbl = {{3080, lon_0}, {3081, lat_0}, {3082, x_0}, {3083, y_0}, {3092, scale}};
    } else if (proj == "merc") {
        code = 7;
        dbl = {{3080, lon_0}, {3082, x_0}, {3083, y_0}, {3092, scale}};
    } else if (proj == "lcc") {
        const double first = lat_1.value_or(lat_0);
        // The two-parallel form has no scale key, and the one-parallel form has a single latitude
        // key, so lat_1 must equal lat_0 there. Parallels 49 and 44 with unit scale give code 8;
        // lat_1 = lat_0 = 46.5 with k_0 = 0.9998 gives code 9; lat_1 = 49 alone with lat_0 = 46.5
        // is refused.
        if (lat_2 && unit_scale) {
            code = 8;
            dbl = {{3078, first}, {3079, *lat_2}, {3084, lon_0},
                   {3085, lat_0}, {3086, x_0},    {3087, y_0}};
        } else if ((!lat_2 || std::fabs(*lat_2 - first) <= 1e-12) &&
                   std::fabs(first - lat_0) <= 1e-12) {
            code = 9;
            dbl = {{3080, lon_0}, {3081, lat_0}, {3082, x_0}, {3083, y_0}, {3092, scale}};
        } else {
            return std::nullopt;
        }
    } else if (proj == "laea") {
        code = 10;
        dbl = {{3080, lon_0}, {3081, lat_0}, {3082, x_0}, {3083, y_0}};
    } else if (proj == "aea") {
        code = 11;
        dbl = {{3078, lat_1.value_or(lat_0)},
               {3079, lat_2.value_or(lat_0)},
               {3084, lon_0},
               {3085, lat_0},
               {3086, x_0},
               {3087, y_0}};
    } else if (proj == "aeqd") {
        code = 12;
        dbl = {{3080, lon_0}, {3081, lat_0}, {3082, x_0}, {3083, y_0}};
    } else if (proj == "stere" && !polar) {
        code = 14;
        dbl = {{3080, lon_0}, {3081, lat_0}, {3082, x_0}, {3083, y_0}, {3092, scale}};
    } else if (proj == "stere") {
        // Key 3081 holds the latitude of true scale here, and its sign is all that tells the pole:
        // lat_0 = -90 with lat_ts = -71 writes -71. Without lat_ts the pole itself is written.
        code = 15;
        dbl = {
            {3081, lat_ts.value_or(lat_0)}, {3082, x_0}, {3083, y_0}, {3092, scale}, {3095, lon_0}};
    } else if (proj == "sterea") {
        code = 16;
        dbl = {{3080, lon_0}, {3081, lat_0}, {3082, x_0}, {3083, y_0}, {3092, scale}};
    } else if (proj == "eqc") {
        code = 17;
        dbl = {{3078, lat_ts.value_or(0.0)}, {3080, lon_0}, {3082, x_0}, {3083, y_0}};
    } else if (proj == "sinu") {
        code = 24;
        dbl = {{3082, x_0}, {3083, y_0}, {3088, lon_0}};
    } else if (proj == "cea") {
        code = 28;
        dbl = {{3078, lat_ts.value_or(0.0)}, {3080, lon_0}, {3082, x_0}, {3083, y_0}};
    } else {
        return std::nullopt;
    }

    std::vector<std::pair<std::uint16_t, std::uint16_t>> shorts = {{kModelType, 1},
                                                                   {kRasterType, 1},
                                                                   {kProjectedType, kUserDefined},
                                                                   {kProjection, kUserDefined},
                                                                   {kCoordTransform, code},
                                                                   {kLinearUnits, 9001}};

    const std::string* datum = find("datum");
    const std::string* ellps = find("ellps");
    // An ellipsoid named WGS84 counts as the WGS84 datum unless the text also gives its own a. In
    // the other branch a text with neither a nor R is refused.
    if ((datum && *datum == "WGS84") || (ellps && *ellps == "WGS84" && find("a") == nullptr)) {
        shorts.emplace_back(kGeographicType, 4326);
    } else {
        std::optional<double> a = number("a");
        if (!a) a = number("R");
        if (!a) return std::nullopt;
        // A sphere unless b or a positive rf says otherwise, with b taking precedence. For a =
        // 6378137 and rf = 298.257223563, b comes to about 6356752.314.
        double b = *a;
        if (auto given = number("b")) {
            b = *given;
        } else if (auto rf = number("rf"); rf && *rf > 0.0) {
            b = *a - *a / *rf;
        }
        shorts.emplace_back(kGeographicType, kUserDefined);
        shorts.emplace_back(kGeodeticDatum, kUserDefined);
        shorts.emplace_back(kEllipsoid, kUserDefined);
        dbl.emplace_back(kSemiMajor, *a);
        dbl.emplace_back(kSemiMinor, b);
    }

    // The citation: the label in printable ASCII without the bar that ends it.
    std::string ascii;
    for (char c : entry.label) {
        // Non-ASCII characters are dropped byte by byte and a bar inside the label goes too, so
        // "Zone|5" becomes "Zone5|". A label with nothing printable still yields the lone bar.
        if (ascii.size() == 200) break;
        if (c >= ' ' && c <= '~' && c != '|') ascii += c;
    }
    ascii += '|';

    // Must come before the entries are made, because each one stores its value's position in this
    // list. The later sort of the entries is harmless, since the positions move with them.
    std::stable_sort(dbl.begin(), dbl.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    std::vector<std::array<std::uint16_t, 4>> entries = short_key_entries(shorts);
    for (std::size_t i = 0; i < dbl.size(); ++i) {
        entries.push_back({dbl[i].first, tag::kDoubleParams, 1, static_cast<std::uint16_t>(i)});
    }
    entries.push_back(
        {kPcsCitation, tag::kAsciiParams, static_cast<std::uint16_t>(ascii.size()), 0});
    // GeoTIFF requires the directory to be in ascending key order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& l, const auto& r) { return l[0] < r[0]; });

    CustomCrs filled = entry;
    // The header is version 1, revision 1.0 and the entry count. Transverse Mercator on WGS84 has
    // 7 short keys, 5 doubles and the citation: 13 entries, or 56 values with the header.
    filled.geotiff_keys = {1, 1, 0, static_cast<std::uint16_t>(entries.size())};
    for (const auto& en : entries)
        filled.geotiff_keys.insert(filled.geotiff_keys.end(), en.begin(), en.end());
    filled.geotiff_doubles = double_key_values(dbl);
    filled.geotiff_ascii = std::move(ascii);

    // Proof: the keys must read back as the same projection.
    auto back = user_projection(filled.geotiff_keys, filled.geotiff_doubles, filled.geotiff_ascii);
    // Parameters a branch leaves out, such as lat_0 for eqc, are caught here and nowhere earlier.
    // A text that can't be compared is refused as well.
    if (!back || !same_projection(entry.proj4, back->first)) return std::nullopt;

    GeoKeys out;
    // Copied before the next line moves the entry away.
    out.directory = filled.geotiff_keys;
    out.custom = std::make_shared<const CustomCrs>(std::move(filled));
    return out;
}

}  // namespace

base::Result<GeoKeys> keys_for_custom(std::shared_ptr<const CustomCrs> entry) {
    if (!entry)
        return base::fail(kLead + "a coordinate system without GeoTIFF keys can't be written");
    // Keys the entry carries are used as they are, without comparing them with its PROJ text.
    if (!entry->geotiff_keys.empty()) {
        // Repeat the keys of the file the system came from, sharing the entry.
        GeoKeys out;
        out.directory = entry->geotiff_keys;
        out.custom = std::move(entry);
        return out;
    }
    if (auto built = build_keys(*entry)) return std::move(*built);
    return base::fail(kLead + entry->label +
                      ": a coordinate system without GeoTIFF keys can't be written");
}

base::Result<GeoKeys> keys_for_crs(const Crs& crs) {
    if (auto entry = crs.custom()) return keys_for_custom(std::move(entry));
    const bool geographic = crs.is_geographic();
    // A built-in system without an EPSG code isn't refused: it gets code 0, which leaves the
    // system unnamed in the file.
    const std::uint16_t code = crs.valid() ? crs::epsg_code_of(crs).value_or(0) : 0;
    const std::uint16_t model = geographic ? 2 : 1;
    const std::uint16_t code_key = geographic ? kGeographicType : kProjectedType;
    GeoKeys out;
    // The 3 must match the number of keys appended below. EPSG:4326 becomes 1, 1, 0, 3, then 1024,
    // 0, 1, 2, then 1025, 0, 1, 1, then 2048, 0, 1, 4326.
    out.directory = {1, 1, 0, 3};
    for (const auto& entry :
         short_key_entries({{kModelType, model}, {kRasterType, 1}, {code_key, code}})) {
        out.directory.insert(out.directory.end(), entry.begin(), entry.end());
    }
    return out;
}

base::Result<GeoKeys> keys_for_crs(const RasterGrid& raster) {
    return keys_for_crs(raster.crs);
}

// ---------------------------------------------------------------------------
// Comparing
// ---------------------------------------------------------------------------

bool same_projection(const std::string& a, const std::string& b) {
    // Metres, one point at the centre and one in each quadrant, so that differences which vanish
    // at the origin or along an axis still show.
    static constexpr std::array<std::array<double, 2>, 5> kOffsets = {{{0.0, 0.0},
                                                                       {100000.0, 50000.0},
                                                                       {-250000.0, 150000.0},
                                                                       {300000.0, -200000.0},
                                                                       {-50000.0, -400000.0}}};

    const auto sa = geom::sinusoidal_from_proj(a);
    const auto sb = geom::sinusoidal_from_proj(b);
    const auto* pa = std::get_if<geom::Sinusoidal>(&sa);
    const auto* pb = std::get_if<geom::Sinusoidal>(&sb);
    if (pa != nullptr && pb != nullptr) {
        for (const auto& o : kOffsets) {
            // The points lie around the first system's false origin, and both systems invert the
            // same x and y, so a different false origin shows up as a different position.
            const double x = pa->x_0 + o[0];
            const double y = pa->y_0 + o[1];
            auto ra = pa->inverse(x, y);
            auto rb = pb->inverse(x, y);
            if (!ra || !rb) return false;
            // Written as a negated "within", so that a NaN counts as a difference. 1e-7 degrees is
            // about a centimetre on the ground.
            if (!(std::fabs(ra->x - rb->x) <= 1e-7) || !(std::fabs(ra->y - rb->y) <= 1e-7))
                return false;
        }
        return true;
    }
    // Both texts must be outside the sinusoidal case to go on. One sinusoidal text against another
    // projection, or one that couldn't be read as sinusoidal, is a mismatch.
    if (!std::holds_alternative<geom::NotSinusoidal>(sa) ||
        !std::holds_alternative<geom::NotSinusoidal>(sb)) {
        return false;
    }

    auto da = proj::Definition::parse(a);
    auto db = proj::Definition::parse(b);
    auto wgs84 = proj::Definition::parse("+proj=longlat +datum=WGS84 +no_defs");
    if (!da || !db || !wgs84) return false;
    auto ta = proj::Transformer::create(*da, *wgs84, proj::AngleUnit::Degrees);
    auto tb = proj::Transformer::create(*db, *wgs84, proj::AngleUnit::Degrees);
    if (!ta || !tb) return false;
    for (const auto& o : kOffsets) {
        // The transform works in place, so each system needs its own copy of the point. The
        // offsets serve as map coordinates as they stand here, with no false origin added; a point
        // either system can't convert makes the two differ.
        double xa = o[0], ya = o[1], xb = o[0], yb = o[1];
        if (!ta->transform(xa, ya) || !tb->transform(xb, yb)) return false;
        if (!(std::fabs(xa - xb) <= 1e-9) || !(std::fabs(ya - yb) <= 1e-9)) return false;
    }
    return true;
}

}  // namespace orvella::data::geotiff
