// The id token's checks: its RS256 signature under the published key it
// names, each malformed or refused part with its own text, and the claims
// that tie it to this sign-in.
#include "assistant/chatgpt/id_token.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/jwt.hpp"
#include "base/codec.hpp"
#include "scoped_env.hpp"
#include "test_jwt.hpp"

namespace orvella::assistant::id_token_tests {
namespace {

using nlohmann::json;
using tests::TestKey;

// Signs tokens on the spot with RSA test keys and checks how they are verified and how their
// claims are judged. A test signs a header and claims, publishes the matching public key through
// key_set, and compares the claims that come back, or the exact text and kind of the error.
// Verification and claim checking are separate steps: verify_id_token returns whatever JSON was
// signed, and check_claims then ties it to an issuer, app, time and nonce. The keys and claims are
// shared statics, so a test that needs a variant changes its own copy.
constexpr std::string_view kMalformed = "the id token is malformed";
constexpr std::string_view kNotRs256 = "the id token isn't signed with RS256";
constexpr std::string_view kUnpublished = "the id token's signing key isn't published";
constexpr std::string_view kBadKey = "a signing key is malformed";
constexpr std::string_view kBadSignature = "the id token's signature is invalid";

// Built on first use and shared by the later tests, so the RSA key is generated once. Tokens it
// signs with the default header name "k1", which is how verification finds it in a set.
const TestKey& key() {
    static const TestKey k("k1");
    return k;
}
// A second signer under another name, used to show which key of a set was chosen and what happens
// when the wrong one signed.
const TestKey& other_key() {
    static const TestKey k("k2");
    return k;
}

// Claims that pass check_claims for app "app" and nonce "n". The expiry equals kNow in the claims
// test, so there the unchanged claims sit exactly at their expiry time.
const json& claims() {
    static const json c = {{"iss", "https://auth.openai.com"},
                           {"aud", "app"},
                           {"sub", "user"},
                           {"nonce", "n"},
                           {"exp", 2000000000}};
    return c;
}

// Wraps the keys in the "keys" member of a published key set. An empty list still gives a set with
// a "keys" array, which is a different case from a set without that member.
json key_set(std::vector<json> keys) {
    return {{"keys", std::move(keys)}};
}

// A token whose payload part is `payload_bytes` encoded as it is, signed.
std::string signed_raw(const TestKey& k, const json& header, std::string_view payload_bytes) {
    // The signature covers the two encoded parts and the dot between them, not the decoded
    // content. It is therefore good even when the payload is not JSON, which lets a test get past
    // the signature check and fail later.
    const std::string message =
        base::base64url_encode(header.dump()) + "." + base::base64url_encode(payload_bytes);
    return message + "." + base::base64url_encode(k.signature(message));
}

// The ASSERT returns from this helper only. An unexpected success is reported without reading an
// error that isn't there, and the caller's loop goes on to its next case.
void expect_error(const chatgpt::Outcome<json>& result, std::string_view text,
                  ChatgptErrorKind kind, std::string_view label) {
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error().message, text) << label;
    EXPECT_EQ(result.error().kind, kind) << label;
}

TEST(chatgpt_id_token, good_token_gives_its_claims) {
    const std::string token = key().sign(claims());
    // The signer's key stands second, so this passes only when the key is picked by the name in
    // the header and not by its position.
    const auto result = chatgpt::verify_id_token(token, key_set({other_key().jwk(), key().jwk()}));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, claims());
}

TEST(chatgpt_id_token, algorithm_is_checked_before_any_key) {
    // The comparison is exact: another case, a trailing space, a number, a missing member and a
    // header that isn't an object are refused alike.
    const json headers[] = {
        {{"alg", "HS256"}, {"kid", "k1"}},
        {{"alg", "rs256"}, {"kid", "k1"}},
        {{"alg", "none"}},
        {{"alg", "RS256 "}},
        {{"alg", 256}},
        {{"kid", "k1"}},
        json::array({"RS256"}),
        json("RS256"),
    };
    // The key set is a JSON null, which with a good header gives the "isn't published" error.
    // Getting the algorithm error instead shows that the algorithm is looked at first.
    for (const json& header : headers)
        expect_error(chatgpt::verify_id_token(key().sign(header, claims()), json()), kNotRs256,
                     ChatgptErrorKind::Other, header.dump());
}

