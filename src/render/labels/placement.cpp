/*
 * Decides which label candidates are drawn. Each item is turned into axis-aligned pixel boxes, and
 * a greedy walk, best rank first, accepts those whose boxes miss the ones already held in a
 * uniform grid. Obstacles enter the grid before the walk and accepted labels join it on the way,
 * so an earlier label wins over a later one. Text and icon are tested separately, then tied
 * together by the item's optional flags.
 */
#include "render/labels/placement.hpp"

#include <algorithm>
#include <cmath>

#include "base/order.hpp"
#include "render/labels/ordering.hpp"
#include "render/text/measure.hpp"

namespace orvella::render {

namespace {

// The grid starts 512 pixels left of and above the frame; padded_side adds 1024 in total, which
// leaves the same margin on the far side.
constexpr float kGridOrigin = -512.0f;
constexpr std::size_t kMaxCandidates = 20000;
constexpr std::size_t kMaxRedCopies = 2000;
constexpr std::size_t kMaxGlyphBoxes = 500;
constexpr float kMaxPad = 100.0f;

// A clamp that lets NaN through, so that a NaN pad makes the box unusable
// instead of quietly turning into a bound.
float clamp_keep_nan(float v, float lo, float hi) {
    return std::isnan(v) ? v : std::clamp(v, lo, hi);
}

// The padded side of the grid along one axis.
float padded_side(float side) {
    // A NaN or infinite side counts as one pixel, and the cap on large sides bounds the number of
    // cells.
    if (!std::isfinite(side)) return 1025.0f;
    return std::min(std::max(side, 1.0f), 100000.0f) + 1024.0f;
}

std::uint32_t cell_count(float side, float cell) {
    return base::saturating_cast<std::uint32_t>(std::ceil(side / cell)) + 1;
}

// Coordinates beyond the grid are clamped into its border cells. Insertion and lookup clamp alike,
// so boxes outside still meet each other there. With 32-pixel cells, v = 100 gives 612 / 32, cell
// 19.
std::uint32_t cell_index(float v, float cell, std::uint32_t count) {
    const float raw = std::floor((v - kGridOrigin) / cell);
    const auto idx = base::saturating_cast<std::uint32_t>(std::max(raw, 0.0f));
    const std::uint32_t last = count == 0 ? 0 : count - 1;
    return std::min(idx, last);
}

LabelBox box_around(float cx, float cy, float half_w, float half_h) {
    return LabelBox{cx - half_w, cy - half_h, cx + half_w, cy + half_h};
}

// Touching the frame's edge counts as inside. A NaN coordinate fails its comparison, so such a box
// is out of frame.
bool in_frame(const LabelBox& b, float width, float height) {
    return b.max_x >= 0.0f && b.max_y >= 0.0f && b.min_x <= width && b.min_y <= height;
}

}  // namespace

bool LabelBox::usable() const {
    return std::isfinite(min_x) && std::isfinite(min_y) && std::isfinite(max_x) &&
           std::isfinite(max_y);
}

CollisionGrid::CollisionGrid(float width, float height) {
    const float w = padded_side(width);
    const float h = padded_side(height);
    // Aims at about 128 cells along the longer side, but no cell is under 32 pixels. A frame of
    // 800 by 600 pads to 1824 by 1624, which gives 32-pixel cells, 58 columns and 52 rows.
    cell_ = std::max(std::max(w, h) / 128.0f, 32.0f);
    columns_ = cell_count(w, cell_);
    rows_ = cell_count(h, cell_);
    cells_.resize(std::size_t{columns_} * rows_);
}

std::array<std::uint32_t, 4> CollisionGrid::cell_range(const LabelBox& box) const {
    return {cell_index(box.min_x, cell_, columns_), cell_index(box.max_x, cell_, columns_),
            cell_index(box.min_y, cell_, rows_), cell_index(box.max_y, cell_, rows_)};
}

std::span<const std::uint32_t> CollisionGrid::cell(std::uint32_t column, std::uint32_t row) const {
    if (column >= columns_ || row >= rows_) return {};
    return cells_[std::size_t{row} * columns_ + column];
}

void CollisionGrid::insert(const LabelBox& box) {
    // An unusable box is not stored and blocks nothing, whereas hits_any reports one as a hit.
    if (!box.usable()) return;
    const auto index = static_cast<std::uint32_t>(boxes_.size());
    boxes_.push_back(box);
    const auto [c0, c1, r0, r1] = cell_range(box);
    // The box's index goes into each cell it spans, so a lookup needs to visit just the cells
    // under its own box.
    for (std::uint32_t r = r0; r <= r1; ++r) {
        for (std::uint32_t c = c0; c <= c1; ++c) {
            const std::size_t cell = std::size_t{r} * columns_ + c;
            if (cell < cells_.size()) cells_[cell].push_back(index);
        }
    }
}

bool CollisionGrid::hits_any(std::span<const LabelBox> queries) const {
    for (const LabelBox& q : queries) {
        if (!q.usable()) return true;
        const auto [c0, c1, r0, r1] = cell_range(q);
        for (std::uint32_t r = r0; r <= r1; ++r) {
            for (std::uint32_t c = c0; c <= c1; ++c) {
                const std::size_t cell = std::size_t{r} * columns_ + c;
                if (cell >= cells_.size()) continue;
                for (std::uint32_t i : cells_[cell]) {
                    if (i >= boxes_.size()) continue;
                    const LabelBox& b = boxes_[i];
                    // Cells only narrow the search; this test decides. The comparisons are strict,
                    // so boxes that merely share an edge, such as 0 to 10 and 10 to 20, do not
                    // collide.
                    if (b.max_x > q.min_x && q.max_x > b.min_x && b.max_y > q.min_y &&
                        q.max_y > b.min_y) {
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

ItemBoxes collision_boxes(const TextItem& item) {
    ItemBoxes out;
    if (!item.text.empty()) {
        const float w = TextItem::max_line_width(item);
        const float h = text::block_height(item.text, item.size);
        const float d = clamp_keep_nan(item.halo_width, 0.0f, kMaxPad);
        if (!item.runs.empty()) {
            // One square per run, sized by the block height and not by the glyph's width. Runs
            // past the limit get no box and take no part in collisions.
            const std::size_t n = std::min(item.runs.size(), kMaxGlyphBoxes);
            out.text.reserve(n);
            const float half = h / 2.0f + d;
            for (std::size_t i = 0; i < n; ++i) {
                const TextRun& g = item.runs[i];
                out.text.push_back(box_around(item.x + g.dx, item.y + g.dy, half, half));
            }
        } else {
            // The anchor shifts the centre by a share of the width: 0 centres the text on x, 0.5
            // puts its right edge there.
            const float cx = item.x - item.anchor * w;
            const float cy = item.y;
            const bool turned = item.rotation && std::isfinite(*item.rotation) &&
                                std::fabs(*item.rotation) > 0.001f;
            if (turned) {
                const float angle = *item.rotation;
                // Turned text is covered by a chain of squares along its baseline direction, which
                // hugs a slanted label closer than one large box. For w = 100 and h = 20 there are
                // 5 squares with a step of 20, centred at -40, -20, 0, 20 and 40 along the line.
                const float raw = std::ceil(w / std::fmax(h, 1.0f));
                const std::uint32_t n =
                    std::isfinite(raw) ? static_cast<std::uint32_t>(std::clamp(raw, 1.0f, 200.0f))
                                       : 1;
                const float step = w / static_cast<float>(n);
                const float half = std::fmax(step, h) / 2.0f + d;
                const float ca = std::cos(angle), sa = std::sin(angle);
                out.text.reserve(n);
                for (std::uint32_t k = 0; k < n; ++k) {
                    const float t = (static_cast<float>(k) + 0.5f) * step - w / 2.0f;
                    out.text.push_back(box_around(cx + ca * t, cy + sa * t, half, half));
                }
            } else {
                out.text.push_back(box_around(cx, cy, w / 2.0f + d, h / 2.0f + d));
            }
        }
    }
    if (item.icon_kind != TextItem::IconKind::None) {
        const float p = clamp_keep_nan(item.icon_margin, 0.0f, kMaxPad);
        float c = 1.0f, s = 0.0f;
        if (item.icon_kind == TextItem::IconKind::Rotated) {
            // Absolute cosine and sine give the upright bounds of the rotated icon: 20 by 10 at a
            // quarter turn yields half sizes of 5 and 10 before the margin.
            c = std::fabs(std::cos(item.icon_angle));
            s = std::fabs(std::sin(item.icon_angle));
        }
        const float half_w = (c * item.icon_width + s * item.icon_height) / 2.0f + p;
        const float half_h = (c * item.icon_height + s * item.icon_width) / 2.0f + p;
        out.icon = box_around(item.icon_x, item.icon_y, half_w, half_h);
    }
    return out;
}

PlacedLabels place_labels(std::vector<LabelCandidate> candidates,
                          std::span<const TextItem> obstacles, float width, float height,
                          bool collision_off) {
    sort_label_candidates(candidates);

    CollisionGrid grid(width, height);
    for (const TextItem& obstacle : obstacles) {
        const ItemBoxes boxes = collision_boxes(obstacle);
        for (const LabelBox& b : boxes.text) grid.insert(b);
        if (boxes.icon) grid.insert(*boxes.icon);
    }

    PlacedLabels out;
    // The cap comes after the sort, so it cuts off the lowest ranks.
    const std::size_t walk = std::min(candidates.size(), kMaxCandidates);
    for (std::size_t i = 0; i < walk; ++i) {
        LabelCandidate& cand = candidates[i];
        TextItem& item = cand.item;
        const ItemBoxes boxes = collision_boxes(item);
        const bool has_text = !boxes.text.empty();
        const bool has_icon = boxes.icon.has_value();

        const bool visible =
            std::any_of(boxes.text.begin(), boxes.text.end(),
                        [&](const LabelBox& b) { return in_frame(b, width, height); }) ||
            (has_icon && in_frame(*boxes.icon, width, height));
        // A candidate wholly outside the frame is dropped without an unplaced copy.
        if (!visible) continue;

        // Switching collisions off or allowing overlap skips the grid test altogether, so even an
        // unusable box passes.
        bool text_fits =
            has_text && (collision_off || item.text_allow_overlap || !grid.hits_any(boxes.text));
        bool icon_fits = has_icon && (collision_off || item.icon_allow_overlap ||
                                      !grid.hits_any(std::span<const LabelBox>(&*boxes.icon, 1)));

        // A part may stand alone when the other is optional or absent. If neither may, both must
        // fit; if just one may, the other depends on it. With optional text, for instance, a
        // blocked icon takes the text down too, while blocked text leaves the icon.
        const bool icon_alone = item.text_optional || !has_text;
        const bool text_alone = item.icon_optional || !has_icon;
        if (!icon_alone && !text_alone) {
            const bool both = text_fits && icon_fits;
            text_fits = both;
            icon_fits = both;
        } else if (icon_alone && !text_alone) {
            text_fits = text_fits && icon_fits;
        } else if (!icon_alone && text_alone) {
            icon_fits = icon_fits && text_fits;
        }

        if (!text_fits && !icon_fits) {
            // Rejected texts are kept as red copies without their icon, up to the limit; a
            // rejected item with no text leaves no trace. The item is moved from here, so the loop
            // must go on to the next candidate.
            if (has_text && out.unplaced.size() < kMaxRedCopies) {
                TextItem red = std::move(item);
                red.color = map::Color::rgba(208, 28, 28, 255);
                red.halo = true;
                red.halo_color = map::Color::rgba(255, 255, 255, 225);
                red.icon_kind = TextItem::IconKind::None;
                out.unplaced.push_back(std::move(red));
            }
            continue;
        }

        // A part marked to ignore placement is still drawn but does not block later candidates.
        if (!item.text_ignore_placement && text_fits && has_text) {
            for (const LabelBox& b : boxes.text) grid.insert(b);
        }
        if (!item.icon_ignore_placement && icon_fits && has_icon) grid.insert(*boxes.icon);
        if (!text_fits) {
            item.text.clear();
            item.runs.clear();
        }
        if (!icon_fits) item.icon_kind = TextItem::IconKind::None;
        // Placed items and payloads are appended together, so equal indices belong to the same
        // label.
        out.placed.push_back(std::move(item));
        out.payloads.push_back(cand.payload);
    }
    return out;
}

}  // namespace orvella::render
