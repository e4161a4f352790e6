/*
 * Carries one OAuth sign-in from fresh random values to a saved account. make_params fills the
 * values that authorize_url sends out, parse_query splits a redirect's query for state_matches and
 * registered_client_id, and exchange_code turns the code into tokens. finish_sign_in then checks
 * the identity and saves it, revoking the new refresh token if a step fails. Its requests run on
 * detached workers that answer through a shared Channel, while the waiting side polls the cancel
 * flag and the deadline.
 */
#include "assistant/chatgpt/sign_in.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "assistant/chatgpt/access.hpp"
#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/id_token.hpp"
#include "assistant/chatgpt/redirect_server.hpp"
#include "assistant/chatgpt/sign_in_text.hpp"
#include "assistant/chatgpt/store.hpp"
#include "assistant/provider/transport.hpp"
#include "base/codec.hpp"

namespace orvella::assistant::chatgpt {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::string_view kNoSigningKeys = "OpenAI's sign-in configuration has no signing keys";
constexpr std::string_view kOtherAccount =
    "signing in: a different ChatGPT account came back than the one registered";
constexpr std::string_view kStoreChanged = "the ChatGPT sign-in changed; select the account again";
constexpr std::string_view kRequestStopped = "the sign-in request stopped";
// How often a waiting sign-in looks at its cancel flag and deadline.
constexpr auto kWaitStep = std::chrono::milliseconds(25);

ChatgptError failed(std::string_view message) {
    return ChatgptError::with_kind(ChatgptErrorKind::Failed, message);
}

// Whether two accounts are the same sign-in in the same signed-in state.
bool same_sign_in(const StoredAccount& a, const StoredAccount& b) {
    // Tokens are not compared, so a store whose active account differs only in its tokens still
    // counts as unchanged for save_new_account.
    return a.key() == b.key() && a.signed_in() == b.signed_in();
}

// The one-shot channel between a request worker and the sign-in waiting for
// it. The worker owns a reference, so a sign-in that gave up on it leaves it
// something to write into.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<SendResult> outcome;
    // Set once the worker is finished, with or without an outcome. Set and no outcome means the
    // send threw.
    bool worker_gone = false;
};

void run_request_worker(const std::shared_ptr<Channel>& channel, const ProviderRequest& request,
                        Delay limit) {
    std::optional<SendResult> outcome;
    // An exception leaving a detached thread's function would end the whole program, so none may
    // pass this point.
    try {
        outcome = with_failed_kind(transport::send(request, limit));
    } catch (...) {
        // Nothing passed on: the waiting side reports the request stopped.
        outcome.reset();
    }
    try {
        // The outcome and worker_gone change under one lock, so a waiter that sees worker_gone
        // also sees the final outcome.
        std::lock_guard hold(channel->mutex);
        channel->outcome = std::move(outcome);
        channel->worker_gone = true;
    } catch (...) {
        // A lock that cannot be taken leaves the waiting side to its deadline.
        return;
    }
    // The lock is already released here, so the woken waiter can take it at once.
    channel->ready.notify_all();
}

