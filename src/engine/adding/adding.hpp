#pragma once
// Adding read data to a session's project: what the roads that read data
// hand over (datasets with a reader's style table, rasters, the sources of
// layers read through a provider) and the adding operations themselves, free
// functions on the session (engine/adding/).
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/external/duckdb.hpp"
#include "data/io/sources.hpp"
#include "data/raster.hpp"
#include "engine/command.hpp"
#include "map/source.hpp"
#include "map/style/color.hpp"
#include "map/style/raster_source.hpp"

namespace orvella::data {
struct DelimitedOptions;
}  // namespace orvella::data

namespace orvella::engine {

// One class of a reader's style table (a KML Style), keyed by the value of
// the dataset's text field "style".
struct StyleClass {
    std::string value;
    std::optional<float> width;        // line width in points
    std::optional<float> size_factor;  // factor on the point size
    std::optional<map::Color> stroke;  // line colour, polygon outline colour
    std::optional<map::Color> fill;    // polygon fill colour
    bool filled = true;
    bool outlined = true;
    std::optional<map::Color> point_color;
};

// One dataset a reader produced, with its notes and style table.
struct StyledDataset {
    data::Dataset dataset;
    std::vector<std::string> notes;
    std::vector<StyleClass> styles;
};

// A raster to be added as a raster layer.
struct NamedRaster {
    std::string name;
    data::RasterGrid grid;
};

// Where the tables handed to `add_provider_layers` come from.
struct ProviderSource {
    struct File {
        std::string path;
    };
    struct Bytes {
        std::string file_name;
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    };
    std::variant<File, Bytes, map::PostgisOrigin, map::MysqlOrigin, map::SqlServerOrigin> kind;

    // The path, the file name or the database's written form: the head of
    // the adding messages and the source of loaded datasets.
    std::string text() const;
};

// One layer of a result an outside program wrote: its file, the name it is
// to get, where its data came from, and whether its source declared no
// coordinate system.
struct ResultLayer {
    std::string source;
    std::string name;
    std::variant<map::DuckdbOrigin, map::GdalOrigin> origin;
    bool crs_missing = false;
};

// A query result the host ran for its SQL pane.
struct SqlRun {
    std::uint64_t id = 0;
    std::string sql;
    std::optional<std::string> database;  // the written form of the database
    data::QueryParts result;
};

// The shared tail of the add commands (dataset.cpp): a dataset without
// geometry becomes a standalone table, anything else a layer (the first
// layer of a map is zoomed to). Answers {"layer", "features"} or {"table", "id"}.
CommandResult add_dataset(Session& s, const nlohmann::json& params, data::Dataset dataset,
                          std::vector<std::string> notes);

// ---- adding read data (datasets.cpp) ----
// Several read datasets and rasters at once, answered as one object.
CommandResult add_datasets(Session& s, const nlohmann::json& params, std::string_view label,
                           std::vector<StyledDataset> datasets, std::vector<NamedRaster> rasters);
// The tables of a source read through a provider: in place, or loaded
// whole when small. `provider`, when given, serves the first table.
CommandResult add_provider_layers(Session& s, const nlohmann::json& params,
                                  const ProviderSource& source,
                                  std::shared_ptr<data::FeatureProvider> provider);
// The layers of a result an outside program wrote, one file each
// (results.cpp): each added through `add_provider_layers`, its origin
// recorded, the map zoomed to them when it was empty. Answers
// {"layer", "layers", "features", "streamed"}.
CommandResult add_result_layers(Session& s, const nlohmann::json& params, std::string_view label,
                                std::string_view source_text, std::vector<ResultLayer> layers);
// A vector file only GDAL reads, converted layer by layer (gdal.cpp).
CommandResult add_gdal_vector(Session& s, const nlohmann::json& params, const std::string& path);
// A file geodatabase folder: read by the program's own reader, with GDAL
// (when installed) taking the whole folder when that reader fails and
// each table it leaves out (gdal.cpp).
CommandResult add_geodatabase(Session& s, const nlohmann::json& params, const std::string& path);

// ---- raster layers (raster.cpp) ----
// Adds a raster layer to the active map: a raster without coordinates is
// placed over the current view, the default raster style applied, the
// name made distinct; the layer becomes active and the map's first layer
// is zoomed to. Answers {"layer", "width", "height", "bands"} (and
// "georeferenced", "placedOver", "note", "overviewOf" when they apply).
CommandResult add_raster_layer(Session& s, std::string name, map::RasterLayer layer);
// A raster computed in memory, kept as the GeoTIFF it is written to.
CommandResult add_raster_grid(Session& s, std::string name, data::RasterGrid grid);
// A raster file the build reads itself, kept by its absolute path; with
// `scan` its coordinates are dropped and it is placed like a picture.
CommandResult add_raster_file(Session& s, const std::string& path,
                              const std::optional<std::string>& name, bool scan);
// A raster only GDAL reads, converted into the GDAL cache first; reads
// "layer" (a variable), "crs" and "name".
CommandResult add_gdal_raster(Session& s, const nlohmann::json& params, const std::string& path);

// How `add_provider_layers_with` opens the tables of a source: a local file
// by its extension, bytes in memory by their file name's extension, and the
// feature tables of a GeoPackage file. `standard()` holds the readers of the
// build; other openers serve sources the build cannot read yet.
struct ProviderOpeners {
    std::function<data::ProviderResult(const std::string& path,
                                       const std::optional<std::string>& table)>
        open_file;
    std::function<data::ProviderResult(std::string_view file_name,
                                       std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                       const std::optional<std::string>& table)>
        open_bytes;
    std::function<base::Result<std::vector<std::string>>(const std::string& path)> list_tables;

    static ProviderOpeners standard();
};

// `add_provider_layers` with the given openers.
CommandResult add_provider_layers_with(Session& s, const nlohmann::json& params,
                                       const ProviderSource& source,
                                       std::shared_ptr<data::FeatureProvider> provider,
                                       const ProviderOpeners& openers);

// A text parameter trimmed at both ends; none when it is no text or nothing
// is left (the naming parameters of the add commands).
std::optional<std::string> nonblank_param(const nlohmann::json& params, std::string_view key);

// The delimited-text options of a command: none when the parameters give
// none ("delimiter" as a text, or a non-blank "x", "y", "wkt" or "crs"); x, y,
// wkt and crs trimmed. Fails with the coordinate-system parser's or the
// delimiter's message.
base::Result<std::optional<data::DelimitedOptions>> delimited_options_from_params(
    const nlohmann::json& params);

// One sheet of a workbook's bytes ("layer" names it, else the first) added
// as a layer or table named after the file.
CommandResult add_workbook(Session& s, const nlohmann::json& params, std::string_view path,
                           std::span<const std::uint8_t> bytes);

// A file whose kind is told by its content (zip, KML, GPX, XML, DXF, PBF,
// TopoJSON, ...): every dataset it holds ("layer" keeps the ones of that
// name) added at once. `source` names the file in messages and datasets.
CommandResult add_content_file(Session& s, const nlohmann::json& params, std::string_view source,
                               std::span<const std::uint8_t> bytes);

}  // namespace orvella::engine
