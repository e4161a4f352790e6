/*
 * Plugs a small text format into the registry through a descriptor's callbacks. One recognises the
 * content by its opening text; the other checks the bytes, parses them and wraps the single table
 * as a layer.
 */
#include "format.hpp"

#include <array>

#include "base/text.hpp"
#include "data/read/format_support.hpp"
#include "data/read/names.hpp"
#include "pts.hpp"

namespace orvella::tests::pts {

namespace {

namespace format = data::format;

constexpr std::array<std::string_view, 1> kExtensions{"pts"};

// The files open with their magic comment.
std::optional<std::string_view> sniff(const format::ContentHead& head) {
    if (head.trimmed.starts_with("# pts")) return "pts";
    return std::nullopt;
}

format::Result<std::vector<data::OpenedLayer>> open_bytes(std::string_view name,
                                                          std::span<const std::uint8_t> bytes,
                                                          const format::OpenOptions&) {
    const std::string_view text = format::as_text(bytes);
    // The parser copies names into text values without checking them, so bad UTF-8 has to be
    // turned away first.
    if (!base::text::is_valid_utf8(text)) return format::not_utf8(name);
    return format::one_layer(format::from_reader(read(text, data::layer_name_of(name))));
}

}  // namespace

const data::FormatDescriptor kFormat{
    .id = "pts",
    .extensions = kExtensions,
    .sniff = sniff,
    .opens = format::Opens::Layers,
    .open_bytes = open_bytes,
};

}  // namespace orvella::tests::pts
