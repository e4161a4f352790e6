// The token store: its file form and the older one-account form, the active
// account, selecting and signing out, the host id, the locks that keep
// threads and processes apart, and the modes that keep the tokens private.
#include "assistant/chatgpt/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/sign_in.hpp"
#include "assistant/provider/settings.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "data/cache_folder.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::assistant::store_tests {
namespace {

namespace fs = std::filesystem;
using chatgpt::ActivePair;
using chatgpt::SignInStore;
using chatgpt::StoredAccount;
using tests::ScopedEnv;
using tests::TempDir;

// A settings folder of the test's own, named by ORVELLA_CONFIG_DIR while the
// value lives.
struct Settings {
    // The folder must be declared before the variable, because the variable's initializer reads
    // its path. Members are destroyed in reverse order, so the variable also stops naming the
    // folder before the folder goes.
    TempDir tmp;
    ScopedEnv env{"ORVELLA_CONFIG_DIR", tmp.dir.string()};
    fs::path store() const { return tmp.dir / "chatgpt-auth.json"; }
    std::string text() const { return TempDir::read(store()); }
    void write(std::string_view bytes) const { tmp.put("chatgpt-auth.json", bytes); }
};

// Builds the same account for the same arguments, so tests can call it again to get the value they
// expect back. The session follows from the subject: "user-1" gives "session-user-1". The second
// scope matters to the last test, which drops it to get an account without plan use.
StoredAccount account(std::string subject, std::string access = "at-x",
                      std::string refresh = "rt-x") {
    StoredAccount a;
    a.client_id = "app_fake1";
    a.subject = std::move(subject);
    a.email = "ada@example.com";
    a.id_token = "id.token.sig";
    a.access_token = std::move(access);
    a.refresh_token = std::move(refresh);
    a.expires_at = 2000000000;
    a.scopes = {"openid", "chatgpt.tokens.use.direct"};
    a.saved_at = "2026-12-29T10:00:00Z";
    a.session = "session-" + a.subject;
    return a;
}

unsigned mode_of(const fs::path& path) {
    // lstat looks at the path itself, so a link would not pass for the file it points to. The
    // zeroed struct makes the result 0 if the call fails, beside the recorded failure.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Keeps the permission bits together with the set-id and sticky bits, and drops the file type.
    return st.st_mode & 07777;
}

// Keeps the store's order, so comparing with this list checks the position of each account as well
// as its presence.
std::vector<std::string> subjects(const SignInStore& store) {
    std::vector<std::string> out;
    for (const StoredAccount& a : store.accounts) out.push_back(a.subject);
    return out;
}

// How many handles wait for a lock on this file: /proc/locks lists each
// blocked request as "->" with the file's device and inode.
int waiters_on(const fs::path& path) {
    struct stat st {};
    // A lock file that isn't there yet has no waiters, so a caller can start polling before it is
    // made.
    if (::stat(path.c_str(), &st) != 0) return 0;
    // The colon and the space bound the number as /proc/locks prints it. Without them inode 12
    // would also match 512 or 123.
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    int n = 0;
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) ++n;
    return n;
}

