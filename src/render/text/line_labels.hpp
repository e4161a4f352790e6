#pragma once
// The geometry of labels along lines, in screen pixels (y down): the label
// path with its reading direction (no label reads upside down), the centre
// and angle of a straight label, and the offsets and angles of a curved one
// with its bend limit. All arithmetic is in 32-bit floats.
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orvella::render {

struct ScreenPoint {
    float x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

struct Polyline {
    std::vector<ScreenPoint> points;  // at least 2, finite, no repeats
    std::vector<float> cumulative;    // distance along the line at each point

    // Non-finite and repeated points dropped, optionally reversed; nothing
    // without 2 points and a finite length above 0.
    static std::optional<Polyline> make(std::span<const ScreenPoint> points, bool reverse);
    float length() const { return cumulative.empty() ? 0.0f : cumulative.back(); }
    // The point at a distance; before the start or past the end the first or
    // last segment is extended.
    ScreenPoint point_at(float distance) const;
};

struct GlyphPlacement {
    float dx = 0, dy = 0;  // cluster centre from the label's anchor
    float angle = 0;       // radians
};

struct CurvedLabel {
    ScreenPoint anchor;
    std::vector<GlyphPlacement> placements;
};

namespace line_labels {

std::optional<Polyline> readable_polyline(std::span<const ScreenPoint> points, float label_length,
                                          float overhang);
std::optional<std::pair<ScreenPoint, float>> straight_label(std::span<const ScreenPoint> points,
                                                            float label_length, float overhang);
std::optional<CurvedLabel> curved_label(std::span<const ScreenPoint> points,
                                        std::span<const float> advances, float overhang);

}  // namespace line_labels

}  // namespace orvella::render
