#include "data/db/credentials.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace eng = orvella::data::db;
namespace cred = orvella::data::db::credentials;

TEST(Credentials, SecretNames) {
    // "pass" is a password wherever it stands, as addresses take it.
    for (std::string_view name : {"Password",      "DB_PASSWORD", "X-Amz-Security-Token",
                                  "x-goog-meta",   "access_key",  "KEY",
                                  "secretkey",     "csrftoken",   "proxy-authorization",
                                  "sas",           "db_passwd",   "passphrase",
                                  "PassPhrase",    "private_key", "PRIVATE_KEY",
                                  "privatekey",    "PrivateKey",  "pass",
                                  "PASS",          "Set-Cookie",  "x-api-key",
                                  "client_secret", "sig",         "bearer"}) {
        EXPECT_TRUE(cred::is_secret_name(name)) << name;
    }
    for (std::string_view name : {"x-amz", "keys", "layer", "type", "sv", "code", "", "phrase",
                                  "private", "passes", "pas", "sslmode", "x-goog"}) {
        EXPECT_FALSE(cred::is_secret_name(name)) << name;
    }
    // Only ASCII letters are folded: a Kelvin sign is no "k".
    EXPECT_FALSE(cred::is_secret_name("\xE2\x84\xAAey"));
}

TEST(Credentials, SecretParamsWithinOneQuery) {
    using Names = std::vector<std::string>;
    const Names sas = {"sig", "sv", "se", "x"};
    EXPECT_TRUE(cred::is_secret_param("se", sas));
    EXPECT_TRUE(cred::is_secret_param("sktid", sas));
    EXPECT_TRUE(cred::is_secret_param("sig", sas));
    EXPECT_FALSE(cred::is_secret_param("x", sas));
    EXPECT_FALSE(cred::is_secret_param("se", Names{"sv", "se"}));
    EXPECT_FALSE(cred::is_secret_param("se", Names{"sig", "se"}));
    EXPECT_TRUE(cred::is_secret_param("code", Names{"code", "state"}));
    EXPECT_FALSE(cred::is_secret_param("state", Names{"code", "state"}));
    EXPECT_FALSE(cred::is_secret_param("code", Names{"code"}));
    EXPECT_TRUE(cred::is_secret_param("pass", Names{"pass"}));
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
        {"https://h/p?pass=x&a=1", "https://h/p?a=1"},
        {"https://h/p?sig=a&sv=b&se=c&spr=https&skoid=1", "https://h/p"},
        {"https://h/p?SIG=a&SV=b&SE=c", "https://h/p"},
        {"https://h/p?sv=b&se=c", "https://h/p?sv=b&se=c"},
        {"https://h/p?CODE=1&State=2&a=b", "https://h/p?State=2&a=b"},
        {"https://h/p?a=1&", "https://h/p?a=1"},
        {"https://h/p?&", "https://h/p"},
        {"https://h/p?token", "https://h/p"},
        {"https://h/p?%74oken=x", "https://h/p?%74oken=x"},  // an encoded name is not read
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
        {"mysql://host/db?password=x", "mysql://host/db", "x"},
        {"mysql://host/db?Password", "mysql://host/db", ""},
        {"mysql://host/db?pass=a&password=b", "mysql://host/db", "b"},
        {"mysql://ann:a%2Fb@host:3306/db?ssl=1#top", "mysql://ann@host:3306/db?ssl=1", "a/b"},
        {"mysql://ann:p#w@host/db", "mysql://ann@host/db", "p#w"},
        // A user holding "/" still ends at its own "@" (the authority is cut short).
        {"mysql://a/b:pw@host/db", "mysql://a/b@host/db", "pw"},
        {"mysql://u?p@host/db", "mysql://u?p@host/db", std::nullopt},
        {"mysql://@host/db", "mysql://host/db", std::nullopt},
        {"mysql://host/db#?password=x", "mysql://host/db", std::nullopt},
        {"x://", "x://", std::nullopt},
        // Without a user the "@" goes, unless the rest would then be read as
        // a user and password of its own.
        {"mysql://:pw@host/x:y@z", "mysql://@host/x:y@z", "pw"},
        {"mssql://@a\x11sql://@a1:Ds=#F", "mssql://@a\x11sql://@a1:Ds=", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto split = eng::split_url_credentials(c.in);
        ASSERT_TRUE(split) << c.in;
        EXPECT_EQ(split->address, c.address) << c.in;
        EXPECT_EQ(split->password, c.password) << c.in;
        // The clean address is final: split again, it stays and gives no password.
        const auto again = eng::split_url_credentials(split->address);
        ASSERT_TRUE(again) << c.in;
        EXPECT_EQ(again->address, c.address) << c.in;
        EXPECT_FALSE(again->password) << c.in;
    }
    EXPECT_FALSE(eng::split_url_credentials("host/db"));
}

