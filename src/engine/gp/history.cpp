#include "engine/gp/history.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "data/dates.hpp"
#include "data/db/credentials.hpp"
#include "data/read/rules.hpp"
#include "engine/gp/run.hpp"
#include "engine/gp/shared.hpp"
#include "engine/params.hpp"
#include "engine/project/history.hpp"
#include "engine/redact.hpp"
#include "engine/session.hpp"
#include "engine/sources.hpp"

namespace orvella::engine::history {

namespace {

using nlohmann::json;
namespace text = base::text;

constexpr std::size_t kNone = std::string_view::npos;

// ---- scanning helpers ----

// The byte length of the white-space character at `i`, 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return text::is_ascii_white_space(c) ? 1 : 0;
    const text::Decoded d = text::decode_one(s.substr(i));
    return d.valid && text::is_white_space(d.cp) ? d.len : 0;
}

// The byte length of the pair separator at `i` (white space, "," or ";").
std::size_t separator_at(std::string_view s, std::size_t i) {
    if (i < s.size() && (s[i] == ',' || s[i] == ';')) return 1;
    return white_space_at(s, i);
}

// The bytes of the character at `i` (an invalid subpart counting as one).
std::size_t char_len(std::string_view s, std::size_t i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
    const std::size_t len = text::decode_one(s.substr(i)).len;
    return len == 0 ? 1 : len;
}

// Where the run of non-separators starting at `i` ends.
std::size_t token_end(std::string_view s, std::size_t i) {
    while (i < s.size() && separator_at(s, i) == 0) i += char_len(s, i);
    return i;
}

std::size_t skip_white_space(std::string_view s, std::size_t i) {
    while (const std::size_t len = white_space_at(s, i)) i += len;
    return i;
}

bool opens_quoted(char c) {
    return c == '"' || c == '\'' || c == '{';
}

// Past the end of the quoted value opening at `i`: a quote runs to the same
// quote (a backslash escapes the next character), a brace to the closing
// brace ("}}" inside standing for one). None when the text ends inside it.
std::optional<std::size_t> quoted_end(std::string_view s, std::size_t i) {
    const char open = s[i];
    if (open == '{') {
        for (std::size_t j = i + 1; j < s.size(); ++j) {
            if (s[j] != '}') continue;
            if (j + 1 < s.size() && s[j + 1] == '}') {
                ++j;
                continue;
            }
            return j + 1;
        }
        return std::nullopt;
    }
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\') {
            ++j;
        } else if (s[j] == open) {
            return j + 1;
        }
    }
    return std::nullopt;
}

// A parameter name (letters and digits of any script, "-", "." or "_")
// starting at `i`, then optional white space and "=".
bool name_then_equals(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size()) {
        const char c = s[j];
        if (c == '-' || c == '.' || c == '_' || text::is_ascii_digit(c) ||
            text::is_ascii_letter(c)) {
            ++j;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) break;
        const text::Decoded d = text::decode_one(s.substr(j));
        if (!d.valid || !text::is_alphanumeric(d.cp)) break;
        j += d.len;
    }
    if (j == i) return false;
    j = skip_white_space(s, j);
    return j < s.size() && s[j] == '=';
}

// ---- private-key blocks ----

bool has_at(std::string_view s, std::size_t i, std::string_view what) {
    return s.size() - i >= what.size() && s.compare(i, what.size(), what) == 0;
}

// The length of the private-key marker tail ("PRIVATE KEY-----", or the
// "PRIVATE KEY BLOCK-----" of an armoured PGP key) at `i`, 0 when none.
std::size_t private_key_tail_at(std::string_view s, std::size_t i) {
    constexpr std::string_view kTail = "PRIVATE KEY-----";
    constexpr std::string_view kBlockTail = "PRIVATE KEY BLOCK-----";
    if (has_at(s, i, kTail)) return kTail.size();
    if (has_at(s, i, kBlockTail)) return kBlockTail.size();
    return 0;
}

