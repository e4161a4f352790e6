/*
 * Builds the command catalogue from an ordered table of 49 steps, each holding a label, the ids it
 * contributes and a registration function or null. Ids and specs travel separately: catalog_steps
 * exposes the whole table, ids included, while catalog_from calls the registrations in table order
 * and gathers the specs that have a run handler. catalog applies catalog_from to the built-in
 * table. Nothing here compares a step's ids with the specs its registration returns, so an edit to
 * one side must be carried over to the other by hand. The tables are constant, and each catalogue
 * is built afresh for its caller.
 */
#include "engine/catalog.hpp"

#include <array>

#include "engine/cmd/registrations.hpp"
#include "engine/share/share.hpp"

namespace orvella::engine::commands {

namespace {

// The ids each build step contributes, in catalogue order.
constexpr std::array<std::string_view, 12> kStep1 = {
    "project.new",  "project.sample", "project.open",   "project.openText",
    "project.save", "project.saveAs", "project.rename", "edit.undo",
    "edit.redo",    "tool.set",       "info.project",   "info.commands"};
// The length is written by hand and must change with the list. A fifteenth id under a length of 14
// doesn't compile, but removing one and leaving 14 does: the last slot then holds an empty
// string_view, which readers of the step would meet as an id without text. The same holds for the
// other id tables.
constexpr std::array<std::string_view, 14> kStep2 = {
    "timbrel.kinds",      "timbrel.newLayer", "timbrel.link",      "timbrel.unlink",
    "timbrel.status",     "timbrel.share",    "timbrel.prepare",   "timbrel.published",
    "timbrel.failed",     "timbrel.checked",  "timbrel.addShared", "timbrel.keepMine",
    "timbrel.fieldTasks", "timbrel.jobWork"};
// Listed in the order in which own_qgis_import returns its specs. A third id here needs a third
// spec there, because the ids alone put nothing into catalog().
constexpr std::array<std::string_view, 2> kStep3 = {"project.importQgis", "style.importQgis"};
// The prefix of an id doesn't tell which step holds it. This table has many of the map ids, but
// map.route is in kStep6, map.popupMode in kStep19, map.save in kStep28, map.thumbnail in kStep35
// and map.effects in kStep34. Search all the tables before adding a map id, since no check for
// duplicates is made here.
constexpr std::array<std::string_view, 34> kStep4 = {
    "map.zoomFull",    "map.zoomIn",        "map.zoomOut",
    "map.prevExtent",  "map.nextExtent",    "map.zoomWorld",
    "map.extent",      "map.zoomToExtent",  "map.goToXY",
    "map.goToLink",    "map.link",          "map.setBearing",
    "map.setPitch",    "map.resetNorth",    "map.setScale",
    "map.basemap",     "map.graticule",     "map.reloadWebLayers",
    "map.projection",  "map.projections",   "bookmark.add",
    "bookmark.go",     "bookmark.remove",   "bookmark.rename",
    "bookmark.update", "bookmark.describe", "bookmark.move",
    "bookmark.save",   "bookmark.import",   "map.new",
    "map.activate",    "map.rename",        "map.duplicate",
    "map.remove"};
// One step may mix prefixes: both of these ids belong to own_geocoding, which returns the map spec
// first and the layer spec second.
constexpr std::array<std::string_view, 2> kStep5 = {"map.findPlace", "layer.geocode"};
// A single id is still kept in an array, so that it fills the same field of CatalogStep as the
// longer lists do.
constexpr std::array<std::string_view, 1> kStep6 = {"map.route"};
constexpr std::array<std::string_view, 1> kStep7 = {"map.search"};
constexpr std::array<std::string_view, 7> kStep8 = {
    "map.addTiles",    "map.removeTiles", "map.setTiles", "map.tiles",
    "map.zoomToTiles", "map.body",        "map.bodies"};
// catalog.search stands among the service ids on purpose of order alone: the position in the table
// is its place in the catalogue, so sorting the list by name would move it.
constexpr std::array<std::string_view, 8> kStep9 = {
    "service.layers", "service.add",     "service.coverage",  "catalog.search",
    "service.import", "service.refresh", "service.groupPlan", "service.group"};
constexpr std::array<std::string_view, 4> kStep10 = {"s3.connect", "s3.disconnect",
                                                     "s3.connections", "s3.list"};
constexpr std::array<std::string_view, 4> kStep11 = {"sources.list", "sources.save",
                                                     "sources.favourite", "sources.remove"};
// The step for this table has a null registration. Its ids can be read through catalog_steps, but
// the step adds no spec to catalog().
constexpr std::array<std::string_view, 11> kStep12 = {"connection.list",
                                                      "connection.new",
                                                      "connection.edit",
                                                      "connection.duplicate",
                                                      "connection.remove",
                                                      "connection.login",
                                                      "connection.forgetSavedKeys",
                                                      "connection.resolveS3",
                                                      "connection.forgetPassword",
                                                      "connection.test",
                                                      "connection.browse"};
// The longest of the id tables, read row by row from left to right. Three labels ids are here
// (labels.enable, labels.field and labels.style), while the other labels ids are in kStep22, so a
// change to the labels commands has two tables to look at.
constexpr std::array<std::string_view, 44> kStep13 = {
    "layer.addData",     "layer.addPhotos",      "info.fileLayers",     "info.fileColumns",
    "layer.addSql",      "layer.addDatabase",    "info.databaseTables", "layer.defineProjection",
    "layer.loadAll",     "layer.addUrl",         "layer.addDownload",   "layer.addEncodedPolyline",
    "layer.addDataText", "layer.addSample",      "layer.remove",        "layer.select",
    "layer.rename",      "layer.visibility",     "layer.moveUp",        "layer.moveDown",
    "layer.move",        "layer.zoomTo",         "layer.symbology",     "layer.ramp",
    "layer.classStyle",  "layer.color",          "layer.noFill",        "layer.outline",
    "layer.lineStrokes", "layer.strokeLevels",   "layer.marker",        "layer.transparency",
    "layer.scaleRange",  "layer.referenceScale", "layer.selectable",    "layer.expand",
    "labels.enable",     "labels.field",         "labels.style",        "layer.definitionQuery",
    "table.open",        "table.close",          "table.remove",        "layer.fields"};
// group.scaleRange, layer.scaleRange in kStep13 and labels.scaleRange in kStep22 differ only in
// their prefix, so an id has to be compared as a whole and not by its last part.
constexpr std::array<std::string_view, 8> kStep14 = {
    "group.add",  "group.set",     "group.expand", "group.scaleRange",
    "group.move", "group.ungroup", "group.remove", "layer.group"};
// These two copy and paste a layer id pair of their own, apart from edit.copy and edit.paste in
// kStep21. This step has a registration and the one for kStep21 has none, so merging the two
// tables would also change which specs catalog_from collects.
constexpr std::array<std::string_view, 2> kStep15 = {"layer.copy", "layer.paste"};
// Begins with a layer id and ends with a share id. Both count towards the 11, and both belong to
// the cmd/raster step whatever their prefix says.
constexpr std::array<std::string_view, 11> kStep16 = {
    "layer.addDataBytes", "raster.symbology",  "raster.stretch",
    "raster.dra",         "raster.mask",       "raster.resampling",
    "raster.bands",       "raster.enhance",    "raster.setDefaultStyle",
    "raster.info",        "share.exportRaster"};
// raster.zarrInfo is here and not in kStep16, so it falls under a step without a registration,
// whereas the ids of kStep16 go with cmd::raster_commands.
constexpr std::array<std::string_view, 4> kStep17 = {"raster.zarrInfo", "zarr.series",
                                                     "zarr.reduce", "layer.addZarr"};
constexpr std::array<std::string_view, 2> kStep18 = {"cube.trend", "cube.reduce"};
// "identify" is the one id in these tables without a dot. Code that takes the text before the
// first dot as a group has to allow for finding no dot at all.
constexpr std::array<std::string_view, 13> kStep19 = {"select.byAttributes",
                                                      "select.byRect",
                                                      "select.byPolygon",
                                                      "select.byRadius",
                                                      "select.atPoint",
                                                      "select.rows",
                                                      "select.clear",
                                                      "select.all",
                                                      "select.switch",
                                                      "select.zoomTo",
                                                      "select.layerFromSelection",
                                                      "identify",
                                                      "map.popupMode"};
// The edit ids are spread over four tables: edit.undo and edit.redo in kStep1, these seven, the
// clipboard ones in kStep21 and a longer run in kStep29. Check all four before adding another.
constexpr std::array<std::string_view, 7> kStep20 = {
    "edit.calculateGeometry", "edit.addFeature",  "edit.delete",        "edit.setValue",
    "edit.addField",          "edit.deleteField", "edit.calculateField"};
constexpr std::array<std::string_view, 5> kStep21 = {"edit.copy", "edit.cut", "edit.paste",
                                                     "edit.pasteSpecial", "layer.copyPath"};
// The six labels.class ids have two dots. For labels.class.add, cutting at the first dot gives
// "labels" and cutting at the last gives "labels.class", so the two ways of grouping differ for
// this table and agree for ids with one dot.
constexpr std::array<std::string_view, 14> kStep22 = {
    "labels.lock",         "labels.pause",        "labels.viewUnplaced",  "labels.fonts",
    "labels.convert",      "labels.scaleRange",   "labels.distanceRange", "labels.placement",
    "labels.class.add",    "labels.class.remove", "labels.class.clear",   "labels.class.rename",
    "labels.class.update", "labels.class.move"};
constexpr std::array<std::string_view, 5> kStep23 = {
    "graphics.newLayer", "graphics.add", "graphics.style", "graphics.edit", "graphics.keepTool"};
constexpr std::array<std::string_view, 21> kStep24 = {"layout.new",
                                                      "layout.publication",
                                                      "layout.activate",
                                                      "layout.close",
                                                      "layout.remove",
                                                      "layout.rename",
                                                      "layout.duplicate",
                                                      "layout.page",
                                                      "layout.addFrame",
                                                      "layout.addElement",
                                                      "layout.update",
                                                      "layout.guides",
                                                      "layout.duplicateElement",
                                                      "layout.removeElement",
                                                      "layout.frameZoom",
                                                      "layout.series",
                                                      "layout.seriesPage",
                                                      "layout.seriesRefresh",
                                                      "layout.export",
                                                      "layout.save",
                                                      "layout.import"};
constexpr std::array<std::string_view, 21> kStep25 = {"report.new",
                                                      "report.update",
                                                      "report.activate",
                                                      "report.remove",
                                                      "report.supplementalPage",
                                                      "report.newTemplate",
                                                      "report.existingTemplate",
                                                      "report.relatedReport",
                                                      "report.subreport",
                                                      "report.removeSection",
                                                      "report.field",
                                                      "report.autofill",
                                                      "report.statistics",
                                                      "report.group",
                                                      "report.attachments",
                                                      "report.dynamicPicture",
                                                      "report.chart",
                                                      "report.export",
                                                      "report.save",
                                                      "report.saveTemplate",
                                                      "report.open"};
constexpr std::array<std::string_view, 12> kStep26 = {
    "presentation.new",        "presentation.import",    "presentation.activate",
    "presentation.remove",     "presentation.mapPage",   "presentation.blankPage",
    "presentation.imagePage",  "presentation.videoPage", "presentation.updatePage",
    "presentation.removePage", "presentation.save",      "presentation.export"};
constexpr std::array<std::string_view, 9> kStep27 = {
    "notebook.new",        "notebook.open",    "notebook.activate",
    "notebook.remove",     "notebook.addCell", "notebook.editCell",
    "notebook.removeCell", "notebook.run",     "notebook.save"};
// Eight prefixes share this step: project, map, layer, style, ramp, gp, task and share. They go
// together because one registration, cmd::item_commands, is paired with the whole list, so moving
// an id to a table with a matching prefix would pair it with another registration or with none.
constexpr std::array<std::string_view, 33> kStep28 = {"project.addFolder",
                                                      "project.removeFolder",
                                                      "project.connections",
                                                      "map.save",
                                                      "map.import",
                                                      "layer.save",
                                                      "layer.addLayerFile",
                                                      "style.new",
                                                      "style.add",
                                                      "style.import",
                                                      "style.apply",
                                                      "style.remove",
                                                      "style.save",
                                                      "ramp.add",
                                                      "ramp.remove",
                                                      "ramp.save",
                                                      "project.saveTemplate",
                                                      "project.newTemplate",
                                                      "project.fromTemplate",
                                                      "project.package",
                                                      "map.package",
                                                      "gp.package",
                                                      "layer.template",
                                                      "task.new",
                                                      "task.addStep",
                                                      "task.editStep",
                                                      "task.moveStep",
                                                      "task.removeStep",
                                                      "task.run",
                                                      "task.remove",
                                                      "task.save",
                                                      "task.import",
                                                      "share.export3d"};
constexpr std::array<std::string_view, 30> kStep29 = {
    "data.domain",    "data.subtypes",       "data.attributeRule",  "data.contingentValues",
    "data.archive",   "data.archiveHistory", "data.archiveRestore", "data.relate",
    "data.related",   "edit.enable",         "edit.settings",       "edit.status",
    "edit.template",  "edit.snapping",       "edit.snap",           "edit.move",
    "edit.rotate",    "edit.scale",          "edit.flip",           "edit.setGeometry",
    "edit.vertex",    "edit.merge",          "edit.explode",        "edit.split",
    "edit.traverse",  "edit.tools",          "edit.elevation",      "edit.groundToGrid",
    "topology.rules", "topology.validate"};
// analysis.route is a different id from map.route in kStep6, and model.import is not with the
// other model ids here but at the end of kStep41.
constexpr std::array<std::string_view, 22> kStep30 = {"gp.env",
                                                      "gp.gallery",
                                                      "model.new",
                                                      "model.save",
                                                      "model.run",
                                                      "model.validate",
                                                      "model.export",
                                                      "model.remove",
                                                      "script.run",
                                                      "raster.function",
                                                      "raster.functionChain",
                                                      "analysis.suitability",
                                                      "analysis.viewshed",
                                                      "analysis.lineOfSight",
                                                      "analysis.interpolate",
                                                      "analysis.route",
                                                      "analysis.neighborhood",
                                                      "analysis.simulate",
                                                      "data.profile",
                                                      "data.explore",
                                                      "data.similar",
                                                      "data.convert"};
constexpr std::array<std::string_view, 9> kStep31 = {
    "layer.blend",     "layer.mask",           "layer.swipe",
    "raster.rotation", "layer.displayFilters", "layer.aggregation",
    "layer.extrusion", "layer.faces",          "layer.lightShadow"};
// raster ids occur in five tables: kStep16, kStep17, kStep30, kStep31 and this one. Only the
// tables for cmd/raster and cmd/workflows are paired with a registration.
constexpr std::array<std::string_view, 16> kStep32 = {
    "raster.georeference", "raster.gcpFit",
    "raster.change",       "raster.spectral",
    "raster.classify",     "raster.classifySupervised",
    "raster.index",        "raster.process",
    "raster.mosaic",       "raster.editPixels",
    "raster.measure",      "raster.measurements",
    "imagery.workspace",   "imagery.workspaceOptions",
    "imagery.mosaic",      "imagery.mesh"};
constexpr std::array<std::string_view, 6> kStep33 = {
    "dl.train", "dl.classify", "dl.package", "dl.import", "dl.remove", "imagery.hostedImagery"};
constexpr std::array<std::string_view, 12> kStep34 = {
    "map.effects",  "map.colorVision", "layer.priority",  "map.drawingMode",
    "map.clipping", "map.terrain",     "map.displayType", "map.navigator",
    "map.camera",   "map.navigation",  "map.viewMode",    "map.walk"};
constexpr std::array<std::string_view, 24> kStep35 = {
    "view.linkViews",       "project.thumbnail",
    "map.thumbnail",        "job.new",
    "job.update",           "job.remove",
    "animation.add",        "animation.remove",
    "animation.export",     "profile.create",
    "profile.autoComplete", "profile.crossSection",
    "profile.alongLine",    "profile.alongSelected",
    "info.infographic",     "info.diagnostics",
    "offline.download",     "offline.sync",
    "offline.remove",       "offline.open",
    "cache.fill",           "cache.empty",
    "cache.cancel",         "cache.auto"};
// More gp ids are in kStep28 (gp.package), kStep30 (gp.env and gp.gallery) and kStep37. The last
// of these is a step of its own because its specs come from own_gp_history and not from
// cmd::gp_commands.
constexpr std::array<std::string_view, 11> kStep36 = {
    "gp.run",    "gp.spatialJoin", "gp.zonalStats",     "gp.bufferPoint",
    "gp.tools",  "gp.kestrix",     "gp.installKestrix", "gp.uninstallKestrix",
    "gp.finish", "gp.setKestrix",  "gp.clearHistory"};
constexpr std::array<std::string_view, 2> kStep37 = {"gp.historyCode", "gp.historyScript"};
constexpr std::array<std::string_view, 3> kStep38 = {"share.exportMap", "share.exportLayer",
                                                     "share.exportTable"};
constexpr std::array<std::string_view, 2> kStep39 = {"sql.query", "sql.schema"};
constexpr std::array<std::string_view, 8> kStep40 = {
    "plugin.list",   "plugin.install",  "plugin.uninstall",
    "plugin.enable", "plugin.registry", "plugin.installFromRegistry",
    "plugin.panel",  "plugin.prepare"};
// Paired with sharing::commands, the one registration in the table taken from the sharing
// namespace. The share ids for exporting are elsewhere: share.exportRaster in kStep16,
// share.export3d in kStep28 and the other three in kStep38.
constexpr std::array<std::string_view, 17> kStep41 = {
    "share.webMap",         "share.webLayer",     "share.webStyle",         "share.locator",
    "share.geodataService", "share.webTool",      "share.webScene",         "share.linkChart",
    "share.jobs",           "share.saveWebMap",   "share.replaceWebLayer",  "share.dataStore",
    "share.upload",         "share.saveWebScene", "share.saveWebLinkChart", "locator.find",
    "model.import"};
constexpr std::array<std::string_view, 5> kStep42 = {
    "stac.collections", "stac.search", "stac.addFootprints", "stac.addCube", "stac.addAsset"};
constexpr std::array<std::string_view, 6> kStep43 = {"osm.download",         "boundaries.add",
                                                     "boundaries.countries", "portal.search",
                                                     "portal.files",         "portal.add"};
constexpr std::array<std::string_view, 3> kStep44 = {"overture.add", "sourcecoop.products",
                                                     "sourcecoop.list"};
constexpr std::array<std::string_view, 3> kStep45 = {"nationalMap.services", "nationalMap.add",
                                                     "fieldsOfTheWorld.add"};
constexpr std::array<std::string_view, 3> kStep46 = {"embeddings.datasets", "embeddings.search",
                                                     "embeddings.add"};
constexpr std::array<std::string_view, 5> kStep47 = {"earthdata.collections", "earthdata.granules",
                                                     "earthdata.login", "earthdata.logout",
                                                     "earthdata.status"};
constexpr std::array<std::string_view, 5> kStep48 = {"nldi.flowline", "nldi.comid", "nldi.basin",
                                                     "nldi.sources", "nldi.navigate"};
constexpr std::array<std::string_view, 8> kStep49 = {"time.bind", "time.unbind", "time.fields",
                                                     "time.set",  "time.goTo",   "time.step",
                                                     "time.info", "time.export"};

// The steps whose specs the catalogue defines itself.
std::vector<CommandSpec> own_qgis_import() {
    // The order inside the braces becomes the order in the catalogue, so it follows kStep3: the
    // project spec, then the style spec. The braced list copies its elements into the vector,
    // which means CommandSpec must stay copyable.
    return {cmd::project_import_qgis_spec(), cmd::style_import_qgis_spec()};
}
std::vector<CommandSpec> own_geocoding() {
    return {cmd::map_find_place_spec(), cmd::layer_geocode_spec()};
}
std::vector<CommandSpec> own_directions() {
    // The braces make a vector of one spec, so a step with a single command has the same signature
    // as the others and fits the same field.
    return {cmd::map_route_spec()};
}
std::vector<CommandSpec> own_search() {
    return {cmd::map_search_spec()};
}
std::vector<CommandSpec> own_layer_clipboard() {
    // Same order as kStep15, copy before paste. Swapping them would swap the two in catalog()
    // while the id table kept its order.
    return {cmd::layer_copy_spec(), cmd::layer_paste_spec()};
}
std::vector<CommandSpec> own_data_cube() {
    return {cmd::cube_trend_spec(), cmd::cube_reduce_spec()};
}
std::vector<CommandSpec> own_gp_history() {
    // Specs are built on each call, so nothing is shared between two catalogues through this
    // function.
    return {cmd::gp_history_code_spec(), cmd::gp_history_script_spec()};
}
std::vector<CommandSpec> own_sql() {
    return {cmd::sql_query_spec(), cmd::sql_schema_spec()};
}

// Row order is catalogue order, and row n uses kStepn. The outer braces are for std::array and the
// inner ones for the array inside it, which the braced rows need. With 49 left unchanged, an extra
// row doesn't compile, but a removed row leaves an empty last step with a null registration, which
// catalog_from passes over without a sign. A null third field marks a step that lists ids only;
// "own" marks the rows served by the functions above, so that label is not unique and can't serve
// as a key.
const std::array<CatalogStep, 49> kSteps = {{
    {"cmd/project", kStep1, cmd::project_commands},
    {"cmd/timbrel", kStep2, nullptr},
    {"own", kStep3, own_qgis_import},
    {"cmd/navigate", kStep4, cmd::navigate_commands},
    {"own", kStep5, own_geocoding},
    {"own", kStep6, own_directions},
    {"own", kStep7, own_search},
    {"cmd/tiles", kStep8, cmd::tile_commands},
    {"cmd/service", kStep9, nullptr},
    {"cmd/s3", kStep10, nullptr},
    {"cmd/sources", kStep11, nullptr},
    {"cmd/connections", kStep12, nullptr},
    {"cmd/layer", kStep13, cmd::layer_commands},
    {"cmd/group", kStep14, cmd::group_commands},
    {"own", kStep15, own_layer_clipboard},
    {"cmd/raster", kStep16, cmd::raster_commands},
    {"cmd/zarr", kStep17, nullptr},
    {"own", kStep18, own_data_cube},
    {"cmd/select", kStep19, nullptr},
    {"cmd/edit", kStep20, nullptr},
    {"cmd/clipboard", kStep21, nullptr},
    {"cmd/labels", kStep22, nullptr},
    {"cmd/graphics", kStep23, nullptr},
    {"cmd/layout", kStep24, cmd::layout_commands},
    {"cmd/report", kStep25, nullptr},
    {"cmd/presentation", kStep26, nullptr},
    {"cmd/notebook", kStep27, nullptr},
    {"cmd/items", kStep28, cmd::item_commands},
    {"cmd/design", kStep29, nullptr},
    {"cmd/workflows", kStep30, cmd::workflow_commands},
    {"cmd/effects", kStep31, nullptr},
    {"cmd/imagery", kStep32, nullptr},
    {"cmd/deeplearning", kStep33, nullptr},
    {"cmd/view", kStep34, cmd::view::commands},
    {"cmd/workspace", kStep35, nullptr},
    {"cmd/gp", kStep36, cmd::gp_commands},
    {"own", kStep37, own_gp_history},
    {"cmd/export", kStep38, cmd::export_commands},
    {"own", kStep39, own_sql},
    {"cmd/plugins", kStep40, cmd::plugin_commands},
    {"cmd/sharing", kStep41, sharing::commands},
    {"cmd/stac", kStep42, nullptr},
    {"cmd/portals", kStep43, nullptr},
    {"cmd/catalogs", kStep44, nullptr},
    {"cmd/webdata", kStep45, nullptr},
    {"cmd/embeddings", kStep46, nullptr},
    {"cmd/earthdata", kStep47, nullptr},
    {"cmd/nldi", kStep48, nullptr},
    {"cmd/time", kStep49, cmd::time_commands},
}};

}  // namespace

// The span is a view of the static table and copies nothing, so callers may keep it while the
// program runs but can't change the steps through it. Steps with a null registration are included,
// unlike in catalog_from.
std::span<const CatalogStep> catalog_steps() {
    return kSteps;
}

// Works on whatever steps it is given, so a caller can pass part of the table. Specs come out in
// step order and, within a step, in the order its registration returns them. They are neither
// sorted nor checked for repeats: the same step passed twice gives its specs twice. An empty span
// gives an empty vector.
std::vector<CommandSpec> catalog_from(std::span<const CatalogStep> steps) {
    std::vector<CommandSpec> out;
    for (const auto& step : steps) {
        // Has to come before the call below, since calling a null registration is undefined. For
        // example, of the first three steps in kSteps the second is skipped, so the specs of
        // cmd/project are followed directly by those of own_qgis_import.
        if (!step.registration) continue;
        // The registration returns its vector by value, and the loop keeps that temporary alive
        // until its last pass, so the reference to each spec is valid in the body.
        for (const auto& spec : step.registration()) {
            // A spec without a run handler is left out, so what the caller gets can be shorter
            // than what the registrations returned. The copy is needed because the vector it comes
            // from ends with the inner loop.
            if (spec.run) out.push_back(spec);
        }
    }
    return out;
}

// Calls the registrations again each time and keeps no cache, so a caller that looks up many
// commands does better to hold on to the result. The returned vector belongs to the caller, and
// changing it leaves later calls unaffected.
std::vector<CommandSpec> catalog() {
    return catalog_from(kSteps);
}

}  // namespace orvella::engine::commands
