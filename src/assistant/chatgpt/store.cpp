/*
 * Keeps ChatGPT sign-ins in one JSON file and a host id in another. A read turns bytes into JSON
 * and then into a SignInStore; a change edits that value in memory and rewrites the whole file
 * through save_store and write_store. load_store, locked_active_account, select_account and
 * sign_out take the store lock themselves, so calling one while already holding it would wait on
 * oneself. read_store, active_account, put_account and save_store take no lock and rely on the
 * caller's, which must span the read and the write or another process's change is lost.
 */
#include "assistant/chatgpt/store.hpp"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "assistant/chatgpt/requests.hpp"
#include "base/app_dir.hpp"
#include "base/atomic_file.hpp"
#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/cache_folder.hpp"

namespace orvella::assistant::chatgpt {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoreNotJson = "the sign-in store isn't JSON";
constexpr std::string_view kStoreAccountNotFound = "the saved account wasn't found";
constexpr std::string_view kStoreHostIdPrefix = "urn:uuid:";
// The 9 characters of the prefix and the 36 of a UUID with its four dashes: 9 + 36 = 45.
constexpr std::size_t kStoreHostIdLength = 45;
// A store of many accounts stays far below this; a larger file is not read
// into memory.
constexpr std::uint64_t kStoreCap = 64ULL << 20;
// Anything this long is no host id and is replaced.
constexpr std::uint64_t kStoreHostIdCap = 4096;

ChatgptError store_error(std::string text) {
    return ChatgptError::from_message(std::move(text));
}

std::string store_os_text(int code) {
    return std::generic_category().message(code);
}

// "{path}: {text}".
ChatgptError store_path_error(const fs::path& path, std::string_view text) {
    std::string out = path.string();
    out += ": ";
    out += text;
    return store_error(std::move(out));
}

// A malformed pair reads as no active account instead of an error, so the saved accounts stay
// readable. The null that save_store writes when nobody is active ends at the first check.
std::optional<ActivePair> read_store_active(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto client = value.find("client_id");
    const auto subject = value.find("subject");
    if (client == value.end() || subject == value.end() || !client->is_string() ||
        !subject->is_string())
        return std::nullopt;
    return ActivePair{client->get<std::string>(), subject->get<std::string>()};
}

// Both parts must match: one subject under two client ids counts as two accounts.
bool store_same_pair(const StoredAccount& account, std::string_view client_id,
                     std::string_view subject) {
    return account.client_id == client_id && account.subject == subject;
}

}  // namespace

// The result points into `accounts`, so it must not be used after that list changes or the store
// is gone. It is also null when the active pair names an account that is not in the list.
const StoredAccount* SignInStore::active_account() const {
    if (!active) return nullptr;
    for (const StoredAccount& account : accounts)
        if (store_same_pair(account, active->client_id, active->subject)) return &account;
    return nullptr;
}

std::optional<fs::path> store_path() {
    auto dir = base::app_dir(base::AppDir::Config);
    if (!dir) return std::nullopt;
    return *dir / kStoreFileName;
}

Outcome<FileLock> lock_file(const fs::path& path, std::string_view lock_name) {
    const fs::path folder = path.parent_path();
    // A bare file name has an empty parent path and is refused here, before anything is created.
    if (folder.empty()) return store_error(std::string(kNoSettingsFolder));
    // The folder will hold the tokens in clear: one made here is this user's alone.
    if (const std::error_code made = base::make_private_folders(folder))
        return store_error(made.message());
    fs::path lock_path = path;
    // "chatgpt-auth.json" with "store-lock" gives "chatgpt-auth.store-lock"; "chatgpt-host-id" has
    // no extension to replace and gives "chatgpt-host-id.store-lock". The two files thus have
    // separate locks under the same lock name.
    lock_path.replace_extension(lock_name);
    // A regular file only, never through a link; the lock belongs to this
    // open handle, so a second handle of this same process waits just as
    // another process does.
    auto held = data::cache_lock::open_regular_file(lock_path, true);
    if (!held) return store_error(held.error().text());
    // lock() hands back an error or nothing, so a value here means failure.
    if (auto locked = held->lock(); locked) return store_error(locked->text());
    return std::move(*held);
}

