#pragma once
// The geoprocessing history as code: one run as a Python call, a Script pane
// line or a command line, the whole history as a Python script, and the one
// redactor that every text and parameter of the history passes through (when
// a run is recorded and again when code is made), so that passwords, tokens,
// keys and private-key blocks typed into a tool's parameters reach neither
// the saved project nor the generated code.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_value.hpp"
#include "base/result.hpp"

namespace orvella::engine {
class Session;
struct GpRecord;
}  // namespace orvella::engine

namespace orvella::engine::history {

// The widest a run's title, error or message gets in a script's comment lines.
inline constexpr std::size_t kCommentChars = 300;

// A command and its parameters, as `Session::run` takes them.
struct Call {
    std::string id;
    base::JsonValue params;
};

// The text with its secrets hidden: a connection text or a text without white
// space is cleaned whole as an address, else every web address inside it is;
// private-key blocks are removed; the values of secret `name=value` pairs are
// dropped (the name and "=" stay). Never fails.
std::string redact(std::string_view text);

// A redacted copy of a JSON value: texts through `redact`, arrays element by
// element, objects entry by entry through `redact_entry`; null, booleans and
// numbers copied. Never fails.
nlohmann::json redact_value(const nlohmann::json& value);

// One entry of `object` redacted: its name through `redact`; a value under a
// secret name becomes "" (null and booleans stay), except that a "key" (any
// letter case) keeps its redacted value unless it looks like a token or an
// entry beside it holds a web address. `object` is only read, for the
// entry's siblings.
std::pair<std::string, nlohmann::json> redact_entry(const nlohmann::json& object,
                                                    std::string_view name,
                                                    const nlohmann::json& value);

// The call that repeats a recorded run (its parameters redacted), or why the
// record cannot be repeated.
base::Result<Call> record_call(const GpRecord& record);

// One call of `s.run` in Python: the command id, then the parameters as
// keyword arguments when every key is a Python identifier and no reserved
// word ("tool" first, "params" last, the rest in byte order), else as one
// dictionary.
std::string python_call(std::string_view command_id, const nlohmann::json& params);

// A JSON value as Python source; objects spread over lines indented four
// spaces per level from `depth`, arrays on one line.
std::string python_literal(const nlohmann::json& value, std::size_t depth);

// The text as a JSON string literal (also a valid Python one); `""` when it
// cannot be escaped (bytes that are not UTF-8).
std::string json_quote(std::string_view text);

// The file name stem of a project: its name with file-name-unsafe characters
// made "_", trimmed; "project" when nothing is left.
std::string project_file_stem(std::string_view project_name);

// How generated code names the project file: the file's path when the
// project has one, else the stem followed by ".ovra".
std::string project_reference(const Session& s);

// What `gp.historyCode` gives for its parameters: the run at `run` (0 the
// oldest) as "python" (the default), "command" (a Script pane line) or "cli"
// (a command line of the command-line program).
base::Result<std::string> run_code(const Session& s, const nlohmann::json& params);

// What `gp.historyScript` gives: the whole history as one Python script that
// opens the project and runs every run again in order; a run that cannot be
// repeated becomes a comment, a failed one a commented-out call.
struct Script {
    std::string file_name;
    std::string text;
};
base::Result<Script> history_script(const Session& s);

// A text as one shell word: in single quotes, each single quote inside
// written '\''.
std::string shell_quote(std::string_view text);

}  // namespace orvella::engine::history
