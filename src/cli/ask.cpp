// The ask subcommand: which provider and settings a run uses, the ChatGPT
// sign-in and its accounts, the model listing, the checks made before the
// request is sent, the turn and what is saved afterwards.
#include "cli/ask.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>

#include "analysis/tools.hpp"
#include "assistant/agent/agent.hpp"
#include "assistant/chatgpt/access.hpp"
#include "assistant/chatgpt/account.hpp"
#include "assistant/chatgpt/redirect_server.hpp"
#include "assistant/chatgpt/store.hpp"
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
using assistant::ChatgptAuth;
using assistant::ChatgptError;
using assistant::Provider;
namespace chatgpt = assistant::chatgpt;

// The options whose next argument is their value, never the request.
constexpr std::string_view kValueOptions[] = {
    "--data",     "--save",     "--model",    "--trace",     "--project", "--account",
    "--provider", "--base-url", "--registry", "--worldview", "--plugin"};

// Providers tried, in this order, for an API key when none is named.
constexpr std::string_view kKeyedProviders[] = {"anthropic", "openai", "gemini", "openrouter",
                                                "custom"};

// Reached only when no provider is named and no id in kKeyedProviders has an API key.
constexpr std::string_view kFallbackProvider = "ollama";
// Shared by remedy() and the early sign-in check in run_ask, so both give the same advice.
constexpr std::string_view kLoginRemedy = "run timbrelpro-gis-cli ask --login";
// A provider without key variables needs only a model to be named.
constexpr std::string_view kModelRemedy = "set ORVELLA_ASSISTANT_MODEL or pass --model";
// Covers both ways choose_account can miss: no stored account with that client id, or more than
// one.
constexpr std::string_view kAmbiguousAccount =
    "--account needs an unambiguous client id from --accounts";
constexpr std::string_view kNoPlanModels = "no models are available for this account";
// How often the command line looks whether the browser's sign-in finished.
constexpr std::chrono::milliseconds kSignInPoll{200};
constexpr std::string_view kNeedsRequest =
    "ask needs a request, e.g. timbrelpro-gis-cli ask --sample \"Which countries have the "
    "largest GDP?\"";

// The ids in table order, for the message about an unknown provider; a new table row shows up
// there by itself.
std::string provider_ids() {
    std::vector<std::string_view> ids;
    for (const Provider& row : assistant::provider::table()) ids.push_back(row.id);
    return base::text::join(ids, ", ");
}

// The sign-in test comes first, so a provider that signs in gets the login advice even if it also
// has key variables. Two key variables A and B give "set A or B".
std::string remedy(const Provider& row) {
    if (row.signs_in) return std::string(kLoginRemedy);
    if (row.key_vars.empty()) return std::string(kModelRemedy);
    return "set " + base::text::join(row.key_vars, " or ");
}

// A failed write to standard output is ignored.
void write_out(std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
}

// Only the formatted text survives; the error's kind is lost to callers from here on.
base::Result<void> fail_with(const ChatgptError& error) {
    return base::fail(error.fmt());
}

// The plan's listed models, or the failure's text.
base::Result<std::vector<assistant::ModelEntry>> plan_models(const AssistantConfig& config,
                                                             const ChatgptAuth& auth) {
    // Goes through the sign-in's own send, which takes the credentials, and not through the plain
    // transport that list_models uses for other providers.
    const assistant::SendResult outcome =
        chatgpt::send(assistant::provider::models_request(config), auth);
    // A SendResult holds either an error or a reply. The error must be ruled out first, because
    // std::get on the wrong alternative throws.
    if (const auto* failure = std::get_if<ChatgptError>(&outcome))
        return base::fail(failure->fmt());
    auto parsed =
        assistant::provider::parse_model_list(std::get<assistant::TransportReply>(outcome));
    if (auto* error = std::get_if<ChatgptError>(&parsed)) return base::fail(error->fmt());
    // std::get yields an lvalue here, so without the move the whole vector would be copied into
    // the result.
    return std::move(std::get<std::vector<assistant::ModelEntry>>(parsed));
}

