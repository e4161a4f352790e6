// The saved account: built from a sign-in, merged with a renewal, signed
// out, written to and read from its file object; its expiry, time text and
// the bearer header it puts on a request.
#include "assistant/chatgpt/account.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/chatgpt/endpoints.hpp"
#include "base/codec.hpp"
#include "scoped_env.hpp"

namespace orvella::assistant::account_tests {
namespace {

using chatgpt::StoredAccount;
using chatgpt::TokenReply;
using Texts = std::vector<std::string>;

// A fixed clock keeps the expected times exact: 1700000000 is 2023-11-14T22:13:20Z, the text that
// saved_at must hold after a sign-in at this second.
constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A token of three parts whose middle is `claims`; the signature is not
// looked at by these readers.
std::string token_with(const nlohmann::json& claims) {
    // The claims are dumped as they are, so a case can also put something other than an object in
    // the middle part, as the expiry cases do with an array.
    return base::base64url_encode(std::string(R"({"alg":"none"})")) + "." +
           base::base64url_encode(claims.dump()) + ".sig";
}

// The defaults make a full reply. Passing "" for refresh or id stands for a reply without that
// token, and nullopt scopes for one that does not mention scopes, which a renewal treats as "keep
// the old ones".
TokenReply reply(std::string access, std::optional<Texts> scopes, std::int64_t expires_in = 3600,
                 std::string refresh = "r1", std::string id = "i1") {
    return TokenReply{std::move(access), std::move(refresh), std::move(id), std::move(scopes),
                      expires_in};
}

StoredAccount signed_in_account() {
    // The first three arguments are client id, email and subject. All are text, so a swapped pair
    // would still compile; the next test pins which field each one lands in.
    return StoredAccount::from_sign_in("app_1", "a@example.org", "user-1",
                                       reply("acc", Texts{"openid", "chatgpt.tokens.use.direct"}),
                                       kNow);
}

TEST(chatgpt_account, from_sign_in_fills_every_field) {
    StoredAccount a = signed_in_account();
    EXPECT_EQ(a.client_id, "app_1");
    EXPECT_EQ(a.subject, "user-1");
    EXPECT_EQ(a.email, "a@example.org");
    EXPECT_EQ(a.id_token, "i1");
    EXPECT_EQ(a.access_token, "acc");
    EXPECT_EQ(a.refresh_token, "r1");
    EXPECT_EQ(a.expires_at, kNow + 3600);
    EXPECT_EQ(a.scopes, (Texts{"openid", "chatgpt.tokens.use.direct"}));
    EXPECT_FALSE(a.plan_declined);
    EXPECT_TRUE(a.allows_plan_use());
    EXPECT_EQ(a.saved_at, "2023-11-14T22:13:20Z");
    EXPECT_EQ(a.session, "");
    EXPECT_TRUE(a.signed_in());
    // The key is made of client id, subject and session. The session is still empty after a
    // sign-in, so giving the account one later changes its key.
    EXPECT_EQ(a.key(), (chatgpt::AccountKey{"app_1", "user-1", ""}));
}

TEST(chatgpt_account, plan_declined_follows_the_scopes) {
    // Plan use needs the exact scope text: other letter case, or the shorter "chatgpt.tokens.use",
    // does not count. A reply with no scope list is treated like one with an empty list, as
    // declined.
    const std::pair<std::optional<Texts>, bool> cases[] = {
        {std::nullopt, true},
        {Texts{}, true},
        {Texts{"openid", "email"}, true},
        {Texts{"CHATGPT.TOKENS.USE.DIRECT"}, true},
        {Texts{"chatgpt.tokens.use"}, true},
        {Texts{"chatgpt.tokens.use.direct"}, false},
    };
    for (const auto& [scopes, declined] : cases) {
        const StoredAccount a = StoredAccount::from_sign_in("c", "", "s", reply("a", scopes), kNow);
        EXPECT_EQ(a.plan_declined, declined);
        EXPECT_EQ(a.allows_plan_use(), !declined);
        EXPECT_EQ(a.scopes, scopes.value_or(Texts{}));
    }
}

TEST(chatgpt_account, renewal_merges_what_the_reply_has) {
    StoredAccount old = signed_in_account();
    // The sign-in leaves the session empty, so it is set by hand; otherwise the key comparison
    // below could not show that a renewal carries it over.
    old.session = "sess";

    // A reply with only an access token keeps the rest.
    StoredAccount a = old.renewed(reply("acc2", std::nullopt, 60, "", ""), kNow + 100);
    EXPECT_EQ(a.access_token, "acc2");
    EXPECT_EQ(a.refresh_token, "r1");
    EXPECT_EQ(a.id_token, "i1");
    EXPECT_EQ(a.scopes, old.scopes);
    EXPECT_FALSE(a.plan_declined);
    // The new lifetime counts from the moment of renewal, not from the old expiry: 1700000000 +
    // 100 + 60 = 1700000160, although the old token ran until 1700003600.
    EXPECT_EQ(a.expires_at, kNow + 160);
    EXPECT_EQ(a.saved_at, "2023-11-14T22:15:00Z");
    EXPECT_EQ(a.key(), old.key());
    EXPECT_EQ(a.email, old.email);

    // New tokens and scopes replace the old; losing plan use declines it.
    StoredAccount b = old.renewed(reply("acc3", Texts{"openid"}, 0, "r2", "i2"), kNow);
    EXPECT_EQ(b.refresh_token, "r2");
    EXPECT_EQ(b.id_token, "i2");
    EXPECT_EQ(b.scopes, Texts{"openid"});
    EXPECT_TRUE(b.plan_declined);
    // The old expiry must not survive here, since it belonged to the access token that was just
    // replaced; 0 stands for an unknown expiry.
    EXPECT_EQ(b.expires_at, 0);  // neither expires_in nor an "exp" claim

    // And regaining it clears the flag.
    StoredAccount c = b.renewed(reply("acc4", Texts{"chatgpt.tokens.use.direct"}), kNow);
    // This renews b, whose flag is already true, so a merge that only ever set the flag would fail
    // here.
    EXPECT_FALSE(c.plan_declined);
}

TEST(chatgpt_account, signed_out_copy_keeps_only_the_identity) {
    StoredAccount a = signed_in_account();
    // The scopes still grant plan use, so setting the flag against them shows that it is copied as
    // it stands and not worked out again from the scopes, which are dropped.
    a.plan_declined = true;
    a.session = "old";
    const StoredAccount out = a.signed_out("new");
    // Starting from a default account means that whatever is not set below, such as tokens,
    // scopes, expiry and saved time, is expected back at its default.
    StoredAccount expected;
    expected.client_id = "app_1";
    expected.subject = "user-1";
    expected.email = "a@example.org";
    expected.plan_declined = true;
    expected.session = "new";
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(out.signed_in());
    EXPECT_NE(out.key(), a.key());

    // The second argument keeps the id token and nothing more: the access and refresh tokens are
    // still expected to be empty.
    expected.id_token = "i1";
    EXPECT_EQ(a.signed_out("new", true), expected);
}

TEST(chatgpt_account, file_object_in_key_order_and_read_back) {
    // The written object contains the issuer, so an override left in the environment would change
    // the expected text. It is cleared before to_json runs.
    tests::ScopedEnv issuer(chatgpt::kIssuerVar.data(), std::nullopt);
    StoredAccount a = signed_in_account();
    a.session = "sess";
    const nlohmann::json object = a.to_json();
    // nlohmann::json sorts object keys, which makes the dump stable enough to compare as one
    // string. The expiry is 1700000000 + 3600 = 1700003600.
    EXPECT_EQ(object.dump(),
              R"({"access_token":"acc","client_id":"app_1","email":"a@example.org",)"
              R"("expires_at":1700003600,"id_token":"i1","issuer":"https://auth.openai.com",)"
              R"("plan_declined":false,"refresh_token":"r1","saved_at":"2023-11-14T22:13:20Z",)"
              R"("scopes":["openid","chatgpt.tokens.use.direct"],"session":"sess",)"
              R"("subject":"user-1","token_type":"Bearer"})");
    // The object also carries issuer and token_type, and reading it back must still give an
    // account equal to the one written.
    const auto back = chatgpt::parse_stored_account(object);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, a);
}

TEST(chatgpt_account, reading_takes_defaults_for_missing_or_other_types) {
    // Only client_id has a usable type. A wrong type elsewhere costs that field alone and does not
    // fail the read, and the text "5" is not converted to a number.
    const auto all_wrong = chatgpt::parse_stored_account(nlohmann::json::parse(
        R"({"client_id":"app","subject":7,"email":null,"id_token":[],"access_token":{},)"
        R"("refresh_token":true,"expires_at":"5","scopes":"openid","plan_declined":"yes",)"
        R"("saved_at":1,"session":2.5})"));
    ASSERT_TRUE(all_wrong);
    StoredAccount expected;
    expected.client_id = "app";
    EXPECT_EQ(*all_wrong, expected);

    const auto only_id =
        chatgpt::parse_stored_account(nlohmann::json::parse(R"({"client_id":"x"})"));
    ASSERT_TRUE(only_id);
    // The same expected account is reused with only its id changed, because missing fields and
    // fields of a wrong type must end at the same defaults.
    expected.client_id = "x";
    EXPECT_EQ(*only_id, expected);

    // The numbers are spliced in as raw JSON so that the parser picks their kind.
    // 9223372036854775808 is one above the signed maximum and must give 0, not wrap to a negative.
    // 1e3 is parsed as floating point, so it gives 0 although its value is whole.
    const std::pair<std::string_view, std::int64_t> expiries[] = {
        {"1700000000", 1700000000},
        {"-5", -5},
        {"9223372036854775807", kMax},
        {"9223372036854775808", 0},
        {"18446744073709551615", 0},
        {"1.5", 0},
        {"1e3", 0},
        {"null", 0},
    };
    for (const auto& [text, value] : expiries) {
        const auto a = chatgpt::parse_stored_account(
            nlohmann::json::parse(R"({"client_id":"x","expires_at":)" + std::string(text) + "}"));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->expires_at, value) << text;
    }