// The text without its private-key blocks. A marker tail opens a block
// unless the last marker before it on its line is "-----END": the removal
// starts at that line's "-----BEGIN" when there is one before the tail, else
// at the tail itself. Inside a block, a tail after "-----END" on its line
// closes it, and the removal runs through the end of that tail (what follows
// it on the line stays); a block without one runs to the end of the text.
// One pass over the text.
std::string remove_private_keys(std::string_view s) {
    constexpr std::string_view kBegin = "-----BEGIN";
    constexpr std::string_view kEnd = "-----END";
    if (s.find("PRIVATE KEY") == kNone) return std::string(s);

    enum class Marker { None, Begin, End };
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;  // text before this is decided
    bool in_block = false;
    Marker last = Marker::None;
    std::size_t last_at = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\n') {
            last = Marker::None;
            ++i;
        } else if (has_at(s, i, kBegin)) {
            last = Marker::Begin;
            last_at = i;
            i += kBegin.size();
        } else if (has_at(s, i, kEnd)) {
            last = Marker::End;
            last_at = i;
            i += kEnd.size();
        } else if (const std::size_t tail = private_key_tail_at(s, i)) {
            const std::size_t after = i + tail;
            if (!in_block && last != Marker::End) {
                const std::size_t start = last == Marker::Begin ? last_at : i;
                out.append(s.substr(copied, start - copied));
                in_block = true;
            } else if (in_block && last == Marker::End) {
                in_block = false;
                copied = after;
            }
            last = Marker::None;
            i = after;
        } else {
            ++i;
        }
    }
    if (!in_block) out.append(s.substr(copied));
    return out;
}

// ---- name=value pairs ----

// The text cut at each "&" followed by a parameter name and "=" (not inside a
// quoted value when quotes count). None when the text ends inside a quoted value.
std::optional<std::vector<std::string_view>> pair_segments(std::string_view s, bool quotes) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (quotes && c == '=') {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] == ' ') ++j;
            if (j < s.size() && opens_quoted(s[j])) {
                const auto end = quoted_end(s, j);
                if (!end) return std::nullopt;
                i = *end;
                continue;
            }
        } else if (c == '&' && name_then_equals(s, i + 1)) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
        ++i;
    }
    out.push_back(s.substr(start));
    return out;
}

// Appends one segment with the values of its secret pairs dropped. False when
// a secret value opens a quote the segment does not close (quotes counting).
bool redact_pairs(std::string_view s, bool quotes, std::string& out) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (const std::size_t sep = separator_at(s, i)) {
            out.append(s.substr(i, sep));
            i += sep;
            continue;
        }
        const std::size_t end = token_end(s, i);
        const std::string_view token = s.substr(i, end - i);
        std::string_view name;
        std::size_t after_equals = 0;
        if (const std::size_t eq = token.find('='); eq != kNone) {
            name = text::trim(token.substr(0, eq));
            after_equals = i + eq + 1;
        } else {
            const std::size_t next = skip_white_space(s, end);
            if (next >= s.size() || s[next] != '=') {
                out.append(token);
                i = end;
                continue;
            }
            name = token;
            after_equals = next + 1;
        }

        // The value begins after the "=", past white space unless the next
        // token is a pair of its own.
        std::size_t value = after_equals;
        if (white_space_at(s, value) != 0) {
            const std::size_t next = skip_white_space(s, value);
            const std::string_view following = s.substr(next, token_end(s, next) - next);
            if (following.find('=') == kNone) value = next;
        }

        if (!is_secret_pair(name, s.substr(value, token_end(s, value) - value))) {
            out.append(token);
            i = end;
            continue;
        }

        std::size_t dropped = value;
        if (quotes && dropped < s.size() && opens_quoted(s[dropped])) {
            const auto closed = quoted_end(s, dropped);
            if (!closed) return false;
            dropped = *closed;
        }
        dropped = token_end(s, dropped);
        out.append(s.substr(i, after_equals - i));
        i = dropped;
    }
    return true;
}

