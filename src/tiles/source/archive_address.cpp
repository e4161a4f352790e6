/*
 * Reads an archive tile address by checking the prefix, cutting the rest at its first "@",
 * splitting the part before it into three numbers and range-checking those; a step that fails
 * gives nullopt.
 */
#include "tiles/source/archive_address.hpp"

#include <cstdint>

#include "base/numparse.hpp"

namespace orvella::tiles::address {

std::optional<ArchiveTileAddress> parse_archive_tile(std::string_view text, std::string_view prefix,
                                                     ExtraPieces extra) {
    if (!text.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = text.substr(prefix.size());
    const std::size_t at = rest.find('@');
    if (at == std::string_view::npos || at + 1 == rest.size()) return std::nullopt;
    std::string_view position = rest.substr(0, at);
    std::string_view pieces[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t slash = position.find('/');
        if (slash == std::string_view::npos && i < 2) return std::nullopt;
        // With the prefix "a:", the text "a:3/4/5/x@f" leaves "5/x" for the third piece: Refuse
        // rejects it, while Ignore keeps "5" and drops "/x".
        if (slash != std::string_view::npos && i == 2 && extra == ExtraPieces::Refuse)
            return std::nullopt;
        pieces[i] = position.substr(0, slash);
        position =
            slash == std::string_view::npos ? std::string_view{} : position.substr(slash + 1);
    }
    const auto z = base::parse_u64(pieces[0], /*allow_plus=*/true);
    const auto x = base::parse_u64(pieces[1], /*allow_plus=*/true);
    const auto y = base::parse_u64(pieces[2], /*allow_plus=*/true);
    constexpr std::uint64_t kMaxZoom = 30, kMaxIndex = 0xFFFFFFFFull;
    // The limits must be tested before the casts below, which would silently shorten a larger
    // number: a zoom of 256 would become 0.
    if (!z || !x || !y || *z > kMaxZoom || *x > kMaxIndex || *y > kMaxIndex) return std::nullopt;
    return ArchiveTileAddress{
        TileAddress{static_cast<std::uint32_t>(*x), static_cast<std::uint32_t>(*y),
                    static_cast<std::uint8_t>(*z)},
        std::string(rest.substr(at + 1))};
}

}  // namespace orvella::tiles::address
