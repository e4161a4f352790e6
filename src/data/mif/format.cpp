/*
 * Connects MIF to the format registry and loads its input for the parser. Both entry points end in
 * the module's read(), which decodes and parses; the path route first looks for the companion .mid
 * and loads it, while the byte route has no directory to search.
 */
#include "data/mif/format.hpp"

#include <array>

#include "base/text.hpp"
#include "data/mif/mif.hpp"
#include "data/read/format_support.hpp"
#include "data/read/names.hpp"

namespace orvella::data::mif {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"mif"};

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions&) {
    // Without a .mid, declared columns come out empty and the parser adds a note.
    return format::one_layer(read(bytes, std::nullopt, layer_name_of(name)));
}

// The .mif with the .mid beside it, when there is one.
format::Result<TableRead> open_path(const std::filesystem::path& path, const format::OpenOptions&) {
    if (auto c = format::check_size(path); !c) return c.error();
    std::optional<std::string> mid_bytes;
    if (auto mid = mid_file_of(path)) {
        // A .mid that exists but fails its check or read fails the whole open; it isn't treated as
        // absent.
        if (auto c = format::check_size(*mid); !c) return c.error();
        auto read = format::read_whole(*mid);
        if (!read) return read.error();
        mid_bytes = std::move(*read);
    }
    auto mif_bytes = format::read_whole(path);
    if (!mif_bytes) return mif_bytes.error();
    // Stays empty without a .mid; an empty .mid still gives a view, of zero bytes.
    std::optional<std::span<const std::uint8_t>> mid_view;
    if (mid_bytes) mid_view = base::text::as_bytes(*mid_bytes);
    return read(base::text::as_bytes(*mif_bytes), mid_view, layer_name_of(path.native()));
}

}  // namespace

// An error while testing existence counts as absent, since the error_code overload returns false.
std::optional<std::filesystem::path> mid_file_of(const std::filesystem::path& mif) {
    for (const char* ext : {"mid", "MID", "Mid"}) {
        std::filesystem::path p = mif;
        p.replace_extension(ext);
        std::error_code ec;
        if (std::filesystem::exists(p, ec) && !std::filesystem::is_directory(p, ec)) return p;
    }
    return std::nullopt;
}

const FormatDescriptor kFormat{
    .id = "mif",
    .extensions = kExtensions,
    .opens = format::Opens::Layers,
    .caps = {.side_files = true},
    .open_bytes = open_bytes,
    .open_path = open_path,
};

}  // namespace orvella::data::mif
