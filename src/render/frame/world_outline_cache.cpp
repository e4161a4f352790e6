// The built-in world outline through a map projection, kept per thread: frames
// drawn one after another reuse it, threads never share it, nothing is locked.
#include <string>
#include <unordered_map>

#include "map/projection/projection.hpp"
#include "map/world_outline.hpp"
#include "map/worldview.hpp"
#include "render/frame/frame.hpp"

namespace orvella::render::world_outline {

std::shared_ptr<const std::vector<geom::Geometry>> projected(const map::Projection* projection,
                                                             const std::string& key) {
    thread_local std::unordered_map<std::string, std::shared_ptr<const std::vector<geom::Geometry>>>
        cache;
    std::string full(map::worldview::current().name());
    full += ':';
    full += key;
    if (auto it = cache.find(full); it != cache.end()) return it->second;
    auto projected = std::make_shared<std::vector<geom::Geometry>>();
    const std::vector<geom::Geometry>& outline = map::world_outline::lonlat();
    projected->reserve(outline.size());
    for (const geom::Geometry& g : outline)
        projected->push_back(map::Projection::split_at_seam(projection, g));
    std::shared_ptr<const std::vector<geom::Geometry>> shared = std::move(projected);
    cache.emplace(std::move(full), shared);
    return shared;
}

}  // namespace orvella::render::world_outline
