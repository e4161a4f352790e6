// An id token from the token endpoint, hostile in form: splitting it never
// reads past its text, the claims are read only from three non-empty parts,
// and verification against a fixed key set ends in claims or one of its
// errors, never a crash. Whatever claims come out are then checked as a
// sign-in would check them.
#include "assistant/chatgpt/jwt.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "assistant/chatgpt/id_token.hpp"
#include "check.hpp"

namespace oc = orvella::assistant::chatgpt;

namespace {

// The public half of the key that signed the corpus's good tokens, after a
// key of another type under the same name and a key too small to accept.
const nlohmann::json& key_set() {
    static const nlohmann::json keys = {
        {"keys",
         {{{"kty", "EC"}, {"kid", "fz"}, {"crv", "P-256"}},
          {{"kty", "RSA"},
           {"kid", "fz"},
           {"n",
            "o2lq36f8c8M_c9Pyhj6d6ZF_r7vCCGu5OPnFIve_UTXne94YpI_WNBrfMJnbCkpBUsKr9F6xbhrH_"
            "LwjNDxHYLJ7mYaticYbxyWZ6UZncINhFyl-XMnuP77Tb-"
            "Lr0ZS5RxdeFO4ZIAC64aHAniPrnv3l9O3Ms6Sm0LohjcAs1qSXLFDXhu5wp0jeNYziYOiLyIGhCHhssSeKh4uS"
            "DUpcryernSACg2cCQ6xOWJVHKumI2ycVS2oCC1E8Qifkabsqm1yXRWgxKGYe9rZAQ4oDgNbebOr94EZDSDeHJZ"
            "kItMsW636ea_50g39ToxlHlZdcHoJjhEAEykil2zFo2VwM3w"},
           {"e", "AQAB"}},
          {{"kty", "RSA"}, {"kid", "small"}, {"n", "AQAB"}, {"e", "AQAB"}},
          {{"kty", "RSA"}, {"kid", "bad"}, {"n", "AQ=="}, {"e", "AQAB"}}}}};
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view token(reinterpret_cast<const char*>(data), size);

    const oc::TokenParts parts = oc::split_token(token);
    fuzz::check(token.starts_with(parts.header));
    fuzz::check(parts.header.find('.') == std::string_view::npos);
    fuzz::check(parts.payload.find('.') == std::string_view::npos);
    fuzz::check(token.starts_with(parts.signed_part));
    fuzz::check(parts.signature.empty() || token.ends_with(parts.signature));

    const auto claims = oc::decode_claims(token);
    if (claims) {
        fuzz::check(!parts.header.empty() && !parts.payload.empty() && !parts.signature.empty());
        fuzz::check(parts.signature.find('.') == std::string_view::npos);
        (void)oc::check_claims(*claims, "app", "n", 2000000000);
    }

    const auto verified = oc::verify_id_token(token, key_set());
    if (verified) {
        // A verified token's claims are what its payload says.
        fuzz::check(claims && *claims == *verified);
        const auto identity = oc::check_claims(*verified, "app", "n", 2000000000);
        if (identity) fuzz::check(!identity->subject.empty());
    } else {
        fuzz::check(!verified.error().message.empty());
    }
    return 0;
}
