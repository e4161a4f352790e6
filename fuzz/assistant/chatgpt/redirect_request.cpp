// A request that reaches the sign-in's loopback server from anything on this
// computer, hostile in form and content: the head rules, the request line,
// the query and the checks of the redirect must hold their promises for every
// byte sequence, and never read or grow beyond the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assistant/chatgpt/redirect_server.hpp"
#include "assistant/chatgpt/sign_in.hpp"
#include "assistant/chatgpt/sign_in_text.hpp"
#include "base/text.hpp"
#include "check.hpp"

namespace chatgpt = orvella::assistant::chatgpt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);

    const chatgpt::HeadState state = chatgpt::head_state(head);
    const bool has_end = head.find("\r\n\r\n") != std::string_view::npos;
    if (state == chatgpt::HeadState::Complete) fuzz::check(has_end && size <= chatgpt::kHeadLimit);
    if (state == chatgpt::HeadState::TooLong) fuzz::check(size >= chatgpt::kHeadLimit);
    if (state == chatgpt::HeadState::Incomplete)
        fuzz::check(!has_end && size < chatgpt::kHeadLimit);

    const std::optional<std::string> target = chatgpt::request_target(head);
    if (!target) return 0;
    // The target is the middle of exactly "GET {target} HTTP/1.1".
    fuzz::check(target->find(' ') == std::string::npos);
    const std::string_view line = orvella::base::text::trim(head.substr(0, head.find('\n')));
    fuzz::check(line == "GET " + *target + " HTTP/1.1");

    const std::size_t question = target->find('?');
    const std::string_view query = question == std::string::npos
                                       ? std::string_view()
                                       : std::string_view(*target).substr(question + 1);
    const chatgpt::QueryPairs pairs = chatgpt::parse_query(query);
    fuzz::check(pairs.size() ==
                static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
    std::size_t states = 0;
    for (const auto& [name, value] : pairs) {
        fuzz::check(orvella::base::text::is_valid_utf8(name));
        fuzz::check(orvella::base::text::is_valid_utf8(value));
        if (name == "state") ++states;
    }
    fuzz::check(!chatgpt::state_matches(pairs, ""));
    // Whatever state the request carries, it matches only when it is the one.
    for (const auto& [name, value] : pairs) {
        if (name != "state" || value.empty()) continue;
        fuzz::check(chatgpt::state_matches(pairs, value) == (states == 1));
        fuzz::check(!chatgpt::state_matches(pairs, value + "x"));
    }

    const auto fresh = chatgpt::registered_client_id(pairs, chatgpt::kDefaultClientId);
    if (fresh) fuzz::check(!fresh->empty() && *fresh != chatgpt::kDefaultClientId);
    const auto reused = chatgpt::registered_client_id(pairs, "app_saved");
    if (reused) fuzz::check(*reused == "app_saved");
    return 0;
}
