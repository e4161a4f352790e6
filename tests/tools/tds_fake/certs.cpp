// Certificates made at start: a CA, a server certificate it signs, and an
// unrelated CA (for tests of a refused chain).
#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "fake.hpp"

namespace tdsfake {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("certificates: ") + what);
}

// The caller owns the returned key and must free it. A failure ends in an exception, so the
// pointer is never null.
EVP_PKEY* new_key() {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k) fail("key generation failed");
    return k;
}

// `value` is written in OpenSSL's configuration syntax. The context carries both certificates
// because values such as "hash" and "keyid:always" are worked out from them. X509_add_ext stores a
// copy, so the extension made here is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("bad extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null `issuer` makes the certificate its own issuer, and a null `issuer_key` makes `key` sign,
// so the two are passed or left out together. `san` is read only when `ca` is false. The caller
// owns the result.
X509* new_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const std::string& san) {
    X509* c = X509_new();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit cleared, the serial stays positive and fits in 16 bytes when DER-encoded.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // Starting an hour in the past tolerates a peer whose clock is slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("tds_fake"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509* signer = issuer ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    // The hash is taken from the public key, so the key must be set by now. The authority
    // identifier below is copied from the signer's subject identifier, which a CA made by this
    // function has.
    add_ext(c, signer, NID_subject_key_identifier, "hash");
    if (issuer) add_ext(c, signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        add_ext(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_ext(c, signer, NID_ext_key_usage, "serverAuth");
        add_ext(c, signer, NID_subject_alt_name, san.c_str());
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (!X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256())) fail("signing failed");
    return c;
}

std::string pem(X509* c) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, c);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

std::string pem(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

}  // namespace

// `cert` and `key` in the result belong to the caller, as Certs has no destructor. With
// `self_signed`, `ca_pem` still holds a CA, but one that did not sign the certificate.
Certs make_certs(const std::string& host, bool self_signed) {
    Certs out;
    std::string san = "DNS:localhost,IP:127.0.0.1";
    unsigned char addr[16];
    const bool is_ip =
        inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
    if (host != "127.0.0.1" && host != "localhost") san += (is_ip ? ",IP:" : ",DNS:") + host;

    EVP_PKEY* ca_key = new_key();
    X509* ca = new_cert(ca_key, "tds_fake test CA", nullptr, nullptr, true, "");
    EVP_PKEY* other_key = new_key();
    X509* other = new_cert(other_key, "tds_fake unrelated CA", nullptr, nullptr, true, "");
    out.key = new_key();
    out.cert = self_signed ? new_cert(out.key, "localhost", nullptr, nullptr, false, san)
                           : new_cert(out.key, "localhost", ca, ca_key, false, san);
    out.ca_pem = pem(ca);
    out.other_ca_pem = pem(other);
    out.cert_pem = pem(out.cert);
    out.key_pem = pem(out.key);
    X509_free(ca);
    X509_free(other);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(other_key);
    return out;
}

}  // namespace tdsfake
