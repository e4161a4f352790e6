// Writing a coordinate system as WKT1, the form of shapefile .prj side files.
#include <array>
#include <cmath>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/crs/wkt.hpp"

namespace orvella::data::crs {

namespace {

using base::text::eq_ignore_ascii_case;

// Returned unchanged for CrsKind::LonLat, with longitude declared as the first axis and latitude
// as the second.
constexpr std::string_view kLonLatWkt =
    R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],)"
    R"(AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],)"
    R"(UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Longitude",EAST],)"
    R"(AXIS["Latitude",NORTH],AUTHORITY["EPSG","4326"]])";

// The EXTENSION node carries a PROJ string because the other nodes describe Mercator on the WGS 84
// ellipsoid, while this projection is computed on a sphere: +a and +b are both 6378137.
constexpr std::string_view kWebMercatorWkt =
    R"(PROJCS["WGS 84 / Pseudo-Mercator",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,)"
    R"(298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,)"
    R"(AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],)"
    R"(AUTHORITY["EPSG","4326"]],PROJECTION["Mercator_1SP"],PARAMETER["central_meridian",0],)"
    R"(PARAMETER["scale_factor",1],PARAMETER["false_easting",0],PARAMETER["false_northing",0],)"
    R"(UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH],)"
    R"(EXTENSION["PROJ4","+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 )"
    R"(+units=m +nadgrids=@null +wktext +no_defs"],AUTHORITY["EPSG","3857"]])";

// Ties a PROJ datum id to its WKT name, plus the ellipsoid and shift that apply when the
// definition doesn't state its own.
struct DatumRow {
    std::string_view proj;
    std::string_view wkt;
    // Has to match a proj id in kEllipsoids; otherwise the spheroid comes out as "unnamed" with a
    // flattening computed from the axes.
    std::string_view ellps;
    std::string_view towgs84;  // empty: none
};
// The WGS84 row must stay first: proj_to_wkt compares against &kDatums[0] to choose the geographic
// name "WGS 84".
constexpr std::array<DatumRow, 10> kDatums{{
    {"WGS84", "WGS_1984", "WGS84", ""},
    {"NAD83", "North_American_Datum_1983", "GRS80", "0,0,0"},
    {"NAD27", "North_American_Datum_1927", "clrk66", ""},
    {"GGRS87", "Greek_Geodetic_Reference_System_1987", "GRS80", "-199.87,74.79,246.62"},
    {"potsdam", "Deutsches_Hauptdreiecksnetz", "bessel", "598.1,73.7,418.2,0.202,0.045,-2.455,6.7"},
    {"carthage", "Carthage", "clrk80ign", "-263.0,6.0,431.0"},
    {"hermannskogel", "Militar_Geographische_Institut", "bessel",
     "577.326,90.129,463.919,5.137,1.474,5.297,2.4232"},
    {"ire65", "TM65", "mod_airy", "482.530,-130.596,564.557,-1.042,-0.214,-0.631,8.15"},
    {"nzgd49", "New_Zealand_Geodetic_Datum_1949", "intl",
     "59.47,-5.04,187.44,0.47,-0.1,1.024,-4.5993"},
    {"OSGB36", "OSGB_1936", "airy", "446.448,-125.157,542.06,0.15,0.247,0.842,-20.489"},
}};

struct EllipsoidRow {
    std::string_view proj;
    std::string_view wkt;
    // 0 stands for a sphere, the same convention computed_rf uses in proj_to_wkt.
    double inverse_flattening;
};
// An id added here or to kDatums must fit in kMaxIdBytes, or the lookups reject it before
// comparing.
constexpr std::array<EllipsoidRow, 18> kEllipsoids{{
    {"WGS84", "WGS 84", 298.257223563},
    {"GRS80", "GRS 1980", 298.257222101},
    {"WGS72", "WGS 72", 298.26},
    {"intl", "International 1924", 297},
    {"bessel", "Bessel 1841", 299.1528128},
    {"bess_nam", "Bessel Namibia (GLM)", 299.1528128},
    {"clrk66", "Clarke 1866", 294.978698213898},
    {"clrk80", "Clarke 1880 (RGS)", 293.465},
    {"clrk80ign", "Clarke 1880 (IGN)", 293.466021293627},
    {"krass", "Krassowsky 1940", 298.3},
    {"airy", "Airy 1830", 299.3249646},
    {"mod_airy", "Airy Modified 1849", 299.3249646},
    {"aust_SA", "Australian National Spheroid", 298.25},
    {"helmert", "Helmert 1906", 298.3},
    {"evrst30", "Everest 1830", 300.8017},
    {"evrstSS", "Everest 1830 (1967 Definition)", 300.8017},
    {"GRS67", "GRS 1967", 298.247167427},
    {"sphere", "Sphere", 0},
}};

