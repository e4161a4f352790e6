#pragma once
// The print layout command family: its handlers (grouped by topic in
// cmd/layout_*.cpp) and the operations they share with each other and with
// other command families (the report commands make templates through
// `run_new` and `import_text`; map and bookmark names are made unique with
// `unique_name`).
//
// Page lengths are millimetres from the page's top-left corner; widths and
// text sizes points. Every reader gives its value or the error text the
// command returns unchanged; none changes anything.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "engine/command.hpp"
#include "map/layout/layout.hpp"

namespace orvella::map {
struct Map;
struct Layer;
struct Camera;
}  // namespace orvella::map

namespace orvella::engine::layout {

// ---------------------------------------------------------------------------
// Names, elements and map series (layout_shared.cpp)
// ---------------------------------------------------------------------------

// The longest layout, map and element name the commands give.
inline constexpr std::size_t kNameLimit = 200;

// The first `limit` characters (scalar values) of `base`; while `taken` says
// yes, " 2", " 3", ... replacing its last characters so that the name stays
// within `limit`.
std::string unique_name_by(std::string_view base, std::size_t limit,
                           const std::function<bool(std::string_view)>& taken);

// `unique_name_by` over the items' `name`s, the item at `leave_out` (when
// given) not counting; names compare as the same length with ASCII letters
// folded, or byte for byte when `case_counts`.
template <class Item>
std::string unique_name(std::string_view base, std::size_t limit, std::span<const Item> items,
                        std::optional<std::size_t> leave_out, bool case_counts);

// Whether two names are equal the way `unique_name` compares them.
bool same_name(std::string_view a, std::string_view b, bool case_counts);

// The name for a new layout: the text trimmed, "Layout" when that is empty,
// made unique among the project's layouts (ASCII case ignored, 200 characters).
std::string new_layout_name(const Session& s, std::string_view text);

// "no map '{name}'" and "no element {id}".
std::string no_map(std::string_view name);
std::string no_element(std::uint32_t id);

// Nothing when the layout can take one more element; else the refusal (a
// layout that grew past its limit would lose elements when read back).
base::Result<void> room_for_element(const map::Layout& layout);

// The index layer of the series of the layout at `layout`, found again by
// name: the series' frame element (a map frame), the first project map of
// the frame's map name and that map's first layer named as the series'
// layer (ASCII case ignored), with the position of its name field when the
// layer's data has one of that name. Nothing for a broken link.
struct SeriesLayer {
    const map::Layer* layer = nullptr;
    std::optional<std::size_t> name_field{};
    std::uint64_t pages = 0;  // the layer's feature count
};
std::optional<SeriesLayer> series_layer(const Session& s, std::size_t layout);

// A page's name: its feature's value in the name field as attribute values
// are shown ("<Null>" past the data), or without a field the page number + 1.
std::string page_name(const map::Layer& layer, std::optional<std::size_t> name_field,
                      std::uint64_t page);

// ---------------------------------------------------------------------------
// Shared readers and measures (layout_measure.cpp)
// ---------------------------------------------------------------------------

// The value under `key` when the parameters are an object holding it
// (`present`), and only when that value is not null (`given`).
const nlohmann::json* present(const nlohmann::json& params, std::string_view key);
const nlohmann::json* given(const nlohmann::json& params, std::string_view key);
// "ticks" as a whole count within 2..21 (half away from zero); nothing when
// absent or unreadable.
std::optional<std::uint64_t> ticks_param(const nlohmann::json& params);
// Height over width of the extent [west, south, east, north] (degrees) on
// the active map's projection; nothing when it has no area there.
std::optional<double> extent_aspect(const Session& s, const std::array<double, 4>& extent);

// ---------------------------------------------------------------------------
// Element style readers (layout_style.cpp)
// ---------------------------------------------------------------------------

struct Box {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};
struct TextStyle {
    bool italic = false;
    map::TextAlign align = map::TextAlign::Left;
    double letter_spacing = 0.0;  // points
};
struct ExtentStyle {
    map::Color color{};
    double width = 2.0;  // points
};

// The grid a frame gets when a grid is added to it.
map::Grid default_grid();

base::Result<map::Color> read_color(const nlohmann::json& params, std::string_view key,
                                    map::Color fallback);
base::Result<Box> read_box(const nlohmann::json& params, double page_width, double page_height,
                           const Box& fallback);
base::Result<double> read_width(const nlohmann::json& params, double fallback);
base::Result<double> read_radius(const nlohmann::json& params, double fallback);
base::Result<TextStyle> read_text_style(const nlohmann::json& params, const TextStyle& fallback);
base::Result<map::FontFamily> read_font(const nlohmann::json& params, map::FontFamily fallback);
// Nothing: the caller keeps its value.
base::Result<std::optional<map::Orientation>> read_orientation(const nlohmann::json& params,
                                                               std::string_view key);
base::Result<map::Grid> read_grid_options(const nlohmann::json& params, const map::Grid& base);
// `frame`: the kind of the frame that shows the indicator, when there is one.
base::Result<ExtentStyle> read_extent_style(const nlohmann::json& params,
                                            const map::ElementKind* frame);
// Nothing: "exclude" absent or null (the caller keeps its list).
base::Result<std::optional<std::vector<std::string>>> read_legend_exclude(
    std::span<const map::Map> maps, std::span<const map::Element> elements, std::uint32_t frame,
    const nlohmann::json& params);
// Nothing: no layer text and no visible raster layer in the frame's map.
base::Result<std::optional<std::string>> colorbar_raster(std::span<const map::Map> maps,
                                                         std::span<const map::Element> elements,
                                                         std::uint32_t frame,
                                                         std::optional<std::string_view> layer);

// ---------------------------------------------------------------------------
// Element ids, locks, lines and kind options (layout_kinds.cpp)
// ---------------------------------------------------------------------------

// What adding or editing a serif text answers where no serif font is
// installed (the text keeps its serif choice).
extern const char* const kSerifWarning;
// Whether `font` asks for a serif face this machine lacks.
bool serif_missing(map::FontFamily font);
// "'{name}' is locked: unlock it first".
std::string locked_message(const map::Element& element);
// "element" as a whole JSON number 0..2^32-1 written without a fraction.
base::Result<std::uint32_t> element_param(const nlohmann::json& params);
// The lock refusal when the element `id` is locked; an unknown id passes.
base::Result<void> check_unlocked(std::span<const map::Element> elements, std::uint32_t id);
// Nothing when `key` is absent or null; else its number, or
// "{key} is {noun}".
base::Result<std::optional<double>> read_optional_number(const nlohmann::json& params,
                                                         std::string_view key,
                                                         std::string_view noun);
// "tickSide": nothing when absent or not a string.
base::Result<std::optional<map::TickSide>> read_tick_side(const nlohmann::json& params);
// "dir": Horizontal when absent or null.
base::Result<map::LineDirection> read_line_direction(const nlohmann::json& params);
// "head": `fallback` when absent or null.
base::Result<map::ArrowHead> read_arrowhead(const nlohmann::json& params, map::ArrowHead fallback);
// The kind rebuilt from `current` with the options the parameters give for
// it (a north arrow's, scale bar's, rectangle's, ellipse's or line's); nothing
// when none of that kind's keys is present (null counts as present).
base::Result<std::optional<map::ElementKind>> read_kind_options(const map::ElementKind& current,
                                                                const nlohmann::json& params);

// ---------------------------------------------------------------------------
// Adding elements (layout_elements.cpp)
// ---------------------------------------------------------------------------

// The feature layer a table or chart on the map frame `frame` shows: the
// layer of the frame's map named by "layer" (ASCII case ignored, whatever
// its kind), else the map's first layer that is neither a raster nor a
// graphics layer.
base::Result<const map::Layer*> frame_feature_layer(std::span<const map::Map> maps,
                                                    std::span<const map::Element> elements,
                                                    std::uint32_t frame,
                                                    const nlohmann::json& params);

// ---------------------------------------------------------------------------
// Layouts and pages (layout_pages.cpp)
// ---------------------------------------------------------------------------

// The page size (width, height in mm) that "page", "width", "height" and
// "orientation" ask for, starting from `fallback` (Letter when none) when
// "page" names no size.
base::Result<std::pair<double, double>> page_size(
    const nlohmann::json& request, std::optional<std::pair<double, double>> fallback);

enum class DecimalMark : std::uint8_t { Unchanged = 0, Point = 1, Comma = 2 };
base::Result<DecimalMark> decimal_param(const nlohmann::json& params);

// The parameters the selection reads for the commands that take a layout's
// name in "name": {"layout": name} when "name" holds a string and there is
// no "layout" key, else the parameters as given.
nlohmann::json name_as_layout(const nlohmann::json& params);

// A map frame showing `map_name` as the active map's view shows it: its
// centre, bearing and pitch, and the ground the session's export width
// covers spread over `width_mm`.
map::ElementKind::MapFrame frame_from_view(const Session& s, std::string map_name, double width_mm,
                                           map::FrameShape shape);

// ---------------------------------------------------------------------------
// Map frames (layout_frames.cpp)
// ---------------------------------------------------------------------------

// The id of the frame a command works on: "frame" as a whole number, else
// the first map frame.
base::Result<std::uint32_t> pick_frame(std::span<const map::Element> elements,
                                       const nlohmann::json& params);
// Sets the frame's centre and scale so that it shows `lonlat` (degrees);
// bearing and pitch stay.
base::Result<void> zoom_frame_to(const Session& s, map::Layout& layout, std::uint32_t frame,
                                 const geom::Extent& lonlat);
// The scale denominator at which a frame `width_mm` wide shows the ground
// that the session's export width covers in `map`'s view, held to
// 100..10,000,000,000 (the largest for a frame without width).
double view_scale(const Session& s, const map::Map& map, double width_mm);

// ---------------------------------------------------------------------------
// Layout files and export (layout_files.cpp, layout_export.cpp)
// ---------------------------------------------------------------------------

// The largest layout document, in bytes.
inline constexpr std::size_t kLayoutFileLimit = std::size_t{64} << 20;

// Reads a layout document, makes it safe, names it uniquely, points frames
// of unknown maps at the active map, appends it and opens it:
// {"layout": index, "name": name}.
CommandResult import_text(Session& s, std::string_view text);

// The bytes of the layout's pages: a PDF (every series page when
// `all_pages`, at most 500) or the PNG of the current page. The layout is
// put back as it was however the pages end.
base::Result<std::vector<std::uint8_t>> export_pages(Session& s, std::size_t layout, bool pdf,
                                                     double dpi, bool all_pages);

// The most pages a PDF export holds, and the most bytes of compressed page
// pictures it gathers.
inline constexpr std::uint64_t kExportPageLimit = 500;
inline constexpr std::uint64_t kExportPdfBudget = std::uint64_t{1} << 30;

// What one exported page is drawn with: the series page it shows and the
// label its {pageName}, {page} and {pages} texts take.
struct ExportPage {
    std::uint64_t page = 0;  // the series page, from 0 (0 without a series)
    std::string name{};
    std::uint64_t number = 1;  // from 1
    std::uint64_t count = 1;
    bool operator==(const ExportPage&) const = default;
};
// The pages an export of the layout at `layout` draws, in order. Every
// series page (the first 500) for a PDF of `all_pages` whose series' index
// layer is found; else the current page as the layout stands. `turn`: the
// layout is turned to each page before it is drawn (more than one page).
// `series_pages`: the index layer's feature count when the pages are the
// series' (0 otherwise).
struct ExportPlan {
    std::vector<ExportPage> pages;
    bool turn = false;
    std::uint64_t series_pages = 0;
};
ExportPlan export_plan(const Session& s, std::size_t layout, bool pdf, bool all_pages);
// The label of the layout's current page: no series, an empty name on page
// 1 of 1; a broken series, the series page + 1 of 1; else that page's name
// (empty at or past the last feature) and the index layer's feature count.
ExportPage current_page(const Session& s, std::size_t layout);

// ---------------------------------------------------------------------------
// Publication texts (layout_text.cpp, layout_crs.cpp)
// ---------------------------------------------------------------------------

// The texts under `key`: nothing when absent or null; one string as a list
// of one; an array of at most 50 strings in order; each cut to its first
// 2000 characters. Else "{key} is a text or a list of texts" (an item that
// is no string) or "{key} is a text or a list of up to 50 texts".
base::Result<std::optional<std::vector<std::string>>> read_text_list(const nlohmann::json& params,
                                                                     std::string_view key);
// The text in capitals (full Unicode mapping, so it may grow), its tokens of
// ASCII letters and digits in braces ({date}) left as written.
std::string uppercase_keeping_placeholders(std::string_view text);
// The finest round graticule step, in degrees, that gives at most five
// intervals across the larger side of [west, south, east, north]; 30 when
// none does.
double graticule_step(const std::array<double, 4>& extent);

// The two texts that name the active map's coordinate system: its
// projection and its datum. Never fails.
std::pair<std::string, std::string> describe_crs(const Session& s);
// The same from a projection's title and its id, the text that names it
// (`MapProjection::title` and `MapProjection::id`).
std::pair<std::string, std::string> describe_projection(std::string_view title,
                                                        std::string_view id);
// The datum a PROJ parameter text names: its +datum=, else its +ellps=,
// else a sphere for +R=; "WGS 84" when it names none.
std::string datum_of_proj(std::string_view proj);

// What a publication page knows of its map's coordinate system before the
// page is drawn: {projection}, {datum} and {grid} are filled from these.
struct MapTokens {
    std::string projection{};
    std::string datum{};
    double grid_step = 0.0;  // degrees
};
// What the placeholders filled only when a page is drawn are measured by:
// {map} and {crs} stand for these, the others for fixed widest forms.
struct TextSamples {
    std::string map_name{};
    std::string crs_title{};
};

// Every {projection}, then {datum}, then {grid} replaced.
std::string fill_map_tokens(std::string_view text, const MapTokens& tokens);
// A graticule step as degrees (2°), whole minutes (30′) or minutes and
// seconds (1′30″, 45″).
std::string format_grid_interval(double step_degrees);
// The text with the placeholders filled when drawn replaced by the samples
// of their widest forms, so that it measures as wide as it will be drawn.
std::string sample_text(std::string_view text, const TextSamples& samples);
// The lines of `text` wrapped to `width_mm` in the sans face at `size` (as
// given, points), its placeholders measured by their samples. Callers hold
// the width to at least 1 mm.
std::vector<std::string> wrap_text(std::string_view text, double width_mm, double size, bool bold,
                                   const TextSamples& samples);

// ---------------------------------------------------------------------------
// What the map furniture measures of a frame (publication_furniture.cpp)
// ---------------------------------------------------------------------------

// The scale denominator of a frame drawn with `camera` (see
// `map::layout::frame_camera`), at the camera's centre.
double frame_scale_denominator(const map::Map& map, const map::Camera& camera);

// The natural width and height in mm of the map's legend at a scale
// denominator over a view (every visible layer's rows, default options);
// nothing when a layer's source could not be read through.
struct LegendSize {
    double width = 0.0;
    double height = 0.0;
};
std::optional<LegendSize> legend_size(map::Map& map, double scale, const geom::Extent& view_lonlat);

// Cells over a frame box, row by row from the top-left, each the share
// (0 to 1) of it that the map's own layers cover.
struct ContentGrid {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::vector<double> cells;
};
// The map drawn without basemap, web tiles or graticule into a frame of
// `width_mm` x `height_mm` centred on `center` (longitude, latitude) at the
// scale denominator: at most 96 cells on the long side. Nothing when the
// frame has no area or the map can't be drawn.
std::optional<ContentGrid> content_grid(map::Map& map, geom::Coord center, double scale,
                                        double width_mm, double height_mm);

// ---------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------

CommandResult run_new(Session& s, const nlohmann::json& params);
CommandResult run_activate(Session& s, const nlohmann::json& params);
CommandResult run_close(Session& s, const nlohmann::json& params);
CommandResult run_remove(Session& s, const nlohmann::json& params);
CommandResult run_rename(Session& s, const nlohmann::json& params);
CommandResult run_duplicate(Session& s, const nlohmann::json& params);
CommandResult run_page(Session& s, const nlohmann::json& params);
CommandResult run_add_frame(Session& s, const nlohmann::json& params);
CommandResult run_add_element(Session& s, const nlohmann::json& params);
CommandResult run_update(Session& s, const nlohmann::json& params);
CommandResult run_frame_zoom(Session& s, const nlohmann::json& params);
CommandResult run_series(Session& s, const nlohmann::json& params);
CommandResult run_series_page(Session& s, const nlohmann::json& params);
CommandResult run_series_refresh(Session& s, const nlohmann::json& params);
CommandResult run_export(Session& s, const nlohmann::json& params);
CommandResult run_save(Session& s, const nlohmann::json& params);
CommandResult run_import(Session& s, const nlohmann::json& params);
CommandResult run_duplicate_element(Session& s, const nlohmann::json& params);
CommandResult run_remove_element(Session& s, const nlohmann::json& params);
CommandResult run_guides(Session& s, const nlohmann::json& params);
CommandResult run_publication(Session& s, const nlohmann::json& params);

// ---------------------------------------------------------------------------

template <class Item>
std::string unique_name(std::string_view base, std::size_t limit, std::span<const Item> items,
                        std::optional<std::size_t> leave_out, bool case_counts) {
    return unique_name_by(base, limit, [&](std::string_view candidate) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (leave_out && *leave_out == i) continue;
            if (same_name(items[i].name, candidate, case_counts)) return true;
        }
        return false;
    });
}

}  // namespace orvella::engine::layout

namespace orvella::engine::publication {

// The lines of `text`, its map tokens filled, wrapped to `width_mm` (at
// least 1) as the serif face draws them at `size` × 1.33 pixels: measured by
// the ink of the glyphs, not their advances.
std::vector<std::string> wrap_serif(std::string_view text, const layout::MapTokens& tokens,
                                    const layout::TextSamples& samples, double width_mm,
                                    double size, bool bold);

}  // namespace orvella::engine::publication
