// The map tokens of layout and graphics texts.
#include "map/layout/placeholders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "data/dates.hpp"
#include "geom/bodies.hpp"

namespace orvella::map::layout {

namespace {

constexpr double kMaxScaleText = 1e15;
// The length of the longest token, "{layers}" or "{center}".
constexpr std::size_t kLongestToken = 8;

}  // namespace

std::pair<std::string, std::string> date_time_text(std::uint64_t time) {
    return data::utc_date_time(time);
}

std::string scale_text(double scale) {
    const double v = std::isnan(scale) ? 0.0 : std::clamp(scale, 0.0, kMaxScaleText);
    // "%.0f" rounds the exact binary value to nearest, an exact half to even.
    char digits[32];
    const int n = std::snprintf(digits, sizeof digits, "%.0f", v);
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::string out;
    out.reserve(len + len / 3);
    for (std::size_t i = 0; i < len; ++i) {
        if (i > 0 && (len - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string expand_placeholders(std::string_view text, const PlaceholderContext& context) {
    if (text.find('{') == std::string_view::npos) return std::string(text);
    const auto [date, time] = date_time_text(context.time);
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        // No token is longer than "{layers}": the closing brace is looked
        // for only that far, so a run of "{" stays linear.
        const std::size_t window = text.substr(open + 1, kLongestToken - 1).find('}');
        const std::size_t close = window == std::string_view::npos ? window : open + 1 + window;
        const std::string_view token = close == std::string_view::npos
                                           ? std::string_view{}
                                           : text.substr(open, close - open + 1);
        bool known = true;
        if (token.empty()) {
            known = false;
        } else if (token == "{map}") {
            out += context.map;
        } else if (token == "{crs}") {
            out += context.crs;
        } else if (token == "{date}") {
            out += date;
        } else if (token == "{time}") {
            out += time;
        } else if (token == "{scale}") {
            out += "1:";
            out += scale_text(context.scale);
        } else if (token == "{layers}") {
            out += std::to_string(context.layers);
        } else if (token == "{center}") {
            out += geom::lonlat_text(context.center.x, context.center.y);
        } else {
            known = false;
        }
        if (known) {
            at = close + 1;
        } else {
            // The brace stays; a token may still begin right after it ("{{map}").
            out += '{';
            at = open + 1;
        }
    }
    return out;
}

}  // namespace orvella::map::layout
