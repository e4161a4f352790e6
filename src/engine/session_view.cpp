#include <cmath>

#include "engine/session.hpp"

namespace orvella::engine {

void Session::sync_view_history() {
    const std::string key = map().projection.id();
    if (key != view_history_key) {
        back_views.clear();
        forward_views.clear();
        last_view.reset();
        view_history_key = key;
    }
}

void Session::note_view_change() {
    if (project.link_views) sync_linked_views();
    sync_view_history();
    const CameraEntry current = CameraEntry::of(map().camera);
    if (last_view) {
        const CameraEntry& last = *last_view;
        bool changed = std::fabs(current.x - last.x) > 2.0 * last.res ||
                       std::fabs(current.y - last.y) > 2.0 * last.res ||
                       std::fabs(last.res / current.res - 1.0) > 0.01;
        double turn = std::fmod(last.bearing - current.bearing, 360.0);
        if (!std::isfinite(turn)) turn = 0.0;
        if (turn <= -180.0) turn += 360.0;
        if (turn > 180.0) turn -= 360.0;
        changed = changed || std::fabs(turn) > 0.5 || std::fabs(current.pitch - last.pitch) > 0.5;
        if (!changed) return;
        back_views.push_back(last);
        if (back_views.size() > kViewHistoryLimit) back_views.erase(back_views.begin());
        forward_views.clear();
    }
    last_view = current;
}

bool Session::back_extent() {
    sync_view_history();
    if (back_views.empty()) return false;
    const CameraEntry entry = back_views.back();
    back_views.pop_back();
    forward_views.push_back(CameraEntry::of(map().camera));
    entry.apply_to(map_mut().first.camera);
    last_view = entry;
    return true;
}

bool Session::next_extent() {
    sync_view_history();
    if (forward_views.empty()) return false;
    const CameraEntry entry = forward_views.back();
    forward_views.pop_back();
    back_views.push_back(CameraEntry::of(map().camera));
    entry.apply_to(map_mut().first.camera);
    last_view = entry;
    return true;
}

bool Session::can_go_back() const {
    return !back_views.empty() && map().projection.id() == view_history_key;
}

bool Session::can_go_forward() const {
    return !forward_views.empty() && map().projection.id() == view_history_key;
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
        if (m.projection.is_globe()) continue;
        const auto p = m.project_lon_lat(centre.x, centre.y);
        if (!p) continue;
        m.camera.center = {p->x, p->y};
        m.set_scale(scale);
    }
}

}  // namespace orvella::engine
