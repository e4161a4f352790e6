// One .shp record's content decoded and boxed: whatever the bytes, nothing
// crashes or allocates beyond what they hold; a decoded shape never has more
// points than the content could store; a point's box holds the point; a box
// is either wholly present or wholly absent, and holds the stored box.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <variant>

#include "check.hpp"
#include "data/shp/record.hpp"

namespace shp = orvella::data::shp;
namespace geom = orvella::geom;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> content(data, size);
    const shp::DecodedRecord r = shp::decode_record(content);
    check((r.kind == shp::DecodedRecord::Kind::Shape) == r.geometry.has_value());
    if (r.geometry) check(r.geometry->vertex_count() <= size / 16 + 1);

    const shp::RecordBox box = shp::record_box(content);
    const bool any_nan = std::isnan(box.min_x) || std::isnan(box.min_y) || std::isnan(box.max_x) ||
                         std::isnan(box.max_y);
    const bool all_nan = std::isnan(box.min_x) && std::isnan(box.min_y) && std::isnan(box.max_x) &&
                         std::isnan(box.max_y);
    check(!any_nan || all_nan);
    if (r.geometry) {
        if (const auto* p = std::get_if<geom::Point>(&r.geometry->value);
            p && std::isfinite(p->c.x) && std::isfinite(p->c.y)) {
            check(double(box.min_x) <= p->c.x && p->c.x <= double(box.max_x));
            check(double(box.min_y) <= p->c.y && p->c.y <= double(box.max_y));
        }
    }
    // A box of a multi-part record holds the stored double-precision box.
    if (!any_nan && size >= 36 && content[0] != 1 && content[0] != 11 && content[0] != 21) {
        double stored[4];
        std::memcpy(stored, data + 4, sizeof stored);  // little-endian host
        check(double(box.min_x) <= stored[0] && double(box.min_y) <= stored[1]);
        check(double(box.max_x) >= stored[2] && double(box.max_y) >= stored[3]);
    }
    return 0;
}
