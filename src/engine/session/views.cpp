/*
 * Copies cameras to and from plain entries and records the views left behind. Calling `sync`
 * before `note` keeps views of two projections from being compared. The first view noted only
 * fills `last_view`.
 */
#include "engine/session/views.hpp"

#include <cmath>

#include "map/camera.hpp"

namespace orvella::engine {

CameraEntry CameraEntry::of(const map::Camera& c) {
    return CameraEntry{c.center[0], c.center[1], c.res, c.bearing, c.pitch};
}

void CameraEntry::apply_to(map::Camera& c) const {
    c.center = {x, y};
    c.res = res;
    c.bearing = bearing;
    c.pitch = pitch;
}

void ViewHistory::sync(const std::string& projection) {
    if (projection != key) {
        back_views.clear();
        forward_views.clear();
        last_view.reset();
        key = projection;
    }
}

void ViewHistory::note(const CameraEntry& current) {
    if (last_view) {
        const CameraEntry& last = *last_view;
        bool changed = std::fabs(current.x - last.x) > 2.0 * last.res ||
                       std::fabs(current.y - last.y) > 2.0 * last.res ||
                       std::fabs(last.res / current.res - 1.0) > 0.01;
        // From bearing 359 to 1 the difference 358 wraps to -2, a turn of two degrees.
        double turn = std::fmod(last.bearing - current.bearing, 360.0);
        if (!std::isfinite(turn)) turn = 0.0;
        if (turn <= -180.0) turn += 360.0;
        if (turn > 180.0) turn -= 360.0;
        changed = changed || std::fabs(turn) > 0.5 || std::fabs(current.pitch - last.pitch) > 0.5;
        // `last_view` stays put, so small moves add up until they pass a threshold.
        if (!changed) return;
        // Pushed before `last_view` is overwritten below, as `last` refers into it.
        back_views.push_back(last);
        if (back_views.size() > kViewHistoryLimit) back_views.erase(back_views.begin());
        forward_views.clear();
    }
    last_view = current;
}

}  // namespace orvella::engine
