// Id tokens as an independent OpenID Connect client judges them: npm jose's
// jwtVerify with the same key set, issuer, audience, RS256 only and 300
// seconds of clock tolerance (the nonce compared by its script) must accept
// the tokens we accept and refuse those we refuse. Where the two differ by a
// rule of ours, the table names the rule and both answers are asserted.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/id_token.hpp"
#include "base/codec.hpp"
#include "base/json.hpp"
#include "run_program.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_jwt.hpp"

namespace orvella::assistant::id_token_jose_tests {
namespace {

using Json = nlohmann::json;

// Used twice, to look for jose's package.json and as the peer script's first argument, so the
// check and the run look at the same modules directory.
constexpr const char* kModules = "/opt/orvella-node/node_modules";
constexpr std::string_view kClient = "app_test_client";
// The nonce in the good claims and also the one a row expects by default, so a row that leaves
// both alone passes the nonce check.
constexpr std::string_view kNonce = "n-0S6_WzA2Mj";
// Both sides judge against this fixed time: check_claims takes it as now and the peer script gets
// it as "now". The expiry rows that differ by a single second therefore don't depend on when the
// test runs.
constexpr std::int64_t kNow = 1'800'000'000;

// Needs both halves: the package on disk and a node that starts and exits with 0. Node is found
// through env, just as jose_answers runs it, so a pass here means the same lookup works there.
bool jose_installed() {
    if (!std::filesystem::exists(std::string(kModules) + "/jose/package.json")) return false;
    return tests::run_command_line(data::ProgramCommand{"/usr/bin/env", {"node", "--version"}, {}})
               .code == 0;
}

// The baseline that both sides accept. Most claim rows change one member of it through with() or
// without(), so a refusal can be put down to that one claim.
Json good_claims() {
    return {{"iss", std::string(chatgpt::kDefaultIssuer)},
            {"aud", kClient},
            {"sub", "user-7"},
            {"email", "ada@example.com"},
            {"nonce", kNonce},
            {"iat", kNow - 10},
            {"exp", kNow + 3600}};
}
// Takes the claims by value, so the shared baseline stays as it was for the other rows. A name
// that isn't there yet is added, which is how the "nbf" row gets its claim.
Json with(Json claims, const std::string& name, Json value) {
    claims[name] = std::move(value);
    return claims;
}
Json without(Json claims, const std::string& name) {
    claims.erase(name);
    return claims;
}

// The part padded with "=" to a multiple of four characters.
std::string padded(std::string part) {
    while (part.size() % 4 != 0) part += '=';
    // Unpadded Base64 has a length of 4n, 4n+2 or 4n+3, so this adds no "=", two or one. Text that
    // is already a multiple of four comes back unchanged and would test nothing, hence
    // needing_padding.
    return part;
}
// A JSON object whose unpadded Base64 needs padding (a filler member grows
// until it does), so that padding it changes the text.
Json needing_padding(Json object) {
    std::string filler;
    // The encoded length divides by four just when the byte count divides by three. The test
    // header dumps to 38 bytes, which encode to 51 characters, so it needs one "=" and gets no
    // filler. When a filler is needed, the first one adds the 8 bytes of ,"x":"x" and already ends
    // the loop.
    while (base::base64url_encode(object.dump()).size() % 4 == 0) {
        filler += 'x';
        object["x"] = filler;
    }
    return object;
}
// header.payload signed RS256 exactly as given (already encoded parts).
std::string signed_as_is(const tests::TestKey& key, const std::string& header,
                         const std::string& payload, bool pad_signature = false) {
    // The signature covers the parts as passed in, "=" included. A padded part is thus correctly
    // signed, and a refusal must come from the padding and not from a bad signature.
    const std::string message = header + "." + payload;
    std::string signature = base::base64url_encode(key.signature(message));
    // Padded only after signing, since a signature doesn't cover its own text. An RSA-2048
    // signature is 256 bytes, or 342 characters, so it gains two "=".
    if (pad_signature) signature = padded(signature);
    return message + "." + signature;
}
// An HS256 token whose secret is the published modulus text: the old trick
// of passing a public key off as a shared secret.
std::string hs256_with_public_key(const tests::TestKey& key, const Json& claims) {
    const std::string secret = key.jwk()["n"];
    const std::string message =
        base::base64url_encode(Json{{"alg", "HS256"}, {"kid", key.kid()}}.dump()) + "." +
        base::base64url_encode(claims.dump());
    // Large enough for any digest. HMAC writes the real length to size, 32 for SHA-256, and only
    // that many bytes are encoded.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &size);
    return message + "." +
           base::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), size));
}