std::optional<std::string> redact_all_pairs(std::string_view s, bool quotes) {
    const auto segments = pair_segments(s, quotes);
    if (!segments) return std::nullopt;
    std::string out;
    out.reserve(s.size());
    for (std::size_t k = 0; k < segments->size(); ++k) {
        if (k > 0) out.push_back('&');
        if (!redact_pairs((*segments)[k], quotes, out)) return std::nullopt;
    }
    return out;
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); i += char_len(s, i)) {
        if (white_space_at(s, i) != 0) return true;
    }
    return false;
}

bool is_connection_text(std::string_view s) {
    static constexpr std::array<std::string_view, 6> kSchemes = {
        "postgres:", "postgresql:", "pg:", "mysql:", "mariadb:", "mssql:"};
    return std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view scheme) {
        return text::starts_with_ignore_case(s, scheme);
    });
}

// A text that, past leading white space, begins with "http" in any case and
// has a character boundary after those four bytes.
bool is_web_address_text(const json& v) {
    if (!v.is_string()) return false;
    const std::string_view t = text::trim_start(v.get_ref<const std::string&>());
    if (t.size() < 4 || !text::starts_with_ignore_case(t, "http")) return false;
    return t.size() == 4 || !text::is_continuation(static_cast<unsigned char>(t[4]));
}

// ---- Python source ----

constexpr std::array<std::string_view, 35> kPythonReserved = {
    "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
    "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
    "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
    "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};

bool is_keyword_argument(std::string_view key) {
    if (key.empty()) return false;
    const char first = key.front();
    if (!(text::is_ascii_letter(first) || first == '_')) return false;
    for (const char c : key) {
        if (!(text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '_')) return false;
    }
    return std::find(kPythonReserved.begin(), kPythonReserved.end(), key) == kPythonReserved.end();
}

void append_python(std::string& out, const json& value, std::size_t depth) {
    switch (value.type()) {
        case json::value_t::null:
            out.append("None");
            return;
        case json::value_t::boolean:
            out.append(value.get<bool>() ? "True" : "False");
            return;
        case json::value_t::string:
            out.append(json_quote(value.get_ref<const std::string&>()));
            return;
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const json& item : value) {
                if (!first) out.append(", ");
                first = false;
                append_python(out, item, depth);
            }
            out.push_back(']');
            return;
        }
        case json::value_t::object: {
            if (value.empty()) {
                out.append("{}");
                return;
            }
            out.append("{\n");
            for (const auto& [key, item] : value.items()) {
                out.append((depth + 1) * 4, ' ');
                out.append(json_quote(key));
                out.append(": ");
                append_python(out, item, depth + 1);
                out.append(",\n");
            }
            out.append(depth * 4, ' ');
            out.push_back('}');
            return;
        }
        default:
            // Numbers (and anything else a value can hold) as their JSON text.
            out.append(value.dump(-1, ' ', false, json::error_handler_t::replace));
            return;
    }
}

std::string compact_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string redact(std::string_view input) {
    std::string t = is_connection_text(input) || !has_white_space(input)
                        ? sources::redact_address(input)
                        : gp::redact_addresses_in_text(input);
    t = remove_private_keys(t);
    if (auto with_quotes = redact_all_pairs(t, true)) return std::move(*with_quotes);
    // A value left open: quotes are then taken as plain characters.
    return redact_all_pairs(t, false).value_or(std::string());
}

namespace {

// How many entries of one object hold a web address text, counted once per
// object and only when a "key" entry asks.
class WebAddresses {
  public:
    explicit WebAddresses(const json& object) : object_(object) {}

    // Whether an entry other than the one named `name` holds a web address.
    bool beside(std::string_view name) {
        if (!object_.is_object()) return false;
        if (!count_) {
            std::size_t n = 0;
            for (const auto& entry : object_) n += is_web_address_text(entry) ? 1 : 0;
            count_ = n;
        }
        const auto self = object_.find(std::string(name));
        const std::size_t own = self != object_.end() && is_web_address_text(*self) ? 1 : 0;
        return *count_ > own;
    }

