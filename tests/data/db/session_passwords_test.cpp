// The process-wide password table and the written form of a database kind.
// The table is shared by every test of the program, so each test uses keys
// and tags of its own.
#include "data/db/session_passwords.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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
