// Export by extension, the shapefile-set transaction, whole-dataset coordinate
// conversion and the dBase value rules.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/crs/reproject.hpp"
#include "data/io/registry.hpp"
#include "data/io/vector_io.hpp"
#include "data/io/vector_io_internal.hpp"
#include "data/read/format_support.hpp"
#include "data/read/rules.hpp"
#include "data/shp/write.hpp"

namespace orvella::data {
namespace {

bool path_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::error_code rename_os(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

void remove_quietly(const std::filesystem::path& p) {
    (void)::unlink(p.c_str());
}

std::filesystem::path with_extension(const std::filesystem::path& p, std::string_view ext) {
    std::filesystem::path out = p;
    out.replace_extension(std::string(ext));
    return out;
}

}  // namespace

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
    struct Staged {
        std::filesystem::path temp;
        std::filesystem::path final_path;
    };
    std::vector<Staged> staged;
    auto drop_staged = [&] {
        for (const Staged& s : staged) remove_quietly(s.temp);
    };
    // 1. Stage every piece under a temporary name; nothing else is touched yet.
    for (const WrittenPiece& p : pieces) {
        std::filesystem::path final_path =
            p.ext == "shp" ? main_path : with_extension(main_path, p.ext);
        auto tmp = base::temp_sibling_path(final_path);
        if (!tmp) {
            drop_staged();
            return DataError::io(tmp.error());
        }
        auto w = base::write_file(
            *tmp, std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()));
        if (!w) {
            drop_staged();
            return DataError::io(w.error());
        }
        staged.push_back(Staged{std::move(*tmp), std::move(final_path)});
    }
    // 2. The main file changes last.
    std::stable_partition(staged.begin(), staged.end(),
                          [&](const Staged& s) { return s.final_path != main_path; });

    // Side files of an older set that this set does not write.
    std::vector<std::filesystem::path> stale;
    for (std::string_view side : {"shx", "dbf", "prj", "cpg", "qix", "sbn", "sbx"}) {
        for (const std::string& variant : {std::string(side), base::text::ascii_uppercase(side)}) {
            const std::filesystem::path candidate = with_extension(main_path, variant);
            if (candidate == main_path) continue;
            bool written = false;
            for (const Staged& s : staged) written = written || s.final_path == candidate;
            if (!written && path_exists(candidate)) stale.push_back(candidate);
        }
    }

    std::vector<std::pair<std::filesystem::path, std::filesystem::path>>
        backups;  // (backup, final)
    std::vector<std::filesystem::path> committed;
    auto roll_back = [&](DataError e) -> DataResult<std::monostate> {
        for (const auto& c : committed) remove_quietly(c);
        for (auto it = backups.rbegin(); it != backups.rend(); ++it)
            (void)rename(it->first, it->second);
        drop_staged();
        return e;
    };
    auto move_aside = [&](const std::filesystem::path& final_path) -> std::optional<DataError> {
        auto backup = base::temp_sibling_path(final_path);
        if (!backup) return DataError::io(backup.error());
        if (std::error_code ec = rename(final_path, *backup)) return DataError::io(ec);
        backups.emplace_back(std::move(*backup), final_path);
        return std::nullopt;
    };
    // 3. Stale side files go aside first, then each piece replaces its file.
    for (const auto& s : stale)
        if (auto e = move_aside(s)) return roll_back(std::move(*e));
    for (const Staged& s : staged) {
        if (path_exists(s.final_path))
            if (auto e = move_aside(s.final_path)) return roll_back(std::move(*e));
        if (std::error_code ec = rename(s.temp, s.final_path)) return roll_back(DataError::io(ec));
        committed.push_back(s.final_path);
    }
    // 4. Every piece is in place: the old files go.
    for (const auto& b : backups) remove_quietly(b.first);
    return std::monostate{};
}

}  // namespace detail

DataResult<std::monostate> commit_file_set(const std::filesystem::path& main_path,
                                           std::vector<WrittenPiece> pieces) {
    return detail::commit_file_set_with(main_path, std::move(pieces), rename_os);
}

namespace {

// A shapefile set, committed beside the path as one transaction.
DataResult<std::uint64_t> export_shapefile(const Dataset& ds, const std::filesystem::path& path,
                                           const Crs& target) {
    auto set = shp::write_dataset(ds, target);
    if (!set) return set.error();
    if (auto c = commit_file_set(path, std::move(set->files)); !c) return c.error();
    return set->left_out;
}

// The writers not yet described by their formats, by lower-cased extension;
// each gets the dataset already in the target coordinate system.
struct ExportWriter {
    std::string_view extension;
    DataResult<std::uint64_t> (*write)(const Dataset& ds, const std::filesystem::path& path,
                                       const Crs& target);
};
constexpr std::array<ExportWriter, 1> kExportWriters{{
    {"shp", export_shapefile},
}};

}  // namespace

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
    for (const ExportWriter& w : kExportWriters)
        if (ext == w.extension) return w.write(ds, path, target);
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
