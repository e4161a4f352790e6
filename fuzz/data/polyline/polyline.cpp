// An encoded polyline decoded at a precision taken from the first byte (0 to
// 11, so the refused precisions are reached too). Whatever the text, nothing
// crashes; a failure is one of the decoder's messages; every coordinate kept
// lies within longitude/latitude, and re-reading the same text gives the same
// result.
#include "data/polyline/polyline.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"

namespace pl = orvella::data::polyline;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const int precision = data[0] % 12;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto r = pl::PolylineCodec::decode(text, precision);
    if (!r) {
        const std::string& e = r.error();
        fuzz::check(
            e == "precision is 1 to 10 (usually 5 or 6)" ||
            e == "the polyline ends after a latitude" ||
            e == "the polyline ends in the middle of a number" ||
            e == "a number in the polyline is too long" || e == "the polyline is too long" ||
            (e.starts_with("'") && e.ends_with("' isn't part of an encoded polyline")) ||
            (e.starts_with("the polyline leaves longitude/latitude (") &&
             (e.ends_with("): is its precision 5?") || e.ends_with("): is its precision 6?"))));
        fuzz::check(precision >= 1 || e.starts_with("precision"));
        return 0;
    }
    fuzz::check(precision >= 1 && precision <= 10);
    fuzz::check(r->size() <= pl::PolylineCodec::kMaxCoordinates && r->size() <= text.size() / 2);
    for (const auto& c : *r) fuzz::check(std::fabs(c.x) <= 180 && std::fabs(c.y) <= 90);
    auto again = pl::PolylineCodec::decode(text, precision);
    fuzz::check(again && *again == *r);
    return 0;
}
