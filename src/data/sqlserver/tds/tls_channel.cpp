/*
 * Runs a client TLS session with OpenSSL over two memory buffers, one for bytes from the server
 * and one for bytes due to it. create() sets up the context, the certificate checks and the
 * expected name, then ties the buffers to the session. From then on the caller moves the bytes:
 * put_incoming() adds what was received, handshake() or read() works on it, and take_outgoing()
 * has to be emptied and sent, even after a handshake() that returned false, because OpenSSL's
 * answers wait there. The handshake must be complete before write() can encrypt anything.
 */
#include "data/sqlserver/tds/tls_channel.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "base/text.hpp"
#include "data/db/tls.hpp"

namespace orvella::data::sqlserver::tds {
namespace {

Error tls_error(std::string text) {
    Error e;
    e.kind = Error::Kind::Tls;
    e.text = std::move(text);
    return e;
}

// OpenSSL's reason for the last failure, or `fallback`.
std::string openssl_reason(std::string_view fallback) {
    std::string reason;
    // The loop empties the whole queue but keeps the first reason text it meets, which is the
    // oldest, so no stale entry is left for a later call to pick up.
    while (const unsigned long code = ERR_get_error()) {
        if (reason.empty()) {
            if (const char* r = ERR_reason_error_string(code)) reason = r;
        }
    }
    return reason.empty() ? std::string(fallback) : reason;
}

bool is_ip_literal(const std::string& name) {
    // Sixteen bytes hold an IPv6 address, the larger of the two results. The parsed address itself
    // is not used.
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

struct TlsChannel::State {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;   // owned by ssl
    BIO* out = nullptr;  // owned by ssl
    // SSL_free also releases the two BIOs once SSL_set_bio has handed them over, so they are not
    // freed here.
    ~State() {
        if (ssl != nullptr) SSL_free(ssl);
        if (ctx != nullptr) SSL_CTX_free(ctx);
    }
};

TlsChannel::TlsChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete: unique_ptr cannot delete an incomplete type.
TlsChannel::~TlsChannel() = default;

base::Outcome<std::unique_ptr<TlsChannel>, Error> TlsChannel::create(const TlsSettings& settings) {
    db::tls::install_default_provider();
    // The error queue belongs to the thread, so entries left by earlier OpenSSL calls would
    // otherwise end up in this function's messages.
    ERR_clear_error();
    auto st = std::make_unique<State>();
    st->ctx = SSL_CTX_new(TLS_client_method());
    if (st->ctx == nullptr || !db::tls::configure(st->ctx))
        return tls_error("TLS could not be set up: " + openssl_reason("no context"));
    // The handshake travels inside prelogin packets and the session switches
    // to raw records right after it: TLS 1.3's tickets, sent after the
    // handshake, would arrive in the wrong framing. TDS 7.4 servers speak
    // TLS 1.2 there.
    if (SSL_CTX_set_max_proto_version(st->ctx, TLS1_2_VERSION) != 1)
        return tls_error("TLS could not be set up: " + openssl_reason("no TLS 1.2"));
    if (settings.trust_server_certificate) {
        SSL_CTX_set_verify(st->ctx, SSL_VERIFY_NONE, nullptr);
    } else {
        SSL_CTX_set_verify(st->ctx, SSL_VERIFY_PEER, nullptr);
        // A given CA file takes the place of the system's roots, since the default paths are not
        // loaded in that case.
        if (settings.ca_file) {
            if (SSL_CTX_load_verify_locations(st->ctx, settings.ca_file->c_str(), nullptr) != 1) {
                ERR_clear_error();
                return tls_error("the CA file " + base::text::quoted_prefix(*settings.ca_file) +
                                 " could not be read");
            }
        } else if (SSL_CTX_set_default_verify_paths(st->ctx) != 1) {
            return tls_error("the system's trusted certificates could not be loaded: " +
                             openssl_reason("unknown"));
        }
    }
    st->ssl = SSL_new(st->ctx);
    // A read from an empty memory BIO asks for a retry, which OpenSSL reports as
    // SSL_ERROR_WANT_READ. handshake() and read() depend on this to tell missing bytes from a
    // failure.
    st->in = BIO_new(BIO_s_mem());
    st->out = BIO_new(BIO_s_mem());
    if (st->ssl == nullptr || st->in == nullptr || st->out == nullptr) {
        if (st->in != nullptr && st->ssl == nullptr) BIO_free(st->in);
        if (st->out != nullptr && st->ssl == nullptr) BIO_free(st->out);
        return tls_error("TLS could not be set up: " + openssl_reason("out of memory"));
    }
    SSL_set_bio(st->ssl, st->in, st->out);
    SSL_set_connect_state(st->ssl);
    std::string name = settings.expected_name;
    // An IPv6 address may come in brackets: "[::1]" has 5 characters and becomes "::1", which
    // inet_pton accepts.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (!settings.trust_server_certificate) {
        // OpenSSL takes an empty name as "no host check at all".
        if (name.empty()) return tls_error("no name to check the server's certificate against");
        X509_VERIFY_PARAM* param = SSL_get0_param(st->ssl);
        // An address is compared with the certificate's IP entries and a name with its DNS names,
        // so each needs its own call.
        const bool ok = is_ip_literal(name)
                            ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1
                            : X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0) == 1;
        if (!ok)
            return tls_error("the name " + base::text::quoted_prefix(name) +
                             " cannot be checked against a certificate");
    }
    // The server name extension carries host names, not addresses. It is sent even when the
    // certificate is not checked, as the server may choose its certificate by it.
    if (!is_ip_literal(name) && !name.empty()) SSL_set_tlsext_host_name(st->ssl, name.c_str());
    return std::unique_ptr<TlsChannel>(new TlsChannel(std::move(st)));
}

void TlsChannel::put_incoming(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) BIO_write(state_->in, bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<std::uint8_t> TlsChannel::take_outgoing() {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BIO_ctrl_pending(state_->out)));
    if (!out.empty()) {
        const int n = BIO_read(state_->out, out.data(), static_cast<int>(out.size()));
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return out;
}

base::Outcome<bool, Error> TlsChannel::handshake() {
    ERR_clear_error();
    const int rc = SSL_do_handshake(state_->ssl);
    if (rc == 1) return true;
    const int err = SSL_get_error(state_->ssl, rc);
    // Not a failure: the caller sends take_outgoing(), feeds the server's answer and calls again.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return false;
    const long verify = SSL_get_verify_result(state_->ssl);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        return tls_error(std::string("certificate verify failed: ") +
                         X509_verify_cert_error_string(verify));
    }
    return tls_error("the TLS handshake failed: " + openssl_reason("the server ended it"));
}

