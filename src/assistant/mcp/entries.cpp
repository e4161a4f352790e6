// The entries the MCP server lists and answers with.
#include "assistant/mcp/entries.hpp"

#include <utility>

#include "analysis/tools.hpp"
#include "assistant/docs/pages.hpp"
#include "assistant/tools/args.hpp"

namespace orvella::assistant::mcp {

nlohmann::json doc_resource_entry(const docs::DocPage& page) {
    const std::string title = docs::page_title(page);
    std::string description = "Orvella documentation: ";
    description += title;
    description += " (";
    description += docs::page_url(page);
    description += ')';
    return {{"description", std::move(description)},
            {"mimeType", "text/markdown"},
            {"name", page.path},
            {"title", title},
            {"uri", std::string(docs::kScheme) + std::string(page.path)}};
}

nlohmann::json prompt_entry(std::string_view name, std::string_view description) {
    return {{"description", description}, {"name", name}};
}

std::string quoted_name(std::string_view lead, std::string_view name) {
    std::string text(lead);
    text += " '";
    text += tools::cut_text(name, analysis::kEchoChars);
    text += '\'';
    return text;
}

const std::string* string_member(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto found = params.find(key);
    if (found == params.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

nlohmann::json text_result(std::string text, bool is_error) {
    nlohmann::json item = {{"text", std::move(text)}, {"type", "text"}};
    return {{"content", nlohmann::json::array({std::move(item)})}, {"isError", is_error}};
}

}  // namespace orvella::assistant::mcp
