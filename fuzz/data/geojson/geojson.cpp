// Reading hostile GeoJSON text: never crash; a failure placed in the text is
// the JSON reader's own message for the whole text; a successful read keeps
// its invariants (ids ascending from 1, one value per field, a skipped count
// is said), the streaming path reads exactly what the tree reader
// reads from the same document, and what it reads writes back to text that
// reads again.
#include "data/geojson/geojson.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"

namespace od = orvella::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = od::geojson::read(text, "fuzz");
    if (!read) {
        if (read.error().rfind("GeoJSON: ", 0) != 0) __builtin_trap();
        if (read.error().find(" at line ") != std::string::npos) {
            auto whole = orvella::base::json::parse(orvella::base::text::skip_bom(text));
            if (whole || read.error() != "GeoJSON: " + whole.error()) __builtin_trap();
        }
        return 0;
    }
    const od::Dataset& d = read->dataset;
    std::uint64_t id = 0;
    for (const auto& f : d.features()) {
        if (f.id != ++id) __builtin_trap();
        if (f.attrs.size() != d.fields.size()) __builtin_trap();
    }
    // Skipped features are said; the other warnings are the crs member's.
    if (read->skipped > 0 &&
        std::find(read->warnings.begin(), read->warnings.end(),
                  od::geojson::unreadable_warning(read->skipped)) == read->warnings.end())
        __builtin_trap();
    if (read->warnings.size() > (read->skipped > 0 ? 2u : 1u)) __builtin_trap();
    if (auto whole = orvella::base::json::parse(orvella::base::text::skip_bom(text))) {
        auto tree = od::geojson::read_value(*whole, "fuzz", size);
        if (tree) {
            if (tree->dataset.fields != d.fields || tree->dataset.features() != d.features() ||
                tree->skipped != read->skipped || tree->dataset.geometry_type != d.geometry_type)
                __builtin_trap();
        } else if (whole->is_object() && whole->contains("type") && (*whole)["type"].is_string()) {
            __builtin_trap();
        }
    }
    const std::string out = od::io::dataset_to_geojson(d).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string direct;
    od::io::write_geojson_text(d, direct);
    if (direct != out) __builtin_trap();
    auto back = od::geojson::read(out, "fuzz");
    if (!back) __builtin_trap();
    if (back->dataset.feature_count() + back->skipped != d.feature_count()) __builtin_trap();
    return 0;
}
