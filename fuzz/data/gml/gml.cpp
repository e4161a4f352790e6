// GML bytes read whole. Whatever the bytes, nothing crashes; a failure names
// the path (or, for a document naming a system, may be the conversion's); a read gives at most 64
// layers of distinct names, each feature has one value per field and ids run 1, 2, 3; every
// geometry kept has the shape its kind needs (lines of 2 positions or more, rings of 4 or more, no
// empty collections), and only the first layer counts unreadable geometries.
#include "data/gml/gml.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "check.hpp"

namespace od = orvella::data;
namespace geom = orvella::geom;
namespace gml = orvella::data::gml;

namespace {

void check_shape(const geom::Geometry& g) {
    if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value)) {
        fuzz::check(!mp->points.empty());
    } else if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
        fuzz::check(!ml->lines.empty());
        for (const auto& line : ml->lines) fuzz::check(line.size() >= 2);
    } else if (const auto* mpoly = std::get_if<geom::MultiPolygon>(&g.value)) {
        fuzz::check(!mpoly->polygons.empty());
        for (const auto& polygon : mpoly->polygons) {
            fuzz::check(!polygon.empty());
            for (const auto& ring : polygon) fuzz::check(ring.size() >= 4);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto r = gml::read("fuzz.gml", std::span<const std::uint8_t>(data, size));
    if (!r) {
        // The reader's own messages name the file; only a document that names
        // a system (srsName) may fail with the conversion's own words instead.
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        fuzz::check(r.error().starts_with("fuzz.gml") ||
                    (!r.error().empty() && text.find("srsName") != std::string_view::npos));
        return 0;
    }
    fuzz::check(!r->empty() && r->size() <= gml::kMaxFeatureTypes);
    std::set<std::string> names;
    std::size_t features = 0;
    for (std::size_t i = 0; i < r->size(); ++i) {
        const auto& read = (*r)[i].read;
        const od::Dataset& ds = read.dataset;
        fuzz::check(names.insert(ds.name).second);
        fuzz::check(ds.fields.size() <= gml::kMaxFields + 1);
        fuzz::check(i == 0 || read.skipped == 0);
        fuzz::check(ds.feature_count() > 0);
        std::uint64_t id = 0;
        std::size_t with_geometry = 0;
        for (const od::Feature& f : ds.features()) {
            fuzz::check(f.id == ++id);
            fuzz::check(f.attrs.size() == ds.fields.size());
            if (!f.geometry) continue;
            ++with_geometry;
            check_shape(*f.geometry);
        }
        fuzz::check((with_geometry == 0) == (ds.geometry_type == geom::GeometryType::None));
        features += ds.feature_count();
    }
    fuzz::check((*r)[0].read.skipped <= features);
    return 0;
}
