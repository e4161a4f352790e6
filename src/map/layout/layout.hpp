#pragma once
// A print layout: a page of fixed size on which elements are placed (map
// frames and the surrounds that belong to a frame or stand alone), with
// snapping guides and an optional map series. Page coordinates are
// millimetres from the page's top-left corner, x to the right, y downward.
//
// `sanitize` is the repair every layout goes through after it is read from a
// document or imported from a file: afterwards every number is finite and in
// its range, every list within its limit, ids unique and no element points at
// a map frame that does not exist.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "map/layout/layout_elements.hpp"
#include "map/style/color.hpp"

namespace orvella::map {

// Snapping guides: vertical ones at `x` from the page's left edge,
// horizontal ones at `y` from its top edge.
// A layout holds at most this many guides each way, each within this many
// millimetres of the page's edge (either side).
inline constexpr std::size_t kMaxGuides = 64;
inline constexpr double kMaxGuidePosition = 5000.0;

struct Guides {
    std::vector<double> x{};
    std::vector<double> y{};
    bool empty() const { return x.empty() && y.empty(); }
    bool operator==(const Guides&) const = default;
};

// One page per feature of an index layer, shown by one map frame.
struct MapSeries {
    std::uint32_t frame = 0;   // id of the map frame the series moves
    std::string layer{};       // the index layer
    std::string name_field{};  // names each page; empty: none
    double margin = 0.1;       // around each page's feature, a share of its extent
    std::uint64_t page = 0;    // the page shown, counted from 0
    bool operator==(const MapSeries&) const = default;
};

struct Element {
    std::uint32_t id = 0;  // unique within the layout
    std::string name{};
    double x = 0.0;  // top-left corner
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    bool visible = true;
    // A locked element takes no change until unlocked, and neither it nor the
    // frame it belongs to can be deleted.
    bool locked = false;
    ElementKind kind{};
    bool operator==(const Element&) const = default;
};

// The most elements a layout holds: a document with more keeps the first
// ones, and the commands add none beyond.
inline constexpr std::size_t kMaxLayoutElements = 500;

// The ranges the layout model holds its values in: what the commands store
// and what `sanitize` brings a layout read from outside back into.
inline constexpr double kMaxElementPlace = 5000.0;  // mm either way from the page's corner
inline constexpr double kMinElementSide = 0.05;     // mm
inline constexpr double kMaxElementSide = 5000.0;   // mm
inline constexpr std::size_t kMaxElementNameChars = 200;
inline constexpr std::size_t kMaxLayoutTextChars = 5000;  // of a text element
inline constexpr std::uint64_t kMaxTableRows = 500;
inline constexpr double kMinFrameScale = 100.0;  // scale denominators of a map frame
inline constexpr double kMaxFrameScale = 10'000'000'000.0;

struct Layout {
    std::string name{};
    double width = 0.0;
    double height = 0.0;
    std::vector<Element> elements{};
    std::optional<MapSeries> series{};
    Guides guides{};
    bool decimal_comma = false;  // numbers on the page printed with a decimal comma
    std::uint32_t next_id = 0;   // the id the next new element receives

    // Brings a layout read from outside into its working ranges; never fails.
    void sanitize();
    // Appends a visible, unlocked element above every other: its id one above
    // the highest in use (at least `next_id`, saturating), its width and
    // height held to 0.05..5000 mm (1 when not finite). Returns the id.
    std::uint32_t push_element(std::string name, double x, double y, double w, double h,
                               ElementKind kind);
    // Deletes the element `id` and the elements attached to it, clears other
    // frames' extent links to it and drops a series on it; true when an
    // element went.
    bool remove_element(std::uint32_t id);
    // The first locked element, in list order, that is `id` or attached to
    // it: deleting `id` is refused while there is one.
    const Element* find_locked(std::uint32_t id) const;

    bool operator==(const Layout&) const = default;
};

namespace layout {
// The element with `id`; null when none has it.
const Element* find_element(std::span<const Element> elements, std::uint32_t id);
Element* find_element(std::vector<Element>& elements, std::uint32_t id);
// The map frame of the element with `id`; null when none has it or it is
// of another kind.
const ElementKind::MapFrame* find_frame(std::span<const Element> elements, std::uint32_t id);
}  // namespace layout

// The place of a line element: its box, course and arrowheads.
struct LineBox {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    LineDirection dir = LineDirection::Horizontal;
    ArrowHead head = ArrowHead::None;
    bool operator==(const LineBox&) const = default;
};
}  // namespace orvella::map
