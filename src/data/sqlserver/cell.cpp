#include "data/sqlserver/cell.hpp"

#include <cmath>
#include <string_view>
#include <type_traits>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data::sqlserver {

namespace {

std::optional<std::int64_t> whole_float(double v) {
    // NaN fails both tests; infinities fail the magnitude one.
    if (!(std::fabs(v) < 9e18) || std::trunc(v) != v) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

}  // namespace

const Cell& cell(const SqlServerRow& row, std::size_t column) {
    static const Cell kNull = NullCell{};
    return column < row.size() ? row[column] : kNull;
}

std::optional<std::int64_t> cell_integer(const Cell& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::int64_t> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
                          std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
                return static_cast<std::int64_t>(v);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                return whole_float(static_cast<double>(v));
            } else if constexpr (std::is_same_v<T, std::string>) {
                return base::parse_i64(base::text::trim(v), true);
            } else {
                return std::nullopt;
            }
        },
        value);
}

std::optional<std::string> cell_text(const Cell& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    const auto* guid = std::get_if<GuidCell>(&value);
    if (!guid) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < guid->bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[guid->bytes[i] >> 4];
        out += kHex[guid->bytes[i] & 0x0F];
    }
    return out;
}

std::optional<double> cell_float(const Cell& value) {
    return std::visit(
        [](const auto& v) -> std::optional<double> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
                          std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
                return static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                if (!std::isfinite(v)) return std::nullopt;
                return static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                const auto d = base::parse_f64(base::text::trim(v),
                                               {.allow_inf_nan = false, .overflow_to_inf = false});
                if (!d || !std::isfinite(*d)) return std::nullopt;
                return *d;
            } else {
                return std::nullopt;
            }
        },
        value);
}

}  // namespace orvella::data::sqlserver
