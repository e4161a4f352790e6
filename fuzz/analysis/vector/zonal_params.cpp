// Hostile Zonal Statistics parameters: the band and statistic readers never
// crash; what they accept is a non-empty list without repeats (bands below
// the band count), and an error stays short whatever the input held.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "analysis/raster/band_select.hpp"
#include "analysis/vector/zonal_tool.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace {

// A message quotes at most 64 characters of the input, each written as up to
// six bytes.
constexpr std::size_t kLongestError = 1024;

template <class T>
void check_list(const std::vector<T>& list) {
    if (list.empty()) __builtin_trap();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::find(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, list.end(), list[i]) !=
            list.end()) {
            __builtin_trap();
        }
    }
}

void check_error(const std::string& error) {
    if (error.empty() || error.size() > kLongestError ||
        !orvella::base::text::is_valid_utf8(error)) {
        __builtin_trap();
    }
}

void check_bands(const orvella::base::Result<std::vector<std::size_t>>& bands,
                 std::uint64_t count) {
    if (!bands) return check_error(bands.error());
    check_list(*bands);
    for (const std::size_t b : *bands) {
        if (b >= count) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint64_t count = data[0] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    check_bands(orvella::analysis::rasterops::parse_band_selection(text, count), count);
    auto params = orvella::base::json::parse(text);
    if (!params) return 0;
    if (params->is_object() && params->contains("bands")) {
        check_bands(orvella::analysis::zonal::parse_bands((*params)["bands"], count), count);
    }
    const auto stats = orvella::analysis::zonal::parse_stats(*params);
    if (stats) {
        check_list(*stats);
        if (stats->size() > 6) __builtin_trap();
    } else {
        check_error(stats.error());
    }
    return 0;
}
