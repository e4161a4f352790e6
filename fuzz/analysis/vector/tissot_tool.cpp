// Hostile parameters and map views of Tissot's indicatrix: the run never
// crashes, an error stays short, and a layer it answers holds at most 10000
// circles of 73 points each, the count its message gives, with figures that
// are Null or finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "analysis/tools.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "geom/web_mercator.hpp"

namespace an = orvella::analysis;
namespace geom = orvella::geom;

namespace {

constexpr std::size_t kLongestError = 1024;

// A Web Mercator map that cannot place the far side of the world, with a
// view taken from the input's first bytes.
class EdgeHost : public an::EmptyToolHost {
  public:
    std::optional<std::string> map_projection_text() override { return "Edge"; }
    std::optional<std::pair<double, double>> project_lonlat(double lon, double lat) override {
        if (!(std::fabs(lon) < 120.0) || !std::isfinite(lat)) return std::nullopt;
        const geom::Coord at = geom::web_mercator_forward(lon, lat);
        return std::pair{at.x, at.y};
    }
    an::MapView map_view() override { return view; }
    an::MapView view;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    EdgeHost host;
    // Four doubles of view, then the parameters.
    constexpr std::size_t kViewBytes = 4 * sizeof(double);
    if (size >= kViewBytes) {
        double v[4];
        std::memcpy(v, data, kViewBytes);
        host.view = {true, v[0], v[1], v[2], v[3]};
        data += kViewBytes;
        size -= kViewBytes;
    }
    auto params =
        orvella::base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!params) return 0;
    const auto out = an::run("tissot", host, *params);
    if (!out) {
        if (out.error().size() > kLongestError ||
            !orvella::base::text::is_valid_utf8(out.error())) {
            __builtin_trap();
        }
        return 0;
    }
    const auto* made = std::get_if<an::NewLayer>(&out->result);
    if (!made || out->messages.size() != 1) __builtin_trap();
    const auto& layer = made->dataset;
    const std::size_t count = layer.feature_count();
    if (count == 0 || count > 10000) __builtin_trap();
    if (!out->messages[0].starts_with("Tissot's indicatrix: " + std::to_string(count) + " "))
        __builtin_trap();
    for (const auto& feature : layer.features()) {
        if (feature.attrs.size() != 9) __builtin_trap();
        const auto* shape =
            feature.geometry ? std::get_if<geom::MultiPolygon>(&feature.geometry->value) : nullptr;
        if (!shape || shape->polygons.size() != 1 || shape->polygons[0].size() != 1 ||
            shape->polygons[0][0].size() != 73) {
            __builtin_trap();
        }
        for (std::size_t i = 3; i < 9; ++i) {
            const auto& value = feature.attrs[i];
            if (!value.is_null() && !(value.as_float() && std::isfinite(*value.as_float())))
                __builtin_trap();
        }
    }
    return 0;
}
