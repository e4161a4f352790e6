// layer.addData: one path, the road that what its format opens (as the format
// registry tells it), its size or its content chooses, and the adding
// operation at the end of that road. A format the registry knows without a
// reader of this build answers with its unsupported-file-type error, never
// with an empty layer; such a file goes to GDAL instead when its programs are
// installed.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/db/source_kind.hpp"
#include "data/external/gdal.hpp"
#include "data/io/facades.hpp"
#include "data/io/paths.hpp"
#include "data/io/registry.hpp"
#include "data/io/sources.hpp"
#include "data/io/vector_io.hpp"
#include "engine/adding/adding.hpp"
#include "engine/cmd/items_handlers.hpp"
#include "engine/cmd/layer_internal.hpp"
#include "engine/databases.hpp"
#include "engine/lookups.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/source_openers.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// A GeoJSON file above this size is read in place unless "stream" is false.
constexpr std::uint64_t kStreamGeoJsonAbove = 33554432;  // 32 MiB
// Workbooks and files opened by their content are read whole up to this.
constexpr std::uint64_t kMaxWholeFile = 536870912;  // 512 MiB
// Delimited text read with the command's options.
constexpr std::uint64_t kMaxDelimitedText = 268435456;  // 256 MiB
// A shapefile set of at least this many records is read in place unless
// "stream" is false.
constexpr std::uint64_t kStreamShapefileFrom = 100001;

using data::format::Opens;

// The answer of a road whose reader or target is not part of this build.
CommandResult unavailable(const std::string& path) {
    return base::fail(path + ": " + data::io::unknown_file_type(path).to_text());
}

// The "as" parameter: a TIFF, PNG or JPEG may be read as a plain picture.
base::Result<bool> read_as_scan_for_path(const json& params, const std::string& path) {
    if (!params.is_object()) return false;
    const auto it = params.find("as");
    if (it == params.end() || it->is_null()) return false;
    if (it->is_string() && it->get_ref<const std::string&>() == "scan") {
        const auto ext = data::name_extension(path).value_or("");
        if (ext == "tif" || ext == "tiff" || ext == "png" || ext == "jpg" || ext == "jpeg")
            return true;
        return base::fail(path + ": \"as\": \"scan\" opens a TIFF, PNG or JPEG");
    }
    return base::fail("unknown \"as\": " + it->dump() + " (\"scan\")");
}

// Another command's handler for a road that command owns; the surrounding
// run already keeps the undo snapshot. Without that command in the
// catalogue the road is not available.
CommandResult run_road(Session& s, std::string_view id, const json& params,
                       const std::string& path) {
    const CommandSpec* spec = commands::find(s.catalog, id);
    if (!spec || !spec->run) return unavailable(path);
    const RunFn run = spec->run;
    return run(s, params);
}

// A local tile archive becomes a tile layer of its full path, kind and the
// name given.
CommandResult add_archive_tiles(Session& s, const json& params, const std::string& path,
                                std::string absolute, std::string_view kind) {
    json sub = json::object();
    sub["url"] = std::move(absolute);
    sub["kind"] = kind;
    if (params.is_object() && params.contains("name") && params["name"].is_string())
        sub["name"] = params["name"];
    return run_road(s, "map.addTiles", sub, path);
}

std::string with_path(const std::string& path, const std::string& error) {
    // Errors that already name the file are not prefixed again.
    if (error.starts_with(path)) return error;
    return path + ": " + error;
}

// The file's size; a folder is refused as the system refuses to read one.
base::Result<std::uint64_t> file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return base::fail(path + ": " + std::generic_category().message(errno));
    if (S_ISDIR(st.st_mode))
        return base::fail(path + ": " + std::generic_category().message(EISDIR));
    return static_cast<std::uint64_t>(st.st_size);
}

// The whole file, at most `limit` bytes.
base::Result<std::string> read_whole(const std::string& path, std::uint64_t limit) {
    auto size = file_size(path);
    if (!size) return base::fail(std::move(size.error()));
    if (*size > limit) return base::fail(path + " is too large to open");
    auto handle = base::ReadHandle::open(path);
    if (!handle) return base::fail(with_path(path, handle.error().message));
    // One byte past the limit tells a file that grew since it was measured.
    auto text = handle->read_up_to(static_cast<std::size_t>(limit) + 1,
                                   static_cast<std::size_t>(handle->size()));
    if (!text) return base::fail(with_path(path, text.error().message));
    if (text->size() > limit) return base::fail(path + " is too large to open");
    return std::move(*text);
}

// A road the built-in readers declined as an unsupported file type: GDAL
// reads the file when its programs are installed; otherwise the refusal
// stands. Any other reader error stands as well. When GDAL fails too, both
// reasons are told: "{path}: {refusal}; through GDAL: {GDAL's error}".
CommandResult or_through_gdal(Session& s, const json& params, const std::string& path,
                              CommandResult declined, bool unsupported) {
    if (declined || !unsupported || !data::gdal::vector_programs_found()) return declined;
    CommandResult through = add_gdal_vector(s, params, path);
    if (through) return through;
    const std::string head = path + ": ";
    std::string refusal = declined.error();
    if (!refusal.starts_with(head)) refusal.insert(0, head);
    std::string gdal_error = through.error();
    if (gdal_error.starts_with(head)) gdal_error.erase(0, head.size());
    return base::fail(refusal + "; through GDAL: " + gdal_error);
}