// Identifiers longer than this never match a table row.
constexpr std::size_t kMaxIdBytes = 15;

// Matches without regard to ASCII case and returns a pointer into the static table, so the result
// never dangles. Null means the id isn't listed.
const DatumRow* find_datum(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdBytes) return nullptr;
    for (const auto& r : kDatums)
        if (eq_ignore_ascii_case(r.proj, id)) return &r;
    return nullptr;
}

// An empty id needs no check of its own here, since no row has an empty proj id and the loop falls
// through to null.
const EllipsoidRow* find_ellipsoid(std::string_view id) {
    if (id.size() > kMaxIdBytes) return nullptr;
    for (const auto& r : kEllipsoids)
        if (eq_ignore_ascii_case(r.proj, id)) return &r;
    return nullptr;
}

// A TOWGS84 text is worth writing when some piece is a number other than 0.
bool has_nonzero_shift(std::string_view text) {
    // Walks the comma-separated pieces. "0,0,0" gives false, so the NAD83 row writes no TOWGS84
    // node, while "0,0,0.5" gives true at the third piece. A piece that doesn't parse as a number
    // is passed over.
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const auto piece = base::text::trim(
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (auto v = base::parse_f64(piece); v && *v != 0) return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

using Param = WktParameter;

}  // namespace

// The comparison also matches negative zero, so that a minus sign never reaches the text for a
// zero value.
std::string wkt_number(double v) {
    if (v == 0) return "0";
    return base::plain_number(v);
}

// Builds the GEOGCS node first, since both outcomes need it: a longlat definition returns it
// alone, and a projected one nests it inside PROJCS. Anything the writer can't express gives
// nullopt rather than an approximate text. authority_suffix is either empty or a complete node
// with its leading comma, because it is inserted just before the closing bracket.
std::optional<std::string> proj_to_wkt(std::string_view proj_text, std::string_view name,
                                       std::string_view authority_suffix) {
    // The text is read twice: Definition yields the resolved axes and unit size, while ProjParams
    // below gives the individual keys as written.
    auto def = proj::Definition::parse(proj_text);
    if (!def) return std::nullopt;
    const double a = def->semi_major(), b = def->semi_minor(), u = def->to_meter();

    const ProjParams params(proj_text);

    const DatumRow* datum = nullptr;
    // A key may be present without a value, hence the test of p->value as well as p. An id that
    // isn't in the table leaves datum null, which is handled like a definition without a datum.
    if (const ProjParam* p = params.get("datum"); p && p->value) datum = find_datum(*p->value);

    // An explicit ellps wins over the one implied by the datum. The view points into params or the
    // static table, and both outlive its use.
    std::optional<std::string_view> ellps_id;
    if (const ProjParam* p = params.get("ellps"); p && p->value)
        ellps_id = *p->value;
    else if (datum)
        ellps_id = datum->ellps;

    const EllipsoidRow* ellipsoid = ellps_id ? find_ellipsoid(*ellps_id) : nullptr;
    auto computed_rf = [&] {
        // Equal axes mean a sphere, written as 0; this also avoids dividing by zero. Otherwise
        // rounding to nine decimals removes the noise of the subtraction: a=6378137 and
        // b=6356752.314245179 give 298.257223563.
        if (std::abs(a - b) < 1e-9) return 0.0;
        return std::round(a / (a - b) * 1e9) / 1e9;
    };
    std::string spheroid_name;
    double inverse_flattening;
    if (ellipsoid) {
        spheroid_name = std::string(ellipsoid->wkt);
        const ProjParam* rf = params.get("rf");
        const ProjParam* bp = params.get("b");
        // An rf or b in the definition overrides the shape of the named ellipsoid, so the table's
        // flattening is used only when neither is given.
        const bool explicit_shape = (rf && rf->value) || (bp && bp->value);
        inverse_flattening = explicit_shape ? computed_rf() : ellipsoid->inverse_flattening;
    } else {
        spheroid_name = "unnamed";
        inverse_flattening = computed_rf();
    }

    const std::string datum_name =
        datum ? std::string(datum->wkt) : "Unknown based on " + spheroid_name + " ellipsoid";

    // A towgs84 in the definition replaces the datum's own shift, even when it is all zeros:
    // potsdam with towgs84=0,0,0 ends up with no TOWGS84 node.
    std::optional<std::string> towgs84;
    if (const ProjParam* p = params.get("towgs84"); p && p->value)
        towgs84 = *p->value;
    else if (datum && !datum->towgs84.empty())
        towgs84 = std::string(datum->towgs84);

    // Checked before pm is read as a number below, where value_or(0.0) could turn an unusable
    // value into Greenwich. A named meridian such as "paris" is therefore refused.
    if (const ProjParam* p = params.get("pm"); p && p->value) {
        auto v = base::parse_f64(*p->value);
        if (!v || !std::isfinite(*v)) return std::nullopt;
    }
    // No node written below can hold a grid shift, so such a definition is refused instead of
    // losing the grid silently.
    if (params.has("nadgrids")) return std::nullopt;
    // The projected output declares easting then northing, which agrees only with the order "enu".
    if (const ProjParam* p = params.get("axis"); p && p->value && *p->value != "enu")
        return std::nullopt;

    const double pm = params.number("pm").value_or(0.0);
    const std::string pm_name = pm == 0 ? "Greenwich" : "unnamed";

    // A view into datum_name, which must stay alive and unchanged until geogcs is built.
    std::string_view geogcs_name = datum_name;
    if (datum == &kDatums[0]) {
        geogcs_name = "WGS 84";
    } else {
        // Without a known datum, "Unknown based on WGS 84 ellipsoid" is shortened to "WGS 84
        // ellipsoid" for the GEOGCS name, while the DATUM node keeps the full text.
        constexpr std::string_view kUnknown = "Unknown based on ";
        while (geogcs_name.starts_with(kUnknown)) geogcs_name.remove_prefix(kUnknown.size());
    }

    std::string geogcs = "GEOGCS[" + quote_identifier(geogcs_name) + ",DATUM[" +
                         quote_identifier(datum_name) + ",SPHEROID[" +
                         quote_identifier(spheroid_name) + "," + wkt_number(a) + "," +
                         wkt_number(inverse_flattening) + "]";
    // The shift goes inside DATUM, after SPHEROID, so it must be added before the bracket that
    // closes DATUM on the next line.
    if (towgs84 && has_nonzero_shift(*towgs84)) geogcs += ",TOWGS84[" + *towgs84 + "]";
    geogcs += "],PRIMEM[" + quote_identifier(pm_name) + "," + wkt_number(pm) +
              "],UNIT[\"degree\",0.0174532925199433]";

    const ProjParam* proj_param = params.get("proj");
    if (!proj_param || !proj_param->value) return std::nullopt;
    const std::string& method = *proj_param->value;
    // GEOGCS is still open at this point, so the authority lands inside it. For a projected system
    // it is closed without one, and the suffix goes to PROJCS instead.
    if (method == "longlat" || method == "latlong")
        return geogcs + std::string(authority_suffix) + "]";
    geogcs += "]";

    const double lat_0 = params.number("lat_0").value_or(0.0);
    const double lon_0 = params.number("lon_0").value_or(0.0);
    // k_0 takes precedence over k, and the scale is 1 when neither is present.
    const double k = params.number("k_0").or_else([&] { return params.number("k"); }).value_or(1.0);
    const auto lat_1 = params.number("lat_1");
    // The first standard parallel falls back to the latitude of origin when lat_1 is absent.
    const double p1 = lat_1.value_or(lat_0);
    const auto lat_2 = params.number("lat_2");
    const auto lat_ts = params.number("lat_ts");
    const double x_0 = params.number("x_0").value_or(0.0);
    const double y_0 = params.number("y_0").value_or(0.0);

    std::string_view projection;
    std::vector<Param> ps;
    bool false_origin = true;
    if (method == "tmerc") {
        projection = "Transverse_Mercator";
        ps = {{"latitude_of_origin", lat_0}, {"central_meridian", lon_0}, {"scale_factor", k}};
    } else if (method == "utm") {
        const auto zone = params.number("zone");
        // Zones outside 1 to 60 are refused. The central meridian follows from the zone: 33 gives
        // 33 * 6 - 183 = 15, and the limits give -177 and 177.
        if (!zone || *zone < 1 || *zone > 60) return std::nullopt;
        projection = "Transverse_Mercator";
        ps = {{"latitude_of_origin", 0},
              {"central_meridian", *zone * 6 - 183},
              {"scale_factor", 0.9996},
              {"false_easting", 500000},
              {"false_northing", params.has("south") ? 10000000.0 : 0.0}};
        // The fixed UTM offsets are already in the list, so the shared step after the chain must
        // not add a second pair.
        false_origin = false;
    } else if (method == "merc") {
        // The presence of lat_ts picks the variant defined by a standard parallel; without it the
        // scale factor defines the projection.
        if (lat_ts) {
            projection = "Mercator_2SP";
            ps = {{"standard_parallel_1", *lat_ts}, {"central_meridian", lon_0}};
        } else {
            projection = "Mercator_1SP";
            ps = {{"central_meridian", lon_0}, {"scale_factor", k}};
        }
    } else if (method == "lcc") {
        // Two parallels count only when they differ: lat_1=49 with lat_2=44 gives the 2SP form,
        // while a lat_2 equal to p1 gives the 1SP form with a scale factor.
        if (lat_2 && std::abs(*lat_2 - p1) > 1e-12) {
            projection = "Lambert_Conformal_Conic_2SP";
            ps = {{"standard_parallel_1", p1},
                  {"standard_parallel_2", *lat_2},
                  {"latitude_of_origin", lat_0},
                  {"central_meridian", lon_0}};
        } else {
            projection = "Lambert_Conformal_Conic_1SP";
            ps = {{"latitude_of_origin", p1}, {"central_meridian", lon_0}, {"scale_factor", k}};
        }
    } else if (method == "aea") {
        projection = "Albers_Conic_Equal_Area";
        ps = {{"standard_parallel_1", p1},
              {"standard_parallel_2", lat_2.value_or(p1)},
              {"latitude_of_center", lat_0},
              {"longitude_of_center", lon_0}};
    } else if (method == "laea" || method == "aeqd") {
        projection = method == "laea" ? "Lambert_Azimuthal_Equal_Area" : "Azimuthal_Equidistant";
        ps = {{"latitude_of_center", lat_0}, {"longitude_of_center", lon_0}};
    } else if (method == "stere") {
        // Only a latitude of origin of exactly 90 or -90 is treated as polar.
        if (std::abs(lat_0) != 90) {
            projection = "Stereographic";
            ps = {{"latitude_of_origin", lat_0}, {"central_meridian", lon_0}, {"scale_factor", k}};
        } else if (lat_ts) {
            projection = "Polar_Stereographic";
            // In the polar form latitude_of_origin carries the latitude of true scale, not the
            // pole: lat_0=90 with lat_ts=70 writes 70.
            ps = {{"latitude_of_origin", *lat_ts}, {"central_meridian", lon_0}};
        } else {
            projection = "Polar_Stereographic";
            ps = {{"latitude_of_origin", lat_0}, {"central_meridian", lon_0}, {"scale_factor", k}};
        }
    } else if (method == "sterea") {
        projection = "Oblique_Stereographic";
        ps = {{"latitude_of_origin", lat_0}, {"central_meridian", lon_0}, {"scale_factor", k}};
    } else if (method == "eqc" || method == "cea") {
        projection = method == "eqc" ? "Equirectangular" : "Cylindrical_Equal_Area";
        ps = {{"standard_parallel_1", lat_ts.value_or(0.0)}, {"central_meridian", lon_0}};
    } else if (method == "moll" || method == "mill") {
        projection = method == "moll" ? "Mollweide" : "Miller_Cylindrical";
        ps = {{"central_meridian", lon_0}};
    } else {
        return std::nullopt;
    }
    if (false_origin) {
        // PROJ gives x_0 and y_0 in metres, but WKT1 expects them in the unit of the PROJCS. With
        // u=0.3048006096, an x_0 of 609601.2192 becomes about 2000000.
        ps.push_back({"false_easting", x_0 / u});
        ps.push_back({"false_northing", y_0 / u});
    }

    // The name is only a label; the size written in the UNIT node is always u. A units value of
    // "m" is called "metre" only if u is also 1 within the tolerance.
    const bool metres = std::abs(u - 1) < 1e-12;
    std::string_view unit_name = metres ? "metre" : "unknown";
    if (const ProjParam* p = params.get("units"); p && p->value) {
        const std::string& units = *p->value;
        if (units == "m")
            unit_name = metres ? "metre" : "unknown";
        else if (units == "km")
            unit_name = "kilometre";
        else if (units == "ft")
            unit_name = "foot";
        else if (units == "us-ft")
            unit_name = "US survey foot";
        else
            unit_name = "unknown";
    }

    std::string out = "PROJCS[" + quote_identifier(name) + "," + geogcs + ",PROJECTION[" +
                      quote_identifier(projection) + "]";
    // Appends straight after the PROJECTION node; each parameter brings its own leading comma, so
    // no separator is needed here.
    wkt_parameters_text(ps, out);
    out += ",UNIT[" + quote_identifier(unit_name) + "," + wkt_number(u) +
           "],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]";
    out += authority_suffix;
    out += "]";
    return out;
}

// The two built-in kinds return fixed texts; the others go through proj_to_wkt and pass on its
// nullopt when the definition can't be written.
std::optional<std::string> to_wkt(const Crs& crs) {
    switch (crs.kind()) {
        case CrsKind::LonLat:
            return std::string(kLonLatWkt);
        case CrsKind::WebMercator:
            return std::string(kWebMercatorWkt);
        case CrsKind::Epsg: {
            const auto code = crs.epsg_code();
            auto def = epsg_definition(code);
            if (!def) return std::nullopt;
            const std::string code_text = std::to_string(code);
            // Code 32633, for example, is named "EPSG:32633" and gets an AUTHORITY node with the
            // same number.
            return proj_to_wkt(*def, "EPSG:" + code_text,
                               ",AUTHORITY[\"EPSG\",\"" + code_text + "\"]");
        }
        case CrsKind::Custom: {
            auto entry = crs.custom();
            if (!entry) return std::nullopt;
            // A custom system has no registry code, so the suffix is empty and no AUTHORITY node
            // is written.
            return proj_to_wkt(entry->proj4, entry->label, "");
        }
    }
    // Reached only if kind() holds a value outside the cases above.
    return std::nullopt;
}

// Wraps the text in double quotes and doubles each quote inside it, so a"b becomes "a""b" and
// can't end the WKT string early. The reserve covers the two outer quotes; doubled ones may make
// the string grow further.
std::string quote_identifier(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

// Adds to out without clearing it and keeps the order of the span. An empty span leaves out
// unchanged.
void wkt_parameters_text(std::span<const WktParameter> parameters, std::string& out) {
    for (const auto& p : parameters) {
        out += ",PARAMETER[";
        out += quote_identifier(p.name);
        out.push_back(',');
        // Both zeros are written 0: a WKT reader sees no sign on a zero parameter.
        if (p.value == 0.0)
            out.push_back('0');
        else
            base::append_plain_number(out, p.value);
        out.push_back(']');
    }
}

}  // namespace orvella::data::crs
