// Export by extension through each format's writer in the registry, whole-dataset
// coordinate conversion and the dBase value rules.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/crs/reproject.hpp"
#include "data/io/registry.hpp"
#include "data/io/vector_io.hpp"
#include "data/io/vector_io_internal.hpp"
#include "data/read/format_support.hpp"
#include "data/read/rules.hpp"
#include "data/shp/format.hpp"
#include "data/shp/write.hpp"

namespace orvella::data {

namespace io {

DataResult<Dataset> dataset_to_crs(const Dataset& dataset, const Crs& target) {
    if (target.kind() == CrsKind::LonLat) return dataset;
    auto t = CrsTransform::make(target);
    if (!t) return DataError::message(t.error());
    Dataset copy = dataset;
    for (Feature& f : copy.features_mut()) {
        if (!f.geometry) continue;
        geom::Geometry g = geometry_from_lonlat(std::move(*f.geometry), *t);
        bool finite = true;
        g.all_finite(finite);
        if (!finite)
            return DataError::message("feature " + std::to_string(f.id) + " can't be placed in " +
                                      target.code_text());
        f.geometry = std::move(g);
    }
    return copy;
}

DataResult<Dataset> redefine_crs(const Dataset& dataset, const Crs& new_crs) {
    if (dataset.crs_incomplete)
        return DataError::message(
            "geometry was lost during import; import the original file again with a crs override");
    auto back = dataset_to_crs(dataset, dataset.crs.value_or(Crs::lonlat()));
    if (!back) return back.error();
    auto t = CrsTransform::make(new_crs);
    if (!t) return DataError::message(t.error());
    Dataset copy = std::move(*back);
    for (Feature& f : copy.features_mut()) {
        if (!f.geometry) continue;
        geom::Geometry g = geometry_to_lonlat(std::move(*f.geometry), *t);
        bool finite = true;
        g.all_finite(finite);
        if (!finite)
            return DataError::message("feature " + std::to_string(f.id) +
                                      " can't be interpreted in " + new_crs.code_text() +
                                      "; import the original file with a crs override");
        f.geometry = std::move(g);
    }
    copy.crs = new_crs;
    return copy;
}

namespace {

// How the format the extension names writes coordinates; longitude/latitude
// only for an extension no writer takes.
format::WriteCrs write_crs_of(std::string_view ext) {
    const FormatDescriptor* f = registry().by_extension(ext);
    return f ? f->write_crs : format::WriteCrs::LonLatOnly;
}

}  // namespace

Crs default_export_crs(const Dataset& dataset, std::string_view extension) {
    if (!dataset.crs) return Crs::lonlat();
    const format::WriteCrs rule = write_crs_of(base::text::ascii_lowercase(extension));
    const bool set_format = rule == format::WriteCrs::Any;
    const bool coded_format = rule == format::WriteCrs::Coded;
    if (!set_format && !coded_format) return Crs::lonlat();
    const Crs& c = *dataset.crs;
    const bool coded = c.kind() == CrsKind::LonLat || c.kind() == CrsKind::WebMercator ||
                       (c.kind() == CrsKind::Epsg && c.epsg_code() != 0);
    if (coded || set_format) return c;
    return Crs::lonlat();
}

std::optional<std::size_t> name_field_index(std::span<const Field> fields) {
    return format::name_field_index(fields);
}

namespace detail {

DataResult<std::monostate> commit_file_set_with(const std::filesystem::path& main_path,
                                                std::vector<WrittenPiece> pieces,
                                                const RenameFn& rename) {
    return shp::commit_set(main_path, std::move(pieces), rename);
}

}  // namespace detail

DataResult<std::monostate> commit_file_set(const std::filesystem::path& main_path,
                                           std::vector<WrittenPiece> pieces) {
    return shp::commit_set(main_path, std::move(pieces));
}

DataResult<std::uint64_t> export_dataset(const Dataset& dataset, const std::filesystem::path& path,
                                         const Crs& target) {
    std::error_code folder_error;
    if (std::filesystem::is_directory(path, folder_error)) {
        return DataError::message(base::text::decode_lossy(path.native()) +
                                  " is a folder: give the name of a file to export to");
    }
    if (!name_extension(path.native())) return unknown_file_type(path.native());
    const std::string ext = *name_extension(path.native());
    const FormatDescriptor* f = registry().by_extension(ext);
    const format::WriteCrs rule = f ? f->write_crs : format::WriteCrs::LonLatOnly;
    const bool set_format = rule == format::WriteCrs::Any;
    const bool coded_format = rule == format::WriteCrs::Coded;

    std::optional<Dataset> converted;
    if (target.kind() != CrsKind::LonLat) {
        if (coded_format && target.kind() == CrsKind::Custom)
            return DataError::unsupported_file_type("." + ext + " in " + target.code_text() +
                                                    ": give the system as an EPSG code");
        if (!set_format && !coded_format)
            return DataError::unsupported_file_type("." + ext + " in " + target.code_text() +
                                                    " (it holds longitude/latitude only)");
        auto c = dataset_to_crs(dataset, target);
        if (!c) return c.error();
        converted = std::move(*c);
    }
    const Dataset& ds = converted ? *converted : dataset;

    if (f && f->writes(ext)) return f->write(ds, path, target);
    // Formats whose writers are not part of this build.
    return DataError::unsupported_file_type(ext);
}

}  // namespace io

namespace shp {

namespace {

std::optional<double> numeric_of(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int: {
            const std::int64_t n = *v.as_int();
            constexpr std::int64_t kLimit = std::int64_t{1} << 53;
            if (n > kLimit || n < -kLimit) return std::nullopt;
            return static_cast<double>(n);
        }
        case Value::Kind::Float: {
            const double x = *v.as_float();
            if (!std::isfinite(x)) return std::nullopt;
            return x;
        }
        case Value::Kind::Text: {
            auto x = base::parse_f64(base::text::trim(*v.as_text()));
            if (!x || !std::isfinite(*x)) return std::nullopt;
            return *x;
        }
        case Value::Kind::Bool:
            return *v.as_bool() ? 1.0 : 0.0;
        case Value::Kind::Null:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> numeric_text(const Value& v, FieldType ty, std::uint8_t decimals) {
    auto x = numeric_of(v);
    if (!x) return std::nullopt;
    const int dec = decimals;
    if (ty == FieldType::Double && *x != 0.0 && std::fabs(*x) < 0.5 * std::pow(10.0, -dec))
        return std::nullopt;
    if (ty == FieldType::Integer) *x = std::round(*x);
    if (*x == 0.0) *x = 0.0;  // no "-0"
    // At most 309 integer digits, a sign, a point and 255 decimals.
    char buf[640];
    const int need = std::snprintf(buf, sizeof buf, "%.*f", dec, *x);
    if (need < 0 || static_cast<std::size_t>(need) >= sizeof buf) return std::nullopt;
    const std::size_t limit = ty == FieldType::Integer ? 18 : 24;
    if (static_cast<std::size_t>(need) > limit) return std::nullopt;
    std::string out(buf, static_cast<std::size_t>(need));
    return out;
}

}  // namespace

DbaseValue dbase_value(const Value& v, FieldType type, std::uint8_t decimals) {
    DbaseValue dv;
    switch (type) {
        case FieldType::Integer:
        case FieldType::Double:
            dv.kind = DbaseValue::Kind::Numeric;
            dv.text = numeric_text(v, type, type == FieldType::Integer ? 0 : decimals);
            break;
        case FieldType::Text:
            dv.kind = DbaseValue::Kind::Character;
            if (!v.is_null()) {
                std::string s;
                v.fmt(s);
                s.resize(base::text::cut_at_char_boundary(s, 254).size());
                dv.text = std::move(s);
            }
            break;
        case FieldType::Boolean:
            dv.kind = DbaseValue::Kind::Logical;
            if (v.kind() == Value::Kind::Bool)
                dv.logical = *v.as_bool();
            else if (v.kind() == Value::Kind::Int)
                dv.logical = *v.as_int() != 0;
            break;
    }
    return dv;
}

std::map<std::string, DbaseValue> dbase_record(std::span<const Value> values,
                                               std::span<const Field> fields,
                                               std::span<const std::string> dbase_names,
                                               std::span<const std::uint8_t> decimals) {
    std::map<std::string, DbaseValue> out;
    const std::size_t n = std::min(dbase_names.size(), fields.size());
    static const Value kNull;
    for (std::size_t i = 0; i < n; ++i) {
        const Value& v = i < values.size() ? values[i] : kNull;
        const std::uint8_t dec = i < decimals.size() ? decimals[i] : 0;
        out[dbase_names[i]] = dbase_value(v, fields[i].ty, dec);
    }
    return out;
}

}  // namespace shp
}  // namespace orvella::data
