// Arbitrary small layers and parameters for Select Layer By Location: points,
// lines and polygons of a few vertices each (rings that cross themselves,
// collapse or hold values that are not finite among them), a selection on
// the selecting layer and the distance, units and invert options, all from
// the bytes. The run never crashes; when it succeeds the selection is
// ascending, without repeats, below the feature count and only of features
// with a shape, and the message counts it; when it fails the text is short.
#include "analysis/vector/select_location.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "check.hpp"
#include "data/dataset.hpp"

namespace an = orvella::analysis;
namespace data = orvella::data;
namespace geom = orvella::geom;

namespace {

constexpr std::size_t kLongestError = 1024;
constexpr std::size_t kMostFeatures = 12;

class TwoLayers : public an::EmptyToolHost {
  public:
    data::Dataset input{"input", geom::GeometryType::Polygon, {}};
    data::Dataset select{"select", geom::GeometryType::Polygon, {}};
    std::vector<std::uint64_t> selection;

    const data::Dataset* layer_by_name(std::string_view name) override {
        if (name == input.name) return &input;
        if (name == select.name) return &select;
        return nullptr;
    }
    std::span<const std::uint64_t> selected_ids(std::string_view layer) override {
        return layer == select.name ? std::span<const std::uint64_t>(selection)
                                    : std::span<const std::uint64_t>();
    }
};

// Reads the bytes in order; 0 once they run out.
struct Bytes {
    const std::uint8_t* at;
    const std::uint8_t* end;
    std::uint8_t next() { return at < end ? *at++ : 0; }
    bool left() const { return at < end; }
};

// Mostly small degrees on a coarse lattice, so shapes touch and cross, and a
// few values the projection and GEOS find awkward.
double coordinate(std::uint8_t b) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    switch (b) {
        case 255:
            return std::numeric_limits<double>::quiet_NaN();
        case 254:
            return inf;
        case 253:
            return -inf;
        case 252:
            return 1e308;
        case 251:
            return 90;
        case 250:
            return 180;
        case 249:
            return -180;
        case 248:
            return 179.999;
        default:
            return (static_cast<int>(b) - 124) * 0.5;
    }
}

std::vector<geom::Coord> coords(Bytes& in, std::size_t count) {
    std::vector<geom::Coord> out;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = coordinate(in.next());
        out.push_back({x, coordinate(in.next())});
    }
    return out;
}

std::optional<geom::Geometry> shape(Bytes& in) {
    const std::uint8_t kind = in.next();
    const std::size_t count = kind >> 4 & 7;
    switch (kind & 3) {
        case 0: {
            if (kind & 4) return std::nullopt;
            const double x = coordinate(in.next());
            return geom::Geometry::point(x, coordinate(in.next()));
        }
        case 1:
            return geom::Geometry(geom::MultiPoint{coords(in, count)});
        case 2:
            return geom::Geometry(geom::MultiLineString{{coords(in, count)}});
        default: {
            geom::Polygon polygon{coords(in, count)};
            if (kind & 4) polygon.push_back(coords(in, in.next() % 6));
            return geom::Geometry(geom::MultiPolygon{{std::move(polygon)}});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    Bytes in{bytes, bytes + size};
    const std::uint8_t options = in.next();
    const std::uint8_t distance = in.next();
    TwoLayers host;
    const std::size_t inputs = in.next() % kMostFeatures;
    for (std::size_t i = 0; i < inputs && in.left(); ++i) host.input.push_feature(shape(in), {});
    const std::size_t selecting = in.next() % kMostFeatures;
    for (std::size_t i = 0; i < selecting && in.left(); ++i)
        host.select.push_feature(shape(in), {});
    if (options & 0x40) {
        for (std::size_t i = in.next() % 4; i > 0; --i) host.selection.push_back(in.next() % 16);
    }

    nlohmann::json params = {{"input", "input"}, {"select", options & 0x80 ? "nowhere" : "select"}};
    static const char* const kUnits[] = {"Kilometers", "Meters", "Miles", "Feet",
                                         "",           "miles ", "Yards", "Kilometers"};
    params["units"] = kUnits[options & 7];
    if (options & 8) params["invert"] = "Yes";
    // Distances up to a few hundred kilometres, a few past the limit, and texts.
    switch (options >> 4 & 3) {
        case 0:
            break;
        case 1:
            params["distance"] = distance * 2.0 - 20.0;
            break;
        case 2:
            params["distance"] = std::string(" ") + std::to_string(distance * 25) + " ";
            break;
        default:
            params["distance"] = distance < 128 ? 5000.0 + distance * 1e-3 : 1e308;
            break;
    }

    const auto out = an::select_location::run(host, params, 1 + (options & 1));
    if (!out) {
        fuzz::check(!out.error().empty() && out.error().size() <= kLongestError &&
                    orvella::base::text::is_valid_utf8(out.error()));
        return 0;
    }
    const auto* selection = std::get_if<an::Selection>(&out->result);
    fuzz::check(selection != nullptr && selection->layer == "input");
    const auto& features = host.input.features();
    for (std::size_t i = 0; i < selection->rows.size(); ++i) {
        const std::uint64_t row = selection->rows[i];
        fuzz::check(row < features.size() && features[row].geometry.has_value());
        fuzz::check(i == 0 || selection->rows[i - 1] < row);
    }
    fuzz::check(out->messages.size() == 1 &&
                out->messages[0].starts_with("Selected " + std::to_string(selection->rows.size()) +
                                             " features in input"));
    return 0;
}
