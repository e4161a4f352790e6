/*
 * Finds elements of a parsed XML tree by name and splits their text into pieces and numbers. The
 * searches that take a DescendantCursor move it forward for good, so elements passed over by one
 * search are gone for the next, and the order of calls on a cursor decides what each one finds.
 * Splitting alternates skip_white_space and piece_end, which must agree on what white space is, or
 * the walk would stop making progress.
 */
#include "data/xml_lookups.hpp"

#include <algorithm>
#include <array>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data::xml {

namespace {

// The next remaining element whose local name is one of `names`.
template <std::size_t N>
std::optional<XmlElement> next_of(DescendantCursor& cursor,
                                  const std::array<std::string_view, N>& names) {
    // The cursor is already past the match when this returns, so a following search starts with
    // the match's own descendants.
    while (auto e = cursor.next())
        if (std::find(names.begin(), names.end(), e->name()) != names.end()) return e;
    return std::nullopt;
}

}  // namespace

std::optional<XmlElement> first_child(const XmlElement& element, std::string_view local_name) {
    return element.child(local_name);
}

std::string node_text(const XmlElement& element) {
    // One run of text (the common case) is trimmed in place before the copy.
    if (const auto one = element.text_view()) return std::string(base::text::trim(*one));
    // Several runs are joined before trimming, so white space between them stays and only the
    // outer ends lose theirs.
    return base::text::trimmed(element.text());
}

std::optional<std::string> child_text(const XmlElement& element, std::string_view local_name) {
    // Only the first child of that name counts: when its text is blank, a later one with text is
    // not tried.
    const auto child = element.child(local_name);
    if (!child) return std::nullopt;
    std::string text = node_text(*child);
    if (text.empty()) return std::nullopt;
    return text;
}

namespace detail {

// ASCII bytes are classified as they stand; only longer sequences are decoded.
std::size_t skip_white_space(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (!base::text::is_ascii_white_space(c)) break;
            ++i;
            continue;
        }
        const auto d = base::text::decode_one(text.substr(i));
        // An invalid sequence is not white space, so it ends the skip and starts a piece.
        if (!d.valid || !base::text::is_white_space(d.cp)) break;
        i += d.len;
    }
    return i;
}

std::size_t piece_end(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (base::text::is_ascii_white_space(c)) break;
            ++i;
            continue;
        }
        const auto d = base::text::decode_one(text.substr(i));
        // Here an invalid sequence is stepped over as part of the piece, the counterpart of the
        // test in skip_white_space.
        if (d.valid && base::text::is_white_space(d.cp)) break;
        i += d.len;
    }
    return i;
}

}  // namespace detail

std::vector<std::string_view> white_space_pieces(std::string_view text) {
    // The views point into the caller's text, which must outlive the list.
    std::vector<std::string_view> out;
    for_each_white_space_piece(text, [&](std::string_view piece) {
        out.push_back(piece);
        return true;
    });
    return out;
}

std::optional<std::vector<double>> parse_numbers(std::string_view text) {
    std::vector<double> out;
    const bool all = for_each_white_space_piece(text, [&](std::string_view piece) {
        const auto v = base::parse_f64(piece);
        if (v) out.push_back(*v);
        // A bad piece stops the walk, and the numbers read so far are thrown away: "1 2 x 3" gives
        // nothing, and 3 is never tried.
        return v.has_value();
    });
    if (!all) return std::nullopt;
    return out;
}

DescendantCursor::DescendantCursor(const XmlElement& root)
    : range_(root.descendants()), at_(range_.begin()) {
    // The walk starts with the element itself, which is not one of its own
    // descendants.
    ++at_;
}

std::optional<XmlElement> DescendantCursor::next() {
    if (at_ == range_.end()) return std::nullopt;
    // Taken before the step, since the iterator then stands on the next element.
    const XmlElement e = *at_;
    ++at_;
    return e;
}

std::optional<XmlElement> next_gml_geometry(DescendantCursor& cursor) {
    // Document order decides which element comes first, not the order of this list.
    static constexpr std::array<std::string_view, 4> kGeometries{"Point", "Polygon", "Envelope",
                                                                 "LineString"};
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
