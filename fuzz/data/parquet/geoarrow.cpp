// The nested geometry encodings assembled from any levels and values: the
// first byte picks the encoding and the levels' thresholds, every later pair
// of bytes is one slot (repetition level, definition level). Whatever they
// say, nothing reads past the values, and a result has one geometry slot per
// row (slot with repetition level 0) with its parts never empty.
#include "data/parquet/geoarrow.hpp"

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "check.hpp"
#include "data/parquet/reader.hpp"

namespace op = orvella::data::parquet;

namespace {

bool parts_not_empty(const orvella::geom::Geometry& g) {
    if (const auto* l = std::get_if<orvella::geom::MultiLineString>(&g.value)) {
        if (l->lines.empty()) return false;
        for (const auto& line : l->lines)
            if (line.empty()) return false;
    }
    if (const auto* m = std::get_if<orvella::geom::MultiPolygon>(&g.value)) {
        if (m->polygons.empty()) return false;
        for (const auto& p : m->polygons) {
            if (p.empty()) return false;
            for (const auto& r : p)
                if (r.empty()) return false;
        }
    }
    if (const auto* p = std::get_if<orvella::geom::MultiPoint>(&g.value)) return !p->points.empty();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    constexpr op::GeometryEncoding kEncodings[] = {op::GeometryEncoding::Point,
                                                   op::GeometryEncoding::LineString,
                                                   op::GeometryEncoding::Polygon,
                                                   op::GeometryEncoding::MultiPoint,
                                                   op::GeometryEncoding::MultiLineString,
                                                   op::GeometryEncoding::MultiPolygon,
                                                   op::GeometryEncoding::Wkb};
    const op::GeometryEncoding encoding = kEncodings[data[0] % 7];
    const int depth = op::list_depth(encoding);
    // Levels as a schema of optional lists of optional elements gives them.
    op::NestedLevels levels;
    levels.present = (data[0] >> 3) & 1;
    std::int16_t def = levels.present;
    for (int k = 0; k < depth; ++k) {
        def = static_cast<std::int16_t>(def + 1 + ((data[0] >> (4 + k)) & 1));
        levels.element.push_back(def);
    }
    op::ColumnValues x, y;
    x.type = y.type = op::PhysicalType::Double;
    x.max_definition_level = y.max_definition_level = static_cast<std::int16_t>(def + 1);
    x.max_repetition_level = y.max_repetition_level = static_cast<std::int16_t>(depth);
    std::size_t rows = 0;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const std::int16_t r = static_cast<std::int16_t>(data[i] % (depth + 2));
        const std::int16_t d = static_cast<std::int16_t>(data[i + 1] % (def + 3));
        x.repetition_levels.push_back(r);
        x.definition_levels.push_back(d);
        if (r == 0) ++rows;
        if (d == x.max_definition_level) {
            x.doubles.push_back(static_cast<double>(i));
            y.doubles.push_back(static_cast<double>(size - i));
        }
    }
    if (depth == 0) x.repetition_levels.clear();
    y.repetition_levels = x.repetition_levels;
    y.definition_levels = x.definition_levels;
    auto out = op::assemble_geometries(encoding, levels, x, y);
    if (auto* geometries = std::get_if<0>(&out)) {
        if (depth == 0) rows = x.definition_levels.size();
        fuzz::check(geometries->size() == rows);
        for (const auto& g : *geometries)
            if (g) fuzz::check(parts_not_empty(*g));
    }
    return 0;
}