// Waits until some handle is blocked on the file's lock (false when none
// shows up in a long while, so a broken lock fails instead of hanging).
bool someone_waits(const fs::path& path) {
    // 10000 rounds with a sleep of at least one millisecond each give the other thread ten seconds
    // or more before the answer is false.
    for (int i = 0; i < 10000; ++i) {
        if (waiters_on(path) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Whether another handle could take the lock right now.
bool lock_is_free(const fs::path& lock_path) {
    // Opens a handle of its own, since the lock belongs to a handle and not to the process: tests
    // call this in the very process that holds the lock and still expect false. A file that can't
    // be opened counts as not free.
    auto other = data::cache_lock::open_regular_file(lock_path, false);
    if (!other) return false;
    // Trying doesn't wait. The result tells an error apart from a lock held elsewhere, and both
    // end as false. A lock gained here is given up when the handle goes out of scope on return.
    auto taken = other->try_lock();
    return taken && *taken;
}

// Both file forms must load into the same store value. A lone account object becomes a list of one
// and is active by itself; with an "accounts" list the active pair comes only from "active", so a
// single listed account without it leaves none active. A pair of the wrong shape, such as a
// subject of 7, reads as no active account instead of failing the file. Leading byte-order marks
// are skipped, even two in a row.
TEST(chatgpt_store, reading_the_file_forms) {
    const std::string one = account("user-1").to_json().dump();
    const std::string two = account("user-2").to_json().dump();
    const struct {
        std::string name;
        std::string file;
        std::vector<std::string> subjects;
        std::optional<ActivePair> active;
    } cases[] = {
        {"current form",
         R"({"accounts":[)" + one + "," + two +
             R"(],"active":{"client_id":"app_fake1","subject":"user-1"},"version":2})",
         {"user-1", "user-2"},
         ActivePair{"app_fake1", "user-1"}},
        {"two byte-order marks",
         "\xEF\xBB\xBF\xEF\xBB\xBF{\"accounts\":[" + one + "]}",
         {"user-1"},
         std::nullopt},
        {"one-account form", one, {"user-1"}, ActivePair{"app_fake1", "user-1"}},
        {"one-account form after a mark",
         "\xEF\xBB\xBF" + two,
         {"user-2"},
         ActivePair{"app_fake1", "user-2"}},
        {"subject a number",
         R"({"accounts":[)" + one + R"(],"active":{"client_id":"app_fake1","subject":7}})",
         {"user-1"},
         std::nullopt},
        {"active null", R"({"accounts":[)" + one + R"(],"active":null})", {"user-1"}, std::nullopt},
        {"active not an object",
         R"({"accounts":[)" + one + R"(],"active":"user-1"})",
         {"user-1"},
         std::nullopt},
        {"no accounts", R"({"accounts":[],"version":9})", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.write(c.file);
        auto store = chatgpt::read_store(settings.store());
        // Stops before the store is read through the result, which holds no value on an error.
        ASSERT_TRUE(store) << c.name << ": " << store.error().message;
        EXPECT_EQ(subjects(*store), c.subjects) << c.name;
        EXPECT_EQ(store->active, c.active) << c.name;
    }
}

// One bad account refuses the whole file, even with a good one before it, so a reader never gets a
// shortened list. The bare number 5 is valid JSON and therefore gets past the parser; it fails on
// the registration instead.
TEST(chatgpt_store, unreadable_files) {
    const std::string good = account("user-1").to_json().dump();
    nlohmann::json placeholder = account("user-2").to_json();
    // This is the id client_id_or_default gives when there is no account, so a saved account that
    // carries it has no registration of its own.
    placeholder["client_id"] = "dynamic_agent_client";
    nlohmann::json no_client = account("user-3").to_json();
    no_client.erase("client_id");
    const struct {
        std::string name;
        std::string file;
        std::string error;
    } cases[] = {
        {"not JSON", "{\"accounts\":", "the sign-in store isn't JSON"},
        {"empty", "", "the sign-in store isn't JSON"},
        {"only marks", "\xEF\xBB\xBF\xEF\xBB\xBF", "the sign-in store isn't JSON"},
        {"second account a placeholder", "{\"accounts\":[" + good + "," + placeholder.dump() + "]}",
         "the sign-in has no registration"},
        {"one account without client id", no_client.dump(), "the sign-in has no registration"},
        {"a bare number", "5", "the sign-in has no registration"},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.write(c.file);
        auto store = chatgpt::read_store(settings.store());
        ASSERT_FALSE(store) << c.name;
        EXPECT_EQ(store.error().message, c.error) << c.name;
        // The same file is read through three entries: read_store and load_store pass the reason
        // on, while load_active_account reduces it to no account.
        EXPECT_EQ(chatgpt::load_store().error().message, c.error) << c.name;
        EXPECT_EQ(chatgpt::load_active_account(), std::nullopt) << c.name;
    }
}

// No file means nobody has signed in yet, so loading succeeds with an empty store. Asking for the
// active account is where it becomes an error, of the kind that also covers expired sign-ins.
// Neither call may create the store file.
TEST(chatgpt_store, missing_file_is_an_empty_store) {
    Settings settings;
    auto store = chatgpt::load_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(*store, SignInStore{});
    auto active = chatgpt::active_account(settings.store());
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().message, "not signed in to ChatGPT");
    EXPECT_EQ(active.error().kind, ChatgptErrorKind::ExpiredOrRevoked);
    EXPECT_EQ(chatgpt::load_active_account(), std::nullopt);
    EXPECT_FALSE(fs::exists(settings.store()));
}

// A damaged store is unreadable to everyone, so a new sign-in's save
// replaces it instead of failing on it every time; an unreadable file (here a
// link) still stops the save.
TEST(chatgpt_store, a_new_sign_in_replaces_a_damaged_store) {
    // Two sorts of damage: text that doesn't parse, and JSON that parses but holds an account
    // without a registration. load_store refuses both, and the save must get past both.
    const std::string_view damaged[] = {
        "not json", R"({"accounts":[{"client_id":"dynamic_agent_client","subject":"u"}]})"};
    for (const std::string_view bytes : damaged) {
        SCOPED_TRACE(bytes);
        Settings settings;
        settings.write(bytes);
        EXPECT_FALSE(chatgpt::load_store());
        ASSERT_TRUE(chatgpt::save_new_account(std::nullopt, account("new")));
        auto store = chatgpt::load_store();
        ASSERT_TRUE(store);
        EXPECT_EQ(subjects(*store), std::vector<std::string>{"new"});
        // The replacing account must also be active, or the user would have signed in and still
        // have no account in use.
        ASSERT_TRUE(store->active_account() != nullptr);
    }
    Settings settings;
    settings.tmp.put("elsewhere.json", "{}");
    fs::create_symlink(settings.tmp.dir / "elsewhere.json", settings.store());
    // The link leads to a readable file, so the refusal comes from the link and not from the
    // content. The target is compared afterwards to show that nothing was written through it.
    EXPECT_FALSE(chatgpt::save_new_account(std::nullopt, account("new")));
    EXPECT_EQ(TempDir::read(settings.tmp.dir / "elsewhere.json"), "{}");
}

// The pair is well formed but matches none of the listed accounts. That must read as signed out,
// with the same kind and message as a missing file, and must not fall back to user-1.
TEST(chatgpt_store, active_pair_naming_no_saved_account) {
    Settings settings;
    settings.write(R"({"accounts":[)" + account("user-1").to_json().dump() +
                   R"(],"active":{"client_id":"app_fake1","subject":"user-9"}})");
    auto active = chatgpt::active_account(settings.store());
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().kind, ChatgptErrorKind::ExpiredOrRevoked);
    EXPECT_EQ(active.error().message, "not signed in to ChatGPT");
}

TEST(chatgpt_store, saving_writes_the_current_form_compact_and_sorted) {
    Settings settings;
    // Starts from the older form behind a byte-order mark, so one save has to read it, keep its
    // account and write the current form without the mark.
    settings.write("\xEF\xBB\xBF" + account("user-1").to_json().dump());
    ASSERT_TRUE(chatgpt::put_account(settings.store(), account("user-2")));
    const std::string text = settings.text();
    auto parsed = base::json::parse(text);
    ASSERT_TRUE(parsed);
    // The account already there stays first, and the added one comes last and is active.
    const nlohmann::json expected = {
        {"accounts", {account("user-1").to_json(), account("user-2").to_json()}},
        {"active", {{"client_id", "app_fake1"}, {"subject", "user-2"}}},
        {"version", 2}};
    EXPECT_EQ(*parsed, expected);
    // nlohmann::json keeps object keys sorted and dump() without arguments adds no spaces, so
    // equal bytes prove both the order and the compact form. Comparing the parsed values above
    // would miss either.
    EXPECT_EQ(text, expected.dump());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\"accounts\":[{\"access_token\":\"at-x\","));
    EXPECT_TRUE(text.ends_with(",\"version\":2}"));
}

