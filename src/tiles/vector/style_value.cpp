// Conversions between the forms a style value takes: JSON literals of the
// document, feature properties, evaluated values, and the plain texts,
// numbers and colours the painters need.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {

namespace style_value_detail {

// Text built up to the cap; once a piece is cut (or the cap is reached)
// nothing more is appended.
struct BoundedText {
    std::string out;
    // Once set it stays set, so a short piece can't slip in behind one that was cut.
    bool full = false;

    void append(std::string_view piece) {
        // Reaching the cap exactly counts as full although append_capped reports success then.
        // After a cut at a character boundary the text may be shorter than the cap, so the size
        // alone would not tell.
        if (!full) full = !style::append_capped(out, piece) || out.size() >= style::kMaxTextBytes;
    }
};

void append_number(std::string& out, double v) {
    // Whole numbers below 1e15 are written without a fraction: 3.0 gives "3". The bound keeps the
    // conversion to a 64-bit integer in range and exact; isfinite comes first to keep NaN and
    // infinity out of it.
    if (std::isfinite(v) && std::fabs(v) < 1e15 && std::trunc(v) == v) {
        out += std::to_string(static_cast<std::int64_t>(v));  // -0 gives "0"
        return;
    }
    base::append_plain_number(out, v);
}

void append_value(BoundedText& text, const StyleValue& value) {
    if (text.full) return;
    // The numbers are positions in the variant: Null, Boolean, Number, String, colour, then array.
    // Reordering its alternatives breaks this switch and those in is_truthy and first_number.
    switch (value.v.index()) {
        case 0:
            // Null adds no text, so [1, null, 2] is written as "[1,,2]".
            return;
        case 1:
            text.append(*value.as_bool() ? "true" : "false");
            return;
        case 2: {
            std::string s;
            append_number(s, *value.as_number());
            text.append(s);
            return;
        }
        case 3:
            text.append(*value.as_string());
            return;
        case 4: {
            const StyleColor c = *value.as_color();
            std::string s = "rgba(";
            s += std::to_string(c.r);
            s += ',';
            s += std::to_string(c.g);
            s += ',';
            s += std::to_string(c.b);
            s += ',';
            // Alpha is written as a share of 1, unlike the other channels: opaque red gives
            // "rgba(255,0,0,1)", and an alpha of 51 ends in 0.2.
            append_number(s, static_cast<double>(c.a) / 255.0);
            s += ')';
            text.append(s);
            return;
        }
        default: {
            text.append("[");
            bool first = true;
            for (const StyleValue& item : *value.as_array()) {
                // Leaves as soon as the cap is reached, so the rest of a large array is not walked
                // for nothing.
                if (text.full) return;
                if (!first) text.append(",");
                first = false;
                append_value(text, item);
            }
            text.append("]");
            return;
        }
    }
}

}  // namespace style_value_detail

std::string StyleValue::to_text() const {
    style_value_detail::BoundedText text;
    style_value_detail::append_value(text, *this);
    return std::move(text.out);
}

// Only Null, false, zero, NaN and the empty string are false. The text "false" is true, and so is
// an empty array.
bool StyleValue::is_truthy() const {
    switch (v.index()) {
        case 0:
            return false;
        case 1:
            return *as_bool();
        case 2: {
            const double d = *as_number();
            return d != 0.0 && !std::isnan(d);
        }
        case 3:
            return !as_string()->empty();
        default:
            return true;
    }
}

StyleValue StyleValue::from_json(const nlohmann::json& value) {
    return from_json_at(value, 0);
}

StyleValue StyleValue::from_json_at(const nlohmann::json& value, unsigned depth) {
    using style::kMaxDepth;
    using style::kMaxItems;
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            return StyleValue(value.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            // Integers go through double as well, so those beyond 2^53 can lose their last digits.
            return StyleValue(value.get<double>());
        case nlohmann::json::value_t::string:
            return StyleValue(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            // Arrays nested this deep become Null, which bounds the recursion.
            if (depth >= kMaxDepth) return {};
            Array items;
            // The smaller of the two counts keeps the reservation within what the loop can fill.
            items.reserve(std::min(value.size(), kMaxItems));
            for (const auto& item : value) {
                if (items.size() >= kMaxItems) break;
                items.push_back(from_json_at(item, depth + 1));
            }
            return StyleValue(std::move(items));
        }
        // JSON null and objects both end up as Null.
        default:
            return {};
    }
}

// A null pointer, the absent property, gives Null. Otherwise each alternative of TileValue picks
// its StyleValue constructor, so a new alternative needs one too.
StyleValue StyleValue::from_property(const TileValue* value) {
    if (!value) return {};
    return std::visit([](const auto& x) { return StyleValue(x); }, *value);
}

std::optional<double> StyleValue::first_number(std::span<const StyleValue> values) {
    for (const StyleValue& value : values) {
        switch (value.v.index()) {
            case 0:
                // Null counts as 0 and ends the search: [null, 5] gives 0, not 5.
                return 0.0;
            case 1:
                return *value.as_bool() ? 1.0 : 0.0;
            case 2:
                return *value.as_number();
            case 3:
                // Text is trimmed before parsing, so " 12 " gives 12; text that is no number
                // passes the search on to the next value.
                if (auto d = base::parse_f64(base::text::trim(*value.as_string()))) return d;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

std::optional<StyleColor> StyleValue::first_color(std::span<const StyleValue> values) {
    using style::color_channel;
    for (const StyleValue& value : values) {
        if (const StyleColor* c = value.as_color()) return *c;
        if (const std::string* s = value.as_string()) {
            if (auto c = style::parse_color(*s)) return c;
            // Text that names no colour is skipped and the next value gets its turn.
            continue;
        }
        const Array* items = value.as_array();
        // Only arrays of three or four items can be a colour.
        if (!items || (items->size() != 3 && items->size() != 4)) continue;
        double n[4] = {0, 0, 0, 1};
        bool usable = true;
        for (std::size_t i = 0; i < items->size(); ++i) {
            const double* d = (*items)[i].as_number();
            if (!d || !std::isfinite(*d)) {
                usable = false;
                break;
            }
            n[i] = *d;
        }
        if (!usable) continue;
        // Colour channels are taken on the 0 to 255 scale but alpha on 0 to 1: [255, 0, 0, 0.5]
        // passes 127.5 for alpha. Three items mean opaque.
        return StyleColor{color_channel(n[0]), color_channel(n[1]), color_channel(n[2]),
                          items->size() == 4 ? color_channel(n[3] * 255.0) : std::uint8_t{255}};
    }
    return std::nullopt;
}

namespace style {

bool append_capped(std::string& out, std::string_view piece) {
    if (out.size() >= kMaxTextBytes) return false;
    // Can't wrap around, because a full text has already returned above.
    const std::size_t room = kMaxTextBytes - out.size();
    if (piece.size() <= room) {
        out.append(piece);
        return true;
    }
    // Cutting at a character boundary keeps the text valid UTF-8, at the price of perhaps ending a
    // few bytes below the cap.
    out.append(base::text::cut_at_char_boundary(piece, room));
    return false;
}

}  // namespace style

}  // namespace orvella::tiles
