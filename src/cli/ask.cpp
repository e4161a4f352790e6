// The ask subcommand: which provider and settings a run uses, the model
// listing, the checks made before the request is sent, the turn and what is
// saved afterwards.
#include "cli/ask.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "analysis/tools.hpp"
#include "assistant/agent/agent.hpp"
#include "assistant/provider/models.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/provider/transport.hpp"
#include "assistant/skills/catalogue.hpp"
#include "assistant/tools/args.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "engine/session.hpp"

namespace orvella::cli {

namespace {

using assistant::AssistantConfig;
using assistant::Provider;

// The options whose next argument is their value, never the request.
constexpr std::string_view kValueOptions[] = {
    "--data",     "--save",     "--model",    "--trace",     "--project", "--account",
    "--provider", "--base-url", "--registry", "--worldview", "--plugin"};

// Providers tried, in this order, for an API key when none is named.
constexpr std::string_view kKeyedProviders[] = {"anthropic", "openai", "gemini", "openrouter",
                                                "custom"};

constexpr std::string_view kFallbackProvider = "ollama";
constexpr std::string_view kLoginRemedy = "run timbrelpro-gis-cli ask --login";
// A provider without key variables needs only a model to be named.
constexpr std::string_view kModelRemedy = "set ORVELLA_ASSISTANT_MODEL or pass --model";
constexpr std::string_view kNoSignIn = "ChatGPT sign-in is not available in this build";
constexpr std::string_view kNeedsRequest =
    "ask needs a request, e.g. timbrelpro-gis-cli ask --sample \"Which countries have the "
    "largest GDP?\"";

std::string provider_ids() {
    std::vector<std::string_view> ids;
    for (const Provider& row : assistant::provider::table()) ids.push_back(row.id);
    return base::text::join(ids, ", ");
}

std::string remedy(const Provider& row) {
    if (row.signs_in) return std::string(kLoginRemedy);
    if (row.key_vars.empty()) return std::string(kModelRemedy);
    return "set " + base::text::join(row.key_vars, " or ");
}

base::Result<void> list_models(const AssistantConfig& config, const Provider& row) {
    const assistant::ProviderRequest request = assistant::provider::models_request(config);
    const assistant::SendResult outcome = assistant::transport::send(request, kAskRequestLimit);
    if (const auto* failure = std::get_if<assistant::ChatgptError>(&outcome))
        return base::fail(failure->fmt());
    auto parsed =
        assistant::provider::parse_models(row.wire, std::get<assistant::TransportReply>(outcome));
    if (auto* error = std::get_if<std::string>(&parsed)) return base::fail(std::move(*error));
    std::string text;
    for (const std::string& id : std::get<std::vector<std::string>>(parsed)) {
        text += id;
        text += '\n';
    }
    // A failed write to standard output is ignored.
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
    return {};
}

}  // namespace

std::optional<std::string> ask_request(const Args& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (is_option(args[i])) continue;
        if (i > 1 && std::ranges::find(kValueOptions, args[i - 1]) != std::end(kValueOptions))
            continue;
        return args[i];
    }
    return std::nullopt;
}

std::string ask_provider_id(const Args& args) {
    if (auto named = option_value(args, "--provider")) return std::move(*named);
    if (auto named = assistant::env_text("ORVELLA_ASSISTANT_PROVIDER")) return std::move(*named);
    for (std::string_view id : kKeyedProviders)
        if (!AssistantConfig::from_env(id).api_key.empty()) return std::string(id);
    return std::string(kFallbackProvider);
}

base::Result<void> run_ask(engine::Session& session, const Args& args) {
    const std::optional<std::string> request = ask_request(args);
    const std::string id = ask_provider_id(args);
    const Provider* row = assistant::provider::find(id);
    if (row == nullptr)
        return base::fail("unknown provider '" +
                          assistant::tools::cut_text(id, analysis::kEchoChars) + "' (one of " +
                          provider_ids() + ")");
    if (has_flag(args, "--accounts") || option_value(args, "--account"))
        return base::fail(std::string(kNoSignIn));

    AssistantConfig config = AssistantConfig::from_env(id);
    if (auto model = option_value(args, "--model"))
        config.model = std::move(*model);
    else if (auto from_env = assistant::env_text("ORVELLA_ASSISTANT_MODEL"))
        config.model = std::move(*from_env);
    if (auto base_url = option_value(args, "--base-url")) config.base_url = std::move(*base_url);

    if (has_flag(args, "--logout") || has_flag(args, "--login"))
        return base::fail(std::string(kNoSignIn));
    const bool models = has_flag(args, "--models");
    if (row->signs_in && config.api_key.empty() && (request || models)) {
        if (auto missing = config.missing_setting())
            return base::fail(id + ": " + std::string(*missing) + " (" + std::string(kLoginRemedy) +
                              ")");
    }
    // A stored sign-in cannot carry requests yet.
    if (row->signs_in && !config.api_key.empty()) return base::fail(std::string(kNoSignIn));
    if (models) return list_models(config, *row);
    if (!request) return base::fail(std::string(kNeedsRequest));
    if (auto missing = config.missing_setting())
        return base::fail(id + ": " + std::string(*missing) + " (" + remedy(*row) + ")");

    write_err("[" + config.provider + " \u00b7 " + config.model + "]\n");
    const bool yes = has_flag(args, "--yes");
    assistant::Agent agent(std::move(config), session);
    // A skill that cannot be read is not offered, and the user is told why.
    std::vector<std::string> skill_messages;
    agent.set_skills(assistant::skills::enabled(&skill_messages));
    for (const std::string& message : skill_messages)
        write_err(std::string(kPrefix) + message + "\n");
    drive_ask_turn(agent, *request, session, option_value(args, "--trace"), yes);
    return report_events(agent);
}

base::Result<void> ask_subcommand(const Args& args, engine::Session& session) {
    if (auto r = load_inputs(session, args); !r) return r;
    base::Result<void> result = run_ask(session, args);
    const std::optional<std::string> save = option_value(args, "--save");
    if (!save || has_flag(args, "--models")) return result;
    // A project is written only after a request that finished, so a failed
    // turn never replaces the file with a half-changed project.
    if (!result) {
        write_err(std::string(kPrefix) + "the project was not saved to " + *save +
                  ", because the request did not finish\n");
        return result;
    }
    nlohmann::json params = nlohmann::json::object();
    params["path"] = *save;
    if (auto saved = run_command(session, "project.saveAs", std::move(params)); !saved)
        return base::fail(std::move(saved.error()));
    return {};
}

}  // namespace orvella::cli