  private:
    const json& object_;
    std::optional<std::size_t> count_;
};

std::pair<std::string, json> redact_entry_beside(WebAddresses& addresses, std::string_view name,
                                                 const json& value) {
    std::string redacted_name = redact(name);
    // A name that only its redaction makes a secret one (a private-key block
    // cut out of "pass…word") is judged by what it has become: the value
    // must not show under a secret name.
    const std::string_view judged = !data::db::credentials::is_secret_name(name) &&
                                            redacted_name != name &&
                                            data::db::credentials::is_secret_name(redacted_name)
                                        ? std::string_view(redacted_name)
                                        : name;
    if (!data::db::credentials::is_secret_name(judged) || value.is_null() || value.is_boolean()) {
        return {std::move(redacted_name), redact_value(value)};
    }
    const bool is_key = text::eq_ignore_ascii_case(judged, "key");
    if (!is_key) return {std::move(redacted_name), json("")};
    if (value.is_string() && looks_like_secret(value.get_ref<const std::string&>())) {
        return {std::move(redacted_name), json("")};
    }
    // A key beside a web address is that address's key.
    if (addresses.beside(name)) return {std::move(redacted_name), json("")};
    return {std::move(redacted_name), redact_value(value)};
}

}  // namespace

json redact_value(const json& value) {
    switch (value.type()) {
        case json::value_t::string:
            return json(redact(value.get_ref<const std::string&>()));
        case json::value_t::array: {
            json out = json::array();
            for (const json& item : value) out.push_back(redact_value(item));
            return out;
        }
        case json::value_t::object: {
            json out = json::object();
            WebAddresses addresses(value);
            for (const auto& [name, item] : value.items()) {
                auto [redacted_name, redacted] = redact_entry_beside(addresses, name, item);
                // Two names that redact alike: the first in name order stays.
                out.emplace(std::move(redacted_name), std::move(redacted));
            }
            return out;
        }
        default:
            return value;
    }
}

std::pair<std::string, json> redact_entry(const json& object, std::string_view name,
                                          const json& value) {
    WebAddresses addresses(object);
    return redact_entry_beside(addresses, name, value);
}

base::Result<Call> record_call(const GpRecord& record) {
    // The title comes from a project file: any length, any text.
    const auto title = [&] { return text::one_line(redact(record.tool), kCommentChars); };
    if (record.command) {
        if (record.command->first == gp::kBufferPointCommand) {
            return Call{record.command->first, redact_value(record.command->second.get())};
        }
        return base::fail(title() +
                          " can't be run again: the history names a command that isn't a "
                          "geoprocessing one");
    }
    std::optional<std::string> tool;
    if (!record.id.empty()) {
        tool = record.id;
    } else {
        tool = gp::canonical_tool_id(record.tool);
    }
    if (!tool) {
        return base::fail(title() +
                          " can't be run again: the history doesn't say which tool it was");
    }
    json params = json::object();
    params["params"] = redact_value(record.params.get());
    // A history read from an older file may hold the id as it was typed.
    params["tool"] = redact(*tool);
    return Call{"gp.run", std::move(params)};
}

std::string python_literal(const json& value, std::size_t depth) {
    std::string out;
    append_python(out, value, depth);
    return out;
}

std::string python_call(std::string_view command_id, const json& params) {
    std::string out = "s.run(\n    ";
    out.append(json_quote(command_id));
    out.append(",\n");
    if (params.is_object() && !params.empty()) {
        bool keywords = true;
        for (const auto& [key, v] : params.items()) keywords = keywords && is_keyword_argument(key);
        if (keywords) {
            const auto argument = [&](const std::string& key, const json& v) {
                out.append("    ");
                out.append(key);
                out.push_back('=');
                append_python(out, v, 1);
                out.append(",\n");
            };
            if (const auto it = params.find("tool"); it != params.end()) argument("tool", *it);
            for (const auto& [key, v] : params.items()) {
                if (key != "tool" && key != "params") argument(key, v);
            }
            if (const auto it = params.find("params"); it != params.end()) argument("params", *it);
        } else {
            out.append("    ");
            append_python(out, params, 1);
            out.append(",\n");
        }
    }
    out.push_back(')');
    return out;
}