TEST(chatgpt_store, saving_keeps_invalid_text_readable) {
    Settings settings;
    StoredAccount odd = account("user-1");
    // The byte 0xFF can't occur in UTF-8, and dump() throws on such text by default. The save must
    // succeed all the same, with U+FFFD (the bytes EF BF BD) in place of the one bad byte, so the
    // file can be read back.
    odd.email = "ada\xff@example.com";
    ASSERT_TRUE(chatgpt::put_account(settings.store(), odd));
    auto store = chatgpt::read_store(settings.store());
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->accounts.at(0).email, "ada\xEF\xBF\xBD@example.com");
}

// An account is identified by client id and subject together. Putting a known pair removes the old
// entry and appends the new one: 1, 2, 3 followed by 1 gives 2, 3, 1. The account put last is also
// the active one.
TEST(chatgpt_store, put_replaces_and_moves_to_the_end) {
    Settings settings;
    const fs::path path = settings.store();
    ASSERT_TRUE(chatgpt::put_account(path, account("user-1")));
    ASSERT_TRUE(chatgpt::put_account(path, account("user-2")));
    ASSERT_TRUE(chatgpt::put_account(path, account("user-3")));
    StoredAccount again = account("user-1", "at-new");
    ASSERT_TRUE(chatgpt::put_account(path, again));
    auto store = chatgpt::read_store(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(subjects(*store), (std::vector<std::string>{"user-2", "user-3", "user-1"}));
    EXPECT_EQ(store->active, (ActivePair{"app_fake1", "user-1"}));
    ASSERT_NE(store->active_account(), nullptr);
    // Comparing the whole account shows that the new access token "at-new" replaced the old one,
    // and not just that the position changed.
    EXPECT_EQ(*store->active_account(), again);
    // Another client id with the same subject is another account.
    StoredAccount other = account("user-1");
    other.client_id = "app_other";
    ASSERT_TRUE(chatgpt::put_account(path, other));
    // Three accounts plus one under another client id make four; a match on the subject alone
    // would have replaced user-1 and left three.
    EXPECT_EQ(chatgpt::read_store(path)->accounts.size(), 4u);
    EXPECT_EQ(chatgpt::load_active_account(), other);
}

TEST(chatgpt_store, selecting_accounts) {
    Settings settings;
    ASSERT_TRUE(chatgpt::put_account(settings.store(), account("user-1")));
    ASSERT_TRUE(chatgpt::put_account(settings.store(), account("user-2")));
    // The bytes are kept so that a failed selection can be shown to leave the file exactly as it
    // was, the active pair included.
    const std::string before = settings.text();
    const struct {
        std::string client_id, subject;
    } missing[] = {{"app_fake1", "user-9"}, {"app_other", "user-1"}, {"", ""}};
    // Both halves of the pair must match: "app_other" with "user-1" is refused although that
    // subject is saved under "app_fake1".
    for (const auto& m : missing) {
        auto selected = chatgpt::select_account(m.client_id, m.subject);
        ASSERT_FALSE(selected) << m.subject;
        EXPECT_EQ(selected.error().message, "the saved account wasn't found");
        EXPECT_EQ(settings.text(), before) << "the file stays untouched";
    }
    // user-2 is active at this point because it was put last, so this selection really changes the
    // active pair.
    auto selected = chatgpt::select_account("app_fake1", "user-1");
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, account("user-1"));
    EXPECT_EQ(chatgpt::load_active_account(), account("user-1"));
    // Selecting moves nothing in the list.
    EXPECT_EQ(subjects(*chatgpt::load_store()), (std::vector<std::string>{"user-1", "user-2"}));
}

