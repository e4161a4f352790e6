/*
 * Sends API requests with the stored account's access token and keeps that token usable. `send`
 * wraps `access_token`, which checks the selection, gets a current token through `fresh_account`,
 * confirms plan use and sends; a 401 leads to one more attempt with a newer token. Two locks order
 * this work: the renewal lock is taken first and held across a renewal's network call, while the
 * store lock covers only short reads and writes of the store. `refresh` takes the store lock
 * itself, so its caller must not hold it. `revoke` and `get_json` work without the store.
 */
#include "assistant/chatgpt/access.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "analysis/tools.hpp"
#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/store.hpp"
#include "assistant/provider/errors.hpp"
#include "assistant/tools/args.hpp"
#include "base/json.hpp"

namespace orvella::assistant::chatgpt {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccessApiOnly =
    "a ChatGPT sign-in can only be used with the OpenAI API";
constexpr std::string_view kAccessSelectAgain =
    "the ChatGPT account changed; select the account again";
constexpr std::string_view kAccessPlanNotAllowed =
    "Orvella isn't allowed to use your ChatGPT plan; sign in again and allow it";
constexpr std::string_view kAccessCannotRenew = "the sign-in can't be renewed; sign in again";
constexpr std::string_view kAccessSignInChanged = "the ChatGPT sign-in changed; try again";
constexpr std::string_view kAccessAccountChangedRetry = "the ChatGPT account changed; try again";
constexpr std::string_view kAccessNoRevocationEndpoint =
    "OpenAI's sign-in configuration has no revocation endpoint";
// Tied to the two waits in `revoke`: raising it alone would add tries that follow the previous one
// without a pause.
constexpr int kAccessRevokeTries = 3;

ChatgptError access_not_signed_in() {
    return ChatgptError::with_kind(ChatgptErrorKind::ExpiredOrRevoked, kNotSignedIn);
}

// The request sent with `account`'s bearer token.
Outcome<TransportReply> access_send_with(const ProviderRequest& request,
                                         const StoredAccount& account,
                                         const transport::ChunkObserver& observer) {
    SendResult sent = send_api(account.authorize_request(request), observer);
    if (auto* error = std::get_if<ChatgptError>(&sent)) return std::move(*error);
    return std::get<TransportReply>(std::move(sent));
}

// After a 401: the account to send once more with (the one another process
// saved meanwhile, or a renewal of it); the renewal lock is held throughout.
Outcome<StoredAccount> access_account_after_rejection(const fs::path& store,
                                                      const StoredAccount& used) {
    auto renewal = lock_file(store, kRenewalLock);
    if (!renewal) return renewal.error();
    // Read again only once the renewal lock is held, since another process may have renewed,
    // signed out or switched accounts since `used` was read.
    auto stored = locked_active_account(store);
    if (!stored || !stored->signed_in()) return access_not_signed_in();
    // A different key means a different sign-in, so the request is not quietly repeated under it.
    if (stored->key() != used.key())
        return ChatgptError::with_kind(ChatgptErrorKind::AccountChanged,
                                       kAccessAccountChangedRetry);
    // A token other than the rejected one was saved in the meantime and is tried as it is. If the
    // store still holds the rejected token, it is renewed whatever its recorded expiry says.
    if (stored->access_token != used.access_token) return std::move(*stored);
    return refresh(store, *stored);
}

}  // namespace

