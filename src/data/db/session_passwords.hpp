#pragma once
// The passwords of database connections kept for the life of the process,
// keyed by the connection text. Entries the user gave are untagged; those a
// saved connection supplied carry its identifier as tag. Never written to
// disk, never shown; they leave the table only through `get`.
#include <optional>
#include <string>
#include <string_view>

namespace orvella::data::db {

class SessionPasswords {
  public:
    // An untagged entry, replacing any entry of the key.
    static void remember(std::string_view key, std::string_view password);
    // A copy of the password under exactly that key, tagged or not.
    static std::optional<std::string> get(std::string_view key);
    // Drops every tagged entry, keeping the untagged ones.
    static void reset();
    static bool has_untagged(std::string_view key);
    static bool has_tag(std::string_view key, std::string_view tag);
    // With a password: the key's entry becomes it under the tag. Without:
    // a tagged entry of the key (any tag) is removed; an untagged one stays.
    static void set_or_clear(std::string_view key, std::string_view tag,
                             const std::optional<std::string>& password);
    static void forget_tagged(std::string_view tag);
};

}  // namespace orvella::data::db
