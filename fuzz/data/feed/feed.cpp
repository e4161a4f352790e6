// Feed bytes read whole under the name "fuzz.rss". Whatever the bytes, nothing
// crashes; a failure names the path; a read gives one to three layers in the
// order points, lines, polygons, each non-empty, with the six feed fields and
// one value per field (Text or Null), ids 1, 2, 3..., positions in the
// longitude/latitude range, closed rings of at least four points, and the
// notes and skipped count on the first layer only.
#include "data/feed/feed.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "check.hpp"

namespace od = orvella::data;
namespace geom = orvella::geom;

namespace {

void check_coord(const geom::Coord& c) {
    fuzz::check(std::fabs(c.x) <= 180.0 && std::fabs(c.y) <= 90.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto r = od::feed::read_document("fuzz.rss", std::span<const std::uint8_t>(data, size));
    if (!r) {
        fuzz::check(r.error().starts_with("fuzz.rss"));
        return 0;
    }
    fuzz::check(!r->empty() && r->size() <= 3);
    const auto fields = od::feed::fields();
    static const char* kSuffix[] = {" points", " lines", " polygons"};
    std::size_t next_kind = 0;
    for (std::size_t i = 0; i < r->size(); ++i) {
        const auto& layer = (*r)[i];
        const od::Dataset& ds = layer.read.dataset;
        // Layers come in kind order, each kind at most once.
        while (next_kind < 3 && ds.name != std::string("fuzz") + kSuffix[next_kind]) ++next_kind;
        fuzz::check(next_kind < 3);
        ++next_kind;
        fuzz::check(ds.fields == fields);
        fuzz::check(ds.feature_count() > 0);
        if (i > 0) fuzz::check(layer.read.warnings.empty() && layer.read.skipped == 0);
        std::uint64_t id = 0;
        for (const od::Feature& f : ds.features()) {
            fuzz::check(f.id == ++id);
            fuzz::check(f.attrs.size() == fields.size());
            for (const od::Value& v : f.attrs) fuzz::check(v.is_null() || v.as_text() != nullptr);
            fuzz::check(f.geometry.has_value());
            const geom::Geometry& g = *f.geometry;
            if (const auto* p = std::get_if<geom::Point>(&g.value)) {
                fuzz::check(ds.geometry_type == geom::GeometryType::Point);
                check_coord(p->c);
            } else if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
                fuzz::check(ds.geometry_type == geom::GeometryType::Polyline &&
                            ml->lines.size() == 1);
                fuzz::check(ml->lines[0].size() >= 2);
                for (const auto& c : ml->lines[0]) check_coord(c);
            } else if (const auto* mp = std::get_if<geom::MultiPolygon>(&g.value)) {
                fuzz::check(ds.geometry_type == geom::GeometryType::Polygon &&
                            mp->polygons.size() == 1);
                fuzz::check(!mp->polygons[0].empty());
                for (const auto& ring : mp->polygons[0]) {
                    fuzz::check(ring.size() >= 4 && ring.front() == ring.back());
                    for (const auto& c : ring) check_coord(c);
                }
            } else {
                fuzz::check(false);
            }
        }
    }
    return 0;
}
