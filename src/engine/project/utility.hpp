#pragma once
// Three small operations other commands call: whether a connection name is
// taken, the text of downloaded boundary data, and filling layers with all
// their features before a map's relationship graph is exported.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "map/layer.hpp"

namespace orvella::engine {

// Two texts of a saved connection record, as the connection commands list
// them.
using ConnectionTexts = std::pair<std::string, std::string>;

// Whether `name` is taken for a connection:
// - "c" or "C" followed by ASCII digits only (c7, C12) is always taken, as
//   connection ids look like that;
// - so is the name (`first` of each entry) of any connection in `named`;
// - and that (`second`) of any connection in `with_ids` (`first` its id)
//   other than the one whose id is `editing_id`, byte for byte.
// Names are compared ignoring case: each character lower-cased on its own by
// the full Unicode mapping (one character may give several).
bool connection_name_taken(std::string_view name, std::span<const ConnectionTexts> named,
                           std::span<const ConnectionTexts> with_ids, std::string_view editing_id);

// Whether two texts are equal once each character is lower-cased on its own
// (full Unicode mapping, no context rules). Bytes that are not valid UTF-8
// are compared as they are.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Downloaded boundary data as text: the bytes themselves when they are valid
// UTF-8, else "the boundaries aren't UTF-8 text" (the bytes are released).
base::Result<std::string> boundary_text(std::string bytes);
base::Result<std::string> boundary_text(std::vector<std::uint8_t> bytes);

// Makes every shown vector layer read from an outside source hold all its
// source's features, in order; the first failure ends the pass and is given
// back (layers filled before it stay filled). Hidden layers, raster layers
// and layers whose data lives in the document are left as they are.
base::Result<void> fill_layers(std::vector<map::Layer>& layers);

}  // namespace orvella::engine
