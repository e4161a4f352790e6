#pragma once
// What a tool call hands back to the model: the layers its command added, the
// messages it logged, and the whole result fitted to the tool-output budget
// (tokens of four bytes each).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::engine {
class Session;
}

namespace orvella::assistant::tools {

// The budget's byte limit: 4 × the tokens held within 1..24000.
std::size_t byte_limit(std::uint64_t budget_tokens);

// Every map of the project, in order: its name and its layers' ids.
struct MapSnapshot {
    struct Entry {
        std::string name;
        std::vector<std::uint32_t> ids;
    };
    std::vector<Entry> maps;
};
MapSnapshot take_snapshot(const engine::Session& session);
// The session's running count of logged messages.
std::uint64_t log_mark(const engine::Session& session);
// The texts of the entries logged since the mark, oldest first.
std::vector<std::string> notices_since(const engine::Session& session, std::uint64_t mark);

// The names of the active map's layers, in map order, that the snapshot's
// entry for that map does not hold (all of them when no entry is found).
std::vector<std::string> layers_added(const engine::Session& session, const MapSnapshot& before);

// The value's compact text when it fits the budget; else an oversized
// object's string "error" alone, cut; else the text cut in the middle with
// the truncation marker; else {"truncated":true} or the word cut.
std::string truncate_output(const nlohmann::json& value, std::uint64_t budget_tokens);
// The JSON string literal of the longest leading run of the text's
// characters whose literal fits `limit` bytes ("" at least).
std::string cut_json_string(std::string_view text, std::size_t limit);
// The value with the messages logged since the mark as "notices".
nlohmann::json attach_notices(nlohmann::json value, const engine::Session& session,
                              std::uint64_t mark);
// The value with the names of the layers the active map gained since the
// snapshot as "layersAdded"; a null value without added layers is {"ok":true}.
nlohmann::json with_layers_added(nlohmann::json value, const engine::Session& session,
                                 const MapSnapshot& before);
// The error with the other messages logged since the mark on lines after it,
// cut to 8000 characters.
std::string error_with_log(std::string_view error, const engine::Session& session,
                           std::uint64_t mark);

}  // namespace orvella::assistant::tools
