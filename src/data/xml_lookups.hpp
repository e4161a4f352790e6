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

// Calls `piece(std::string_view)` with each run of characters between runs of
// Unicode White_Space, in order; white space at either end gives no piece.
// Invalid UTF-8 bytes belong to pieces. `piece` returns false to stop the
// walk early; the result is false when it did. Nothing is stored, so a huge
// text costs no more than its own bytes.
template <class Piece>
bool for_each_white_space_piece(std::string_view text, Piece&& piece);

// The pieces of for_each_white_space_piece as a list.
std::vector<std::string_view> white_space_pieces(std::string_view text);

// Calls `visit(XmlElement)` with each child element of `parent` in document
// order, without building a list of them.
template <class Visit>
void for_each_child(const XmlElement& parent, Visit&& visit);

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

namespace detail {
// The end of the white-space run starting at `i` (i itself when there is none).
std::size_t skip_white_space(std::string_view text, std::size_t i);
// The end of the piece starting at `i`: the start of the next white-space run.
std::size_t piece_end(std::string_view text, std::size_t i);
}  // namespace detail

template <class Piece>
bool for_each_white_space_piece(std::string_view text, Piece&& piece) {
    std::size_t i = detail::skip_white_space(text, 0);
    while (i < text.size()) {
        const std::size_t end = detail::piece_end(text, i);
        if (!piece(text.substr(i, end - i))) return false;
        i = detail::skip_white_space(text, end);
    }
    return true;
}

template <class Visit>
void for_each_child(const XmlElement& parent, Visit&& visit) {
    base::xml::XmlDescendants all = parent.descendants();
    auto it = all.begin();
    // The walk starts at the parent; its first step is the first child, and
    // every step past a child's end tag lands on the next sibling.
    ++it;
    while (it != all.end()) {
        visit(*it);
        it.skip_children();
    }
}

}  // namespace orvella::data::xml
