// The process-wide password table and the written form of a database kind.
// The table is shared by every test of the program, so each test uses keys
// and tags of its own.
#include "data/db/session_passwords.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "data/db/source_kind.hpp"

namespace session_passwords_test_ns {

using orvella::data::db::SessionPasswords;
using orvella::data::db::SourceKind;

TEST(SessionPasswords, RememberReplacesAndGetCopies) {
    EXPECT_FALSE(SessionPasswords::get("sp1:key"));
    SessionPasswords::remember("sp1:key", "first");
    SessionPasswords::remember("sp1:key", "second");
    EXPECT_EQ(SessionPasswords::get("sp1:key"), "second");
    EXPECT_TRUE(SessionPasswords::has_untagged("sp1:key"));
    // Keys are compared byte for byte.
    EXPECT_FALSE(SessionPasswords::get("SP1:key"));
    EXPECT_FALSE(SessionPasswords::get("sp1:key "));
    // A tagged entry is read the same way.
    SessionPasswords::set_or_clear("sp1:tagged", "conn-1", std::string("t-pw"));
    EXPECT_EQ(SessionPasswords::get("sp1:tagged"), "t-pw");
}

TEST(SessionPasswords, ResetDropsOnlyTaggedEntries) {
    SessionPasswords::remember("sp2:user", "u");
    SessionPasswords::set_or_clear("sp2:saved-a", "conn-a", std::string("a"));
    SessionPasswords::set_or_clear("sp2:saved-b", "conn-b", std::string("b"));
    SessionPasswords::reset();
    EXPECT_EQ(SessionPasswords::get("sp2:user"), "u");
    EXPECT_FALSE(SessionPasswords::get("sp2:saved-a"));
    EXPECT_FALSE(SessionPasswords::get("sp2:saved-b"));
}

TEST(SessionPasswords, SetOrClear) {
    // A password over an untagged entry replaces it with a tagged one.
    SessionPasswords::remember("sp3:k", "user-pw");
    SessionPasswords::set_or_clear("sp3:k", "conn", std::string("saved-pw"));
    EXPECT_EQ(SessionPasswords::get("sp3:k"), "saved-pw");
    EXPECT_FALSE(SessionPasswords::has_untagged("sp3:k"));
    EXPECT_TRUE(SessionPasswords::has_tag("sp3:k", "conn"));

    // Without a password a tagged entry goes, whatever its tag...
    SessionPasswords::set_or_clear("sp3:k", "another-conn", std::nullopt);
    EXPECT_FALSE(SessionPasswords::get("sp3:k"));
    // ...and an untagged one stays.
    SessionPasswords::remember("sp3:u", "mine");
    SessionPasswords::set_or_clear("sp3:u", "conn", std::nullopt);
    EXPECT_EQ(SessionPasswords::get("sp3:u"), "mine");
    // No entry: nothing happens.
    SessionPasswords::set_or_clear("sp3:none", "conn", std::nullopt);
    EXPECT_FALSE(SessionPasswords::get("sp3:none"));
    // An empty password is still a password.
    SessionPasswords::set_or_clear("sp3:empty", "conn", std::string());
    EXPECT_EQ(SessionPasswords::get("sp3:empty"), "");
}

TEST(SessionPasswords, HasTagAndHasUntagged) {
    SessionPasswords::remember("sp4:u", "x");
    SessionPasswords::set_or_clear("sp4:t", "conn-4", std::string("y"));
    EXPECT_FALSE(SessionPasswords::has_tag("sp4:u", "conn-4"));
    EXPECT_FALSE(SessionPasswords::has_tag("sp4:u", ""));
    EXPECT_FALSE(SessionPasswords::has_tag("sp4:t", "conn-5"));
    EXPECT_FALSE(SessionPasswords::has_tag("sp4:t", "CONN-4"));
    EXPECT_TRUE(SessionPasswords::has_tag("sp4:t", "conn-4"));
    EXPECT_FALSE(SessionPasswords::has_tag("sp4:none", "conn-4"));
    EXPECT_TRUE(SessionPasswords::has_untagged("sp4:u"));
    EXPECT_FALSE(SessionPasswords::has_untagged("sp4:t"));
    EXPECT_FALSE(SessionPasswords::has_untagged("sp4:none"));
}

TEST(SessionPasswords, ForgetTagged) {
    SessionPasswords::remember("sp5:u", "u");
    SessionPasswords::set_or_clear("sp5:a1", "conn-5a", std::string("a1"));
    SessionPasswords::set_or_clear("sp5:a2", "conn-5a", std::string("a2"));
    SessionPasswords::set_or_clear("sp5:b", "conn-5b", std::string("b"));
    SessionPasswords::forget_tagged("conn-5-unknown");
    EXPECT_EQ(SessionPasswords::get("sp5:a1"), "a1");
    EXPECT_EQ(SessionPasswords::get("sp5:b"), "b");
    SessionPasswords::forget_tagged("conn-5a");
    EXPECT_FALSE(SessionPasswords::get("sp5:a1"));
    EXPECT_FALSE(SessionPasswords::get("sp5:a2"));
    EXPECT_EQ(SessionPasswords::get("sp5:b"), "b");
    EXPECT_EQ(SessionPasswords::get("sp5:u"), "u");
}

TEST(SessionPasswords, ThreadsShareOneTable) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                const std::string key = "sp6:" + std::to_string(t) + ":" + std::to_string(i);
                if (i % 2)
                    SessionPasswords::remember(key, key);
                else
                    SessionPasswords::set_or_clear(key, "conn-6", key);
                SessionPasswords::has_untagged(key);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 200; ++i) {
            const std::string key = "sp6:" + std::to_string(t) + ":" + std::to_string(i);
            EXPECT_EQ(SessionPasswords::get(key), key);
            EXPECT_EQ(SessionPasswords::has_untagged(key), i % 2 == 1);
        }
    SessionPasswords::forget_tagged("conn-6");
    EXPECT_FALSE(SessionPasswords::get("sp6:0:0"));
    EXPECT_TRUE(SessionPasswords::get("sp6:0:1"));
}

