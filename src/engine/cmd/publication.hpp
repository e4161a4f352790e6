#pragma once
// Publication layouts: the profiles and styles of `layout.publication`, the
// page composition that places a sheet's or a figure's texts and leaves a
// box for the map (publication_compose.cpp), and the map's furniture placed
// in the map box's corners or in a side column (publication_furniture.cpp).
//
// Lengths are millimetres on the page, x from the left edge and y downwards
// from the top edge; text sizes points.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/cmd/layout.hpp"
#include "map/layout/layout.hpp"

namespace orvella::map {
struct Map;
struct Layer;
}  // namespace orvella::map

namespace orvella::engine {
class Session;
struct Project;
}  // namespace orvella::engine

namespace orvella::engine::publication {

// ---------------------------------------------------------------------------
// Profiles, styles and colours
// ---------------------------------------------------------------------------

// A sheet or a figure of fixed width; a height of 0 follows the content.
struct Profile {
    std::string_view name;
    std::string_view label;
    double width = 0.0;
    double height = 0.0;
    bool sheet = false;
};
// The eleven profiles, sheets first.
std::span<const Profile> profiles();

enum class Style : std::uint8_t {
    Classic = 0,
    Banner = 1,
    Panel = 2,
    Editorial = 3,
    Modular = 4,
    Poster = 5
};
struct StyleRow {
    std::string_view name;
    map::Color accent;  // used when no accent is given
};
// The six styles in `Style` order.
std::span<const StyleRow> styles();
std::string_view style_name(Style style);

enum class LocatorKind : std::uint8_t { Globe = 0, Inset = 1, None = 2 };

inline constexpr map::Color kInk = map::Color::rgba(0x2B, 0x26, 0x20, 255);
inline constexpr map::Color kMuted = map::Color::rgba(0x5E, 0x55, 0x47, 255);
// The fill or outline that shows nothing.
inline constexpr map::Color kClear = map::Color::rgba(0, 0, 0, 0);
inline constexpr map::Color kGraticule = map::Color::rgba(0x40, 0x48, 0x55, 150);
inline constexpr map::Color kExtentRed = map::Color::rgba(0xD0, 0x1C, 0x1C, 255);

// The height in mm of one line of text of `size` points.
inline double line_height(double size) {
    return std::fmin(std::fmax(size, 2.0), 400.0) * 1.33 * 1.25 * 25.4 / 96.0;
}

// A scale denominator rounded up to two significant figures (6.23 million
// becomes 6.3 million, 6.3 million stays); anything else unchanged.
inline double round_scale(double d) {
    if (!(d > 0.0) || !std::isfinite(d)) return d;
    const double p = std::pow(10.0, std::floor(std::log10(d)) - 1.0);
    return std::ceil(d / p - 1e-9) * p;
}

// ---------------------------------------------------------------------------
// Page composition (publication_compose.cpp)
// ---------------------------------------------------------------------------

// One element the composition makes; each list is appended to the layout
// in its order.
struct PageElement {
    std::string name;
    layout::Box box;
    map::ElementKind kind;
};
// A piece of the page laid before everything, or, when `above_map`, after
// the map's furniture.
struct PagePiece {
    PageElement element;
    bool above_map = false;
};

struct PageInputs {
    bool sheet = true;
    double k = 1.0;               // the sheet's scale factor (1 for A4 and figures)
    double width = 0.0;           // the profile's width
    double profile_height = 0.0;  // 0 for a figure whose height follows its content
    double available_height = 0.0;
    double reserve = 0.0;  // what a refit took off the page height
    Style style = Style::Classic;
    map::Color accent{};
    std::optional<std::string> title, subtitle, note, author;
    std::vector<std::string> sources, reference, headings;
    layout::MapTokens tokens;
    layout::TextSamples samples;
    // Height over width of the area on the map's projection; none when it
    // can't be worked out.
    std::optional<double> aspect;
    // Whether the parameters hold "author" (not null) and an author text
    // results: only then does a figure warn that it leaves it out.
    bool author_given = false;
};

// What one run of the composition adds to: its pieces, the list laid just
// under the map frame, the list laid over everything, and its warnings.
struct PageElements {
    std::vector<PagePiece> pieces;
    std::vector<PageElement> lower;
    std::vector<PageElement> upper;
    std::vector<std::string> warnings;
};

struct PageResult {
    layout::Box map{};  // the box left for the map
    double page_width = 0.0;
    double page_height = 0.0;
    std::optional<layout::Box> column;  // the side column for the locator and the legend
};

// Lays out the page; appends to `out`. The error is the text the command
// fails with.
base::Result<PageResult> compose_page(const PageInputs& in, PageElements& out);

// ---------------------------------------------------------------------------
// Map furniture (publication_furniture.cpp)
// ---------------------------------------------------------------------------

struct FurnitureInputs {
    std::uint32_t frame = 0;  // the main map frame's element id
    layout::Box map{};        // the map box
    std::optional<layout::Box> column;
    double k = 1.0;
    bool sheet = true;
    Style style = Style::Classic;
    LocatorKind locator = LocatorKind::None;
    geom::Coord center{};  // the main frame's centre, longitude and latitude
    double scale = 0.0;    // the main frame's rounded scale denominator
};

// The furniture's corners: 0 top-left, 1 top-right, 2 bottom-left, 3
// bottom-right. Each kind prefers the corner of its number.
enum class CornerKind : std::uint8_t { Locator = 0, NorthArrow = 1, Legend = 2, ScaleBar = 3 };
struct CornerItem {
    double w = 0.0;
    double h = 0.0;
    CornerKind kind = CornerKind::Locator;
    int preferred = 0;
};
// How far the corner items keep inside the map box.
struct Insets {
    double left = 0.0;
    double right = 0.0;
    double top = 0.0;
    double bottom = 0.0;
};
// The insets of a sheet (scale factor `k`) or a figure.
Insets furniture_insets(bool sheet, double k);
// The box of an item of w x h in `corner` of the map box.
layout::Box corner_box(const layout::Box& map, const Insets& insets, double w, double h,
                       int corner);

// The mean share of the grid cells under `box` (0 without a grid).
double coverage(const std::optional<layout::ContentGrid>& grid, const layout::Box& map,
                const layout::Box& box);
// What putting item i into corners[i] costs: the data the items hide, a
// little for each item out of its preferred corner, much for overlaps.
double placement_cost(std::span<const CornerItem> items, std::span<const int> corners,
                      const std::optional<layout::ContentGrid>& grid, const layout::Box& map,
                      const Insets& insets);
// The cheapest assignment of distinct corners to the items (at most four),
// the first in counting order among equal costs.
std::vector<int> choose_corners(std::span<const CornerItem> items,
                                const std::optional<layout::ContentGrid>& grid,
                                const layout::Box& map, const Insets& insets);
// The legend's size (items[legend]) held to the room its neighbours in the
// corners leave; nothing, with the warning added, when a locator beside it
// or above or below it leaves under 10 mm.
std::optional<CornerItem> fit_legend_beside(std::span<const CornerItem> items,
                                            std::span<const int> corners, std::size_t legend,
                                            const layout::Box& map, const Insets& insets, double v,
                                            std::vector<std::string>& warnings);
// A furniture item as placed, for the placement warnings.
struct PlacedItem {
    std::string_view name;  // "locator", "north arrow", "legend", "scale bar"
    layout::Box box;
};
// The warnings for items that sit on what the map shows when a freer corner
// was at hand, then for every pair that overlaps.
void placement_warnings(std::span<const PlacedItem> placed,
                        const std::optional<layout::ContentGrid>& grid, const layout::Box& map,
                        const Insets& insets, std::vector<std::string>& warnings);

// The map of the project to replace with a new globe locator named `name`:
// in the globe projection, named `name` or `name` followed by a space, an
// optional sign and digits, not the active map, without web tile layers,
// holding only polygon layers, and shown by no layout's map frame.
std::optional<std::size_t> find_globe_map(const Project& project, std::string_view name);
// The scale denominator at which the globe fills a circle of `side` mm.
double globe_scale(const map::Map& globe, geom::Coord center, double side);
// The legend's natural size as the furniture takes it: as measured, or a
// fixed share of the map box (with its warning) when a source couldn't be
// read through or, with a feature layer shown, a read is still under way.
layout::LegendSize legend_natural(std::optional<layout::LegendSize> measured, bool still_reading,
                                  bool feature_layer, const layout::Box& map,
                                  std::vector<std::string>& warnings);
// Whether the map shows a feature layer (no graphics layer, no raster).
bool has_feature_layer(const map::Map& map);
// The raster layer whose colours the legend's colorbar shows; null when none.
const map::Layer* colorbar_layer(const map::Map& map);

// Sizes and places the locator, north arrow, legend with its colorbar and
// scale bar, appends their elements to `layout` and adds its warnings; with
// a globe locator it adds (or replaces) one map of the project. Gives the
// name of the map the locator shows, or nothing without a locator. Never
// fails.
std::optional<std::string> place_furniture(Session& s, map::Layout& layout,
                                           const FurnitureInputs& in,
                                           std::vector<std::string>& warnings);

}  // namespace orvella::engine::publication
