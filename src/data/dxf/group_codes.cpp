/*
 * Turns the raw text of group pairs into typed values. The number, integer and text look-ups all
 * go through first_value and trim what it finds, and points and extrusions are built from the
 * number look-up. Nothing is kept between calls, so each look-up scans the pairs again from the
 * start.
 */
#include "data/dxf/group_codes.hpp"

#include <cmath>
#include <limits>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data::dxf {

// The pointer leads into the pairs themselves, so it must not outlive them or a change to their
// storage.
const std::string_view* first_value(std::span<const GroupPair> pairs, std::int64_t code) {
    for (const GroupPair& pair : pairs) {
        if (pair.code == code) return &pair.value;
    }
    return nullptr;
}

std::optional<std::string_view> first_text(std::span<const GroupPair> pairs, std::int64_t code) {
    const std::string_view* value = first_value(pairs, code);
    if (!value) return std::nullopt;
    return base::text::trim(*value);
}

namespace {

std::optional<double> finite_number(std::span<const GroupPair> pairs, std::int64_t code) {
    const std::string_view* value = first_value(pairs, code);
    if (!value) return std::nullopt;
    auto v = base::parse_f64(base::text::trim(*value));
    // Infinities and NaN count as missing, which keeps them out of every point built here.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

constexpr std::string_view kByLayer = "ByLayer";
constexpr std::string_view kByBlock = "ByBlock";

}  // namespace

std::optional<double> group_number(std::span<const GroupPair> pairs, std::int32_t code) {
    return finite_number(pairs, code);
}

bool group_code_has_number(std::span<const GroupPair> pairs, std::int32_t code) {
    return finite_number(pairs, code).has_value();
}

std::optional<std::int64_t> group_value(std::span<const GroupPair> pairs, std::int32_t code) {
    const std::string_view* value = first_value(pairs, code);
    if (!value) return std::nullopt;
    return base::parse_i64(base::text::trim(*value));
}

std::optional<Point3> group_code_point(std::span<const GroupPair> pairs, std::int32_t code) {
    // Codes are compared in 64 bits, so c + 10 and c + 20 never wrap.
    const std::int64_t c = code;
    const auto x = finite_number(pairs, c);
    const auto y = finite_number(pairs, c + 10);
    if (!x || !y) return std::nullopt;
    return Point3{*x, *y, finite_number(pairs, c + 20).value_or(0.0)};
}

Point3 extrusion_direction(std::span<const GroupPair> pairs) {
    // Without a readable 210 and 220 the whole vector falls back, even if 230 is present. A vector
    // of 0, 0, 0 has length 0, fails the test and also gives the z axis.
    if (auto p = group_code_point(pairs, 210)) {
        if (std::sqrt(p->x * p->x + p->y * p->y + p->z * p->z) > 1e-12) return *p;
    }
    return Point3{0.0, 0.0, 1.0};
}

std::optional<std::string> resolve_by_layer(const std::optional<std::string>& own,
                                            std::string_view block_linetype,
                                            const DxfLayer* layer) {
    if (!own || base::text::eq_ignore_ascii_case(*own, kByLayer)) {
        if (!layer || layer->linetype.empty()) return std::nullopt;
        return layer->linetype;
    }
    // An empty block linetype comes back as an empty string here, not as none as in the layer
    // case.
    if (base::text::eq_ignore_ascii_case(*own, kByBlock)) return std::string(block_linetype);
    return own;
}

void collect_unique(std::unordered_set<std::string>& seen, std::vector<std::string>& names,
                    std::string_view name, std::string_view key) {
    // The key decides what is a duplicate and the name is what gets listed: with the key "walls"
    // for both, "Walls" followed by "WALLS" lists only "Walls".
    if (seen.emplace(key).second) names.emplace_back(name);
}

}  // namespace orvella::data::dxf