// ---- trying a typed password ----

// What an attempt saw of the table while it ran, and whether it passed.
struct SpTrial {
    std::optional<std::string> seen;
    bool ok = false;
};

SpTrial sp_try(const std::string& key, const std::string& tag, const std::string& password,
               bool ok) {
    return SessionPasswords::try_password(
        key, tag, password,
        [&] {
            // The lock is not held during the attempt: the clients read the
            // password being tried.
            return SpTrial{SessionPasswords::get(key), ok};
        },
        [](const SpTrial& t) { return !t.ok; });
}

TEST(SessionPasswordsTry, WrongPasswordWithoutEarlierEntryLeavesNoKey) {
    const SpTrial t = sp_try("sp7:none", "conn-7", "wrong", false);
    EXPECT_EQ(t.seen, "wrong");
    EXPECT_FALSE(SessionPasswords::get("sp7:none"));
}

TEST(SessionPasswordsTry, WrongPasswordBringsTheWorkingOneBack) {
    // A tagged working password comes back with its tag...
    SessionPasswords::set_or_clear("sp8:tagged", "conn-8", std::string("works"));
    EXPECT_EQ(sp_try("sp8:tagged", "conn-8b", "wrong", false).seen, "wrong");
    EXPECT_EQ(SessionPasswords::get("sp8:tagged"), "works");
    EXPECT_TRUE(SessionPasswords::has_tag("sp8:tagged", "conn-8"));
    EXPECT_FALSE(SessionPasswords::has_tag("sp8:tagged", "conn-8b"));
    // ...and an untagged one comes back untagged.
    SessionPasswords::remember("sp8:untagged", "mine");
    sp_try("sp8:untagged", "conn-8", "wrong", false);
    EXPECT_EQ(SessionPasswords::get("sp8:untagged"), "mine");
    EXPECT_TRUE(SessionPasswords::has_untagged("sp8:untagged"));
}

TEST(SessionPasswordsTry, RightPasswordReplacesTheEarlierEntry) {
    SessionPasswords::remember("sp9:k", "old");
    const SpTrial t = sp_try("sp9:k", "conn-9", "right", true);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(SessionPasswords::get("sp9:k"), "right");
    EXPECT_TRUE(SessionPasswords::has_tag("sp9:k", "conn-9"));
    // Kept under its tag: forgetting the connection removes it.
    SessionPasswords::forget_tagged("conn-9");
    EXPECT_FALSE(SessionPasswords::get("sp9:k"));
}