Outcome<TransportReply> access_token(const ProviderRequest& request, const AccountKey& selection,
                                     const transport::ChunkObserver& observer) {
    // Comes before any lock or store read, so a refused address never gets as far as a token.
    if (!api_address_allowed(request.url))
        return ChatgptError::with_kind(ChatgptErrorKind::Integration, kAccessApiOnly);
    const auto store = store_path();
    if (!store) return ChatgptError::from_message(std::string(kNoSettingsFolder));

    // Declared outside the block so the account outlives the renewal lock, which is released
    // before the API request goes out. A long reply therefore doesn't hold up renewals elsewhere.
    std::optional<StoredAccount> fresh;
    {
        // Held until `fresh_account` is done, so two processes don't use the same refresh token at
        // once; the later one finds the token the first one saved.
        auto renewal = lock_file(*store, kRenewalLock);
        if (!renewal) return renewal.error();
        {
            // A lock failure is passed on; an unreadable store reads as no account.
            auto lock = lock_file(*store, kStoreLock);
            if (!lock) return lock.error();
            auto active = active_account(*store);
            // With no readable account, the default one has an empty access token, so
            // `check_selection` answers "not signed in".
            const StoredAccount current = active ? std::move(*active) : StoredAccount{};
            // The selection is compared before the renewal, so a sign-in the settings no longer
            // name isn't renewed for this request.
            if (auto checked = check_selection(selection, current); !checked)
                return checked.error();
        }
        // The store lock was released by the inner block. It has to be, because `refresh` takes it
        // again to save its result.
        auto renewed = fresh_account(*store);
        if (!renewed) return renewed.error();
        fresh = std::move(*renewed);
    }
    // The store is read once more because a renewal can take a while and may change the scopes. A
    // sign-out or account switch in that time stops the request here.
    if (auto allowed = check_plan_use(*store, selection, fresh->scopes); !allowed)
        return allowed.error();
    auto reply = access_send_with(request, *fresh, observer);
    // Only a 401 earns a second attempt. Transport errors and other statuses, a 500 for example,
    // go straight back to the caller.
    if (!reply || reply->status != 401) return reply;

    auto again = access_account_after_rejection(*store, *fresh);
    if (!again) return again.error();
    if (auto allowed = check_plan_use(*store, selection, again->scopes); !allowed)
        return allowed.error();
    // This reply is final even if it is another 401, so one call sends the request at most twice.
    return access_send_with(request, *again, observer);
}

Outcome<StoredAccount> fresh_account(const fs::path& store) {
    auto account = locked_active_account(store);
    // Whatever kept the account from being read is reported as "not signed in"; `check_plan_use`
    // passes the underlying error on instead.
    if (!account) return access_not_signed_in();
    // Checked before the expiry, so no renewal is spent on an account that may not use the plan.
    if (!account->allows_plan_use())
        return ChatgptError::with_kind(ChatgptErrorKind::PlanNotAllowed, kAccessPlanNotAllowed);
    // With `expires_at` 10000 and the margin of 300, the token is kept at second 9699 and renewed
    // from 9700 on. An `expires_at` of 0 means the expiry is unknown and leads to a renewal each
    // time.
    if (account->expires_at > 0 && unix_now() < account->expires_at - kRenewalMargin)
        return std::move(*account);
    return refresh(store, *account);
}

Outcome<StoredAccount> refresh(const fs::path& store, const StoredAccount& account) {
    if (account.refresh_token.empty())
        return ChatgptError::with_kind(ChatgptErrorKind::ExpiredOrRevoked, kAccessCannotRenew);
    const std::string endpoint = token_endpoint();
    const std::string resource = api_base();
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"grant_type", "refresh_token"},
        {"client_id", account.client_id},
        {"refresh_token", account.refresh_token},
        {"resource", resource}};
    SendResult sent = send_api(post_form(endpoint, fields));
    if (auto* error = std::get_if<ChatgptError>(&sent)) return std::move(*error);
    const TransportReply& reply = std::get<TransportReply>(sent);
    // Holds either the new tokens or an optional text for a failure; a failure without text marks
    // a refresh token that no longer works.
    const TokenReplyRead read = parse_token_reply(reply);

    // The reply counts only if nobody changed the sign-in while it was on
    // its way (a sign-out, a new sign-in, another renewal).
    auto lock = lock_file(store, kStoreLock);
    if (!lock) return lock.error();
    auto stored = active_account(store);
    // Compares every field, not just the key, so even another renewal of the same sign-in, with
    // its new token and `saved_at`, makes this reply void. Nothing is written then.
    if (!stored || *stored != account)
        return ChatgptError::with_kind(ChatgptErrorKind::AccountChanged, kAccessSignInChanged);
    if (const auto* failure = std::get_if<std::optional<std::string>>(&read)) {
        if (!*failure) {
            // The refresh token is dead: the account stays, signed out.
            if (auto put = put_account(store, account.signed_out(account.session, true)); !put)
                return put.error();
            return oauth_error(reply, std::nullopt);
        }
        return oauth_error(reply, std::string_view(**failure));
    }
    // The lifetime is counted from the moment the reply is handled, not from when the request was
    // sent.
    StoredAccount renewed = account.renewed(std::get<TokenReply>(read), unix_now());
    // Saved before it is returned: if the write fails, the caller gets the error and not a token
    // the store doesn't know.
    if (auto put = put_account(store, renewed); !put) return put.error();
    return renewed;
}