TEST(chatgpt_id_token, key_selection) {
    // Carries the same name as the RSA key but another type, so it has to be passed over both when
    // searching by name and when taking the first RSA key.
    const json ec = {{"kty", "EC"}, {"kid", "k1"}, {"crv", "P-256"}};
    const std::string no_kid = key().sign({{"alg", "RS256"}}, claims());
    // Without a key name the first RSA key is taken, past keys of other types.
    EXPECT_TRUE(chatgpt::verify_id_token(no_kid, key_set({ec, key().jwk(), other_key().jwk()})));
    // With the two RSA keys swapped, k2 is the one tried. Its failure is final: verification does
    // not go on to k1, although k1 would have fitted.
    expect_error(chatgpt::verify_id_token(no_kid, key_set({ec, other_key().jwk(), key().jwk()})),
                 kBadSignature, ChatgptErrorKind::Other, "first RSA key is another");

    const std::string named = key().sign(claims());
    // Properly signed by k1 but naming k9. An unknown name must not fall back to the first RSA
    // key, or this token would pass.
    const std::string unknown = key().sign({{"alg", "RS256"}, {"kid", "k9"}}, claims());
    // No usable key is one error whatever the cause: an unknown name, a key of another type, an
    // empty set, a missing "keys" member, a "keys" that is an object, a bare array, or null.
    const std::pair<std::string, json> unpublished[] = {
        {unknown, key_set({key().jwk(), other_key().jwk()})},
        {named, key_set({ec})},
        {named, key_set({})},
        {named, json::object()},
        {named, {{"keys", key().jwk()}}},
        {named, json::array({key().jwk()})},
        {named, json()},
        {no_kid, key_set({ec})},
    };
    for (const auto& [token, keys] : unpublished)
        expect_error(chatgpt::verify_id_token(token, keys), kUnpublished, ChatgptErrorKind::Other,
                     keys.dump());
    // A "kid" that is not a text names no key.
    EXPECT_TRUE(chatgpt::verify_id_token(key().sign({{"alg", "RS256"}, {"kid", 1}}, claims()),
                                         key_set({key().jwk()})));
}

TEST(chatgpt_id_token, malformed_keys) {
    const std::string token = key().sign(claims());
    const json good = key().jwk();
    // Gives a set holding the good key with one member changed. A discarded value marks removal,
    // because a null would be stored in the key as a real JSON null.
    auto with = [&](const char* member, const json& value) {
        json k = good;
        if (value.is_discarded())
            k.erase(member);
        else
            k[member] = value;
        return key_set({k});
    };
    // The name and type stay intact, so the key is found and the failure comes from reading "n" or
    // "e". Padding, a missing member, a wrong type and the "+" and "/" of plain Base64 are
    // refused. So is "A", whose six bits are too few for one byte.
    const json cases[] = {
        with("n", json(good["n"].get<std::string>() + "=")),
        with("n", json(json::value_t::discarded)),
        with("n", 5),
        with("n", "a+b/"),
        with("e", json(json::value_t::discarded)),
        with("e", "AQAB="),
        with("e", json::array()),
        with("e", "A"),
    };
    for (const json& keys : cases)
        expect_error(chatgpt::verify_id_token(token, keys), kBadKey, ChatgptErrorKind::Other,
                     keys.dump());
}

