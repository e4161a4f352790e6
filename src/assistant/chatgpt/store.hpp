#pragma once
// The ChatGPT sign-ins of this computer's user: chatgpt-auth.json in the
// settings folder, read and written only under its lock file, replaced whole
// so it is never seen half-written, and readable by its owner alone; the
// active account, selecting and signing out; and the host id that names this
// computer to OpenAI's sign-in (chatgpt-host-id, with its own lock).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/chatgpt/account.hpp"
#include "data/cache_folder.hpp"

namespace orvella::assistant::chatgpt {

inline constexpr std::string_view kStoreFileName = "chatgpt-auth.json";
inline constexpr std::string_view kHostIdFileName = "chatgpt-host-id";
inline constexpr std::string_view kStoreLock = "store-lock";
inline constexpr std::string_view kRenewalLock = "renewal-lock";
inline constexpr std::string_view kNoSettingsFolder = "no settings folder";
inline constexpr std::string_view kNotSignedIn = "not signed in to ChatGPT";

struct ActivePair {
    std::string client_id;
    std::string subject;
    bool operator==(const ActivePair&) const = default;
};

struct SignInStore {
    // At most one per (client id, subject), the most recently saved last.
    std::vector<StoredAccount> accounts;
    std::optional<ActivePair> active;
    // The saved account the active pair names, or none.
    const StoredAccount* active_account() const;
    bool operator==(const SignInStore&) const = default;
};

// An exclusive lock on a lock file, held until the value goes.
using FileLock = data::cache_lock::LockFile;

// chatgpt-auth.json in the settings folder, or none without one.
std::optional<std::filesystem::path> store_path();
// The lock file beside `path` (its extension replaced by `lock_name`),
// created when missing (mode 0600, a regular file only, never through a
// link), locked exclusively for as long as that takes. Each call opens its
// own handle, so two threads of one process wait for each other too.
Outcome<FileLock> lock_file(const std::filesystem::path& path, std::string_view lock_name);
// The store in `path` (the caller holds the store lock): empty when the file
// is missing; "the sign-in store isn't JSON"; an account's own error.
Outcome<SignInStore> read_store(const std::filesystem::path& path);
// The store a new sign-in is saved into: as `read_store`, except that a file
// whose content is damaged (not JSON, an account without a registration)
// reads as empty, so that the sign-in replaces it rather than failing on it
// for good. Read errors are passed on.
Outcome<SignInStore> read_store_to_replace(const std::filesystem::path& path);
// Writes the store compact, keys sorted, version 2 (the caller holds the lock).
Outcome<void> save_store(const std::filesystem::path& path, const SignInStore& store);
// Replaces the file with `bytes` in one step: a new file beside it (mode
// 0600), flushed, then renamed over it. The folder is made (mode 0700) when
// missing.
Outcome<void> write_store(const std::filesystem::path& path, std::string_view bytes);
// The whole store read under its lock.
Outcome<SignInStore> load_store();
// A copy of the active account (the caller holds the store lock), or "not
// signed in to ChatGPT" (`ExpiredOrRevoked`) when there is none.
Outcome<StoredAccount> active_account(const std::filesystem::path& path);
// `active_account` under the store lock, which is let go before returning.
Outcome<StoredAccount> locked_active_account(const std::filesystem::path& path);
// The active account read under the store lock, or none for any failure.
std::optional<StoredAccount> load_active_account();
// Replaces the account with the same client id and subject (or adds it) at
// the end of the list and makes it active (the caller holds the store lock).
Outcome<void> put_account(const std::filesystem::path& path, const StoredAccount& account);
// The same into a store the caller has just read under that lock.
Outcome<void> put_account(const std::filesystem::path& path, SignInStore store,
                          const StoredAccount& account);
// Makes the saved account with this client id and subject the active one;
// "the saved account wasn't found" leaves the file as it was.
Outcome<StoredAccount> select_account(std::string_view client_id, std::string_view subject);

// What a sign-out leaves to revoke at OpenAI.
struct Revocation {
    std::string client_id;
    std::string refresh_token;
    bool operator==(const Revocation&) const = default;
};
// Signs the active account out on this computer (it stays in the list with
// empty tokens and a new session value); returns its refresh token to
// revoke, or none.
Outcome<std::optional<Revocation>> sign_out(const std::filesystem::path& path);

// Whether `text` (trimmed) is a host id: "urn:uuid:" and a UUID of 36
// characters, hexadecimal digits of either case.
bool valid_host_id(std::string_view text);
// The host id of 16 random bytes (version 4, variant bits set, lower case).
std::string make_host_id(const std::array<std::uint8_t, 16>& bytes);
// This computer's host id, made and saved when the file is missing or invalid.
Outcome<std::string> host_id();

}  // namespace orvella::assistant::chatgpt