// The steps of the finishing step that may fail, up to and including the
// save; the caller revokes the refresh token on any failure.
Outcome<StoredAccount> finish_steps(const SignInParams& params, CancelFlag& cancel,
                                    Clock::time_point deadline, const CodeExchange& exchange) {
    // The time left is worked out anew for each request, so a slow first fetch shortens what the
    // second may take.
    const RequestSender send = [&](const ProviderRequest& request) {
        return send_cancellable(request, cancel, deadline, params.times.request_cap);
    };
    Outcome<nlohmann::json> config = get_json(openid_configuration(), send);
    if (!config) return config.error();
    // config_endpoint accepts only an address under the issuer, so the configuration cannot point
    // the key fetch at another host.
    const std::optional<std::string> jwks = config_endpoint(*config, "jwks_uri");
    if (!jwks) return ChatgptError::from_message(std::string(kNoSigningKeys));
    Outcome<nlohmann::json> keys = get_json(*jwks, send);
    if (!keys) return keys.error();
    Outcome<nlohmann::json> claims = verify_id_token(exchange.reply.id_token, *keys);
    if (!claims) return claims.error();
    // The expected audience side of the check is the client id the code was exchanged with, which
    // can differ from params.client_id after a new registration.
    base::Result<ClaimsIdentity> identity =
        check_claims(*claims, exchange.client_id, params.nonce, unix_now());
    if (!identity) return failed(identity.error());
    // The subject is compared only when the hint's own client id was used for the exchange. With
    // another client id, or with no hint, whichever account came back is accepted here.
    if (!params.hint_subject.empty() && exchange.client_id == params.client_id &&
        identity->subject != params.hint_subject) {
        return ChatgptError::with_kind(ChatgptErrorKind::AccountChanged, kOtherAccount);
    }
    StoredAccount account =
        StoredAccount::from_sign_in(exchange.client_id, std::move(identity->email),
                                    std::move(identity->subject), exchange.reply, unix_now());
    Outcome<std::string> session = random_token();
    if (!session) return session.error();
    account.session = std::move(*session);
    // This is the last look at the deadline: the locked block below sees only the flag's state, so
    // a save that has begun is not stopped by time running out.
    if (Outcome<void> wait = check_sign_in_wait(cancel, deadline); !wait) return wait.error();
    // The flag stays locked through the save: a cancel that comes during the
    // save waits for it, and then the saved account stands.
    Outcome<void> saved = cancel.locked([&](CancelFlag::State state) -> Outcome<void> {
        if (state == CancelFlag::State::Poisoned) {
            return ChatgptError::from_message(std::string(kCancelledText));
        }
        if (state == CancelFlag::State::Set) {
            return ChatgptError::with_kind(ChatgptErrorKind::Cancelled, kCancelledText);
        }
        // An error returned by the save leaves the flag as it was; only an exception thrown out of
        // this body poisons it.
        return save_new_account(params.active_at_start, account);
    });
    if (!saved) return saved.error();
    return account;
}

}  // namespace

// Fails only when random numbers can't be had; nothing is stored or sent here.
Outcome<SignInParams> make_params(std::uint16_t port, std::string host_id,
                                  std::optional<StoredAccount> hint,
                                  std::optional<StoredAccount> active_at_start,
                                  const SignInTimes& times) {
    SignInParams params;
    params.redirect_uri = "http://127.0.0.1:" + std::to_string(port) + std::string(kCallbackPath);
    for (std::string* value : {&params.verifier, &params.state, &params.nonce}) {
        Outcome<std::string> token = random_token();
        if (!token) return token.error();
        *value = std::move(*token);
    }
    params.client_id = client_id_or_default(hint ? &*hint : nullptr);
    params.host_id = std::move(host_id);
    // Must come after the loop, which fills the verifier. Computed earlier, it would be the hash
    // of an empty text, and the challenge would not belong to the verifier sent in exchange_code.
    params.challenge = code_challenge(params.verifier);
    params.hint_subject = hint ? hint->subject : std::string();
    params.active_at_start = std::move(active_at_start);
    params.times = times;
    return params;
}

std::string authorize_url(const SignInParams& params, std::string_view id_token_hint,
                          std::string_view login_hint, bool consent) {
    // The pairs hold views, not copies, so this string needs a name and must live until form_body
    // has run. The same goes for `params` and the two hints.
    const std::string resource = api_base();
    std::vector<Pair> pairs = {
        {"response_type", "code"},
        {"client_id", params.client_id},
        {"redirect_uri", params.redirect_uri},
        {"scope", kScopes},
        {"resource", resource},
        {"state", params.state},
        {"nonce", params.nonce},
        {"code_challenge", params.challenge},
        {"code_challenge_method", "S256"},
        {"ext_agent_host_id", params.host_id},
    };
    // The placeholder id stands for a client not yet registered, so the request carries a name for
    // it and leaves out both hints, even when they are given. Any other id sends the hints that
    // are not empty.
    if (params.client_id == kDefaultClientId) {
        pairs.emplace_back("agent_name_hint", kAgentName);
    } else {
        if (!id_token_hint.empty()) pairs.emplace_back("id_token_hint", id_token_hint);
        if (!login_hint.empty()) pairs.emplace_back("login_hint", login_hint);
    }
    if (consent) pairs.emplace_back("prompt", "consent");
    return authorize_endpoint() + "?" + form_body(pairs);
}

