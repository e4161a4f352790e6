/*
 * Keeps a back and forward history of the active map's camera and, when the project links its
 * views, carries the active centre and scale over to the other maps. Each recorded change or step
 * first syncs the history to the active map's projection. A step moves one entry between two
 * stacks, so going back and then forward returns to the same camera.
 */
#include <cmath>

#include "engine/session.hpp"

namespace orvella::engine {

void Session::sync_view_history() {
    views.sync(map().projection.id());
}

void Session::note_view_change() {
    if (project.link_views) sync_linked_views();
    sync_view_history();
    views.note(CameraEntry::of(map().camera));
}

bool Session::back_extent() {
    sync_view_history();
    if (views.back_views.empty()) return false;
    const CameraEntry entry = views.back_views.back();
    views.back_views.pop_back();
    // The camera being left goes onto the opposite stack before it is overwritten, so next_extent
    // can return to it.
    views.forward_views.push_back(CameraEntry::of(map().camera));
    entry.apply_to(map_mut().first.camera);
    views.last_view = entry;
    return true;
}

bool Session::next_extent() {
    sync_view_history();
    if (views.forward_views.empty()) return false;
    const CameraEntry entry = views.forward_views.back();
    views.forward_views.pop_back();
    views.back_views.push_back(CameraEntry::of(map().camera));
    entry.apply_to(map_mut().first.camera);
    views.last_view = entry;
    return true;
}

bool Session::can_go_back() const {
    // Being const, this can't sync first, so it compares the key instead: entries kept under
    // another projection don't count.
    return !views.back_views.empty() && map().projection.id() == views.key;
}

bool Session::can_go_forward() const {
    return !views.forward_views.empty() && map().projection.id() == views.key;
}

void Session::sync_linked_views() {
    const map::Map& active = map();
    const geom::Coord centre = active.center_lon_lat();
    const double scale = active.camera.res *
                         active.ground_scale_at(active.camera.center[0], active.camera.center[1]) /
                         map::kPixelSize;
    const std::size_t active_index = project.active_map;
    // Copy what is read from the active map before the others change.
    for (std::size_t i = 0; i < project.maps.size(); ++i) {
        if (i == active_index) continue;
        auto& m = project.maps[i];
        // Globe maps, and maps whose projection can't place the centre, keep their cameras.
        if (m.projection.is_globe()) continue;
        const auto p = m.project_lon_lat(centre.x, centre.y);
        if (!p) continue;
        m.camera.center = {p->x, p->y};
        m.set_scale(scale);
    }
}

}  // namespace orvella::engine