// Credentials decide the route: with them the plan's models are printed as slug, tab, display
// name; without them the provider's bare ids, one per line. Both routes collect the full text
// before writing, so a failure leaves standard output empty.
base::Result<void> list_models(const AssistantConfig& config, const Provider& row,
                               const std::optional<ChatgptAuth>& auth) {
    std::string text;
    if (auth) {
        auto entries = plan_models(config, *auth);
        if (!entries) return base::fail(std::move(entries.error()));
        for (const assistant::ModelEntry& entry : *entries)
            text += entry.slug + "\t" + entry.display_name + "\n";
        write_out(text);
        return {};
    }
    const assistant::ProviderRequest request = assistant::provider::models_request(config);
    const assistant::SendResult outcome = assistant::transport::send(request, kAskRequestLimit);
    if (const auto* failure = std::get_if<ChatgptError>(&outcome)) return fail_with(*failure);
    // The row's wire selects how the reply is read. The failure alternative is a plain string
    // here, unlike the ChatgptError that parse_model_list gives.
    auto parsed =
        assistant::provider::parse_models(row.wire, std::get<assistant::TransportReply>(outcome));
    if (auto* error = std::get_if<std::string>(&parsed)) return base::fail(std::move(*error));
    for (const std::string& id : std::get<std::vector<std::string>>(parsed)) {
        text += id;
        text += '\n';
    }
    write_out(text);
    return {};
}

// A signed-in request's model: the one named when the plan lists it or the
// user chose it, else the plan's first.
base::Result<void> choose_plan_model(AssistantConfig& config, const ChatgptAuth& auth,
                                     bool chosen) {
    auto entries = plan_models(config, auth);
    if (!entries) return base::fail(std::move(entries.error()));
    // Checked before config is touched, so an empty list ends the run with a clear message and not
    // with a request that has no model.
    if (entries->empty()) return base::fail(std::string(kNoPlanModels));
    // A model that came only from from_env's settings is cleared, so it cannot compete with the
    // plan's list; one named by --model or ORVELLA_ASSISTANT_MODEL stays.
    if (!chosen) config.model.clear();
    config.choose_model(*entries, chosen);
    return {};
}

// Prints one line per stored account. The first column is the client id that --account expects;
// the label after the tab is for the reader. Client id c1 with subject s1 and no email gives "c1",
// a tab, then "s1 · c1".
base::Result<void> list_accounts() {
    auto store = chatgpt::load_store();
    if (!store) return fail_with(store.error());
    std::string text;
    for (const chatgpt::StoredAccount& account : store->accounts) {
        // Both branches are lvalues of the same type, so this binds to the stored string without a
        // copy; it stays valid while store lives.
        const std::string& label = account.email.empty() ? account.subject : account.email;
        text += account.client_id + "\t" + label + " \u00b7 " + account.client_id + "\n";
    }
    write_out(text);
    return {};
}

// Makes the one stored account with this client id the active one.
base::Result<void> choose_account(std::string_view client_id) {
    // The store must outlive the loop, since match points into its accounts until select_account
    // has been called.
    auto store = chatgpt::load_store();
    if (!store) return fail_with(store.error());
    const chatgpt::StoredAccount* match = nullptr;
    std::size_t matches = 0;
    // The loop doesn't stop at the first hit, because it has to notice duplicates. With stored ids
    // c1, c1 and c2, asking for c1 counts 2 and fails, while c2 counts 1 and is selected.
    for (const chatgpt::StoredAccount& account : store->accounts) {
        if (account.client_id != client_id) continue;
        match = &account;
        ++matches;
    }
    // This test also guards the dereference below: match is null exactly when the count is 0.
    if (matches != 1) return base::fail(std::string(kAmbiguousAccount));
    // The subject goes along with the client id, so the selection names the very account that was
    // matched.
    if (auto selected = chatgpt::select_account(match->client_id, match->subject); !selected)
        return fail_with(selected.error());
    return {};
}

// Signs out locally first and only then asks for the token to be revoked, so a network failure
// cannot keep the user signed in on this computer.
base::Result<void> sign_out() {
    if (const auto path = chatgpt::store_path()) {
        auto pending = chatgpt::sign_out(*path);
        if (!pending) return fail_with(pending.error());
        // The result wraps an optional: an error means the local sign-out failed, an empty
        // optional means there is no token to revoke and no request is made.
        if (const std::optional<chatgpt::Revocation>& revocation = *pending) {
            auto revoked = chatgpt::revoke(revocation->client_id, revocation->refresh_token);
            if (!revoked) {
                // Still a success, as the local part is done; the early return keeps the plain
                // confirmation below from being printed as well.
                write_err("signed out on this computer, but OpenAI didn't confirm it (" +
                          revoked.error().fmt() +
                          "); disconnect Orvella in ChatGPT's settings if needed\n");
                return {};
            }
        }
    }
    write_err("signed out of ChatGPT\n");
    return {};
}

