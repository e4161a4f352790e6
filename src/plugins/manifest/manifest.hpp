#pragma once
// What a plugin declares in its `plugin.json`: who it is, how it runs, what it
// may ask the host for and what it adds (commands, tools, a ribbon tab, a
// panel, skills, translations of its own texts).
//
// The records are plain values, read once from the manifest text by
// `Manifest::parse` (plugins/manifest/read.cpp) and never changed afterwards;
// `Manifest::from_json` adds the manifest checks (plugins/checks.hpp). Reading
// accepts more than the checks do: any `kind` text, any `default` value, any
// whole numbers; the checks then refuse what the rest of the system cannot
// show or run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"

namespace orvella::plugins {

struct Manifest;
struct ProcessCommand;

// How a plugin runs. In JSON the lower-case names "wasm", "process", "skills".
enum class Runtime : std::uint8_t { Wasm, Process, Skills };
// One thing a plugin may ask the host to do: "edit", "files", "network".
enum class Permission : std::uint8_t { Edit, Files, Network };

std::string_view runtime_name(Runtime runtime);
std::string_view permission_name(Permission permission);
// The names of the permissions, in their order (for JSON lists and notices).
std::vector<std::string> permission_names(std::span<const Permission> permissions);

// A process plugin's managed Python environment.
struct PythonDecl {
    std::string version = "3.12";
    // A requirements file in the plugin's folder (relative, forward slashes);
    // empty: no further packages.
    std::string requirements;

    bool operator==(const PythonDecl&) const = default;
};

// One argument list of `run`: the program, then its arguments.
using ArgList = std::vector<std::string>;

// The `run` object form: one list per platform, each optional (null reads as
// absent); other keys of the object are skipped. The JSON key of `fallback` is
// `default`.
struct RunByPlatform {
    std::optional<ArgList> windows;
    std::optional<ArgList> macos;
    std::optional<ArgList> linux_list;  // key `linux`
    std::optional<ArgList> fallback;    // key `default`

    bool operator==(const RunByPlatform&) const = default;
};

// A process plugin's program: one list for every platform, or one per
// platform. Read untagged: the list form is tried first, then the object.
struct RunDecl {
    std::variant<ArgList, RunByPlatform> form;

    // Every argument list it holds, pointing into this record (valid while
    // it lives unchanged): the list form's one list, or the per-platform
    // lists present in the order windows, macos, linux, default.
    std::vector<const ArgList*> programs() const;
    // The list this program starts on Linux: the list form unchanged, else
    // `linux`, else `default`; none when the plugin does not run here.
    const ArgList* chosen() const;
    // The program to start from one list and the plugin's folder: its first
    // element as written, the rest as arguments, the folder made absolute.
    // Errors: "'run' names no program" for an empty list; the folder, ": " and
    // the reason when it cannot be made absolute.
    static base::Result<ProcessCommand> program(const ArgList& list,
                                                const std::filesystem::path& folder);

    bool operator==(const RunDecl&) const = default;
};

// One plugin command, run by the engine as `plugin:<plugin>/<id>`.
struct CommandDecl {
    std::string id;
    std::string label;
    std::string help;
    std::string icon;
    // The parameter description shown to scripts and agents: stored as text,
    // never parsed here.
    std::string params = "{}";

    bool operator==(const CommandDecl&) const = default;
};

// One typed parameter of a plugin tool.
struct ParamDecl {
    std::string name;
    std::string label;
    // One of the eleven kinds ("text", "number", "bool", "choice", "file",
    // "layer", "pointLayer", "polygonLayer", "vectorLayer", "field",
    // "numericField"); any text reads, the checks refuse the others.
    std::string kind;
    bool required = false;
    // Any JSON value; JSON null reads as none.
    std::optional<base::JsonValue> default_value;  // key `default`
    std::vector<std::string> choices;
    std::vector<std::string> extensions;
    std::string help;

    bool operator==(const ParamDecl&) const = default;
};

// One geoprocessing tool of a plugin.
struct ToolDecl {
    std::string id;
    std::string name;
    std::string summary;
    std::string toolbox;
    std::vector<ParamDecl> params;

    bool operator==(const ToolDecl&) const = default;
};

// A dropdown of a ribbon group: its entries are references.
struct MenuDecl {
    std::string menu;  // the dropdown's label
    std::string icon;
    std::string help;
    std::vector<std::string> items;

    bool operator==(const MenuDecl&) const = default;
};

// A group item: a reference text ("panel", "tool:<id>" or a command id) or a
// menu. Read untagged: the string form is tried first.
using ItemDecl = std::variant<std::string, MenuDecl>;

struct GroupDecl {
    std::string label;
    std::vector<ItemDecl> items;

    bool operator==(const GroupDecl&) const = default;
};

// A ribbon tab of the plugin's own.
struct TabDecl {
    std::string label;
    std::vector<GroupDecl> groups;

    // The tab rules, the first broken one's message (plugins/ribbon.cpp).
    base::Result<void> validate(const Manifest& manifest) const;

    bool operator==(const TabDecl&) const = default;
};

// One widget of a plugin's panel.
struct PanelItemDecl {
    std::string kind;  // "text", "checkbox", "slider" or "button"
    std::string id;
    std::string label;
    std::string help;
    std::string text;
    std::string command;
    // Any JSON value; JSON null reads as none.
    std::optional<base::JsonValue> default_value;  // key `default`
    std::int64_t min = 0;
    std::int64_t max = 0;
    bool steps = false;

    // The id the widget is known by: its `id`, or a button's `command` when
    // it has no id.
    const std::string& effective_id() const;

    bool operator==(const PanelItemDecl&) const = default;
};

// A pane of widgets bound to the plugin's commands.
struct PanelDecl {
    std::string title;
    std::string icon;
    std::string help;
    // The command that answers the panel's state; empty: none.
    std::string state;
    std::vector<PanelItemDecl> items;

    // The panel rules (plugins/panel.cpp); `has_command` tells whether an id
    // is one of the plugin's commands.
    base::Result<void> validate(const std::function<bool(std::string_view)>& has_command) const;

    bool operator==(const PanelDecl&) const = default;
};

// A plugin's `plugin.json`. The fields keep the document's declaration order,
// which is also the order of the positional array form.
struct Manifest {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::string author;
    std::string homepage;
    std::string license;
    std::string entry = "plugin.wasm";
    Runtime runtime = Runtime::Wasm;
    std::optional<RunDecl> run;
    std::optional<PythonDecl> python;
    std::uint32_t abi = 1;
    std::string min_orvella_version;  // key `minOrvellaVersion`
    std::vector<Permission> permissions;
    std::vector<CommandDecl> commands;
    std::vector<ToolDecl> tools;
    std::optional<TabDecl> tab;
    std::optional<PanelDecl> panel;
    std::vector<std::string> skills;
    // Language code → (text exactly as written in plugin.json → translation).
    std::map<std::string, std::map<std::string, std::string>> i18n;

    // Reads the text of a plugin.json (UTF-8) by the manifest's reading rules,
    // applying none of the checks: the record, or the reader's message with
    // " at line L column C".
    static base::Result<Manifest> parse(std::string_view text);
    // `parse`, then the manifest checks: a reading error comes back as
    // "plugin.json: " and the message, a broken rule as its own message
    // (plugins/checks.cpp).
    static base::Result<Manifest> from_json(std::string_view text);

    bool has_permission(Permission permission) const;

    bool operator==(const Manifest&) const = default;
};

}  // namespace orvella::plugins
