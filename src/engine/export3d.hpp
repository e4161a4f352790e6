#pragma once
// The Wavefront OBJ text of one layer of the session, as share.export3d
// writes it (the writer itself is data/obj).
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "data/io/scene3d.hpp"
#include "geom/geometry.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::engine::export3d {

// The OBJ writer's pieces, under the names the command has always used.
using data::obj::kMaxTextBytes;
using data::obj::open_rings;
using data::obj::Plane;
using data::obj::plane_for;
using data::obj::to_local_metres;

// The OBJ text for the parameters "layer", "heightField", "height" and
// "zScale", or the error text. `max_bytes` is the size beyond which the text
// is refused (checked after each feature part).
base::Result<std::string> build(const Session& s, const nlohmann::json& params,
                                std::size_t max_bytes = kMaxTextBytes);

}  // namespace orvella::engine::export3d