TEST(SessionPasswordsTry, ReplacementDuringAFailingAttemptSurvives) {
    struct Change {
        const char* name;
        void (*apply)(const std::string& key);
        std::optional<std::string> after;
    };
    const std::vector<Change> changes = {
        {"another password, untagged",
         [](const std::string& k) { SessionPasswords::remember(k, "theirs"); }, "theirs"},
        // The same password under another tag is another entry.
        {"the same password, other tag",
         [](const std::string& k) { SessionPasswords::set_or_clear(k, "conn-x", "typed"); },
         "typed"},
        // The same password untagged: an entry without a tag never matches.
        {"the same password, untagged",
         [](const std::string& k) { SessionPasswords::remember(k, "typed"); }, "typed"},
        {"removed", [](const std::string& k) { SessionPasswords::set_or_clear(k, "t", {}); },
         std::nullopt},
    };
    int n = 0;
    for (const Change& c : changes) {
        const std::string key = "sp10:" + std::to_string(n++);
        SessionPasswords::remember(key, "earlier");
        SessionPasswords::try_password(
            key, "conn-10", "typed",
            [&] {
                // Someone else changes the entry while the attempt runs.
                std::thread other([&] { c.apply(key); });
                other.join();
                return false;
            },
            [](bool ok) { return !ok; });
        EXPECT_EQ(SessionPasswords::get(key), c.after) << c.name;
    }
}

TEST(SessionPasswordsTry, ResultsAndThrowsComeBackUnchanged) {
    namespace base = orvella::base;
    // A Result fails when it holds no value, and is returned as it was.
    base::Result<int> failed = SessionPasswords::try_password(
        "sp11:r", "conn-11", "pw", [] { return base::Result<int>(base::fail("refused")); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "refused");
    EXPECT_FALSE(SessionPasswords::get("sp11:r"));
    base::Result<int> passed = SessionPasswords::try_password("sp11:r", "conn-11", "pw",
                                                              [] { return base::Result<int>(42); });
    ASSERT_TRUE(passed);
    EXPECT_EQ(*passed, 42);
    EXPECT_EQ(SessionPasswords::get("sp11:r"), "pw");

    // An attempt that throws passes the throw on and keeps nothing.
    SessionPasswords::remember("sp11:t", "earlier");
    EXPECT_THROW(SessionPasswords::try_password(
                     "sp11:t", "conn-11", "pw",
                     []() -> base::Result<void> { throw std::runtime_error("lost"); }),
                 std::runtime_error);
    EXPECT_EQ(SessionPasswords::get("sp11:t"), "earlier");
    EXPECT_TRUE(SessionPasswords::has_untagged("sp11:t"));
}

TEST(SourceKindAddress, WrittenForms) {
    EXPECT_EQ((SourceKind{SourceKind::Postgres{"postgres://ann@localhost/gis"}}.address()),
              "postgres://ann@localhost/gis");
    EXPECT_EQ((SourceKind{SourceKind::Postgres{"host=localhost dbname=gis"}}.address()),
              "postgres:host=localhost dbname=gis");
    EXPECT_EQ((SourceKind{SourceKind::Postgres{""}}.address()), "postgres:");
    EXPECT_EQ((SourceKind{SourceKind::Mysql{"mariadb://root@localhost/shop"}}.address()),
              "mariadb://root@localhost/shop");
    EXPECT_EQ((SourceKind{SourceKind::Sqlserver{"mssql://sa@db/x"}}.address()), "mssql://sa@db/x");
    EXPECT_EQ((SourceKind{SourceKind::File{"/data/parcels.duckdb"}}.address()),
              "/data/parcels.duckdb");
    EXPECT_EQ((SourceKind{SourceKind::File{"/data/\xff.duckdb"}}.address()),
              "/data/\xEF\xBF\xBD.duckdb");
    EXPECT_TRUE((SourceKind{SourceKind::File{"x"}}.is_file()));
    EXPECT_TRUE((SourceKind{SourceKind::Mysql{"x"}}.is_mysql_or_sqlserver()));
}

}  // namespace session_passwords_test_ns
