/*
 * Turns a tool's JSON parameters into checked values: the layer and rows to work on, numbers,
 * distances in metres, extents and field positions. The readers share one lookup that treats
 * parameters that are not an object like a missing key, and then check the value's JSON type
 * themselves. Missing or mistyped values come back as an empty string, nullopt or a fallback,
 * while input that is present but unusable mostly becomes a failure whose message names what was
 * wrong. Layers are reached through the host and handed on as plain pointers, so nothing here owns
 * or copies a dataset.
 */
#include "analysis/vector/params.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::analysis {
namespace {

// The value at the key when the parameters are an object holding it.
const nlohmann::json* lookup(const nlohmann::json& params, std::string_view key) {
    // The pointer returned below leads into the caller's JSON, so it is good only while that
    // object lives unchanged.
    if (!params.is_object()) return nullptr;
    const auto it = params.find(std::string(key));
    return it == params.end() ? nullptr : &*it;
}

// A unit name, matched without regard to case, and the metres in one of it. The first row of the
// table doubles as the default for empty units, so the order of the rows matters.
struct Unit {
    std::string_view name;
    double metres;
};
constexpr Unit kUnits[] = {
    {"Kilometers", 1000.0},
    {"Meters", 1.0},
    {"Miles", 1609.344},
    {"Feet", 0.3048},
};

}  // namespace

// A number is taken as a table id and never tried as a name; anything else goes through param_text
// and is looked up by name. A value that is neither number nor text therefore searches for the
// empty name.
base::Result<const data::Dataset*> layer_param(ToolHost& host, const nlohmann::json& params,
                                               std::string_view key) {
    const nlohmann::json* value = lookup(params, key);
    if (value && value->is_number()) {
        // Ids are compared with 2^32 before being narrowed: 4294967296 cast to 32 bits would
        // become 0 and could find an unrelated table. Negative and fractional numbers leave found
        // null and fail below.
        constexpr std::uint64_t kIdLimit = std::uint64_t{1} << 32;
        const data::Dataset* found = nullptr;
        if (value->is_number_unsigned()) {
            const auto id = value->get<std::uint64_t>();
            if (id < kIdLimit) found = host.layer_by_id(static_cast<std::uint32_t>(id));
        } else if (value->is_number_integer()) {
            const auto id = value->get<std::int64_t>();
            if (id >= 0 && static_cast<std::uint64_t>(id) < kIdLimit)
                found = host.layer_by_id(static_cast<std::uint32_t>(id));
        }
        if (found) return found;
        return base::fail("no standalone table with id " +
                          base::text::quoted_prefix(value->dump()));
    }
    const std::string name = param_text(params, key);
    if (const data::Dataset* found = host.layer_by_name(name)) return found;
    return base::fail("no layer named '" + base::text::quoted_prefix(name) + "'");
}

// Keeps the order and any duplicates of the given rows and drops those at or past the feature
// count, so that the result can index the dataset's features directly.
std::vector<std::uint64_t> valid_rows(std::span<const std::uint64_t> rows,
                                      const data::Dataset& dataset) {
    const std::uint64_t count = dataset.feature_count();
    std::vector<std::uint64_t> out;
    out.reserve(rows.size());
    for (const std::uint64_t row : rows) {
        if (row < count) out.push_back(row);
    }
    return out;
}

