#include "assistant/provider/models.hpp"

#include <algorithm>
#include <string_view>

#include "assistant/provider/errors.hpp"
#include "assistant/provider/request.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "engine/params.hpp"

namespace orvella::assistant {

namespace {

namespace params = engine::params;

// The headers of a list request, given the trimmed key.
using ListHeaders = std::vector<Header> (*)(std::string_view key);

std::vector<Header> plan_headers(std::string_view key) {
    return provider::bearer_headers(key);
}

std::vector<Header> anthropic_headers(std::string_view key) {
    return {provider::header("x-api-key", key), provider::header("anthropic-version", "2023-06-01"),
            provider::header("anthropic-dangerous-direct-browser-access", "true")};
}

std::vector<Header> gemini_headers(std::string_view key) {
    return {provider::header("x-goog-api-key", key)};
}

// Local servers often need no key: no Authorization header then.
std::vector<Header> chat_headers(std::string_view key) {
    if (key.empty()) return {};
    return provider::bearer_headers(key);
}

struct ListRow {
    WireKind wire;
    std::string_view path;
    ListHeaders headers;
};

// The last row also serves a provider that is not in the table.
constexpr ListRow kListRows[] = {
    {WireKind::Responses, "/models", &plan_headers},
    {WireKind::Anthropic, "/v1/models?limit=1000", &anthropic_headers},
    {WireKind::Gemini, "/models?pageSize=1000", &gemini_headers},
    {WireKind::Chat, "/models", &chat_headers},
};

const ListRow& list_row(WireKind wire) {
    for (const ListRow& row : kListRows)
        if (row.wire == wire) return row;
    return kListRows[std::size(kListRows) - 1];
}

void sort_unique(std::vector<std::string>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The ids of a success reply, by wire kind.
std::vector<std::string> collect_ids(WireKind wire, const nlohmann::json& value) {
    std::vector<std::string> ids;
    if (wire == WireKind::Responses) {
        if (const nlohmann::json* models = json::array_member(value, "models"))
            for (const nlohmann::json& element : *models)
                if (auto slug = chatgpt::parse_model_entry(element))
                    ids.push_back(std::move(*slug));
    } else if (wire == WireKind::Gemini) {
        if (const nlohmann::json* models = json::array_member(value, "models"))
            for (const nlohmann::json& element : *models)
                if (const auto name = gemini::parse_model_entry(element))
                    ids.emplace_back(provider::gemini_model_id(*name));
        sort_unique(ids);
    } else {
        if (const nlohmann::json* data = json::array_member(value, "data"))
            for (const nlohmann::json& element : *data)
                if (const auto id = params::get_str(element, "id")) ids.emplace_back(*id);
        sort_unique(ids);
    }
    if (ids.size() > provider::kModelListLimit) ids.resize(provider::kModelListLimit);
    return ids;
}

}  // namespace

namespace provider {

ProviderRequest models_request(const AssistantConfig& config) {
    const Provider* row = find(config.provider);
    const ListRow& list = list_row(row != nullptr ? row->wire : WireKind::Chat);
    ProviderRequest request;
    request.url = trim_base_url(config.base_url) + std::string(list.path);
    request.headers = list.headers(base::text::trim(config.api_key));
    request.body = std::nullopt;
    request.method = "GET";
    return request;
}

std::variant<std::vector<std::string>, std::string> parse_models(WireKind wire,
                                                                 const TransportReply& reply) {
    const auto parsed = base::json::parse(reply.body);
    if (!parsed) return unreadable_reply(reply);
    if (!reply.succeeded()) {
        if (auto message = error_message(parsed.value())) return std::move(*message);
        return unreadable_reply(reply);
    }
    return collect_ids(wire, parsed.value());
}

std::variant<std::vector<ModelEntry>, ChatgptError> parse_model_list(const TransportReply& reply) {
    const auto parsed = base::json::parse(reply.body);
    if (!parsed) return chatgpt::plan_error(nlohmann::json(), reply);
    const nlohmann::json& value = parsed.value();
    if (!reply.succeeded()) return chatgpt::plan_error(value, reply);
    std::vector<ModelEntry> entries;
    if (const nlohmann::json* models = json::array_member(value, "models"))
        for (const nlohmann::json& element : *models) {
            if (entries.size() == kModelListLimit) break;
            if (!chatgpt::parse_model_entry(element)) continue;
            if (auto entry = model_entry(element)) entries.push_back(std::move(*entry));
        }
    return entries;
}

std::optional<ModelEntry> model_entry(const nlohmann::json& element) {
    const auto slug = params::get_str(element, "slug");
    if (!slug) return std::nullopt;
    ModelEntry entry;
    entry.slug = std::string(*slug);
    const auto flag = element.find("supports_reasoning");
    const auto levels = element.find("supported_reasoning_levels");
    if (flag != element.end() && flag->is_boolean())
        entry.supports_reasoning = flag->get<bool>() ? 1 : 0;
    else if (levels != element.end() && levels->is_array())
        entry.supports_reasoning = levels->empty() ? 0 : 1;
    else
        entry.supports_reasoning = 2;
    const auto name = params::get_str(element, "display_name");
    entry.display_name = name ? std::string(*name) : entry.slug;
    return entry;
}

bool rejects_reasoning_effort(const ChatgptError& error) {
    constexpr std::string_view kParam = "reasoning_effort";
    if (error.status != 400) return false;
    if (error.param == kParam) return true;
    return base::text::to_lower(error.message).find(kParam) != std::string::npos;
}

}  // namespace provider

std::optional<std::string> chatgpt::parse_model_entry(const nlohmann::json& entry) {
    if (engine::params::get_str(entry, "visibility") != "list") return std::nullopt;
    const auto slug = engine::params::get_str(entry, "slug");
    if (!slug) return std::nullopt;
    return std::string(*slug);
}

std::optional<std::string> gemini::parse_model_entry(const nlohmann::json& entry) {
    const nlohmann::json* methods = json::array_member(entry, "supportedGenerationMethods");
    if (methods == nullptr) return std::nullopt;
    const bool generates = std::ranges::any_of(*methods, [](const nlohmann::json& method) {
        return method.is_string() && method.get_ref<const std::string&>() == "generateContent";
    });
    if (!generates) return std::nullopt;
    const auto name = engine::params::get_str(entry, "name");
    if (!name) return std::nullopt;
    return std::string(*name);
}

void AssistantConfig::choose_model(std::span<const ModelEntry> entries, bool keep) {
    if (entries.empty()) {
        reasoning_support = 2;
        return;
    }
    const auto named =
        std::ranges::find_if(entries, [this](const ModelEntry& e) { return e.slug == model; });
    if (named != entries.end()) {
        reasoning_support = named->supports_reasoning;
        model = named->slug;
    } else if (keep) {
        reasoning_support = 2;
    } else {
        model = entries.front().slug;
        reasoning_support = entries.front().supports_reasoning;
    }
}

}  // namespace orvella::assistant
