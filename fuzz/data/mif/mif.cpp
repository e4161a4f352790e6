// MapInfo interchange bytes read whole: the input up to its first zero byte is
// the .mif, the rest (when there is a zero byte) the .mid. Whatever the bytes,
// nothing crashes; a failure is one of the reader's three messages or the
// table cell limit; every feature has one value per field, ids run 1, 2, 3,
// and every coordinate kept is finite.
#include "data/mif/mif.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "check.hpp"

namespace od = orvella::data;
namespace mif = orvella::data::mif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::span<const std::uint8_t> all(data, size);
    const auto zero = std::find(all.begin(), all.end(), std::uint8_t{0});
    const auto mif_bytes = all.first(static_cast<std::size_t>(zero - all.begin()));
    std::optional<std::span<const std::uint8_t>> mid;
    if (zero != all.end()) mid = all.subspan(mif_bytes.size() + 1);

    auto r = mif::read(mif_bytes, mid, "fuzz");
    if (!r) {
        const std::string& t = r.error().text();
        fuzz::check(r.error().kind() == od::DataError::Kind::Message);
        fuzz::check(t == "not a MIF file (no DATA section)" || t == "a bad COLUMNS count" ||
                    t == "columns cut short" ||
                    t.starts_with("MIF: the attribute table would hold "));
        return 0;
    }
    const od::Dataset& ds = r->dataset;
    fuzz::check(ds.name == "fuzz");
    std::uint64_t id = 0;
    std::size_t with_geometry = 0;
    for (const od::Feature& f : ds.features()) {
        fuzz::check(f.id == ++id);
        fuzz::check(f.attrs.size() == ds.fields.size());
        if (!f.geometry) continue;
        ++with_geometry;
        bool finite = true;
        f.geometry->all_finite(finite);
        fuzz::check(finite);
    }
    fuzz::check((with_geometry == 0) == (ds.geometry_type == orvella::geom::GeometryType::None));
    fuzz::check(r->skipped <= ds.feature_count());
    return 0;
}
