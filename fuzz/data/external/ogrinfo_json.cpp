// Reading hostile ogrinfo output: never crash; the one-pass reader accepts
// exactly what the whole-document reader accepts, with the same message; a
// listing holds at most 64 layers, each with a known family code, and agrees
// with the layers picked out of the whole document.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "data/external/gdal_vector.hpp"
#include "data/external/gdal_vector_internal.hpp"
#include "geom/geometry_type.hpp"

namespace od = orvella::data;

namespace {

// The layers as the document shows them, read from the built tree.
std::vector<od::GdalLayerInfo> layers_of_document(const nlohmann::json& doc) {
    std::vector<od::GdalLayerInfo> out;
    if (!doc.is_object()) return out;
    const auto layers = doc.find("layers");
    if (layers == doc.end() || !layers->is_array()) return out;
    for (const auto& item : *layers) {
        // The cap counts accepted layers, not array items: entries skipped below don't use up a
        // place.
        if (out.size() >= od::gdal::kMaxListedLayers) break;
        if (!item.is_object()) continue;
        const auto name = item.find("name");
        const auto fields = item.find("geometryFields");
        if (name == item.end() || !name->is_string()) continue;
        // An empty list is rejected here because front() below needs at least one element.
        if (fields == item.end() || !fields->is_array() || fields->empty()) continue;
        od::GdalLayerInfo info;
        info.name = name->get<std::string>();
        const auto& first = fields->front();
        // This default stands when the first geometry field isn't an object or has no textual
        // type; the layer is still listed.
        std::string type = "Geometry";
        if (first.is_object()) {
            if (auto t = first.find("type"); t != first.end() && t->is_string())
                type = t->get<std::string>();
            // An explicit null counts as no coordinate system, while any other value counts as
            // one, even an empty object.
            if (auto c = first.find("coordinateSystem"); c != first.end() && !c->is_null())
                info.has_crs = true;
        }
        info.family = orvella::geom::family_of_type(type);
        if (auto count = item.find("featureCount"); count != item.end()) {
            // Unsigned is tested first because is_number_integer is also true for unsigned values.
            // A count of 9223372036854775808 is one above the int64 maximum and stays unset
            // instead of wrapping; negative counts take the second branch, and a fraction such as
            // 2.5 matches neither.
            if (count->is_number_unsigned()) {
                const auto v = count->get<std::uint64_t>();
                if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    info.feature_count = static_cast<std::int64_t>(v);
            } else if (count->is_number_integer()) {
                info.feature_count = count->get<std::int64_t>();
            }
        }
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace

// Runs the one-pass reader and the full parse on the same text, settles whether both accept it,
// then compares their layers one by one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto layers = od::gdal::read_ogrinfo_layers(text);
    auto whole = orvella::base::json::parse(text);
    if (!layers) {
        // A rejected text must be rejected by both, with equal errors; returning here lets the
        // code below dereference layers.
        if (whole || layers.error() != whole.error()) __builtin_trap();
        return 0;
    }
    if (!whole) __builtin_trap();
    if (layers->size() > od::gdal::kMaxListedLayers) __builtin_trap();
    for (const auto& l : *layers) {
        // Family codes are 0 to 2, or kFamilyNone for a layer outside those three.
        if (l.family > 2 && l.family != od::kFamilyNone) __builtin_trap();
    }
    const auto expected = layers_of_document(*whole);
    // Equal lengths are established before the loop, which indexes both lists with the same i.
    if (expected.size() != layers->size()) __builtin_trap();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& a = expected[i];
        const auto& b = (*layers)[i];
        // Feature counts are compared as optionals, so an absent count differs from a count of 0.
        if (a.name != b.name || a.family != b.family || a.has_crs != b.has_crs ||
            a.feature_count != b.feature_count)
            __builtin_trap();
    }
    return 0;
}
