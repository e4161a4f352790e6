#pragma once
// The host's store of secrets (a desktop keyring, say), which a host may
// install in the session. Values put here are secrets: nothing may copy them
// into a message, a log line, a project or a file.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orvella::engine {

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // The text stored under the key; none when nothing is; an error when the
    // store could not answer.
    virtual base::Result<std::optional<std::string>> get(std::string_view key) = 0;
    // Stores the text under the key, replacing what was there.
    virtual base::Result<void> set(std::string_view key, std::string_view value) = 0;
};

}  // namespace orvella::engine