    // The list is taken whole or not at all: ["a",1] gives an empty list, not just "a", so a
    // damaged entry cannot leave a partial set of scopes.
    const std::pair<std::string_view, Texts> scopes[] = {
        {R"(["a","b"])", Texts{"a", "b"}},
        {R"([])", Texts{}},
        {R"(["a",1])", Texts{}},
        {R"({"a":"b"})", Texts{}},
    };
    for (const auto& [text, value] : scopes) {
        const auto a = chatgpt::parse_stored_account(
            nlohmann::json::parse(R"({"client_id":"x","scopes":)" + std::string(text) + "}"));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->scopes, value) << text;
    }
}

TEST(chatgpt_account, reading_needs_a_real_client_id) {
    // A missing, empty or wrongly typed id is refused, and so is a document that is not an object.
    // The literal "dynamic_agent_client" is refused too, even with a subject and a token beside
    // it.
    const std::string_view cases[] = {
        R"({})",
        R"({"client_id":""})",
        R"({"client_id":"dynamic_agent_client","subject":"s","access_token":"a"})",
        R"({"client_id":5})",
        R"({"client_id":null})",
        R"([{"client_id":"x"}])",
        R"("client_id")",
        R"(null)",
    };
    for (const std::string_view text : cases) {
        const auto a = chatgpt::parse_stored_account(nlohmann::json::parse(text));
        ASSERT_FALSE(a) << text;
        EXPECT_EQ(a.error().message, "the sign-in has no registration");
        EXPECT_EQ(a.error().kind, ChatgptErrorKind::Other);
    }
}