bool is_large_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) > kStreamGeoJsonAbove;
}

// A provider a format's source opened, shared with the layers made of it.
std::shared_ptr<data::FeatureProvider> shared(data::format::ProviderResult opened) {
    return std::move(std::get<std::unique_ptr<data::FeatureProvider>>(opened));
}

// A file read in place by its format's source (a GeoJSON FeatureCollection);
// none when the file is not one that source takes (it is then read whole).
std::optional<CommandResult> add_in_place(Session& s, const json& params, const std::string& path,
                                          const data::FormatDescriptor& format) {
    data::format::OpenOptions options;
    options.name = data::file_stem(path).value_or("layer");
    auto opened = format.source_path(path, options);
    if (auto* e = std::get_if<data::DataError>(&opened)) {
        if (e->kind() == data::DataError::Kind::UnsupportedFileType) return std::nullopt;
        return base::fail(path + ": " + e->to_text());
    }
    return add_provider_layers(s, params, ProviderSource{ProviderSource::File{path}},
                               shared(std::move(opened)));
}

// A set of side files (a shapefile): read in place through its format's own
// source when asked to, or when its .shx counts more records than a layer
// loads whole; otherwise read whole. A "crs" overrides the system of the
// set's .prj either way.
CommandResult add_side_file_set(Session& s, const json& params, const std::string& path,
                                const data::FormatDescriptor& format) {
    std::optional<data::Crs> crs;
    if (auto text = nonblank_param(params, "crs")) {
        auto parsed = data::Crs::parse(*text);
        if (!parsed) return base::fail(std::move(parsed.error()));
        crs = *parsed;
    }
    const std::string name = data::file_stem(path).value_or("layer");
    const auto stream = params::get_bool(params, "stream");
    if (stream ? *stream : data::shx_record_count(path).value_or(0) >= kStreamShapefileFrom) {
        data::format::OpenOptions options;
        options.name = name;
        if (crs) options.crs = &*crs;
        auto opened = format.source_path(path, options);
        if (auto* e = std::get_if<data::DataError>(&opened)) return base::fail(e->to_text());
        return add_provider_layers(s, params, ProviderSource{ProviderSource::File{path}},
                                   shared(std::move(opened)));
    }
    auto read = data::io::read_shapefile(path, name, crs);
    if (!read) return base::fail(read.error().to_text());
    read->dataset.source = path;
    return add_dataset(s, params, std::move(read->dataset), std::move(read->warnings));
}

// Delimited text read with the command's column, system or delimiter options.
std::optional<CommandResult> add_delimited_with_options(Session& s, const json& params,
                                                        const std::string& path) {
    if (!data::is_delimited_text_name(path)) return std::nullopt;
    auto options = delimited_options_from_params(params);
    if (!options) return base::fail(std::move(options.error()));
    if (!*options) return std::nullopt;
    auto text = read_whole(path, kMaxDelimitedText);
    if (!text) return base::fail(std::move(text.error()));
    if (!base::text::is_valid_utf8(*text)) return base::fail(path + " is not UTF-8 text");
    auto read =
        data::io::read_delimited_text(*text, data::file_stem(path).value_or("layer"), **options);
    if (!read) return base::fail(path + ": " + read.error());
    read->dataset.source = path;
    return add_dataset(s, params, std::move(read->dataset), std::move(read->warnings));
}

}  // namespace

AddRoad add_road(const data::io::Registry& formats, std::string_view path, bool scan) {
    if (!scan && data::is_jpeg_name(path)) return AddRoad::Photos;
    const data::FormatDescriptor* format = formats.by_path(path);
    if (!format) {
        // The program's own layer files are no data format.
        if (base::text::ends_with_ignore_case(path, ".ovralyr")) return AddRoad::LayerFile;
        // An extension only the content of a file claims (.xml).
        const auto ext = data::name_extension(path);
        return ext && !formats.claimants(*ext).empty() ? AddRoad::Content : AddRoad::Whole;
    }
    switch (format->opens) {
        case Opens::Raster:
            return AddRoad::Raster;
        case Opens::GdalRaster:
            return AddRoad::GdalRaster;
        case Opens::InPlace:
            return AddRoad::InPlace;
        case Opens::TileArchive:
            return AddRoad::TileArchive;
        case Opens::GdalVector:
            return AddRoad::GdalVector;
        case Opens::Database:
            return AddRoad::Database;
        case Opens::Workbook:
            return AddRoad::Workbook;
        case Opens::Folder:
            // A folder is one dataset: a Zarr store, which its own command
            // adds, or a geodatabase of tables.
            return format->id == "zarr" ? AddRoad::ZarrStore : AddRoad::Geodatabase;
        case Opens::SetMember:
            return AddRoad::Whole;
        case Opens::Layers:
            break;
    }
    if (format->caps.side_files && format->caps.reads_in_place && format->source_path)
        return AddRoad::SideFileSet;
    if (format->caps.reads_in_place && format->source_path) return AddRoad::WholeOrInPlace;
    return format->caps.several_layers ? AddRoad::Content : AddRoad::Whole;
}

