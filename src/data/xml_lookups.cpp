#include "data/xml_lookups.hpp"

#include <algorithm>
#include <array>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data::xml {

namespace {

// The next remaining element whose local name is one of `names`.
template <std::size_t N>
std::optional<XmlElement> next_of(DescendantCursor& cursor, const std::array<std::string_view, N>& names) {
    while (auto e = cursor.next())
        if (std::find(names.begin(), names.end(), e->name()) != names.end()) return e;
    return std::nullopt;
}

}  // namespace

std::optional<XmlElement> first_child(const XmlElement& element, std::string_view local_name) {
    return element.child(local_name);
}

std::string node_text(const XmlElement& element) {
    const std::string own = element.text();
    const std::string_view trimmed = base::text::trim(own);
    if (trimmed.size() == own.size()) return own;
    return std::string(trimmed);
}

std::optional<std::string> child_text(const XmlElement& element, std::string_view local_name) {
    const auto child = element.child(local_name);
    if (!child) return std::nullopt;
    std::string text = node_text(*child);
    if (text.empty()) return std::nullopt;
    return text;
}

std::vector<std::string_view> white_space_pieces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    std::size_t piece_start = std::string_view::npos;
    while (i < text.size()) {
        const auto d = base::text::decode_one(text.substr(i));
        if (d.valid && base::text::is_white_space(d.cp)) {
            if (piece_start != std::string_view::npos) out.push_back(text.substr(piece_start, i - piece_start));
            piece_start = std::string_view::npos;
        } else if (piece_start == std::string_view::npos) {
            piece_start = i;
        }
        i += d.len;
    }
    if (piece_start != std::string_view::npos) out.push_back(text.substr(piece_start));
    return out;
}

std::optional<std::vector<double>> parse_numbers(std::string_view text) {
    std::vector<double> out;
    for (const std::string_view piece : white_space_pieces(text)) {
        const auto v = base::parse_f64(piece);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

DescendantCursor::DescendantCursor(const XmlElement& root) : range_(root.descendants()), at_(range_.begin()) {
    // The walk starts with the element itself, which is not one of its own
    // descendants.
    ++at_;
}

std::optional<XmlElement> DescendantCursor::next() {
    if (at_ == range_.end()) return std::nullopt;
    const XmlElement e = *at_;
    ++at_;
    return e;
}

std::optional<XmlElement> next_gml_geometry(DescendantCursor& cursor) {
    static constexpr std::array<std::string_view, 4> kGeometries{"Point", "Polygon", "Envelope", "LineString"};
    return next_of(cursor, kGeometries);
}

std::optional<XmlElement> next_exterior(DescendantCursor& cursor) {
    static constexpr std::array<std::string_view, 1> kExterior{"exterior"};
    return next_of(cursor, kExterior);
}

std::optional<XmlElement> next_pos_list(DescendantCursor& cursor) {
    static constexpr std::array<std::string_view, 1> kPosList{"posList"};
    return next_of(cursor, kPosList);
}

std::optional<XmlElement> last_named(DescendantCursor& cursor, std::string_view name) {
    std::optional<XmlElement> last;
    while (auto e = cursor.next())
        if (e->name() == name) last = e;
    return last;
}

}  // namespace orvella::data::xml
