#include "data/external/gdal_vector.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "data/external/gdal.hpp"
#include "data/external/gdal_internal.hpp"
#include "data/external/gdal_vector_internal.hpp"
#include "data/external/runner.hpp"
#include "data/io/sources.hpp"
#include "data/provider.hpp"
#include "data/reader_rules.hpp"
#include "geom/geometry_type.hpp"

namespace orvella::data {

namespace fs = std::filesystem;

namespace {

struct FamilyRow {
    std::string_view name;
    std::string_view nlt;
    std::string_view filter;
};

// Each family is written as its multi-part type, so one FlatGeobuf file holds
// single and multi-part geometries alike; the filter keeps the geometries of
// that family out of a mixed layer.
constexpr FamilyRow kFamilies[] = {
    {"points", "MULTIPOINT", "OGR_GEOMETRY IN ('POINT', 'MULTIPOINT')"},
    {"lines", "MULTILINESTRING",
     "OGR_GEOMETRY IN ('LINESTRING', 'MULTILINESTRING', 'CIRCULARSTRING', 'COMPOUNDCURVE', 'MULTICURVE')"},
    {"polygons", "MULTIPOLYGON",
     "OGR_GEOMETRY IN ('POLYGON', 'MULTIPOLYGON', 'CURVEPOLYGON', 'MULTISURFACE', 'TRIANGLE', 'TIN', "
     "'POLYHEDRALSURFACE', 'GEOMETRYCOLLECTION')"},
};
constexpr std::string_view kPromote = "PROMOTE_TO_MULTI";
constexpr std::string_view kUnprojectedMark = "\nunprojected";

// A family code as the bridge uses it: codes other than 0 to 2 (a damaged
// project record, say) mean no family.
constexpr std::uint8_t known_family(std::uint8_t family) { return family <= 2 ? family : kFamilyNone; }

DataError missing_programs() { return DataError::unsupported_file_type(gdal::kVectorMissing); }

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::optional<DataError> write_entry_file(const fs::path& path, std::string_view bytes) {
    auto written = base::write_atomic(path, bytes);
    if (!written) return DataError::io(written.error());
    return std::nullopt;
}

// The summary of a failed ogr2ogr run: its "ERROR" lines, else its first
// non-blank line, else how it ended.
std::string ogr2ogr_summary(const RunOutput& output) {
    const std::string err = base::text::decode_lossy(
        std::string_view(reinterpret_cast<const char*>(output.err.data()), output.err.size()));
    if (auto lines = gdal::summary_lines(err)) return *std::move(lines);
    return "ogr2ogr failed (" + exit_status_text(output) + ")";
}

// A listed layer by name: the exact name first, else the first equal to it
// with ASCII case ignored.
const GdalLayerInfo* find_layer(const std::vector<GdalLayerInfo>& layers, std::string_view name) {
    for (const auto& l : layers)
        if (l.name == name) return &l;
    for (const auto& l : layers)
        if (base::text::eq_ignore_ascii_case(l.name, name)) return &l;
    return nullptr;
}

}  // namespace

// ---- reading ogrinfo's listing ----

std::optional<GdalLayerInfo> ogrinfo_layer_entry(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string()) return std::nullopt;
    const auto fields = item.find("geometryFields");
    if (fields == item.end() || !fields->is_array() || fields->empty()) return std::nullopt;

    GdalLayerInfo info;
    info.name = name->get<std::string>();
    const nlohmann::json& first = fields->front();
    std::string_view type = "Geometry";
    if (first.is_object()) {
        if (auto t = first.find("type"); t != first.end() && t->is_string()) type = t->get_ref<const std::string&>();
        if (auto c = first.find("coordinateSystem"); c != first.end() && !c->is_null()) info.has_crs = true;
    }
    info.family = geom::family_of_type(type);
    // A count GDAL could not take (-1) is kept as given; only the known zero
    // keeps a layer out of an unnamed conversion.
    if (auto count = item.find("featureCount"); count != item.end()) {
        if (count->is_number_unsigned()) {
            const auto v = count->get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                info.feature_count = static_cast<std::int64_t>(v);
        } else if (count->is_number_integer()) {
            info.feature_count = count->get<std::int64_t>();
        }
    }
    return info;
}

bool chunked_source_has_features(const fs::path& path) {
    auto opened = open_chunked_source(path.string(), std::nullopt);
    auto* provider = std::get_if<std::unique_ptr<FeatureProvider>>(&opened);
    return provider != nullptr && has_any_feature(std::move(*provider));
}

