/*
 * Settles which system a document's coordinates are in and moves the features of a finished read
 * from it to longitude/latitude. The member is first matched to a known system, then paired with a
 * transform, and the transform is run over the dataset. A member that can't be used doesn't end
 * the read: a warning is added to the caller's list and the coordinates stay as they were.
 */
#include "data/geojson/geojson_crs.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "data/crs/reproject.hpp"
#include "data/read/geojson_features.hpp"

namespace orvella::data::geojson {

namespace {

using nlohmann::json;

// Longest part of a name repeated in a warning.
constexpr std::size_t kShownNameChars = 64;

// The byte sizes differ only if first_chars cut something, so a name that fits whole gets no dots.
std::string shown(std::string_view name) {
    std::string out(base::text::first_chars(name, kShownNameChars));
    if (out.size() < name.size()) out += "...";
    return out;
}

std::string lonlat_warning(std::string_view what) {
    return "the crs member " + std::string(what) + "; read as longitude/latitude";
}

// A name the member may give: a code in one of its forms, never a definition
// (WKT or PROJ text) that a file should not register.
bool is_code_name(std::string_view name) {
    return name.find('[') == std::string_view::npos && name.find('+') == std::string_view::npos;
}

}  // namespace

std::optional<Crs> crs_member(const json* crs, std::vector<std::string>& warnings) {
    if (!crs || crs->is_null()) return std::nullopt;
    const json* type = member(*crs, "type");
    const json* properties = member(*crs, "properties");
    if (!type || !type->is_string() || !properties || !properties->is_object()) {
        warnings.push_back(lonlat_warning("isn't readable"));
        return std::nullopt;
    }
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "name") {
        const json* name = member(*properties, "name");
        if (!name || !name->is_string()) {
            warnings.push_back(lonlat_warning("gives no name"));
            return std::nullopt;
        }
        const std::string& text = name->get_ref<const std::string&>();
        const std::string_view trimmed = base::text::trim(text);
        if (is_code_name(trimmed)) {
            if (auto parsed = Crs::parse(trimmed)) return *parsed;
        }
        warnings.push_back(
            lonlat_warning("names " + shown(text) + ", which isn't a known coordinate system"));
        return std::nullopt;
    }
    if (kind == "EPSG") {
        const json* code = member(*properties, "code");
        // NaN fails the comparisons below, so a missing or non-numeric code ends in the same
        // warning as an unknown one.
        double value = std::nan("");
        if (code && code->is_number()) value = code->get<double>();
        // The range check must come before the cast, since converting a double outside the range
        // of uint32_t is undefined. The floor test refuses fractions: 2263.0 passes, 2263.5
        // doesn't.
        if (value >= 1 && value <= 4294967295.0 && value == std::floor(value)) {
            if (auto found = Crs::from_code(static_cast<std::uint32_t>(value))) return *found;
        }
        warnings.push_back(lonlat_warning("gives an EPSG code that isn't known"));
        return std::nullopt;
    }
    warnings.push_back(
        lonlat_warning("of type " + shown(kind) + " isn't supported (only names and EPSG codes)"));
    return std::nullopt;
}

source_crs::SourceCrs source_crs_of(const json* crs, std::vector<std::string>& warnings) {
    const auto system = crs_member(crs, warnings);
    if (!system) return source_crs::SourceCrs{};
    return source_crs::transform(*system, warnings);
}

void apply_crs_member(const json* crs, TableRead& read) {
    const source_crs::SourceCrs system = source_crs_of(crs, read.warnings);
    // Returning here leaves the dataset's crs fields and coordinates untouched.
    if (system.identity()) return;
    Dataset& ds = read.dataset;
    std::uint64_t with_geometry = 0;
    // Counted before the conversion, because features that fail it lose their geometry and would
    // be missing from a later count.
    for (const Feature& f : ds.features()) with_geometry += f.geometry ? 1 : 0;
    const std::uint64_t failed = features_to_lonlat(ds.features_mut(), system.transform);
    ds.crs = system.crs;
    ds.crs_incomplete = failed > 0;
    if (failed == 0) return;
    read.warnings.push_back(
        failed == with_geometry
            ? "no feature could be converted from " + system.crs.code_text() +
                  " to longitude/latitude: the crs member doesn't seem to match the coordinates"
            : std::to_string(failed) + " features couldn't be converted from " +
                  system.crs.code_text() + " to longitude/latitude and have no geometry");
}

}  // namespace orvella::data::geojson
