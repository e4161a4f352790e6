/*
 * Gets JSON documents out of the fetch cache and reduces HTML attributions to plain text. A cache
 * answer becomes a value, a pending mark or an error sentence led by the address; json doesn't
 * wait for a load, so a caller told Pending has to ask again.
 */
#include "tiles/fetch/json_answer.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "tiles/fetch/cache.hpp"

namespace orvella::tiles {

namespace cache {

JsonOutcome json(std::string_view address) {
    const Answer answer = request(address, AnswerKind::Json);
    if (std::holds_alternative<Loading>(answer)) return JsonPending{};
    if (const auto* failed = std::get_if<Failed>(&answer))
        return std::string(address) + ": " + failed->message;
    const auto& ready = std::get<Ready>(answer);
    if (ready.answer) {
        // A ready answer may hold another kind or no value; both fall through to the error below.
        if (const auto* doc = std::get_if<JsonAnswer>(&ready.answer->value); doc && doc->value) {
            return base::JsonValue(*doc->value);
        }
    }
    return std::string(address) + ": not a JSON document";
}

}  // namespace cache

std::string attribution_text(std::string_view text) {
    // Tags: everything from a "<" to the next ">"; a "<" without a ">" after
    // it runs to the end of the text.
    std::string plain;
    plain.reserve(text.size());
    bool in_tag = false;
    for (const char c : text) {
        // A second "<" inside a tag is swallowed with it: "a<b<c>d" gives "ad".
        if (in_tag) {
            if (c == '>') in_tag = false;
        } else if (c == '<') {
            in_tag = true;
        } else {
            plain.push_back(c);
        }
    }
    // Entities are replaced after the tags are gone, so "&lt;b&gt;" survives as the text "<b>".
    plain = base::text::replace_all(plain, "&copy;", "\u00a9");
    plain = base::text::replace_all(plain, "&amp;", "&");
    plain = base::text::replace_all(plain, "&nbsp;", " ");
    plain = base::text::replace_all(plain, "&lt;", "<");
    plain = base::text::replace_all(plain, "&gt;", ">");
    plain = base::text::replace_all(plain, "&quot;", "\"");

    return base::text::collapse_white_space(plain);
}

}  // namespace orvella::tiles
