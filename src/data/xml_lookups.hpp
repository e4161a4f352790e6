#pragma once
// Element lookups in a parsed XML tree for the readers that pick GML pieces
// out of other documents (the geometry of a feed item and its parts). Local
// names are compared exactly, letter case included; namespaces, attributes
// and text are never looked at.
#include <optional>
#include <string_view>

#include "base/xml.hpp"

namespace orvella::data::xml {

using base::xml::XmlElement;

// The elements inside an element (not the element itself), in document
// order, walked once: each lookup continues where the last one stopped.
class DescendantCursor {
public:
    explicit DescendantCursor(const XmlElement& root);
    // The next element, or none when the walk is over.
    std::optional<XmlElement> next();

private:
    base::xml::XmlDescendants range_;
    base::xml::XmlDescendants::iterator at_;
};

// The next element named Point, Polygon, Envelope or LineString.
std::optional<XmlElement> next_gml_geometry(DescendantCursor& cursor);
// The next element named exterior.
std::optional<XmlElement> next_exterior(DescendantCursor& cursor);
// The next element named posList.
std::optional<XmlElement> next_pos_list(DescendantCursor& cursor);
// The last of the remaining elements with this local name; the walk ends.
std::optional<XmlElement> last_named(DescendantCursor& cursor, std::string_view name);

}  // namespace orvella::data::xml