TEST(Credentials, UrlDatabaseName) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"mysql://host/gis", "gis"},
        {"mysql://host/gis/", "gis"},
        {"mysql://host//gis?x=1", "gis"},
        {"mysql://host/a/b", "a/b"},
        {"mysql://host/my%20db", "my db"},
        {"mysql://ann:p/w@host/shop#x", "shop"},
        {"mysql://host", std::nullopt},
        {"mysql://host/", std::nullopt},
        {"mysql://host?db=gis", std::nullopt},
        {"mysql://host/#gis", std::nullopt},
        {"host/gis", std::nullopt},
    };
    for (const auto& [address, name] : cases)
        EXPECT_EQ(eng::url_database_name(address), name) << address;
}

// The one road of the benchmark and the engine's display of URLs: nothing
// when there is nothing to take out, else split_url_credentials followed by
// strip_secret_params.
TEST(Credentials, UrlWithoutSecrets) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"mysql://ann@host/db?sslmode=require", std::nullopt},
        {"mysql://host/db", std::nullopt},
        {"no address at all", std::nullopt},
        {"https://h/p?a=1&b=2", std::nullopt},
        {"mysql://ann:pw@host/db", "mysql://ann@host/db"},
        {"mysql://:pw@host/db", "mysql://host/db"},
        {"mysql://@host/db", "mysql://host/db"},
        {"mysql://host/db#frag", "mysql://host/db"},
        {"mysql://host/db?", "mysql://host/db"},
        {"mysql://host/db?a=1&&b=2", "mysql://host/db?a=1&b=2"},
        {"mysql://host/db?pass=x&sslmode=require", "mysql://host/db?sslmode=require"},
        {"mysql://host/db?token=t&sslmode=require", "mysql://host/db?sslmode=require"},
        {"mysql://ann:pw@host/db?sig=s&sv=1&se=2&x=1", "mysql://ann@host/db?x=1"},
        {"file.txt?token=t", "file.txt"},
    };
    for (const auto& [address, cleaned] : cases) {
        EXPECT_EQ(cred::url_without_secrets(address), cleaned) << address;
        std::string composed(address);
        if (auto split = eng::split_url_credentials(address)) composed = split->address;
        cred::strip_secret_params(composed);
        EXPECT_EQ(cleaned.value_or(std::string(address)), composed) << address;
    }
}