TEST(chatgpt_id_token, refused_signatures) {
    const std::string token = key().sign(claims());
    const json keys = key_set({key().jwk()});

    std::string changed = token;
    // Two places past the first payload character: if the first dot is at index 20, the payload
    // starts at 21 and this is 23.
    const std::size_t at = changed.find('.') + 3;
    // Swapping in "A" or "B" always changes the character and stays within the Base64url alphabet,
    // so the token keeps its form and only the signature can give the change away.
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    expect_error(chatgpt::verify_id_token(changed, keys), kBadSignature, ChatgptErrorKind::Other,
                 "payload changed");

    // Signed by k2 under the name k1. The lookup succeeds and finds k1's published key, so the
    // mismatch shows up as a bad signature and not as an unpublished key.
    const std::string wrong_signer = other_key().sign({{"alg", "RS256"}, {"kid", "k1"}}, claims());
    expect_error(chatgpt::verify_id_token(wrong_signer, key_set({key().jwk()})), kBadSignature,
                 ChatgptErrorKind::Other, "other signer");

    // This key signs its own token and is published as it is, so name, form and signature all
    // agree. The size alone makes verification refuse it.
    const TestKey weak("k1", 1024);
    expect_error(chatgpt::verify_id_token(weak.sign(claims()), key_set({weak.jwk()})),
                 kBadSignature, ChatgptErrorKind::Other, "1024-bit key");

    json small_exponent = key().jwk();
    // The single byte 1, which encodes as "AQ". It is well formed, so the key counts as readable
    // and the refusal comes from the signature step, not as a malformed key.
    small_exponent["e"] = base::base64url_encode(std::string("\x01", 1));
    expect_error(chatgpt::verify_id_token(token, key_set({small_exponent})), kBadSignature,
                 ChatgptErrorKind::Other, "exponent 1");

    // Header and payload without the dot that follows them, so each case below adds its own dot
    // and signature.
    const std::string head = token.substr(0, token.rfind('.'));
    expect_error(chatgpt::verify_id_token(head + ".", keys), kBadSignature, ChatgptErrorKind::Other,
                 "empty signature");
    // "AAAA" decodes cleanly to three zero bytes. A signature that decodes but has the wrong
    // length is an invalid signature, not a malformed token.
    expect_error(chatgpt::verify_id_token(head + ".AAAA", keys), kBadSignature,
                 ChatgptErrorKind::Other, "short signature");
}

TEST(chatgpt_id_token, malformed_tokens) {
    const std::string token = key().sign(claims());
    const json keys = key_set({key().jwk()});
    const std::string header = token.substr(0, token.find('.'));
    // These fail before the signature is verified and carry the kind Other. The fifth case is
    // valid Base64url around a cut-off JSON object. The last three leave the header empty or
    // unreadable.
    const std::string cases[] = {
        token + ".more",                               // the signature part holds a "."
        token + "=",                                   // padding on the signature
        "!!!" + token.substr(token.find('.')),         // header not Base64
        header + "=" + token.substr(token.find('.')),  // padding on the header
        base::base64url_encode(std::string("{\"alg\":")) + token.substr(token.find('.')),
        "",
        "abc",
        "..",
    };
    for (const std::string& t : cases)
        expect_error(chatgpt::verify_id_token(t, keys), kMalformed, ChatgptErrorKind::Other, t);

    // A good signature over a payload that is not JSON: the claims cannot be read.
    const json h = {{"alg", "RS256"}, {"kid", "k1"}};
    // The same text as above but the kind Failed: here the signature was good, and only the
    // reading of the signed payload went wrong.
    expect_error(chatgpt::verify_id_token(signed_raw(key(), h, "not json"), keys), kMalformed,
                 ChatgptErrorKind::Failed, "payload not JSON");
    expect_error(chatgpt::verify_id_token(signed_raw(key(), h, ""), keys), kMalformed,
                 ChatgptErrorKind::Failed, "empty payload");
    // Verification accepts a payload that is JSON of another type, here a text. Refusing claims
    // that aren't an object is left to check_claims, which reports them as coming from the wrong
    // issuer.
    const auto text_claims = chatgpt::verify_id_token(signed_raw(key(), h, "\"x\""), keys);
    ASSERT_TRUE(text_claims);
    EXPECT_EQ(*text_claims, json("x"));
}

