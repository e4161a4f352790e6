// The documentation resources and the skill prompts.
#include "assistant/mcp/resources.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "assistant/docs/pages.hpp"
#include "assistant/mcp/entries.hpp"

namespace orvella::assistant::mcp {

namespace {

using nlohmann::json;

}  // namespace

json resource_list() {
    json entries = json::array();
    for (const docs::DocPage& page : docs::pages()) entries.push_back(doc_resource_entry(page));
    return {{"resources", std::move(entries)}};
}

base::Outcome<json, McpError> read_resource(const json& params) {
    const std::string* uri = string_member(params, "uri");
    if (uri == nullptr) return McpError{kInvalidParams, "uri is required"};
    // Only the documentation address form names a page; the scheme is matched
    // exactly, so other spellings of it find nothing.
    std::optional<docs::DocPage> page;
    // What follows the scheme is looked up as the page path. The prefix test must come first:
    // substr throws when the uri is shorter than the scheme.
    if (std::string_view(*uri).starts_with(docs::kScheme))
        page = docs::find_page(std::string_view(*uri).substr(docs::kScheme.size()));
    // An address of another form and a page that does not exist both leave `page` empty and end
    // here.
    if (!page) return McpError{kResourceNotFound, quoted_name("no resource", *uri)};
    json content = {{"mimeType", "text/markdown"}, {"text", page->text}, {"uri", *uri}};
    // json::array is spelled out because a brace list around a single json value may be taken as a
    // copy of that value instead of an array of one.
    return json{{"contents", json::array({std::move(content)})}};
}

json prompt_list(std::span<const skills::Skill> skills) {
    json entries = json::array();
    for (const skills::Skill& skill : skills)
        entries.push_back(prompt_entry(skill.name, skill.description));
    return {{"prompts", std::move(entries)}};
}

base::Outcome<json, McpError> get_prompt(std::span<const skills::Skill> skills,
                                         const json& params) {
    const std::string* name = string_member(params, "name");
    if (name == nullptr) return McpError{kInvalidParams, "name is required"};
    for (const skills::Skill& skill : skills) {
        // Names are compared exactly, and the first of two skills with the same name wins.
        if (skill.name != *name) continue;
        json content = {{"text", skill.body}, {"type", "text"}};
        json message = {{"content", std::move(content)}, {"role", "user"}};
        return json{{"description", skill.description},
                    {"messages", json::array({std::move(message)})}};
    }
    // An unknown prompt counts as a bad parameter, while a missing page has a code of its own,
    // kResourceNotFound.
    return McpError{kInvalidParams, quoted_name("no prompt", *name)};
}

}  // namespace orvella::assistant::mcp
