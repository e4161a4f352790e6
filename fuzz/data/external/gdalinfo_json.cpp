// Hostile gdalinfo output: never crash; the one-pass readers accept exactly
// what the whole-document reader accepts, with the same message, and agree
// with the members picked out of the whole document; what they read keeps to
// its shape (ordered, finite-or-absent pixel width, at most 256 subdatasets
// whose labels hold no colon).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "data/external/gdal_raster.hpp"

namespace data = orvella::data;

namespace {

// Rebuilds the expected result of subdataset_names by walking the parsed tree. A level that is
// absent or has the wrong type gives an empty list rather than a failure, so a document without
// subdatasets still compares equal.
std::vector<std::string> names_of_document(const nlohmann::json& doc) {
    std::vector<std::string> names;
    if (!doc.is_object()) return names;
    const auto metadata = doc.find("metadata");
    if (metadata == doc.end() || !metadata->is_object()) return names;
    const auto list = metadata->find("SUBDATASETS");
    if (list == metadata->end() || !list->is_object()) return names;
    // Names count from 1 and end at the first gap or non-text value: with SUBDATASET_1_NAME and
    // SUBDATASET_3_NAME present, only the first is returned.
    for (int i = 1; i <= 256; ++i) {
        const auto name = list->find("SUBDATASET_" + std::to_string(i) + "_NAME");
        if (name == list->end() || !name->is_string()) break;
        names.push_back(name->get<std::string>());
    }
    return names;
}

// The array and length tests must come before the indexing, because a const JSON value can't be
// indexed past its end, nor by position when it is an object.
std::optional<double> number_at(const nlohmann::json& list, std::size_t i) {
    if (!list.is_array() || list.size() <= i || !list[i].is_number()) return std::nullopt;
    return list[i].get<double>();
}

// Two absent values match and so do two NaNs, which == alone would call different.
bool same_number(std::optional<double> a, std::optional<double> b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b || (std::isnan(*a) && std::isnan(*b));
}

// The probe's members as the document shows them, compared with the reading.
bool agrees_with_document(const nlohmann::json& doc, const data::GdalInfo& info) {
    std::optional<double> width;
    bool has_crs = false, geographic = false, bounds = false;
    if (doc.is_object()) {
        if (auto c = doc.find("cornerCoordinates"); c != doc.end() && c->is_object()) {
            const auto ul = c->find("upperLeft");
            const auto lr = c->find("lowerRight");
            // The end tests stand first so that neither iterator is dereferenced when its corner
            // is missing. One non-number among the four coordinates means no bounds.
            bounds = ul != c->end() && lr != c->end() && number_at(*ul, 0) && number_at(*ul, 1) &&
                     number_at(*lr, 0) && number_at(*lr, 1);
            // Corners may come in either order: x values 10 and 2 must give xmin 2. When only one
            // side has bounds, the comparison in the return statement catches it.
            if (bounds && info.bounds) {
                if (info.bounds->xmin != std::min(*number_at(*ul, 0), *number_at(*lr, 0)))
                    return false;
                if (info.bounds->ymax != std::max(*number_at(*ul, 1), *number_at(*lr, 1)))
                    return false;
            }
        }
        if (auto t = doc.find("geoTransform"); t != doc.end()) {
            // The sign is dropped, so a second element of -30 gives width 30; a missing or
            // non-finite one leaves the width absent.
            if (auto w = number_at(*t, 1); w && std::isfinite(*w)) width = std::fabs(*w);
        }
        if (auto s = doc.find("coordinateSystem"); s != doc.end() && s->is_object()) {
            if (auto w = s->find("wkt"); w != s->end() && w->is_string()) {
                // Takes a reference to the string inside doc, since a view of a temporary copy
                // would dangle after this statement.
                const std::string_view trimmed =
                    orvella::base::text::trim(w->get_ref<const std::string&>());
                // WKT of nothing but white space counts as no coordinate system, and then
                // geographic stays false too.
                has_crs = !trimmed.empty();
                geographic = trimmed.starts_with("GEOGCRS") || trimmed.starts_with("GEOGCS");
            }
        }
    }
    return bounds == info.bounds.has_value() && same_number(width, info.pixel_width) &&
           has_crs == info.has_crs && geographic == info.geographic;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const auto whole = orvella::base::json::parse(text);
    auto info = data::gdal::read_gdal_info(text);
    auto names = data::gdal::subdataset_names(text);
    // Both readers must succeed exactly when the full parse does. From here on, testing whole
    // alone tells whether info and names hold a value.
    if (info.has_value() != whole.has_value() || names.has_value() != whole.has_value())
        __builtin_trap();
    if (!whole) {
        if (info.error() != whole.error() || names.error() != whole.error()) __builtin_trap();
        return 0;
    }
    if (info->bounds &&
        (info->bounds->xmin > info->bounds->xmax || info->bounds->ymin > info->bounds->ymax)) {
        __builtin_trap();
    }
    // Written as a negated conjunction so that NaN traps as well; zero is an accepted width.
    if (info->pixel_width && !(std::isfinite(*info->pixel_width) && *info->pixel_width >= 0))
        __builtin_trap();
    if (info->geographic && !info->has_crs) __builtin_trap();
    if (!agrees_with_document(*whole, *info)) __builtin_trap();

    // Order counts here as well as content, because the vectors are compared element by element.
    if (*names != names_of_document(*whole)) __builtin_trap();
    if (names->size() > 256) __builtin_trap();
    for (const auto& label : data::gdal::other_subdatasets(*names, std::nullopt))
        if (label.find(':') != std::string::npos) __builtin_trap();
    if (!names->empty()) {
        // The first name must be found at index 0, even when the same name occurs again later in
        // the list.
        if (data::gdal::find_subdataset(*names, (*names)[0]) != 0u) __builtin_trap();
        // Passing a name from the list must leave out at least one entry, so the result is
        // strictly shorter.
        if (data::gdal::other_subdatasets(*names, (*names)[0]).size() >= names->size())
            __builtin_trap();
    }
    return 0;
}
