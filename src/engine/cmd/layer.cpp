// The layer module's commands in their fixed catalogue order. A row without
// a handler stays out of the catalogue until its road is built.
#include <array>

#include "engine/checks.hpp"
#include "engine/cmd/layer_internal.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

// Describes the layer, label and table commands as data, so that menus, callers and handlers share
// one definition of each. The table holds one row per command, and layer_commands hands out a copy
// of it in the same order. Geocode, copy and paste are not in the table: three builders return
// their specs one at a time, with no handler set, for the caller to complete. Paste is the one
// command here with its own availability check, which reads the session's layer clipboard; the
// rows and the other two builders use the shared checks.
const std::array<CommandSpec, 44> kLayerCommands = {{
    {"layer.addData", "Add Data", "Home › Add", "",
     R"~({"path": string, "name"?: string, "layer"?: "GeoPackage, GDAL, DuckDB or DXF layer", "paperSpace"?: "bool: a DXF's layout entities too", "stream"?: bool, "as"?: "scan" (a TIFF, PNG or JPEG, even a photo or a GeoTIFF, as a picture with no coordinates), "crs"?: "EPSG:… (or WKT) for Shapefile coordinates (overrides .prj), a CSV, or a GDAL or DuckDB file that doesn't say", "x"?: "CSV x/longitude column", "y"?: "CSV y/latitude column", "wkt"?: "CSV WKT geometry column", "delimiter"?: ","|";"|"\\t"|"|"})~",
     checks::always, add_data, true, FileUse::Yes},
    {"layer.addPhotos", "Add Photos", "Home › Add", "",
     R"~({"paths"?: [JPEG photo files], "folder"?: "a folder of photos (every JPEG in it)", "name"?: "the layer (default Photos; photos join it when it exists)"})~",
     checks::always, nullptr, true, FileUse::Yes},
    {"info.fileLayers", "List Layers in File", "Home › Add › Add Data", "", R"~({"path": string})~",
     checks::always, file_layers, false, FileUse::Yes},
    {"info.fileColumns", "List Columns in File", "Home › Add › Delimited Text", "",
     R"~({"path": "a delimited text file (CSV, TSV, TXT) or a spreadsheet", "delimiter"?: ","|";"|"\\t"|"|", "layer"?: "a spreadsheet's sheet (the first by default)"})~",
     checks::always, file_columns, false, FileUse::Yes},
    {"layer.addSql", "Add Data From SQL", "Home › Add", "",
     R"~({"sql": "one DuckDB SELECT; DuckDB Spatial's ST_ functions, read_parquet('…'), web addresses", "name"?: string, "database"?: "a .duckdb file or a PostgreSQL connection (postgres:host=… dbname=…) whose tables the query names", "password"?: "the connection's, kept for this session only", "crs"?: "EPSG:… of a geometry that doesn't say", "stream"?: bool, "ran"?: "a result the app ran (the SQL pane)"})~",
     checks::always, add_sql, true, FileUse::Yes},
    {"layer.addDatabase", "Add Data From Database", "Home › Add", "",
     R"~({"database": "postgres:host=… dbname=… user=… (or a postgresql:// address; PostGIS tables are read live), a mysql://user@host:port/database address (MySQL or MariaDB, read live; mariadb:// too), an mssql://user@host:1433/database address (SQL Server or Azure SQL, read live; ?encrypt=strict|false, ?trust-server-certificate=true for a self-signed certificate, ?instance=NAME; on Windows DOMAIN\\user or no user signs in with Windows), or a .duckdb file", "password"?: "kept for this session only, never saved", "layer"?: "a table, as table or schema.table (table:column for one of several geometry columns; default: every table with a geometry column)", "crs"?: "EPSG:… of a geometry that doesn't say", "name"?: string, "stream"?: bool})~",
     checks::always, add_database, true, FileUse::Yes},
    {"info.databaseTables", "List Database Tables", "Home › Add › Add Data From Database", "",
     R"~({"database": "as layer.addDatabase", "password"?: string})~", checks::always,
     database_tables, false, FileUse::Yes},
    {"layer.defineProjection", "Define Projection", "Layers", "",
     R"~({"layer"?: name|id, "crs": "EPSG:… or WKT; reinterpret native coordinates, without rewriting the source file"})~",
     checks::feature_layer, define_projection, true, FileUse::No},
    {"layer.loadAll", "Load All Features", "Layers", "", R"~({"layer"?: name|id})~",
     checks::streamed_layer, load_all, true, FileUse::Yes},
    {"layer.addUrl", "Add Data From URL", "Home › Add", "",
     R"~({"url": "https://…/data.geojson|.csv|.parquet|.fgb|.gpkg|.zip|.kml|.kmz|.gpx|.tif|.jp2 (JPEG 2000: desktop, through GDAL) (the format from the address, else the contents) | a .pmtiles archive", "name"?: text, "layer"?: "one layer of a zip, KML or GPX", "zoom"?: "bool: true zooms to what was added; false keeps the view of a GeoParquet or FlatGeobuf read in place (zoomed to only when the map was empty)", "x"?, "y"?, "wkt"?, "crs"?, "delimiter"?, "paperSpace"?, "stream"?, "as"? (as layer.addData), "whole"?: "bool: download a cloud-optimised GeoTIFF whole (as a raster layer) instead of reading it in place", "start"?, "end"?, "unit"?, "interval"?, "dates"?: "a GeoTIFF address with date placeholders ({date:YYYY}, {YYYY}{MM}{DD}), one file per date: the dates it spans and steps through (as time.set), turning the time slider on"})~",
     checks::always, nullptr, true, FileUse::Yes},
    {"layer.addDownload", "Add Downloaded Data", "Home › Add", "",
     R"~({"id": a download the app finished (Add Data › From URL), "url": its address, "name"?: text, "layer"?: text, "zoom"?: bool, "x"?, "y"?, "wkt"?, "crs"?, "delimiter"?, "paperSpace"?, "stream"?, "as"? (as layer.addData), "service"?: bool (a service's features: their axes and paging are checked), "coverage"?: bool (a WCS coverage: a GeoTIFF, else the service's error)})~",
     checks::always, nullptr, true, FileUse::Yes},
    {"layer.addEncodedPolyline", "Add Encoded Polyline", "Home › Add", "",
     R"~({"polyline": "encoded polyline text" | [texts] (one line each), "precision"?: 5 (Google) | 6 (OSRM, Valhalla), "name"?: text})~",
     checks::always, nullptr, true, FileUse::No},
    {"layer.addDataText", "Add Data (from text)", "Home › Add", "",
     R"~({"fileName": "name.geojson|.csv|.tsv", "text": string, "name"?: text, "x"?, "y"?, "wkt"?, "crs"?, "delimiter"? (as layer.addData, for delimited text)})~",
     checks::always, nullptr, true, FileUse::No},
    {"layer.addSample", "Add Sample Data", "Home › Add › Add Data", "",
     R"~({"name": "countries"|"cities"|"rivers"|"lakes"})~", checks::always, nullptr, true,
     FileUse::No},
    {"layer.remove", "Remove", "Layers", "Delete",
     R"~({"layer"?: name|id | [name|id] (default: the layer selection)})~", checks::active_layer,
     layer_remove, true, FileUse::No},
    {"layer.select", "Select Layer", "Layers", "",
     R"~({"layer"?: name|id | [name|id] (default: the active layer; the last of a list becomes the active layer), "mode"?: "replace" (only these; the default) | "toggle" (each in or out of the layer selection; the last one out leaves no active layer) | "extend" (added to it)})~",
     checks::always, layer_select, false, FileUse::No},
    {"layer.rename", "Rename", "Layers", "", R"~({"layer"?, "name": string})~",
     checks::active_layer, layer_rename, true, FileUse::No},
    {"layer.visibility", "Visibility", "Layers", "",
     R"~({"layer"?: name|id | [name|id] (default: the layer selection), "visible"?: bool (toggles when omitted: all take the opposite of the active layer's state)})~",
     checks::active_layer, layer_visibility, true, FileUse::No},
    {"layer.moveUp", "Move Up", "Layers", "",
     R"~({"layer"?: name|id (default: the active layer)})~", checks::active_layer, layer_move_up,
     true, FileUse::No},
    {"layer.moveDown", "Move Down", "Layers", "",
     R"~({"layer"?: name|id (default: the active layer)})~", checks::active_layer, layer_move_down,
     true, FileUse::No},
    {"layer.move", "Move", "Layers", "",
     R"~({"layer"?: name|id | [name|id] (default: the layer selection), "to": position (0 = top; past the end, the bottom). Several keep their order, the topmost landing at "to" as one layer would, and go only to the top or the bottom (one in a group, to its group's): with 4 layers and 2 of them, 2 or more is the bottom, 1 is refused})~",
     checks::active_layer, layer_move, true, FileUse::No},
    {"layer.zoomTo", "Zoom To Layer", "Layers", "",
     R"~({"layer"?: name|id | [name|id] (default: the layer selection; zooms to all of them)})~",
     checks::active_layer, layer_zoom_to, false, FileUse::No},
    {"layer.symbology", "Symbology", "Style › Drawing", "",
     R"~({"layer"?, "type": "single"|"unique"|"graduated"|"proportional", "field"?, "classes"?: 1..12, "method"?: "naturalBreaks"|"equalInterval"|"quantile"|"geometricInterval"|"standardDeviation"|"manual", "breaks"?: [numbers] (manual: the classes' upper bounds, closed by the field's largest value), "ramp"?: string})~",
     checks::feature_layer, layer_symbology, true, FileUse::No},
    {"layer.ramp", "Color Scheme", "Style › Drawing", "",
     R"~({"layer"?, "ramp": colour ramp name})~", checks::active_layer, layer_ramp, true,
     FileUse::No},
    {"layer.classStyle", "Class Style", "Style › Drawing", "",
     R"~({"layer"?, "value"?: text|number (a Unique Values class), "index"?: number (a Graduated Colors class, 0 = the lowest), "other"?: true (Unique Values' <all other values>), "color"?: "#RRGGBB" (preserves polygon translucency, minimum alpha 150)|"#RRGGBBAA" (sets alpha exactly), "outline"?: "#RRGGBB"|"#RRGGBBAA", "label"?: text (the legend label; "" goes back to the value or range)})~",
     checks::feature_layer, layer_class_style, true, FileUse::No},
    {"layer.color", "Symbol Color", "Style › Drawing", "",
     R"~({"layer"?, "color": "#RRGGBB"|"#RRGGBBAA" (the fill; a polygon's outline is left as it is, set it with layer.outline)})~",
     checks::feature_layer, layer_color, true, FileUse::No},
    {"layer.noFill", "No Fill", "Style › Drawing", "",
     R"~({"layer"?: name|id (default: the active polygon layer; removes every symbol's fill, keeping its RGB and outline)})~",
     checks::polygon_layer, layer_no_fill, true, FileUse::No},
    {"layer.outline", "Outline", "Style › Drawing", "",
     R"~({"layer"?, "color"?: "#RRGGBB"|"#RRGGBBAA", "width"?: number})~", checks::feature_layer,
     layer_outline, true, FileUse::No},
    {"layer.lineStrokes", "Line Strokes", "Style › Drawing", "",
     R"~({"layer"?, "strokes": [{"color"?: "#RRGGBB"|"#RRGGBBAA"|null (null: the renderer's line colour), "width"?: points|null (null: the renderer's width), "offset"?: points (positive: right of the line's direction, negative: left), "cap"?: "round"|"flat"|"square", "join"?: "round"|"miter"|"bevel", "level"?: 0..255|null (with layer.strokeLevels: the level it draws at; null: its place in the stack), "dash"?: [points, …]|null (dash, gap, … in turn, at most 8; null: solid)}] (drawn bottom first; [] goes back to the single stroke, or for a class to the layer's strokes), "value"?: text|number (a Unique Values class's own strokes), "index"?: number (a Graduated Colors class's, 0 = the lowest), "other"?: true (Unique Values' <all other values>)})~",
     checks::line_layer, layer_line_strokes, true, FileUse::No},
    {"layer.strokeLevels", "Stroke Levels", "Style › Drawing", "",
     R"~({"layer"?, "on": bool (draw every feature's stacked strokes of one level before the next, so casings join under the cores)})~",
     checks::line_layer, layer_stroke_levels, true, FileUse::No},
    {"layer.marker", "Marker", "Style › Drawing", "",
     R"~({"layer"?, "shape"?: "circle"|"square"|"triangle"|"diamond"|"star", "size"?: number})~",
     checks::feature_layer, layer_marker, true, FileUse::No},
    {"layer.transparency", "Transparency", "Style › Effects", "",
     R"~({"layer"?, "value": 0..100})~", checks::active_layer, layer_transparency, true,
     FileUse::No},
    {"layer.scaleRange", "Visibility Range", "Style › Visibility Range", "",
     R"~({"layer"?, "min"?: scale (out beyond), "max"?: scale (in beyond)})~", checks::active_layer,
     layer_scale_range, true, FileUse::No},
    {"layer.referenceScale", "Reference Scale", "Style › Drawing", "",
     R"~({"layer"?, "scale": 1:N the symbols' and labels' sizes are set for (drawn at another scale they grow and shrink with the map)|"current" (the map's scale)|null (sizes stay as set on screen)})~",
     checks::feature_layer, layer_reference_scale, true, FileUse::No},
    {"layer.selectable", "Selectable", "Layers", "",
     R"~({"layer"?: name|id | [name|id] (default: the layer selection), "on"?: bool (toggles when omitted: all take the opposite of the active layer's state)})~",
     checks::feature_layer, layer_selectable, true, FileUse::No},
    {"layer.expand", "Expand Legend", "Layers", "",
     R"~({"layer"?, "on"?: bool (toggles when omitted)})~", checks::active_layer, layer_expand,
     false, FileUse::No},
    {"labels.enable", "Label", "Style › Labels", "", R"~({"layer"?, "on"?: bool})~",
     checks::feature_layer, labels_enable, true, FileUse::No},
    {"labels.field", "Label Field", "Style › Label Class", "",
     R"~({"layer"?, "class"?: name (none: the Default class, by whatever name it has), "field": name})~",
     checks::feature_layer, labels_field, true, FileUse::No},
    {"labels.style", "Text Symbol", "Style › Text Symbol", "",
     R"~({"layer"?, "class"?: name (none: the Default class, by whatever name it has), "size"?: number, "color"?: "#RRGGBB"|"#RRGGBBAA", "halo"?: bool, "bold"?: bool, "italic"?: bool, "font"?: installed family name (labels.fonts lists them; "" is the label font)})~",
     checks::feature_layer, labels_style, true, FileUse::No},
    {"layer.definitionQuery", "Definition Query", "Data › Definition Query", "",
     R"~({"layer"?, "where": "SQL clause, empty to clear"})~", checks::feature_layer,
     layer_definition_query, true, FileUse::No},
    {"table.open", "Attribute Table", "Data › Table", "Ctrl+T",
     R"~({"layer"?: name|id (default: the active layer)})~", checks::feature_layer, table_open,
     false, FileUse::No},
    {"table.close", "Close Table", "Data › Table", "", R"~({})~", checks::always, table_close,
     false, FileUse::No},
    {"table.remove", "Remove Table", "Data › Table", "",
     R"~({"table": name|id (a standalone table; of tables sharing a name, the name is the first)} (the old position, "at", is refused))~",
     checks::always, table_remove, true, FileUse::No},
    {"layer.fields", "Fields", "Data › Data Design", "",
     R"~({"layer"?: name|id (default: the active layer)})~", checks::feature_layer, layer_fields,
     false, FileUse::No},
}};

}  // namespace

