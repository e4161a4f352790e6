/*
 * Summarises raster cells inside polygon zones and writes the figures as new columns on a copy of
 * the zone layer. The readers in the zonal namespace turn the "stats" and "bands" parameters into
 * ordered lists without repeats, and run_zonal_stats builds its columns from them, band by band
 * and statistic by statistic. The values of each row are appended in that same nested order, so
 * the two loops must change together. Bad parameters or a failure of the raster computation end
 * the run, while a zone with an unusable shape keeps its row and is reported in the messages.
 */
#include "analysis/vector/zonal_tool.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "analysis/raster/band_select.hpp"
#include "analysis/raster/zones.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/params.hpp"
#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/raster.hpp"

namespace orvella::analysis {
namespace zonal {
namespace {

namespace text = base::text;

// Both "all" and an absent parameter expand to this order, so it also sets the order of the output
// columns in those cases.
constexpr Stat kAllStats[] = {Stat::Mean, Stat::Min,   Stat::Max,
                              Stat::Sum,  Stat::Count, Stat::StdDev};

constexpr std::string_view kChoose = "choose from mean, min, max, sum, count, stddev, or all";

// Strips any run of the given characters from either end without asking for pairs, so "[mean" and
// "[[mean]]" both come down to "mean". The result is a view into the caller's text, which must
// outlive it.
std::string_view strip_outer(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

// Keeps the first appearance of a statistic. With "max, all" the list starts as Max, and "all"
// then adds Mean, Min, Sum, Count and StdDev behind it.
void add_stats(std::vector<Stat>& out, const std::vector<Stat>& more) {
    for (const Stat s : more) {
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
}

// One number or text of the `bands` value.
base::Result<std::vector<std::size_t>> bands_of_item(const nlohmann::json& item,
                                                     std::uint64_t band_count) {
    // The item must be a number or a string: get_ref below throws on another JSON type.
    // parse_bands checks this before both of its calls.
    if (item.is_number()) {
        auto index = rasterops::band_index(item.get<double>(), band_count);
        if (!index) return base::fail(std::move(index.error()));
        return std::vector<std::size_t>{*index};
    }
    return rasterops::parse_band_selection(item.get_ref<const std::string&>(), band_count);
}

}  // namespace

std::string_view stat_suffix(Stat stat) {
    switch (stat) {
        case Stat::Mean:
            return "mean";
        case Stat::Min:
            return "min";
        case Stat::Max:
            return "max";
        case Stat::Sum:
            return "sum";
        case Stat::Count:
            return "count";
        case Stat::StdDev:
            return "stddev";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new statistic lacks a case.
    return "mean";
}

base::Result<std::vector<Stat>> parse_stat_name(std::string_view name) {
    const std::string key = text::ascii_lowercase(text::trim(name));
    // A blank name gets its own message, since quoting an empty word as unknown would tell the
    // user little.
    if (key.empty()) return base::fail("empty statistic name: " + std::string(kChoose));
    if (key == "all") return std::vector<Stat>(std::begin(kAllStats), std::end(kAllStats));
    static constexpr std::pair<std::string_view, Stat> kNames[] = {
        {"mean", Stat::Mean},  {"min", Stat::Min},        {"max", Stat::Max},
        {"sum", Stat::Sum},    {"count", Stat::Count},    {"stddev", Stat::StdDev},
        {"std", Stat::StdDev}, {"std_dev", Stat::StdDev},
    };
    for (const auto& [word, stat] : kNames) {
        if (key == word) return std::vector<Stat>{stat};
    }
    return base::fail("unknown statistic '" + text::quoted_prefix(key) +
                      "': " + std::string(kChoose));
}

base::Result<std::vector<Stat>> parse_stats(const nlohmann::json& params) {
    const std::vector<Stat> all(std::begin(kAllStats), std::end(kAllStats));
    // Parameters that aren't an object count as having no "stats" at all and give the full set,
    // the same as an absent or null value.
    if (!params.is_object()) return all;
    const auto it = params.find("stats");
    if (it == params.end() || it->is_null()) return all;
    std::vector<Stat> out;
    if (it->is_array()) {
        if (it->empty()) return base::fail("stats array cannot be empty");
        for (const nlohmann::json& item : *it) {
            // One bad element rejects the whole array; nothing is skipped silently. An element is
            // a single name and isn't split, so "mean,max" inside an array is an unknown
            // statistic.
            if (!item.is_string()) return base::fail("statistic names must be strings");
            const std::string& name = item.get_ref<const std::string&>();
            if (text::trim(name).empty()) return base::fail("statistic name cannot be empty");
            auto stats = parse_stat_name(name);
            if (!stats) return stats;
            add_stats(out, *stats);
        }
        return out;
    }
    if (!it->is_string()) return base::fail("stats parameter must be a string or array of strings");
    std::string_view s = text::trim(it->get_ref<const std::string&>());
    if (s.empty()) return base::fail("stats parameter cannot be empty string");
    // Brackets come off before the split, so a list written as text, such as ["mean", "max"],
    // reads like mean, max. The quotes are left for the pieces, as each piece has its own pair.
    s = text::trim(strip_outer(s, "[]"));
    if (s.empty()) return base::fail("stats parameter cannot be empty brackets");
    std::size_t start = 0;
    // The bound is inclusive so that a trailing separator is noticed. For "mean," the size is 5:
    // the first piece ends at 4, start becomes 5, and one more pass finds an empty piece and
    // fails. For "mean" start becomes 5 against a size of 4 and the loop ends.
    while (start <= s.size()) {
        std::size_t end = s.find_first_of(",;", start);
        if (end == std::string_view::npos) end = s.size();
        // Trimmed on both sides of the quote stripping: first so that the quotes are outermost,
        // then for blanks that stood inside them.
        const std::string_view piece =
            text::trim(strip_outer(text::trim(s.substr(start, end - start)), "\""));
        if (piece.empty()) return base::fail("stats selection contains an empty statistic entry");
        auto stats = parse_stat_name(piece);
        if (!stats) return stats;
        add_stats(out, *stats);
        start = end + 1;
    }
    return out;
}

base::Result<std::vector<std::size_t>> parse_bands(const nlohmann::json& value,
                                                   std::uint64_t band_count) {
    // Tested before the null case, which would otherwise hand out index 0 of a raster that has no
    // band.
    if (band_count == 0) return base::fail("raster has no bands");
    if (value.is_null()) return std::vector<std::size_t>{0};
    if (value.is_number() || value.is_string()) return bands_of_item(value, band_count);
    if (!value.is_array()) {
        return base::fail("bands must be a number, string, or array of numbers/strings");
    }
    if (value.empty()) return base::fail("bands array cannot be empty");
    // Collects across the items, so a band named by two of them comes out once. It is given the
    // band count up front, and bands_of_item checks each item against the same count.
    rasterops::BandList out(band_count);
    for (const nlohmann::json& item : value) {
        if (!item.is_number() && !item.is_string()) {
            return base::fail("band items must be numbers or strings");
        }
        if (item.is_string() && text::trim(item.get_ref<const std::string&>()).empty()) {
            return base::fail("band items cannot be empty strings");
        }
        auto bands = bands_of_item(item, band_count);
        if (!bands) return bands;
        for (const std::size_t b : *bands) out.add(b);
    }
    return out.take();
}

data::Dataset empty_output(std::string name, const data::Dataset& zones, geom::GeometryType kind) {
    // Only the fields are copied from the zones. The source and the coordinate system are cleared
    // explicitly, so a caller that wants a coordinate system must set it afterwards, as
    // run_zonal_stats does.
    data::Dataset out(std::move(name), kind, zones.fields);
    out.source.reset();
    out.crs.reset();
    out.crs_incomplete = false;
    return out;
}

}  // namespace zonal

namespace {

namespace text = base::text;
using zonal::Stat;

// A non-empty text at the key, as stored.
std::optional<std::string> nonempty_text(const nlohmann::json& params, std::string_view key) {
    // Only an empty text counts as absent. The value isn't trimmed, so a name made of blanks is
    // still looked up and reported as not found.
    std::string value = param_text(params, key);
    if (value.empty()) return std::nullopt;
    return value;
}

// Whether the zones' coordinates are longitude/latitude already.
bool is_lonlat(const std::optional<data::Crs>& crs) {
    // Zones without a coordinate system are taken to be longitude/latitude, so no transform is
    // made for them. EPSG:4326 is the same system under its code and is spared the transform too.
    if (!crs) return true;
    if (crs->kind() == data::CrsKind::LonLat) return true;
    return crs->kind() == data::CrsKind::Epsg && crs->epsg_code() == 4326;
}

// The base of one band's field names.
std::string field_base(const data::RasterGrid& raster, std::size_t band, std::size_t band_total,
                       const std::string& prefix) {
    // Bands are numbered from 1 in names. The total is the number of bands selected, not those in
    // the raster, so picking band 3 alone gives no "_b3". With prefix "h" and two bands, index 1
    // gives "h_b2".
    const std::string number = std::to_string(band + 1);
    if (!prefix.empty()) return band_total == 1 ? prefix : prefix + "_b" + number;
    const std::string& band_name = raster.bands[band].name;
    // "Gray" and names beginning with "Band " are treated as generic labels, so the raster's own
    // name is used in their place. For a raster "dem" with two such bands the bases are "dem_b1"
    // and "dem_b2".
    if (!band_name.empty() && band_name != "Gray" && !band_name.starts_with("Band ")) {
        return band_total == 1 ? band_name : raster.name + "_" + band_name;
    }
    return band_total == 1 ? raster.name : raster.name + "_b" + number;
}

data::Value stat_value(const rasterops::BandStats& s, Stat stat) {
    // A statistic without a value becomes null and not 0, which would read as a real measurement.
    auto real = [](const std::optional<double>& v) {
        return v ? data::Value::real(*v) : data::Value::null();
    };
    switch (stat) {
        case Stat::Mean:
            return real(s.mean);
        case Stat::Min:
            return real(s.min);
        case Stat::Max:
            return real(s.max);
        case Stat::Sum:
            return real(s.sum);
        case Stat::Count:
            // The count is unsigned and the attribute signed, so it is capped at the largest
            // signed value before the cast instead of turning negative.
            return data::Value::integer(static_cast<std::int64_t>(
                std::min<std::uint64_t>(s.count, std::numeric_limits<std::int64_t>::max())));
        case Stat::StdDev:
            return real(s.stddev);
    }
    return data::Value::null();
}

std::string part_list(const std::vector<std::size_t>& parts) {
    std::string out = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(parts[i]);
    }
    return out + "]";
}

constexpr std::size_t kListedFailures = 5;

}  // namespace

base::Result<ToolOutput> run_zonal_stats(ToolHost& host, const nlohmann::json& params) {
    // "raster" wins over "layer" when both are given; the error names just the first.
    std::optional<std::string> raster_name = nonempty_text(params, "raster");
    if (!raster_name) raster_name = nonempty_text(params, "layer");
    if (!raster_name) return base::fail("parameter 'raster' is required");
    const std::optional<RasterRecord> record = host.raster_by_name(*raster_name);
    if (!record || !record->raster) {
        return base::fail("no raster layer named '" + text::quoted_prefix(*raster_name) + "'");
    }
    const data::RasterGrid& raster = *record->raster;
    if (!raster.georeferenced) {
        return base::fail(data::no_coordinates_message(raster));
    }

    // The key chosen here is also passed to target_rows below, so the rows treated are those asked
    // for under the parameter that named the layer.
    const std::string zones_key = nonempty_text(params, "polygons") ? "polygons" : "input";
    auto zones_found = layer_param(host, params, zones_key);
    if (!zones_found) return base::fail(std::move(zones_found.error()));
    const data::Dataset& zones = **zones_found;
    if (zones.geometry_type != geom::GeometryType::Polygon) {
        return base::fail("layer '" + text::quoted_prefix(zones.name) + "' is " +
                          geom::layer_kind_name(zones.geometry_type) +
                          " data; zonal statistics needs polygon geometries");
    }
    // Stays empty for zones already in longitude/latitude; clean_polygons then gets a null pointer
    // in place of a transform.
    std::optional<data::CrsTransform> to_lonlat;
    if (!is_lonlat(zones.crs)) {
        auto made = data::CrsTransform::make(*zones.crs);
        if (!made) {
            return base::fail("polygon layer coordinate system isn't supported: " + made.error());
        }
        to_lonlat = std::move(*made);
    }

    // Gives the pointer something to refer to when "bands" is absent, so parse_bands sees a null
    // and picks the first band.
    static const nlohmann::json kNull;
    const nlohmann::json* bands_value = &kNull;
    if (params.is_object()) {
        const auto it = params.find("bands");
        if (it != params.end()) bands_value = &*it;
    }
    auto bands = zonal::parse_bands(*bands_value, raster.band_count());
    if (!bands) return base::fail(std::move(bands.error()));
    auto stats = zonal::parse_stats(params);
    if (!stats) return base::fail(std::move(stats.error()));

    data::Dataset out = zonal::empty_output(output_name(params, zones.name + "_ZonalStats"), zones,
                                            zones.geometry_type);
    // The features keep their original geometry, so the output must carry the zones' own
    // coordinate system.
    out.crs = zones.crs;
    const std::string prefix = text::trimmed(param_text(params, "prefix"));

    // Taken before the statistic columns are added; the rows below are sized by it.
    const std::size_t zone_fields = zones.fields.size();
    for (const std::size_t band : *bands) {
        const std::string base = field_base(raster, band, bands->size(), prefix);
        for (const Stat stat : *stats) {
            // The name is checked against out.fields, which grows with each column, so it avoids
            // both the zones' fields and the columns already added in this run. Band base "dem"
            // with Mean asks for "dem_mean".
            std::string name =
                free_field_name(out.fields, base + "_" + std::string(zonal::stat_suffix(stat)));
            const data::FieldType ty =
                stat == Stat::Count ? data::FieldType::Integer : data::FieldType::Double;
            out.fields.push_back(data::Field{std::move(name), ty, std::nullopt});
        }
    }

    // One default record per selected band. A zone whose shape can't be used keeps them, so its
    // row is as wide as the others.
    const std::vector<rasterops::BandStats> empty(bands->size());
    // Only the first few failures are listed; the rest are counted.
    std::vector<std::string> failures;
    std::uint64_t failure_count = 0;
    // Counts each failure even when its text isn't kept, as the closing "more" message needs the
    // full number.
    const auto record_failure = [&](std::string message) {
        if (failures.size() < kListedFailures) failures.push_back(std::move(message));
        ++failure_count;
    };
    std::uint64_t invalid = 0;
    std::uint64_t failed_parts = 0;
    std::vector<data::Feature> features;
    const std::vector<std::uint64_t> rows = target_rows(host, params, zones_key, zones);
    features.reserve(rows.size());
    const std::vector<data::Feature>& zone_features = zones.features();
    for (const std::uint64_t row : rows) {
        // Row numbers past the end of the layer are passed over without a message and don't count
        // as written.
        if (row >= zone_features.size()) continue;
        const data::Feature& zone = zone_features[row];
        const std::string id = std::to_string(zone.id);
        std::vector<rasterops::BandStats> records = empty;
        const geom::MultiPolygon* shape =
            zone.geometry ? std::get_if<geom::MultiPolygon>(&zone.geometry->value) : nullptr;
        if (shape && !shape->polygons.empty()) {
            auto cleaned =
                rasterops::clean_polygons(shape->polygons, to_lonlat ? &*to_lonlat : nullptr);
            if (!cleaned) {
                record_failure("feature " + id + ": " + cleaned.error().text());
                ++invalid;
            } else {
                std::vector<std::size_t> skipped;
                auto computed = rasterops::zonal_stats(raster, *bands, *cleaned, skipped);
                // An error here ends the whole run, unlike a shape that can't be cleaned, which
                // costs just its own zone.
                if (!computed) return base::fail(std::move(computed.error()));
                records = std::move(*computed);
                if (!skipped.empty()) {
                    // Parts are totalled here, while the failure record counts features: a zone
                    // with two skipped parts adds 2 to failed_parts and 1 to failure_count. The
                    // statistics of the remaining parts stay in the row.
                    failed_parts += skipped.size();
                    record_failure("feature " + id +
                                   ": raster projection failed for polygon part(s) " +
                                   part_list(skipped));
                }
            }
        } else {
            record_failure("feature " + id + ": missing or empty geometry");
            ++invalid;
        }

        data::Feature f{zone.id, zone.geometry, zone.attrs};
        // Pads a short row with default values and cuts a long one, so the statistics start at the
        // right column. With 3 zone fields, 2 bands and 2 statistics, the second band's first
        // value lands at index 3 + 2 = 5.
        f.attrs.resize(zone_fields);
        f.attrs.reserve(out.fields.size());
        for (const rasterops::BandStats& rec : records) {
            for (const Stat stat : *stats) f.attrs.push_back(stat_value(rec, stat));
        }
        features.push_back(std::move(f));
    }
    // Read before the features are moved into the output.
    const std::size_t written = features.size();
    out.set_features(std::move(features));

    ToolOutput result;
    result.messages.push_back("Calculated zonal statistics for " + std::to_string(written) +
                              " feature(s)");
    if (invalid > 0) {
        result.messages.push_back(std::to_string(invalid) +
                                  " feature(s) had invalid geometry or failed coordinate "
                                  "transformation");
    }
    if (failed_parts > 0) {
        result.messages.push_back(std::to_string(failed_parts) +
                                  " polygon part(s) could not be projected onto the raster grid; "
                                  "valid parts were retained");
    }
    for (std::string& failure : failures) result.messages.push_back(std::move(failure));
    // With 8 failures, five texts are listed and this line reports 3 more.
    if (failure_count > kListedFailures) {
        result.messages.push_back("... and " + std::to_string(failure_count - kListedFailures) +
                                  " more feature failure(s)");
    }
    result.result = NewLayer{std::move(out)};
    return result;
}

}  // namespace orvella::analysis
