#pragma once
// What outside access a command call needs, judged from the command's spec
// and the call's parameters only (nothing runs). Callers acting for someone
// other than the user at the keyboard (plugins, the assistant, the MCP
// server) check it before a call.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "engine/command.hpp"

namespace orvella::engine {

enum class CommandAccess : std::uint8_t { None = 0, Files = 1, Network = 2 };

// The class of a call by the fixed rules: the first rule that applies decides.
CommandAccess command_access(const CommandSpec& spec, const nlohmann::json& params);

// Every access a call needs. A single class cannot say that a call reads a
// file and reaches the web at once (a file command given a web address under
// its "path" key); callers must require each access of the set, so a caller
// allowed only files never reaches the web through such a key.
struct AccessNeeds {
    bool files = false;
    bool network = false;

    bool none() const { return !files && !network; }
    // Whether a caller holding these permissions may make the call.
    bool allowed(bool may_use_files, bool may_use_network) const {
        return (!files || may_use_files) && (!network || may_use_network);
    }
    bool operator==(const AccessNeeds&) const = default;
};
AccessNeeds command_needs(const CommandSpec& spec, const nlohmann::json& params);

// The commands reserved to the user at the keyboard (the Kestrix runner,
// scripts, tasks, models, opening or replacing the project, undo and redo,
// connections and sign-ins): no plugin runs them, and an agent needs the
// user's consent each time.
std::span<const std::string_view> reserved_commands();
bool is_reserved_command(std::string_view id);
// The commands that open databases, SQL engines or data stores, which may lie
// on this computer or on the web.
bool is_data_store_command(std::string_view id);

// For a call that names a geoprocessing tool under "tool": whether running
// that tool reaches the computer's files, because it has a file parameter or
// runs someone else's code (a tool of the "kestrix" or "plugins" provider).
// Nothing when "tool" is not a text or finds no tool.
std::optional<bool> named_tool_touches_files(const nlohmann::json& params);

// Whether a value names a file or a place anywhere inside it (a file key, or
// a text that looks like a path or address); containers nested 16 deep count.
bool has_file_param(const nlohmann::json& value, std::size_t depth);
// Whether a text (trimmed) looks like a file path or an address.
bool looks_like_path(std::string_view text);
// Whether a text (trimmed) is a web or object-store address: http://,
// https:// or s3:// in any letter case, or the program's own object-store
// address form.
bool is_web_address(std::string_view text);

}  // namespace orvella::engine