// Signing out keeps the account in the list and active, so the user can still see who it was, but
// drops everything that grants access. The refresh token is handed back to the caller, since it is
// gone from the store by then and could not be revoked otherwise.
TEST(chatgpt_store, signing_out) {
    Settings settings;
    ASSERT_TRUE(chatgpt::put_account(settings.store(), account("user-2")));
    const StoredAccount before = account("user-1");
    // user-1 goes in second so that it stands at the end of the list, which is where the checks
    // below look for it.
    ASSERT_TRUE(chatgpt::put_account(settings.store(), before));
    ASSERT_TRUE(chatgpt::select_account("app_fake1", "user-1"));

    auto revocation = chatgpt::sign_out(settings.store());
    ASSERT_TRUE(revocation) << revocation.error().message;
    ASSERT_TRUE(revocation->has_value());
    // The revocation carries the client id along with the old refresh token, both as they were
    // before the account was cleared.
    EXPECT_EQ(**revocation, (chatgpt::Revocation{"app_fake1", "rt-x"}));

    auto store = chatgpt::load_store();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->accounts.size(), 2u);
    const StoredAccount& after = store->accounts.back();
    EXPECT_EQ(after.subject, "user-1");
    EXPECT_EQ(store->active, (ActivePair{"app_fake1", "user-1"}));
    EXPECT_EQ(after.client_id, before.client_id);
    EXPECT_EQ(after.email, before.email);
    EXPECT_EQ(after.plan_declined, before.plan_declined);
    EXPECT_EQ(after.access_token, "");
    EXPECT_EQ(after.refresh_token, "");
    EXPECT_EQ(after.id_token, "");
    EXPECT_EQ(after.expires_at, 0);
    EXPECT_TRUE(after.scopes.empty());
    EXPECT_EQ(after.session.size(), 43u);
    // The session must change so that work after signing out isn't tied to the old one. The test's
    // own session "session-user-1" has 14 characters, so the length of 43 also shows a generated
    // value.
    EXPECT_NE(after.session, before.session);
    EXPECT_EQ(store->accounts.front(), account("user-2")) << "other accounts stay";

    // Signing out again finds nothing to revoke, and a new session again.
    auto second = chatgpt::sign_out(settings.store());
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    EXPECT_NE(chatgpt::load_active_account()->session, after.session);
}

// Having nothing to revoke is a success without a value, not an error. With no store, signing out
// must not create one. With an account that has no refresh token there is still work to do: its
// access token "at-1" has to go, which is why signed_in() is false afterwards.
TEST(chatgpt_store, signing_out_without_active_account_or_refresh_token) {
    Settings settings;
    auto nothing = chatgpt::sign_out(settings.store());
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());
    EXPECT_FALSE(fs::exists(settings.store())) << "nothing is written";

    ASSERT_TRUE(chatgpt::put_account(settings.store(), account("user-1", "at-1", "")));
    auto no_refresh = chatgpt::sign_out(settings.store());
    ASSERT_TRUE(no_refresh);
    EXPECT_FALSE(no_refresh->has_value());
    EXPECT_FALSE(chatgpt::load_active_account()->signed_in());
}

