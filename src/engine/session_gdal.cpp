// Vector files only GDAL reads: converted layer by layer (a layer of mixed
// geometry family by family) into FlatGeobuf files in the conversion cache,
// which are then added as a multi-layer result. File geodatabases take the
// same road while the program has no geodatabase reader of its own.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/external/gdal.hpp"
#include "data/external/gdal_vector.hpp"
#include "data/io/paths.hpp"
#include "engine/adding.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/source_openers.hpp"

namespace orvella::engine {

CommandResult Session::add_gdal_vector(const nlohmann::json& params, const std::string& path) {
    const std::optional<std::string> crs = nonblank_param(params, "crs");
    // A blank layer names none: GDAL then converts every layer.
    const std::optional<std::string> layer = nonblank_param(params, "layer");

    auto converted = data::GdalVectorBridge::open_all(path, layer, crs);
    if (!converted) return base::fail(path + ": " + converted.error().to_text());
    for (const std::string& warning : converted->warnings) message(path + ": " + warning, MessageLevel::Error);

    const std::string source_text = data::absolute_text(path);
    std::vector<ResultLayer> layers;
    layers.reserve(converted->layers.size());
    for (data::GdalVectorLayer& l : converted->layers) {
        map::GdalOrigin origin;
        origin.path = source_text;
        origin.layer = l.layer;
        origin.family = geometry_family_of_code(l.family);
        origin.crs = crs;
        layers.push_back(ResultLayer{l.path.string(), std::move(l.title), std::move(origin), l.unprojected});
    }
    return add_result_layers(params, path, source_text, std::move(layers));
}

CommandResult Session::add_geodatabase(const nlohmann::json& params, const std::string& path) {
    // The program has no geodatabase reader of its own yet: GDAL reads the
    // whole folder. A native reader goes in front of this, with GDAL taking
    // the folder when that reader fails and the tables it cannot read.
    if (data::gdal::vector_programs_found()) return add_gdal_vector(params, path);
    return base::fail(path +
                      ": file geodatabases are read through GDAL until the program reads them itself (install GDAL)");
}

}  // namespace orvella::engine
