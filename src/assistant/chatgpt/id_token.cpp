/*
 * Checks an id token in two stages that a caller has to run in order. verify_id_token finds the
 * token's key in the published key set, checks the RS256 signature over the token's own text and
 * hands back the decoded claims. check_claims then ties those claims to the issuer, the client,
 * the time and the nonce. The first stage says nothing about whom the token is for, and the second
 * takes its claims as given, so neither is enough alone. The RSA work is done by OpenSSL, whose
 * per-thread error queue is emptied after each check.
 */
#include "assistant/chatgpt/id_token.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <limits>
#include <memory>
#include <optional>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/jwt.hpp"
#include "assistant/chatgpt/sign_in_text.hpp"
#include "base/codec.hpp"
#include "base/json.hpp"
#include "engine/params.hpp"

namespace orvella::assistant::chatgpt {
namespace {

constexpr int kMinModulusBits = 2048;
constexpr int kMaxModulusBits = 8192;

// Failures up to and including the signature check get the kind Other. Claims that can't be
// decoded after that are reported as Failed instead.
ChatgptError id_token_failure(std::string_view text) {
    return ChatgptError::with_kind(ChatgptErrorKind::Other, text);
}

// These deleters let unique_ptr own the OpenSSL objects, so each early return in rsa_public_key
// frees what was made before it.
struct IdBnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct IdParamBldFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct IdParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct IdPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct IdPkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct IdMdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

const unsigned char* openssl_bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The public key (n, e) within the accepted sizes; none otherwise.
std::unique_ptr<EVP_PKEY, IdPkeyFree> rsa_public_key(std::string_view modulus,
                                                     std::string_view exponent) {
    // The cap is 8192 / 8 + 64 = 1088 bytes. It keeps the casts to int below in range and
    // oversized input out of the number conversion; the 64 spare bytes leave room for leading
    // zeros.
    if (modulus.size() > static_cast<std::size_t>(kMaxModulusBits) / 8 + 64 ||
        exponent.size() > static_cast<std::size_t>(kMaxModulusBits) / 8 + 64)
        return nullptr;
    std::unique_ptr<BIGNUM, IdBnFree> n(
        BN_bin2bn(openssl_bytes(modulus), static_cast<int>(modulus.size()), nullptr));
    std::unique_ptr<BIGNUM, IdBnFree> e(
        BN_bin2bn(openssl_bytes(exponent), static_cast<int>(exponent.size()), nullptr));
    if (!n || !e) return nullptr;
    // Bits are counted from the highest set bit, so leading zero bytes add nothing: 256 bytes
    // starting with 0x80 have 2048 bits and pass, while the same length starting with 0x7f has
    // 2047 and is refused.
    const int bits = BN_num_bits(n.get());
    if (bits < kMinModulusBits || bits > kMaxModulusBits) return nullptr;
    // Fewer than two bits means 0 or 1. Two bits mean 2 or 3, of which only the odd one passes.
    // The usual 65537 has 17 bits.
    if (BN_num_bits(e.get()) < 2 || (BN_num_bits(e.get()) == 2 && !BN_is_odd(e.get())))
        return nullptr;  // below 3
    // The builder refers to n and e until OSSL_PARAM_BLD_to_param has copied them, so both must
    // stay alive up to that call.
    std::unique_ptr<OSSL_PARAM_BLD, IdParamBldFree> build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, IdParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, IdPkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    // EVP_PKEY_fromdata allocates the key into raw; on success the returned unique_ptr becomes its
    // owner.
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
    return std::unique_ptr<EVP_PKEY, IdPkeyFree>(raw);
}

// With an RSA key and no padding set, OpenSSL uses PKCS#1 v1.5, which is what RS256 asks for.
// EVP_DigestVerify can return 0 or a negative number on failure, so only a result of exactly 1
// counts.
bool rsa_verify_with(EVP_PKEY* key, std::string_view message, std::string_view signature) {
    std::unique_ptr<EVP_MD_CTX, IdMdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), openssl_bytes(signature), signature.size(),
                            openssl_bytes(message), message.size()) == 1;
}

}  // namespace

bool rs256_verify(std::string_view message, std::string_view signature, std::string_view modulus,
                  std::string_view exponent) {
    // A null key gives false without the signature being looked at. The clearing below empties the
    // thread's whole error queue, including entries that were there before this call.
    const auto key = rsa_public_key(modulus, exponent);
    const bool good = key && rsa_verify_with(key.get(), message, signature);
    // A refused key or signature leaves reasons in OpenSSL's queue of this
    // thread; nobody reads them, and later callers must not see them.
    ERR_clear_error();
    return good;
}

