#pragma once
// The command record: what every engine action is described by, and what a
// handler answers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace orvella::engine {

class Session;

// A handler's answer: a JSON value (often null) or an error text.
using CommandResult = base::Result<nlohmann::json>;

// Availability: nothing when the command can run now, else a constant reason.
using EnabledFn = std::optional<std::string_view> (*)(const Session&);
// The handler.
using RunFn = CommandResult (*)(Session&, const nlohmann::json&);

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

    // The parameter names a description declares, in text order; nothing when
    // the description does not describe an object.
    static std::optional<std::vector<std::string>> param_names(std::string_view description);
};

}  // namespace orvella::engine
