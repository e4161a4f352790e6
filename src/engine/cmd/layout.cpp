// The print layout family in its fixed catalogue order. The handlers live
// by topic in cmd/layout_*.cpp (the publication layout in
// layout_publication.cpp with its composition and furniture in
// publication_*.cpp). An element may show a picture read from a file, so
// adding one is a file command.
#include "engine/cmd/layout.hpp"

#include <array>

#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"

namespace orvella::engine::cmd {

namespace {

// Ties each layout command id to its labels, parameter text and handler, and hands the set to the
// engine as a list. Entries are filled by position, so their values must keep the order of
// CommandSpec's members. The array size must match the entries: with 22 declared and 21 written
// the last would be a blank command, while a surplus entry does not compile. Nothing here checks
// the parameter text against what the handler reads, so a changed key has to be edited in both
// places. FileUse::Yes marks addElement, export, save and import.
const std::array<CommandSpec, 21> kLayoutCommands = {{
    {"layout.new", "New Layout", "Home › Project", "",
     R"~({"name"?: string, "page"?: "letter"|"legal"|"tabloid"|"a5"|"a4"|"a3"|"a2"|"a1"|"a0", "orientation"?: "landscape"|"portrait", "width"?: mm, "height"?: mm, "template"?: "map" (frame, title, legend, north arrow, scale bar; the default)|"blank"})~",
     checks::always, layout::run_new, true, FileUse::No},
    {"layout.publication", "New Publication Layout", "Publish › Layout", "",
     R"~({"profile"?: "a4" (the default) | "a3" | "a2" (a sheet turned to portrait or landscape, whichever the area's map comes out larger on: its extent east to west against north to south, on the map's projection) | "a4-portrait"|"a4-landscape"|"a3-portrait"|"a3-landscape"|"a2-portrait"|"a2-landscape" (a sheet: frame, title, subtitle, the map, a boxed footer)|"figure-1col" (90 mm)|"figure-1.5col" (140 mm)|"figure-2col" (190 mm)|"thesis-full" (160 × 225 mm)|"thesis-half" (160 × 110 mm) (a figure: the map edge to edge, its title and sources left to the caption), "extent"?: [west, south, east, north] in degrees that must fit (default: the map view), "name"?: string, "title"?: text, "subtitle"?: text, "sources"?: text | [texts], "reference"?: text | [texts] (default: the projection, datum and graticule), "note"?: text, "author"?: text (default: "Made with Orvella · {date}"; "" or [] for none), "headings"?: [the sources' heading, the reference's heading, an editorial column's heading], "locator"?: "globe" (a globe with the area outlined; the default on sheets) | "inset" (the surrounding region, the area outlined) | "none" (the default on figures), "decimal"?: "." (the default) | "," (graticule, scale bar and colorbar numbers and {scale} with a decimal comma: 0,05 and 1:6.300.000), "style"?: "classic" (the default: the title over the map, the footer under it) | "banner" (the title and subtitle in a band of the accent colour across the top) | "panel" (the map at the left, a panel at the right with the title, locator, legend, sources and reference) | "editorial" (the title large in serif, a column at the right with the note, the locator and the legend) | "modular" (cards on a light page: the map, the locator and the legend each in one, the sources and reference in tinted ones) | "poster" (the page in the accent colour, the title in light text, the map in a light card, the footer in darker blocks) (a sheet's arrangement; figures leave it to the caption), "accent"?: a colour as #RRGGBB (the style's colour: its band, panel tint, headings and rules, a poster's page)} → a new layout of the active map at a round scale, its texts wrapped to their boxes; {projection}, {datum} and {grid} in the texts are filled from the map)~",
     checks::always, layout::run_publication, true, FileUse::No},
    {"layout.activate", "Open Layout", "Browser", "",
     R"~({"name": string | "layout": name|index})~", checks::always, layout::run_activate, false,
     FileUse::No},
    {"layout.close", "Show Map", "Browser", "", R"~({})~", checks::always, layout::run_close, false,
     FileUse::No},
    {"layout.remove", "Delete Layout", "Browser", "",
     R"~({"name"?: string, "layout"?: name|index (instead of name; default: the open layout)})~",
     checks::always, layout::run_remove, true, FileUse::No},
    {"layout.rename", "Rename Layout", "Browser", "",
     R"~({"name"?: string, "layout"?: name|index (instead of name; default: the open layout), "newName": string})~",
     checks::always, layout::run_rename, true, FileUse::No},
    {"layout.duplicate", "Duplicate Layout", "Browser", "",
     R"~({"name"?: string, "layout"?: name|index (instead of name; default: the open layout), "newName"?: string (default: "<layout> copy")})~",
     checks::always, layout::run_duplicate, true, FileUse::No},
    {"layout.page", "Page Size", "Publish › Page Setup", "",
     R"~({"layout"?, "page"?: page id, "orientation"?: "landscape"|"portrait", "width"?: mm, "height"?: mm, "decimal"?: "."|"," (the decimal mark of the numbers its surrounds print)})~",
     checks::always, layout::run_page, true, FileUse::No},
    {"layout.addFrame", "Map Frame", "Publish › Map Frames", "",
     R"~({"layout"?, "shape"?: "rectangle"|"circle"|"ellipse"|"polygon"|"lasso", "points"?: [[u, v], …] (polygon/lasso, 0..1 across the frame), "map"?: name, "x"?, "y"?, "w"?, "h"?: mm})~",
     checks::always, layout::run_add_frame, true, FileUse::No},
    {"layout.addElement", "Add Element", "Publish › Map Surrounds", "",
     R"~({"layout"?, "kind": "northArrow"|"scaleBar"|"legend"|"colorbar"|"text"|"dynamicText"|"picture"|"table"|"chart"|"rectangle" (a neatline framing the page unless any of x, y, w, h is given)|"ellipse"|"circle"|"line"|"arrow"|"extentIndicator"|"grid", "frame"?: element id (default: the first map frame), "of"?: frame id (extentIndicator, which also takes "color" and "width" in points, default red and 2), "text"?, "size"?, "color"?: "#RRGGBB"|"#RRGGBBAA", "bold"?: bool (text), "italic"?: bool, "align"?: "left"|"center"|"right", "letterSpacing"?: points, -5 to 50 (text, dynamicText), "font"?: "sans"|"serif" (text, dynamicText; an installed serif, else the sans with a warning; refused for other kinds), "title"?: legend title (default "Legend"), "allClasses"?: bool (legend: every class, not only those the frame draws), "hideOther"?: bool (legend: leave out <all other values>), "exclude"?: [layer names] (legend: layers it leaves out though the map draws them), "orientation"?: "horizontal"|"vertical" (colorbar), "ticks"?: 2..21 (colorbar: labelled values, ends included), "tickSide"?: "below"|"above"|"right"|"left" (colorbar), "reverse"?: bool (colorbar: high values first), "fill"?: "#RRGGBBAA" (rectangle, ellipse, circle, northArrow), "width"?: outline width in points (rectangle, ellipse, circle; 0 for none) or line width in points (line, grid), "radius"?: mm, 0 to 50 (rectangle: rounded corners), "dir"?: "horizontal"|"vertical"|"falling"|"rising" (line), "head"?: "none"|"end"|"start"|"both" (line; default "end" for an arrow), "angle"?: degrees anticlockwise from pointing right, centred on the page unless x or y is given (line, arrow; it sets the box and the direction, so w, h and dir are not used with it), "length"?: mm (line, arrow), "image"?: base64, "path"?: picture file, "layer"?: (table, chart; colorbar: a raster layer, default the top visible one), "field"?, "label"?, "rows"?, "step"?: degrees (0 picks one), "labels"?: bool, "style"?: "lines"|"ticks"|"linesAndTicks" (grid) or "classic"|"compass"|"triangle"|"star" (northArrow) or "alternating"|"stepped"|"line" (scaleBar), "tickLength"?: mm, "format"?: "decimal"|"dms", "hemisphere"?: bool (N/S/E/W rather than a sign), "edges"?: ["top","bottom","left","right"] (labelled edges), "labelOrientation"?: "horizontal"|"vertical", "off"?: bool (grid; options not given keep the grid's), "outline"?: "#RRGGBB" (northArrow), "units"?: "auto"|"kilometers"|"meters"|"miles"|"feet", "divisions"?: 1..10 (scaleBar), "x"?, "y"?, "w"?, "h"?: mm})~",
     checks::always, layout::run_add_element, true, FileUse::Yes},
    {"layout.update", "Element Properties", "Publish › Element", "",
     R"~({"layout"?, "element": id, "x"?, "y"?, "w"?, "h"?: mm, "name"?, "visible"?, "locked"?: bool (a locked element takes no other change until unlocked; "locked": false unlocks it and may come with changes), "text"?, "size"?, "color"? (text, line), "bold"?, "italic"?, "align"?, "letterSpacing"?, "font"?: "sans"|"serif" (text; refused for other elements), "title"?, "allClasses"?: bool (legend), "hideOther"?: bool (legend), "exclude"?: [layer names] (legend; [] lists every layer again), "orientation"?, "ticks"?, "tickSide"?, "reverse"?: (colorbar), "style"?: (northArrow, scaleBar), "fill"?, "outline"? (northArrow, rectangle, ellipse; for a rectangle or ellipse, color sets it when outline is not given), "radius"?: mm (rectangle: rounded corners), "width"?: points (rectangle, ellipse, line), "dir"?, "head"?, "angle"?, "length"? (line: turned or sized about its centre, then moved by any x or y; dir does not come with angle or length), "units"?, "divisions"? (scaleBar), "map"?, "scale"?, "center"?: [lon, lat], "bearing"?: degrees clockwise from north, "pitch"?: degrees of tilt (0 to 85), "grid"?: {grid options as in layout.addElement} | false (map frame), "extentIndicator"?: {"color"?, "width"?: points} | false (map frame: its extent indicator's style, or removes it), "layer"?: (colorbar: "" for the top visible raster), "field"?, "rows"?})~", checks::always,
     layout::run_update, true, FileUse::No},
    {"layout.guides", "Guides", "Publish › Page Setup", "",
     R"~({"layout"?, "x"?: [mm] (vertical guides, from the page's left edge), "y"?: [mm] (horizontal guides, from its top edge), "clear"?: bool (remove every guide first)})~",
     checks::always, layout::run_guides, true, FileUse::No},
    {"layout.duplicateElement", "Duplicate Element", "Publish › Element", "",
     R"~({"layout"?, "element": id, "dx"?, "dy"?: mm (offset of the copy, default 5)})~",
     checks::always, layout::run_duplicate_element, true, FileUse::No},
    {"layout.removeElement", "Delete Element", "Publish › Element", "",
     R"~({"layout"?, "element": id})~", checks::always, layout::run_remove_element, true,
     FileUse::No},
    {"layout.frameZoom", "Zoom Frame", "Publish › Map Frame", "",
     R"~({"layout"?, "element"?: frame id, "frame"?: (as element), "to"?: "view" (the map view's extent, bearing and pitch; the default)|"full"|"selection"|"layer", "layer"?})~",
     checks::always, layout::run_frame_zoom, true, FileUse::No},
    {"layout.series", "Map Series", "Publish › Map Frames", "",
     R"~({"layout"?, "layer": index layer, "nameField"?: string, "frame"?: id, "margin"?: 0..1, "off"?: bool})~",
     checks::always, layout::run_series, true, FileUse::No},
    {"layout.seriesPage", "Map Series Page", "Publish › Map Frames", "",
     R"~({"layout"?, "page": number|"next"|"previous"})~", checks::always, layout::run_series_page,
     true, FileUse::No},
    {"layout.seriesRefresh", "Refresh Map Series", "Publish › Map Frames", "", R"~({"layout"?})~",
     checks::always, layout::run_series_refresh, true, FileUse::No},
    {"layout.export", "Export Layout", "Publish › Output", "",
     R"~({"layout"?, "path": "*.png|*.pdf|*.svg" (PNG/SVG: current page; SVG: each element a group of its own; text and shapes as SVG, map frames and surrounds as pictures at dpi), "dpi"?: 72..600, "allPages"?: bool (PDF only; default true: every map series page, up to 500; false: the current page)})~",
     checks::always, layout::run_export, false, FileUse::Yes},
    {"layout.save", "Save Layout File", "Publish › Save As", "",
     R"~({"layout"?, "path": "*.ovralayout"})~", checks::always, layout::run_save, false,
     FileUse::Yes},
    {"layout.import", "Import Layout", "Home › Project", "",
     R"~({"path"?: "*.ovralayout", "text"?: layout JSON})~", checks::always, layout::run_import,
     true, FileUse::Yes},
}};

}  // namespace

// Gives the caller its own copy in the order of the table, so changing, sorting or extending the
// returned list leaves the constant table as it is. A command added to the table is picked up here
// with no other edit in this function, but its handler must be declared in layout.hpp for the
// table to name it.
std::vector<CommandSpec> layout_commands() {
    // The braces hold two iterators, not two commands: they select the vector's range constructor,
    // which copies from the first entry up to the end, 21 in all. The length follows the array, so
    // it needs no number of its own.
    return {kLayoutCommands.begin(), kLayoutCommands.end()};
}

}  // namespace orvella::engine::cmd
