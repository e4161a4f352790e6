#pragma once
// A map into pixels: `render_frame` draws one flat frame of a map for a view
// (backdrop, world outline, graticule, layers bottom to top, labels, effects);
// `map_image` chooses the route (flat, rotated through a larger unrotated
// frame, globe, pitched); `map_settled` draws again while web tiles load;
// `map_png` puts the labels, scale bar and attribution on top and encodes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "render/frame/budget.hpp"
#include "render/labels/placement.hpp"
#include "render/picture_format.hpp"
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

// The bytes of a streamed layer's features a frame keeps between counting
// them for the dense-layer check and drawing them: one chunk's worth
// (8 MiB), the room the drawing of a chunk takes anyway, so a frame's peak
// memory stays where a walk per chunk puts it. A view within it reads its
// features once; a larger one reads them again to draw.
inline constexpr std::uint64_t kHeldChunkBudget = 8'388'608;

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
    // The bytes of streamed features kept between counting and drawing.
    std::uint64_t held_chunk_budget = kHeldChunkBudget;
};

// What drawing memoises and what it leaves for the map's owner, kept apart
// from the map: the drawing reads the map alone and writes here. Working
// copies of the drawn layers hold the projection caches a frame builds; they,
// the reasons of layers whose drawing failed and the label placements a
// locked map keeps wait for `keep_drawn`.
class FrameCache {
  public:
    struct State;
    FrameCache();
    ~FrameCache();
    FrameCache(FrameCache&&) noexcept;
    FrameCache& operator=(FrameCache&&) noexcept;
    State& state() { return *state_; }

  private:
    std::unique_ptr<State> state_;
};

// ---- the map's steps around drawing ----
// Each first keeps what the frames drawn with `cache` left (`keep_drawn`).

// Before `render_frame` draws `view`: unless it is a drape, takes the layer
// reads that finished and starts those the view needs (waiting for them in
// view mode); forgets the stored label placements of a map whose labels are
// not locked.
void prepare_frame(map::Map& map, const RenderView& view, bool view_mode, bool drape,
                   FrameCache& cache);
// Before `map_image` draws `view`: opens the shapefiles the view needs that
// are still closed, then prepares the frame of the route it takes. False when
// a shapefile cannot be opened (its message kept on the source).
bool prepare_map_image(map::Map& map, const RenderView& view, bool settled, FrameCache& cache);
// Keeps what drawing left: a failed layer's reason as its source's
// `last_error`, the placements of a locked map that has none, and the
// projection caches of the drawn layers where they still fit.
void keep_drawn(map::Map& map, FrameCache& cache);

// The caller's step before each frame of a settled picture, one of the above
// over its own map; false ends the drawing without a picture.
using BeforeFrame = std::function<bool()>;

// ---- drawing ----

// Nothing when the frame cannot be drawn (unusable size, no memory, a layer
// whose drawing failed).
std::optional<RenderedFrame> render_frame(const map::Map& map, const RenderView& view,
                                          bool view_mode, const FrameMode& mode, FrameCache& cache);
// Nothing as well when a shapefile the view needs is still closed.
std::optional<MapImage> map_image(const map::Map& map, const RenderView& view, bool settled,
                                  FrameCache& cache);
// Draws again while web tiles load (the limits of `settle`), with `before`
// run ahead of every frame.
std::optional<MapImage> map_settled(const map::Map& map, const RenderView& view, FrameCache& cache,
                                    const BeforeFrame& before);
// Draws the frame's unplaced then placed labels, the scale bar at the view
// centre's ground scale and the attribution line onto the frame.
void draw_frame_overlays(RenderedFrame& frame, const map::Map& map, const RenderView& view);
// PNG bytes (RGBA, straight alpha), or "could not allocate the image" when no
// frame could be drawn. A frame that passed its vertex budget draws what fit
// and warns once with its note.
base::Result<std::vector<std::uint8_t>> map_png(const map::Map& map, const RenderView& view,
                                                FrameCache& cache, const BeforeFrame& before);
// The same picture as PNG or as JPEG (quality 90, laid over white).
base::Result<std::vector<std::uint8_t>> map_picture(const map::Map& map, const RenderView& view,
                                                    FrameCache& cache, const BeforeFrame& before,
                                                    PictureFormat format);

// The same for a map the caller hands over whole: each frame prepared, drawn
// and its results kept.
std::optional<RenderedFrame> render_frame(map::Map& map, const RenderView& view, bool view_mode,
                                          const FrameMode& mode);
std::optional<MapImage> map_image(map::Map& map, const RenderView& view, bool settled);
std::optional<MapImage> map_settled(map::Map& map, const RenderView& view);
base::Result<std::vector<std::uint8_t>> map_png(map::Map& map, const RenderView& view);
// The layers alone as PNG, without the labels, scale bar and attribution
// drawn on top: a picture to be laid over another map.
base::Result<std::vector<std::uint8_t>> layers_png(map::Map& map, const RenderView& view);

namespace world_outline {
// The built-in world outline of the current worldview split at a projection's
// seam and projected through it, kept per thread under the worldview's name
// and the projection text; repeated calls share one list.
std::shared_ptr<const std::vector<geom::Geometry>> projected(const map::Projection* projection,
                                                             const std::string& key);
}  // namespace world_outline

}  // namespace orvella::render
