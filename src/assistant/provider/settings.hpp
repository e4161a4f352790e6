#pragma once
// The seven model providers the assistant can talk to, and the connection
// settings of one assistant run read from the environment.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/provider/types.hpp"

namespace orvella::assistant {

// One static row of the provider table; every text is a constant.
struct Provider {
    std::string_view id;
    std::string_view name;
    std::string_view base_url;  // no trailing slash
    std::string_view model;     // may be empty: the user must choose one
    std::span<const std::string_view> key_vars;
    std::string_view base_url_var;  // empty when none
    std::string_view key_page;      // may be empty
    WireKind wire;
    bool key_optional;
    bool signs_in;
};

namespace provider {
// The table, in its fixed order (the first row is the fallback for an
// unknown id).
std::span<const Provider> table();
// The row whose id is exactly `id` (bytes, case-sensitive), or none.
const Provider* find(std::string_view id);
}  // namespace provider

// The variable's value exactly as set; none when it is absent or not valid
// UTF-8 (an empty value is a value).
std::optional<std::string> env_text(std::string_view name);
// The variable's value trimmed of white space; none when it is absent, not
// valid UTF-8, or blank.
std::optional<std::string> env_setting(std::string_view name);

// What the settings read of a stored ChatGPT sign-in.
struct StoredSignIn {
    std::string client_id;
    std::string subject;
    std::string access_token;
    std::vector<std::string> scopes;
    std::string session;
};

namespace chatgpt {
// The active account's stored sign-in, or none (no settings folder, no store,
// no active account, an unreadable store).
std::optional<StoredSignIn> active_sign_in();
}  // namespace chatgpt

// The stored sign-in a `chatgpt` request uses.
struct SignInIdentity {
    std::string client_id;
    std::string subject;
    std::string session;
    bool operator==(const SignInIdentity&) const = default;
};
// The ChatGPT credentials of a run: the account its settings selected.
using ChatgptAuth = SignInIdentity;

inline constexpr std::uint64_t kDefaultToolOutputTokenLimit = 10000;

// One model of the ChatGPT plan's list.
struct ModelEntry {
    std::string slug;          // the id sent in requests
    std::string display_name;  // the slug when the entry names none
    // 0: the model does not reason, 1: it does, 2: not known.
    std::uint8_t supports_reasoning = 2;
    bool operator==(const ModelEntry&) const = default;
};

struct AssistantConfig {
    std::string provider;  // always the id of a table row
    std::string base_url;
    std::string model;
    std::string api_key;  // empty: none
    std::string sign_in_subject;
    std::string sign_in_client_id;
    std::string sign_in_session;
    std::uint64_t tool_output_token_limit = kDefaultToolOutputTokenLimit;
    // 0: the model does not reason, 1: it does, 2: not known.
    std::uint8_t reasoning_support = 2;

    // Never fails: an unknown id gives the first row's settings.
    static AssistantConfig from_env(std::string_view id);
    // The first missing setting as a sentence for the user, or none.
    std::optional<std::string_view> missing_setting() const;
    void apply_sign_in(const StoredSignIn& sign_in);
    SignInIdentity sign_in_identity() const;
    // The selected sign-in, or none when the settings hold none.
    std::optional<ChatgptAuth> chatgpt_auth() const;
    // The model of a signed-in run and whether it reasons, from the plan's
    // list; `keep` when the user named the model.
    void choose_model(std::span<const ModelEntry> entries, bool keep);

    bool operator==(const AssistantConfig&) const = default;
};

}  // namespace orvella::assistant
