// Source paths come from project files: the shapefile test must answer every
// text without crashing, and a path it accepts must name a ".shp" file.
#include "render/view/layer_tests.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "map/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvella::map::SourceLayer source;
    source.path = std::string(reinterpret_cast<const char*>(data), size);
    if (orvella::render::is_unopened_shapefile(source)) {
        std::string trimmed = *source.path;
        while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '.'))
            trimmed.pop_back();
        if (!orvella::base::text::ends_with_ignore_case(trimmed, ".shp")) std::abort();
    }
    return 0;
}
