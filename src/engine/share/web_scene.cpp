// Placeholder until its writer lands (never merged to main).
#include "engine/share/web_scene.hpp"
namespace orvella::engine::web_scene {
base::Result<std::string> build_gltf(const map::Map&, double, double) { return base::fail(std::string("not built")); }
}
