#pragma once
// JSON documents through the fetch cache (style documents, tile-service
// descriptions) and the plain text of attributions given in HTML.
#include <string>
#include <string_view>
#include <variant>

#include "base/json_value.hpp"

namespace orvella::tiles {

namespace cache {
struct JsonPending {};
// The document's value (a copy), Pending while it loads (the fetch is queued
// on a miss), or "{address}: not a JSON document" / "{address}: {failure}".
using JsonOutcome = std::variant<base::JsonValue, JsonPending, std::string>;
JsonOutcome json(std::string_view address);
}  // namespace cache

// Tags removed, the common entities replaced, white space collapsed and
// trimmed.
std::string attribution_text(std::string_view text);

}  // namespace orvella::tiles