std::string code_challenge(std::string_view verifier) {
    const base::Sha256Digest digest = base::sha256(verifier);
    return base::base64url_encode(std::span<const std::uint8_t>(digest));
}

// Walks from one "&" to the next; "a=1&b&c=x=y" gives ("a", "1"), ("b", "") and ("c", "x=y"). An
// empty query still gives one pair of two empty texts, and repeated names are all kept so that
// callers can refuse them.
QueryPairs parse_query(std::string_view query) {
    QueryPairs pairs;
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = query.find('&', start);
        const std::string_view piece = query.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        // Split first, decode after: an encoded "%3D" or "%26" inside a value then stays part of
        // it. Only the first "=" separates.
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(form_decode(piece), std::string());
        } else {
            pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return pairs;
}

bool state_matches(const QueryPairs& pairs, std::string_view expected) {
    if (expected.empty()) return false;
    const auto is_state = [](const auto& pair) { return pair.first == "state"; };
    // Two state pairs are refused even if one of them is right, since there would be no telling
    // which one counts.
    if (std::count_if(pairs.begin(), pairs.end(), is_state) != 1) return false;
    return std::find_if(pairs.begin(), pairs.end(), is_state)->second == expected;
}

// A repeated client_id fails even when the values agree. What a single or absent one means depends
// on whether the placeholder was sent.
base::Result<std::string> registered_client_id(const QueryPairs& pairs, std::string_view sent) {
    const std::string* returned = nullptr;
    for (const auto& [name, value] : pairs) {
        if (name != "client_id") continue;
        if (returned != nullptr) return base::fail("the sign-in returned more than one client id");
        returned = &value;
    }
    // The placeholder has to be replaced by an id of the client's own, so a missing, empty or
    // unchanged one means that no registration took place.
    if (sent == kDefaultClientId) {
        if (returned == nullptr || returned->empty() || *returned == kDefaultClientId) {
            return base::fail("the registration didn't complete; try again");
        }
        return *returned;
    }
    // An id already in use may be left out or repeated, but not swapped for another.
    if (returned == nullptr || returned->empty() || *returned == sent) return std::string(sent);
    return base::fail("the sign-in returned another registration; try again");
}

// Uses send_direct, without a look at the cancel flag, so a reply with a granted refresh token
// isn't dropped midway. The verifier and redirect address are those of the same SignInParams that
// authorize_url used.
Outcome<CodeExchange> exchange_code(std::string_view code, const SignInParams& params,
                                    std::string_view client_id) {
    const std::string resource = api_base();
    const std::array<Pair, 6> fields = {{
        {"grant_type", "authorization_code"},
        {"client_id", client_id},
        {"code", code},
        {"code_verifier", params.verifier},
        {"redirect_uri", params.redirect_uri},
        {"resource", resource},
    }};
    const ProviderRequest request = post_form(token_endpoint(), fields);
    SendResult sent = send_direct(request);
    if (const auto* error = std::get_if<ChatgptError>(&sent)) return *error;
    const TransportReply& reply = std::get<TransportReply>(sent);
    TokenReplyRead read = parse_token_reply(reply);
    if (auto* tokens = std::get_if<TokenReply>(&read)) {
        return CodeExchange{std::string(client_id), std::move(*tokens)};
    }
    const auto& text = std::get<std::optional<std::string>>(read);
    // An absent text marks a grant that is no longer valid; it is handed on as absent so that
    // oauth_error can tell it from a named problem.
    return oauth_error(reply, text ? std::optional<std::string_view>(*text) : std::nullopt);
}

