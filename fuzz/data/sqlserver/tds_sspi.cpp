// The server-sent bytes of a Windows sign-in and of the Browser on hostile
// input: an NTLM CHALLENGE either parses (its target information inside the
// message) and is answered with an AUTHENTICATE message that carries it, or
// is a Protocol error; a Browser datagram gives a port in 1..65535 or none.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "check.hpp"
#include "data/sqlserver/tds/browser.hpp"
#include "data/sqlserver/tds/ntlm.hpp"

namespace tds = orvella::data::sqlserver::tds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        auto challenge = tds::ntlm::parse_challenge(bytes);
        if (!challenge) {
            fuzz::check(challenge.error().kind == tds::Error::Kind::Protocol);
            return 0;
        }
        fuzz::check(challenge->target_info.size() <= bytes.size());
        auto answer = tds::ntlm::authenticate_message(*challenge, {"CORP", "jane"}, "pw", "WS");
        if (answer) {
            // The fixed part, the responses and the names.
            fuzz::check(answer->size() >= 64 + 24 + 16 + challenge->target_info.size());
        } else {
            fuzz::check(answer.error().kind == tds::Error::Kind::Protocol);
        }
        return 0;
    }
    const auto port = tds::browser::port_in_answer(bytes, "SQLEXPRESS");
    if (port) fuzz::check(*port > 0);
    return 0;
}