// One row of the table: a token and key set given to both sides, with the answer expected from
// each. The rule must be filled in exactly when one side accepts and the other refuses. Two
// refusals with different texts count as agreement. For "exp 300 s past" our text is empty and
// jose's isn't, so a rule is required.
struct Case {
    std::string name;
    std::string token;
    Json keys;
    std::string ours;  // our error text; empty when we accept
    std::string jose;  // jose's error code; empty when it accepts
    // Why the two answers differ (a rule of ours, or a choice of jose's);
    // empty when they agree on accept or refuse.
    std::string rule = {};
    // The nonce the client expects, not the one in the token. "another nonce" reuses the good
    // token and changes only this, and it must pass an empty rule first because this member comes
    // last.
    std::string nonce = std::string(kNonce);
};

// Our answer: verify_id_token, then check_claims at kNow.
std::string ours(const Case& c) {
    // Key and signature come before claims, and the first failure ends the check, so a row with a
    // bad signature never reaches the claim rules.
    auto claims = chatgpt::verify_id_token(c.token, c.keys);
    if (!claims) return claims.error().message;
    auto identity = chatgpt::check_claims(*claims, kClient, c.nonce, kNow);
    if (!identity) return identity.error();
    return "";
}

// jose's answers, by case, from one run of the peer script.
std::vector<Json> jose_answers(const std::vector<Case>& cases) {
    // Every case goes into one file so that node starts once for the whole table. Issuer, audience
    // and time are shared; token, keys and nonce travel with each case.
    Json input = {{"issuer", std::string(chatgpt::kDefaultIssuer)},
                  {"audience", kClient},
                  {"now", kNow},
                  {"cases", Json::array()}};
    for (const Case& c : cases)
        input["cases"].push_back(
            {{"name", c.name}, {"token", c.token}, {"keys", c.keys}, {"nonce", c.nonce}});
    tests::TempDir dir;
    const auto file = dir.put("cases.json", input.dump());
    const auto ran = tests::run_command_line(data::ProgramCommand{
        "/usr/bin/env",
        {"node", std::string(ORVELLA_TEST_DATA) + "/../assistant/chatgpt/jose_peer.mjs", kModules,
         file.string()},
        {}});
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. The
    // code goes on after a failure, so the caller has to check what it gets.
    EXPECT_EQ(ran.code, 0) << ran.err;
    auto parsed = base::json::parse(ran.out);
    EXPECT_TRUE(parsed && parsed->is_array() && parsed->size() == cases.size())
        << ran.out << ran.err;
    // Output that isn't an array becomes an empty list, while an array of the wrong length is
    // still returned. The caller's size check stops the test in both cases.
    if (!parsed || !parsed->is_array()) return {};
    return parsed->get<std::vector<Json>>();
}

