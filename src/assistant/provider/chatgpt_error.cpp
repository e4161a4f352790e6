/*
 * Turns an error record into the text a user reads, and offers two ways to start such a record.
 * The numeric value of a kind picks its sentence from a table, and the formatter builds the
 * display text around it, with the status in front and the details behind. Both factories begin
 * from a default record, so the remaining fields stay unset until the caller fills them in.
 */
#include "assistant/provider/chatgpt_error.hpp"

#include <array>

namespace orvella::assistant {

namespace {
// Indexed by the numeric value of ChatgptErrorKind, so the order must follow the enum and a new
// kind needs its sentence at the matching position.
constexpr std::array<std::string_view, 12> kSentences = {
    "",
    "The sign-in expired or was revoked. Sign in again.",
    "The saved sign-in changed. Select your account again.",
    "Allow ChatGPT plan use when signing in. If your workspace doesn't permit it, ask its admin or "
    "choose an API "
    "key provider.",
    "Sign-in timed out. Start again and allow the browser to reach this computer's loopback "
    "address.",
    "Sign-in cancelled.",
    "ChatGPT sign-in failed. Check the connection and local settings, then try again.",
    "Check the integration's client, permissions, workspace policy and route configuration.",
    "This request uses an unsupported capability. Check the parameter and change the request.",
    "ChatGPT plan use is unavailable for this account or workspace.",
    "A ChatGPT plan or app usage limit was reached. Review Weekly usage before trying again.",
    "ChatGPT usage is temporarily unavailable. Keep your sign-in and try again later.",
};
}  // namespace

std::string_view kind_sentence(ChatgptErrorKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // A value past the table gives an empty sentence instead of an out-of-range read.
    return i < kSentences.size() ? kSentences[i] : std::string_view();
}

ChatgptError ChatgptError::from_message(std::string message) {
    ChatgptError e;
    e.message = std::move(message);
    return e;
}

ChatgptError ChatgptError::with_kind(ChatgptErrorKind kind, std::string_view message) {
    ChatgptError e;
    e.message = std::string(message);
    e.kind = kind;
    return e;
}

std::string ChatgptError::fmt() const {
    std::string out;
    if (status) out += "HTTP " + std::to_string(*status) + ": ";
    if (kind == ChatgptErrorKind::Other) {
        out += message;
    } else {
        out += kind_sentence(kind);
        if (!message.empty()) out += " (" + message + ")";
    }
    // Unset details leave no gap: code "a" and request id "r" without a param add " [a] [r]".
    for (const auto* detail : {&code, &param, &request_id})
        if (*detail) out += " [" + **detail + "]";
    if (kind == ChatgptErrorKind::UsageLimit) {
        out += ' ';
        out += chatgpt::kUsagePage;
    }
    return out;
}

}  // namespace orvella::assistant
