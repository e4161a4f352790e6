// The texts of a publication page: lists of texts read from the parameters,
// headings set in capitals around their placeholders, the graticule step and
// its text, the placeholders' samples, and the wrapping of texts to their
// boxes before the page is drawn.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/numtext.hpp"
#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "render/layout/report/report.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace orvella::engine::layout {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxListTexts = 50;
constexpr std::size_t kMaxListTextChars = 2000;

// The round graticule steps, finest first, and the most intervals one may
// leave across the larger side.
constexpr std::array<double, 11> kGraticuleSteps = {0.01, 0.02, 0.05, 0.1,  0.25, 0.5,
                                                    1.0,  2.0,  5.0,  10.0, 15.0};
constexpr double kCoarsestStep = 30.0;
constexpr double kMaxIntervals = 5.0;

// The placeholders filled when a page is drawn whose width is fixed, and the
// widest form each takes. {map} and {crs} follow with the caller's samples.
struct FixedSample {
    std::string_view token;
    std::string_view sample;
};
constexpr std::array<FixedSample, 7> kFixedSamples = {{
    {"{date}", "0000-00-00"},
    {"{time}", "00:00"},
    {"{scale}", "1:10,000,000"},
    {"{pages}", "00"},
    {"{page}", "00"},
    {"{layers}", "00"},
    {"{center}", "00.000°S, 000.000°W"},
}};

// The serif face is drawn at the text size times this, in pixels.
constexpr double kSerifPixelsPerPoint = 1.33;

bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the placeholder token at the start of `text` ("{" letters or
// digits "}"), 0 when there is none.
std::size_t token_length(std::string_view text) {
    if (text.empty() || text[0] != '{') return 0;
    std::size_t at = 1;
    while (at < text.size() && ascii_alnum(text[at])) ++at;
    return at > 1 && at < text.size() && text[at] == '}' ? at + 1 : 0;
}

}  // namespace

base::Result<std::optional<std::vector<std::string>>> read_text_list(const json& params,
                                                                     std::string_view key) {
    using List = std::vector<std::string>;
    const json* v = given(params, key);
    if (!v) return std::optional<List>{};
    if (v->is_string()) {
        return std::optional<List>{List{std::string(
            base::text::first_chars(v->get_ref<const std::string&>(), kMaxListTextChars))}};
    }
    if (!v->is_array() || v->size() > kMaxListTexts) {
        return base::fail(std::string(key) + " is a text or a list of up to " +
                          std::to_string(kMaxListTexts) + " texts");
    }
    List out;
    out.reserve(v->size());
    for (const json& item : *v) {
        if (!item.is_string())
            return base::fail(std::string(key) + " is a text or a list of texts");
        out.emplace_back(
            base::text::first_chars(item.get_ref<const std::string&>(), kMaxListTextChars));
    }
    return std::optional<List>{std::move(out)};
}

std::string uppercase_keeping_placeholders(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The stretch since the last token is upper-cased in one go.
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t token = token_length(text.substr(at));
        if (token == 0) {
            ++at;
            continue;
        }
        out += base::text::to_upper(text.substr(plain, at - plain));
        out += text.substr(at, token);
        at += token;
        plain = at;
    }
    out += base::text::to_upper(text.substr(plain));
    return out;
}

double graticule_step(const std::array<double, 4>& extent) {
    const auto [west, south, east, north] = extent;
    const double width = east - west;
    const double height = north - south;
    double span = std::isnan(height) ? width : std::max(width, height);
    if (east < west || north < south) span = 0.0;
    for (const double step : kGraticuleSteps) {
        if (span / step <= kMaxIntervals) return step;
    }
    return kCoarsestStep;
}

std::string fill_map_tokens(std::string_view text, const MapTokens& tokens) {
    std::string out = base::text::replace_all(text, "{projection}", tokens.projection);
    out = base::text::replace_all(out, "{datum}", tokens.datum);
    return base::text::replace_all(out, "{grid}", format_grid_interval(tokens.grid_step));
}

std::string format_grid_interval(double step) {
    if (step >= 1.0) return base::plain_number(step) + "°";
    const double minutes = 60.0 * step;
    const double whole_minutes = std::round(minutes);
    if (std::abs(minutes - whole_minutes) < 1e-9) return base::plain_number(whole_minutes) + "′";
    const double seconds = std::round(3600.0 * step);
    const double mins = std::floor(seconds / 60.0);
    const double secs = std::fmod(seconds, 60.0);
    if (mins > 0) return base::plain_number(mins) + "′" + base::plain_number(secs) + "″";
    return base::plain_number(secs) + "″";
}

std::string sample_text(std::string_view text, const TextSamples& samples) {
    if (text.find('{') == std::string_view::npos) return std::string(text);
    std::string out(text);
    for (const FixedSample& f : kFixedSamples)
        out = base::text::replace_all(out, f.token, f.sample);
    out = base::text::replace_all(out, "{map}", samples.map_name);
    return base::text::replace_all(out, "{crs}", samples.crs_title);
}

std::vector<std::string> wrap_text(std::string_view text, double width_mm, double size, bool bold,
                                   const TextSamples& samples) {
    const auto size_f = static_cast<float>(size);
    const std::uint8_t weight = bold ? 1 : 0;
    return render::report::wrap_text(text, width_mm, [&](std::string_view piece) {
        return render::text::width_cached(sample_text(piece, samples), size_f, weight);
    });
}

}  // namespace orvella::engine::layout

namespace orvella::engine::publication {

std::vector<std::string> wrap_serif(std::string_view text, const layout::MapTokens& tokens,
                                    const layout::TextSamples& samples, double width_mm,
                                    double size, bool bold) {
    const std::string filled = layout::fill_map_tokens(text, tokens);
    const auto pixels = static_cast<float>(size * layout::kSerifPixelsPerPoint);
    render::TextStyle style;
    style.bold = bold;
    style.serif = true;
    return render::report::wrap_text(filled, std::max(width_mm, 1.0), [&](std::string_view piece) {
        const auto [left, right] =
            render::text::ink_bounds(layout::sample_text(piece, samples), pixels, style, 0.0F);
        return std::max(right - left, 0.0F);
    });
}

}  // namespace orvella::engine::publication