std::vector<std::uint64_t> target_rows(ToolHost& host, const nlohmann::json& params,
                                       std::string_view key, const data::Dataset& dataset) {
    const std::string name = param_text(params, key);
    const std::span<const std::uint64_t> selected = host.selected_ids(name);
    // Only an empty selection means the whole layer. A selection whose ids are all out of range
    // gives no rows, not every row.
    if (!selected.empty()) return valid_rows(selected, dataset);
    std::vector<std::uint64_t> all(dataset.feature_count());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

// A missing, non-text or blank output falls back to the default name; a given one is trimmed
// first.
std::string output_name(const nlohmann::json& params, std::string default_name) {
    const nlohmann::json* value = lookup(params, "output");
    if (value && value->is_string()) {
        const std::string_view name = base::text::trim(value->get_ref<const std::string&>());
        if (!name.empty()) return std::string(name);
    }
    return default_name;
}

// Tells an omitted parameter from a bad one: null and blank text count as not given, while 0 and
// false count as given.
bool param_given(const nlohmann::json& params, std::string_view key) {
    const nlohmann::json* value = lookup(params, key);
    if (!value || value->is_null()) return false;
    if (value->is_string()) return !base::text::trim(value->get_ref<const std::string&>()).empty();
    return true;
}

std::string param_text(const nlohmann::json& params, std::string_view key) {
    const nlohmann::json* value = lookup(params, key);
    if (value && value->is_string()) return value->get<std::string>();
    return {};
}

// Accepts a JSON number or text holding one, so 2.5 and "2.5" read alike. Infinities and NaN are
// turned into nullopt, which spares callers their own check but looks the same to them as a
// missing key.
std::optional<double> param_number(const nlohmann::json& params, std::string_view key) {
    const nlohmann::json* value = lookup(params, key);
    if (!value) return std::nullopt;
    std::optional<double> number;
    if (value->is_number()) {
        number = value->get<double>();
    } else if (value->is_string()) {
        number = base::parse_f64(base::text::trim(value->get_ref<const std::string&>()));
    }
    if (number && std::isfinite(*number)) return number;
    return std::nullopt;
}

// Multiplies by the matching unit's factor, so 2 with "miles" gives 3218.688. The sign is kept,
// and a negative distance is not refused here.
base::Result<double> distance_in_metres(double distance, std::string_view units) {
    const std::string_view name = units.empty() ? kUnits[0].name : units;
    for (const Unit& unit : kUnits) {
        if (!base::text::eq_ignore_ascii_case(name, unit.name)) continue;
        // A finite distance of huge units can pass the largest double.
        const double metres = distance * unit.metres;
        if (!std::isfinite(metres)) return base::fail("Distance must be a number");
        return metres;
    }
    std::string message = "Units must be one of ";
    for (const Unit& unit : kUnits) {
        if (&unit != kUnits) message += ", ";
        message += unit.name;
    }
    return base::fail(message + " (not '" + base::text::quoted_prefix(units) + "')");
}

// Converts like distance_in_metres, then limits the size in either direction: 3106 miles is about
// 4998.6 km and passes, 3107 miles is about 5000.2 km and fails.
base::Result<double> reach_in_metres(double distance, std::string_view units) {
    constexpr double kLimitMetres = 5'000'000.0;
    constexpr const char* kTooFar = "Distance is too large (limit 5000 km)";
    auto metres = distance_in_metres(distance, units);
    if (!metres) {
        // Known units whose product passes every double passed the limit too.
        if (distance_in_metres(1.0, units)) return base::fail(kTooFar);
        return metres;
    }
    if (std::fabs(*metres) > kLimitMetres) return base::fail(kTooFar);
    return metres;
}

// Names are compared without case, since field_index also falls back to such a match. With "Area"
// and "area_2" present, "area" becomes "area_3"; the loop ends because the fields are finite.
std::string free_field_name(std::span<const data::Field> fields, const std::string& name) {
    const auto taken = [&](std::string_view candidate) {
        return std::any_of(fields.begin(), fields.end(), [&](const data::Field& field) {
            return base::text::eq_ignore_ascii_case(field.name, candidate);
        });
    };
    std::string out = name;
    for (std::uint64_t counter = 2; taken(out); ++counter)
        out = name + "_" + std::to_string(counter);
    return out;
}

std::vector<std::string> quote_names(std::span<const std::string> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) out.push_back("'" + name + "'");
    return out;
}

