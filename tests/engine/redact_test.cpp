#include "engine/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace orvella::engine;

TEST(Redact, ConnectionTexts) {
    struct Case {
        std::string_view in;
        std::string out;
    };
    const Case cases[] = {
        {"postgres:host=db dbname=gis password=hunter2 user=ann",
         "postgres:host=db dbname=gis password=******** user=ann"},
        {"Server=x;Pwd=s3cr3t;Database=y", "Server=x;Pwd=********;Database=y"},
        {"password = 'two words' port=5", "password = ******** port=5"},
        {"postgresql://ann:hunter2@db.example:5432/gis",
         "postgresql://ann:********@db.example:5432/gis"},
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"https://ann@example.com/", "https://ann@example.com/"},
        {"the passwordless option", "the passwordless option"},
        {"", ""},
        // Every secret name, not only the password's: query items and
        // settings of any connection text.
        {"PG:host=h sslpassword=k3y passfile=/p", "PG:host=h sslpassword=******** passfile=/p"},
        {"postgres://ann:s3cret@127.0.0.1:5/gis?sslpassword=x: no extension",
         "postgres://ann:********@127.0.0.1:5/gis?sslpassword=******** no extension"},
        {"mssql://sa@h/db?pwd=p&token=t&encrypt=strict",
         "mssql://sa@h/db?pwd=********&token=********&encrypt=strict"},
        {"https://t.example/{z}?access_token=abc&style=x",
         "https://t.example/{z}?access_token=********&style=x"},
        {"x-api-key=k1 mypassword=x", "x-api-key=******** mypassword=********"},
        {"tokenizer rules: refresh_token=r1", "tokenizer rules: refresh_token=********"},
        // A short "key" is an ordinary name; one that looks like a key is not.
        {"sort key=name", "sort key=name"},
        {"key=AbCdEf0123GhIjKl4567MnOp", "key=********"},
        {"sig=\"x9Fq2LmP0zR7tYb3Kc8WdE1\" sv=1", "sig=******** sv=1"},
        // A name inside a longer word is not a name of its own.
        {"a.password=x", "a.password=********"},
        {"nopassword", "nopassword"},
        {"password=", "password="},
        // A database address typed without its "//" keeps no password either.
        {"mssql:sa:Q1pw@h/db: unsupported", "mssql:sa:********@h/db: unsupported"},
        {"MySQL:u:Q1pw@h/db", "MySQL:u:********@h/db"},
        {"mysql:host", "mysql:host"},
        {"note: a:b@c", "note: a:b@c"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

TEST(Redact, SecretPairs) {
    EXPECT_TRUE(is_secret_pair("PASSWD", "x"));
    EXPECT_TRUE(is_secret_pair("sslpassword", "x"));
    EXPECT_TRUE(is_secret_pair("Authorization", "Bearer x"));
    EXPECT_FALSE(is_secret_pair("user", "ann"));
    EXPECT_FALSE(is_secret_pair("KEY", "name"));
    EXPECT_FALSE(is_secret_pair("sas", "'short'"));
    EXPECT_TRUE(is_secret_pair("sas", "'AbCdEf0123GhIjKl4567MnOp'"));
}

// Long runs of names and schemes are read once; a password after them is
// still masked, and one in the tail of an authority seen before is too.
TEST(Redact, LongRunsOfNamesAndSchemes) {
    std::string names;
    for (int k = 0; k < 200000; ++k) names += "a=";
    EXPECT_EQ(redact_text(names + " password=pw1"), names + " password=" + std::string(kRedacted));
    std::string schemes;
    for (int k = 0; k < 200000; ++k) schemes += "mysql:";
    const std::string masked = redact_text(schemes + "u:pw2@h/db");
    EXPECT_EQ(masked.find("pw2"), std::string::npos);
    EXPECT_EQ(redact_text("pg:host=h pg:u:pw3@h"),
              "pg:host=h pg:u:" + std::string(kRedacted) + "@h");
}

}  // namespace
