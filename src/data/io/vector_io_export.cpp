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

}  // namespace orvella::data
