// RSA keys and signed JSON web tokens for the sign-in tests: a key made at
// test start (2048 bits unless asked otherwise), its public JSON web key,
// and compact tokens signed with it (RS256, or any header the test writes).
//
//   tests::TestKey key;                       // RSA-2048, kid "k1"
//   std::string token = key.sign({{"alg", "RS256"}, {"kid", "k1"}}, claims);
//   nlohmann::json keys = {{"keys", {key.jwk()}}};
#pragma once
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"

namespace orvella::tests {

class TestKey {
  public:
    explicit TestKey(std::string kid = "k1", unsigned bits = 2048) : kid_(std::move(kid)) {
        key_ = EVP_RSA_gen(bits);
        if (key_ == nullptr) throw std::runtime_error("no RSA key");
    }
    ~TestKey() { EVP_PKEY_free(key_); }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    const std::string& kid() const { return kid_; }

    // The public key as a JSON web key: kty, kid, use, alg, n and e.
    nlohmann::json jwk() const {
        return {{"kty", "RSA"},
                {"kid", kid_},
                {"use", "sig"},
                {"alg", "RS256"},
                {"n", base::base64url_encode(param(OSSL_PKEY_PARAM_RSA_N))},
                {"e", base::base64url_encode(param(OSSL_PKEY_PARAM_RSA_E))}};
    }

    // The RSASSA-PKCS1-v1_5 SHA-256 signature of `message`.
    std::string signature(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        std::size_t size = 0;
        if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &size,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1)
            throw std::runtime_error("cannot sign");
        std::string out(size, '\0');
        if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1)
            throw std::runtime_error("cannot sign");
        out.resize(size);
        return out;
    }

    // header.payload.signature, each part unpadded URL-safe Base64 of the
    // compact JSON (the signature RS256 over the first two parts, whatever
    // the header's "alg" says).
    std::string sign(const nlohmann::json& header, const nlohmann::json& claims) const {
        std::string message =
            base::base64url_encode(header.dump()) + "." + base::base64url_encode(claims.dump());
        const std::string sig = signature(message);
        return message + "." + base::base64url_encode(sig);
    }
    // An RS256 token naming this key.
    std::string sign(const nlohmann::json& claims) const {
        return sign({{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}}, claims);
    }

  private:
    std::string param(const char* name) const {
        BIGNUM* bn = nullptr;
        if (EVP_PKEY_get_bn_param(key_, name, &bn) != 1) throw std::runtime_error("no RSA param");
        std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
        BN_free(bn);
        return out;
    }

    std::string kid_;
    EVP_PKEY* key_ = nullptr;
};

}  // namespace orvella::tests
