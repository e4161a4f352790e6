#pragma once
// The view a picture of a map is drawn for, worked out from the map's camera
// and the session's export size; `Session::render_active_map` draws with it.
#include <array>
#include <optional>

#include "render/view/view.hpp"

namespace orvella::map {
struct Camera;
}

namespace orvella::engine {

// Smallest and largest side of an exported picture, in logical pixels.
inline constexpr double kMinExportSide = 16.0;
inline constexpr double kMaxExportSide = 8000.0;

// The view of a picture of the camera's map. A width or height counts only
// when given and finite; a side not given is the export size's, and each side
// is then held within 16..8000. Without a counting width or height the camera
// is taken unchanged; with one, the resolution grows by the larger of the two
// side ratios (export side / picture side) so the ground the export size showed
// stays in view, and the camera rules bound every field. The pixel ratio is
// dpi / 96 (96 when dpi is not given or not finite) within 0.5..6.
render::RenderView export_render_view(const map::Camera& camera, std::array<double, 2> export_size,
                                      std::optional<double> width, std::optional<double> height,
                                      std::optional<double> dpi);

}  // namespace orvella::engine
