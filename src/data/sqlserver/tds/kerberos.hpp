#pragma once
// Integrated sign-in: the running user's Kerberos ticket, through GSSAPI,
// for the service principal "MSSQLSvc/host:port". The tokens travel in
// LOGIN7 and in SSPI packets; the server's answers come back as SSPI tokens.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/sqlserver/tds/client.hpp"

namespace orvella::data::sqlserver::tds::kerberos {

// "MSSQLSvc/host:port", as the server's account registers it.
std::string service_principal(std::string_view host, std::uint16_t port);

class Context {
  public:
    // A context for `principal`; the first token is made by the first step.
    explicit Context(std::string principal);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    struct Step {
        std::vector<std::uint8_t> token;  // to send (may be empty)
        bool complete = false;            // no more tokens are expected from the server
    };
    // One round of gss_init_sec_context with the server's last token (none
    // for the first). Without a ticket: an Other error telling so.
    base::Outcome<Step, Error> step(std::span<const std::uint8_t> server_token);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvella::data::sqlserver::tds::kerberos