// A valid id has 45 characters once surrounding white space is trimmed: 9 for "urn:uuid:" and 36
// for the UUID. Hex digits may have either case, the prefix may not. One case drops a dash and
// adds a digit at the end to stay at 45, so the places of the dashes must be checked and not only
// the length.
TEST(chatgpt_store, host_id_texts) {
    const std::string good = "urn:uuid:0f3c2a1b-9d8e-4c7b-a6f5-e4d3c2b1a098";
    const std::string upper = "urn:uuid:0F3C2A1B-9D8E-4C7B-A6F5-E4D3C2B1A098";
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {good, true},
        {upper, true},
        {good + "\n", true},
        {"  " + good + "\r\n", true},
        {"urn:uuid:0f3c2a1b-9d8e-0c7b-a6f5-e4d3c2b1a098", true},  // any version digit
        {good.substr(0, 44), false},
        {good + "0", false},
        {"urn:uuid:0f3c2a1b-9d8e-4c7b-a6f5-e4d3c2b1a09g", false},
        {"urn:uuid:0f3c2a1b9d8e-4c7b-a6f5-e4d3c2b1a0981", false},
        {"urn:uuid:0f3c2a1b-9d8e-4c7b-a6f5+e4d3c2b1a098", false},
        {"URN:UUID:0f3c2a1b-9d8e-4c7b-a6f5-e4d3c2b1a098", false},
        {"uuid:uuid:0f3c2a1b-9d8e-4c7b-a6f5-e4d3c2b1a098", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(chatgpt::valid_host_id(c.text), c.valid) << c.text;

    std::array<std::uint8_t, 16> bytes{};
    // Fills the bytes with F0 to FF, so each output position shows which input byte it came from.
    // Byte 6 keeps its low half and gets the version 4, F6 becoming 46. Byte 8 keeps its low six
    // bits and gets the variant bits 10, F8 becoming b8. All zeros give 40 and 80 in those places.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
    EXPECT_EQ(chatgpt::make_host_id(bytes), "urn:uuid:f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
    bytes.fill(0);
    EXPECT_EQ(chatgpt::make_host_id(bytes), "urn:uuid:00000000-0000-4000-8000-000000000000");
}

TEST(chatgpt_store, host_id_file) {
    const std::string upper = "urn:uuid:0F3C2A1B-9D8E-4C7B-A6F5-E4D3C2B1A098";
    const struct {
        std::optional<std::string> file;
        std::optional<std::string> kept;  // none: a new one replaces it
    } cases[] = {
        {std::nullopt, std::nullopt},    {upper, upper},
        {upper + "\n", upper},           {upper.substr(0, 44), std::nullopt},
        {"not a host id", std::nullopt}, {std::string(10000, 'a'), std::nullopt},
    };
    // A valid file is kept as found: upper case stays, and a trailing line break stays in the file
    // while the returned id goes without it. A missing, cut off, foreign or overlong file gets a
    // new id.
    for (const auto& c : cases) {
        Settings settings;
        const fs::path path = settings.tmp.dir / "chatgpt-host-id";
        if (c.file) settings.tmp.put("chatgpt-host-id", *c.file);
        auto id = chatgpt::host_id();
        ASSERT_TRUE(id) << id.error().message;
        if (c.kept) {
            EXPECT_EQ(*id, *c.kept);
            EXPECT_EQ(TempDir::read(path), *c.file) << "a valid file is not rewritten";
            continue;
        }
        EXPECT_TRUE(chatgpt::valid_host_id(*id)) << *id;
        EXPECT_EQ(id->size(), 45u);
        // The version digit follows the prefix and two groups with their dashes: 9 + 9 + 5 = 23.
        // The variant digit stands one group and one dash later, at 28, and its top bits 10 allow
        // only 8, 9, a or b.
        EXPECT_EQ(id->at(23), '4') << "version 4";
        EXPECT_NE(std::string_view("89ab").find(id->at(28)), std::string_view::npos) << *id;
        EXPECT_EQ(*id, base::text::to_lower(*id));
        EXPECT_EQ(TempDir::read(path), *id) << "saved alone, no line break";
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_TRUE(fs::exists(settings.tmp.dir / "chatgpt-host-id.store-lock"));
        EXPECT_FALSE(fs::exists(settings.store())) << "the store is not touched";
        // A second call must read the saved id back. If it made another one, the host would change
        // its identity from call to call.
        auto again = chatgpt::host_id();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *id) << "made once, then kept";
    }
}

// With all three variables unset there is no place to derive a settings folder from. Calls that
// can report a reason say so, while store_path and load_active_account just give no value.
TEST(chatgpt_store, no_settings_folder) {
    ScopedEnv config("ORVELLA_CONFIG_DIR", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(chatgpt::store_path(), std::nullopt);
    EXPECT_EQ(chatgpt::load_store().error().message, "no settings folder");
    EXPECT_EQ(chatgpt::select_account("a", "b").error().message, "no settings folder");
    EXPECT_EQ(chatgpt::host_id().error().message, "no settings folder");
    EXPECT_EQ(chatgpt::host_id().error().kind, ChatgptErrorKind::Other);
    EXPECT_EQ(chatgpt::load_active_account(), std::nullopt);
    // A bare file name has no folder part. Both functions must refuse it instead of putting a lock
    // or tokens into the working directory.
    EXPECT_EQ(chatgpt::lock_file("chatgpt-auth.json", "store-lock").error().message,
              "no settings folder");
    EXPECT_EQ(chatgpt::write_store("chatgpt-auth.json", "{}").error().message,
              "no settings folder");
}

// The lock's name takes the place of the file's extension, so chatgpt-auth.json gives
// chatgpt-auth.store-lock; a name without an extension just gets it appended. The store and its
// renewal lock thus end up as different files beside the store.
TEST(chatgpt_store, lock_file_names) {
    Settings settings;
    const struct {
        std::string file;
        std::string_view lock;
        std::string expected;
    } cases[] = {
        {"chatgpt-auth.json", chatgpt::kStoreLock, "chatgpt-auth.store-lock"},
        {"chatgpt-auth.json", chatgpt::kRenewalLock, "chatgpt-auth.renewal-lock"},
        {"chatgpt-host-id", chatgpt::kStoreLock, "chatgpt-host-id.store-lock"},
    };
    for (const auto& c : cases) {
        auto lock = chatgpt::lock_file(settings.tmp.dir / c.file, c.lock);
        ASSERT_TRUE(lock) << lock.error().message;
        const fs::path made = settings.tmp.dir / c.expected;
        EXPECT_TRUE(fs::is_regular_file(made)) << c.expected;
        EXPECT_EQ(fs::file_size(made), 0u);
        EXPECT_EQ(mode_of(made), 0600u) << c.expected;
        // The lock is still held here because the result lives until the end of the loop body. The
        // file itself stays empty; only the lock on it counts.
        EXPECT_FALSE(lock_is_free(made)) << c.expected << " is held";
    }
    EXPECT_FALSE(fs::exists(settings.store())) << "taking a lock writes no store";
}

TEST(chatgpt_store, locks_are_separate_and_released_with_the_handle) {
    Settings settings;
    const fs::path store_lock = settings.tmp.dir / "chatgpt-auth.store-lock";
    const fs::path renewal_lock = settings.tmp.dir / "chatgpt-auth.renewal-lock";
    {
        auto renewal = chatgpt::lock_file(settings.store(), chatgpt::kRenewalLock);
        ASSERT_TRUE(renewal);
        // lock_file waits for a held lock, so if both names led to one file this call would never
        // return.
        auto store = chatgpt::lock_file(settings.store(), chatgpt::kStoreLock);
        ASSERT_TRUE(store) << "the store lock is taken while the renewal lock is held";
        EXPECT_FALSE(lock_is_free(store_lock));
        EXPECT_FALSE(lock_is_free(renewal_lock));
        // After the move the old result still holds an emptied lock value, and its destruction
        // must not release what the new one owns. All handles go at the closing brace, after which
        // both locks must be free.
        chatgpt::FileLock moved = std::move(*store);
        EXPECT_FALSE(lock_is_free(store_lock)) << "a moved lock is still held";
    }
    EXPECT_TRUE(lock_is_free(store_lock));
    EXPECT_TRUE(lock_is_free(renewal_lock));
}

TEST(chatgpt_store, two_threads_exclude_each_other) {
    Settings settings;
    const fs::path lock_path = settings.tmp.dir / "chatgpt-auth.store-lock";
    // An optional lets the test release the lock at a chosen moment with reset(), instead of at
    // the end of a scope.
    std::optional<chatgpt::FileLock> first;
    {
        auto taken = chatgpt::lock_file(settings.store(), chatgpt::kStoreLock);
        ASSERT_TRUE(taken);
        first.emplace(std::move(*taken));
    }
    std::atomic<bool> released{false};
    std::atomic<bool> second_got_it{false};
    std::atomic<bool> second_saw_release{false};
    std::thread second([&] {
        auto lock = chatgpt::lock_file(settings.store(), chatgpt::kStoreLock);
        // Read right after the lock is gained, so the value tells whether the first holder had
        // announced its release by then.
        second_saw_release = released.load();
        second_got_it = static_cast<bool>(lock);
    });
    // Waiting for a blocked request in /proc/locks proves that the second thread has reached the
    // lock; checking the flag alone could pass before that thread had run at all. A failed
    // expectation goes on to the join, while an early return would destroy a joinable thread and
    // end the process.
    EXPECT_TRUE(someone_waits(lock_path)) << "the second thread must wait";
    EXPECT_FALSE(second_got_it.load());
    // The flag must be set before the lock is released. The other way round, the second thread
    // could get the lock in between and read false although nothing was wrong.
    released = true;
    first.reset();
    // The results are read after the join, when the second thread has stored both.
    second.join();
    EXPECT_TRUE(second_got_it.load());
    EXPECT_TRUE(second_saw_release.load()) << "it got the lock only after the release";
}

// Each save reads the list, adds an account and writes the list back. Two of these running at once
// could overwrite each other, so the lock has to span the whole call. The two prefixes keep the
// subjects apart, so 2 x 15 saves must leave 30 accounts, and a lost update shows as fewer.
TEST(chatgpt_store, concurrent_saves_lose_nothing) {
    Settings settings;
    constexpr int kPerThread = 15;
    auto saver = [&](std::string prefix) {
        for (int i = 0; i < kPerThread; ++i) {
            // The caller holds the store lock around put_account, which must not take it again
            // itself: a second handle in the same process would wait for this one forever.
            auto lock = chatgpt::lock_file(settings.store(), chatgpt::kStoreLock);
            ASSERT_TRUE(lock);
            ASSERT_TRUE(
                chatgpt::put_account(settings.store(), account(prefix + std::to_string(i))));
        }
    };
    std::thread a(saver, "a-");
    std::thread b(saver, "b-");
    a.join();
    b.join();
    auto store = chatgpt::load_store();
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->accounts.size(), 2u * kPerThread) << "every read-modify-write kept";
    std::vector<std::string> leftovers;
    for (const std::string& name : settings.tmp.names())
        if (name.ends_with(".tmp")) leftovers.push_back(name);
    EXPECT_TRUE(leftovers.empty()) << "no temporary file stays behind";
}

TEST(chatgpt_store, private_modes) {
    TempDir tmp;
    // None of these three folders exists yet, so the save has to make them all, and each one must
    // be private, not only the innermost.
    const fs::path settings = tmp.dir / "a" / "b" / "settings";
    ScopedEnv env("ORVELLA_CONFIG_DIR", settings.string());
    // Taken before the save, to show later that a folder the code didn't make keeps its mode.
    const unsigned outer = mode_of(tmp.dir);
    const fs::path path = settings / "chatgpt-auth.json";
    ASSERT_TRUE(chatgpt::put_account(path, account("user-1")));
    EXPECT_EQ(mode_of(tmp.dir / "a"), 0700u);
    EXPECT_EQ(mode_of(tmp.dir / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(settings), 0700u);
    EXPECT_EQ(mode_of(tmp.dir), outer) << "a folder already there is left as it was";
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(chatgpt::put_account(path, account("user-2")));
    EXPECT_EQ(mode_of(path), 0600u) << "and on every rewrite";
    ASSERT_TRUE(chatgpt::lock_file(path, chatgpt::kRenewalLock));
    EXPECT_EQ(mode_of(settings / "chatgpt-auth.renewal-lock"), 0600u);

    // A store left readable by others is narrowed at the next save.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // Selecting an account also rewrites the file, so it narrows the mode just as putting an
    // account does.
    ASSERT_TRUE(chatgpt::select_account("app_fake1", "user-1"));
    EXPECT_EQ(mode_of(path), 0600u);
}

// What stands in the place of the lock or the store must be a regular file. A lock path taken by
// something else is an error that also stops loading, while a link at the store is refused for
// reading but replaced when saving.
TEST(chatgpt_store, lock_and_store_refuse_links) {
    const std::string not_regular = data::cache_lock::kNotARegularFile;
    // ELOOP is what opening a link with O_NOFOLLOW reports. Only the store's own read gives this
    // text; the lock gives its "not regular" message for a link too.
    const std::string loop = std::generic_category().message(ELOOP);
    // A link, a pipe (which must not stall the open) or a folder in the lock
    // file's place.
    for (const std::string_view planted : {"link", "pipe", "folder"}) {
        SCOPED_TRACE(planted);
        Settings settings;
        const fs::path lock_path = settings.tmp.dir / "chatgpt-auth.store-lock";
        // The link gets an existing target, so following it would have worked; the refusal must
        // come from the link itself.
        settings.tmp.put("elsewhere", "");
        if (planted == "link") fs::create_symlink(settings.tmp.dir / "elsewhere", lock_path);
        if (planted == "pipe") {
            ASSERT_EQ(::mkfifo(lock_path.c_str(), 0600), 0);
        }
        if (planted == "folder") fs::create_directory(lock_path);
        auto lock = chatgpt::lock_file(settings.store(), chatgpt::kStoreLock);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().message, not_regular);
        // There is no store file here, which alone would load as an empty store. The lock's error
        // comes back instead, so loading takes the lock before it looks at the file.
        EXPECT_EQ(chatgpt::load_store().error().message, not_regular);
        EXPECT_EQ(TempDir::read(settings.tmp.dir / "elsewhere"), "");
    }

    // A link at the store itself, to a file others may read: reading through
    // it is refused, and a save replaces the link with a private file of its
    // own and leaves the linked file as it was.
    Settings settings;
    // The shared file holds a valid store in the one-account form, so reading through the link
    // would have succeeded. Only the link can be the reason for the error.
    const fs::path shared = settings.tmp.put("shared.json", account("user-1").to_json().dump());
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    fs::create_symlink(shared, settings.store());
    auto read = chatgpt::read_store(settings.store());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, loop);
    EXPECT_EQ(chatgpt::load_store().error().message, loop);
    EXPECT_EQ(chatgpt::load_active_account(), std::nullopt);
    SignInStore one;
    one.accounts.push_back(account("user-2"));
    // save_store doesn't read what was there before, so the link can't stop it. The new file takes
    // the link's place, and the target keeps both its bytes and its open mode.
    ASSERT_TRUE(chatgpt::save_store(settings.store(), one));
    EXPECT_FALSE(fs::is_symlink(settings.store()));
    EXPECT_TRUE(fs::is_regular_file(settings.store()));
    EXPECT_EQ(mode_of(settings.store()), 0600u);
    EXPECT_EQ(mode_of(shared), 0644u);
    EXPECT_EQ(TempDir::read(shared), account("user-1").to_json().dump());
    auto saved = chatgpt::read_store(settings.store());
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(subjects(*saved), std::vector<std::string>{"user-2"});
}