Outcome<StoredAccount> finish_sign_in(const SignInParams& params, CancelFlag& cancel,
                                      Clock::time_point deadline, const CodeExchange& exchange) {
    // Revokes with the client id the token was granted to, and does nothing if the reply had no
    // refresh token.
    const auto revoke_granted = [&] {
        if (!exchange.reply.refresh_token.empty()) {
            // Its own outcome does not change the sign-in's.
            (void)revoke(exchange.client_id, exchange.reply.refresh_token, params.times);
        }
    };
    try {
        Outcome<StoredAccount> account = finish_steps(params, cancel, deadline, exchange);
        if (!account) revoke_granted();
        // On success the token is not revoked, because the saved account was built from that same
        // reply.
        return account;
    } catch (...) {
        // A throw, for instance from inside the save, would otherwise skip the revocation; the
        // exception then goes on to the caller unchanged.
        revoke_granted();
        throw;
    }
}

Outcome<void> save_new_account(const std::optional<StoredAccount>& active_at_start,
                               const StoredAccount& account) {
    const std::optional<std::filesystem::path> path = store_path();
    if (!path) return ChatgptError::from_message(std::string(kNoSettingsFolder));
    // Held until the function returns, so reading the store, comparing it and writing it back form
    // one step for others that take the same lock.
    Outcome<FileLock> lock = lock_file(*path, kStoreLock);
    if (!lock) return lock.error();
    // A damaged store is replaced by the new sign-in; it held no account
    // anyone could use.
    Outcome<SignInStore> store = read_store_to_replace(*path);
    if (!store) return store.error();
    const StoredAccount* active = store->active_account();
    // Unchanged means no active account then and now, or the same sign-in both times. An account
    // that appeared, vanished, signed out or was switched meanwhile makes the save fail instead of
    // overwriting that change.
    const bool unchanged =
        active == nullptr ? !active_at_start.has_value()
                          : active_at_start.has_value() && same_sign_in(*active, *active_at_start);
    if (!unchanged) return ChatgptError::with_kind(ChatgptErrorKind::AccountChanged, kStoreChanged);
    return put_account(*path, std::move(*store), account);
}

// Starts a worker, then waits in short steps until it has finished or the sign-in may not go on.
// Errors come back as a SendResult, like those of the transport.
SendResult send_cancellable(const ProviderRequest& request, CancelFlag& cancel,
                            Clock::time_point deadline, Delay cap) {
    // Clamped at zero, so a deadline already past gives no negative limit. With 12 seconds left
    // and a cap of 30 the request gets 12; with 400 left it gets 30.
    const Delay left =
        std::max(Delay::zero(), std::chrono::duration_cast<Delay>(deadline - Clock::now()));
    const Delay limit = std::min(left, cap);
    // Checked before the thread starts, so a sign-in already given up sends nothing.
    if (Outcome<void> wait = check_sign_in_wait(cancel, deadline); !wait) return wait.error();
    auto channel = std::make_shared<Channel>();
    try {
        // The worker owns copies of everything it uses; given up on, it runs
        // until its transport call ends and its outcome is dropped.
        std::thread([channel, request, limit] {
            run_request_worker(channel, request, limit);
        }).detach();
    } catch (const std::exception&) {
        return ChatgptError::from_message(std::string(kRequestStopped));
    }
    std::unique_lock hold(channel->mutex);
    while (true) {
        // The channel is unlocked during the check, because reading the flag can block while a
        // save holds it, and the worker must still be able to deliver.
        hold.unlock();
        if (Outcome<void> wait = check_sign_in_wait(cancel, deadline); !wait) return wait.error();
        hold.lock();
        // The condition is tested before sleeping, so a worker that finished while the channel was
        // unlocked is noticed at once. Otherwise a cancel is seen after about 25 milliseconds.
        channel->ready.wait_for(hold, kWaitStep, [&] { return channel->worker_gone; });
        if (!channel->worker_gone) continue;
        if (!channel->outcome) return ChatgptError::from_message(std::string(kRequestStopped));
        SendResult outcome = std::move(*channel->outcome);
        hold.unlock();
        // Checked once more after the reply has come: a cancel or deadline that arrived meanwhile
        // wins, and the reply is dropped.
        if (Outcome<void> wait = check_sign_in_wait(cancel, deadline); !wait) return wait.error();
        return outcome;
    }
}

}  // namespace orvella::assistant::chatgpt
