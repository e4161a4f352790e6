#include "data/db/credentials.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace eng = orvella::data::db;
namespace cred = orvella::data::db::credentials;

TEST(Credentials, SecretNames) {
    for (std::string_view name :
         {"Password", "DB_PASSWORD", "X-Amz-Security-Token", "x-goog-meta", "access_key", "KEY",
          "secretkey", "csrftoken", "proxy-authorization", "sas", "db_passwd", "passphrase",
          "PassPhrase", "private_key", "PRIVATE_KEY", "privatekey", "PrivateKey"}) {
        EXPECT_TRUE(cred::is_secret_name(name)) << name;
    }
    for (std::string_view name :
         {"pass", "x-amz", "keys", "layer", "type", "sv", "code", "", "phrase", "private"}) {
        EXPECT_FALSE(cred::is_secret_name(name)) << name;
    }
}

TEST(Credentials, StripSecretParams) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"https://h/p?sig=a&sv=b&se=c&x=1", "https://h/p?x=1"},
        {"https://h/p?se=c&x=1", "https://h/p?se=c&x=1"},
        {"https://h/p?code=1&state=2", "https://h/p?state=2"},
        {"https://h/p?code=1", "https://h/p?code=1"},
        {"https://h/p?", "https://h/p"},
        {"https://h/p?a=1&&b=2", "https://h/p?a=1&b=2"},
        {"https://h/p?b=2&a=%20", "https://h/p?b=2&a=%20"},
        {"https://h/p?Token=x", "https://h/p"},
        {"https://h/p?a=1&api_key=x#frag", "https://h/p?a=1"},
        {"https://h/p?passphrase=x&private_key=y&PrivateKey=z&a=1", "https://h/p?a=1"},
        {"https://h/p#x?token=1", "https://h/p#x"},
        {"no query", "no query"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        cred::strip_secret_params(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(Credentials, PercentDecodeAndControlChars) {
    EXPECT_EQ(eng::percent_decode("%41%zz%4"), "A%zz%4");
    EXPECT_EQ(eng::percent_decode("a+b%2f%2F"), "a+b//");
    EXPECT_EQ(eng::percent_decode("%ff"), "\xEF\xBF\xBD");
    EXPECT_EQ(eng::strip_control_chars_n("a\tb\tc\td\te\tf\tg\th\ti\tj", 3), "abc");
    EXPECT_EQ(eng::strip_control_chars_n("abc", 0), "");
    EXPECT_EQ(eng::strip_control_chars_n("\xC2\x85x\x7Fy\xC3\xA9z", 10), "xy\xC3\xA9z");
}

TEST(Credentials, UserInfoEnd) {
    struct Case {
        std::string_view rest;
        std::optional<std::size_t> at;
    };
    const Case cases[] = {
        {"ann:pa/ss@localhost/db", 9},
        {"ann@host/x@y", 3},
        {"localhost:5432/db", std::nullopt},
        {"localhost:5432,otherhost/db", std::nullopt},
        {"localhost:/db", std::nullopt},
        {"[::1]:5432/db@x", std::nullopt},
        {"host/a@b", std::nullopt},
        {"ann:p?w@host", 7},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(eng::find_userinfo_end(c.rest), c.at) << c.rest;
}

TEST(Credentials, SplitUrlCredentials) {
    struct Case {
        std::string_view in;
        std::string address;
        std::optional<std::string> password;
    };
    const Case cases[] = {
        {"mysql://ann:p%40ss@host/db", "mysql://ann@host/db", "p@ss"},
        {"mysql://:secret@host/db", "mysql://host/db", "secret"},
        {"mysql://ann@host/db", "mysql://ann@host/db", std::nullopt},
        {"mysql://host/db?password=x&ssl=1", "mysql://host/db?ssl=1", "x"},
        {"mysql://host/db?PASS=x", "mysql://host/db", "x"},
        {"mysql://host/db?pwd=x", "mysql://host/db?pwd=x", std::nullopt},
        {"mysql://ann:a@host/db?Password=b", "mysql://ann@host/db", "a"},
        {"mysql://ann:p/w?d@host/db", "mysql://ann@host/db", "p/w?d"},
        {"mysql://ann:pw@host/db#frag", "mysql://ann@host/db", "pw"},
        {"mysql://host/db?a=1&&b=2", "mysql://host/db?a=1&b=2", std::nullopt},
        {"mysql://ann:@host", "mysql://ann@host", ""},
    };
    for (const auto& c : cases) {
        const auto split = eng::split_url_credentials(c.in);
        ASSERT_TRUE(split) << c.in;
        EXPECT_EQ(split->address, c.address) << c.in;
        EXPECT_EQ(split->password, c.password) << c.in;
    }
    EXPECT_FALSE(eng::split_url_credentials("host/db"));
}

TEST(Credentials, KeyValueSettings) {
    const auto pairs =
        cred::parse_key_values("  host=localhost password = 'two \\'words\\'' user=ann\\ x");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"password", "two 'words'"}));
    EXPECT_EQ(pairs[2].second, "ann x");
    EXPECT_EQ(cred::parse_key_values("host=db port 5432 user=ann").size(),
              1u);  // stops at the malformed piece
    EXPECT_EQ(cred::parse_key_values("host=db sslmode='open").size(), 1u);
    EXPECT_TRUE(cred::parse_key_values("=x").empty());
    const cred::KeyValues written = {
        {"a", ""}, {"b", "x y"}, {"c", "it's\\"}, {"d", "plain"}, {"e", "x\ny"}};
    EXPECT_EQ(cred::write_key_values(written), "a='' b='x y' c='it\\'s\\\\' d=plain e='x\ny'");
    EXPECT_EQ(cred::parse_key_values(cred::write_key_values(written)), written);
}