namespace {

// The file's bytes; none when it is missing.
Outcome<std::optional<std::string>> read_store_bytes(const fs::path& path) {
    auto read = base::read_capped(path, kStoreCap, base::Links::Refuse);
    if (!read) {
        // A missing file is the normal state before the first sign-in, so it becomes an empty
        // optional that callers turn into an empty store.
        if (read.error().code == std::errc::no_such_file_or_directory)
            return std::optional<std::string>();
        return store_error(read.error().message);
    }
    // The read worked but gave no content: this is how a file above the cap shows, reported with
    // the system's text for EFBIG.
    if (!*read) return store_error(store_os_text(EFBIG));
    return std::optional<std::string>(std::move(**read));
}

// The store of the file's content.
Outcome<SignInStore> parse_store(std::string_view bytes) {
    auto parsed = base::json::parse(base::text::skip_boms(bytes));
    if (!parsed) return store_error(std::string(kStoreNotJson));
    const nlohmann::json& value = *parsed;
    SignInStore store;
    const auto accounts = value.is_object() ? value.find("accounts") : value.end();
    if (value.is_object() && accounts != value.end() && accounts->is_array()) {
        // One unreadable account fails the whole read. Skipping it would let the next save write
        // the list back without it.
        for (const nlohmann::json& object : *accounts) {
            auto account = parse_stored_account(object);
            if (!account) return account.error();
            store.accounts.push_back(std::move(*account));
        }
        if (const auto active = value.find("active"); active != value.end())
            store.active = read_store_active(*active);
        return store;
    }
    // The older one-account file: that account alone, and active.
    auto account = parse_stored_account(value);
    if (!account) return account.error();
    // The pair is copied before the account is moved into the list; the other way round it would
    // be taken from a moved-from account.
    store.active = ActivePair{account->client_id, account->subject};
    store.accounts.push_back(std::move(*account));
    return store;
}

}  // namespace

Outcome<SignInStore> read_store(const fs::path& path) {
    auto bytes = read_store_bytes(path);
    if (!bytes) return bytes.error();
    if (!*bytes) return SignInStore{};
    return parse_store(**bytes);
}

Outcome<SignInStore> read_store_to_replace(const fs::path& path) {
    auto bytes = read_store_bytes(path);
    if (!bytes) return bytes.error();
    if (!*bytes) return SignInStore{};
    auto store = parse_store(**bytes);
    // Whatever parse_store objects to ends here as an empty store, so the save that follows drops
    // every account the damaged file held. Use read_store wherever the old accounts must survive.
    if (!store) return SignInStore{};
    return std::move(*store);
}

Outcome<void> save_store(const fs::path& path, const SignInStore& store) {
    nlohmann::json accounts = nlohmann::json::array();
    for (const StoredAccount& account : store.accounts) accounts.push_back(account.to_json());
    nlohmann::json active = nullptr;
    // Each inner brace pair starts with a string, so the JSON library builds an object, not an
    // array. Without an active pair the value stays null.
    if (store.active)
        active = {{"client_id", store.active->client_id}, {"subject", store.active->subject}};
    const nlohmann::json file = {
        {"accounts", std::move(accounts)}, {"active", std::move(active)}, {"version", 2}};
    // The `replace` handler puts a replacement character where a string has invalid UTF-8; the
    // default handler would throw from dump instead.
    return write_store(path, file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Also writes the host id file, so it knows nothing of the content and takes no lock.
Outcome<void> write_store(const fs::path& path, std::string_view bytes) {
    const fs::path folder = path.parent_path();
    if (folder.empty()) return store_error(std::string(kNoSettingsFolder));
    if (const std::error_code made = base::make_private_folders(folder))
        return store_path_error(folder, made.message());
    auto writer = base::AtomicWriter::open(path, 0600);
    // The new file is created in the folder, so a failure to open it is reported against the
    // folder, while later errors name the file itself.
    if (!writer) return store_path_error(folder, writer.error().message);
    if (auto written = writer->append(bytes); !written)
        return store_path_error(path, written.error().message);
    // The old file stays in place until this commit, so a return on a failed append leaves it
    // unchanged.
    if (auto committed = writer->commit(); !committed)
        return store_path_error(path, committed.error().message);
    return {};
}

Outcome<SignInStore> load_store() {
    const auto path = store_path();
    if (!path) return store_error(std::string(kNoSettingsFolder));
    // Never read again, but it must stay a named local: its lifetime keeps the lock until
    // read_store has finished.
    auto lock = lock_file(*path, kStoreLock);
    if (!lock) return lock.error();
    return read_store(*path);
}

Outcome<StoredAccount> active_account(const fs::path& path) {
    auto store = read_store(path);
    if (!store) return store.error();
    const StoredAccount* active = store->active_account();
    if (active == nullptr)
        return ChatgptError::with_kind(ChatgptErrorKind::ExpiredOrRevoked, kNotSignedIn);
    // Returned as a copy, because the store that `active` points into ends with this function.
    return *active;
}

Outcome<StoredAccount> locked_active_account(const fs::path& path) {
    auto lock = lock_file(path, kStoreLock);
    if (!lock) return lock.error();
    return active_account(path);
}

std::optional<StoredAccount> load_active_account() {
    const auto path = store_path();
    if (!path) return std::nullopt;
    auto account = locked_active_account(*path);
    if (!account) return std::nullopt;
    return std::move(*account);
}

Outcome<void> put_account(const fs::path& path, const StoredAccount& account) {
    auto store = read_store(path);
    if (!store) return store.error();
    return put_account(path, std::move(*store), account);
}

// `account` must not refer to an element of `store`: the erase would destroy it before push_back
// copies it. Saving A into the list A, B gives B, A, with A active.
Outcome<void> put_account(const fs::path& path, SignInStore store, const StoredAccount& account) {
    std::erase_if(store.accounts, [&](const StoredAccount& saved) {
        return store_same_pair(saved, account.client_id, account.subject);
    });
    store.accounts.push_back(account);
    store.active = ActivePair{account.client_id, account.subject};
    return save_store(path, store);
}

Outcome<StoredAccount> select_account(std::string_view client_id, std::string_view subject) {
    const auto path = store_path();
    if (!path) return store_error(std::string(kNoSettingsFolder));
    auto lock = lock_file(*path, kStoreLock);
    if (!lock) return lock.error();
    auto store = read_store(*path);
    if (!store) return store.error();
    // Set in memory first so that active_account does the lookup. If nothing matches, the function
    // returns before saving and the file keeps its earlier active pair.
    store->active = ActivePair{std::string(client_id), std::string(subject)};
    const StoredAccount* found = store->active_account();
    if (found == nullptr) return store_error(std::string(kStoreAccountNotFound));
    StoredAccount copy = *found;
    if (auto saved = save_store(*path, *store); !saved) return saved.error();
    return copy;
}

Outcome<std::optional<Revocation>> sign_out(const fs::path& path) {
    auto lock = lock_file(path, kStoreLock);
    if (!lock) return lock.error();
    auto store = read_store(path);
    if (!store) return store.error();
    const StoredAccount* active = store->active_account();
    if (active == nullptr) return std::optional<Revocation>();
    // A copy, not a reference: the store is moved into put_account below, while the old tokens are
    // still needed for the result.
    const StoredAccount old = *active;
    // Drawn before anything is written, so a failure here leaves the account signed in.
    auto session = random_token();
    if (!session) return session.error();
    if (auto put = put_account(path, std::move(*store), old.signed_out(std::move(*session))); !put)
        return put.error();
    // An account without a refresh token, such as one already signed out, has nothing to revoke,
    // though its new session value has been saved.
    if (old.refresh_token.empty()) return std::optional<Revocation>();
    return std::optional<Revocation>(Revocation{old.client_id, old.refresh_token});
}

bool valid_host_id(std::string_view text) {
    const std::string_view id = base::text::trim(text);
    // The length check comes first, so the rest is exactly 36 characters and the loop covers a
    // whole UUID. Version and variant digits are not checked.
    if (id.size() != kStoreHostIdLength || !id.starts_with(kStoreHostIdPrefix)) return false;
    const std::string_view uuid = id.substr(kStoreHostIdPrefix.size());
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? uuid[i] != '-' : base::text::hex_digit(uuid[i]) < 0) return false;
    }
    return true;
}

