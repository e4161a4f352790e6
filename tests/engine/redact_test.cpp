#include "engine/redact.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using namespace orvella::engine;

TEST(Redact, ConnectionTexts) {
    struct Case {
        std::string_view in;
        std::string out;
    };
    const Case cases[] = {
        {"postgres:host=db dbname=gis password=hunter2 user=ann",
         "postgres:host=db dbname=gis password=********"
         " user=ann"},
        {"Server=x;Pwd=s3cr3t;Database=y", "Server=x;Pwd=********;Database=y"},
        {"password = 'two words' port=5", "password = ******** port=5"},
        {"postgresql://ann:hunter2@db.example:5432/gis",
         "postgresql://ann:********@db.example:5432/gis"},
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"https://ann@example.com/", "https://ann@example.com/"},
        {"the passwordless option", "the passwordless option"},
        {"mypassword=x", "mypassword=x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

TEST(Redact, Parameters) {
    const json p = {{"password", "hunter2"},
                    {"Password", 12},
                    {"database", "postgres:host=db password=hunter2"},
                    {"nested", json::array({json{{"dbPassword", "x"}}, "keep"})},
                    {"name", "Roads"},
                    {"pwd", nullptr}};
    const json r = redact_params(p);
    EXPECT_EQ(r["password"], "********");
    EXPECT_EQ(r["Password"], "********");
    EXPECT_EQ(r["database"], "postgres:host=db password=********");
    EXPECT_EQ(r["nested"][0]["dbPassword"], "********");
    EXPECT_EQ(r["nested"][1], "keep");
    EXPECT_EQ(r["name"], "Roads");
    EXPECT_TRUE(r["pwd"].is_null());
    EXPECT_EQ(p["password"], "hunter2");  // the input is untouched
    EXPECT_TRUE(is_secret_key("PASSWD"));
    EXPECT_FALSE(is_secret_key("pass"));
}

}  // namespace
