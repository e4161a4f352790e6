// The export module: a picture of the active map and a layer's or table's
// features written to a file.
#include "engine/cmd/export.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/crs/prj.hpp"
#include "data/crs/wkt.hpp"
#include "data/dataset.hpp"
#include "data/io/registry.hpp"
#include "data/io/vector_io.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "render/picture_format.hpp"

namespace orvella::engine::cmd {

namespace {

constexpr std::string_view kPathRequired = "path is required";

const std::array<CommandSpec, 3> kExportCommands = {{
    {"share.exportMap", "Export Map", "Publish › Output", "",
     R"~({"path": "*.png|*.jpg|*.jpeg", "width"?: px, "height"?: px, "dpi"?: 96..600})~",
     checks::always, export_map, false, FileUse::Yes},
    {"share.exportLayer", "Export Features", "Publish › Output", "",
     R"~({"layer"?, "path": "*.geojson|*.csv|*.fgb|*.gpkg|*.parquet|*.shp|*.zip|*.kml|*.kmz|*.gpx", "crs"?: "EPSG:… (or WKT) for a GeoPackage, Shapefile or FlatGeobuf (default: the system the layer was read in, else EPSG:4326)"})~",
     checks::active_layer, export_layer, false, FileUse::Yes},
    // Its handler belongs to the standalone-table commands; without it the
    // command stays out of the catalogue.
    {"share.exportTable", "Export Table", "Publish › Output", "",
     R"~({"table": name|id (a standalone table), "path": "*.geojson|*.csv|*.fgb|*.gpkg|*.parquet|*.shp|*.zip|*.kml|*.kmz|*.gpx"})~",
     checks::always, nullptr, false, FileUse::Yes},
}};

// The picture a map export writes, chosen by the path's extension; a name
// without one gets a PNG, and one naming any other kind of file is refused
// rather than given bytes of another format.
base::Result<render::PictureFormat> map_picture_format(std::string_view path) {
    const std::optional<std::string> extension = data::name_extension(path);
    if (!extension || extension == "png") return render::PictureFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return render::PictureFormat::Jpeg;
    return base::fail(data::DataError::unsupported_file_type(
                          "." + *extension + " for a map picture (.png, .jpg or .jpeg)")
                          .to_text());
}

}  // namespace

CommandResult export_map(Session& s, const nlohmann::json& params) {
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail(std::string(kPathRequired));
    const auto format = map_picture_format(*path);
    if (!format) return base::fail(std::move(format.error()));
    // A just-added archive or style may still owe the view its zoom: the
    // picture waits for it, within reason.
    s.settle_tile_zoom(std::chrono::seconds(30));
    auto png =
        s.render_active_map(params::get_f64(params, "width"), params::get_f64(params, "height"),
                            params::get_f64(params, "dpi"), *format);
    if (!png) return base::fail(std::move(png.error()));
    return write_exported(
        s, *path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

CommandResult write_exported(Session& s, std::string_view path, std::string_view bytes) {
    if (auto w = base::write_atomic(std::filesystem::path(std::string(path)), bytes); !w) {
        return base::fail(std::string(path) + ": " + w.error().message);
    }
    s.message("Exported " + std::string(path), MessageLevel::Info);
    return nlohmann::json{{"path", path}, {"bytes", bytes.size()}};
}

CommandResult export_layer(Session& s, const nlohmann::json& params) {
    const auto id = s.layer_param(params);
    if (!id) return base::fail(id.error());
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail(std::string(kPathRequired));
    const map::Layer* layer = s.map().find_layer(*id);
    if (!layer) return base::fail("no layer");
    // A raster layer has no features to write: the file would be empty.
    if (layer->raster) {
        return base::fail(data::DataError::unsupported_file_type(
                              layer->name + " is a raster layer, which share.exportRaster writes")
                              .to_text());
    }

    std::optional<data::Dataset> read;
    if (layer->is_read_in_place()) {
        auto all = layer->read_all_features();
        if (!all) return base::fail(std::move(all.error()));
        read = std::move(*all);
    }
    const data::Dataset& dataset = read ? *read : layer->dataset;

    const std::optional<std::string> extension = data::name_extension(*path);
    data::Crs crs = data::Crs::lonlat();
    const auto crs_text = params::get_str(params, "crs");
    const std::string_view trimmed = crs_text ? base::text::trim(*crs_text) : std::string_view();
    if (!trimmed.empty()) {
        auto parsed = data::Crs::parse(trimmed);
        if (!parsed) return base::fail(std::move(parsed.error()));
        crs = *parsed;
    } else {
        crs = data::io::default_export_crs(dataset, extension.value_or(std::string()));
    }

    const auto written =
        data::io::export_dataset(dataset, std::filesystem::path(std::string(*path)), crs);
    if (!written) return base::fail(written.error().to_text());
    return report_layer_export(s, *path, extension, crs, dataset.feature_count(), *written);
}

nlohmann::json report_layer_export(Session& s, std::string_view path,
                                   std::optional<std::string_view> extension, const data::Crs& crs,
                                   std::uint64_t feature_count, std::uint64_t left_out) {
    const std::string shown(path);
    if (left_out > 0) {
        s.message(shown + ": " + std::to_string(left_out) +
                      " features without drawable geometry were left out",
                  MessageLevel::Info);
    }
    // A format that writes its system beside its data (a .prj) cannot for a
    // system without a WKT form.
    const data::FormatDescriptor* format =
        extension ? data::io::registry().by_extension(*extension) : nullptr;
    if (format && format->write_crs == data::format::WriteCrs::Any && !data::shp::prj_text(crs)) {
        s.message(shown + ": no .prj written, as " + crs.code_text() + " has no WKT form",
                  MessageLevel::Info);
    }
    s.message("Exported " + shown, MessageLevel::Info);
    const std::uint64_t features = feature_count > left_out ? feature_count - left_out : 0;
    return nlohmann::json{
        {"path", shown}, {"features", features}, {"leftOut", left_out}, {"crs", crs.code_text()}};
}

std::vector<CommandSpec> export_commands() {
    return {kExportCommands.begin(), kExportCommands.end()};
}

}  // namespace orvella::engine::cmd