std::string make_host_id(const std::array<std::uint8_t, 16>& bytes) {
    std::array<std::uint8_t, 16> b = bytes;
    // The upper four bits become 4 and the lower four stay random: 0xFF turns into 0x4F. In byte 8
    // the top two bits become binary 10, so 0xFF turns into 0xBF.
    b[6] = static_cast<std::uint8_t>(0x40 | (b[6] & 0x0F));
    b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));
    const std::string hex = base::hex_lower(b);
    // 8-4-4-4-12 digits.
    std::string out(kStoreHostIdPrefix);
    // The 16 bytes give 32 digits; the last piece starts at 20 and takes the remaining 12. Byte 6
    // supplies digits 12 and 13, so the third group starts with 4.
    out += hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20);
    return out;
}

Outcome<std::string> host_id() {
    const auto dir = base::app_dir(base::AppDir::Config);
    if (!dir) return store_error(std::string(kNoSettingsFolder));
    const fs::path path = *dir / kHostIdFileName;
    // Its own lock, so making a host id never waits for the store.
    auto lock = lock_file(path, kStoreLock);
    if (!lock) return lock.error();
    auto read = base::read_capped(path, kStoreHostIdCap, base::Links::Refuse);
    if (read) {
        // White space around a saved id, such as a final line break, is accepted and left out of
        // the result. Content that is too large or invalid falls through and is replaced.
        if (*read && valid_host_id(**read)) return std::string(base::text::trim(**read));
    } else if (read.error().code == std::errc::invalid_argument) {
        // Something other than a regular file: the reader's text names the path.
        return store_error(read.error().message);
    } else if (read.error().code != std::errc::no_such_file_or_directory) {
        return store_path_error(path, read.error().message);
    }
    std::array<std::uint8_t, 16> bytes{};
    if (auto random = base::random_bytes(bytes); !random)
        return store_error("no random numbers: " + random.error());
    std::string id = make_host_id(bytes);
    // Written while the lock is still held, so another process waiting for it then reads this id
    // rather than making a second one. An id that could not be saved is not returned.
    if (auto written = write_store(path, id); !written) return written.error();
    return id;
}

}  // namespace orvella::assistant::chatgpt