namespace gdal {

std::vector<GdalLayerInfo> ogrinfo_layers(const nlohmann::json& layers) {
    std::vector<GdalLayerInfo> out;
    if (!layers.is_array()) return out;
    for (const auto& item : layers) {
        if (out.size() >= kMaxListedLayers) break;
        if (auto info = ogrinfo_layer_entry(item)) out.push_back(*std::move(info));
    }
    return out;
}

base::Result<std::vector<GdalLayerInfo>> read_ogrinfo_layers(std::string_view json_text) {
    auto doc = base::json::parse(json_text);
    if (!doc) return base::fail(doc.error());
    if (!doc->is_object()) return std::vector<GdalLayerInfo>{};
    const auto layers = doc->find("layers");
    if (layers == doc->end()) return std::vector<GdalLayerInfo>{};
    return ogrinfo_layers(*layers);
}

std::optional<std::string> family_name(std::uint8_t family) {
    if (known_family(family) == kFamilyNone) return std::nullopt;
    return std::string(kFamilies[family].name);
}

std::string_view nlt_value(std::uint8_t family) {
    family = known_family(family);
    return family == kFamilyNone ? kPromote : kFamilies[family].nlt;
}

std::optional<std::string_view> family_filter(std::uint8_t family) {
    family = known_family(family);
    if (family == kFamilyNone) return std::nullopt;
    return kFamilies[family].filter;
}

std::optional<std::string> crs_refusal(std::string_view crs) {
    bool ok = crs.size() <= 64 && !crs.starts_with('-');
    for (char c : crs) {
        if (!base::text::is_ascii_letter(c) && !base::text::is_ascii_digit(c) && c != '.' && c != ':' && c != '_')
            ok = false;
    }
    if (ok) return std::nullopt;
    return "crs '" + std::string(crs) + "': give a code such as EPSG:2263";
}

}  // namespace gdal

// ---- the bridge ----

base::Outcome<std::vector<GdalLayerInfo>, DataError> GdalVectorBridge::list_layers(const fs::path& path) {
    const auto program = gdal::find("ogrinfo");
    if (!program) return missing_programs();
    auto source = gdal::checked_source(path);
    if (!source) return source.error();

    auto run = gdal::run(*program, {"-json", "-ro", "-so", "-nomd", source->string()}, gdal::kInfoSeconds,
                         std::nullopt);
    if (!run) return run.error();
    if (run->exit_code != 0) {
        const std::string err = base::text::decode_lossy(
            std::string_view(reinterpret_cast<const char*>(run->err.data()), run->err.size()));
        return DataError::message("GDAL: " + std::string(base::text::trim(err)));
    }
    auto layers = gdal::read_ogrinfo_layers(
        std::string_view(reinterpret_cast<const char*>(run->out.data()), run->out.size()));
    if (!layers)
        return DataError::message("GDAL: unreadable ogrinfo output (" + layers.error() +
                                  "); GDAL 3.7 or later is needed");
    return *std::move(layers);
}

base::Outcome<std::vector<std::string>, DataError> GdalVectorBridge::layer_names(const fs::path& path) {
    auto layers = list_layers(path);
    if (!layers) return layers.error();
    std::vector<std::string> names;
    names.reserve(layers->size());
    for (auto& l : *layers) names.push_back(std::move(l.name));
    return names;
}

base::Outcome<std::optional<GdalConvertedFile>, DataError> GdalVectorBridge::convert_layer(
    const fs::path& cache, const fs::path& path, const std::string& layer, std::uint8_t asked_family,
    std::uint8_t layer_family, const std::optional<std::string>& crs, bool has_crs) {
    // The layer name and the crs are the only outside texts on ogr2ogr's
    // command line besides the checked source: neither may read as an option.
    if (layer.starts_with('-'))
        return DataError::message("layer '" + layer + "': a name starting with '-' isn't read");
    if (crs) {
        if (auto refusal = gdal::crs_refusal(*crs)) return DataError::message(*std::move(refusal));
    }
    const auto program = gdal::find("ogr2ogr");
    if (!program) return missing_programs();
    auto source = gdal::checked_source(path);
    if (!source) return source.error();
    if (auto failed = gdal::prepare_cache(cache, false)) return *std::move(failed);
    auto fingerprint = source_fingerprint(*source);
    if (!fingerprint) return fingerprint.error();

    const std::uint8_t asked = known_family(asked_family);
    const std::string_view nlt = gdal::nlt_value(asked == kFamilyNone ? layer_family : asked);
    const std::string key = gdal::vector_key_text(*source, layer, gdal::family_name(asked), crs, nlt, *fingerprint);
    const std::string hash = fnv1a_hex(key);
    const fs::path data_file = cache / (hash + ".fgb");
    const fs::path key_file = cache / (hash + ".key");
    const fs::path empty_file = cache / (hash + ".empty");

    if (auto stored = gdal::read_cache_file(key_file, key.size() + kUnprojectedMark.size())) {
        const bool plain = *stored == key;
        const bool unprojected_entry = stored->size() == key.size() + kUnprojectedMark.size() &&
                                       stored->starts_with(key) && stored->ends_with(kUnprojectedMark);
        if (plain || unprojected_entry) {
            if (gdal::is_cache_file(empty_file)) {
                touch_file(empty_file);
                touch_file(key_file);
                return std::optional<GdalConvertedFile>{};
            }
            if (gdal::is_nonempty_cache_file(data_file)) {
                touch_file(data_file);
                touch_file(key_file);
                return std::optional<GdalConvertedFile>{GdalConvertedFile{data_file, unprojected_entry}};
            }
        }
    }

    const fs::path temp = absolute_source(cache / gdal::temp_name(hash, gdal::next_vector_counter(), ".tmp.fgb"));
    std::vector<std::string> args = {"-f", "FlatGeobuf", "-skipfailures", "-nlt", std::string(nlt), "-dim", "XY",
                                     "-lco", "SPATIAL_INDEX=YES"};
    if (crs) {
        args.insert(args.end(), {"-s_srs", *crs, "-t_srs", "EPSG:4326"});
    } else if (has_crs) {
        args.insert(args.end(), {"-t_srs", "EPSG:4326"});
    }
    if (auto filter = gdal::family_filter(asked)) args.insert(args.end(), {"-where", std::string(*filter)});
    // ogr2ogr takes the output before the source.
    args.insert(args.end(), {temp.string(), source->string(), layer});

    auto run = gdal::run(*program, std::move(args), gdal::kConvertSeconds, std::nullopt);
    if (!run) {
        remove_quietly(temp);
        return run.error();
    }
    if (run->exit_code != 0) {
        remove_quietly(temp);
        return DataError::message("GDAL: " + ogr2ogr_summary(*run));
    }

    const bool has_features = gdal::is_cache_file(temp) && chunked_source_has_features(temp);
    remove_quietly(key_file);
    const bool unprojected = !crs && !has_crs;
    if (has_features) {
        remove_quietly(data_file);
        std::error_code ec;
        fs::rename(temp, data_file, ec);
        if (ec) {
            remove_quietly(temp);
            return DataError::io(ec);
        }
        remove_quietly(empty_file);
        if (auto failed = write_entry_file(key_file, unprojected ? key + std::string(kUnprojectedMark) : key))
            return *std::move(failed);
        return std::optional<GdalConvertedFile>{GdalConvertedFile{data_file, unprojected}};
    }
    remove_quietly(temp);
    if (auto failed = write_entry_file(empty_file, "")) return *std::move(failed);
    remove_quietly(data_file);
    if (auto failed = write_entry_file(key_file, key)) return *std::move(failed);
    return std::optional<GdalConvertedFile>{};
}

