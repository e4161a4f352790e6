#pragma once
// The passwords of database connections kept for the life of the process,
// keyed by the connection text. Entries the user gave are untagged; those a
// saved connection supplied carry its identifier as tag. Never written to
// disk, never shown; they leave the table only through `get`.
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

    // Tries a typed password before keeping it. The database clients find
    // passwords only in this table, so key -> (password, tag) is stored while
    // `attempt` runs (without the table's lock: it may connect for long, and
    // the clients take the lock to read the password). When `failed` says the
    // attempt's result is a failure, or the attempt throws, the key gets back
    // what it held before, unless someone else changed the entry meanwhile:
    // a change made during the attempt is never overwritten or removed. The
    // attempt's result comes back unchanged.
    template <class Attempt, class Failed>
    static std::invoke_result_t<Attempt&> try_password(std::string_view key, std::string_view tag,
                                                       std::string_view password, Attempt&& attempt,
                                                       Failed&& failed) {
        Trial trial(key, tag, password);
        std::invoke_result_t<Attempt&> result = std::invoke(attempt);
        if (!std::invoke(failed, std::as_const(result))) trial.keep();
        return result;
    }
    // The same for an attempt giving a base::Result or base::Outcome: it
    // failed when it holds no value.
    template <class Attempt>
    requires requires(const std::invoke_result_t<Attempt&>& r) {
        { r.has_value() } -> std::convertible_to<bool>;
    }
    static std::invoke_result_t<Attempt&> try_password(std::string_view key, std::string_view tag,
                                                       std::string_view password,
                                                       Attempt&& attempt) {
        return try_password(key, tag, password, std::forward<Attempt>(attempt),
                            [](const auto& r) { return !r.has_value(); });
    }

  private:
    struct Entry {
        std::string password;
        std::optional<std::string> tag;  // the saved connection that supplied it
    };
    // One trial's entry in the table: stored on construction; on destruction
    // taken out again (the earlier entry restored) unless kept.
    class Trial {
      public:
        Trial(std::string_view key, std::string_view tag, std::string_view password);
        ~Trial();
        Trial(const Trial&) = delete;
        Trial& operator=(const Trial&) = delete;
        void keep() { kept_ = true; }

      private:
        std::string key_;
        Entry stored_;
        std::optional<Entry> earlier_;
        bool kept_ = false;
    };
    friend struct SessionPasswordsTable;
};

}  // namespace orvella::data::db