// A damaged host id file is replaced, but a link or folder in its place is an error and is left
// alone. The link leads to a valid id, so returning that id would show that it had been followed.
TEST(chatgpt_store, host_id_that_is_no_regular_file) {
    const std::string kept = "urn:uuid:0f3c2a1b-9d8e-4c7b-a6f5-e4d3c2b1a098";
    for (const std::string_view planted : {"link", "folder"}) {
        SCOPED_TRACE(planted);
        Settings settings;
        const fs::path path = settings.tmp.dir / "chatgpt-host-id";
        const fs::path elsewhere = settings.tmp.put("elsewhere", kept);
        if (planted == "link") fs::create_symlink(elsewhere, path);
        if (planted == "folder") fs::create_directory(path);
        auto id = chatgpt::host_id();
        ASSERT_FALSE(id);
        // The path is named once, before the reason.
        const std::string reason = planted == "link" ? std::generic_category().message(ELOOP)
                                                     : std::string("is not a regular file");
        // The two messages join differently: the link gives "<path>: <reason>" with the system's
        // text, the folder gives "<path> is not a regular file" without a colon.
        EXPECT_EQ(id.error().message, path.string() + (planted == "link" ? ": " : " ") + reason);
        EXPECT_EQ(TempDir::read(elsewhere), kept) << "nothing is written through the link";
        EXPECT_EQ(fs::is_symlink(path), planted == "link") << "nothing replaces it";
    }
}