TEST(chatgpt_id_token_jose, jose_and_we_agree_on_every_token) {
    if (!jose_installed())
        GTEST_SKIP() << "node or npm jose is not installed (scripts/setup.sh installs both)";
    // The good tokens name kDefaultIssuer. An issuer set in the surrounding environment would make
    // us expect another one and upset the rows that should be accepted, so the variable is given
    // no value during the test.
    tests::ScopedEnv issuer(chatgpt::kIssuerVar.data(), std::nullopt);
    const tests::TestKey key;  // RSA-2048, kid "k1"
    const tests::TestKey other("k2");
    const tests::TestKey small("small", 1024);
    const Json keys = {{"keys", {key.jwk()}}};
    // The order matters: "no kid, two keys" is signed with the first key and passes only because
    // we take the first RSA key. The row signed by "k2" shows that a kid finds a later one.
    const Json two_keys = {{"keys", {key.jwk(), other.jwk()}}};
    // The small key is published under its own kid, so its row is refused for the key itself and
    // not as an unpublished one.
    const Json with_small = {{"keys", {key.jwk(), small.jwk()}}};
    const Json claims = good_claims();
    const std::string good = key.sign(claims);
    const Json header = {{"alg", "RS256"}, {"kid", "k1"}, {"typ", "JWT"}};

    std::string changed = good;
    {
        // The first "." ends the header, so this is the eighth character of the payload.
        const std::size_t at = good.find('.') + 8;
        // Whatever stood there, the character really changes, and it stays within the Base64
        // alphabet. The part can still be decoded, which leaves the signature as the thing that
        // fails.
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
    }
    // Despite the name there is no "=" here yet. These are encodings whose length calls for
    // padding, and the table adds it with padded().
    const std::string padded_header = base::base64url_encode(needing_padding(header).dump());
    const std::string padded_payload = base::base64url_encode(needing_padding(claims).dump());

    // Compared for equality with our messages, so rewording one in the verifier means changing it
    // here too.
    const std::string malformed = "the id token is malformed";
    const std::string not_rs256 = "the id token isn't signed with RS256";
    const std::string unpublished = "the id token's signing key isn't published";
    const std::string invalid = "the id token's signature is invalid";
    const std::string expired = "the id token has expired";
    const std::string bad_signature = "ERR_JWS_SIGNATURE_VERIFICATION_FAILED";
    const std::string bad_claim = "ERR_JWT_CLAIM_VALIDATION_FAILED";
    const std::string jose_expired = "ERR_JWT_EXPIRED";

    // The three rows around the leeway pin its edge. With exp at kNow - 300, exp + 300 equals now:
    // our >= accepts and jose's strict > refuses. One second either way and both agree. The jose
    // column mostly holds error codes, but the 1024-bit row and the nonce rows expect plain text.
    const std::vector<Case> cases = {
        {"good RS256", good, keys, "", ""},
        {"good RS256, its key second in the set", other.sign(claims), two_keys, "", ""},
        {"no kid, one key", key.sign({{"alg", "RS256"}}, claims), keys, "", ""},
        {"HS256 header over an RS256 signature",
         key.sign({{"alg", "HS256"}, {"kid", "k1"}}, claims), keys, not_rs256,
         "ERR_JOSE_ALG_NOT_ALLOWED"},
        {"HS256 keyed with the public modulus", hs256_with_public_key(key, claims), keys, not_rs256,
         "ERR_JOSE_ALG_NOT_ALLOWED"},
        {"alg in lower case", key.sign({{"alg", "rs256"}, {"kid", "k1"}}, claims), keys, not_rs256,
         "ERR_JOSE_ALG_NOT_ALLOWED"},
        {"no alg", key.sign({{"kid", "k1"}, {"typ", "JWT"}}, claims), keys, not_rs256,
         "ERR_JWS_INVALID"},
        {"alg none, no signature",
         base::base64url_encode(Json{{"alg", "none"}}.dump()) + "." +
             base::base64url_encode(claims.dump()) + ".",
         keys, not_rs256, "ERR_JOSE_ALG_NOT_ALLOWED"},
        {"unknown kid", key.sign({{"alg", "RS256"}, {"kid", "k9"}}, claims), two_keys, unpublished,
         "ERR_JWKS_NO_MATCHING_KEY"},
        {"signed by another key under its kid",
         other.sign({{"alg", "RS256"}, {"kid", "k1"}}, claims), two_keys, invalid, bad_signature},
        {"1024-bit key", small.sign(claims), with_small, invalid,
         "RS256 requires key modulusLength to be 2048 bits or larger"},
        {"a payload character changed", changed, keys, invalid, bad_signature},
        {"a third \".\"", good + ".e30", keys, malformed, "ERR_JWS_INVALID"},
        {"a trailing \".\"", good + ".", keys, malformed, "ERR_JWS_INVALID"},
        {"padded signature",
         signed_as_is(key, base::base64url_encode(header.dump()),
                      base::base64url_encode(claims.dump()), true),
         keys, malformed, "",
         "padding: an \"=\" makes a part undecodable for us; jose's decoder (atob) skips it"},
        {"padded header, signed as padded",
         signed_as_is(key, padded(padded_header), base::base64url_encode(claims.dump())), keys,
         malformed, "",
         "padding: an \"=\" makes a part undecodable for us; jose's decoder (atob) skips it"},
        {"padded payload, signed as padded",
         signed_as_is(key, base::base64url_encode(header.dump()), padded(padded_payload)), keys,
         malformed, "",
         "padding: an \"=\" makes a part undecodable for us; jose's decoder (atob) skips it"},
        {"exp 299 s past", key.sign(with(claims, "exp", kNow - 299)), keys, "", ""},
        {"exp 300 s past", key.sign(with(claims, "exp", kNow - 300)), keys, "", jose_expired,
         "the last second of leeway: we accept exp + 300 >= now, jose wants exp > now - 300"},
        {"exp 301 s past", key.sign(with(claims, "exp", kNow - 301)), keys, expired, jose_expired},
        {"exp a day past", key.sign(with(claims, "exp", kNow - 86400)), keys, expired,
         jose_expired},
        {"no exp", key.sign(without(claims, "exp")), keys, expired, "",
         "a token without exp counts as expired for us; jose checks exp only when present"},
        {"exp as text", key.sign(with(claims, "exp", std::to_string(kNow + 3600))), keys, expired,
         "ERR_JWT_CLAIM_VALIDATION_FAILED"},
        {"nbf an hour ahead", key.sign(with(claims, "nbf", kNow + 3600)), keys, "", bad_claim,
         "we look at no not-before time; jose refuses a token not yet valid"},
        {"another aud", key.sign(with(claims, "aud", "another_app")), keys,
         "the id token is for another app", bad_claim},
        {"aud as a list holding ours", key.sign(with(claims, "aud", {"another_app", kClient})),
         keys, "", ""},
        {"aud as a number", key.sign(with(claims, "aud", 7)), keys,
         "the id token is for another app", bad_claim},
        {"another iss", key.sign(with(claims, "iss", "https://auth.example.com")), keys,
         "the id token isn't from OpenAI", bad_claim},
        {"iss with a trailing \"/\"",
         key.sign(with(claims, "iss", std::string(chatgpt::kDefaultIssuer) + "/")), keys,
         "the id token isn't from OpenAI", bad_claim},
        {"another nonce", good, keys, "the id token isn't from this sign-in", "nonce mismatch", "",
         "another-nonce"},
        {"no nonce", key.sign(without(claims, "nonce")), keys,
         "the id token isn't from this sign-in", "nonce mismatch"},
        {"empty sub", key.sign(with(claims, "sub", "")), keys, "the id token names no account", "",
         "a token must name its account (a non-empty sub) for us; jose asks no subject"},
        {"no email", key.sign(without(claims, "email")), keys, "", ""},
        {"no kid, two keys", key.sign({{"alg", "RS256"}}, claims), two_keys, "",
         "ERR_JWKS_MULTIPLE_MATCHING_KEYS",
         "without a kid we take the set's first RSA key; jose refuses a choice of two"},
    };

    const std::vector<Json> jose = jose_answers(cases);
    // Has to be an ASSERT: the loop indexes jose by the position in cases and would read past the
    // end of a shorter list.
    ASSERT_EQ(jose.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Answers are matched to cases by position, so the echoed name shows whether the script
        // kept the order.
        EXPECT_EQ(jose[i]["name"], c.name);
        EXPECT_EQ(jose[i]["error"], c.jose) << jose[i];
        EXPECT_EQ(jose[i]["accepted"], c.jose.empty()) << jose[i];
        EXPECT_EQ(ours(c), c.ours);
        // A difference is only allowed where the table gives its rule, and
        // every rule stands for a real difference.
        EXPECT_EQ(c.ours.empty() != c.jose.empty(), !c.rule.empty());
    }
}

}  // namespace
}  // namespace orvella::assistant::id_token_jose_tests
