#pragma once
// The remembered keys of one saved S3 connection, as kept in the host's
// credential store (never in a project, a file, a result or the log). The
// values are secrets: nothing may copy them into other text.
#include <cstddef>
#include <optional>
#include <string>

namespace orvella::engine {

struct Loaded {
    // The connection's custom endpoint (normalised) when the keys were
    // stored; none when it had none.
    std::optional<std::string> endpoint;
    std::string access_key_id;
    std::string secret_access_key;

    bool operator==(const Loaded&) const = default;
};

namespace saved_keys {
// The largest stored text, in bytes: a longer one is never written and never
// trusted.
inline constexpr std::size_t kMaxStoredBytes = 8192;
}  // namespace saved_keys

}  // namespace orvella::engine