base::Outcome<std::optional<GdalConvertedFile>, DataError> GdalVectorBridge::open_layer(
    const fs::path& path, const std::string& layer, std::uint8_t family, const std::optional<std::string>& crs) {
    auto cache = gdal::cache_dir();
    if (!cache) return cache.error();
    if (crs) {
        if (auto refusal = gdal::crs_refusal(*crs)) return DataError::message(*std::move(refusal));
    }
    auto layers = list_layers(path);
    if (!layers) return layers.error();
    // A layer the listing no longer shows is still tried under its stored
    // name; ogr2ogr reports it when it is gone.
    if (const GdalLayerInfo* found = find_layer(*layers, layer))
        return convert_layer(*cache, path, found->name, family, found->family, crs, found->has_crs);
    return convert_layer(*cache, path, layer, family, kFamilyNone, crs, true);
}

base::Outcome<GdalVectorResult, DataError> GdalVectorBridge::open_all(const fs::path& path,
                                                                      const std::optional<std::string>& layer,
                                                                      const std::optional<std::string>& crs) {
    auto cache = gdal::cache_dir();
    if (!cache) return cache.error();
    if (crs) {
        if (auto refusal = gdal::crs_refusal(*crs)) return DataError::message(*std::move(refusal));
    }
    if (!gdal::vector_programs_found()) return missing_programs();
    auto listed = list_layers(path);
    if (!listed) return listed.error();

    std::vector<const GdalLayerInfo*> chosen;
    for (const auto& l : *listed) {
        const bool take = layer ? base::text::eq_ignore_ascii_case(l.name, *layer) : l.feature_count != 0;
        if (take) chosen.push_back(&l);
    }
    if (chosen.empty())
        return DataError::message(layer ? "no layer '" + *layer + "'" : std::string("no layers with features"));

    GdalVectorResult result;
    std::optional<DataError> remembered;
    for (const GdalLayerInfo* info : chosen) {
        std::vector<std::uint8_t> asks;
        if (info->family == kFamilyNone)
            asks = {geom::kFamilyPoints, geom::kFamilyLines, geom::kFamilyPolygons};
        else
            asks = {kFamilyNone};
        const std::size_t before = result.layers.size();
        std::optional<DataError> first_error;
        for (std::uint8_t asked : asks) {
            auto converted = convert_layer(*cache, path, info->name, asked, info->family, crs, info->has_crs);
            if (!converted) {
                if (!first_error) first_error = converted.error();
                continue;
            }
            if (!*converted) continue;
            GdalVectorLayer out;
            out.path = (*converted)->path;
            const auto family = gdal::family_name(asked);
            out.title = family ? info->name + " (" + *family + ")" : info->name;
            out.layer = info->name;
            out.unprojected = (*converted)->unprojected;
            out.family = asked;
            result.layers.push_back(std::move(out));
        }
        if (result.layers.size() == before && first_error) {
            result.warnings.push_back(info->name + ": " + first_error->to_text());
            remembered = std::move(first_error);
        }
    }
    if (result.layers.empty()) return remembered ? *std::move(remembered) : no_features_error();
    return result;
}

}  // namespace orvella::data
