#pragma once
// Element lookups in a parsed XML tree shared by the XML vector readers (KML,
// GML, GPX, LandXML, feeds): child elements and their trimmed text, number
// lists, and the cursors that pick GML pieces out of other documents (the
// geometry of a feed item and its parts). Local names are compared exactly,
// letter case included; namespaces are never looked at.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml.hpp"

namespace orvella::data::xml {

using base::xml::XmlElement;

// The first child element with this local name, in any namespace.
std::optional<XmlElement> first_child(const XmlElement& element, std::string_view local_name);
// The element's own text children joined, Unicode White_Space trimmed at both
// ends (the text of child elements is not included).
std::string node_text(const XmlElement& element);
// node_text of the first child with this local name; nothing when there is no
// such child or its trimmed text is empty.
std::optional<std::string> child_text(const XmlElement& element, std::string_view local_name);

// The pieces of a text between runs of Unicode White_Space, in order; white
// space at either end gives no piece. Invalid UTF-8 bytes belong to pieces.
std::vector<std::string_view> white_space_pieces(std::string_view text);

// The numbers of a text split at runs of Unicode White_Space: each piece an
// optional sign, digits with an optional decimal point and exponent, or
// inf / infinity / nan in any letter case. A comma is never part of a number.
// Nothing when any piece is not a number; an empty list for a blank text.
std::optional<std::vector<double>> parse_numbers(std::string_view text);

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
