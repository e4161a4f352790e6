#pragma once
// The command record: what every engine action is described by, and what a
// handler answers.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvella::engine {

class Session;

// A handler's answer: a JSON value (often null) or an error text.
using CommandResult = base::Result<nlohmann::json>;

// Availability: nothing when the command can run now, else a constant reason.
using EnabledFn = std::optional<std::string_view> (*)(const Session&);
// The handler.
using RunFn = CommandResult (*)(Session&, const nlohmann::json&);

// Whether a call's own work reads or writes a file, connects to a database,
// fetches an address the call names, or runs SQL or a script (drawing or
// querying what the project already holds does not count). Steps of a task
// that came from a file may not; the answer is each command's own
// declaration (or, for a command that runs the tool its call names, that
// tool's), never a guess from its name or its parameters' texts.
enum class FileUse : std::uint8_t {
    Yes,  // always (also the default: a command declares when it does not)
    No,   // never
    // As the geoprocessing tool the call names under "tool" declares: a tool
    // with a file parameter, or one running someone else's code (a Kestrix
    // or plugin tool), touches files. A name that finds no tool counts as
    // touching files for a task's steps; the access classes then judge the
    // call by their other rules.
    ByTool,
};

// One command. The texts are constants of the program; the record owns
// nothing and is copied by value.
struct CommandSpec {
    std::string_view id;
    std::string_view label;
    std::string_view ribbon;    // levels joined by " › "
    std::string_view shortcut;  // empty when none
    std::string_view params;    // the parameter description
    EnabledFn enabled = nullptr;
    RunFn run = nullptr;
    bool mutating = false;
    FileUse files = FileUse::Yes;

    // The parameter names a description declares, in text order; nothing when
    // the description does not describe an object.
    static std::optional<std::vector<std::string>> param_names(std::string_view description);
};

}  // namespace orvella::engine
