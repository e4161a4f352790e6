#pragma once
// Locator files: a small place search made from one layer, each entry a
// field value of a feature and a point of that feature. The file is compact
// JSON {"name", "fields", "entries"}, an entry the array [text, x, y], so
// other programs can read it too. `locator.find` reads it back from any
// path, so the reader treats it as outside input: the work it does is bounded
// by the text's length, the memory a search keeps by the matches it reports,
// and its messages name a place (line and column), never bytes of the file.
#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/project/catalogue.hpp"

namespace orvella::engine::locator {

// A locator looks at the first this many features of its layer.
inline constexpr std::size_t kMaxFeatures = 200'000;
// An entry keeps the first this many characters of its text.
inline constexpr std::size_t kMaxTextChars = 500;

// One entry that matched a search: 0 the whole text, 1 its start, 2 the
// start of one of its words, 3 somewhere inside it.
struct Match {
    int level = 0;
    LocatorEntry entry;
};

// Grades one entry against a search text already in lower case (full
// Unicode lower-casing); none when it does not match. The entry's text is
// lower-cased the same way; its words are the runs of Unicode alphabetic and
// numeric characters.
std::optional<Match> rank_match(std::string_view lowered_query, LocatorEntry entry);

// Appends one result object per match, in the order given:
// {"lat", "lon", "score", "text"} with a coordinate that is not finite as
// null and the score 100 - 25 x level.
void match_json(std::span<const Match> matches, nlohmann::json& out);

// The file's compact text, members in the order name, fields, entries.
std::string write_file(const Locator& locator);

// Reads a locator file: its name and fields into `head` (its entries left
// as they are), each entry handed to `entry` in file order as it is read.
// The error is the reader's message ending in " at line L column C".
base::Result<void> read_file(std::string_view text, Locator& head,
                             const std::function<void(LocatorEntry&&)>& entry);
// The same, the entries collected.
base::Result<Locator> read_file(std::string_view text);

}  // namespace orvella::engine::locator
