#pragma once
// A map into pixels: `render_frame` draws one flat frame of a map for a view
// (backdrop, world outline, graticule, layers bottom to top, labels, effects);
// `map_image` chooses the route (flat, rotated through a larger unrotated
// frame, globe, pitched); `map_settled` draws again while web tiles load;
// `map_png` puts the labels, scale bar and attribution on top and encodes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "render/frame/budget.hpp"
#include "render/labels/placement.hpp"
#include "render/pixmap.hpp"
#include "render/text/draw.hpp"
#include "render/view/view.hpp"

namespace orvella::map {
struct Map;
class Projection;
}  // namespace orvella::map

namespace orvella::render {

// A drawn frame and what belongs on top of it.
struct RenderedFrame {
    Pixmap pixmap;
    std::vector<TextItem> placed;    // labels that won their place
    std::vector<TextItem> unplaced;  // red copies; empty unless the map shows them
    std::vector<std::string> attributions;
    std::vector<std::string> notes;  // carried through unread
    bool tiles_pending = false;
    bool views_changed = false;  // some layer read for this view is still under way
    bool budget_passed = false;  // vector features were left out at the frame's vertex budget
};
using MapImage = RenderedFrame;

struct FrameMode {
    struct Plain {};
    // Drawn unrotated for a rotated or pitched parent view; labels are mapped
    // into the parent.
    struct Reprojected {
        RenderView parent;
    };
    // A texture for a perspective view: label candidates go to the caller.
    struct Drape {
        RenderView camera;
        std::vector<LabelCandidate>* labels = nullptr;
    };
    std::variant<Plain, Reprojected, Drape> value = Plain{};
    // The vertices the frame's vector layers may draw.
    std::uint64_t vertex_budget = kFrameVertexBudget;
};

// Nothing when the frame cannot be drawn (unusable size, no memory, a layer
// whose drawing failed).
std::optional<RenderedFrame> render_frame(map::Map& map, const RenderView& view, bool view_mode,
                                          const FrameMode& mode);
std::optional<MapImage> map_image(map::Map& map, const RenderView& view, bool settled);
std::optional<MapImage> map_settled(map::Map& map, const RenderView& view);
// Draws the frame's unplaced then placed labels, the scale bar at the view
// centre's ground scale and the attribution line onto the frame.
void draw_frame_overlays(RenderedFrame& frame, const map::Map& map, const RenderView& view);
// PNG bytes (RGBA, straight alpha), or "could not allocate the image" when no
// frame could be drawn. A frame that passed its vertex budget draws what fit
// and warns once with its note.
base::Result<std::vector<std::uint8_t>> map_png(map::Map& map, const RenderView& view);

namespace world_outline {
// The built-in world outline of the current worldview split at a projection's
// seam and projected through it, kept per thread under the worldview's name
// and the projection text; repeated calls share one list.
std::shared_ptr<const std::vector<geom::Geometry>> projected(const map::Projection* projection,
                                                             const std::string& key);
}  // namespace world_outline

}  // namespace orvella::render
