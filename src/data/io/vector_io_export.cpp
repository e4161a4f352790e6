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
#include "data/fgb/write.hpp"
#include "data/geojson/geojson.hpp"
#include "data/gpkg/write.hpp"
#include "data/gpx/gpx_write.hpp"
#include "data/io/vector_io.hpp"
#include "data/io/vector_io_internal.hpp"
#include "data/kml/kml_write.hpp"
#include "data/parquet/write.hpp"
#include "data/read/rules.hpp"
#include "data/shp/write.hpp"
#include "data/zip/zip.hpp"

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

Crs default_export_crs(const Dataset& dataset, std::string_view extension) {
    if (!dataset.crs) return Crs::lonlat();
    const std::string ext = base::text::ascii_lowercase(extension);
    const bool set_format = ext == "shp" || ext == "zip";
    const bool coded_format = ext == "fgb" || ext == "gpkg";
    if (!set_format && !coded_format) return Crs::lonlat();
    const Crs& c = *dataset.crs;
    const bool coded = c.kind() == CrsKind::LonLat || c.kind() == CrsKind::WebMercator ||
                       (c.kind() == CrsKind::Epsg && c.epsg_code() != 0);
    if (coded || set_format) return c;
    return Crs::lonlat();
}

std::optional<std::size_t> name_field_index(std::span<const Field> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (base::text::eq_ignore_ascii_case(fields[i].name, "name")) return i;
    return std::nullopt;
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

DataResult<std::uint64_t> write_bytes(const std::filesystem::path& path,
                                      std::variant<std::vector<std::uint8_t>, DataError> bytes) {
    if (auto* e = std::get_if<DataError>(&bytes)) return std::move(*e);
    const auto& b = std::get<std::vector<std::uint8_t>>(bytes);
    const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    if (auto w = base::write_atomic(path, text); !w) return DataError::io(w.error());
    return std::uint64_t{0};
}

// Text that is not UTF-8 is written with replacement characters rather than
// failing the export.
DataResult<std::uint64_t> export_geojson(const Dataset& ds, const std::filesystem::path& path,
                                         const Crs&) {
    std::string text;
    write_geojson_text(ds, text);
    if (auto w = base::write_atomic(path, text); !w) return DataError::io(w.error());
    return std::uint64_t{0};
}

DataResult<std::uint64_t> export_csv(const Dataset& ds, const std::filesystem::path& path,
                                     const Crs&) {
    auto text = csv::write_table(ds);
    if (!text) return DataError::message(text.error());
    if (auto w = base::write_atomic(path, *text); !w) return DataError::io(w.error());
    return std::uint64_t{0};
}

// The geometry is already in `target`, which the header names.
DataResult<std::uint64_t> export_flatgeobuf(const Dataset& ds, const std::filesystem::path& path,
                                            const Crs& target) {
    return write_bytes(path, fgb::write_dataset(ds, target));
}

// A new GeoPackage, never written over an existing file.
DataResult<std::uint64_t> export_gpkg(const Dataset& ds, const std::filesystem::path& path,
                                      const Crs& target) {
    if (auto e = export_geopackage(ds, path, target)) return std::move(*e);
    return std::uint64_t{0};
}

// GeoParquet holds longitude/latitude only; any other target was refused.
DataResult<std::uint64_t> export_geoparquet(const Dataset& ds, const std::filesystem::path& path,
                                            const Crs&) {
    return write_bytes(path, parquet::write_dataset(ds));
}

// A shapefile set, committed beside the path as one transaction.
DataResult<std::uint64_t> export_shapefile(const Dataset& ds, const std::filesystem::path& path,
                                           const Crs& target) {
    auto set = shp::write_dataset(ds, target);
    if (!set) return set.error();
    if (auto c = commit_file_set(path, std::move(set->files)); !c) return c.error();
    return set->left_out;
}

// A shapefile set zipped: the members are named after the dataset, so the
// archive opens as the same layer whatever the archive's own name.
DataResult<std::uint64_t> export_zipped_shapefile(const Dataset& ds,
                                                  const std::filesystem::path& path,
                                                  const Crs& target) {
    auto set = shp::write_dataset(ds, target);
    if (!set) return set.error();
    std::vector<exports::Piece> pieces;
    pieces.reserve(set->files.size());
    for (io::WrittenPiece& f : set->files) pieces.push_back({std::move(f.ext), std::move(f.bytes)});
    auto archive = zip::write_archive(
        exports::zip_members(exports::zip_member_stem(ds.name), std::move(pieces)));
    if (!archive) return DataError::message(archive.error());
    if (auto w = write_bytes(path, std::move(*archive)); !w) return w.error();
    return set->left_out;
}

// GPX and KML leave out features without geometry; they are counted. A
// feature whose geometry holds no coordinate at all (a multipoint without
// points) is written as an empty element or nothing, and is not counted.
std::uint64_t features_without_geometry(const Dataset& ds) {
    std::uint64_t n = 0;
    for (const Feature& f : ds.features()) n += f.geometry ? 0 : 1;
    return n;
}

// The most text a GPX or KML export writes: past it a dataset would fill the
// disk rather than make a file anyone opens. A KMZ's document is held whole
// to be compressed, and no archive reader takes more out of one entry.
constexpr std::uint64_t kMaxXmlTextBytes = std::uint64_t{4} << 30;
constexpr std::uint64_t kMaxKmzTextBytes = zip::kMaxBudget;

using TextWrite = base::Result<void> (*)(const Dataset&, std::optional<std::size_t>,
                                         const xml::TextSink&, std::uint64_t);

// The text goes to the file piece by piece; nothing replaces the target
// unless the whole text was written.
DataResult<std::uint64_t> stream_text(const Dataset& ds, const std::filesystem::path& path,
                                      TextWrite write) {
    auto file = base::AtomicWriter::open(path);
    if (!file) return DataError::io(file.error());
    std::optional<base::IoError> io_error;
    const xml::TextSink sink = [&](std::string_view piece) -> base::Result<void> {
        if (auto r = file->append(piece); !r) {
            io_error = r.error();
            return base::fail(r.error().message);
        }
        return {};
    };
    if (auto w = write(ds, name_field_index(ds.fields), sink, kMaxXmlTextBytes); !w) {
        if (io_error) return DataError::io(*io_error);
        return DataError::message(std::move(w.error()));
    }
    if (auto c = file->commit(); !c) return DataError::io(c.error());
    return features_without_geometry(ds);
}

DataResult<std::uint64_t> export_gpx(const Dataset& ds, const std::filesystem::path& path,
                                     const Crs&) {
    return stream_text(ds, path, gpx::GpxWriter::write_to);
}

DataResult<std::uint64_t> export_kml(const Dataset& ds, const std::filesystem::path& path,
                                     const Crs&) {
    return stream_text(ds, path, kml::KmlWriter::write_to);
}

// KMZ: the KML text as the archive's single entry "doc.kml", written straight
// into the entry's bytes.
DataResult<std::uint64_t> export_kmz(const Dataset& ds, const std::filesystem::path& path,
                                     const Crs&) {
    std::vector<zip::ZipMember> members(1);
    members[0].name = "doc.kml";
    std::vector<std::uint8_t>& bytes = members[0].bytes;
    const xml::TextSink sink = [&](std::string_view piece) -> base::Result<void> {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return {};
    };
    if (auto w = kml::KmlWriter::write_to(ds, name_field_index(ds.fields), sink, kMaxKmzTextBytes);
        !w)
        return DataError::message(std::move(w.error()));
    auto archive = zip::write_archive(members);
    if (!archive) return DataError::message(archive.error());
    members.clear();
    if (auto w = write_bytes(path, std::move(*archive)); !w) return w.error();
    return features_without_geometry(ds);
}

// The writers by lower-cased extension; each gets the dataset already in the
// target coordinate system.
struct ExportWriter {
    std::string_view extension;
    DataResult<std::uint64_t> (*write)(const Dataset& ds, const std::filesystem::path& path,
                                       const Crs& target);
};
constexpr std::array<ExportWriter, 12> kExportWriters{{
    {"geojson", export_geojson},
    {"json", export_geojson},
    {"csv", export_csv},
    {"fgb", export_flatgeobuf},
    {"gpkg", export_gpkg},
    {"parquet", export_geoparquet},
    {"geoparquet", export_geoparquet},
    {"shp", export_shapefile},
    {"zip", export_zipped_shapefile},
    {"gpx", export_gpx},
    {"kml", export_kml},
    {"kmz", export_kmz},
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
    const bool set_format = ext == "shp" || ext == "zip";
    const bool coded_format = ext == "fgb" || ext == "gpkg";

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

    for (const ExportWriter& w : kExportWriters)
        if (ext == w.extension) return w.write(ds, path, target);
    // Formats whose writers are not part of this build.
    return DataError::unsupported_file_type(ext);
}

}  // namespace io

}  // namespace orvella::data