CommandResult add_data(Session& s, const json& params) {
    const auto given = params::get_str(params, "path");
    if (!given) return base::fail("path is required");
    std::string path(*given);

    // A file of a geodatabase folder stands for the whole folder.
    if (auto folder = data::gdb_folder_of(path)) path = std::move(*folder);

    auto scan = read_as_scan_for_path(params, path);
    if (!scan) return base::fail(std::move(scan.error()));

    const data::io::Registry& formats = data::io::registry();
    const data::FormatDescriptor* format = formats.by_path(path);
    AddRoad road = add_road(formats, path, *scan);
    // A file whose content another format of several layers claims (a .json
    // TopoJSON topology) is read by its content, every layer of it.
    if (road == AddRoad::Whole || road == AddRoad::WholeOrInPlace) {
        const data::FormatDescriptor* claimed = file_format(formats, path);
        if (claimed != format && claimed && claimed->caps.several_layers) road = AddRoad::Content;
    }
    switch (road) {
        case AddRoad::Photos: {
            json sub = json::object();
            sub["paths"] = json::array({path});
            sub["name"] = nonblank_param(params, "name").value_or("Photos");
            return run_road(s, "layer.addPhotos", sub, path);
        }
        case AddRoad::Raster:
            return add_raster_file(s, path, nonblank_param(params, "name"), *scan);
        case AddRoad::ZarrStore: {
            json sub = json::object();
            sub["path"] = path;
            if (params.contains("layer")) sub["variable"] = params["layer"];
            if (params.contains("name")) sub["name"] = params["name"];
            if (params.contains("crs")) sub["crs"] = params["crs"];
            return run_road(s, "layer.addZarr", sub, path);
        }
        case AddRoad::GdalRaster:
            return add_gdal_raster(s, params, path);
        case AddRoad::LayerFile: {
            // The layer file's own road reads it (capped, zipped or plain).
            json sub = json::object();
            sub["path"] = path;
            return run_add_layer_file(s, sub);
        }
        case AddRoad::InPlace:
            return add_provider_layers(s, params, ProviderSource{ProviderSource::File{path}},
                                       nullptr);
        case AddRoad::WholeOrInPlace: {
            const auto stream = params::get_bool(params, "stream");
            if (stream ? *stream : is_large_file(path)) {
                if (auto done = add_in_place(s, params, path, *format)) return std::move(*done);
            }
            break;
        }
        case AddRoad::SideFileSet:
            return add_side_file_set(s, params, path, *format);
        case AddRoad::TileArchive: {
            // The archive's kind is its format's name. An MBTiles archive is
            // opened first, so that a file that is no archive fails here
            // rather than as blank tiles later.
            std::string absolute = data::absolute_text(path);
            if (format->id == "mbtiles") {
                if (auto opened = tiles::mbtiles::open_source(absolute); !opened)
                    return base::fail(std::move(opened.error()));
            }
            return add_archive_tiles(s, params, path, std::move(absolute), format->id);
        }
        case AddRoad::Geodatabase:
            return add_geodatabase(s, params, path);
        case AddRoad::GdalVector:
            return add_gdal_vector(s, params, path);
        case AddRoad::Database:
            return add_database_tables(s, params,
                                       data::db::SourceKind{data::db::SourceKind::File{path}});
        case AddRoad::Workbook: {
            auto bytes = read_whole(path, kMaxWholeFile);
            if (!bytes) return base::fail(std::move(bytes.error()));
            return add_workbook(s, params, path, base::text::as_bytes(*bytes));
        }
        case AddRoad::Content:
        case AddRoad::Whole:
            break;
    }

    if (gdal_reads_large_osm_pbf(path)) return add_gdal_vector(s, params, path);

    if (road != AddRoad::Content) {
        if (auto done = add_delimited_with_options(s, params, path)) return std::move(*done);
        // A file of a kind the program doesn't know at all keeps its refusal:
        // nothing tells that GDAL would read it either.
        auto read = data::io::open_path(path);
        if (!read) return base::fail(with_path(path, read.error().to_text()));
        return add_dataset(s, params, std::move(read->dataset), std::move(read->warnings));
    }

    auto bytes = read_whole(path, kMaxWholeFile);
    if (!bytes) return base::fail(std::move(bytes.error()));
    CommandResult added =
        add_content_file(s, params, data::absolute_text(path), base::text::as_bytes(*bytes));
    // A kind the registry knows without a reader of this build is refused as
    // such by the content road; GDAL may read it. Other refusals (a .pbf of
    // vector tiles) keep their advice.
    const bool unsupported = !added && format && data::io::known_without_reader(*format);
    return or_through_gdal(s, params, path, std::move(added), unsupported);
}

}  // namespace orvella::engine::cmd