// Copies the table into a new vector on each call, so a caller can fill in a handler or drop a row
// without changing the table itself. The rows without a handler are included, so leaving them out
// of the catalogue is up to the caller.
std::vector<CommandSpec> layer_commands() {
    // An iterator does not convert to a CommandSpec, so the braces choose the vector's range
    // constructor: the result has one element per row, not two elements made from the two
    // iterators.
    return {kLayerCommands.begin(), kLayerCommands.end()};
}

// Follows the convention of an availability check: no value means the command can run, and a text
// is the reason it can't. It is assigned to a spec's enabled field below, so its signature has to
// stay the one that field takes. It only reads the session.
std::optional<std::string_view> layer_paste_available(const Session& s) {
    // The returned view points into a string literal, which lives as long as the program. A reason
    // built in a local std::string would dangle as soon as the function returned. Only emptiness
    // is tested here: whether the "map", "group" or "to" of a particular paste is valid can't be
    // known without its parameters.
    if (s.layer_clipboard.empty()) return std::string_view("copy a layer first (Layers › Copy)");
    return std::nullopt;
}

// Builds the spec by field name, not by position as in the table. The result is complete except
// for its handler, so the caller has to set run on the returned value before the command can be
// used. Because the id is absent from the table, layer_commands never delivers this command, and
// its place in the catalogue order is decided by whoever adds it.
CommandSpec layer_geocode_spec() {
    // No shortcut is assigned below, so that field keeps whatever default CommandSpec gives it;
    // the table rows spell it out as "" instead.
    CommandSpec s;
    s.id = "layer.geocode";
    s.label = "Geocode Addresses";
    // The same ribbon path as the info.fileLayers and layer.addSample rows, so a change of that
    // path has to be made in all of them.
    s.ribbon = "Home › Add › Add Data";
    // The ~ in the raw string's delimiter is needed: the text itself contains a closing
    // parenthesis followed by a quote, as after "more than 100 addresses", and a plain raw string
    // would end there. The text only describes the parameters; nothing here checks a call against
    // it, so it has to be kept in step with the handler by hand.
    s.params =
        R"~({"table"?: name|id (a standalone table, such as a CSV of addresses), "layer"?: name|id (or the active layer), "address": field | [fields] (joined with commas, such as street, city, country), "provider"?: "nominatim" | "photon", "url"?: "a geocoding server of your own (more than 100 addresses)", "name"?: text, "places"?: "answers already looked up, {address: {lon, lat, name} | null} (the app's background run; nothing is fetched)"})~";
    // The addresses may come from a standalone table, so requiring an active layer would block a
    // valid call. A call that names no table while no layer is active therefore passes this check
    // and is left to the handler.
    s.enabled = checks::always;
    s.mutating = true;
    // "url" may name a geocoding server of the caller's own.
    s.files = FileUse::Yes;
    // The handler belongs to the web data, geocoding and directions commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

// Builds the copy command's spec on the same terms as layer_geocode_spec: outside the table, and
// with run left for the caller to set.
CommandSpec layer_copy_spec() {
    CommandSpec s;
    s.id = "layer.copy";
    s.label = "Copy Layers";
    s.ribbon = "Layers";
    // Both "layer" and "group" take one entry or a list. The active layer stands in only when
    // neither is given, so naming just a group does not add the active layer to the copy.
    s.params =
        R"~({"layer"?: name|id | [name|id, …] (default: the active layer, unless a group is given), "group"?: name|id | [name|id, …] (the group and all its layers)})~";
    // A group can be copied with no layer active, so checks::active_layer, which most single-layer
    // rows use, would be too strict here.
    s.enabled = checks::always;
    // Copying is marked as not changing the project, like layer.select and layer.zoomTo in the
    // table; its counterpart layer.paste is marked as mutating.
    s.mutating = false;
    s.files = FileUse::No;
    // The handler belongs to the layer clipboard commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

// Builds the paste command's spec, again outside the table and without a handler. Unlike the other
// two builders it ties the command to session state, through layer_paste_available.
CommandSpec layer_paste_spec() {
    CommandSpec s;
    s.id = "layer.paste";
    s.label = "Paste Layers";
    s.ribbon = "Layers";
    // Position 0 is the top, as in layer.move, and is also the default. A "to" that falls inside a
    // group lands above that group; pasting into a group takes the "group" parameter, which
    // accepts a single name or id here, not a list as in layer.copy.
    s.params =
        R"~({"map"?: name (default: the map in view), "group"?: name|id (into that group, at its top; copied groups aren't kept, as groups don't nest), "to"?: position (0 = top, the default; never inside a group: above it)})~";
    // Stores the function itself, not its result, so the clipboard is examined whenever the check
    // is called. With an empty clipboard the command reports the "copy a layer first" text; once
    // the clipboard holds something, the same spec reports itself available without being rebuilt.
    s.enabled = layer_paste_available;
    s.mutating = true;
    // The layers come from the session's clipboard and the parameters name no path, address or
    // database, so no file use is declared, in contrast to layer.geocode, whose "url" does.
    s.files = FileUse::No;
    // The handler belongs to the layer clipboard commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

}  // namespace orvella::engine::cmd