// Prints the page to open and waits for the browser's redirect; the sign-in
// ends itself (time limit, cancellation, failure), so no limit is set here.
// The address goes to standard error, so it shows also when standard output
// is a pipe or a file.
base::Result<void> sign_in(bool another_account) {
    auto handle = chatgpt::loopback_server(another_account);
    if (!handle) return fail_with(handle.error());
    write_err("Open this page in your browser to continue with ChatGPT:\n" + handle->first_url +
              "\n");
    for (;;) {
        // Three states are nested here: an empty optional means the sign-in is still running, a
        // filled one holds either the error or the account. Hence the tests on outcome, then
        // *outcome, and the account at **outcome.
        auto outcome = chatgpt::poll_sign_in(*handle);
        if (!outcome) {
            std::this_thread::sleep_for(kSignInPoll);
            continue;
        }
        if (!*outcome) return fail_with(outcome->error());
        const chatgpt::StoredAccount& account = **outcome;
        // A completed sign-in is not enough: an account that may not use its plan is reported as a
        // failure, so the success line is never printed for it.
        if (!account.allows_plan_use())
            return fail_with(
                ChatgptError::with_kind(assistant::ChatgptErrorKind::PlanNotAllowed, ""));
        // The row supplies the page for managing usage; the constant stands in when the table has
        // no such row.
        const Provider* row = assistant::provider::find("chatgpt");
        const std::string who = account.email.empty() ? "your ChatGPT account" : account.email;
        write_err("signed in as " + who + "; Orvella now uses your ChatGPT plan (manage usage at " +
                  std::string(row != nullptr ? row->key_page : chatgpt::kUsagePage) + ")\n");
        return {};
    }
}

}  // namespace

// Takes the first free argument after index 0. For ask --model m1 "hello", index 1 is an option,
// index 2 is skipped as the value of --model, and index 3 is returned.
std::optional<std::string> ask_request(const Args& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (is_option(args[i])) continue;
        // Only the argument directly before counts. An option that takes a value must be in
        // kValueOptions, or its value would be taken for the request; --sample is not there, so
        // the text after it is the request. The i > 1 test keeps index 0 from being read as an
        // option.
        if (i > 1 && std::ranges::find(kValueOptions, args[i - 1]) != std::end(kValueOptions))
            continue;
        return args[i];
    }
    return std::nullopt;
}

// A named id is returned unchecked; run_ask rejects it if the table has no such row. The search by
// key never yields "chatgpt", so that provider has to be named.
std::string ask_provider_id(const Args& args) {
    if (auto named = option_value(args, "--provider")) return std::move(*named);
    if (auto named = assistant::env_text("ORVELLA_ASSISTANT_PROVIDER")) return std::move(*named);
    // Each candidate's settings are read afresh, and the first with a non-empty key wins: with
    // keys for both openai and gemini, openai is used.
    for (std::string_view id : kKeyedProviders)
        if (!AssistantConfig::from_env(id).api_key.empty()) return std::string(id);
    return std::string(kFallbackProvider);
}