// An exact match wins before case is ignored. With fields "Name" and "NAME", asking for "NAME"
// gives position 1, but "name" fits both and fails with the two listed.
base::Result<std::size_t> field_index(const data::Dataset& dataset, std::string_view name) {
    const std::vector<data::Field>& fields = dataset.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == name) return i;
    }
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (base::text::eq_ignore_ascii_case(fields[i].name, name)) matches.push_back(i);
    }
    const std::string shown = base::text::quoted_prefix(name);
    if (matches.empty()) return base::fail("no field named '" + shown + "'");
    if (matches.size() == 1) return matches.front();
    std::vector<std::string> names;
    names.reserve(matches.size());
    for (const std::size_t i : matches) names.push_back(base::text::quoted_prefix(fields[i].name));
    std::string list;
    for (const std::string& quoted : quote_names(names)) {
        if (!list.empty()) list += " and ";
        list += quoted;
    }
    return base::fail("field name '" + shown +
                      "' is ambiguous: case-insensitive collision between " + list);
}

// Reads the half-open run of rows from first up to end, with end cut to the feature count. Rows
// with no such attribute or no numeric value are skipped, so positions in the result don't
// correspond to row numbers.
std::vector<double> field_numbers(const data::Dataset& dataset, std::size_t field,
                                  std::size_t first, std::size_t end) {
    const std::vector<data::Feature>& features = dataset.features();
    end = std::min(end, features.size());
    std::vector<double> out;
    for (std::size_t row = first; row < end; ++row) {
        const std::vector<data::Value>& attrs = features[row].attrs;
        if (field >= attrs.size()) continue;
        if (const auto number = attrs[field].as_f64()) out.push_back(*number);
    }
    return out;
}

// Visits, in the order of rows, just the features having both a geometry and a numeric value in
// the field.
void for_each_measured(const data::Dataset& dataset, std::size_t field,
                       std::span<const std::uint64_t> rows,
                       const std::function<void(const geom::Geometry&, double)>& visit) {
    const std::vector<data::Feature>& features = dataset.features();
    for (const std::uint64_t row : rows) {
        // The row is not checked against the feature count, so callers must pass rows already in
        // range, as valid_rows leaves them.
        const data::Feature& feature = features[static_cast<std::size_t>(row)];
        if (!feature.geometry || field >= feature.attrs.size()) continue;
        if (const std::optional<double> value = feature.attrs[field].as_f64())
            visit(*feature.geometry, *value);
    }
}

// Splits at commas and needs exactly four numbers. Infinite ones get past this check only when the
// caller allows more than finite numbers.
base::Result<geom::Extent> extent_from_text(std::string_view text, ExtentNumbers allowed) {
    std::vector<double> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        const std::optional<double> number = base::parse_f64(base::text::trim(piece));
        if (!number || (allowed == ExtentNumbers::Finite && !std::isfinite(*number)))
            return base::fail("the extent is xmin,ymin,xmax,ymax");
        numbers.push_back(*number);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (numbers.size() != 4) return base::fail("the extent is xmin,ymin,xmax,ymax");
    // The corners may come in either order: 10,5,0,1 gives the extent 0,1,10,5.
    return geom::Extent{std::fmin(numbers[0], numbers[2]), std::fmin(numbers[1], numbers[3]),
                        std::fmax(numbers[0], numbers[2]), std::fmax(numbers[1], numbers[3])};
}

base::Result<geom::Extent> extent_param(const nlohmann::json& params, const geom::Extent& fallback,
                                        ExtentNumbers numbers) {
    const std::string text = param_text(params, "extent");
    // The trimmed view points into text, which must therefore stay a named local until parsing is
    // done.
    const std::string_view trimmed = base::text::trim(text);
    if (trimmed.empty()) return fallback;
    return extent_from_text(trimmed, numbers);
}

base::Result<double> pixel_size_param(const nlohmann::json& params, double fallback) {
    // The fallback covers only an omitted size; one that is given but unreadable, zero or negative
    // is an error, so a typing mistake is not silently replaced.
    if (!param_given(params, "pixelSize")) return fallback;
    const std::optional<double> size = param_number(params, "pixelSize");
    if (!size || !(*size > 0.0)) return base::fail("the pixel size must be more than zero");
    return *size;
}

}  // namespace orvella::analysis
