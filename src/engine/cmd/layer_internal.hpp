#pragma once
// The handlers of the layer module, one per command, each in the file of its
// topic (cmd/layer_*.cpp).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "engine/command.hpp"

namespace orvella::data::format {
struct Descriptor;
}  // namespace orvella::data::format
namespace orvella::data {
using FormatDescriptor = format::Descriptor;
}  // namespace orvella::data
namespace orvella::data::io {
class Registry;
}  // namespace orvella::data::io

namespace orvella::engine::cmd {

CommandResult add_data(Session& s, const nlohmann::json& params);         // layer.addData
CommandResult file_layers(Session& s, const nlohmann::json& params);      // info.fileLayers
CommandResult file_columns(Session& s, const nlohmann::json& params);     // info.fileColumns
CommandResult add_sql(Session& s, const nlohmann::json& params);          // layer.addSql
CommandResult add_database(Session& s, const nlohmann::json& params);     // layer.addDatabase
CommandResult database_tables(Session& s, const nlohmann::json& params);  // info.databaseTables
CommandResult define_projection(Session& s,
                                const nlohmann::json& params);             // layer.defineProjection
CommandResult load_all(Session& s, const nlohmann::json& params);          // layer.loadAll
CommandResult layer_remove(Session& s, const nlohmann::json& params);      // layer.remove
CommandResult layer_select(Session& s, const nlohmann::json& params);      // layer.select
CommandResult layer_rename(Session& s, const nlohmann::json& params);      // layer.rename
CommandResult layer_visibility(Session& s, const nlohmann::json& params);  // layer.visibility
CommandResult layer_move_up(Session& s, const nlohmann::json& params);     // layer.moveUp
CommandResult layer_move_down(Session& s, const nlohmann::json& params);   // layer.moveDown
CommandResult layer_move(Session& s, const nlohmann::json& params);        // layer.move
CommandResult layer_zoom_to(Session& s, const nlohmann::json& params);     // layer.zoomTo
CommandResult layer_symbology(Session& s, const nlohmann::json& params);   // layer.symbology
CommandResult layer_ramp(Session& s, const nlohmann::json& params);        // layer.ramp
CommandResult layer_class_style(Session& s, const nlohmann::json& params);    // layer.classStyle
CommandResult layer_color(Session& s, const nlohmann::json& params);          // layer.color
CommandResult layer_no_fill(Session& s, const nlohmann::json& params);        // layer.noFill
CommandResult layer_outline(Session& s, const nlohmann::json& params);        // layer.outline
CommandResult layer_line_strokes(Session& s, const nlohmann::json& params);   // layer.lineStrokes
CommandResult layer_stroke_levels(Session& s, const nlohmann::json& params);  // layer.strokeLevels
CommandResult layer_marker(Session& s, const nlohmann::json& params);         // layer.marker
CommandResult layer_transparency(Session& s, const nlohmann::json& params);   // layer.transparency
CommandResult layer_scale_range(Session& s, const nlohmann::json& params);    // layer.scaleRange
CommandResult layer_reference_scale(Session& s,
                                    const nlohmann::json& params);         // layer.referenceScale
CommandResult layer_selectable(Session& s, const nlohmann::json& params);  // layer.selectable
CommandResult layer_expand(Session& s, const nlohmann::json& params);      // layer.expand
CommandResult labels_enable(Session& s, const nlohmann::json& params);     // labels.enable
CommandResult labels_field(Session& s, const nlohmann::json& params);      // labels.field
CommandResult labels_style(Session& s, const nlohmann::json& params);      // labels.style
CommandResult layer_definition_query(Session& s,
                                     const nlohmann::json& params);    // layer.definitionQuery
CommandResult table_open(Session& s, const nlohmann::json& params);    // table.open
CommandResult table_close(Session& s, const nlohmann::json& params);   // table.close
CommandResult table_remove(Session& s, const nlohmann::json& params);  // table.remove
CommandResult layer_fields(Session& s, const nlohmann::json& params);  // layer.fields

// The road a path takes when it is added (layer.addData), told by what the
// format the registry finds for it opens.
enum class AddRoad : std::uint8_t {
    Photos,          // a JPEG not asked to be read "as": "scan" (layer.addPhotos)
    Raster,          // a raster read natively
    ZarrStore,       // a Zarr store (layer.addZarr)
    GdalRaster,      // a raster read through GDAL
    LayerFile,       // the program's own layer file
    InPlace,         // a source read where the file lies
    WholeOrInPlace,  // read in place when large or asked to, else read whole
    SideFileSet,     // a set of side files read in place or whole by its size
    TileArchive,     // a local tile archive added as a tile layer (map.addTiles)
    Geodatabase,     // a folder of tables
    GdalVector,      // vectors read through GDAL
    Database,        // a database file of tables
    Workbook,        // one sheet of a workbook
    Content,         // read whole, several layers, its kind told by its content
    Whole,           // read whole by its extension (delimited text with options too)
};
AddRoad add_road(const data::io::Registry& formats, std::string_view path, bool scan);
// The format of a file on disk: the one its path tells, unless another
// format claims that extension and the file's opening bytes (a .json that is
// a TopoJSON topology rather than GeoJSON).
const data::FormatDescriptor* file_format(const data::io::Registry& formats,
                                          const std::string& path);

}  // namespace orvella::engine::cmd