TEST(chatgpt_id_token, rs256_on_any_bytes) {
    // Raw bytes go straight to the verifier here, with no JSON or Base64 in front to reject them.
    // 256 bytes is the length of a 2048-bit modulus, and of a signature made with one.
    const std::string zeros(256, '\0');
    const std::string ones(256, '\xff');
    const std::string huge(1100, '\xff');
    const std::string e = "\x01\x00\x01";
    const std::pair<std::string_view, std::string_view> keys[] = {
        {"", ""},       {"", e},   {zeros, e}, {ones, ""},   {ones, std::string_view("\x00", 1)},
        {ones, "\x02"}, {ones, e}, {huge, e},  {ones, huge}, {std::string(2000, '\x80'), e},
    };
    // Each key is combined with an empty signature, two of 256 bytes and one of 1100, so
    // mismatched lengths are covered as well as plain wrong values. The call has to return false
    // for all of them.
    for (const auto& [n, exponent] : keys)
        for (const std::string_view signature : {std::string_view(), std::string_view(ones),
                                                 std::string_view(zeros), std::string_view(huge)})
            EXPECT_FALSE(chatgpt::rs256_verify("message", signature, n, exponent));
}

TEST(chatgpt_id_token, claims_checks_in_order) {
    // Unsets the issuer variable, so that the default issuer applies whatever the environment of
    // the test run holds.
    tests::ScopedEnv issuer(chatgpt::kIssuerVar.data(), std::nullopt);
    // Equal to the expiry in claims(). The unchanged claims pass at this moment because expiry is
    // judged with 300 seconds of leeway.
    constexpr std::int64_t kNow = 2000000000;
    struct Case {
        json changes;  // merged into the good claims; null members removed
        std::string client_id;
        std::string nonce;
        std::string error;  // empty: passes
    };
    const std::string kIss = "the id token isn't from OpenAI";
    const std::string kAud = "the id token is for another app";
    const std::string kExp = "the id token has expired";
    const std::string kNonce = "the id token isn't from this sign-in";
    const std::string kSub = "the id token names no account";
    // Expiry is refused once more than 300 seconds have gone by: 1999999700 still passes,
    // 1999999699 does not. It has to be an integer that fits a signed 64-bit value, so 2.5e9 fails
    // although it lies in the future. The largest signed value passes, so the leeway must not be
    // added to it, which would overflow. Empty audience and nonce values fail even when the
    // expected value is empty too. Cases with two faults show expiry judged before nonce, and
    // nonce before subject.
    const Case cases[] = {
        {json::object(), "app", "n", ""},
        {{{"iss", "https://auth.openai.com/"}}, "app", "n", kIss},
        {{{"iss", "https://AUTH.openai.com"}}, "app", "n", kIss},
        {{{"iss", nullptr}}, "app", "n", kIss},
        {{{"iss", "https://auth.openai.com"}, {"aud", "other"}}, "app", "n", kAud},
        {{{"aud", json::array({"other", "app"})}}, "app", "n", ""},
        {{{"aud", json::array({"other", 5})}}, "app", "n", kAud},
        {{{"aud", 5}}, "app", "n", kAud},
        {{{"aud", nullptr}}, "app", "n", kAud},
        {{{"aud", ""}}, "", "n", kAud},
        {{{"exp", kNow - 299}}, "app", "n", ""},
        {{{"exp", kNow - 300}}, "app", "n", ""},
        {{{"exp", kNow - 301}}, "app", "n", kExp},
        {{{"exp", 1.5e9}}, "app", "n", kExp},
        {{{"exp", 2.5e9}}, "app", "n", kExp},
        {{{"exp", "2100000000"}}, "app", "n", kExp},
        {{{"exp", nullptr}}, "app", "n", kExp},
        {{{"exp", std::numeric_limits<std::uint64_t>::max()}}, "app", "n", kExp},
        {{{"exp", std::numeric_limits<std::int64_t>::max()}}, "app", "n", ""},
        {{{"exp", kNow - 301}, {"nonce", "x"}}, "app", "n", kExp},
        {{{"nonce", "x"}}, "app", "n", kNonce},
        {{{"nonce", ""}}, "app", "", kNonce},
        {{{"nonce", nullptr}}, "app", "n", kNonce},
        {{{"nonce", 1}}, "app", "n", kNonce},
        {{{"sub", ""}}, "app", "n", kSub},
        {{{"sub", nullptr}}, "app", "n", kSub},
        {{{"sub", 7}}, "app", "n", kSub},
        {{{"sub", ""}, {"nonce", "x"}}, "app", "n", kNonce},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one case's changes don't reach the next or the
        // shared claims.
        json claims_now = claims();
        for (const auto& [name, value] : c.changes.items()) {
            if (value.is_null())
                claims_now.erase(name);
            else
                claims_now[name] = value;
        }
        const auto result = chatgpt::check_claims(claims_now, c.client_id, c.nonce, kNow);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << claims_now.dump() << ": " << result.error();
            EXPECT_EQ(result->subject, "user");
            // The base claims hold no email. That is no error: the email comes back empty while
            // the subject is still required.
            EXPECT_EQ(result->email, "");
        } else {
            ASSERT_FALSE(result) << claims_now.dump();
            EXPECT_EQ(result.error(), c.error) << claims_now.dump();
        }
    }
    // An array has no issuer to read, so it stops at the issuer check with that check's text.
    EXPECT_EQ(chatgpt::check_claims(json::array(), "app", "n", kNow).error(), kIss);

    json with_email = claims();
    with_email["email"] = "a@example.org";
    EXPECT_EQ(*chatgpt::check_claims(with_email, "app", "n", kNow),
              (chatgpt::ClaimsIdentity{"a@example.org", "user"}));
    // An email that isn't a text is treated like a missing one and does not fail the sign-in.
    with_email["email"] = 5;
    EXPECT_EQ(chatgpt::check_claims(with_email, "app", "n", kNow)->email, "");

    // The issuer is the one in force.
    tests::ScopedEnv local(chatgpt::kIssuerVar.data(), "http://127.0.0.1:7000");
    // The claims that passed above are refused now, so the issuer is read from the environment at
    // each call and not kept from the first.
    EXPECT_EQ(chatgpt::check_claims(claims(), "app", "n", kNow).error(), kIss);
    json local_claims = claims();
    local_claims["iss"] = "http://127.0.0.1:7000";
    EXPECT_TRUE(chatgpt::check_claims(local_claims, "app", "n", kNow));
}

