// Map frames: adding one that shows a map as it is now seen, and aiming an
// existing one at the view, the data, the selection or one layer.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "map/layout/frame_geometry.hpp"
#include "map/map.hpp"

namespace orvella::engine::layout {

namespace {

// How many items of "points" a polygon frame reads.
constexpr std::size_t kMaxPolygonPoints = 10'000;

// The default outline of a polygon frame: a pentagon standing on its base.
std::vector<geom::Coord> default_pentagon() {
    // Points are fractions of the frame's box with y growing downward, so (0.5, 0.0) is the apex
    // at the middle of the top edge and the two points with y 1.0 form the base. They run
    // clockwise as seen on the page.
    return {{0.5, 0.0}, {1.0, 0.38}, {0.81, 1.0}, {0.19, 1.0}, {0.0, 0.38}};
}

// The shape "shape" and "points" ask for.
base::Result<map::FrameShape> shape_param(const nlohmann::json& params) {
    using Kind = map::FrameShape::Kind;
    // Without "shape" the default shape comes back and "points" is never looked at.
    const auto word = params::get_str(params, "shape");
    if (!word) return map::FrameShape{};
    // Letter case counts and nothing is trimmed: these are the catalogue's words.
    static constexpr std::pair<std::string_view, Kind> kShapes[] = {
        {"rectangle", Kind::Rectangle}, {"circle", Kind::Circle}, {"ellipse", Kind::Ellipse},
        {"polygon", Kind::Polygon},     {"lasso", Kind::Polygon},
    };
    const auto* found = std::find_if(std::begin(kShapes), std::end(kShapes),
                                     [&](const auto& entry) { return entry.first == *word; });
    if (found == std::end(kShapes))
        return base::fail("unknown frame shape '" + base::text::quoted_prefix(*word) + "'");
    // The other kinds carry no points, so a "points" value sent with a circle is ignored rather
    // than refused.
    if (found->second != Kind::Polygon) return map::FrameShape{found->second, {}};

    const auto it = params.find("points");
    // A missing "points", or one that isn't an array, gives the pentagon. An empty array does not:
    // it goes on to the count below and fails there.
    if (it == params.end() || !it->is_array()) return map::FrameShape::polygon(default_pentagon());
    std::vector<geom::Coord> points;
    // The limit counts items read, not points kept, so malformed items use it up too.
    const std::size_t count = std::min(it->size(), kMaxPolygonPoints);
    for (std::size_t i = 0; i < count; ++i) {
        const nlohmann::json& item = (*it)[i];
        if (!item.is_array() || item.size() < 2 || !item[0].is_number() || !item[1].is_number()) {
            // A malformed item is dropped and the outline closes over the gap; the request fails
            // only if fewer than three points are left.
            continue;
        }
        // Points outside the box are pulled to its edge: (1.5, -0.2) becomes (1.0, 0.0).
        points.push_back({std::clamp(item[0].get<double>(), 0.0, 1.0),
                          std::clamp(item[1].get<double>(), 0.0, 1.0)});
    }
    if (points.size() < 3) return base::fail("a polygon frame needs at least three points");
    return map::FrameShape::polygon(std::move(points));
}

}  // namespace

// Gives the scale denominator at which a frame of this width spans the same ground as the map's
// view. A view 1000 pixels wide at a resolution of 10 and a ground scale of 1 covers 10000 m; in a
// frame 200 mm wide that is 10000 / 0.2 = 50000, before clamping.
double view_scale(const Session& s, const map::Map& map, double width_mm) {
    const map::Camera& cam = map.camera;
    const double ground =
        s.export_size[0] * cam.res * map.ground_scale_at(cam.center[0], cam.center[1]);
    const double scale = ground / (width_mm / 1000.0);
    // 0 / 0 for a frame of no width: the whole ground at once.
    return std::isnan(scale) ? map::kMaxFrameScale
                             : std::clamp(scale, map::kMinFrameScale, map::kMaxFrameScale);
}

// Finds the frame a request means. A whole number in "frame" must be the id of a map frame, or the
// call fails; with no "frame", or a value that isn't a whole number, the first map frame in
// element order is taken.
base::Result<std::uint32_t> pick_frame(std::span<const map::Element> elements,
                                       const nlohmann::json& params) {
    const nlohmann::json* given = nullptr;
    if (params.is_object()) {
        const auto it = params.find("frame");
        if (it != params.end()) given = &*it;
    }
    if (given) {
        if (const auto id = params::whole_number(*given)) {
            // Checked before the cast, which would otherwise wrap: 4294967297 would silently pick
            // element 1.
            if (*id > 0xFFFF'FFFFull) return base::fail("no such frame");
            const auto frame = static_cast<std::uint32_t>(*id);
            if (map::layout::find_frame(elements, frame)) return frame;
            return base::fail("element " + std::to_string(frame) + " isn't a map frame");
        }
    }
    for (const auto& e : elements) {
        if (e.kind.get_if<map::ElementKind::MapFrame>()) return e.id;
    }
    return base::fail("add a map frame first");
}

// Fits a frame to a longitude and latitude extent, using the frame's own map and the element's
// size. The frame is written only once the fit has succeeded, so a failure leaves it as it was;
// bearing and pitch are kept. Locks are not looked at here, so the caller checks them first, as
// run_frame_zoom does.
base::Result<void> zoom_frame_to(const Session& s, map::Layout& layout, std::uint32_t frame,
                                 const geom::Extent& lonlat) {
    map::Element* element = map::layout::find_element(layout.elements, frame);
    if (!element) return base::fail("no such frame");
    auto* kind = element->kind.get_if<map::ElementKind::MapFrame>();
    if (!kind) return base::fail("that isn't a map frame");
    const map::Map* m = Project::find_map(s.project.maps, kind->map);
    if (!m) return base::fail(no_map(kind->map));
    const auto fit = map::layout::fit_frame(
        *m, {lonlat.min_x, lonlat.min_y, lonlat.max_x, lonlat.max_y}, element->w, element->h);
    if (!fit) return base::fail("nothing to zoom to");
    kind->center = fit->center;
    kind->scale = fit->scale;
    return {};
}

// Everything that can be refused is checked before push_element, so a failed request adds nothing
// to the layout.
CommandResult run_add_frame(Session& s, const nlohmann::json& params) {
    auto shape = shape_param(params);
    if (!shape) return base::fail(std::move(shape.error()));

    std::string map_name;
    if (const auto asked = params::get_str(params, "map")) {
        const map::Map* m = Project::find_map(s.project.maps, *asked);
        if (!m) return base::fail(no_map(*asked));
        map_name = m->name;
    } else {
        map_name = s.map().name;
    }

    const auto index = s.layout_param(params);
    if (!index) return base::fail(std::move(index.error()));
    map::Layout& layout = s.project.layouts[*index];
    if (auto room = room_for_element(layout); !room) return base::fail(std::move(room.error()));

    // Each new frame steps 5 mm down and right of the one before.
    const double step = 5.0 * static_cast<double>(layout.elements.size());
    const Box fallback{15.0 + step, 25.0 + step, layout.width / 2.0, layout.height / 2.0};
    const auto box = read_box(params, layout.width, layout.height, fallback);
    if (!box) return base::fail(std::move(box.error()));

    // Built after the box is settled because it needs the final width.
    map::ElementKind::MapFrame kind =
        frame_from_view(s, std::move(map_name), box->w, std::move(*shape));
    const std::uint32_t id =
        layout.push_element("Map Frame", box->x, box->y, box->w, box->h, std::move(kind));
    return nlohmann::json{{"element", id}};
}

CommandResult run_frame_zoom(Session& s, const nlohmann::json& params) {
    const auto index = s.layout_param(params);
    if (!index) return base::fail(std::move(index.error()));
    map::Layout& layout = s.project.layouts[*index];

    // "element" names the frame too, and wins over "frame".
    std::uint32_t id = 0;
    if (params.is_object() && params.contains("element")) {
        // The value is passed on under the name pick_frame reads, so both spellings follow the
        // same rules.
        const nlohmann::json as_frame{{"frame", params.at("element")}};
        auto picked = pick_frame(layout.elements, as_frame);
        if (!picked) return base::fail(std::move(picked.error()));
        id = *picked;
    } else {
        auto picked = pick_frame(layout.elements, params);
        if (!picked) return base::fail(std::move(picked.error()));
        id = *picked;
    }
    map::Element* element = map::layout::find_element(layout.elements, id);
    if (!element) return base::fail("no such frame");
    // Must come before the branches below, since "view" writes to the frame directly.
    if (element->locked) return base::fail(locked_message(*element));
    auto* kind = element->kind.get_if<map::ElementKind::MapFrame>();
    if (!kind) return base::fail("that isn't a map frame");
    const map::Map* m = Project::find_map(s.project.maps, kind->map);
    if (!m) return base::fail(no_map(kind->map));

    const std::string_view to = params::get_str(params, "to").value_or("view");
    geom::Extent extent;
    if (to == "view") {
        // The frame's map gives the place and the ground; the active map the turn.
        const map::Camera& active = s.map().camera;
        kind->center = m->center_lon_lat();
        // The scale depends on the element's width: a frame half as wide gets twice the
        // denominator for the same ground.
        kind->scale = view_scale(s, *m, element->w);
        kind->bearing = active.bearing;
        kind->pitch = active.pitch;
        return nlohmann::json{{"element", id}};
    } else if (to == "full") {
        extent = m->visible_extent();
    } else if (to == "selection") {
        extent = m->selection_extent();
    } else if (to == "layer") {
        const auto name = params::get_str(params, "layer");
        if (!name) return base::fail("layer is required");
        const map::Layer* layer = m->find_layer_by_name(*name);
        if (!layer) return base::fail("no layer '" + base::text::quoted_prefix(*name) + "'");
        extent = layer->extent();
    } else {
        return base::fail("unknown zoom '" + base::text::quoted_prefix(to) + "'");
    }
    // Only "full", "selection" and "layer" get this far; "view" has already returned.
    if (extent.is_empty()) return base::fail("nothing to zoom to");
    auto zoomed = zoom_frame_to(s, layout, id, extent);
    if (!zoomed) return base::fail(std::move(zoomed.error()));
    return nlohmann::json{{"element", id}};
}

}  // namespace orvella::engine::layout