TEST(Credentials, QueryParamNamesAndKeptSettings) {
    EXPECT_EQ(cred::query_param_names("A=1&B"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cred::query_param_names("&X=1&="), (std::vector<std::string>{"", "x", ""}));
    EXPECT_EQ(cred::query_param_names(""), (std::vector<std::string>{""}));
    using Views = std::vector<std::string_view>;
    EXPECT_EQ(cred::kept_settings("Password=x&application_name=y"), Views{"application_name=y"});
    EXPECT_EQ(cred::kept_settings("sslmode=require&PassFile=/p"), Views{"sslmode=require"});
    EXPECT_EQ(cred::kept_settings("a=1&&sslpassword&=v&passwordx=2"),
              (Views{"a=1", "=v", "passwordx=2"}));
    EXPECT_TRUE(cred::kept_settings("").empty());

    EXPECT_TRUE(cred::is_mssql_address("  MSSQL://host"));
    EXPECT_TRUE(cred::is_mssql_address("mssql://"));
    EXPECT_FALSE(cred::is_mssql_address("mssql:/host"));
    EXPECT_FALSE(cred::is_mssql_address("x mssql://host"));
    EXPECT_FALSE(cred::split_password("mssql:/sa:pw@host"));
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
    // Any white space the reader splits at is quoted, so the settings read back whole.
    const cred::KeyValues wide = {{"a", "x\xE3\x80\x80y"}, {"b", "\xC2\xA0"}};
    EXPECT_EQ(cred::write_key_values(wide), "a='x\xE3\x80\x80y' b='\xC2\xA0'");
    EXPECT_EQ(cred::parse_key_values(cred::write_key_values(wide)), wide);
    // Keys as written; blanks around "=" and between settings of any kind.
    EXPECT_EQ(cred::parse_key_values("Host =\tdb\xE3\x80\x80user= ann"),
              (cred::KeyValues{{"Host", "db"}, {"user", "ann"}}));
    EXPECT_EQ(cred::parse_key_values("host"), cred::KeyValues{});
    EXPECT_EQ(cred::parse_key_values("a=1 b"), (cred::KeyValues{{"a", "1"}}));
    EXPECT_EQ(cred::parse_key_values("a=1 b="), (cred::KeyValues{{"a", "1"}, {"b", ""}}));
    EXPECT_EQ(cred::parse_key_values("a='\\\\'"), (cred::KeyValues{{"a", "\\"}}));
}

TEST(Credentials, PostgresPasswords) {
    constexpr std::array<std::string_view, 1> names = {"password"};
    const struct {
        std::string_view in;
        std::string address;
        std::optional<std::string> password;
    } splits[] = {
        {"host=localhost password='two words' user=ann", "host=localhost user=ann", "two words"},
        {"postgres://ann:pw%21@db/gis?password=q&sslmode=require#f",
         "postgres://ann@db/gis?sslmode=require", "pw!"},
        {"postgresql://db/gis?password=q", "postgresql://db/gis", "q"},
        // A user without a password keeps its "@"; the query password is the one.
        {"POSTGRES://ann@db/gis?Password=q%21", "POSTGRES://ann@db/gis", "q!"},
        {"postgres://ann:p/w@db/gis", "postgres://ann@db/gis", "p/w"},
        // The settings after a malformed piece are lost, the password among them.
        {"host=db port 5432 password=x", "host=db", std::nullopt},
        {"password=a host=db PASSWORD=b", "host=db", "b"},
    };
    for (const auto& c : splits) {
        const auto split = cred::split_postgres_password(c.in, names);
        EXPECT_EQ(split.address, c.address) << c.in;
        EXPECT_EQ(split.password, c.password) << c.in;
    }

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
        {"PG:host=db passfile=/p", "postgres:host=db"},
        {"postgres://ann:pw@db/gis?password=q&sslpassword=k&sslmode=require",
         "postgres://ann@db/gis?sslmode=require"},
        {"postgres://db/gis?", "postgres://db/gis"},
        {"pg://x=1 password=p", "postgres: //x=1"},  // settings, never a URL
        {"postgres://db/gis #top", "postgres://db/gis"},
    };
    for (const auto& c : cases) EXPECT_EQ(cred::redact_postgres_address(c.in), c.out) << c.in;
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
    EXPECT_EQ(cred::redact_postgres_address(
                  "postgres://db/gis?user=a&&Password=p&passwordx=1&=v&PassFile"),
              "postgres://db/gis?user=a&passwordx=1&=v");
}

}  // namespace
