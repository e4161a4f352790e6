// A whole shapefile set read from the fuzz bytes in memory: whatever the
// bytes, nothing crashes or allocates beyond what they hold; a failure is a
// "Shapefile: " message; a read gives no more features than records or rows,
// ids 1, 2, 3, ..., one value per field, and a layer kind that agrees with
// the geometries it holds. The read in small blocks (its parallel steps)
// gives the same warnings and the same features as the read in order.
//
// Input layout: two little-endian 32-bit lengths (of the .shp and of the
// .shx part, each cut to what remains; a .shx of length 0 is absent), then
// the .shp, the .shx and the .dbf bytes one after another.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "check.hpp"
#include "data/shp/shp.hpp"
#include "data/shp/shp_internal.hpp"

namespace od = orvella::data;
namespace shp = orvella::data::shp;
using fuzz::check;

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::span<const std::uint8_t> rest(data + 8, size - 8);
    auto take = [&](std::size_t n) {
        n = std::min(n, rest.size());
        auto part = rest.first(n);
        rest = rest.subspan(n);
        return part;
    };
    const auto shp_bytes = take(le32(data));
    const auto shx_bytes = take(le32(data + 4));
    shp::ShpParts parts;
    parts.shp.assign(shp_bytes.begin(), shp_bytes.end());
    if (!shx_bytes.empty()) parts.shx.emplace(shx_bytes.begin(), shx_bytes.end());
    parts.dbf.assign(rest.begin(), rest.end());

    auto r = shp::read_parts_in_blocks(parts, "fuzz", std::nullopt, 0);
    auto blocks = shp::read_parts_in_blocks(parts, "fuzz", std::nullopt, 1 + size % 5);
    check(r.has_value() == blocks.has_value());
    if (!r) {
        check(r.error().to_text().rfind("Shapefile: ", 0) == 0);
        check(blocks.error().to_text() == r.error().to_text());
        return 0;
    }
    check(blocks->warnings == r->warnings);
    check(blocks->dataset.fields == r->dataset.fields);
    check(blocks->dataset.geometry_type == r->dataset.geometry_type);
    check(blocks->dataset.feature_count() == r->dataset.feature_count());
    for (std::size_t i = 0; i < r->dataset.feature_count(); ++i) {
        const od::Feature& a = r->dataset.features()[i];
        const od::Feature& b = blocks->dataset.features()[i];
        // NaN coordinates compare unequal to themselves: the shapes are told
        // apart by their kind and point count.
        check(a.id == b.id && a.attrs.size() == b.attrs.size());
        check(a.geometry.has_value() == b.geometry.has_value());
        if (a.geometry)
            check(a.geometry->tag() == b.geometry->tag() &&
                  a.geometry->vertex_count() == b.geometry->vertex_count());
    }
    const od::Dataset& ds = r->dataset;
    // Each feature takes a row of at least one byte; walked in file order,
    // a record of at least its 8-byte header and 4 content bytes.
    check(ds.feature_count() <= parts.dbf.size());
    if (!parts.shx) check(ds.feature_count() <= parts.shp.size() / 12);
    std::uint64_t id = 0;
    bool any_geometry = false;
    for (const od::Feature& f : ds.features()) {
        check(f.id == ++id);
        check(f.attrs.size() == ds.fields.size());
        any_geometry = any_geometry || f.geometry.has_value();
    }
    check(any_geometry == (ds.geometry_type != orvella::geom::GeometryType::None));
    check(!ds.crs && !ds.crs_incomplete);
    return 0;
}
