// GeoPackage geometry blobs and stored values: the header reader never reads
// past the blob, its WKB lies inside it, and a stored text becomes a value of
// the kind its field type allows.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "check.hpp"
#include "data/gpkg/gpkg.hpp"
#include "geom/wkb.hpp"

namespace od = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> blob(data, size);
    const od::gpkg::GpkgHeader h = od::gpkg::geometry_header(blob);
    // An unusable header must hand out neither WKB nor an envelope, so nothing half-read reaches a
    // caller.
    if (h.status == od::gpkg::GpkgHeader::Status::Unusable) {
        fuzz::check(h.wkb.empty() && !h.envelope());
    } else {
        // The WKB must run to the blob's last byte: in a 61-byte blob with a 40-byte header it is
        // the remaining 21. An empty WKB at the very end also passes.
        fuzz::check(h.wkb.data() >= blob.data() &&
                    h.wkb.data() + h.wkb.size() == blob.data() + blob.size());
        // A NaN bound fails these comparisons as well, so a returned envelope must be ordered and
        // free of NaN.
        if (const auto box = h.envelope())
            fuzz::check(box->min_x <= box->max_x && box->min_y <= box->max_y);
        (void)orvella::geom::wkb::parse(h.wkb);
    }
    // The same bytes serve as stored text, built from iterators so that zero bytes are kept.
    od::gpkg::StoredValue text{od::gpkg::StoredValue::Class::Text, 0, 0.0,
                               std::string(blob.begin(), blob.end())};
    for (od::FieldType t : {od::FieldType::Integer, od::FieldType::Double, od::FieldType::Text,
                            od::FieldType::Boolean}) {
        const od::Value v = od::gpkg::column_value(text, t);
        switch (t) {
            // Text that gives no integer may become Null, but never a Float.
            case od::FieldType::Integer:
                fuzz::check(v.is_null() || v.kind() == od::Value::Kind::Int);
                break;
            case od::FieldType::Double:
                fuzz::check(v.is_null() || v.kind() == od::Value::Kind::Float);
                break;
            // Null is not accepted here, unlike for the other types: even an empty blob must give
            // a Text value.
            case od::FieldType::Text:
                fuzz::check(v.kind() == od::Value::Kind::Text);
                break;
            case od::FieldType::Boolean:
                fuzz::check(v.is_null() || v.kind() == od::Value::Kind::Bool);
                break;
        }
    }
    return 0;
}
