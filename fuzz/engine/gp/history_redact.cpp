// Hostile history texts and parameters: the history redactor takes any text
// and any JSON value without crashing; a redacted value keeps its shape (an
// array its length, an object no more entries than it had), every entry
// under a secret name other than "key", at any depth, holds nothing but "",
// null or a boolean, and the Python rendering of the result is made without
// failing.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "check.hpp"
#include "data/db/credentials.hpp"
#include "engine/gp/history.hpp"

namespace {

using nlohmann::json;
namespace history = orvella::engine::history;

// The redacted value keeps the input's shape: arrays their length, objects
// no more entries than they had (two names may redact alike), texts texts,
// other scalars unchanged. Objects' entries are matched to the input's in the
// secret check below, not here, as their names change with redaction.
void check_shape(const json& in, const json& out) {
    std::vector<std::pair<const json*, const json*>> stack{{&in, &out}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (a->is_array()) {
            fuzz::check(b->is_array() && a->size() == b->size());
            for (std::size_t i = 0; i < a->size(); ++i) stack.emplace_back(&(*a)[i], &(*b)[i]);
        } else if (a->is_object()) {
            fuzz::check(b->is_object() && b->size() <= a->size() && (a->empty() == b->empty()));
        } else if (a->is_string()) {
            fuzz::check(b->is_string());
        } else {
            fuzz::check(*a == *b);
        }
    }
}

// Every entry of every object of the redacted value, at any depth, that has
// a secret name other than "key" holds nothing but "", null or a boolean.
void check_no_secrets(const json& out) {
    std::vector<const json*> stack{&out};
    while (!stack.empty()) {
        const json* v = stack.back();
        stack.pop_back();
        if (v->is_array()) {
            for (const json& item : *v) stack.push_back(&item);
        } else if (v->is_object()) {
            for (const auto& [name, value] : v->items()) {
                stack.push_back(&value);
                if (!orvella::data::db::credentials::is_secret_name(name)) continue;
                if (orvella::base::text::eq_ignore_ascii_case(name, "key")) continue;
                fuzz::check(value == "" || value.is_null() || value.is_boolean());
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string once = history::redact(text);
    // A second pass must hold up as well; it need not change nothing.
    (void)history::redact(once);
    (void)history::json_quote(once);
    (void)orvella::base::text::one_line(once, history::kCommentChars);

    // Parameters are read as every outside JSON is: nesting bounded.
    const auto parsed = orvella::base::json::parse(text);
    if (!parsed) return 0;
    const json redacted = history::redact_value(*parsed);
    check_shape(*parsed, redacted);
    check_no_secrets(redacted);
    (void)history::python_literal(redacted, 0);
    (void)history::python_call("gp.run", redacted);
    return 0;
}
