#pragma once
// The texts a vector layer hands to the frame: the text features of a
// graphics layer become fixed texts (drawn where they fall, obstacles to
// every label), and the layer's label classes turn its features into label
// candidates with a priority and a payload for collision placement. Nothing
// is drawn here. Positions are CSS pixels, y downwards.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geom/geometry.hpp"
#include "map/style/color.hpp"
#include "map/style/labels.hpp"
#include "render/frame/vector_layer.hpp"
#include "render/labels/placement.hpp"
#include "render/text/layout.hpp"
#include "render/text/line_labels.hpp"

namespace orvella::map {
struct Layer;
}

namespace orvella::render {

namespace text {
// The extended grapheme clusters of a text, in order (invalid UTF-8 is read
// lossily first).
std::vector<std::string> grapheme_clusters(std::string_view text);
// The advance of each cluster at a size (points, one pixel per point).
std::vector<float> cluster_advances(std::span<const std::string> clusters, float size_pt,
                                    const TextStyle& style);
}  // namespace text

namespace line_labels {
// The path a line label follows: the first part of the lines that may show
// (flat map: its extent meets `visible`, the frame's padded extent; globe:
// the first part), taken to view pixels and cut to the frame rectangle; where the part
// leaves and re-enters the frame, or passes behind the globe, the longest
// piece inside is kept. None when nothing of it lies in the frame.
std::optional<std::vector<ScreenPoint>> screen_path(std::span<const geom::Line> parts,
                                                    const FeaturePainter& painter,
                                                    const geom::Extent& visible, double width,
                                                    double height);
// The runs of a curved label: each cluster's text at its offset from the
// fit's anchor, turned by its angle. Clusters and placements pair up in order.
std::vector<TextRun> glyph_placements(std::span<const std::string> clusters,
                                      const CurvedLabel& fit);
}  // namespace line_labels

// White at alpha 225 behind dark text (luminance below 140), else near-black
// at alpha 210.
map::Color label_halo_color(map::Color text);
// How much a layer's reference scale enlarges its labels at a scale: 1
// without one or at an unusable scale, else reference / scale held within
// 0.01..32.
double reference_scale_factor(const std::optional<double>& reference_scale, double scale);
// Where a label anchor of a drawing-coordinate point lands (CSS pixels);
// none only for a point behind a globe.
std::optional<std::array<double, 2>> label_screen_point(const FeaturePainter& painter, double x,
                                                        double y);
// The shift of a label from its anchor for a placement, before the reference
// scale factor: points and multipoints keep labels clear of their marker
// (`marker_room`, half its size), lines and polygons centre them.
std::array<float, 2> label_offset(map::LabelPlacement placement, bool point_like, float width,
                                  float height, float marker_room);
// Higher layers first, then earlier classes, then larger polygons.
double label_priority(std::uint64_t layer_count, std::uint64_t layer_index,
                      std::uint64_t class_index, double size_bonus);

// What a layer's text stage reads besides the layer: the geometries being
// drawn (map units on a flat map, longitude/latitude on a globe), the
// per-feature extents when known (else computed) and the shown-feature mask.
// A null geometry is a feature without one.
struct LayerTextSource {
    std::span<const geom::Geometry* const> geometries;
    std::span<const geom::Extent> extents;
    std::span<const std::uint8_t> mask;
};

// A graphics layer's text features as fixed texts.
void collect_graphics_texts(const map::Layer& layer, const LayerTextSource& source,
                            VectorDrawInputs& in);
// The layer's labels as candidates, one per feature and matching class.
void collect_label_candidates(const map::Layer& layer, const LayerTextSource& source,
                              VectorDrawInputs& in);

}  // namespace orvella::render
