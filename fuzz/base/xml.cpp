// Reading hostile XML: never crash, honour the limits, and read the same
// events whether the bytes come whole or in two pieces.
#include "base/xml.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xml = orvella::base::xml;
using orvella::base::Result;

namespace {

// Writes the events into one string, so two readings can be compared at once. Each text event gets
// its own brackets, so "ab" delivered in two parts shows as [a][b] and differs from [ab]. The
// handlers always succeed, so a failed reading comes from the reader.
class Log final : public xml::XmlHandler {
  public:
    std::string out;
    Result<void> start_element(const xml::XmlName& n,
                               std::span<const xml::XmlAttribute> attrs) override {
        out += "<{";
        out += n.ns;
        out += '}';
        out += n.name;
        for (const auto& a : attrs) {
            out += " {";
            out += a.ns;
            out += '}';
            out += a.name;
            out += '=';
            out += a.value;
        }
        out += '>';
        return {};
    }
    Result<void> end_element(const xml::XmlName& n) override {
        out += "</";
        out += n.name;
        out += '>';
        return {};
    }
    Result<void> text(std::string_view t) override {
        out += '[';
        out += t;
        out += ']';
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the options and the split point.
    const std::uint8_t pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    xml::XmlReadOptions options;
    // The limits are small so that short inputs can reach them.
    options.max_nodes = 64;
    options.max_depth = 8;
    options.allow_doctype = (pick & 1) != 0;
    options.force_utf8 = (pick & 2) != 0;

    Log whole;
    const bool whole_ok = xml::read_events(text, whole, options).has_value();

    Log pieces;
    xml::XmlEventReader reader(pieces, options);
    // For example, pick 3 sets both options, and with 100 bytes of text it cuts at 393 % 100 = 93.
    // Empty text is handled apart because the remainder by zero is undefined.
    const std::size_t cut = text.empty() ? 0 : (pick * 131u) % text.size();
    // The chain stops at the first failure, so a reader that has refused a piece is neither fed
    // again nor finished.
    const bool pieces_ok = reader.feed(text.substr(0, cut)).has_value() &&
                           reader.feed(text.substr(cut)).has_value() && reader.finish().has_value();
    if (whole_ok != pieces_ok) __builtin_trap();
    // Logs are compared only for accepted text; a refused one may stop with a partial log.
    if (whole_ok && whole.out != pieces.out) __builtin_trap();
    if (reader.node_count() > options.max_nodes) __builtin_trap();

    auto tree = xml::parse_tree(text, options);
    if (tree.has_value() != whole_ok) __builtin_trap();
    if (tree) {
        if (tree->node_count() > options.max_nodes) __builtin_trap();
        std::size_t elements = 0;
        for (const xml::XmlElement e : tree->root().descendants()) {
            ++elements;
            // Depth counts ancestors, so the root is 0 and a limit of 8 allows 0 to 7.
            std::size_t depth = 0;
            for (auto p = e.parent(); p; p = p->parent()) ++depth;
            if (depth >= options.max_depth) __builtin_trap();
            for (const auto& a : e.attributes()) {
                // Looking up by namespace and name must find this very value, which also catches
                // duplicates with differing values.
                if (e.attr(a.ns, a.name) != a.value) __builtin_trap();
            }
        }
        if (elements == 0 || elements > tree->node_count()) __builtin_trap();
        (void)tree->root().descendant_text();
    }
    xml::XmlLimits limits;
    limits.max_nodes = 64;
    limits.dtd_allowed = options.allow_doctype;
    (void)xml::parse_document(text, limits);
    return 0;
}
