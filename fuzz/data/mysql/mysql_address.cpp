// MySQL addresses on hostile input: nothing throws; a failure is a short
// "the connection: ..." message of the message kind; settings always name a
// host and a user, carry a CA path and a host check only when verifying, and
// a password comes only from the environment it was allowed to read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "check.hpp"
#include "data/mysql/address.hpp"

namespace my = orvella::data::mysql;

namespace {

// Far above any message the parser writes: a message never quotes the
// whole of a long address.
constexpr std::size_t kMessageLimit = 400;

std::optional<std::string> fixed_environment(std::string_view name) {
    if (name == "USER") return std::string("fuzz");
    if (name == "MYSQL_PWD") return std::string("env-password");
    return std::nullopt;
}

std::optional<std::string> empty_environment(std::string_view) {
    return std::nullopt;
}

void check_address(std::string_view address, const my::Environment& env, const char* user) {
    const auto parsed = my::parse_mysql_address(address, env);
    if (!parsed) {
        const std::string& text = parsed.error().text();
        fuzz::check(parsed.error().kind() == orvella::data::DataError::Kind::Message);
        fuzz::check(text.starts_with("the connection: "));
        fuzz::check(text.size() < kMessageLimit);
        fuzz::check(orvella::base::text::is_valid_utf8(text));
        return;
    }
    const my::MysqlSettings& s = *parsed;
    fuzz::check(!s.host.empty() && !s.user.empty());
    fuzz::check(orvella::base::text::is_valid_utf8(s.user));
    fuzz::check(s.connect_timeout > 0);
    if (s.tls != my::TlsMode::Verify) fuzz::check(!s.ca_file && !s.verify_host);
    if (s.ca_file) fuzz::check(!s.ca_file->empty() && *s.ca_file != "system");
    if (s.database) fuzz::check(!s.database->empty());
    if (address.find('@') == std::string_view::npos) fuzz::check(s.user == user);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_address(input, fixed_environment, "fuzz");
    check_address(input, empty_environment, "root");
    // No session password is ever stored here: what comes back is the
    // environment's, and only when it may be read.
    fuzz::check(my::resolve_password(input, true, fixed_environment) == "env-password");
    fuzz::check(!my::resolve_password(input, false, fixed_environment));
    fuzz::check(!my::resolve_password(input, true, empty_environment));
    return 0;
}