std::string json_quote(std::string_view t) {
    try {
        return json(std::string(t)).dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return "\"\"";
    }
}

std::string project_file_stem(std::string_view project_name) {
    const std::string stem = data::safe_file_stem(text::trim(project_name));
    const std::string_view trimmed = text::trim(stem);
    if (trimmed.empty()) return "project";
    return std::string(trimmed);
}

std::string project_reference(const Session& s) {
    if (s.project_state.path) return *s.project_state.path;
    return project_file_stem(s.project.name) + ".ovra";
}

std::string shell_quote(std::string_view t) {
    std::string out = "'";
    for (const char c : t) {
        if (c == '\'') {
            out.append("'\\''");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

base::Result<std::string> run_code(const Session& s, const json& params) {
    const auto run = params::get_u64(params, "run");
    if (!run) return base::fail("run is required: a run's place in the history, from 0");
    const auto& history = s.project.gp_history;
    if (*run >= history.size()) return base::fail("no run there in the history");
    auto call = record_call(history[static_cast<std::size_t>(*run)]);
    if (!call) return base::fail(std::move(call.error()));

    std::string_view kind = "python";
    if (params.is_object()) {
        if (const auto it = params.find("as"); it != params.end() && it->is_string()) {
            kind = it->get_ref<const std::string&>();
        }
    }
    if (kind == "python") return python_call(call->id, call->params.get());
    const std::string line = compact_json(call->params.get());
    if (kind == "command") return call->id + " " + line;
    if (kind == "cli") {
        return "timbrelpro-gis-cli run --project " + shell_quote(project_reference(s)) + " --cmd " +
               shell_quote(call->id + "=" + line);
    }
    return base::fail("unknown kind '" + text::quoted_prefix(kind) + "': python, command or cli");
}

base::Result<Script> history_script(const Session& s) {
    const auto& history = s.project.gp_history;
    if (history.empty()) return base::fail("the history is empty: run a tool first");
    std::string out = "# The geoprocessing history of the Orvella project ";
    out.append(json_quote(s.project.name));
    out.append(", run again in order.\n");
    out.append("# Layers are named as they were then, so this opens the project they belong to.\n");
    if (!s.project_state.path) {
        out.append("# The project hasn't been saved yet: save it as this file first.\n");
    } else if (s.project_state.unsaved) {
        out.append(
            "# The project has changes that aren't saved: save it first, so its layers are "
            "there.\n");
    }
    out.append("import orvella\n\ns = orvella.Session(");
    out.append(json_quote(project_reference(s)));
    out.append(")\n");

    std::size_t number = 0;
    for (const GpRecord& record : history) {
        ++number;
        out.append("\n# ");
        out.append(std::to_string(number));
        out.append(". ");
        // A title read from a file is outside text like any other.
        out.append(text::one_line(redact(record.tool), kCommentChars));
        if (record.at != 0) {
            const auto [date, time] = data::utc_date_time(record.at);
            out.append(" (" + date + " " + time + " UTC)");
        }
        auto call = record_call(record);
        if (!call) {
            out.append(": ");
            out.append(text::one_line(redact(call.error()), kCommentChars));
            out.push_back('\n');
            continue;
        }
        const std::string code = python_call(call->id, call->params.get());
        if (record.ok) {
            out.push_back('\n');
            out.append(code);
            out.push_back('\n');
            continue;
        }
        const std::string first = record.messages.empty() ? std::string() : record.messages.front();
        out.append(": failed when it ran (");
        out.append(text::one_line(redact(first), kCommentChars));
        out.append(")\n");
        std::string_view rest = code;
        while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (nl != kNone && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            out.append("# ");
            out.append(line);
            out.push_back('\n');
            if (nl == kNone) break;
            rest.remove_prefix(nl + 1);
        }
    }
    return Script{project_file_stem(s.project.name) + "_history.py", std::move(out)};
}

}  // namespace orvella::engine::history
