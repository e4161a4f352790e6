// A map as picture bytes: the settled frame with its labels, the scale bar
// and the attribution line drawn on top, then encoded as PNG with straight
// alpha or as JPEG over white.
#include <utility>

#include "base/log.hpp"
#include "base/result.hpp"
#include "data/raster/picture_write.hpp"
#include "map/map.hpp"
#include "render/draw/frame_ops.hpp"
#include "render/frame/frame.hpp"
#include "render/text/draw.hpp"
#include "render/text/scale_bar.hpp"

namespace orvella::render {

void draw_frame_overlays(RenderedFrame& frame, const map::Map& map, const RenderView& view) {
    const auto ratio = static_cast<float>(view.pixel_ratio);
    // The red copies of labels without room lie under the placed labels.
    for (const TextItem& item : frame.unplaced) text::draw(frame.pixmap, item, ratio);
    for (const TextItem& item : frame.placed) text::draw(frame.pixmap, item, ratio);
    const double metres_per_pixel = view.res * map.ground_scale_at(view.center_x, view.center_y);
    draw_scale_bar(frame.pixmap, ratio, metres_per_pixel);
    draw_attribution(frame.pixmap, frame.attributions, ratio);
}

namespace {
constexpr int kJpegQuality = 90;

base::Result<std::vector<std::uint8_t>> encoded_png(const RenderedFrame& frame) {
    std::vector<std::uint8_t> png = frame.pixmap.encode_png();
    // The encoder keeps its reason to itself; an empty answer is its failure.
    if (png.empty()) return base::fail("the PNG encoder could not write the image");
    return png;
}
}  // namespace

base::Result<std::vector<std::uint8_t>> map_png(const map::Map& map, const RenderView& view,
                                                FrameCache& cache, const BeforeFrame& before) {
    return map_picture(map, view, cache, before, PictureFormat::Png);
}

namespace {

// The settled frame, with or without what is drawn on top of the layers
// (labels, scale bar, attribution), as the format asks.
base::Result<std::vector<std::uint8_t>> settled_picture(const map::Map& map, const RenderView& view,
                                                        FrameCache& cache,
                                                        const BeforeFrame& before,
                                                        PictureFormat format, bool overlays) {
    std::optional<RenderedFrame> frame = map_settled(map, view, cache, before);
    if (!frame) return base::fail("could not allocate the image");
    // Said once for the picture, not for every frame drawn while tiles load.
    if (frame->budget_passed) base::log::warn(kBudgetNote);
    if (overlays) draw_frame_overlays(*frame, map, view);
    if (format == PictureFormat::Jpeg) {
        const Pixmap& pixmap = frame->pixmap;
        return data::picture::encode_jpeg(pixmap.rgb_over_white(), pixmap.width(), pixmap.height(),
                                          3, kJpegQuality);
    }
    return encoded_png(*frame);
}

// A map handed over whole: each frame prepared, drawn and its results kept.
base::Result<std::vector<std::uint8_t>> owned_png(map::Map& map, const RenderView& view,
                                                  bool overlays) {
    FrameCache cache;
    auto png = settled_picture(
        std::as_const(map), view, cache, [&] { return prepare_map_image(map, view, true, cache); },
        PictureFormat::Png, overlays);
    keep_drawn(map, cache);
    return png;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> map_picture(const map::Map& map, const RenderView& view,
                                                    FrameCache& cache, const BeforeFrame& before,
                                                    PictureFormat format) {
    return settled_picture(map, view, cache, before, format, true);
}

base::Result<std::vector<std::uint8_t>> map_png(map::Map& map, const RenderView& view) {
    return owned_png(map, view, true);
}

base::Result<std::vector<std::uint8_t>> layers_png(map::Map& map, const RenderView& view) {
    return owned_png(map, view, false);
}

}  // namespace orvella::render
