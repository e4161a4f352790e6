// SQL Server addresses on hostile input: nothing throws; a failure is a short
// "the connection: ..." message of the message kind; settings always name a
// host, keep the connect time limit within 1 to 300 seconds, have a port
// unless an instance is named, sign in as the running user exactly when there
// is no user, and a password comes only from the environment it was allowed
// to read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "check.hpp"
#include "data/sqlserver/address.hpp"

namespace mss = orvella::data::sqlserver;

namespace {

constexpr std::size_t kMessageLimit = 400;

std::optional<std::string> fixed_environment(std::string_view name) {
    if (name == "SQLCMDPASSWORD") return std::string("env-password");
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parsed = mss::parse_address(input);
    if (!parsed) {
        const std::string& text = parsed.error().text();
        fuzz::check(parsed.error().kind() == orvella::data::DataError::Kind::Message);
        fuzz::check(text.starts_with("the connection: "));
        fuzz::check(text.size() < kMessageLimit);
        fuzz::check(orvella::base::text::is_valid_utf8(text));
    } else {
        const mss::SqlServerSettings& s = *parsed;
        fuzz::check(!s.host.empty());
        fuzz::check(s.connect_timeout >= 1 && s.connect_timeout <= mss::kMaxConnectTimeout);
        fuzz::check(s.port || s.instance);
        fuzz::check(s.user.empty() == (s.sign_in == mss::SqlServerSignIn::Integrated));
        if (s.sign_in == mss::SqlServerSignIn::WindowsLogin)
            fuzz::check(s.user.find('\\') != std::string::npos);
        if (s.database) fuzz::check(!s.database->empty());
        // Parsing the same text twice gives the same settings.
        const auto again = mss::parse_address(input);
        fuzz::check(again && *again == s);
    }
    fuzz::check(mss::resolve_password(input, true, fixed_environment) == "env-password");
    fuzz::check(!mss::resolve_password(input, false, fixed_environment));
    return 0;
}
