#pragma once
// Scripts of commands: plain text with one engine command per line, as the
// Script pane writes it ("id {json}"). `parse` is the one reader of that text;
// it knows nothing of a session, so the assistant and the MCP server can see
// which commands a script would run before they allow it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"

namespace orvella::engine::script {

// Lines beyond this many are not read.
inline constexpr std::size_t kMaxLines = 10'000;

struct ScriptEntry {
    std::string id;
    // The line's number in the text, from 1, blank and comment lines counted.
    std::uint64_t line = 0;
    // Null when the line gives no parameters.
    base::JsonValue params;
    bool operator==(const ScriptEntry&) const = default;
};

// The command lines of the text in line order, or the first fault
// ("line N: ..."). Blank lines and lines starting with '#' are skipped; the id
// ends at the first white space (trailing '=' dropped, as on the command line)
// and the rest of the line, when any, is one JSON value. Ids that would run
// scripts or talk to the user (script.*, ui.*, notebook.run) are refused.
base::Result<std::vector<ScriptEntry>> parse(std::string_view text);
// As above; `rest` becomes what follows the first kMaxLines lines (empty
// when the text has no more), the part left unread.
base::Result<std::vector<ScriptEntry>> parse(std::string_view text, std::string_view& rest);

// How many lines of `rest` (what `parse` left unread) are command lines
// (neither blank nor comments), so a caller can say they did not run.
std::size_t unread_commands(std::string_view rest);

}  // namespace orvella::engine::script
