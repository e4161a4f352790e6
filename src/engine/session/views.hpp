#pragma once
// The session's view history: the views the active map showed, to go back
// and forward through, kept for one projection at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvella::map {
struct Camera;
}

namespace orvella::engine {

inline constexpr std::size_t kViewHistoryLimit = 50;

// One recorded view: centre x, centre y (map units), resolution, bearing and
// pitch, the quantities of a map's camera.
struct CameraEntry {
    double x = 0.0;
    double y = 0.0;
    double res = 0.0;
    double bearing = 0.0;
    double pitch = 0.0;

    static CameraEntry of(const map::Camera& c);
    void apply_to(map::Camera& c) const;
    bool operator==(const CameraEntry&) const = default;
};

// A zoom to a just-added tile layer that waits for the layer's source (an
// archive header or a style document): the layer's address and the camera of
// the active map when it was asked for. Never saved.
struct PendingTileZoom {
    std::string url;
    CameraEntry camera;
};

struct ViewHistory {
    std::optional<CameraEntry> last_view;
    std::vector<CameraEntry> back_views;  // oldest first, at most 50
    std::vector<CameraEntry> forward_views;
    // The projection the history belongs to.
    std::string key;

    // Forgets the history when it belongs to another projection than `projection`.
    void sync(const std::string& projection);
    // Records `current` as the view shown: the last view goes onto the back
    // list when `current` differs from it by more than two pixels, 1 % in
    // scale or half a degree of bearing or pitch.
    void note(const CameraEntry& current);
};

}  // namespace orvella::engine
