// Finding a tool, completing its parameters and running it.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace orvella::analysis {

namespace {

using nlohmann::json;

std::string short_echo(std::string_view text) {
    return base::text::quoted_prefix(text, kEchoChars);
}

std::string compact_json(const json& value) {
    // The indent of -1 keeps the text on one line. Invalid UTF-8 is replaced because the default
    // handler would throw, and check_params calls this outside the try block in run.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

enum class ToolField { Id, Name };

const ToolSpec* match_builtin(std::string_view text, ToolField field) {
    for (const ToolSpec& spec : builtin_tools()) {
        if (base::text::eq_ignore_ascii_case(field == ToolField::Id ? spec.id : spec.name, text)) {
            return &spec;
        }
    }
    return nullptr;
}

const ToolSpec* match_provided(const std::vector<const ToolSpec*>& tools, std::string_view text,
                               ToolField field) {
    for (const ToolSpec* spec : tools) {
        if (base::text::eq_ignore_ascii_case(field == ToolField::Id ? spec->id : spec->name,
                                             text)) {
            return spec;
        }
    }
    return nullptr;
}

// A parameter's default as a value; none when it is empty or not JSON.
std::optional<json> default_value(const ParamSpec& param) {
    if (param.fallback.empty()) return std::nullopt;
    auto parsed = base::json::parse(param.fallback);
    // A fallback that does not parse counts as no default, so a required parameter then reports
    // itself missing.
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

bool counts_as_missing(const json& value) {
    // Zero, false, an empty array and a string of spaces all count as present.
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Puts a Choice value into its choice's own spelling; false, with the value
// left as received, when it matches none of the choices.
bool settle_choice(const ParamSpec& param, json& value) {
    std::string text;
    switch (value.type()) {
        case json::value_t::null:
            // Null stays null for a choice; only a blank string is replaced by the default.
            return true;
        case json::value_t::string: {
            text = base::text::trimmed(value.get<std::string>());
            if (text.empty()) {
                if (auto fallback = default_value(param)) value = std::move(*fallback);
                return true;
            }
            break;
        }
        case json::value_t::boolean:
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            // Numbers and booleans are compared by their JSON text, so 5 would match a choice
            // spelled "5".
            text = compact_json(value);
            break;
        default:  // arrays and objects read as the empty text
            break;
    }
    for (const std::string& allowed : param.kind.choices) {
        if (base::text::eq_ignore_ascii_case(allowed, text)) {
            // The caller's spelling is replaced, so " meters " becomes "Meters" and the run
            // functions can compare exactly.
            value = allowed;
            return true;
        }
    }
    return false;
}

std::string joined_choices(const ParamKind& kind) {
    std::string out;
    for (std::size_t i = 0; i < kind.choices.size(); ++i) {
        if (i > 0) out += ", ";
        out += kind.choices[i];
    }
    return out;
}

}  // namespace

const ToolSpec* find_tool(std::string_view text) {
    // Ids are tried before names, and built-in tools before registered ones within each. A
    // registered tool thus cannot take over a built-in id, while its own id still wins over a
    // built-in display name. The registered list is fetched once, so both of its passes see the
    // same tools.
    if (const ToolSpec* spec = match_builtin(text, ToolField::Id)) return spec;
    const std::vector<const ToolSpec*> provided = registered_tools();
    if (const ToolSpec* spec = match_provided(provided, text, ToolField::Id)) return spec;
    if (const ToolSpec* spec = match_builtin(text, ToolField::Name)) return spec;
    return match_provided(provided, text, ToolField::Name);
}

base::Result<json> check_params(const ToolSpec& spec, const json& params) {
    // Anything but an object is treated as no parameters at all. Keys that the tool does not
    // declare are kept and passed on.
    json out = params.is_object() ? params : json::object();
    const bool builtin = !tool_owner(spec).has_value();
    for (const ParamSpec& param : spec.params) {
        auto at = out.find(param.name);
        if (at == out.end()) {
            if (auto fallback = default_value(param)) {
                // The iterator must be moved to the new entry, as the tests below read the value
                // through it.
                at = out.emplace(param.name, std::move(*fallback)).first;
            }
        }
        // Tested after the default is filled in, so a required parameter with a usable default
        // fails only when sent as null or empty.
        if (param.required && (at == out.end() || counts_as_missing(*at))) {
            return base::fail(spec.name + ": '" + param.label + "' is required");
        }
        // Choices are settled for built-in tools only; a tool with an owner receives its choice
        // values as sent.
        if (!builtin || param.kind.tag != ParamKindTag::Choice || at == out.end()) continue;
        if (!settle_choice(param, *at)) {
            return base::fail(spec.name + ": '" + param.label + "' must be one of " +
                              joined_choices(param.kind) + " (not " +
                              short_echo(compact_json(*at)) + ")");
        }
    }
    return out;
}

base::Result<ToolOutput> run(std::string_view id, ToolHost& host, const json& params) {
    const ToolSpec* spec = find_tool(id);
    if (spec == nullptr) return base::fail("no tool '" + short_echo(id) + "'");
    return run(*spec, host, params);
}

base::Result<ToolOutput> run(const ToolSpec& spec, ToolHost& host, const json& params) {
    auto checked = check_params(spec, params);
    // Parameter errors return here, so no tool starts with parameters that failed the check.
    if (!checked) return base::fail(std::move(checked.error()));
    try {
        // The owner is asked first, so its run is used even if the spec has a run function. The
        // null test must come before the direct call below.
        if (auto owner = tool_owner(spec)) return owner->run(spec, host, *checked);
        if (spec.run == nullptr) return external_run_placeholder(host, *checked);
        return spec.run(host, *checked);
    } catch (...) {
        // The payload says nothing a user can act on; the tool's name does.
    }
    return base::fail(spec.name + " failed unexpectedly");
}

}  // namespace orvella::analysis
