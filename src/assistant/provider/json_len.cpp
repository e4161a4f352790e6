// The length of a value's compact JSON text, counted as the writer would
// write it, without building the text: the history measure runs over every
// stored answer on each turn.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "assistant/provider/items.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::assistant::json {
namespace {

std::size_t add(std::size_t a, std::size_t b) {
    return base::sat_add_u64(a, b);
}

// Bytes of one code point inside a JSON string as the writer escapes it.
std::size_t escaped_len(char32_t cp) {
    switch (cp) {
        case U'\b':
        case U'\t':
        case U'\n':
        case U'\f':
        case U'\r':
        case U'"':
        case U'\\':
            return 2;
        default:
            break;
    }
    if (cp <= 0x1F) return 6;  // \u00XX
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

// A string with its quotes; each maximal invalid subpart is written as one
// U+FFFD (three bytes), the replacement rule of the writer.
std::size_t string_len(std::string_view s) {
    std::size_t total = 2;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x80) {
            total = add(total, escaped_len(byte));
            ++i;
            continue;
        }
        const base::text::Decoded d = base::text::decode_one(s.substr(i));
        total = add(total, d.valid ? escaped_len(d.cp) : 3);
        i += d.len == 0 ? 1 : d.len;
    }
    return total;
}

std::size_t unsigned_len(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Scalars: everything but arrays and objects.
std::size_t scalar_len(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return 4;
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? 4 : 5;
        case nlohmann::json::value_t::string:
            return string_len(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::number_unsigned:
            return unsigned_len(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            // Negate in unsigned arithmetic so that the smallest value works.
            return v < 0 ? 1 + unsigned_len(0 - static_cast<std::uint64_t>(v))
                         : unsigned_len(static_cast<std::uint64_t>(v));
        }
        default:
            // Floating numbers take the writer's shortest round-trip form
            // (and "null" when not finite); binary values their dump.
            return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    }
}

// One open container on the walk: the value and how far it has been read.
struct Frame {
    const nlohmann::json* value;
    nlohmann::json::const_iterator next;
};

}  // namespace

std::size_t text_len(const nlohmann::json& value) {
    if (!value.is_structured()) return scalar_len(value);
    // An explicit stack: nesting depth is bounded only by memory, never by
    // the call stack.
    std::size_t total = 0;
    std::vector<Frame> stack;
    auto open = [&](const nlohmann::json& v) {
        // The brackets, plus a comma between members.
        total = add(total, v.empty() ? 2 : 1 + v.size());
        stack.push_back({&v, v.cbegin()});
    };
    open(value);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.value->cend()) {
            stack.pop_back();
            continue;
        }
        const auto it = top.next++;
        if (top.value->is_object()) total = add(total, string_len(it.key()) + 1);
        const nlohmann::json& child = it.value();
        if (child.is_structured()) {
            open(child);  // invalidates `top`
        } else {
            total = add(total, scalar_len(child));
        }
    }
    return total;
}

}  // namespace orvella::assistant::json