// The claims are decoded last, so a caller gets them only from a token whose signature held.
Outcome<nlohmann::json> verify_id_token(std::string_view token, const nlohmann::json& key_set) {
    constexpr std::string_view kMalformed = "the id token is malformed";
    // The parts are views into token, not copies.
    const TokenParts parts = split_token(token);

    const auto header_bytes = base::base64url_decode(parts.header);
    if (!header_bytes) return id_token_failure(kMalformed);
    const auto header = base::json::parse(*header_bytes);
    if (!header) return id_token_failure(kMalformed);

    // The algorithm is fixed here rather than taken from the header, so a token naming "none" or
    // "HS256" stops at this point. A missing "alg" compares unequal and is refused too.
    const auto alg = engine::params::get_str(*header, "alg");
    if (alg != "RS256") return id_token_failure("the id token isn't signed with RS256");
    std::optional<std::string_view> kid;
    kid = engine::params::get_str(*header, "kid");

    // Points into key_set, which keeps ownership. The first matching key is the only one tried,
    // and a key set without a "keys" array ends in the same error as one without a match.
    const nlohmann::json* key = nullptr;
    if (key_set.is_object())
        if (const auto keys = key_set.find("keys"); keys != key_set.end() && keys->is_array())
            for (const auto& candidate : *keys)
                if (jwk_matches(kid, candidate)) {
                    key = &candidate;
                    break;
                }
    if (key == nullptr) return id_token_failure("the id token's signing key isn't published");

    constexpr std::string_view kBadKey = "a signing key is malformed";
    const auto n_text = engine::params::get_str(*key, "n");
    const auto n = n_text ? base::base64url_decode(*n_text) : std::nullopt;
    if (!n) return id_token_failure(kBadKey);
    const auto e_text = engine::params::get_str(*key, "e");
    const auto e = e_text ? base::base64url_decode(*e_text) : std::nullopt;
    if (!e) return id_token_failure(kBadKey);

    const auto signature = base::base64url_decode(parts.signature);
    if (!signature) return id_token_failure(kMalformed);

    // The signature covers the encoded text as received, so signed_part is passed rather than
    // anything decoded and encoded again.
    if (!rs256_verify(parts.signed_part, *signature, *n, *e))
        return id_token_failure("the id token's signature is invalid");

    // This also refuses a token with an empty part or with more than three parts, which the steps
    // above don't check for themselves.
    auto claims = decode_claims(parts);
    if (!claims) return ChatgptError::with_kind(ChatgptErrorKind::Failed, kMalformed);
    return std::move(*claims);
}

base::Result<ClaimsIdentity> check_claims(const nlohmann::json& claims, std::string_view client_id,
                                          std::string_view nonce, std::int64_t now) {
    // issuer() is evaluated on each call, so when an override is in force "iss" must equal the
    // override. A missing "iss" is unequal and fails.
    if (engine::params::get_str(claims, "iss") != issuer())
        return base::fail("the id token isn't from OpenAI");

    // "aud" may be a single string or an array, in which one equal entry is enough. An empty
    // client_id matches nothing; otherwise a token with an empty "aud" would pass.
    bool for_us = false;
    if (!client_id.empty())
        if (const auto aud = claims.find("aud"); aud != claims.end()) {
            if (aud->is_string()) {
                for_us = aud->get_ref<const std::string&>() == client_id;
            } else if (aud->is_array()) {
                for (const auto& one : *aud)
                    if (one.is_string() && one.get_ref<const std::string&>() == client_id) {
                        for_us = true;
                        break;
                    }
            }
        }
    if (!for_us) return base::fail("the id token is for another app");

    // Only a signed 64-bit integer counts; a larger one reads as unsigned
    // and, like a fraction, as expired.
    bool fresh = false;
    if (const auto exp = claims.find("exp"); exp != claims.end())
        if (const auto at = int64_value(*exp)) {
            // With "exp" at 1000 the token is accepted up to and including now = 1300, and refused
            // from 1301. An "exp" so large that adding the leeway overflows is held at the maximum
            // instead of wrapping to a negative time.
            std::int64_t until = 0;
            if (__builtin_add_overflow(*at, kExpiryLeeway, &until))
                until = std::numeric_limits<std::int64_t>::max();
            fresh = until >= now;
        }
    if (!fresh) return base::fail("the id token has expired");

    // An empty expected nonce is refused outright, since a token with an empty "nonce" claim would
    // otherwise match it.
    if (nonce.empty() || engine::params::get_str(claims, "nonce") != nonce)
        return base::fail("the id token isn't from this sign-in");

    // The subject is required, while a missing e-mail becomes an empty string.
    const auto sub = engine::params::get_str(claims, "sub");
    if (!sub || sub->empty()) return base::fail("the id token names no account");

    return ClaimsIdentity{std::string(engine::params::get_str(claims, "email").value_or("")),
                          std::string(*sub)};
}

}  // namespace orvella::assistant::chatgpt