Outcome<void> check_selection(const AccountKey& selection, const StoredAccount& account) {
    if (!account.signed_in()) return access_not_signed_in();
    // The key includes the session, so a later sign-in to the same account under another session
    // value also has to be selected again.
    if (account.key() != selection)
        return ChatgptError::with_kind(ChatgptErrorKind::AccountChanged, kAccessSelectAgain);
    return {};
}

Outcome<void> check_plan_use(const fs::path& store, const AccountKey& selection,
                             std::span<const std::string> scopes) {
    auto stored = locked_active_account(store);
    if (!stored) return stored.error();
    if (auto checked = check_selection(selection, *stored); !checked) return checked.error();
    // `scopes` belong to the token about to be sent, the stored ones to the latest save. The two
    // can differ if the store changed in between, and both must allow plan use.
    if (!scopes_allow_plan_use(scopes) || !scopes_allow_plan_use(stored->scopes))
        return ChatgptError::with_kind(ChatgptErrorKind::PlanNotAllowed, kAccessPlanNotAllowed);
    return {};
}

Outcome<void> revoke(std::string_view client_id, std::string_view refresh_token,
                     const SignInTimes& times) {
    // Kept across tries: once the configuration has named the endpoint, later tries repeat only
    // the revocation itself.
    std::optional<std::string> endpoint;
    ChatgptError last;
    for (int attempt = 0; attempt < kAccessRevokeTries; ++attempt) {
        // The waits come before the second and third try; the first starts at once.
        if (attempt == 1) std::this_thread::sleep_for(times.revoke_second);
        if (attempt == 2) std::this_thread::sleep_for(times.revoke_third);
        if (!endpoint) {
            auto config = get_json(openid_configuration(), send_direct);
            if (!config) {
                last = config.error();
                // A failed configuration fetch uses up one of the tries, just like a failed
                // revocation request.
                continue;
            }
            endpoint = config_endpoint(*config, "revocation_endpoint");
            // The configuration was read but names no endpoint, so trying again is pointless and
            // the loop ends.
            if (!endpoint)
                return ChatgptError::from_message(std::string(kAccessNoRevocationEndpoint));
        }
        const std::pair<std::string_view, std::string_view> fields[] = {
            {"token", refresh_token},
            {"token_type_hint", "refresh_token"},
            {"client_id", client_id}};
        SendResult sent = send_direct(post_form(*endpoint, fields));
        if (auto* error = std::get_if<ChatgptError>(&sent)) {
            last = std::move(*error);
            continue;
        }
        const TransportReply& reply = std::get<TransportReply>(sent);
        if (reply.succeeded()) return {};
        last = ChatgptError::with_kind(
            ChatgptErrorKind::Failed, "revoking the sign-in: HTTP " + std::to_string(reply.status));
        // A server error may pass; any other answer is final.
        if (reply.status < 500) return last;
    }
    // Reached only when no try gave a final answer; `last` then holds the error of the third one.
    // Three 503 replies, for instance, end as "HTTP 503".
    return last;
}

Outcome<nlohmann::json> get_json(std::string_view address, const RequestSender& send) {
    ProviderRequest request;
    request.url = std::string(address);
    request.method = "GET";
    SendResult sent = send(request);
    if (auto* error = std::get_if<ChatgptError>(&sent)) return std::move(*error);
    const TransportReply& reply = std::get<TransportReply>(sent);
    // The address may be one a server chose (the signing keys'): a message
    // names only its start.
    const std::string shown = assistant::tools::cut_text(address, analysis::kEchoChars);
    if (!reply.succeeded()) {
        // The status and request id are also kept as fields, so callers don't have to read them
        // out of the message.
        ChatgptError error = ChatgptError::with_kind(
            ChatgptErrorKind::Failed, shown + ": HTTP " + std::to_string(reply.status));
        error.status = reply.status;
        error.request_id = transport::request_id(reply.headers);
        return error;
    }
    auto parsed = base::json::parse(reply.body);
    if (!parsed) return ChatgptError::with_kind(ChatgptErrorKind::Failed, shown + ": not JSON");
    return std::move(*parsed);
}

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
}

SendResult send(const ProviderRequest& request, const AccountKey& selection,
                const transport::ChunkObserver& observer) {
    auto reply = access_token(request, selection, observer);
    // Turns the outcome back into the variant that transport callers expect, with the error first
    // given its kind.
    if (!reply) return with_failed_kind(reply.error());
    return std::move(*reply);
}

}  // namespace orvella::assistant::chatgpt
