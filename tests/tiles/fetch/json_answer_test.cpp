/*
 * Checks that attribution HTML is reduced to plain text, and that a JSON document asked of the
 * cache goes from pending to a parsed value or an error message. The cache tests need no network:
 * the fixture's reader holds each job until the test answers it, so pending can be seen before the
 * result.
 */
#include "tiles/fetch/json_answer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tiles/fetch/held_replies.hpp"

namespace orvella::tiles {
namespace json_answer_test_h4 {

TEST(AttributionText, MadePlain) {
    struct Case {
        const char* html;
        const char* plain;
    };
    // The expected texts pin the order of the steps: tags go before entities are decoded, so
    // "&lt;b&gt;" survives as text, and "&amp;" is decoded after "&copy;" but before "&lt;", so
    // "&amp;copy;" stops at "&copy;" while "&amp;lt;" ends as "<".
    for (const auto& c : {
             Case{"<a href=\"https://x\">&copy; OpenStreetMap</a> contributors",
                  "\u00a9 OpenStreetMap contributors"},
             Case{"Data &amp; maps", "Data & maps"},
             Case{"a &lt;b&gt; &quot;c&quot;", "a <b> \"c\""},
             Case{"  one\t\n two&nbsp;&nbsp;three  ", "one two three"},
             Case{"x > y", "x > y"},
             Case{"open <tag never closed", "open"},
             Case{"&amp;copy;", "&copy;"},
             Case{"&amp;lt;", "<"},
             Case{"<b></b>", ""},
             Case{"", ""},
         }) {
        EXPECT_EQ(attribution_text(c.html), c.plain) << c.html;
    }
}

class CacheJson : public ::testing::Test {
  protected:
    void SetUp() override {
        cache::testing::reset();
        held.install(kPrefix);
    }
    void TearDown() override {
        // Destroys unanswered replies uncalled, before the cache is reset.
        held.clear();
        cache::testing::reset();
    }
    static fetch::Bytes bytes(std::string_view s) { return fetch::Bytes(s.begin(), s.end()); }
    const std::string kPrefix = "http://jsonanswer.hold/";
    tests::held::HeldReplies held;
};

TEST_F(CacheJson, PendingThenValueThenFailure) {
    const std::string a = kPrefix + "doc.json";
    EXPECT_TRUE(std::holds_alternative<cache::JsonPending>(cache::json(a)));
    EXPECT_EQ(cache::pending(), 1u);
    ASSERT_TRUE(held.answer(a, bytes(R"({"k": [1, 2]})")));
    const auto got = cache::json(a);
    ASSERT_TRUE(std::holds_alternative<base::JsonValue>(got));
    EXPECT_EQ(std::get<base::JsonValue>(got).get(), nlohmann::json::parse(R"({"k": [1, 2]})"));

    const std::string failed = kPrefix + "gone.json";
    // Called only to start the job; a string reply means failure, and the cache puts the address
    // before it.
    cache::json(failed);
    ASSERT_TRUE(held.answer(failed, std::string("http status: 404")));
    const auto message = cache::json(failed);
    ASSERT_TRUE(std::holds_alternative<std::string>(message));
    EXPECT_EQ(std::get<std::string>(message), failed + ": http status: 404");

    const std::string empty = kPrefix + "empty.json";
    cache::json(empty);
    // An empty body is a successful fetch, so this error comes from parsing.
    ASSERT_TRUE(held.answer(empty, fetch::Bytes{}));
    const auto not_json = cache::json(empty);
    ASSERT_TRUE(std::holds_alternative<std::string>(not_json));
    EXPECT_EQ(std::get<std::string>(not_json), empty + ": not a JSON document");
}

}  // namespace json_answer_test_h4
}  // namespace orvella::tiles
