// A token endpoint reply, hostile in status and body: reading it gives
// tokens only for a success with an access token, and otherwise a text or
// the dead-grant mark that becomes a sign-in error; an account built from
// the tokens writes a file object that reads back as the same account.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "assistant/chatgpt/account.hpp"
#include "assistant/chatgpt/requests.hpp"
#include "check.hpp"

namespace oa = orvella::assistant;
namespace oc = orvella::assistant::chatgpt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    oa::TransportReply reply;
    // The first byte picks the status: mostly 200 to 299, some on either side.
    reply.status = static_cast<std::uint16_t>(150 + data[0] * 2);
    reply.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);

    const oc::TokenReplyRead read = oc::parse_token_reply(reply);
    if (const auto* tokens = std::get_if<oc::TokenReply>(&read)) {
        fuzz::check(reply.succeeded());
        fuzz::check(!tokens->access_token.empty());
        if (tokens->scopes)
            for (const std::string& scope : *tokens->scopes) fuzz::check(!scope.empty());

        oc::StoredAccount account =
            oc::StoredAccount::from_sign_in("app", "e", "s", *tokens, 1700000000);
        account.session = "session";
        fuzz::check(account.expires_at == oc::token_expiry(*tokens, 1700000000));
        const nlohmann::json object = account.to_json();
        (void)object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const auto back = oc::parse_stored_account(object);
        fuzz::check(back && *back == account);
        const auto renewed = account.renewed(*tokens, 1800000000);
        fuzz::check(renewed.key() == account.key());
    } else {
        const auto& text = std::get<std::optional<std::string>>(read);
        const oa::ChatgptError error = oc::oauth_error(reply, text);
        fuzz::check(!error.message.empty());
        (void)error.fmt();
    }
    return 0;
}