TEST(chatgpt_store, write_errors_name_the_path) {
    Settings settings;
    // A file where the folder should be.
    settings.tmp.put("blocker", "");
    // The parent of this path is a regular file, so making the folder fails with ENOTDIR. The
    // message names that parent, the thing in the way, and not the store file below it.
    const fs::path inside = settings.tmp.dir / "blocker" / "chatgpt-auth.json";
    auto written = chatgpt::write_store(inside, "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, (settings.tmp.dir / "blocker").string() + ": " +
                                           std::generic_category().message(ENOTDIR));
    // A folder where the file should be: the rename fails, the folder stays.
    fs::create_directory(settings.tmp.dir / "taken");
    // The text is first written to a temporary file, and only the rename onto the folder fails.
    // The message names the target, and the temporary file must be removed on this path too.
    auto renamed = chatgpt::write_store(settings.tmp.dir / "taken", "{}");
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().message.starts_with((settings.tmp.dir / "taken").string() + ": "))
        << renamed.error().message;
    EXPECT_TRUE(fs::is_directory(settings.tmp.dir / "taken"));
    for (const std::string& name : settings.tmp.names()) EXPECT_FALSE(name.ends_with(".tmp"));
    // A folder where the store is: reading it is an error, not an empty store.
    fs::create_directory(settings.store());
    EXPECT_FALSE(chatgpt::load_store());
}

