// The layout's repair after reading, element deletion with its attached
// elements, and the option words of the layout commands.
#include "map/layout/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "base/saturate.hpp"
#include "base/text.hpp"
#include "map/layout/frame_geometry.hpp"

namespace orvella::map {

namespace {

// Page limits, in millimetres unless said otherwise.
constexpr double kMinPage = 20.0;
constexpr double kMaxPage = 5000.0;
// Higher ids are replaced on repair. Renumbering starts at most one above this and covers at most
// 500 elements, so it stays far from the 32-bit limit.
constexpr std::uint32_t kMaxId = 1'000'000;
constexpr std::size_t kMaxExcluded = 1000;
constexpr std::size_t kMaxPolygonPoints = 10'000;

// 0 becomes 1; held at most `max`.
std::uint64_t repair_count(std::uint64_t v, std::uint64_t max) {
    return std::min<std::uint64_t>(std::max<std::uint64_t>(v, 1), max);
}

// In these repairs the second argument replaces a value that isn't finite and the last two bound
// the others: a NaN tick length becomes 2, and 30 becomes 20.
void repair_grid(Grid& g) {
    g.step = base::clamp_finite(g.step, 0.0, 0.0, 90.0);
    g.tick_length = base::clamp_finite(g.tick_length, 2.0, 0.0, 20.0);
    g.width = base::clamp_finite(g.width, 0.6, 0.0, 10.0);
}

void repair_shape(FrameShape& shape) {
    if (shape.kind != FrameShape::Kind::Polygon) {
        shape.points.clear();
        return;
    }
    auto& pts = shape.points;
    // Has to come before the clamp, which lets NaN through and would pull an infinite point to an
    // edge, and before the cut, so that unusable points don't take up the limit.
    std::erase_if(pts, [](const geom::Coord& c) { return !geom::is_finite(c); });
    if (pts.size() > kMaxPolygonPoints) pts.resize(kMaxPolygonPoints);
    for (auto& c : pts) {
        c.x = std::clamp(c.x, 0.0, 1.0);
        c.y = std::clamp(c.y, 0.0, 1.0);
    }
    // Fewer than three points enclose no area, so the whole shape returns to its default, kind
    // included.
    if (pts.size() < 3) shape = FrameShape{};
}

void repair_frame(ElementKind::MapFrame& f) {
    f.scale = base::clamp_finite(f.scale, 50'000'000.0, kMinFrameScale, kMaxFrameScale);
    f.extent_width = base::clamp_finite(f.extent_width, 2.0, 0.1, 20.0);
    // Bearing and pitch are repaired together by the camera's own rules, so the stored angles are
    // ones a frame can be drawn with.
    std::tie(f.bearing, f.pitch) = layout::view_angles(f.bearing, f.pitch);
    // One bad coordinate resets both, as half of a position means nothing; it also keeps NaN away
    // from the clamps below.
    if (!geom::is_finite(f.center)) f.center = {};
    // One and a half turns either way are allowed, so a centre beyond the antimeridian, such as
    // 190, is kept as it is and not wrapped.
    f.center.x = std::clamp(f.center.x, -540.0, 540.0);
    f.center.y = std::clamp(f.center.y, -85.0, 85.0);
    repair_shape(f.shape);
    if (f.grid) repair_grid(*f.grid);
}

// Repairs values in place and never changes the kind. Kinds without a branch here pass unchanged,
// so a new kind with numbers or lists needs its own branch to keep the promise of `sanitize`.
void repair_kind(ElementKind& kind) {
    std::visit(
        [](auto& k) {
            using K = std::remove_cvref_t<decltype(k)>;
            if constexpr (std::is_same_v<K, ElementKind::MapFrame>) {
                repair_frame(k);
            } else if constexpr (std::is_same_v<K, ElementKind::ScaleBar>) {
                // 0 divisions become 1 and 25 become 10.
                k.divisions = repair_count(k.divisions, 10);
            } else if constexpr (std::is_same_v<K, ElementKind::Legend>) {
                if (k.exclude.size() > kMaxExcluded) k.exclude.resize(kMaxExcluded);
            } else if constexpr (std::is_same_v<K, ElementKind::Text>) {
                k.size = base::clamp_finite(k.size, 12.0, 2.0, 400.0);
                k.letter_spacing = base::clamp_finite(k.letter_spacing, 0.0, -5.0, 50.0);
                base::text::keep_first_chars(k.text, kMaxLayoutTextChars);
            } else if constexpr (std::is_same_v<K, ElementKind::Table>) {
                k.rows = repair_count(k.rows, kMaxTableRows);
            } else if constexpr (std::is_same_v<K, ElementKind::Rectangle>) {
                k.width = base::clamp_finite(k.width, 1.0, 0.0, 50.0);
                // A corner radius that is not a length would reach the drawing
                // as NaN; it is held to the page's size like the box.
                k.radius = base::clamp_finite(k.radius, 0.0, 0.0, kMaxPage);
            } else if constexpr (std::is_same_v<K, ElementKind::Ellipse>) {
                k.width = base::clamp_finite(k.width, 1.0, 0.0, 50.0);
            } else if constexpr (std::is_same_v<K, ElementKind::Line>) {
                k.width = base::clamp_finite(k.width, 1.0, 0.1, 50.0);
            }
        },
        kind.value);
}

void repair_guides(std::vector<double>& list) {
    // Guides out of range are removed, not moved to the limit, and this happens before the cut, so
    // that they don't displace usable ones further down the list.
    std::erase_if(list,
                  [](double v) { return !std::isfinite(v) || std::abs(v) > kMaxGuidePosition; });
    if (list.size() > kMaxGuides) list.resize(kMaxGuides);
}

std::unordered_set<std::uint32_t> frame_ids(const std::vector<Element>& elements) {
    std::unordered_set<std::uint32_t> ids;
    for (const auto& e : elements) {
        if (e.kind.get_if<ElementKind::MapFrame>()) ids.insert(e.id);
    }
    return ids;
}

}  // namespace

// A kind counts as attached when it has a `frame` member, which is tested at compile time. A new
// kind with that member thus joins the deletion, lock and repair rules without a change here. A
// map frame's `extent_of` is a looser link: it is cleared when its target goes, and the frame
// stays.
std::optional<std::uint32_t> ElementKind::attached_frame() const {
    return std::visit(
        [](const auto& k) -> std::optional<std::uint32_t> {
            if constexpr (requires { k.frame; })
                return k.frame;
            else
                return std::nullopt;
        },
        value);
}

// The order of steps matters: the list is cut first, then ids are settled, and only then are the
// links between elements checked against them.
void Layout::sanitize() {
    width = base::clamp_finite(width, 210.0, kMinPage, kMaxPage);
    height = base::clamp_finite(height, 297.0, kMinPage, kMaxPage);
    repair_guides(guides.x);
    repair_guides(guides.y);
    // Elements beyond the limit go before the ids are read, so they neither raise the numbering
    // nor keep a link alive.
    if (elements.size() > kMaxLayoutElements) elements.resize(kMaxLayoutElements);

    // Fresh ids start above every valid id, so they never meet a later one.
    std::uint32_t running = 0;
    bool any_valid = false;
    for (const auto& e : elements) {
        // An id of 0 passes this test but adds nothing to the maximum, and the next loop replaces
        // it: a lone element with id 0 gets 1.
        if (e.id <= kMaxId) {
            running = std::max(running, e.id);
            any_valid = true;
        }
    }
    running = any_valid ? running + 1 : 1;
    std::unordered_set<std::uint32_t> taken;
    for (auto& e : elements) {
        // The first holder of an id keeps it. Ids 3, 3, 0 and 2,000,000 have 3 as their highest
        // valid one, so they become 3, 4, 5 and 6, and `next_id` ends at 7.
        if (e.id == 0 || e.id > kMaxId || taken.contains(e.id)) e.id = running++;
        taken.insert(e.id);
        e.w = base::clamp_finite(e.w, 20.0, kMinElementSide, kMaxElementSide);
        e.h = base::clamp_finite(e.h, 20.0, kMinElementSide, kMaxElementSide);
        e.x = base::clamp_finite(e.x, 0.0, -kMaxElementPlace, kMaxElementPlace);
        e.y = base::clamp_finite(e.y, 0.0, -kMaxElementPlace, kMaxElementPlace);
        base::text::keep_first_chars(e.name, kMaxElementNameChars);
        repair_kind(e.kind);
    }
    // Replaces whatever value was read, which could have been at or below an id in use.
    next_id = running;

    // Collected after the renumbering, so links are tested against final ids. A link follows the
    // number, not the element: where two elements shared an id, it now means the first one.
    const auto frames = frame_ids(elements);
    // An attached element without its frame has nothing to describe, so it is removed, while a
    // frame with a broken extent link below only loses the link.
    std::erase_if(elements, [&](const Element& e) {
        const auto frame = e.kind.attached_frame();
        return frame && !frames.contains(*frame);
    });
    for (auto& e : elements) {
        auto* f = e.kind.get_if<ElementKind::MapFrame>();
        // A frame can't show its own extent, so a link to itself is cleared like one to a missing
        // frame.
        if (f && f->extent_of && (*f->extent_of == e.id || !frames.contains(*f->extent_of)))
            f->extent_of.reset();
    }
    // A series is of no use without the frame it moves, so it is dropped whole; the margin is
    // repaired only when the series stays.
    if (series && frames.contains(series->frame))
        series->margin = base::clamp_finite(series->margin, 0.1, 0.0, 5.0);
    else
        series.reset();
}

std::uint32_t Layout::push_element(std::string name, double x, double y, double w, double h,
                                   ElementKind kind) {
    constexpr std::uint32_t kLast = 0xFFFFFFFFu;
    std::uint32_t highest = 0;
    for (const auto& e : elements) highest = std::max(highest, e.id);
    std::uint32_t id = elements.empty() ? 1 : (highest == kLast ? kLast : highest + 1);
    // `next_id` can be ahead of the list after a deletion, and taking the larger keeps a freed id
    // from being given out again: with 1 and 2 left after deleting 3, the next is 4, not 3. The
    // scan covers the opposite case, a `next_id` that lags behind the list.
    id = std::max(id, next_id);
    // Stops at the last value, because adding one would wrap to 0, which `sanitize` treats as no
    // id.
    next_id = id == kLast ? kLast : id + 1;
    Element e;
    e.id = id;
    e.name = std::move(name);
    // The position is stored as given, unlike the sides below; its range is applied in `sanitize`.
    e.x = x;
    e.y = y;
    e.w = base::clamp_finite(w, 1.0, kMinElementSide, kMaxElementSide);
    e.h = base::clamp_finite(h, 1.0, kMinElementSide, kMaxElementSide);
    e.kind = std::move(kind);
    elements.push_back(std::move(e));
    return id;
}

// Locks aren't looked at here: a caller that respects them asks `find_locked` first.
bool Layout::remove_element(std::uint32_t id) {
    // Only a shorter list counts as a deletion, so an unknown id returns false even if a link or
    // series naming it is cleared below.
    const std::size_t before = elements.size();
    std::erase_if(elements,
                  [id](const Element& e) { return e.id == id || e.kind.attached_frame() == id; });
    for (auto& e : elements) {
        auto* f = e.kind.get_if<ElementKind::MapFrame>();
        if (f && f->extent_of == id) f->extent_of.reset();
    }
    if (series && series->frame == id) series.reset();
    return elements.size() < before;
}

const Element* layout::find_element(std::span<const Element> elements, std::uint32_t id) {
    for (const auto& e : elements) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

// The pointer leads into the vector, so adding or removing elements can leave it dangling; look
// the element up again by id afterwards.
Element* layout::find_element(std::vector<Element>& elements, std::uint32_t id) {
    for (auto& e : elements) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

const ElementKind::MapFrame* layout::find_frame(std::span<const Element> elements,
                                                std::uint32_t id) {
    const Element* e = find_element(elements, id);
    return e ? e->kind.get_if<ElementKind::MapFrame>() : nullptr;
}

const Element* Layout::find_locked(std::uint32_t id) const {
    for (const auto& e : elements) {
        // Covers the same elements that `remove_element` would take: a locked element attached to
        // an unlocked frame blocks the frame's deletion. A locked frame doesn't block the deletion
        // of an unlocked element attached to it.
        if (e.locked && (e.id == id || e.kind.attached_frame() == id)) return &e;
    }
    return nullptr;
}

// ---- option words ----

std::optional<GridStyle> parse_grid_style(std::string_view text) {
    // The tables of these parsers are compile-time constants whose views point at string literals,
    // so nothing is built per call. A new enum value can't be given as a word until it has a row
    // in its table.
    static constexpr std::pair<std::string_view, GridStyle> kWords[] = {
        {"lines", GridStyle::Lines},
        {"ticks", GridStyle::Ticks},
        {"linesAndTicks", GridStyle::LinesAndTicks}};
    return base::text::lookup_word(text, kWords);
}

std::optional<GridFormat> parse_grid_format(std::string_view text) {
    // Two words may lead to one value, here "decimal" and "dd", so the word given can't be
    // recovered from the result.
    static constexpr std::pair<std::string_view, GridFormat> kWords[] = {
        {"decimal", GridFormat::Decimal}, {"dd", GridFormat::Decimal}, {"dms", GridFormat::Dms}};
    return base::text::lookup_word(text, kWords);
}

std::optional<FontFamily> parse_font_family(std::string_view text) {
    static constexpr std::pair<std::string_view, FontFamily> kWords[] = {
        {"sans", FontFamily::Sans}, {"sans-serif", FontFamily::Sans}, {"serif", FontFamily::Serif}};
    return base::text::lookup_word(text, kWords);
}

std::optional<LineDirection> parse_line_direction(std::string_view text) {
    // Falling and rising are meant from left to right on the page, which is how `line_ends` reads
    // them: falling goes from the top-left corner to the bottom-right one.
    static constexpr std::pair<std::string_view, LineDirection> kWords[] = {
        {"horizontal", LineDirection::Horizontal},
        {"vertical", LineDirection::Vertical},
        {"falling", LineDirection::Falling},
        {"rising", LineDirection::Rising}};
    return base::text::lookup_word(text, kWords);
}

std::optional<ArrowHead> parse_arrow_head(std::string_view text) {
    static constexpr std::pair<std::string_view, ArrowHead> kWords[] = {{"none", ArrowHead::None},
                                                                        {"end", ArrowHead::End},
                                                                        {"start", ArrowHead::Start},
                                                                        {"both", ArrowHead::Both}};
    return base::text::lookup_word(text, kWords);
}

std::optional<NorthArrowStyle> parse_north_arrow_style(std::string_view text) {
    static constexpr std::pair<std::string_view, NorthArrowStyle> kWords[] = {
        {"classic", NorthArrowStyle::Classic},
        {"compass", NorthArrowStyle::Compass},
        {"triangle", NorthArrowStyle::Triangle},
        {"star", NorthArrowStyle::Star}};
    return base::text::lookup_word(text, kWords);
}

std::optional<ScaleUnits> parse_scale_units(std::string_view text) {
    // Short forms, full words and both spellings of metre are listed one by one, so another
    // variant needs its own row.
    static constexpr std::pair<std::string_view, ScaleUnits> kWords[] = {
        {"auto", ScaleUnits::Auto},
        {"km", ScaleUnits::Kilometers},
        {"kilometers", ScaleUnits::Kilometers},
        {"kilometres", ScaleUnits::Kilometers},
        {"m", ScaleUnits::Meters},
        {"meters", ScaleUnits::Meters},
        {"metres", ScaleUnits::Meters},
        {"mi", ScaleUnits::Miles},
        {"miles", ScaleUnits::Miles},
        {"ft", ScaleUnits::Feet},
        {"feet", ScaleUnits::Feet}};
    return base::text::lookup_word(text, kWords);
}

std::optional<ScaleBarStyle> parse_scale_bar_style(std::string_view text) {
    static constexpr std::pair<std::string_view, ScaleBarStyle> kWords[] = {
        {"alternating", ScaleBarStyle::Alternating},
        {"stepped", ScaleBarStyle::Stepped},
        {"line", ScaleBarStyle::Line}};
    return base::text::lookup_word(text, kWords);
}

std::optional<TickSide> parse_tick_side(std::string_view text) {
    // The sides are named by page direction: End is the side with the larger coordinate, below or
    // right, and Start the one above or left. One value thus serves both level and upright
    // elements.
    static constexpr std::pair<std::string_view, TickSide> kWords[] = {
        {"end", TickSide::End},     {"bottom", TickSide::End},  {"below", TickSide::End},
        {"right", TickSide::End},   {"start", TickSide::Start}, {"top", TickSide::Start},
        {"above", TickSide::Start}, {"left", TickSide::Start}};
    return base::text::lookup_word(text, kWords);
}

}  // namespace orvella::map