TEST(chatgpt_account, token_expiry_from_the_reply_or_the_token) {
    // The clock is given per case. With now at 5 and "exp" at 1700000000 the result is 1700000000,
    // which shows that the claim is an absolute time and is not added to now.
    struct Case {
        std::string access;
        std::int64_t expires_in;
        std::int64_t now;
        std::int64_t expiry;
    };
    // A positive expires_in wins over the claim; zero or a negative one falls back to "exp", and
    // without a usable claim the result is 0. The claim must be an integer that fits the signed
    // range, in a token of exactly three parts. Sums stop at the maximum: 1 + kMax stays kMax,
    // where plain signed addition would overflow.
    const Case cases[] = {
        {"opaque", 3600, kNow, kNow + 3600},
        {token_with({{"exp", 1700000000}}), 0, 5, 1700000000},
        {token_with({{"exp", 1}}), 3600, kNow, kNow + 3600},
        {token_with({{"exp", 1700000000}}), -10, 5, 1700000000},
        {"opaque", 0, kNow, 0},
        {token_with({{"sub", "x"}}), 0, kNow, 0},
        {token_with({{"exp", -20}}), 0, kNow, -20},
        {token_with({{"exp", 1.7e9}}), 0, kNow, 0},
        {token_with({{"exp", "1700000000"}}), 0, kNow, 0},
        {token_with({{"exp", std::numeric_limits<std::uint64_t>::max()}}), 0, kNow, 0},
        {token_with(nlohmann::json::array({1})), 0, kNow, 0},
        {token_with({{"exp", 9}}) + ".extra", 0, kNow, 0},
        {"a.b", 0, kNow, 0},
        {"opaque", kMax, kNow, kMax},
        {"opaque", 1, kMax, kMax},
        {"opaque", 5, -10, -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chatgpt::token_expiry(reply(c.access, std::nullopt, c.expires_in), c.now),
                  c.expiry)
            << c.access << " " << c.expires_in;
}

TEST(chatgpt_account, utc_text_known_seconds) {
    // Seconds before 1970 must round down to the earlier day, so -1 is 23:59:59 on 1969-12-31.
    // Years are padded to four digits, grow past 9999 uncut, and pass through year 0 to a minus
    // sign. The two extremes catch arithmetic that overflows on the way.
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {1700000000, "2023-11-14T22:13:20Z"},
        {1234567890, "2009-02-13T23:31:30Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {4102444800, "2100-01-01T00:00:00Z"},
        {-2208988800, "1900-01-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
        {-62135596800, "0001-01-01T00:00:00Z"},
        {-62135596801, "0000-12-31T23:59:59Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {-62167219201, "-0001-12-31T23:59:59Z"},
        {kMax, "292277026596-12-04T15:30:07Z"},
        {std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27T08:29:52Z"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(chatgpt::utc_text(seconds), text);
}

// The C library's calendar as the peer, over the years it formats.
TEST(chatgpt_account, utc_text_agrees_with_gmtime) {
    std::mt19937_64 rng(80);
    // The range runs from the start of year 1 to the end of year 9999, so the year has at most
    // four digits and no sign. The fixed seed makes a failure repeatable.
    std::uniform_int_distribution<std::int64_t> pick(-62135596800, 253402300799);
    for (int i = 0; i < 5000; ++i) {
        const std::int64_t seconds = pick(rng);
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm parts{};
        ASSERT_NE(gmtime_r(&t, &parts), nullptr);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        std::string expected = text;
        // The year 33 prints as two digits, so 4 - 2 = 2 zeros go in front. The count cannot go
        // below zero, since this branch sees only years 1 to 999.
        if (parts.tm_year + 1900 < 1000)  // strftime does not pad the year
            expected = std::string(4 - std::to_string(parts.tm_year + 1900).size(), '0') + expected;
        // An assert stops at the first mismatch instead of reporting up to 5000 of them.
        ASSERT_EQ(chatgpt::utc_text(seconds), expected) << seconds;
    }
}

TEST(chatgpt_account, bearer_header_replaces_any_authorization) {
    StoredAccount a = signed_in_account();
    ProviderRequest request;
    request.url = "https://api.openai.com/v1/responses";
    request.method = "GET";
    request.body = "{}";
    // Header names are matched whole and without regard to letter case, as HTTP treats them. The
    // three spellings of Authorization must go, whatever their values, while X-Authorization
    // stays.
    request.headers = {{"Authorization", "Bearer sk-settings"},
                       {"Content-Type", "application/json"},
                       {"authorization", "Basic x"},
                       {"AUTHORIZATION", "y"},
                       {"X-Authorization", "kept"},
                       {"Accept", "text/event-stream"}};
    const ProviderRequest out = a.authorize_request(request);
    EXPECT_EQ(out.url, request.url);
    EXPECT_EQ(out.method, "GET");
    EXPECT_EQ(out.body, request.body);
    // The comparison depends on order: the remaining headers keep their sequence and the new one
    // is appended last.
    EXPECT_EQ(out.headers, (std::vector<Header>{{"Content-Type", "application/json"},
                                                {"X-Authorization", "kept"},
                                                {"Accept", "text/event-stream"},
                                                {"Authorization", "Bearer acc"}}));
    // The original is untouched.
    EXPECT_EQ(request.headers.size(), 6u);

    // With nothing to replace, the header must still be added.
    ProviderRequest bare;
    EXPECT_EQ(a.authorize_request(bare).headers,
              (std::vector<Header>{{"Authorization", "Bearer acc"}}));
}

}  // namespace
}  // namespace orvella::assistant::account_tests