// The order of the steps matters: account selection and sign-in or sign-out come before anything
// that needs complete settings, and the model is settled before the agent takes over the
// configuration. The provider must be known even for the account options.
base::Result<void> run_ask(engine::Session& session, const Args& args) {
    const std::optional<std::string> request = ask_request(args);
    const std::string id = ask_provider_id(args);
    const Provider* row = assistant::provider::find(id);
    // The id is the user's own text, so it is cut to kEchoChars before being echoed.
    if (row == nullptr)
        return base::fail("unknown provider '" +
                          assistant::tools::cut_text(id, analysis::kEchoChars) + "' (one of " +
                          provider_ids() + ")");
    const bool models = has_flag(args, "--models");
    if (has_flag(args, "--accounts")) return list_accounts();
    // Selecting the account first lets a request or model listing in the same run use it. With no
    // request, --models or --login beside it, the run ends here.
    if (auto client_id = option_value(args, "--account")) {
        if (auto chosen = choose_account(*client_id); !chosen) return chosen;
        if (!request && !models && !has_flag(args, "--login")) return {};
    }

    // Settings are layered: from_env gives the base, ORVELLA_ASSISTANT_MODEL overrides its model,
    // and --model overrides both.
    AssistantConfig config = AssistantConfig::from_env(id);
    std::optional<std::string> model = option_value(args, "--model");
    if (!model) model = assistant::env_text("ORVELLA_ASSISTANT_MODEL");
    const bool model_chosen = model.has_value();
    if (model) config.model = std::move(*model);
    if (auto base_url = option_value(args, "--base-url")) config.base_url = std::move(*base_url);

    // Handled before the checks for missing settings, since signing in is what may supply them. A
    // request given along with either flag is not sent.
    if (has_flag(args, "--logout")) return sign_out();
    if (has_flag(args, "--login")) return sign_in(has_flag(args, "--another-account"));
    // Catches a missing sign-in before the credentials are taken and the plan's models are
    // requested, and always points to --login.
    if (row->signs_in && config.api_key.empty() && (request || models)) {
        if (auto missing = config.missing_setting())
            return base::fail(id + ": " + std::string(*missing) + " (" + std::string(kLoginRemedy) +
                              ")");
    }
    // Stays empty for providers that don't sign in; list_models and drive_ask_turn take that as
    // the sign to use the plain transport.
    const std::optional<ChatgptAuth> auth =
        row->signs_in ? config.chatgpt_auth() : std::optional<ChatgptAuth>();
    // Must run before the second missing_setting check, because it may be what fills in the model.
    // It is skipped for --models, which needs no choice.
    if (auth && !models && request) {
        if (auto chosen = choose_plan_model(config, *auth, model_chosen); !chosen) return chosen;
    }
    if (models) return list_models(config, *row, auth);
    if (!request) return base::fail(std::string(kNeedsRequest));
    // The check for every provider, made once the model and address are final, with the remedy
    // that fits the row.
    if (auto missing = config.missing_setting())
        return base::fail(id + ": " + std::string(*missing) + " (" + remedy(*row) + ")");

    // Printed before config is moved into the agent, since its strings can't be relied on
    // afterwards. It goes to standard error, leaving standard output to the answer.
    write_err("[" + config.provider + " \u00b7 " + config.model + "]\n");
    const bool yes = has_flag(args, "--yes");
    assistant::Agent agent(std::move(config), session);
    // A skill that cannot be read is not offered, and the user is told why.
    std::vector<std::string> skill_messages;
    agent.set_skills(assistant::skills::enabled(&skill_messages));
    for (const std::string& message : skill_messages)
        write_err(std::string(kPrefix) + message + "\n");
    // Returns nothing: a failure during the turn is recorded among the agent's events, and
    // report_events turns it into this function's result.
    drive_ask_turn(agent, *request, session, auth, option_value(args, "--trace"), yes);
    return report_events(agent);
}

// Opens the inputs, runs the request and then saves, each step depending on the one before; if the
// inputs fail, no request is made.
base::Result<void> ask_subcommand(const Args& args, engine::Session& session) {
    if (auto r = load_inputs(session, args); !r) return r;
    base::Result<void> result = run_ask(session, args);
    const std::optional<std::string> save = option_value(args, "--save");
    // A model listing changes no project, so --save has no effect with --models.
    if (!save || has_flag(args, "--models")) return result;
    // A project is written only after a request that finished, so a failed
    // turn never replaces the file with a half-changed project.
    if (!result) {
        // This note only adds to the failure; the request's own error is still what the caller
        // gets.
        write_err(std::string(kPrefix) + "the project was not saved to " + *save +
                  ", because the request did not finish\n");
        return result;
    }
    nlohmann::json params = nlohmann::json::object();
    params["path"] = *save;
    // A failed save fails the whole command, even though the answer has already been printed.
    if (auto saved = run_command(session, "project.saveAs", std::move(params)); !saved)
        return base::fail(std::move(saved.error()));
    return {};
}

}  // namespace orvella::cli
