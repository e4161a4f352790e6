#pragma once
// Label placement: candidates walked from the highest priority down, each
// kept only where its text and icon boxes miss everything kept before, with a
// uniform grid of cells over the frame keeping the overlap test local.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/text/draw.hpp"

namespace orvella::render {

// (min x, min y, max x, max y); usable when all four are finite.
struct LabelBox {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool usable() const;
};

// What the caller attaches to a candidate and gets back with the placed label
// (the vector drawing: feature id, layer id, class index).
struct LabelPayload {
    std::int64_t feature = 0;
    std::int64_t layer = 0;
    std::int64_t class_index = 0;
    bool operator==(const LabelPayload&) const = default;
    auto operator<=>(const LabelPayload&) const = default;
};

struct LabelCandidate {
    TextItem item;
    double priority = 0;  // larger wins
    LabelPayload payload;
};

class CollisionGrid {
  public:
    // A grid over a frame of width × height pixels plus a margin of 512.
    CollisionGrid(float width, float height);
    void insert(const LabelBox& box);
    // True when any box is unusable or overlaps a registered box.
    bool hits_any(std::span<const LabelBox> boxes) const;

    std::uint32_t columns() const { return columns_; }
    std::uint32_t rows() const { return rows_; }
    float cell_size() const { return cell_; }
    // The registered boxes in order, and the box indices listed in one cell
    // (empty outside the grid).
    std::span<const LabelBox> boxes() const { return boxes_; }
    std::span<const std::uint32_t> cell(std::uint32_t column, std::uint32_t row) const;

  private:
    std::array<std::uint32_t, 4> cell_range(const LabelBox& box) const;
    std::vector<LabelBox> boxes_;
    std::vector<std::vector<std::uint32_t>> cells_;
    std::uint32_t columns_ = 0, rows_ = 0;
    float cell_ = 32;
};

struct ItemBoxes {
    std::vector<LabelBox> text;
    std::optional<LabelBox> icon;
};
ItemBoxes collision_boxes(const TextItem& item);

struct PlacedLabels {
    std::vector<TextItem> placed;
    std::vector<TextItem> unplaced;      // red copies, at most 2000
    std::vector<LabelPayload> payloads;  // of the placed, in step
};
PlacedLabels place_labels(std::vector<LabelCandidate> candidates,
                          std::span<const TextItem> obstacles, float width, float height,
                          bool collision_off);

}  // namespace orvella::render