TEST(chatgpt_jwt, splitting_and_claims) {
    struct Case {
        std::string_view token;
        std::string_view header, payload, signature, signed_part;
    };
    // Splitting doesn't fail. It cuts at the first two dots, leaves absent parts empty and keeps
    // further dots in the signature. The signed part is whatever stands before the second dot, or
    // the whole token when there is none, as with "a.b".
    const Case cases[] = {
        {"a.b.c", "a", "b", "c", "a.b"}, {"a.b.c.d", "a", "b", "c.d", "a.b"},
        {"a.b", "a", "b", "", "a.b"},    {"a", "a", "", "", "a"},
        {"..", "", "", "", "."},         {"", "", "", "", ""},
        {".b.", "", "b", "", ".b"},
    };
    for (const Case& c : cases) {
        const auto parts = chatgpt::split_token(c.token);
        EXPECT_EQ(parts.header, c.header) << c.token;
        EXPECT_EQ(parts.payload, c.payload) << c.token;
        EXPECT_EQ(parts.signature, c.signature) << c.token;
        EXPECT_EQ(parts.signed_part, c.signed_part) << c.token;
    }

    // The "h" and "s" around the payload are neither JSON nor a real signature, so decoding the
    // claims reads the payload alone and verifies nothing.
    const std::string payload = base::base64url_encode(std::string(R"({"exp":5})"));
    EXPECT_EQ(chatgpt::decode_claims("h." + payload + ".s"), json({{"exp", 5}}));
    // Stricter than splitting: there must be exactly three parts and none may be empty, even
    // though header and signature aren't decoded. The payload itself must be unpadded Base64url
    // around complete JSON.
    const std::string refused[] = {
        "h." + payload + ".s.t",
        "h." + payload,
        "." + payload + ".s",
        "h." + payload + ".",
        "h..s",
        "h." + payload + "=.s",
        "h." + base::base64url_encode(std::string("{")) + ".s",
        "h.!!.s",
    };
    for (const std::string& t : refused) EXPECT_EQ(chatgpt::decode_claims(t), std::nullopt) << t;
}

}  // namespace
}  // namespace orvella::assistant::id_token_tests
