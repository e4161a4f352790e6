/*
 * Offers the feed reader to the format registry through kFormat, whose claims callback tests the
 * decoded head of a file and whose open_bytes reads the whole document from memory.
 */
#include "data/feed/format.hpp"

#include <array>

#include "data/feed/feed.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::feed {

namespace {

constexpr std::array<std::string_view, 3> kExtensions{"rss", "atom", "georss"};
// Many kinds of document end in xml, so it stands apart from the feed's own extensions.
constexpr std::array<std::string_view, 1> kClaimed{"xml"};

bool claims(std::span<const std::uint8_t> head) {
    return is_feed_text(format::decoded_head(head));
}

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions&) {
    return format::from_reader(read_document(name, bytes));
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "feed",
    .extensions = kExtensions,
    .claimed_extensions = kClaimed,
    .claims = claims,
    .opens = format::Opens::Layers,
    .caps = {.several_layers = true, .by_content_only = true},
    .open_bytes = open_bytes,
};

}  // namespace orvella::data::feed
