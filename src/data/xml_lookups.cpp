#include "data/xml_lookups.hpp"

#include <algorithm>
#include <array>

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