TEST(Credentials, PostgresPasswords) {
    constexpr std::array<std::string_view, 1> names = {"password"};
    auto split =
        cred::split_postgres_password("host=localhost password='two words' user=ann", names);
    EXPECT_EQ(split.address, "host=localhost user=ann");
    EXPECT_EQ(split.password, "two words");
    split = cred::split_postgres_password(
        "postgres://ann:pw%21@db/gis?password=q&sslmode=require#f", names);
    EXPECT_EQ(split.address, "postgres://ann@db/gis?sslmode=require");
    EXPECT_EQ(split.password, "pw!");
    split = cred::split_postgres_password("postgresql://db/gis?password=q", names);
    EXPECT_EQ(split.address, "postgresql://db/gis");
    EXPECT_EQ(split.password, "q");

    struct Case {
        std::string_view in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"postgresql:host=localhost sslpassword=x passfile=/p", "postgres:host=localhost"},
        {"pg:password=x", std::nullopt},
        {"postgres:", std::nullopt},
        {"postgres:unreadable", std::nullopt},
        {" postgres:host=db password=x dbname=gis ", "postgres:host=db dbname=gis"},
        {"postgres://db/gis?sslmode=require&sslpassword=x", "postgres://db/gis?sslmode=require"},
        {"Postgres://ann:pw@db/gis?passfile=x&&a=1", "Postgres://ann@db/gis?a=1"},
        {"/data/file.gpkg", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cred::hide_postgres_password(c.in), c.out) << c.in;
}

TEST(Credentials, SqlServerAndMysqlAddresses) {
    auto split = cred::split_password(" mssql://sa@db/gis?pwd=p%21&token=t&encrypt=no ");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->address, "mssql://sa@db/gis?encrypt=no");
    EXPECT_EQ(split->password, "p!");
    split = cred::split_password("MSSQL://sa:first@db/gis?passwd=second");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->address, "MSSQL://sa@db/gis");
    EXPECT_EQ(split->password, "first");
    EXPECT_FALSE(cred::split_password("mysql://sa:pw@db"));

    EXPECT_TRUE(cred::is_mysql_address(" MariaDB://root@localhost/shop"));
    EXPECT_TRUE(cred::is_mysql_address("mysql://x"));
    EXPECT_FALSE(cred::is_mysql_address("mysqlx://x"));
    EXPECT_FALSE(cred::is_mysql_address("postgres://x"));
}

TEST(Credentials, PostgresParametersKeptUnlessSecret) {
    struct Case {
        std::string_view param;
        bool kept;
    };
    const Case cases[] = {
        {"Password=x", false},
        {"PASSFILE=/home/a/.pgpass", false},
        {"sslPassword=", false},
        {"password", false},
        {"", false},
        {"sslmode=require", true},
        {"user=ann", true},
        {"passwordx=1", true},
        {"application_name=gis", true},
        {"=password", true},
        {"pass word=x", true},
        {"password =x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(cred::keep_postgres_param(c.param), c.kept) << c.param;
    // The hiding keeps exactly the parameters that pass.
    EXPECT_EQ(cred::hide_postgres_password(
                  "postgres://db/gis?user=a&&Password=p&passwordx=1&=v&PassFile"),
              "postgres://db/gis?user=a&passwordx=1&=v");
}

}  // namespace
