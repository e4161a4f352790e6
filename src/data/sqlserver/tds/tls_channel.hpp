#pragma once
// TLS as TDS carries it: an OpenSSL session over memory buffers, so the
// handshake records can travel inside PRELOGIN packets and, once it is done,
// the TDS packets inside TLS records on the socket. The channel never touches
// the network itself: the session moves its bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "data/sqlserver/tds/client.hpp"

namespace orvella::data::sqlserver::tds {

struct TlsSettings {
    // Accept any certificate and skip the host-name check.
    bool trust_server_certificate = false;
    // The only CA the certificate may chain to; none: the system's roots.
    std::optional<std::string> ca_file;
    // The name (or IP address) the certificate must be issued for.
    std::string expected_name;
};

class TlsChannel {
  public:
    // A client session with TLS 1.2 or later and the connectors' suites; a
    // Tls error when OpenSSL refuses the settings (an unreadable CA file).
    static base::Outcome<std::unique_ptr<TlsChannel>, Error> create(const TlsSettings& settings);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Bytes that came from the server.
    void put_incoming(std::span<const std::uint8_t> bytes);
    // Bytes due to the server (handshake records, encrypted data).
    std::vector<std::uint8_t> take_outgoing();
    // Runs the handshake on what has come in: true once it is complete; a Tls
    // error (with OpenSSL's verify text for a refused certificate).
    base::Outcome<bool, Error> handshake();
    // Encrypts `plain` into the outgoing bytes.
    base::Outcome<void, Error> write(std::span<const std::uint8_t> plain);
    // Appends what can be decrypted from the incoming bytes; false when more
    // incoming bytes are needed first. The server's close is UnexpectedEof.
    base::Outcome<bool, Error> read(std::vector<std::uint8_t>& plain);

  private:
    struct State;
    explicit TlsChannel(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orvella::data::sqlserver::tds