// Covers the way from a saved account to the assistant's settings. The access token becomes the
// API key, and the client id, subject and session form the separate sign-in record. The base URL
// follows the variable whether or not somebody is signed in.
TEST(chatgpt_store, settings_take_the_active_account) {
    Settings settings;
    ScopedEnv api(chatgpt::kApiBaseVar.data(), "http://127.0.0.1:9/v1");
    EXPECT_EQ(chatgpt::active_sign_in(), std::nullopt);
    AssistantConfig none = AssistantConfig::from_env("chatgpt");
    EXPECT_EQ(none.api_key, "");
    EXPECT_EQ(none.chatgpt_auth(), std::nullopt);
    EXPECT_EQ(none.base_url, "http://127.0.0.1:9/v1");

    ASSERT_TRUE(chatgpt::put_account(settings.store(), account("user-1", "at-7")));
    auto sign_in = chatgpt::active_sign_in();
    ASSERT_TRUE(sign_in);
    EXPECT_EQ(sign_in->client_id, "app_fake1");
    EXPECT_EQ(sign_in->subject, "user-1");
    EXPECT_EQ(sign_in->access_token, "at-7");
    EXPECT_EQ(sign_in->scopes, account("user-1").scopes);
    EXPECT_EQ(sign_in->session, "session-user-1");
    const AssistantConfig config = AssistantConfig::from_env("chatgpt");
    EXPECT_EQ(config.api_key, "at-7");
    EXPECT_EQ(config.chatgpt_auth(), (ChatgptAuth{"app_fake1", "user-1", "session-user-1"}));
    EXPECT_EQ(config.base_url, "http://127.0.0.1:9/v1");
    // Other providers never read the store.
    EXPECT_EQ(AssistantConfig::from_env("openai").chatgpt_auth(), std::nullopt);

    // Without plan use the account is still selected, but gives no key.
    StoredAccount declined = account("user-2", "at-8");
    // Leaves out "chatgpt.tokens.use.direct", which the helper's accounts have. The token "at-8"
    // is saved all the same, yet it must not become the key; the subject still shows which account
    // is active.
    declined.scopes = {"openid"};
    ASSERT_TRUE(chatgpt::put_account(settings.store(), declined));
    const AssistantConfig no_plan = AssistantConfig::from_env("chatgpt");
    EXPECT_EQ(no_plan.api_key, "");
    EXPECT_EQ(no_plan.sign_in_subject, "user-2");
}

}  // namespace
}  // namespace orvella::assistant::store_tests