base::Outcome<void, Error> TlsChannel::write(std::span<const std::uint8_t> plain) {
    ERR_clear_error();
    std::size_t done = 0;
    while (done < plain.size()) {
        // Each turn encrypts from the first byte not yet taken. The records gather in the outgoing
        // buffer until take_outgoing() fetches them.
        const int n =
            SSL_write(state_->ssl, plain.data() + done, static_cast<int>(plain.size() - done));
        if (n <= 0) return tls_error("TLS could not encrypt: " + openssl_reason("unknown"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

base::Outcome<bool, Error> TlsChannel::read(std::vector<std::uint8_t>& plain) {
    ERR_clear_error();
    std::uint8_t buffer[16384];
    bool any = false;
    while (true) {
        const int n = SSL_read(state_->ssl, buffer, sizeof buffer);
        if (n > 0) {
            plain.insert(plain.end(), buffer, buffer + n);
            any = true;
            continue;
        }
        const int err = SSL_get_error(state_->ssl, n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return any;
        // Data decrypted before the close or failure is delivered first. This call does not report
        // how the session ended.
        if (any) return true;
        if (err == SSL_ERROR_ZERO_RETURN) {
            Error e;
            e.kind = Error::Kind::Io;
            e.io = Error::IoKind::UnexpectedEof;
            e.text = "the server closed the encrypted connection unexpectedly";
            return e;
        }
        return tls_error("TLS could not decrypt: " + openssl_reason("damaged record"));
    }
}

}  // namespace orvella::data::sqlserver::tds
