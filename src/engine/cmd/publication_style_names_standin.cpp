// Until the publication command's own table of styles is linked in, the
// style names the composition quotes in its warnings. Weak, so the
// command's definition takes over as soon as it is linked; delete this file
// then.
#include <array>
#include <string_view>

#include "engine/cmd/publication.hpp"

namespace orvella::engine::publication {

__attribute__((weak)) std::string_view style_name(Style style) {
    static constexpr std::array<std::string_view, 6> kNames = {"classic",   "banner",  "panel",
                                                               "editorial", "modular", "poster"};
    return kNames.at(static_cast<std::size_t>(style));
}

}  // namespace orvella::engine::publication
